/*
 * Turns a text of input steps into queued window-system input in two passes. ParseSteps splits the
 * text into verbs and arguments and checks only those two, then QueueSteps reads key names, dialog
 * answers and the two parts of a select, and puts the steps in the queue in text order. Steps that
 * name a control become actions that look it up only when they run, so a step can reach a dialog
 * that an earlier one opened. A bad key or answer is therefore reported before its step is queued,
 * while a missing control or list entry shows up as a UiError thrown from the running action.
 */
#include "tools/veldra-form/input_steps.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <sstream>

#include "forms/control_tag.h"
#include "platform/ui/common_controls.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/driver.h"
#include "platform/ui/form.h"

namespace QUARLO::Veldra::FormTool {

namespace Ui = Platform::Ui;

namespace {

// Strips blanks, tabs and the carriage return that a CRLF text leaves at the end of each line. A
// text of nothing else gives an empty string.
std::string Trim(const std::string& text) {
  const size_t begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return "";
  const size_t end = text.find_last_not_of(" \t\r");
  return text.substr(begin, end - begin + 1);
}

std::string Lower(std::string text) {
  // The character goes in as unsigned char because tolower is undefined for negative values, which
  // bytes above 127 would be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// ParseSteps accepts exactly these verbs, in lower case. QueueSteps needs a branch for each one,
// since it passes over a verb it does not know without an error, and StepsHelp describes them to
// the user.
const char* const kVerbs[] = {"click", "double-click", "type",  "press",    "select",
                              "tab",   "answer",       "close", "wait-idle"};

// A key by name ("Tab", "Enter", "F1", "A", "5") with its modifiers ("Shift+Tab").
bool KeyOf(const std::string& text, int* vk, int16_t* shift) {
  *shift = 0;
  std::string rest = text;
  for (;;) {
    const size_t plus = rest.find('+');
    // A plus at the very end is not a separator, so it stays in the key name. "Ctrl+Shift+Tab"
    // loses "Ctrl" and "Shift" in two rounds and leaves "Tab".
    if (plus == std::string::npos || plus + 1 >= rest.size()) break;
    const std::string modifier = Lower(rest.substr(0, plus));
    if (modifier == "shift") {
      *shift |= Ui::kShiftMask;
    } else if (modifier == "ctrl" || modifier == "control") {
      *shift |= Ui::kCtrlMask;
    } else if (modifier == "alt") {
      *shift |= Ui::kAltMask;
    } else {
      return false;
    }
    rest = rest.substr(plus + 1);
  }
  // Names are looked up in lower case, so new entries must be written that way.
  static const std::map<std::string, int> kNames = {
      {"tab", Ui::Vk::kTab},        {"enter", Ui::Vk::kReturn},  {"return", Ui::Vk::kReturn},
      {"escape", Ui::Vk::kEscape},  {"esc", Ui::Vk::kEscape},    {"space", Ui::Vk::kSpace},
      {"backspace", Ui::Vk::kBack}, {"delete", Ui::Vk::kDelete}, {"insert", Ui::Vk::kInsert},
      {"home", Ui::Vk::kHome},      {"end", Ui::Vk::kEnd},       {"pageup", Ui::Vk::kPrior},
      {"pagedown", Ui::Vk::kNext},  {"left", Ui::Vk::kLeft},     {"right", Ui::Vk::kRight},
      {"up", Ui::Vk::kUp},          {"down", Ui::Vk::kDown},
  };
  const std::string name = Lower(rest);
  if (auto it = kNames.find(name); it != kNames.end()) {
    *vk = it->second;
    return true;
  }
  // At least two characters are required so that a lone "F" falls through to the letter keys
  // below. "F12" gives the number 12 and the code kF1 + 11.
  if (name.size() >= 2 && name[0] == 'f' && std::all_of(name.begin() + 1, name.end(), ::isdigit)) {
    const int number = std::stoi(name.substr(1));
    if (number < 1 || number > 12) return false;
    *vk = Ui::Vk::kF1 + number - 1;
    return true;
  }
  // The virtual-key codes of letters and digits equal their upper-case ASCII codes. "a" and "A"
  // are thus the same key, and a capital adds no Shift by itself.
  if (rest.size() == 1 && std::isalnum(static_cast<unsigned char>(rest[0])) != 0) {
    *vk = std::toupper(static_cast<unsigned char>(rest[0]));
    return true;
  }
  return false;
}

// The form the step acts on: the innermost modal form, else the active one.
Ui::Form* CurrentForm(Ui::WindowSystem& system) {
  // A modal form comes first because it is the one taking input while it is open.
  if (Ui::Form* modal = system.ModalForm()) return modal;
  return system.ActiveForm();
}

// Every form that lies inside the given one (the dialog page inside its frame), and the form.
std::vector<Ui::Form*> FormsOf(Ui::WindowSystem& system, Ui::Form* top) {
  std::vector<Ui::Form*> forms;
  for (Ui::Form* form : system.Forms()) {
    if (!form->IsLoaded()) continue;
    // Climbs the parent chain from the form itself, so a form nested several levels deep is found
    // too. The given form is left out here because it is added after the loop.
    for (Ui::Window* w = form; w != nullptr; w = w->Parent()) {
      if (w == top && form != top) forms.push_back(form);
    }
  }
  // The outer form goes last, so FindTarget prefers a control on the inner page when both have one
  // of that name.
  forms.push_back(top);
  return forms;
}

// A control by "array(index)", "name", "button:Caption", "companion:Element" or an element name
// (the value control whose Tag names it).
Ui::Window* FindTarget(Ui::WindowSystem& system, const std::string& target) {
  // The lookup tries the forms in the order of FormsOf and returns the first match, or null if
  // there is no current form or no control fits. The prefixes "button:" and "companion:" are
  // case-sensitive, as are the caption and element name compared here.
  Ui::Form* top = CurrentForm(system);
  if (top == nullptr) return nullptr;
  const std::vector<Ui::Form*> forms = FormsOf(system, top);
  // Captions carry '&' in front of their accelerator letter. Without it "button:OK" matches a
  // button whose text is "&OK".
  const auto strip = [](std::string caption) {
    caption.erase(std::remove(caption.begin(), caption.end(), '&'), caption.end());
    return caption;
  };
  if (target.rfind("button:", 0) == 0) {
    const std::string caption = target.substr(7);
    for (Ui::Form* form : forms) {
      for (Ui::Window* c : form->Controls()) {
        if (c->GetKind() == Ui::Kind::kCommandButton && c->IsShown() &&
            strip(c->WindowText()) == caption) {
          return c;
        }
      }
    }
    return nullptr;
  }
  const bool companion = target.rfind("companion:", 0) == 0;
  const std::string name = companion ? target.substr(10) : target;
  const size_t open = name.find('(');
  // The parenthesis test comes first, so back() is never called on an empty name.
  if (!companion && open != std::string::npos && name.back() == ')') {
    // stoi stops at the closing parenthesis: "ctrl_btn(1)" is cut to "1)" and gives index 1.
    const int16_t index = static_cast<int16_t>(std::stoi(name.substr(open + 1)));
    for (Ui::Form* form : forms) {
      if (Ui::Window* c = form->FindControl(name.substr(0, open), index)) return c;
    }
    return nullptr;
  }
  for (Ui::Form* form : forms) {
    if (!companion) {
      // A control's own name wins over an element name within the same form. For a companion this
      // step is skipped, since its name is that of the element.
      if (Ui::Window* c = form->FindControl(name)) return c;
    }
    Ui::Window* owner = nullptr;
    for (Ui::Window* c : form->Controls()) {
      const std::string tag = c->Tag();
      // Controls that are not visible are passed over, so an element is found through a control
      // that is visible.
      if (tag.empty() || !c->Visible()) continue;
      // Controls of kinds "12" and "13" can carry the element's name as well, but they are not its
      // value control and must not be taken for it.
      if (Formulo::xMain::GetTagField(tag, Formulo::kTagName, nullptr) == name &&
          Formulo::xMain::GetTagField(tag, Formulo::kTagKind, nullptr) != "12" &&
          Formulo::xMain::GetTagField(tag, Formulo::kTagKind, nullptr) != "13") {
        owner = c;
        break;
      }
    }
    // No match on this form is not final: the search goes on with the next form out.
    if (owner == nullptr) continue;
    if (!companion) return owner;
    for (Ui::Window* c : form->Controls()) {
      // A companion is tied to its value control by window handle: field 0 of its tag holds the
      // owner's hWnd as decimal text and field 1 the kind "12". That is why the owner has to be
      // found first.
      if (Formulo::xMain::GetTagField(c->Tag(), 0, nullptr) == std::to_string(owner->hWnd()) &&
          Formulo::xMain::GetTagField(c->Tag(), 1, nullptr) == "12") {
        return c;
      }
    }
  }
  return nullptr;
}

// For actions that cannot go on without their control. The error text names the target as written
// in the step, so the user can find it.
Ui::Window& RequireTarget(Ui::WindowSystem& system, const std::string& target) {
  Ui::Window* window = FindTarget(system, target);
  if (window == nullptr) throw Ui::UiError(340, "no control '" + target + "' on the form");
  return *window;
}

// Reads the kind as the first word and hands the trimmed rest to that kind's own rule. "message
// yes" splits into "message" and "yes". Nothing is returned for an unknown kind or a rest that its
// rule rejects, and QueueSteps turns that into an error naming the line.
std::optional<Ui::DialogAnswer> AnswerOf(const std::string& argument) {
  std::istringstream in(argument);
  std::string kind;
  in >> kind;
  std::string rest;
  std::getline(in, rest);
  rest = Trim(rest);
  kind = Lower(kind);
  if (kind == "message") {
    static const std::map<std::string, int32_t> kButtons = {
        {"ok", Ui::kIdOk},       {"cancel", Ui::kIdCancel}, {"abort", Ui::kIdAbort},
        {"retry", Ui::kIdRetry}, {"ignore", Ui::kIdIgnore}, {"yes", Ui::kIdYes},
        {"no", Ui::kIdNo}};
    auto it = kButtons.find(Lower(rest));
    if (it == kButtons.end()) return std::nullopt;
    return Ui::DialogAnswer::MessageBoxButton(it->second);
  }
  // The text may be empty, which answers the box with no input. Its case is kept, as only the kind
  // is lowered.
  if (kind == "input") return Ui::DialogAnswer::InputText(rest);
  if (kind == "open") {
    std::vector<std::string> files;
    std::string file;
    std::istringstream list(rest);
    while (std::getline(list, file, ';')) {
      // Blanks around a path and empty parts are dropped: "a.txt; b.txt;" gives two files. A list
      // with no path left is refused below.
      if (!Trim(file).empty()) files.push_back(Trim(file));
    }
    if (files.empty()) return std::nullopt;
    return Ui::DialogAnswer::OpenFiles(files);
  }
  if (kind == "save") return Ui::DialogAnswer::SaveFile(rest);
  if (kind == "folder") return Ui::DialogAnswer::Folder(rest);
  if (kind == "colour" || kind == "color") {
    try {
      return Ui::DialogAnswer::ColourChoice(static_cast<Ui::Colour>(std::stoul(rest)));
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  if (kind == "font") {
    std::istringstream words(rest);
    Ui::FontChoice font;
    std::string size;
    // The face is a single word. "Times New Roman 12" takes "New" as the size, which is no number,
    // and is refused.
    if (!(words >> font.face >> size)) return std::nullopt;
    try {
      // Adding 0.5 before the cut rounds to the nearest tenth of a point: 8.25 becomes 83 and 9.5
      // becomes 95.
      font.pointSizeTenths = static_cast<int32_t>(std::stod(size) * 10 + 0.5);
    } catch (const std::exception&) {
      return std::nullopt;
    }
    std::string style;
    while (words >> style) {
      // Style words may come in any order and case, and words other than these two are ignored.
      if (Lower(style) == "bold") font.weight = 700;
      if (Lower(style) == "italic") font.italic = true;
    }
    return Ui::DialogAnswer::Font(font);
  }
  // A cancel has to name the dialog it is for, in the same words as the answers above, so a cancel
  // without a kind is refused.
  if (kind == "cancel") {
    static const std::map<std::string, Ui::DialogKind> kKinds = {
        {"message", Ui::DialogKind::kMessageBox}, {"input", Ui::DialogKind::kInputBox},
        {"open", Ui::DialogKind::kOpenFile},      {"save", Ui::DialogKind::kSaveFile},
        {"colour", Ui::DialogKind::kColour},      {"color", Ui::DialogKind::kColour},
        {"font", Ui::DialogKind::kFont},          {"folder", Ui::DialogKind::kFolder}};
    auto it = kKinds.find(Lower(rest));
    if (it == kKinds.end()) return std::nullopt;
    return Ui::DialogAnswer::Cancel(it->second);
  }
  return std::nullopt;
}

}  // namespace

// Returns a string literal, which the caller must not free. Keep it in line with kVerbs and with
// the kinds AnswerOf reads.
const char* StepsHelp() {
  return "Input steps, one a line ('#' starts a comment):\n"
         "  click TARGET | double-click TARGET   TARGET: an element name, companion:ELEMENT,\n"
         "                                       button:CAPTION or array(index)\n"
         "  type TEXT                            types into the control that has the focus\n"
         "  press KEY                            Tab, Enter, Escape, Space, F1..F12, Up, A, 5,\n"
         "                                       with Shift+, Ctrl+, Alt+ in front\n"
         "  select TARGET ENTRY                  picks a list entry by its text or #index\n"
         "  tab N                                selects page N\n"
         "  answer message yes|no|cancel|ok | answer input TEXT | answer open PATH[;PATH]\n"
         "  answer save PATH | answer folder PATH | answer colour N | answer font FACE SIZE\n"
         "  answer cancel message|input|open|save|colour|font|folder\n"
         "                                       an answer goes right after the step that\n"
         "                                       opens its dialog\n"
         "  close                                the dialog's close box\n"
         "  wait-idle                            lets pending messages run\n";
}

// Appends to *steps without clearing it. On failure the steps read before the bad line stay there
// and *error is set; on success *error is left alone.
bool ParseSteps(const std::string& text, std::vector<InputStep>* steps, std::string* error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    // Blank and comment lines are counted too, so messages give the line number an editor shows.
    ++number;
    const std::string trimmed = Trim(line);
    // '#' starts a comment only at the front of a line. Further on it is data, as in "select
    // Sensor #1".
    if (trimmed.empty() || trimmed.front() == '#') continue;
    const size_t blank = trimmed.find_first_of(" \t");
    InputStep step;
    step.line = number;
    // With no blank in the line, find_first_of gives npos and the whole line is the verb. Only the
    // verb is lowered; the argument keeps its case for captions, texts and paths.
    step.verb = Lower(trimmed.substr(0, blank));
    // "type" keeps its text as written after the one separating blank.
    step.argument = blank == std::string::npos ? "" : trimmed.substr(blank + 1);
    // Leading blanks beyond the separator are part of the typed text: "type" followed by two
    // blanks and "ab" types a blank and then "ab". Trailing blanks are already gone with the
    // trimming of the line.
    if (step.verb != "type") step.argument = Trim(step.argument);
    if (std::find(std::begin(kVerbs), std::end(kVerbs), step.verb) == std::end(kVerbs)) {
      *error = "line " + std::to_string(number) + ": unknown step '" + step.verb + "'";
      return false;
    }
    if (step.argument.empty() && step.verb != "close" && step.verb != "wait-idle") {
      *error = "line " + std::to_string(number) + ": '" + step.verb + "' needs an argument";
      return false;
    }
    steps->push_back(step);
  }
  return true;
}

// Returns before the queued actions have necessarily run, so true means only that the steps could
// be read. On false, the steps before the bad one have already been queued.
bool QueueSteps(Ui::WindowSystem& system, const std::vector<InputStep>& steps, std::string* error) {
  Ui::UiDriver driver(system);
  for (const InputStep& step : steps) {
    const std::string where = "line " + std::to_string(step.line) + ": ";
    const std::string argument = step.argument;
    if (step.verb == "type") {
      driver.QueueType(argument);
    } else if (step.verb == "press") {
      int vk = 0;
      int16_t shift = 0;
      if (!KeyOf(argument, &vk, &shift)) {
        *error = where + "unknown key '" + argument + "'";
        return false;
      }
      driver.QueuePress(vk, shift);
    } else if (step.verb == "answer") {
      std::optional<Ui::DialogAnswer> answer = AnswerOf(argument);
      if (!answer) {
        *error = where + "cannot read the answer '" + argument + "'";
        return false;
      }
      driver.QueueAnswer(*answer);
    } else if (step.verb == "click" || step.verb == "double-click") {
      const bool twice = step.verb == "double-click";
      // The action captures copies, since it may run after this function has returned and the step
      // is gone. For the same reason it makes its own driver from the system it is given.
      driver.QueueAction(step.verb + " " + argument, [argument, twice](Ui::WindowSystem& s) {
        Ui::UiDriver now(s);
        Ui::Window& target = RequireTarget(s, argument);
        if (twice) {
          now.DoubleClick(target);
        } else {
          now.Click(target);
        }
      });
    } else if (step.verb == "select") {
      // Splits at the first blank, so the target cannot contain one but the entry can: "Item big
      // pear" picks "big pear" in "Item". The argument is already trimmed, so a blank found here
      // means an entry follows.
      const size_t blank = argument.find(' ');
      if (blank == std::string::npos) {
        *error = where + "select needs a control and an entry";
        return false;
      }
      const std::string target = argument.substr(0, blank);
      const std::string entry = Trim(argument.substr(blank + 1));
      driver.QueueAction("select " + argument, [target, entry](Ui::WindowSystem& s) {
        Ui::UiDriver now(s);
        Ui::Window& control = RequireTarget(s, target);
        // Generic because combo and list boxes are separate types that share ListCount and List.
        // Capturing the entry by reference is fine here, as it is used only while the action runs.
        const auto indexOf = [&entry](const auto& list) {
          // "#2" is index 2, passed on without a range check here. A lone "#" is compared as text,
          // but an entry whose text starts with '#' and goes on can be picked only by its index.
          if (entry.size() > 1 && entry.front() == '#') return std::stoi(entry.substr(1));
          for (int32_t i = 0; i < list.ListCount(); ++i) {
            // The text must match exactly, including case, and the first of equal entries wins.
            if (list.List(i) == entry) return i;
          }
          throw Ui::UiError(380, "no entry '" + entry + "'");
        };
        if (control.GetKind() == Ui::Kind::kComboBox) {
          auto& combo = static_cast<Ui::ComboBox&>(control);
          now.Select(combo, indexOf(combo));
        } else if (control.GetKind() == Ui::Kind::kListBox) {
          auto& list = static_cast<Ui::ListBox&>(control);
          // Ctrl is held so that a list with multiple selection keeps its other entries: adding
          // "Blue" to a selection of two leaves three selected.
          now.Select(list, indexOf(list), Ui::kCtrlMask);
        } else {
          throw Ui::UiError(380, "'" + target + "' is no list");
        }
      });
    } else if (step.verb == "tab") {
      driver.QueueAction("tab " + argument, [argument](Ui::WindowSystem& s) {
        Ui::UiDriver now(s);
        auto& tabs = static_cast<Ui::TabStrip&>(RequireTarget(s, "ctrl_tab"));
        now.SelectTab(tabs, std::stoi(argument));
      });
    } else if (step.verb == "close") {
      driver.QueueAction("close", [](Ui::WindowSystem& s) {
        Ui::UiDriver now(s);
        // The form is determined when the step runs, so this closes the innermost dialog open at
        // that moment. With no form left the step does nothing.
        if (Ui::Form* form = CurrentForm(s)) now.Close(*form);
      });
    } else if (step.verb == "wait-idle") {
      driver.QueueAction("wait-idle", [](Ui::WindowSystem& s) { (void)s.DoEvents(); });
    }
  }
  return true;
}

}  // namespace QUARLO::Veldra::FormTool
