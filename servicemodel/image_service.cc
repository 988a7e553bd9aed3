/*
 * Holds one image service definition in memory with the table definitions and shapefile paths
 * derived from it, and loads, edits, saves and compiles the service through them. Init has to
 * succeed first, because it sets definition_, which Guard tests. SetServiceDefinition then swaps
 * in new documents and resolves the footprint, seamline and boundary paths that the layer
 * operations use. Adding and removing footprint rows ends in SetBuildFlagsAndSave, which writes
 * the definition file. AddRaster takes each entry through definition path, validation, footprint
 * row and seamline row, sharing one AddRun. Reasons for failures gather in myStatus, which many
 * operations clear when they start.
 */
#include "servicemodel/image_service.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/clientlib/client_interfaces.h"
#include "outside_raster/rpdef/derived_rpdef.h"
#include "outside_raster/trabex/itrabex.h"
#include "platform/base/os_path.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"

namespace Editora {

namespace {

namespace Selv = QUARLO::Veldra::Selv;
namespace Util = QUARLO::Veldra::GeneralUtilityLib;
using QUARLO::Veldra::GeneralUtility::FormuloUtility;
using QUARLO::Veldra::GeneralUtility::Status;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::SystemUtility;
using Ids = ImageServiceIds;

// Gives a status list its default source, such as kTypeName followed by ".Init". Items appended
// with an empty source take that default, which is why most appends below can pass "" for it once
// the operation has cleared the status with this text.
std::string Source(const char* operation) {
  return std::string(ImageService::kTypeName) + "." + operation;
}

// Opens an edit session on the workspace unless one is open already; true when this call opened
// it (and so must close it with SaveOwnEdit).
bool StartOwnEdit(const Selv::WorkspacePtr& workspace) {
  // A session that was already open gives false, so the caller leaves it open for whoever started
  // it. A StartEditing that fails gives false as well, and the caller's edits then go on without a
  // session of their own.
  return workspace && !workspace->IsBeingEdited() && workspace->StartEditing();
}

// Saves and closes an edit session that StartOwnEdit opened (nothing when it opened none); a
// failure to save joins the status and answers false.
bool SaveOwnEdit(const Selv::WorkspacePtr& workspace, bool opened, IStatus& status) {
  if (!opened) return true;
  std::string error;
  if (workspace->StopEditing(true, &error)) return true;
  status.Append(ServiceEditorUtilityIds::StopEditFailed,
                ResMan::GetString("ServiceEditorUtility.StopEditFailed"), "", error);
  return false;
}

bool SameText(const std::string& a, const std::string& b) {
  return Util::StringUtility::isEqualString(a, b, true);
}

// The error_code overload keeps this from throwing: a path that cannot be examined counts as not
// existing. It answers true for a folder as well as for a file, and the folder methods below use
// it for that.
bool Exists(const std::string& path) {
  std::error_code ignored;
  return !path.empty() &&
         std::filesystem::exists(QUARLO::Veldra::Platform::ToOsPath(path), ignored);
}

// Removes all trailing separators but keeps at least one character: "C:\svc\\" becomes "C:\svc",
// while a lone "\" stays. Callers append their own "\" and a name to the result, so a folder given
// with a trailing separator does not get two.
std::string StripSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// Returns the text before the last separator of either kind, without that separator:
// "C:\svc\a.shp" gives "C:\svc". A bare file name has no folder part and gives an empty string.
std::string FolderOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

// A dot starts an extension only when it stands after the last separator, so dots in folder names
// are left alone. With ".prj", "C:\v1.2\a.shp" becomes "C:\v1.2\a.prj" and "C:\v1.2\table" becomes
// "C:\v1.2\table.prj". The new extension has to bring its own dot.
std::string ReplaceExtension(const std::string& path, const std::string& extension) {
  const size_t separator = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  if (dot != std::string::npos && (separator == std::string::npos || dot > separator)) {
    return path.substr(0, dot) + extension;
  }
  return path + extension;
}

// The result includes the dot and keeps the letter case: "a.JP2" gives ".JP2". As in
// ReplaceExtension, a dot in a folder name does not count, so "C:\v1.2\table" gives an empty
// string.
std::string ExtensionOf(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return "";
  return path.substr(dot);
}

// The envelope record of a polygon's points (XMin, XMax, YMin, YMax, ZMin, ZMax).
struct EnvelopeRecord {
  // The field order is relied upon: EnvelopeOf and SaveServiceEnvelope fill this record by
  // position in brace lists, so reordering the fields would silently swap limits.
  double xMin = 0, xMax = 0, yMin = 0, yMax = 0, zMin = 0, zMax = 0;
};

// Starts each minimum at the largest double and each maximum at the lowest, so the first point
// replaces them all. Points (1,5) and (3,2) give x from 1 to 3 and y from 2 to 5. The work is done
// on a local record, so *envelope stays untouched when there are no points or a coordinate is not
// finite. Z stays 0, as only x and y are read.
bool EnvelopeOf(const std::vector<Selv::Vertex>& points, EnvelopeRecord* envelope) {
  if (points.empty()) return false;
  EnvelopeRecord e{std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::lowest(),
                   std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::lowest(),
                   0,
                   0};
  for (const Selv::Vertex& p : points) {
    // A NaN has to be tested for explicitly: comparisons with it are false, so std::min and
    // std::max would pass over it and the envelope would look valid.
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return false;
    e.xMin = std::min(e.xMin, p.x);
    e.xMax = std::max(e.xMax, p.x);
    e.yMin = std::min(e.yMin, p.y);
    e.yMax = std::max(e.yMax, p.y);
  }
  *envelope = e;
  return true;
}

}  // namespace

ImageService::ImageService() = default;
ImageService::~ImageService() = default;

// Init moves definition_ in as its last step, after both table documents, so a non-null pointer
// also means that footprintTable_ and seamlineTable_ have been set.
bool ImageService::IsInitDone() const { return definition_ != nullptr; }

// Turns the weak owner reference into a strong one, so the workspace cannot disappear while the
// caller holds the result. A null result comes with a status item naming the operation, so callers
// just return their failure value.
std::shared_ptr<IImageServiceOwner> ImageService::OwnerFor(const char* operation) {
  std::shared_ptr<IImageServiceOwner> owner = owner_.lock();
  if (!owner) {
    myStatus.Append(Ids::Undefined,
                    std::string("The image service has no editor workspace for ") + operation +
                        ": it was opened without one, or its workspace is gone.",
                    "", "");
  }
  return owner;
}

// Besides answering, it records and logs the missing initialisation, so callers need only return.
// It does not clear the status, so it belongs after an operation's own Clear; called before it,
// its item would be lost.
bool ImageService::Guard() {
  if (IsInitDone()) return true;
  myStatus.Append(Ids::NotInitialzed, ResMan::GetString("ImageService.NotInitialized"), "",
                  ResMan::GetString("ServiceEditor.InternalError"));
  ServiceEditorUtility::LogStatus(nullptr, &myStatus);
  return false;
}

// Needs two files in the common folder, the definition template and the editor template, and fails
// with an item and a log entry when either is missing. The owner is stored first and stays stored
// even when a later step fails. It is held weakly, so the service does not keep its workspace
// alive.
bool ImageService::Init(const std::shared_ptr<IImageServiceOwner>& owner) {
  myStatus.Clear(Source("Init"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    owner_ = owner;
    // The document becomes the service's only when every step succeeded, so a failed Init
    // leaves the service uninitialised.
    auto definition = std::make_unique<VelxDefDocument>();
    definition->CreateEmpty();
    const std::string folder = ServiceEditorUtility::GetCommonXadefFolder();
    const std::string velxDefTemplate = folder + ServiceFolderStructure::VelxDefTemplate;
    if (!ServiceEditorUtility::IsExistingFile(velxDefTemplate)) {
      myStatus.Append(Ids::FileNotFound, Message("ServiceEditor.FileNotFound", {velxDefTemplate}),
                      "", ResMan::GetString("ImageService.XadefNotFound.Details"));
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    const std::string editorTemplate = folder + ServiceFolderStructure::ServiceEditorTemplate;
    if (!ServiceEditorUtility::IsExistingFile(editorTemplate)) {
      myStatus.Append(Ids::FileNotFound, Message("ServiceEditor.FileNotFound", {editorTemplate}),
                      "", ResMan::GetString("ServiceEditor.XadefNotFound.Details"));
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    // A new service starts from the default instance of the definition template when it has one.
    const std::string defaultDefinition =
        FormuloUtility::CreateDefaultXml(velxDefTemplate, nullptr);
    // A template without a default instance, or with one that does not open, is no error: the
    // empty document created above stays in use. The text is opened in a separate object, so a
    // failed read cannot leave the fallback half filled. No status is passed for the template, so
    // this case leaves no item behind.
    if (!defaultDefinition.empty()) {
      auto fromTemplate = std::make_unique<VelxDefDocument>();
      if (fromTemplate->Open(defaultDefinition)) definition = std::move(fromTemplate);
    }
    // These are the starting raster parameters until ShowAddRasterDialog replaces them. They may
    // be empty when the editor template holds no default instance, and Init still succeeds.
    rasterParams_ = FormuloUtility::CreateDefaultXml(editorTemplate, nullptr);

    auto footprintTable = std::make_unique<TPDefDocument>();
    auto seamlineTable = std::make_unique<TPDefDocument>();
    // Both tables go through the same steps and differ only in the path chosen by comparing
    // pointers. They are read from the definition picked above, so this has to follow the template
    // step. Both are still local here, so a failure on the second also discards the first.
    for (auto* table : {footprintTable.get(), seamlineTable.get()}) {
      const char* path = table == footprintTable.get()
                             ? ServiceFolderStructure::FootprintTableDefinition
                             : ServiceFolderStructure::SeamlineTableDefinition;
      if (!table->Init(path) || !table->Open(definition->GetXml())) {
        myStatus.Append(Ids::TpdefInitFailed, ResMan::GetString("ImageService.TpdefInitFailed"), "",
                        "");
        myStatus.Append(table->GetStatus());
        ServiceEditorUtility::LogStatus(nullptr, &myStatus);
        return false;
      }
    }
    // The fallible steps are over, so the tables and the definition change together. definition_
    // goes last because IsInitDone looks at it.
    footprintTable_ = std::move(footprintTable);
    seamlineTable_ = std::move(seamlineTable);
    definition_ = std::move(definition);
    return true;
  });
}

// An empty optional means that the service is not initialised, while an empty string can be the
// property's actual value. Neither myStatus nor its source is touched, so a property can be read
// in the middle of another operation without losing that operation's items.
std::optional<std::string> ImageService::GetServicePropertyText(const std::string& path) {
  if (!IsInitDone()) return std::nullopt;
  return RunGuarded<std::optional<std::string>>(nullptr, Ids::Undefined, "", std::string(), [&] {
    return std::optional<std::string>(definition_->GetServiceProperty(path));
  });
}

// Changes the definition in memory only; SaveServiceDefinition or another saving operation writes
// it to the file.
bool ImageService::SetServiceProperty(const std::string& path, const std::string& value) {
  myStatus.Clear(Source("SetServiceProperty"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (!Guard()) return false;
    // The document keeps a status of its own that lasts between calls. Clearing it first means
    // that the items copied into myStatus on refusal belong to this call.
    definition_->GetStatus().Clear();
    if (definition_->SetServicePropertyInEnglish(path, value)) return true;
    myStatus.Append(definition_->GetStatus());
    return false;
  });
}

// Unlike OwnerFor, a missing owner adds no status item here: null is an ordinary answer for a
// service opened without a workspace.
std::shared_ptr<IServiceEditorWorkspace> ImageService::GetServiceWorkspace() {
  const std::shared_ptr<IImageServiceOwner> owner = owner_.lock();
  return owner ? owner->ServiceWorkspace() : nullptr;
}

// Returns the XML of the document in memory, so changes that have not been saved yet are included.
// The status is not cleared, so items of an earlier operation remain.
std::optional<std::string> ImageService::GetServiceDefinition() {
  if (!IsInitDone()) return std::nullopt;
  return RunGuarded<std::optional<std::string>>(
      &myStatus, Ids::Undefined, Source("GetServiceDefinition"), std::nullopt,
      [&] { return std::optional<std::string>(definition_->GetXml()); });
}

// Reads the property through definition_, so SetServiceDefinition has to install the new document
// before calling this. With the home folder "C:\svc", the value "..\other\a.shp" is refused with
// an item and an empty optional, whereas "D:\maps\a.shp" is accepted, because the folder test
// applies to relative values only.
std::optional<std::string> ImageService::ResolveShapefile(const std::string& property,
                                                          const std::string& defaultName) {
  const std::string home = HomeFolder();
  const std::string value = Util::chopSpaces(definition_->GetServiceProperty(property));
  const std::string path = ServiceFolderStructure::ShapefilePath(home, value, defaultName);
  // A relative path in the definition stays in the service's home folder; an absolute one is the
  // author's explicit choice.
  if (!value.empty() && Util::IsRelativePath(value) &&
      !ServiceFolderStructure::IsInsideFolder(home, path)) {
    myStatus.Append(Ids::XmlNotValid, Message("ServiceEditor.XmlNotValid", {property}), "",
                    "The path '" + value + "' leads out of the service folder '" + home + "'.");
    return std::nullopt;
  }
  return path;
}

// Works in two stages. First the definition and both table documents are opened and the three
// shapefile paths resolved; a failure there returns false with the previous documents in place.
// After that the text counts as accepted: projection files, scripts folder, reference texts,
// service key and the final save are follow-up work, and a failed folder or save only leaves items
// in the status.
bool ImageService::SetServiceDefinition(const std::string& xml) {
  myStatus.Clear(Source("SetServiceDefinition"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (!Guard()) return false;
    // Read into fresh documents first, so a refused text leaves the loaded service as it was.
    auto definition = std::make_unique<VelxDefDocument>();
    if (!definition->Open(xml)) {
      myStatus.Append(definition->GetStatus());
      return false;
    }
    auto footprintTable = std::make_unique<TPDefDocument>();
    auto seamlineTable = std::make_unique<TPDefDocument>();
    if (!footprintTable->Init(ServiceFolderStructure::FootprintTableDefinition) ||
        !footprintTable->Open(xml)) {
      myStatus.Append(footprintTable->GetStatus());
      return false;
    }
    if (!seamlineTable->Init(ServiceFolderStructure::SeamlineTableDefinition) ||
        !seamlineTable->Open(xml)) {
      myStatus.Append(seamlineTable->GetStatus());
      return false;
    }
    // ResolveShapefile and HomeFolder both read definition_, so the new document has to be in
    // place while the paths are worked out. The old one is kept aside until they are accepted.
    std::unique_ptr<VelxDefDocument> previous = std::move(definition_);
    definition_ = std::move(definition);
    const auto footprint =
        ResolveShapefile(ServiceProperty::ServiceTable, ServiceFolderStructure::FootprintFileName);
    const auto seamline = ResolveShapefile(ServiceProperty::SeamlineShapeSource,
                                           ServiceFolderStructure::SeamlineFileName);
    const auto boundary = ResolveShapefile(ServiceProperty::BoundaryShapeSource,
                                           ServiceFolderStructure::BoundaryFileName);
    // The three results are tested together after all of them were computed, so the status lists
    // each path that was refused and not just the first. The table documents have not been moved
    // yet, so putting the old definition back restores the earlier state.
    if (!footprint || !seamline || !boundary) {
      definition_ = std::move(previous);
      return false;
    }
    footprintTable_ = std::move(footprintTable);
    seamlineTable_ = std::move(seamlineTable);

    const Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(
        definition_->GetServiceProperty(ServiceProperty::ServiceSrs));
    // HomeFolder already reads the new definition here and can also derive the folder from
    // filePath_. An empty answer means there is no place on disk that belongs to this service.
    const bool placed = !HomeFolder().empty();
    auto writeProjection = [&](const std::string& shapefile) {
      // A definition held without a file or home folder writes nothing to disk.
      if (srs && placed) {
        SelvUtility::ExportSrsToProjectionFile(
            ReplaceExtension(shapefile, ServiceFolderStructure::ProjectionExtension), srs);
      }
    };
    // The footprint path is kept even when the file is missing, so that AddRaster can name it in
    // its message. The seamline and boundary paths become empty instead, which later makes
    // CreateLayer fall back to the default name in the home folder and create the file there.
    footprintPath_ = *footprint;
    if (ServiceEditorUtility::IsExistingFile(footprintPath_)) writeProjection(footprintPath_);
    seamlinePath_ = ServiceEditorUtility::IsExistingFile(*seamline) ? *seamline : std::string();
    if (!seamlinePath_.empty()) writeProjection(seamlinePath_);
    boundaryPath_ = ServiceEditorUtility::IsExistingFile(*boundary) ? *boundary : std::string();
    if (!boundaryPath_.empty()) writeProjection(boundaryPath_);

    const std::string home = HomeFolder();
    if (!home.empty()) {
      const std::string scripts = ServiceFolderStructure::ScriptsFolder(home);
      (void)ServiceEditorUtility::CreateFolder(scripts, Ids::CreateDirFailed, &myStatus);
    }

    // Records whether the steps below altered the definition, so that its file is rewritten only
    // when there is something new to store.
    bool changed = false;
    for (const char* path : {ServiceProperty::ServiceSrs, ServiceProperty::ClientSrs}) {
      const std::string before = definition_->GetServiceProperty(path);
      std::string text = before;
      // GetValidPeString works on the text it is given, so a copy is passed and compared with the
      // original. The property is written back only when the text was accepted and really differs;
      // blank references stay blank.
      if (!Util::chopSpaces(text).empty() &&
          QUARLO::Veldra::TarnexUtility::ITrabex::GetValidPeString(text) && text != before) {
        definition_->SetServiceProperty(path, text);
        changed = true;
      }
    }
    // A service without a key receives one here, and the save below puts it into the file, so the
    // next load finds the same key instead of generating another. If no key can be made, the
    // property stays blank and loading goes on.
    if (Util::chopSpaces(definition_->GetServiceProperty(ServiceProperty::ServiceKey)).empty()) {
      const std::string key = ServiceEditorUtility::GenerateServiceKey(&myStatus);
      if (!key.empty()) {
        definition_->SetServiceProperty(ServiceProperty::ServiceKey, key);
        changed = true;
      }
    }
    // A definition held without a file has an empty filePath_; its changes then stay in memory. A
    // failed save is reported but does not undo the accepted definition.
    if (changed && !filePath_.empty()) {
      definition_->GetStatus().Clear();
      if (!definition_->Save(filePath_)) myStatus.Append(definition_->GetStatus());
    }
    return true;
  });
}

// Writes the document in memory to filePath_. It clears myStatus and sets its own source, so an
// operation that calls it midway loses the items gathered so far and has to set its source again,
// as SaveCompiledService does.
bool ImageService::SaveServiceDefinition() {
  myStatus.Clear(Source("SaveServiceDefinition"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (!Guard()) return false;
    definition_->GetStatus().Clear();
    if (definition_->Save(filePath_)) return true;
    myStatus.Append(definition_->GetStatus());
    return false;
  });
}

// Blank text and text from which no spatial reference can be made end the same way: a null result
// with the EmptyServiceSrs item, which is also logged. Callers therefore cannot tell the two cases
// apart by the item's id.
Selv::SpatialReferencePtr ImageService::GetServiceSrs() {
  myStatus.Clear(Source("GetServiceSrs"));
  return RunGuarded<Selv::SpatialReferencePtr>(&myStatus, Ids::Undefined, "", nullptr, [&] {
    if (!Guard()) return Selv::SpatialReferencePtr();
    const std::string prj = definition_->GetServiceProperty(ServiceProperty::ServiceSrs);
    Selv::SpatialReferencePtr srs;
    if (!Util::chopSpaces(prj).empty()) srs = Selv::SrsUtility::CreateSpatialReference(prj);
    if (!srs) {
      myStatus.Append(Ids::EmptyServiceSrs, ResMan::GetString("ImageService.EmptyServiceSrs"), "",
                      ResMan::GetString("ImageService.EmptyServiceSrs.Details"));
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    }
    return srs;
  });
}

// With the home folder "C:\svc" and the subfolder "tables", "a.dbf" becomes "C:\svc\tables\a.dbf".
// An absolute path comes back unchanged. An empty path stays empty rather than turning into the
// folder itself, so callers can still see that nothing was given.
std::string ImageService::GetAbsolutePath(const std::string& subFolder, const std::string& path) {
  if (path.empty()) return std::string();
  std::string base = HomeFolder();
  if (!subFolder.empty()) base = StripSeparators(base) + "\\" + subFolder;
  return StringUtility::GetAbsolutePath(base, path);
}

// Counterpart of GetAbsolutePath over the same base folder. InsertFootprintRow stores sources
// through this method and GetRasterSourceFieldValue resolves them again, so the two must keep
// using the same base. A path on another root stays as it is.
std::string ImageService::GetRelativePath(const std::string& subFolder, const std::string& path) {
  if (path.empty()) return std::string();
  std::string base = HomeFolder();
  if (!subFolder.empty()) base = StripSeparators(base) + "\\" + subFolder;
  return StringUtility::GetRelativePath(base, path);
}

std::string ImageService::Name() {
  return IsInitDone() ? definition_->GetServiceProperty(ServiceProperty::ServiceName)
                      : std::string();
}

// Does nothing, and adds no status item, when the service is not initialised. The new name lives
// in memory until the definition is saved.
void ImageService::SetName(const std::string& name) {
  if (IsInitDone()) definition_->SetServiceProperty(ServiceProperty::ServiceName, name);
}

// The default is worked out on first use and then kept in compiledPath_, so a later SetHomeFolder
// does not change a path that has already been computed.
std::string ImageService::CompiledServiceFilePath() {
  if (Util::chopSpaces(compiledPath_).empty()) {
    compiledPath_ = ServiceFolderStructure::DefaultCompiledFile(HomeFolder());
  }
  return compiledPath_;
}

// The group layer is held weakly, so this returns null before one is set and again after it has
// been destroyed. Callers take one strong copy and test it instead of calling this repeatedly.
std::shared_ptr<IServiceGroupLayer> ImageService::ServiceLayer() const {
  return serviceLayer_.lock();
}

void ImageService::SetServiceLayer(const std::shared_ptr<IServiceGroupLayer>& layer) {
  serviceLayer_ = layer;
}

// Falls back to the default field name when the service is not initialised or the property is
// blank. Writing and reading rows both ask here, so the two agree on which column holds the
// source.
std::string ImageService::RasterSourceFieldName() {
  const std::string name = IsInitDone() ? Util::chopSpaces(definition_->GetServiceProperty(
                                              ServiceProperty::RasterSourceFieldName))
                                        : std::string();
  return name.empty() ? std::string(ServiceFolderStructure::DefaultRasterSourceField) : name;
}

// Passes on both the explicit home folder property and the definition's file path, so a folder can
// be found for a service that names none. Nothing is cached: a change of the property or of
// filePath_ shows in the next call, and in the paths built on it.
std::string ImageService::HomeFolder() {
  const std::string property =
      IsInitDone() ? definition_->GetServiceProperty(ServiceProperty::ServiceHomeFolder)
                   : std::string();
  return ServiceFolderStructure::HomeFolder(property, filePath_);
}

void ImageService::SetHomeFolder(const std::string& folder) {
  if (IsInitDone()) definition_->SetServiceProperty(ServiceProperty::ServiceHomeFolder, folder);
}

std::string ImageService::HomeFolderName() {
  return ServiceFolderStructure::HomeFolderName(HomeFolder());
}

// Reads a row's source and resolves it against the home folder. A null feature, or a table without
// the source or "RasterType" field, gives an empty string. Callers take that as nothing to work
// on.
std::string ImageService::GetRasterSourceFieldValue(const Selv::IFeature* feature) {
  return RunGuarded<std::string>(
      &myStatus, Ids::Undefined, Source("GetRasterSourceFieldValue"), std::string(), [&] {
        if (feature == nullptr) return std::string();
        const int32_t sourceIndex = feature->Fields().FindField(RasterSourceFieldName());
        const int32_t typeIndex = feature->Fields().FindField("RasterType");
        if (sourceIndex < 0 || typeIndex < 0) return std::string();
        const std::string value = feature->ValueText(sourceIndex);
        const std::string type = Util::chopSpaces(feature->ValueText(typeIndex));
        std::string result;
        // For the two types tested below, the text is a definition path, a bar and further text,
        // and only the part before the first bar is a path. With the home folder "C:\svc",
        // "defs\a.x|3" becomes "C:\svc\defs\a.x|3"; for other types the whole text is resolved as
        // one path.
        const size_t bar = value.find('|');
        if ((SameText(type, "DerivedTile") || SameText(type, "ServiceOverview")) &&
            bar != std::string::npos) {
          result = GetAbsolutePath("", value.substr(0, bar)) + "|" + value.substr(bar + 1);
        } else {
          result = GetAbsolutePath("", value);
        }
        return Util::chopSpaces(result).empty() ? value : result;
      });
}

// Prefers the size stored in the definition, taken without its sign. Zero, blank or unreadable
// text counts as not set, and then the smallest "LoPS" of the footprint rows is used, rounded to
// two decimals: 0.2999 gives round(29.99) / 100 = 0.3. Without a footprint table the answer is 0.
double ImageService::GetBasePixelSize(Selv::IFeatureClass* footprints) {
  myStatus.Clear(Source("GetBasePixelSize"));
  return RunGuarded<double>(&myStatus, Ids::Undefined, "", 0.0, [&] {
    if (!Guard()) return 0.0;
    const double base = std::fabs(StringUtility::ToDoubleFromEnglishLocale(
        definition_->GetServiceProperty(ServiceProperty::ServiceDefBasePixelSize), 0.0));
    if (base != 0.0 || footprints == nullptr) return base;
    Selv::CursorPtr cursor = footprints->Search(nullptr);
    const double lowest = SelvUtility::ComputeMinFieldValue(cursor.get(), "LoPS");
    return std::round(lowest * 100.0) / 100.0;
  });
}

// Shared by the seamline and boundary operations. It prefers a valid layer already in the service
// group, then an existing shapefile, and otherwise creates the file before opening it. It does not
// clear myStatus, because SaveServiceEnvelope and AddSeamlineRow call it in the middle of their
// own work. Null means that no layer could be obtained.
Selv::FeatureLayerPtr ImageService::CreateLayer(bool seamline) {
  if (!Guard()) return nullptr;
  const std::shared_ptr<IServiceGroupLayer> group = ServiceLayer();
  if (group) {
    Selv::FeatureLayerPtr existing = seamline ? group->SeamlineLayer() : group->BoundaryLayer();
    if (existing && existing->Valid()) return existing;
  }
  std::string path = seamline ? seamlinePath_ : boundaryPath_;
  // An empty stored path means that no such file was found when the definition was set, so the
  // default file name in the home folder is used. Without a home folder there is no place to
  // create one.
  if (Util::chopSpaces(path).empty()) {
    const std::string home = HomeFolder();
    if (home.empty()) return nullptr;
    path = StripSeparators(home) + "\\" +
           (seamline ? ServiceFolderStructure::SeamlineFileName
                     : ServiceFolderStructure::BoundaryFileName);
  }
  const Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(
      definition_->GetServiceProperty(ServiceProperty::ServiceSrs));
  if (!ServiceEditorUtility::IsExistingFile(path)) {
    const std::string folder = FolderOf(path);
    // The folder may not exist yet, for instance when an absolute path leads elsewhere, and it has
    // to be there before the shapefile can be created in it.
    if (!ServiceEditorUtility::CreateFolder(folder, Ids::CreateDirFailed, &myStatus)) {
      return nullptr;
    }
    // A seamline table takes its fields from the service's table definition, which is why
    // seamlineTable_ creates it. The boundary is created as a plain shapefile without a table
    // definition.
    if (seamline) {
      if (!seamlineTable_) {
        myStatus.Append(Ids::InvalidSeamlineTPdefDoc,
                        ResMan::GetString("ImageService.InvalidSeamlineTPdefDoc"), "", "");
        return nullptr;
      }
      if (!seamlineTable_->CreateTable(path, srs)) {
        myStatus.Append(Ids::SeamlineShpCreate, Message("ServiceEditor.ShapeNotCreated", {path}),
                        "", "");
        myStatus.Append(seamlineTable_->GetStatus());
        return nullptr;
      }
    } else {
      bool created = false;
      std::string reason;
      // An exception is caught here so that its text becomes the detail of an item that also names
      // the path. Left to the surrounding guard, that context would be missing.
      try {
        created = SelvUtility::CreateShapeFile(path, {}, srs);
      } catch (const std::exception& e) {
        reason = e.what();
      }
      if (!created) {
        myStatus.Append(Ids::SeamlineShpCreate, Message("ServiceEditor.ShapeNotCreated", {path}),
                        "", reason);
        return nullptr;
      }
    }
    (seamline ? seamlinePath_ : boundaryPath_) = path;
    // Reached only for a shapefile that was just created; a file that already existed keeps
    // whatever projection file it has.
    if (srs) {
      SelvUtility::ExportSrsToProjectionFile(
          ReplaceExtension(path, ServiceFolderStructure::ProjectionExtension), srs);
    }
    // Only creating a seamline table saves the definition, and only when it has a file. A failed
    // save adds an item but does not withhold the new layer.
    if (seamline && !filePath_.empty()) {
      definition_->GetStatus().Clear();
      if (!definition_->Save(filePath_)) myStatus.Append(definition_->GetStatus());
    }
  }
  return SelvUtility::OpenShapeFile(path, srs, &myStatus);
}

// Clears myStatus before it starts, so it is meant for outside callers. Operations inside this
// class use CreateLayer directly and keep the items they have gathered.
Selv::FeatureLayerPtr ImageService::CreateSeamlineLayer() {
  myStatus.Clear(Source("CreateSeamlineLayer"));
  return RunGuarded<Selv::FeatureLayerPtr>(&myStatus, Ids::Undefined, "", nullptr,
                                           [&] { return CreateLayer(true); });
}

Selv::FeatureLayerPtr ImageService::CreateBoundaryLayer() {
  myStatus.Clear(Source("CreateBoundaryLayer"));
  return RunGuarded<Selv::FeatureLayerPtr>(&myStatus, Ids::Undefined, "", nullptr,
                                           [&] { return CreateLayer(false); });
}

// Stamps and saves the definition, loads the compiler module, creates the compiler, and has it
// write the compiled file. The compiler is given the definition as a file path and not as the
// document in memory, so the save has to come before its Init.
bool ImageService::SaveCompiledService(const std::string& compiledPath) {
  myStatus.Clear(Source("SaveCompiledService"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&]() -> bool {
    if (!Guard()) return false;
    const auto start = std::chrono::steady_clock::now();
    (void)ServiceEditorUtility::SetServiceDate(this, ServiceProperty::ServiceCreationDate, nullptr);
    (void)ServiceEditorUtility::SetServiceTime(this, ServiceProperty::ServiceCreationTime, nullptr);
    (void)SaveServiceDefinition();
    // SaveServiceDefinition has put its own source into the status, so this operation's source is
    // set again. Items left by the stamping and the save are dropped at this point.
    myStatus.Clear(Source("SaveCompiledService"));
    // This is the full-name form that LoadAssembly expects; the part before the first comma names
    // the module file, here kCompilerAssembly with ".so" beside this library.
    const std::string fullName = std::string(kCompilerAssembly) + ", Version=" + kCompilerVersion +
                                 ", Culture=neutral, PublicKeyToken=null";
    Status loadStatus;
    // The previous compiler has to be destroyed before its module is replaced. Assigning
    // compilerAssembly_ may release the last reference to the old library, and the compiler's
    // destructor must not run after its code has been unloaded.
    compiler_.reset();
    compilerAssembly_ = SystemUtility::LoadAssembly(fullName, &loadStatus);
    if (!compilerAssembly_) {
      myStatus.Append(loadStatus);
      // The general message is put in front of the loader's items, so a reader sees what failed
      // first and the reasons after it. The compiler failures below follow the same order.
      myStatus.Prepend(Ids::LoadAssemblyFailed,
                       FormatText("Could not load assembly '{0}'.", {std::string(kCompilerType)}),
                       "", FormatText("Assembly '{0}' failed on load.", {fullName}));
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    std::string error;
    // CreateInstance hands over ownership as an untyped pointer, and compiler_ takes it. The cast
    // has no check at run time: it relies on the component making this type as an
    // IServiceCompiler.
    compiler_.reset(static_cast<IServiceCompiler*>(
        SystemUtility::CreateInstance(*compilerAssembly_, kCompilerType, &error)));
    if (!compiler_) {
      myStatus.Prepend(Ids::CreateInstanceFailed,
                       FormatText("Could not create an instance of the object '{0}'.",
                                  {std::string(kCompilerType)}),
                       "", error);
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    (void)compiler_->StatusProgressing().Add(
        [this](void*, ProcessProgressEventArgs& args) { compileProgressing_.Raise(this, args); });
    // A blank argument selects the service's own default path. A path that is given counts for
    // this call only and is not stored in compiledPath_.
    const std::string path =
        Util::chopSpaces(compiledPath).empty() ? CompiledServiceFilePath() : compiledPath;
    if (!compiler_->Init(filePath_)) {
      myStatus.Prepend(Ids::InitVelxDefImageServiceFailed,
                       FormatText("Could not intialize the current service '{0}' to the "
                                  "VelxDefClient.",
                                  {StringUtility::ShrinkForDisplay(filePath_)}),
                       "", compiler_->StatusText());
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    compiler_->SetServiceGroupLayer(ServiceLayer());
    if (!compiler_->Save(path)) {
      myStatus.Prepend(Ids::SaveCompiledServiceFailed,
                       FormatText("Could not save the current ImageService as a compiled service "
                                  "at '{0}'.",
                                  {path}),
                       "", compiler_->StatusText());
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // snprintf never writes past the buffer and always ends the text, so an overlong path is cut
    // at 1023 characters; the seconds at the end of the line are then the first part to go.
    char summary[1024];
    std::snprintf(summary, sizeof summary, "SummaryCompile|%s|%0.3lf", path.c_str(), seconds);
    ServiceEditorUtility::LogStatus(nullptr, std::string(summary));
    return true;
  });
}

// Writes the boundary kept in the definition to a shapefile. The service's reference is passed as
// both the given and the wanted one, so the coordinates are not meant to change. boundaryPath_
// switches to the new file only after something was written.
bool ImageService::SaveServiceBoundary(const std::string& shapefilePath) {
  myStatus.Clear(Source("SaveServiceBoundary"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (!Guard()) return false;
    if (!ServiceEditorUtility::CreateFolder(FolderOf(shapefilePath), Ids::CreateDirFailed,
                                            &myStatus)) {
      return false;
    }
    const std::string prj = definition_->GetServiceProperty(ServiceProperty::ServiceSrs);
    const int written = SelvUtility::ConvertGmlToShapeFile(
        shapefilePath, definition_->GetServiceProperty(ServiceProperty::ServiceBoundary), prj, prj,
        &myStatus);
    // Without a boundary nothing is written, which is no success either.
    if (written <= 0) {
      myStatus.Prepend(Ids::CreateBoundaryShapeFileFailed,
                       Message("ImageService.CreateBoundaryShapeFileFailed", {shapefilePath}), "",
                       "");
      return false;
    }
    boundaryPath_ = shapefilePath;
    return true;
  });
}

// Takes the envelope from the features of the boundary layer, stores it once in service
// coordinates and once in geographic coordinates, and saves the definition. The geographic values
// come from projecting the vertices, or, if that fails, from reprojecting the whole geometry. When
// both ways fail the method returns before saving, so the service values set until then exist in
// memory only.
bool ImageService::SaveServiceEnvelope() {
  myStatus.Clear();
  return RunGuarded<bool>(&myStatus, Ids::Undefined, Source("SaveServiceEnvelope"), false, [&] {
    if (!Guard()) return false;
    const Selv::FeatureLayerPtr layer = CreateLayer(false);
    if (!layer) return false;
    const Selv::FeatureClassPtr featureClass = layer->FeatureClass();
    if (!featureClass) return false;
    const int64_t count = featureClass->FeatureCount(nullptr);
    if (count < 1) return false;
    Selv::CursorPtr cursor = featureClass->Search(nullptr);
    if (!cursor) return false;
    const std::string prj = definition_->GetServiceProperty(ServiceProperty::ServiceSrs);
    const Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(prj);

    Selv::GeometryPtr boundary;
    // Several features are merged into one boundary, while a single one needs no merging and is
    // copied below. That copy is also the fallback when merging yields nothing, and the envelope
    // then covers the first feature only.
    if (count > 1) boundary = SelvUtility::GetFeaturesBoundary(cursor.get(), srs, &myStatus);
    if (!boundary || boundary->IsEmpty()) {
      // A second cursor is opened because merging may already have moved the first one past the
      // features.
      Selv::CursorPtr first = featureClass->Search(nullptr);
      const Selv::FeaturePtr feature = first ? first->NextFeature() : nullptr;
      // A copy is needed since the reprojection below sets a spatial reference on this geometry,
      // which should not reach into the stored feature.
      if (feature) boundary = feature->ShapeCopy();
    }
    if (!boundary || boundary->IsEmpty()) return false;

    QUARLO::Veldra::Pixmor::Polygon polygon;
    if (!SelvUtility::GetRasterPolygonFromGeometry(boundary.get(), polygon, &myStatus)) {
      return false;
    }
    std::vector<Selv::Vertex> points;
    for (const auto& p : polygon.points) points.push_back({p.x, p.y});
    EnvelopeRecord envelope;
    if (!EnvelopeOf(points, &envelope)) return false;
    auto store = [&](const EnvelopeRecord& e, bool geographic) {
      const char* const* paths;
      static const char* const kService[] = {
          ServiceProperty::ServiceEnvelopeXMax, ServiceProperty::ServiceEnvelopeXMin,
          ServiceProperty::ServiceEnvelopeYMax, ServiceProperty::ServiceEnvelopeYMin,
          ServiceProperty::ServiceEnvelopeZMax, ServiceProperty::ServiceEnvelopeZMin};
      static const char* const kGeographic[] = {
          ServiceProperty::GeographicEnvelopeXMax, ServiceProperty::GeographicEnvelopeXMin,
          ServiceProperty::GeographicEnvelopeYMax, ServiceProperty::GeographicEnvelopeYMin,
          ServiceProperty::GeographicEnvelopeZMax, ServiceProperty::GeographicEnvelopeZMin};
      paths = geographic ? kGeographic : kService;
      // Values and property paths are paired by index, so this list must keep the order of both
      // path tables: XMax, XMin, YMax, YMin, ZMax, ZMin. FormatFixed writes twelve decimals with a
      // dot whatever the locale, so the file reads the same on each machine.
      const double values[] = {e.xMax, e.xMin, e.yMax, e.yMin, e.zMax, e.zMin};
      for (int i = 0; i < 6; ++i) {
        definition_->SetServiceProperty(paths[i], StringUtility::FormatFixed(values[i], 12));
      }
    };
    store(envelope, false);

    const Selv::SpatialReferencePtr wgs84 = Selv::CreateSpatialReference("EPSG:4326");
    // The conversion changes the points it is given, so it works on a copy and the service
    // coordinates stay available.
    std::vector<Selv::Vertex> projected = points;
    EnvelopeRecord geographic;
    // The conditions are ordered so that a missing reference is found before either is used.
    // EnvelopeOf comes last and also turns down vertices that the projection made infinite or NaN,
    // which leads to the second way below.
    if (srs && wgs84 &&
        Selv::SrsUtility::ConvertSpatialReference(projected,
                                                  Selv::SrsUtility::ToSpatialReferenceXml(srs),
                                                  Selv::SrsUtility::ToSpatialReferenceXml(wgs84)) &&
        EnvelopeOf(projected, &geographic)) {
      store(geographic, true);
    } else {
      myStatus.Append(Ids::ProjectToGeoCoordFailed,
                      ResMan::GetString("ImageService.ProjectToGeoCoordFailed"), "",
                      ResMan::GetString("ImageService.ProjectToGeoCoordFailed.Details"));
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      // The first failure has been logged, and a second way follows. Clearing here keeps a success
      // there from returning true with this item still in the status.
      myStatus.Clear();
      Selv::GeometryPtr reprojected;
      if (srs && wgs84) {
        // The geometry has to carry the reference its coordinates are in before it can be
        // projected to another one.
        boundary->SetSpatialReference(srs);
        reprojected = SelvUtility::GetProjectedGeometry(boundary.get(), wgs84, &myStatus);
      }
      // Collects the coordinates of all parts as alternating x and y values. It stays empty when
      // the reprojection gave nothing, and the size test below then ends the method with an item.
      std::vector<double> flat;
      if (reprojected) {
        for (int32_t part = 0; part < reprojected->PartCount(); ++part) {
          for (const Selv::Vertex& v : reprojected->Part(part)) {
            flat.push_back(v.x);
            flat.push_back(v.y);
          }
        }
      }
      const std::vector<double> minMax = SelvUtility::GetMinMax(flat);
      if (minMax.size() < 4) {
        myStatus.Append(Ids::ProjectEnvelopeToGeoCoordFailed,
                        ResMan::GetString("ImageService.ProjectEnvelopeToGeoCoordFailed"), "", "");
        return false;
      }
      // The result is read as xMin, yMin, xMax, yMax, while the record wants both x limits first,
      // hence the crossed indexes. The list 10, 50, 12, 52 is stored as x from 10 to 12 and y from
      // 50 to 52.
      store({minMax[0], minMax[2], minMax[1], minMax[3], 0, 0}, true);
    }
    definition_->GetStatus().Clear();
    if (definition_->Save(filePath_)) return true;
    myStatus.Append(definition_->GetStatus());
    return false;
  });
}

// Called once footprint rows have been worked on. It needs definition_ to be set, so callers go
// through Guard first. myStatus is not cleared, which keeps the items the caller has gathered. The
// viewpoint flag is only switched on here; for another mosaic method it keeps the value it had.
bool ImageService::SetBuildFlagsAndSave() {
  definition_->SetServiceProperty(ServiceProperty::ServiceDefCompCellSize, "True");
  definition_->SetServiceProperty(ServiceProperty::ServiceDefDeriveBoundary, "True");
  if (SameText(Util::chopSpaces(definition_->GetServiceProperty(ServiceProperty::MosaicMethod)),
               "Viewpoint")) {
    definition_->SetServiceProperty(ServiceProperty::ServiceDefViewPointShift, "True");
  }
  definition_->GetStatus().Clear();
  if (definition_->Save(filePath_)) return true;
  myStatus.Append(definition_->GetStatus());
  return false;
}

// Takes each row from the cursor, removes what belongs to it and then the row itself, because
// seamline and files are found through the row's fields. A row that cannot be deleted is reported
// and the loop goes on. The result is true only if all rows went, the edit session was saved and
// the definition was written.
bool ImageService::RemoveFeatures(Selv::IFeatureLayer* footprintLayer,
                                  Selv::IFeatureClass* footprintClass, Selv::ICursor* cursor,
                                  bool deleteRPDefFiles, bool deleteDerivedImages) {
  const Selv::WorkspacePtr workspace = footprintClass->Workspace();
  const bool editing = StartOwnEdit(workspace);
  const std::shared_ptr<IServiceGroupLayer> group = ServiceLayer();
  const Selv::FeatureLayerPtr seamlines = group ? group->SeamlineLayer() : nullptr;
  const int32_t rasterIdIndex = footprintClass->FindField("RasterId");
  const bool removeSeamlines = seamlines && rasterIdIndex > 0;
  bool allRemoved = true;
  std::vector<int64_t> removed;
  for (Selv::FeaturePtr feature = cursor->NextFeature(); feature; feature = cursor->NextFeature()) {
    if (removeSeamlines) {
      const std::string rasterId = Util::chopSpaces(feature->ValueText(rasterIdIndex));
      if (!rasterId.empty()) SelvUtility::DeleteFeatureByID(seamlines.get(), rasterId);
    }
    // The derived images are listed in the row's definition file, so they have to be deleted
    // before that file is.
    if (deleteDerivedImages) DeleteDerivedImages(feature.get());
    if (deleteRPDefFiles) DeleteRPDefFile(feature.get());
    std::string error;
    // The id is read before the row is deleted, as both the selection and the error message need
    // it afterwards.
    const int64_t oid = feature->Oid();
    if (feature->Delete(&error)) {
      removed.push_back(oid);
    } else {
      allRemoved = false;
      myStatus.Append(Ids::Undefined,
                      "Could not remove the raster with the object id " + std::to_string(oid) + ".",
                      "", error);
    }
  }
  // Deletions still pending are flushed before the edit session is saved, and the extent is
  // recomputed only after that, so it reflects the rows that remain.
  cursor->Flush();
  footprintClass->Flush();
  if (!SaveOwnEdit(workspace, editing, myStatus)) allRemoved = false;
  footprintClass->UpdateExtent();
  // Only rows that were deleted leave the selection; those that could not be removed stay
  // selected.
  for (int64_t oid : removed) footprintLayer->Selection().Remove(oid);
  // Flags and definition are saved even when some rows failed, since the others may already have
  // changed the table.
  const bool saved = SetBuildFlagsAndSave();
  if (!allRemoved) ServiceEditorUtility::LogStatus(nullptr, &myStatus);
  return allRemoved && saved;
}

// Reports a missing layer and a layer without a feature class with the same message; the caller
// chooses the item's id and the status it goes to. *layer is set in either case, possibly to null.
Selv::FeatureClassPtr ImageService::FootprintClass(Selv::FeatureLayerPtr* layer, int64_t notFoundId,
                                                   IStatus* status) const {
  const std::shared_ptr<IServiceGroupLayer> group = ServiceLayer();
  *layer = group ? group->FootprintLayer() : nullptr;
  Selv::FeatureClassPtr featureClass = *layer ? (*layer)->FeatureClass() : nullptr;
  if (!featureClass) {
    status->Append(notFoundId, ResMan::GetString("ServiceEditor.FootprintNotFound"), "", "");
  }
  return featureClass;
}

// Keeps two cases apart that FootprintClass reports as one, a missing layer and a layer without a
// feature class, and logs either. On true both outputs are set; when the layer is missing,
// *featureClass is not touched.
bool ImageService::FootprintForRemoval(Selv::FeatureLayerPtr* layer,
                                       Selv::FeatureClassPtr* featureClass) {
  const std::shared_ptr<IServiceGroupLayer> group = ServiceLayer();
  *layer = group ? group->FootprintLayer() : nullptr;
  if (!*layer) {
    myStatus.Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"),
                    "", "");
    ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    return false;
  }
  *featureClass = (*layer)->FeatureClass();
  if (!*featureClass) {
    myStatus.Append(Ids::InvalidFootprintFeatureClass,
                    ResMan::GetString("ServiceEditor.InvalidFootprintFeatureClass"), "", "");
    ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    return false;
  }
  return true;
}

// Guard runs before the layer is looked up, so an uninitialised service is reported as such.
// Without the selection count, a call with nothing selected would run over an empty cursor and
// report success.
bool ImageService::SelectedFootprints(Selv::FeatureLayerPtr* layer,
                                      Selv::FeatureClassPtr* featureClass) {
  if (!Guard() || !FootprintForRemoval(layer, featureClass)) return false;
  if (SelvUtility::GetSelectedFeatureCount(layer->get()) < 1) {
    myStatus.Append(Ids::NoFeatureSelected, ResMan::GetString("ServiceEditor.NoFeatureSelected"),
                    "", "");
    ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    return false;
  }
  return true;
}

bool ImageService::RemoveRaster(bool deleteRPDefFiles, bool deleteDerivedImages) {
  myStatus.Clear(Source("RemoveRaster"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    // These two hold strong references during the whole removal, while RemoveFeatures receives
    // plain pointers and relies on its caller to keep the objects alive.
    Selv::FeatureLayerPtr layer;
    Selv::FeatureClassPtr featureClass;
    if (!SelectedFootprints(&layer, &featureClass)) return false;
    Selv::CursorPtr cursor = SelvUtility::GetSelectedFeatures(layer.get(), nullptr);
    if (!cursor) return false;
    return RemoveFeatures(layer.get(), featureClass.get(), cursor.get(), deleteRPDefFiles,
                          deleteDerivedImages);
  });
}

bool ImageService::DeleteRasterDataset(bool deleteDerivedImages) {
  myStatus.Clear(Source("DeleteRasterDataset"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    Selv::FeatureLayerPtr layer;
    Selv::FeatureClassPtr featureClass;
    if (!SelectedFootprints(&layer, &featureClass)) return false;
    Selv::CursorPtr cursor = SelvUtility::GetSelectedFeatures(layer.get(), nullptr);
    if (!cursor) return false;
    const Selv::WorkspacePtr workspace = featureClass->Workspace();
    const bool editing = StartOwnEdit(workspace);
    if (deleteDerivedImages) {
      for (Selv::FeaturePtr feature = cursor->NextFeature(); feature;
           feature = cursor->NextFeature()) {
        DeleteDerivedImages(feature.get());
      }
    }
    const bool done = SaveOwnEdit(workspace, editing, myStatus);
    featureClass->UpdateExtent();
    const bool saved = SetBuildFlagsAndSave();
    if (!done) ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    return done && saved;
  });
}

// Runs over the table without a filter and ignores the selection, so it checks Guard and
// FootprintForRemoval itself instead of using SelectedFootprints. The last argument of
// RemoveFeatures is false: derived images stay on disk.
bool ImageService::RemoveAllRasters(bool deleteRPDefFiles) {
  myStatus.Clear(Source("RemoveAllRasters"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    Selv::FeatureLayerPtr layer;
    Selv::FeatureClassPtr featureClass;
    if (!Guard() || !FootprintForRemoval(&layer, &featureClass)) return false;
    Selv::CursorPtr cursor = featureClass->Search(nullptr);
    if (!cursor) return false;
    return RemoveFeatures(layer.get(), featureClass.get(), cursor.get(), deleteRPDefFiles, false);
  });
}

// Returns false when the source is no definition file or lies outside the home folder, and true
// when the file is already gone. A tile source such as "C:\svc\a.x|3" has the extension ".x|3", so
// it does not match and the definition that its tiles share is kept.
bool ImageService::DeleteRPDefFile(const Selv::IFeature* feature) {
  return RunGuarded<bool>(&myStatus, Ids::Undefined, Source("DeleteRPDefFile"), false, [&] {
    const std::string source = GetRasterSourceFieldValue(feature);
    if (!SameText(ExtensionOf(source), ServiceFolderStructure::RPDefExtension)) return false;
    // Only definition files of the service itself are deleted; a footprint row never removes a
    // file outside the service's home folder.
    if (Util::IsRelativePath(source) ||
        !ServiceFolderStructure::IsInsideFolder(HomeFolder(), source))
      return false;
    if (!Exists(source)) return true;
    std::error_code error;
    return std::filesystem::remove(QUARLO::Veldra::Platform::ToOsPath(source), error);
  });
}

// Opens the definition behind a row and deletes the image files of its rasters that are not
// primary. It returns false when the raster type or the definition cannot be read, or when a
// deletion fails. Images that are passed over do not affect the result.
bool ImageService::DeleteDerivedImages(const Selv::IFeature* feature) {
  return RunGuarded<bool>(&myStatus, Ids::Undefined, Source("DeleteDerivedImages"), false, [&] {
    if (feature == nullptr || feature->Class() == nullptr) return false;
    const int32_t typeField = feature->Class()->FindField("RasterType");
    const std::string rasterType =
        typeField >= 0 ? Util::chopSpaces(feature->ValueText(typeField)) : std::string();
    if (rasterType.empty()) return false;
    std::string source = GetRasterSourceFieldValue(feature);
    // A tile's source is "definition|..."; its definition is the part before the first "|".
    if (QUARLO::Veldra::RPDefGenerator::IsTileRasterType(rasterType))
      source = source.substr(0, source.find('|'));
    QUARLO::Veldra::RPDefGenerator::RPDefDocument document;
    if (Util::chopSpaces(source).empty() || !document.Open(source)) return false;
    // Only generated images are deleted: never a primary raster, and never a file outside the
    // service's own folders, whatever the definition names.
    const std::string home = HomeFolder();
    // With unique false this only works out the folder for the comparison below and does not ask
    // for a new subfolder.
    const std::string derivedFolder = GetDerivedImagesOutputFolder("", false);
    const std::string definitionFolder = FolderOf(source);
    QUARLO::Veldra::RPDefGenerator::RPDefRasters rasters(document);
    bool allDeleted = true;
    for (int i = 0; i < rasters.RasterCount(); ++i) {
      if (!rasters.SelectRaster(i)) continue;
      const std::string method = Util::chopSpaces(rasters.GetRasterProperty("DerivationMethod"));
      if (QUARLO::Veldra::RPDefGenerator::IsPrimaryDerivation(method)) continue;
      // A relative image path in a definition counts from the folder of that definition, not from
      // the service's home folder.
      const std::string image = StringUtility::GetAbsolutePath(
          definitionFolder, Util::chopSpaces(rasters.GetRasterProperty("Source")));
      // The image has to lie in the home folder or in the derived images folder, which may be
      // elsewhere. A ".." left anywhere in the path also rules it out, so even a plain name such
      // as "a..b.tif" is left alone.
      if (image.empty() || image.find("..") != std::string::npos ||
          (!ServiceFolderStructure::IsInsideFolder(home, image) &&
           !ServiceFolderStructure::IsInsideFolder(derivedFolder, image))) {
        continue;
      }
      // The companion files go first and the image last. For "C:\d\a.JP2" the list is the info
      // file, "C:\d\a.j2w" and then the image itself.
      std::vector<std::string> files{ServiceFolderStructure::DerivedImageInfoFile(image)};
      if (SameText(ExtensionOf(image), ".JP2")) files.push_back(ReplaceExtension(image, ".j2w"));
      files.push_back(image);
      for (const std::string& file : files) {
        std::error_code error;
        std::filesystem::remove(QUARLO::Veldra::Platform::ToOsPath(file), error);
        // Removing a file that does not exist sets no error, so companion files that were never
        // written do not count as failures.
        if (error) allDeleted = false;
      }
    }
    return allDeleted;
  });
}

// Returns 1 once the edited definition has been loaded and saved, and -1 on failure. A result of
// zero or less from the owner's dialog is passed through unchanged, and the definition text is
// then ignored.
int ImageService::ShowServicePropertiesDialog() {
  myStatus.Clear(Source("ShowServicePropertiesDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&] {
    if (!Guard()) return -1;
    const std::shared_ptr<IServiceGroupLayer> group = ServiceLayer();
    if (!group || !group->FootprintLayer()) {
      myStatus.Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"),
                      "", "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return -1;
    }
    const std::shared_ptr<IImageServiceOwner> owner = OwnerFor("ShowServicePropertiesDialog");
    if (!owner) return -1;
    std::string definition;
    const int result =
        owner->ShowServicePropertiesDialog(filePath_, !editMode_, definition, myStatus);
    if (result <= 0) return result;
    // A refusal leaves the reasons of the load or the save in the status.
    if (!SetServiceDefinition(definition)) return -1;
    // SetServiceDefinition writes the file only when it altered the text itself, so the user's
    // edits need this explicit save.
    return SaveServiceDefinition() ? 1 : -1;
  });
}

// Only collects the parameters into rasterParams_; the rasters themselves are added by AddRaster.
// The stored parameters are replaced only on a positive answer, and a positive answer with blank
// parameters still gives -1.
int ImageService::ShowAddRasterDialog(const std::vector<std::string>& sources) {
  myStatus.Clear(Source("ShowAddRasterDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&] {
    if (!Guard()) return -1;
    const std::shared_ptr<IImageServiceOwner> owner = OwnerFor("ShowAddRasterDialog");
    if (!owner) return -1;
    std::string parameters;
    const int result = owner->ShowAddRasterDialog(sources, filePath_, parameters, myStatus);
    if (result <= 0) {
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return result;
    }
    rasterParams_ = parameters;
    return Util::chopSpaces(rasterParams_).empty() ? -1 : 1;
  });
}

// Returns an empty string when there is no home folder or the folder cannot be created. With
// unique, the caller gets a subfolder of its own, so the files of one run do not mix with those of
// another.
std::string ImageService::GetGenRPDefOutputFolder(bool unique) {
  return RunGuarded<std::string>(
      &myStatus, Ids::Undefined, Source("GetGenRPDefOutputFolder"), std::string(), [&] {
        const std::string home = HomeFolder();
        if (home.empty()) return std::string();
        const std::string folder =
            StripSeparators(home) + "\\" + ServiceFolderStructure::RPDefsFolderName;
        if (!Exists(folder) && !Util::CreateDirectoryTree(folder)) return std::string();
        if (!unique) return folder;
        return ServiceEditorUtility::GetUniqueSubFolder(folder, false, &myStatus);
      });
}

// Either the home folder or the property is enough to find a folder; the result is empty only when
// both are missing. Without unique the path is returned without testing that it exists, so a
// caller that wants to write there has to create it.
std::string ImageService::GetDerivedImagesOutputFolder(const std::string& subFolder, bool unique) {
  return RunGuarded<std::string>(
      &myStatus, Ids::Undefined, Source("GetDerivedImagesOutputFolder"), std::string(), [&] {
        const std::string home = HomeFolder();
        const std::string property = IsInitDone()
                                         ? definition_->GetServiceProperty(
                                               ServiceProperty::ServiceDefDerivedImagesOutputFolder)
                                         : std::string();
        if (home.empty() && Util::chopSpaces(property).empty()) return std::string();
        const std::string folder =
            ServiceFolderStructure::DerivedImagesFolder(home, property, subFolder);
        if (!unique) return folder;
        return ServiceEditorUtility::GetUniqueSubFolder(folder, true, &myStatus);
      });
}

// *service is set to null before anything else can fail, so after a false result the caller does
// not see an old pointer. The client object comes from the owner, so a service opened without a
// workspace cannot use this.
bool ImageService::OpenQvxImageService(QUARLO::Veldra::ClientLib::IQvxImageService** service,
                                       const std::string& source,
                                       const std::string& initProperties) {
  myStatus.Clear(Source("OpenQvxImageService"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (service == nullptr) return false;
    *service = nullptr;
    if (!Guard()) return false;
    const std::shared_ptr<IImageServiceOwner> owner = OwnerFor("OpenQvxImageService");
    if (!owner) return false;
    QUARLO::Veldra::ClientLib::IQvxClientObject* client = owner->ServiceClientObject(myStatus);
    if (client == nullptr) return false;
    QUARLO::Veldra::ClientLib::IQvxImageService* opened = nullptr;
    client->OpenImageService(source, initProperties, &opened);
    // Success is judged by the returned pointer. On failure the client's own status text becomes
    // the detail of the item.
    if (opened == nullptr) {
      std::string text;
      client->get_Status(&text);
      myStatus.Append(Ids::OpenService, "Could not open the image service '" + source + "'.", "",
                      text);
      return false;
    }
    *service = opened;
    return true;
  });
}

// ---- Adding rasters ---------------------------------------------------------------------------

namespace {

namespace RPDef = QUARLO::Veldra::RPDefGenerator;
using QUARLO::Veldra::GeneralUtility::SystemUtility;
using QUARLO::Veldra::GeneralUtility::XmlUtility;

// "{0}"-style message of a table key or of a literal pattern.
std::string Literal(const std::string& pattern, const std::string& value) {
  return FormatText(pattern, {value});
}

// The validator's items appended to a status, in order.
void AppendValidatorStatus(const RPDef::IValidator& validator, IStatus& status) {
  for (const auto& [id, message] : validator.StatusItems()) status.Append(id, message, "", "");
}

// A number text of a definition read in English form and written with a dot (0 when unreadable).
std::string EnglishNumber(const std::string& text) {
  return ServiceEditorUtility::ToStringWithDot(
      StringUtility::ToDoubleFromEnglishLocale(Util::chopSpaces(text), 0));
}

// Type names other than "Double" and "Integer", blank ones included, become string fields, so an
// unknown type still gives a column that can take the text.
Selv::FieldType FieldTypeOf(const std::string& text) {
  if (SameText(Util::chopSpaces(text), "Double")) return Selv::FieldType::kDouble;
  if (SameText(Util::chopSpaces(text), "Integer")) return Selv::FieldType::kInteger;
  return Selv::FieldType::kString;
}

constexpr const char* kDerivedTile = "DerivedTile";
constexpr const char* kServiceOverview = "ServiceOverview";

}  // namespace

// State of one AddRaster run.
struct ImageService::AddRun {
  Selv::FeatureClassPtr footprintClass;
  Selv::InsertCursorPtr cursor;
  // One buffer serves all rows of the run. Geometry and attributes are overwritten before each
  // insert, so a field filled for one raster but not for the next would keep the old value.
  Selv::FeaturePtr buffer;
  std::string prj;
  std::string outputFolder;  // made on the first generated entry
  bool seamlinesTried = false;
  Selv::FeatureClassPtr seamlineClass;
  // Lower-case names of the raster types already handled in this run, so that each type's metadata
  // fields are merged once.
  std::set<std::string> rasterTypes;
  // Seconds spent in each step, summed over all entries, for the summary line that AddRaster logs.
  double validation = 0, footprints = 0, geometries = 0, attributes = 0, inserts = 0;
};

// Merges the metadata fields of a raster type into the footprint table definition in memory, then
// writes the merged list into the service definition and saves it. It changes the definition and
// not the rows or columns of an open table. AddOneRaster ignores the result, so a failure here
// does not refuse the raster.
bool ImageService::UpdateWithMetadataTPDef(const std::string& rasterType) {
  return RunGuarded<bool>(&myStatus, Ids::Undefined, Source("UpdateWithMetadataTPDef"), false, [&] {
    if (!Guard()) return false;
    if (Util::chopSpaces(rasterType).empty()) {
      ServiceEditorUtility::LogStatus(
          nullptr, "Failed to update Metadata fields as the raster type is not available.");
      return false;
    }
    // The generator of the type (the owner's, for this service) gives the table definition of
    // its metadata fields.
    const std::shared_ptr<IImageServiceOwner> owner = OwnerFor("UpdateWithMetadataTPDef");
    // shared_from_this needs the service to be owned by a shared_ptr, as OpenServiceFile arranges;
    // on an object held otherwise it throws.
    const std::unique_ptr<RPDef::IRPDefGenerator> generator =
        owner ? owner->RasterTypeGenerator(shared_from_this(), rasterType, myStatus) : nullptr;
    if (!generator) {
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    const std::string metadata = generator->GetProperty("MetadataTPDef");
    if (Util::chopSpaces(metadata).empty()) return false;
    pugi::xml_document fields;
    if (!fields.load_buffer(metadata.data(), metadata.size(),
                            pugi::parse_default & ~pugi::parse_doctype)) {
      return false;
    }
    for (const pugi::xpath_node& node : fields.select_nodes("//Fields/Field")) {
      TableFieldDefinition field;
      for (pugi::xml_node property : node.node().children("Property")) {
        // The property elements are told apart by their Index attribute: 0 is the name, 1 the
        // type, 2 the length and 19 the kind. A missing attribute reads as -1 and matches none of
        // them, so the field keeps its default for it.
        const int index = property.attribute("Index").as_int(-1);
        const std::string text = Util::chopSpaces(property.text().get());
        if (index == 0) field.name = text;
        if (index == 1) field.type = FieldTypeOf(text);
        if (index == 2) field.length = StringUtility::ToLong(text, 0);
        if (index == 19) field.kind = text;
      }
      // A field without a name is passed over, and the remaining fields are still merged.
      if (!Util::chopSpaces(field.name).empty()) footprintTable_->AddField(field);
    }
    // The merged fields become the footprint table's fields in the definition.
    pugi::xml_document merged;
    const std::string fieldsXml = footprintTable_->GetFieldsXml();
    if (!merged.load_buffer(fieldsXml.data(), fieldsXml.size())) return false;
    const pugi::xml_node root = merged.select_node("//Fields").node();
    if (!root) return false;
    // SetInnerXml is given a path below the document root, so the root name and the separator
    // after it are cut off. With a root "Doc" and a table path "Doc/Tables/T", substr(4) leaves
    // "Tables/T". The table constant therefore has to begin with DocumentRoot.
    const std::string tablePath =
        std::string(ServiceFolderStructure::FootprintTableDefinition)
            .substr(std::string(ServiceFolderStructure::DocumentRoot).size() + 1);
    definition_->GetStatus().Clear();
    if (!definition_->SetInnerXml(tablePath + "/Fields", XmlUtility::InnerXml(root))) {
      myStatus.Append(definition_->GetStatus());
      return false;
    }
    if (definition_->Save(filePath_)) return true;
    myStatus.Append(definition_->GetStatus());
    return false;
  });
}

// Takes one entry through definition path, validation, footprint row, seamline row and metadata
// fields, writing reasons to the entry's own status. Seamline and metadata come after the
// footprint row and do not decide the result: a raster without a seamline still counts as added.
bool ImageService::AddOneRaster(AddRun& run, const RasterEntry& entry, uint32_t index,
                                IStatus& status) {
  const std::string source = entry.SourceItem;
  const std::string trimmed = Util::chopSpaces(source);
  if (trimmed.empty()) {
    status.Append(Ids::EmptyRPDefFilePath, ResMan::GetString("ImageService.EmptyRPDefFilePath"), "",
                  "");
    return false;
  }
  if (!entry.Enabled) {
    status.Append(Ids::RPDefEntryNotEnabled, Literal("Could not add Raster '{0}'.", source), "",
                  entry.Status);
    return false;
  }
  const std::string rasterId = ServiceEditorUtility::GetUniqueRasterId(index, &status);
  const std::string notAdded = Literal("Could not add Raster '{0}'. ", source);
  bool generated = false;
  const std::optional<std::string> rpdefPath =
      EntryDefinitionPath(run, entry, rasterId, notAdded, status, generated);
  if (!rpdefPath) return false;
  if (!ServiceEditorUtility::IsExistingFile(*rpdefPath)) {
    status.Append(Ids::FileNotFound, Message("ServiceEditor.FileNotFound", {*rpdefPath}), "", "");
    return false;
  }
  RPDef::RPDefDocument* document = ValidateEntryDefinition(run, *rpdefPath, trimmed, status);
  if (document == nullptr) return false;
  document->Select();
  if (!InsertFootprintRow(run, *document, rasterId, *rpdefPath, notAdded, status)) return false;
  AddSeamlineRow(run, *document, rasterId);
  const std::string rasterType = document->GetGroupProperty(RPDef::GroupProperty::GeneratorName);
  // insert reports true only the first time a type name, ignoring case, appears in this run. A
  // hundred rasters of one type thus cause one metadata merge and one extra save.
  if (run.rasterTypes.insert(Util::StringUtility::toLower(rasterType)).second) {
    UpdateWithMetadataTPDef(rasterType);
  }
  // Validation may have updated the document, so a file written by this run is saved again with
  // that state. A definition file that the user named as the source is not rewritten by this step.
  if (generated && !document->Save(*rpdefPath)) {
    status.Append(Ids::FailedToLoadRpdef, notAdded, "", document->Error());
    return false;
  }
  return true;
}

// A source that is itself a definition file is used where it lies. For other sources the XML
// carried by the entry is written to a file named after the raster id, because the validator takes
// a file path. generated becomes true only in that second case and allows AddOneRaster to save the
// file again.
std::optional<std::string> ImageService::EntryDefinitionPath(AddRun& run, const RasterEntry& entry,
                                                             const std::string& rasterId,
                                                             const std::string& notAdded,
                                                             IStatus& status, bool& generated) {
  const std::string trimmed = Util::chopSpaces(entry.SourceItem);
  if (SameText(ExtensionOf(trimmed), ServiceFolderStructure::RPDefExtension)) return trimmed;
  if (Util::chopSpaces(entry.RPDefXml).empty()) {
    status.Append(Ids::EmptyGeneratedRPDefXml, notAdded, "",
                  "The generated RPDef Xml is empty. Please make sure that an RPDef Xml is "
                  "properly created by the respective RPDefGenerator.");
    return std::nullopt;
  }
  // The folder is requested only when the first entry needs it, so a run over existing definition
  // files leaves no empty folder behind. Later entries find it in run and share it.
  if (run.outputFolder.empty()) run.outputFolder = GetGenRPDefOutputFolder(true);
  if (run.outputFolder.empty()) {
    status.Append(Ids::EmptyRPDefOutputFolder, notAdded, "",
                  "The output folder for generating RPDef files is not specified. Please "
                  "specify a valid output folder in Service properties dialog.");
    return std::nullopt;
  }
  if (!Exists(run.outputFolder) && !Util::CreateDirectoryTree(run.outputFolder)) {
    status.Append(Ids::CreateDirFailed, notAdded, "",
                  Literal("Failed to create the directory '{0}'", run.outputFolder));
    return std::nullopt;
  }
  const std::string path = ServiceEditorUtility::GetRasterFilePathBasedOnRasterId(
      rasterId, run.outputFolder, "RPDef", &status);
  if (!XmlUtility::SaveXmlStringToFile(entry.RPDefXml, path, &status)) return std::nullopt;
  generated = true;
  return path;
}

// Leaves the validator holding the results of this entry: InsertFootprintRow and AddSeamlineRow
// read the footprint and the seamline from the same object, so no other definition may be
// validated in between. Callers use the returned document without deleting it. Null means failure,
// with the reasons in the status.
RPDef::RPDefDocument* ImageService::ValidateEntryDefinition(AddRun& run,
                                                            const std::string& rpdefPath,
                                                            const std::string& source,
                                                            IStatus& status) {
  RPDef::IValidator& validator = *rasterValidator_;
  const int64_t ticks = SystemUtility::GetTicks();
  validator.SetProperty("FixPixelType", "true");
  validator.SetProperty("CleanFootprint", "true");
  validator.SetProperty("ResolveVariables", "false");
  const int validated = validator.Validate(rpdefPath);
  run.validation += SystemUtility::GetDuration(ticks);
  // Only -1 counts as a failed validation here. With other results the document decides, and a
  // missing one is a failure too.
  if (validated == -1) {
    status.Append(Ids::ValidateRPDefFailed,
                  Literal("Validation failed on the Raster Dataset '{0}'.", source), "",
                  Literal("The respective Raster Process Definition file is available at '{0}'.",
                          Util::chopSpaces(rpdefPath)));
    AppendValidatorStatus(validator, status);
    return nullptr;
  }
  RPDef::RPDefDocument* document = validator.GetUpdatedRasterDocument();
  if (document == nullptr) AppendValidatorStatus(validator, status);
  return document;
}

// Fills the run's shared buffer with geometry and attributes and inserts it. A raster without a
// usable footprint is refused before the insert, so the table does not get a row without a shape.
// The time of each step is added to the totals in run.
bool ImageService::InsertFootprintRow(AddRun& run, RPDef::RPDefDocument& document,
                                      const std::string& rasterId, const std::string& rpdefPath,
                                      const std::string& notAdded, IStatus& status) {
  RPDef::IValidator& validator = *rasterValidator_;
  int64_t ticks = SystemUtility::GetTicks();
  const std::string footprint = validator.GetTransformedFootprint();
  run.footprints += SystemUtility::GetDuration(ticks);
  if (Util::chopSpaces(footprint).empty()) {
    status.Append(Ids::FailedToGetTransformedFootprint, notAdded, "",
                  "Failed to get the transformed footprint.");
    return false;
  }
  ticks = SystemUtility::GetTicks();
  const bool shaped =
      SelvUtility::UpdateFeatureBufferGeometry(run.buffer.get(), footprint, run.prj, &status);
  run.geometries += SystemUtility::GetDuration(ticks);
  if (!shaped) {
    status.Append(Ids::AddFeatureGeometryFailed, notAdded, "",
                  "Failed to update the feature geometry. Invalid shape.");
    return false;
  }
  // The keys are the field names of the footprint table. The source is stored relative to the home
  // folder, so a service folder that is moved as a whole still finds its definitions through
  // GetRasterSourceFieldValue. The pixel sizes are written with a dot whatever the locale.
  Hashtable values{
      {RasterSourceFieldName(), GetRelativePath("", rpdefPath)},
      {"RasterID", rasterId},
      {"RasterName", document.GetGroupProperty(RPDef::GroupProperty::Name)},
      {"LoPS", EnglishNumber(document.GetGroupProperty(RPDef::GroupProperty::LoPixelSize))},
      {"HiPS", EnglishNumber(document.GetGroupProperty(RPDef::GroupProperty::HiPixelSize))},
      {"RasterType", document.GetGroupProperty(RPDef::GroupProperty::GeneratorName)},
      {"StatusId", document.GetGroupProperty(RPDef::GroupProperty::StatusId)},
      {"StatusMsg", document.GetGroupProperty(RPDef::GroupProperty::StatusMsg)}};
  ticks = SystemUtility::GetTicks();
  SelvUtility::UpdateFeatureAttributes(run.buffer.get(), &values);
  run.attributes += SystemUtility::GetDuration(ticks);
  ticks = SystemUtility::GetTicks();
  std::string error;
  const int64_t oid = run.cursor->InsertFeature(*run.buffer, &error);
  run.inserts += SystemUtility::GetDuration(ticks);
  // A row the footprint table refused is a raster not added.
  if (oid < 0) {
    status.Append(Ids::AddRaster, notAdded, "", error);
    return false;
  }
  return true;
}

// Works on a best-effort basis: it returns nothing, and a seamline that cannot be stored does not
// refuse the raster. CreateLayer may create the seamline shapefile here, and its items go to
// myStatus and not to the entry's status.
void ImageService::AddSeamlineRow(AddRun& run, RPDef::RPDefDocument& document,
                                  const std::string& rasterId) {
  const std::string seamline = rasterValidator_->GetTransformedSeamline();
  if (Util::chopSpaces(seamline).empty()) return;
  // The seamline table is looked up once per run; without a "RasterId" field it takes no rows.
  if (!run.seamlinesTried) {
    // Set before the attempt, so a lookup that fails is not repeated for each further raster.
    run.seamlinesTried = true;
    const Selv::FeatureLayerPtr layer = CreateLayer(true);
    Selv::FeatureClassPtr seamlineClass = layer ? layer->FeatureClass() : nullptr;
    if (seamlineClass && seamlineClass->FindField("RasterId") >= 0) {
      run.seamlineClass = seamlineClass;
    }
  }
  if (!run.seamlineClass) return;
  Selv::FeaturePtr feature = run.seamlineClass->CreateFeature();
  QUARLO::Veldra::GeneralUtility::Status ignored;
  if (!feature || !SelvUtility::UpdateFeatureGeometry(feature.get(), seamline, run.prj, &ignored)) {
    return;
  }
  const std::string rasterType = document.GetGroupProperty(RPDef::GroupProperty::GeneratorName);
  // Seamline type, feather width and unit come from the definition, else from the service;
  // derived rasters are not feathered.
  std::string seamlineType = document.GetGroupProperty(RPDef::GroupProperty::SeamlineType);
  if (Util::chopSpaces(seamlineType).empty()) {
    seamlineType = definition_->GetServiceProperty(ServiceProperty::ServiceDefSeamlineType);
  }
  std::string featherWidth = document.GetGroupProperty(RPDef::GroupProperty::FeatherWidth);
  const std::string featherTrimmed = Util::chopSpaces(featherWidth);
  // Blank, unreadable and zero widths all count as not given. A width of "0" on an ordinary raster
  // is replaced by the service's width, while on a DerivedTile it becomes "0.0". A width other
  // than zero in the definition is kept.
  if (featherTrimmed.empty() || StringUtility::ToDoubleFromEnglishLocale(featherTrimmed, 0) == 0) {
    featherWidth = SameText(rasterType, kDerivedTile) || SameText(rasterType, kServiceOverview)
                       ? "0.0"
                       : definition_->GetServiceProperty(ServiceProperty::ServiceDefFeatherWidth);
  }
  std::string featherUnit = document.GetGroupProperty(RPDef::GroupProperty::FeatherWidthUnit);
  if (Util::chopSpaces(featherUnit).empty()) {
    featherUnit = definition_->GetServiceProperty(ServiceProperty::ServiceDefFeatherWidthUnit);
  }
  Hashtable seamlineValues{{"RasterID", rasterId},
                           {"RasterName", document.GetGroupProperty(RPDef::GroupProperty::Name)},
                           {"SLType", seamlineType},
                           {"FeatherW", EnglishNumber(featherWidth)},
                           {"FeatherWU", featherUnit}};
  SelvUtility::UpdateFeatureAttributes(feature.get(), &seamlineValues);
  (void)feature->Store();
}

// Returns kAddRasterNotStarted when something the whole run needs is missing,
// kAddRasterSomeNotAdded when an entry was refused or the final save failed, and
// kAddRasterAllAdded otherwise, also for a null or empty list. Refused entries are kept with their
// reasons in unAddedRasters_, which is emptied at the start of each run.
int ImageService::AddRaster(const std::vector<RasterEntry>* entries) {
  myStatus.Clear(Source("AddRaster"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", kAddRasterNotStarted, [&]() -> int {
    if (!Guard()) return kAddRasterNotStarted;
    unAddedRasters_.clear();
    if (entries == nullptr || entries->empty()) return kAddRasterAllAdded;
    const int64_t start = SystemUtility::GetTicks();

    AddRun run;
    run.prj = definition_->GetServiceProperty(ServiceProperty::ServiceSrs);
    // Geometries are written with the service's reference, so without one no entry could succeed.
    // It is checked once here instead of failing for each entry.
    if (Util::chopSpaces(run.prj).empty()) {
      myStatus.Append(Ids::EmptyServiceSrs, ResMan::GetString("ImageService.EmptyServiceSrs"), "",
                      ResMan::GetString("ImageService.EmptyServiceSrs.Details"));
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return kAddRasterNotStarted;
    }
    if (!ServiceEditorUtility::IsExistingFile(footprintPath_)) {
      myStatus.Append(Ids::FootprintFileNotFound,
                      Message("ImageService.FootprintFileNotFound", {footprintPath_}), "",
                      ResMan::GetString("ServiceEditor.InternalError"));
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return kAddRasterNotStarted;
    }
    const std::shared_ptr<IServiceGroupLayer> group = ServiceLayer();
    const Selv::FeatureLayerPtr layer = group ? group->FootprintLayer() : nullptr;
    if (!layer) {
      myStatus.Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"),
                      "", "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return kAddRasterNotStarted;
    }
    run.footprintClass = layer->FeatureClass();
    if (!run.footprintClass) {
      myStatus.Append(Ids::InvalidFootprintFeatureClass,
                      ResMan::GetString("ServiceEditor.InvalidFootprintFeatureClass"), "", "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return kAddRasterNotStarted;
    }
    // The validator is created once and reused by later runs, but it is initialised each time
    // because the definition may have changed since.
    if (!rasterValidator_) rasterValidator_ = RPDef::CreateValidator();
    if (!rasterValidator_->Init(definition_->GetXml())) {
      myStatus.Append(Ids::RPDefValidatorInitFailed,
                      ResMan::GetString("ImageService.RPDefValidatorInitFailed"), "", "");
      AppendValidatorStatus(*rasterValidator_, myStatus);
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return kAddRasterNotStarted;
    }
    run.cursor = run.footprintClass->Insert();
    run.buffer = run.cursor ? run.cursor->CreateFeatureBuffer() : nullptr;
    if (!run.cursor || !run.buffer) {
      myStatus.Append(Ids::InvalidFootprintFeatureClass,
                      ResMan::GetString("ServiceEditor.InvalidFootprintFeatureClass"), "", "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return kAddRasterNotStarted;
    }

    int result = kAddRasterAllAdded;
    const size_t count = entries->size();
    for (size_t i = 0; i < count; ++i) {
      // Counts the entries finished before this one: four entries report 0, 25, 50 and 75. A
      // handler should not wait for 100.
      const double progress = static_cast<double>(i) / static_cast<double>(count) * 100.0;
      // Working on a copy leaves the caller's list unchanged, although a refused entry has its
      // status text overwritten before it is kept.
      RasterEntry copy = (*entries)[i].Copy();
      // Each entry gets a status of its own, so its stored text and its progress event carry only
      // its own reasons. These are added to myStatus afterwards.
      QUARLO::Veldra::GeneralUtility::Status entryStatus;
      entryStatus.Clear(Source("AddRaster"));
      if (AddOneRaster(run, copy, static_cast<uint32_t>(i), entryStatus)) {
        addRasterArgs_.Fill(progress, true, nullptr);
        addRasterProgressing_.Raise(this, addRasterArgs_);
        continue;
      }
      copy.Status = entryStatus.ToTextString();
      unAddedRasters_.push_back(copy);
      myStatus.Append(entryStatus);
      // entryStatus ends with this pass of the loop, so handlers should read it during the event
      // and not keep a reference to it.
      addRasterArgs_.Fill(progress, false, &entryStatus);
      addRasterProgressing_.Raise(this, addRasterArgs_);
      result = kAddRasterSomeNotAdded;
    }

    // Rows still pending are written and the cursor and buffer released before the index is
    // rebuilt, so the rebuild sees all new rows and no insert cursor is left open on the table.
    run.cursor->Flush();
    run.cursor.reset();
    run.buffer.reset();
    run.footprintClass->Flush();
    std::string indexError;
    // A failed rebuild is reported and logged, but the rows are already in the table, so the
    // result does not change.
    if (!run.footprintClass->RebuildSpatialIndex(&indexError)) {
      myStatus.Append(Ids::FailedToCalculateSpatialIndex,
                      ResMan::GetString("ImageService.FailedToCalculateSpatialIndex"), "",
                      indexError);
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    }
    run.footprintClass->UpdateExtent();
    // A definition that could not be saved turns even a complete run into kAddRasterSomeNotAdded,
    // so that result can occur with unAddedRasters_ empty.
    if (!SetBuildFlagsAndSave()) result = kAddRasterSomeNotAdded;

    char summary[256];
    // The numbers are the count of entries, the total seconds, and then the seconds for
    // validation, footprints, geometries, attributes and inserts.
    std::snprintf(summary, sizeof summary,
                  "SummaryAddRPDefs|%lu|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf",
                  static_cast<unsigned long>(count), SystemUtility::GetDuration(start),
                  run.validation, run.footprints, run.geometries, run.attributes, run.inserts);
    ServiceEditorUtility::LogStatus(nullptr, std::string(summary));
    if (result != kAddRasterAllAdded) ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    return result;
  });
}

// The file path has to be set first, because SetServiceDefinition derives the home folder and the
// shapefile paths from it and may save back to it. The path stays set when loading fails.
bool LoadServiceDefinitionFile(IImageService& service, const std::string& path, IStatus& status) {
  service.SetFilePath(path);
  std::string text;
  {
    // Binary mode hands the bytes on unchanged, without newline conversion. A file that cannot be
    // opened leaves the text empty and is refused below just like an empty file.
    std::ifstream in(QUARLO::Veldra::Platform::ToOsPath(path), std::ios::binary);
    std::ostringstream content;
    if (in) content << in.rdbuf();
    text = content.str();
  }
  pugi::xml_document document;
  Status loadStatus;
  if (text.empty() ||
      !QUARLO::Veldra::GeneralUtility::XmlUtility::LoadXml(text, document, &loadStatus)) {
    status.Prepend(ServiceEditorWorkspaceIds::XmlNotValid,
                   Message("ServiceEditor.XmlNotValid", {StringUtility::ShrinkForDisplay(path)}),
                   "", "");
    return false;
  }
  // Reasons for a refusal at this point are in the service's own status and not in the one passed
  // in; OpenServiceFile copies them over.
  return service.SetServiceDefinition(text);
}

// Returns null with the reasons in the status when the file is missing, Init fails or the
// definition is refused. The service is created as a shared_ptr because UpdateWithMetadataTPDef
// calls shared_from_this.
std::shared_ptr<IImageService> OpenServiceFile(const std::string& path,
                                               const std::shared_ptr<IImageServiceOwner>& owner,
                                               IStatus& status) {
  if (!ServiceEditorUtility::IsExistingFile(path)) {
    status.Append(ServiceEditorWorkspaceIds::VelxDefFileNotFound,
                  ResMan::GetString("ServiceEditorWorkspace.OpenServiceFailed"), "",
                  Message("ServiceEditor.FileNotFound", {path}));
    ServiceEditorUtility::LogStatus(nullptr, &status);
    return nullptr;
  }
  auto service = std::make_shared<ImageService>();
  if (!service->Init(owner) || !LoadServiceDefinitionFile(*service, path, status)) {
    // The service is destroyed when this returns, so its items have to be copied first. After a
    // successful load, items such as a failed follow-up save stay in the service's own status.
    status.Append(service->GetStatus());
    return nullptr;
  }
  return service;
}

}  // namespace Editora
