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

}  // namespace

bool XFDef::ReuseEarlierPageControl(const std::string& name, const std::string& parents,
                                    int32_t pageNumber) {
  clssGlobals_& g = Globals();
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
  if (mode == -255) element.cls = meta("_KEY_", &key) ? kCtrlComboBoxNS : kCtrlComboBox;
  if (mode == -254) element.cls = kCtrlFrame;
  return element;
}

void XFDef::CreateElementControl(const std::string& name, const xmlInstance& layout, xmlWin& page,
                                 int16_t mode, const std::string& parents,
                                 const std::string& trueParent, bool& gap, RowState& rowState,
                                 PlacementRecord& record) {
  clssGlobals_& g = Globals();
  const bool groupMode = mode == 1;
  const int32_t pageNumber = std::max(1, record.page);
  const bool firstPage = pageNumber == 1;
  // 1. A control made for this element on an earlier page serves this page too.
  if (ReuseEarlierPageControl(name, parents, pageNumber)) return;
  // 2.
  clsVisibleCtrls& group = *g.colVisibleCtrls_[static_cast<size_t>(pageNumber - 1)];
  group.setGrpIndex(static_cast<int16_t>(pageNumber));
  group.AddName(name, parents);
  const auto meta = [&](const char* word, std::string* value) {
    return GetMetaAttrib(name + word, parents, trueParent, groupMode, value);
  };
  // 3 to 6. Rule, help, kind, list style and the build mode's class.
  const ElementClass element = ClassifyElement(name, parents, trueParent, mode);
  std::string rule = element.rule;
  const std::string& help = element.help;
  const int32_t kind = element.kind;
  int32_t cls = element.cls;
  const std::string& listValue = element.listValue;

  // 7. The control.
  AddLabelControl(page);
  Platform::Ui::Label& label =
      page.Control<Platform::Ui::Label>("ctrl_lbl", static_cast<int16_t>(g.nCtrlLbl - 1));
  // A loaded element starts as a copy of element 0, Tag and container included; the copied Tag
  // is cleared so that a Change raised while the new control is set up is not stored under
  // element 0's field, and the element starts in the page's scrolling container (not in a frame
  // of another page that element 0 may lie in; the frame step moves it into its own frame).
  const auto load = [&page](const char* array, int16_t& counter) -> Window& {
    ++counter;
    if (counter == 1) return *page.FindControl(array, 0);
    Window& element = page.LoadControl(array, static_cast<int16_t>(counter - 1));
    element.SetTag("");
    if (element.Parent() != &page.ctrls_f()) element.SetContainer(page.ctrls_f());
    return element;
  };
  Window* control = nullptr;
  Window* companion = nullptr;
  Window* addButton = nullptr;
  Window* removeButton = nullptr;
  bool pickerCompanion = false;
  bool prjPicker = false;
  std::string pickerKind;
  std::string pickerParameter;
  switch (cls) {
    case kCtrlCheckBox: {
      control = &load("ctrl_chk", g.nCtrlChk);
      control->SetWindowText(name + ":");
      control->SetLeft(TwipsX(nCurX - 2));
      break;
    }
    case kCtrlComboBox:
    case kCtrlComboBoxNS:
    case kCtrlListBox:
    case kCtrlListBoxNS: {
      if (cls == kCtrlComboBox) {
        control = &load("ctrl_cb", g.nCtrlCb);
      } else if (cls == kCtrlListBox) {
        control = &load("ctrl_lst", g.nCtrllst);
      } else {
        control = &load("ctrl_cb_ns", g.nCtrlCbNS);
      }
      FillListControl(*control, listValue, kind);
      break;
    }
    case kCtrlFrame:
      control = &load("ctrl_frm", g.nCtrlFrm);
      break;
    case kCtrlCommand: {
      auto& button = static_cast<CommandButton&>(load("ctrl_btn", g.nCtrlBtn));
      button.SetPicture(nullptr);
      button.SetCaption("");
      control = &button;
      break;
    }
    default: {
      const bool memo = kind == kKindMemo;
      int16_t& counter = memo ? g.nCtrlmTxt : g.nCtrlTxt;
      const char* array = memo ? "ctrl_mtxt" : "ctrl_txt";
      auto& text = static_cast<Platform::Ui::TextBox&>(load(array, counter));
      text.SetLocked(false);
      text.SetPasswordChar("");
      control = &text;
      // A picker in the list value: the text box may become a combo box, and gets its
      // companion.
      std::string pickerList;
      if (meta("_LIST_", &pickerList) &&
          ParsePicker(*this, pickerList, &pickerKind, &pickerParameter)) {
        if (pickerKind == "DIR" || pickerKind == "PRJ") {
          if (counter > 1) {
            page.UnloadControl(array, static_cast<int16_t>(counter - 1));
            --counter;
          }
          auto* combo = static_cast<Platform::Ui::ComboBox*>(
              pickerKind == "DIR" ? &load("ctrl_cb_ns", g.nCtrlCbNS) : &load("ctrl_cb", g.nCtrlCb));
          cls = pickerKind == "DIR" ? kCtrlComboBoxNS : kCtrlComboBox;
          if (pickerKind == "DIR") combo->SetText(pickerParameter);
          const std::string listName = pickerKind == "DIR" ? "DIR_CACHE" : "SRS";
          (void)ReadInSRS(*this, combo->Text(), listName, [this, combo](const std::string& text) {
            FillListControl(*combo, text, 0);
          });
          control = combo;
        }
        if (pickerKind == "SLIDER") {
          companion = &load("ctrl_sldr", g.nCtrlSldr);
        } else if (pickerKind == "COLOR") {
          companion = &load("ctrl_pic", g.nCtrlPic);
        } else {
          auto& button = static_cast<CommandButton&>(load("ctrl_btn", g.nCtrlBtn));
          button.SetPicture(nullptr);
          button.SetCaption("...");
          companion = &button;
        }
        companion->SetTag(std::to_string(control->hWnd()) + ",12," + pickerKind + "," +
                          pickerParameter);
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
        prjPicker = pickerKind == "PRJ";
        if (firstPage) companion->SetVisible(true);
        if (g.g_bisReadOnly) (void)xMain::SetCtrlLocked(*companion, true, true);
        pickerCompanion = true;
      }
      break;
    }
  }

  // 8. Standard look.
  const std::string typeName = ToUpper(control->TypeName());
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
  if (control->Parent() != &page.ctrls_f()) control->SetContainer(page.ctrls_f());
  const std::string listStyle = cls == kCtrlListBoxNS ? "M_NS" : "";

  // 9. Group marker and the group entry buttons.
  const std::string marker = mode == 0 ? "0" : (mode == -255 ? "10" : "1");
  std::string editable;
  if (mode == -255 && meta("_EDIT_", &editable) && modAPIIMP::IsTrue(editable)) {
    addButton = &load("ctrl_btn", g.nCtrlBtn);
    removeButton = &load("ctrl_btn", g.nCtrlBtn);
    std::string path = parents.substr(0, parents.find(':'));
    const std::string base = std::to_string(control->hWnd()) + ",12,GROUP," + marker + "," + path;
    auto& add = static_cast<CommandButton&>(*addButton);
    add.SetTag(base + ",ADD");
    add.SetTabIndex(nTabIndex + 1);
    add.SetPicture(
        page.Control<Platform::Ui::Image>(ButtonFaceName(ButtonFace::kPlus)).GetPicture());
    add.SetCaption("");
    auto& remove = static_cast<CommandButton&>(*removeButton);
    remove.SetTag(base + ",REMOVE");
    remove.SetTabIndex(nTabIndex + 2);
    remove.SetPicture(
        page.Control<Platform::Ui::Image>(ButtonFaceName(ButtonFace::kMinus)).GetPicture());
    remove.SetCaption("");
    if (firstPage || g.g_bisReadOnly) {
      add.SetVisible(true);
      remove.SetVisible(true);
    }
    companion = addButton;
  }

  // 10. Identifier.
  std::string identifier;
  (void)meta("_ID_", &identifier);
  if (!identifier.empty()) {
    auto info = std::make_shared<clsIDInfo>();
    info->ctrlType_ = cls;
    info->hCtrlWnd = control->hWnd();
    info->nValType = kind;
    info->szXPath = parents;
    info->szID = identifier;
    info->hCmdWnd = companion != nullptr ? companion->hWnd() : 0;
    info->ctrl_ = control;
    (void)g.gclsID->AddID(identifier, info);
  }

  // 11. Tag.
  if (cls != kCtrlCommand) {
    std::string path = parents;
    if (!trueParent.empty()) path += ":" + trueParent;
    const bool swatchOrDate = pickerCompanion && (pickerKind == "COLOR" || pickerKind == "DATE");
    std::string tag = name + "," + std::to_string(kind) + "," + path + "," + listStyle + "," +
                      rule + "," + help + "," + marker + "," + identifier + "," +
                      (swatchOrDate ? std::to_string(companion->hWnd()) : "0");
    if (pickerCompanion && prjPicker) tag += ",1";
    control->SetTag(tag);
  } else {
    std::string code;
    (void)meta("_CODE_", &code);
    const std::vector<std::string> parts = SplitText(code, ":");
    const bool two = !code.empty() && parts.size() == 2;
    control->SetTag(std::to_string(control->hWnd()) + ",13," + (two ? parts[0] : "") + "," +
                    (two ? parts[1] : ""));
  }

  // 12. Read-only and registration.
  if (g.g_bisReadOnly) (void)xMain::SetCtrlLocked(*control, true, true);
  if (mode == 1 && (rowState.flags & 1) != 0) (void)xMain::SetCtrlLocked(*control, true, true);
  bool found = false;
  group.addCtrl(name, parents, control, &found);
  if (firstPage) control->SetVisible(true);

  // 13. Constant and computed values.
  std::string source;
  if (meta("_SOURCE_", &source)) {
    source = ToUpper(source);
    if (source == "CONSTANT") {
      (void)xMain::SetCtrlLocked(*control, true, true);
    } else if (source == "COMPUTED") {
      std::string computeAs;
      if (cls == kCtrlTextBox && control->GetKind() == Platform::Ui::Kind::kTextBox &&
          meta("_COMPUTEAS_", &computeAs) && computeAs.size() > 4) {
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
          const char* value = std::getenv(ReplaceAll(computeAs, "%", "").c_str());
          text = value != nullptr ? value : "";
        }
        static_cast<Platform::Ui::TextBox*>(control)->SetText(text);
      }
    }
  }
  // Tooltip.
  std::string longDescription;
  if (GetLocalizedMetaAttrib(name, "_LONGDESCRIPTION_", parents, trueParent, groupMode,
                             &longDescription) &&
      clsToolTips) {
    bool added = false;
    clsToolTips->AddTool(control->hWnd(), "", &added);
    int16_t lastLine = 0;
    (void)AutoWrapToolTips(&longDescription, &lastLine);
    xMain::SetToolTipText(*clsToolTips, control->hWnd(), longDescription);
  }
  // Description and unit labels.
  std::string description;
  if (!GetLocalizedMetaAttrib(name, "_DESCRIPTION_", parents, trueParent, groupMode,
                              &description)) {
    description = name;
    if (!description.empty()) {
      description[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(description[0])));
    }
  }
  Platform::Ui::Label* unit = nullptr;
  std::string uom;
  if (GetLocalizedMetaAttrib(name, "_UOM_", parents, trueParent, groupMode, &uom) &&
      !TrimBlanks(uom).empty()) {
    AddLabelControl(page);
    AddLabelControl(page);
    unit = &page.Control<Platform::Ui::Label>("ctrl_lbl", static_cast<int16_t>(g.nCtrlLbl - 1));
    if (firstPage) unit->SetVisible(true);
    unit->SetCaption(uom);
    group.addCtrl(name, parents, unit, &found);
  }
  if (firstPage) label.SetVisible(true);
  std::vector<std::string> lines;
  xMain::SplitEscapedLines(description, &lines);
  description.clear();
  for (size_t i = 0; i < lines.size(); ++i) description += (i > 0 ? "\r\n" : "") + lines[i];
  if (!description.empty()) {
    if (cls == kCtrlCommand) control->SetWindowText(description);
    description += ": ";
  }
  label.SetCaption(description);
  group.addCtrl(name, parents, &label, &found);
  Platform::Ui::SizePx extent;
  int32_t labelTwips = 0;
  if (Platform::Ui::GetTextExtentPoint32(page.hDC(), description, &extent)) {
    labelTwips = TwipsX(extent.cx);
  }
  if (labelTwips > INT16_MAX) throw std::overflow_error("Overflow");
  int16_t labelWidth = static_cast<int16_t>(labelTwips);
  label.SetWidth(labelWidth);
  if (control->GetKind() == Platform::Ui::Kind::kCheckBox &&
      control->WindowText() != TrimBlanks(description)) {
    Platform::Ui::RectPx rect;
    (void)Platform::Ui::GetWindowRect(control->hWnd(), &rect);
    const int32_t extra = std::abs(rect.Width() - nCurX) + 37;
    control->SetWindowText(description);
    const int32_t width = labelWidth + TwipsX(extra);
    if (width > INT16_MAX) throw std::overflow_error("Overflow");
    control->SetWidth(width);
  }

  // 14. Placement.
  bool ignoreErrors = false;
  bool tabIndexWritten = false;
  try {
    LayoutValues values;
    bool hasLayout = false;
    std::string groupPath;
    if (groupMode && xMain::GetParentPath(&groupPath, parents.substr(0, parents.find(':')))) {
      groupPath.pop_back();
    }
    GetFormatAttributes(layout, ToUpper(name), parents, groupPath, groupMode, &values, &hasLayout);
    if (cls == kCtrlListBox && values.height.empty()) {
      values.flags |= kLayoutHeight;
      values.height = "77";
    }
    if (cls == kCtrlCommand && (values.flags & kLayoutHeight) == 0) {
      values.flags |= kLayoutHeight;
      values.height = "25";
    }
    int32_t placed = 0;
    std::string position;
    bool applied = false;
    if (values.flags != 0) {
      if ((values.flags & kLayoutAlign) != 0) position = values.align;
      if ((values.flags & kLayoutLeft) != 0) {
        ApplyPlacement(&label, *control, values.left, labelWidth, 0, cls, parents, groupMode,
                       values.flags, &applied);
        if (applied) {
          placed |= PowerOfTwo(0);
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
        ignoreErrors = true;
        tabIndexWritten = true;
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
        nCurY = static_cast<int16_t>(nCurY + PixelsY(control->Height()) + 5);
      }
      if ((placed & 4) == 0) {
        ApplyPlacement(&label, *control, std::to_string(nDefWidth), labelWidth, 2, cls, parents,
                       groupMode, values.flags, &applied);
      }
      if ((placed & 8) == 0 && cls != kCtrlComboBox) {
        ApplyPlacement(&label, *control, std::to_string(nDefHeight), labelWidth, 3, cls, parents,
                       groupMode, values.flags, &applied);
      }
    }
    if ((placed & 2) != 0) {
      nCurY = static_cast<int16_t>(PixelsY(control->Top() + control->Height()) + 5);
    } else if (gap) {
      control->SetTop(control->Top() + TwipsY(20));
      nCurY = static_cast<int16_t>(PixelsY(control->Top() + control->Height()) + 5);
      gap = false;
    }
    // 6, 7. The companion beside the control.
    Window* placedCompanion = nullptr;
    Window* infoButton = nullptr;
    if (companion != nullptr) {
      if (typeName == "TEXTBOX") {
        placedCompanion = companion;
      } else if (mode == -255) {
        placedCompanion = addButton;
        placedCompanion->SetTabIndex(nTabIndex + 1);
      } else if (typeName == "COMBOBOX" && (ToUpper(pickerKind) == "DIR" || prjPicker)) {
        placedCompanion = companion;
        placedCompanion->SetTabIndex(nTabIndex + 1);
      }
    }
    const auto besideOf = [](const Window& left, Window& right) {
      right.SetLeft(left.Left() + left.Width() + 30);
      right.SetTop(left.Top());
    };
    const auto followEnabled = [](const Window& main, Window& follower) {
      bool locked = false;
      if (main.GetKind() == Platform::Ui::Kind::kTextBox) {
        locked = static_cast<const Platform::Ui::TextBox&>(main).Locked();
      } else if (main.GetKind() == Platform::Ui::Kind::kComboBox) {
        locked = static_cast<const Platform::Ui::ComboBox&>(main).Locked();
      }
      (void)xMain::SetCtrlLocked(follower, !main.Enabled(), true);
      if (locked) (void)xMain::SetCtrlLocked(follower, true, true);
    };
    if (placedCompanion != nullptr) {
      besideOf(*control, *placedCompanion);
      if (pickerKind == "SLIDER") {
        placedCompanion->SetTop(placedCompanion->Top() + TwipsY(7));
      }
      group.addCtrl(name, parents, placedCompanion, &found);
      followEnabled(*control, *placedCompanion);
      // 8. The spatial-reference information button of a PRJ picker.
      if (prjPicker) {
        auto& info = static_cast<CommandButton&>(load("ctrl_btn", g.nCtrlBtn));
        (void)xMain::SetCtrlLocked(info, false, true);
        besideOf(*placedCompanion, info);
        info.SetPicture(
            page.Control<Platform::Ui::Image>(ButtonFaceName(ButtonFace::kSRSInfo)).GetPicture());
        info.SetCaption("");
        if (firstPage) info.SetVisible(true);
        info.SetTag(ReplaceAll(placedCompanion->Tag(), "PRJ", "SRSINFO"));
        group.addCtrl(name, parents, &info, &found);
        infoButton = &info;
      }
      // 9. The group's remove button.
      if (mode == -255 && removeButton != nullptr) {
        besideOf(*addButton, *removeButton);
        group.addCtrl(name, parents, removeButton, &found);
        removeButton->SetTabIndex(nTabIndex + 2);
        removeButton->SetEnabled(addButton->Enabled());
        removeButton->SetBackColor(Platform::Ui::SystemColour(Platform::Ui::kColorBtnFace));
      }
      // 10. Tab order.
      if (mode == -255) {
        nTabIndex = static_cast<int16_t>(nTabIndex + 2);
      } else {
        ++nTabIndex;
        placedCompanion->SetTabIndex(nTabIndex);
        if (infoButton != nullptr) {
          ++nTabIndex;
          infoButton->SetTabIndex(nTabIndex);
        }
      }
    }
    // 11, 12. Description and unit labels.
    label.SetForeColor(Platform::Ui::SystemColour(Platform::Ui::kColorBtnText));
    label.SetTop(
        control->Top() +
        ((cls == kCtrlTextBox || cls == kCtrlComboBox || cls == kCtrlComboBoxNS) ? TwipsY(3) : 0));
    if (label.Height() > control->Height()) {
      nCurY = static_cast<int16_t>(PixelsY(label.Top() + label.Height()) + 5);
    }
    if (unit != nullptr) {
      unit->SetLeft(control->Left() + control->Width() + TwipsX(5));
      unit->SetTop(label.Top());
      unit->SetForeColor(label.ForeColor());
    }
    // 13, 14, 15.
    if (cls == kCtrlCommand || mode == -254) control->SetLeft(label.Left());
    if (mode == -255) position = "BOTTOM";
    if (position == "BOTTOM") {
      control->SetLeft(label.Left());
      control->SetTop(control->Top() + TwipsY(20));
      nCurY = static_cast<int16_t>(PixelsY(control->Top() + control->Height()) + 5);
      if (placedCompanion != nullptr) {
        besideOf(*control, *placedCompanion);
        if (mode == -255 && removeButton != nullptr) besideOf(*addButton, *removeButton);
        if (infoButton != nullptr) besideOf(*placedCompanion, *infoButton);
      }
    }
    // 16. Into the element's frame.
    Window* rightMost = infoButton != nullptr        ? infoButton
                        : removeButton != nullptr    ? removeButton
                        : placedCompanion != nullptr ? placedCompanion
                                                     : nullptr;
    if (record.inFrame && cls != kCtrlFrame) {
      Window* frame = page.FindControl("ctrl_frm", record.frameIndex);
      if (frame != nullptr) {
        control->SetContainer(*frame);
        label.SetContainer(*frame);
        if (unit != nullptr) unit->SetContainer(*frame);
        if (addButton != nullptr) addButton->SetContainer(*frame);
        if (companion != nullptr && companion != addButton) companion->SetContainer(*frame);
        if (removeButton != nullptr) removeButton->SetContainer(*frame);
        if (infoButton != nullptr) infoButton->SetContainer(*frame);
        bFramesUsed = true;
        const Window& edge = rightMost != nullptr ? *rightMost : *control;
        const double right = edge.Left() + edge.Width() + TwipsX(10);
        if (record.frameWidth.empty() || record.frameWidth == "0") {
          if (frame->Width() < right) frame->SetWidth(right);
        } else if (frame->Width() < 2000) {
          frame->SetWidth(2000);
        }
      }
    }
    ++nTabIndex;
    // The description label comes just before its control in the tab order, so that the letter
    // it marks with "&" gives that control the focus. A tab index the form definition wrote
    // stays as written.
    if (cls != kCtrlCheckBox && cls != kCtrlFrame && cls != kCtrlCommand && !tabIndexWritten) {
      const int16_t at = control->TabIndex();
      if (label.TabIndex() < at) {
        label.SetTabIndex(static_cast<int16_t>(at - 1));
      } else {
        label.SetTabIndex(at);
        ++nTabIndex;
      }
    }
    if (control->IsWindowed()) {
      control->SetExtendedStyle(control->ExtendedStyle() & ~Platform::Ui::ExStyle::kNoParentNotify);
    }
    int32_t right = PixelsX(control->Left() + control->Width());
    if (rightMost != nullptr)
      right = std::max(right, PixelsX(rightMost->Left() + rightMost->Width()));
    if (unit != nullptr) right = std::max(right, PixelsX(unit->Left() + unit->Width()));
    nMaxRight = static_cast<int16_t>(std::max<int32_t>(nMaxRight, right));
  } catch (const std::exception&) {
    if (!ignoreErrors) throw;
  }
}

}  // namespace QUARLO::Veldra::Formulo
