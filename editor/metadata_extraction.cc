#include "editor/metadata_extraction.h"

#include <pugixml.hpp>

#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"
#include "utility/string_utils.h"

namespace Editora {
namespace {

namespace RPDef = QUARLO::Veldra::RPDefGenerator;
using QUARLO::Veldra::GeneralUtility::SystemUtility;
using Ids = ServiceBuilderIds;
namespace Util = QUARLO::Veldra::GeneralUtilityLib;

constexpr char kDashes[] = "-----------------------------------------------";
constexpr char kTitle[] = "Extracting metadata fields...";

void Report(const LogEventCallback& progress, double value, const std::string& text, int result,
            const IStatus* status) {
  if (progress) progress(value, text, MetadataExtraction::kProcessName, result, status);
}

}  // namespace

bool MetadataExtraction::UpdateTableStructure(const TPDefDocument& table,
                                              Selv::IFeatureClass& featureClass, IStatus* status) {
  for (const TableFieldDefinition& field : table.Fields()) {
    if (featureClass.FindField(field.name) >= 0) continue;
    std::string error;
    if (!featureClass.AddField({field.name, field.type, field.length, 0}, &error)) {
      if (status) {
        status->Append(Ids::Undefined, "The field '" + field.name + "' could not be added.", "",
                       error);
      }
      return false;
    }
  }
  return true;
}

bool MetadataExtraction::UpdateFieldValues(const TPDefDocument& table, Selv::IFeature& row,
                                           const std::string& definitionFile, IStatus* status) {
  RPDef::RPDefDocument document;
  if (!document.Open(definitionFile)) {
    if (status) status->Append(Ids::InvalidRPDefFile, document.Error(), "", "");
    return false;
  }
  bool all = true;
  for (const std::string& name : table.FieldNames("Metadata")) {
    const int32_t index = row.Fields().FindField(name);
    if (index < 0 || name.find_first_of("/[]@:*() ") != std::string::npos) continue;
    const pugi::xml_node node = document.Document()->select_node(("//" + name).c_str()).node();
    if (!node) continue;
    if (!row.SetValue(index, Util::chopSpaces(node.text().get()))) {
      if (status) {
        status->Append(
            Ids::Undefined,
            "The field '" + name + "' does not take the value '" + node.text().get() + "'.", "",
            definitionFile);
      }
      all = false;
    }
  }
  return all;
}

bool MetadataExtraction::ExtractMetaFields(ImageService& service, Selv::IFeatureLayer* layer,
                                           IStatus* status, const LogEventCallback& progress) {
  QUARLO::Veldra::GeneralUtility::Status own;
  if (status == nullptr) status = &own;
  status->Clear("Editora.ServiceBuilder.ExtractMetaFields");
  return RunGuarded<bool>(status, Ids::Undefined, "", false, [&] {
    if (!service.IsInitDone()) {
      Report(progress, 100, "Process failed.", -1, status);
      return false;
    }
    Report(progress, 0, kDashes, 1, nullptr);
    Report(progress, 0, kTitle, 1, nullptr);
    Selv::FeatureLayerPtr ownLayer;
    if (layer == nullptr) {
      const std::shared_ptr<IServiceGroupLayer> group = service.ServiceLayer();
      ownLayer = group ? group->FootprintLayer() : nullptr;
      layer = ownLayer.get();
    }
    const Selv::FeatureClassPtr featureClass = layer ? layer->FeatureClass() : nullptr;
    if (!featureClass) {
      status->Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"),
                     "", "");
      Report(progress, 100, "Process failed.", -1, status);
      return false;
    }
    const int64_t start = SystemUtility::GetTicks();
    const TPDefDocument* table = service.FootprintTableDocument();
    if (table == nullptr || !UpdateTableStructure(*table, *featureClass, status)) {
      Report(progress, 100, "Process failed.", -1, status);
      return false;
    }
    const bool selected = SelvUtility::GetSelectedFeatureCount(layer) > 0;
    Selv::CursorPtr cursor =
        selected ? SelvUtility::GetSelectedFeatures(layer, nullptr) : featureClass->Update(nullptr);
    const int32_t sourceIndex = featureClass->FindField(service.RasterSourceFieldName());
    if (!cursor || featureClass->FindField("RasterId") < 0) {
      Report(progress, 100, "Process failed.", -1, status);
      return false;
    }
    const int64_t count = selected ? SelvUtility::GetSelectedFeatureCount(layer)
                                   : featureClass->FeatureCount(nullptr);
    int64_t done = 0;
    for (Selv::FeaturePtr row = cursor->NextFeature(); row; row = cursor->NextFeature()) {
      ++done;
      const std::string source =
          sourceIndex < 0 ? std::string() : Util::chopSpaces(row->ValueText(sourceIndex));
      if (!source.empty() && ServiceEditorUtility::IsRPDefPath(source)) {
        const std::string path = service.GetAbsolutePath("", source);
        if (UpdateFieldValues(*table, *row, path, status)) {
          std::string error;
          const bool stored = selected ? row->Store(&error) : cursor->UpdateFeature(*row, &error);
          if (!stored) status->Append(Ids::Undefined, error, "", "");
        }
      }
      Report(progress,
             count > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(count) : 100,
             kTitle, 1, nullptr);
    }
    cursor->Flush();
    featureClass->Flush();
    Report(progress, 100, "Process done successfully.", 1, nullptr);
    ServiceEditorUtility::LogStatus(nullptr, Message("ServiceBuilder.ExtractMetadataTime.Log",
                                                     {SystemUtility::GetDuration(start)}));
    return true;
  });
}

}  // namespace Editora
