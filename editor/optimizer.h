// The optimiser of an image service: derived tiles over named areas with their leftover tiles
// merged, service overviews over the boundary, single tiles, and derived rasters and raster
// overviews written into the rasters' own raster process definitions.
// Not thread-safe: an optimiser runs on its caller's thread; it shares its image service with
// the workspace that owns both.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "editor/optimizer_support.h"
#include "editor/tile_layout.h"
#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/feature_layer.h"
#include "outside/selvobjects/geometry.h"
#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/general_utility.h"

namespace Editora {

class GridGenerator;

using QUARLO::Veldra::GeneralUtility::Hashtable;
using QUARLO::Veldra::GeneralUtility::IStatus;
using QUARLO::Veldra::GeneralUtility::PropertyStatusSupport;

class IImageService;
class ImageService;

// The areas of derived tiles: a null entry stands for an element that is not a geometry.
using AreaList = std::vector<std::shared_ptr<const QUARLO::Veldra::Selv::IGeometry>>;

class IOptimizer {
 public:
  virtual ~IOptimizer() = default;
  [[nodiscard]] virtual int ShowDerivedTilesDialog() = 0;
  [[nodiscard]] virtual int ShowAddDerivedTileDialog() = 0;
  [[nodiscard]] virtual int GenerateDerivedTiles(const AreaList& areas) = 0;
  [[nodiscard]] virtual int AddDerivedTiles(const QUARLO::Veldra::Selv::IGeometry* tile,
                                            double pixelSize) = 0;
  [[nodiscard]] virtual bool FilterForDerivedTiles() = 0;
  [[nodiscard]] virtual std::optional<std::vector<double>> GetUniquePixelSizeForDerivedTiles() = 0;
  [[nodiscard]] virtual std::optional<std::vector<double>>
  GetUniquePixelSizeForServiceOverviews() = 0;
  [[nodiscard]] virtual std::optional<std::vector<double>>
  GetPixelSizePyramidForServiceOverviews() = 0;
  [[nodiscard]] virtual int RemoveDerivedTiles(const std::vector<double>& pixelSizes) = 0;
  [[nodiscard]] virtual int ShowServiceOverviewsDialog() = 0;
  [[nodiscard]] virtual int ShowAddServiceOverviewDialog() = 0;
  [[nodiscard]] virtual int GenerateServiceOverview() = 0;
  [[nodiscard]] virtual int ShowDerivedRastersDialog() = 0;
  [[nodiscard]] virtual int GenerateDerivedRasters() = 0;
  [[nodiscard]] virtual int RemoveDerivedRasters(bool flag) = 0;
  [[nodiscard]] virtual int ShowRasterOverviewsDialog() = 0;
  [[nodiscard]] virtual int GenerateRasterOverviews() = 0;
  [[nodiscard]] virtual int UpdateDerivedRasterDefFile(const std::string& rpdefPath,
                                                       const Hashtable& attributes,
                                                       const std::string& type) = 0;
  [[nodiscard]] virtual std::string DerivedTileOptions() const = 0;
  virtual void SetDerivedTileOptions(const std::string& xml) = 0;
  [[nodiscard]] virtual std::string ServiceOverviewOptions() const = 0;
  virtual void SetServiceOverviewOptions(const std::string& xml) = 0;
  [[nodiscard]] virtual std::string DerivedRasterOptions() const = 0;
  virtual void SetDerivedRasterOptions(const std::string& xml) = 0;
  [[nodiscard]] virtual std::string RasterOverviewOptions() const = 0;
  virtual void SetRasterOverviewOptions(const std::string& xml) = 0;
  virtual ProgressEvent<ProcessProgressEventArgs>& OptimizeProgressing() = 0;
};

class Optimizer : public IOptimizer, public PropertyStatusSupport {
 public:
  static constexpr char kTypeName[] = "Editora.Optimizer";
  static constexpr char kProgId[] = "Editora.Optimizer";
  static constexpr char kClassId[] = "C6C939AE-273C-4242-BBB7-43709AF45E92";

  static constexpr char DerivedTilesParXPath[] = "//OptimizeOptions";
  static constexpr char ServiceOviewParXPath[] = "//ServiceOverviewsParameters";
  static constexpr char DerivedRasterParXPath[] = "//DerivedRasterParameters";
  static constexpr char RasterOverviewParXPath[] = "//RasterOverviewsParameters";
  static constexpr char DerivedTileType[] = "DerivedTile";
  static constexpr char ServiceOviewRasterType[] = "ServiceOverview";
  static constexpr char DerivedRasterType[] = "RPDef";
  static constexpr char RasterOverviewType[] = "RasterOverview";
  static constexpr char DerivedImageType[] = "DerivedImage";
  static constexpr char DerivedRasterTifOutputExt[] = ".tif";
  static constexpr char DerivedRasterJpgOutputExt[] = ".jp2";
  static constexpr char LogNotationForStartProcess[] =
      "-----------------------------------------------";
  static constexpr char LogNotationForProcessFail[] = "Process failed.";
  static constexpr char LogNotationForProcessSuccess[] = "Process done successfully.";

  Optimizer();
  ~Optimizer() override;
  Optimizer(const Optimizer&) = delete;
  Optimizer& operator=(const Optimizer&) = delete;

  // Binds the optimiser to the service (an editor image service); true.
  bool Init(std::shared_ptr<IImageService> service);

  // IOptimizer
  // The options dialogs: 1 when the options of their kind were set from the dialog's answer,
  // the dialog's result (0 cancelled, -1 failure) with its status otherwise; the options stay.
  [[nodiscard]] int ShowDerivedTilesDialog() override;
  [[nodiscard]] int ShowAddDerivedTileDialog() override;
  [[nodiscard]] int ShowServiceOverviewsDialog() override;
  [[nodiscard]] int ShowAddServiceOverviewDialog() override;
  [[nodiscard]] int ShowDerivedRastersDialog() override;
  [[nodiscard]] int ShowRasterOverviewsDialog() override;
  [[nodiscard]] int GenerateDerivedTiles(const AreaList& areas) override;
  [[nodiscard]] int AddDerivedTiles(const QUARLO::Veldra::Selv::IGeometry* tile,
                                    double pixelSize) override;
  [[nodiscard]] bool FilterForDerivedTiles() override;
  [[nodiscard]] std::optional<std::vector<double>> GetUniquePixelSizeForDerivedTiles() override;
  [[nodiscard]] std::optional<std::vector<double>> GetUniquePixelSizeForServiceOverviews() override;
  [[nodiscard]] std::optional<std::vector<double>> GetPixelSizePyramidForServiceOverviews()
      override;
  [[nodiscard]] int RemoveDerivedTiles(const std::vector<double>& pixelSizes) override;
  [[nodiscard]] int GenerateServiceOverview() override;
  [[nodiscard]] int GenerateDerivedRasters() override;
  [[nodiscard]] int RemoveDerivedRasters(bool flag) override;
  [[nodiscard]] int GenerateRasterOverviews() override;
  [[nodiscard]] int UpdateDerivedRasterDefFile(const std::string& rpdefPath,
                                               const Hashtable& attributes,
                                               const std::string& type) override;
  [[nodiscard]] std::string DerivedTileOptions() const override { return derivedTileOptions_; }
  void SetDerivedTileOptions(const std::string& xml) override { derivedTileOptions_ = xml; }
  [[nodiscard]] std::string ServiceOverviewOptions() const override {
    return serviceOverviewOptions_;
  }
  void SetServiceOverviewOptions(const std::string& xml) override { serviceOverviewOptions_ = xml; }
  [[nodiscard]] std::string DerivedRasterOptions() const override { return derivedRasterOptions_; }
  void SetDerivedRasterOptions(const std::string& xml) override { derivedRasterOptions_ = xml; }
  [[nodiscard]] std::string RasterOverviewOptions() const override {
    return rasterOverviewOptions_;
  }
  void SetRasterOverviewOptions(const std::string& xml) override { rasterOverviewOptions_ = xml; }
  ProgressEvent<ProcessProgressEventArgs>& OptimizeProgressing() override { return progressing_; }

  // Further members of the class.
  [[nodiscard]] std::optional<std::vector<double>> GetPixelSizePyramidForDerivedTiles();
  [[nodiscard]] int AddServiceOverview(const QUARLO::Veldra::Selv::IGeometry* tile,
                                       double pixelSize);
  [[nodiscard]] int RemoveServiceOverviews(const std::vector<double>& pixelSizes);
  [[nodiscard]] int GetExistingDerivedRasterId(const std::string& rpdefPath,
                                               const std::string& sourceRasterId);
  // Fills the options of a type ("ServiceOverview", "RasterOverview", "DerivedTile", other:
  // derived rasters) below its element of `document` ("//Veldra/ServiceEditor/<options>") with
  // the service's defaults and writes the document back; false when the document or type is
  // empty, the document does not read or has no such element, or there is no footprint layer.
  [[nodiscard]] bool UpdateOptimizeParsWithServiceDefaults(std::string* document,
                                                           const std::string& type);

  // The tile generation state of the last tile creation.
  struct TileState {
    double width = 0;
    double height = 0;
    double pixelSize = 0;      // as entered, meters
    double unitPixelSize = 0;  // in service units
  };
  [[nodiscard]] const TileState& LastTiles() const { return tiles_; }

 protected:
  // Regenerates the raster process definitions of the existing tiles of a type.
  bool UpdateWithDerivedImagesRPdefs(const std::string& type);

 private:
  struct Run;
  // Clears the status with the member's source and checks the initialisation (0x1F02).
  bool Begin(const std::string& member);
  void UpdateEventProgress(double value, const std::string& text, const std::string& processName,
                           int result, const IStatus* status);
  void ProgressStart(const std::string& text, const std::string& processName);
  void ProgressEnd(bool success, const std::string& processName);
  void Log(const std::string& text);
  void LogStatus();

  // Options dialogs.
  int ShowOptimizationOptionsDialog(const std::string& type, bool adding);
  bool UpdateWithServiceDefaults(std::string* document, const std::string& type);
  // The service overviews' pixel sizes from the base size up by the sampling factor.
  std::optional<std::vector<double>> ServiceOverviewPyramid();

  // Service helpers.
  [[nodiscard]] QUARLO::Veldra::Selv::FeatureLayerPtr FootprintLayer(bool log);
  [[nodiscard]] double ToServiceUnits(double pixelSizeMeters);
  [[nodiscard]] std::string DefaultFolder(const std::string& subFolder);
  // True when a folder the options name is one the optimiser may write into: inside the service
  // folder or the service's derived images folder. Otherwise an item 0x1F13 with the folder.
  bool IsPermittedFolder(const std::string& folder);
  [[nodiscard]] std::string NextRasterId(uint32_t counter);
  // A folder of the options made absolute against the service folder.
  [[nodiscard]] std::string ResolveFolder(const std::string& folder);
  // Sets a service property and saves the definition; false with the service's status.
  bool SetAndSave(const std::string& path, const std::string& value);
  // The service boundary in the service's reference; null without one.
  [[nodiscard]] QUARLO::Veldra::Selv::GeometryPtr BoundaryShape();
  // Lays the tiles of a size over an extent; false with 0x1F07 and the generator's status (also
  // reported as the process's failure) when the grid cannot be made.
  bool GenerateTileGrid(GridGenerator& grid, const QUARLO::Veldra::Selv::Extent& extent,
                        const TileSize& size, const std::string& processName);
  [[nodiscard]] std::string ServiceValue(const std::string& path);
  [[nodiscard]] double ServiceNumber(const std::string& path, double fallback);

  // Derived tiles.
  int CreateDerivedTiles(const AreaList& areas);
  // Steps of CreateDerivedTiles: the checked options (the tiles' size, folder and source), the
  // union of the areas in the service's reference, the records of the grid's cells.
  struct DerivedTilePlan {
    double pixelSize = 0;
    double unit = 0;
    TileSize size;
    std::string folder;
    TileSource suffix;
  };
  [[nodiscard]] std::optional<DerivedTilePlan> PlanDerivedTiles();
  [[nodiscard]] QUARLO::Veldra::Selv::GeometryPtr UniteAreas(
      const AreaList& areas, const QUARLO::Veldra::Selv::SpatialReferencePtr& srs,
      const std::string& process, int* result);
  [[nodiscard]] std::vector<QUARLO::Veldra::RPDefGenerator::RPDefEntry> DerivedTileRecords(
      GridGenerator& grid, const QUARLO::Veldra::Selv::FeatureLayerPtr& layer,
      const QUARLO::Veldra::Selv::IGeometry& united,
      const QUARLO::Veldra::Selv::Extent& layerExtent,
      const QUARLO::Veldra::Selv::SpatialReferencePtr& srs, const DerivedTilePlan& plan,
      const std::string& process, int* result);
  int MergeTiles(const std::string& type, const std::string& processName);
  bool ConditionalMergeBasedOnTileOverlap(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                                          const QUARLO::Veldra::Selv::IGeometry& merged,
                                          double pixelSize, const std::vector<std::string>& ids);
  bool AddOptimizedTile(const QUARLO::Veldra::Selv::IGeometry* tile, double pixelSize,
                        const std::string& type);
  [[nodiscard]] std::optional<QUARLO::Veldra::RPDefGenerator::RPDefEntry>
  GetRPDefEntryForDerivedImages(const QUARLO::Veldra::Selv::IGeometry* geometry,
                                const std::string& source, const std::string& rasterId,
                                bool withColorSpace = true);
  [[nodiscard]] std::optional<std::vector<QUARLO::Veldra::RPDefGenerator::RPDefEntry>>
  GenerateRPDefForDerivedImages(std::vector<QUARLO::Veldra::RPDefGenerator::RPDefEntry> records,
                                const std::string& type);
  // Adds generated tile records to the service: 1 all, 0 some (the service's status appended),
  // -1 none.
  int AddTileRecords(const std::vector<QUARLO::Veldra::RPDefGenerator::RPDefEntry>& records);
  // The tile source string a tile definition file describes ("" when it is none).
  [[nodiscard]] std::string TileSourceOfDefinition(const std::string& rpdefPath);
  // Makes a tile's definition file follow the footprint's shape.
  bool RegenerateTileDefinition(const QUARLO::Veldra::Selv::IFeature& feature);
  // Tiles of a type (any type for "") whose LoPS (and with bothSizes HiPS) is the pixel size,
  // meeting the area when one is given.
  std::vector<FeatureInfo> SearchTiles(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                                       const std::string& type, double pixelSize,
                                       const QUARLO::Veldra::Selv::IGeometry* area, bool bothSizes);
  // True when a tile of the size and type holds the whole part.
  bool CoveredByTile(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                     const QUARLO::Veldra::Selv::IGeometry& part, double pixelSize,
                     const std::string& type);
  // MinPS and MaxPS of the tiles of the size and type become 0.
  void ClearTileRanges(QUARLO::Veldra::Selv::IFeatureClass& footprints, const std::string& type,
                       double pixelSize);
  std::optional<std::vector<double>> GetUniquePixelSize(const std::string& type, bool selectedOnly);
  int RemoveTiles(const std::vector<double>& pixelSizes, const std::string& type);
  // Deletes a tile's footprint and its raster process definition file.
  bool DeleteTile(QUARLO::Veldra::Selv::IFeatureLayer& layer, const std::string& rasterId);

  // Service overviews.
  [[nodiscard]] std::optional<Hashtable> GetServiceOviewTileAttributes();
  // Keeps the service's default mosaic method for its overviews, or makes it Northwest (with a
  // warning in the log) when it is Seamline and the service has no seamlines; false when the
  // definition cannot be saved.
  bool SettleOverviewMosaicMethod();
  // Whether the service's seamlines exist and do not overlap (as generated ones do).
  bool HasGeneratedSeamlines();
  int CreateServiceOverview(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                            const QUARLO::Veldra::Selv::IGeometry& area, double pixelSize,
                            const Hashtable& attributes);

  // Derived rasters.
  int CreateDerivedRasters(const std::string& kind);
  // Adds `made` the number of entries written (when given).
  int UpdateDerivedRasterDefFileImpl(const std::string& path, const Hashtable& table,
                                     const std::string& kind, int* made = nullptr);
  // Steps of UpdateDerivedRasterDefFileImpl: the group's output extension, references and format,
  // one source raster's entry selected or added, the entry's extent in the group's reference
  // (0 to skip it, -1 to stop), the entry's properties and process chain written and saved.
  struct DerivedRasterRun;
  struct DerivedRasterSource;
  bool ReadDerivedRasterGroup(DerivedRasterRun& run);
  bool PrepareDerivedRasterEntry(DerivedRasterRun& run, int index, DerivedRasterSource* source);
  int DerivedRasterExtent(DerivedRasterRun& run, const DerivedRasterSource& source,
                          QUARLO::Veldra::Selv::Extent* extent);
  int WriteDerivedRaster(DerivedRasterRun& run, const DerivedRasterSource& source,
                         const QUARLO::Veldra::Selv::Extent& e);
  int ExistingDerivedEntry(const std::string& rpdefPath, const std::string& sourceRasterId);
  // A unique raster file path of the editor utility, never one given out before.
  [[nodiscard]] std::string NextRasterFilePath(uint32_t counter, const std::string& folder,
                                               const std::string& extension);
  // True for a definition file inside the service folder, the only ones the optimiser changes
  // (otherwise an item 0x1F11).
  bool IsServiceDefinitionFile(const std::string& path);
  [[nodiscard]] std::optional<Hashtable> GetDerivedRasterAttributes(const std::string& kind);

  std::shared_ptr<IImageService> service_;
  std::shared_ptr<ImageService> editorService_;
  std::string derivedTileOptions_;
  std::string serviceOverviewOptions_;
  std::string derivedRasterOptions_;
  std::string rasterOverviewOptions_;
  TileState tiles_;
  ProcessProgressEventArgs progressArgs_;
  ProgressEvent<ProcessProgressEventArgs> progressing_;
  std::set<std::string> issuedIds_;
};

}  // namespace Editora
