// The service editor's dialogs (ServiceEditorUI): each answers the parameters document its caller
// expects. Until the form engine shows them, a dialog answers from a preset document: the
// registry value "PresetFolder" of HKCU "SOFTWARE\QUARLO\Veldra\ServiceEditorUI" names a folder
// holding "<DialogName>.xml" per dialog; without a preset the dialog is cancelled (result 0).
// Not thread-safe: a dialog object is shown from one thread; objects share nothing.
#pragma once

#include <string>
#include <vector>

#include "utility/status.h"

namespace QUARLO::Veldra::ServiceEditorUI {

inline constexpr char kSettingsKey[] = "SOFTWARE\\QUARLO\\Veldra\\ServiceEditorUI";
inline constexpr char kPresetFolderValue[] = "PresetFolder";
// Status id of a dialog that was cancelled (no preset) and of a preset that does not read.
inline constexpr int32_t kDialogCancelled = 0x7101;
inline constexpr int32_t kPresetNotValid = 0x7102;

// The common part: the preset of a dialog and the status of its last showing.
class PresetDialog {
 public:
  explicit PresetDialog(std::string name) : name_(std::move(name)) {}
  virtual ~PresetDialog() = default;
  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] const GeneralUtilityLib::Status& GetStatus() const { return status_; }
  // The preset folder of the settings ("" when none is set).
  [[nodiscard]] static std::string PresetFolder();

 protected:
  // 1 with the preset document's text in *document, 0 (cancelled) without a preset, -1 when
  // the preset is not an XML document whose element is `element` (any element when empty).
  int LoadPreset(const std::string& element, std::string* document);

  GeneralUtilityLib::Status status_;

 private:
  std::string name_;
};

// New service: "//NewServiceParameters" with FilePath, Name, Srs/Prj, NBands, BitDepth,
// PixelType, ColorSpace.
class NewServiceParametersDialog : public PresetDialog {
 public:
  NewServiceParametersDialog() : PresetDialog("NewServiceParametersDialog") {}
  int Show();
  [[nodiscard]] const std::string& NewServiceParameters() const { return parameters_; }

 private:
  std::string parameters_;
};

// Service properties: the definition file with the preset's <Set Path="...">value</Set> entries
// applied (paths below "//Veldra/ImageServiceDefinition"); read-only shows answer 0.
class ServicePropertiesDialog : public PresetDialog {
 public:
  ServicePropertiesDialog() : PresetDialog("ServicePropertiesDialog") {}
  int Show(const std::string& definitionFile, bool readOnly);
  [[nodiscard]] const std::string& ServiceDefinition() const { return definition_; }

 private:
  std::string definition_;
};

// Add raster: the raster definition creation parameters (the preset document as it is); the
// sources given by the caller replace the preset's "Sources" children when any are given.
class AddRasterDialog : public PresetDialog {
 public:
  AddRasterDialog() : PresetDialog("AddRasterDialog") {}
  int Show(const std::vector<std::string>& sources, const std::string& definitionFile);
  [[nodiscard]] const std::string& RasterDefinitionParameters() const { return parameters_; }

 private:
  std::string parameters_;
};

// Raster type: the "RasterType" element's text of the preset.
class RasterTypeDialog : public PresetDialog {
 public:
  RasterTypeDialog() : PresetDialog("RasterTypeDialog") {}
  int Show(const std::string& definitionFile);
  [[nodiscard]] const std::string& SelectedItem() const { return selected_; }

 private:
  std::string selected_;
};

// Raster properties of one raster process definition file: shown when the file exists and a
// preset accepts it (1), cancelled otherwise.
class RasterPropertiesDialog : public PresetDialog {
 public:
  RasterPropertiesDialog() : PresetDialog("RasterPropertiesDialog") {}
  int Show(const std::string& rasterDefinitionFile);
};

// Validate options: "//ValidateOptions".
class ValidateOptionsDialog : public PresetDialog {
 public:
  ValidateOptionsDialog() : PresetDialog("ValidateOptionsDialog") {}
  int Show();
  [[nodiscard]] const std::string& ValidateOptions() const { return options_; }

 private:
  std::string options_;
};

// Build options: "//Build"; the defaults given are the answer's base, the preset's options
// overwrite them. With the preview offered and the boundary to be derived, "DeriveBoundary"
// starts as "True".
class BuilderOptionsDialog : public PresetDialog {
 public:
  BuilderOptionsDialog() : PresetDialog("BuilderOptionsDialog") {}
  int Show(const std::string& defaultOptions, bool offerPreview, bool deriveBoundary);
  [[nodiscard]] const std::string& BuildOptions() const { return options_; }

 private:
  std::string options_;
};

}  // namespace QUARLO::Veldra::ServiceEditorUI
