// The optimiser's options dialogs and the service defaults their options start from.
#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>

#include "editor/optimizer.h"
#include "outside_ui/editorui/editor_dialogs.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_editor_utility.h"

namespace Editora {

using namespace OptimizerSupport;  // NOLINT: the optimiser's own helpers

namespace {

namespace UI = QUARLO::Veldra::ServiceEditorUI;

// Where the options of a type live in the dialogs' definitions.
struct OptionsPlace {
  // Selects the element that holds the option values; UpdateWithServiceDefaults writes the
  // defaults into its children.
  const char* attributePath;
  // Selects the form that the generic dialog shows for the type.
  const char* formPath;
  const char* addFormPath;  // the form of adding a single tile ("" when there is none)
  const char* subFolder;
};

// A type that matches none of the three tests gets the derived raster places, so a mistyped one is
// not reported. Callers here turn blank types away first.
OptionsPlace PlaceOf(const std::string& type) {
  if (SameText(type, Optimizer::ServiceOviewRasterType)) {
    return {"//Veldra/ServiceEditor/ServiceOverviewsParameters",
            "//Veldra/ServiceOverviewsParametersParent",
            "//Veldra/ServiceOverviewAddParametersParent",
            ServiceFolderStructure::ServiceOverviewsFolder};
  }
  if (SameText(type, Optimizer::RasterOverviewType)) {
    return {"//Veldra/ServiceEditor/RasterOverviewsParameters",
            "//Veldra/RasterOverviewsParametersParent", "",
            ServiceFolderStructure::RasterOverviewsFolder};
  }
  if (SameText(type, Optimizer::DerivedTileType)) {
    return {"//Veldra/ServiceEditor/OptimizeOptions", "//Veldra/OptimizeOptionsParent",
            "//Veldra/OptimizeAddOptionsParent", ServiceFolderStructure::DerivedTilesFolder};
  }
  return {"//Veldra/ServiceEditor/DerivedRasterParameters",
          "//Veldra/DerivedRasterParametersParent", "",
          ServiceFolderStructure::DerivedRastersFolder};
}

// The child element of the name, made when missing.
pugi::xml_node Child(pugi::xml_node parent, const char* name) {
  // Appending the missing element lets a default be set even where the dialog's document leaves
  // that option out.
  pugi::xml_node child = parent.child(name);
  return child ? child : parent.append_child(name);
}

}  // namespace

// Uses a dialog class of its own; the other options dialogs go through
// ShowOptimizationOptionsDialog. Returns 1 when options were taken, 0 without a footprint layer,
// and otherwise the dialog's own result or -1.
int Optimizer::ShowDerivedTilesDialog() {
  if (!Begin("ShowDerivedTilesDialog")) return -1;
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    UI::OptimizerOptionsDialog dialog;
    if (dialog.Open(service_->FilePath()) <= 0) {
      myStatus.AppendNative(dialog.GetStatus());
      LogStatus();
      return -1;
    }
    std::string defaults = dialog.DefaultDerivedXml();
    if (!FootprintLayer(true)) return 0;
    // Without the service's defaults the dialog starts from its own.
    if (UpdateWithServiceDefaults(&defaults, DerivedTileType)) {
      dialog.SetDefaultDerivedXml(defaults);
    }
    // On a result of 0 or less the earlier tile options stay in force, since the member is
    // assigned only after this check.
    const int result = dialog.Show();
    if (result <= 0) {
      myStatus.AppendNative(dialog.GetStatus());
      return result;
    }
    derivedTileOptions_ = dialog.OptimizerOptions();
    return 1;
  });
}

// Stores into the same derivedTileOptions_ as ShowDerivedTilesDialog, so whichever dialog was
// accepted last decides.
int Optimizer::ShowAddDerivedTileDialog() {
  if (!Begin("ShowAddDerivedTileDialog")) return -1;
  return ShowOptimizationOptionsDialog(DerivedTileType, true);
}

int Optimizer::ShowServiceOverviewsDialog() {
  if (!Begin("ShowServiceOverviewsDialog")) return -1;
  return ShowOptimizationOptionsDialog(ServiceOviewRasterType, false);
}

int Optimizer::ShowAddServiceOverviewDialog() {
  if (!Begin("ShowAddServiceOverviewDialog")) return -1;
  return ShowOptimizationOptionsDialog(ServiceOviewRasterType, true);
}

int Optimizer::ShowDerivedRastersDialog() {
  if (!Begin("ShowDerivedRastersDialog")) return -1;
  return ShowOptimizationOptionsDialog(DerivedRasterType, false);
}

int Optimizer::ShowRasterOverviewsDialog() {
  if (!Begin("ShowRasterOverviewsDialog")) return -1;
  return ShowOptimizationOptionsDialog(RasterOverviewType, false);
}

// Shared by the dialogs that have already called Begin. The defaults and the pick list have to be
// in place before Show, and options are stored only after an accepted, non-blank result.
int Optimizer::ShowOptimizationOptionsDialog(const std::string& type, bool adding) {
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", 0, [&]() -> int {
    if (chopSpaces(type).empty()) return -1;
    const OptionsPlace place = PlaceOf(type);
    UI::GenericPropertiesDialog dialog;
    // Adding falls back to the ordinary form for types that have no add form.
    const std::string formPath =
        adding && *place.addFormPath != '\0' ? place.addFormPath : place.formPath;
    if (dialog.Open(service_->FilePath(), place.attributePath, formPath) <= 0) {
      myStatus.AppendNative(dialog.GetStatus());
      LogStatus();
      return -1;
    }
    std::string defaults = dialog.DefaultXml();
    if (UpdateWithServiceDefaults(&defaults, type)) dialog.SetDefaultXml(defaults);
    if (adding && *place.addFormPath != '\0') {
      // A single tile takes one of the pixel sizes already in use.
      const std::optional<std::vector<double>> sizes =
          SameText(type, ServiceOviewRasterType) ? ServiceOverviewPyramid()
                                                 : GetUniquePixelSize(DerivedTileType, true);
      // Without a list of sizes the dialog is not shown, since the pick list could not be filled.
      if (!sizes) return -1;
      std::vector<std::string> choices;
      for (double size : *sizes) choices.push_back(DefaultNumber(size));
      if (!dialog.SetPickList("PixelSize", choices)) return -1;
    }
    const int result = dialog.Show("");
    if (result <= 0) {
      myStatus.AppendNative(dialog.GetStatus());
      return result;
    }
    const std::string options = dialog.Options();
    if (chopSpaces(options).empty()) return -1;
    // Each type keeps its options in its own member until a generating run reads them; derived
    // rasters take the last branch. Accepting one dialog leaves the other types' options alone.
    if (SameText(type, DerivedTileType)) {
      derivedTileOptions_ = options;
    } else if (SameText(type, ServiceOviewRasterType)) {
      serviceOverviewOptions_ = options;
    } else if (SameText(type, RasterOverviewType)) {
      rasterOverviewOptions_ = options;
    } else {
      derivedRasterOptions_ = options;
    }
    return 1;
  });
}

// Entry point for outside callers, adding Begin and the guard. The dialogs call the inner method
// directly because they have passed both already.
bool Optimizer::UpdateOptimizeParsWithServiceDefaults(std::string* document,
                                                      const std::string& type) {
  if (!Begin("UpdateOptimizeParsWithServiceDefaults")) return false;
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false,
                          [&] { return UpdateWithServiceDefaults(document, type); });
}

// Fills the service's values into the options element of the given document. The text is replaced
// only at the very end, so a false result leaves it as it came and the dialogs carry on with their
// own defaults.
bool Optimizer::UpdateWithServiceDefaults(std::string* document, const std::string& type) {
  if (document == nullptr || chopSpaces(*document).empty() || chopSpaces(type).empty()) {
    return false;
  }
  const Selv::FeatureLayerPtr layer = FootprintLayer(true);
  if (!layer) return false;
  pugi::xml_document xml;
  if (!XmlUtility::LoadXml(*document, xml, &myStatus)) return false;
  const OptionsPlace place = PlaceOf(type);
  pugi::xml_node options = xml.select_node(place.attributePath).node();
  if (!options) return false;

  const std::string folder = DefaultFolder("");
  if (chopSpaces(folder).empty()) {
    myStatus.Append(Ids::InvalidDerivedRasterOptions,
                    ResMan::GetString("Optimizer.InvalidDerivedRasterOptions") +
                        "Derived Images Output Folder = " + folder,
                    "", "");
    LogStatus();
  }
  // Derived rasters are the case where all three flags are false: they receive the folder, format,
  // compression, tile size and sampling method, but no pixel size or image dimensions.
  const bool overview = SameText(type, ServiceOviewRasterType);
  const bool tile = SameText(type, DerivedTileType);
  const bool rasterOverview = SameText(type, RasterOverviewType);
  const auto set = [&](const char* name, const std::string& value) {
    Child(options, name).text().set(value.c_str());
  };
  // Only types that produce images on a service-wide grid need a pixel size and optimum
  // dimensions. The sign of a stored dimension is dropped, so -5000 is offered as 5000.
  if (overview || tile) {
    set("PixelSize",
        StringUtility::FormatFixed(service_->GetBasePixelSize(layer->FeatureClass().get()), 3));
    set("OptimumNCols",
        std::to_string(std::abs(StringUtility::ToLong(
            chopSpaces(ServiceValue(ServiceProperty::ServiceDefOptimumNCols)), 0))));
    set("OptimumNRows",
        std::to_string(std::abs(StringUtility::ToLong(
            chopSpaces(ServiceValue(ServiceProperty::ServiceDefOptimumNRows)), 0))));
  }
  set("DerivedImagesOutputFolder", DefaultFolder(place.subFolder));
  set("FormatName", ServiceValue(ServiceProperty::ServiceDefFormatName));
  set("CompressionMethod", ServiceValue(ServiceProperty::ServiceDefCompressionMethod));
  set("CompressionQuality",
      DefaultNumber(ServiceNumber(ServiceProperty::ServiceDefCompressionQuality, 0)));
  set("InternalTileSize",
      DefaultNumber(ServiceNumber(ServiceProperty::ServiceDefInternalTileSize, 0)));
  // Raster overviews keep the sampling method already in the dialog's document. Service overviews
  // read theirs from a separate service property.
  if (!rasterOverview) {
    set("SamplingMethod", ServiceValue(overview ? ServiceProperty::ServiceDefSOSamplingMethod
                                                : ServiceProperty::ServiceDefSamplingMethod));
  }
  // Only service overviews take the factor from the service; for raster overviews the value in the
  // dialog's document stands.
  if (overview) set("SamplingFactor", ServiceValue(ServiceProperty::ServiceDefSamplingFactor));
  *document = XmlUtility::OuterXml(xml.document_element());
  return true;
}

}  // namespace Editora
