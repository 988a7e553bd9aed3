/*
 * Builds the paths, ids, dates and keys of image services, deletes a service's files, and wraps
 * editing, indexing and boundary lookup on feature classes. Many methods run their body as a
 * lambda through RunGuarded, which gets the status, an id, a source name and the fallback result;
 * problems the body detects itself are appended to the status only when one was given. File-name
 * stamps share one clock reading helper and the same separator and dot helpers, so folders and
 * extensions may be passed with or without them. An edit session is a pair: StartEditing returns
 * the workspace that the caller later hands to StopEditing. Likewise, SetEnglishLocale returns the
 * culture to give back to SetCurrentLocale.
 */
#include "servicemodel/service_editor_utility.h"

#include <sys/time.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <pugixml.hpp>

#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/selv_utility.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"

namespace Editora {

namespace {

namespace fs = std::filesystem;
using QUARLO::Veldra::GeneralUtilityLib::chopSpaces;
using QUARLO::Veldra::GeneralUtilityLib::FileExists;

// The status id handed to every RunGuarded call below; errors the bodies recognise themselves are
// appended under their own, more specific ids.
constexpr uint32_t kCatchAll = ServiceEditorUtilityIds::Undefined;

// Calendar fields and milliseconds taken from one clock reading, so that a stamp never combines
// the second of one instant with the milliseconds of another.
struct LocalNow {
  struct tm local {};
  int milliseconds = 0;
};

// The microseconds are cut, not rounded: 42999 gives 42, and the result stays in 0 to 999, which
// fits the three-digit fields of the callers. localtime_r fills the caller's own struct, so
// concurrent calls do not share the static buffer that localtime uses.
LocalNow Now() {
  LocalNow now;
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  const time_t seconds = tv.tv_sec;
  localtime_r(&seconds, &now.local);
  now.milliseconds = static_cast<int>(tv.tv_usec / 1000);
  return now;
}

// strftime returns 0 when the text does not fit into the 64 bytes, which would make the result
// empty. The longest format used here yields 19 characters; check the size before adding a longer
// one.
std::string Strf(const char* format, const struct tm& local) {
  char buffer[64];
  const size_t n = std::strftime(buffer, sizeof buffer, format, &local);
  return std::string(buffer, n);
}

// An empty folder stays empty, so that appending a file name gives a relative path and not one at
// the root. The added separator is a backslash whatever the platform; the file system calls below
// therefore convert paths with ToOsPath first.
std::string WithSeparator(const std::string& folder) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder;
  return folder + "\\";
}

// Accepts "tif" and ".tif" alike and gives ".tif" for both; an empty extension stays empty, so no
// lone dot ends up at the end of a file name.
std::string WithDot(const std::string& extension) {
  if (extension.empty() || extension[0] == '.') return extension;
  return "." + extension;
}

// A path that does not exist counts as removed, so callers can list optional files without testing
// for them. Errors come back through the error code instead of as file system exceptions. A folder
// with content needs recursive set, because fs::remove deletes only files and empty folders.
bool RemovePath(const std::string& path, bool recursive) {
  std::error_code ec;
  const fs::path os = QUARLO::Veldra::Platform::ToOsPath(path);
  if (!fs::exists(os, ec)) return true;
  if (recursive) {
    fs::remove_all(os, ec);
  } else {
    fs::remove(os, ec);
  }
  return !ec;
}

// Removes the files of a shapefile set (shp, shx, dbf, prj and the index and code page files).
bool DeleteShapefileSet(const std::string& shpPath) {
  bool ok = true;
  for (const char* ext : {"shp", "shx", "dbf", "prj", "cpg", "sbn", "sbx"}) {
    // The removal stands before "&& ok" on purpose: with the operands swapped, short-circuiting
    // would skip all remaining files after the first failure.
    ok =
        RemovePath(QUARLO::Veldra::GeneralUtilityLib::StringUtility::replaceExtension(shpPath, ext),
                   false) &&
        ok;
  }
  return ok;
}

// Created once on first use and kept for the life of the process, because a thread may still have
// the handle installed through uselocale. The "C" locale writes numbers with a dot and without
// digit grouping. The handle is 0 when newlocale fails, which SetEnglishLocale checks.
locale_t EnglishLocale() {
  static locale_t english = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return english;
}

}  // namespace

// The reporter argument is ignored; the text goes to the global reporter. False means there was no
// status to report.
bool ServiceEditorUtility::LogStatus(QUARLO::Veldra::Global::IReporter*, const IStatus* status) {
  return RunGuarded<bool>(nullptr, kCatchAll, "", false, [&] {
    if (status == nullptr) return false;
    QUARLO::Veldra::Global::GetGlobalReporter()->ReportText(status->ToString().c_str());
    return true;
  });
}

// Blank text is not reported and gives false. Otherwise the text is passed on untrimmed, since
// chopSpaces serves only for the test.
bool ServiceEditorUtility::LogStatus(QUARLO::Veldra::Global::IReporter*, const std::string& text) {
  return RunGuarded<bool>(nullptr, kCatchAll, "", false, [&] {
    if (chopSpaces(text).empty()) return false;
    QUARLO::Veldra::Global::GetGlobalReporter()->ReportText("ServiceEditorCore", text.c_str());
    return true;
  });
}

// Normalises a folder as typed by a user: "C:\Data\Ortho\" loses its trailing separator and
// becomes "C:\Data\Ortho.VelxDef". Blank input gives "", which callers must treat as no folder.
// Nothing is looked up on disk.
std::string ServiceEditorUtility::GetValidServiceHomeFolder(const std::string& path,
                                                            IStatus* status) {
  return RunGuarded<std::string>(
      status, kCatchAll, "Editora.ServiceEditorUtility.GetValidServiceHomeFolder", "", [&] {
        std::string folder = chopSpaces(path);
        if (folder.empty()) return std::string();
        // Separators must go first, otherwise the last path part would be empty and the extension
        // would be added behind the separator. The size test keeps a path that is only a separator
        // from becoming empty.
        while (folder.size() > 1 && (folder.back() == '\\' || folder.back() == '/')) {
          folder.pop_back();
        }
        const size_t separator = folder.find_last_of("\\/");
        const std::string name =
            separator == std::string::npos ? folder : folder.substr(separator + 1);
        // Any dot in the last path part counts as an extension, so "Ortho.v2" stays as it is. Dots
        // in parent folders do not count: "C:\a.b\Ortho" still gets ".VelxDef".
        if (name.find('.') == std::string::npos) {
          folder += ServiceFolderStructure::ServiceFolderExtension;
        }
        return folder;
      });
}

// Removes the known files of a service, not the home folder itself or other files in it. The
// results of the single removals are not collected: true means that a home folder path could be
// formed, false that the input was blank.
bool ServiceEditorUtility::DeleteImageService(const std::string& folder, IStatus* status) {
  return RunGuarded<bool>(
      status, kCatchAll, "Editora.ServiceEditorUtility.DeleteImageService", false, [&] {
        // The folder gets the same normalisation as elsewhere, so "C:\Data\Ortho" deletes inside
        // "C:\Data\Ortho.VelxDef", for example "ImageService.VelxDef" and "ImageService.VelxCDef"
        // there.
        const std::string home = GetValidServiceHomeFolder(folder, status);
        if (home.empty()) return false;
        const std::string base = WithSeparator(home);
        const std::string definition = std::string(ServiceFolderStructure::DefinitionFileName);
        RemovePath(base + definition + ServiceFolderStructure::DefinitionFileExtension, false);
        RemovePath(base + definition + ServiceFolderStructure::CompiledFileExtension, false);
        for (const char* shp :
             {ServiceFolderStructure::FootprintFileName, ServiceFolderStructure::SeamlineFileName,
              ServiceFolderStructure::BoundaryFileName}) {
          DeleteShapefileSet(base + shp);
        }
        // The scripts folder is the one item removed with everything in it, whatever the files are
        // called.
        RemovePath(base + ServiceFolderStructure::ScriptsFolderName, true);
        return true;
      });
}

// Names the sub-folder after the local time, for example "2024-03-05T14.07.09", with dots because
// Windows does not allow colons in file names. The result is "" for a blank parent or when the
// folder cannot be created. Without create the name is only proposed, and nothing reserves it on
// disk.
std::string ServiceEditorUtility::GetUniqueSubFolder(const std::string& parent, bool create,
                                                     IStatus* status) {
  return RunGuarded<std::string>(
      status, kCatchAll, "Editora.ServiceEditorUtility.GetUniqueSubFolder", "", [&] {
        if (chopSpaces(parent).empty()) return std::string();
        const LocalNow now = Now();
        std::string folder = WithSeparator(parent) + Strf("%Y-%m-%dT%H.%M.%S", now.local);
        if (FileExists(folder)) {
          char ms[8];
          std::snprintf(ms, sizeof ms, ".%03d", now.milliseconds);
          folder += ms;
        }
        if (create && !FileExists(folder) &&
            !QUARLO::Veldra::GeneralUtilityLib::CreateDirectoryTree(folder)) {
          return std::string();
        }
        return folder;
      });
}

// Twelve digits of date and time, three of milliseconds and five for the counter, 20 characters in
// all. For example 2024-03-05 14:07:09, 42 ms and counter 7 give "24030514070904200007". The
// counter is reduced modulo 10000 before padding, so 12345 appears as "02345". Taking the time as
// an argument makes the result independent of the clock.
std::string ServiceEditorUtility::FormatRasterId(const struct tm& local, int milliseconds,
                                                 uint32_t counter) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s%03d%05u", Strf("%y%m%d%H%M%S", local).c_str(),
                milliseconds % 1000, counter % 10000);
  return buffer;
}

// The counter is the caller's means of telling apart ids made within the same millisecond; this
// method keeps no count of its own.
std::string ServiceEditorUtility::GetUniqueRasterId(uint32_t counter, IStatus* status) {
  return RunGuarded<std::string>(status, kCatchAll,
                                 "Editora.ServiceEditorUtility.GetUniqueRasterId", "", [&] {
                                   const LocalNow now = Now();
                                   return FormatRasterId(now.local, now.milliseconds, counter);
                                 });
}

std::string ServiceEditorUtility::GetRasterFilePathBasedOnRasterId(const std::string& rasterId,
                                                                   const std::string& folder,
                                                                   const std::string& extension,
                                                                   IStatus* status) {
  return RunGuarded<std::string>(
      status, kCatchAll, "Editora.ServiceEditorUtility.GetRasterFilePathBasedOnRasterId", "", [&] {
        std::string id = chopSpaces(rasterId);
        // A blank id is replaced by a fresh one with counter 1, so the file name is never just the
        // extension. The caller does not get that id back except as part of the path.
        if (id.empty()) id = GetUniqueRasterId(1, status);
        return WithSeparator(folder) + id + WithDot(extension);
      });
}

// Here the counter leads, so names sort by counter first and by time second: counter 7 at
// 2024-03-05 14:07:09, 42 ms with "tif" gives "00007-20240305-140709042.tif". The disk is not
// searched for an existing file of that name.
std::string ServiceEditorUtility::GetUniqueRasterFilePath(uint32_t counter,
                                                          const std::string& folder,
                                                          const std::string& extension,
                                                          IStatus* status) {
  return RunGuarded<std::string>(
      status, kCatchAll, "Editora.ServiceEditorUtility.GetUniqueRasterFilePath", "", [&] {
        const LocalNow now = Now();
        char buffer[96];
        std::snprintf(buffer, sizeof buffer, "%05u-%s%03d", counter % 10000,
                      Strf("%Y%m%d-%H%M%S", now.local).c_str(), now.milliseconds);
        return WithSeparator(folder) + buffer + WithDot(extension);
      });
}

std::string ServiceEditorUtility::GetCommonXadefFolder() {
  return RunGuarded<std::string>(nullptr, kCatchAll, "", "", [] {
    return QUARLO::Veldra::GeneralUtility::SystemUtility::GetSpecialFolderPath(0);
  });
}

bool ServiceEditorUtility::IsRPDefPath(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  // The last dot must lie behind the last separator to start an extension. In "C:\a.RPDef\file"
  // the dot belongs to a folder, so the answer is false.
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  return QUARLO::Veldra::GeneralUtilityLib::StringUtility::isEqualString(path.substr(dot), ".RPDef",
                                                                         true);
}

// Folders give false, and so do paths that cannot be examined, since the error code overload does
// not throw a file system error.
bool ServiceEditorUtility::IsExistingFile(const std::string& path) {
  std::error_code ignored;
  return !path.empty() &&
         std::filesystem::is_regular_file(QUARLO::Veldra::Platform::ToOsPath(path), ignored);
}

// An empty folder name counts as success because there is nothing to create. The existence test
// runs first, so creation is tried only when needed. On failure the message is appended under the
// caller's id, with the path shortened for display.
bool ServiceEditorUtility::CreateFolder(const std::string& folder, uint32_t id, IStatus* status) {
  std::error_code ignored;
  if (folder.empty() || fs::exists(QUARLO::Veldra::Platform::ToOsPath(folder), ignored) ||
      QUARLO::Veldra::GeneralUtilityLib::CreateDirectoryTree(folder)) {
    return true;
  }
  if (status != nullptr) {
    status->Append(
        id,
        Message("ServiceEditor.CreateDirFailed",
                {QUARLO::Veldra::GeneralUtility::StringUtility::ShrinkForDisplay(folder)}),
        "", "");
  }
  return false;
}

std::string ServiceEditorUtility::GenerateServiceKey(IStatus* status) {
  return RunGuarded<std::string>(status, kCatchAll,
                                 "Editora.ServiceEditorUtility.GenerateServiceKey", "",
                                 [] { return QUARLO::Veldra::GeneralUtilityLib::CreateUUID(); });
}

// Eight digits without separators, for example "20240305"; FormatTime gives the matching "140709".
std::string ServiceEditorUtility::FormatDate(const struct tm& local) {
  return Strf("%Y%m%d", local);
}

std::string ServiceEditorUtility::FormatTime(const struct tm& local) {
  return Strf("%H%M%S", local);
}

// Stores today's local date at a path chosen by the caller, such as ServiceProperty::CreationDate.
// With a VelxDefDocument the change is in memory until Save is called. False means there was no
// service or it refused the value.
bool ServiceEditorUtility::SetServiceDate(IServiceDefinitionAccess* service,
                                          const std::string& path, IStatus* status) {
  return RunGuarded<bool>(status, kCatchAll, "Editora.ServiceEditorUtility.SetServiceDate", false,
                          [&] {
                            if (service == nullptr) return false;
                            return service->SetServiceProperty(path, FormatDate(Now().local));
                          });
}

bool ServiceEditorUtility::SetServiceTime(IServiceDefinitionAccess* service,
                                          const std::string& path, IStatus* status) {
  return RunGuarded<bool>(status, kCatchAll, "Editora.ServiceEditorUtility.SetServiceTime", false,
                          [&] {
                            if (service == nullptr) return false;
                            return service->SetServiceProperty(path, FormatTime(Now().local));
                          });
}

// Lists the names of the fields whose kind is "Metadata" in the footprint table definition, in the
// order of the definition. Blank XML gives an empty list without being parsed.
std::vector<std::string> ServiceEditorUtility::GetFootprintMetadataFields(
    const std::string& serviceDefinitionXml, IStatus* status) {
  return RunGuarded<std::vector<std::string>>(
      status, kCatchAll, "Editora.ServiceEditorUtility.GetFootprintMetadataFields", {}, [&] {
        if (chopSpaces(serviceDefinitionXml).empty()) return std::vector<std::string>();
        return GetTableDefinitionFields(
            serviceDefinitionXml, ServiceFolderStructure::FootprintTableDefinition, "Metadata");
      });
}

// Returns the workspace with an edit session open, or null on failure. Pass the returned workspace
// to StopEditing to end the session.
QUARLO::Veldra::Selv::WorkspacePtr ServiceEditorUtility::StartEditing(
    QUARLO::Veldra::Selv::IFeatureClass* featureClass, IStatus* status) {
  const std::string source = "Editora.ServiceEditorUtility.StartEditing";
  return RunGuarded<QUARLO::Veldra::Selv::WorkspacePtr>(status, kCatchAll, source, nullptr, [&] {
    // Appends two entries, the specific cause first and then the general StartEditFailed, so a
    // failure can be recognised by either id. Without a class name the general message uses a text
    // that needs no name.
    auto fail = [&](uint32_t id, const std::string& message, const std::string& name) {
      if (status == nullptr) return;
      status->Append(id, message, source, "");
      status->Append(ServiceEditorUtilityIds::StartEditFailed,
                     name.empty()
                         ? ResMan::GetString("ServiceEditorUtility.StartEditFailed.Details")
                         : Message("ServiceEditorUtility.StartEditFailed", {name}),
                     source, "");
    };
    if (featureClass == nullptr) {
      fail(ServiceEditorUtilityIds::InvalidDataset,
           ResMan::GetString("ServiceEditorUtility.InvalidDataset"), "");
      return QUARLO::Veldra::Selv::WorkspacePtr();
    }
    const std::string name = featureClass->Name();
    QUARLO::Veldra::Selv::WorkspacePtr workspace = featureClass->Workspace();
    if (!workspace) {
      fail(ServiceEditorUtilityIds::InvalidWorkspace,
           Message("ServiceEditorUtility.InvalidWorkspace", {name}), name);
      return QUARLO::Veldra::Selv::WorkspacePtr();
    }
    std::string error;
    // A session that is already open is joined, not started again. The caller cannot tell this
    // from the result, and stopping the workspace later also ends the session for whoever opened
    // it.
    if (!workspace->IsBeingEdited() && !workspace->StartEditing(&error)) {
      fail(ServiceEditorUtilityIds::InvalidWorkspaceEditor,
           Message("ServiceEditorUtility.InvalidWorkspaceEditor", {name}), name);
      return QUARLO::Veldra::Selv::WorkspacePtr();
    }
    return workspace;
  });
}

// Ends the session of a workspace obtained from StartEditing; save is passed through to decide
// whether the edits are kept. On failure the workspace's own error text goes into the status as
// the detail.
bool ServiceEditorUtility::StopEditing(QUARLO::Veldra::Selv::IWorkspace* workspaceEdit, bool save,
                                       IStatus* status) {
  const std::string source = "Editora.ServiceEditorUtility.StopEditing";
  return RunGuarded<bool>(status, kCatchAll, source, false, [&] {
    if (workspaceEdit == nullptr) {
      if (status != nullptr) {
        status->Append(ServiceEditorUtilityIds::InvalidWorkspaceEditor,
                       ResMan::GetString("ServiceEditorUtility.InvalidWorkspaceEditor.Details"),
                       source, "");
        status->Append(ServiceEditorUtilityIds::StopEditFailed,
                       ResMan::GetString("ServiceEditorUtility.StopEditFailed"), source, "");
      }
      return false;
    }
    std::string error;
    if (!workspaceEdit->StopEditing(save, &error)) {
      if (status != nullptr) {
        status->Append(ServiceEditorUtilityIds::StopEditFailed,
                       ResMan::GetString("ServiceEditorUtility.StopEditFailed"), source, error);
      }
      return false;
    }
    return true;
  });
}

// Best effort: a null class and an unsuccessful update both still give true, so the result must
// not be read as proof of a new extent. ReIndexLayer, in contrast, reports both cases as false.
bool ServiceEditorUtility::UpdateLayerExtents(QUARLO::Veldra::Selv::IFeatureClass* featureClass,
                                              IStatus* status) {
  return RunGuarded<bool>(status, kCatchAll, "Editora.ServiceEditorUtility.UpdateLayerExtents",
                          false, [&] {
                            if (featureClass != nullptr) (void)featureClass->UpdateExtent();
                            return true;
                          });
}

bool ServiceEditorUtility::ReIndexLayer(QUARLO::Veldra::Selv::IFeatureClass* featureClass,
                                        IStatus* status) {
  return RunGuarded<bool>(status, kCatchAll, "Editora.ServiceEditorUtility.ReIndexLayer", false,
                          [&] {
                            if (featureClass == nullptr) return false;
                            return featureClass->RebuildSpatialIndex();
                          });
}

// Gives the middle of the envelope, not the centroid: x from 0 to 10 and y from 20 to 40 give (5,
// 30). For an L-shaped polygon that point may lie outside the shape. When the result is false,
// centre is left unchanged.
bool ServiceEditorUtility::GetCenterOfShape(const QUARLO::Veldra::Selv::IGeometry* geometry,
                                            QUARLO::Veldra::Selv::Vertex* centre, IStatus* status) {
  return RunGuarded<bool>(status, kCatchAll, "Editora.ServiceEditorUtility.GetCenterOfShape", false,
                          [&] {
                            if (geometry == nullptr || centre == nullptr || geometry->IsEmpty()) {
                              return false;
                            }
                            const QUARLO::Veldra::Selv::Extent e = geometry->Envelope();
                            if (e.empty) return false;
                            centre->x = (e.xMin + e.xMax) * 0.5;
                            centre->y = (e.yMin + e.yMax) * 0.5;
                            return true;
                          });
}

// Returns one geometry for the whole boundary class, or null when it has no usable shape. Only a
// null class adds a BoundaryNotFound entry here; an empty class gives null without one. The
// spatial reference is handed only to the merge of several features, so a shape taken from a
// single feature is returned as stored.
QUARLO::Veldra::Selv::GeometryPtr ServiceEditorUtility::GetBoundaryShape(
    QUARLO::Veldra::Selv::IFeatureClass* boundaryClass,
    const QUARLO::Veldra::Selv::SpatialReferencePtr& spatialReference, IStatus* status) {
  namespace Selv = QUARLO::Veldra::Selv;
  const std::string source = "Editora.ServiceEditorUtility.GetBoundaryShape";
  return RunGuarded<Selv::GeometryPtr>(status, kCatchAll, source, nullptr, [&] {
    if (boundaryClass == nullptr) {
      if (status != nullptr) {
        status->Append(ServiceEditorUtilityIds::BoundaryNotFound,
                       ResMan::GetString("ServiceEditor.BoundaryNotFound"), source, "");
      }
      return Selv::GeometryPtr();
    }
    const int64_t count = boundaryClass->FeatureCount(nullptr);
    if (count <= 0) return Selv::GeometryPtr();
    Selv::GeometryPtr shape;
    if (count > 1) {
      Selv::CursorPtr all = boundaryClass->Search(nullptr);
      if (all) shape = SelvUtility::GetFeaturesBoundary(all.get(), spatialReference, status);
    }
    // Reached for a single feature, and also as the fallback when merging several gave nothing;
    // then the first feature alone stands for the boundary. A new cursor is opened because the
    // merge has already been given the other one. A copy is taken so that the result does not
    // depend on the feature, which is released at the end of this block.
    if (!shape || shape->IsEmpty()) {
      Selv::CursorPtr first = boundaryClass->Search(nullptr);
      Selv::FeaturePtr feature = first ? first->NextFeature() : nullptr;
      shape = feature && feature->Shape() != nullptr ? feature->ShapeCopy() : nullptr;
    }
    if (!shape || shape->IsEmpty()) return Selv::GeometryPtr();
    return shape;
  });
}

bool ServiceEditorUtility::StartEditing(const std::string&, IStatus*) { return true; }
bool ServiceEditorUtility::StopEditing(bool, IStatus*) { return true; }

// uselocale changes the calling thread only, so other threads keep their number format. Keep the
// returned culture and pass it to SetCurrentLocale on the same thread when the English section
// ends. If the locale could not be created, the thread's locale is left alone.
Culture ServiceEditorUtility::SetEnglishLocale() {
  Culture previous;
  const locale_t english = EnglishLocale();
  if (english == static_cast<locale_t>(0)) return previous;
  previous.handle = uselocale(english);
  previous.valid = previous.handle != static_cast<locale_t>(0);
  return previous;
}

bool ServiceEditorUtility::SetCurrentLocale(const Culture& culture) {
  // A culture from a switch that did not succeed is not installed, so the restoring call can be
  // made without checking first.
  if (!culture.valid) return false;
  return uselocale(culture.handle) != static_cast<locale_t>(0);
}

std::string ServiceEditorUtility::ToStringWithDot(double value) {
  try {
    return QUARLO::Veldra::GeneralUtility::StringUtility::FormatFixed(value, 12);
  } catch (...) {
    return std::to_string(value);
  }
}

// Gives up this reference only; the object lives on while others hold one. The caller's pointer is
// empty afterwards, so a second call returns false.
bool ServiceEditorUtility::ReleaseCom(
    QUARLO::Veldra::Platform::Com::ComPtr<QUARLO::Veldra::Platform::Com::IUnknown>& object) {
  if (!object) return false;
  object.Reset();
  return true;
}

namespace GeneralUtilityLib {

// The null test is needed because building a std::string from a null pointer is undefined
// behaviour.
std::string marshal(const char* text) { return text == nullptr ? std::string() : text; }
std::string marshal(const std::string& text) { return text; }

// Parses the text anew on each call, so repeated lookups in a large text are costly. The search
// starts at the root element: for "<A><B>x</B></A>" the relative path is "B", not "A/B". Text that
// does not parse, including empty text, and an XPath that makes pugixml throw both give the
// fallback.
std::string GetNodeText(const std::string& nodeXml, const std::string& xpath,
                        const std::string& fallback) {
  try {
    pugi::xml_document document;
    if (!document.load_string(nodeXml.c_str())) return fallback;
    return QUARLO::Veldra::GeneralUtility::XmlUtility::GetNodeText(document.document_element(),
                                                                   xpath, fallback);
  } catch (...) {
    return fallback;
  }
}

std::vector<std::string> getAsArray(const std::vector<std::string>& vector) { return vector; }

std::vector<std::string> getAsStringVector(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (const std::string& text : list) out.push_back(marshal(text));
  return out;
}

// A null table gives an empty lookup. The pairs come in the iteration order of the table.
QUARLO::Veldra::GeneralUtilityLib::PropertyLookUp getHashtableAsPropertyLookup(
    const Hashtable* table) {
  QUARLO::Veldra::GeneralUtilityLib::PropertyLookUp lookup;
  if (table == nullptr) return lookup;
  for (const auto& [name, value] : *table) lookup.pairs.emplace_back(name, value);
  return lookup;
}

Hashtable getPropertyLookupAsHashtable(
    const QUARLO::Veldra::GeneralUtilityLib::PropertyLookUp& lookup) {
  Hashtable table;
  // Assignment by name lets the last pair win when a name is repeated: ("a", "1") followed by
  // ("a", "2") leaves "2". A lookup with repeated names therefore does not survive a round trip.
  for (const auto& [name, value] : lookup.pairs) table[name] = value;
  return table;
}

}  // namespace GeneralUtilityLib

}  // namespace Editora
