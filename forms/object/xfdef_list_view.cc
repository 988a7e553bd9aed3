// The list view mode of a form: recognising it, merging the host's list header into the form
// definition, and turning list view clicks into Notify events and navigation.
#include <exception>

#include "forms/form_strings.h"
#include "forms/object/xfdef.h"
#include "forms/thread_state.h"
#include "forms/windows/page.h"
#include "forms/windows/vorn_dialog.h"

namespace QUARLO::Veldra::Formulo {

// The mode is read from the view_type attribute of the first xfd_header, ignoring case. A missing
// document, header or attribute, or an exception, means no list view.
bool XFDef::IsListViewMode() const {
  try {
    if (!xfdDocument_) return false;
    const Platform::Xml::Node header = xfdDocument_->SelectSingleNode("//xfd_header");
    if (header.IsNull()) return false;
    const Platform::Xml::Node type = header.AttributeNode("view_type");
    return !type.IsNull() && ToUpper(type.Text()) == "LISTVIEW";
  } catch (const std::exception&) {
    return false;
  }
}

// Replaces the header's list_fields and list_values with the texts stored under LIST_FIELDS and
// LIST_VALUES in colSP. Both must be present, otherwise the definition is not touched.
bool XFDef::ApplyListViewHeader() {
  try {
    if (!xfdDocument_) return false;
    std::string fields;
    std::string values;
    if (!Globals().colSP.Get("LIST_FIELDS", &fields) ||
        !Globals().colSP.Get("LIST_VALUES", &values)) {
      return false;
    }
    // The two fragments need a common root to parse as one document, and the name xfd_header makes
    // the paths below match.
    const std::string text = "<xfd_header>" + fields + values + "</xfd_header>";
    const Platform::Xml::Node header = xfdDocument_->SelectSingleNode("//xfd_header");
    if (header.IsNull()) return false;
    (void)header.SetAttribute("view_type", "listview");
    if (header.FirstChild().IsNull()) return false;
    for (const char* name : {"list_fields", "list_values"}) {
      const Platform::Xml::NodeList children = header.ChildNodes();
      // The loop stops right after a removal, because the child list it walks has then changed.
      for (int32_t i = 0; i < children.Length(); ++i) {
        if (children.Item(i).Name() == name) {
          (void)header.RemoveChild(children.Item(i));
          break;
        }
      }
    }
    Platform::Xml::Document parsed;
    if (!parsed.LoadXml(text)) return false;
    // The parts belong to the temporary document, so copies of them are appended to the form's own
    // header.
    for (const char* path : {"//xfd_header/list_fields", "//xfd_header/list_values"}) {
      const Platform::Xml::Node part = parsed.SelectSingleNode(path);
      if (!part.IsNull()) (void)header.AppendCopy(part);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// Reports a list view action to the host as a Notify event and, on a double click on a folder or
// "..", shows the next level. The order is fixed: the selection is remembered, the host is
// notified, and then the lists are read from colSP.
bool XFDef::ListViewEvent(int16_t code, const std::string& eventName) {
  if (!page_) return false;
  ListView& list = page_->mlv();
  const bool isDouble = ToUpper(eventName) == "DBLCLICK";
  EventInfo e;
  e.Id = "FormuloListView";
  e.Name = eventName;
  e.Args = list.Attributes(false, isDouble);
  e.szUserData0 = list.XPath();
  e.szUserData1 = list.Selected();
  e.KeyCode = code;
  // BuildListDisplay uses this index to select the same row again.
  nListIndex = list.SelectedIndex();
  // A rebuilt form shows the same level again.
  szListSelection = list.XPath();
  RaiseNotify(&list.lv(), e);
  // page_ is tested a second time because the notification has run since the first test. For the
  // same reason the list is fetched again below.
  if (!isDouble || !page_) return true;
  // Name and value in the attribute text are separated by a zero character. It is added as a char
  // because a plain literal would end there.
  const bool folder =
      ToUpper(e.Args).find(std::string("ICON") + '\0' + "FLDR") != std::string::npos;
  if (folder || e.szUserData1 == ".." || code == 8) {
    if (ApplyListViewHeader() && xfdDocument_) {
      // Init gets a copy, so szListSelection keeps the level whatever happens to the argument.
      std::string level = szListSelection;
      (void)page_->mlv().Init(xfdDocument_->Xml(), level);
    }
  }
  return true;
}

void XFDef::ShowSpatialReferenceDialog() {
  clsVornDialog dialog;
  const std::string preset = TrimBlanks(GetRuntimeProperty("DEFAULTSPATIALREFERENCE"));
  if (!preset.empty()) {
    dialog.LoadSRS(true);
    dialog.SRSString(preset);
  }
  dialog.filter("VORNFILTERSPATIALREFERENCES");
  dialog.Title("Select file");
  dialog.NewSRSDialog(true);
  const bool confirmed = dialog.DoModalRun(hostWindow_);
  // The output is emptied first, so a cancelled dialog leaves no earlier result behind. A
  // selection that starts with a brace is not taken over either.
  SetOutputXml("");
  if (confirmed && !dialog.Selection().empty() && dialog.Selection().front() != '{') {
    SetOutputXml(dialog.Selection());
  }
}

// Fills the page's list and remembers its header for the next build. A kept header goes first and
// forces mode 1; otherwise mode 2 merges the host's lists from colSP and other modes show the
// definition as it is.
bool XFDef::BuildListDisplay(xmlWin& page, int mode) {
  FormThreadState& thread = ThreadState();
  if (thread.gbListHeaderKept && xfdDocument_) {
    // The list of the previous dialog is kept: its columns and values replace the header's.
    const Platform::Xml::Node header = xfdDocument_->SelectSingleNode("//xfd_header");
    if (!header.IsNull()) {
      if (header.AttributeNode("view_type").IsNull()) {
        (void)header.SetAttribute("view_type", "listview");
      }
      for (const char* name : {"list_fields", "list_values"}) {
        // Leaving the loop after the removal matters, since the removed node can no longer lead to
        // its next sibling.
        for (Platform::Xml::Node c = header.FirstChild(); c; c = c.NextSibling()) {
          if (c.Name() == name) {
            (void)header.RemoveChild(c);
            break;
          }
        }
      }
      Platform::Xml::Document kept;
      if (kept.LoadXml(szListHeaderXml)) {
        for (const char* path : {"//xfd_header/list_fields", "//xfd_header/list_values"}) {
          const Platform::Xml::Node part = kept.SelectSingleNode(path);
          if (!part.IsNull()) (void)header.AppendCopy(part);
        }
      }
    }
    // Mode 2 would merge the host's lists over the header just restored.
    mode = 1;
  }
  ListView& list = page.mlv();
  list.lv().SetVisible(true);
  const std::string sort = ToUpper(GetRuntimeProperty("ListViewSort"));
  if (sort == "LVSORTASC") {
    list.SetSortOrder(1);
  } else if (sort == "LVSORTDES") {
    list.SetSortOrder(2);
  }
  bool shown = false;
  if (xfdDocument_) {
    if (mode == 2) {
      if (ApplyListViewHeader()) {
        // Freshly merged lists start without a remembered level, while the other branch returns to
        // szListSelection.
        std::string none;
        shown = list.Init(xfdDocument_->Xml(), none);
      }
    } else {
      shown = list.Init(xfdDocument_->Xml(), szListSelection);
    }
  }
  // The header, the row and the thread flag are kept together after success and reset together
  // after failure, so the next build does not restore half a state. An index of -1 means that no
  // row was selected.
  if (shown) {
    const Platform::Xml::Node header = xfdDocument_->SelectSingleNode("//xfd_header");
    szListHeaderXml = header.IsNull() ? "" : header.Xml();
    thread.gbListHeaderKept = true;
    if (nListIndex != -1) list.SetSelectedIndex(nListIndex);
  } else {
    szListHeaderXml.clear();
    szListSelection.clear();
    nListIndex = -1;
    thread.gbListHeaderKept = false;
  }
  // From here ContentHeight gives nCurY + 80 whichever page is asked for, provided that aPageTop
  // has entries.
  for (int16_t& top : aPageTop) top = nCurY;
  return shown;
}

}  // namespace QUARLO::Veldra::Formulo
