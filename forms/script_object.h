// The script object `formulo` that a form's event scripts reach their form through.
// Not thread-safe: used by the script of one form on that form's thread; it does not own the form.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/script/host_object.h"

namespace QUARLO::Veldra::Formulo {

class FormObject;

// Members that need no window: MessageBox, getType, getValueOf (selection paths into the
// instance), GetControl and Disabled. Controls exist only on a shown page, so until the window
// layer registers them GetControl gives Nothing, getType the empty text and Disabled does nothing.
class SharedClass : public Platform::Script::IHostObject {
 public:
  explicit SharedClass(FormObject* form) : form_(form) {}

  Platform::Script::Value Invoke(std::string_view name,
                                 std::vector<Platform::Script::Value>& args) override;
  [[nodiscard]] std::string TypeName() const override { return "SharedClass"; }

  // The typed value of the first node the selection path selects in the instance; empty when
  // nothing is selected or on any failure.
  [[nodiscard]] std::string getValueOf(const std::string& reference, bool displayed) const;

 private:
  FormObject* form_;
};

}  // namespace QUARLO::Veldra::Formulo
