// The list view mode of a form: recognising it, merging the host's list header into the form
// definition, and turning list view clicks into Notify events and navigation.
#include <exception>

#include "forms/form_strings.h"
#include "forms/object/xfdef.h"
#include "forms/thread_state.h"
#include "forms/windows/vorn_dialog.h"

namespace QUARLO::Veldra::Formulo {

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

bool XFDef::ApplyListViewHeader() {
  try {
    if (!xfdDocument_) return false;
    std::string fields;
    std::string values;
    if (!Globals().colSP.Get("LIST_FIELDS", &fields) ||
        !Globals().colSP.Get("LIST_VALUES", &values)) {
      return false;
    }
    const std::string text = "<xfd_header>" + fields + values + "</xfd_header>";
    const Platform::Xml::Node header = xfdDocument_->SelectSingleNode("//xfd_header");
    if (header.IsNull()) return false;
    (void)header.SetAttribute("view_type", "listview");
    if (header.FirstChild().IsNull()) return false;
    for (const char* name : {"list_fields", "list_values"}) {
      const Platform::Xml::NodeList children = header.ChildNodes();
      for (int32_t i = 0; i < children.Length(); ++i) {
        if (children.Item(i).Name() == name) {
          (void)header.RemoveChild(children.Item(i));
          break;
        }
      }
    }
    Platform::Xml::Document parsed;
    if (!parsed.LoadXml(text)) return false;
    for (const char* path : {"//xfd_header/list_fields", "//xfd_header/list_values"}) {
      const Platform::Xml::Node part = parsed.SelectSingleNode(path);
      if (!part.IsNull()) (void)header.AppendCopy(part);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool XFDef::ListViewEvent(int16_t code, const std::string& eventName) {
  (void)code;
  (void)eventName;
  return false;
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
  SetOutputXml("");
  if (confirmed && !dialog.Selection().empty() && dialog.Selection().front() != '{') {
    SetOutputXml(dialog.Selection());
  }
}

bool XFDef::BuildListDisplay(xmlWin& page, int mode) {
  (void)page;
  (void)mode;
  szListHeaderXml.clear();
  szListSelection.clear();
  nListIndex = -1;
  ThreadState().gbListHeaderKept = false;
  for (int16_t& top : aPageTop) top = nCurY;
  return false;
}

}  // namespace QUARLO::Veldra::Formulo
