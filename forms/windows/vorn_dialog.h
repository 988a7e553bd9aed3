// `clsVornDialog`: the wrapper of the GIS platform's catalog browser (open or save over folders
// of datasets) and its spatial-reference dialog. The platform's dialogs are stood in for by the
// dataset catalog and the spatial-reference picker of outside/selvobjects.
// Not thread-safe: one wrapper serves one dialog run on the page's user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/ui_types.h"

namespace QUARLO::Veldra::Formulo {

class clsVornDialog {
 public:
  [[nodiscard]] const std::string& SelectedLocation() const { return selectedLocation_; }
  void LoadSRS(bool on) { loadSRS_ = on; }
  // Stored trimmed.
  void SRSString(const std::string& text);
  void NewSRSDialog(bool on) { newSRSDialog_ = on; }
  [[nodiscard]] bool NewSRSDialog() const { return newSRSDialog_; }
  // Stored trimmed.
  void StartingLocation(const std::string& location);
  [[nodiscard]] const std::string& StartingLocation() const { return startingLocation_; }
  void OpenMode(int32_t mode) { openMode_ = mode; }
  [[nodiscard]] int32_t OpenMode() const { return openMode_; }
  // The registry value "InstallDir" of HKEY_LOCAL_MACHINE "SOFTWARE\QUARLO\Selvix"; "" when
  // missing.
  [[nodiscard]] std::string SelvixIntallDir() const;
  [[nodiscard]] const std::string& Selection() const { return selection_; }
  void Title(const std::string& title) { title_ = title; }
  // Stored upper-cased: "VORNFILTERDATASETS" or "VORNFILTERSPATIALREFERENCES".
  void filter(const std::string& name);
  [[nodiscard]] const std::string& filter() const { return filter_; }
  void AllowMultiSelect(bool on) { allowMultiSelect_ = on; }
  [[nodiscard]] bool AllowMultiSelect() const { return allowMultiSelect_; }
  // The platform is present (its install folder is registered).
  [[nodiscard]] bool IsSystemSelvix() const;
  // Runs the dialog of the filter owned by the window; true when the user chose.
  bool DoModalRun(Platform::Ui::Hwnd owner);

 private:
  bool RunSpatialReference(Platform::Ui::Hwnd owner);
  std::string title_;
  std::string selection_;
  std::string selectedLocation_;
  std::string startingLocation_;
  bool allowMultiSelect_ = false;
  int32_t openMode_ = 0;
  bool newSRSDialog_ = false;
  bool loadSRS_ = false;
  std::string srsString_;
  std::string filter_;
};

}  // namespace QUARLO::Veldra::Formulo
