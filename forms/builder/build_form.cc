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

// Marks a width or height that neither the caller nor the header has given, so that
// SizeAndPlaceDialog may measure one.
constexpr int16_t kNotGiven = -400;

bool IsStandardCommand(const std::string& word) {
  // The comparison respects letter case, so callers pass the word in upper case.
  return word == "SAVE" || word == "CANCEL" || word == "APPLY" || word == "OK" ||
         word == "SAVE_AND_EXIT";
}

// A value as a 16-bit integer; false when it is none.
bool Int16Of(const std::string& text, int16_t* value) {
  double number = 0;
  if (!BuilderNumbers::Leading(TrimBlanks(text), &number)) return false;
  // Rounding comes before the range test: 32767.4 is accepted as 32767, while 32767.6 becomes
  // 32768 and is refused. On refusal the target is left alone, so a caller's default stays in
  // force.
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

// What the steps of one build share: the header's choices, the pages and the measures taken.
struct XFDef::FormBuild {
  // BuildForm fills the first five members by position, so their order has to match its braces.
  xmlWin& page;
  clssGlobals_& g;
  FormThreadState& thread;
  Platform::Ui::TabStrip& tabs;
  Node header;
  std::string caption = kApplicationTitle;
  int16_t left = 0;
  int16_t top = 0;
  int16_t width = kNotGiven;
  int16_t height = kNotGiven;
  std::string startup{};  // the header's STARTUPPOSITION, upper case
  int32_t scrollBarWidth = 0;
  int16_t pageCount = 1;
  int32_t tabElementCount = 0;
  int16_t lowestY = 0;
  std::vector<std::string> usedHeadings{};
  // Measured when the dialog is sized.
  int32_t contentHeight = 0;
  Platform::Ui::RectPx client{};
  bool taller = false;  // the content is taller than the page: the scroll bar serves
  int32_t barWidth = 0;
  int32_t rightMargin = 5;
  // Stays -1 while the dialog has no Apply button; FinishCommandRow tests for that.
  int16_t applyIndex = -1;
};

// The order of the steps matters. Pages must exist before elements are placed on them, unused tabs
// and the lowest element are known only after BuildElements, and the button row needs the client
// area measured once the dialog has its size.
bool XFDef::BuildForm(xmlWin& page) {
  if (!xfdDocument_) return false;
  clssGlobals_& g = Globals();
  FormBuild b{page, g, ThreadState(), page.ctrl_tab(), Node()};
  try {
    // If the lookup throws, the header stays null and the build goes on with the defaults.
    b.header = xfdDocument_->SelectSingleNode("//xfd_header");
  } catch (const std::exception&) {
  }
  if (!AddCommandBarButtons(b.header)) {
    (void)AddCommandButton("CMDBTN_OK", "&OK", "OK");
    (void)AddCommandButton("CMDBTN_CANCEL", "&Cancel", "CANCEL");
  }
  RecordSets elements;
  g.colGrps_xfd = std::make_shared<clsGrpNames>();
  // Building needs at least one record set with nodes in it; otherwise the status code is set
  // before any page or tab is touched.
  if (!BuildInstances("/*", &elements, *xfdDocument_, *g.colGrps_xfd, kWalkForm, g) ||
      elements.empty() || !elements.front() || elements.front()->cNodes_.empty()) {
    g.gnStatusCode = kStatusBuildFailed;
    return false;
  }
  // Only the first record set is laid out.
  xmlInstance& layout = *elements.front();
  // Tabs of an earlier build are removed first, because MakeFormPages adds its tabs to those
  // already there.
  b.tabs.ClearTabs();
  ReadFormHeader(b);
  MakeFormPages(b);
  ShowListAndTree(b);
  // A single page still counts as tabbed when the document has a tab element. The call hands back
  // the headings that were used and the lowest position, which the steps below work from.
  BuildElements(page, layout, b.pageCount > 1 || b.tabElementCount > 0, &b.usedHeadings,
                &b.lowestY);
  KeepUsedTabs(b);
  SizeAndPlaceDialog(b);
  FitPageAndScrollBar(b);
  PlaceCommandButtons(b);
  FinishCommandRow(b);
  page.tabClick();
  return true;
}

bool XFDef::AddCommandBarButtons(const Node& header) {
  clssGlobals_& g = Globals();
  bool commandBarFlag = false;
  try {
    Node bar;
    if (!header.IsNull()) {
      const Platform::Xml::NodeList children = header.ChildNodes();
      for (int32_t i = 0; i < children.Length(); ++i) {
        // The first matching child wins. This name must match in letter case, unlike the button
        // names below.
        if (children.Item(i).Name() == "cmdBar") {
          bar = children.Item(i);
          break;
        }
      }
    }
    if (bar.IsNull()) return false;
    const bool ignore = modAPIIMP::IsTrue(AttributeText(bar, "ignorecmdbar"));
    int16_t width = 0;
    // An absent, unreadable or zero width becomes 80, and a negative one loses its sign, so -90
    // gives 90.
    if (!Int16Of(AttributeText(bar, "width"), &width) || width == 0) width = 80;
    g.gclsCmdBtn->width(static_cast<int16_t>(std::abs(width)));
    // Tested only after the width is stored, because the width also applies to the OK and Cancel
    // buttons that BuildForm adds in place of an ignored bar.
    if (ignore) return false;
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
        // A standard command needs no id. Any other command counts only with an id, and a button
        // without a command is passed over.
        if (IsStandardCommand(command)) {
          commandBarFlag = true;
        } else if (!id.empty()) {
          commandBarFlag = true;
          userCommand = true;
        }
      }
      if (!commandBarFlag && !userCommand) continue;
      std::shared_ptr<clsCmdInfo> known;
      // A command that is already present is not added again, so of two OK buttons the first one
      // stays.
      if (g.nCtrlCmdBtn != 0 && g.gclsCmdBtn->GetCmdAtKey(command, &known)) continue;
      (void)AddCommandButton(id, caption, command);
    }
  } catch (const std::exception&) {
  }
  return commandBarFlag;
}

void XFDef::ReadFormHeader(FormBuild& b) {
  if (!GetCaption().empty()) b.caption = GetCaption();
  // A negative width_ or height_ means the caller gave none. Values beyond 16 bits are left out
  // here as well.
  if (width_ >= 0 && width_ <= INT16_MAX) b.width = static_cast<int16_t>(width_);
  if (height_ >= 0 && height_ <= INT16_MAX) b.height = static_cast<int16_t>(height_);
  b.scrollBarWidth = Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCxHThumb) +
                     Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCxBorder);
  if (!b.header.IsNull()) {
    for (const auto& [name, value] : b.header.Attributes()) {
      // Each attribute has its own try block, so one that throws does not keep the rest from being
      // read.
      try {
        const std::string upper = ToUpper(name);
        if (upper == "CAPTION") {
          // A caption set on the object takes precedence over the header's.
          b.caption = !Caption().empty() ? Caption() : value;
        } else if (upper == "STARTUPPOSITION") {
          b.startup = ToUpper(TrimBlanks(value));
        } else if (upper == "LEFT") {
          (void)Int16Of(value, &b.left);
        } else if (upper == "TOP") {
          (void)Int16Of(value, &b.top);
        } else if (upper == "WIDTH") {
          (void)Int16Of(value, &b.width);
          // The caller's width replaces the header's, and the next line widens whichever was
          // chosen: 400 with a scroll bar of 17 pixels becomes 431. Without a WIDTH attribute
          // nothing is added to the caller's width.
          if (width_ >= 0) b.width = static_cast<int16_t>(width_);
          if (b.width != kNotGiven) b.width = static_cast<int16_t>(b.width + 14 + b.scrollBarWidth);
        } else if (upper == "HEIGHT") {
          (void)Int16Of(value, &b.height);
          if (height_ >= 0) b.height = static_cast<int16_t>(height_);
        } else if (upper == "ACCEPTCAPTION") {
          b.g.sz_hdr_cmd_ok_caption = TrimBlanks(value);
        }
      } catch (const std::exception&) {
      }
    }
  }
  // A dialog with a parent leaves the frame's caption alone.
  if (!b.g.mb_Parent) frame_->Caption(b.caption);
  frame_->Left(TwipsX(b.left));
  frame_->Top(TwipsY(b.top));
}

void XFDef::MakeFormPages(FormBuild& b) {
  std::vector<std::string> headings(1);
  const Platform::Xml::NodeList tabElements = xfdDocument_->SelectNodes("//__TAB__");
  b.tabElementCount = tabElements.Length();
  // Without tab elements there is one page starting at the top, no tab is added, and the strip is
  // taken out of the keyboard order.
  if (tabElements.Length() == 0) {
    aPageTop.assign(1, 0);
    nCurY = 0;
    b.tabs.SetTabStop(false);
    return;
  }
  for (int32_t i = 0; i < tabElements.Length(); ++i) {
    const Node tab = tabElements.Item(i);
    const Node index = tab.AttributeNode("index");
    // A tab element without an index attribute neither adds a page nor supplies a heading.
    if (index.IsNull()) continue;
    const std::string heading = AttributeText(tab, "heading");
    double number = 0;
    if (!BuilderNumbers::Leading(TrimBlanks(index.Text()), &number)) {
      (void)tab.SetAttribute("index", std::to_string(b.pageCount));
      // An index that is not a number stands for the highest page so far, and the document is
      // changed to say the same.
      number = b.pageCount;
    }
    // The sign and the fraction are dropped, so -2.7 means page 2. Zero means page 1, and anything
    // above 77 ends up on page 78.
    int32_t page_number = static_cast<int32_t>(std::floor(std::fabs(number)));
    if (page_number == 0) page_number = 1;
    if (page_number > 77) page_number = 78;
    if (page_number > b.pageCount) {
      b.pageCount = static_cast<int16_t>(page_number);
      // Gaps are filled with empty headings: a first index of 4 makes four pages, of which 1 to 3
      // wait for elements of their own.
      headings.resize(static_cast<size_t>(b.pageCount));
    }
    std::string& slot = headings[static_cast<size_t>(page_number - 1)];
    // If several elements name the same page, the first heading that is not empty stays.
    if (!heading.empty() && slot.empty()) slot = heading;
  }
  aPageTop.assign(static_cast<size_t>(b.pageCount), nCurY);
  // Every page gets a tab here, even one without a heading; KeepUsedTabs later removes those that
  // no element used.
  for (int16_t p = 1; p <= b.pageCount; ++p) {
    (void)b.tabs.AddTab(b.tabs.TabCount() + 1, "", headings[static_cast<size_t>(p - 1)]);
  }
}

void XFDef::ShowListAndTree(FormBuild& b) {
  xmlWin& page = b.page;
  // Mode 1 is the list view and mode 2 needs both the list fields and the list values. A kept list
  // header forces mode 1 over either.
  int viewMode = IsListViewMode() ? 1 : 0;
  if (viewMode == 0 && !GetRuntimeProperty("LIST_FIELDS").empty() &&
      !GetRuntimeProperty("LIST_VALUES").empty()) {
    viewMode = 2;
  }
  if (b.thread.gbListHeaderKept) viewMode = 1;
  if (viewMode != 0) (void)BuildListDisplay(page, viewMode);
  if (modAPIIMP::IsTrue(GetRuntimeProperty("TreeViewDisplay"))) {
    try {
      Platform::Ui::TreeView& tree = page.TVCtrl();
      tree.SetLeft(TwipsX(10));
      tree.SetWidth(TwipsX(width_ - 30));
      // A height_ of -1 means none was given, and the tree is then 250 pixels high.
      tree.SetHeight(height_ == -1 ? TwipsY(250) : TwipsY(height_ - 70));
      tree.SetVisible(true);
      b.tabs.SetHeight(page.Height());
    } catch (const std::exception&) {
    }
  }
  if (ThreadState().gbListHeaderKept) {
    Platform::Ui::Frame& listFrame = page.bctrl_frm();
    listFrame.SetLeft(TwipsX(10));
    listFrame.SetTop(10);
    const double frameWidth = TwipsX(width_) - TwipsX(b.scrollBarWidth);
    // If the scroll bar is wider than the dialog, the frame takes the full width instead of a
    // negative one.
    listFrame.SetWidth(frameWidth < 0 ? TwipsX(width_) : frameWidth);
    const double frameHeight = TwipsY(height_ - 80);
    // With no height given, height_ is -1 and the sum is -81, so the frame falls back to 150
    // pixels.
    listFrame.SetHeight(frameHeight < 0 ? TwipsY(150) : frameHeight);
    if (Window* list = page.FindControl("mlv")) {
      list->Move(0, 0, listFrame.Width() - TwipsX(10), listFrame.Height());
    }
    listFrame.SetVisible(true);
    // Elements of the first page begin 10 pixels below the list frame. Only that page's top is
    // moved; the others keep theirs.
    nCurY = static_cast<int16_t>(PixelsY(listFrame.Top() + listFrame.Height()) + 10);
    if (!aPageTop.empty()) aPageTop[0] = nCurY;
  }
  // Adds one collection of visible controls for each page, ready before BuildElements runs.
  for (int16_t p = 0; p < b.pageCount; ++p) {
    b.g.colVisibleCtrls_.push_back(std::make_shared<clsVisibleCtrls>());
  }
}

void XFDef::KeepUsedTabs(FormBuild& b) {
  Platform::Ui::TabStrip& tabs = b.tabs;
  const int32_t tabCount = tabs.TabCount();
  // The position moves on only past a tab that is kept, because removing one brings the next tab
  // to the same place.
  int32_t position = 1;
  for (int32_t t = 1; t <= tabCount; ++t) {
    const std::string tabCaption = tabs.TabAt(position).caption;
    if (std::find(b.usedHeadings.begin(), b.usedHeadings.end(), tabCaption) !=
        b.usedHeadings.end()) {
      // The tag keeps the original page number. If the second of three tabs goes, the third moves
      // to position 2 but is still tagged "3".
      tabs.TabAt(position).tag = std::to_string(t);
      ++position;
    } else {
      tabs.RemoveTab(position);
    }
  }
  // A rebuild returns to the tab shown last, but only if its position still exists and carries the
  // same caption; removed tabs may have shifted the others.
  if (b.thread.gbRebuild && tabCount != 0 && !b.thread.gbListHeaderKept && nLastTabIndex >= 1 &&
      nLastTabIndex <= tabs.TabCount() && tabs.TabAt(nLastTabIndex).caption == szLastTabCaption) {
    tabs.SelectTab(nLastTabIndex);
  }
}

void XFDef::SizeAndPlaceDialog(FormBuild& b) {
  xmlWin& page = b.page;
  // The content reaches at least down to nCurY, so a list frame without elements below it still
  // counts.
  if (b.lowestY == 0 || b.lowestY < nCurY) b.lowestY = nCurY;
  b.contentHeight = b.lowestY + 80;
  // Measured from the rightmost element only when neither the caller nor the header gave a width.
  if (b.width == kNotGiven && width_ == -1)
    b.width = static_cast<int16_t>(nMaxRight + 14 + b.scrollBarWidth);
  if (b.height == kNotGiven && height_ == -1) {
    b.height = static_cast<int16_t>(b.contentHeight + 40);
    // A measured height is limited to three quarters of the screen: with 1080 lines the limit is
    // 810, so a lowest element at 900, which asks for 900 + 80 + 40 = 1020, is cut to 810.
    const int32_t limit =
        Platform::Ui::GetDeviceCaps(frame_->hDC(), Platform::Ui::kVertRes) / 4 * 3;
    b.height = static_cast<int16_t>(std::min<int32_t>(b.height, limit));
  }
  page.SetWidth(TwipsX(b.width));
  frame_->width(page.Width());
  page.SetHeight(TwipsY(b.height));
  frame_->Height(page.Height());
  const std::string& startup = b.startup;
  // With a startup position, a rebuilt dialog returns to its last place, or to the centre when the
  // list header was kept. On a first build "CS" centres it and other words use the header's left
  // and top. With no startup position, left and top count unless both are 0, which centres it.
  if (!startup.empty() && b.thread.gbRebuild) {
    if (b.thread.gbListHeaderKept) {
      (void)modAPIIMP::CenterFormOnScreen(frame_->Form());
    } else {
      frame_->Left(nLastLeft);
      frame_->Top(nLastTop);
    }
  } else if (!startup.empty() && startup != "CS") {
    frame_->Left(TwipsX(b.left));
    frame_->Top(TwipsY(b.top));
  } else if (startup == "CS") {
    (void)modAPIIMP::CenterFormOnScreen(frame_->Form());
  } else if (b.left != 0 || b.top != 0) {
    frame_->Left(TwipsX(b.left));
    frame_->Top(TwipsY(b.top));
  } else {
    (void)modAPIIMP::CenterFormOnScreen(frame_->Form());
  }
}

void XFDef::FitPageAndScrollBar(FormBuild& b) {
  xmlWin& page = b.page;
  clssGlobals_& g = b.g;
  Platform::Ui::TabStrip& tabs = b.tabs;
  (void)Platform::Ui::SetWindowPos(tabs.hWnd(), 0, 0, 0, b.width, b.contentHeight,
                                   Platform::Ui::kSwpNoMove | Platform::Ui::kSwpNoZOrder);
  // Taken right after the strip was given the full content height, so its bottom edge shows
  // whether the content fits the client area.
  Platform::Ui::RectPx tabRect;
  (void)Platform::Ui::GetWindowRect(tabs.hWnd(), &tabRect);
  // The 140 is added as it stands, without conversion from pixels, while the 2 for a dialog with a
  // parent is converted.
  const double widening = g.mb_Parent ? TwipsX(2) : 140;
  frame_->width(page.Width() + widening);
  Platform::Ui::RectPx& client = b.client;
  (void)Platform::Ui::GetClientRect(frame_->hWnd(), &client);
  // Read after the frame has been widened, because PlaceCommandButtons also relies on this client
  // area.
  nClientHeight = client.bottom;
  Platform::Ui::VScrollBar& bar = page.VNScroll();
  // The tab strip's rectangle in the page's coordinates (the page is no child of the frame yet).
  const Platform::Ui::RectPx pageRect = page.ScreenRect();
  const int32_t tabBottom = tabRect.bottom - pageRect.top;
  const int32_t tabRight = tabRect.right - pageRect.left;
  if (tabBottom >= client.bottom) {
    b.taller = true;
    // Steps are one text line high; at least 1, since the step is a divisor below.
    const int32_t step = g.g_nTextExtY > 0 ? g.g_nTextExtY : 1;
    if (b.pageCount == 1) {
      // A content of 900 over a client area of 600 with a step of 20 gives 320 / 20 - 1 = 15, and
      // 15 steps of 20 cover exactly the 300 hidden pixels.
      const int32_t max = (b.contentHeight - client.bottom + step) / step - 1;
      bar.SetMax(std::max(0, max));
      bar.SetLargeChange(std::max(1, client.bottom / step));
    }
    b.barWidth = b.scrollBarWidth;
    bar.SetWidth(TwipsX(b.barWidth));
    // A bar without any range stays hidden, although its width is still set aside.
    bar.SetVisible(bar.Max() >= 1);
  } else {
    (void)Platform::Ui::SetWindowPos(tabs.hWnd(), 0, 0, 0, b.width, client.bottom,
                                     Platform::Ui::kSwpNoMove | Platform::Ui::kSwpNoZOrder);
    bar.SetVisible(false);
    // With a parent the widening from above is taken back, so the frame ends up exactly as wide as
    // the page.
    if (g.mb_Parent) {
      page.SetWidth(std::max(0.0, page.Width()));
      frame_->width(page.Width());
    }
  }
  const int32_t visibleBottom = b.taller ? tabBottom : client.bottom;
  if (b.taller) {
    // The controls give up the width of the bar instead of the usual 5 pixels.
    b.rightMargin = b.barWidth;
    bar.SetLeft(TwipsX(tabRight - b.rightMargin + 1));
    bar.SetTop(tabs.Top() + TwipsY(1));
    const std::string show = GetRuntimeProperty("ShowVScrollBar");
    // The property can only hide the bar. When it is empty or true, the choice made from the range
    // stands.
    if (!show.empty() && !modAPIIMP::IsTrue(show)) bar.SetVisible(false);
  }
  (void)Platform::Ui::SetWindowPos(page.ctrls_f().hWnd(), 0, 0, 0, tabRight - b.rightMargin,
                                   visibleBottom - 20,
                                   Platform::Ui::kSwpNoMove | Platform::Ui::kSwpNoZOrder);
}

void XFDef::PlaceCommandButtons(FormBuild& b) {
  clssGlobals_& g = b.g;
  // Becomes -1 when no command button exists, and the function then returns before it touches one.
  int16_t last = static_cast<int16_t>(g.nCtrlCmdBtn - 1);
  std::shared_ptr<clsCmdInfo> apply;
  // An Apply button from the command bar switches the Apply setting on. Otherwise the setting asks
  // for a button, and it is switched off if that cannot be added, so setting and button agree.
  if (g.gclsCmdBtn->GetCmdAtKey("APPLY", &apply)) {
    b.applyIndex = apply->nIndex;
    SetApplyButton(true);
  } else if (ApplyButton()) {
    if (AddCommandButton("CMDBTN_APPLY", "[A]pply", "APPLY")) {
      b.applyIndex = static_cast<int16_t>(g.nCtrlCmdBtn - 1);
      // The new button has the highest index and so takes the rightmost place.
      last = b.applyIndex;
    } else {
      SetApplyButton(false);
    }
  }
  if (last < 0) return;
  const Platform::Ui::Frame& controls = b.page.ctrls_f();
  const double buttonWidth = TwipsX(g.gclsCmdBtn->width());
  Platform::Ui::CommandButton& lastButton = frame_->CmdBtn(last);
  // Leaves 5 pixels below the row: a client area of 600 and a button height of 25 put the top at
  // 570.
  const double buttonTop = TwipsY(b.client.bottom - 5 - PixelsY(lastButton.Height()));
  lastButton.SetWidth(buttonWidth);
  lastButton.SetTop(buttonTop);
  lastButton.SetLeft(TwipsX(PixelsX(controls.Width()) + 2) - buttonWidth);
  // Works from right to left because each button is placed from its right neighbour: with a width
  // of 80 and a neighbour at 300, the button starts at 216.
  for (int16_t i = static_cast<int16_t>(last - 1); i >= 0; --i) {
    Platform::Ui::CommandButton& button = frame_->CmdBtn(i);
    const Platform::Ui::CommandButton& next = frame_->CmdBtn(static_cast<int16_t>(i + 1));
    button.SetTop(buttonTop);
    button.SetWidth(buttonWidth);
    button.SetLeft(next.Left() - buttonWidth - TwipsX(4));
  }
  // The page now ends 10 pixels above the buttons. A negative top, in a dialog too low for the
  // row, leaves the page height as it was.
  if (frame_->CmdBtn(0).Top() >= 0) b.page.SetHeight(frame_->CmdBtn(0).Top() - TwipsY(10));
}

void XFDef::FinishCommandRow(FormBuild& b) {
  xmlWin& page = b.page;
  clssGlobals_& g = b.g;
  // Set only now, since PlaceCommandButtons has just changed the page height.
  page.VNScroll().SetHeight(page.Height());
  // The separator also spans the strip to the right of the controls, which is either the scroll
  // bar or the plain margin.
  const double separatorRight = page.ctrls_f().Width() + TwipsX(b.taller ? b.barWidth : 0) +
                                TwipsX(b.taller ? 0 : b.rightMargin);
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
  // With a parent the frame ends 3 pixels below the page. The separators are hidden, and buttons
  // placed 10 pixels below the page fall outside the frame.
  if (g.mb_Parent) {
    frame_->Height(page.Height() + TwipsY(3));
    light.SetVisible(false);
    dark.SetVisible(false);
  }
  // A read-only dialog keeps its buttons, but those for Apply, OK and SAVE_AND_EXIT can no longer
  // be pressed. The Apply index is tested because the setting alone does not prove there is a
  // button.
  if (g.g_bisReadOnly) {
    if (ApplyButton() && b.applyIndex >= 0) frame_->CmdBtn(b.applyIndex).SetEnabled(false);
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
    // The command record and the button itself both hold the caption, so both are changed
    // together.
    ok->szCaption = OKButtonCaption();
    frame_->CmdBtn(ok->nIndex).SetCaption(OKButtonCaption());
  }
}

}  // namespace QUARLO::Veldra::Formulo
