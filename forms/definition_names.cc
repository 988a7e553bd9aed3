/*
 * Builds document paths for definition nodes and takes apart the names used in them.
 * SpecialNodeKind numbers the reserved element names, and NodePath uses those numbers to leave
 * some containers out of a path. SplitMetaName cuts a name at its last two underscores, and
 * IsLayoutAttribute checks the word between them against a fixed list.
 */
#include "forms/definition_names.h"

#include <vector>

#include "forms/form_strings.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Xml::Node;
using Platform::Xml::NodeType;

// Climbs from the parent, so the node's own name is not included, then writes the names in reverse
// to start at the root.
std::string NodePath(const Node& node) {
  std::vector<std::string> names;
  for (Node p = node.ParentNode(); p && p.Type() == NodeType::kElement; p = p.ParentNode()) {
    const std::string name = p.Name();
    const int kind = SpecialNodeKind(name);
    // Kinds 3 and 4 are __TAB__ and __FRAME__: an element inside R/A/__TAB__ gets
    // "/#document/R/A".
    if (kind == 3 || kind == 4) continue;
    names.push_back(name);
  }
  std::string path = "/#document";
  for (auto it = names.rbegin(); it != names.rend(); ++it) path += "/" + *it;
  return path;
}

std::string OwnPath(const Node& element) { return NodePath(element) + "/" + element.Name(); }

void SplitMetaName(std::string_view name, std::string* item, std::string* meta, bool* found) {
  const size_t last = name.rfind('_');
  // An underscore at position 0 must stop here, since last - 1 would wrap around and find the same
  // underscore again.
  if (last == std::string_view::npos || last == 0) {
    *found = false;
    return;
  }
  // For "Depth_Type_" the underscores at 5 and 10 give item "Depth" and meta "TYPE". Text behind
  // the last underscore is ignored.
  const size_t before = name.rfind('_', last - 1);
  if (before == std::string_view::npos) {
    *found = false;
    return;
  }
  *found = true;
  *meta = ToUpper(name.substr(before + 1, last - before - 1));
  *item = std::string(name.substr(0, before));
}

std::string FileNameWithExtension(std::string_view path, std::string_view extension) {
  std::string text(path);
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  const size_t slash = text.rfind('\\');
  std::string title = slash == std::string::npos ? text : text.substr(slash + 1);
  if (title.empty() || title == "." || title == "..") return "";
  // The extension is appended as given, not swapped: with ".xml", "map.XML" stays and "map.txt"
  // becomes "map.txt.xml".
  if (!extension.empty() &&
      (title.size() < extension.size() ||
       !EqualsNoCase(std::string_view(title).substr(title.size() - extension.size()), extension))) {
    title += extension;
  }
  return title;
}

int SpecialNodeKind(std::string_view name) {
  // The order is the returned number, which NodePath relies on.
  static const char* const kNames[] = {"__LINE__", "__HEADING__", "__TEXT__",
                                       "__TAB__",  "__FRAME__",   "__COMMAND__"};
  for (int i = 0; i < 6; ++i) {
    if (EqualsNoCase(name, kNames[i])) return i;
  }
  return -1;
}

// *meta also receives a word that is not in the list, although the result is then false.
bool IsLayoutAttribute(std::string_view attributeName, std::string* meta) {
  std::string item;
  std::string word;
  bool found = false;
  SplitMetaName(attributeName, &item, &word, &found);
  *meta = found ? word : std::string();
  static const char* const kLayout[] = {"HEIGHT",          "WIDTH",    "LEFT",     "TOP",
                                        "ALIGN",           "READONLY", "TABINDEX", "BOLD",
                                        "LONGDESCRIPTION", "VISIBLE"};
  if (!found) return false;
  for (const char* w : kLayout) {
    if (word == w) return true;
  }
  return false;
}

}  // namespace QUARLO::Veldra::Formulo
