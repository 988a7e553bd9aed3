// The form builder's build of one dialog: the header's command bar, caption, position and pages;
// the walk over the elements; the final size, scroll range and row of command buttons.
#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

#include "forms/builder/builder_numbers.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/instance_builder.h"
#include "forms/node_access.h"
#include "forms/object/xfdef.h"
#include "forms/system_helpers.h"
#include "forms/thread_state.h"
#include "forms/tree_loader.h"
#include "forms/value_conversion.h"
#include "forms/window_helpers.h"
#include "platform/ui/gdi.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Window;
using Platform::Xml::Node;

namespace {

constexpr int16_t kNotGiven = -400;

bool IsStandardCommand(const std::string& word) {
  return word == "SAVE" || word == "CANCEL" || word == "APPLY" || word == "OK" ||
         word == "SAVE_AND_EXIT";
}

// A value as a 16-bit integer; false when it is none.
bool Int16Of(const std::string& text, int16_t* value) {
  double number = 0;
  if (!BuilderNumbers::Leading(TrimBlanks(text), &number)) return false;
  const double rounded = std::nearbyint(number);
  if (rounded < INT16_MIN || rounded > INT16_MAX) return false;
  *value = static_cast<int16_t>(rounded);
  return true;
}

std::string AttributeText(const Node& node, const char* name) {
  const Node attribute = node.AttributeNode(name);
  return attribute.IsNull() ? std::string() : attribute.Text();
}

}  // namespace

bool XFDef::BuildForm(xmlWin& page) {
  if (!xfdDocument_) return false;
  clssGlobals_& g = Globals();
  FormThreadState& thread = ThreadState();

  // ----- Header, command bar and pages -----
  Node header;
  try {
    header = xfdDocument_->SelectSingleNode("//xfd_header");
  } catch (const std::exception&) {
  }
  bool commandBarFlag = false;
  try {
    Node bar;
    if (!header.IsNull()) {
      const Platform::Xml::NodeList children = header.ChildNodes();
      for (int32_t i = 0; i < children.Length(); ++i) {
        if (children.Item(i).Name() == "cmdBar") {
          bar = children.Item(i);
          break;
        }
      }
    }
    if (!bar.IsNull()) {
      const bool ignore = modAPIIMP::IsTrue(AttributeText(bar, "ignorecmdbar"));
      int16_t width = 0;
      if (!Int16Of(AttributeText(bar, "width"), &width) || width == 0) width = 80;
      g.gclsCmdBtn->width(static_cast<int16_t>(std::abs(width)));
      if (!ignore) {
        const Platform::Xml::NodeList buttons = bar.ChildNodes();
        for (int32_t i = 0; i < buttons.Length(); ++i) {
          const Node button = buttons.Item(i);
          if (ToUpper(button.Name()) != "BUTTON") continue;
          const std::string caption = AttributeText(button, "caption");
          const std::string command = ToUpper(TrimBlanks(AttributeText(button, "command")));
          const std::string id = TrimBlanks(AttributeText(button, "id"));
          commandBarFlag = false;
          bool userCommand = false;
          if (!command.empty()) {
            if (IsStandardCommand(command)) {
              commandBarFlag = true;
            } else if (!id.empty()) {
              commandBarFlag = true;
              userCommand = true;
            }
          }
          if (!commandBarFlag && !userCommand) continue;
          std::shared_ptr<clsCmdInfo> known;
          if (g.nCtrlCmdBtn != 0 && g.gclsCmdBtn->GetCmdAtKey(command, &known)) continue;
          (void)AddCommandButton(id, caption, command);
        }
      }
    }
  } catch (const std::exception&) {
  }
  if (!commandBarFlag) {
    (void)AddCommandButton("CMDBTN_OK", "&OK", "OK");
    (void)AddCommandButton("CMDBTN_CANCEL", "&Cancel", "CANCEL");
  }
  RecordSets elements;
  g.colGrps_xfd = std::make_shared<clsGrpNames>();
  if (!BuildInstances("/*", &elements, *xfdDocument_, *g.colGrps_xfd, kWalkForm, g) ||
      elements.empty() || !elements.front() || elements.front()->cNodes_.empty()) {
    g.gnStatusCode = kStatusBuildFailed;
    return false;
  }
  xmlInstance& layout = *elements.front();
  Platform::Ui::TabStrip& tabs = page.ctrl_tab();
  tabs.ClearTabs();
  std::string caption = kApplicationTitle;
  if (!GetCaption().empty()) caption = GetCaption();
  int16_t left = 0;
  int16_t top = 0;
  int16_t width = width_ >= 0 && width_ <= INT16_MAX ? static_cast<int16_t>(width_) : kNotGiven;
  int16_t height = height_ >= 0 && height_ <= INT16_MAX ? static_cast<int16_t>(height_) : kNotGiven;
  std::string startup;
  const int32_t scrollBarWidth = Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCxHThumb) +
                                 Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCxBorder);
  if (!header.IsNull()) {
    for (const auto& [name, value] : header.Attributes()) {
      try {
        const std::string upper = ToUpper(name);
        if (upper == "CAPTION") {
          caption = !Caption().empty() ? Caption() : value;
        } else if (upper == "STARTUPPOSITION") {
          startup = ToUpper(TrimBlanks(value));
        } else if (upper == "LEFT") {
          (void)Int16Of(value, &left);
        } else if (upper == "TOP") {
          (void)Int16Of(value, &top);
        } else if (upper == "WIDTH") {
          (void)Int16Of(value, &width);
          if (width_ >= 0) width = static_cast<int16_t>(width_);
          if (width != kNotGiven) width = static_cast<int16_t>(width + 14 + scrollBarWidth);
        } else if (upper == "HEIGHT") {
          (void)Int16Of(value, &height);
          if (height_ >= 0) height = static_cast<int16_t>(height_);
        } else if (upper == "ACCEPTCAPTION") {
          g.sz_hdr_cmd_ok_caption = TrimBlanks(value);
        }
      } catch (const std::exception&) {
      }
    }
  }
  if (!g.mb_Parent) frame_->Caption(caption);
  frame_->Left(TwipsX(left));
  frame_->Top(TwipsY(top));

  int16_t pageCount = 1;
  std::vector<std::string> headings(1);
  const Platform::Xml::NodeList tabElements = xfdDocument_->SelectNodes("//__TAB__");
  if (tabElements.Length() > 0) {
    for (int32_t i = 0; i < tabElements.Length(); ++i) {
      const Node tab = tabElements.Item(i);
      const Node index = tab.AttributeNode("index");
      if (index.IsNull()) continue;
      const std::string heading = AttributeText(tab, "heading");
      double number = 0;
      if (!BuilderNumbers::Leading(TrimBlanks(index.Text()), &number)) {
        (void)tab.SetAttribute("index", std::to_string(pageCount));
        number = pageCount;
      }
      int32_t page_number = static_cast<int32_t>(std::floor(std::fabs(number)));
      if (page_number == 0) page_number = 1;
      if (page_number > 77) page_number = 78;
      if (page_number > pageCount) {
        pageCount = static_cast<int16_t>(page_number);
        headings.resize(static_cast<size_t>(pageCount));
      }
      std::string& slot = headings[static_cast<size_t>(page_number - 1)];
      if (!heading.empty() && slot.empty()) slot = heading;
    }
    aPageTop.assign(static_cast<size_t>(pageCount), nCurY);
    for (int16_t p = 1; p <= pageCount; ++p) {
      (void)tabs.AddTab(tabs.TabCount() + 1, "", headings[static_cast<size_t>(p - 1)]);
    }
  } else {
    aPageTop.assign(1, 0);
    nCurY = 0;
    tabs.SetTabStop(false);
  }
  int viewMode = IsListViewMode() ? 1 : 0;
  if (viewMode == 0 && !GetRuntimeProperty("LIST_FIELDS").empty() &&
      !GetRuntimeProperty("LIST_VALUES").empty()) {
    viewMode = 2;
  }
  if (thread.gbListHeaderKept) viewMode = 1;
  if (viewMode != 0) (void)BuildListDisplay(page, viewMode);
  if (modAPIIMP::IsTrue(GetRuntimeProperty("TreeViewDisplay"))) {
    try {
      Platform::Ui::TreeView& tree = page.TVCtrl();
      tree.SetLeft(TwipsX(10));
      tree.SetWidth(TwipsX(width_ - 30));
      tree.SetHeight(height_ == -1 ? TwipsY(250) : TwipsY(height_ - 70));
      tree.SetVisible(true);
      tabs.SetHeight(page.Height());
    } catch (const std::exception&) {
    }
  }
  if (ThreadState().gbListHeaderKept) {
    Platform::Ui::Frame& listFrame = page.bctrl_frm();
    listFrame.SetLeft(TwipsX(10));
    listFrame.SetTop(10);
    const double frameWidth = TwipsX(width_) - TwipsX(scrollBarWidth);
    listFrame.SetWidth(frameWidth < 0 ? TwipsX(width_) : frameWidth);
    const double frameHeight = TwipsY(height_ - 80);
    listFrame.SetHeight(frameHeight < 0 ? TwipsY(150) : frameHeight);
    if (Window* list = page.FindControl("mlv")) {
      list->Move(0, 0, listFrame.Width() - TwipsX(10), listFrame.Height());
    }
    listFrame.SetVisible(true);
    nCurY = static_cast<int16_t>(PixelsY(listFrame.Top() + listFrame.Height()) + 10);
    if (!aPageTop.empty()) aPageTop[0] = nCurY;
  }
  for (int16_t p = 0; p < pageCount; ++p) {
    g.colVisibleCtrls_.push_back(std::make_shared<clsVisibleCtrls>());
  }

  // ----- The element walk -----
  std::vector<std::string> usedHeadings;
  int16_t lowestY = 0;
  BuildElements(page, layout, pageCount > 1 || tabElements.Length() > 0, &usedHeadings, &lowestY);

  // ----- Final sizing, scrolling and command buttons -----
  const int32_t tabCount = tabs.TabCount();
  int32_t position = 1;
  for (int32_t t = 1; t <= tabCount; ++t) {
    const std::string tabCaption = tabs.TabAt(position).caption;
    if (std::find(usedHeadings.begin(), usedHeadings.end(), tabCaption) != usedHeadings.end()) {
      tabs.TabAt(position).tag = std::to_string(t);
      ++position;
    } else {
      tabs.RemoveTab(position);
    }
  }
  if (thread.gbRebuild && tabCount != 0 && !thread.gbListHeaderKept && nLastTabIndex >= 1 &&
      nLastTabIndex <= tabs.TabCount() && tabs.TabAt(nLastTabIndex).caption == szLastTabCaption) {
    tabs.SelectTab(nLastTabIndex);
  }
  if (lowestY == 0 || lowestY < nCurY) lowestY = nCurY;
  const int32_t contentHeight = lowestY + 80;
  if (width == kNotGiven && width_ == -1)
    width = static_cast<int16_t>(nMaxRight + 14 + scrollBarWidth);
  if (height == kNotGiven && height_ == -1) {
    height = static_cast<int16_t>(contentHeight + 40);
    const int32_t limit =
        Platform::Ui::GetDeviceCaps(frame_->hDC(), Platform::Ui::kVertRes) / 4 * 3;
    height = static_cast<int16_t>(std::min<int32_t>(height, limit));
  }
  page.SetWidth(TwipsX(width));
  frame_->width(page.Width());
  page.SetHeight(TwipsY(height));
  frame_->Height(page.Height());
  if (!startup.empty() && thread.gbRebuild) {
    if (thread.gbListHeaderKept) {
      (void)modAPIIMP::CenterFormOnScreen(frame_->Form());
    } else {
      frame_->Left(nLastLeft);
      frame_->Top(nLastTop);
    }
  } else if (!startup.empty() && startup != "CS") {
    frame_->Left(TwipsX(left));
    frame_->Top(TwipsY(top));
  } else if (startup == "CS") {
    (void)modAPIIMP::CenterFormOnScreen(frame_->Form());
  } else if (left != 0 || top != 0) {
    frame_->Left(TwipsX(left));
    frame_->Top(TwipsY(top));
  } else {
    (void)modAPIIMP::CenterFormOnScreen(frame_->Form());
  }
  (void)Platform::Ui::SetWindowPos(tabs.hWnd(), 0, 0, 0, width, contentHeight,
                                   Platform::Ui::kSwpNoMove | Platform::Ui::kSwpNoZOrder);
  Platform::Ui::RectPx tabRect;
  (void)Platform::Ui::GetWindowRect(tabs.hWnd(), &tabRect);
  const double widening = g.mb_Parent ? TwipsX(2) : 140;
  frame_->width(page.Width() + widening);
  Platform::Ui::RectPx client;
  (void)Platform::Ui::GetClientRect(frame_->hWnd(), &client);
  nClientHeight = client.bottom;
  Platform::Ui::VScrollBar& bar = page.VNScroll();
  bool taller = false;
  int32_t barWidth = 0;
  // The tab strip's rectangle in the page's coordinates (the page is no child of the frame yet).
  const Platform::Ui::RectPx pageRect = page.ScreenRect();
  const int32_t tabBottom = tabRect.bottom - pageRect.top;
  const int32_t tabRight = tabRect.right - pageRect.left;
  if (tabBottom >= client.bottom) {
    taller = true;
    const int32_t step = g.g_nTextExtY > 0 ? g.g_nTextExtY : 1;
    if (pageCount == 1) {
      const int32_t max = (contentHeight - client.bottom + step) / step - 1;
      bar.SetMax(std::max(0, max));
      bar.SetLargeChange(std::max(1, client.bottom / step));
    }
    barWidth = scrollBarWidth;
    bar.SetWidth(TwipsX(barWidth));
    bar.SetVisible(bar.Max() >= 1);
  } else {
    (void)Platform::Ui::SetWindowPos(tabs.hWnd(), 0, 0, 0, width, client.bottom,
                                     Platform::Ui::kSwpNoMove | Platform::Ui::kSwpNoZOrder);
    bar.SetVisible(false);
    if (g.mb_Parent) {
      page.SetWidth(std::max(0.0, page.Width()));
      frame_->width(page.Width());
    }
  }
  int32_t rightMargin = 5;
  const int32_t visibleBottom = taller ? tabBottom : client.bottom;
  if (taller) {
    rightMargin = barWidth;
    bar.SetLeft(TwipsX(tabRight - rightMargin + 1));
    bar.SetTop(tabs.Top() + TwipsY(1));
    const std::string show = GetRuntimeProperty("ShowVScrollBar");
    if (!show.empty() && !modAPIIMP::IsTrue(show)) bar.SetVisible(false);
  }
  Platform::Ui::Frame& controls = page.ctrls_f();
  (void)Platform::Ui::SetWindowPos(controls.hWnd(), 0, 0, 0, tabRight - rightMargin,
                                   visibleBottom - 20,
                                   Platform::Ui::kSwpNoMove | Platform::Ui::kSwpNoZOrder);
  int16_t last = static_cast<int16_t>(g.nCtrlCmdBtn - 1);
  int16_t applyIndex = -1;
  std::shared_ptr<clsCmdInfo> apply;
  if (g.gclsCmdBtn->GetCmdAtKey("APPLY", &apply)) {
    applyIndex = apply->nIndex;
    SetApplyButton(true);
  } else if (ApplyButton()) {
    if (AddCommandButton("CMDBTN_APPLY", "[A]pply", "APPLY")) {
      applyIndex = static_cast<int16_t>(g.nCtrlCmdBtn - 1);
      last = applyIndex;
    } else {
      SetApplyButton(false);
    }
  }
  if (last >= 0) {
    const double buttonWidth = TwipsX(g.gclsCmdBtn->width());
    Platform::Ui::CommandButton& lastButton = frame_->CmdBtn(last);
    const double buttonTop = TwipsY(client.bottom - 5 - PixelsY(lastButton.Height()));
    lastButton.SetWidth(buttonWidth);
    lastButton.SetTop(buttonTop);
    lastButton.SetLeft(TwipsX(PixelsX(controls.Width()) + 2) - buttonWidth);
    for (int16_t i = static_cast<int16_t>(last - 1); i >= 0; --i) {
      Platform::Ui::CommandButton& button = frame_->CmdBtn(i);
      const Platform::Ui::CommandButton& next = frame_->CmdBtn(static_cast<int16_t>(i + 1));
      button.SetTop(buttonTop);
      button.SetWidth(buttonWidth);
      button.SetLeft(next.Left() - buttonWidth - TwipsX(4));
    }
    if (frame_->CmdBtn(0).Top() >= 0) page.SetHeight(frame_->CmdBtn(0).Top() - TwipsY(10));
  }
  bar.SetHeight(page.Height());
  const double separatorRight =
      controls.Width() + TwipsX(taller ? barWidth : 0) + TwipsX(taller ? 0 : rightMargin);
  Platform::Ui::Line& light = frame_->LightLine();
  Platform::Ui::Line& dark = frame_->DarkLine();
  light.SetX1(0);
  light.SetX2(separatorRight);
  light.SetY1(page.Height());
  light.SetY2(page.Height());
  dark.SetX1(0);
  dark.SetX2(separatorRight);
  dark.SetY1(page.Height() + TwipsY(1));
  dark.SetY2(page.Height() + TwipsY(1));
  if (g.mb_Parent) {
    frame_->Height(page.Height() + TwipsY(3));
    light.SetVisible(false);
    dark.SetVisible(false);
  }
  if (g.g_bisReadOnly) {
    if (ApplyButton() && applyIndex >= 0) frame_->CmdBtn(applyIndex).SetEnabled(false);
    std::shared_ptr<clsCmdInfo> command;
    if (g.gclsCmdBtn->GetCmdAtKey("OK", &command))
      frame_->CmdBtn(command->nIndex).SetEnabled(false);
    if (g.gclsCmdBtn->GetCmdAtKey("SAVE_AND_EXIT", &command)) {
      frame_->CmdBtn(command->nIndex).SetEnabled(false);
    }
  }
  if (OKButtonCaption().empty()) SetOKButtonCaption("&OK");
  std::shared_ptr<clsCmdInfo> ok;
  if (g.gclsCmdBtn->GetCmdAtKey("OK", &ok)) {
    ok->szCaption = OKButtonCaption();
    frame_->CmdBtn(ok->nIndex).SetCaption(OKButtonCaption());
  }
  page.tabClick();
  return true;
}

}  // namespace QUARLO::Veldra::Formulo
