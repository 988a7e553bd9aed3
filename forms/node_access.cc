/*
 * Finds records of the instance model by name and path, converts between document paths and
 * selection paths, and writes the model's values back into the XML document. A lookup returns the
 * shared record itself, so a change made through it reaches the model at once but the document
 * only when UpdateXmlFromModel runs. Groups are located by their place in the ordered path list of
 * the shared state's instance groups. ResetCtrlCounters stands apart and touches neither records
 * nor document.
 */
#include "forms/node_access.h"

#include <exception>
#include <vector>

#include "forms/form_strings.h"

namespace QUARLO::Veldra::Formulo::xMain {

namespace {

using Platform::Xml::Node;
using Platform::Xml::NodeType;

constexpr std::string_view kDocumentStep = "/#document";
constexpr std::string_view kGroupRecordName = "__GROUP__";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The selection path of one element (or, with an empty name, the group element itself) inside
// occurrence `index` (0-based) of a group given by its document path.
std::string IndexedDocPath(std::string_view groupPath, int64_t index,
                           std::string_view elementPath) {
  std::string xpath =
      "/" + std::string(groupPath.substr(kDocumentStep.size())) + "[" + std::to_string(index) + "]";
  // The group path must begin with the document step, which was cut off above. Group
  // /#document/Root/Item, index 2 and element path /#document/Root/Item/Name give
  // //Root/Item[2]/Name. The added slash keeps a path under /#document/Root/Items from passing as
  // part of the group; a path outside the group selects the group element.
  const std::string prefix = std::string(groupPath) + "/";
  if (StartsWith(elementPath, prefix))
    xpath += "/" + std::string(elementPath.substr(prefix.size()));
  return xpath;
}

// Sets a node's text; a node that takes no text is left as it is.
bool TrySetText(const Node& node, const std::string& value) {
  try {
    node.SetText(value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Node TrySelect(const Platform::Xml::Document& document, const std::string& xpath) {
  // A selection that throws counts as one that finds nothing, so an unusable path costs one record
  // and not the whole update.
  try {
    return document.SelectSingleNode(xpath);
  } catch (const std::exception&) {
    return Node();
  }
}

}  // namespace

bool FindNodeInfo(std::string_view name, const xmlInstance& instance, ModelRecord* record,
                  std::string_view path) {
  for (const auto& node : instance.cNodes_) {
    if (node && EqualsNoCase(node->szName, name) && node->szParents == path) {
      *record = ModelRecord{node, nullptr};
      return true;
    }
  }
  for (const auto& attrib : instance.aNodes_) {
    if (attrib && EqualsNoCase(attrib->szAttribute, name) && attrib->szParents == path) {
      *record = ModelRecord{nullptr, attrib};
      return true;
    }
  }
  return false;
}

std::string GetInfoValue(std::string_view name, int32_t occurrence, std::string_view path,
                         const clsColNames& occurrences) {
  const auto& list = occurrences.getColxmlInst();
  // The empty text stands alike for an occurrence outside the list, a null entry, a missing record
  // and a record whose value is empty; FindNodeInfo can tell the last two apart.
  if (occurrence < 1 || static_cast<size_t>(occurrence) > list.size() || !list[occurrence - 1]) {
    return "";
  }
  ModelRecord record;
  if (!FindNodeInfo(name, *list[occurrence - 1], &record, path)) return "";
  return record.Value();
}

bool GetGroupXADAttrib(const clsGrpNames& groups, std::string_view name, std::string_view path,
                       std::string_view attribName, int32_t occurrence, std::string* value,
                       const clssGlobals_& state, ModelRecord* record) {
  // The group is the parent of the element, with anything from the first colon cut off:
  // /#document/Root/Item/Name:x leads to /#document/Root/Item. For GRP_ATT the path is already the
  // group's own. The marker arrives in *value, so that is cleared only after this choice.
  const std::string elementPath(path.substr(0, path.find(':')));
  std::string groupPath;
  if (EqualsNoCase(*value, "GRP_ATT")) {
    groupPath = std::string(path);
  } else if (GetParentPath(&groupPath, elementPath)) {
    groupPath.pop_back();  // the trailing "/"
  }
  value->clear();

  int16_t position = 0;
  if (!FindGroupXPathIndex(groupPath, state, &position)) return false;
  const std::vector<std::string>& paths = groups.getColxPaths();
  // The position found so far belongs to the instance group list. The template list has its own
  // order, so the path is looked up again there: a group third in the instance may be first in the
  // templates. If it is absent, position stays 0 and the range test below rejects it.
  if (&groups == state.colGrps_xad.get()) {
    position = 0;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i] == groupPath) {
        position = static_cast<int16_t>(i + 1);
        break;
      }
    }
  }
  if (position < 1 || static_cast<size_t>(position) > paths.size()) return false;
  std::shared_ptr<clsColNames> occurrences;
  if (!groups.getColGrp(paths[position - 1], &occurrences) || !occurrences) return false;
  const auto& list = occurrences->getColxmlInst();
  if (occurrence < 1 || static_cast<size_t>(occurrence) > list.size() || !list[occurrence - 1]) {
    return false;
  }
  const xmlInstance& instance = *list[occurrence - 1];

  // With attribName given, element records are skipped and an attribute record must equal both
  // name and attribName, whatever its path. Without it, name and path must match exactly, letter
  // case included, and elements come before attributes.
  const bool byAttribute = !attribName.empty();
  if (!byAttribute) {
    for (const auto& node : instance.cNodes_) {
      if (node && node->szName == name && node->szParents == path) {
        *value = node->szValue;
        *record = ModelRecord{node, nullptr};
        return true;
      }
    }
  }
  for (const auto& attrib : instance.aNodes_) {
    if (!attrib || attrib->szAttribute != name) continue;
    if (byAttribute ? attrib->szAttribute == attribName : attrib->szParents == path) {
      *value = attrib->szValue;
      *record = ModelRecord{nullptr, attrib};
      return true;
    }
  }
  return false;
}

bool FindGroupXPathIndex(std::string_view path, const clssGlobals_& state, int16_t* position) {
  if (!state.colGrps_xml) return false;
  const std::vector<std::string>& paths = state.colGrps_xml->getColxPaths();
  // The bound keeps i + 1 within int16_t: the highest position returned is 32767.
  for (size_t i = 0; i < paths.size() && i < 0x7FFF; ++i) {
    if (paths[i] == path) {
      *position = static_cast<int16_t>(i + 1);
      return true;
    }
  }
  return false;
}

bool GetNodeXPath(const Node& node, std::string* xpath) {
  std::string result;
  Node current = node;
  while (current) {
    // Siblings of every kind count, not just those of the same name: if a holds a comment followed
    // by b, the step for b is b[1] and the result //a/b[1].
    int64_t preceding = 0;
    for (Node sibling = current.PreviousSibling(); sibling; sibling = sibling.PreviousSibling()) {
      ++preceding;
    }
    std::string step = current.Name();
    if (preceding > 0) step += "[" + std::to_string(preceding) + "]";
    result = step + "/" + result;
    current = current.ParentNode();
    if (current.Type() != NodeType::kElement) break;
  }
  if (result.empty()) return false;
  result.pop_back();
  *xpath = "//" + result;
  return true;
}

bool DocPathToXPath(std::string_view path, std::string* xpath, std::string* lastStep) {
  if (path.find(kDocumentStep) == std::string_view::npos) {
    xpath->clear();
    lastStep->clear();
    return false;
  }
  *xpath = "/" + std::string(path.size() > 10 ? path.substr(10) : std::string_view());
  *lastStep = xpath->substr(xpath->rfind('/') + 1);
  return true;
}

bool GetParentPath(std::string* parent, std::string_view path) {
  // The result keeps its slash, as in /#document/Root/ for /#document/Root/Item, so it must be
  // stripped before asking for the next parent.
  const size_t slash = path.rfind('/');
  if (slash == std::string_view::npos || slash + 1 == path.size()) return false;
  *parent = std::string(path.substr(0, slash + 1));
  return true;
}

bool GetXmlDeclaration(const Platform::Xml::Document& document, std::string* declaration) {
  const Node first = document.Root().FirstChild();
  if (first.Type() != NodeType::kDeclaration && first.Type() != NodeType::kProcessingInstruction) {
    return false;
  }
  std::string pairs;
  for (const auto& [name, value] : first.Attributes()) pairs += name + "='" + value + "' ";
  // Each pair ends with a blank; trimming removes the last one and leaves nothing when there are
  // no attributes.
  const std::string trimmed = TrimBlanks(pairs);
  if (trimmed.empty()) return false;
  *declaration = "<?xml " + trimmed + "?>";
  return true;
}

// The order decides which value stays when several records address the same node: whole-instance
// elements first, then group occurrences, then whole-instance attributes, the later write winning.
// Groups are written inside the loop over colNodes_, so without an instance there nothing is
// written, yet the result is true.
bool UpdateXmlFromModel(clssGlobals_& state) {
  try {
    if (!state.xml || !state.colGrps_xml) return false;
    const Platform::Xml::Document& document = *state.xml;
    const clsGrpNames& groups = *state.colGrps_xml;
    for (const auto& instance : state.colNodes_) {
      if (!instance) continue;
      // The records of the whole instance.
      for (const auto& node : instance->cNodes_) {
        if (node && node->szName != kGroupRecordName) TrySetText(node->xmlNode_, node->szValue);
      }
      // The records of every group occurrence, through selection paths with their 0-based index.
      for (const std::string& groupPath : groups.getColxPaths()) {
        std::shared_ptr<clsColNames> occurrences;
        if (!groups.getColGrp(groupPath, &occurrences) || !occurrences) continue;
        // A group path without the document step is used as it stands, with the index on the
        // element's step: group Root/Item, name Qty and i = 2 give /Root/Item/Qty[2].
        const bool docPath = StartsWith(groupPath, kDocumentStep);
        const auto& list = occurrences->getColxmlInst();
        for (size_t i = 0; i < list.size(); ++i) {
          if (!list[i]) continue;
          const xmlInstance& occurrence = *list[i];
          for (const auto& node : occurrence.cNodes_) {
            // The group element's own record would wipe the occurrence's children.
            if (!node || node->szName == kGroupRecordName) continue;
            std::string xpath;
            if (docPath) {
              // The record's own path: its true path when its path names its group template.
              const std::string& ownPath =
                  node->szTrueParent.empty() ? node->szParents : node->szTrueParent;
              xpath = IndexedDocPath(groupPath, static_cast<int64_t>(i), ownPath);
              if ((occurrence.nFlags & kInstanceGroupOccurrence) != 0) {
                // The node's own path counts siblings of every kind: it serves only where it
                // selects that very node (not behind a declaration or a sibling of another name).
                Node element = node->xmlNode_;
                // The record may hold the text child instead of the element, as it does after an
                // earlier write, so this steps up to the parent. With a null node the indexed path
                // stays in force.
                if (element && element.Type() != NodeType::kElement) element = element.ParentNode();
                std::string own;
                if (element && GetNodeXPath(element, &own) && TrySelect(document, own) == element) {
                  xpath = own;
                }
              }
            } else {
              xpath = "/" + groupPath + "/" + node->szName + "[" + std::to_string(i) + "]";
            }
            const Node found = TrySelect(document, xpath);
            if (!found) continue;
            // Points the record at the content of the element just written, so that the next
            // update starts from a node that is in the document now.
            if (TrySetText(found, node->szValue)) node->xmlNode_ = found.FirstChild();
          }
          for (const auto& attrib : occurrence.aNodes_) {
            if (!attrib) continue;
            std::string elementPath =
                attrib->szTrueParent.empty() ? attrib->szParents : attrib->szTrueParent;
            // The owner's path is indexed through the group, converted from document form, or used
            // unchanged. For an attribute id on the group element itself, i = 1 gives
            // //Root/Item[1]/@id. An attribute the document lacks is passed over, not created.
            if (docPath) {
              elementPath = IndexedDocPath(groupPath, static_cast<int64_t>(i), elementPath);
            } else if (StartsWith(elementPath, kDocumentStep)) {
              std::string last;
              if (!DocPathToXPath(attrib->szParents, &elementPath, &last)) continue;
            }
            const Node found = TrySelect(document, elementPath + "/@" + attrib->szAttribute);
            if (found) TrySetText(found, attrib->szValue);
          }
        }
      }
      // The attributes of the whole instance.
      for (const auto& attrib : instance->aNodes_) {
        if (attrib) TrySetText(attrib->xmlNode_, attrib->szValue);
      }
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void ResetCtrlCounters(clssGlobals_& state) {
  state.nCtrlTxt = 0;
  state.nCtrlmTxt = 0;
  state.nCtrlLbl = 0;
  state.nCtrlCb = 0;
  state.nCtrlCbNS = 0;
  state.nCtrllst = 0;
  state.nCtrlChk = 0;
  state.nCtrlBtn = 0;
  state.nCtrlMatgrid = 0;
  state.nCtrlCmdBtn = 0;
  state.nCtrlSldr = 0;
  state.nCtrlLn = 0;
  state.nCtrlFrm = 0;
  state.nCtrlPic = 0;
  state.bxfdAccepted = false;
}

}  // namespace QUARLO::Veldra::Formulo::xMain
