/*
 * Computes new footprints for the rows of a service's footprint table by handing each row's
 * definition file to a validator, and can store the resulting shapes. ComputeFootprint checks the
 * service and the method, ReadOptions turns the options XML into validator properties, and one
 * FootprintRun then goes through Start, ComputeRows and Finish in that order. For a row, Validate
 * has to succeed before Update takes the result out of the same validator; a failure in either
 * leads to MarkFailed. A failed row does not stop the pass, and the failure count decides whether
 * Finish returns 1 or 0.
 */
#include "editor/footprint_computation.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <pugixml.hpp>

#include "editor/footprint_shrink.h"
#include "editor/raster_editor.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/rpdef/rpdef.h"
#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"
#include "utility/string_utils.h"

namespace Editora {
namespace {

namespace RPDef = QUARLO::Veldra::RPDefGenerator;
namespace Util = QUARLO::Veldra::GeneralUtilityLib;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using Ids = ServiceBuilderIds;

constexpr char kDashes[] = "-----------------------------------------------";

// An empty callback is skipped, so callers report without testing for one.
void Report(const LogEventCallback& progress, double value, const std::string& text, int result,
            const IStatus* status) {
  if (progress) progress(value, text, FootprintComputation::kProcessName, result, status);
}

// Parameter -> validator property, per method ("G" geometry, "R" radiometry, "B" both).
struct Parameter {
  // Only the first letter is looked at, by the filter in ReadOptions.
  const char* method;
  const char* name;
  const char* property;
};
// The middle text is looked up as an XML element name and the last one is handed to the validator,
// so the spelling of both has to stay as it is.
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

// Six decimals, so 30.5 becomes "30.500000"; Validate builds the envelope text from it.
std::string Fixed(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lf", value);
  return buffer;
}

// What the options ask of the run: the validator properties (a missing parameter sets an empty
// text) and whether derived rasters are skipped.
struct MethodOptions {
  // ComputeFootprint adds the service's file path here before Start hands the whole map to the
  // footprint validator.
  std::map<std::string, std::string> properties;
  bool skipDerived = true;
};

// Blank options give only the flags set at the end. Options that do not parse, or lack the
// method's element, leave a null node, which pugixml reads as empty text, so each parameter of the
// method is then set to an empty text.
MethodOptions ReadOptions(const std::string& options, bool radiometry) {
  MethodOptions read;
  pugi::xml_document document;
  pugi::xml_node parameters;
  if (!Util::chopSpaces(options).empty() && document.load_buffer(options.data(), options.size())) {
    parameters = document
                     .select_node(radiometry ? "//ComputeFootprintByRadiometry"
                                             : "//ComputeFootprintByGeometry")
                     .node();
  }
  if (!Util::chopSpaces(options).empty()) {
    for (const Parameter& p : kParameters) {
      // Keeps the shared parameters and those of the chosen method. With radiometry true, a "G"
      // row compares false with true and is dropped, while an "R" row compares true with true and
      // stays.
      if (p.method[0] != 'B' && (p.method[0] == 'R') != radiometry) continue;
      read.properties[p.property] = Util::chopSpaces(parameters.child(p.name).text().get());
    }
    // For geometry, a Refine value that is not true also adds a property that has no row in the
    // table.
    if (!radiometry &&
        !StringUtility::ToBoolean(read.properties["ComputeFootprint_Refine"], false)) {
      read.properties["MinimalValidatation"] = "false";
    }
    // A missing element keeps the default of true; one that is present is read with true as the
    // fallback.
    const pugi::xml_node skip = parameters.child("SkipDerivedImages");
    if (skip)
      read.skipDerived = StringUtility::ToBoolean(Util::chopSpaces(skip.text().get()), true);
  }
  // Set outside the block above, so that blank options still ask for a footprint.
  read.properties["ComputeFootprint"] = "true";
  if (radiometry) read.properties["ComputeFootprintByRadiometry"] = "true";
  return read;
}

// One pass over the footprint rows (the selected ones, or all): each row's definition file gets
// a new footprint from the validator and, when asked, the row its new shape. The caller keeps the
// service and the layer alive for the run.
class FootprintRun {
 public:
  // The service and the callback are kept by reference and the status as a plain pointer, so all
  // three have to outlive the run.
  FootprintRun(ImageService& service, Selv::FeatureClassPtr featureClass,
               Selv::FeatureLayerPtr layer, IStatus* status, const LogEventCallback& progress)
      : service_(service),
        featureClass_(std::move(featureClass)),
        layer_(std::move(layer)),
        status_(status),
        progress_(progress) {}

  // Opens the rows, sets both validators up from the service definition, checks the primary
  // fields and starts the edit session. False (reported) when the run cannot start.
  bool Start(const std::map<std::string, std::string>& properties);
  // Computes the footprint of every row in turn.
  void ComputeRows(bool skipDerived, bool updateShapes);
  // Writes the rows and ends the edit session. 1 when every footprint was computed (the service
  // is then marked for a new boundary), else 0 with the summary item.
  int Finish();

 private:
  // A derived raster (service overview, derived tile), by the row's type field.
  static bool IsDerived(Selv::IFeature& row, int32_t typeField);
  // Validates the row's definition file with the footprint validator; false with the reasons.
  bool Validate(Selv::IFeature& row, const std::string& path, const RPDef::RPDefDocument& opened,
                bool opens, QUARLO::Veldra::GeneralUtility::Status& rowStatus);
  // Takes the validator's updated definition; with updateShapes, saves it (slivers removed) and
  // re-imports the row's shapes. False with the reasons.
  bool Update(Selv::IFeature& row, const std::string& path, bool updateShapes,
              QUARLO::Veldra::GeneralUtility::Status& rowStatus);
  // Writes the first reason into the row and, when it opened, into the definition file.
  void MarkFailed(Selv::IFeature& row, const std::string& path, RPDef::RPDefDocument& opened,
                  bool opens, const QUARLO::Veldra::GeneralUtility::Status& rowStatus);
  // Stores the row through the selection or the update cursor.
  bool StoreRow(Selv::IFeature& row, std::string* error);
  // Reads the text in the English number format, whatever the current culture, with 0 as the
  // fallback.
  [[nodiscard]] double Number(Selv::IFeature& row, const char* field) const {
    return StringUtility::ToDoubleFromEnglishLocale(
        Util::chopSpaces(row.ValueText(featureClass_->FindField(field))), 0);
  }

  ImageService& service_;
  Selv::FeatureClassPtr featureClass_;
  Selv::FeatureLayerPtr layer_;
  IStatus* status_;
  const LogEventCallback& progress_;
  // Fixed in Start; it decides where the rows come from and, in StoreRow, how they are written
  // back.
  bool selected_ = false;
  Selv::CursorPtr cursor_;
  int64_t total_ = 0;
  // Gets the run's properties and the row's own, and computes the footprint.
  std::unique_ptr<RPDef::IValidator> footprintValidator_;
  // Used only to re-import shapes; it is kept apart so that the footprint properties do not reach
  // it.
  std::unique_ptr<RPDef::IValidator> reimportValidator_;
  RasterEditor editor_;
  QUARLO::Veldra::GeneralUtility::Status ignored_;
  Selv::WorkspacePtr editing_;
  // Counts rows read, skipped ones included, because it drives the percentage.
  int64_t done_ = 0;
  // Counts rows whose file was missing or whose Validate or Update failed; skipped rows do not
  // count.
  int64_t failed_ = 0;
};

// Both ways to fail come before StartEditing, so a false result leaves no edit session open and
// Finish must not be called.
bool FootprintRun::Start(const std::map<std::string, std::string>& properties) {
  // A selection takes precedence: with at least one row selected, the other rows are not visited.
  selected_ = SelvUtility::GetSelectedFeatureCount(layer_.get()) > 0;
  cursor_ = selected_ ? SelvUtility::GetSelectedFeatures(layer_.get(), nullptr)
                      : featureClass_->Update(nullptr);
  total_ = selected_ ? SelvUtility::GetSelectedFeatureCount(layer_.get())
                     : featureClass_->FeatureCount(nullptr);
  footprintValidator_ = RPDef::CreateValidator();
  reimportValidator_ = RPDef::CreateValidator();
  const std::optional<std::string> definition = service_.GetServiceDefinition();
  // The definition is tested before it is dereferenced, so this order of conditions has to stay.
  if (!cursor_ || !definition || !footprintValidator_->Init(*definition) ||
      !reimportValidator_->Init(*definition)) {
    for (const auto& [id, message] : footprintValidator_->StatusItems()) {
      status_->Append(id, message, "", "");
    }
    Report(progress_, 100, "Process failed.", -1, status_);
    return false;
  }
  // A negative index means that the field is absent. ComputeRows reads these three fields for each
  // row it computes without checking again.
  for (const char* field : {"RasterId", "MinPS", "MaxPS"}) {
    if (featureClass_->FindField(field) < 0) {
      status_->Append(Ids::PrimaryFieldsNotFound,
                      Message("ServiceEditor.PrimaryFieldsNotFound", {field}), "", "");
      Report(progress_, 100, "Process failed.", -1, status_);
      return false;
    }
  }
  reimportValidator_->SetProperty("FixPixelType", "true");
  // These hold for the whole run; the values that differ by row are set in ComputeRows and
  // Validate.
  for (const auto& [name, value] : properties) footprintValidator_->SetProperty(name, value);
  // The service must already be owned by a shared pointer, since shared_from_this cannot make one
  // for an object that has no owner.
  editor_.Init(std::static_pointer_cast<ImageService>(service_.shared_from_this()));
  // The session may be null, which does not stop the run; Finish tests for it before ending it.
  editing_ = ServiceEditorUtility::StartEditing(featureClass_.get(), &ignored_);
  return true;
}

bool FootprintRun::IsDerived(Selv::IFeature& row, int32_t typeField) {
  // Without a type field the text is empty, so no row counts as derived.
  const std::string rasterType = typeField < 0 ? "" : Util::chopSpaces(row.ValueText(typeField));
  return Util::StringUtility::isEqualString(rasterType, "ServiceOverview", true) ||
         Util::StringUtility::isEqualString(rasterType, "DerivedTile", true);
}

// A row ends in one of three ways: skipped, computed, or failed. Only the last changes the result
// of the run.
void FootprintRun::ComputeRows(bool skipDerived, bool updateShapes) {
  const int32_t typeField = featureClass_->FindField("RasterType");
  const int32_t idField = featureClass_->FindField("RasterId");
  for (Selv::FeaturePtr row = cursor_->NextFeature(); row; row = cursor_->NextFeature()) {
    // Counted before the skip tests, so the percentage keeps pace with the cursor: row 3 of 12
    // reports 25.
    ++done_;
    if (skipDerived && IsDerived(*row, typeField)) continue;
    // A fresh status for each row, so that MarkFailed writes this row's first reason and not an
    // earlier one's.
    QUARLO::Veldra::GeneralUtility::Status rowStatus;
    rowStatus.Clear("Editora.ServiceBuilder.ComputeFootprint");
    Report(progress_,
           total_ > 0 ? 100.0 * static_cast<double>(done_) / static_cast<double>(total_) : 100,
           "Computing footprint...", 1, nullptr);
    const std::string rasterId = Util::chopSpaces(row->ValueText(idField));
    const std::string path = service_.GetRasterSourceFieldValue(row.get());
    // A row that does not point to a definition file is passed over without a failure, so a run
    // that skips all its rows still ends with 1.
    if (Util::chopSpaces(path).empty() || !ServiceEditorUtility::IsRPDefPath(path)) continue;
    // The validator is shared by the rows, so these three are overwritten before each Validate;
    // otherwise the previous row's values would apply.
    footprintValidator_->SetProperty("ComputeFootprint_MinPixelSize",
                                     ServiceEditorUtility::ToStringWithDot(Number(*row, "MinPS")));
    footprintValidator_->SetProperty("ComputeFootprint_MaxPixelSize",
                                     ServiceEditorUtility::ToStringWithDot(Number(*row, "MaxPS")));
    footprintValidator_->SetProperty("ComputeFootprint_RasterId", rasterId);

    const bool exists = ServiceEditorUtility::IsExistingFile(path);
    RPDef::RPDefDocument opened;
    // This copy is separate from the document the validator works on. It supplies the spatial
    // reference and later takes the failure reason.
    const bool opens = exists && opened.Open(path);
    if (!exists) rowStatus.Append(Ids::FileNotFound, Message("Validator.SM.InvalidRPdef"), "", "");
    // A missing file goes straight to the failure steps; one that exists but does not open is
    // still given to the validator.
    if (exists && Validate(*row, path, opened, opens, rowStatus) &&
        Update(*row, path, updateShapes, rowStatus)) {
      Report(progress_, 0, FormatText("Footprint computed successfully for '{0}'...", {rasterId}),
             1, nullptr);
      continue;
    }
    // The callback gets this row's reasons alone, while the run's status gathers those of all
    // failed rows.
    ++failed_;
    Report(progress_, 0, FormatText("Footprint could not be computed for '{0}'...", {rasterId}), -1,
           &rowStatus);
    status_->Append(rowStatus);
    MarkFailed(*row, path, opened, opens, rowStatus);
  }
}

bool FootprintRun::Validate(Selv::IFeature& row, const std::string& path,
                            const RPDef::RPDefDocument& opened, bool opens,
                            QUARLO::Veldra::GeneralUtility::Status& rowStatus) {
  // The envelope and ground accuracy in the definition's own spatial reference.
  Selv::GeometryPtr shape = row.ShapeCopy();
  // Stays null when the definition did not open; the extent and accuracy below then use their
  // fallbacks.
  Selv::SpatialReferencePtr srs;
  if (opens) {
    srs = Selv::SrsUtility::CreateSpatialReference(
        "<Srs>" + opened.GetGroupProperty(RPDef::GroupProperty::Srs) + "</Srs>");
  }
  Selv::GeometryPtr projected =
      shape && srs ? SelvUtility::GetProjectedGeometry(shape.get(), srs, nullptr) : nullptr;
  // Prefers the projected shape, then the shape in its own coordinates, then an empty extent for a
  // row with no shape.
  const Selv::Extent extent =
      projected ? projected->Envelope() : (shape ? shape->Envelope() : Selv::Extent());
  const double metersPerUnit = srs ? srs->MetersPerUnit() : 0;
  // One thousandth of a metre in units of the spatial reference: with 0.3048 metres per unit it is
  // about 0.00328. Without a usable unit the result is about 0.000000008983, which is why the text
  // below has 12 decimals; six would turn it into zero.
  const double accuracy = metersPerUnit > 0 ? 0.001 / metersPerUnit : 0.001 / 111319.49;
  footprintValidator_->SetProperty("ComputeFootprint_GroundAccuracy",
                                   StringUtility::FormatFixed(accuracy, 12));
  // The order is xMin, yMin, xMax, yMax, as in "10.000000|20.000000|30.500000|40.000000".
  footprintValidator_->SetProperty("ComputeFootprint_RasterEnvelope",
                                   Fixed(extent.xMin) + "|" + Fixed(extent.yMin) + "|" +
                                       Fixed(extent.xMax) + "|" + Fixed(extent.yMax));
  // Both validators get the row's field values, because Update re-imports the same row through the
  // second one.
  const auto values = SelvUtility::GetFeaturesFieldValues(&row, nullptr);
  if (values) {
    const std::map<std::string, std::string> variables(values->begin(), values->end());
    footprintValidator_->SetVariables(variables);
    reimportValidator_->SetVariables(variables);
  }
  // Zero means success; for other results the validator's items become the row's reasons.
  if (footprintValidator_->Validate(path) == 0) return true;
  for (const auto& [id, message] : footprintValidator_->StatusItems()) {
    rowStatus.Append(id, message, "", "");
  }
  return false;
}

bool FootprintRun::Update(Selv::IFeature& row, const std::string& path, bool updateShapes,
                          QUARLO::Veldra::GeneralUtility::Status& rowStatus) {
  // The document comes from the footprint validator's last Validate, so no other row may be
  // validated in between. It is used through a plain pointer and not deleted here.
  RPDef::RPDefDocument* updated = footprintValidator_->GetUpdatedRasterDocument();
  if (updated == nullptr) {
    for (const auto& [id, message] : footprintValidator_->StatusItems()) {
      rowStatus.Append(id, message, "", "");
    }
    return false;
  }
  // A blank generator name is filled in before the document is saved.
  if (Util::chopSpaces(updated->GetGroupProperty(RPDef::GroupProperty::GeneratorName)).empty()) {
    updated->SetGroupProperty(RPDef::GroupProperty::GeneratorName, "TemplateRPDef");
  }
  // Without updateShapes the row counts as computed here, before the save and the row changes
  // below.
  if (!updateShapes) return true;
  // The computed footprint goes into the definition file, then into the row.
  FootprintShrink::RemoveSlivers(*updated, &rowStatus);
  // The save has to come first, because the re-import is given the path and not the document. The
  // result of RemoveSlivers is not tested: if it fails, the footprint is saved as the validator
  // made it.
  if (!updated->Save(path) ||
      !editor_.ReImportShapes(*reimportValidator_, path, &row, &rowStatus)) {
    return false;
  }
  (void)row.SetValue(featureClass_->FindField("StatusId"), "0");
  (void)row.SetValue(featureClass_->FindField("StatusMsg"), "");
  std::string error;
  // If storing fails, the caller runs MarkFailed, which replaces the "0" and empty message just
  // set.
  if (StoreRow(row, &error)) return true;
  rowStatus.Append(Ids::Undefined, error, "", "");
  return false;
}

void FootprintRun::MarkFailed(Selv::IFeature& row, const std::string& path,
                              RPDef::RPDefDocument& opened, bool opens,
                              const QUARLO::Veldra::GeneralUtility::Status& rowStatus) {
  // A failure that left no item, such as a save that adds none, is recorded as "-1" with an empty
  // message.
  const std::string id = rowStatus.Items().empty() ? "-1" : std::to_string(rowStatus.Items()[0].ID);
  const std::string message = rowStatus.Items().empty() ? "" : rowStatus.Items()[0].Message;
  (void)row.SetValue(featureClass_->FindField("StatusId"), id);
  (void)row.SetValue(featureClass_->FindField("StatusMsg"), message);
  // The row is already counted as failed, so an error in storing the mark changes nothing further.
  std::string error;
  (void)StoreRow(row, &error);
  // The file takes the text of the whole status, the row only the first message. The document
  // saved is the one opened before validation.
  if (opens) {
    opened.SetGroupProperty(RPDef::GroupProperty::StatusId, id);
    opened.SetGroupProperty(RPDef::GroupProperty::StatusMsg, rowStatus.ToTextString());
    opened.Save(path);
  }
}

// Rows of a selection store themselves; rows of the update cursor have to be written through that
// cursor.
bool FootprintRun::StoreRow(Selv::IFeature& row, std::string* error) {
  return selected_ ? row.Store(error) : cursor_->UpdateFeature(row, error);
}

int FootprintRun::Finish() {
  // Flushing and ending the session come before the failure count is looked at, so rows already
  // stored are written out even when others failed.
  cursor_->Flush();
  featureClass_->Flush();
  if (editing_) ServiceEditorUtility::StopEditing(editing_.get(), true, &ignored_);
  featureClass_->UpdateExtent();
  if (failed_ == 0) {
    Report(progress_, 100, "Process done successfully.", 1, nullptr);
    // The footprints are stored: a definition that cannot be marked for a new boundary does not
    // undo them, so it only adds its reasons to the status.
    if (!service_.SetServiceProperty(ServiceProperty::ServiceDefDeriveBoundary, "True") ||
        !service_.SaveServiceDefinition()) {
      status_->Append(service_.GetStatus());
    }
    return 1;
  }
  // Kept apart from the run's status, so that the last callback shows only the summary while the
  // caller's status also holds each row's reasons.
  QUARLO::Veldra::GeneralUtility::Status summary;
  summary.Clear("Editora.ServiceBuilder.ComputeFootprint");
  // The second number is the size of the selection or table, skipped rows included: 2 failures in
  // a table of 10 read "2 out of 10".
  summary.Append(Ids::ComputeFootprintFailed,
                 FormatText("The footprint computation process was unsuccessful. {0} out of {1} "
                            "footprints could not be computed.",
                            {failed_, total_}),
                 "", "");
  status_->Append(summary);
  Report(progress_, 100, "Process failed.", -1, &summary);
  return 0;
}

}  // namespace

int FootprintComputation::ComputeFootprint(ImageService& service, const std::string& method,
                                           const std::string& options, bool updateShapes,
                                           IStatus* status, const LogEventCallback& progress) {
  QUARLO::Veldra::GeneralUtility::Status own;
  // The code below can then use the status without testing for null.
  if (status == nullptr) status = &own;
  const Culture previous = ServiceEditorUtility::SetEnglishLocale();
  // Puts the previous culture back however the function is left, by a return or by an exception.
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
    // Fills the layer as well; Start needs it to find the selection.
    Selv::FeatureClassPtr featureClass =
        service.FootprintClass(&layer, Ids::FootprintNotFound, status);
    if (!featureClass) {
      Report(progress, 100, "Process failed.", -1, status);
      return -1;
    }
    const bool radiometry =
        Util::StringUtility::isEqualString(method, "FootprintByRadiometry", true);
    // A method that is neither of the two names ends here, before the options are read or a row is
    // touched.
    if (!radiometry && !Util::StringUtility::isEqualString(method, "FootprintByGeometry", true)) {
      return -1;
    }
    MethodOptions read = ReadOptions(options, radiometry);
    read.properties["ServiceDefinitionFilePath"] = service.FilePath();
    // The class and layer are moved into the run, so they must not be used after this.
    FootprintRun run(service, std::move(featureClass), std::move(layer), status, progress);
    // Start has already reported its reason, so none is added here.
    if (!run.Start(read.properties)) return -1;
    run.ComputeRows(read.skipDerived, updateShapes);
    return run.Finish();
  });
}

}  // namespace Editora
