/*
 * Keeps the tree of forms and controls with their pixel geometry and state, and turns window
 * messages into events for the form's handlers. Setters store a new value, tell the window system
 * where a top-level window is concerned, and ask for a redraw. Input reaches WindowProc, which
 * raises the event through Raise and the form's Dispatch and then calls the On... hooks that
 * derived classes override. The parent_ and children_ links are plain pointers that do not own;
 * AttachTo and Detach keep both ends in step. Events reach handlers only between CreateHandle and
 * DestroyHandle, while alive_ is set.
 */
#include "platform/ui/window.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/ui/controls.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {

// Halves round away from zero: a quotient of 2.5 gives 3 and -2.5 gives -3.
int32_t TwipsToPixelsRounded(double twips) {
  return static_cast<int32_t>(std::lround(twips / kTwipsPerPixel));
}

Window::Window(Kind kind, Form* form, WindowSystem& system, std::string className, bool windowed)
    : kind_(kind),
      form_(form),
      system_(&system),
      className_(std::move(className)),
      windowed_(windowed),
      proc_(&ClassWindowProc) {
  // A form can be passed as its own owner, and then there is no other window to take a font from.
  // The font is copied once, so this line does not carry over later changes of the form's font.
  if (form != nullptr && form != this) font_ = form->Font();
  if (kind != Kind::kForm) {
    style_ = Style::kChild;
    exStyle_ = ExStyle::kNoParentNotify;
  }
}

// Children are not deleted here; they only lose their parent pointer, which would otherwise
// dangle. While this destructor runs, OnDestroying resolves to the empty base version, so a
// derived class that relies on its own hook needs DestroyHandle called earlier.
Window::~Window() {
  DestroyHandle();
  for (Window* child : children_) child->parent_ = nullptr;
  children_.clear();
  Detach();
}

const char* Window::TypeName() const {
  switch (kind_) {
    case Kind::kForm:
      return "Form";
    case Kind::kTextBox:
      return "TextBox";
    case Kind::kComboBox:
      return "ComboBox";
    case Kind::kComboEdit:
      return "Edit";
    case Kind::kListBox:
      return "ListBox";
    case Kind::kCheckBox:
      return "CheckBox";
    case Kind::kCommandButton:
      return "CommandButton";
    case Kind::kLabel:
      return "Label";
    case Kind::kFrame:
      return "Frame";
    case Kind::kLine:
      return "Line";
    case Kind::kPictureBox:
      return "PictureBox";
    case Kind::kImage:
      return "Image";
    case Kind::kTabStrip:
      return "TabStrip";
    case Kind::kVScrollBar:
      return "VScrollBar";
    case Kind::kListView:
      return "ListView";
    case Kind::kImageList:
      return "ImageList";
    case Kind::kTreeView:
      return "TreeView";
    case Kind::kMonthView:
      return "MonthView";
    case Kind::kToolTip:
      return "ToolTip";
    case Kind::kUserControl:
      return "UserControl";
    case Kind::kGridCells:
      return "GridCells";
  }
  // Every Kind has its own case, so this is reached only by a value outside the enumeration.
  return "Control";
}

Window* Window::TopLevel() {
  Window* w = this;
  while (w->parent_ != nullptr) w = w->parent_;
  return w;
}

// All checks come before Detach, so a call that throws leaves the tree as it was. Forms themselves
// are refused here; they change parents through SetParentWindow.
void Window::SetContainer(Window& container) {
  const Kind k = container.GetKind();
  const bool canContain =
      k == Kind::kForm || k == Kind::kFrame || k == Kind::kPictureBox || k == Kind::kUserControl;
  if (!canContain || container.form_ != form_ || &container == this || kind_ == Kind::kForm) {
    throw UiError(5, "Invalid procedure call or argument");
  }
  // Putting a frame into one of its own descendants would close a loop of parents, and walks such
  // as TopLevel and IsShown would never end.
  for (Window* w = &container; w != nullptr; w = w->parent_) {
    if (w == this) throw UiError(5, "Invalid procedure call or argument");
  }
  Detach();
  // The control goes behind its new siblings, whereas SetParentWindow puts a window in front of
  // them.
  AttachTo(&container, false);
  Invalidate();
}

// Works on a copy, so the window order itself stays unchanged. Children in the order label A,
// button B, label C, button D come back as B, D, A, C.
std::vector<Window*> Window::StackedChildren() const {
  std::vector<Window*> stacked = children_;
  std::stable_partition(stacked.begin(), stacked.end(),
                        [](const Window* child) { return child->IsWindowed(); });
  return stacked;
}

// Any position other than 0 means the back. A window without a parent is left alone, as its
// siblings are not kept in a children_ list.
void Window::ZOrder(int position) {
  if (parent_ == nullptr) return;
  auto& siblings = parent_->children_;
  // Removed first so that the window stands in the list exactly once after the insertion.
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  if (position == 0) {
    siblings.insert(siblings.begin(), this);
  } else {
    siblings.push_back(this);
  }
  Invalidate();
}

void Window::SetParentWindow(Window* parent) {
  if (parent == parent_) return;
  for (Window* w = parent; w != nullptr; w = w->parent_) {
    if (w == this) throw UiError(5, "Invalid procedure call or argument");
  }
  const bool wasTopLevel = parent_ == nullptr;
  // The window system keeps notice of visible top-level windows, so it is told while this window
  // still is one; the opposite notice below follows once the parent is gone.
  if (wasTopLevel && visible_ && windowed_) system_->WindowHidden(*this);
  Detach();
  AttachTo(parent, true);
  if (parent == nullptr && visible_ && windowed_) system_->WindowShown(*this);
  // IsShown is asked after attaching, so a hidden new ancestor prevents the paint request.
  if (parent != nullptr && kind_ == Kind::kForm && IsShown()) {
    system_->RequestPaint(static_cast<Form*>(this));
  }
  Invalidate();
}

// The position and size setters and Move all end here. An inverted rectangle collapses to an empty
// one: left 50 with right 30 becomes right 50. An unchanged rectangle returns early, without hook
// or redraw.
void Window::SetBounds(const RectPx& bounds) {
  RectPx b = bounds;
  if (b.right < b.left) b.right = b.left;
  if (b.bottom < b.top) b.bottom = b.top;
  if (b == bounds_) return;
  bounds_ = b;
  // The new bounds are already stored, so an override can read them through ClientSize or
  // ScreenRect.
  OnBoundsChanged();
  if (parent_ == nullptr && windowed_) system_->WindowChanged(*this);
  Invalidate();
}

// Clamped at zero: a window 4 pixels wide with borders of 3 on both sides has a client width of 0,
// not -2.
SizePx Window::ClientSize() const {
  const Insets nc = NonClient();
  return SizePx{std::max(0, bounds_.Width() - nc.left - nc.right),
                std::max(0, bounds_.Height() - nc.top - nc.bottom)};
}

// ScreenRect and ClientOrigin call each other up the chain of parents until a window without
// parent ends the recursion. With a form at left 100 and a left inset of 4, a frame at left 10
// gets the screen position 114.
RectPx Window::ScreenRect() const {
  if (parent_ == nullptr) return bounds_;
  const PointPx origin = parent_->ClientOrigin();
  return RectPx{origin.x + bounds_.left, origin.y + bounds_.top, origin.x + bounds_.right,
                origin.y + bounds_.bottom};
}

PointPx Window::ClientOrigin() const {
  const RectPx screen = ScreenRect();
  const Insets nc = NonClient();
  return PointPx{screen.left + nc.left, screen.top + nc.top};
}

// Both edges are shifted by the same amount, so the width in pixels survives the move.
void Window::SetLeft(double twips) {
  const int32_t x = TwipsToPixelsRounded(twips);
  SetBounds(RectPx{x, bounds_.top, x + bounds_.Width(), bounds_.bottom});
}

void Window::SetTop(double twips) {
  const int32_t y = TwipsToPixelsRounded(twips);
  SetBounds(RectPx{bounds_.left, y, bounds_.right, y + bounds_.Height()});
}

void Window::SetWidth(double twips) {
  if (twips < 0) throw UiError(380, "Invalid property value");
  SetBounds(RectPx{bounds_.left, bounds_.top, bounds_.left + TwipsToPixelsRounded(twips),
                   bounds_.bottom});
}

void Window::SetHeight(double twips) {
  if (twips < 0) throw UiError(380, "Invalid property value");
  SetBounds(
      RectPx{bounds_.left, bounds_.top, bounds_.right, bounds_.top + TwipsToPixelsRounded(twips)});
}

// Size and position are rounded separately, so the pixel width does not depend on where the window
// lies. One SetBounds call means that OnBoundsChanged runs at most once for the whole move.
void Window::Move(double left, double top, double width, double height) {
  if (width < 0 || height < 0) throw UiError(380, "Invalid property value");
  const int32_t x = TwipsToPixelsRounded(left);
  const int32_t y = TwipsToPixelsRounded(top);
  SetBounds(RectPx{x, y, x + TwipsToPixelsRounded(width), y + TwipsToPixelsRounded(height)});
}

void Window::SetVisible(bool visible) {
  if (visible_ == visible) return;
  visible_ = visible;
  // Child windows need no notice, as their visibility shows through the tree. For a form, neither
  // call is made here.
  if (parent_ == nullptr && windowed_ && kind_ != Kind::kForm) {
    if (visible) {
      system_->WindowShown(*this);
    } else {
      system_->WindowHidden(*this);
    }
  }
  Invalidate();
}

bool Window::IsShown() const {
  for (const Window* w = this; w != nullptr; w = w->parent_) {
    if (!w->visible_) return false;
  }
  return true;
}

void Window::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Invalidate();
}

bool Window::IsEnabledInTree() const {
  for (const Window* w = this; w != nullptr; w = w->parent_) {
    if (!w->enabled_) return false;
  }
  return true;
}

void Window::SetTabStop(bool on) { tabStop_ = on; }

int16_t Window::TabIndex() const {
  if (form_ == nullptr || form_ == this) return -1;
  return form_->TabPositionOf(this);
}

void Window::SetTabIndex(int32_t position) {
  // Checked first, so a negative value throws even for a window without a place in the tab order;
  // for other values such a window is silently skipped.
  if (position < 0) throw UiError(380, "Invalid property value");
  if (form_ == nullptr || form_ == this || TabIndex() < 0) return;
  form_->TabOrderInsert(this, position);
}

void Window::SetFont(const FontSpec& font) {
  font_ = font;
  Invalidate();
}

void Window::SetFontBold(bool bold) {
  FontSpec font = font_;
  font.bold = bold;
  // Goes through the virtual SetFont, so a derived class that overrides it also sees a change of
  // weight.
  SetFont(font);
}

void Window::SetForeColor(Colour colour) {
  foreColor_ = colour;
  Invalidate();
}

void Window::SetBackColor(Colour colour) {
  backColor_ = colour;
  Invalidate();
}

void Window::SetWindowText(const std::string& text) {
  if (text_ == text) return;
  text_ = text;
  if (parent_ == nullptr && windowed_) system_->WindowChanged(*this);
  Invalidate();
}

void Window::SetWindowStyle(uint32_t style) {
  // Visibility and the enabled state live in visible_ and enabled_, so their style bits are
  // dropped rather than kept as a second copy. The tab stop bit is carried into tabStop_, except
  // for forms.
  style_ = style & ~(Style::kVisible | Style::kDisabled);
  if (kind_ != Kind::kForm) tabStop_ = (style & Style::kTabStop) != 0;
}

bool Window::HasFocus() const {
  const Hwnd focus = system_->FocusHandle();
  // Windowless controls have handle 0 themselves, so without this test they would all seem focused
  // whenever nothing has the focus.
  if (focus == 0) return false;
  if (focus == hwnd_) return true;
  if (kind_ == Kind::kComboBox) {
    const auto* combo = static_cast<const ComboBox*>(this);
    return combo->Edit() != nullptr && combo->Edit()->hWnd() == focus;
  }
  return false;
}

void Window::SetFocus() {
  if (!system_->SetFocus(this)) throw UiError(5, "Invalid procedure call or argument");
}

intptr_t Window::Send(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // A windowed control without a handle, before CreateHandle or after DestroyHandle, also takes
  // the direct path below, which bypasses a procedure set with SetProcedure.
  if (hwnd_ != 0) return system_->Send(hwnd_, message, wParam, lParam);
  return WindowProc(message, wParam, lParam);
}

namespace {

int16_t ButtonOf(uint32_t message) {
  switch (message) {
    case Msg::kRButtonDown:
    case Msg::kRButtonUp:
    case Msg::kRButtonDblClk:
      return kRightButton;
    case Msg::kMButtonDown:
    case Msg::kMButtonUp:
      return kMiddleButton;
    default:
      return kLeftButton;
  }
}

// The mouse message's flags carry Shift and Ctrl but not Alt, so Alt is read from the keyboard
// state.
int16_t ShiftOfMouseFlags(uintptr_t flags, WindowSystem& system) {
  int16_t shift = 0;
  if ((flags & kMkShift) != 0) shift |= kShiftMask;
  if ((flags & kMkControl) != 0) shift |= kCtrlMask;
  if (system.KeyIsDown(Vk::kMenu)) shift |= kAltMask;
  return shift;
}

PointPx PointOf(intptr_t lParam) { return PointPx{LowWord(lParam), HighWord(lParam)}; }

}  // namespace

intptr_t Window::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case Msg::kSetText:
      SetWindowText(lParam != 0 ? reinterpret_cast<const char*>(lParam) : "");
      return 1;
    case Msg::kGetText: {
      // The size in wParam counts the terminator. A zero size must leave here, as subtracting 1
      // from it would wrap to a huge length. With "Hello" and a size of 4, "Hel" and the
      // terminator are written and 3 is returned.
      if (wParam == 0 || lParam == 0) return 0;
      const std::string text = WindowText();
      const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
      char* buffer = reinterpret_cast<char*>(lParam);
      std::memcpy(buffer, text.data(), n);
      buffer[n] = '\0';
      return static_cast<intptr_t>(n);
    }
    case Msg::kGetTextLength:
      return static_cast<intptr_t>(WindowText().size());
    // wParam names the window that gets the focus. LostFocus is posted only when that window has
    // the same top level; OnFocusChanged runs in either case.
    case Msg::kKillFocus: {
      const Window* other = system_->FromHandle(static_cast<Hwnd>(wParam));
      if (other != nullptr && const_cast<Window*>(other)->TopLevel() == TopLevel()) {
        system_->PostFocusEvent(this, Ev::kLostFocus);
      }
      OnFocusChanged(false);
      return 0;
    }
    case Msg::kSetFocus: {
      const Window* other = system_->FromHandle(static_cast<Hwnd>(wParam));
      const bool sameTop = other != nullptr && const_cast<Window*>(other)->TopLevel() == TopLevel();
      // Fetched before the test, so the call is made even when sameTop is already true; written
      // inside the condition, it would then be skipped.
      const bool activeChanged = form_ != nullptr && form_->TakeActiveChanged();
      if (sameTop || activeChanged) system_->PostFocusEvent(this, Ev::kGotFocus);
      OnFocusChanged(true);
      return 0;
    }
    case Msg::kLButtonDown:
    case Msg::kRButtonDown:
    case Msg::kMButtonDown: {
      const int16_t button = ButtonOf(message);
      // The mouse is captured before the focus moves, so a dialog that a LostFocus handler
      // shows takes it away (and with it the click).
      if (windowed_) system_->SetCapture(hwnd_);
      // Only the left button moves the focus, and this is asked for before MouseDown is raised. A
      // refusal is ignored here and the press goes on, unlike in Window::SetFocus, which throws.
      if (button == kLeftButton && windowed_ && CanTakeFocus() && !HasFocus() &&
          IsEnabledInTree()) {
        system_->SetFocus(this);
      }
      const int16_t shift = ShiftOfMouseFlags(wParam, *system_);
      // The form's handlers run before the class behaviour, here as for the release.
      RaiseMouse(Ev::kMouseDown, button, shift, PointOf(lParam));
      OnMouseDown(button, shift, PointOf(lParam));
      return 0;
    }
    case Msg::kLButtonUp:
    case Msg::kRButtonUp:
    case Msg::kMButtonUp: {
      // A dialog that came up while the button was held took the mouse away: the press ends
      // without MouseUp and Click, as the user released the button over the dialog.
      if (windowed_ && system_->Capture() != this) return 0;
      // Released before the handlers run, so MouseUp and Click code does not start with the mouse
      // still captured.
      system_->ReleaseCapture();
      const int16_t button = ButtonOf(message);
      const int16_t shift = ShiftOfMouseFlags(wParam, *system_);
      RaiseMouse(Ev::kMouseUp, button, shift, PointOf(lParam));
      if (suppressClick_) {
        suppressClick_ = false;
        return 0;
      }
      OnMouseUp(button, shift, PointOf(lParam));
      return 0;
    }
    case Msg::kLButtonDblClk:
    case Msg::kRButtonDblClk:
      OnDoubleClick(ButtonOf(message), ShiftOfMouseFlags(wParam, *system_), PointOf(lParam));
      return 0;
    case Msg::kMouseMove: {
      // Unlike press and release, which report one button, a move reports all held buttons
      // combined; with none held it is 0.
      int16_t button = 0;
      if ((wParam & kMkLButton) != 0) button |= kLeftButton;
      if ((wParam & kMkRButton) != 0) button |= kRightButton;
      if ((wParam & kMkMButton) != 0) button |= kMiddleButton;
      RaiseMouse(Ev::kMouseMove, button, ShiftOfMouseFlags(wParam, *system_), PointOf(lParam));
      return 0;
    }
    case Msg::kKeyDown:
    case Msg::kSysKeyDown:
    case Msg::kKeyUp:
    case Msg::kSysKeyUp:
    case Msg::kChar: {
      EventArgs e;
      const bool press = message == Msg::kChar;
      const bool down = message == Msg::kKeyDown || message == Msg::kSysKeyDown;
      e.kind = press ? Ev::kKeyPress : (down ? Ev::kKeyDown : Ev::kKeyUp);
      const uint32_t character = static_cast<uint32_t>(wParam);
      if (press) {
        // Handlers see a single-byte code, so a character beyond 255 is shown to them as a
        // question mark.
        e.keyAscii = static_cast<int16_t>(character < 256 ? character : '?');
      } else {
        e.keyCode = static_cast<int16_t>(wParam);
        e.shift = system_->ShiftState();
      }
      // Key preview: the form sees the key before its control.
      Form* form = form_;
      Window* eventWindow = EventTarget();
      if (form != nullptr && form != this && form->KeyPreview()) {
        // The form gets a copy, and only the key codes are taken back from it. A form handler that
        // sets the code to 0 swallows the key: neither the control's event nor its class behaviour
        // follows.
        EventArgs preview = e;
        preview.source = form;
        form->Raise(preview);
        e.keyCode = preview.keyCode;
        e.keyAscii = preview.keyAscii;
        if ((press ? e.keyAscii : e.keyCode) == 0) return 0;
      }
      eventWindow->Raise(e);
      if (press) {
        if (e.keyAscii == 0) return 0;
        // If the handlers left the code alone, the original character goes on, so 0x20AC, shown as
        // '?', still arrives as 0x20AC. If they changed it to 65, OnChar gets 65.
        const uint32_t typed =
            static_cast<uint32_t>(e.keyAscii) == (character < 256 ? character : '?')
                ? character
                : static_cast<uint32_t>(static_cast<uint16_t>(e.keyAscii) & 0xFF);
        OnChar(typed);
      } else if (e.keyCode != 0) {
        if (down) {
          OnKeyDown(e.keyCode, e.shift);
        } else {
          OnKeyUp(e.keyCode, e.shift);
        }
      }
      return 0;
    }
    default:
      return 0;
  }
}

// Passes the event on until a window is its own target, so handlers see the combo box as the
// source rather than its edit field. The arguments are changed in place, which is how WindowProc
// learns what handlers did to a key. Without a form or while not alive, the event is dropped and
// the key codes stay as they were.
void Window::Raise(EventArgs& args) {
  Window* target = EventTarget();
  if (target != this) {
    target->Raise(args);
    return;
  }
  args.source = this;
  args.index = index_;
  if (form_ != nullptr && alive_) form_->Dispatch(args);
}

void Window::Raise(Ev kind) {
  EventArgs args;
  args.kind = kind;
  Raise(args);
}

// Fields are assigned directly, so no setter, hook or redraw runs. Visibility, name, index,
// control id, user data and parent are not copied.
void Window::CopyDesign(const Window& from) {
  bounds_ = from.bounds_;
  enabled_ = from.enabled_;
  tabStop_ = from.tabStop_;
  tag_ = from.tag_;
  text_ = from.text_;
  font_ = from.font_;
  foreColor_ = from.foreColor_;
  backColor_ = from.backColor_;
  style_ = from.style_;
  exStyle_ = from.exStyle_;
  scalePixels_ = from.scalePixels_;
}

void Window::OnMouseDown(int16_t, int16_t, PointPx) {}

void Window::OnMouseUp(int16_t button, int16_t, PointPx at) {
  if (button != kLeftButton) return;
  const SizePx client = ClientSize();
  // Click needs the release inside the client area, so dragging off a control cancels it. The far
  // edges are excluded: with a client width of 80, x 79 clicks and x 80 does not.
  if (at.x >= 0 && at.y >= 0 && at.x < client.cx && at.y < client.cy) Raise(Ev::kClick);
}

void Window::OnDoubleClick(int16_t button, int16_t, PointPx) {
  if (button == kLeftButton) Raise(Ev::kDblClick);
  suppressClick_ = true;
}

void Window::OnKeyDown(int, int16_t) {}
void Window::OnChar(uint32_t) {}
void Window::OnKeyUp(int, int16_t) {}
void Window::OnFocusChanged(bool) { Invalidate(); }

void Window::RaiseMouse(Ev kind, int16_t button, int16_t shift, PointPx at) {
  EventArgs e;
  e.kind = kind;
  e.button = button;
  e.shift = shift;
  // Only the event's coordinates are scaled; the OnMouseDown and OnMouseUp hooks get pixels.
  const double factor = scalePixels_ ? 1.0 : kTwipsPerPixel;
  e.x = static_cast<float>(at.x * factor);
  e.y = static_cast<float>(at.y * factor);
  Raise(e);
}

void Window::Invalidate() { system_->Redraw(); }

// A windowless control becomes alive too, but keeps handle 0. A second call does nothing.
void Window::CreateHandle() {
  if (alive_) return;
  if (windowed_ && hwnd_ == 0) hwnd_ = system_->Register(this);
  // Set before the hook, so events raised from OnCreated already reach the form's handlers.
  alive_ = true;
  OnCreated();
}

void Window::DestroyHandle() {
  // The hook runs while the handle is valid and events still get through. The destructor may call
  // this again after an unload; with alive_ and hwnd_ cleared, nothing happens twice.
  if (alive_) OnDestroying();
  // Windowless controls have to be forgotten as well, hence the test of alive_ beside the handle.
  // This comes before Unregister, while the window still has its handle.
  if (alive_ || hwnd_ != 0) system_->ForgetWindow(this);
  if (hwnd_ != 0) {
    system_->Unregister(this);
    hwnd_ = 0;
  }
  alive_ = false;
}

// Does not remove the window from an earlier parent; callers run Detach first, or the old parent
// would keep a pointer to it.
void Window::AttachTo(Window* parent, bool atFront) {
  parent_ = parent;
  if (parent == nullptr) return;
  if (atFront) {
    parent->children_.insert(parent->children_.begin(), this);
  } else {
    parent->children_.push_back(this);
  }
}

// The parent's list holds plain pointers, so the entry has to go before the link to the parent is
// cleared.
void Window::Detach() {
  if (parent_ == nullptr) return;
  auto& siblings = parent_->children_;
  siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  parent_ = nullptr;
}

intptr_t ClassWindowProc(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam) {
  Window* window = WindowSystem::WindowOfHandle(hwnd);
  // A message for a handle that no longer belongs to a window is answered with 0.
  if (window == nullptr) return 0;
  return window->WindowProc(message, wParam, lParam);
}

}  // namespace QUARLO::Veldra::Platform::Ui
