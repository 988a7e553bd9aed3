// The control factory: one control per element or attribute, its class, standard look,
// registration and Tag, its picker or group companions, description and unit labels, tooltip and
// computed value, and its placement on the page.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <exception>

#include "forms/builder/builder_numbers.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/list_cache.h"
#include "forms/node_access.h"
#include "forms/object/xfdef.h"
#include "forms/system_helpers.h"
#include "forms/text_escapes.h"
#include "forms/value_conversion.h"
#include "forms/window_helpers.h"
#include "forms/windows/button_faces.h"
#include "platform/ui/gdi.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::CommandButton;
using Platform::Ui::Window;

namespace {

// A picker spec's kind as the element wrote it (trimmed) and its parameter.
bool ParsePicker(const XFDef& form, const std::string& listValue, std::string* kind,
                 std::string* parameter) {
  std::string upper;
  std::string rest;
  if (!form.IsPopupEntry(listValue, true, &upper, &rest)) return false;
  const std::string t = TrimBlanks(listValue);
  // The entry passed IsPopupEntry, so its first and last characters are taken as delimiters and
  // cut off. An inner text of DIR=abc gives kind DIR and parameter abc; without a = the parameter
  // is empty.
  const std::string inside = TrimBlanks(t.substr(1, t.size() - 2));
  const std::vector<std::string> parts = SplitText(inside, "=");
  *kind = TrimBlanks(parts.front());
  *parameter = parts.size() > 1 ? parts[1] : std::string();
  return true;
}

std::string NowText(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), format, &local);
  return text;
}

// Puts right just beside left, at its top.
void BesideOf(const Window& left, Window& right) {
  // The 30 is in twips, the controls' own unit. A caller that moves or widens left afterwards has
  // to call this again, as AlignLabels does.
  right.SetLeft(left.Left() + left.Width() + 30);
  right.SetTop(left.Top());
}

// A companion is disabled with its control, and locked when the control is.
void FollowEnabled(const Window& main, Window& follower) {
  bool locked = false;
  if (main.GetKind() == Platform::Ui::Kind::kTextBox) {
    locked = static_cast<const Platform::Ui::TextBox&>(main).Locked();
  } else if (main.GetKind() == Platform::Ui::Kind::kComboBox) {
    locked = static_cast<const Platform::Ui::ComboBox&>(main).Locked();
  }
  (void)xMain::SetCtrlLocked(follower, !main.Enabled(), true);
  // The call above passes false for an enabled control, so one that is enabled but locked needs
  // this second call.
  if (locked) (void)xMain::SetCtrlLocked(follower, true, true);
}

}  // namespace

// Searches the groups of the pages before this one and, on the first hit, adds this page's number
// to that entry's colGrpIndx. On page 1 the loop does not run and the result is false.
bool XFDef::ReuseEarlierPageControl(const std::string& name, const std::string& parents,
                                    int32_t pageNumber) {
  clssGlobals_& g = Globals();
  // Filled up before the search, because after a miss CreateElementControl indexes entry
  // pageNumber - 1 directly. With one group present and page 3 asked for, two are added.
  while (g.colVisibleCtrls_.size() < static_cast<size_t>(pageNumber)) {
    g.colVisibleCtrls_.push_back(std::make_shared<clsVisibleCtrls>());
  }
  for (int32_t p = 1; p < pageNumber; ++p) {
    std::shared_ptr<clsVInfo> info;
    bool found = false;
    g.colVisibleCtrls_[static_cast<size_t>(p - 1)]->srchName(name, parents, &info, &found);
    if (found) {
      info->colGrpIndx.push_back(static_cast<int16_t>(pageNumber));
      return true;
    }
  }
  return false;
}

// Later steps overrule earlier ones: _TYPE_ sets the kind and, for BOOL and CMDBTN, the class; a
// list token in the rule may replace the class; the build mode has the last word. What no step
// sets keeps the value ElementClass starts with.
XFDef::ElementClass XFDef::ClassifyElement(const std::string& name, const std::string& parents,
                                           const std::string& trueParent, int16_t mode) const {
  const bool groupMode = mode == 1;
  const auto meta = [&](const char* word, std::string* value) {
    return GetMetaAttrib(name + word, parents, trueParent, groupMode, value);
  };
  ElementClass element;
  // 3, 4. Rule, help and kind.
  (void)meta("_VALIDATIONRULE_", &element.rule);
  if (!Globals().sz_hdr_hlpName.empty()) (void)meta("_HELP_", &element.help);
  std::string type;
  if (meta("_TYPE_", &type)) {
    type = ToUpper(type);
    if (type == "BOOL") {
      element.kind = kKindBool;
      element.cls = kCtrlCheckBox;
    } else if (type == "CMDBTN") {
      element.cls = kCtrlCommand;
    } else {
      element.kind = ValueKindOfType(type);
    }
  }
  // 5. List style.
  if (element.kind == kKindString || element.kind == kKindFloat || element.kind == kKindInt) {
    const bool listFound = meta("_LIST_", &element.listValue);
    std::string pickerKind;
    std::string parameter;
    const bool picker = listFound && ParsePicker(*this, element.listValue, &pickerKind, &parameter);
    if (listFound && !picker && !TrimBlanks(element.rule).empty()) {
      const std::vector<std::string> parts = SplitText(element.rule, ";");
      const std::string token = ToUpper(TrimBlanks(parts.front()));
      // The rule can carry the list style in front: _LIST_;>0 selects the combo box and leaves >0
      // as the rule. The second part replaces the rule whatever the first one says; with one part
      // the rule stays as it was.
      if (parts.size() > 1) element.rule = TrimBlanks(parts[1]);
      if (token == "_LIST_") {
        element.cls = kCtrlComboBox;
      } else if (token == "_LIST_NS_") {
        element.cls = kCtrlComboBoxNS;
      } else if (token == "_M_LIST_") {
        element.cls = kCtrlListBox;
      } else if (token == "_M_LIST_NS_") {
        element.cls = kCtrlListBoxNS;
      }
    }
  }
  // 6. Build-mode overrides.
  std::string key;
  // The overrides come last so that they win over a class from type or list; kind and rule stay as
  // read.
  if (mode == -255) element.cls = meta("_KEY_", &key) ? kCtrlComboBoxNS : kCtrlComboBox;
  if (mode == -254) element.cls = kCtrlFrame;
  return element;
}

// What the steps of one CreateElementControl share: the element, its class, the controls made
// for it and the label's measured width.
struct XFDef::ElementBuild {
  // CreateElementControl fills the ten references by position, so their order must match its
  // initialiser. They refer to its arguments: the struct must not outlive that call, and clearing
  // gap here reaches the caller.
  XFDef& def;
  const std::string& name;
  const xmlInstance& layout;
  xmlWin& page;
  int16_t mode;
  const std::string& parents;
  const std::string& trueParent;
  bool& gap;
  RowState& rowState;
  PlacementRecord& record;
  bool groupMode = false;
  bool firstPage = false;
  clsVisibleCtrls* group = nullptr;  // the page's visibility group
  std::string rule{};
  std::string help{};
  int32_t kind = 0;
  int32_t cls = 0;
  std::string listValue{};
  Platform::Ui::Label* label = nullptr;
  Window* control = nullptr;
  // Either a picker's companion or, for an editable group selector, the same object as addButton;
  // pickerCompanion tells the two apart.
  Window* companion = nullptr;
  Window* addButton = nullptr;
  Window* removeButton = nullptr;
  Platform::Ui::Label* unit = nullptr;
  bool pickerCompanion = false;
  bool prjPicker = false;
  std::string pickerKind{};
  std::string pickerParameter{};
  std::string typeName{};  // the control's type name, upper case
  std::string listStyle{};
  std::string marker{};  // the Tag's group marker: "0" element, "10" group selector, "1" member
  std::string identifier{};
  int16_t labelWidth = 0;
  // Placement.
  Window* placedCompanion = nullptr;  // the companion placed beside the control
  Window* infoButton = nullptr;       // a PRJ picker's spatial-reference information button
  Window* rightMost = nullptr;        // the right-most of the control's companions
  bool ignoreErrors = false;          // a tab index the definition wrote: later faults are ignored
  bool tabIndexWritten = false;

  // A meta-attribute of the element, in the element's group mode.
  [[nodiscard]] bool Meta(const char* word, std::string* value) const {
    return def.GetMetaAttrib(name + word, parents, trueParent, groupMode, value);
  }

  // A loaded element starts as a copy of element 0, Tag and container included; the copied Tag
  // is cleared so that a Change raised while the new control is set up is not stored under
  // element 0's field, and the element starts in the page's scrolling container (not in a frame
  // of another page that element 0 may lie in; the frame step moves it into its own frame).
  Window& Load(const char* array, int16_t& counter) {
    // The counter holds how many elements are in use, so the index is one less: a counter of 3
    // becomes 4 and loads index 3. The first request hands out element 0 itself, which must
    // already exist on the page.
    ++counter;
    if (counter == 1) return *page.FindControl(array, 0);
    Window& element = page.LoadControl(array, static_cast<int16_t>(counter - 1));
    element.SetTag("");
    if (element.Parent() != &page.ctrls_f()) element.SetContainer(page.ctrls_f());
    return element;
  }
};

// The order matters. Controls come first because Tags and the ID entry store their window handles.
// RegisterElementId reads the identifier that SetElementTag then writes. SetStandardLook unlocks
// the control, so the locking steps follow it. MakeDescriptionLabels measures the label width that
// placement uses.
void XFDef::CreateElementControl(const std::string& name, const xmlInstance& layout, xmlWin& page,
                                 int16_t mode, const std::string& parents,
                                 const std::string& trueParent, bool& gap, RowState& rowState,
                                 PlacementRecord& record) {
  clssGlobals_& g = Globals();
  ElementBuild b{*this, name, layout, page, mode, parents, trueParent, gap, rowState, record};
  b.groupMode = mode == 1;
  // A record page of 0 or less counts as page 1, so the index pageNumber - 1 cannot go negative.
  const int32_t pageNumber = std::max(1, record.page);
  b.firstPage = pageNumber == 1;
  // 1. A control made for this element on an earlier page serves this page too.
  if (ReuseEarlierPageControl(name, parents, pageNumber)) return;
  // 2.
  b.group = g.colVisibleCtrls_[static_cast<size_t>(pageNumber - 1)].get();
  b.group->setGrpIndex(static_cast<int16_t>(pageNumber));
  b.group->AddName(name, parents);
  // 3 to 6. Rule, help, kind, list style and the build mode's class.
  const ElementClass element = ClassifyElement(name, parents, trueParent, mode);
  b.rule = element.rule;
  b.help = element.help;
  b.kind = element.kind;
  b.cls = element.cls;
  b.listValue = element.listValue;
  // 7 to 13.
  MakeElementControl(b);
  SetStandardLook(b);
  AddGroupEntryButtons(b);
  RegisterElementId(b);
  SetElementTag(b);
  LockAndRegister(b);
  SetComputedValue(b);
  AddElementTooltip(b);
  MakeDescriptionLabels(b);
  // 14.
  PlaceElementControl(b);
}

void XFDef::MakeElementControl(ElementBuild& b) {
  clssGlobals_& g = Globals();
  xmlWin& page = b.page;
  AddLabelControl(page);
  // The newest label sits at nCtrlLbl - 1. It is kept in b.label now, because a unit label made
  // later moves the counter on.
  b.label = &page.Control<Platform::Ui::Label>("ctrl_lbl", static_cast<int16_t>(g.nCtrlLbl - 1));
  Window*& control = b.control;
  switch (b.cls) {
    case kCtrlCheckBox: {
      control = &b.Load("ctrl_chk", g.nCtrlChk);
      control->SetWindowText(b.name + ":");
      control->SetLeft(TwipsX(nCurX - 2));
      break;
    }
    case kCtrlComboBox:
    case kCtrlComboBoxNS:
    case kCtrlListBox:
    case kCtrlListBoxNS: {
      if (b.cls == kCtrlComboBox) {
        control = &b.Load("ctrl_cb", g.nCtrlCb);
      } else if (b.cls == kCtrlListBox) {
        control = &b.Load("ctrl_lst", g.nCtrllst);
      } else {
        // The NS combo and the NS list box share this array; the class and the list style set in
        // SetStandardLook tell them apart later.
        control = &b.Load("ctrl_cb_ns", g.nCtrlCbNS);
      }
      FillListControl(*control, b.listValue, b.kind);
      break;
    }
    case kCtrlFrame:
      control = &b.Load("ctrl_frm", g.nCtrlFrm);
      break;
    case kCtrlCommand: {
      auto& button = static_cast<CommandButton&>(b.Load("ctrl_btn", g.nCtrlBtn));
      // A loaded button is a copy of element 0, which may already wear another control's face.
      button.SetPicture(nullptr);
      button.SetCaption("");
      control = &button;
      break;
    }
    default:
      MakeTextControl(b);
      break;
  }
}

// Takes a text box from the plain or the memo array, then looks for a picker in _LIST_. Without
// one the text box is the result. DIR and PRJ swap it for a combo box; a picker then gets a
// companion whose Tag holds the control's window handle.
void XFDef::MakeTextControl(ElementBuild& b) {
  clssGlobals_& g = Globals();
  xmlWin& page = b.page;
  const bool memo = b.kind == kKindMemo;
  int16_t& counter = memo ? g.nCtrlmTxt : g.nCtrlTxt;
  const char* array = memo ? "ctrl_mtxt" : "ctrl_txt";
  auto& text = static_cast<Platform::Ui::TextBox&>(b.Load(array, counter));
  // Lock and mask may have been copied from element 0, for instance after ApplyElementLayout gave
  // that one a password mask.
  text.SetLocked(false);
  text.SetPasswordChar("");
  b.control = &text;
  // A picker in the list value: the text box may become a combo box, and gets its companion.
  std::string pickerList;
  if (!b.Meta("_LIST_", &pickerList) ||
      !ParsePicker(*this, pickerList, &b.pickerKind, &b.pickerParameter)) {
    return;
  }
  const std::string& pickerKind = b.pickerKind;
  if (pickerKind == "DIR" || pickerKind == "PRJ") {
    // Element 0 is the one the others are copied from, so it stays when it was the one taken.
    // Otherwise the text box is released: at counter 4 index 3 is unloaded and the counter returns
    // to 3, which frees the index for the next Load.
    if (counter > 1) {
      page.UnloadControl(array, static_cast<int16_t>(counter - 1));
      --counter;
    }
    auto* combo = static_cast<Platform::Ui::ComboBox*>(
        pickerKind == "DIR" ? &b.Load("ctrl_cb_ns", g.nCtrlCbNS) : &b.Load("ctrl_cb", g.nCtrlCb));
    b.cls = pickerKind == "DIR" ? kCtrlComboBoxNS : kCtrlComboBox;
    // The parameter has to become the text first, because the call below passes combo->Text() to
    // ReadInSRS.
    if (pickerKind == "DIR") combo->SetText(b.pickerParameter);
    const std::string listName = pickerKind == "DIR" ? "DIR_CACHE" : "SRS";
    (void)ReadInSRS(*this, combo->Text(), listName,
                    [this, combo](const std::string& text) { FillListControl(*combo, text, 0); });
    b.control = combo;
  }
  Window*& companion = b.companion;
  if (pickerKind == "SLIDER") {
    companion = &b.Load("ctrl_sldr", g.nCtrlSldr);
  } else if (pickerKind == "COLOR") {
    companion = &b.Load("ctrl_pic", g.nCtrlPic);
  } else {
    auto& button = static_cast<CommandButton&>(b.Load("ctrl_btn", g.nCtrlBtn));
    button.SetPicture(nullptr);
    button.SetCaption("...");
    companion = &button;
  }
  // b.control is final here, so after a swap the handle is the combo box's. Handle 5012, kind FILE
  // and parameter abc give 5012,12,FILE,abc.
  companion->SetTag(std::to_string(b.control->hWnd()) + ",12," + pickerKind + "," +
                    b.pickerParameter);
  if (companion->GetKind() == Platform::Ui::Kind::kCommandButton) {
    const char* face = nullptr;
    if (pickerKind == "FILE" || pickerKind == "PRJ") {
      face = ButtonFaceName(ButtonFace::kFileOpen);
    } else if (pickerKind == "DATE") {
      face = ButtonFaceName(ButtonFace::kMonthView);
    } else if (pickerKind == "DIR") {
      face = ButtonFaceName(ButtonFace::kFolder);
    }
    if (face != nullptr) {
      auto& button = static_cast<CommandButton&>(*companion);
      button.SetPicture(page.Control<Platform::Ui::Image>(face).GetPicture());
      button.SetCaption("");
    }
  }
  b.prjPicker = pickerKind == "PRJ";
  if (b.firstPage) companion->SetVisible(true);
  // FollowEnabled sets this lock again during placement from the state of the control, which
  // LockAndRegister locks on a read-only form too.
  if (g.g_bisReadOnly) (void)xMain::SetCtrlLocked(*companion, true, true);
  b.pickerCompanion = true;
}

// Gives the control a known state whatever element 0 passed on. Locks, bold type and a written tab
// index are applied by later steps and would be lost if this ran after them.
void XFDef::SetStandardLook(ElementBuild& b) {
  Window* control = b.control;
  b.typeName = ToUpper(control->TypeName());
  const std::string& typeName = b.typeName;
  if (typeName != "CHECKBOX" && typeName != "FRAME") {
    control->SetBackColor(Platform::Ui::SystemColour(Platform::Ui::kColorWindow));
  }
  control->SetFontBold(false);
  if (typeName != "COMMANDBUTTON") {
    control->SetForeColor(Platform::Ui::SystemColour(Platform::Ui::kColorBtnText));
  }
  control->SetEnabled(true);
  (void)xMain::SetCtrlLocked(*control, false, false);
  control->SetTabIndex(nTabIndex);
  if (control->Parent() != &b.page.ctrls_f()) control->SetContainer(b.page.ctrls_f());
  b.listStyle = b.cls == kCtrlListBoxNS ? "M_NS" : "";
}

void XFDef::AddGroupEntryButtons(ElementBuild& b) {
  clssGlobals_& g = Globals();
  xmlWin& page = b.page;
  const int16_t mode = b.mode;
  b.marker = mode == 0 ? "0" : (mode == -255 ? "10" : "1");
  std::string editable;
  if (mode != -255 || !b.Meta("_EDIT_", &editable) || !modAPIIMP::IsTrue(editable)) return;
  b.addButton = &b.Load("ctrl_btn", g.nCtrlBtn);
  b.removeButton = &b.Load("ctrl_btn", g.nCtrlBtn);
  // Keeps the part before the first colon: /a/b:/c gives /a/b. Without a colon find returns npos
  // and substr keeps the whole text.
  std::string path = b.parents.substr(0, b.parents.find(':'));
  // The two Tags differ in the last word: handle 5012, marker 10 and path /a/b give the add button
  // 5012,12,GROUP,10,/a/b,ADD.
  const std::string base = std::to_string(b.control->hWnd()) + ",12,GROUP," + b.marker + "," + path;
  auto& add = static_cast<CommandButton&>(*b.addButton);
  add.SetTag(base + ",ADD");
  add.SetTabIndex(nTabIndex + 1);
  add.SetPicture(page.Control<Platform::Ui::Image>(ButtonFaceName(ButtonFace::kPlus)).GetPicture());
  add.SetCaption("");
  auto& remove = static_cast<CommandButton&>(*b.removeButton);
  remove.SetTag(base + ",REMOVE");
  remove.SetTabIndex(nTabIndex + 2);
  remove.SetPicture(
      page.Control<Platform::Ui::Image>(ButtonFaceName(ButtonFace::kMinus)).GetPicture());
  remove.SetCaption("");
  if (b.firstPage || g.g_bisReadOnly) {
    add.SetVisible(true);
    remove.SetVisible(true);
  }
  // From here on the add button plays the companion's part: RegisterElementId stores its handle
  // and PlaceCompanions sets it beside the selector.
  b.companion = b.addButton;
}

void XFDef::RegisterElementId(ElementBuild& b) {
  (void)b.Meta("_ID_", &b.identifier);
  if (b.identifier.empty()) return;
  auto info = std::make_shared<clsIDInfo>();
  info->ctrlType_ = b.cls;
  info->hCtrlWnd = b.control->hWnd();
  info->nValType = b.kind;
  info->szXPath = b.parents;
  info->szID = b.identifier;
  info->hCmdWnd = b.companion != nullptr ? b.companion->hWnd() : 0;
  info->ctrl_ = b.control;
  (void)Globals().gclsID->AddID(b.identifier, info);
}

// Writes one of two layouts. A field's Tag is positional, so empty parts keep their commas: depth
// of kind 2 under /a/b with rule >0, identifier D1, mode 0 and no picker, help or true parent
// gives depth,2,/a/b,,>0,,0,D1,0. A PRJ picker adds a further 1. A command button's Tag holds its
// own handle, 13 and the two halves of _CODE_.
void XFDef::SetElementTag(ElementBuild& b) {
  Window* control = b.control;
  if (b.cls != kCtrlCommand) {
    std::string path = b.parents;
    if (!b.trueParent.empty()) path += ":" + b.trueParent;
    const bool swatchOrDate =
        b.pickerCompanion && (b.pickerKind == "COLOR" || b.pickerKind == "DATE");
    std::string tag = b.name + "," + std::to_string(b.kind) + "," + path + "," + b.listStyle + "," +
                      b.rule + "," + b.help + "," + b.marker + "," + b.identifier + "," +
                      (swatchOrDate ? std::to_string(b.companion->hWnd()) : "0");
    if (b.pickerCompanion && b.prjPicker) tag += ",1";
    control->SetTag(tag);
  } else {
    std::string code;
    (void)b.Meta("_CODE_", &code);
    const std::vector<std::string> parts = SplitText(code, ":");
    // The code counts when it splits into exactly two parts: open:map on handle 5012 gives
    // 5012,13,open,map; otherwise both parts stay empty.
    const bool two = !code.empty() && parts.size() == 2;
    control->SetTag(std::to_string(control->hWnd()) + ",13," + (two ? parts[0] : "") + "," +
                    (two ? parts[1] : ""));
  }
}

void XFDef::LockAndRegister(ElementBuild& b) {
  clssGlobals_& g = Globals();
  if (g.g_bisReadOnly) (void)xMain::SetCtrlLocked(*b.control, true, true);
  // Bit 0 of the row flags locks a group member even on an editable form. Neither test releases a
  // lock; SetStandardLook has already done that.
  if (b.mode == 1 && (b.rowState.flags & 1) != 0) {
    (void)xMain::SetCtrlLocked(*b.control, true, true);
  }
  bool found = false;
  b.group->addCtrl(b.name, b.parents, b.control, &found);
  if (b.firstPage) b.control->SetVisible(true);
}

// CONSTANT locks the control and COMPUTED fills a text box; other sources change nothing. A picker
// swapped to a combo box is left out by the class test. A _COMPUTEAS_ word of more than four
// characters that matches no form below still sets the text, to empty.
void XFDef::SetComputedValue(ElementBuild& b) {
  Window* control = b.control;
  std::string source;
  if (!b.Meta("_SOURCE_", &source)) return;
  source = ToUpper(source);
  if (source == "CONSTANT") {
    (void)xMain::SetCtrlLocked(*control, true, true);
    return;
  }
  if (source != "COMPUTED") return;
  std::string computeAs;
  if (b.cls == kCtrlTextBox && control->GetKind() == Platform::Ui::Kind::kTextBox &&
      b.Meta("_COMPUTEAS_", &computeAs) && computeAs.size() > 4) {
    const std::string upper = ToUpper(computeAs);
    std::string text;
    if (upper == "DATE_NOW") {
      text = NowText("%Y%m%d");
    } else if (upper == "TIME_NOW") {
      text = NowText("%H%M%S");
    } else if (upper == "DATE_TIME_NOW") {
      text = NowText("%Y%m%dT%H%M%S");
    } else if (computeAs.rfind("%%", 0) == 0 && computeAs.size() >= 4 &&
               computeAs.compare(computeAs.size() - 2, 2, "%%") == 0) {
      // The name keeps its written case: %%HOME%% becomes HOME. getenv returns null for an unset
      // variable, which gives an empty text. The length test above excludes a bare %%%%, which
      // would leave no name.
      const char* value = std::getenv(ReplaceAll(computeAs, "%", "").c_str());
      text = value != nullptr ? value : "";
    }
    static_cast<Platform::Ui::TextBox*>(control)->SetText(text);
  }
}

void XFDef::AddElementTooltip(ElementBuild& b) {
  std::string longDescription;
  if (GetLocalizedMetaAttrib(b.name, "_LONGDESCRIPTION_", b.parents, b.trueParent, b.groupMode,
                             &longDescription) &&
      clsToolTips) {
    bool added = false;
    // The handle is registered with an empty text first; the description is set on it after
    // AutoWrapToolTips has changed it in place.
    clsToolTips->AddTool(b.control->hWnd(), "", &added);
    int16_t lastLine = 0;
    (void)AutoWrapToolTips(&longDescription, &lastLine);
    xMain::SetToolTipText(*clsToolTips, b.control->hWnd(), longDescription);
  }
}

// Builds the description label, the optional unit label and the texts of buttons and check boxes.
// The measured width of the description goes into b.labelWidth, in twips, for ApplyElementLayout
// to use.
void XFDef::MakeDescriptionLabels(ElementBuild& b) {
  clssGlobals_& g = Globals();
  xmlWin& page = b.page;
  Window* control = b.control;
  Platform::Ui::Label& label = *b.label;
  const std::string& name = b.name;
  const std::string& parents = b.parents;
  std::string description;
  if (!GetLocalizedMetaAttrib(name, "_DESCRIPTION_", parents, b.trueParent, b.groupMode,
                              &description)) {
    description = name;
    if (!description.empty()) {
      // The cast is needed because toupper is undefined for negative char values other than EOF.
      description[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(description[0])));
    }
  }
  bool found = false;
  std::string uom;
  if (GetLocalizedMetaAttrib(name, "_UOM_", parents, b.trueParent, b.groupMode, &uom) &&
      !TrimBlanks(uom).empty()) {
    AddLabelControl(page);
    AddLabelControl(page);
    b.unit = &page.Control<Platform::Ui::Label>("ctrl_lbl", static_cast<int16_t>(g.nCtrlLbl - 1));
    if (b.firstPage) b.unit->SetVisible(true);
    b.unit->SetCaption(uom);
    b.group->addCtrl(name, parents, b.unit, &found);
  }
  if (b.firstPage) label.SetVisible(true);
  std::vector<std::string> lines;
  xMain::SplitEscapedLines(description, &lines);
  description.clear();
  for (size_t i = 0; i < lines.size(); ++i) description += (i > 0 ? "\r\n" : "") + lines[i];
  if (!description.empty()) {
    // Set before the colon is added, so the colon appears in the label but not on the button.
    if (b.cls == kCtrlCommand) control->SetWindowText(description);
    description += ": ";
  }
  label.SetCaption(description);
  b.group->addCtrl(name, parents, &label, &found);
  Platform::Ui::SizePx extent;
  int32_t labelTwips = 0;
  if (Platform::Ui::GetTextExtentPoint32(page.hDC(), description, &extent)) {
    labelTwips = TwipsX(extent.cx);
  }
  // The width is kept in int16_t, so a larger value is refused before the cast could change it. At
  // 15 twips per pixel a text of 2185 pixels makes 32775 twips and throws. A failed measurement
  // leaves 0.
  if (labelTwips > INT16_MAX) throw std::overflow_error("Overflow");
  b.labelWidth = static_cast<int16_t>(labelTwips);
  label.SetWidth(b.labelWidth);
  // The box was captioned with its name and a colon. For a name Depth without a description the
  // texts agree and nothing changes; for depth the label says Depth:, so the caption is replaced
  // and the width set anew.
  if (control->GetKind() == Platform::Ui::Kind::kCheckBox &&
      control->WindowText() != TrimBlanks(description)) {
    Platform::Ui::RectPx rect;
    (void)Platform::Ui::GetWindowRect(control->hWnd(), &rect);
    // In pixels: a box 100 wide with nCurX at 20 gives 80 + 37 = 117, converted to twips below.
    const int32_t extra = std::abs(rect.Width() - nCurX) + 37;
    control->SetWindowText(description);
    const int32_t width = b.labelWidth + TwipsX(extra);
    if (width > INT16_MAX) throw std::overflow_error("Overflow");
    control->SetWidth(width);
  }
}

// Each step builds on the one before: companions need the control's size, label alignment may move
// control and companions again, the frame is widened to the right-most of them, and the last step
// records tab order and right edge.
void XFDef::PlaceElementControl(ElementBuild& b) {
  try {
    std::string position;
    ApplyElementLayout(b, &position);
    PlaceCompanions(b);
    AlignLabels(b, position);
    MoveIntoFrame(b);
    FinishElementPlacement(b);
  } catch (const std::exception&) {
    // Ignoring starts once the layout has reached a written tab index; an earlier fault is passed
    // on. An ignored fault skips the remaining steps for this element.
    if (!b.ignoreErrors) throw;
  }
}

void XFDef::ApplyElementLayout(ElementBuild& b, std::string* position) {
  Window* control = b.control;
  Platform::Ui::Label& label = *b.label;
  const int32_t cls = b.cls;
  const std::string& parents = b.parents;
  const bool groupMode = b.groupMode;
  int16_t& labelWidth = b.labelWidth;
  bool& gap = b.gap;
  LayoutValues values;
  bool hasLayout = false;
  std::string groupPath;
  if (groupMode && xMain::GetParentPath(&groupPath, parents.substr(0, parents.find(':')))) {
    groupPath.pop_back();
  }
  GetFormatAttributes(b.layout, ToUpper(b.name), parents, groupPath, groupMode, &values,
                      &hasLayout);
  // The default heights of list box and button are entered as if the definition had written them,
  // so they take the same path below and, once applied, keep nDefHeight out.
  if (cls == kCtrlListBox && values.height.empty()) {
    values.flags |= kLayoutHeight;
    values.height = "77";
  }
  if (cls == kCtrlCommand && (values.flags & kLayoutHeight) == 0) {
    values.flags |= kLayoutHeight;
    values.height = "25";
  }
  // One bit for each part the definition placed: 1 left, 2 top, 4 width, 8 height. With left and
  // width applied the value is 5, so the defaults below fill in top and height; at 15 nothing is
  // left to fill.
  int32_t placed = 0;
  bool applied = false;
  if (values.flags != 0) {
    if ((values.flags & kLayoutAlign) != 0) *position = values.align;
    if ((values.flags & kLayoutLeft) != 0) {
      ApplyPlacement(&label, *control, values.left, labelWidth, 0, cls, parents, groupMode,
                     values.flags, &applied);
      if (applied) {
        placed |= PowerOfTwo(0);
        // A written left also becomes the running left for later elements that have none.
        nCurX = static_cast<int16_t>(BuilderNumbers::LeadingInt(values.left));
      }
    }
    if ((values.flags & kLayoutTop) != 0) {
      ApplyPlacement(&label, *control, values.top, labelWidth, 1, cls, parents, groupMode,
                     values.flags, &applied);
      if (applied) {
        placed |= PowerOfTwo(1);
        if (gap) {
          control->SetTop(TwipsY(nCurY) + 20);
          gap = false;
        }
      }
    }
    if ((values.flags & kLayoutWidth) != 0) {
      ApplyPlacement(&label, *control, values.width, labelWidth, 2, cls, parents, groupMode,
                     values.flags, &applied);
      if (applied) placed |= PowerOfTwo(2);
    }
    if ((values.flags & kLayoutHeight) != 0) {
      ApplyPlacement(&label, *control, values.height, labelWidth, 3, cls, parents, groupMode,
                     values.flags, &applied);
      if (applied) placed |= PowerOfTwo(3);
    }
    if ((values.flags & kLayoutBold) != 0) control->SetFontBold(true);
    if ((values.flags & kLayoutPassword) != 0 && std::string(control->TypeName()) == "TextBox") {
      static_cast<Platform::Ui::TextBox*>(control)->SetPasswordChar("*");
    }
    if ((values.flags & kLayoutReadOnly) != 0) (void)xMain::SetCtrlLocked(*control, true, true);
    if ((values.flags & kLayoutTabIndex) != 0) {
      // Set before SetTabIndex, so a fault raised by the written value itself is ignored as well.
      b.ignoreErrors = true;
      b.tabIndexWritten = true;
      control->SetTabIndex(BuilderNumbers::LeadingInt(values.tabIndex));
    }
  }
  if (placed != 15) {
    if ((placed & 1) == 0) {
      ApplyPlacement(&label, *control, std::to_string(nCurX), labelWidth, 0, cls, parents,
                     groupMode, values.flags, &applied);
    }
    if ((placed & 2) == 0) {
      ApplyPlacement(&label, *control, std::to_string(nCurY), labelWidth, 1, cls, parents,
                     groupMode, values.flags, &applied);
      // The running position moves on: nCurY 40, a current height of 20 pixels and a gap of 5 give
      // 65.
      nCurY = static_cast<int16_t>(nCurY + PixelsY(control->Height()) + 5);
    }
    if ((placed & 4) == 0) {
      ApplyPlacement(&label, *control, std::to_string(nDefWidth), labelWidth, 2, cls, parents,
                     groupMode, values.flags, &applied);
    }
    // A kCtrlComboBox keeps the height it has unless the definition gives one; the NS combo does
    // get the default.
    if ((placed & 8) == 0 && cls != kCtrlComboBox) {
      ApplyPlacement(&label, *control, std::to_string(nDefHeight), labelWidth, 3, cls, parents,
                     groupMode, values.flags, &applied);
    }
  }
  // With a written top the running position is taken anew from the control's lower edge: top 100
  // and height 20 pixels give 125. Otherwise a pending gap pushes the control down by 20 pixels,
  // and clearing it spares the next element.
  if ((placed & 2) != 0) {
    nCurY = static_cast<int16_t>(PixelsY(control->Top() + control->Height()) + 5);
  } else if (gap) {
    control->SetTop(control->Top() + TwipsY(20));
    nCurY = static_cast<int16_t>(PixelsY(control->Top() + control->Height()) + 5);
    gap = false;
  }
}

void XFDef::PlaceCompanions(ElementBuild& b) {
  clssGlobals_& g = Globals();
  const int16_t mode = b.mode;
  Window* control = b.control;
  Window*& placedCompanion = b.placedCompanion;
  if (b.companion != nullptr) {
    // A text box places whatever companion it has, a group selector its add button, a combo box
    // the button of DIR or PRJ. If none fits, the method ends early and the tab index is left to
    // FinishElementPlacement.
    if (b.typeName == "TEXTBOX") {
      placedCompanion = b.companion;
    } else if (mode == -255) {
      placedCompanion = b.addButton;
      placedCompanion->SetTabIndex(nTabIndex + 1);
    } else if (b.typeName == "COMBOBOX" && (ToUpper(b.pickerKind) == "DIR" || b.prjPicker)) {
      placedCompanion = b.companion;
      placedCompanion->SetTabIndex(nTabIndex + 1);
    }
  }
  if (placedCompanion == nullptr) return;
  bool found = false;
  BesideOf(*control, *placedCompanion);
  if (b.pickerKind == "SLIDER") placedCompanion->SetTop(placedCompanion->Top() + TwipsY(7));
  b.group->addCtrl(b.name, b.parents, placedCompanion, &found);
  FollowEnabled(*control, *placedCompanion);
  // 8. The spatial-reference information button of a PRJ picker.
  if (b.prjPicker) {
    // This button does not go through FollowEnabled, so it stays usable beside a locked picker.
    auto& info = static_cast<CommandButton&>(b.Load("ctrl_btn", g.nCtrlBtn));
    (void)xMain::SetCtrlLocked(info, false, true);
    BesideOf(*placedCompanion, info);
    info.SetPicture(
        b.page.Control<Platform::Ui::Image>(ButtonFaceName(ButtonFace::kSRSInfo)).GetPicture());
    info.SetCaption("");
    if (b.firstPage) info.SetVisible(true);
    // 5012,12,PRJ,abc becomes 5012,12,SRSINFO,abc, which keeps the handle of the same combo box.
    info.SetTag(ReplaceAll(placedCompanion->Tag(), "PRJ", "SRSINFO"));
    b.group->addCtrl(b.name, b.parents, &info, &found);
    b.infoButton = &info;
  }
  // 9. The group's remove button.
  Window* removeButton = b.removeButton;
  if (mode == -255 && removeButton != nullptr) {
    BesideOf(*b.addButton, *removeButton);
    b.group->addCtrl(b.name, b.parents, removeButton, &found);
    removeButton->SetTabIndex(nTabIndex + 2);
    // FollowEnabled has already set the add button from the selector, so its state can be copied.
    removeButton->SetEnabled(b.addButton->Enabled());
    removeButton->SetBackColor(Platform::Ui::SystemColour(Platform::Ui::kColorBtnFace));
  }
  // 10. Tab order.
  if (mode == -255) {
    // nTabIndex ends on the last button given a place, and FinishElementPlacement steps past it.
    // Starting from 7, a group selector has 7 and its buttons 8 and 9.
    nTabIndex = static_cast<int16_t>(nTabIndex + 2);
  } else {
    ++nTabIndex;
    placedCompanion->SetTabIndex(nTabIndex);
    if (b.infoButton != nullptr) {
      ++nTabIndex;
      b.infoButton->SetTabIndex(nTabIndex);
    }
  }
}

// Lines up the labels and, for BOTTOM, moves the control under its description. position is a copy
// because a group selector overrides it whatever the layout says.
void XFDef::AlignLabels(ElementBuild& b, std::string position) {
  Window* control = b.control;
  Platform::Ui::Label& label = *b.label;
  const int32_t cls = b.cls;
  const int16_t mode = b.mode;
  // 11, 12. Description and unit labels.
  label.SetForeColor(Platform::Ui::SystemColour(Platform::Ui::kColorBtnText));
  label.SetTop(
      control->Top() +
      ((cls == kCtrlTextBox || cls == kCtrlComboBox || cls == kCtrlComboBoxNS) ? TwipsY(3) : 0));
  // A tall description can reach below its control, and the next element then starts under the
  // label: top 100 and height 60 pixels give 165.
  if (label.Height() > control->Height()) {
    nCurY = static_cast<int16_t>(PixelsY(label.Top() + label.Height()) + 5);
  }
  if (b.unit != nullptr) {
    b.unit->SetLeft(control->Left() + control->Width() + TwipsX(5));
    b.unit->SetTop(label.Top());
    b.unit->SetForeColor(label.ForeColor());
  }
  // 13, 14, 15.
  if (cls == kCtrlCommand || mode == -254) control->SetLeft(label.Left());
  if (mode == -255) position = "BOTTOM";
  if (position != "BOTTOM") return;
  // A control at top 40 with height 20 pixels goes to 60, and nCurY becomes 85.
  control->SetLeft(label.Left());
  control->SetTop(control->Top() + TwipsY(20));
  nCurY = static_cast<int16_t>(PixelsY(control->Top() + control->Height()) + 5);
  if (b.placedCompanion != nullptr) {
    // The earlier places came from the old position. The order follows the chain, since the remove
    // and information buttons are set from the button before them.
    BesideOf(*control, *b.placedCompanion);
    if (mode == -255 && b.removeButton != nullptr) BesideOf(*b.addButton, *b.removeButton);
    if (b.infoButton != nullptr) BesideOf(*b.placedCompanion, *b.infoButton);
  }
}

void XFDef::MoveIntoFrame(ElementBuild& b) {
  // 16. Into the element's frame.
  b.rightMost = b.infoButton != nullptr        ? b.infoButton
                : b.removeButton != nullptr    ? b.removeButton
                : b.placedCompanion != nullptr ? b.placedCompanion
                                               : nullptr;
  // rightMost is settled before this exit because FinishElementPlacement needs it for elements
  // outside a frame too.
  if (!b.record.inFrame || b.cls == kCtrlFrame) return;
  Window* frame = b.page.FindControl("ctrl_frm", b.record.frameIndex);
  if (frame == nullptr) return;
  b.control->SetContainer(*frame);
  b.label->SetContainer(*frame);
  if (b.unit != nullptr) b.unit->SetContainer(*frame);
  if (b.addButton != nullptr) b.addButton->SetContainer(*frame);
  if (b.companion != nullptr && b.companion != b.addButton) b.companion->SetContainer(*frame);
  if (b.removeButton != nullptr) b.removeButton->SetContainer(*frame);
  if (b.infoButton != nullptr) b.infoButton->SetContainer(*frame);
  bFramesUsed = true;
  const Window& edge = b.rightMost != nullptr ? *b.rightMost : *b.control;
  const double right = edge.Left() + edge.Width() + TwipsX(10);
  // A frame without a written width grows to the element's right edge plus 10 pixels and does not
  // shrink here; one with a written width is held to at least 2000 twips.
  if (b.record.frameWidth.empty() || b.record.frameWidth == "0") {
    if (frame->Width() < right) frame->SetWidth(right);
  } else if (frame->Width() < 2000) {
    frame->SetWidth(2000);
  }
}

void XFDef::FinishElementPlacement(ElementBuild& b) {
  Window* control = b.control;
  Platform::Ui::Label& label = *b.label;
  const int32_t cls = b.cls;
  ++nTabIndex;
  // The description label comes just before its control in the tab order, so that the letter
  // it marks with "&" gives that control the focus. A tab index the form definition wrote
  // stays as written.
  if (cls != kCtrlCheckBox && cls != kCtrlFrame && cls != kCtrlCommand && !b.tabIndexWritten) {
    // With the control at 7, a label at 3 goes to 6. A label at 12 takes 7, the control's own
    // place, so nTabIndex moves one further.
    const int16_t at = control->TabIndex();
    if (label.TabIndex() < at) {
      label.SetTabIndex(static_cast<int16_t>(at - 1));
    } else {
      label.SetTabIndex(at);
      ++nTabIndex;
    }
  }
  if (control->IsWindowed()) {
    // With this style set a child window does not send WM_PARENTNOTIFY to its parent.
    control->SetExtendedStyle(control->ExtendedStyle() & ~Platform::Ui::ExStyle::kNoParentNotify);
  }
  // Measured after the moves above are done. nMaxRight is in pixels and grows but does not shrink
  // here, so it carries the furthest edge from element to element.
  int32_t right = PixelsX(control->Left() + control->Width());
  if (b.rightMost != nullptr) {
    right = std::max(right, PixelsX(b.rightMost->Left() + b.rightMost->Width()));
  }
  if (b.unit != nullptr) right = std::max(right, PixelsX(b.unit->Left() + b.unit->Width()));
  nMaxRight = static_cast<int16_t>(std::max<int32_t>(nMaxRight, right));
}
}  // namespace QUARLO::Veldra::Formulo
