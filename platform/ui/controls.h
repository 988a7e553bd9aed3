// The standard controls of the forms runtime: text box, combo box (and its edit field), list box,
// check box, command button, label, frame, line, picture box, image and vertical scroll bar, with
// the properties, messages and input behaviour the form engine uses. Not thread-safe: owned by
// their form, used on the thread of its window system.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/gdi.h"
#include "platform/ui/window.h"

namespace QUARLO::Veldra::Platform::Ui {

// A single- or multi-line text box. Caret and selection are byte offsets into the UTF-8 text,
// always on character boundaries.
class TextBox : public Window {
 public:
  explicit TextBox(Form& form);

  [[nodiscard]] const std::string& Text() const { return text_; }
  // Sets the text; raises Change when it differs. The caret goes to the start.
  void SetText(const std::string& text);
  [[nodiscard]] bool MultiLine() const { return multiLine_; }
  void SetMultiLine(bool on) { multiLine_ = on; }
  [[nodiscard]] bool Locked() const { return locked_; }
  void SetLocked(bool on) { locked_ = on; }
  // 0 for no limit.
  [[nodiscard]] int32_t MaxLength() const { return maxLength_; }
  void SetMaxLength(int32_t length) { maxLength_ = length < 0 ? 0 : length; }
  // The character shown for every character ("" shows the text).
  [[nodiscard]] const std::string& PasswordChar() const { return passwordChar_; }
  void SetPasswordChar(const std::string& c) { passwordChar_ = c; }
  [[nodiscard]] int32_t SelStart() const { return selStart_; }
  void SetSelStart(int32_t position);
  [[nodiscard]] int32_t SelLength() const { return selLength_; }
  void SetSelLength(int32_t length);
  [[nodiscard]] std::string SelText() const;
  // Replaces the selection (raises Change when the text changes).
  void SetSelText(const std::string& text);
  // The caret: the end of the selection where typing goes on.
  [[nodiscard]] int32_t CaretPosition() const { return caret_; }

  [[nodiscard]] std::string WindowText() const override { return text_; }
  void SetWindowText(const std::string& text) override { SetText(text); }
  [[nodiscard]] bool CanTakeFocus() const override { return true; }
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  void OnKeyDown(int vk, int16_t shift) override;
  void OnChar(uint32_t character) override;

 private:
  void Select(int32_t anchor, int32_t caret);
  void ReplaceSelection(const std::string& text);
  bool multiLine_ = false;
  bool locked_ = false;
  int32_t maxLength_ = 0;
  std::string passwordChar_;
  int32_t selStart_ = 0;
  int32_t selLength_ = 0;
  int32_t caret_ = 0;
};

class ComboBox;

// The edit field of a dropdown combo box (class "Edit"): it holds the keyboard focus while the
// combo box has it and hands its input to the combo box.
class ComboEdit : public Window {
 public:
  ComboEdit(Form& form, ComboBox& combo);
  [[nodiscard]] ComboBox& Combo() const { return combo_; }
  [[nodiscard]] Window* EventTarget() override;
  [[nodiscard]] std::string WindowText() const override;
  void SetWindowText(const std::string& text) override;
  [[nodiscard]] bool CanTakeFocus() const override { return true; }
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 protected:
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnKeyDown(int vk, int16_t shift) override;
  void OnChar(uint32_t character) override;

 private:
  ComboBox& combo_;
};

// What a combo box and a list box share: their entries (text, item data and, in a list box, the
// selection mark), the entry with the caret, the newest entry's position, and the messages that
// read and change entries.
class ListControl : public Window {
 public:
  // Adds an entry at the end or at `index`; the new entry's position is NewIndex.
  void AddItem(const std::string& text, int32_t index = -1);
  void RemoveItem(int32_t index);
  void Clear();
  [[nodiscard]] int32_t ListCount() const { return static_cast<int32_t>(items_.size()); }
  [[nodiscard]] const std::string& List(int32_t index) const;
  void SetList(int32_t index, const std::string& text);
  [[nodiscard]] int32_t ItemData(int32_t index) const;
  void SetItemData(int32_t index, int32_t value);
  [[nodiscard]] int32_t NewIndex() const { return newIndex_; }
  // The first entry from `start` + 1 on (wrapping) equal to the text (exact) or beginning with it,
  // letter case ignored; -1 when none (CB_FINDSTRINGEXACT, CB_FINDSTRING).
  [[nodiscard]] int32_t FindString(const std::string& text, int32_t start, bool exact) const;

 protected:
  struct Item {
    std::string text;
    int32_t data = 0;
    bool selected = false;
  };
  // The codes under which a control receives the entry messages both controls answer alike.
  struct EntryMessages {
    uint32_t addString;
    uint32_t insertString;
    uint32_t deleteString;
    uint32_t resetContent;
    uint32_t getCount;
    uint32_t getText;
    uint32_t getTextLen;
    uint32_t findString;
    uint32_t findStringExact;
    uint32_t getItemData;
    uint32_t setItemData;
  };

  ListControl(Kind kind, Form& form, std::string className);
  // Answers an entry message (-1 for an index out of range); nothing for any other message.
  [[nodiscard]] std::optional<intptr_t> EntryMessage(const EntryMessages& codes, uint32_t message,
                                                     uintptr_t wParam, intptr_t lParam);
  // What a control keeps beside the entries follows an entry added at `at`, an entry removed
  // from `index` and a cleared list.
  virtual void OnItemAdded(int32_t) {}
  virtual void OnItemRemoved(int32_t) {}
  virtual void OnCleared() {}
  void CheckIndex(int32_t index) const;
  std::vector<Item> items_;
  int32_t listIndex_ = -1;
  int32_t newIndex_ = -1;
};

// A combo box: style 0 dropdown combo (typed text, with an edit field) or 2 dropdown list.
class ComboBox : public ListControl {
 public:
  static constexpr int16_t kDropdownCombo = 0;
  static constexpr int16_t kDropdownList = 2;

  explicit ComboBox(Form& form);
  ~ComboBox() override;

  [[nodiscard]] int16_t Style() const { return comboStyle_; }
  void SetStyle(int16_t style);
  [[nodiscard]] ComboEdit* Edit() const { return edit_; }
  // The text shown: the typed text of a dropdown combo, the selected entry of a dropdown list.
  [[nodiscard]] std::string Text() const;
  // Dropdown combo: sets the typed text (Change when it differs). Dropdown list: selects the entry
  // with exactly that text (Click), throws UiError 383 when there is none.
  void SetText(const std::string& text);
  [[nodiscard]] int32_t ListIndex() const { return listIndex_; }
  // Selects an entry (-1 none) and raises Click when the selection changes.
  void SetListIndex(int32_t index);
  [[nodiscard]] bool Locked() const { return locked_; }
  void SetLocked(bool on) { locked_ = on; }
  [[nodiscard]] int32_t DroppedWidth() const;
  [[nodiscard]] bool DroppedDown() const { return dropped_; }
  // Drops the list down or closes it.
  void SetDropped(bool dropped);
  // The dropped list's rectangle in the combo box's client pixels (below the box), and the height
  // of one entry.
  [[nodiscard]] RectPx DropRect() const;
  [[nodiscard]] int32_t ItemHeight() const;

  [[nodiscard]] std::string WindowText() const override { return Text(); }
  void SetWindowText(const std::string& text) override;
  [[nodiscard]] bool CanTakeFocus() const override { return true; }
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  void SetFont(const FontSpec& font) override;

  // Input that reaches the combo box through its edit field.
  void EditKeyDown(int vk, int16_t shift);
  void EditChar(uint32_t character);
  // The user picks an entry with the mouse from the dropped list (Click when it changes).
  void PickItem(int32_t index);
  // Edit selection of a dropdown combo (caret and selection in its text).
  [[nodiscard]] int32_t EditSelStart() const { return selStart_; }
  [[nodiscard]] int32_t EditSelLength() const { return selLength_; }
  void SetEditSelection(int32_t start, int32_t length);

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  // Click comes from choosing an entry, not from the mouse button's release.
  void OnMouseUp(int16_t, int16_t, PointPx) override {}
  void OnKeyDown(int vk, int16_t shift) override;
  void OnChar(uint32_t character) override;
  void OnBoundsChanged() override;
  void OnCreated() override;
  void OnDestroying() override;
  void OnCleared() override;

 private:
  void SetTyped(const std::string& text, bool raiseChange);
  void SelectQuietly(int32_t index);
  int16_t comboStyle_ = kDropdownCombo;
  ComboEdit* edit_ = nullptr;
  std::unique_ptr<ComboEdit> ownedEdit_;
  std::string typed_;
  int32_t selStart_ = 0;
  int32_t selLength_ = 0;
  bool locked_ = false;
  int32_t droppedWidth_ = 0;
  bool dropped_ = false;
};

// A list box with single (MultiSelect 0), simple (1) or extended (2) selection.
class ListBox : public ListControl {
 public:
  explicit ListBox(Form& form);

  // The entry with the caret (the selected entry of a single-selection list); -1 for none.
  [[nodiscard]] int32_t ListIndex() const { return listIndex_; }
  // Moves the caret there (and selects it in a single-selection list); Click when it changes.
  void SetListIndex(int32_t index);
  [[nodiscard]] int16_t MultiSelect() const { return multiSelect_; }
  void SetMultiSelect(int16_t mode) { multiSelect_ = mode; }
  [[nodiscard]] bool Selected(int32_t index) const;
  // Selects or deselects an entry; Click when that changes anything.
  void SetSelected(int32_t index, bool selected);
  [[nodiscard]] int32_t SelCount() const;
  [[nodiscard]] int32_t TopIndex() const { return topIndex_; }
  void SetTopIndex(int32_t index);
  // The entry under a client point (-1 for none) and the height of one entry in pixels.
  [[nodiscard]] int32_t ItemAt(PointPx at) const;
  [[nodiscard]] int32_t ItemHeight() const;

  [[nodiscard]] std::string WindowText() const override;
  [[nodiscard]] bool CanTakeFocus() const override { return true; }
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  // Click comes from the selection, on the button's press.
  void OnMouseUp(int16_t, int16_t, PointPx) override {}
  void OnKeyDown(int vk, int16_t shift) override;
  void OnChar(uint32_t character) override;
  void OnItemAdded(int32_t at) override;
  void OnItemRemoved(int32_t index) override;
  void OnCleared() override;

 private:
  void MoveCaretByUser(int32_t index, int16_t shift);
  int32_t anchor_ = -1;
  int32_t topIndex_ = 0;
  int16_t multiSelect_ = 0;
};

// A check box: Value 0 unchecked, 1 checked, 2 greyed.
class CheckBox : public Window {
 public:
  explicit CheckBox(Form& form);
  [[nodiscard]] const std::string& Caption() const { return text_; }
  void SetCaption(const std::string& caption) { SetWindowText(caption); }
  [[nodiscard]] int16_t Value() const { return value_; }
  // Raises Click when the value changes.
  void SetValue(int16_t value);
  [[nodiscard]] bool CanTakeFocus() const override { return true; }
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;
  // A click of the user: toggles and raises Click.
  void Toggle();

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseUp(int16_t button, int16_t shift, PointPx at) override;
  void OnDoubleClick(int16_t button, int16_t shift, PointPx at) override;
  void OnKeyUp(int vk, int16_t shift) override;

 private:
  int16_t value_ = 0;
};

// A command button; "&" in its caption marks its accelerator.
class CommandButton : public Window {
 public:
  explicit CommandButton(Form& form);
  ~CommandButton() override;
  [[nodiscard]] const std::string& Caption() const { return text_; }
  void SetCaption(const std::string& caption) { SetWindowText(caption); }
  [[nodiscard]] bool Default() const { return default_; }
  // One button of a form is its default button (Enter) and one its cancel button (Esc).
  void SetDefault(bool on);
  [[nodiscard]] bool Cancel() const { return cancel_; }
  void SetCancel(bool on);
  [[nodiscard]] const Picture& GetPicture() const { return picture_; }
  void SetPicture(Picture picture) { picture_ = std::move(picture); }
  // Value = True of the forms runtime: raises Click.
  void PerformClick();
  [[nodiscard]] bool Pressed() const { return pressed_; }
  [[nodiscard]] bool CanTakeFocus() const override { return true; }
  intptr_t WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) override;

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  void OnMouseUp(int16_t button, int16_t shift, PointPx at) override;
  void OnDoubleClick(int16_t button, int16_t shift, PointPx at) override;
  void OnKeyDown(int vk, int16_t shift) override;
  void OnKeyUp(int vk, int16_t shift) override;

 private:
  bool default_ = false;
  bool cancel_ = false;
  bool pressed_ = false;
  Picture picture_;
};

// A windowless label. AutoSize fits the label to its caption (WordWrap keeps the width and grows
// the height).
class Label : public Window {
 public:
  explicit Label(Form& form);
  [[nodiscard]] const std::string& Caption() const { return text_; }
  void SetCaption(const std::string& caption) { SetWindowText(caption); }
  void SetWindowText(const std::string& text) override;
  void SetFont(const FontSpec& font) override;
  [[nodiscard]] bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool on);
  [[nodiscard]] bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool on);
  // 0 left, 1 right, 2 centre.
  [[nodiscard]] int16_t Alignment() const { return alignment_; }
  void SetAlignment(int16_t alignment) { alignment_ = alignment; }
  // 0 transparent, 1 opaque.
  [[nodiscard]] int16_t BackStyle() const { return backStyle_; }
  void SetBackStyle(int16_t style) { backStyle_ = style; }
  [[nodiscard]] int16_t BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(int16_t style) { borderStyle_ = style; }
  [[nodiscard]] bool UseMnemonic() const { return useMnemonic_; }
  void SetUseMnemonic(bool on) { useMnemonic_ = on; }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;

 private:
  void Fit();
  bool autoSize_ = false;
  bool wordWrap_ = false;
  int16_t alignment_ = 0;
  int16_t backStyle_ = 1;
  int16_t borderStyle_ = 0;
  bool useMnemonic_ = true;
};

// A frame: a container with an etched border and a caption.
class Frame : public Window {
 public:
  explicit Frame(Form& form);
  [[nodiscard]] const std::string& Caption() const { return text_; }
  void SetCaption(const std::string& caption) { SetWindowText(caption); }
  [[nodiscard]] int16_t BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(int16_t style) { borderStyle_ = style; }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;

 private:
  int16_t borderStyle_ = 1;
};

// A windowless line from (X1, Y1) to (X2, Y2), in twips of its container.
class Line : public Window {
 public:
  explicit Line(Form& form);
  [[nodiscard]] double X1() const { return PixelsToTwipsExact(p1_.x); }
  [[nodiscard]] double Y1() const { return PixelsToTwipsExact(p1_.y); }
  [[nodiscard]] double X2() const { return PixelsToTwipsExact(p2_.x); }
  [[nodiscard]] double Y2() const { return PixelsToTwipsExact(p2_.y); }
  void SetX1(double twips);
  void SetY1(double twips);
  void SetX2(double twips);
  void SetY2(double twips);
  [[nodiscard]] PointPx From() const { return p1_; }
  [[nodiscard]] PointPx To() const { return p2_; }
  [[nodiscard]] Colour BorderColor() const { return foreColor_; }
  void SetBorderColor(Colour colour) { SetForeColor(colour); }
  [[nodiscard]] int32_t BorderWidth() const { return borderWidth_; }
  void SetBorderWidth(int32_t width) { borderWidth_ = width < 1 ? 1 : width; }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;

 private:
  void Fit();
  PointPx p1_;
  PointPx p2_;
  int32_t borderWidth_ = 1;
};

// A picture box: a container that shows a back colour, a picture and what is drawn on its device
// context (colour swatches, the slider).
class PictureBox : public Window {
 public:
  explicit PictureBox(Form& form);
  [[nodiscard]] const Picture& GetPicture() const { return picture_; }
  void SetPicture(Picture picture);
  // 0 none, 1 fixed single (a sunken 2-pixel border).
  [[nodiscard]] int16_t BorderStyle() const { return borderStyle_; }
  void SetBorderStyle(int16_t style) { borderStyle_ = style; }
  [[nodiscard]] Insets NonClient() const override;
  [[nodiscard]] bool AutoRedraw() const { return autoRedraw_; }
  void SetAutoRedraw(bool on) { autoRedraw_ = on; }
  // 1 twips, 3 pixels (the scale of mouse coordinates).
  [[nodiscard]] int16_t ScaleMode() const { return ScaleInPixels() ? 3 : 1; }
  void SetScaleMode(int16_t mode) { SetScaleInPixels(mode == 3); }
  // The device context of its drawing surface.
  [[nodiscard]] Hdc hDC();
  // Clears what was drawn on it.
  void Cls();
  [[nodiscard]] bool CanTakeFocus() const override { return true; }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;

 private:
  Picture picture_;
  int16_t borderStyle_ = 1;
  bool autoRedraw_ = false;
  Hdc hdc_ = 0;
};

// A windowless image (button faces, icons).
class Image : public Window {
 public:
  explicit Image(Form& form);
  [[nodiscard]] const Picture& GetPicture() const { return picture_; }
  void SetPicture(Picture picture);
  [[nodiscard]] bool Stretch() const { return stretch_; }
  void SetStretch(bool on) { stretch_ = on; }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;

 private:
  Picture picture_;
  bool stretch_ = false;
};

// A vertical scroll bar (class "ThunderRT6VScrollBar").
class VScrollBar : public Window {
 public:
  explicit VScrollBar(Form& form);
  [[nodiscard]] int32_t Value() const { return value_; }
  // Raises Change when the value changes; throws UiError 380 outside Min..Max.
  void SetValue(int32_t value);
  [[nodiscard]] int32_t Min() const { return min_; }
  void SetMin(int32_t value);
  [[nodiscard]] int32_t Max() const { return max_; }
  void SetMax(int32_t value);
  [[nodiscard]] int32_t SmallChange() const { return smallChange_; }
  void SetSmallChange(int32_t value) { smallChange_ = value; }
  [[nodiscard]] int32_t LargeChange() const { return largeChange_; }
  void SetLargeChange(int32_t value) { largeChange_ = value; }
  // The user drags the thumb to a value: Scroll, then Change.
  void DragTo(int32_t value);
  // The thumb's rectangle in client pixels.
  [[nodiscard]] RectPx ThumbRect() const;
  [[nodiscard]] bool CanTakeFocus() const override { return true; }

 protected:
  void CopyDesign(const Window& from) override;
  [[nodiscard]] std::unique_ptr<Window> CreateSame(Form& form) const override;
  void OnMouseDown(int16_t button, int16_t shift, PointPx at) override;
  void OnMouseUp(int16_t, int16_t, PointPx) override {}
  void OnKeyDown(int vk, int16_t shift) override;

 private:
  void StepBy(int32_t delta);
  int32_t value_ = 0;
  int32_t min_ = 0;
  int32_t max_ = 32767;
  int32_t smallChange_ = 1;
  int32_t largeChange_ = 1;
};

}  // namespace QUARLO::Veldra::Platform::Ui
