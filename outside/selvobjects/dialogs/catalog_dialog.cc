/*
 * Lists the folders and datasets of a folder and lets the user pick among them in a modal dialog
 * for opening or saving. ListCatalog decides what counts as a dataset by having IsDataset open
 * each regular file with GDAL or OGR. GxDialog::Run builds the form and connects handlers that
 * share its local variables by reference: the current location, the items shown and whether the
 * user confirmed. Row i of the list box stands for items[i], so the two are refilled together.
 * Opening hands back full names through `selected`; saving leaves the typed name in name_, and
 * both leave the last folder in location_.
 */
#include "outside/selvobjects/dialogs/catalog_dialog.h"

#include <gdal.h>
#include <ogr_api.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "platform/base/os_path.h"
#include "platform/ui/controls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"

namespace QUARLO::Veldra::Selv {

using Platform::Ui::Ev;
using Platform::Ui::EventArgs;
using Platform::Ui::Form;

namespace {

// A forward slash at the end is accepted as it is; an empty folder becomes a single backslash.
std::string WithBackslash(std::string folder) {
  if (folder.empty() || (folder.back() != '\\' && folder.back() != '/')) folder += "\\";
  return folder;
}

std::string LowerExtension(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

}  // namespace

bool IsDataset(const std::string& osPath) {
  const std::filesystem::path path(osPath);
  const std::string extension = LowerExtension(path);
  // Companion files of a dataset are no datasets of their own.
  static const char* const kCompanions[] = {".dbf", ".shx", ".prj", ".aux", ".xml", ".ovr",
                                            ".tfw", ".cpg", ".qix", ".sbn", ".sbx"};
  for (const char* companion : kCompanions) {
    if (extension == companion) return false;
  }
  if (extension == ".shp") {
    OGRDataSourceH source = OGROpen(osPath.c_str(), FALSE, nullptr);
    if (source == nullptr) return false;
    OGR_DS_Destroy(source);
    return true;
  }
  GDALAllRegister();
  GDALDatasetH raster =
      GDALOpenEx(osPath.c_str(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
  if (raster == nullptr) return false;
  GDALClose(raster);
  return true;
}

std::vector<CatalogItem> ListCatalog(const std::string& folder) {
  std::vector<CatalogItem> folders;
  std::vector<CatalogItem> datasets;
  std::error_code error;
  std::filesystem::directory_iterator it(Platform::ToOsPath(folder), error);
  if (error) return {};
  OGRRegisterAll();
  for (const auto& entry : it) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.front() == '.') continue;
    CatalogItem item;
    item.name = name;
    item.fullName = WithBackslash(folder) + name;
    std::error_code statError;
    if (entry.is_directory(statError)) {
      item.folder = true;
      folders.push_back(item);
    } else if (entry.is_regular_file(statError) && IsDataset(entry.path().string())) {
      datasets.push_back(item);
    }
  }
  const auto byName = [](const CatalogItem& a, const CatalogItem& b) { return a.name < b.name; };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(datasets.begin(), datasets.end(), byName);
  folders.insert(folders.end(), datasets.begin(), datasets.end());
  return folders;
}

bool GxDialog::DoModalOpen(Platform::Ui::Hwnd owner, std::vector<std::string>* selected) {
  return Run(owner, false, selected);
}

bool GxDialog::DoModalSave(Platform::Ui::Hwnd owner) { return Run(owner, true, nullptr); }

bool GxDialog::Run(Platform::Ui::Hwnd owner, bool save, std::vector<std::string>* selected) {
  std::string location = WithBackslash(start_.empty() ? "C:\\" : start_);
  std::vector<CatalogItem> items;
  bool confirmed = false;
  Form dialog(system_, "GxDialog", [this, save](Form& f) {
    f.SetBorderStyle(3);
    f.SetCaption(title_.empty() ? (save ? "Save" : "Open") : title_);
    f.SetClientSize(420, 330);
    auto& place = f.Add<Platform::Ui::Label>("location");
    place.SetBounds({8, 10, 330, 27});
    auto& up = f.Add<Platform::Ui::CommandButton>("up");
    up.SetCaption("&Up");
    up.SetBounds({336, 6, 412, 29});
    auto& list = f.Add<Platform::Ui::ListBox>("items");
    list.SetBounds({8, 34, 412, 250});
    list.SetMultiSelect(multiSelect_ && !save ? 2 : 0);
    auto& nameLabel = f.Add<Platform::Ui::Label>("nameLabel");
    nameLabel.SetCaption("&Name:");
    nameLabel.SetBounds({8, 262, 60, 279});
    auto& name = f.Add<Platform::Ui::TextBox>("name");
    name.SetBounds({64, 258, 412, 279});
    auto& ok = f.Add<Platform::Ui::CommandButton>("ok");
    ok.SetCaption(save ? "&Save" : "&Open");
    ok.SetDefault(true);
    ok.SetBounds({252, 294, 328, 317});
    auto& cancel = f.Add<Platform::Ui::CommandButton>("cancel");
    cancel.SetCaption("Cancel");
    cancel.SetCancel(true);
    cancel.SetBounds({336, 294, 412, 317});
  });
  const auto show = [&] {
    items = ListCatalog(location);
    dialog.Control<Platform::Ui::Label>("location").SetCaption(location);
    auto& list = dialog.Control<Platform::Ui::ListBox>("items");
    list.Clear();
    for (const CatalogItem& item : items)
      list.AddItem(item.folder ? "[" + item.name + "]" : item.name);
  };
  const auto enter = [&](int32_t index) {
    if (index < 0 || static_cast<size_t>(index) >= items.size() || !items[index].folder)
      return false;
    location = WithBackslash(items[static_cast<size_t>(index)].fullName);
    show();
    return true;
  };
  dialog.On(Ev::kLoad, [&](EventArgs&) { show(); });
  dialog.On("up", Ev::kClick, [&](EventArgs&) {
    std::string trimmed = location;
    if (trimmed.size() > 3) trimmed.pop_back();
    const size_t cut = trimmed.find_last_of('\\');
    if (cut != std::string::npos && trimmed.size() > 3) {
      location = trimmed.substr(0, cut + 1);
      show();
    }
  });
  dialog.On("items", Ev::kDblClick, [&](EventArgs&) {
    (void)enter(dialog.Control<Platform::Ui::ListBox>("items").ListIndex());
  });
  dialog.On("items", Ev::kClick, [&](EventArgs&) {
    auto& list = dialog.Control<Platform::Ui::ListBox>("items");
    const int32_t index = list.ListIndex();
    if (save && index >= 0 && static_cast<size_t>(index) < items.size() && !items[index].folder) {
      dialog.Control<Platform::Ui::TextBox>("name").SetText(items[static_cast<size_t>(index)].name);
    }
  });
  dialog.On("ok", Ev::kClick, [&](EventArgs&) {
    auto& list = dialog.Control<Platform::Ui::ListBox>("items");
    if (save) {
      name_ = dialog.Control<Platform::Ui::TextBox>("name").Text();
      if (name_.empty()) return;
      confirmed = true;
      (void)dialog.Unload();
      return;
    }
    std::vector<std::string> chosen;
    for (int32_t i = 0; i < list.ListCount(); ++i) {
      if (!list.Selected(i) && !(list.MultiSelect() == 0 && i == list.ListIndex())) continue;
      if (items[static_cast<size_t>(i)].folder) {
        if (chosen.empty() && enter(i)) return;  // OK on a folder opens it
        continue;
      }
      chosen.push_back(items[static_cast<size_t>(i)].fullName);
    }
    if (chosen.empty()) return;
    if (selected != nullptr) *selected = chosen;
    confirmed = true;
    (void)dialog.Unload();
  });
  dialog.On("cancel", Ev::kClick, [&](EventArgs&) { (void)dialog.Unload(); });
  Form* ownerForm = nullptr;
  if (Platform::Ui::Window* window = system_.FromHandle(owner))
    ownerForm = window->TopLevel()->OwnerForm();
  dialog.Show(Platform::Ui::kModal, ownerForm);
  location_ = location;
  if (dialog.IsLoaded()) (void)dialog.Unload();
  return confirmed;
}

}  // namespace QUARLO::Veldra::Selv
