/*
 * Holds the fixed lookups of the window system: system colours to RGB values, characters to keys
 * and back, and printable names for events and dialogs. The functions keep no state and depend on
 * their arguments alone, so results do not vary with the settings of the machine. The two key
 * functions read one shared table of symbol keys, which keeps both directions in step, while
 * letters and control keys are handled in code. Names come back as string literals that the caller
 * must not free.
 */
#include "platform/ui/ui_types.h"

#include "platform/ui/dialogs.h"
#include "platform/ui/events.h"

namespace QUARLO::Veldra::Platform::Ui {

// The top bit tells the two kinds of colour apart. Without it the value is already a colour and
// just loses its top byte, so 0x015AD6FF becomes 0x5AD6FF; with it the low byte is an index into
// the scheme below.
Colour ResolveColour(Colour colour) {
  if ((colour & 0x80000000u) == 0) return colour & 0x00FFFFFF;
  // The classic colour scheme.
  switch (static_cast<int>(colour & 0xFF)) {
    case kColorScrollbar:
      return Rgb(212, 208, 200);
    case kColorBackground:
      return Rgb(58, 110, 165);
    case kColorActiveCaption:
      return Rgb(10, 36, 106);
    case kColorInactiveCaption:
      return Rgb(128, 128, 128);
    case kColorMenu:
      return Rgb(212, 208, 200);
    case kColorWindow:
      return Rgb(255, 255, 255);
    case kColorWindowFrame:
      return Rgb(0, 0, 0);
    case kColorMenuText:
      return Rgb(0, 0, 0);
    case kColorWindowText:
      return Rgb(0, 0, 0);
    case kColorCaptionText:
      return Rgb(255, 255, 255);
    case kColorActiveBorder:
      return Rgb(212, 208, 200);
    case kColorInactiveBorder:
      return Rgb(212, 208, 200);
    case kColorAppWorkspace:
      return Rgb(128, 128, 128);
    case kColorHighlight:
      return Rgb(10, 36, 106);
    case kColorHighlightText:
      return Rgb(255, 255, 255);
    case kColorBtnFace:
      return Rgb(212, 208, 200);
    case kColorBtnShadow:
      return Rgb(128, 128, 128);
    case kColorGrayText:
      return Rgb(128, 128, 128);
    case kColorBtnText:
      return Rgb(0, 0, 0);
    case kColorInactiveCaptionText:
      return Rgb(212, 208, 200);
    case kColorBtnHighlight:
      return Rgb(255, 255, 255);
    case kColor3dDkShadow:
      return Rgb(64, 64, 64);
    case kColor3dLight:
      return Rgb(212, 208, 200);
    case kColorInfoText:
      return Rgb(0, 0, 0);
    case kColorInfoBk:
      return Rgb(255, 255, 225);
    // An unknown index gets the same grey as a button face instead of failing.
    default:
      return Rgb(212, 208, 200);
  }
}

namespace {

// Keys of the US layout that type a symbol: the key, its plain and its shifted character.
struct SymbolKey {
  int vk;
  char plain;
  char shifted;
};
// Each character occurs once in the table, as either plain or shifted, so a lookup has at most one
// match. The digit keys have the code of their digit.
constexpr SymbolKey kSymbolKeys[] = {
    {'1', '1', '!'},  {'2', '2', '@'},   {'3', '3', '#'},  {'4', '4', '$'},  {'5', '5', '%'},
    {'6', '6', '^'},  {'7', '7', '&'},   {'8', '8', '*'},  {'9', '9', '('},  {'0', '0', ')'},
    {0xBD, '-', '_'}, {0xBB, '=', '+'},  {0xDB, '[', '{'}, {0xDD, ']', '}'}, {0xDC, '\\', '|'},
    {0xBA, ';', ':'}, {0xDE, '\'', '"'}, {0xBC, ',', '<'}, {0xBE, '.', '>'}, {0xBF, '/', '?'},
    {0xC0, '`', '~'},
};

}  // namespace

// Finds the key, and whether Shift is held, that would type a character on the US layout: "a"
// gives key A unshifted, "A" the same key shifted and "!" the key 1 shifted. `shift` may be null
// when the caller needs the key alone.
int KeyOfCharacter(uint32_t character, bool* shift) {
  bool shifted = false;
  // Stays in place for characters that no key here types, such as accented letters; these are
  // reported unshifted.
  int vk = Vk::kPacket;
  if (character >= 'a' && character <= 'z') {
    vk = static_cast<int>(character - 'a' + 'A');
  } else if (character >= 'A' && character <= 'Z') {
    vk = static_cast<int>(character);
    shifted = true;
  } else if (character == ' ') {
    vk = Vk::kSpace;
  } else if (character == '\r' || character == '\n') {
    vk = Vk::kReturn;
  } else if (character == '\t') {
    vk = Vk::kTab;
  } else if (character == 8) {
    vk = Vk::kBack;
  } else if (character == 27) {
    vk = Vk::kEscape;
  } else {
    // The loop can run on after a match because no second entry can match and overwrite it.
    for (const SymbolKey& key : kSymbolKeys) {
      if (static_cast<uint32_t>(static_cast<unsigned char>(key.plain)) == character) {
        vk = key.vk;
      } else if (static_cast<uint32_t>(static_cast<unsigned char>(key.shifted)) == character) {
        vk = key.vk;
        shifted = true;
      }
    }
  }
  if (shift != nullptr) *shift = shifted;
  return vk;
}

// The reverse of KeyOfCharacter. Letter keys carry upper-case codes, so without Shift they are
// moved to lower case: key A gives "a".
uint32_t CharacterOfKey(int vk, bool shift) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<uint32_t>(shift ? vk : vk - 'A' + 'a');
  // Shift makes no difference to these keys.
  switch (vk) {
    case Vk::kSpace:
      return ' ';
    case Vk::kReturn:
      return '\r';
    case Vk::kTab:
      return '\t';
    case Vk::kBack:
      return 8;
    case Vk::kEscape:
      return 27;
    default:
      break;
  }
  for (const SymbolKey& key : kSymbolKeys) {
    if (key.vk == vk) return static_cast<unsigned char>(shift ? key.shifted : key.plain);
  }
  // Zero means the key types no character, so callers have to test for it before treating the
  // result as text.
  return 0;
}

const char* EventName(Ev kind) {
  // There is no default case, which lets a compiler warn when an event is added without a name.
  // The text after the switch covers values outside the listed ones.
  switch (kind) {
    case Ev::kInitialize:
      return "Initialize";
    case Ev::kLoad:
      return "Load";
    case Ev::kResize:
      return "Resize";
    case Ev::kActivate:
      return "Activate";
    case Ev::kDeactivate:
      return "Deactivate";
    case Ev::kPaint:
      return "Paint";
    case Ev::kQueryUnload:
      return "QueryUnload";
    case Ev::kUnload:
      return "Unload";
    case Ev::kGotFocus:
      return "GotFocus";
    case Ev::kLostFocus:
      return "LostFocus";
    case Ev::kClick:
      return "Click";
    case Ev::kDblClick:
      return "DblClick";
    case Ev::kChange:
      return "Change";
    case Ev::kKeyDown:
      return "KeyDown";
    case Ev::kKeyPress:
      return "KeyPress";
    case Ev::kKeyUp:
      return "KeyUp";
    case Ev::kMouseDown:
      return "MouseDown";
    case Ev::kMouseUp:
      return "MouseUp";
    case Ev::kMouseMove:
      return "MouseMove";
    case Ev::kScroll:
      return "Scroll";
    case Ev::kDateClick:
      return "DateClick";
    case Ev::kItemClick:
      return "ItemClick";
    case Ev::kColumnClick:
      return "ColumnClick";
    case Ev::kNodeClick:
      return "NodeClick";
  }
  return "Event";
}

const char* DialogKindName(DialogKind kind) {
  switch (kind) {
    case DialogKind::kMessageBox:
      return "message box";
    case DialogKind::kInputBox:
      return "input box";
    case DialogKind::kOpenFile:
      return "open dialog";
    case DialogKind::kSaveFile:
      return "save dialog";
    case DialogKind::kColour:
      return "colour dialog";
    case DialogKind::kFont:
      return "font dialog";
    case DialogKind::kFolder:
      return "folder browser";
    case DialogKind::kHelp:
      return "help viewer";
  }
  // Reached for a value that matches none of the kinds above, so the caller still gets a usable
  // word and never null.
  return "dialog";
}

}  // namespace QUARLO::Veldra::Platform::Ui
