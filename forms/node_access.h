// Lookups over the instance model, path forms and the write-back into the instance document.
// Not thread-safe: works on one form's shared state on its user-interface thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "forms/instance_model.h"
#include "forms/shared_state.h"
#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo::xMain {

// The first element record whose name equals the name (letter case ignored) and whose path equals
// the path exactly; else the first attribute record matched the same way. False, *record
// untouched, when none matches.
[[nodiscard]] bool FindNodeInfo(std::string_view name, const xmlInstance& instance,
                                ModelRecord* record, std::string_view path);

// The value of the record FindNodeInfo finds in occurrence `occurrence` (from 1) of the list;
// the empty text when there is none.
[[nodiscard]] std::string GetInfoValue(std::string_view name, int32_t occurrence,
                                       std::string_view path, const clsColNames& occurrences);

// The record of an element (or of an attribute, when attribName is not empty) inside a repeated
// group, and its value. *value holding "GRP_ATT" on entry asks for an attribute of the group
// element itself. *value is cleared first; false when the group or record is not found.
[[nodiscard]] bool GetGroupXADAttrib(const clsGrpNames& groups, std::string_view name,
                                     std::string_view path, std::string_view attribName,
                                     int32_t occurrence, std::string* value,
                                     const clssGlobals_& state, ModelRecord* record);

// The 1-based position of the group path in the instance group list's ordered paths (exact
// text); false, *position untouched, when the list is empty or the path absent.
[[nodiscard]] bool FindGroupXPathIndex(std::string_view path, const clssGlobals_& state,
                                       int16_t* position);

// "//a/b[1]/c": the steps from the topmost element down to the node, each step with the count of
// all its preceding siblings in brackets when above 0. False for a node without element steps.
[[nodiscard]] bool GetNodeXPath(const Platform::Xml::Node& node, std::string* xpath);

// "/#document/Root/Item" -> "//Root/Item" and the last step "Item"; false and empty outputs when
// the path holds no "/#document".
[[nodiscard]] bool DocPathToXPath(std::string_view path, std::string* xpath, std::string* lastStep);

// The path up to and including its last "/"; false, *parent untouched, when there is no "/" or
// the path ends with one.
[[nodiscard]] bool GetParentPath(std::string* parent, std::string_view path);

// "<?xml version='1.0' encoding='UTF-8'?>" rebuilt from the attributes of the document's leading
// declaration; false when the document does not begin with one or it has no attributes.
[[nodiscard]] bool GetXmlDeclaration(const Platform::Xml::Document& document,
                                     std::string* declaration);

// Writes every record's value back into the instance document (element texts, attribute
// values, group occurrences through their indexed selection paths). False when the update as a
// whole fails; a record that cannot be written is left out.
[[nodiscard]] bool UpdateXmlFromModel(clssGlobals_& state);

// Sets the fourteen control counters and the accepted flag of the shared state to 0.
void ResetCtrlCounters(clssGlobals_& state);

}  // namespace QUARLO::Veldra::Formulo::xMain
