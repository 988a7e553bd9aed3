#include "editor/footprint_computation.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <pugixml.hpp>

#include "editor/editor_messages.h"
#include "editor/footprint_shrink.h"
#include "editor/raster_editor.h"
#include "editor/service_editor_utility.h"
#include "editor/service_group_layer.h"
#include "outside/rpdef/rpdef.h"
#include "outside/selvobjects/srs_utility.h"
#include "platform/base/os_path.h"
#include "utility/string_utils.h"

namespace Editora {
namespace {

namespace RPDef = QUARLO::Veldra::RPDefGenerator;
namespace Util = QUARLO::Veldra::GeneralUtilityLib;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using Ids = ServiceBuilderIds;

constexpr char kDashes[] = "-----------------------------------------------";

void Report(const LogEventCallback& progress, double value, const std::string& text, int result,
            const IStatus* status) {
  if (progress) progress(value, text, FootprintComputation::kProcessName, result, status);
}

// Parameter -> validator property, per method ("G" geometry, "R" radiometry, "B" both).
struct Parameter {
  const char* method;
  const char* name;
  const char* property;
};
constexpr Parameter kParameters[] = {
    {"G", "RasterId", "ComputeFootprint_RasterItemId"},
    {"G", "DemId", "ComputeFootprint_DemId"},
    {"G", "Refine", "ComputeFootprint_Refine"},
    {"G", "DemDensity", "ComputeFootprint_DemRequestSize"},
    {"G", "ZValue", "ComputeFootprint_ZValue"},
    {"G", "ShrinkWidth", "ComputeFootprint_ShrinkWidth"},
    {"G", "ShrinkHeight", "ComputeFootprint_ShrinkHeight"},
    {"R", "ImageRequestSize", "ComputeFootprint_ImageRequestSize"},
    {"R", "BorderPixels", "ComputeFootprint_BorderPixels"},
    {"R", "LutMinValue", "ComputeFootprint_LutMinValue"},
    {"R", "LutMaxValue", "ComputeFootprint_LutMaxValue"},
    {"R", "MinOverlapTolerance", "ComputeFootprint_MinOverlapTolerance"},
    {"R", "ShrinkDistance", "ComputeFootprint_ShrinkDistance"},
    {"R", "ShrinkDistanceUnit", "ComputeFootprint_ShrinkDistanceUnit"},
    {"R", "MaintainSheetEdges", "ComputeFootprint_MaintainSheetEdges"},
    {"B", "MaxNumVertices", "ComputeFootprint_MaxNumVertices"},
    {"B", "DebugMode", "DebugMode"},
    {"B", "NoData", "ComputeFootprint_NoData"},
    {"B", "TweedTolerence", "ComputeFootprint_TweedTolerence"},
};

std::string Fixed(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lf", value);
  return buffer;
}

}  // namespace

int FootprintComputation::ComputeFootprint(ImageService& service, const std::string& method,
                                           const std::string& options, bool updateShapes,
                                           IStatus* status, const LogEventCallback& progress) {
  QUARLO::Veldra::GeneralUtility::Status own;
  if (status == nullptr) status = &own;
  const Culture previous = ServiceEditorUtility::SetEnglishLocale();
  struct Restore {
    Culture culture;
    ~Restore() { ServiceEditorUtility::SetCurrentLocale(culture); }
  } restore{previous};
  status->Clear("Editora.ServiceBuilder.ComputeFootprint");
  return RunGuarded<int>(status, Ids::Undefined, "", -1, [&]() -> int {
    if (!service.IsInitDone()) {
      Report(progress, 100, "Process failed.", -1, status);
      return -1;
    }
    Report(progress, 0, kDashes, 1, nullptr);
    Report(progress, 0, "Computing footprint...", 1, nullptr);
    Selv::FeatureLayerPtr layer;
    const Selv::FeatureClassPtr featureClass =
        service.FootprintClass(&layer, Ids::FootprintNotFound, status);
    if (!featureClass) {
      Report(progress, 100, "Process failed.", -1, status);
      return -1;
    }
    const bool radiometry =
        Util::StringUtility::isEqualString(method, "FootprintByRadiometry", true);
    if (!radiometry && !Util::StringUtility::isEqualString(method, "FootprintByGeometry", true)) {
      return -1;
    }
    // Parameters of the method; a missing one sets an empty text.
    std::map<std::string, std::string> properties;
    bool skipDerived = true;
    pugi::xml_document document;
    pugi::xml_node parameters;
    if (!Util::chopSpaces(options).empty() &&
        document.load_buffer(options.data(), options.size())) {
      parameters = document
                       .select_node(radiometry ? "//ComputeFootprintByRadiometry"
                                               : "//ComputeFootprintByGeometry")
                       .node();
    }
    if (!Util::chopSpaces(options).empty()) {
      for (const Parameter& p : kParameters) {
        if (p.method[0] != 'B' && (p.method[0] == 'R') != radiometry) continue;
        properties[p.property] = Util::chopSpaces(parameters.child(p.name).text().get());
      }
      if (!radiometry && !StringUtility::ToBoolean(properties["ComputeFootprint_Refine"], false)) {
        properties["MinimalValidatation"] = "false";
      }
      const pugi::xml_node skip = parameters.child("SkipDerivedImages");
      if (skip) skipDerived = StringUtility::ToBoolean(Util::chopSpaces(skip.text().get()), true);
    }
    properties["ComputeFootprint"] = "true";
    if (radiometry) properties["ComputeFootprintByRadiometry"] = "true";
    properties["ServiceDefinitionFilePath"] = service.FilePath();

    const bool selected = SelvUtility::GetSelectedFeatureCount(layer.get()) > 0;
    Selv::CursorPtr cursor = selected ? SelvUtility::GetSelectedFeatures(layer.get(), nullptr)
                                      : featureClass->Update(nullptr);
    const int64_t total = selected ? SelvUtility::GetSelectedFeatureCount(layer.get())
                                   : featureClass->FeatureCount(nullptr);
    std::unique_ptr<RPDef::IValidator> footprintValidator = RPDef::CreateValidator();
    std::unique_ptr<RPDef::IValidator> reimportValidator = RPDef::CreateValidator();
    const std::optional<std::string> definition = service.GetServiceDefinition();
    if (!cursor || !definition || !footprintValidator->Init(*definition) ||
        !reimportValidator->Init(*definition)) {
      for (const auto& [id, message] : footprintValidator->StatusItems()) {
        status->Append(id, message, "", "");
      }
      Report(progress, 100, "Process failed.", -1, status);
      return -1;
    }
    for (const char* field : {"RasterId", "MinPS", "MaxPS"}) {
      if (featureClass->FindField(field) < 0) {
        status->Append(Ids::PrimaryFieldsNotFound,
                       Message("ServiceEditor.PrimaryFieldsNotFound", {field}), "", "");
        Report(progress, 100, "Process failed.", -1, status);
        return -1;
      }
    }
    reimportValidator->SetProperty("FixPixelType", "true");
    for (const auto& [name, value] : properties) footprintValidator->SetProperty(name, value);
    RasterEditor editor;
    editor.Init(std::static_pointer_cast<ImageService>(service.shared_from_this()));
    QUARLO::Veldra::GeneralUtility::Status ignored;
    const Selv::WorkspacePtr editing =
        ServiceEditorUtility::StartEditing(featureClass.get(), &ignored);

    const int32_t typeField = featureClass->FindField("RasterType");
    const int32_t idField = featureClass->FindField("RasterId");
    int64_t done = 0, failed = 0;
    for (Selv::FeaturePtr row = cursor->NextFeature(); row; row = cursor->NextFeature()) {
      ++done;
      const std::string rasterType =
          typeField < 0 ? "" : Util::chopSpaces(row->ValueText(typeField));
      if (skipDerived && (Util::StringUtility::isEqualString(rasterType, "ServiceOverview", true) ||
                          Util::StringUtility::isEqualString(rasterType, "DerivedTile", true))) {
        continue;
      }
      QUARLO::Veldra::GeneralUtility::Status rowStatus;
      rowStatus.Clear("Editora.ServiceBuilder.ComputeFootprint");
      Report(progress,
             total > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(total) : 100,
             "Computing footprint...", 1, nullptr);
      const std::string rasterId = Util::chopSpaces(row->ValueText(idField));
      const std::string path = service.GetRasterSourceFieldValue(row.get());
      if (Util::chopSpaces(path).empty() || !ServiceEditorUtility::IsRPDefPath(path)) continue;
      auto number = [&](const char* field) {
        return StringUtility::ToDoubleFromEnglishLocale(
            Util::chopSpaces(row->ValueText(featureClass->FindField(field))), 0);
      };
      footprintValidator->SetProperty("ComputeFootprint_MinPixelSize",
                                      ServiceEditorUtility::ToStringWithDot(number("MinPS")));
      footprintValidator->SetProperty("ComputeFootprint_MaxPixelSize",
                                      ServiceEditorUtility::ToStringWithDot(number("MaxPS")));
      footprintValidator->SetProperty("ComputeFootprint_RasterId", rasterId);

      bool ok = ServiceEditorUtility::IsExistingFile(path);
      RPDef::RPDefDocument opened;
      const bool opens = ok && opened.Open(path);
      if (!ok) rowStatus.Append(Ids::FileNotFound, Message("Validator.SM.InvalidRPdef"), "", "");
      if (ok) {
        // The envelope and ground accuracy in the definition's own spatial reference.
        Selv::GeometryPtr shape = row->ShapeCopy();
        Selv::SpatialReferencePtr srs;
        if (opens) {
          srs = Selv::SrsUtility::CreateSpatialReference(
              "<Srs>" + opened.GetGroupProperty(RPDef::GroupProperty::Srs) + "</Srs>");
        }
        Selv::GeometryPtr projected =
            shape && srs ? SelvUtility::GetProjectedGeometry(shape.get(), srs, nullptr) : nullptr;
        const Selv::Extent extent =
            projected ? projected->Envelope() : (shape ? shape->Envelope() : Selv::Extent());
        const double metersPerUnit = srs ? srs->MetersPerUnit() : 0;
        const double accuracy = metersPerUnit > 0 ? 0.001 / metersPerUnit : 0.001 / 111319.49;
        footprintValidator->SetProperty("ComputeFootprint_GroundAccuracy",
                                        StringUtility::FormatFixed(accuracy, 12));
        footprintValidator->SetProperty("ComputeFootprint_RasterEnvelope",
                                        Fixed(extent.xMin) + "|" + Fixed(extent.yMin) + "|" +
                                            Fixed(extent.xMax) + "|" + Fixed(extent.yMax));
        const auto values = SelvUtility::GetFeaturesFieldValues(row.get(), nullptr);
        if (values) {
          const std::map<std::string, std::string> variables(values->begin(), values->end());
          footprintValidator->SetVariables(variables);
          reimportValidator->SetVariables(variables);
        }
        if (footprintValidator->Validate(path) != 0) {
          for (const auto& [id, message] : footprintValidator->StatusItems()) {
            rowStatus.Append(id, message, "", "");
          }
          ok = false;
        }
      }
      RPDef::RPDefDocument* updated = ok ? footprintValidator->GetUpdatedRasterDocument() : nullptr;
      if (ok && updated == nullptr) {
        for (const auto& [id, message] : footprintValidator->StatusItems()) {
          rowStatus.Append(id, message, "", "");
        }
        ok = false;
      }
      if (ok && Util::chopSpaces(updated->GetGroupProperty(RPDef::GroupProperty::GeneratorName))
                    .empty()) {
        updated->SetGroupProperty(RPDef::GroupProperty::GeneratorName, "TemplateRPDef");
      }
      if (ok && updateShapes) {
        // The computed footprint goes into the definition file, then into the row.
        FootprintShrink::RemoveSlivers(*updated, &rowStatus);
        ok = updated->Save(path) &&
             editor.ReImportShapes(*reimportValidator, path, row.get(), &rowStatus);
        if (ok) {
          (void)row->SetValue(featureClass->FindField("StatusId"), "0");
          (void)row->SetValue(featureClass->FindField("StatusMsg"), "");
          std::string error;
          ok = selected ? row->Store(&error) : cursor->UpdateFeature(*row, &error);
          if (!ok) rowStatus.Append(Ids::Undefined, error, "", "");
        }
      }
      if (ok) {
        Report(progress, 0, FormatText("Footprint computed successfully for '{0}'...", {rasterId}),
               1, nullptr);
        continue;
      }
      ++failed;
      Report(progress, 0, FormatText("Footprint could not be computed for '{0}'...", {rasterId}),
             -1, &rowStatus);
      status->Append(rowStatus);
      const std::string id =
          rowStatus.Items().empty() ? "-1" : std::to_string(rowStatus.Items()[0].ID);
      const std::string message = rowStatus.Items().empty() ? "" : rowStatus.Items()[0].Message;
      (void)row->SetValue(featureClass->FindField("StatusId"), id);
      (void)row->SetValue(featureClass->FindField("StatusMsg"), message);
      std::string error;
      (void)(selected ? row->Store(&error) : cursor->UpdateFeature(*row, &error));
      if (opens) {
        opened.SetGroupProperty(RPDef::GroupProperty::StatusId, id);
        opened.SetGroupProperty(RPDef::GroupProperty::StatusMsg, rowStatus.ToTextString());
        opened.Save(path);
      }
    }
    cursor->Flush();
    featureClass->Flush();
    if (editing) ServiceEditorUtility::StopEditing(editing.get(), true, &ignored);
    featureClass->UpdateExtent();
    if (failed == 0) {
      Report(progress, 100, "Process done successfully.", 1, nullptr);
      service.SetServiceProperty(ServiceProperty::ServiceDefDeriveBoundary, "True");
      service.SaveServiceDefinition();
      return 1;
    }
    QUARLO::Veldra::GeneralUtility::Status summary;
    summary.Clear("Editora.ServiceBuilder.ComputeFootprint");
    summary.Append(Ids::ComputeFootprintFailed,
                   FormatText("The footprint computation process was unsuccessful. {0} out of {1} "
                              "footprints could not be computed.",
                              {failed, total}),
                   "", "");
    status->Append(summary);
    Report(progress, 100, "Process failed.", -1, &summary);
    return 0;
  });
}

}  // namespace Editora
