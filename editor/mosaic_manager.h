// The mosaic manager: orders a service's footprints, has the seamline generator compute a seamline
// for each primary footprint from its overlapping neighbours, stores the seamlines with their
// feathering attributes and clips them against each other; also copies footprints as seamlines.
// Not thread-safe: used from its caller's thread; progress events are raised synchronously
// there. Holds its image service weakly and its seamline layer until the next Init.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/selvobjects/feature_layer.h"
#include "outside_raster/lintra/lintra.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"

namespace Editora {

class IMosaicManager : public virtual IPropertyStatusSupport {
 public:
  // 1 when initialised, else -1; no dialog is shown.
  virtual int ShowSeamlineDialog() = 0;
  virtual int ShowSeamlineGenerationDialog() = 0;
  // 1 every seamline stored, 0 some failed, -1 the run could not start.
  virtual int GenerateSeamline() = 0;
  // GenerateSeamline for the footprints of the selected seamlines (all without a selection).
  virtual int ReGenerateSeamline() = 0;
  // The default seamline granularity in meters (a thousandth of the larger average footprint
  // side); 0 without footprints, -1 before Init.
  virtual double GetDefaultSeamlineGranularity() = 0;
  [[nodiscard]] virtual bool DoesSeamlineShapeExist() = 0;
  // Stores the shape as the seamline of the first selected footprint; 1, or -1.
  virtual int AddSeamlineShape(const QUARLO::Veldra::Selv::IGeometry* shape) = 0;
  // Copies the selected footprints (all without a selection) as seamlines; 1 all, else the
  // result of the last failure.
  virtual int ImportSeamlineFromFootprint() = 0;
  [[nodiscard]] virtual bool OverwriteSeamlineShapes() const = 0;
  virtual void SetOverwriteSeamlineShapes(bool overwrite) = 0;
  [[nodiscard]] virtual std::string SeamlineOptions() const = 0;
  virtual void SetSeamlineOptions(const std::string& xml) = 0;
  [[nodiscard]] virtual std::string SeamlineGenerationOptions() const = 0;
  virtual void SetSeamlineGenerationOptions(const std::string& xml) = 0;
  virtual ProgressEvent<ProcessProgressEventArgs>& MosaicProgressing() = 0;
};

class MosaicManager : public IMosaicManager, public PropertyStatusSupport {
 public:
  static constexpr char kTypeName[] = "Editora.MosaicManager";
  static constexpr char kProgId[] = "Editora.MosaicManager";
  static constexpr char LogNotationForStartProcess[] =
      "-----------------------------------------------";
  static constexpr char LogNotationForProcessFail[] = "Process failed.";
  static constexpr char LogNotationForProcessSuccess[] = "Process done successfully.";
  // Footprints of these types are optimisation products, not primary rasters.
  static constexpr char kServiceOverviewType[] = "ServiceOverview";
  static constexpr char kDerivedTileType[] = "DerivedTile";

  MosaicManager();
  ~MosaicManager() override;
  MosaicManager(const MosaicManager&) = delete;
  MosaicManager& operator=(const MosaicManager&) = delete;

  // Keeps the service and forgets the seamline layer; true.
  bool Init(const std::shared_ptr<ImageService>& service);

  int ShowSeamlineDialog() override;
  int ShowSeamlineGenerationDialog() override;
  int GenerateSeamline() override;
  int ReGenerateSeamline() override;
  double GetDefaultSeamlineGranularity() override;
  [[nodiscard]] bool DoesSeamlineShapeExist() override { return false; }
  int AddSeamlineShape(const QUARLO::Veldra::Selv::IGeometry* shape) override;
  // The footprint's own shape as its seamline (UpdateSeamlineShape without a seamline).
  int AddSeamlineShape(const QUARLO::Veldra::Selv::IFeature* footprint);
  int ImportSeamlineFromFootprint() override;
  // Removes the overlaps of the seamlines: each gives up what the seamlines of lower order hold.
  // 1 done, 0 otherwise (its problems are warnings).
  int ClipSeamlines();
  [[nodiscard]] bool OverwriteSeamlineShapes() const override { return overwrite_; }
  void SetOverwriteSeamlineShapes(bool overwrite) override { overwrite_ = overwrite; }
  [[nodiscard]] std::string SeamlineOptions() const override { return seamlineOptions_; }
  void SetSeamlineOptions(const std::string& xml) override { seamlineOptions_ = xml; }
  [[nodiscard]] std::string SeamlineGenerationOptions() const override {
    return generationOptions_;
  }
  void SetSeamlineGenerationOptions(const std::string& xml) override { generationOptions_ = xml; }
  ProgressEvent<ProcessProgressEventArgs>& MosaicProgressing() override { return progress_; }

  // The angle of the vector from (x1, y1) to (x2, y2), counter-clockwise from the x axis, in
  // degrees in [0, 360) (single precision inputs).
  [[nodiscard]] static double CalcAngle(float x1, float y1, float x2, float y2);
  // A tolerance option bounded to (0, 100]; the fallback when not above 0.
  [[nodiscard]] static double OverlapTolerance(double value, double fallback);

  // What GetCostImageRasters found for one footprint (exposed for tests).
  struct Neighbours {
    std::vector<std::string> right, bottom, corner;
    std::vector<double> rightPixelSizes, bottomPixelSizes;
    std::optional<QUARLO::Veldra::Pixmor::Envelope> rightArea, bottomArea;
  };

 private:
  struct FootprintTable;
  struct SeamlineRow;
  struct SeamlineClipper;

  bool IsInitDone();
  void Raise(double progress, const std::string& text, const char* process, int result,
             const IStatus* status);
  std::shared_ptr<ImageService> Service() const { return service_.lock(); }
  QUARLO::Veldra::Selv::FeatureLayerPtr FootprintLayer(QUARLO::Veldra::Selv::FeatureClassPtr* cls);
  QUARLO::Veldra::Selv::FeatureLayerPtr SeamlineLayer(bool create);
  int GenerateSeamlineRun(const char* process);
  // Steps of GenerateSeamlineRun: the generator's envelopes and options, the run's properties
  // (granularity, inputs, reporter, fields; the display rotation given back), one footprint's
  // seamline, the clipping that follows.
  bool SetUpSeamlineGenerator(QUARLO::Veldra::Lintra::ILintra& generator, ImageService& service,
                              const std::string& srsXml);
  bool PrepareSeamlineRun(QUARLO::Veldra::Lintra::ILintra& generator, ImageService& service,
                          const std::string& srsXml,
                          QUARLO::Veldra::Selv::IFeatureClass& footprintClass, double* rotation);
  void GenerateFootprintSeamline(QUARLO::Veldra::Lintra::ILintra& generator,
                                 const FootprintTable& table, size_t index, double progress,
                                 const char* process, const std::string& srsXml, double rotation,
                                 int* result, size_t* failures);
  void ClipGeneratedSeamlines(QUARLO::Veldra::Selv::IFeatureLayer& footprintLayer);
  bool UpdateZOrderField(QUARLO::Veldra::Lintra::ILintra& generator);
  double DefaultGranularity(bool* failed);
  // The first step of GetCostImageRasters: whether the footprint has a shape with a centre and
  // size (given back) and the footprint table the fields the search reads.
  bool NeighbourSearchReady(const FootprintTable& table, size_t index,
                            QUARLO::Veldra::Selv::Vertex* centre, double* width, double* height);
  bool GetCostImageRasters(const FootprintTable& table, size_t index, Neighbours& found,
                           QUARLO::Veldra::Lintra::ILintra& generator, double rotation,
                           const QUARLO::Veldra::Pixmor::Envelope& footprintArea);
  int UpdateSeamlineShape(const QUARLO::Veldra::Selv::IFeature* footprint,
                          const QUARLO::Veldra::Selv::IGeometry* seamline, IStatus* status);
  void SeamlineAttributes(const std::string& rasterType, std::string* type, std::string* width,
                          std::string* unit);
  // The seamline type, feather width and unit from the options, else the service's defaults.
  void DefaultSeamlineAttributes(std::string* type, std::string* width, std::string* unit);
  // Steps of ClipSeamlines: the seamline layer (loaded, or opened from the service's file), the
  // fields the walk needs, the seamline rows with their footprints' order, the walk.
  QUARLO::Veldra::Selv::FeatureLayerPtr ClipLayer();
  bool HasClipFields(QUARLO::Veldra::Selv::IFeatureClass& footprints,
                     QUARLO::Veldra::Selv::IFeatureClass& seamlines);
  bool ReadSeamlineRows(QUARLO::Veldra::Selv::IFeatureLayer& layer, const FootprintTable& table,
                        std::vector<SeamlineRow>& rows);
  // Clips with the footprints as a run read them, or reads them itself (null).
  int Clip(const FootprintTable* footprintsRead = nullptr);
  // The neighbour classification of one footprint with the current map (for tests).
  bool NeighboursOf(const std::string& rasterId, Neighbours& found);
  // Reads the object ids of the seamlines by raster id (none without a seamline layer).
  void IndexSeamlines();
  // Object ids of the seamlines by raster id, kept while a run inserts through this manager.
  std::optional<std::unordered_map<std::string, int64_t>> seamlineIds_;
  // The seamline attributes of the run, read with its first seamline (kept with seamlineIds_).
  struct SeamlineAttributeValues {
    std::string type, width, unit;
  };
  std::optional<SeamlineAttributeValues> runAttributes_;

  std::weak_ptr<ImageService> service_;
  QUARLO::Veldra::Selv::FeatureLayerPtr seamlineLayer_;
  std::string seamlineOptions_;
  std::string generationOptions_;
  bool overwrite_ = false;
  QUARLO::Veldra::Global::NameValueMap map_;
  ProcessProgressEventArgs args_;
  ProgressEvent<ProcessProgressEventArgs> progress_;
  // Kept for the clipping that follows the generation (its neighbour order).
  std::unique_ptr<FootprintTable> table_;

  friend class MosaicManagerTestAccess;
};

}  // namespace Editora
