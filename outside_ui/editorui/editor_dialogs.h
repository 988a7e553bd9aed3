// The service editor's dialogs (ServiceEditorUI): each answers the parameters document its caller
// expects. A dialog is shown as a form of the form engine (dialog_form.h), from the attribute and
// form definitions "<DialogName>.XADef" and ".XFDef" shipped in the folder FormFolder(); the
// user's OK gives 1, Cancel 0 and a form that cannot be shown -1. While the registry value
// "PresetFolder" of HKCU "SOFTWARE\QUARLO\Veldra\ServiceEditorUI" names a folder, the dialogs
// answer from the preset documents "<DialogName>.xml" there instead and show nothing; a dialog
// without its preset is then cancelled (result 0).
// Not thread-safe: a dialog object is shown from one thread; objects share nothing.
#pragma once

#include <string>
#include <vector>

#include "utility/status.h"

namespace pugi {
class xml_document;
class xml_node;
}

namespace QUARLO::Veldra::ServiceEditorUI {

inline constexpr char kSettingsKey[] = "SOFTWARE\\QUARLO\\Veldra\\ServiceEditorUI";
inline constexpr char kPresetFolderValue[] = "PresetFolder";
// Status id of a dialog that was cancelled (no preset) and of a preset that does not read.
inline constexpr int32_t kDialogCancelled = 0x7101;
inline constexpr int32_t kPresetNotValid = 0x7102;
// Status id of a dialog whose form cannot be shown (definitions missing, form engine unavailable,
// a document the form does not take).
inline constexpr int32_t kFormNotShown = 0x7103;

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
  // True while the settings name a preset folder: the dialog answers from its preset.
  [[nodiscard]] static bool AnswersFromPresets() { return !PresetFolder().empty(); }
  // Reads the dialog's shipped definitions; false with the status set when one does not read.
  bool LoadFormDefinitions(pugi::xml_document* attributes, pugi::xml_document* form);
  // Shows the form over `instance` (XML text; empty: the default instance of the attribute
  // definition): 1 with the edited instance in *edited, 0 cancelled, -1 failure; the status says
  // why when it is not 1.
  int ShowAsForm(const pugi::xml_document& attributes, const pugi::xml_document& form,
                 const std::string& instance, bool readOnly, pugi::xml_document* edited);
  // Opens the properties at `attributePath` of the shipped attribute definition with the form at
  // `formPath` of the shipped form definition (the form definition's root when empty, else the
  // first element below that node); the default document is the whole attribute definition's
  // defaults. False with the status set when they do not read.
  bool OpenProperties(const std::string& attributePath, const std::string& formPath,
                      std::string* attributes, std::string* form, std::string* defaults);
  // Shows the properties element (XML text `attributes`) with `form` (its caption replaced unless
  // empty) over the same-named element of the default document, or answers the preset's element
  // of that name: 1 with the element over the defaults in *answer, 0 cancelled, -1 failure (a
  // preset whose options cannot be used, as ShowUntilUsable says, included).
  int ShowProperties(const std::string& attributes, const std::string& form,
                     const std::string& defaults, const std::string& caption, std::string* answer);
  // Shows the form over `values` until the user cancels or accepts options that can be used
  // (derived tile and service overview options need a pixel size above 0 and an output folder);
  // OK on unusable ones is answered with a message naming what is wrong, and the form shows
  // again with the user's entries. 1 with the entries written into *chosen, else the form's
  // result.
  int ShowUntilUsable(const pugi::xml_document& attributes, const pugi::xml_document& form,
                      const pugi::xml_node& values, pugi::xml_node* chosen);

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

// Service properties: the definition file with the edited properties written into it (the
// preset's <Set Path="...">value</Set> entries, paths below "//Veldra/ImageServiceDefinition");
// read-only the form has its OK disabled and a preset answers 0.
class ServicePropertiesDialog : public PresetDialog {
 public:
  ServicePropertiesDialog() : PresetDialog("ServicePropertiesDialog") {}
  int Show(const std::string& definitionFile, bool readOnly);
  [[nodiscard]] const std::string& ServiceDefinition() const { return definition_; }

 private:
  std::string definition_;
};

// Add raster: the raster definition creation parameters. The form answers
// "<ServiceEditor><AddRasterParameters>" with the chosen "RasterType" and a "Sources/Source" per
// line of its sources (the caller's sources listed first); a preset answers as it is, the
// caller's sources replacing its "Sources" children when any are given.
class AddRasterDialog : public PresetDialog {
 public:
  AddRasterDialog() : PresetDialog("AddRasterDialog") {}
  int Show(const std::vector<std::string>& sources, const std::string& definitionFile);
  [[nodiscard]] const std::string& RasterDefinitionParameters() const { return parameters_; }

 private:
  std::string parameters_;
};

// Raster type: one of the raster definition generators' types (the "RasterType" element's text of
// the answer).
class RasterTypeDialog : public PresetDialog {
 public:
  RasterTypeDialog() : PresetDialog("RasterTypeDialog") {}
  int Show(const std::string& definitionFile);
  [[nodiscard]] const std::string& SelectedItem() const { return selected_; }

 private:
  std::string selected_;
};

// Raster properties of one raster process definition file, shown for reading (nothing is written
// back): 1 when the user closes it with OK (or a preset accepts it), -1 when the file does not
// read as a definition.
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

// Build options: "//Build"; the defaults given are the answer's base, the chosen options overwrite
// them. With the preview offered and the boundary to be derived, "DeriveBoundary" starts as
// "True"; without the preview offered the form does not show that choice.
class BuilderOptionsDialog : public PresetDialog {
 public:
  BuilderOptionsDialog() : PresetDialog("BuilderOptionsDialog") {}
  int Show(const std::string& defaultOptions, bool offerPreview, bool deriveBoundary);
  [[nodiscard]] const std::string& BuildOptions() const { return options_; }

 private:
  int ShowBuildForm(const std::string& defaultOptions, bool offerPreview, bool deriveBoundary);
  std::string options_;
};

// Derived tile options of a service: "//Veldra/ServiceEditor/OptimizeOptions". Open takes the
// service's definition file (the options shown do not read it) and makes the default document (the
// attribute definition's defaults, "<Veldra><ServiceEditor><OptimizeOptions>..."), which the caller
// may replace before Show; the answer is the "OptimizeOptions" element over those defaults. A
// preset is a document with an "OptimizeOptions" element whose values overwrite the defaults.
class OptimizerOptionsDialog : public PresetDialog {
 public:
  OptimizerOptionsDialog() : PresetDialog("OptimizerOptionsDialog") {}
  // 1, or -1 (status set) when the dialog's definitions do not read.
  int Open(const std::string& definitionFile);
  [[nodiscard]] const std::string& DefaultDerivedXml() const { return defaults_; }
  void SetDefaultDerivedXml(const std::string& xml) { defaults_ = xml; }
  int Show();
  [[nodiscard]] const std::string& OptimizerOptions() const { return options_; }

 private:
  std::string attributes_;
  std::string form_;
  std::string defaults_;
  std::string options_;
};

// Properties of one kind, picked from the dialog's shipped definitions: the element at the
// attribute path of its attribute definition (for example
// "//Veldra/ServiceEditor/ServiceOverviewsParameters") edited with the form below the element at
// the form path of its form definition ("//Veldra/ServiceOverviewsParametersParent"). The default
// document is the whole attribute definition's defaults, which the caller may replace before
// Show; the answer is the element at the attribute path over those defaults. A preset is a
// document holding an element of that name whose values overwrite the defaults.
class GenericPropertiesDialog : public PresetDialog {
 public:
  GenericPropertiesDialog() : PresetDialog("GenericPropertiesDialog") {}
  // 1, or -1 (status set) when the definitions do not read or a path names no element.
  int Open(const std::string& definitionFile, const std::string& attributePath,
           const std::string& formPath);
  [[nodiscard]] const std::string& DefaultXml() const { return defaults_; }
  void SetDefaultXml(const std::string& xml) { defaults_ = xml; }
  // Offers the values as the pick list of the element `name` of the edited properties; false
  // when the dialog is not open or the properties have no such element.
  bool SetPickList(const std::string& name, const std::vector<std::string>& values);
  // An empty caption keeps the form's own.
  int Show(const std::string& caption);
  [[nodiscard]] const std::string& Options() const { return options_; }

 private:
  std::string attributes_;  // the element at the attribute path
  std::string form_;        // the form below the element at the form path
  std::string defaults_;
  std::string options_;
};

}  // namespace QUARLO::Veldra::ServiceEditorUI
