// Decoration elements: recognising them, and the labels and command buttons of headings, texts
// and commands.
#include <algorithm>
#include <exception>

#include "forms/builder/builder_numbers.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/object/xfdef.h"
#include "forms/system_helpers.h"
#include "forms/text_escapes.h"
#include "forms/value_conversion.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Window;
using Platform::Xml::Node;

namespace {

// The position in this table becomes rowState.kind, and AddSpecialControl tests for 1, 2 and 5 by
// number. Reordering the names would change which decorations are drawn, and the loop bound of 6
// in IsSpecialNode must match the length.
constexpr const char* kDecorations[] = {"__LINE__", "__HEADING__", "__TEXT__",
                                        "__TAB__",  "__FRAME__",   "__COMMAND__"};

// The text of the parent element's attribute parent name + suffix; false when absent.
bool ParentAttribute(const Node& parent, const std::string& suffix, std::string* value) {
  const Node attribute = parent.AttributeNode(parent.Name() + suffix);
  if (attribute.IsNull()) return false;
  *value = attribute.Text();
  return true;
}

}  // namespace

// Case is ignored in the match. rowState is written on a match only, so after a miss it still
// holds the earlier decoration; ElementWalk::Run therefore probes with a copy.
bool XFDef::IsSpecialNode(const std::string& name, const Node& node, RowState& rowState) const {
  for (int kind = 0; kind < 6; ++kind) {
    if (!EqualsNoCase(name, kDecorations[kind])) continue;
    rowState.kind = kind;
    rowState.text = node.IsNull() ? std::string() : node.Text();
    rowState.node = node;
    return true;
  }
  return false;
}

// The match is case-sensitive and the first hit wins. *value stays unchanged when nothing is
// found, and the loop is bounded by both nAttribs and the vector's real size.
bool XFDef::GetAttribValue(const xmlInstance& layout, const std::string& name, std::string* value) {
  if (layout.nAttribs == 0) return false;
  for (int32_t i = 0; i < layout.nAttribs && static_cast<size_t>(i) < layout.aNodes_.size(); ++i) {
    const auto& a = layout.aNodes_[static_cast<size_t>(i)];
    if (a && a->szAttribute == name) {
      *value = a->szValue;
      return true;
    }
  }
  return false;
}

// Here name is the element that the decoration introduces, not the decoration itself. The
// element's own position attributes are weighed against those on the decoration's parent node.
void XFDef::AddSpecialControl(const std::string& name, const xmlInstance& layout, xmlWin& page,
                              RowState& rowState, bool useTop, PlacementRecord& record) {
  clssGlobals_& g = Globals();
  int32_t gap = 20;
  const bool visible = record.page == 1;
  bool topFlag = false;
  bool readOnly = false;
  int32_t instanceLeft = 0;
  int32_t instanceTop = 0;
  if (!name.empty()) {
    instanceLeft = nCurX;
    instanceTop = nCurY;
    std::string value;
    // An absent or empty attribute leaves the running position nCurX in force.
    if (GetAttribValue(layout, name + "_LEFT_", &value)) {
      instanceLeft = value.empty() ? nCurX : BuilderNumbers::LeadingInt(value);
    }
    if (useTop && GetAttribValue(layout, name + "_TOP_", &value)) {
      instanceTop = value.empty() ? nCurY : BuilderNumbers::LeadingInt(value);
    }
  }
  int32_t leftValue = 0;
  int32_t topValue = 0;
  int32_t width = 80;
  int32_t height = 23;
  std::string identifier;
  if (!rowState.node.IsNull()) {
    const Node parent = rowState.node.ParentNode();
    std::string text;
    // Each attribute has its own try block, so one that fails to read keeps its default and the
    // others are still read.
    try {
      if (ParentAttribute(parent, "_READONLY_", &text)) {
        text = TrimBlanks(text);
        readOnly = !text.empty() && modAPIIMP::IsTrue(text);
      }
    } catch (const std::exception&) {
    }
    try {
      int32_t value = 0;
      if (ParentAttribute(parent, "_WIDTH_", &text)) (void)ResolvePosition(text, 2, &value);
      // Zero means absent or unresolved here, so a width of 0 cannot be requested.
      width = value != 0 ? value : 80;
    } catch (const std::exception&) {
    }
    try {
      int32_t value = 0;
      if (ParentAttribute(parent, "_HEIGHT_", &text)) (void)ResolvePosition(text, 3, &value);
      height = value != 0 ? value : 23;
    } catch (const std::exception&) {
    }
    try {
      if (ParentAttribute(parent, "_ID_", &text)) identifier = text;
    } catch (const std::exception&) {
    }
    try {
      if (ParentAttribute(parent, "_LEFT_", &text)) (void)ResolvePosition(text, 0, &leftValue);
      // The running x moves only if the introduced element would have started there anyway; a
      // different left of its own is left alone.
      if (leftValue != 0 && nCurX == instanceLeft) nCurX = static_cast<int16_t>(leftValue);
      if (leftValue == 0) leftValue = instanceLeft;
    } catch (const std::exception&) {
    }
    try {
      if (ParentAttribute(parent, "_TOP_", &text)) (void)ResolvePosition(text, 1, &topValue);
      if (topValue != 0) {
        topFlag = true;
        // An element with its own top keeps it as the running y. Otherwise both start from the
        // parent's top: with nCurY 100 and _TOP_ 60, the label goes to 60 and nCurY becomes 60, or
        // 80 for a __GROUP__. The group's step must be added before gap is cleared.
        if (nCurY != instanceTop) {
          nCurY = static_cast<int16_t>(instanceTop);
        } else {
          nCurY = static_cast<int16_t>(topValue);
          if (name == "__GROUP__") nCurY = static_cast<int16_t>(nCurY + gap);
          gap = 0;
        }
      } else {
        topValue = instanceTop;
      }
    } catch (const std::exception&) {
    }
  }
  // At the start of a page or frame there is nothing above to keep clear of.
  if (instanceTop == 10 || instanceTop == 0) gap = 0;
  if (record.inFrame && (instanceTop == 20 || instanceTop == 0)) gap = 0;
  const int kind = rowState.kind;
  // Other kinds create no control, but the changes to nCurX and nCurY made above remain.
  if (kind != 1 && kind != 2 && kind != 5) return;

  Window* control = nullptr;
  if (kind == 1 || kind == 2) {
    AddLabelControl(page);
    control = &page.Control<Platform::Ui::Label>("ctrl_lbl", static_cast<int16_t>(g.nCtrlLbl - 1));
  } else {
    ++g.nCtrlBtn;
    // Element 0 is used without loading, so only the second and later buttons are loaded: a count
    // of 2 loads index 1.
    if (g.nCtrlBtn > 1) (void)page.LoadControl("ctrl_btn", static_cast<int16_t>(g.nCtrlBtn - 1));
    auto& button =
        page.Control<Platform::Ui::CommandButton>("ctrl_btn", static_cast<int16_t>(g.nCtrlBtn - 1));
    control = &button;
    button.SetEnabled(!readOnly);
    button.SetPicture(nullptr);
    button.SetCaption("");
    button.SetWidth(TwipsX(width));
    button.SetHeight(TwipsY(height));
    button.SetTag(std::to_string(button.hWnd()) + ",13,ID," + identifier);
    button.SetTabIndex(nTabIndex);
    ++nTabIndex;
    // Clearing this makes the running y move below the button even when _TOP_ was given.
    topFlag = false;
    auto info = std::make_shared<clsIDInfo>();
    info->ctrlType_ = kCtrlCommand;
    info->hCtrlWnd = button.hWnd();
    info->nValType = kKindCommand;
    info->szID = identifier;
    info->ctrl_ = &button;
    (void)g.gclsID->AddID(identifier, info);
  }
  if (visible) control->SetVisible(true);
  if (kind == 1) control->SetFontBold(true);
  std::vector<std::string> lines;
  xMain::SplitEscapedLines(rowState.text, &lines);
  std::string caption;
  for (size_t i = 0; i < lines.size(); ++i) caption += (i > 0 ? "\r\n" : "") + lines[i];
  control->SetWindowText(caption);
  control->SetLeft(TwipsX(leftValue));
  control->SetTop(TwipsY(topValue + gap));
  // With topValue 100, gap 20 and a height of 15 pixels, the next y is 135. When topFlag is set,
  // the y chosen above stands.
  if (!topFlag) nCurY = static_cast<int16_t>(PixelsY(control->Top() + control->Height()));
  if (record.inFrame) {
    Window* frame = page.FindControl("ctrl_frm", record.frameIndex);
    if (frame != nullptr) {
      // A frame without a width of its own grows to fit a heading or text plus 10 pixels, and is
      // never narrowed here.
      if ((record.frameWidth == "0" || record.frameWidth.empty()) && (kind == 1 || kind == 2)) {
        const double needed = control->Left() + control->Width() + TwipsX(10);
        if (needed > static_cast<int32_t>(frame->Width())) frame->SetWidth(needed);
      }
      control->SetContainer(*frame);
    }
  }
  const std::string key = name + ":" + std::to_string(control->TabIndex());
  // Pages count from 1 and the collection from 0; a page outside it leaves the control
  // unregistered.
  if (record.page >= 1 && static_cast<size_t>(record.page) <= g.colVisibleCtrls_.size()) {
    clsVisibleCtrls& group = *g.colVisibleCtrls_[static_cast<size_t>(record.page - 1)];
    group.setGrpIndex(static_cast<int16_t>(record.page));
    group.AddName(key, "");
    bool found = false;
    group.addCtrl(key, "", control, &found);
  }
  nMaxRight = static_cast<int16_t>(
      std::max<int32_t>(nMaxRight, PixelsX(control->Left() + control->Width())));
}

}  // namespace QUARLO::Veldra::Formulo
