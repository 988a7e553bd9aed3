// The GIS platform's catalog browser: a modal open or save dialog over the folders of the file
// system and the datasets in them (rasters that GDAL opens and shapefiles that OGR opens), and
// the catalog listing it shows. Locations and names are in Windows form.
// Not thread-safe: a dialog is a form of the calling thread's window system, owned by its caller
// for one run.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/ui_types.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Selv {

// One entry of a catalog folder.
struct CatalogItem {
  std::string name;      // the file or folder name
  std::string fullName;  // the whole path, Windows form
  bool folder = false;
};

// The subfolders of a folder (Windows form), then its datasets, each in name order; hidden
// entries are left out. Empty for a folder that cannot be read.
[[nodiscard]] std::vector<CatalogItem> ListCatalog(const std::string& folder);
// True for a file GDAL opens as a raster or OGR as a shapefile.
[[nodiscard]] bool IsDataset(const std::string& osPath);

class GxDialog {
 public:
  explicit GxDialog(Platform::Ui::WindowSystem& system = Platform::Ui::WindowSystem::Current())
      : system_(system) {}
  void SetTitle(const std::string& title) { title_ = title; }
  void SetStartingLocation(const std::string& location) { start_ = location; }
  void SetAllowMultiSelect(bool on) { multiSelect_ = on; }
  // The open dialog: the chosen datasets' full names; false when cancelled.
  bool DoModalOpen(Platform::Ui::Hwnd owner, std::vector<std::string>* selected);
  // The save dialog: the location and the typed name; false when cancelled.
  bool DoModalSave(Platform::Ui::Hwnd owner);
  // The folder the dialog ended in (with a trailing "\") and the name typed in save mode.
  [[nodiscard]] const std::string& FinalLocation() const { return location_; }
  [[nodiscard]] const std::string& Name() const { return name_; }

 private:
  bool Run(Platform::Ui::Hwnd owner, bool save, std::vector<std::string>* selected);
  Platform::Ui::WindowSystem& system_;
  std::string title_;
  std::string start_;
  bool multiSelect_ = false;
  std::string location_;
  std::string name_;
};

}  // namespace QUARLO::Veldra::Selv
