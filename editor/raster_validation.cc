/*
 * Validates the rasters of a service row by row and writes the outcome into each footprint's
 * status fields. Three switches in the build XML decide whether it runs at all, and two of them
 * how closely a definition is checked. For each row the validator first examines the definition
 * file, then the footprint polygon, and the row is stored with the resulting code and message.
 * Problems of single rows are collected while the loop goes on, whereas a missing precondition
 * ends the run early. Progress goes out through an optional callback.
 */
#include "editor/raster_validation.h"

#include <filesystem>
#include <pugixml.hpp>

#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"
#include "utility/string_utils.h"

namespace Editora {
namespace {

namespace Util = QUARLO::Veldra::GeneralUtilityLib;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::SystemUtility;
using Ids = ServiceBuilderIds;

constexpr char kDashes[] = "-----------------------------------------------";
constexpr char kSource[] = "Editora.ServiceBuilder.BuildImpl";

// The callback may be empty, so the test sits here and the callers can report without checking.
void Report(const LogEventCallback& progress, double value, const std::string& text, int result,
            const IStatus* status) {
  if (progress) progress(value, text, RasterValidation::kProcessName, result, status);
}

}  // namespace

// Returns true only if no row had an error and each could be stored, or if no validation was asked
// for. The service must be owned by a shared_ptr, because shared_from_this is called on it.
bool RasterValidation::BuildImpl(ImageService& service, Validator& validator,
                                 const std::string& buildElementXml, IStatus* status,
                                 const LogEventCallback& progress) {
  QUARLO::Veldra::GeneralUtility::Status own;
  // With a null status the messages go to a local one, so the code below can append without
  // testing the pointer.
  if (status == nullptr) status = &own;
  status->Clear(kSource);
  return RunGuarded<bool>(status, Ids::Undefined, "", false, [&] {
    if (!service.IsInitDone()) {
      Report(progress, 100, "Process failed.", -1, status);
      return false;
    }
    pugi::xml_document build;
    build.load_buffer(buildElementXml.data(), buildElementXml.size());
    // Finds the first element of that name at any depth. An absent element counts as off, so XML
    // with none of the three names makes the method return true before any progress is reported.
    auto option = [&](const char* name) {
      const pugi::xml_node node = build.select_node((std::string("//") + name).c_str()).node();
      return node && StringUtility::ToBoolean(Util::chopSpaces(node.text().get()), false);
    };
    const bool sources = option("ValidateRasterSrc"), rpdefs = option("ValidateRPDefs"),
               statistics = option("ServiceStatistics");
    if (!sources && !rpdefs && !statistics) return true;
    Report(progress, 0, kDashes, 1, nullptr);
    Report(progress, 0, "Validating the service...", 1, nullptr);
    Selv::FeatureLayerPtr layer;
    const Selv::FeatureClassPtr featureClass =
        service.FootprintClass(&layer, Ids::FootprintNotFound, status);
    if (!featureClass) {
      Report(progress, 100, "Process failed.", -1, status);
      return false;
    }
    const int64_t start = SystemUtility::GetTicks();
    const bool selected = SelvUtility::GetSelectedFeatureCount(layer.get()) > 0;
    // As the update cursor is used only without a selection, the write at the end of the loop has
    // to follow the same choice.
    Selv::CursorPtr cursor = selected ? SelvUtility::GetSelectedFeatures(layer.get(), nullptr)
                                      : featureClass->Update(nullptr);
    // The tests run in this order and stop at the first failure: without a cursor the validator is
    // not initialised, and the shape validator is set up only after Init succeeded.
    if (!cursor ||
        !validator.Init(std::static_pointer_cast<ImageService>(service.shared_from_this())) ||
        !validator.InitShapeValidator()) {
      status->Append(validator.GetStatus());
      Report(progress, 100, "Process failed.", -1, status);
      return false;
    }
    if (featureClass->FindField("RasterId") < 0 || featureClass->FindField("RasterType") < 0) {
      status->Append(Ids::PrimaryFieldsNotFound,
                     Message("ServiceEditor.PrimaryFieldsNotFound", {"RasterId, RasterType"}), "",
                     "");
      Report(progress, 100, "Process failed.", -1, status);
      return false;
    }
    // Unlike RasterId and RasterType, these two fields are optional: a negative index only means
    // that the outcome is not written to the row.
    const int32_t idField = featureClass->FindField("StatusId");
    const int32_t msgField = featureClass->FindField("StatusMsg");
    const int32_t rasterIdField = featureClass->FindField("RasterId");
    const int64_t count = selected ? SelvUtility::GetSelectedFeatureCount(layer.get())
                                   : featureClass->FeatureCount(nullptr);
    int64_t done = 0;
    bool allValid = true;
    for (Selv::FeaturePtr row = cursor->NextFeature(); row; row = cursor->NextFeature()) {
      // Counted before reporting, so 4 rows give 25, 50, 75 and 100.
      ++done;
      Report(progress,
             count > 0 ? 100.0 * static_cast<double>(done) / static_cast<double>(count) : 100,
             "Validating rasters...", 1, nullptr);
      // Code 0 with an empty message stands for a valid row. It is written as well, which removes
      // an error left by an earlier run.
      std::string statusId = "0", statusMsg;
      const std::string source = service.GetRasterSourceFieldValue(row.get());
      // Stays true only for a row with a source. When definitions or sources are checked, it is
      // also dropped for other kinds of files and for missing ones; with ServiceStatistics alone
      // the polygon check is the only one made.
      bool checkPolygon = !Util::chopSpaces(source).empty();
      if (checkPolygon && (rpdefs || sources)) {
        if (!ServiceEditorUtility::IsRPDefPath(source)) {
          checkPolygon = false;
        } else if (!ServiceEditorUtility::IsExistingFile(source)) {
          statusId = std::to_string(kErrorStatusCode);
          statusMsg = Message("Validator.SM.InvalidRPdef");
          allValid = false;
          checkPolygon = false;
        } else {
          validator.SetProperty("DetailedValidation", rpdefs ? "True" : "False");
          validator.SetProperty("RasterSourceValidation", sources ? "True" : "False");
          validator.SetProperty("ComputeOutputProperties", "false");
          validator.SetProperty("FixPixelType", "false");
          const auto values = SelvUtility::GetFeaturesFieldValues(row.get(), nullptr);
          // Failing to set the variables is only a warning, reported with result 0: the raster is
          // still validated and allValid is not touched.
          if (!values || !validator.SetVariables(&*values)) {
            QUARLO::Veldra::GeneralUtility::Status warning;
            warning.Clear("Editora.ServiceBuilder.Validation");
            warning.Append(Ids::RPDefVariablesNotSet,
                           ResMan::GetString("ServiceBuilder.RPDefVariablesNotSet"), "", "");
            warning.Append(validator.GetStatus());
            Report(progress, 0, warning.ToTextString(), 0, &warning);
          }
          // Removes messages left from SetVariables, so that the first item read below belongs to
          // this raster's validation.
          validator.GetStatus().Clear();
          if (validator.ValidateRaster(source) != 0 && !validator.GetStatus().Items().empty()) {
            const auto& first = validator.GetStatus().Items()[0];
            statusId = std::to_string(first.ID);
            statusMsg = first.Message;
            allValid = false;
          }
        }
      }
      if (checkPolygon && row->Shape() != nullptr) {
        // A returned polygon replaces the row's shape in memory and reaches the table with the
        // store below. In the failure branch the code and message replace those set by the
        // definition check.
        Selv::GeometryPtr cleaned = validator.ValidatePolygon(row->Shape());
        if (cleaned && row->SetShape(*cleaned)) {
          Report(progress, 0,
                 FormatText("Footprint was cleaned for Raster '{0}'. ",
                            {row->ValueText(rasterIdField)}),
                 1, nullptr);
        } else if (!cleaned && !validator.GetStatus().Items().empty()) {
          const auto& first = validator.GetStatus().Items()[0];
          statusId = std::to_string(first.ID);
          statusMsg = first.Message;
          allValid = false;
        }
      }
      if (idField >= 0) (void)row->SetValue(idField, statusId);
      if (msgField >= 0) (void)row->SetValue(msgField, statusMsg);
      std::string error;
      // A row that cannot be stored makes the whole run fail, but the remaining rows are still
      // processed.
      const bool stored = selected ? row->Store(&error) : cursor->UpdateFeature(*row, &error);
      if (!stored) {
        status->Append(Ids::Undefined, error, "", "");
        allValid = false;
      }
    }
    cursor->Flush();
    featureClass->Flush();
    if (allValid) {
      Report(progress, 100, "Process done successfully.", 1, nullptr);
    } else {
      // The closing event carries just this summary, while the caller's status gets it in addition
      // to the messages gathered so far.
      QUARLO::Veldra::GeneralUtility::Status failure;
      failure.Clear("Editora.ServiceBuilder.Validation");
      failure.Append(Ids::ValidateRasterFailed,
                     ResMan::GetString("ServiceBuilder.ValidateRasterFailed"), "", "");
      status->Append(failure);
      Report(progress, 100, "Process failed.", -1, &failure);
    }
    ServiceEditorUtility::LogStatus(nullptr, Message("ServiceBuilder.ValidateRasterTime.Log",
                                                     {SystemUtility::GetDuration(start)}));
    return allValid;
  });
}

}  // namespace Editora
