/*
 * Implements the standard form controls on top of Window: text box, combo box with its embedded
 * edit window, list box, buttons, label, frame, line, pictures and a vertical scroll bar. Input
 * arrives through WindowProc and the On... handlers, which change the fields, invalidate the
 * window and then raise the form's event. Text is UTF-8 and positions in it are byte offsets;
 * EditState does the editing for text boxes and combo boxes directly on the owner's fields. Both
 * list controls share ListControl, which keeps the entries and answers the entry messages through
 * a table of message codes. Selecting an entry by message is silent, while the property setters
 * and user input raise Click.
 */
#include "platform/ui/controls.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <utility>

#include "platform/ui/form.h"
#include "platform/ui/gdi_table.h"
#include "platform/ui/text_engine.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Platform::Ui {
namespace {

// ----- UTF-8 text editing shared by text boxes and the edit field of combo boxes -----

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Clamps a position into the text and moves it back to the first byte of its character, so that no
// edit splits a UTF-8 sequence. In "aé" (bytes 61 C3 A9) position 2 becomes 1, while 3, the end of
// the text, stays 3.
int32_t Snap(const std::string& text, int32_t position) {
  int32_t p = std::clamp<int32_t>(position, 0, static_cast<int32_t>(text.size()));
  while (p > 0 && p < static_cast<int32_t>(text.size()) &&
         IsContinuation(text[static_cast<size_t>(p)])) {
    --p;
  }
  return p;
}

// The position after the character at `position`. CR LF counts as one step, so the caret cannot
// stop between the two: in "a\r\nb" position 1 leads to 3. At or past the end the answer is the
// text size.
int32_t NextChar(const std::string& text, int32_t position) {
  const int32_t size = static_cast<int32_t>(text.size());
  if (position >= size) return size;
  if (text[static_cast<size_t>(position)] == '\r' && position + 1 < size &&
      text[static_cast<size_t>(position) + 1] == '\n') {
    return position + 2;
  }
  int32_t p = position + 1;
  while (p < size && IsContinuation(text[static_cast<size_t>(p)])) ++p;
  return p;
}

// Mirror of NextChar: steps back over a whole CR LF or over the continuation bytes of one
// character. In "a\r\nb" position 3 leads to 1; at 0 it stays 0.
int32_t PreviousChar(const std::string& text, int32_t position) {
  if (position <= 0) return 0;
  if (position >= 2 && text[static_cast<size_t>(position) - 1] == '\n' &&
      text[static_cast<size_t>(position) - 2] == '\r') {
    return position - 2;
  }
  int32_t p = position - 1;
  while (p > 0 && IsContinuation(text[static_cast<size_t>(p)])) --p;
  return p;
}

// Counts characters by skipping UTF-8 continuation bytes. Unlike the caret steps, it counts CR LF
// as two characters.
int32_t CharCount(const std::string& text) {
  int32_t count = 0;
  for (char c : text) {
    if (!IsContinuation(c)) ++count;
  }
  return count;
}

// A line starts just after the nearest LF before the position, or at 0 on the first line.
int32_t LineStart(const std::string& text, int32_t position) {
  int32_t p = position;
  while (p > 0 && text[static_cast<size_t>(p) - 1] != '\n') --p;
  return p;
}

// Stops in front of the CR or LF, so the line break is not part of the line. A position already at
// a break is its own line end.
int32_t LineEnd(const std::string& text, int32_t position) {
  int32_t p = position;
  const int32_t size = static_cast<int32_t>(text.size());
  while (p < size && text[static_cast<size_t>(p)] != '\r' && text[static_cast<size_t>(p)] != '\n') {
    ++p;
  }
  return p;
}

// The caret, selection and text of an edit field.
struct EditState {
  // References to the control's own fields: each edit takes effect there at once, and an EditState
  // must not outlive the variables it was built from.
  std::string& text;
  int32_t& selStart;
  int32_t& selLength;
  int32_t& caret;

  // The end of the selection opposite the caret, which stays put while Shift extends it. With
  // selStart 2 and selLength 3, a caret at 2 gives 5 and a caret at 5 gives 2.
  [[nodiscard]] int32_t Anchor() const {
    return caret == selStart ? selStart + selLength : selStart;
  }
  // The two ends may come in either order; the caret goes to `to`. Select(5, 2) gives selStart 2,
  // selLength 3 and the caret at 2. Both ends are snapped before the length is taken, so the
  // selection covers whole characters.
  void Select(int32_t anchor, int32_t to) {
    anchor = Snap(text, anchor);
    to = Snap(text, to);
    selStart = std::min(anchor, to);
    selLength = std::abs(to - anchor);
    caret = to;
  }
  // Moves the caret for a navigation key; false for other keys.
  bool Navigate(int vk, int16_t shift, bool multiLine) {
    int32_t to = caret;
    switch (vk) {
      case Vk::kLeft:
        // Without Shift, an existing selection collapses to its near edge instead of the caret
        // moving on by one character. Right does the same with the far edge.
        to = (selLength > 0 && (shift & kShiftMask) == 0) ? selStart : PreviousChar(text, caret);
        break;
      case Vk::kRight:
        to = (selLength > 0 && (shift & kShiftMask) == 0) ? selStart + selLength
                                                          : NextChar(text, caret);
        break;
      case Vk::kHome:
        // Home and End stay within the line only in a multi-line field without Ctrl; otherwise
        // they go to the ends of the whole text.
        to = multiLine && (shift & kCtrlMask) == 0 ? LineStart(text, caret) : 0;
        break;
      case Vk::kEnd:
        to = multiLine && (shift & kCtrlMask) == 0 ? LineEnd(text, caret)
                                                   : static_cast<int32_t>(text.size());
        break;
      case Vk::kUp:
      case Vk::kDown: {
        // False leaves the arrow unhandled in a single-line field, so the caller can go on with
        // the key.
        if (!multiLine) return false;
        const int32_t start = LineStart(text, caret);
        // The column is counted in bytes. In a line with other characters it may fall inside one,
        // which Select corrects by snapping.
        const int32_t column = caret - start;
        if (vk == Vk::kUp) {
          // On the first line Up counts as handled but changes nothing, not even the selection.
          // Down on the last line behaves the same.
          if (start == 0) return true;
          // PreviousChar steps over the line break to the end of the line above. In "abcd\r\nef"
          // with the caret at 8, start is 6, column 2, previousStart 0 and previousEnd 4, so the
          // caret goes to 2.
          const int32_t previousStart = LineStart(text, PreviousChar(text, start));
          const int32_t previousEnd = LineEnd(text, previousStart);
          to = std::min(previousStart + column, previousEnd);
        } else {
          const int32_t end = LineEnd(text, caret);
          if (end >= static_cast<int32_t>(text.size())) return true;
          // The next line starts after the whole break. In "abcd\r\nef" with the caret at 4,
          // nextStart is 6; column 4 would be 10, and the shorter line limits it to 8.
          const int32_t nextStart = NextChar(text, end);
          to = std::min(nextStart + column, LineEnd(text, nextStart));
        }
        break;
      }
      default:
        return false;
    }
    // Without Shift both ends are equal, which empties the selection. With Shift, Anchor is worked
    // out from the old fields before Select overwrites them.
    Select((shift & kShiftMask) != 0 ? Anchor() : to, to);
    return true;
  }
  // Every text change by typing, erasing or pasting over the selection ends here. It needs a
  // selection that lies within the text; an empty one makes it a plain insertion. Afterwards the
  // selection is empty and the caret stands behind the new text.
  void Replace(const std::string& with) {
    text.replace(static_cast<size_t>(selStart), static_cast<size_t>(selLength), with);
    caret = selStart + static_cast<int32_t>(with.size());
    selStart = caret;
    selLength = 0;
  }
  // Delete (forward) or Backspace; false when nothing changed.
  bool Erase(bool forward) {
    // With nothing selected, the character beside the caret is made the selection first, so
    // Replace removes it the same way as selected text. A CR LF goes as a whole. At the end
    // (Delete) or start (Backspace) of the text nothing is left to erase.
    if (selLength == 0) {
      if (forward) {
        if (caret >= static_cast<int32_t>(text.size())) return false;
        selStart = caret;
        selLength = NextChar(text, caret) - caret;
      } else {
        if (caret == 0) return false;
        selStart = PreviousChar(text, caret);
        selLength = caret - selStart;
      }
    }
    Replace("");
    return true;
  }
  // Types a character (CR becomes CR LF in a multi-line field); false when refused.
  bool Type(uint32_t character, bool multiLine, int32_t maxLength) {
    std::string typed;
    // The line break is stored as CR LF, the pair NextChar and PreviousChar treat as one step. The
    // other control characters are refused below, so Backspace has to be handled by the caller
    // before Type.
    if (character == '\r' || character == '\n') {
      if (!multiLine) return false;
      typed = "\r\n";
    } else if (character < 32 || character == 127) {
      return false;
    } else {
      typed = EncodeUtf8(character);
    }
    // A limit of 0 or less means none. The limit counts characters, not bytes, and the selected
    // text gives its room back: with limit 5, "abcde" and two characters selected, 5 - 2 + 1 = 4
    // fits. A line break needs room for two.
    if (maxLength > 0) {
      const std::string selected =
          text.substr(static_cast<size_t>(selStart), static_cast<size_t>(selLength));
      if (CharCount(text) - CharCount(selected) + CharCount(typed) > maxLength) return false;
    }
    Replace(typed);
    return true;
  }
};

// Compares byte by byte, so texts of different byte length are never equal. The cast to unsigned
// char is needed because tolower is undefined for negative values, which bytes above 127 can be in
// a plain char.
bool EqualNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// An empty prefix matches every text.
bool StartsNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

// The first entry after `start` (wrapping) that equals the text or begins with it; -1 for none.
template <class Items>
int32_t FindIn(const Items& items, const std::string& text, int32_t start, bool exact) {
  const int32_t count = static_cast<int32_t>(items.size());
  if (count == 0) return -1;
  // A start outside the list, such as -1, makes the search begin at entry 0.
  const int32_t from = start < 0 || start >= count ? -1 : start;
  // Runs `count` steps so that the start entry itself is tested last. With 3 entries and start 1
  // the order is 2, 0, 1; with start -1 it is 0, 1, 2.
  for (int32_t step = 1; step <= count; ++step) {
    const int32_t i = (from + step) % count;
    const std::string& entry = items[static_cast<size_t>(i)].text;
    if (exact ? EqualNoCase(entry, text) : StartsNoCase(entry, text)) return i;
  }
  return -1;
}

// Copies the text with its terminating zero and answers the length without it. The size of the
// buffer is not known here: the caller must provide at least the length plus one byte.
intptr_t CopyOut(const std::string& text, intptr_t buffer) {
  if (buffer == 0) return kCbErr;
  std::memcpy(reinterpret_cast<char*>(buffer), text.c_str(), text.size() + 1);
  return static_cast<intptr_t>(text.size());
}

// Treats a null argument as empty text, because building a std::string from a null pointer is
// undefined.
const char* TextArg(intptr_t lParam) {
  return lParam != 0 ? reinterpret_cast<const char*>(lParam) : "";
}

[[noreturn]] void BadIndex() { throw UiError(381, "Invalid property array index"); }

}  // namespace

// ===== TextBox =====

TextBox::TextBox(Form& form)
    : Window(Kind::kTextBox, &form, form.System(), "ThunderRT6TextBox", true) {
  backColor_ = SystemColour(kColorWindow);
  foreColor_ = SystemColour(kColorWindowText);
  bounds_ = RectPx{0, 0, 100, 21};
}

// Setting the same text again leaves the caret alone and raises nothing. New text puts the caret
// at the start. The fields are complete before Change is raised, so a handler may read or set the
// text. maxLength_ is not applied here; it limits typing.
void TextBox::SetText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  selStart_ = 0;
  selLength_ = 0;
  caret_ = 0;
  Invalidate();
  Raise(Ev::kChange);
}

void TextBox::Select(int32_t anchor, int32_t caret) {
  EditState{text_, selStart_, selLength_, caret_}.Select(anchor, caret);
  Invalidate();
}

// A negative position is an error, but one past the end is cut to the end. Any selection is
// dropped.
void TextBox::SetSelStart(int32_t position) {
  if (position < 0) throw UiError(380, "Invalid property value");
  const int32_t p = Snap(text_, position);
  Select(p, p);
}

// Keeps the start and moves the caret to the new end. In a text of 5 bytes with the start at 2, a
// length of 10 ends at 5 and selects 3.
void TextBox::SetSelLength(int32_t length) {
  if (length < 0) throw UiError(380, "Invalid property value");
  Select(selStart_, Snap(text_, selStart_ + length));
}

std::string TextBox::SelText() const {
  return text_.substr(static_cast<size_t>(selStart_), static_cast<size_t>(selLength_));
}

void TextBox::SetSelText(const std::string& text) { ReplaceSelection(text); }

// The copy of the old text decides about the event: replacing a selection by the same text moves
// the caret but raises no Change.
void TextBox::ReplaceSelection(const std::string& text) {
  const std::string before = text_;
  EditState{text_, selStart_, selLength_, caret_}.Replace(text);
  Invalidate();
  if (text_ != before) Raise(Ev::kChange);
}

intptr_t TextBox::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    // Either pointer may be null. They receive the full 32-bit positions, while the answer packs
    // both into one value.
    case Msg::kEmGetSel:
      if (wParam != 0) *reinterpret_cast<uint32_t*>(wParam) = static_cast<uint32_t>(selStart_);
      if (lParam != 0) {
        *reinterpret_cast<uint32_t*>(lParam) = static_cast<uint32_t>(selStart_ + selLength_);
      }
      return MakeLParam(selStart_, selStart_ + selLength_);
    case Msg::kEmSetSel: {
      // The cast by way of the signed type brings a -1 sent in the unsigned wParam back as -1,
      // which the test below depends on.
      const auto start = static_cast<int32_t>(static_cast<intptr_t>(wParam));
      const auto end = static_cast<int32_t>(lParam);
      // A negative start drops the selection at the caret, and a negative end stands for the end
      // of the text: 0 and -1 select everything. Nothing is raised.
      if (start < 0) {
        Select(caret_, caret_);
      } else {
        Select(start, end < 0 ? static_cast<int32_t>(text_.size()) : end);
      }
      return 0;
    }
    case Msg::kEmSetLimitText:
      // Affects later typing only; text that is already longer is not cut.
      maxLength_ = static_cast<int32_t>(wParam);
      return 0;
    case Msg::kEmSetReadOnly:
      locked_ = wParam != 0;
      return 1;
    default:
      return Window::WindowProc(message, wParam, lParam);
  }
}

// `from` must be a TextBox, since the cast is not checked. Selection and caret are not taken over
// here.
void TextBox::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  const auto& source = static_cast<const TextBox&>(from);
  multiLine_ = source.multiLine_;
  locked_ = source.locked_;
  maxLength_ = source.maxLength_;
  passwordChar_ = source.passwordChar_;
}

std::unique_ptr<Window> TextBox::CreateSame(Form& form) const {
  return std::make_unique<TextBox>(form);
}

void TextBox::OnMouseDown(int16_t button, int16_t shift, PointPx at) {
  if (button != kLeftButton) return;
  std::string shown = text_;
  // The click must be measured against what is drawn. Mask characters have other widths than the
  // hidden text, so the layout gets one mask per character.
  if (!passwordChar_.empty()) {
    shown.clear();
    for (int32_t i = CharCount(text_); i > 0; --i) shown += passwordChar_;
  }
  // The text is inset by 3 pixels on each side: the wrap width is the client width less 6, and the
  // point is shifted by 3 before the lookup. A single-line box passes 0 instead of a wrap width.
  const Detail::Layout layout(font_, shown, multiLine_ ? std::max(1, ClientSize().cx - 6) : 0);
  int32_t index = layout.IndexAt(at.x - 3, at.y - 3);
  if (!passwordChar_.empty()) {
    // Map the index in the masked text to the same character of the real text.
    const int32_t characters = CharCount(shown.substr(0, static_cast<size_t>(index)));
    // Walks as many characters through the real text as there are masks before the click. For
    // "aéb" and two masks, p goes 0, 1, 3, which is just before the b.
    int32_t p = 0;
    for (int32_t i = 0; i < characters; ++i) p = NextChar(text_, p);
    index = p;
  }
  // A click with Shift extends from the old anchor; a plain click starts a new, empty selection.
  const int32_t anchor =
      (shift & kShiftMask) != 0 ? EditState{text_, selStart_, selLength_, caret_}.Anchor() : index;
  Select(anchor, index);
}

// A locked box still allows moving and selecting; only Delete is held back. Backspace arrives in
// OnChar instead.
void TextBox::OnKeyDown(int vk, int16_t shift) {
  EditState edit{text_, selStart_, selLength_, caret_};
  if (edit.Navigate(vk, shift, multiLine_)) {
    Invalidate();
    return;
  }
  if (vk == Vk::kDelete && !locked_) {
    if (edit.Erase(true)) {
      Invalidate();
      Raise(Ev::kChange);
    }
  }
}

void TextBox::OnChar(uint32_t character) {
  if (locked_) return;
  EditState edit{text_, selStart_, selLength_, caret_};
  bool changed = false;
  // 8 is Backspace. It must be taken out here, because Type refuses control characters.
  if (character == 8) {
    changed = edit.Erase(false);
  } else {
    changed = edit.Type(character, multiLine_, maxLength_);
  }
  Invalidate();
  if (changed) Raise(Ev::kChange);
}

// ===== ComboEdit =====

ComboEdit::ComboEdit(Form& form, ComboBox& combo)
    : Window(Kind::kComboEdit, &form, form.System(), "Edit", true), combo_(combo) {
  backColor_ = SystemColour(kColorWindow);
  foreColor_ = SystemColour(kColorWindowText);
  exStyle_ = 0;
}

// Events of the edit window belong to the combo box, so the form deals with one control.
Window* ComboEdit::EventTarget() { return &combo_; }

// The edit window holds no text of its own; reading and writing go to the combo box, which keeps
// text and selection.
std::string ComboEdit::WindowText() const { return combo_.Text(); }

void ComboEdit::SetWindowText(const std::string& text) { combo_.SetText(text); }

intptr_t ComboEdit::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case Msg::kLButtonDown:
    case Msg::kLButtonUp:
    case Msg::kLButtonDblClk:
    case Msg::kRButtonDown:
    case Msg::kRButtonUp:
    case Msg::kMouseMove: {
      // The combo box expects points in its own client area, so the edit's offset within it is
      // added. With the edit at (3, 3), a click at (10, 5) is passed on as (13, 8).
      const PointPx at{LowWord(lParam) + bounds_.left, HighWord(lParam) + bounds_.top};
      return combo_.Send(message, wParam, MakeLParam(at.x, at.y));
    }
    case Msg::kEmGetSel:
      return MakeLParam(combo_.EditSelStart(), combo_.EditSelStart() + combo_.EditSelLength());
    case Msg::kEmSetSel: {
      const auto start = static_cast<int32_t>(static_cast<intptr_t>(wParam));
      const auto end = static_cast<int32_t>(lParam);
      const int32_t size = static_cast<int32_t>(combo_.Text().size());
      // A negative start leaves the selection as it is; a negative end means the end of the text.
      // With 5 bytes of text, start 1 and end 9 stop at 5 and give length 4. An end before the
      // start gives an empty selection.
      if (start >= 0) {
        const int32_t stop = end < 0 ? size : std::min(end, size);
        combo_.SetEditSelection(start, std::max(0, stop - start));
      }
      return 0;
    }
    default:
      break;
  }
  const intptr_t result = Window::WindowProc(message, wParam, lParam);
  return result;
}

void ComboEdit::OnKeyDown(int vk, int16_t shift) { combo_.EditKeyDown(vk, shift); }

void ComboEdit::OnChar(uint32_t character) { combo_.EditChar(character); }

// An edit field cannot exist without its combo box; ComboBox::OnCreated is what makes one.
std::unique_ptr<Window> ComboEdit::CreateSame(Form&) const {
  throw UiError(5, "Invalid procedure call or argument");
}

// ===== ListControl =====

ListControl::ListControl(Kind kind, Form& form, std::string className)
    : Window(kind, &form, form.System(), std::move(className), true) {}

// Entries count from 0. AddItem and RemoveItem do not use this check, because they report a bad
// index as error 5 instead of 381.
void ListControl::CheckIndex(int32_t index) const {
  if (index < 0 || index >= ListCount()) BadIndex();
}

void ListControl::AddItem(const std::string& text, int32_t index) {
  // -1 and ListCount() both append; an index in between inserts before that entry.
  if (index > ListCount() || index < -1) throw UiError(5, "Invalid procedure call or argument");
  const int32_t at = index < 0 ? ListCount() : index;
  items_.insert(items_.begin() + at, Item{text, 0, false});
  newIndex_ = at;
  // The selection stays with its entry: with listIndex_ 2, inserting at 1 moves it to 3. No
  // selection (-1) is never moved, since `at` is at least 0.
  if (listIndex_ >= at) ++listIndex_;
  OnItemAdded(at);
  Invalidate();
}

void ListControl::RemoveItem(int32_t index) {
  if (index < 0 || index >= ListCount()) throw UiError(5, "Invalid procedure call or argument");
  items_.erase(items_.begin() + index);
  // Removing the selected entry leaves no selection, and one further down moves up by one. No
  // event is raised in either case.
  if (listIndex_ == index) {
    listIndex_ = -1;
  } else if (listIndex_ > index) {
    --listIndex_;
  }
  // The hook has to run after the erase: ListBox limits its top row by the ListCount() that is now
  // valid.
  OnItemRemoved(index);
  Invalidate();
}

void ListControl::Clear() {
  items_.clear();
  listIndex_ = -1;
  newIndex_ = -1;
  OnCleared();
  Invalidate();
}

const std::string& ListControl::List(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].text;
}

void ListControl::SetList(int32_t index, const std::string& text) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)].text = text;
  Invalidate();
}

int32_t ListControl::ItemData(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].data;
}

void ListControl::SetItemData(int32_t index, int32_t value) {
  CheckIndex(index);
  items_[static_cast<size_t>(index)].data = value;
}

int32_t ListControl::FindString(const std::string& text, int32_t start, bool exact) const {
  return FindIn(items_, text, start, exact);
}

// Serves both list controls: the message numbers differ between them, so they come in `codes` and
// are compared one by one, as a switch needs constants. An empty result means the message is not
// about entries and the caller must handle it; 0 is a real answer.
std::optional<intptr_t> ListControl::EntryMessage(const EntryMessages& codes, uint32_t message,
                                                  uintptr_t wParam, intptr_t lParam) {
  const auto index = static_cast<int32_t>(static_cast<intptr_t>(wParam));
  const bool inRange = index >= 0 && index < ListCount();
  if (message == codes.addString) {
    AddItem(TextArg(lParam));
    return newIndex_;
  }
  if (message == codes.insertString) {
    // The range is checked before the call because AddItem throws for a bad index, while the
    // sender of a message expects an error code. -1 appends.
    if (index > ListCount() || index < -1) return kLbErr;
    AddItem(TextArg(lParam), index);
    return newIndex_;
  }
  if (message == codes.deleteString) {
    if (!inRange) return kLbErr;
    // The answer is the number of entries left.
    RemoveItem(index);
    return ListCount();
  }
  if (message == codes.resetContent) {
    Clear();
    return 0;
  }
  if (message == codes.getCount) return ListCount();
  if (message == codes.getText) {
    return inRange ? CopyOut(items_[static_cast<size_t>(index)].text, lParam) : kLbErr;
  }
  if (message == codes.getTextLen) {
    return inRange ? static_cast<intptr_t>(items_[static_cast<size_t>(index)].text.size()) : kLbErr;
  }
  if (message == codes.findString || message == codes.findStringExact) {
    // wParam is the entry after which the search starts, -1 for the whole list. Unless the exact
    // message was sent, the beginning of an entry is enough.
    const int32_t found = FindString(TextArg(lParam), index, message == codes.findStringExact);
    return found < 0 ? kLbErr : found;
  }
  if (message == codes.getItemData) {
    return inRange ? items_[static_cast<size_t>(index)].data : kLbErr;
  }
  if (message == codes.setItemData) {
    if (!inRange) return kLbErr;
    items_[static_cast<size_t>(index)].data = static_cast<int32_t>(lParam);
    return 0;
  }
  return std::nullopt;
}

// ===== ComboBox =====

ComboBox::ComboBox(Form& form) : ListControl(Kind::kComboBox, form, "ThunderRT6ComboBox") {
  backColor_ = SystemColour(kColorWindow);
  foreColor_ = SystemColour(kColorWindowText);
  // The same height that OnBoundsChanged enforces: one line of the font plus 8 pixels.
  bounds_ = RectPx{0, 0, 120, LineHeight(font_) + 8};
}

ComboBox::~ComboBox() {
  // The window system keeps a plain pointer to the dropped combo box, which would dangle if it
  // were not cleared here.
  if (system_->DroppedCombo() == this) system_->SetDroppedCombo(nullptr);
}

void ComboBox::SetStyle(int16_t style) {
  if (style != kDropdownCombo && style != kDropdownList)
    throw UiError(380, "Invalid property value");
  if (style == comboStyle_) return;
  comboStyle_ = style;
  // Before the window exists the style is just recorded, and OnCreated acts on it later.
  if (!alive_) return;
  // Changing the style of a live control reuses the creation and destruction hooks to add or
  // remove the edit window. comboStyle_ must already be set, since OnCreated tests it.
  if (style == kDropdownCombo) {
    OnCreated();
  } else {
    OnDestroying();
  }
  Invalidate();
}

// Makes the edit window for the style that allows typing; the second test keeps a repeated call
// from making another. The edit is attached to its parent before its handle is created, and edit_
// must be set before OnBoundsChanged, which places the edit only when there is one.
void ComboBox::OnCreated() {
  if (comboStyle_ != kDropdownCombo || edit_ != nullptr) return;
  ownedEdit_ = std::make_unique<ComboEdit>(*form_, *this);
  edit_ = ownedEdit_.get();
  edit_->AttachTo(this, false);
  edit_->CreateHandle();
  OnBoundsChanged();
}

void ComboBox::OnDestroying() {
  if (system_->DroppedCombo() == this) system_->SetDroppedCombo(nullptr);
  if (edit_ == nullptr) return;
  // The focus is taken away while the edit still has its handle, so the window system is not left
  // with the focus on a destroyed window.
  if (system_->FocusHandle() == edit_->hWnd()) system_->SetFocus(nullptr);
  edit_->DestroyHandle();
  edit_->Detach();
  // Ownership goes to the window system instead of the edit being deleted here. The edit's
  // handlers call into the combo box, so one of them may still be running when an event leads to
  // this point.
  system_->Bury(std::move(ownedEdit_));
  edit_ = nullptr;
}

// In the typing style the text is independent of the list and need not match an entry. In the list
// style it is the selected entry, or empty when there is none.
std::string ComboBox::Text() const {
  if (comboStyle_ == kDropdownCombo) return typed_;
  return listIndex_ >= 0 ? items_[static_cast<size_t>(listIndex_)].text : std::string();
}

void ComboBox::SetText(const std::string& text) {
  if (comboStyle_ == kDropdownCombo) {
    SetTyped(text, true);
    return;
  }
  // In the list style the text can only choose an entry: the first one equal to it, letter case
  // ignored. This path raises Click through SetListIndex, while the typing style raises Change.
  const int32_t found = FindString(text, -1, true);
  if (found < 0) throw UiError(383, "'Text' property is read-only");
  SetListIndex(found);
}

// Unlike SetText, this ignores the call in the list style instead of throwing.
void ComboBox::SetWindowText(const std::string& text) {
  if (comboStyle_ == kDropdownCombo) SetTyped(text, true);
}

// Puts the caret at the end of the new text and leaves listIndex_ as it is, even if the text
// equals an entry.
void ComboBox::SetTyped(const std::string& text, bool raiseChange) {
  if (typed_ == text) return;
  typed_ = text;
  selStart_ = static_cast<int32_t>(typed_.size());
  selLength_ = 0;
  Invalidate();
  if (raiseChange) Raise(Ev::kChange);
}

void ComboBox::OnCleared() {
  typed_.clear();
  selStart_ = 0;
  selLength_ = 0;
}

// Selects without an event; callers that act for the user raise Click afterwards. The index must
// be -1 or a valid entry, as it is not checked here. In the typing style the entry's text replaces
// the typed one and is selected as a whole, so the next character typed overwrites it.
void ComboBox::SelectQuietly(int32_t index) {
  listIndex_ = index;
  if (comboStyle_ == kDropdownCombo) {
    typed_ = index >= 0 ? items_[static_cast<size_t>(index)].text : std::string();
    selStart_ = 0;
    selLength_ = static_cast<int32_t>(typed_.size());
  }
  Invalidate();
}

// -1 removes the selection. Setting the current index again raises no Click.
void ComboBox::SetListIndex(int32_t index) {
  if (index < -1 || index >= ListCount()) throw UiError(380, "Invalid property value");
  if (index == listIndex_) return;
  SelectQuietly(index);
  Raise(Ev::kClick);
}

// The list is never narrower than the box, whatever width was asked for.
int32_t ComboBox::DroppedWidth() const { return std::max(droppedWidth_, bounds_.Width()); }

int32_t ComboBox::ItemHeight() const { return LineHeight(font_) + 2; }

// In client coordinates, directly below the box. Room is made for 1 to 8 rows, so an empty list
// still shows one, plus 2 pixels of border. With a box 21 high, rows of 15 and 3 entries it
// reaches from 21 to 21 + 45 + 2 = 68.
RectPx ComboBox::DropRect() const {
  const int32_t rows = std::clamp(ListCount(), 1, 8);
  return RectPx{0, bounds_.Height(), DroppedWidth(), bounds_.Height() + rows * ItemHeight() + 2};
}

void ComboBox::SetDropped(bool dropped) {
  if (dropped == dropped_) return;
  dropped_ = dropped;
  if (dropped) {
    // Only one list is open at a time: the other combo box closes, and thereby signs off at the
    // window system, before this one registers itself.
    if (ComboBox* other = system_->DroppedCombo(); other != nullptr && other != this) {
      other->SetDropped(false);
    }
    system_->SetDroppedCombo(this);
  } else if (system_->DroppedCombo() == this) {
    system_->SetDroppedCombo(nullptr);
  }
  Invalidate();
}

void ComboBox::PickItem(int32_t index) {
  CheckIndex(index);
  // The list closes before Click is raised, so a handler finds it closed. Unlike SetListIndex,
  // picking the current entry again raises Click too.
  SetDropped(false);
  SelectQuietly(index);
  Raise(Ev::kClick);
}

void ComboBox::SetEditSelection(int32_t start, int32_t length) {
  const int32_t size = static_cast<int32_t>(typed_.size());
  // The start is limited to the text and the end to the range from the start to the text's end.
  // The end is measured from the snapped start, and is itself snapped before the length is taken.
  selStart_ = Snap(typed_, std::clamp(start, 0, size));
  selLength_ = Snap(typed_, std::clamp(selStart_ + length, selStart_, size)) - selStart_;
  Invalidate();
}

intptr_t ComboBox::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  // The codes are assigned to the fields of EntryMessages by position, so their order must match
  // that struct; two swapped codes would make one message act as the other.
  static constexpr EntryMessages kEntryMessages{
      Msg::kCbAddString,       Msg::kCbInsertString, Msg::kCbDeleteString, Msg::kCbResetContent,
      Msg::kCbGetCount,        Msg::kCbGetLbText,    Msg::kCbGetLbTextLen, Msg::kCbFindString,
      Msg::kCbFindStringExact, Msg::kCbGetItemData,  Msg::kCbSetItemData};
  if (const auto answer = EntryMessage(kEntryMessages, message, wParam, lParam)) return *answer;
  const auto index = static_cast<int32_t>(static_cast<intptr_t>(wParam));
  switch (message) {
    case Msg::kCbGetCurSel:
      return listIndex_;
    case Msg::kCbSetCurSel:
      // An index outside the list, -1 included, removes the selection and answers kCbErr.
      if (index < 0 || index >= ListCount()) {
        SelectQuietly(-1);
        return kCbErr;
      }
      SelectQuietly(index);
      return index;
    case Msg::kCbSelectString: {
      const int32_t found = FindString(TextArg(lParam), index, false);
      if (found < 0) return kCbErr;
      SelectQuietly(found);
      return found;
    }
    case Msg::kCbShowDropDown:
      SetDropped(wParam != 0);
      return 1;
    case Msg::kCbGetDroppedState:
      return dropped_ ? 1 : 0;
    case Msg::kCbGetDroppedWidth:
      return DroppedWidth();
    case Msg::kCbSetDroppedWidth:
      // A negative width becomes 0, which makes the list as wide as the box. The answer is the
      // width in effect, not the one asked for.
      droppedWidth_ = std::max(0, index);
      return DroppedWidth();
    case Msg::kSetText:
      if (comboStyle_ != kDropdownCombo) return kCbErr;
      SetTyped(TextArg(lParam), true);
      return 1;
    case Msg::kKillFocus:
      SetDropped(false);
      return Window::WindowProc(message, wParam, lParam);
    default:
      return Window::WindowProc(message, wParam, lParam);
  }
}

void ComboBox::SetFont(const FontSpec& font) {
  // The base class stores the font first, because OnBoundsChanged derives the box height from it.
  Window::SetFont(font);
  if (edit_ != nullptr) edit_->SetFont(font);
  OnBoundsChanged();
}

void ComboBox::OnBoundsChanged() {
  // A combo box is as high as its font makes it.
  const int32_t height = LineHeight(font_) + 8;
  // Only the bottom edge moves; a height given from outside is overruled.
  if (bounds_.Height() != height) bounds_.bottom = bounds_.top + height;
  if (edit_ != nullptr) {
    // Insets of 3 pixels, and 17 more on the right for the drop button: a box 120 wide gives an
    // edit from 3 to 100. The maximum keeps the width from going negative in a very narrow box.
    edit_->SetBounds(RectPx{3, 3, std::max(3, bounds_.Width() - 3 - 17), bounds_.Height() - 3});
  }
}

void ComboBox::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  const auto& source = static_cast<const ComboBox&>(from);
  // Assigned without SetStyle, so no edit window is made or removed here; OnCreated reads the
  // style when the window is created. Entries and typed text are not copied here.
  comboStyle_ = source.comboStyle_;
  locked_ = source.locked_;
  droppedWidth_ = source.droppedWidth_;
}

std::unique_ptr<Window> ComboBox::CreateSame(Form& form) const {
  return std::make_unique<ComboBox>(form);
}

void ComboBox::OnMouseDown(int16_t button, int16_t, PointPx at) {
  if (button != kLeftButton) return;
  // The open list gets its clicks through the box itself, as points below the box's height. One
  // pixel of border is taken off first: with a height of 21 and rows of 15, y = 40 gives 18 / 15 =
  // row 1. A click beside the entries just closes the list.
  if (dropped_ && at.y >= bounds_.Height()) {
    const int32_t row = (at.y - bounds_.Height() - 1) / ItemHeight();
    if (row >= 0 && row < ListCount() && at.x >= 0 && at.x < DroppedWidth()) {
      PickItem(row);
    } else {
      SetDropped(false);
    }
    return;
  }
  // In the list style the whole box opens and closes the list, otherwise only the 20 pixels on the
  // right: 17 for the button and 3 of inset.
  if (comboStyle_ == kDropdownList || at.x >= bounds_.Width() - 20) {
    SetDropped(!dropped_);
    return;
  }
  // A click into the typed text places the caret.
  const Detail::Layout layout(font_, typed_);
  const int32_t position = layout.IndexAt(at.x - 3, 0);
  selStart_ = Snap(typed_, position);
  selLength_ = 0;
  Invalidate();
}

// Entry points for the edit window, which passes its keys and characters on to the combo box's own
// handlers.
void ComboBox::EditKeyDown(int vk, int16_t shift) { OnKeyDown(vk, shift); }

void ComboBox::EditChar(uint32_t character) { OnChar(character); }

void ComboBox::OnKeyDown(int vk, int16_t shift) {
  if (vk == Vk::kUp || vk == Vk::kDown) {
    if ((shift & kAltMask) != 0) {
      SetDropped(!dropped_);
      return;
    }
    // The arrows stop at the ends of the list. With nothing selected (-1) both lead to entry 0.
    const int32_t next =
        vk == Vk::kUp ? std::max(0, listIndex_ - 1) : std::min(ListCount() - 1, listIndex_ + 1);
    // The count must be tested: with an empty list Up gives 0, which differs from -1 and would
    // select an entry that does not exist.
    if (ListCount() > 0 && next != listIndex_) {
      SelectQuietly(next);
      Raise(Ev::kClick);
    }
    return;
  }
  if (vk == 0x73 /* F4 */) {
    SetDropped(!dropped_);
    return;
  }
  // Return and Escape are used up only while the list is open. Escape does not bring back the
  // entry selected before the list was opened.
  if ((vk == Vk::kReturn || vk == Vk::kEscape) && dropped_) {
    SetDropped(false);
    return;
  }
  if (comboStyle_ != kDropdownCombo) return;
  int32_t caret = selStart_ == 0 && selLength_ > 0 ? selLength_ : selStart_ + selLength_;
  EditState edit{typed_, selStart_, selLength_, caret};
  if (edit.Navigate(vk, shift, false)) {
    Invalidate();
    return;
  }
  if (vk == Vk::kDelete && !locked_ && edit.Erase(true)) {
    Invalidate();
    Raise(Ev::kChange);
  }
}

void ComboBox::OnChar(uint32_t character) {
  if (comboStyle_ == kDropdownList) {
    if (character < 32) return;
    const std::string prefix = EncodeUtf8(character);
    // The search starts after the current entry and wraps, so repeating a letter goes through the
    // entries that begin with it. With Bern, Basel, Paris and Bern selected, "b" gives Basel and
    // another "b" Bern again.
    const int32_t found = FindString(prefix, listIndex_, false);
    if (found >= 0 && found != listIndex_) {
      SelectQuietly(found);
      Raise(Ev::kClick);
    }
    return;
  }
  if (locked_) return;
  // The combo box stores no caret, so the end of the selection serves as one. With an empty
  // selection that is the place where text is inserted or erased. The 0 passed to Type means no
  // length limit.
  int32_t caret = selStart_ + selLength_;
  EditState edit{typed_, selStart_, selLength_, caret};
  const bool changed = character == 8 ? edit.Erase(false) : edit.Type(character, false, 0);
  Invalidate();
  if (changed) Raise(Ev::kChange);
}

// ===== ListBox =====

ListBox::ListBox(Form& form) : ListControl(Kind::kListBox, form, "ThunderRT6ListBox") {
  backColor_ = SystemColour(kColorWindow);
  foreColor_ = SystemColour(kColorWindowText);
  bounds_ = RectPx{0, 0, 120, 95};
}

void ListBox::OnItemAdded(int32_t at) {
  // Keeps the anchor of a range selection on the same entry; -1, no anchor, stays.
  if (anchor_ >= at) ++anchor_;
}

void ListBox::OnItemRemoved(int32_t index) {
  // An anchor on the removed entry moves to the one before it, or to -1 if it was the first.
  if (anchor_ >= index) anchor_ = std::max(-1, anchor_ - 1);
  topIndex_ = std::clamp(topIndex_, 0, std::max(0, ListCount() - 1));
}

void ListBox::OnCleared() {
  anchor_ = -1;
  topIndex_ = 0;
}

void ListBox::SetListIndex(int32_t index) {
  if (index < -1 || index >= ListCount()) throw UiError(380, "Invalid property value");
  if (index == listIndex_) return;
  listIndex_ = index;
  // In the multi-select modes just the caret moves and the marks stay. In single-select mode the
  // mark follows the index.
  if (multiSelect_ == 0) {
    for (Item& item : items_) item.selected = false;
    if (index >= 0) items_[static_cast<size_t>(index)].selected = true;
  }
  if (index >= 0) SetTopIndex(std::min(topIndex_, index));
  Invalidate();
  Raise(Ev::kClick);
}

bool ListBox::Selected(int32_t index) const {
  CheckIndex(index);
  return items_[static_cast<size_t>(index)].selected;
}

void ListBox::SetSelected(int32_t index, bool selected) {
  CheckIndex(index);
  Item& item = items_[static_cast<size_t>(index)];
  if (item.selected == selected) return;
  // A single-select box has at most one mark, and listIndex_ goes with it: taking the mark away
  // leaves no current entry. The marks are cleared before the new state is stored below, which
  // would otherwise be lost.
  if (multiSelect_ == 0) {
    for (Item& other : items_) other.selected = false;
    listIndex_ = selected ? index : -1;
  }
  item.selected = selected;
  Invalidate();
  Raise(Ev::kClick);
}

int32_t ListBox::SelCount() const {
  return static_cast<int32_t>(
      std::count_if(items_.begin(), items_.end(), [](const Item& i) { return i.selected; }));
}

void ListBox::SetTopIndex(int32_t index) {
  // Even the last entry may be the top row; an empty list gives 0.
  topIndex_ = std::clamp(index, 0, std::max(0, ListCount() - 1));
  Invalidate();
}

int32_t ListBox::ItemHeight() const { return LineHeight(font_); }

int32_t ListBox::ItemAt(PointPx at) const {
  if (at.y < 2) return -1;
  // Rows start 2 pixels below the top edge. With rows 13 high and topIndex_ 4, y = 30 gives 28 /
  // 13 = 2, so entry 6. A point below the last entry gives -1.
  const int32_t row = (at.y - 2) / ItemHeight() + topIndex_;
  return row < ListCount() ? row : -1;
}

std::string ListBox::WindowText() const {
  return listIndex_ >= 0 ? items_[static_cast<size_t>(listIndex_)].text : std::string();
}

intptr_t ListBox::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  static constexpr EntryMessages kEntryMessages{
      Msg::kLbAddString,       Msg::kLbInsertString, Msg::kLbDeleteString, Msg::kLbResetContent,
      Msg::kLbGetCount,        Msg::kLbGetText,      Msg::kLbGetTextLen,   Msg::kLbFindString,
      Msg::kLbFindStringExact, Msg::kLbGetItemData,  Msg::kLbSetItemData};
  if (const auto answer = EntryMessage(kEntryMessages, message, wParam, lParam)) return *answer;
  const auto index = static_cast<int32_t>(static_cast<intptr_t>(wParam));
  switch (message) {
    case Msg::kLbSetSel: {
      if (multiSelect_ == 0) return kLbErr;
      // Here lParam names the entry and wParam the new state. -1 marks or clears all entries and
      // leaves the current one as it was.
      const auto which = static_cast<int32_t>(lParam);
      if (which == -1) {
        for (Item& item : items_) item.selected = wParam != 0;
      } else {
        if (which < 0 || which >= ListCount()) return kLbErr;
        items_[static_cast<size_t>(which)].selected = wParam != 0;
        listIndex_ = which;
      }
      Invalidate();
      return 0;
    }
    case Msg::kLbSetCurSel:
      if (multiSelect_ != 0) return kLbErr;
      // The old mark goes before the range is checked, so an invalid index such as -1 clears the
      // selection and still answers kLbErr.
      for (Item& item : items_) item.selected = false;
      if (index < 0 || index >= ListCount()) {
        listIndex_ = -1;
        Invalidate();
        return kLbErr;
      }
      items_[static_cast<size_t>(index)].selected = true;
      listIndex_ = index;
      Invalidate();
      return index;
    case Msg::kLbGetSel:
      if (index < 0 || index >= ListCount()) return kLbErr;
      return items_[static_cast<size_t>(index)].selected ? 1 : 0;
    case Msg::kLbGetCurSel:
      // A single-select box reports its current entry only while that entry is marked; the other
      // modes report the caret whatever the marks are.
      if (multiSelect_ == 0) {
        return listIndex_ >= 0 && items_[static_cast<size_t>(listIndex_)].selected ? listIndex_
                                                                                   : kLbErr;
      }
      return listIndex_;
    case Msg::kLbSelectString: {
      const int32_t found = FindString(TextArg(lParam), index, false);
      if (found < 0 || multiSelect_ != 0) return kLbErr;
      for (Item& item : items_) item.selected = false;
      items_[static_cast<size_t>(found)].selected = true;
      listIndex_ = found;
      Invalidate();
      return found;
    }
    case Msg::kLbGetSelCount:
      return multiSelect_ == 0 ? kLbErr : SelCount();
    default:
      return Window::WindowProc(message, wParam, lParam);
  }
}

void ListBox::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  multiSelect_ = static_cast<const ListBox&>(from).multiSelect_;
}

std::unique_ptr<Window> ListBox::CreateSame(Form& form) const {
  return std::make_unique<ListBox>(form);
}

// Moves the current entry for mouse and keyboard, adjusts the marks by selection mode and scrolls
// the entry into view. It raises nothing: the callers decide about Click. An index outside the
// list is ignored.
void ListBox::MoveCaretByUser(int32_t index, int16_t shift) {
  if (index < 0 || index >= ListCount()) return;
  listIndex_ = index;
  if (multiSelect_ == 0) {
    for (Item& item : items_) item.selected = false;
    items_[static_cast<size_t>(index)].selected = true;
  } else if (multiSelect_ == 1) {
    // Simple selection: the mouse toggles; the keys only move the caret.
  } else if ((shift & kShiftMask) != 0 && anchor_ >= 0) {
    // The anchor stays where it is, so each further Shift selection spans from the same entry and
    // drops marks outside the range: anchor 3 with 6 marks 3 to 6, then with 1 marks 1 to 3.
    const int32_t low = std::min(anchor_, index);
    const int32_t high = std::max(anchor_, index);
    for (int32_t i = 0; i < ListCount(); ++i) {
      items_[static_cast<size_t>(i)].selected = i >= low && i <= high;
    }
  } else if ((shift & kCtrlMask) != 0) {
    // With Ctrl the marks are left alone, because OnMouseDown has already toggled the entry; it
    // just becomes the next anchor.
    anchor_ = index;
  } else {
    for (Item& item : items_) item.selected = false;
    items_[static_cast<size_t>(index)].selected = true;
    anchor_ = index;
  }
  // The top and bottom borders take 4 pixels. A client height of 82 and rows of 13 show 6 rows;
  // moving to entry 9 with the top at 0 then sets the top to 9 - 6 + 1 = 4.
  const int32_t visibleRows = std::max(1, (ClientSize().cy - 4) / ItemHeight());
  if (index < topIndex_) topIndex_ = index;
  if (index >= topIndex_ + visibleRows) topIndex_ = index - visibleRows + 1;
  Invalidate();
}

void ListBox::OnMouseDown(int16_t button, int16_t shift, PointPx at) {
  if (button != kLeftButton) return;
  const int32_t index = ItemAt(at);
  if (index < 0) return;
  // Toggling happens here and not in MoveCaretByUser, since the arrow keys use that too and must
  // not toggle.
  if (multiSelect_ == 1 || (multiSelect_ == 2 && (shift & kCtrlMask) != 0)) {
    Item& item = items_[static_cast<size_t>(index)];
    item.selected = !item.selected;
  }
  MoveCaretByUser(index, shift);
  Raise(Ev::kClick);
}

void ListBox::OnKeyDown(int vk, int16_t shift) {
  if (ListCount() == 0) return;
  // One row less than is visible, so a row of the old page stays in view: 5 where 6 rows fit.
  const int32_t page = std::max(1, (ClientSize().cy - 4) / ItemHeight() - 1);
  int32_t next = listIndex_;
  switch (vk) {
    case Vk::kUp:
      next = std::max(0, listIndex_ - 1);
      break;
    case Vk::kDown:
      next = std::min(ListCount() - 1, listIndex_ + 1);
      break;
    case Vk::kHome:
      next = 0;
      break;
    case Vk::kEnd:
      next = ListCount() - 1;
      break;
    case Vk::kPrior:
      next = std::max(0, listIndex_ - page);
      break;
    case Vk::kNext:
      next = std::min(ListCount() - 1, listIndex_ + page);
      break;
    default:
      return;
  }
  // A key that does not move the caret does nothing, except in a single-select box whose current
  // entry is not marked: there it goes on to mark it.
  if (next == listIndex_ && (multiSelect_ != 0 || (listIndex_ >= 0 && Selected(listIndex_)))) {
    return;
  }
  MoveCaretByUser(next, shift);
  // In simple mode the keys change no mark, so there is no Click.
  if (multiSelect_ != 1) Raise(Ev::kClick);
}

void ListBox::OnChar(uint32_t character) {
  if (character == ' ' && multiSelect_ == 1 && listIndex_ >= 0) {
    Item& item = items_[static_cast<size_t>(listIndex_)];
    item.selected = !item.selected;
    Invalidate();
    Raise(Ev::kClick);
    return;
  }
  if (character < 32) return;
  const int32_t found = FindString(EncodeUtf8(character), listIndex_, false);
  if (found >= 0 && found != listIndex_) {
    MoveCaretByUser(found, 0);
    Raise(Ev::kClick);
  }
}

// ===== CheckBox =====

CheckBox::CheckBox(Form& form)
    : Window(Kind::kCheckBox, &form, form.System(), "ThunderRT6CheckBox", true) {
  bounds_ = RectPx{0, 0, 120, 17};
}

// Setting the value by code raises Click just as a click by the user does. A handler that sets the
// same value again stops at the comparison, which prevents endless recursion.
void CheckBox::SetValue(int16_t value) {
  if (value < 0 || value > 2) throw UiError(380, "Invalid property value");
  if (value == value_) return;
  value_ = value;
  Invalidate();
  Raise(Ev::kClick);
}

// The third state, 2, becomes 1, as 0 does; only 1 goes to 0.
void CheckBox::Toggle() { SetValue(value_ == 1 ? 0 : 1); }

intptr_t CheckBox::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case Msg::kBmGetCheck:
      return value_;
    case Msg::kBmSetCheck:
      // Unlike SetValue, the message raises no Click, and larger values are taken as 2.
      value_ = static_cast<int16_t>(std::min<uintptr_t>(wParam, 2));
      Invalidate();
      return 0;
    case Msg::kBmClick:
      // Plays a press and release at a point inside the control, so the click takes the same path
      // as a real one and OnMouseUp does the toggling.
      Send(Msg::kLButtonDown, kMkLButton, MakeLParam(1, 1));
      Send(Msg::kLButtonUp, 0, MakeLParam(1, 1));
      return 0;
    default:
      return Window::WindowProc(message, wParam, lParam);
  }
}

void CheckBox::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  value_ = static_cast<const CheckBox&>(from).value_;
}

std::unique_ptr<Window> CheckBox::CreateSame(Form& form) const {
  return std::make_unique<CheckBox>(form);
}

void CheckBox::OnMouseUp(int16_t button, int16_t, PointPx at) {
  if (button != kLeftButton) return;
  const SizePx client = ClientSize();
  // Letting go outside the box changes nothing, so the user can still back out of a click.
  if (at.x >= 0 && at.y >= 0 && at.x < client.cx && at.y < client.cy) Toggle();
}

void CheckBox::OnDoubleClick(int16_t button, int16_t shift, PointPx at) {
  // The second press of a double click comes as its own message. It is reported as an ordinary
  // MouseDown, and the release after it toggles through OnMouseUp.
  RaiseMouse(Ev::kMouseDown, button, shift, at);
}

void CheckBox::OnKeyUp(int vk, int16_t) {
  if (vk == Vk::kSpace) Toggle();
}

// ===== CommandButton =====

CommandButton::CommandButton(Form& form)
    : Window(Kind::kCommandButton, &form, form.System(), "ThunderRT6CommandButton", true) {
  bounds_ = RectPx{0, 0, 80, 23};
}

CommandButton::~CommandButton() = default;

void CommandButton::SetDefault(bool on) {
  if (on == default_) return;
  default_ = on;
  if (on) {
    form_->SetDefaultButton(this);
  } else if (form_->DefaultButton() == this) {
    // The form refers to one default button. It is reset only if it is still this one, so that
    // switching this button off does not remove another that has taken over. SetCancel follows the
    // same rule.
    form_->SetDefaultButton(nullptr);
  }
  Invalidate();
}

void CommandButton::SetCancel(bool on) {
  if (on == cancel_) return;
  cancel_ = on;
  if (on) {
    form_->SetCancelButton(this);
  } else if (form_->CancelButton() == this) {
    form_->SetCancelButton(nullptr);
  }
}

// Mouse, keyboard and the click message all come through here, so a destroyed button, or one
// disabled itself or through a parent, never raises Click. Nothing is touched after the event,
// whose handler may close the form.
void CommandButton::PerformClick() {
  if (!alive_ || !IsEnabledInTree()) return;
  Raise(Ev::kClick);
}

intptr_t CommandButton::WindowProc(uint32_t message, uintptr_t wParam, intptr_t lParam) {
  switch (message) {
    case Msg::kBmClick:
      PerformClick();
      return 0;
    case Msg::kBmGetCheck:
      return 0;
    case Msg::kKillFocus:
      // Losing the focus cancels a press, so a later release of the mouse button or Space no
      // longer clicks.
      pressed_ = false;
      return Window::WindowProc(message, wParam, lParam);
    default:
      return Window::WindowProc(message, wParam, lParam);
  }
}

void CommandButton::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  // Whether the button is the form's default or cancel button is not copied here.
  picture_ = static_cast<const CommandButton&>(from).picture_;
}

std::unique_ptr<Window> CommandButton::CreateSame(Form& form) const {
  return std::make_unique<CommandButton>(form);
}

void CommandButton::OnMouseDown(int16_t button, int16_t, PointPx) {
  if (button != kLeftButton) return;
  pressed_ = true;
  Invalidate();
}

void CommandButton::OnMouseUp(int16_t button, int16_t, PointPx at) {
  // A release counts only if the press was seen here and not cancelled. pressed_ is cleared before
  // the click, so a handler finds the button up.
  if (button != kLeftButton || !pressed_) return;
  pressed_ = false;
  Invalidate();
  const SizePx client = ClientSize();
  if (at.x >= 0 && at.y >= 0 && at.x < client.cx && at.y < client.cy) PerformClick();
}

void CommandButton::OnDoubleClick(int16_t button, int16_t shift, PointPx at) {
  RaiseMouse(Ev::kMouseDown, button, shift, at);
  // Treats the second press like a first one, so that two quick clicks raise Click twice.
  OnMouseDown(button, shift, at);
}

void CommandButton::OnKeyDown(int vk, int16_t) {
  // Return clicks on the press, while Space only pushes the button in and clicks on release in
  // OnKeyUp.
  if (vk == Vk::kReturn) {
    PerformClick();
  } else if (vk == Vk::kSpace) {
    pressed_ = true;
    Invalidate();
  }
}

void CommandButton::OnKeyUp(int vk, int16_t) {
  if (vk == Vk::kSpace && pressed_) {
    pressed_ = false;
    Invalidate();
    PerformClick();
  }
}

// ===== Label =====

Label::Label(Form& form) : Window(Kind::kLabel, &form, form.System(), "", false) {
  bounds_ = RectPx{0, 0, 100, 17};
  tabStop_ = false;
}

void Label::SetWindowText(const std::string& text) {
  Window::SetWindowText(text);
  Fit();
}

void Label::SetFont(const FontSpec& font) {
  Window::SetFont(font);
  Fit();
}

void Label::SetAutoSize(bool on) {
  autoSize_ = on;
  Fit();
}

void Label::SetWordWrap(bool on) {
  wordWrap_ = on;
  Fit();
}

// Has to run after every change to text, font or wrapping while AutoSize is on. The top left
// corner stays. With wrapping the width stays too and only the height follows; without it both
// follow. A border adds 4 pixels: a text of 50 x 13 gives a label of 54 x 17.
void Label::Fit() {
  if (!autoSize_) return;
  // The mnemonic mark is not shown as text, so it must not add to the measured width.
  const std::string shown = useMnemonic_ ? StripMnemonic(text_).text : text_;
  const int32_t border = borderStyle_ != 0 ? 4 : 0;
  if (wordWrap_) {
    const SizePx size = MeasureWrapped(font_, shown, std::max(1, bounds_.Width() - border));
    SetBounds(RectPx{bounds_.left, bounds_.top, bounds_.right, bounds_.top + size.cy + border});
  } else {
    const SizePx size = MeasureText(font_, shown);
    SetBounds(RectPx{bounds_.left, bounds_.top, bounds_.left + size.cx + border,
                     bounds_.top + size.cy + border});
  }
}

void Label::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  const auto& source = static_cast<const Label&>(from);
  // Assigned directly instead of through the setters, which would refit the label while just part
  // of the properties had been copied.
  autoSize_ = source.autoSize_;
  wordWrap_ = source.wordWrap_;
  alignment_ = source.alignment_;
  backStyle_ = source.backStyle_;
  borderStyle_ = source.borderStyle_;
  useMnemonic_ = source.useMnemonic_;
}

std::unique_ptr<Window> Label::CreateSame(Form& form) const {
  return std::make_unique<Label>(form);
}

// ===== Frame =====

Frame::Frame(Form& form) : Window(Kind::kFrame, &form, form.System(), "ThunderRT6Frame", true) {
  bounds_ = RectPx{0, 0, 160, 100};
  tabStop_ = false;
}

void Frame::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  borderStyle_ = static_cast<const Frame&>(from).borderStyle_;
}

std::unique_ptr<Window> Frame::CreateSame(Form& form) const {
  return std::make_unique<Frame>(form);
}

// ===== Line =====

Line::Line(Form& form) : Window(Kind::kLine, &form, form.System(), "", false) {
  foreColor_ = SystemColour(kColorWindowText);
  tabStop_ = false;
  p2_ = PointPx{100, 0};
  Fit();
}

void Line::SetX1(double twips) {
  p1_.x = TwipsToPixelsRounded(twips);
  Fit();
}
void Line::SetY1(double twips) {
  p1_.y = TwipsToPixelsRounded(twips);
  Fit();
}
void Line::SetX2(double twips) {
  p2_.x = TwipsToPixelsRounded(twips);
  Fit();
}
void Line::SetY2(double twips) {
  p2_.y = TwipsToPixelsRounded(twips);
  Fit();
}

void Line::Fit() {
  // The right and bottom edges are exclusive, hence the + 1: without it a horizontal or vertical
  // line would have an empty rectangle. From (0, 0) to (100, 0) the bounds are 101 x 1. The end
  // points may be in any order.
  bounds_ = RectPx{std::min(p1_.x, p2_.x), std::min(p1_.y, p2_.y), std::max(p1_.x, p2_.x) + 1,
                   std::max(p1_.y, p2_.y) + 1};
  Invalidate();
}

void Line::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  const auto& source = static_cast<const Line&>(from);
  p1_ = source.p1_;
  p2_ = source.p2_;
  borderWidth_ = source.borderWidth_;
}

std::unique_ptr<Window> Line::CreateSame(Form& form) const { return std::make_unique<Line>(form); }

// ===== PictureBox =====

PictureBox::PictureBox(Form& form)
    : Window(Kind::kPictureBox, &form, form.System(), "ThunderRT6PictureBoxDC", true) {
  bounds_ = RectPx{0, 0, 100, 100};
}

void PictureBox::SetPicture(Picture picture) {
  picture_ = std::move(picture);
  Invalidate();
}

Insets PictureBox::NonClient() const { return borderStyle_ == 1 ? Insets{2, 2, 2, 2} : Insets{}; }

Hdc PictureBox::hDC() {
  // The handle is kept between calls but checked against the device context table each time, and
  // fetched anew when the table no longer knows it.
  if (hdc_ == 0 || system_->Gdi().Dc(hdc_) == nullptr) hdc_ = system_->Gdi().WindowDC(*this);
  return hdc_;
}

void PictureBox::Cls() {
  // There may be no surface to clear; then the repaint is all that happens.
  if (Picture surface = system_->Gdi().Surface(*this, false)) {
    std::fill(surface->pixels.begin(), surface->pixels.end(), 0u);
  }
  Invalidate();
}

void PictureBox::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  const auto& source = static_cast<const PictureBox&>(from);
  picture_ = source.picture_;
  borderStyle_ = source.borderStyle_;
  autoRedraw_ = source.autoRedraw_;
}

std::unique_ptr<Window> PictureBox::CreateSame(Form& form) const {
  return std::make_unique<PictureBox>(form);
}

// ===== Image =====

Image::Image(Form& form) : Window(Kind::kImage, &form, form.System(), "", false) {
  bounds_ = RectPx{0, 0, 32, 32};
  tabStop_ = false;
}

void Image::SetPicture(Picture picture) {
  picture_ = std::move(picture);
  // Without stretching, the control takes the picture's size and keeps its top left corner.
  // Removing the picture leaves the size as it is.
  if (picture_ && !stretch_) {
    SetBounds(RectPx{bounds_.left, bounds_.top, bounds_.left + picture_->width,
                     bounds_.top + picture_->height});
  }
  Invalidate();
}

void Image::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  const auto& source = static_cast<const Image&>(from);
  picture_ = source.picture_;
  stretch_ = source.stretch_;
}

std::unique_ptr<Window> Image::CreateSame(Form& form) const {
  return std::make_unique<Image>(form);
}

// ===== VScrollBar =====

VScrollBar::VScrollBar(Form& form)
    : Window(Kind::kVScrollBar, &form, form.System(), "ThunderRT6VScrollBar", true) {
  bounds_ = RectPx{0, 0, 16, 100};
}

namespace {
// The limits may be in either order, as a scroll bar can have its minimum above its maximum.
bool InRange(int32_t value, int32_t a, int32_t b) {
  return value >= std::min(a, b) && value <= std::max(a, b);
}
}  // namespace

void VScrollBar::SetValue(int32_t value) {
  if (!InRange(value, min_, max_)) throw UiError(380, "Invalid property value");
  if (value == value_) return;
  value_ = value;
  Invalidate();
  Raise(Ev::kChange);
}

void VScrollBar::SetMin(int32_t value) {
  min_ = value;
  // A value left outside the new range is pulled to the new limit, which raises Change: with value
  // 3 in 0..10, a minimum of 5 makes it 5. SetMax does the same at the other end.
  if (!InRange(value_, min_, max_)) SetValue(min_);
  Invalidate();
}

void VScrollBar::SetMax(int32_t value) {
  max_ = value;
  if (!InRange(value_, min_, max_)) SetValue(max_);
  Invalidate();
}

// Limits the value to the range instead of throwing as SetValue does, and raises Scroll before
// Change.
void VScrollBar::DragTo(int32_t value) {
  const int32_t v = std::clamp(value, std::min(min_, max_), std::max(min_, max_));
  if (v == value_) return;
  value_ = v;
  Invalidate();
  Raise(Ev::kScroll);
  Raise(Ev::kChange);
}

void VScrollBar::StepBy(int32_t delta) {
  // A positive step always leads towards max_. In a bar from 10 to 0, a step of 1 takes 4 to 3.
  const int32_t direction = max_ >= min_ ? 1 : -1;
  const int32_t v =
      std::clamp(value_ + delta * direction, std::min(min_, max_), std::max(min_, max_));
  if (v == value_) return;
  value_ = v;
  Invalidate();
  Raise(Ev::kChange);
}

RectPx VScrollBar::ThumbRect() const {
  const SizePx client = ClientSize();
  // In a bar less than 32 pixels high the arrows share the height and no track is left.
  // OnMouseDown computes the same arrow size, so the two must be changed together.
  const int32_t arrow = std::min(16, client.cy / 2);
  const int32_t track = std::max(0, client.cy - 2 * arrow);
  const int32_t range = std::abs(max_ - min_);
  // The thumb's share of the track is largeChange_ out of the range plus largeChange_, but at
  // least 8 pixels if the track has them. With a height of 132, a range of 0..90 and a
  // largeChange_ of 10, the track is 100 and the thumb 10. A range of 0 fills the track, which
  // also avoids dividing by zero.
  const int32_t thumb =
      range == 0
          ? track
          : std::clamp(track * std::max(1, largeChange_) / (range + std::max(1, largeChange_)),
                       std::min(8, track), track);
  // The value is placed along the part of the track the thumb leaves free. In the same example,
  // value 45 gives 90 * 45 / 90 = 45, so the thumb reaches from 61 to 71.
  const int32_t offset = range == 0 ? 0 : (track - thumb) * std::abs(value_ - min_) / range;
  return RectPx{0, arrow + offset, client.cx, arrow + offset + thumb};
}

void VScrollBar::CopyDesign(const Window& from) {
  Window::CopyDesign(from);
  const auto& source = static_cast<const VScrollBar&>(from);
  // Copied straight into the fields: the setters would check the value against a range copied only
  // in part and could raise Change.
  min_ = source.min_;
  max_ = source.max_;
  value_ = source.value_;
  smallChange_ = source.smallChange_;
  largeChange_ = source.largeChange_;
}

std::unique_ptr<Window> VScrollBar::CreateSame(Form& form) const {
  return std::make_unique<VScrollBar>(form);
}

void VScrollBar::OnMouseDown(int16_t button, int16_t, PointPx at) {
  if (button != kLeftButton) return;
  const SizePx client = ClientSize();
  const int32_t arrow = std::min(16, client.cy / 2);
  const RectPx thumb = ThumbRect();
  // Tested from the outside in: the arrows step by smallChange_, the track above or below the
  // thumb by largeChange_. A press on the thumb itself does nothing here.
  if (at.y < arrow) {
    StepBy(-smallChange_);
  } else if (at.y >= client.cy - arrow) {
    StepBy(smallChange_);
  } else if (at.y < thumb.top) {
    StepBy(-largeChange_);
  } else if (at.y >= thumb.bottom) {
    StepBy(largeChange_);
  }
}

void VScrollBar::OnKeyDown(int vk, int16_t) {
  switch (vk) {
    case Vk::kUp:
      StepBy(-smallChange_);
      break;
    case Vk::kDown:
      StepBy(smallChange_);
      break;
    case Vk::kPrior:
      StepBy(-largeChange_);
      break;
    case Vk::kNext:
      StepBy(largeChange_);
      break;
    case Vk::kHome:
      // Home and End go to min_ and max_ themselves, so in a reversed bar Home leads to the larger
      // number.
      if (value_ != min_) SetValue(min_);
      break;
    case Vk::kEnd:
      if (value_ != max_) SetValue(max_);
      break;
    default:
      break;
  }
}

}  // namespace QUARLO::Veldra::Platform::Ui
