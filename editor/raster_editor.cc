/*
 * Picks a raster type, generates a definition from one footprint feature, and carries data between
 * footprint features and their definition files in both directions. The member rasterType_ links
 * the calls: the type dialog, SetRasterType or GenerateRPDef sets it, and
 * GetRasterProcessGenerator turns it into a generator. Init has to come first, since the work
 * hangs on the weakly held service, which each operation locks again. ReImportRPDefs and
 * SynchronizeRPDefs share StartFootprintWork for their set-up and Raise for their events, and both
 * go on to the next raster after one fails. Messages for the caller collect in myStatus.
 */
#include "editor/raster_editor.h"

#include <filesystem>
#include <map>

#include "outside_ui/editorui/editor_dialogs.h"
#include "platform/base/os_path.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"
#include "utility/string_utils.h"

namespace Editora {
namespace {

namespace RPDef = QUARLO::Veldra::RPDefGenerator;
namespace Util = QUARLO::Veldra::GeneralUtilityLib;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using Ids = RasterEditorIds;

// Process names sent with the progress events, so that a handler can tell the two runs apart.
constexpr char kReImport[] = "ReImportRPDefs";
constexpr char kSynchronize[] = "SynchronizeRPDefs";
constexpr char kReImportFailed[] =
    "Re-importing the raster process definitions failed for at least one raster.";

// Builds the source text for a status: Source("GenerateRPDef") gives
// "Editora.RasterEditor.GenerateRPDef".
std::string Source(const char* operation) {
  return std::string(RasterEditor::kTypeName) + "." + operation;
}

// Copies the field values into the ordered map that the validator's SetVariables is given; the
// table itself stays unchanged.
std::map<std::string, std::string> AsMap(const Hashtable& table) {
  return std::map<std::string, std::string>(table.begin(), table.end());
}

}  // namespace

RasterEditor::RasterEditor() = default;
RasterEditor::~RasterEditor() = default;

// Can be called again with another service. An existing factory_ is kept, and the flag makes the
// next GetRasterProcessGenerator initialise it with the new service's path.
bool RasterEditor::Init(const std::shared_ptr<ImageService>& service) {
  service_ = service;
  SetProperty(kUpdatePrimaryFields, "true");
  SetProperty(kUpdateFootprintShape, "true");
  factoryNeedsSetUp_ = true;
  return true;
}

// Reads the property anew on each call, so a change made between two runs takes effect in the next
// one.
bool RasterEditor::Option(const char* name) const {
  return StringUtility::ToBoolean(GetProperty(name), false);
}

// Sends one event through the shared args_ member. The callers here pair result 1 with a null
// status and result -1 with the status that explains the failure.
void RasterEditor::Raise(double progress, const std::string& text, const char* process, int result,
                         const IStatus* status) {
  RaiseProgress(progress_, this, args_, progress, text, process, result, status);
}

// Works in three steps: set up the factory, check rasterType_, ask the factory for the generator.
// The factory comes first, so a service path it cannot use is reported even while no raster type
// is set.
std::unique_ptr<RPDef::IRPDefGenerator> RasterEditor::GetRasterProcessGenerator() {
  using Result = std::unique_ptr<RPDef::IRPDefGenerator>;
  return RunGuarded<Result>(
      &myStatus, Ids::Undefined, Source("GetRasterProcessGenerator"), nullptr, [&]() -> Result {
        const std::shared_ptr<ImageService> service = service_.lock();
        if (!service) return nullptr;
        // The factory is created on first use and then kept for later calls.
        if (!factory_) factory_ = std::make_unique<RPDef::RPDefGeneratorFactory>();
        if (factoryNeedsSetUp_) {
          if (!factory_->Init(service->FilePath())) {
            myStatus.Append(Ids::InvalidRasterType, factory_->Status(), "", "");
            return nullptr;
          }
          // Cleared only after Init succeeded, so a failed set-up is tried again on the next call
          // instead of leaving a half-ready factory in use.
          factoryNeedsSetUp_ = false;
        }
        if (Util::chopSpaces(rasterType_).empty()) {
          myStatus.Append(Ids::NullRasterType, ResMan::GetString("RasterEditor.NullRasterType"), "",
                          ResMan::GetString("ServiceEditor.InternalError"));
          return nullptr;
        }
        // The caller owns the generator; the factory stays here and supplies the reason when the
        // type gives none.
        Result generator = factory_->GetGenerator(rasterType_);
        if (!generator) {
          myStatus.Append(Ids::InvalidRasterType, factory_->Status(), "", "");
          return nullptr;
        }
        generator->SetProperty("OutputRPDefFolder", service->GetGenRPDefOutputFolder(true));
        return generator;
      });
}

// Takes the raster type from the feature itself and stores it in rasterType_, because
// GetRasterProcessGenerator reads it there. That change outlasts the call: RasterType() afterwards
// returns this feature's type, not the one chosen earlier.
std::string RasterEditor::GenerateRPDef(const Selv::IFeature* feature) {
  return RunGuarded<std::string>(&myStatus, Ids::Undefined, Source("GenerateRPDef"), "", [&] {
    if (feature == nullptr) {
      myStatus.Append(Ids::NullFeature, ResMan::GetString("RasterEditor.NullFeature"), "", "");
      return std::string();
    }
    const std::shared_ptr<ImageService> service = service_.lock();
    const int32_t typeIndex = feature->Fields().FindField("RasterType");
    // FindField answers below zero for a field the feature does not have; without a type there is
    // nothing to generate from.
    if (!service || typeIndex < 0) return std::string();
    rasterType_ = Util::chopSpaces(feature->ValueText(typeIndex));
    std::unique_ptr<RPDef::IRPDefGenerator> generator = GetRasterProcessGenerator();
    if (!generator) return std::string();
    RasterEntry entry;
    entry.Enabled = true;
    entry.SourceItem = service->GetRasterSourceFieldValue(feature);
    if (Util::chopSpaces(entry.SourceItem).empty()) return std::string();
    // The footprint travels as GML text in the entry's properties, next to the source item.
    entry.EntryProperty["RPDefGen_RasterShape"] =
        SelvUtility::GetGmlFromGeometry(feature->Shape(), nullptr);
    // Generate writes its result into the elements of this vector. The local entry was copied in,
    // so the XML has to be read from entries[0]; entry would still be without it.
    std::vector<RasterEntry> entries{entry};
    // The English locale is in force just for Generate. The previous one is put back before the
    // result is tested, so a false answer restores it too.
    const Culture previous = ServiceEditorUtility::SetEnglishLocale();
    const bool generated = generator->Generate(entries);
    ServiceEditorUtility::SetCurrentLocale(previous);
    if (!generated) return std::string();
    return entries[0].RPDefXml;
  });
}

// Runs for one raster inside ReImportRPDefs, after that method has set the feature's values as
// validator variables. It changes the feature through UpdateFeatureGeometry; the caller then
// writes the row with Store or UpdateFeature.
bool RasterEditor::ReImportShapes(RPDef::IValidator& validator, const std::string& rpdefPath,
                                  Selv::IFeature* feature, IStatus* status) {
  try {
    const std::shared_ptr<ImageService> service = service_.lock();
    const std::string prj =
        service ? service->GetServiceProperty(ServiceProperty::ServiceSrs) : std::string();
    if (Util::chopSpaces(prj).empty() || feature == nullptr) return false;
    // Copies the validator's own messages into the raster's status, since the validator knows why
    // it refused the file.
    auto appendValidator = [&] {
      for (const auto& [id, message] : validator.StatusItems()) {
        status->Append(id, message, "", "");
      }
    };
    // Stricter than the check in ReImportRPDefs, which rejects only -1: here a result of 1, for
    // example, fails the raster as well.
    if (validator.Validate(rpdefPath) != 0) {
      appendValidator();
      return false;
    }
    // The footprint and the updated document are results of the Validate call above, so they can
    // be read only after it.
    const std::string gml = validator.GetTransformedFootprint();
    if (validator.GetUpdatedRasterDocument() == nullptr || Util::chopSpaces(gml).empty()) {
      appendValidator();
      return false;
    }
    return SelvUtility::UpdateFeatureGeometry(feature, gml, prj, status);
  } catch (...) {
    // Turns an exception into a plain false, so that one bad raster counts as failed and the
    // caller's loop goes on with the next.
    status->Append(Ids::Undefined, ResMan::GetString("ServiceEditor.UnknownFailure"), "", "");
    return false;
  }
}

// A dialog result of 0 or less brings the dialog's own messages into myStatus; the number is
// passed on unchanged.
int RasterEditor::ShowRasterPropertiesDialog(const std::string& rasterDefinitionPath) {
  myStatus.Clear(Source("ShowRasterPropertiesDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&] {
    QUARLO::Veldra::ServiceEditorUI::RasterPropertiesDialog dialog;
    const int result = dialog.Show(rasterDefinitionPath);
    if (result <= 0) myStatus.AppendNative(dialog.GetStatus());
    return result;
  });
}

// Walks from the service to its group layer, the footprint layer, the selection and the first
// selected feature, then hands that feature's path to the overload above. Further selected
// features are ignored.
int RasterEditor::ShowRasterPropertiesDialog() {
  myStatus.Clear(Source("ShowRasterPropertiesDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&] {
    const std::shared_ptr<ImageService> service = service_.lock();
    // Each link falls back to null when the one before it is null, so the single test of layer
    // below covers a lost service, a missing group and a missing layer.
    const std::shared_ptr<IServiceGroupLayer> group = service ? service->ServiceLayer() : nullptr;
    const Selv::FeatureLayerPtr layer = group ? group->FootprintLayer() : nullptr;
    if (!layer) {
      myStatus.Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"),
                      "", "");
      return -1;
    }
    auto noSelection = [&] {
      myStatus.Append(Ids::NoSelectedRecords, ResMan::GetString("RasterEditor.NoSelectedRecords"),
                      "",
                      "This option works on selected records only. Please select a record.");
      return -1;
    };
    // The layer gives no cursor over an empty selection: that is "nothing selected".
    if (SelvUtility::GetSelectedFeatureCount(layer.get()) < 1) return noSelection();
    const Selv::CursorPtr cursor = SelvUtility::GetSelectedFeatures(layer.get(), nullptr);
    if (!cursor) {
      myStatus.Append(Ids::InvalidSelFeatureCursor,
                      ResMan::GetString("RasterEditor.InvalidSelectedFeatureCursor"), "", "");
      return -1;
    }
    const Selv::FeaturePtr feature = cursor->NextFeature();
    // A cursor that yields no feature is reported like an empty selection.
    if (!feature) return noSelection();
    const std::string path = service->GetRasterSourceFieldValue(feature.get());
    if (Util::chopSpaces(path).empty()) return -1;
    if (!ServiceEditorUtility::IsExistingFile(path)) {
      myStatus.Append(Ids::RPDefFileNotFound,
                      Message("ServiceEditor.FileNotFound", {path}), "", "");
      return -1;
    }
    // The overload clears myStatus again. No message is lost by that, because each branch above
    // that appends one also returns.
    const int result = ShowRasterPropertiesDialog(path);
    return result;
  });
}

// A cancelled or failed dialog leaves rasterType_ as it was, but a blank choice has already
// overwritten it with an empty string when -1 is returned. A positive dialog result with a type
// comes back as 1, whatever its value.
int RasterEditor::ShowRasterTypeDialog() {
  myStatus.Clear(Source("ShowRasterTypeDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&] {
    const std::shared_ptr<ImageService> service = service_.lock();
    QUARLO::Veldra::ServiceEditorUI::RasterTypeDialog dialog;
    const int result = dialog.Show(service ? service->FilePath() : std::string());
    if (result <= 0) {
      myStatus.AppendNative(dialog.GetStatus());
      return result;
    }
    rasterType_ = Util::chopSpaces(dialog.SelectedItem());
    if (rasterType_.empty()) {
      myStatus.Append(Ids::NullRasterType, ResMan::GetString("RasterEditor.NullRasterType"), "",
                      ResMan::GetString("ServiceEditor.InternalError"));
      return -1;
    }
    return 1;
  });
}

// Common start of both runs. The shared pointer in work keeps the service alive for the whole run,
// as service_ alone would not. With both options off it returns false without a message, and the
// run ends with -1.
bool RasterEditor::StartFootprintWork(FootprintWork* work) {
  work->service = service_.lock();
  if (!work->service) {
    myStatus.Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"),
                    "", "");
    return false;
  }
  work->featureClass =
      work->service->FootprintClass(&work->layer, Ids::FootprintNotFound, &myStatus);
  if (!work->featureClass) return false;
  work->primary = Option(kUpdatePrimaryFields);
  work->shape = Option(kUpdateFootprintShape);
  return work->primary || work->shape;
}

// Each raster passes a chain guarded by ok: file exists, variables set, definition validated,
// shape updated, primary fields copied, row written. The first step that fails skips the rest, so
// such a row is not written back.
int RasterEditor::ReImportRPDefs() {
  myStatus.Clear(Source("ReImportRPDefs"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    FootprintWork work;
    if (!StartFootprintWork(&work)) return -1;
    const std::shared_ptr<ImageService>& service = work.service;
    const Selv::FeatureLayerPtr& layer = work.layer;
    const Selv::FeatureClassPtr& featureClass = work.featureClass;
    const bool primary = work.primary, shape = work.shape;
    // Takes the messages of starting and stopping the edit session, which are not passed on. A
    // null session does not end the run; it only leaves stop with nothing to do.
    QUARLO::Veldra::GeneralUtility::Status ignored;
    const Selv::WorkspacePtr editing =
        ServiceEditorUtility::StartEditing(featureClass.get(), &ignored);
    // A selection limits the run to the selected features; without one it covers the whole feature
    // class. The choice also decides how a row is written back further down.
    const bool selected = SelvUtility::GetSelectedFeatureCount(layer.get()) > 0;
    Selv::CursorPtr cursor = selected ? SelvUtility::GetSelectedFeatures(layer.get(), nullptr)
                                      : featureClass->Update(nullptr);
    const int32_t sourceIndex = featureClass->FindField(service->RasterSourceFieldName());
    const std::string prj = service->GetServiceProperty(ServiceProperty::ServiceSrs);
    // Every return after StartEditing inside this function has to call this first, or the session
    // stays open.
    auto stop = [&] {
      if (editing) ServiceEditorUtility::StopEditing(editing.get(), true, &ignored);
    };
    // These are needed whatever the options say: a service without a spatial reference ends the
    // run even if only primary fields are to be updated.
    if (!cursor || sourceIndex < 0 || featureClass->FindField("RasterId") < 0 ||
        Util::chopSpaces(prj).empty()) {
      stop();
      return -1;
    }
    // The validator is kept between runs, but it is initialised with the current service
    // definition each time, so a changed definition is picked up.
    if (!reimportValidator_) reimportValidator_ = RPDef::CreateValidator();
    const std::optional<std::string> definition = service->GetServiceDefinition();
    if (!definition || !reimportValidator_->Init(*definition)) {
      myStatus.Append(Ids::ReimportValidateInitFailed,
                      "Could not initialize the RPDef Validator object.", "", "");
      for (const auto& [id, message] : reimportValidator_->StatusItems()) {
        myStatus.Append(id, message, "", "");
      }
      stop();
      return -1;
    }
    reimportValidator_->SetProperty("FixPixelType", "true");

    const int64_t count = selected ? SelvUtility::GetSelectedFeatureCount(layer.get())
                                   : featureClass->FeatureCount(nullptr);
    int64_t index = 0;
    bool allDone = true;
    for (Selv::FeaturePtr feature = cursor->NextFeature(); feature;
         feature = cursor->NextFeature(), ++index) {
      // Progress before this feature is handled: with 4 features the values are 0, 25, 50 and 75,
      // and 100 comes with the closing event. Skipped features count too, because continue still
      // runs the loop's increment.
      const double p =
          count > 0 ? static_cast<double>(index) / static_cast<double>(count) * 100 : 0;
      const std::string path = service->GetRasterSourceFieldValue(feature.get());
      // Rows whose source is not a definition file are passed over without an event and do not
      // make the run fail.
      if (!ServiceEditorUtility::IsRPDefPath(path)) continue;
      // A fresh status per raster, so that a failure event carries the messages of this raster
      // alone; they join myStatus afterwards.
      QUARLO::Veldra::GeneralUtility::Status status;
      status.Clear(Source("ReImportRPDefs"));
      const std::string text = "Reloading raster dataset '" + path + "'...";
      bool ok = ServiceEditorUtility::IsExistingFile(path);
      if (!ok) {
        status.Append(Ids::RPDefFileNotFound, Message("ServiceEditor.FileNotFound", {path}), "",
                      "");
      }
      if (ok) {
        // The variables must be set before Validate, and again for each feature, since they come
        // from that feature's fields.
        const auto values = SelvUtility::GetFeaturesFieldValues(feature.get(), &status);
        ok = values && reimportValidator_->SetVariables(AsMap(*values));
      }
      if (ok && reimportValidator_->Validate(path) == -1) {
        for (const auto& [id, message] : reimportValidator_->StatusItems()) {
          status.Append(id, message, "", "");
        }
        ok = false;
      }
      if (ok && shape) ok = ReImportShapes(*reimportValidator_, path, feature.get(), &status);
      if (ok && primary) {
        RPDef::RPDefDocument* document = reimportValidator_->GetUpdatedRasterDocument();
        if (document == nullptr) {
          ok = false;
        } else {
          // Footprint field on the left, definition property on the right. A field the feature
          // class lacks is left out without failing the raster.
          const std::pair<const char*, const char*> fields[] = {
              {"LoPS", RPDef::GroupProperty::LoPixelSize},
              {"HiPS", RPDef::GroupProperty::HiPixelSize},
              {"StatusId", RPDef::GroupProperty::StatusId},
              {"StatusMsg", RPDef::GroupProperty::StatusMsg}};
          for (const auto& [field, property] : fields) {
            const int32_t at = feature->Fields().FindField(field);
            if (at >= 0) (void)feature->SetValue(at, document->GetGroupProperty(property));
          }
        }
      }
      if (ok) {
        std::string error;
        // Selected features come from a selection cursor and are stored one by one; the others
        // come from the update cursor, which has to write them itself.
        ok = selected ? feature->Store(&error) : cursor->UpdateFeature(*feature, &error);
        if (!ok) status.Append(Ids::Undefined, error, "", "");
      }
      if (ok) {
        Raise(p, text, kReImport, 1, nullptr);
      } else {
        myStatus.Append(status);
        Raise(p, text, kReImport, -1, &status);
        allDone = false;
      }
    }
    // Pending rows are flushed before the edit session is stopped, and the extent is recomputed
    // last, from the final shapes.
    cursor->Flush();
    featureClass->Flush();
    stop();
    featureClass->UpdateExtent();
    if (!allDone) {
      myStatus.Append(Ids::ReimportFailed, kReImportFailed, "", "");
      Raise(100, "Process failed.", kReImport, -1, &myStatus);
      return 0;
    }
    Raise(100, "Process done successfully.", kReImport, 1, nullptr);
    return 1;
  });
}

// Writes only to the definition files and leaves the features alone, which is why a search cursor
// is enough and no edit session is opened. The first pass gathers the files, the second updates
// them.
int RasterEditor::SynchronizeRPDefs() {
  myStatus.Clear(Source("SynchronizeRPDefs"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    FootprintWork work;
    if (!StartFootprintWork(&work)) return -1;
    const std::shared_ptr<ImageService>& service = work.service;
    const Selv::FeatureLayerPtr& layer = work.layer;
    const Selv::FeatureClassPtr& featureClass = work.featureClass;
    const bool primary = work.primary, shape = work.shape;
    const bool selected = SelvUtility::GetSelectedFeatureCount(layer.get()) > 0;
    Selv::CursorPtr cursor = selected ? SelvUtility::GetSelectedFeatures(layer.get(), nullptr)
                                      : featureClass->Search(nullptr);
    if (!cursor || featureClass->FindField(service->RasterSourceFieldName()) < 0) return -1;
    const int64_t count = selected ? SelvUtility::GetSelectedFeatureCount(layer.get())
                                   : featureClass->FeatureCount(nullptr);

    int result = 1;
    // Records a failed file and lowers result to 0, but does not leave the loop; the callers do
    // that with continue where more steps would follow.
    auto failure = [&](double p, const std::string& path, IStatus& status) {
      myStatus.Append(status);
      Raise(p, "Synchronizing raster dataset '" + path + "'...", kSynchronize, -1, &status);
      result = 0;
    };
    // First pass: each distinct definition file keeps its first feature.
    std::vector<std::pair<std::string, Selv::FeaturePtr>> files;
    int64_t index = 0;
    for (Selv::FeaturePtr feature = cursor->NextFeature(); feature;
         feature = cursor->NextFeature(), ++index) {
      const double p =
          count > 0 ? static_cast<double>(index) / static_cast<double>(count) * 100 : 0;
      const std::string path = service->GetRasterSourceFieldValue(feature.get());
      if (!ServiceEditorUtility::IsRPDefPath(path)) continue;
      if (!ServiceEditorUtility::IsExistingFile(path)) {
        QUARLO::Veldra::GeneralUtility::Status status;
        status.Append(Ids::RPDefFileNotFound, Message("ServiceEditor.FileNotFound", {path}),
                      Source("SynchronizeRPDefs"), "");
        failure(p, path, status);
        continue;
      }
      bool known = false;
      // Paths are compared as exact text, so two spellings of one file count as two files. When
      // several features name the same path, the later ones are not used.
      for (const auto& file : files) known = known || file.first == path;
      if (!known) files.emplace_back(path, feature);
    }
    // Second pass: the features' shapes and primary fields go into their files.
    for (size_t j = 0; j < files.size(); ++j) {
      // Progress starts again from 0 here and now counts files: with 4 files the values are 0, 25,
      // 50 and 75.
      const double p = static_cast<double>(j) / static_cast<double>(files.size()) * 100;
      const auto& [path, feature] = files[j];
      QUARLO::Veldra::GeneralUtility::Status status;
      status.Clear(Source("SynchronizeRPDefs"));
      // A missing field gives 0, and that 0 is written to the definition like any other value.
      auto number = [&](const char* field) {
        const int32_t at = feature->Fields().FindField(field);
        return at < 0 ? 0.0
                      : StringUtility::ToDoubleFromEnglishLocale(
                            Util::chopSpaces(feature->ValueText(at)), 0);
      };
      auto text = [&](const char* field) {
        const int32_t at = feature->Fields().FindField(field);
        return at < 0 ? std::string() : feature->ValueText(at);
      };
      // Edits stay in this document until Save, so a file whose footprint cannot be set is left on
      // disk as it was.
      RPDef::RPDefDocument document;
      if (!document.Open(path)) {
        status.Append(Ids::RPDefFileNotFound, document.Error(), "", "");
        failure(p, path, status);
        continue;
      }
      if (shape) {
        const std::string gml = SelvUtility::GetGmlFromGeometry(feature->Shape(), &status);
        if (Util::chopSpaces(gml).empty() || !document.SetFootprint(gml)) {
          failure(p, path, status);
          continue;
        }
      }
      // Carries the same four field and property pairs as ReImportRPDefs, in the opposite
      // direction.
      if (primary) {
        const bool set =
            document.SetGroupProperty(RPDef::GroupProperty::LoPixelSize,
                                      StringUtility::FormatFixed(number("LoPS"), 12)) &&
            document.SetGroupProperty(RPDef::GroupProperty::HiPixelSize,
                                      StringUtility::FormatFixed(number("HiPS"), 12)) &&
            document.SetGroupProperty(RPDef::GroupProperty::StatusId, text("StatusId")) &&
            document.SetGroupProperty(RPDef::GroupProperty::StatusMsg, text("StatusMsg"));
        if (!set) result = 0;
      }
      Raise(p, "Synchronizing raster dataset '" + path + "'...", kSynchronize, 1, nullptr);
      if (!document.Save(path)) {
        status.Append(Ids::Undefined, document.Error(), "", "");
        failure(p, path, status);
      }
    }
    // A single failure in either pass is enough to get here; files saved before it keep their
    // changes.
    if (result != 1) {
      myStatus.Append(Ids::ReimportFailed, kReImportFailed, "", "");
      Raise(100, "Process failed.", kSynchronize, -1, &myStatus);
      return 0;
    }
    Raise(100, "Process done successfully.", kSynchronize, 1, nullptr);
    return 1;
  });
}

}  // namespace Editora
