#include "forms/instance_builder.h"

#include <algorithm>
#include <exception>
#include <unordered_map>
#include <unordered_set>

#include "forms/definition_names.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/value_conversion.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Xml::Node;
using Platform::Xml::NodeType;

namespace {

std::string WithCrLf(const std::string& value) {
  if (value.find('\n') == std::string::npos) return value;
  std::string out;
  out.reserve(value.size() + 8);
  for (char c : value) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

std::string BaseName(const std::string& name) {
  const size_t colon = name.find(':');
  return colon == std::string::npos ? name : name.substr(colon + 1);
}

std::string AttributeValue(const Node& element, const std::string& name, bool* present) {
  const Node a = element.AttributeNode(name);
  *present = !a.IsNull();
  return *present ? a.Text() : std::string();
}

bool IsTextLike(const Node& node) {
  return node.Type() == NodeType::kText || node.Type() == NodeType::kCData;
}

std::vector<Node> Children(const Node& node) {
  std::vector<Node> out;
  const Platform::Xml::NodeList list = node.ChildNodes();
  for (int32_t i = 0; i < list.Length(); ++i) out.push_back(list.Item(i));
  return out;
}

bool IsSkippedChild(const Node& child) {
  const std::string upper = ToUpper(child.Name());
  return upper == "SCRIPT" || upper == "XFD_HEADER";
}

void AddAttributeRecords(const Node& element, const Node& selected, xmlInstance& records,
                         const clsGrpNames& groups) {
  const bool hasParent = !selected.IsNull() ? false : !element.ParentNode().IsNull();
  const std::string base = BaseName(element.Name());
  auto add = [&](const std::string& name, const std::string& value, const Node& node) {
    auto record = std::make_shared<AttribInfo>();
    record->szAttribute = name;
    std::string item;
    std::string meta;
    bool found = false;
    SplitMetaName(name, &item, &meta, &found);
    record->szNode_ = found ? item : base;
    record->szValue = WithCrLf(value);
    if (hasParent) {
      record->szParents = OwnPath(element);
      std::string groupPath;
      if ((records.nFlags & kInstanceGroupOccurrence) != 0 &&
          FindGroupPath(groups, element, base, &groupPath, 2)) {
        record->szTrueParent = record->szParents;
        record->szParents = groupPath;
      }
    }
    record->xmlNode_ = node;
    records.AddAttrib(std::move(record));
  };
  if (!selected.IsNull()) {
    // A selected attribute stands on its own element that belongs to no document.
    add(selected.Name(), selected.Text(), selected);
    return;
  }
  for (const auto& [name, value] : element.Attributes()) {
    add(name, value, element.AttributeNode(name));
  }
}

// The paths of the element records of each record set a walk adds to, so that the first text of
// a path is found without going through every record.
using TextPaths = std::unordered_map<const xmlInstance*, std::unordered_set<std::string>>;

void AddTextRecord(const Node& text, xmlInstance& records, const clsGrpNames& groups, int mode,
                   TextPaths& known) {
  const Node owner = text.ParentNode();
  const std::string ownerName = owner.Name();
  const std::string path = NodePath(text);
  auto [paths, fresh] = known.try_emplace(&records);
  if (fresh) {
    for (const auto& r : records.cNodes_) paths->second.insert(r->szParents);
  }
  if (!records.cNodes_.empty() && !IsLayoutElementName(ownerName) &&
      paths->second.count(path) != 0) {
    return;  // the first text of a path wins
  }
  if (mode == kWalkForm) {
    bool present = false;
    const std::string visible = AttributeValue(owner, ownerName + "_VISIBLE_", &present);
    if (present && !visible.empty() && !modAPIIMP::IsTrue(visible)) return;
  }
  auto record = std::make_shared<NodeInfo>();
  record->xmlNode_ = text;
  record->szName = ownerName;
  record->szValue = WithCrLf(text.Text());
  record->szParents = path;
  std::string groupPath;
  if ((records.nFlags & kInstanceGroupOccurrence) != 0 &&
      FindGroupPath(groups, text, ownerName, &groupPath, 1)) {
    record->szTrueParent = path;
    record->szParents = groupPath;
  }
  paths->second.insert(record->szParents);
  records.AddNode(std::move(record));
}

// The key of a group occurrence: the unit's "<name>_KEY_" names a child that becomes the key
// unless it declares a type other than the three key types.
void ApplyKey(const Node& unit, xmlInstance& occurrence) {
  bool present = false;
  const std::string keyName = AttributeValue(unit, unit.Name() + "_KEY_", &present);
  if (!present || keyName.empty()) return;
  for (const Node& child : Children(unit)) {
    if (child.Type() != NodeType::kElement || child.Name() != keyName) continue;
    bool typed = false;
    std::string type = AttributeValue(child, keyName + "_TYPE_", &typed);
    if (!typed) type = AttributeValue(child, keyName + "_type_", &typed);
    const std::string upper = ToUpper(type);
    if (typed && upper != "INT" && upper != "STRING" && upper != "FLOAT") return;
    occurrence.nFlags |= kInstanceKeyed;
    occurrence.szKey = keyName;
    return;
  }
}

}  // namespace

bool FindGroupPath(const clsGrpNames& groups, const Node& node, const std::string& name,
                   std::string* path, int kind) {
  const std::string reference = kind == 2 ? NodePath(node) : NodePath(node.ParentNode());
  for (const std::string& groupPath : groups.getColxPaths()) {
    if (ContainsNoCase(groupPath, reference) && !EqualsNoCase(groupPath, reference)) {
      *path = groupPath + "/" + name;
      return true;
    }
  }
  return false;
}

bool IsRepeatedGroup(const Node& element, int mode) {
  if (element.Type() != NodeType::kElement) return false;
  if (mode == kWalkDefinition) {
    bool present = false;
    const std::string value = AttributeValue(element, element.Name() + "_GROUP_", &present);
    return present && modAPIIMP::IsTrue(value);
  }
  // A following sibling has the element's own path exactly when it has the element's name.
  const Node next = element.NextSibling();
  return !next.IsNull() && next.Type() == NodeType::kElement && next.Name() == element.Name() &&
         !IsLayoutElementName(element.Name());
}

bool EnsureGroupMarker(xmlInstance& records, const std::string& groupName, const Node& node) {
  for (auto it = records.cNodes_.rbegin(); it != records.cNodes_.rend(); ++it) {
    if ((*it)->szName == "__GROUP__" && (*it)->szValue == groupName) return false;
  }
  auto marker = std::make_shared<NodeInfo>();
  marker->szName = "__GROUP__";
  marker->szValue = groupName;
  marker->xmlNode_ = node;
  records.AddNode(std::move(marker));
  return true;
}

namespace {

// One node of the walk whose children are still being walked: its units (the node itself, or
// its complex group members), the unit and child reached, and the record set they go to.
struct WalkFrame {
  std::vector<Node> children;
  std::vector<Node> members;  // complex group members; empty: the node is the only unit
  std::vector<Node> units;
  std::vector<Node> unitChildren;
  std::shared_ptr<xmlInstance> current;
  std::string groupPath;
  bool inGroup = false;
  bool simpleMembers = false;
  bool unitOpen = false;
  size_t unit = 0;
  size_t child = 0;
};

// The group decisions of a node with children (an element or the document): whether its
// children are the members of a group, whether it is in a group itself, and under which path.
WalkFrame PlanChildren(const Node& node, std::shared_ptr<xmlInstance> records,
                       const clsGrpNames& groups, int mode, const clssGlobals_& state) {
  WalkFrame frame;
  frame.children = Children(node);
  frame.current = std::move(records);
  const std::vector<Node>& children = frame.children;
  const bool isElement = node.Type() == NodeType::kElement;
  const std::string own = isElement ? OwnPath(node) : std::string();
  bool membersAreGroup = false;
  if (!children.empty() && !IsTextLike(children.front())) {
    const Node& first = children.front();
    if (mode == kWalkDefinition) {
      membersAreGroup = IsRepeatedGroup(first, mode);
    } else if (isElement) {
      for (const std::string& path : state.colGrps_xad->getColxPaths()) {
        if (!EqualsNoCase(path, own)) continue;
        std::shared_ptr<clsColNames> occurrences;
        if (!state.colGrps_xad->getColGrp(path, &occurrences)) break;
        const auto& list = occurrences->getColxmlInst();
        if (list.empty()) break;
        const auto& t = list.front();
        if ((t->nFlags & kInstanceGroupOccurrence) != 0) {
          frame.inGroup = true;
          frame.groupPath = own;
        } else if (!t->cNodes_.empty()) {
          std::string firstName;
          for (const Node& c : children) {
            if (c.Type() == NodeType::kElement && !IsLayoutElementName(c.Name())) {
              firstName = c.Name();
              break;
            }
          }
          if (t->cNodes_.front()->szName == firstName) membersAreGroup = true;
        }
        break;
      }
    }
    if (isElement && IsRepeatedGroup(node, mode)) {
      frame.inGroup = true;
      frame.groupPath = own;
    } else if (isElement) {
      for (const std::string& path : groups.getColxPaths()) {
        if (EqualsNoCase(path, own)) {
          frame.inGroup = true;
          frame.groupPath = path;
          break;
        }
      }
    }
    if (membersAreGroup) {
      const Node inner = first.FirstChild();
      if (inner.IsNull() || inner.Type() != NodeType::kElement) {
        frame.groupPath = own;
      } else {
        frame.inGroup = true;
        frame.groupPath = OwnPath(first);
        for (const Node& c : children) {
          if (c.Type() == NodeType::kElement && c.Name() == first.Name())
            frame.members.push_back(c);
        }
      }
    }
  }
  frame.simpleMembers = membersAreGroup && frame.members.empty();
  frame.units = frame.members.empty() ? std::vector<Node>{node} : frame.members;
  return frame;
}

// The next child of the frame to walk and the record set it goes to, opening units and group
// occurrences on the way; false when the frame is done.
bool NextChild(WalkFrame& f, clsGrpNames& groups, Node* child,
               std::shared_ptr<xmlInstance>* target) {
  for (;;) {
    if (!f.unitOpen) {
      if (f.unit >= f.units.size()) return false;
      const Node& unit = f.units[f.unit];
      if (f.inGroup) {
        auto occurrence = std::make_shared<xmlInstance>();
        occurrence->nFlags = kInstanceGroupOccurrence;
        if (unit.Type() == NodeType::kElement) ApplyKey(unit, *occurrence);
        groups.addNode(f.groupPath, occurrence);
        EnsureGroupMarker(*f.current, f.groupPath, unit);
        f.current = occurrence;
      }
      f.unitChildren = f.members.empty() ? f.children : Children(unit);
      if (f.simpleMembers && !f.unitChildren.empty()) {
        EnsureGroupMarker(*f.current, f.groupPath, f.unitChildren.front());
      }
      f.child = 0;
      f.unitOpen = true;
    }
    if (f.child >= f.unitChildren.size()) {
      f.unitOpen = false;
      ++f.unit;
      continue;
    }
    const Node next = f.unitChildren[f.child++];
    if (f.simpleMembers) {
      auto single = std::make_shared<xmlInstance>();
      groups.addNode(f.groupPath, single);
      f.current = single;
    }
    if (next.Type() == NodeType::kElement && IsSkippedChild(next)) continue;
    *child = next;
    *target = f.current;
    return true;
  }
}

// The records of the node itself (attributes, text, the placeholder of an empty element); true
// when its children are to be walked.
bool RecordNode(const Node& node, xmlInstance& records, const clsGrpNames& groups, int mode,
                TextPaths& known) {
  switch (node.Type()) {
    case NodeType::kAttribute:
      AddAttributeRecords(Node(), node, records, groups);
      return false;
    case NodeType::kText:
    case NodeType::kCData:
      AddTextRecord(node, records, groups, mode, known);
      return false;
    case NodeType::kElement:
      AddAttributeRecords(node, Node(), records, groups);
      if (node.FirstChild().IsNull()) {
        ++records.nEmptyNodeCnt;
        AddTextRecord(node.AppendTextNode(""), records, groups, mode, known);
        return false;
      }
      return true;
    case NodeType::kDocument:
      return true;
    default:
      return false;
  }
}

}  // namespace

size_t NestingDepth(const Node& node) {
  size_t deepest = 0;
  size_t depth = 0;
  Node at = node;
  for (;;) {
    deepest = std::max(deepest, depth);
    if (const Node down = at.FirstChild(); !down.IsNull()) {
      at = down;
      ++depth;
      continue;
    }
    // Up until a node with a next sibling, never above the starting node.
    while (depth > 0 && at.NextSibling().IsNull()) {
      at = at.ParentNode();
      --depth;
    }
    if (depth == 0) return deepest;
    at = at.NextSibling();
  }
}

void BuildNodeRecords(const Node& node, std::shared_ptr<xmlInstance> records, clsGrpNames& groups,
                      int mode, const clssGlobals_& state) {
  // A walk with its own stack of the nodes under way, so that the depth of a document is
  // bounded by memory rather than by the thread's stack.
  TextPaths known;
  if (!RecordNode(node, *records, groups, mode, known)) return;
  std::vector<WalkFrame> stack;
  stack.push_back(PlanChildren(node, std::move(records), groups, mode, state));
  while (!stack.empty()) {
    Node child;
    std::shared_ptr<xmlInstance> target;
    if (!NextChild(stack.back(), groups, &child, &target)) {
      stack.pop_back();
      continue;
    }
    if (RecordNode(child, *target, groups, mode, known)) {
      stack.push_back(PlanChildren(child, std::move(target), groups, mode, state));
    }
  }
}

bool BuildInstances(const std::string& xpath, RecordSets* target,
                    const Platform::Xml::Document& document, clsGrpNames& groups, int mode,
                    clssGlobals_& state) {
  try {
    const Platform::Xml::NodeList selected = document.SelectNodes(xpath);
    if (selected.Length() == 0) return false;
    for (int32_t i = 0; i < selected.Length(); ++i) {
      if (NestingDepth(selected.Item(i)) > kMaxNestingDepth) {
        state.gnStatusCode = 3;
        state.gszStatusString = "The document is nested more than " +
                                std::to_string(kMaxNestingDepth) +
                                " levels deep; forms are made of documents nested up to " +
                                std::to_string(kMaxNestingDepth) + " levels.";
        return false;
      }
    }
    auto records = std::make_shared<xmlInstance>();
    for (int32_t i = 0; i < selected.Length(); ++i) {
      BuildNodeRecords(selected.Item(i), records, groups, mode, state);
    }
    target->push_back(std::move(records));
    return true;
  } catch (const std::exception&) {
    state.gnStatusCode = 3;
    return false;
  }
}

bool GetXadAttrib(const RecordSets& templates, const clssGlobals_& state, const std::string& name,
                  const std::string& parentPath, int32_t groupArgument, bool isGroup,
                  std::string* value) {
  if (!isGroup) {
    if (templates.empty()) return false;
    for (const auto& a : templates.front()->aNodes_) {
      if (a->szAttribute == name && (parentPath.empty() || a->szParents == parentPath)) {
        *value = a->szValue;
        return true;
      }
    }
    return false;
  }
  // A member's path is its group's path, "/" and the member's own steps; the group's template
  // holds the member's meta-attributes under the member's path.
  std::string parent;
  if (!xMain::GetParentPath(&parent, parentPath)) return false;
  for (const std::string& path : state.colGrps_xad->getColxPaths()) {
    if (!EqualsNoCase(path + "/", parent)) continue;
    ModelRecord record;
    return xMain::GetGroupXADAttrib(*state.colGrps_xad, name, parentPath, "", groupArgument, value,
                                    state, &record);
  }
  return false;
}

}  // namespace QUARLO::Veldra::Formulo
