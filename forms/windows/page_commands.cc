// The dialog page's command buttons: picker buttons (colour, font, date, folder, file, spatial
// references, user input), the plus and minus buttons of repeated groups, and command elements
// that run a script procedure.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "forms/control_binding.h"
#include "forms/control_tag.h"
#include "forms/form_strings.h"
#include "forms/instance_model.h"
#include "forms/system_helpers.h"
#include "forms/value_conversion.h"
#include "forms/window_helpers.h"
#include "forms/windows/error_dialog.h"
#include "forms/windows/page.h"
#include "forms/windows/vorn_dialog.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/win_api.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Ui::ComboBox;
using Platform::Ui::CommandButton;
using Platform::Ui::Hwnd;
using Platform::Ui::Window;

namespace {

// The companion's text as a 261-character buffer gives it, cut at the first NUL.
std::string CompanionText(Hwnd window) {
  // A 261-character buffer leaves room for 260 characters and the terminator, so longer text is
  // cut before the NUL is looked for.
  std::string text = Platform::Ui::GetWindowText(window);
  if (text.size() > 260) text.resize(260);
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace

// The button's Tag record drives the click: field 0 holds the companion's window handle as a
// number, and further fields hold the action word and the kind. The click ends without effect when
// the element is not a command button, the shared state is gone, or the handle does not parse or
// no longer names a window.
void xmlWin::ctrl_btn_Click(int16_t index) {
  auto* button = dynamic_cast<CommandButton*>(FindControl("ctrl_btn", index));
  if (button == nullptr || m_clsGlobals == nullptr) return;
  try {
    const auto owner = ParseInteger(TagField(*button, 0), INT32_MIN, INT32_MAX);
    if (!owner) return;
    const Hwnd companion = static_cast<Hwnd>(*owner);
    if (!Platform::Ui::IsWindow(companion)) return;
    const std::string action = TagField(*button, kTagPath);
    const auto marker = ParseInteger(TagField(*button, kTagKind), INT32_MIN, INT32_MAX);
    // Field 3 of a command button names a procedure, with an optional language before a colon.
    // "JScript:Run" raises "JScript:Run:CMDBTN", while plain "Run" keeps VBScript. This branch
    // returns without clicking the companion.
    if (marker && *marker == kKindCommand) {
      std::string language = "VBScript";
      std::string procedure = TagField(*button, 3);
      const std::vector<std::string> parts = SplitText(procedure, ":");
      if (parts.size() >= 2) {
        language = parts[0];
        procedure = parts[1];
      }
      // Without a procedure in field 3, the action word serves as its name.
      if (procedure.empty()) procedure = action;
      int32_t code = 0;
      int32_t result = 0;
      if (events_ != nullptr) {
        events_->DoScript(language + ":" + procedure + ":CMDBTN", "", "", code, result);
      }
      // A result of 1 from DoScript leads to a second event, OnClick with the companion's handle;
      // with other results the click ends here.
      if (result == 1 && events_ != nullptr) {
        events_->SetEvent(procedure, "OnClick", "", language, companion);
      }
      return;
    }
    const auto handBack = [companion] { xMain::ClickWindow(companion); };
    if (action == "COLOR") {
      const std::string text = CompanionText(companion);
      // The companion's number is the dialog's starting colour, held to 24 bits: 99999999 starts
      // at 16777215, and text that is no number starts at 0.
      const auto number = ParseInteger(text, 0, INT64_MAX);
      Platform::Ui::Colour initial = 0;
      if (number) initial = static_cast<Platform::Ui::Colour>(std::min<int64_t>(*number, 16777215));
      Platform::Ui::Colour chosen = 0;
      if (Platform::Ui::ChooseColour(System(), hWnd(), initial, 0x103, &chosen)) {
        (void)Platform::Ui::SetWindowText(companion, std::to_string(chosen));
      }
      handBack();
    } else if (action == "SRSINFO") {
      SRSSMnu(*button, 1);
      (void)Platform::Ui::SetFocus(companion);
    } else if (action == "PRJ") {
      clsVornDialog platform;
      if (!platform.IsSystemSelvix()) {
        SRSSMnu(*button, 0);
        (void)Platform::Ui::SetFocus(companion);
      } else {
        // SRSSMnu receives the button itself, so the options for mode 2 travel in its Tag. The
        // record is turned to upper case, PRJ becomes FILE and the options are appended; the copy
        // in kept is put back after the call, so that the next click finds PRJ again.
        const std::string kept = button->Tag();
        button->SetTag(ReplaceAll(ToUpper(kept), "PRJ", "FILE") +
                       ",,OVERWRITEPROMPT;ALLOWMULTISELECT;PRJ2FILE;"
                       "VORNDIALOG[VornFilterSpatialReferences]");
        SRSSMnu(*button, 2);
        (void)Platform::Ui::SetFocus(companion);
        button->SetTag(kept);
      }
    } else if (action == "FILE") {
      // The result text is not read, because outside spatial mode the dialog puts the chosen paths
      // into the companion itself.
      std::string result;
      (void)ShowFileDialog(*button, false, &result);
      handBack();
    } else if (action == "DIR") {
      // Later sources override earlier ones: field 3 of the Tag, then the companion's text when it
      // is not empty, then the DEFAULTFOLDEROPENSTARTUP parameter when it is set.
      std::string start = TagField(*button, 3);
      const std::string current = CompanionText(companion);
      if (!current.empty()) start = current;
      std::string fixed;
      if (xMain::TryGetItem("DEFAULTFOLDEROPENSTARTUP", m_clsGlobals->colSP, &fixed)) start = fixed;
      modAPIIMP::BrowseStartFolder() = start;
      std::string folder = modAPIIMP::BrowseForFolder(hWnd(), start);
      if (folder.empty()) {
        handBack();
        return;
      }
      // The ending backslash is added before the search, so that "C:\Data" and "C:\Data\" meet the
      // same list entry instead of being listed twice.
      if (folder.back() != '\\') folder += "\\";
      Window* control = nullptr;
      const bool found = xMain::FindCtrlByHwnd(*this, companion, &control);
      // Passing -1 searches the whole list, and a negative answer means the folder is not listed.
      // A folder that is listed is just selected; neither the list nor DIR_CACHE grows.
      const auto listed = Platform::Ui::SendMessage(
          companion, Platform::Ui::Msg::kCbFindStringExact, static_cast<uintptr_t>(-1), folder);
      if (listed >= 0) {
        if (found) static_cast<ComboBox*>(control)->SetListIndex(static_cast<int32_t>(listed));
        handBack();
        return;
      }
      // The new folder goes in at index 0, ahead of the older ones. A negative answer means the
      // list did not take it, and the cache is then left as it is.
      if (Platform::Ui::SendMessage(companion, Platform::Ui::Msg::kCbInsertString, 0, folder) < 0) {
        handBack();
        return;
      }
      if (found) static_cast<ComboBox*>(control)->SetListIndex(0);
      std::string cache;
      const std::string updated = xMain::TryGetItem("DIR_CACHE", m_clsGlobals->colSP, &cache)
                                      ? folder + "\r\n" + cache
                                      : folder + "\r\n";
      m_clsGlobals->colSP.Put("DIR_CACHE", updated);
      modAPIIMP::FitComboDropWidth(companion);
      handBack();
    } else if (action == "FONT") {
      Platform::Ui::FontChoice font;
      if (!Platform::Ui::ChooseFont(System(), hWnd(), 0x900001, &font)) {
        handBack();
        return;
      }
      // Field 3 selects the part of the font that is written. A word other than NAME, SIZE or
      // STYLE leaves the text empty, and the companion then keeps what it had.
      const std::string property = ToUpper(TagField(*button, 3));
      std::string text;
      if (property == "NAME") {
        text = font.face;
      } else if (property == "SIZE") {
        char size[32];
        // The size comes in tenths of a point: 120 is written as "12" and 105 as "10.5", with a
        // full stop whatever the user's locale.
        if (font.pointSizeTenths % 10 == 0) {
          std::snprintf(size, sizeof(size), "%d", font.pointSizeTenths / 10);
        } else {
          std::snprintf(size, sizeof(size), "%d.%d", font.pointSizeTenths / 10,
                        font.pointSizeTenths % 10);
        }
        text = size;
      } else if (property == "STYLE") {
        // Weights from 700 up count as bold, so an upright font of weight 600 is reported as
        // "Regular".
        const bool bold = font.weight >= 700;
        text = bold && font.italic ? "Bold Italic"
               : bold              ? "Bold"
               : font.italic       ? "Italic"
                                   : "Regular";
      }
      if (!text.empty()) (void)Platform::Ui::SetWindowText(companion, text);
      handBack();
    } else if (action == "USERINPUT") {
      // The host fills the reply by reference; an empty one leaves the companion's text alone.
      std::string reply;
      if (events_ != nullptr) events_->doUserDlg(CompanionText(companion), reply);
      if (!reply.empty()) (void)Platform::Ui::SetWindowText(companion, reply);
      handBack();
    } else if (action == "DATE") {
      date_frm dialog(System());
      // The dialog is loaded before it is shown so that there is a window to move to the button's
      // upper left corner. The zero width and height passed with the position are ignored because
      // of kSwpNoSize.
      dialog.Load();
      Platform::Ui::PointPx corner{0, 0};
      (void)Platform::Ui::ClientToScreen(button->hWnd(), &corner);
      (void)Platform::Ui::SetWindowPos(dialog.hWnd(), 0, corner.x, corner.y, 0, 0,
                                       Platform::Ui::kSwpNoSize | Platform::Ui::kSwpNoZOrder);
      dialog.Show(Platform::Ui::kModal, this);
      std::string chosen = dialog.dateSelected();
      // FormatDate rewrites the text in place. Text that is not eight characters long, or that
      // FormatDate refuses, does not reach the companion.
      if (chosen.size() == 8 && xMain::FormatDate(&chosen)) {
        (void)Platform::Ui::SetWindowText(companion, chosen);
      }
      handBack();
    } else if (action == "GROUP") {
      GroupEntryCommand(*button, companion);
    } else {
      handBack();  // "SLIDER" and words of no action
    }
  } catch (const std::exception&) {
    // A failing action ends the click silently.
  }
}

namespace {

// The entry nodes of a new group entry, copied from the last entry with the key (when given)
// as the only value; the instance's copied nodes are emptied to match.
void CopyEntryNodes(Platform::Xml::Document& xml, const xmlInstance& last,
                    const std::string& keyName, const std::string& newKey,
                    const std::string& groupPath, int32_t k, bool childEntries,
                    xmlInstance* added) {
  // The XML copy is already appended when this runs, and k, the number of entries before it, is
  // the index in the paths to the copied members. A record is added even when its path finds no
  // node, which keeps the new entry's members in line with those of the last one.
  for (const auto& source : last.cNodes_) {
    if (!source) continue;
    auto node = std::make_shared<NodeInfo>();
    node->szName = source->szName;
    node->szParents = source->szParents;
    node->szTrueParent = source->szTrueParent;
    node->szValue = source->szName == keyName ? newKey : "";
    std::string path;
    if (childEntries) {
      path = groupPath + "[" + std::to_string(k) + "]";
    } else {
      path = groupPath + "[" + std::to_string(k) + "]/" + source->szName;
      // A true parent longer than the 10 characters of "/#document" can place the member deeper
      // than directly below the entry. With groupPath "//root/item", k 2 and rest
      // "/root/item/sub/name", the tail is "/sub/name" and the path becomes
      // "//root/item[2]/sub/name".
      if (!source->szTrueParent.empty() && source->szTrueParent.size() > 10) {
        const std::string rest = source->szTrueParent.substr(10);
        if (ContainsNoCase("/" + rest, groupPath) && rest.size() >= groupPath.size() - 1) {
          path = groupPath + "[" + std::to_string(k) + "]" + rest.substr(groupPath.size() - 1);
        }
      }
    }
    const Platform::Xml::Node target = xml.SelectSingleNode(path);
    if (!target.IsNull()) {
      const Platform::Xml::NodeList children = target.ChildNodes();
      // Just an element whose single child is text is rewritten; setting the text of an element
      // with child elements would remove them.
      if (children.Length() == 1 && children.Item(0).Type() == Platform::Xml::NodeType::kText) {
        node->xmlNode_ = children.Item(0);
        target.SetText(node->szValue);
        // The reference is taken again after the text is set, so that the record points at the
        // child the element has now.
        node->xmlNode_ = target.FirstChild();
      }
    }
    added->AddNode(node);
  }
}

// The attributes of a new group entry, copied from the last entry and emptied.
void CopyEntryAttributes(Platform::Xml::Document& xml, const xmlInstance& last,
                         const std::string& groupPath, int32_t k, bool childEntries,
                         xmlInstance* added) {
  for (const auto& source : last.aNodes_) {
    if (!source) continue;
    auto attribute = std::make_shared<AttribInfo>();
    attribute->szAttribute = source->szAttribute;
    attribute->szParents = source->szParents;
    attribute->szTrueParent = source->szTrueParent;
    attribute->bGotCreated = source->bGotCreated;
    attribute->bHasParent = source->bHasParent;
    std::string path;
    if (childEntries) {
      path = groupPath + "[" + std::to_string(k) + "]/@" + source->szAttribute;
    } else {
      // The last step of the parent path names the element that carries the attribute: "/a/item"
      // gives "item". Without a slash, rfind gives npos, adding 1 wraps to 0, and the whole text
      // is used.
      const std::string step = source->szParents.substr(source->szParents.rfind('/') + 1);
      path = groupPath + "[" + std::to_string(k) + "]/" + step + "/@" + source->szAttribute;
    }
    const Platform::Xml::Node target = xml.SelectSingleNode(path);
    if (!target.IsNull()) {
      target.SetText("");
      attribute->xmlNode_ = target;
    }
    added->AddAttrib(attribute);
  }
}

// The key combo's text for a new entry: its key, or "name: n" with the first n not yet listed.
[[nodiscard]] std::string NewEntryLabel(Hwnd comboWindow, const std::string& newKey,
                                        const std::string& name, size_t entryCount) {
  if (!newKey.empty()) return newKey;
  // Counting starts at the number of entries: with three entries and the name "item", "item: 3" is
  // tried first and "item: 4" next. The list has to be searched because removals can leave a label
  // with a higher number than the count.
  int32_t n = static_cast<int32_t>(entryCount);
  while (Platform::Ui::SendMessage(comboWindow, Platform::Ui::Msg::kCbFindStringExact,
                                   static_cast<uintptr_t>(-1),
                                   name + ": " + std::to_string(n)) >= 0) {
    ++n;
  }
  return name + ": " + std::to_string(n);
}

}  // namespace

// Collects what both commands need and checks it once, then passes it on to RemoveGroupEntry or
// AddGroupEntry. The shared state is used without a test, as ctrl_btn_Click has already made it.
void xmlWin::GroupEntryCommand(CommandButton& button, Hwnd comboWindow) {
  clssGlobals_& g = *m_clsGlobals;
  const auto handBack = [comboWindow] { xMain::ClickWindow(comboWindow); };
  const std::string command = TagField(button, 5);
  Window* owner = nullptr;
  const bool ownerFound = xMain::FindCtrlByHwnd(*this, comboWindow, &owner);
  auto* combo = ownerFound ? dynamic_cast<ComboBox*>(owner) : nullptr;
  GroupEntryEdit edit;
  edit.comboWindow = comboWindow;
  edit.combo = combo;
  edit.selected = static_cast<int32_t>(
      Platform::Ui::SendMessage(comboWindow, Platform::Ui::Msg::kCbGetCurSel, 0, 0));
  edit.documentPath = TagField(button, 4);
  const std::vector<std::string>& paths = g.colGrps_xml->getColxPaths();
  if (paths.empty() || std::find(paths.begin(), paths.end(), edit.documentPath) == paths.end()) {
    handBack();
    return;
  }
  // The leading "/#document" (10 characters) is dropped and a slash put in front:
  // "/#document/root/item" becomes "//root/item".
  edit.groupPath = "/" + edit.documentPath.substr(10);
  // ADD needs an existing entry to copy, and both commands need the definition's template for the
  // key. Without either the click ends here, and the combo is not clicked.
  std::shared_ptr<clsColNames> templates;
  if (!g.colGrps_xml->getColGrp(edit.documentPath, &edit.entries) || !edit.entries ||
      edit.entries->getColxmlInst().empty() ||
      !g.colGrps_xad->getColGrp(edit.documentPath, &templates) || !templates ||
      templates->getColxmlInst().empty()) {
    return;
  }
  const xmlInstance& last = *edit.entries->getColxmlInst().back();
  const xmlInstance& templ = *templates->getColxmlInst().front();
  // Both low bits set on the template mean a keyed group. The key is then checked before either
  // command runs, REMOVE included.
  if ((templ.nFlags & 3) == 3) {
    const NewKeyCheck check =
        CheckNewGroupKey(comboWindow, combo, templ.szKey, command, &edit.newKey);
    if (check == NewKeyCheck::kHandBack) handBack();
    if (check != NewKeyCheck::kAccepted) return;
  }
  // With bit 0 clear on the last entry, the path goes one step down by the name of its first
  // member: "//root/list" with the member "item" becomes "//root/list/item".
  if ((last.nFlags & 1) == 0 && !last.cNodes_.empty() && last.cNodes_.front()) {
    edit.groupPath += "/" + last.cNodes_.front()->szName;
    edit.childEntries = true;
  }
  if (!g.xml) return;
  if (command == "REMOVE") {
    RemoveGroupEntry(edit);
  } else if (command == "ADD") {
    AddGroupEntry(edit, last, templ.szKey);
  } else if (g.xml->SelectNodes(edit.groupPath).Length() != 0) {
    handBack();
  }
}

xmlWin::NewKeyCheck xmlWin::CheckNewGroupKey(Hwnd comboWindow, ComboBox* combo,
                                             const std::string& keyName, const std::string& command,
                                             std::string* newKey) {
  clssGlobals_& g = *m_clsGlobals;
  *newKey = TrimBlanks(Platform::Ui::GetWindowText(comboWindow));
  if (newKey->empty()) return NewKeyCheck::kRefused;
  const std::string comboTag = combo != nullptr ? combo->Tag() : "";
  // The text after the last "(" in the combo's Tag is the key member's own record: "(id,a,b)"
  // gives "id,a,b", and its first field has to equal keyName. The text box below takes it as its
  // Tag, so that CheckCtrlValue treats the new key like an entry typed for that member.
  const size_t open = comboTag.rfind('(');
  if (open == std::string::npos) return NewKeyCheck::kRefused;
  const std::vector<std::string> parts = SplitText(comboTag.substr(open + 1), ",");
  if (parts.empty() || parts.front() != keyName) return NewKeyCheck::kRefused;
  const std::string keyTag = ReplaceAll(comboTag.substr(open + 1), ")", "");
  // With a count of 4 the checker is loaded as element 4 and the count is 5 until it is unloaded
  // again. Element 0 belongs to the design, so it is looked up instead of loaded and is not
  // unloaded.
  ++g.nCtrlTxt;
  const int16_t checkerIndex = static_cast<int16_t>(g.nCtrlTxt - 1);
  auto* checker = dynamic_cast<Platform::Ui::TextBox*>(
      checkerIndex > 0 ? &LoadControl("ctrl_txt", checkerIndex) : FindControl("ctrl_txt", 0));
  bool rejected = false;
  if (checker != nullptr) {
    checker->SetTag(keyTag);
    checker->SetText(*newKey);
    rejected = CheckCtrlValue(*checker);
  }
  if (checkerIndex > 0) {
    UnloadControl("ctrl_txt", checkerIndex);
    --g.nCtrlTxt;
  }
  if (rejected) return NewKeyCheck::kHandBack;
  // FindString only screens; the loop decides by exact comparison, so "abc" is accepted next to a
  // listed "Abc".
  if (command == "ADD" && combo != nullptr && combo->FindString(*newKey, -1, true) >= 0) {
    bool duplicate = false;
    for (int32_t i = 0; i < combo->ListCount(); ++i)
      duplicate = duplicate || combo->List(i) == *newKey;
    if (duplicate) {
      xMain::ShowMessage(modCom::LoadResText(109), kMbIconInformation, g, "");
      return NewKeyCheck::kHandBack;
    }
  }
  return NewKeyCheck::kAccepted;
}

void xmlWin::RemoveGroupEntry(const GroupEntryEdit& edit) {
  clssGlobals_& g = *m_clsGlobals;
  const Hwnd comboWindow = edit.comboWindow;
  const auto handBack = [comboWindow] { xMain::ClickWindow(comboWindow); };
  const Platform::Xml::NodeList nodes = g.xml->SelectNodes(edit.groupPath);
  if (nodes.Length() == 0) return;
  const Platform::Xml::Node parent = nodes.Item(nodes.Length() - 1).ParentNode();
  const int32_t comboCount = static_cast<int32_t>(
      Platform::Ui::SendMessage(comboWindow, Platform::Ui::Msg::kCbGetCount, 0, 0));
  // The last entry has to stay because ADD copies it: with no entry left, GroupEntryCommand would
  // return before adding one.
  if (comboCount == 1 && edit.entries->getColxmlInst().size() == 1) {
    ShowMessageBox("Deleting the last group entry is not allowed.", kMbIconInformation,
                   kApplicationTitle);
    return;
  }
  if (edit.selected < 0) {
    handBack();
    return;
  }
  // The combo's position is also the index in the document path and in the entry list, so the
  // three must keep the same order. The list and the combo are touched after the node has been
  // found and removed.
  const Platform::Xml::Node removed =
      g.xml->SelectSingleNode(edit.groupPath + "[" + std::to_string(edit.selected) + "]");
  if (removed.IsNull()) {
    handBack();
    return;
  }
  (void)parent.RemoveChild(removed);
  edit.entries->RemoveAt(static_cast<size_t>(edit.selected));
  (void)Platform::Ui::SendMessage(comboWindow, Platform::Ui::Msg::kCbDeleteString,
                                  static_cast<uintptr_t>(edit.selected), 0);
  const auto count = static_cast<int32_t>(
      Platform::Ui::SendMessage(comboWindow, Platform::Ui::Msg::kCbGetCount, 0, 0));
  // The count is read after the deletion, and the last remaining entry is selected: of four
  // entries three are left, and index 2 is chosen.
  if (count != 0 && edit.combo != nullptr) {
    edit.combo->SetListIndex(count - 1);
    (void)MarkChanged();
  }
  handBack();
}

// The document copy comes first, then the new record, the combo's text and the entry list. The
// selection comes last, so that the chosen position already has its record.
void xmlWin::AddGroupEntry(const GroupEntryEdit& edit, const xmlInstance& last,
                           const std::string& keyName) {
  clssGlobals_& g = *m_clsGlobals;
  const Hwnd comboWindow = edit.comboWindow;
  const Platform::Xml::NodeList nodes = g.xml->SelectNodes(edit.groupPath);
  if (nodes.Length() == 0) return;
  const Platform::Xml::Node lastNode = nodes.Item(nodes.Length() - 1);
  const Platform::Xml::Node parent = lastNode.ParentNode();
  // The count is taken before the copy is appended; the helpers below use it as the index of the
  // new entry.
  const int32_t k = nodes.Length();
  (void)parent.AppendCopy(lastNode);
  auto added = std::make_shared<xmlInstance>();
  // The flags are carried over because the next click reads bit 0 from whichever entry is last.
  added->nFlags = last.nFlags;
  added->nEmptyNodeCnt = 0;
  CopyEntryNodes(*g.xml, last, keyName, edit.newKey, edit.groupPath, k, edit.childEntries,
                 added.get());
  CopyEntryAttributes(*g.xml, last, edit.groupPath, k, edit.childEntries, added.get());
  // This runs before addNode, so the number in the label starts from the count of the older
  // entries. Child entries are labelled with the group node's name, others with their own.
  const std::string label =
      NewEntryLabel(comboWindow, edit.newKey, edit.childEntries ? parent.Name() : lastNode.Name(),
                    edit.entries->getColxmlInst().size());
  (void)Platform::Ui::SendMessage(comboWindow, Platform::Ui::Msg::kCbAddString, 0, label);
  (void)g.colGrps_xml->addNode(edit.documentPath, added);
  if (edit.combo != nullptr) {
    edit.combo->SetListIndex(edit.combo->ListCount() - 1);
    (void)MarkChanged();
  }
  xMain::ClickWindow(comboWindow);
}

}  // namespace QUARLO::Veldra::Formulo
