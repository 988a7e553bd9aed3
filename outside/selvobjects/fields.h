// Fields and field values of the GIS object model's tables and feature classes.
// Plain values; no locking.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace QUARLO::Veldra::Selv {

enum class FieldType { kOid, kGeometry, kInteger, kDouble, kString };

struct Field {
  std::string name;
  FieldType type = FieldType::kString;
  int32_t length = 0;     // characters of a string field, digits of a number field (0: default)
  int32_t precision = 0;  // decimals of a double field (0: default)
};

// An ordered list of fields with lookup by name without regard to case.
class Fields {
 public:
  Fields() = default;
  explicit Fields(std::vector<Field> fields) : fields_(std::move(fields)) {}
  [[nodiscard]] int32_t Count() const { return static_cast<int32_t>(fields_.size()); }
  // The field at an index in [0, Count()); throws std::out_of_range otherwise.
  [[nodiscard]] const Field& At(int32_t index) const;
  // Index of the field of that name (case-insensitive), -1 when there is none.
  [[nodiscard]] int32_t FindField(const std::string& name) const;
  void Add(Field field) { fields_.push_back(std::move(field)); }
  [[nodiscard]] const std::vector<Field>& List() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// A field's value: null, a whole number, a double or a text.
using FieldValue = std::variant<std::monostate, int64_t, double, std::string>;

[[nodiscard]] inline bool IsNull(const FieldValue& value) {
  return std::holds_alternative<std::monostate>(value);
}
// Text form: "" for null, decimal for whole numbers, up to 15 significant digits with a dot for
// doubles.
[[nodiscard]] std::string ValueToText(const FieldValue& value);
// The value a text gives in a field of the type (a number field takes the dot form; an empty text
// gives null). False for a text that is not a number of a number field.
[[nodiscard]] bool ValueFromText(FieldType type, const std::string& text, FieldValue* value);
// The value converted to a field's type; false when it cannot be.
[[nodiscard]] bool ConvertValue(FieldType type, const FieldValue& in, FieldValue* out);

}  // namespace QUARLO::Veldra::Selv
