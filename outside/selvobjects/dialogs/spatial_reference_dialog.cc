/*
 * Reads the EPSG coordinate systems out of PROJ once per thread and lets the user pick one from a
 * searchable modal form. The form's load handler and the search box's change handler both refill
 * the list through one lambda, which also records the entry behind each row. OK and a double click
 * share a second lambda that turns the chosen row into a spatial reference and closes the form
 * when that worked. The result starts as null and stays so on any other way out.
 */
#include "outside/selvobjects/dialogs/spatial_reference_dialog.h"

#include <proj.h>

#include <algorithm>
#include <cctype>

#include "outside/selvobjects/proj_context.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace QUARLO::Veldra::Selv {

using Platform::Ui::Ev;
using Platform::Ui::EventArgs;
using Platform::Ui::Form;

namespace {

std::string Lower(std::string text) {
  // The lambda takes an unsigned char because std::tolower is undefined for negative values, which
  // the bytes of non-ASCII names can be where char is signed.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// The list is built on a thread's first call and not changed afterwards, so references and entry
// pointers taken from it hold for as long as that thread runs.
const std::vector<CrsEntry>& KnownCoordinateSystems() {
  thread_local std::vector<CrsEntry> systems = [] {
    std::vector<CrsEntry> list;
    PJ_CONTEXT* context = internal::ProjContext();
    PROJ_CRS_LIST_PARAMETERS* parameters = proj_get_crs_list_parameters_create();
    // The parameters keep a pointer to this array, so it has to outlive the query below.
    const PJ_TYPE types[] = {PJ_TYPE_GEOGRAPHIC_2D_CRS, PJ_TYPE_PROJECTED_CRS};
    parameters->types = types;
    parameters->typesCount = 2;
    parameters->allow_deprecated = 0;
    int count = 0;
    PROJ_CRS_INFO** infos =
        proj_get_crs_info_list_from_database(context, "EPSG", parameters, &count);
    for (int i = 0; i < count; ++i) {
      // Building a std::string from a null pointer is undefined, so an entry without a name or a
      // code is passed over.
      if (infos[i] == nullptr || infos[i]->name == nullptr || infos[i]->code == nullptr) continue;
      list.push_back({std::string(infos[i]->auth_name) + ":" + infos[i]->code, infos[i]->name});
    }
    proj_crs_info_list_destroy(infos);
    proj_get_crs_list_parameters_destroy(parameters);
    std::sort(list.begin(), list.end(),
              [](const CrsEntry& a, const CrsEntry& b) { return a.name < b.name; });
    return list;
  }();
  return systems;
}

SpatialReferencePtr SpatialReferenceDialog::Run(Platform::Ui::Hwnd owner,
                                                const SpatialReferencePtr& current) {
  const std::vector<CrsEntry>& systems = KnownCoordinateSystems();
  // Entry i is the system shown in list row i; fill clears and extends both together.
  std::vector<const CrsEntry*> shown;
  SpatialReferencePtr chosen;
  Form dialog(system_, "SpatialReferenceDialog", [](Form& f) {
    f.SetBorderStyle(3);
    f.SetCaption("Spatial Reference Properties");
    f.SetClientSize(420, 330);
    auto& label = f.Add<Platform::Ui::Label>("searchLabel");
    label.SetCaption("&Search:");
    label.SetBounds({8, 12, 64, 29});
    f.Add<Platform::Ui::TextBox>("search").SetBounds({68, 8, 412, 29});
    f.Add<Platform::Ui::ListBox>("systems").SetBounds({8, 36, 412, 280});
    auto& ok = f.Add<Platform::Ui::CommandButton>("ok");
    ok.SetCaption("&OK");
    ok.SetDefault(true);
    ok.SetBounds({252, 294, 328, 317});
    auto& cancel = f.Add<Platform::Ui::CommandButton>("cancel");
    cancel.SetCaption("Cancel");
    cancel.SetCancel(true);
    cancel.SetBounds({336, 294, 412, 317});
  });
  const auto fill = [&](const std::string& search) {
    auto& list = dialog.Control<Platform::Ui::ListBox>("systems");
    list.Clear();
    shown.clear();
    const std::string wanted = Lower(search);
    for (const CrsEntry& entry : systems) {
      // An empty search keeps every system. Otherwise the lower-cased text may stand anywhere in
      // the name or the code, so "4326" finds "EPSG:4326" by its code.
      if (!wanted.empty() && Lower(entry.name).find(wanted) == std::string::npos &&
          Lower(entry.code).find(wanted) == std::string::npos) {
        continue;
      }
      shown.push_back(&entry);
      list.AddItem(entry.name + " (" + entry.code + ")");
    }
    // The first match is chosen, so OK takes it as soon as the search names one system.
    if (list.ListCount() > 0) list.SetListIndex(0);
  };
  dialog.On(Ev::kLoad, [&](EventArgs&) {
    std::string search;
    // A missing or unknown current system leaves the search empty, which shows the full list.
    if (current && !IsUnknown(current)) search = current->Name();
    dialog.Control<Platform::Ui::TextBox>("search").SetText(search);
    fill(search);
  });
  dialog.On("search", Ev::kChange,
            [&](EventArgs&) { fill(dialog.Control<Platform::Ui::TextBox>("search").Text()); });
  const auto accept = [&] {
    const int32_t index = dialog.Control<Platform::Ui::ListBox>("systems").ListIndex();
    // With no row selected, as when nothing matches the search, OK does nothing and the form stays
    // up.
    if (index < 0 || static_cast<size_t>(index) >= shown.size()) return;
    chosen = CreateSpatialReference(shown[static_cast<size_t>(index)]->code);
    // When no reference can be created from the code, the form stays open for another choice.
    if (chosen) (void)dialog.Unload();
  };
  dialog.On("ok", Ev::kClick, [&](EventArgs&) { accept(); });
  dialog.On("systems", Ev::kDblClick, [&](EventArgs&) { accept(); });
  dialog.On("cancel", Ev::kClick, [&](EventArgs&) { (void)dialog.Unload(); });
  Form* ownerForm = nullptr;
  if (Platform::Ui::Window* window = system_.FromHandle(owner))
    ownerForm = window->TopLevel()->OwnerForm();
  dialog.Show(Platform::Ui::kModal, ownerForm);
  if (dialog.IsLoaded()) (void)dialog.Unload();
  return chosen;
}

}  // namespace QUARLO::Veldra::Selv
