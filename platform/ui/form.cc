/*
 * Implements the life of a form: it is designed and loaded, shown, hidden and unloaded, while
 * owning its controls and routing their events to handlers. Load creates the window and runs the
 * design function, whose controls come in through Adopt; Unload asks the handlers, then tears down
 * inner forms, controls and the window. Handlers may show, hide or unload the very form that
 * called them, so loaded_ and visible_ are tested again after events are raised. controls_ owns
 * the controls, while order_ and tabOrder_ hold plain pointers that must be dropped along with
 * them.
 */
#include "platform/ui/form.h"

#include <algorithm>
#include <cctype>

#include "platform/ui/controls.h"
#include "platform/ui/gdi_table.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 0x7F can be in a plain char.
std::string Lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Kinds that hold a place in the tab order.
bool HasTabIndex(Kind kind) {
  // Adopt consults this for each new control. A kind added to the enumeration gets a place in the
  // tab order unless it is listed here.
  switch (kind) {
    case Kind::kLine:
    case Kind::kImage:
    case Kind::kImageList:
    case Kind::kComboEdit:
    case Kind::kGridCells:
    case Kind::kToolTip:
    case Kind::kForm:
      return false;
    default:
      return true;
  }
}

// Accepts null, so callers can pass active_ without testing it.
bool Usable(const Window* w) {
  return w != nullptr && w->IsAlive() && w->IsWindowed() && w->CanTakeFocus() && w->IsShown() &&
         w->IsEnabledInTree();
}

// Builds one trace line, such as "Main.Key(2).KeyPress(65)" for a control array element or
// "Main.QueryUnload(1)" for the form itself.
std::string Describe(const Form& form, const EventArgs& args) {
  std::string entry = form.Name() + ".";
  if (args.source != &form) {
    entry += args.source->Name();
    if (args.index >= 0) entry += "(" + std::to_string(args.index) + ")";
    entry += ".";
  }
  entry += EventName(args.kind);
  switch (args.kind) {
    case Ev::kKeyDown:
    case Ev::kKeyUp:
      entry += "(" + std::to_string(args.keyCode) + "," + std::to_string(args.shift) + ")";
      break;
    case Ev::kKeyPress:
      entry += "(" + std::to_string(args.keyAscii) + ")";
      break;
    case Ev::kQueryUnload:
      entry += "(" + std::to_string(args.unloadMode) + ")";
      break;
    case Ev::kMouseDown:
    case Ev::kMouseUp:
      entry += "(" + std::to_string(args.button) + ")";
      break;
    case Ev::kItemClick:
    case Ev::kColumnClick:
    case Ev::kNodeClick:
      entry += "(" + std::to_string(args.item) + ")";
      break;
    case Ev::kDateClick:
      entry += "(" + std::to_string(args.date.year) + "-" + std::to_string(args.date.month) + "-" +
               std::to_string(args.date.day) + ")";
      break;
    default:
      break;
  }
  return entry;
}

}  // namespace

// A new form is hidden and has no window yet; it is registered with the window system at once and
// stays so until the destructor removes it.
Form::Form(WindowSystem& system, std::string name, DesignFunction design)
    : Window(Kind::kForm, this, system, "ThunderRT6FormDC", true), design_(std::move(design)) {
  name_ = std::move(name);
  visible_ = false;
  bounds_ = RectPx{0, 0, 320, 240};
  style_ = Style::kCaption | Style::kSysMenu | Style::kThickFrame | Style::kMinimizeBox |
           Style::kMaximizeBox | Style::kClipChildren;
  exStyle_ = ExStyle::kControlParent;
  foreColor_ = SystemColour(kColorBtnText);
  backColor_ = SystemColour(kColorBtnFace);
  system.AddForm(this);
}

// Deleting a loaded form raises no QueryUnload or Unload.
Form::~Form() {
  if (loaded_) DestroyQuietly();
  system_->RemoveForm(this);
}

// Events of the form itself are kept under the empty key, those of controls under the lower-case
// name; Dispatch builds its key the same way. The elements of a control array share one handler
// and are told apart by args.index. A second call for the same event replaces the handler.
void Form::On(std::string_view control, Ev kind, EventHandler handler) {
  const std::string key = SameName(control, name_) ? std::string() : Lower(control);
  handlers_[key][kind] = std::move(handler);
}

void Form::Load() {
  if (loaded_) return;
  // Initialize comes once in the life of the object, whereas Load is raised again each time the
  // form is loaded after an unload.
  if (!initialized_) {
    initialized_ = true;
    alive_ = true;  // Initialize reaches the handlers before the window exists
    Raise(Ev::kInitialize);
    alive_ = false;
  }
  CreateHandle();
  // Set before the design function runs: Adopt calls Load on a form that is not loaded, which
  // would otherwise start the loading over again.
  loaded_ = true;
  visible_ = false;
  // Makes the first showing after this load raise Resize.
  resized_ = false;
  activations_ = 0;
  if (design_) design_(*this);
  Raise(Ev::kLoad);
}

void Form::Show(int16_t style, Form* owner) {
  // Only a visible form is refused; one that is loaded but hidden may be shown modally.
  if (style == kModal && loaded_ && visible_) {
    throw UiError(400, "Form already displayed; can't show modally");
  }
  Load();
  if (!loaded_) return;  // the Load handler unloaded the form
  if (owner != nullptr) {
    owner_ = owner;
  } else if (style == kModal && owner_ == nullptr) {
    // A modal form without an owner takes the active form, but not itself.
    Form* active = system_->ActiveForm();
    if (active != this) owner_ = active;
  }
  if (style != kModal) {
    SetVisible(true);
    return;
  }
  modal_ = true;
  system_->RunModal(*this);
  modal_ = false;
}

void Form::Hide() { SetVisible(false); }

// The answer tells whether the form is unloaded now. QueryUnload comes first, then Unload, and
// either may keep the form through cancel.
bool Form::Unload(int16_t unloadMode) {
  if (!loaded_) return true;
  EventArgs query;
  query.kind = Ev::kQueryUnload;
  query.unloadMode = unloadMode;
  Raise(query);
  // A handler may have unloaded the form itself by a nested call. loaded_ is then false and the
  // answer is true, whatever cancel says.
  if (query.cancel != 0 || !loaded_) return !loaded_;
  EventArgs unload;
  unload.kind = Ev::kUnload;
  Raise(unload);
  if (unload.cancel != 0 || !loaded_) return !loaded_;
  // Forms whose windows lie inside this one go with it (one that an earlier one's OnUnloaded let
  // go is passed over).
  for (Form* inner : system_->Forms()) {
    // The list is fetched anew for each form, and the pointer is only compared with it before use,
    // because a form let go by an earlier OnUnloaded must not be dereferenced.
    const std::vector<Form*> live = system_->Forms();
    if (std::find(live.begin(), live.end(), inner) == live.end()) continue;
    if (inner == this || !inner->loaded_) continue;
    bool inside = false;
    // A form lies inside this one if this one is found anywhere up its chain of parents, not just
    // as its direct parent.
    for (Window* w = inner->parent_; w != nullptr; w = w->parent_) {
      if (w == this) inside = true;
    }
    if (!inside) continue;
    // The outer form has already agreed to close, so the inner handlers are told but their cancel
    // values are not read.
    EventArgs innerQuery;
    innerQuery.kind = Ev::kQueryUnload;
    innerQuery.unloadMode = kFormOwner;
    inner->Raise(innerQuery);
    EventArgs innerUnload;
    innerUnload.kind = Ev::kUnload;
    inner->Raise(innerUnload);
    inner->DestroyQuietly();
    inner->OnUnloaded();
  }
  // Handlers of the inner forms may have unloaded this form meanwhile.
  if (!loaded_) return true;
  SetVisible(false);
  DestroyQuietly();
  // Comes last, with no member touched afterwards, since OnUnloaded may let the form go.
  OnUnloaded();
  return true;
}

// Tears the form down without raising QueryUnload or Unload. Inner forms go first, recursively,
// while their parent windows still exist. A second call does nothing, because loaded_ is cleared.
void Form::DestroyQuietly() {
  if (!loaded_) return;
  for (Form* inner : system_->Forms()) {
    if (inner == this || !inner->loaded_) continue;
    for (Window* w = inner->parent_; w != nullptr; w = w->parent_) {
      if (w == this) {
        inner->DestroyQuietly();
        break;
      }
    }
  }
  if (visible_) {
    visible_ = false;
    if (parent_ == nullptr) system_->WindowHidden(*this);
    system_->FormGone(this);
  }
  DestroyControls();
  // The device context belongs to the window and is given back before the window is destroyed.
  if (hdc_ != 0) {
    system_->Gdi().ReleaseWindowDC(hdc_);
    hdc_ = 0;
  }
  DestroyHandle();
  Detach();
  loaded_ = false;
  modal_ = false;
  active_ = nullptr;
  defaultButton_ = nullptr;
  cancelButton_ = nullptr;
  Invalidate();
}

// Windows are destroyed in reverse order of creation, then detached, then handed over to the
// window system. They are not deleted here because the unload may have been called from a handler
// of one of these controls, whose code is still running.
void Form::DestroyControls() {
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) (*it)->DestroyHandle();
  for (auto it = controls_.rbegin(); it != controls_.rend(); ++it) (*it)->Detach();
  for (auto& control : controls_) system_->Bury(std::move(control));
  controls_.clear();
  order_.clear();
  tabOrder_.clear();
}

void Form::Adopt(std::unique_ptr<Window> control, std::string name, Window* container,
                 int16_t index, bool design) {
  // Adding a control loads the form if necessary. The checks for a duplicate name and index and
  // for a container of another form come before any change, so a refused control leaves the form
  // as it was.
  if (!loaded_) Load();
  if (FindControl(name, index) != nullptr) throw UiError(360, "Object already loaded");
  Window* parent = container != nullptr ? container : this;
  if (parent->form_ != this) throw UiError(5, "Invalid procedure call or argument");
  control->name_ = std::move(name);
  control->index_ = index;
  control->designElement_ = design;
  control->AttachTo(parent, false);
  // Kept because the unique_ptr is empty after the move into controls_.
  Window* raw = control.get();
  order_.push_back(raw);
  if (HasTabIndex(raw->GetKind())) tabOrder_.push_back(raw);
  controls_.push_back(std::move(control));
  raw->CreateHandle();
  Invalidate();
}

// Adds an element to a control array by copying the one with the lowest index: with Key(0) and
// Key(3) present, loading index 4 copies Key(0). The copy goes into the same container and starts
// hidden.
Window& Form::LoadControl(std::string_view name, int16_t index) {
  const std::vector<int16_t> indexes = ArrayIndexes(name);
  if (indexes.empty()) {
    throw UiError(340, "Control array element '" + std::to_string(index) + "' doesn't exist");
  }
  // Negative indexes are refused because -1 marks a control outside an array.
  if (index < 0)
    throw UiError(340, "Control array element '" + std::to_string(index) + "' doesn't exist");
  if (FindControl(name, index) != nullptr) throw UiError(360, "Object already loaded");
  Window* source = FindControl(name, indexes.front());
  std::unique_ptr<Window> copy = source->CreateSame(*this);
  copy->CopyDesign(*source);
  copy->visible_ = false;
  Window& ref = *copy;
  // Passing false for design is what later lets UnloadControl remove the element. The reference
  // stays valid, as only the owning pointer moves.
  Adopt(std::move(copy), source->name_, source->parent_, index, false);
  return ref;
}

void Form::UnloadControl(std::string_view name, int16_t index) {
  Window* control = FindControl(name, index);
  if (control == nullptr) {
    throw UiError(340, "Control array element '" + std::to_string(index) + "' doesn't exist");
  }
  if (control->designElement_) {
    throw UiError(362, "Can't unload controls created at design time");
  }
  RemoveControl(control);
}

// Removes the contained controls first, working on a copy of the child list because the removals
// may change the original. Children belonging to another form are left alone.
void Form::RemoveControl(Window* control) {
  const std::vector<Window*> inner = control->children_;
  for (Window* child : inner) {
    if (child->form_ == this && child->GetKind() != Kind::kComboEdit) RemoveControl(child);
  }
  // The form's pointers to the control are cleared before it goes, so that none is left dangling.
  if (active_ == control) active_ = nullptr;
  if (defaultButton_ == control) defaultButton_ = nullptr;
  if (cancelButton_ == control) cancelButton_ = nullptr;
  TabOrderRemove(control);
  order_.erase(std::remove(order_.begin(), order_.end(), control), order_.end());
  control->DestroyHandle();
  control->Detach();
  for (auto it = controls_.begin(); it != controls_.end(); ++it) {
    if (it->get() == control) {
      system_->Bury(std::move(*it));
      controls_.erase(it);
      break;
    }
  }
  Invalidate();
}

void Form::ThrowMissing(std::string_view name, int16_t index) {
  if (index >= 0) {
    throw UiError(340, "Control array element '" + std::to_string(index) + "' doesn't exist");
  }
  throw UiError(340, "No control named '" + std::string(name) + "'");
}

// Name and index must both match: index -1 finds a plain control but no element of an array. Case
// is ignored in the name.
Window* Form::FindControl(std::string_view name, int16_t index) const {
  for (Window* control : order_) {
    if (control->index_ == index && SameName(control->name_, name)) return control;
  }
  return nullptr;
}

// Sorted, so LoadControl can take the front as the lowest index.
std::vector<int16_t> Form::ArrayIndexes(std::string_view name) const {
  std::vector<int16_t> indexes;
  for (Window* control : order_) {
    if (control->index_ >= 0 && SameName(control->name_, name)) indexes.push_back(control->index_);
  }
  std::sort(indexes.begin(), indexes.end());
  return indexes;
}

// Goes round the tab order once. With four controls, forward from position 3 gives (3 + 1) % 4 =
// 0, and backward from 0 gives (0 - 1 + 4) % 4 = 3. If `from` is not in the order, the search
// starts at the first or the last control. The answer is null when no other control qualifies.
Window* Form::NextTabStop(Window* from, bool forward) const {
  const auto usable = [](Window* w) { return w->TabStop() && Usable(w); };
  const int32_t count = static_cast<int32_t>(tabOrder_.size());
  if (count == 0) return nullptr;
  int32_t start = -1;
  for (int32_t i = 0; i < count; ++i) {
    if (tabOrder_[static_cast<size_t>(i)] == from) start = i;
  }
  for (int32_t step = 1; step <= count; ++step) {
    int32_t i;
    if (start < 0) {
      i = forward ? step - 1 : count - step;
    } else {
      i = forward ? (start + step) % count : (start - step + count) % count;
    }
    Window* candidate = tabOrder_[static_cast<size_t>(i)];
    if (candidate != from && usable(candidate)) return candidate;
  }
  return nullptr;
}

bool Form::HasTabStops() const {
  for (Window* w : tabOrder_) {
    if (w->TabStop() && Usable(w)) return true;
  }
  return false;
}

// Prefers the control that had the focus last, then the first tab stop, then a usable control that
// is no tab stop.
Window* Form::InitialFocus() const {
  if (Usable(active_)) return active_;
  for (Window* w : tabOrder_) {
    if (w->TabStop() && Usable(w)) return w;
  }
  for (Window* w : tabOrder_) {
    if (Usable(w)) return w;
  }
  return nullptr;
}

void Form::SetWindowText(const std::string& text) { Window::SetWindowText(text); }

void Form::SetBorderStyle(int16_t style) {
  borderStyle_ = style;
  // The four frame bits are cleared first so that nothing of the former style remains; style 0
  // leaves them off.
  style_ &= ~(Style::kCaption | Style::kThickFrame | Style::kBorder | Style::kDlgFrame);
  if (style == 1 || style == 3 || style == 4) style_ |= Style::kCaption;
  if (style == 2) style_ |= Style::kCaption | Style::kThickFrame;
  Invalidate();
}

// A form with neither a control box nor a text has no caption, whatever its frame, so a change of
// text can change the client area.
int32_t Form::CaptionHeight() const {
  if (borderStyle_ == 0) return 0;
  if (!controlBox_ && text_.empty()) return 0;
  return borderStyle_ == 4 ? 16 : 19;
}

// Border style 2 with a caption gives 4 pixels at the sides and bottom and 4 + 19 = 23 at the top.
Insets Form::NonClient() const {
  if (borderStyle_ == 0) return {};
  const int32_t frame = borderStyle_ == 2 ? 4 : 3;
  return Insets{frame, frame + CaptionHeight(), frame, frame};
}

// Grows the outer bounds by the frame and keeps the top left corner: a client of 200 x 100 with
// border style 2 becomes 208 x 127.
void Form::SetClientSize(int32_t width, int32_t height) {
  const Insets nc = NonClient();
  SetBounds(RectPx{bounds_.left, bounds_.top, bounds_.left + width + nc.left + nc.right,
                   bounds_.top + height + nc.top + nc.bottom});
}

// Made at the first request and kept until DestroyQuietly releases it. Asking for it loads the
// form.
Hdc Form::hDC() {
  if (!loaded_) Load();
  if (hdc_ == 0) hdc_ = system_->Gdi().WindowDC(*this);
  return hdc_;
}

// Raises Paint directly, before returning, and does nothing for a form that is not shown.
void Form::Refresh() {
  if (loaded_ && IsShown()) Raise(Ev::kPaint);
}

void Form::CenterOnScreen() {
  const SizePx screen = system_->ScreenSize();
  const int32_t x = (screen.cx - bounds_.Width()) / 2;
  const int32_t y = (screen.cy - bounds_.Height()) / 2;
  SetBounds(RectPx{x, y, x + bounds_.Width(), y + bounds_.Height()});
}

// The close message counts as handled even when a handler keeps the form.
intptr_t Form::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  if (message == Msg::kClose) {
    Unload(kFormControlMenu);
    return 0;
  }
  return Window::WindowProc(message, wParam, lParam);
}

void Form::SetVisible(bool visible) {
  if (visible_ == visible) return;
  if (visible && !loaded_) {
    Load();
    // The Load handler may have shown the form already or unloaded it; either way nothing is left
    // to do.
    if (!loaded_ || visible_) return;
  }
  visible_ = visible;
  const bool topLevel = parent_ == nullptr;
  if (visible) {
    // The first showing raises Resize before the window appears. lastClient_ is set before that,
    // so OnBoundsChanged compares with the size just reported.
    if (!resized_) {
      resized_ = true;
      lastClient_ = ClientSize();
      Raise(Ev::kResize);
    }
    // Tested again because the Resize handler may have hidden or unloaded the form.
    if (topLevel && loaded_ && visible_) {
      system_->WindowShown(*this);
      if (Window* first = InitialFocus()) {
        system_->SetFocus(first);
      } else {
        system_->ActivateForm(this);
      }
    }
    if (loaded_ && visible_) system_->RequestPaint(this);
  } else {
    if (topLevel) system_->WindowHidden(*this);
    system_->FormGone(this);
  }
  Invalidate();
}

bool Form::CanTakeFocus() const { return true; }

// Before the first showing, changes of size raise nothing, as SetVisible reports the size then. A
// mere move leaves the client size equal and raises nothing either.
void Form::OnBoundsChanged() {
  if (!loaded_ || !resized_) return;
  const SizePx client = ClientSize();
  if (client == lastClient_) return;
  // Stored before the event, so a handler that sets the same size again does not cause another
  // Resize.
  lastClient_ = client;
  Raise(Ev::kResize);
  if (IsShown()) system_->RequestPaint(this);
}

void Form::Dispatch(EventArgs& args) {
  if (args.source == nullptr) return;
  if (args.source != this && args.source->Name().empty()) return;
  // Traced before the handler is looked up, so events without a handler appear in the trace too.
  if (system_->Tracing()) system_->Trace(Describe(*this, args));
  const std::string key = args.source == this ? std::string() : Lower(args.source->Name());
  auto control = handlers_.find(key);
  if (control == handlers_.end()) return;
  auto handler = control->second.find(args.kind);
  if (handler == control->second.end() || !handler->second) return;
  EventHandler copy = handler->second;  // the handler may rebind itself
  // Taken before the call so that EndHandler does not have to read a member of the form, which the
  // handler may have let go.
  WindowSystem& system = *system_;
  system.BeginHandler();
  try {
    copy(args);
  } catch (...) {
    // Keeps BeginHandler and EndHandler paired when the handler throws.
    system.EndHandler();
    throw;
  }
  system.EndHandler();
}

// Keeps a single default button. The new one is stored before the old one is told, so a call back
// from the old button already finds its successor. Null clears it.
void Form::SetDefaultButton(CommandButton* button) {
  CommandButton* old = defaultButton_;
  defaultButton_ = button;
  if (old != nullptr && old != button) old->SetDefault(false);
}

void Form::SetCancelButton(CommandButton* button) {
  CommandButton* old = cancelButton_;
  cancelButton_ = button;
  if (old != nullptr && old != button) old->SetCancel(false);
}

// The control is taken out first, so the position counts among the others: with A, B, C, moving A
// to 2 gives B, C, A. Positions out of range are clamped to the ends.
void Form::TabOrderInsert(Window* control, int32_t position) {
  TabOrderRemove(control);
  const auto at =
      static_cast<size_t>(std::clamp<int32_t>(position, 0, static_cast<int32_t>(tabOrder_.size())));
  tabOrder_.insert(tabOrder_.begin() + static_cast<std::ptrdiff_t>(at), control);
}

void Form::TabOrderRemove(Window* control) {
  tabOrder_.erase(std::remove(tabOrder_.begin(), tabOrder_.end(), control), tabOrder_.end());
}

int16_t Form::TabPositionOf(const Window* control) const {
  for (size_t i = 0; i < tabOrder_.size(); ++i) {
    if (tabOrder_[i] == control) return static_cast<int16_t>(i);
  }
  return -1;
}

// Reading clears the flag, so a change is reported to one caller only.
bool Form::TakeActiveChanged() {
  const bool changed = activeChanged_;
  activeChanged_ = false;
  return changed;
}

// A form cannot be copied as a control array element.
std::unique_ptr<Window> Form::CreateSame(Form&) const {
  throw UiError(5, "Invalid procedure call or argument");
}

}  // namespace QUARLO::Veldra::Platform::Ui
