// The element walk of the form builder: which element gets a control, on which page and where;
// decorations drawn with the element they introduce; frames; repeated groups with their selector.
#include <algorithm>
#include <exception>

#include "forms/builder/builder_numbers.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/object/xfdef.h"
#include "forms/tree_loader.h"
#include "forms/value_conversion.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Window;
using Platform::Xml::Node;

void XFDef::BuildElements(xmlWin& page, xmlInstance& layout, bool hasPages,
                          std::vector<std::string>* usedHeadings, int16_t* lowestY) {
  clssGlobals_& g = Globals();
  MeasureLabels(layout);
  int16_t currentPage = -1;
  int16_t highestPage = 0;
  bool gap = false;
  *lowestY = 0;
  frames_.clear();
  frameElements_.clear();
  int16_t frameY = 0;
  Platform::Ui::Frame* frameControl = nullptr;
  bool inFrame = false;
  if (modAPIIMP::IsTrue(GetRuntimeProperty("TreeViewDisplay"))) {
    if (g.xml) TvMod::LoadTree(g.xml->Root(), page.TVCtrl(), false);
    layout.nChild = 0;
  }
  if (layout.nChild == 0) return;
  PlacementRecord record;
  PlacementRecord second;
  RowState row;
  bool firstDecoration = true;
  const auto pageTop = [this](int32_t pageNumber) -> int16_t& {
    const size_t index = static_cast<size_t>(std::max(1, pageNumber) - 1);
    if (aPageTop.size() <= index) aPageTop.resize(index + 1, nCurY);
    return aPageTop[index];
  };
  const auto moveLastLabelInto = [&page, &g](Window* frame) {
    if (frame == nullptr || g.nCtrlLbl < 1) return;
    Window* label = page.FindControl("ctrl_lbl", static_cast<int16_t>(g.nCtrlLbl - 1));
    if (label != nullptr) label->SetContainer(*frame);
  };
  const std::vector<std::shared_ptr<NodeInfo>> nodes = layout.cNodes_;
  for (size_t i = 0; i < nodes.size(); ++i) {
    if (!nodes[i]) continue;
    NodeInfo& e = *nodes[i];
    GetPlacementContext(e.xmlNode_, record, nullptr);
    if (!hasPages) record.page = 1;
    RowState probe = row;
    const bool special = IsSpecialNode(e.szName, e.xmlNode_, probe);
    const bool shown =
        !special && ToUpper(e.szName) != "XFD_HEADER" && IsDefinedElement(e.szName, e.xmlNode_, "");
    if (shown) {
      const bool wasInFrame = inFrame;
      bool createFrame = false;
      inFrame = false;
      FindFrame(&createFrame, &inFrame, &frameY, record);
      if (inFrame != wasInFrame) {
        if (!inFrame) {
          double left = 10;
          nCurX = BuilderNumbers::Leading(record.frameLeft, &left) ? static_cast<int16_t>(left)
                                                                   : int16_t{10};
        } else {
          nCurX = 10;
        }
      }
      if (TrackPage(currentPage, record, *usedHeadings, highestPage)) {
        nCurY = pageTop(record.page);
        gap = false;
      }
      if (createFrame) {
        if (gap) nCurY = static_cast<int16_t>(nCurY + 20);
        OpenFrame(&frameY, page, layout, gap, row, record, &frameControl);
      }
      CreateElementControl(e.szName, layout, page, 0, e.szParents, e.szTrueParent, gap, row,
                           record);
      gap = false;
      if (inFrame) CloseFrame(createFrame, &frameControl, record, &frameY);
      pageTop(record.page) = nCurY;
      *lowestY = std::max(*lowestY, nCurY);
      // The attributes of the element that the form definition lists.
      if (!g.colNodes_.empty() && g.colNodes_.front() && g.colNodes_.front()->nAttribs != 0) {
        std::string parentPath = e.szParents;
        const size_t slash = parentPath.rfind('/');
        parentPath = slash == std::string::npos ? std::string() : parentPath.substr(0, slash);
        const Node owner = e.xmlNode_.ParentNode();
        for (const auto& a : g.colNodes_.front()->aNodes_) {
          if (!a || (a->szParents != e.szParents && a->szParents != parentPath)) continue;
          a->bHasParent = true;
          if (a->bGotCreated) continue;
          if (IsDefinedElement(a->szAttribute, a->xmlNode_, a->szParents) && !owner.IsNull()) {
            bool visible = !owner.AttributeNode(a->szAttribute).IsNull();
            const Node flag = owner.AttributeNode(a->szAttribute + "_VISIBLE_");
            if (visible && !flag.IsNull()) {
              const std::string value = flag.Text();
              visible = !value.empty() && modAPIIMP::IsTrue(value);
            }
            if (visible) {
              bool attributeGap = false;
              CreateElementControl(a->szAttribute, layout, page, 0, a->szParents, a->szTrueParent,
                                   attributeGap, row, record);
              a->bGotCreated = true;
            }
          }
          pageTop(record.page) = nCurY;
        }
      }
      continue;
    }
    std::string parentPath;
    if (special && xMain::GetParentPath(&parentPath, e.szParents)) {
      // A decoration is drawn when an element it introduces follows.
      bool decision = false;
      const NodeInfo* next = nullptr;
      for (size_t j = i + 1;; ++j) {
        const NodeInfo* n = nullptr;
        if (j < nodes.size()) {
          n = nodes[j].get();
        } else if (j == nodes.size() && i + 1 == nodes.size()) {
          n = &e;  // the last element is taken once more
        } else {
          break;
        }
        if (n == nullptr) continue;
        const bool isGroup = n->szName == "__GROUP__";
        const std::string path = isGroup ? n->szValue : n->szParents;
        std::string nParent;
        if (!xMain::GetParentPath(&nParent, path)) continue;
        next = n;
        if (isGroup) {
          int16_t position = 0;
          decision = xMain::FindGroupXPathIndex(n->szValue, g, &position) && position != 0;
        } else {
          decision = IsDefinedElement(n->szName, n->xmlNode_, "");
        }
        const bool frameOrCommand =
            EqualsNoCase(n->szName, "__FRAME__") || EqualsNoCase(n->szName, "__COMMAND__");
        if (nParent != parentPath || !frameOrCommand) break;
        decision = true;
        gap = true;
        break;
      }
      if (!decision || next == nullptr) continue;
      (void)IsSpecialNode(e.szName, e.xmlNode_, row);
      GetPlacementContext(e.xmlNode_, second, nullptr);
      if (!hasPages) second.page = 1;
      bool createFrame = false;
      inFrame = false;
      FindFrame(&createFrame, &inFrame, &frameY, record);
      if (TrackPage(currentPage, second, *usedHeadings, highestPage)) {
        nCurY = pageTop(second.page);
      }
      if (createFrame) OpenFrame(&frameY, page, layout, gap, row, record, &frameControl);
      gap = true;
      AddSpecialControl(next->szName, layout, page, row, true, second);
      firstDecoration = false;
      if (inFrame) {
        moveLastLabelInto(page.FindControl("ctrl_frm", record.frameIndex));
        CloseFrame(createFrame, &frameControl, record, &frameY);
      }
      pageTop(second.page) = nCurY;
      continue;
    }
    int16_t groupPosition = 0;
    if (e.szName != "__GROUP__" || !xMain::FindGroupXPathIndex(e.szValue, g, &groupPosition) ||
        groupPosition == 0) {
      continue;
    }
    // A repeated group: its selector, its entry buttons and one row of member controls.
    const std::string path = e.szValue;
    GetPlacementContext(e.xmlNode_, second, nullptr);
    bool createFrame = false;
    inFrame = false;
    FindFrame(&createFrame, &inFrame, &frameY, record);
    if (TrackPage(currentPage, record, *usedHeadings, highestPage)) nCurY = pageTop(record.page);
    std::shared_ptr<clsColNames> xmlGroup;
    std::shared_ptr<clsColNames> layoutGroup;
    if (!g.colGrps_xml->getColGrp(path, &xmlGroup) || !xmlGroup ||
        xmlGroup->getColxmlInst().empty() || !g.colGrps_xfd->getColGrp(path, &layoutGroup) ||
        !layoutGroup || layoutGroup->getColxmlInst().empty()) {
      continue;  // a group the form definition does not describe gets nothing
    }
    const auto& instances = xmlGroup->getColxmlInst();
    const xmlInstance& first = *instances.front();
    const xmlInstance& templateRow = *layoutGroup->getColxmlInst().front();
    const std::string groupName = path.substr(path.rfind('/') + 1);
    if (createFrame) {
      if (gap) nCurY = static_cast<int16_t>(nCurY + 20);
      OpenFrame(&frameY, page, layout, gap, row, record, &frameControl);
    }
    const int16_t combosBefore = g.nCtrlCb;
    CreateElementControl(groupName, layout, page, -255, path, e.szTrueParent, gap, row, record);
    Platform::Ui::ComboBox* selector = nullptr;
    if (g.nCtrlCb != combosBefore) {
      selector = dynamic_cast<Platform::Ui::ComboBox*>(
          page.FindControl("ctrl_cb", static_cast<int16_t>(g.nCtrlCb - 1)));
    } else if (g.nCtrlCbNS > 0) {
      selector = dynamic_cast<Platform::Ui::ComboBox*>(
          page.FindControl("ctrl_cb_ns", static_cast<int16_t>(g.nCtrlCbNS - 1)));
    }
    std::string keyName;
    std::shared_ptr<clsColNames> xadGroup;
    if (selector != nullptr && xMain::GetTagField(selector->Tag(), kTagPath, nullptr) == path &&
        g.colGrps_xad->getColGrp(path, &xadGroup) && xadGroup &&
        !xadGroup->getColxmlInst().empty() && xadGroup->getColxmlInst().front()) {
      const xmlInstance& keyInstance = *xadGroup->getColxmlInst().front();
      keyName = keyInstance.szKey;
      std::vector<std::string> keys;
      if ((keyInstance.nFlags & 2) != 0) {
        for (const auto& occurrence : instances) {
          if (!occurrence || occurrence->cNodes_.empty()) continue;
          for (const auto& node : occurrence->cNodes_) {
            if (!node || node->szName != keyName) continue;
            const std::string value = TrimBlanks(node->szValue);
            if (!value.empty() && std::find(keys.begin(), keys.end(), value) == keys.end()) {
              keys.push_back(value);
            }
            break;
          }
        }
      }
      for (size_t n = 1; n <= instances.size(); ++n) {
        selector->AddItem(keys.size() == instances.size() ? keys[n - 1]
                                                          : groupName + ": " + std::to_string(n));
      }
      if (selector->ListCount() > 0) {
        (void)Platform::Ui::SendMessage(selector->hWnd(), Platform::Ui::Msg::kCbSetCurSel, 0, 0);
      }
    }
    row.flags = (row.flags & ~1) | (selector != nullptr && IsReadOnly(*selector) ? 1 : 0);
    bool previousDecoration = false;
    RowState third;
    for (const auto& m : templateRow.cNodes_) {
      if (!m) continue;
      const bool inEntry = std::any_of(first.cNodes_.begin(), first.cNodes_.end(),
                                       [&m](const auto& n) { return n && n->szName == m->szName; });
      if (inEntry) {
        const int16_t textsBefore = g.nCtrlTxt;
        const int16_t labelsBefore = g.nCtrlLbl;
        const int16_t savedY = nCurY;
        const int16_t savedX = nCurX;
        if (previousDecoration) nCurY = static_cast<int16_t>(nCurY + 10);
        CreateElementControl(m->szName, layout, page, 1, m->szParents, m->szTrueParent, gap, row,
                             record);
        previousDecoration = false;
        if (m->szName == keyName && selector != nullptr) {
          if (g.nCtrlTxt > textsBefore) {
            const int16_t index = static_cast<int16_t>(g.nCtrlTxt - 1);
            Window* text = page.FindControl("ctrl_txt", index);
            std::string tag = selector->Tag();
            if (tag.empty() || tag.back() != ',') tag += ",";
            selector->SetTag(tag + "(" + (text != nullptr ? text->Tag() : "") + ")");
            if (index > 0) {
              page.UnloadControl("ctrl_txt", index);
            } else if (text != nullptr) {
              text->SetVisible(false);
            }
            --g.nCtrlTxt;
            if (g.nCtrlLbl > labelsBefore) {
              const int16_t labelIndex = static_cast<int16_t>(g.nCtrlLbl - 1);
              if (labelIndex > 0) page.UnloadControl("ctrl_lbl", labelIndex);
              --g.nCtrlLbl;
            }
            nCurY = savedY;
            nCurX = savedX;
          } else if (g.nCtrlCbNS > 0) {
            const int16_t index = static_cast<int16_t>(g.nCtrlCbNS - 1);
            if (index > 0) page.UnloadControl("ctrl_cb_ns", index);
            --g.nCtrlCbNS;
          }
        }
      } else if (IsSpecialNode(m->szName, m->xmlNode_, third)) {
        AddSpecialControl(m->szName, layout, page, third, firstDecoration, second);
        previousDecoration = true;
      }
    }
    for (const auto& a : first.aNodes_) {
      if (!a) continue;
      const bool listed =
          std::any_of(templateRow.aNodes_.begin(), templateRow.aNodes_.end(),
                      [&a](const auto& t) { return t && t->szAttribute == a->szAttribute; });
      if (!listed) continue;
      CreateElementControl(a->szAttribute, layout, page, 1, a->szParents, a->szTrueParent, gap, row,
                           record);
    }
    if (inFrame) {
      moveLastLabelInto(page.FindControl("ctrl_frm", record.frameIndex));
      CloseFrame(createFrame, &frameControl, record, &frameY);
    } else {
      nCurY = static_cast<int16_t>(nCurY + 30);
    }
    pageTop(record.page) = nCurY;
  }
}

}  // namespace QUARLO::Veldra::Formulo
