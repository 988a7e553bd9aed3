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

// One walk over the layout's elements, in order: an element the instance has gets its control
// (and the attributes the form definition lists for it), a decoration is drawn when an element
// it introduces follows, and a repeated group gets its selector, entry buttons and member row.
struct XFDef::ElementWalk {
  XFDef& def;
  xmlWin& page;
  xmlInstance& layout;
  clssGlobals_& g;
  bool hasPages;
  std::vector<std::string>* usedHeadings;
  int16_t* lowestY;
  std::vector<std::shared_ptr<NodeInfo>> nodes;
  int16_t currentPage = -1;
  int16_t highestPage = 0;
  bool gap = false;
  int16_t frameY = 0;
  Platform::Ui::Frame* frameControl = nullptr;
  bool inFrame = false;
  PlacementRecord record{};
  PlacementRecord second{};
  RowState row{};
  bool firstDecoration = true;

  // The next free y of a page (1-based; pages before the first are the first).
  int16_t& PageTop(int32_t pageNumber) {
    const size_t index = static_cast<size_t>(std::max(1, pageNumber) - 1);
    if (def.aPageTop.size() <= index) def.aPageTop.resize(index + 1, def.nCurY);
    return def.aPageTop[index];
  }

  // The label made last moves into the frame it was drawn over.
  void MoveLastLabelInto(Window* frame) {
    if (frame == nullptr || g.nCtrlLbl < 1) return;
    Window* label = page.FindControl("ctrl_lbl", static_cast<int16_t>(g.nCtrlLbl - 1));
    if (label != nullptr) label->SetContainer(*frame);
  }

  void Run() {
    for (size_t i = 0; i < nodes.size(); ++i) {
      if (!nodes[i]) continue;
      NodeInfo& e = *nodes[i];
      def.GetPlacementContext(e.xmlNode_, record, nullptr);
      if (!hasPages) record.page = 1;
      RowState probe = row;
      const bool special = def.IsSpecialNode(e.szName, e.xmlNode_, probe);
      const bool shown = !special && ToUpper(e.szName) != "XFD_HEADER" &&
                         def.IsDefinedElement(e.szName, e.xmlNode_, "");
      std::string parentPath;
      if (shown) {
        PlaceElement(e);
        PlaceListedAttributes(e);
      } else if (special && xMain::GetParentPath(&parentPath, e.szParents)) {
        PlaceDecoration(i, e, parentPath);
      } else {
        PlaceGroup(e);
      }
    }
  }

  // An element the instance has: its control, in its frame and on its page.
  void PlaceElement(const NodeInfo& e) {
    const bool wasInFrame = inFrame;
    bool createFrame = false;
    inFrame = false;
    def.FindFrame(&createFrame, &inFrame, &frameY, record);
    if (inFrame != wasInFrame) {
      if (!inFrame) {
        double left = 10;
        def.nCurX = BuilderNumbers::Leading(record.frameLeft, &left) ? static_cast<int16_t>(left)
                                                                     : int16_t{10};
      } else {
        def.nCurX = 10;
      }
    }
    if (TrackPage(currentPage, record, *usedHeadings, highestPage)) {
      def.nCurY = PageTop(record.page);
      gap = false;
    }
    if (createFrame) {
      if (gap) def.nCurY = static_cast<int16_t>(def.nCurY + 20);
      def.OpenFrame(&frameY, page, layout, gap, row, record, &frameControl);
    }
    def.CreateElementControl(e.szName, layout, page, 0, e.szParents, e.szTrueParent, gap, row,
                             record);
    gap = false;
    if (inFrame) def.CloseFrame(createFrame, &frameControl, record, &frameY);
    PageTop(record.page) = def.nCurY;
    *lowestY = std::max(*lowestY, def.nCurY);
  }

  // The attributes of the element that the form definition lists.
  void PlaceListedAttributes(const NodeInfo& e) {
    if (g.colNodes_.empty() || !g.colNodes_.front() || g.colNodes_.front()->nAttribs == 0) return;
    std::string parentPath = e.szParents;
    const size_t slash = parentPath.rfind('/');
    parentPath = slash == std::string::npos ? std::string() : parentPath.substr(0, slash);
    const Node owner = e.xmlNode_.ParentNode();
    for (const auto& a : g.colNodes_.front()->aNodes_) {
      if (!a || (a->szParents != e.szParents && a->szParents != parentPath)) continue;
      a->bHasParent = true;
      if (a->bGotCreated) continue;
      if (def.IsDefinedElement(a->szAttribute, a->xmlNode_, a->szParents) && !owner.IsNull()) {
        bool visible = !owner.AttributeNode(a->szAttribute).IsNull();
        const Node flag = owner.AttributeNode(a->szAttribute + "_VISIBLE_");
        if (visible && !flag.IsNull()) {
          const std::string value = flag.Text();
          visible = !value.empty() && modAPIIMP::IsTrue(value);
        }
        if (visible) {
          bool attributeGap = false;
          def.CreateElementControl(a->szAttribute, layout, page, 0, a->szParents, a->szTrueParent,
                                   attributeGap, row, record);
          a->bGotCreated = true;
        }
      }
      PageTop(record.page) = def.nCurY;
    }
  }

  // The element a decoration introduces: the next one under the same parent, or nothing when
  // it would get no control. A frame or command there makes the decoration a gap-opening one.
  [[nodiscard]] const NodeInfo* IntroducedElement(size_t i, const NodeInfo& e,
                                                  const std::string& parentPath) {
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
        decision = def.IsDefinedElement(n->szName, n->xmlNode_, "");
      }
      const bool frameOrCommand =
          EqualsNoCase(n->szName, "__FRAME__") || EqualsNoCase(n->szName, "__COMMAND__");
      if (nParent != parentPath || !frameOrCommand) break;
      decision = true;
      gap = true;
      break;
    }
    return decision ? next : nullptr;
  }

  // A decoration, drawn when an element it introduces follows.
  void PlaceDecoration(size_t i, const NodeInfo& e, const std::string& parentPath) {
    const NodeInfo* next = IntroducedElement(i, e, parentPath);
    if (next == nullptr) return;
    (void)def.IsSpecialNode(e.szName, e.xmlNode_, row);
    def.GetPlacementContext(e.xmlNode_, second, nullptr);
    if (!hasPages) second.page = 1;
    bool createFrame = false;
    inFrame = false;
    def.FindFrame(&createFrame, &inFrame, &frameY, record);
    if (TrackPage(currentPage, second, *usedHeadings, highestPage)) {
      def.nCurY = PageTop(second.page);
    }
    if (createFrame) def.OpenFrame(&frameY, page, layout, gap, row, record, &frameControl);
    gap = true;
    def.AddSpecialControl(next->szName, layout, page, row, true, second);
    firstDecoration = false;
    if (inFrame) {
      MoveLastLabelInto(page.FindControl("ctrl_frm", record.frameIndex));
      def.CloseFrame(createFrame, &frameControl, record, &frameY);
    }
    PageTop(second.page) = def.nCurY;
  }

  // A repeated group: its selector, its entry buttons and one row of member controls.
  void PlaceGroup(const NodeInfo& e) {
    int16_t groupPosition = 0;
    if (e.szName != "__GROUP__" || !xMain::FindGroupXPathIndex(e.szValue, g, &groupPosition) ||
        groupPosition == 0) {
      return;
    }
    const std::string path = e.szValue;
    def.GetPlacementContext(e.xmlNode_, second, nullptr);
    bool createFrame = false;
    inFrame = false;
    def.FindFrame(&createFrame, &inFrame, &frameY, record);
    if (TrackPage(currentPage, record, *usedHeadings, highestPage)) {
      def.nCurY = PageTop(record.page);
    }
    std::shared_ptr<clsColNames> xmlGroup;
    std::shared_ptr<clsColNames> layoutGroup;
    if (!g.colGrps_xml->getColGrp(path, &xmlGroup) || !xmlGroup ||
        xmlGroup->getColxmlInst().empty() || !g.colGrps_xfd->getColGrp(path, &layoutGroup) ||
        !layoutGroup || layoutGroup->getColxmlInst().empty()) {
      return;  // a group the form definition does not describe gets nothing
    }
    const auto& instances = xmlGroup->getColxmlInst();
    const std::string groupName = path.substr(path.rfind('/') + 1);
    if (createFrame) {
      if (gap) def.nCurY = static_cast<int16_t>(def.nCurY + 20);
      def.OpenFrame(&frameY, page, layout, gap, row, record, &frameControl);
    }
    std::string keyName;
    Platform::Ui::ComboBox* selector = PlaceGroupSelector(e, path, groupName, instances, &keyName);
    row.flags = (row.flags & ~1) | (selector != nullptr && IsReadOnly(*selector) ? 1 : 0);
    PlaceGroupMembers(*layoutGroup->getColxmlInst().front(), *instances.front(), keyName, selector);
    if (inFrame) {
      MoveLastLabelInto(page.FindControl("ctrl_frm", record.frameIndex));
      def.CloseFrame(createFrame, &frameControl, record, &frameY);
    } else {
      def.nCurY = static_cast<int16_t>(def.nCurY + 30);
    }
    PageTop(record.page) = def.nCurY;
  }

  // The group's key selector, listing each entry by its key (when every entry has a distinct
  // one) or as "name: n"; *keyName is the key member's name.
  [[nodiscard]] Platform::Ui::ComboBox* PlaceGroupSelector(
      const NodeInfo& e, const std::string& path, const std::string& groupName,
      const std::vector<std::shared_ptr<xmlInstance>>& instances, std::string* keyName) {
    const int16_t combosBefore = g.nCtrlCb;
    def.CreateElementControl(groupName, layout, page, -255, path, e.szTrueParent, gap, row, record);
    Platform::Ui::ComboBox* selector = nullptr;
    if (g.nCtrlCb != combosBefore) {
      selector = dynamic_cast<Platform::Ui::ComboBox*>(
          page.FindControl("ctrl_cb", static_cast<int16_t>(g.nCtrlCb - 1)));
    } else if (g.nCtrlCbNS > 0) {
      selector = dynamic_cast<Platform::Ui::ComboBox*>(
          page.FindControl("ctrl_cb_ns", static_cast<int16_t>(g.nCtrlCbNS - 1)));
    }
    std::shared_ptr<clsColNames> xadGroup;
    if (selector == nullptr || xMain::GetTagField(selector->Tag(), kTagPath, nullptr) != path ||
        !g.colGrps_xad->getColGrp(path, &xadGroup) || !xadGroup ||
        xadGroup->getColxmlInst().empty() || !xadGroup->getColxmlInst().front()) {
      return selector;
    }
    const xmlInstance& keyInstance = *xadGroup->getColxmlInst().front();
    *keyName = keyInstance.szKey;
    std::vector<std::string> keys;
    if ((keyInstance.nFlags & 2) != 0) {
      for (const auto& occurrence : instances) {
        if (!occurrence || occurrence->cNodes_.empty()) continue;
        for (const auto& node : occurrence->cNodes_) {
          if (!node || node->szName != *keyName) continue;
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
    return selector;
  }

  // The key member's control made last: a text box gives its Tag (its checks) to the selector
  // and goes with its label (true: its place is given back); a list-only combo just goes.
  [[nodiscard]] bool FoldKeyControlInto(Platform::Ui::ComboBox& selector, int16_t textsBefore,
                                        int16_t labelsBefore) {
    if (g.nCtrlTxt > textsBefore) {
      const int16_t index = static_cast<int16_t>(g.nCtrlTxt - 1);
      Window* text = page.FindControl("ctrl_txt", index);
      std::string tag = selector.Tag();
      if (tag.empty() || tag.back() != ',') tag += ",";
      selector.SetTag(tag + "(" + (text != nullptr ? text->Tag() : "") + ")");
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
      return true;
    }
    if (g.nCtrlCbNS > 0) {
      const int16_t index = static_cast<int16_t>(g.nCtrlCbNS - 1);
      if (index > 0) page.UnloadControl("ctrl_cb_ns", index);
      --g.nCtrlCbNS;
    }
    return false;
  }

  // The member row: a control per member the first entry has, decorations between them, and
  // the listed attributes. The key member's control only lends its checks to the selector.
  void PlaceGroupMembers(const xmlInstance& templateRow, const xmlInstance& first,
                         const std::string& keyName, Platform::Ui::ComboBox* selector) {
    bool previousDecoration = false;
    RowState third;
    for (const auto& m : templateRow.cNodes_) {
      if (!m) continue;
      const bool inEntry = std::any_of(first.cNodes_.begin(), first.cNodes_.end(),
                                       [&m](const auto& n) { return n && n->szName == m->szName; });
      if (inEntry) {
        const int16_t textsBefore = g.nCtrlTxt;
        const int16_t labelsBefore = g.nCtrlLbl;
        const int16_t savedY = def.nCurY;
        const int16_t savedX = def.nCurX;
        if (previousDecoration) def.nCurY = static_cast<int16_t>(def.nCurY + 10);
        def.CreateElementControl(m->szName, layout, page, 1, m->szParents, m->szTrueParent, gap,
                                 row, record);
        previousDecoration = false;
        if (m->szName == keyName && selector != nullptr &&
            FoldKeyControlInto(*selector, textsBefore, labelsBefore)) {
          def.nCurY = savedY;
          def.nCurX = savedX;
        }
      } else if (def.IsSpecialNode(m->szName, m->xmlNode_, third)) {
        def.AddSpecialControl(m->szName, layout, page, third, firstDecoration, second);
        previousDecoration = true;
      }
    }
    for (const auto& a : first.aNodes_) {
      if (!a) continue;
      const bool listed =
          std::any_of(templateRow.aNodes_.begin(), templateRow.aNodes_.end(),
                      [&a](const auto& t) { return t && t->szAttribute == a->szAttribute; });
      if (!listed) continue;
      def.CreateElementControl(a->szAttribute, layout, page, 1, a->szParents, a->szTrueParent, gap,
                               row, record);
    }
  }
};

void XFDef::BuildElements(xmlWin& page, xmlInstance& layout, bool hasPages,
                          std::vector<std::string>* usedHeadings, int16_t* lowestY) {
  clssGlobals_& g = Globals();
  MeasureLabels(layout);
  *lowestY = 0;
  frames_.clear();
  frameElements_.clear();
  if (modAPIIMP::IsTrue(GetRuntimeProperty("TreeViewDisplay"))) {
    if (g.xml) TvMod::LoadTree(g.xml->Root(), page.TVCtrl(), false);
    layout.nChild = 0;
  }
  if (layout.nChild == 0) return;
  ElementWalk walk{*this, page, layout, g, hasPages, usedHeadings, lowestY, layout.cNodes_};
  walk.Run();
}

}  // namespace QUARLO::Veldra::Formulo
