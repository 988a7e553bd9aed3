// Page layout and scrolling: frames opened and closed while the builder places controls,
// positions relative to other controls, the height a page needs, the layout after a size change,
// and scrolling a tall page.
#include <cmath>
#include <cstdlib>
#include <exception>

#include "forms/form_strings.h"
#include "forms/object/xfdef.h"
#include "forms/system_helpers.h"
#include "forms/thread_state.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

namespace {

// The leading whole number of a text (sign allowed); false without one.
bool LeadingNumber(const std::string& text, long* value) {
  // Text after the number is ignored and a fraction is cut off toward zero: "12.7px" gives 12 and
  // "-3.9" gives -3. On false *value keeps what it held, so callers provide their own default.
  const std::string trimmed = TrimBlanks(text);
  if (trimmed.empty()) return false;
  char* end = nullptr;
  const double number = std::strtod(trimmed.c_str(), &end);
  if (end == trimmed.c_str()) return false;
  *value = static_cast<long>(number);
  return true;
}

}  // namespace

// Looks up the record's frame in frames_, whose entries read "number:cursor", and tells whether it
// still has to be created. A record outside a frame leaves the outputs untouched. With the entries
// "1:140" and "2:95" and frame 2 wanted, *createFrame ends false and nCurY becomes 95.
void XFDef::FindFrame(bool* createFrame, bool* inFrame, int16_t* frameY, PlacementRecord& record) {
  if (!record.inFrame) return;
  *createFrame = true;
  *inFrame = true;
  for (size_t i = 0; i < frames_.size(); ++i) {
    const std::vector<std::string> parts = SplitText(frames_[i], ":");
    if (parts.size() < 2) continue;
    long y = 0;
    // *frameY is set from each readable entry passed on the way, so without a match it ends with
    // the cursor of the last of them.
    if (LeadingNumber(parts[1], &y)) *frameY = static_cast<int16_t>(y);
    long id = 0;
    if (!LeadingNumber(parts[0], &id) || id != record.frameNumber) continue;
    // The frame exists: its ctrl_frm element, and the cursor where its children go on.
    record.frameIndex = frameElements_[i];
    *createFrame = false;
    nCurY = *frameY;
    break;
  }
}

// Creates the control of a frame that has no entry yet and registers it in frames_ and
// frameElements_. The two lists must grow together, because FindFrame and CloseFrame use an index
// into one to read the other.
void XFDef::OpenFrame(int16_t* frameY, xmlWin& page, const xmlInstance& layout, bool& gap,
                      RowState& rowState, PlacementRecord& record,
                      Platform::Ui::Frame** frameControl) {
  // Read before the control is built: this becomes the frame's top, while nCurY is later reset to
  // count from inside the frame.
  const int16_t top = nCurY;
  *frameY = 20;
  const size_t number = frames_.size() + 1;
  frames_.push_back(std::to_string(record.frameNumber) + ":20");
  const int16_t framesBefore = Globals().nCtrlFrm;
  CreateElementControl(std::to_string(number) + "frame_dbg", layout, page, -254, "", "", gap,
                       rowState, record);
  Platform::Ui::Frame* frame = nullptr;
  // A grown counter is the sign that a frame control was really made; its index is the new count
  // less one.
  if (Globals().nCtrlFrm > framesBefore) {
    frame = &page.Control<Platform::Ui::Frame>("ctrl_frm",
                                               static_cast<int16_t>(Globals().nCtrlFrm - 1));
  }
  // An entry is added even when no frame was made, with index 0, so that both lists keep the same
  // length.
  frameElements_.push_back(frame != nullptr ? frame->Index() : 0);
  record.frameIndex = frameElements_.back();
  *frameControl = frame;
  bFramesUsed = true;
  if (frame != nullptr) {
    frame->SetCaption(record.frameHeading);
    frame->SetTop(TwipsY(top));
    long value = 0;
    // Sizes in the record are pixels and get converted, while the fallbacks 6000 and 1000 are
    // already twips. A missing, zero or negative size takes the fallback.
    frame->SetWidth(LeadingNumber(record.frameWidth, &value) && value > 0
                        ? TwipsX(static_cast<int32_t>(value))
                        : 6000);
    frame->SetHeight(LeadingNumber(record.frameHeight, &value) && value > 0
                         ? TwipsY(static_cast<int32_t>(value))
                         : 1000);
    Platform::Ui::Window* label = nullptr;
    // The newest label belongs to this frame's placement: it follows to the same left or top
    // whenever the record gives one explicitly.
    if (Globals().nCtrlLbl > 0) {
      label = page.FindControl("ctrl_lbl", static_cast<int16_t>(Globals().nCtrlLbl - 1));
    }
    if (!record.frameLeft.empty() && LeadingNumber(record.frameLeft, &value)) {
      frame->SetLeft(TwipsX(static_cast<int32_t>(value)));
      if (label != nullptr) label->SetLeft(frame->Left());
    }
    if (!record.frameTop.empty() && LeadingNumber(record.frameTop, &value)) {
      frame->SetTop(TwipsY(static_cast<int32_t>(value)));
      if (label != nullptr) label->SetTop(frame->Top());
    }
  }
  // Children are placed from 20 downward inside the frame, the same start value that the new
  // frames_ entry and *frameY carry.
  nCurY = 20;
}

// Ends a run of controls in a frame: saves its cursor, sets its height and moves the page cursor
// below it. For a frame at 30 pixels with the cursor at 140 and no height given, the height
// becomes 150 and the page goes on at 30 + 150 + 5 = 185.
void XFDef::CloseFrame(bool isNew, Platform::Ui::Frame** frameControl, PlacementRecord& record,
                       int16_t* frameY) {
  if (!page_) return;
  // For a frame that was opened earlier there is no fresh pointer, so it is found again by the
  // element index FindFrame put into the record.
  if (!isNew || *frameControl == nullptr) {
    *frameControl =
        dynamic_cast<Platform::Ui::Frame*>(page_->FindControl("ctrl_frm", record.frameIndex));
  }
  Platform::Ui::Frame* frame = *frameControl;
  if (frame == nullptr) return;
  for (size_t i = 0; i < frames_.size(); ++i) {
    if (frameElements_[i] == record.frameIndex) {
      // This lets FindFrame resume later: frame 3 closed at 140 is stored as "3:140". It has to
      // happen before nCurY is overwritten with the page position below the frame.
      frames_[i] = std::to_string(record.frameNumber) + ":" + std::to_string(nCurY);
    }
  }
  long height = 0;
  // An empty, "0" or non-numeric height means that the frame is fitted to its content.
  if (record.frameHeight.empty() || record.frameHeight == "0" ||
      !LeadingNumber(record.frameHeight, &height)) {
    height = nCurY + 10;
  }
  frame->SetHeight(TwipsY(static_cast<int32_t>(height)));
  const int32_t y = modAPIIMP::TwipsToPixels(static_cast<int32_t>(frame->Top()), true) +
                    modAPIIMP::TwipsToPixels(static_cast<int32_t>(frame->Height()), true) + 5;
  // Pages count from 1, aPageTop from 0. The list grows on demand with 0 for pages not reached
  // yet; ContentHeight and OnSetScrollRange read it.
  if (record.page >= 1) {
    if (aPageTop.size() < static_cast<size_t>(record.page)) {
      aPageTop.resize(static_cast<size_t>(record.page), 0);
    }
    aPageTop[static_cast<size_t>(record.page - 1)] = static_cast<int16_t>(y);
  }
  // Cleared so that these sizes do not carry over to the next frame opened with the same record.
  record.frameWidth.clear();
  record.frameHeight.clear();
  *frameY = static_cast<int16_t>(y);
  nCurY = static_cast<int16_t>(y);
}

// Turns a position text into pixels. It returns 0 with *position untouched when there is nothing
// usable, 1 for a place relative to another control and 2 for a plain number.
int16_t XFDef::ResolvePosition(const std::string& spec, int16_t defaultAnchor,
                               int32_t* position) const {
  if (spec.empty()) return 0;
  if (spec.front() != '@') {
    // The sign is dropped, so "-15" gives 15. A text without a number gives position 0 and still
    // counts as a plain number.
    long value = 0;
    if (!LeadingNumber(spec, &value)) value = 0;
    *position = static_cast<int32_t>(std::labs(value));
    return 2;
  }
  try {
    const std::vector<std::string> parts = SplitText(spec, ":");
    int16_t anchor = defaultAnchor;
    long offset = 0;
    if (parts.size() > 1) {
      const std::string& side = parts[1];
      // "Right+10" matches "Right", sets anchor 4 and leaves "+10" as the offset. The words are
      // tried in this order, ignoring case, and the first one found wins. Without a word, as in
      // "@name:5", the default anchor stays and the offset is 5.
      static const std::pair<const char*, int16_t> kSides[] = {
          {"Left", 0}, {"Right", 4}, {"Top", 1}, {"Bottom", 3}};
      std::string rest = side;
      for (const auto& [word, value] : kSides) {
        const size_t at = ToLower(side).find(ToLower(word));
        if (at == std::string::npos) continue;
        anchor = value;
        rest = side.substr(at + std::string(word).size());
        break;
      }
      if (!LeadingNumber(rest, &offset)) offset = 0;
    }
    Platform::Ui::Window* control = GetControl(parts[0]);
    if (control == nullptr) return 0;
    double twips = 0;
    switch (anchor) {
      case 0:
        twips = control->Left();
        break;
      case 4:
        twips = control->Left() + control->Width();
        break;
      // No word in kSides leads here; this anchor comes from defaultAnchor and takes the control's
      // width instead of one of its edges.
      case 2:
        twips = control->Width();
        break;
      case 1:
        twips = control->Top() - TwipsY(2);
        break;
      case 3:
        twips = control->Top() + control->Height();
        break;
      default:
        return 0;
    }
    // Twips convert differently across and down, so the axis must match the anchor. The offset is
    // already in pixels and is added after the conversion.
    const bool vertical = anchor == 1 || anchor == 3;
    *position = modAPIIMP::TwipsToPixels(static_cast<int32_t>(std::lround(twips)), vertical) +
                static_cast<int32_t>(offset);
    return 1;
  } catch (const std::exception&) {
    return 0;
  }
}

// The deepest page decides: page cursors of 120 and 300 give 380. Before any page has an entry the
// running cursor is used instead.
int16_t XFDef::ContentHeight() const {
  if (aPageTop.empty()) return static_cast<int16_t>(nCurY + 80);
  int16_t highest = -1;
  for (const int16_t top : aPageTop) highest = std::max(highest, top);
  return static_cast<int16_t>(highest + 80);
}

// Fits the tabs, scroll bar, container, buttons and separator lines to a new size. The order
// matters, since later steps read sizes that earlier ones have set. width and height are pixels,
// buttonTop goes to the buttons unconverted. An exception midway gives false and leaves the steps
// already done in place.
bool XFDef::Relayout(int32_t width, int16_t buttonTop, int16_t height, bool heightChanged) {
  if (!page_ || !frame_ || !frame_->HasFrame()) return false;
  try {
    clssGlobals_& g = Globals();
    xmlWin& page = *page_;
    Platform::Ui::TabStrip& tabs = page.ctrl_tab();
    Platform::Ui::VScrollBar& bar = page.VNScroll();
    const bool embedded = g.mb_Parent;
    // The scroll step is one text line; at least 1 keeps the divisions below from dividing by
    // zero.
    const int32_t step = g.g_nTextExtY > 0 ? g.g_nTextExtY : 1;
    (void)Platform::Ui::SetWindowPos(tabs.hWnd(), 0, 0, 0, width, height,
                                     Platform::Ui::kSwpNoMove | Platform::Ui::kSwpNoZOrder);
    bar.SetHeight(frame_->Height() -
                  TwipsY(Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCyVThumb)) - 120);
    bar.SetLeft(page.Width() + TwipsX(2));
    const double margin = embedded ? TwipsX(2) : 140;
    if (!heightChanged) frame_->width(page.Width() + margin);
    Platform::Ui::RectPx client;
    (void)Platform::Ui::GetClientRect(frame_->hWnd(), &client);
    // Kept in the object because OnSetScrollRange needs the same visible height for its own
    // calculation.
    nClientHeight = client.bottom;
    const int32_t visible = nClientHeight;
    int32_t contentHeight = visible;
    if (height >= visible) {
      contentHeight = height;
      // With tabs the range depends on the page and is left to OnSetScrollRange. Without them, a
      // height of 500 with 400 visible and a step of 16 gives (100 + 16) / 16 - 1 = 6.
      if (tabs.TabCount() == 0) {
        int32_t max = (height - visible + step) / step - 1;
        if (max >= 0) {
          bar.SetMax(max);
          bar.SetVisible(true);
        } else {
          bar.SetMax(0);
          bar.SetVisible(false);
          tabs.SetWidth(tabs.Width() + TwipsX(15));
        }
        bar.SetLargeChange(std::max(1, visible / step));
      }
      bar.SetWidth(TwipsX(Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCxHThumb)));
      const double barWidth =
          bar.Width() + TwipsX(Platform::Ui::GetSystemMetrics(Platform::Ui::kSmCxBorder));
      if (embedded) {
        // An embedded page gives up room for the bar, which is then placed again at the page's new
        // right edge. The lower limit of 0 keeps a very narrow page from getting a negative width.
        const double reduced = std::max(0.0, page.Width() - barWidth - TwipsX(9));
        if (!heightChanged) {
          page.SetWidth(reduced);
          bar.SetLeft(page.Width() + TwipsX(2));
          frame_->width(reduced + barWidth);
        }
      } else {
        frame_->width(frame_->width() + barWidth);
      }
    } else {
      (void)Platform::Ui::SetWindowPos(tabs.hWnd(), 0, 0, 0, width, visible,
                                       Platform::Ui::kSwpNoMove | Platform::Ui::kSwpNoZOrder);
      bar.SetVisible(false);
      if (embedded) {
        page.SetWidth(std::max(0.0, page.Width() - TwipsX(5)));
        frame_->width(page.Width());
      }
    }
    Platform::Ui::Frame& controls = page.ctrls_f();
    (void)Platform::Ui::SetWindowPos(controls.hWnd(), 0, 0, 0, width - 2, contentHeight - 20,
                                     Platform::Ui::kSwpNoMove | Platform::Ui::kSwpNoZOrder);
    std::shared_ptr<clsCmdInfo> apply;
    // This has to come before the button count is read, so that an Apply button added here is
    // placed with the others. The apply flag ends up off if adding fails and on if the button was
    // already there.
    if (!g.gclsCmdBtn->GetCmdAtKey("APPLY", &apply)) {
      if (ApplyButton() && !AddCommandButton("CMDBTN_APPLY", "[A]pply", "APPLY")) {
        SetApplyButton(false);
      }
    } else {
      SetApplyButton(true);
    }
    const int16_t count = g.nCtrlCmdBtn;
    if (count > 0) {
      const double buttonWidth = TwipsX(g.gclsCmdBtn->width());
      Platform::Ui::CommandButton& last = frame_->CmdBtn(static_cast<int16_t>(count - 1));
      last.SetWidth(buttonWidth);
      last.SetTop(buttonTop);
      last.SetLeft(controls.Width() + TwipsX(2) - buttonWidth);
      // The row is built from right to left, because each button is placed 4 pixels left of its
      // right neighbour. With a single button the loop does not run.
      for (int16_t i = static_cast<int16_t>(count - 2); i >= 0; --i) {
        Platform::Ui::CommandButton& button = frame_->CmdBtn(i);
        const Platform::Ui::CommandButton& next = frame_->CmdBtn(static_cast<int16_t>(i + 1));
        button.SetTop(buttonTop);
        button.SetWidth(last.Width());
        button.SetLeft(next.Left() - button.Width() - TwipsX(4));
      }
      // The page ends 10 pixels above the button row, so its height is final only now; the bar and
      // the lines below take theirs from it.
      page.SetHeight(frame_->CmdBtn(0).Top() - TwipsY(10));
    }
    bar.SetHeight(page.Height() + TwipsY(2));
    const double right = controls.Width() + TwipsX(2);
    Platform::Ui::Line& light = frame_->LightLine();
    Platform::Ui::Line& dark = frame_->DarkLine();
    light.SetX1(0);
    light.SetX2(right);
    light.SetY1(page.Height());
    light.SetY2(page.Height());
    dark.SetX1(0);
    dark.SetX2(right);
    dark.SetY1(page.Height() + TwipsY(1));
    dark.SetY2(page.Height() + TwipsY(1));
    if (embedded) frame_->Height(page.Height() + TwipsY(3));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Sets the bar's range for one tab, counted from 1; a tab without an entry in aPageTop leaves the
// bar as it is. With a page cursor of 300, 250 visible pixels, a step of 16 and no kept list, the
// range is (380 - 250 + 16) / 16 - 1 = 8.
void XFDef::OnSetScrollRange(int16_t tab) {
  try {
    if (!page_ || tab < 1 || static_cast<size_t>(tab) > aPageTop.size()) return;
    clssGlobals_& g = Globals();
    const int32_t step = g.g_nTextExtY > 0 ? g.g_nTextExtY : 1;
    const int32_t bottom = aPageTop[static_cast<size_t>(tab - 1)] + 80;
    int32_t visible = nClientHeight;
    int32_t max = 0;
    if (ThreadState().gbListHeaderKept) {
      Platform::Ui::Window* list = page_->FindControl("mlv");
      const int32_t listHeight =
          list != nullptr
              ? modAPIIMP::TwipsToPixels(static_cast<int32_t>(list->Height()), true) + 15
              : 0;
      visible -= listHeight;
      max += listHeight / step;
    }
    max += (bottom - visible + step) / step - 1;
    // A page shorter than the visible area gives a negative range, which means no scrolling.
    if (max < 0) max = 0;
    Platform::Ui::VScrollBar& bar = page_->VNScroll();
    // Each range starts at the top, so an old position cannot lie beyond the new maximum.
    bar.SetValue(0);
    bar.SetMax(max);
    bar.SetLargeChange(std::max(1, visible / step));
  } catch (const std::exception&) {
  }
}

// The value counts text lines: with a step of 16, value 3 puts the container 48 pixels above
// ControlsTop. Measuring from that base and not from the current place keeps repeated events from
// adding up.
void XFDef::OnVScroll(int16_t value) {
  if (!page_ || !page_->IsLoaded()) return;
  const int32_t step = Globals().g_nTextExtY > 0 ? Globals().g_nTextExtY : 1;
  Platform::Ui::Frame& controls = page_->ctrls_f();
  // The page moves its own container: its left stays, its top goes up by the scrolled lines.
  (void)Platform::Ui::SetWindowPos(controls.hWnd(), 0, controls.Bounds().left,
                                   page_->ControlsTop() - step * value, 0, 0,
                                   Platform::Ui::kSwpNoSize | Platform::Ui::kSwpNoZOrder);
}

}  // namespace QUARLO::Veldra::Formulo
