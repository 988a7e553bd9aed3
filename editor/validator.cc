/*
 * Runs the checks against a weakly held service and gathers their findings in myStatus, so a
 * return value gives the verdict and the status items give the reasons. Init comes first: it
 * stores the service, creates the raster validator and marks the shape setup as out of date.
 * Validate follows the option XML in options_, which the dialog or the setter fills, and leaves
 * properties behind that ValidateRaster hands on to the raster validator. ValidatePolygon sets up
 * the shape validator and the snapper on first use.
 */
#include "editor/validator.h"

#include <sys/stat.h>

#include <cctype>
#include <cfloat>
#include <cstdio>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "editor/metadata_extraction.h"
#include "outside/snaptolerance/snap_to_tolerance.h"
#include "outside_raster/trabex/tx_shape_validator.h"
#include "outside_ui/editorui/editor_dialogs.h"
#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "utility/string_utils.h"

namespace Editora {
namespace {

namespace RPDef = QUARLO::Veldra::RPDefGenerator;
namespace Util = QUARLO::Veldra::GeneralUtilityLib;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using Ids = ValidatorIds;

std::string Source(const char* operation) {
  return std::string(Validator::kTypeName) + "." + operation;
}

// 0 missing, 1 writable, 2 read-only (no write permission for anyone).
int FileState(const std::string& path) {
  struct stat info {};
  // An empty path, a failed stat and anything but a regular file, such as a directory, all count
  // as missing.
  if (path.empty() || stat(QUARLO::Veldra::Platform::ToOsPath(path).c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return 0;
  }
  // Looks at the permission bits alone, not at the current user's rights: mode 0444 gives 2, while
  // 0644 gives 1 even for a user who is not the owner.
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 2 : 1;
}

}  // namespace

Validator::Validator() = default;
Validator::~Validator() = default;

// Fails before Init as well as after the service has been destroyed, because an unset weak pointer
// also counts as expired. Each failure adds a status item, so callers simply return.
bool Validator::Guard() {
  if (!service_.expired()) return true;
  myStatus.Append(Ids::ServiceNotInitialzed, ResMan::GetString("ImageService.NotInitialized"), "",
                  ResMan::GetString("ServiceEditor.InternalError"));
  return false;
}

bool Validator::Init(const std::shared_ptr<ImageService>& service) {
  myStatus.Clear(Source("Init"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    // Stored before any check, so a service whose definition is refused still replaces the former
    // one.
    service_ = service;
    // The shape validator and the snapper depend on the projection and envelope of the service, so
    // a new service must make InitShapeValidator run in full again.
    shapeSetupPending_ = true;
    if (!service) return false;
    // Created once and kept over later calls, which only give it the new definition.
    if (!rasterValidator_) rasterValidator_ = RPDef::CreateValidator();
    const std::optional<std::string> definition = service->GetServiceDefinition();
    if (!definition || !rasterValidator_->Init(*definition)) {
      myStatus.Append(Ids::RPDefValidatorInitFailed,
                      ResMan::GetString("Validator.RPDefValidatorInitFailed"), "", "");
      // The raster validator's own messages follow the general one, so the caller sees the cause
      // as well.
      for (const auto& [id, message] : rasterValidator_->StatusItems()) {
        myStatus.Append(id, message, "", "");
      }
      return false;
    }
    return true;
  });
}

bool Validator::Validate() {
  myStatus.Clear(Source("Validate"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (!Guard()) return false;
    // Options must have been set, or accepted in the dialog, before this call; blanks alone count
    // as none.
    if (Util::chopSpaces(options_).empty()) {
      myStatus.Append(Ids::EmptyValidateOptions,
                      "Validate options not set. Please make sure that some selection is made in "
                      "the 'Validate Options' Dialog.",
                      "", "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    pugi::xml_document document;
    if (!QUARLO::Veldra::GeneralUtility::XmlUtility::LoadXml(options_, document, &myStatus)) {
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    // Finds the first such element at any depth, so the options may sit inside another root
    // element.
    const pugi::xml_node options = document.select_node("//ValidateOptions").node();
    if (!options) {
      myStatus.Append(Ids::InvalidValidateOptions,
                      "The validate options hold no 'ValidateOptions'.", "", "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    // A missing option counts as on: an empty ValidateOptions element chooses the definitions, the
    // raster sources and the compilation.
    auto option = [&](const char* name) {
      const pugi::xml_node node = options.child(name);
      return node ? StringUtility::ToBoolean(Util::chopSpaces(node.text().get()), true) : true;
    };
    const bool rpdefs = option("ValidateRPDefs"), sources = option("ValidateRasterSrc");
    // ValidateRaster reads these two properties later. An option that is off leaves its property
    // as it was.
    if (rpdefs) SetProperty("DetailedValidation", "True");
    if (sources) SetProperty("RasterSourceValidation", "True");
    if (rpdefs || sources) ValidateRasters();
    // The result of ValidateRasters is not looked at, so from here on only a failed compilation
    // turns the verdict to false.
    if (option("CompileService") && !CompileService()) return false;
    return true;
  });
}

int Validator::ShowValidateDialog() {
  myStatus.Clear(Source("ShowValidateDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&] {
    if (!Guard()) return -1;
    QUARLO::Veldra::ServiceEditorUI::ValidateOptionsDialog dialog;
    const int result = dialog.Show();
    // On cancel or failure the former options stay in force and the dialog's own result is passed
    // on, whereas a positive result is returned as 1.
    if (result <= 0) {
      myStatus.AppendNative(dialog.GetStatus());
      return result;
    }
    options_ = dialog.ValidateOptions();
    return 1;
  });
}

bool Validator::CompileService() {
  // The shared pointer keeps the service alive until the compilation ends. A service that is gone
  // gives false without a status item; Validate has already called Guard by then.
  const std::shared_ptr<ImageService> service = service_.lock();
  if (!service) return false;
  const std::string compiled =
      ServiceFolderStructure::DefaultCompiledFile(service->HomeFolder());
  if (service->SaveCompiledService(compiled)) return true;
  myStatus.Append(service->GetStatus());
  return false;
}

// Does not clear myStatus, because ValidatePolygon calls it in the middle of its own work and its
// items must survive.
bool Validator::InitShapeValidator() {
  namespace Tx = QUARLO::Veldra::TarnexUtility;
  return RunGuarded<bool>(&myStatus, Ids::Undefined, Source("InitShapeValidator"), false, [&] {
    if (!Guard()) return false;
    // The quick way out needs both objects and a finished setup for the current service.
    if (!shapeSetupPending_ && shapeValidator_ && snapper_) return true;
    const std::shared_ptr<ImageService> service = service_.lock();
    const std::string projection =
        Util::chopSpaces(service->GetServiceProperty(ServiceProperty::ServiceSrs));
    // All setup failures share one id and message; only the details tell them apart.
    auto fail = [&](const std::string& details) {
      myStatus.Append(Ids::ShapeValidatorInitFailed,
                      ResMan::GetString("Validator.ShapeValidator"), "", details);
      return false;
    };
    if (projection.empty()) return fail("The service has no spatial reference.");
    if (!shapeValidator_) shapeValidator_ = std::make_unique<Tx::TxShapeValidator>();
    if (!snapper_) snapper_ = std::make_unique<QUARLO::Veldra::VelxServiceEditor::SnapToTolerance>();
    // A side of the envelope that is not stored counts as unknown (the largest double).
    auto side = [&](const char* path) {
      return StringUtility::ToDoubleFromEnglishLocale(
          Util::chopSpaces(service->GetServiceProperty(path)), DBL_MAX);
    };
    const Tx::TxEnvelope envelope(side(ServiceProperty::ServiceEnvelopeXMin),
                                  side(ServiceProperty::ServiceEnvelopeYMin),
                                  side(ServiceProperty::ServiceEnvelopeXMax),
                                  side(ServiceProperty::ServiceEnvelopeYMax));
    if (!shapeValidator_->Init(projection, envelope)) {
      return fail(shapeValidator_->GetLastErrorText());
    }
    // Seventeen significant digits carry a double through text without loss, so the snapper works
    // with the same tolerance as the shape validator; 0.1 becomes 0.10000000000000001.
    char tolerance[64];
    std::snprintf(tolerance, sizeof tolerance, "%.17g", shapeValidator_->GetXyTolerance());
    if (!snapper_->InitFromPropertySet(
            {{QUARLO::Veldra::VelxServiceEditor::SnapToTolerance::kToleranceProperty,
              tolerance}})) {
      return fail("The snapper refused the tolerance " + std::string(tolerance) + ".");
    }
    // Reached only when both objects accepted their settings. After a failure the flag stays set,
    // so the next call tries again, reusing the objects already created.
    shapeSetupPending_ = false;
    return true;
  });
}

// Compares the footprint shapefile with the field list of a template and adds what is missing, so
// a check can change the file. False means the table, the template or an added field failed.
bool Validator::CompletePrimaryFields(ImageService& service) {
  const Selv::FeatureLayerPtr layer =
      SelvUtility::OpenShapeFile(service.FootprintFilePath(), nullptr, &myStatus);
  const Selv::FeatureClassPtr featureClass = layer ? layer->FeatureClass() : nullptr;
  if (!featureClass) return false;
  TPDefDocument table;
  if (!table.Init(ServiceFolderStructure::FootprintTableDefinition)) {
    myStatus.Append(table.GetStatus());
    return false;
  }
  const std::string templatePath =
      ServiceEditorUtility::GetCommonXadefFolder() + ServiceFolderStructure::VelxDefTemplate;
  // Only a missing template is refused. A read-only one will do, because it is just read.
  if (FileState(templatePath) == 0) {
    myStatus.Append(Ids::Undefined, Message("ServiceEditor.FileNotFound", {templatePath}), "",
                    ResMan::GetString("ImageService.XadefNotFound.Details"));
    return false;
  }
  std::ifstream in(QUARLO::Veldra::Platform::ToOsPath(templatePath), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // The stream test catches a template that exists but could not be opened, for example for want
  // of read permission.
  if (!in || !table.Open(text.str())) {
    myStatus.Append(table.GetStatus());
    return false;
  }
  std::string added;
  for (const TableFieldDefinition& field : table.Fields()) {
    if (!Util::StringUtility::isEqualString(field.kind, "Primary", true) &&
        !Util::StringUtility::isEqualString(field.kind, "Derived", true)) {
      continue;
    }
    // A negative index means the field is absent. A field that exists is accepted by name; its
    // type and length are not compared.
    if (featureClass->FindField(field.name) >= 0) continue;
    std::string error;
    if (!featureClass->AddField({field.name, field.type, field.length, 0}, &error)) {
      myStatus.Append(Ids::PrimaryFieldNotAvailable,
                      ResMan::GetString("Validator.PrimaryFieldNotAvailable"), "", error);
      return false;
    }
    // The separator goes before every name but the first, giving "A, B" for two added fields.
    added += (added.empty() ? "" : ", ") + field.name;
  }
  // Added fields are reported as a warning and the check still succeeds.
  if (!added.empty()) {
    myStatus.Append(Ids::CreatedMissingFields,
                    FormatText("WARNING: The following missing fields have been added to the "
                               "service table : '{0}'.",
                               {added}),
                    "", "");
  }
  return true;
}

// Returns -1 at once for a definition or footprint file that is missing or read-only, or for
// fields that cannot be completed. A blank name and missing seamline or boundary files only add
// items, and the result stays 0. It also alters what it checks: the service name and the footprint
// fields.
int Validator::ValidateService(bool skipBoundaryCheck) {
  myStatus.Clear(Source("ValidateService"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    if (!Guard()) return -1;
    const std::shared_ptr<ImageService> service = service_.lock();
    const std::string path = service->FilePath();
    const int state = FileState(path);
    if (state == 0) {
      myStatus.Append(Ids::NoVelxDefFile, Message("Validator.NoVelxDefFile", {path}), "", "");
      return -1;
    }
    if (state == 2) {
      myStatus.Append(Ids::ServiceISReadOnly, Message("Validator.ServiceISReadOnly", {path}), "",
                      "");
      return -1;
    }
    // The service name: "\" becomes "/", anything but letters, digits, "/" and "_" becomes "_".
    const std::string old = service->Name();
    if (Util::chopSpaces(old).empty()) {
      myStatus.Append(Ids::NoServiceName, ResMan::GetString("Validator.NoServiceName"), "", "");
    }
    std::string name = old;
    // The backslash is replaced first so that it passes the next test as "/": "a\b c.1" becomes
    // "a/b_c_1". The cast is needed because isalnum is undefined for negative char values.
    for (char& c : name) {
      if (c == '\\') c = '/';
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '_') c = '_';
    }
    service->SetName(name);
    if (!Util::StringUtility::isEqualString(name, old, true)) {
      myStatus.Append(Ids::ServiceNameFixed, Message("Validator.ServiceNameFixed", {old, name}), "",
                      "");
    }
    const std::string footprint = service->FootprintFilePath();
    const int footprintState = FileState(footprint);
    if (footprintState == 0) {
      myStatus.Append(Ids::NoFootprint, ResMan::GetString("Validator.NoFootprint"), "", "");
      return -1;
    }
    // Write permission matters because CompletePrimaryFields may have to add fields to this
    // shapefile.
    if (footprintState == 2) {
      myStatus.Append(Ids::FootprintShapeISReadOnly,
                      Message("Validator.FootprintShapeISReadOnly", {footprint}), "", "");
      return -1;
    }
    if (!CompletePrimaryFields(*service)) return -1;
    if (FileState(service->SeamlineFilePath()) == 0) {
      myStatus.Append(Ids::NoSeamline, ResMan::GetString("Validator.NoSeamline"), "", "");
    }
    if (!skipBoundaryCheck && FileState(service->BoundaryFilePath()) == 0) {
      myStatus.Append(Ids::NoBoundary, ResMan::GetString("Validator.NoBoundary"), "", "");
    }
    return 0;
  });
}

// Leaves earlier items in myStatus, so findings from several calls in a row add up.
int Validator::ValidateRaster(const std::string& rpdefPath) {
  return RunGuarded<int>(&myStatus, Ids::Undefined, Source("ValidateRaster"), -1, [&]() -> int {
    if (!Guard() || !rasterValidator_) return -1;
    // Copied on every call, so a property changed between two rasters takes effect with the next
    // one.
    for (const char* name : {"DetailedValidation", "RasterSourceValidation",
                             "ComputeOutputProperties", "ResolveVariables", "ComputeFootprint"}) {
      rasterValidator_->SetProperty(name, GetProperty(name));
    }
    const int result = rasterValidator_->Validate(rpdefPath);
    // Declared outside the branch below because document may point to it until the end of the
    // function.
    RPDef::RPDefDocument opened;
    RPDef::RPDefDocument* document = rasterValidator_->GetUpdatedRasterDocument();
    // The validator's updated document is preferred; the file is read again only when there is
    // none.
    if (document == nullptr) {
      if (!opened.Open(rpdefPath)) {
        myStatus.Append(Ids::Undefined, opened.Error(), "", "");
        for (const auto& [id, message] : rasterValidator_->StatusItems()) {
          myStatus.Append(id, message, "", "");
        }
        return -1;
      }
      document = &opened;
    }
    // A non-zero result adds messages but does not stop here: the document still reaches the save
    // below.
    if (result != 0) {
      for (const auto& [id, message] : rasterValidator_->StatusItems()) {
        myStatus.Append(id, message, "", "");
      }
    }
    // A definition with variables keeps them: it is not written back.
    if (!document->UsesVariables()) document->Save(rpdefPath);
    return result;
  });
}

bool Validator::SetVariables(const Hashtable* table) {
  // Without a table or before a successful creation of the raster validator the answer is false,
  // with no status item.
  if (table == nullptr || !rasterValidator_) return false;
  if (rasterValidator_->SetVariables(
          std::map<std::string, std::string>(table->begin(), table->end()))) {
    return true;
  }
  for (const auto& [id, message] : rasterValidator_->StatusItems()) {
    myStatus.Append(id, message, "", "");
  }
  return false;
}

// Converts and tests the polygon, snaps a copy to the tolerance, then converts and tests again. As
// null stands for a valid polygon and for a failure alike, the caller has to read the status to
// tell them apart.
Selv::GeometryPtr Validator::ValidatePolygon(const Selv::IGeometry* geometry) {
  myStatus.Clear(Source("ValidatePolygon"));
  return RunGuarded<Selv::GeometryPtr>(
      &myStatus, Ids::Undefined, "", nullptr, [&]() -> Selv::GeometryPtr {
        if (geometry == nullptr || geometry->IsEmpty()) return nullptr;
        if (!Guard() || !InitShapeValidator()) return nullptr;
        QUARLO::Veldra::Pixmor::Polygon polygon;
        if (!SelvUtility::GetRasterPolygonFromGeometry(geometry, polygon, &myStatus)) {
          return nullptr;
        }
        if (shapeValidator_->ValidatePolygon(polygon)) return nullptr;
        // Kept now because the shape validator holds only its last error, and this one explains
        // the problem if snapping fails.
        const int32_t firstId = shapeValidator_->GetLastErrorId();
        const std::string firstText = shapeValidator_->GetLastErrorText();
        // Snapping changes its argument, so it works on a copy and the caller's geometry stays as
        // it was.
        Selv::GeometryPtr modified = geometry->Clone();
        std::string error;
        if (!snapper_->Modify(*modified, &error)) {
          // The polygon stays invalid: say why, so the caller does not count it as valid.
          myStatus.Append(firstId, firstText, "", error);
          return nullptr;
        }
        // Refills the same polygon from the snapped copy, so the second test judges the repaired
        // shape.
        if (!SelvUtility::GetRasterPolygonFromGeometry(modified.get(), polygon, &myStatus)) {
          return nullptr;
        }
        if (!shapeValidator_->ValidatePolygon(polygon)) {
          myStatus.Append(shapeValidator_->GetLastErrorId(), shapeValidator_->GetLastErrorText(),
                          "", "");
          return nullptr;
        }
        const std::shared_ptr<ImageService> service = service_.lock();
        Selv::SpatialReferencePtr srs = service->GetServiceSrs();
        // The service's spatial reference wins; the input's own serves when the service has none.
        modified->SetSpatialReference(srs ? srs : geometry->SpatialReference());
        return modified;
      });
}

}  // namespace Editora
