// Name and path rules of definition documents: node paths, meta-attribute names, layout names.
// Thread-safe: pure functions on their arguments.
#pragma once

#include <string>
#include <string_view>

#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo {

// "/#document" followed by "/" and the name of each element above the node (from the document
// element down to the node's parent), leaving out the steps of "__TAB__" and "__FRAME__". The path
// of a text node is so the path of its element's parent plus the element itself.
[[nodiscard]] std::string NodePath(const Platform::Xml::Node& node);

// An element's own path: its NodePath, "/" and its name.
[[nodiscard]] std::string OwnPath(const Platform::Xml::Node& element);

// The "_" characters of the name counted from its end: with at least two, *found is true, *meta
// is the upper-cased text between the last two and *item the part before the second-to-last.
// Otherwise *found is false and the outputs keep what they held.
void SplitMetaName(std::string_view name, std::string* item, std::string* meta, bool* found);

// The file title of the path ("/" read as "\"), with `extension` appended when it lacks it (an
// empty extension appends nothing). Empty for a path without a title and for "." or "..".
[[nodiscard]] std::string FileNameWithExtension(std::string_view path,
                                                std::string_view extension = "");

// "__LINE__" 0, "__HEADING__" 1, "__TEXT__" 2, "__TAB__" 3, "__FRAME__" 4, "__COMMAND__" 5
// (letter case ignored); -1 for any other name.
[[nodiscard]] int SpecialNodeKind(std::string_view name);
[[nodiscard]] inline bool IsLayoutElementName(std::string_view name) {
  return SpecialNodeKind(name) >= 0;
}

// Meta-attributes that are layout settings, not data: HEIGHT, WIDTH, LEFT, TOP, ALIGN,
// READONLY, TABINDEX, BOLD, LONGDESCRIPTION and VISIBLE. *meta receives the upper-cased
// meta-attribute name (empty when the name has none).
[[nodiscard]] bool IsLayoutAttribute(std::string_view attributeName, std::string* meta);

}  // namespace QUARLO::Veldra::Formulo
