/*
 * Reads the field list of one table from a definition text, lets fields be added, and turns the
 * list into markup or into a new shapefile. Init must supply the element path before Open, and
 * CreateTable needs a successful Open, while AddField, FieldNames and GetFieldsXml work on
 * whatever list is held. Open and GetFieldsXml use the same property numbers, so a change to one
 * must be made in the other. Init, Open and CreateTable each clear the status first, so it
 * describes the latest of those calls.
 */
#include "servicemodel/table_definition.h"

#include <pugixml.hpp>
#include <sstream>

#include "servicemodel/selv_utility.h"
#include "utility/string_utils.h"

namespace Editora {

namespace {

namespace Selv = QUARLO::Veldra::Selv;
using QUARLO::Veldra::GeneralUtility::XmlUtility;
using QUARLO::Veldra::GeneralUtilityLib::chopSpaces;

constexpr int64_t kNotOpen = 0xAE01;
constexpr int64_t kBadDefinition = 0xAE02;
constexpr int64_t kCreateFailed = 0xAE03;

bool SameText(const std::string& a, const std::string& b) {
  return QUARLO::Veldra::GeneralUtilityLib::StringUtility::isEqualString(a, b, true);
}

Selv::FieldType TypeFromText(const std::string& text) {
  if (SameText(text, "Double")) return Selv::FieldType::kDouble;
  if (SameText(text, "Integer")) return Selv::FieldType::kInteger;
  return Selv::FieldType::kString;
}

// Counterpart of TypeFromText; a type other than these two is written as "String" and so reads
// back as a string.
const char* TypeText(Selv::FieldType type) {
  switch (type) {
    case Selv::FieldType::kDouble:
      return "Double";
    case Selv::FieldType::kInteger:
      return "Integer";
    default:
      return "String";
  }
}

}  // namespace

TPDefDocument::TPDefDocument() = default;
TPDefDocument::~TPDefDocument() = default;

bool TPDefDocument::Init(const std::string& tablePath) {
  status_.Clear("Editora.TPDefDocument.Init");
  if (chopSpaces(tablePath).empty()) {
    status_.Append(kBadDefinition, "The table definition path is empty.", "", "");
    return false;
  }
  // The path's syntax is not tested here; a malformed one is reported by Open. Fields already read
  // stay until the next successful Open.
  tablePath_ = tablePath;
  return true;
}

bool TPDefDocument::Open(const std::string& definitionXml) {
  status_.Clear("Editora.TPDefDocument.Open");
  if (tablePath_.empty()) {
    status_.Append(kNotOpen, "The table definition document is not initialised.", "", "");
    return false;
  }
  pugi::xml_document document;
  if (!XmlUtility::LoadXml(definitionXml, document, &status_)) return false;
  // Fields are gathered in a local list and moved into the member only at the end, so a failed
  // Open leaves the earlier fields and open state as they were.
  std::vector<TableFieldDefinition> fields;
  pugi::xml_node table;
  // pugixml throws for a malformed XPath expression. A valid path that matches nothing gives a
  // null node instead, over which the loop below runs zero times.
  try {
    table = document.select_node(tablePath_.c_str()).node();
  } catch (const std::exception& e) {
    status_.Append(kBadDefinition, "The table definition path is not valid.", "", e.what());
    return false;
  }
  for (pugi::xml_node field : table.child("Fields").children("Field")) {
    TableFieldDefinition definition;
    for (pugi::xml_node property : field.children("Property")) {
      const std::string value = chopSpaces(property.child_value());
      // A property without an Index yields -1 and is ignored; a default of 0 would let it
      // overwrite the name.
      switch (property.attribute("Index").as_int(-1)) {
        case 0:
          definition.name = value;
          break;
        case 1:
          definition.type = TypeFromText(value);
          break;
        case 2:
          // Negative lengths are clamped: "-5" gives 0, "64" gives 64.
          definition.length = std::max(0, property.text().as_int(0));
          break;
        case 19:
          definition.kind = value;
          break;
        default:
          break;
      }
    }
    // A field without a name is dropped. Repeated names are kept here, unlike in AddField.
    if (!definition.name.empty()) fields.push_back(std::move(definition));
  }
  fields_ = std::move(fields);
  open_ = true;
  return true;
}

std::vector<std::string> TPDefDocument::FieldNames(const std::string& kind) const {
  std::vector<std::string> names;
  for (const TableFieldDefinition& field : fields_) {
    if (SameText(field.kind, kind)) names.push_back(field.name);
  }
  return names;
}

bool TPDefDocument::AddField(const TableFieldDefinition& field) {
  // Refusals add nothing to the status. Fields should be added after Open, since a later
  // successful Open replaces the whole list.
  if (chopSpaces(field.name).empty()) return false;
  for (const TableFieldDefinition& existing : fields_) {
    if (SameText(existing.name, field.name)) return false;
  }
  fields_.push_back(field);
  return true;
}

std::string TPDefDocument::GetFieldsXml() const {
  pugi::xml_document document;
  pugi::xml_node fields = document.append_child("Fields");
  for (const TableFieldDefinition& field : fields_) {
    pugi::xml_node node = fields.append_child("Field");
    // Writes one numbered property of the current field. A Double field "Score" with length 0 and
    // no kind gives three of them: 0 is "Score", 1 is "Double", 2 is "0".
    auto add = [&](int index, const std::string& value) {
      pugi::xml_node property = node.append_child("Property");
      property.append_attribute("Index") = index;
      property.text().set(value.c_str());
    };
    add(0, field.name);
    add(1, TypeText(field.type));
    add(2, std::to_string(field.length));
    // An empty kind is left out; reading the markup back gives an empty kind again.
    if (!field.kind.empty()) add(19, field.kind);
  }
  std::ostringstream out;
  // Raw output without a declaration has no added indentation or XML header, so the element can be
  // placed inside a larger document.
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

bool TPDefDocument::CreateTable(const std::string& shapefilePath,
                                const Selv::SpatialReferencePtr& spatialReference) {
  status_.Clear("Editora.TPDefDocument.CreateTable");
  // Fields added by hand are not enough: without a successful Open the call is refused.
  if (!open_) {
    status_.Append(kNotOpen, "The table definition document is not open.", "", "");
    return false;
  }
  std::vector<Selv::Field> fields;
  for (const TableFieldDefinition& field : fields_) {
    SelvUtility::AddField(fields, field.name, field.type, field.length, 0);
  }
  // Creation can fail by returning false or by throwing. Both end in the same status item, with
  // the exception's text added in the second case.
  try {
    if (SelvUtility::CreateShapeFile(shapefilePath, fields, spatialReference)) return true;
    status_.Append(kCreateFailed, "Could not create shapefile. '" + shapefilePath + "'", "", "");
  } catch (const std::exception& e) {
    status_.Append(kCreateFailed, "Could not create shapefile. '" + shapefilePath + "'", "",
                   e.what());
  }
  return false;
}

}  // namespace Editora
