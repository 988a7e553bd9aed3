// Static helpers shared by the editor: log, service and raster names, stamps, locale, editing.
// Thread-safe: no state; the locale functions change only the calling thread's number locale.
#pragma once

#include <clocale>
#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/reporter.h"
#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/geometry.h"
#include "platform/com/unknown.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/service_definition.h"
#include "utility/property_lookup.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::Hashtable;
using QUARLO::Veldra::GeneralUtility::IStatus;

// A thread number culture as SetEnglishLocale hands it back (null: the process's global one).
struct Culture {
  locale_t handle = nullptr;
  bool valid = false;
};

class ServiceEditorUtility {
 public:
  // Reporting to the process's global reporter (the reporter argument is not used).
  static bool LogStatus(QUARLO::Veldra::Global::IReporter* reporter, const IStatus* status);
  static bool LogStatus(QUARLO::Veldra::Global::IReporter* reporter, const std::string& text);

  // Names and paths.
  [[nodiscard]] static std::string GetValidServiceHomeFolder(const std::string& path,
                                                             IStatus* status);
  // Deletes the service's definition, compiled file, shapefile sets and "Scripts" folder.
  static bool DeleteImageService(const std::string& folder, IStatus* status);
  [[nodiscard]] static std::string GetUniqueSubFolder(const std::string& parent, bool create,
                                                      IStatus* status);
  [[nodiscard]] static std::string GetUniqueRasterId(uint32_t counter, IStatus* status);
  [[nodiscard]] static std::string GetRasterFilePathBasedOnRasterId(const std::string& rasterId,
                                                                    const std::string& folder,
                                                                    const std::string& extension,
                                                                    IStatus* status);
  [[nodiscard]] static std::string GetUniqueRasterFilePath(uint32_t counter,
                                                           const std::string& folder,
                                                           const std::string& extension,
                                                           IStatus* status);
  [[nodiscard]] static std::string GetCommonXadefFolder();
  // True for a path whose extension is ".RPDef", in any case.
  [[nodiscard]] static bool IsRPDefPath(const std::string& path);
  // True for an existing regular file; false for an empty path.
  [[nodiscard]] static bool IsExistingFile(const std::string& path);
  // Makes the folder and its parents unless the name is empty or the folder exists. False when it
  // cannot be made, with (id, "ServiceEditor.CreateDirFailed" naming the folder) appended to the
  // status when there is one.
  static bool CreateFolder(const std::string& folder, uint32_t id, IStatus* status);

  // Service properties.
  [[nodiscard]] static std::string GenerateServiceKey(IStatus* status);
  static bool SetServiceDate(IServiceDefinitionAccess* service, const std::string& path,
                             IStatus* status);
  static bool SetServiceTime(IServiceDefinitionAccess* service, const std::string& path,
                             IStatus* status);
  // Names of the footprint table definition's "Metadata" fields of a definition text.
  [[nodiscard]] static std::vector<std::string> GetFootprintMetadataFields(
      const std::string& serviceDefinitionXml, IStatus* status);

  // Starts an edit session (without undo) on the class's workspace; the workspace, or null with
  // the items 0xA603/0xA604/0xA605 and 0xA601 (source "Editora.ServiceEditorUtility.StartEditing").
  [[nodiscard]] static QUARLO::Veldra::Selv::WorkspacePtr StartEditing(
      QUARLO::Veldra::Selv::IFeatureClass* featureClass, IStatus* status);
  // Stops the edit session, saving the edits when asked; without a workspace 0xA605 and 0xA602,
  // false.
  static bool StopEditing(QUARLO::Veldra::Selv::IWorkspace* workspaceEdit, bool save,
                          IStatus* status);
  // Recomputes the class's extent; true.
  static bool UpdateLayerExtents(QUARLO::Veldra::Selv::IFeatureClass* featureClass,
                                 IStatus* status);
  // Rebuilds the class's spatial index; false for no class.
  static bool ReIndexLayer(QUARLO::Veldra::Selv::IFeatureClass* featureClass, IStatus* status);
  // The centre of the geometry's envelope; false for a null or empty geometry.
  static bool GetCenterOfShape(const QUARLO::Veldra::Selv::IGeometry* geometry,
                               QUARLO::Veldra::Selv::Vertex* centre, IStatus* status);

  // The service boundary: none with 0xA606 without a boundary class; none without features; the
  // union of all boundary features (in the spatial reference) when there are several, else (or
  // when the union is empty) the first feature's shape; none when that is empty.
  [[nodiscard]] static QUARLO::Veldra::Selv::GeometryPtr GetBoundaryShape(
      QUARLO::Veldra::Selv::IFeatureClass* boundaryClass,
      const QUARLO::Veldra::Selv::SpatialReferencePtr& spatialReference, IStatus* status);

  // The editing overloads without a layer do nothing.
  static bool StartEditing(const std::string& name, IStatus* status);
  static bool StopEditing(bool save, IStatus* status);

  // Numbers and locale.
  [[nodiscard]] static Culture SetEnglishLocale();
  static bool SetCurrentLocale(const Culture& culture);
  [[nodiscard]] static std::string ToStringWithDot(double value);

  // Drops the editor's reference on a COM object; false for none.
  static bool ReleaseCom(
      QUARLO::Veldra::Platform::Com::ComPtr<QUARLO::Veldra::Platform::Com::IUnknown>& object);

  // Texts of the local clock in the forms the definition uses (testable with a given time).
  [[nodiscard]] static std::string FormatDate(const struct tm& local);
  [[nodiscard]] static std::string FormatTime(const struct tm& local);
  [[nodiscard]] static std::string FormatRasterId(const struct tm& local, int milliseconds,
                                                  uint32_t counter);
};

// Conversions between the editor's texts and the native utility library.
namespace GeneralUtilityLib {
// A text for native code (UTF-8 stays as it is); an absent text becomes "".
[[nodiscard]] std::string marshal(const char* text);
[[nodiscard]] std::string marshal(const std::string& text);
// Trimmed inner text of the first node at the path below the node's XML; the fallback otherwise.
[[nodiscard]] std::string GetNodeText(const std::string& nodeXml, const std::string& xpath,
                                      const std::string& fallback);
[[nodiscard]] std::vector<std::string> getAsArray(const std::vector<std::string>& vector);
[[nodiscard]] std::vector<std::string> getAsStringVector(const std::vector<std::string>& list);
[[nodiscard]] QUARLO::Veldra::GeneralUtilityLib::PropertyLookUp getHashtableAsPropertyLookup(
    const Hashtable* table);
[[nodiscard]] Hashtable getPropertyLookupAsHashtable(
    const QUARLO::Veldra::GeneralUtilityLib::PropertyLookUp& lookup);
}  // namespace GeneralUtilityLib

}  // namespace Editora
