#include "editor/validator.h"

#include <geos_c.h>
#include <sys/stat.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "editor/editor_messages.h"
#include "editor/metadata_extraction.h"
#include "editor/selv_utility.h"
#include "editor/service_editor_utility.h"
#include "platform/base/os_path.h"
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
  if (path.empty() || stat(QUARLO::Veldra::Platform::ToOsPath(path).c_str(), &info) != 0 ||
      !S_ISREG(info.st_mode)) {
    return 0;
  }
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 ? 2 : 1;
}

void Quiet(const char*, void*) {}

// GEOS's verdict on a polygon made of the rings (even-odd is not assumed: the first ring is the
// shell, the others holes, as the shape validator reads them); the reason when it is not valid.
bool IsValidPolygon(const Selv::IGeometry& geometry, std::string* reason) {
  GEOSContextHandle_t context = GEOS_init_r();
  GEOSContext_setNoticeMessageHandler_r(context, Quiet, nullptr);
  GEOSContext_setErrorMessageHandler_r(context, Quiet, nullptr);
  std::vector<GEOSGeometry*> rings;
  bool ok = true;
  for (int32_t p = 0; p < geometry.PartCount() && ok; ++p) {
    Selv::Ring ring = geometry.Part(p);
    if (ring.empty()) continue;
    if (ring.front().x != ring.back().x || ring.front().y != ring.back().y) {
      ring.push_back(ring.front());
    }
    if (ring.size() < 4) {
      ok = false;
      if (reason) *reason = "Too few points in a ring.";
      break;
    }
    GEOSCoordSequence* sequence =
        GEOSCoordSeq_create_r(context, static_cast<unsigned>(ring.size()), 2);
    for (size_t i = 0; i < ring.size(); ++i) {
      GEOSCoordSeq_setXY_r(context, sequence, static_cast<unsigned>(i), ring[i].x, ring[i].y);
    }
    GEOSGeometry* linear = GEOSGeom_createLinearRing_r(context, sequence);
    if (!linear) {
      ok = false;
      if (reason) *reason = "A ring could not be read.";
      break;
    }
    rings.push_back(linear);
  }
  bool valid = false;
  if (ok && !rings.empty()) {
    GEOSGeometry* polygon =
        GEOSGeom_createPolygon_r(context, rings[0], rings.size() > 1 ? rings.data() + 1 : nullptr,
                                 static_cast<unsigned>(rings.size() - 1));
    rings.clear();
    if (polygon) {
      valid = GEOSisValid_r(context, polygon) == 1;
      if (!valid && reason) {
        char* why = GEOSisValidReason_r(context, polygon);
        *reason = why ? why : "Invalid polygon.";
        GEOSFree_r(context, why);
      }
      GEOSGeom_destroy_r(context, polygon);
    }
  }
  for (GEOSGeometry* ring : rings) GEOSGeom_destroy_r(context, ring);
  GEOS_finish_r(context);
  return valid;
}

}  // namespace

Validator::Validator() = default;
Validator::~Validator() = default;

bool Validator::Guard() {
  if (!service_.expired()) return true;
  myStatus.Append(Ids::ServiceNotInitialzed, ResMan::GetString("ImageService.NotInitialized"), "",
                  ResMan::GetString("ServiceEditor.InternalError"));
  return false;
}

bool Validator::Init(const std::shared_ptr<ImageService>& service) {
  myStatus.Clear(Source("Init"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    service_ = service;
    if (!service) return false;
    if (!rasterValidator_) rasterValidator_ = RPDef::CreateValidator();
    const std::optional<std::string> definition = service->GetServiceDefinition();
    if (!definition || !rasterValidator_->Init(*definition)) {
      myStatus.Append(Ids::RPDefValidatorInitFailed,
                      ResMan::GetString("Validator.RPDefValidatorInitFailed"), "", "");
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
    const pugi::xml_node options = document.select_node("//ValidateOptions").node();
    if (!options) {
      myStatus.Append(Ids::InvalidValidateOptions,
                      "The validate options hold no 'ValidateOptions'.", "", "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    auto option = [&](const char* name) {
      const pugi::xml_node node = options.child(name);
      return node ? StringUtility::ToBoolean(Util::chopSpaces(node.text().get()), true) : true;
    };
    const bool rpdefs = option("ValidateRPDefs"), sources = option("ValidateRasterSrc");
    if (rpdefs) SetProperty("DetailedValidation", "True");
    if (sources) SetProperty("RasterSourceValidation", "True");
    if (rpdefs || sources) ValidateRasters();
    if (option("CompileService")) {
      // Compiling goes through the outside service compiler, which this build does not carry.
      myStatus.Append(Ids::Undefined, "The service compiler is not available.", "", "");
      return false;
    }
    return true;
  });
}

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
  if (FileState(templatePath) == 0) {
    myStatus.Append(Ids::Undefined, Message("ServiceEditor.FileNotFound", {templatePath}), "",
                    ResMan::GetString("ImageService.XadefNotFound.Details"));
    return false;
  }
  std::ifstream in(QUARLO::Veldra::Platform::ToOsPath(templatePath), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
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
    if (featureClass->FindField(field.name) >= 0) continue;
    std::string error;
    if (!featureClass->AddField({field.name, field.type, field.length, 0}, &error)) {
      myStatus.Append(Ids::PrimaryFieldNotAvailable,
                      ResMan::GetString("Validator.PrimaryFieldNotAvailable"), "", error);
      return false;
    }
    added += (added.empty() ? "" : ", ") + field.name;
  }
  if (!added.empty()) {
    myStatus.Append(Ids::CreatedMissingFields,
                    FormatText("WARNING: The following missing fields have been added to the "
                               "service table : '{0}'.",
                               {added}),
                    "", "");
  }
  return true;
}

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

int Validator::ValidateRaster(const std::string& rpdefPath) {
  return RunGuarded<int>(&myStatus, Ids::Undefined, Source("ValidateRaster"), -1, [&]() -> int {
    if (!Guard() || !rasterValidator_) return -1;
    for (const char* name : {"DetailedValidation", "RasterSourceValidation",
                             "ComputeOutputProperties", "ResolveVariables", "ComputeFootprint"}) {
      rasterValidator_->SetProperty(name, GetProperty(name));
    }
    const int result = rasterValidator_->Validate(rpdefPath);
    RPDef::RPDefDocument opened;
    RPDef::RPDefDocument* document = rasterValidator_->GetUpdatedRasterDocument();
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

Selv::GeometryPtr Validator::ValidatePolygon(const Selv::IGeometry* geometry) {
  myStatus.Clear(Source("ValidatePolygon"));
  return RunGuarded<Selv::GeometryPtr>(
      &myStatus, Ids::Undefined, "", nullptr, [&]() -> Selv::GeometryPtr {
        if (geometry == nullptr || geometry->IsEmpty()) return nullptr;
        std::string reason;
        if (IsValidPolygon(*geometry, &reason)) return nullptr;
        std::string error;
        Selv::GeometryPtr repaired = Selv::Simplify(*geometry, &error);
        if (!repaired || repaired->IsEmpty()) {
          myStatus.Append(Ids::CorruptFootprint, reason, "", error);
          return nullptr;
        }
        std::string second;
        if (!IsValidPolygon(*repaired, &second) && repaired->PartCount() <= 1) {
          myStatus.Append(Ids::CorruptFootprint, second, "", "");
          return nullptr;
        }
        return repaired;
      });
}

}  // namespace Editora
