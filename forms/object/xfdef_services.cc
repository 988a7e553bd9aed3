// Services of the form object for the builder: labels, the layout attributes of an element,
// command buttons, table lists, the grid window hook, tooltip wrapping, refreshing a shown page
// from a new instance, and the read-only state of a control.
#include <cmath>
#include <exception>
#include <filesystem>
#include <limits>
#include <system_error>

#include "forms/atom_table.h"
#include "forms/control_access.h"
#include "forms/control_binding.h"
#include "forms/control_tag.h"
#include "forms/definition_names.h"
#include "forms/form_strings.h"
#include "forms/grid_hook.h"
#include "forms/node_access.h"
#include "forms/object/xfdef.h"
#include "forms/thread_state.h"
#include "forms/value_conversion.h"
#include "forms/window_helpers.h"
#include "platform/base/debug_output.h"
#include "platform/base/os_path.h"
#include "platform/ui/win_api.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::Kind;
using Platform::Ui::Window;

// ----- Labels and layout attributes -----

void XFDef::AddLabelControl(xmlWin& page) {
  // The counter is the number of labels in use, so the newest index is one less. The first label
  // is merely counted; from the second on a control is loaded, the second one with index 1. The
  // limit keeps the index within 16 bits.
  clssGlobals_& g = Globals();
  if (g.nCtrlLbl >= INT16_MAX) return;
  ++g.nCtrlLbl;
  if (g.nCtrlLbl > 1) {
    Window& label = page.LoadControl("ctrl_lbl", static_cast<int16_t>(g.nCtrlLbl - 1));
    label.SetFontBold(false);
  }
}

// Takes over one attribute if its name splits into this element and a known layout word. The
// values stay text, and the flags tell the caller which of them were given.
void XFDef::ReadFormatAttribute(const std::string& elementName, const AttribInfo& attribute,
                                LayoutValues* values) const {
  const std::string value = TrimBlanks(attribute.szValue);
  std::string item;
  std::string meta;
  bool found = false;
  SplitMetaName(attribute.szAttribute, &item, &meta, &found);
  if (!found || meta.empty() || ToUpper(item) != ToUpper(elementName)) return;
  const auto number = [&value]() {
    return ParseInteger(value, std::numeric_limits<int16_t>::min(),
                        std::numeric_limits<int16_t>::max());
  };
  if (meta == "ALIGN") {
    values->flags |= kLayoutAlign;
    values->align = ToUpper(value);
  } else if (meta == "LEFT" || meta == "TOP" || meta == "WIDTH" || meta == "HEIGHT") {
    // A value that is not a whole number in the 16-bit range is skipped without setting its flag,
    // so the caller keeps its own placement.
    if (!number()) return;
    if (meta == "LEFT") {
      values->flags |= kLayoutLeft;
      values->left = value;
    } else if (meta == "TOP") {
      values->flags |= kLayoutTop;
      values->top = value;
    } else if (meta == "WIDTH") {
      values->flags |= kLayoutWidth;
      values->width = value;
    } else {
      values->flags |= kLayoutHeight;
      values->height = value;
    }
  } else if (meta == "BOLD") {
    // A true value sets the flag, but a false one does not clear a flag set by an earlier
    // attribute.
    if (modAPIIMP::IsTrue(value)) values->flags |= kLayoutBold;
  } else if (meta == "READONLY") {
    if (modAPIIMP::IsTrue(value)) values->flags |= kLayoutReadOnly;
  } else if (meta == "TABINDEX") {
    if (value.empty()) return;
    values->flags |= kLayoutTabIndex;
    values->tabIndex = value;
  } else if (meta == "PASSWORD") {
    values->flags |= kLayoutPassword;
  }
}

// Collects the layout attributes of one element, from its group's first instance if it is grouped
// and otherwise from the layout nodes with the same parent path. Just the flags are reset, so a
// value in *values counts only if its flag is set. *found stays false if no attribute set a flag.
void XFDef::GetFormatAttributes(const xmlInstance& layout, const std::string& elementName,
                                const std::string& path, const std::string& groupPath, bool grouped,
                                LayoutValues* values, bool* found) const {
  values->flags = 0;
  *found = false;
  const clssGlobals_& g = Globals();
  if (grouped) {
    bool known = false;
    for (const std::string& p : g.colGrps_xad->getColxPaths()) {
      if (p + "/" == groupPath + "/" || p == groupPath) known = true;
    }
    // A group has to be listed in colGrps_xad before its layout is looked up in colGrps_xfd.
    if (!known) return;
    std::shared_ptr<clsColNames> names;
    // The tests run from left to right: the instance list must be known to be filled before its
    // front is read.
    if (!g.colGrps_xfd->getColGrp(groupPath, &names) || !names || names->getColxmlInst().empty() ||
        !names->getColxmlInst().front()) {
      return;
    }
    for (const auto& a : names->getColxmlInst().front()->aNodes_) {
      if (a) ReadFormatAttribute(elementName, *a, values);
    }
  } else {
    for (const auto& a : layout.aNodes_) {
      if (a && a->szParents == path) ReadFormatAttribute(elementName, *a, values);
    }
  }
  *found = values->flags != 0;
}

// ----- Command buttons -----

namespace {

// "[A]pply" -> "&Apply": a character in brackets two apart becomes the accelerator.
std::string AcceleratorCaption(const std::string& caption) {
  // "Sa[v]e" has its brackets at 2 and 4 and becomes "Sa&ve". "[OK]" has them three apart and
  // stays as it is, like a caption with one bracket or none.
  const size_t open = caption.find('[');
  const size_t close = caption.find(']');
  if (open == std::string::npos || close == std::string::npos || close != open + 2) {
    return caption;
  }
  return caption.substr(0, open) + "&" + caption.substr(open + 1, 1) + caption.substr(close + 1);
}

}  // namespace

// Adds the next button to the frame and registers it in gclsCmdBtn, where Relayout looks for the
// "APPLY" key. It returns false without a frame or after an exception.
bool XFDef::AddCommandButton(const std::string& name, const std::string& caption,
                             const std::string& command) {
  try {
    if (!frame_ || !frame_->HasFrame()) return false;
    clssGlobals_& g = Globals();
    ++g.nCtrlCmdBtn;
    const int16_t n = g.nCtrlCmdBtn;
    // Button 0 is used without being added; from the second on a control is created with an index
    // one below the count.
    if (n > 1) frame_->AddCmdBtn(static_cast<int16_t>(n - 1));
    Platform::Ui::CommandButton& button = frame_->CmdBtn(static_cast<int16_t>(n - 1));
    button.SetEnabled(true);
    if (command == "CANCEL") {
      g.gWndCancelBtn = button.hWnd();
    } else if (command == "SAVE") {
      g.gWndSaveBtn = button.hWnd();
      // Save starts disabled, except when a reload is pending for a form with changes, which must
      // still be possible to save.
      if (!(CurrentReloadRequest().pending && g.g_bIsDirty)) button.SetEnabled(false);
    }
    button.SetVisible(true);
    const std::string shown = AcceleratorCaption(caption);
    button.SetCaption(shown);
    auto info = std::make_shared<clsCmdInfo>();
    info->cmdID = name;
    info->szCaption = shown;
    info->szCmd = command;
    std::string key = command;
    // A button without a command is registered under its name, and the info is marked so that the
    // name serves as its identifier.
    if (command.empty()) {
      info->isCmdID(true);
      key = name;
    }
    (void)g.gclsCmdBtn->AddCmd(info, key);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ----- Table lists and the grid -----

bool XFDef::ReadTpdList(const std::string& path, const std::string& spec, std::string* list) const {
  // Builds a list joined by semicolons from a table file. A spec whose second part is FIELDVALUES
  // and whose third names a field gives that field's value from each record; other specs give the
  // field names, such as "A;B;C". If the table cannot be opened the result is true and *list stays
  // untouched.
  std::unique_ptr<Platform::Ui::GridRecordset> recordset;
  if (!modAPIIMP::CreateGridRecordset(&recordset)) return true;
  (void)recordset->OpenTPD(path, "");
  if (!recordset->IsInitialised()) return true;
  const std::vector<std::string> fields = SplitText(spec, ",");
  bool values = false;
  bool replaced = false;
  std::string field;
  if (fields.size() >= 2 && ToUpper(fields[1]) == "FIELDVALUES" && fields.size() >= 3 &&
      !TrimBlanks(fields[2]).empty()) {
    values = true;
    field = TrimBlanks(fields[2]);
    // A trial read shows whether the named field exists. If it fails, the first field of the table
    // takes its place.
    try {
      recordset->MoveFirst();
      (void)recordset->GetFieldValue(field);
    } catch (const std::exception&) {
      if (recordset->fieldcount() > 0) {
        field = recordset->FieldName(0);
        replaced = true;
      }
    }
  }
  std::string text;
  try {
    const int32_t fieldLast = recordset->fieldcount() - 1;
    // Field names need a single pass, so the last record is set to 0 in that case; with values,
    // three records give passes 0 to 2.
    const int32_t recordLast = values ? recordset->RecordCount() - 1 : 0;
    recordset->MoveFirst();
    for (int32_t r = 0; r <= recordLast; ++r) {
      if (!values) {
        for (int32_t f = 0; f <= fieldLast; ++f) {
          text += recordset->FieldName(f);
          if (f < fieldLast) text += ";";
        }
      } else {
        try {
          text += recordset->GetFieldValue(field);
          if (r < recordLast) text += ";";
        } catch (const std::exception&) {
          // A record whose value cannot be read is left out together with its separator. If the
          // field was already a replacement, the error goes to the outer handler, which empties
          // the list and returns false.
          if (replaced) throw;
        }
      }
      recordset->MoveNext();
    }
  } catch (const std::exception&) {
    *list = "";
    return false;
  }
  *list = text;
  return true;
}

bool XFDef::LoadTpdFile(Platform::Ui::GridControl& grid, const std::string& path) const {
  if (grid.LoadTPD(path)) return true;
  Platform::OutputDebugString("Warning: LoadTPD failed.");
  return false;
}

void XFDef::HookGrid(Platform::Ui::Hwnd gridWindow, bool* ok) const {
  try {
    Formulo_Hook::HookWindow(true, gridWindow, &Formulo_Hook::PreviousProcedure(),
                             Formulo_Hook::GridWndProc);
  } catch (const std::exception&) {
  }
  *ok = true;
}

// Breaks a long tooltip into lines joined by the two characters backslash and n. A text that
// already contains this mark is left alone and gives false. *lastLine receives the index of the
// last line, so three lines give 2.
bool XFDef::AutoWrapToolTips(std::string* text, int16_t* lastLine) {
  try {
    if (text->find("\\n") != std::string::npos) return false;
    *lastLine = 0;
    std::vector<std::string> lines;
    const std::string& t = *text;
    size_t position = 0;
    for (;;) {
      while (position < t.size() && t[position] == ' ') ++position;
      if (position >= t.size()) break;
      // The size test comes before t[end] is read. A line is cut at 77 characters if a blank
      // stands there; otherwise it runs on to the next blank, so words stay whole and a line can
      // be longer. If character 77 lies in a word that ends before position 82, the line has 82
      // characters.
      size_t end = position + 77;
      std::string line;
      if (end >= t.size() || t[end] == ' ') {
        end = std::min(end, t.size());
        line = t.substr(position, end - position);
        position = end;
      } else {
        const size_t blank = t.find(' ', end);
        const size_t stop = blank == std::string::npos ? t.size() : blank;
        line = t.substr(position, stop - position);
        position = stop;
      }
      const size_t first = line.find_first_not_of(' ');
      lines.push_back(first == std::string::npos ? std::string() : line.substr(first));
    }
    std::string joined;
    // The result is built apart from *text, because t still refers to it while the lines are being
    // cut.
    for (size_t i = 0; i < lines.size(); ++i) joined += (i > 0 ? "\\n" : "") + lines[i];
    *text = joined;
    *lastLine = static_cast<int16_t>(lines.empty() ? 0 : lines.size() - 1);
    return true;
  } catch (const std::exception& e) {
    Platform::OutputDebugString(std::string("ERR: AutoWrapToolTips - ") + e.what());
    return false;
  }
}

// ----- Refreshing a shown page -----

bool XFDef::RefreshControls(const std::string& xml) {
  // Puts the values of a new instance into the controls already shown, matching each control to a
  // node by the path in its tag. The page is not rebuilt, and controls without a tag, a path or a
  // matching node keep their value.
  if (!page_) return false;
  Platform::Xml::Document document;
  std::error_code error;
  // The argument can be a file path or the XML itself. A "<" rules out a path, and the error
  // argument keeps the file test from throwing. If the file does not load, the argument is still
  // tried as XML.
  const bool isFile = !xml.empty() && xml.find('<') == std::string::npos &&
                      std::filesystem::is_regular_file(Platform::ToOsPath(xml), error);
  if (!(isFile && document.Load(Platform::ToOsPath(xml))) && !document.LoadXml(xml)) return false;
  for (Window* control : page_->Controls()) {
    const std::string tag = control->Tag();
    if (tag.empty()) continue;
    const std::string path = xMain::GetTagField(tag, kTagPath, nullptr);
    std::string xpath;
    std::string last;
    if (path.empty() || !xMain::DocPathToXPath(path, &xpath, &last)) continue;
    Platform::Xml::Node node;
    // A path that cannot be evaluated costs just this one control its update, not the whole
    // refresh.
    try {
      node = document.SelectSingleNode(xpath);
    } catch (const std::exception&) {
      continue;
    }
    if (node.IsNull()) continue;
    std::string text = node.Text();
    const std::string type = ToUpper(control->TypeName());
    if (type == "CHECKBOX") {
      static_cast<Platform::Ui::CheckBox*>(control)->SetValue(modAPIIMP::IsTrue(text) ? 1 : 0);
    } else if (type == "COMBOBOX") {
      auto* combo = static_cast<Platform::Ui::ComboBox*>(control);
      std::string name;
      std::string middle;
      std::string rest;
      // For a spatial reference the instance holds a composed text; the name parsed from it is
      // used for the comparison with the list.
      if (xMain::HasTagFlag(tag, kTagFlagSpatialReference) &&
          xMain::ParseSRSItem(text, &name, &middle, &rest)) {
        text = name;
      }
      int32_t match = -1;
      // The item data holds an atom whose text is compared with the instance value, ignoring case,
      // not the text shown in the list. The first match ends the search.
      for (int32_t i = 0; i < combo->ListCount() && match < 0; ++i) {
        std::string atom;
        (void)modAPIIMP::GetAtomText(combo->ItemData(i), &atom);
        if (!atom.empty() && EqualsNoCase(atom, text)) match = i;
      }
      // Selecting the entry keeps list and value together. A value that no entry has is written
      // through the control's default property instead.
      if (match >= 0) {
        combo->SetListIndex(match);
      } else {
        (void)SetDefaultProperty(*control, text);
      }
    } else {
      (void)SetDefaultProperty(*control, text);
    }
  }
  return false;
}

// Text and combo boxes can be enabled and still refuse changes, so their lock decides. For other
// kinds, being disabled counts as read-only.
bool XFDef::IsReadOnly(const Window& control) {
  switch (control.GetKind()) {
    case Kind::kTextBox:
      return static_cast<const Platform::Ui::TextBox&>(control).Locked();
    case Kind::kComboBox:
      return static_cast<const Platform::Ui::ComboBox&>(control).Locked();
    default:
      return !control.Enabled();
  }
}

}  // namespace QUARLO::Veldra::Formulo
