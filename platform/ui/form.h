// A form of the forms runtime: a window with its controls and control arrays, its tab order,
// default and cancel buttons, key preview, the event handlers bound by control name, and its life
// (load, show modal or modeless, hide, unload). Not thread-safe: used on the thread of its window
// system; the caller owns the form object, the form owns its controls.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/ui/window.h"

namespace QUARLO::Veldra::Platform::Ui {

class CommandButton;

class Form : public Window {
 public:
  // Creates the design controls; runs at every load (so a form unloaded and loaded again starts
  // with its design values, as the forms runtime does).
  using DesignFunction = std::function<void(Form&)>;

  Form(WindowSystem& system, std::string name, DesignFunction design = {});
  ~Form() override;

  // ----- Handlers -----
  // Binds the handler of an event of the controls named `control` (every element of a control
  // array, also those loaded later); an empty name, or the form's own name, binds the form's own
  // events. A later binding replaces an earlier one.
  void On(std::string_view control, Ev kind, EventHandler handler);
  void On(Ev kind, EventHandler handler) { On("", kind, std::move(handler)); }

  // ----- Life -----
  // Raises Initialize (first load only), runs the design and raises Load. Nothing when loaded.
  void Load();
  [[nodiscard]] bool IsLoaded() const { return loaded_; }
  // Loads the form when needed and shows it. Modal: runs the modal loop and returns when the form
  // is hidden or unloaded; throws UiError 400 when the form is shown already. `owner` is the form
  // the shown one belongs to (it stays above it).
  void Show(int16_t style = kModeless, Form* owner = nullptr);
  void Hide();
  // QueryUnload and Unload (with the mode), then destroys the form's windows. False when a
  // handler cancelled; true when the form is unloaded (also when it was not loaded).
  bool Unload(int16_t unloadMode = kFormCode);
  // True while the modal loop of this form runs.
  [[nodiscard]] bool IsModal() const { return modal_; }

  // ----- Controls -----
  // Creates a design control of the form (not removable by UnloadControl): a single control when
  // index is -1, else element `index` of the control array `name`. The container defaults to the
  // form. Throws UiError 360 when that element exists.
  template <class T>
  T& Add(std::string name, Window* container = nullptr, int16_t index = -1) {
    auto control = std::make_unique<T>(*this);
    T& ref = *control;
    Adopt(std::move(control), std::move(name), container, index, true);
    return ref;
  }
  // Loads element `index` of the control array `name` at run time with the design values of its
  // lowest element (hidden, last in the tab order). Throws UiError 360 when it exists, 340 when the
  // array does not.
  Window& LoadControl(std::string_view name, int16_t index);
  // Unloads a run-time element (and the controls inside it). Throws UiError 362 for a design
  // element, 340 when there is no such element.
  void UnloadControl(std::string_view name, int16_t index);
  // The control (or array element); nullptr when there is none.
  [[nodiscard]] Window* FindControl(std::string_view name, int16_t index = -1) const;
  // The control as its class; throws UiError 340 when it is missing or of another class.
  template <class T>
  [[nodiscard]] T& Control(std::string_view name, int16_t index = -1) const {
    T* control = dynamic_cast<T*>(FindControl(name, index));
    if (control == nullptr) ThrowMissing(name, index);
    return *control;
  }
  // The indexes in use of a control array, ascending.
  [[nodiscard]] std::vector<int16_t> ArrayIndexes(std::string_view name) const;
  // Every control of the form in creation order.
  [[nodiscard]] const std::vector<Window*>& Controls() const { return order_; }
  // The control that has (or last had) the focus in this form.
  [[nodiscard]] Window* ActiveControl() const { return active_; }
  // The controls in tab order.
  [[nodiscard]] const std::vector<Window*>& TabOrder() const { return tabOrder_; }
  // The first control after `from` (or the first at all) in tab order that takes the focus with
  // the Tab key: a tab stop, shown and enabled. Backward with `forward` false. nullptr when none.
  [[nodiscard]] Window* NextTabStop(Window* from, bool forward) const;
  // True when any control takes the focus with the Tab key.
  [[nodiscard]] bool HasTabStops() const;
  // Where the focus goes when the form is shown: its active control, else the first tab stop in
  // tab order, else the first control that takes the focus; nullptr when none does.
  [[nodiscard]] Window* InitialFocus() const;

  // ----- Properties -----
  [[nodiscard]] const std::string& Caption() const { return text_; }
  void SetCaption(const std::string& caption) { SetWindowText(caption); }
  void SetWindowText(const std::string& text) override;
  [[nodiscard]] bool KeyPreview() const { return keyPreview_; }
  void SetKeyPreview(bool on) { keyPreview_ = on; }
  // 0 none, 1 fixed single, 2 sizable, 3 fixed dialog, 4 fixed tool window.
  [[nodiscard]] int16_t BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(int16_t style);
  [[nodiscard]] bool ControlBox() const { return controlBox_; }
  void SetControlBox(bool on) { controlBox_ = on; }
  [[nodiscard]] Insets NonClient() const override;
  // The height of the caption bar in pixels (0 without one).
  [[nodiscard]] int32_t CaptionHeight() const;
  // The client area in twips.
  [[nodiscard]] double ScaleWidth() const { return PixelsToTwipsExact(ClientSize().cx); }
  [[nodiscard]] double ScaleHeight() const { return PixelsToTwipsExact(ClientSize().cy); }
  // Sets the size of the client area in pixels (the window grows by the borders and caption).
  void SetClientSize(int32_t width, int32_t height);
  // The form's device context (its window's persistent drawing surface, with the form's font).
  [[nodiscard]] Hdc hDC();
  [[nodiscard]] CommandButton* DefaultButton() const { return defaultButton_; }
  [[nodiscard]] CommandButton* CancelButton() const { return cancelButton_; }
  // The form this one was shown over (modal owner), if any.
  [[nodiscard]] Form* OwnerFormOf() const { return owner_; }
  // Raises Paint (what the window system does when the form is uncovered or first shown).
  void Refresh();
  // Centres the form on the screen.
  void CenterOnScreen();

  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void SetVisible(bool visible) override;
  [[nodiscard]] bool CanTakeFocus() const override;

  // ----- Used by the controls and the window system -----
  // Dispatches an event to the bound handler (for the form's own events and its controls').
  void Dispatch(EventArgs& args);
  void SetDefaultButton(CommandButton* button);
  void SetCancelButton(CommandButton* button);
  void SetActiveControl(Window* control) { active_ = control; }
  void TabOrderInsert(Window* control, int32_t position);
  void TabOrderRemove(Window* control);
  [[nodiscard]] int16_t TabPositionOf(const Window* control) const;
  // True once since the last call when the active control changed by the last focus move.
  [[nodiscard]] bool TakeActiveChanged();
  void MarkActiveChanged() { activeChanged_ = true; }
  void SetOwner(Form* owner) { owner_ = owner; }
  void SetModal(bool on) { modal_ = on; }
  // Destroys every window without events (used when the window the form lies in goes away).
  void DestroyQuietly();
  [[nodiscard]] int32_t ActivationCount() const { return activations_; }
  void CountActivation() { ++activations_; }

 protected:
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnBoundsChanged() override;
  // Runs once Unload has destroyed the form's windows (also for a form that went with the form
  // its window lay in). The last thing Unload does: an override may let the form object go.
  virtual void OnUnloaded() {}

 private:
  void Adopt(std::unique_ptr<Window> control, std::string name, Window* container, int16_t index,
             bool design);
  void RemoveControl(Window* control);
  [[noreturn]] static void ThrowMissing(std::string_view name, int16_t index);
  void DestroyControls();

  DesignFunction design_;
  bool initialized_ = false;
  bool loaded_ = false;
  bool modal_ = false;
  bool keyPreview_ = false;
  int16_t borderStyle_ = 2;
  bool controlBox_ = true;
  Form* owner_ = nullptr;
  std::vector<std::unique_ptr<Window>> controls_;
  std::vector<Window*> order_;
  std::vector<Window*> tabOrder_;
  Window* active_ = nullptr;
  bool activeChanged_ = false;
  CommandButton* defaultButton_ = nullptr;
  CommandButton* cancelButton_ = nullptr;
  std::map<std::string, std::map<Ev, EventHandler>> handlers_;  // lower-cased control name
  Hdc hdc_ = 0;
  int32_t activations_ = 0;
  bool resized_ = false;
  SizePx lastClient_;
};

}  // namespace QUARLO::Veldra::Platform::Ui
