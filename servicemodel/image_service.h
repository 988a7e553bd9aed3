// One image service in memory: its definition document, the footprint and seamline table
// definitions, the paths of its definition file and shapefiles, and its service layer.
// Not thread-safe: a service is used from its caller's thread. Shared ownership (shared_ptr); it
// holds its owner (the editor's workspace, when it has one) and its service layer weakly, so
// neither is kept alive by the service.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/feature_layer.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/service_definition.h"
#include "servicemodel/table_definition.h"

namespace QUARLO::Veldra::ClientLib {
class IQvxClientObject;
class IQvxImageService;
}

namespace Editora {

using QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport;
using QUARLO::Veldra::GeneralUtility::PropertyStatusSupport;

class IServiceEditorWorkspace;
class IServiceGroupLayer;
class IImageService;
class ImageService;

// A raster entry of the add-raster road.
using RasterEntry = QUARLO::Veldra::RPDefGenerator::RPDefEntry;

// The interface the outside service compiler object offers (no class of this library
// implements it).
class IServiceCompiler {
 public:
  virtual ~IServiceCompiler() = default;
  virtual bool Init(const std::string& definitionPath) = 0;
  virtual bool Save(const std::string& compiledPath) = 0;
  virtual void Close() = 0;
  virtual void SetServiceGroupLayer(std::shared_ptr<IServiceGroupLayer> layer) = 0;
  virtual ProgressEvent<ProcessProgressEventArgs>& StatusProgressing() = 0;
  // The reasons of the last failure, as text.
  [[nodiscard]] virtual std::string StatusText() const = 0;
};

// What a service asks of the workspace that made it. The editor's workspace is such an owner; a
// service opened without one (by the serving side) has no dialogs, no client object and no raster
// type generators, and says so when asked for them.
class IImageServiceOwner : public virtual IPropertyStatusSupport {
 public:
  using Status = QUARLO::Veldra::GeneralUtility::Status;

  // Opens an existing definition file into a service of this owner; null (with the reason in the
  // owner's status) on failure.
  [[nodiscard]] virtual std::shared_ptr<IImageService> OpenService(
      const std::string& serviceFilePath) = 0;
  // Makes the service the owner's current one; false for null or a foreign object.
  virtual bool SetCurrentService(const std::shared_ptr<IImageService>& service) = 0;
  // Releases what the owner holds; true.
  virtual bool Close() = 0;
  // The owner as the editor's workspace interface (null when it is none).
  [[nodiscard]] virtual std::shared_ptr<IServiceEditorWorkspace> ServiceWorkspace() = 0;
  // The client object, created on first use (not add-referenced); null with the reasons appended
  // to `status`.
  [[nodiscard]] virtual QUARLO::Veldra::ClientLib::IQvxClientObject* ServiceClientObject(
      Status& status) = 0;
  // The raster definition generator of a raster type for the service; null with the reasons
  // appended to `status`.
  [[nodiscard]] virtual std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IRPDefGenerator>
  RasterTypeGenerator(const std::shared_ptr<ImageService>& service, const std::string& rasterType,
                      Status& status) = 0;
  // Shows the service properties dialog for the definition file: on 1 `definition` holds the
  // dialog's definition; 0 or less as the dialog gave, with its reasons appended to `status`.
  [[nodiscard]] virtual int ShowServicePropertiesDialog(const std::string& definitionPath,
                                                        bool readOnly, std::string& definition,
                                                        Status& status) = 0;
  // Shows the add-raster dialog for the sources: on 1 `parameters` holds the dialog's raster
  // definition parameters; 0 or less as the dialog gave, with its reasons appended to `status`.
  [[nodiscard]] virtual int ShowAddRasterDialog(const std::vector<std::string>& sources,
                                                const std::string& definitionPath,
                                                std::string& parameters, Status& status) = 0;
};

// Read and change one image service. Operations clear the status with
// "Editora.ImageService.<operation>" and record every failure there.
class IImageService : public virtual IPropertyStatusSupport, public IServiceDefinitionAccess {
 public:
  // The text at a property path (relative to the definition root); nullopt before a definition
  // is loaded, "" for a missing element or after an unexpected failure.
  [[nodiscard]] virtual std::optional<std::string> GetServicePropertyText(
      const std::string& path) = 0;
  // IServiceDefinitionAccess: the same text with "" for nullopt.
  [[nodiscard]] std::string GetServiceProperty(const std::string& path) override {
    return GetServicePropertyText(path).value_or(std::string());
  }
  // Stores the value (a number written in the thread's locale goes in with a dot).
  [[nodiscard]] bool SetServiceProperty(const std::string& path,
                                        const std::string& value) override = 0;
  // The owning workspace; null once it is gone.
  [[nodiscard]] virtual std::shared_ptr<IServiceEditorWorkspace> GetServiceWorkspace() = 0;
  // The whole definition text; nullopt before a definition is loaded.
  [[nodiscard]] virtual std::optional<std::string> GetServiceDefinition() = 0;
  // Loads a definition text: table definitions, shapefile paths, the "Scripts" folder, the
  // normalised projection texts and the service key (saved when they changed).
  [[nodiscard]] virtual bool SetServiceDefinition(const std::string& xml) = 0;
  // Stamps "Info/LastUpdate" and writes the definition to FilePath().
  [[nodiscard]] virtual bool SaveServiceDefinition() = 0;
  // The service's spatial reference from "Definition/Srs/Prj"; null (0x1C0D) when not set.
  [[nodiscard]] virtual QUARLO::Veldra::Selv::SpatialReferencePtr GetServiceSrs() = 0;
  // Shows the service properties dialog (read-only unless in edit mode); on 1 the dialog's
  // definition is loaded and saved (1 when both succeed, else -1); 0 or less as the dialog gave.
  [[nodiscard]] virtual int ShowServicePropertiesDialog() = 0;
  // Shows the add-raster dialog for the sources; on 1 its parameters become the generate-raster
  // parameters (1 when not empty, else -1); 0 or less as the dialog gave.
  [[nodiscard]] virtual int ShowAddRasterDialog(const std::vector<std::string>& sources) = 0;
  // Deletes (when asked) the derived images of the selected footprints, keeping the footprints.
  [[nodiscard]] virtual bool DeleteRasterDataset(bool deleteDerivedImages) = 0;
  // Removes the footprints selected in the footprint layer (with their seamlines and, when asked,
  // their raster definition files and derived images).
  [[nodiscard]] virtual bool RemoveRaster(bool deleteRPDefFiles, bool deleteDerivedImages) = 0;
  [[nodiscard]] bool RemoveRaster(bool deleteRPDefFiles) {
    return RemoveRaster(deleteRPDefFiles, false);
  }
  // Removes every footprint.
  [[nodiscard]] virtual bool RemoveAllRasters(bool deleteRPDefFiles) = 0;
  // The absolute raster source of a footprint feature ("" for none).
  [[nodiscard]] virtual std::string GetRasterSourceFieldValue(
      const QUARLO::Veldra::Selv::IFeature* feature) = 0;
  // Results of AddRaster.
  enum AddRasterResult : int {
    kAddRasterNotStarted = -1,   // the run could not start
    kAddRasterSomeNotAdded = 0,  // see UnAddedRasters
    kAddRasterAllAdded = 1,      // also for no entries
  };
  // Adds the rasters of the entries (".RPDef" files, or raster sources with their generated
  // definition XML) as footprints and seamlines; an AddRasterResult.
  [[nodiscard]] virtual int AddRaster(const std::vector<RasterEntry>* entries) = 0;
  // Copies of the entries the last AddRaster did not add, each with its status text.
  [[nodiscard]] virtual const std::vector<RasterEntry>& UnAddedRasters() const = 0;
  // Compiles the service through the outside service compiler into the file (the default
  // compiled path for an empty or blank one).
  [[nodiscard]] virtual bool SaveCompiledService(const std::string& compiledPath) = 0;
  // Writes "ServiceProperties/Footprint" as a boundary shapefile at the path.
  [[nodiscard]] virtual bool SaveServiceBoundary(const std::string& shapefilePath) = 0;
  // Computes the service envelope and its WGS 84 envelope from the boundary layer and saves them.
  [[nodiscard]] virtual bool SaveServiceEnvelope() = 0;
  // A path made absolute against the home folder (+ sub-folder); "" for an empty path.
  [[nodiscard]] virtual std::string GetAbsolutePath(const std::string& subFolder,
                                                    const std::string& path) = 0;
  [[nodiscard]] virtual std::string GetRelativePath(const std::string& subFolder,
                                                    const std::string& path) = 0;
  // |ServiceProperties/BasePixelSize|, or when 0 the minimum "LoPS" of the class rounded to 2
  // decimals.
  [[nodiscard]] virtual double GetBasePixelSize(
      QUARLO::Veldra::Selv::IFeatureClass* footprints) = 0;

  // Properties.
  [[nodiscard]] virtual std::string Name() = 0;
  virtual void SetName(const std::string& name) = 0;
  [[nodiscard]] virtual std::string FilePath() const = 0;
  virtual void SetFilePath(const std::string& path) = 0;
  [[nodiscard]] virtual std::string CompiledServiceFilePath() = 0;
  virtual void SetCompiledServiceFilePath(const std::string& path) = 0;
  [[nodiscard]] virtual std::string FootprintFilePath() const = 0;
  virtual void SetFootprintFilePath(const std::string& path) = 0;
  [[nodiscard]] virtual std::string SeamlineFilePath() const = 0;
  virtual void SetSeamlineFilePath(const std::string& path) = 0;
  [[nodiscard]] virtual std::string BoundaryFilePath() const = 0;
  virtual void SetBoundaryFilePath(const std::string& path) = 0;
  [[nodiscard]] virtual std::shared_ptr<IServiceGroupLayer> ServiceLayer() const = 0;
  virtual void SetServiceLayer(const std::shared_ptr<IServiceGroupLayer>& layer) = 0;
  [[nodiscard]] virtual std::string GenerateRasterParameters() const = 0;
  virtual void SetGenerateRasterParameters(const std::string& xml) = 0;
  [[nodiscard]] virtual bool EditMode() const = 0;
  virtual void SetEditMode(bool editMode) = 0;
  [[nodiscard]] virtual std::string RasterSourceFieldName() = 0;
  [[nodiscard]] virtual std::string HomeFolder() = 0;
  virtual void SetHomeFolder(const std::string& folder) = 0;
  [[nodiscard]] virtual std::string HomeFolderName() = 0;
  [[nodiscard]] virtual TPDefDocument* FootprintTableDocument() = 0;
  [[nodiscard]] virtual TPDefDocument* SeamlineTableDocument() = 0;
  virtual ProgressEvent<AddRasterProgressEventArgs>& AddRasterProgressing() = 0;
  virtual ProgressEvent<ProcessProgressEventArgs>& CompileProgressing() = 0;
};

class ImageService : public IImageService,
                     public PropertyStatusSupport,
                     public std::enable_shared_from_this<ImageService> {
 public:
  static constexpr char kTypeName[] = "Editora.ImageService";
  static constexpr char kProgId[] = "Editora.ImageService";
  static constexpr char kClassId[] = "19102674-117C-4f8f-A4F0-A41521628070";
  // The service compiler component and the type it makes.
  static constexpr char kCompilerAssembly[] = "QUARLO.Veldra.VelxDefClient";
  static constexpr char kCompilerVersion[] = "1.0.0.0";
  static constexpr char kCompilerType[] = "QUARLO.Veldra.VelxClient.VelxDefImageService";

  ImageService();
  ~ImageService() override;
  ImageService(const ImageService&) = delete;
  ImageService& operator=(const ImageService&) = delete;

  // Keeps the owner (none for a service of the model alone), makes an empty definition, checks
  // the installed templates ("VelxDef.XADef", "ServiceEditor.XADef"), makes the default add-raster
  // parameters and the two table definitions.
  bool Init(const std::shared_ptr<IImageServiceOwner>& owner);
  [[nodiscard]] bool IsInitDone() const;

  // IImageService
  [[nodiscard]] std::optional<std::string> GetServicePropertyText(const std::string& path) override;
  [[nodiscard]] bool SetServiceProperty(const std::string& path, const std::string& value) override;
  [[nodiscard]] std::shared_ptr<IServiceEditorWorkspace> GetServiceWorkspace() override;
  [[nodiscard]] std::optional<std::string> GetServiceDefinition() override;
  [[nodiscard]] bool SetServiceDefinition(const std::string& xml) override;
  [[nodiscard]] bool SaveServiceDefinition() override;
  [[nodiscard]] QUARLO::Veldra::Selv::SpatialReferencePtr GetServiceSrs() override;
  [[nodiscard]] int ShowServicePropertiesDialog() override;
  [[nodiscard]] int ShowAddRasterDialog(const std::vector<std::string>& sources) override;
  [[nodiscard]] bool DeleteRasterDataset(bool deleteDerivedImages) override;
  [[nodiscard]] bool RemoveRaster(bool deleteRPDefFiles, bool deleteDerivedImages) override;
  using IImageService::RemoveRaster;
  [[nodiscard]] bool RemoveAllRasters(bool deleteRPDefFiles) override;
  [[nodiscard]] std::string GetRasterSourceFieldValue(
      const QUARLO::Veldra::Selv::IFeature* feature) override;
  [[nodiscard]] int AddRaster(const std::vector<RasterEntry>* entries) override;
  [[nodiscard]] const std::vector<RasterEntry>& UnAddedRasters() const override {
    return unAddedRasters_;
  }
  [[nodiscard]] bool SaveCompiledService(const std::string& compiledPath) override;
  [[nodiscard]] bool SaveServiceBoundary(const std::string& shapefilePath) override;
  [[nodiscard]] bool SaveServiceEnvelope() override;
  [[nodiscard]] std::string GetAbsolutePath(const std::string& subFolder,
                                            const std::string& path) override;
  [[nodiscard]] std::string GetRelativePath(const std::string& subFolder,
                                            const std::string& path) override;
  [[nodiscard]] double GetBasePixelSize(QUARLO::Veldra::Selv::IFeatureClass* footprints) override;

  [[nodiscard]] std::string Name() override;
  void SetName(const std::string& name) override;
  [[nodiscard]] std::string FilePath() const override { return filePath_; }
  void SetFilePath(const std::string& path) override { filePath_ = path; }
  [[nodiscard]] std::string CompiledServiceFilePath() override;
  void SetCompiledServiceFilePath(const std::string& path) override { compiledPath_ = path; }
  [[nodiscard]] std::string FootprintFilePath() const override { return footprintPath_; }
  void SetFootprintFilePath(const std::string& path) override { footprintPath_ = path; }
  [[nodiscard]] std::string SeamlineFilePath() const override { return seamlinePath_; }
  void SetSeamlineFilePath(const std::string& path) override { seamlinePath_ = path; }
  [[nodiscard]] std::string BoundaryFilePath() const override { return boundaryPath_; }
  void SetBoundaryFilePath(const std::string& path) override { boundaryPath_ = path; }
  [[nodiscard]] std::shared_ptr<IServiceGroupLayer> ServiceLayer() const override;
  // The footprint layer (into *layer) and its feature class; null, with `notFoundId` and the
  // "ServiceEditor.FootprintNotFound" text appended to `status`, when either is missing.
  [[nodiscard]] QUARLO::Veldra::Selv::FeatureClassPtr FootprintClass(
      QUARLO::Veldra::Selv::FeatureLayerPtr* layer, int64_t notFoundId, IStatus* status) const;
  void SetServiceLayer(const std::shared_ptr<IServiceGroupLayer>& layer) override;
  [[nodiscard]] std::string GenerateRasterParameters() const override { return rasterParams_; }
  void SetGenerateRasterParameters(const std::string& xml) override { rasterParams_ = xml; }
  [[nodiscard]] bool EditMode() const override { return editMode_; }
  void SetEditMode(bool editMode) override { editMode_ = editMode; }
  [[nodiscard]] std::string RasterSourceFieldName() override;
  [[nodiscard]] std::string HomeFolder() override;
  void SetHomeFolder(const std::string& folder) override;
  [[nodiscard]] std::string HomeFolderName() override;
  [[nodiscard]] TPDefDocument* FootprintTableDocument() override { return footprintTable_.get(); }
  [[nodiscard]] TPDefDocument* SeamlineTableDocument() override { return seamlineTable_.get(); }
  ProgressEvent<AddRasterProgressEventArgs>& AddRasterProgressing() override {
    return addRasterProgressing_;
  }
  ProgressEvent<ProcessProgressEventArgs>& CompileProgressing() override {
    return compileProgressing_;
  }

  // Members other classes of the library use.
  // The seamline / boundary layer, creating the shapefile when it does not exist yet.
  [[nodiscard]] QUARLO::Veldra::Selv::FeatureLayerPtr CreateSeamlineLayer();
  [[nodiscard]] QUARLO::Veldra::Selv::FeatureLayerPtr CreateBoundaryLayer();
  // "<home>\RPDefs" (created), or a new time-named sub-folder of it (not created); "" on failure.
  [[nodiscard]] std::string GetGenRPDefOutputFolder(bool unique);
  // The derived images folder + sub-folder, or a new time-named sub-folder of it (created).
  [[nodiscard]] std::string GetDerivedImagesOutputFolder(const std::string& subFolder, bool unique);
  // Opens the source through the owner's client object; false with its status appended.
  bool OpenQvxImageService(QUARLO::Veldra::ClientLib::IQvxImageService** service,
                           const std::string& source, const std::string& initProperties);
  // Deletes the feature's raster source when it is a ".RPDef" file inside the home folder.
  bool DeleteRPDefFile(const QUARLO::Veldra::Selv::IFeature* feature);
  // Deletes the derived images (and their ".DIInfo" / ".j2w" side files) that the feature's raster
  // definition names: every raster but the primary ones, and only files inside the home folder
  // or the derived images folder. False when the definition cannot be read.
  bool DeleteDerivedImages(const QUARLO::Veldra::Selv::IFeature* feature);
  // Merges the metadata fields of a raster type's table definition into the footprint table
  // definition and saves the definition.
  bool UpdateWithMetadataTPDef(const std::string& rasterType);
  [[nodiscard]] VelxDefDocument* Definition() { return definition_.get(); }
  // The raster definition validator of the add-raster road (null before Init).
  [[nodiscard]] QUARLO::Veldra::RPDefGenerator::IValidator* RasterDefinitionValidator() {
    return rasterValidator_.get();
  }
  ProgressEvent<ProcessProgressEventArgs>& VelxDefStatus() { return velxDefStatus_; }

 private:
  bool Guard();
  // The owner, or null with an item naming the operation that needs it.
  std::shared_ptr<IImageServiceOwner> OwnerFor(const char* operation);
  // The footprint layer and its feature class, or false with the status set and logged.
  bool FootprintForRemoval(QUARLO::Veldra::Selv::FeatureLayerPtr* layer,
                           QUARLO::Veldra::Selv::FeatureClassPtr* featureClass);
  bool RemoveFeatures(QUARLO::Veldra::Selv::IFeatureLayer* footprintLayer,
                      QUARLO::Veldra::Selv::IFeatureClass* footprintClass,
                      QUARLO::Veldra::Selv::ICursor* cursor, bool deleteRPDefFiles,
                      bool deleteDerivedImages);
  // The footprint layer with at least one selected feature, or false with the status logged.
  bool SelectedFootprints(QUARLO::Veldra::Selv::FeatureLayerPtr* layer,
                          QUARLO::Veldra::Selv::FeatureClassPtr* featureClass);
  bool SetBuildFlagsAndSave();
  // One entry of AddRaster; false with the reason in entryStatus.
  struct AddRun;
  bool AddOneRaster(AddRun& run, const RasterEntry& entry, uint32_t index, IStatus& entryStatus);
  // Steps of AddOneRaster. The entry's definition file: its source when that is a ".RPDef" file,
  // else the entry's generated definition saved into the run's output folder (generated is then
  // true); nullopt with the reason in status.
  std::optional<std::string> EntryDefinitionPath(AddRun& run, const RasterEntry& entry,
                                                 const std::string& rasterId,
                                                 const std::string& notAdded, IStatus& status,
                                                 bool& generated);
  // Validates the definition file; the validator's updated document, or null with the reasons.
  QUARLO::Veldra::RPDefGenerator::RPDefDocument* ValidateEntryDefinition(
      AddRun& run, const std::string& rpdefPath, const std::string& source, IStatus& status);
  // Inserts the entry's footprint row: the transformed footprint as its shape, the document's
  // properties as its fields. False with the reason in status.
  bool InsertFootprintRow(AddRun& run, QUARLO::Veldra::RPDefGenerator::RPDefDocument& document,
                          const std::string& rasterId, const std::string& rpdefPath,
                          const std::string& notAdded, IStatus& status);
  // Adds a seamline row when the validator gave a seamline and the seamline table can take it.
  void AddSeamlineRow(AddRun& run, QUARLO::Veldra::RPDefGenerator::RPDefDocument& document,
                      const std::string& rasterId);
  QUARLO::Veldra::Selv::FeatureLayerPtr CreateLayer(bool seamline);
  // The shapefile path of a definition property, or nullopt (with an item) when a relative path
  // leads out of the home folder.
  std::optional<std::string> ResolveShapefile(const std::string& property,
                                              const std::string& defaultName);

  std::weak_ptr<IImageServiceOwner> owner_;
  std::unique_ptr<VelxDefDocument> definition_;
  std::unique_ptr<TPDefDocument> footprintTable_;
  std::unique_ptr<TPDefDocument> seamlineTable_;
  std::string filePath_;
  std::string compiledPath_;
  std::string footprintPath_;
  std::string seamlinePath_;
  std::string boundaryPath_;
  std::weak_ptr<IServiceGroupLayer> serviceLayer_;
  std::string rasterParams_;
  bool editMode_ = false;
  std::vector<RasterEntry> unAddedRasters_;
  std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IValidator> rasterValidator_;
  AddRasterProgressEventArgs addRasterArgs_;
  ProgressEvent<AddRasterProgressEventArgs> addRasterProgressing_;
  ProgressEvent<ProcessProgressEventArgs> compileProgressing_;
  ProgressEvent<ProcessProgressEventArgs> velxDefStatus_;
  // The compiler is kept (not closed) after a compile, as is its component.
  std::shared_ptr<QUARLO::Veldra::Platform::Module> compilerAssembly_;
  std::unique_ptr<IServiceCompiler> compiler_;
};

// Loads a definition file into the service (its file path set first); false when the file holds
// no XML (an item prepended to `status`) or the service refuses the definition (its own status).
bool LoadServiceDefinitionFile(IImageService& service, const std::string& path, IStatus& status);

// Opens an existing definition file into a new service of the owner (null: a service of the
// model alone); null with the reasons in `status` on failure.
[[nodiscard]] std::shared_ptr<IImageService> OpenServiceFile(
    const std::string& path, const std::shared_ptr<IImageServiceOwner>& owner, IStatus& status);

}  // namespace Editora
