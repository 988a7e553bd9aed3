// The window record every form and control is built on: handle, class, parent and children in
// window order, geometry, state, font, colours, window procedure, and the default handling of the
// messages that turn input into events. Not thread-safe: owned by its form, used on the thread of
// its window system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/events.h"
#include "platform/ui/text_metrics.h"
#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Platform::Ui {

class Form;
class WindowSystem;

// What a window is; TypeName gives the forms runtime's name of the kind.
enum class Kind : uint8_t {
  kForm,
  kTextBox,
  kComboBox,
  kComboEdit,
  kListBox,
  kCheckBox,
  kCommandButton,
  kLabel,
  kFrame,
  kLine,
  kPictureBox,
  kImage,
  kTabStrip,
  kVScrollBar,
  kListView,
  kImageList,
  kTreeView,
  kMonthView,
  kToolTip,
  kUserControl,
  kGridCells,
};

// Space taken by borders and caption inside a window's rectangle, in pixels.
struct Insets {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
};

class Window {
 public:
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // ----- Identity -----
  [[nodiscard]] Kind GetKind() const { return kind_; }
  // "TextBox", "ComboBox", "ListBox", "CheckBox", "CommandButton", "Label", "Frame", "Line",
  // "PictureBox", "Image", "TabStrip", "VScrollBar", "ListView", "ImageList", "TreeView",
  // "MonthView", "Form", ...
  [[nodiscard]] const char* TypeName() const;
  // 0 for windowless controls and for windows that no longer exist.
  [[nodiscard]] Hwnd hWnd() const { return hwnd_; }
  [[nodiscard]] bool IsWindowed() const { return windowed_; }
  // True while the window exists: its form is loaded and it was not unloaded.
  [[nodiscard]] bool IsAlive() const { return alive_; }
  // Expires when the window object is deleted (an unloaded control is deleted at the next pump of
  // its window system): one who keeps a plain pointer to it checks this before using it.
  [[nodiscard]] std::weak_ptr<const void> Lifetime() const { return lifetime_; }
  [[nodiscard]] const std::string& ClassName() const { return className_; }
  // The control's name (the control array's name for its elements) and its index (-1 outside an
  // array). A form's name is the form's own.
  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] int16_t Index() const { return index_; }
  // The form this control belongs to; for a form, the form itself.
  [[nodiscard]] Form* OwnerForm() const { return form_; }
  [[nodiscard]] WindowSystem& System() const { return *system_; }

  // ----- Window tree -----
  // The window this one lies in: for a control its container (form, frame, picture box); for a
  // form the window it was made a child of, or none.
  [[nodiscard]] Window* Parent() const { return parent_; }
  // Windows and windowless controls inside this one, in window order (the first is on top).
  [[nodiscard]] const std::vector<Window*>& Children() const { return children_; }
  // The children as they are stacked on the screen, topmost first: windowless controls (labels,
  // lines, images) lie beneath every windowed sibling whatever their window order, and keep
  // their window order among themselves, as do the windowed ones.
  [[nodiscard]] std::vector<Window*> StackedChildren() const;
  // The outermost window of this one's chain of parents (itself when it has none).
  [[nodiscard]] Window* TopLevel();
  // Moves a control into another container of its form, keeping Left and Top (which then count
  // from the new container). Throws UiError 5 for a window of another form or a non-container.
  void SetContainer(Window& container);
  // Window order: 0 brings the window to the front of its siblings, 1 sends it to the back.
  void ZOrder(int position = 0);
  // Makes the window a child of another window (in front of its new siblings), or a top-level
  // window with nullptr, keeping its rectangle's values; what SetParent does.
  void SetParentWindow(Window* parent);

  // ----- Geometry -----
  // The window's rectangle in pixels, relative to its parent's client area (to the screen for a
  // window without parent).
  [[nodiscard]] const RectPx& Bounds() const { return bounds_; }
  void SetBounds(const RectPx& bounds);
  [[nodiscard]] virtual Insets NonClient() const { return {}; }
  [[nodiscard]] SizePx ClientSize() const;
  // The window's rectangle and the origin of its client area in screen pixels.
  [[nodiscard]] RectPx ScreenRect() const;
  [[nodiscard]] PointPx ClientOrigin() const;
  // Position and size in twips (Left, Top, Width, Height of the forms runtime); values set are
  // rounded to whole pixels.
  [[nodiscard]] double Left() const { return PixelsToTwipsExact(bounds_.left); }
  [[nodiscard]] double Top() const { return PixelsToTwipsExact(bounds_.top); }
  [[nodiscard]] double Width() const { return PixelsToTwipsExact(bounds_.Width()); }
  [[nodiscard]] double Height() const { return PixelsToTwipsExact(bounds_.Height()); }
  void SetLeft(double twips);
  void SetTop(double twips);
  void SetWidth(double twips);
  void SetHeight(double twips);
  void Move(double left, double top, double width, double height);

  // ----- State -----
  [[nodiscard]] bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible);
  // Visible itself and in every parent.
  [[nodiscard]] bool IsShown() const;
  [[nodiscard]] bool Enabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  // Enabled itself and in every parent.
  [[nodiscard]] bool IsEnabledInTree() const;
  [[nodiscard]] const std::string& Tag() const { return tag_; }
  void SetTag(std::string tag) { tag_ = std::move(tag); }
  [[nodiscard]] bool TabStop() const { return tabStop_; }
  void SetTabStop(bool on);
  // The position in the form's tab order; -1 for kinds without one (lines, images).
  [[nodiscard]] int16_t TabIndex() const;
  // Moves the control to that position of the tab order and renumbers the others; a value beyond
  // the last position means the last. Throws UiError 380 for a negative value.
  void SetTabIndex(int32_t position);
  [[nodiscard]] const FontSpec& Font() const { return font_; }
  virtual void SetFont(const FontSpec& font);
  void SetFontBold(bool bold);
  [[nodiscard]] Colour ForeColor() const { return foreColor_; }
  void SetForeColor(Colour colour);
  [[nodiscard]] Colour BackColor() const { return backColor_; }
  void SetBackColor(Colour colour);
  // Window text: the Caption of forms, buttons, labels, frames and check boxes, the Text of text
  // and combo boxes.
  [[nodiscard]] virtual std::string WindowText() const { return text_; }
  // Sets the window text as WM_SETTEXT does (a text box then raises Change).
  virtual void SetWindowText(const std::string& text);
  [[nodiscard]] uint32_t WindowStyle() const { return style_; }
  void SetWindowStyle(uint32_t style);
  [[nodiscard]] uint32_t ExtendedStyle() const { return exStyle_; }
  void SetExtendedStyle(uint32_t exStyle) { exStyle_ = exStyle; }
  [[nodiscard]] int32_t ControlId() const { return id_; }
  void SetControlId(int32_t id) { id_ = id; }
  [[nodiscard]] intptr_t UserData() const { return userData_; }
  void SetUserData(intptr_t value) { userData_ = value; }
  // Scale of mouse event coordinates: true for pixels (forms and picture boxes with ScaleMode 3).
  [[nodiscard]] bool ScaleInPixels() const { return scalePixels_; }
  void SetScaleInPixels(bool on) { scalePixels_ = on; }

  // ----- Focus -----
  // True for kinds that take the keyboard focus (when shown and enabled).
  [[nodiscard]] virtual bool CanTakeFocus() const { return false; }
  // True when the keyboard focus is in this window (for a combo box: in its edit field).
  [[nodiscard]] bool HasFocus() const;
  // Moves the keyboard focus here, raising LostFocus and GotFocus; throws UiError 5 when the
  // control cannot take it (hidden, disabled, windowless, or a kind without focus).
  void SetFocus();

  // ----- Messages -----
  // The window's current procedure (the class procedure unless subclassed).
  [[nodiscard]] WndProc Procedure() const { return proc_; }
  void SetProcedure(WndProc proc) { proc_ = proc; }
  // Sends a message through the window's procedure (windowless controls: straight to the class
  // behaviour).
  intptr_t Send(uint32_t message, uintptr_t wParam = 0, intptr_t lParam = 0);
  // The class behaviour behind the class procedure. Derived classes handle their own messages and
  // pass the rest on.
  virtual intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam);

  // Raises an event of this window to its form's handlers (and to the event trace). Returns the
  // arguments as the handlers left them.
  void Raise(EventArgs& args);
  void Raise(Ev kind);
  // The control whose events this window raises: itself, or the control it is part of (the edit
  // field of a combo box, the cells of a grid).
  [[nodiscard]] virtual Window* EventTarget() { return this; }

 protected:
  Window(Kind kind, Form* form, WindowSystem& system, std::string className, bool windowed);

  friend class ComboBox;
  friend class Form;
  friend class GridControl;
  friend class WindowSystem;

  // Copies the design properties of another element of the same control array (Load).
  virtual void CopyDesign(const Window& from);
  [[nodiscard]] virtual std::unique_ptr<Window> CreateSame(Form& form) const = 0;
  // Class behaviour of input, called by WindowProc.
  virtual void OnMouseDown(int16_t button, int16_t shift, PointPx at);
  virtual void OnMouseUp(int16_t button, int16_t shift, PointPx at);
  virtual void OnDoubleClick(int16_t button, int16_t shift, PointPx at);
  virtual void OnKeyDown(int vk, int16_t shift);
  virtual void OnChar(uint32_t character);
  virtual void OnKeyUp(int vk, int16_t shift);
  virtual void OnFocusChanged(bool gained);
  virtual void OnBoundsChanged() {}
  // After the window's handle was created, and before it is destroyed.
  virtual void OnCreated() {}
  virtual void OnDestroying() {}
  // Raises a mouse event with coordinates in the window's scale.
  void RaiseMouse(Ev kind, int16_t button, int16_t shift, PointPx at);
  // Marks the window for drawing again (live windows).
  void Invalidate();

  // Creates the window's handle (when its form loads) and destroys it.
  void CreateHandle();
  void DestroyHandle();
  void AttachTo(Window* parent, bool atFront);
  void Detach();

  Kind kind_;
  Form* form_;
  WindowSystem* system_;
  std::string className_;
  bool windowed_;
  Hwnd hwnd_ = 0;
  bool alive_ = false;
  std::shared_ptr<const int> lifetime_ = std::make_shared<const int>(0);
  bool suppressClick_ = false;  // the release after a double click raises no Click
  std::string name_;
  int16_t index_ = -1;
  bool designElement_ = true;  // created by the form's design (cannot be unloaded)
  Window* parent_ = nullptr;
  std::vector<Window*> children_;
  RectPx bounds_{0, 0, 80, 21};
  bool visible_ = true;
  bool enabled_ = true;
  bool tabStop_ = true;
  std::string tag_;
  std::string text_;
  FontSpec font_;
  Colour foreColor_ = SystemColour(kColorBtnText);
  Colour backColor_ = SystemColour(kColorBtnFace);
  uint32_t style_ = 0;
  uint32_t exStyle_ = 0;
  int32_t id_ = 0;
  intptr_t userData_ = 0;
  bool scalePixels_ = false;
  WndProc proc_ = nullptr;
};

// The class procedure of every window: hands the message to the window's class behaviour.
intptr_t ClassWindowProc(Hwnd hwnd, uint32_t message, uintptr_t wParam, intptr_t lParam);

}  // namespace QUARLO::Veldra::Platform::Ui
