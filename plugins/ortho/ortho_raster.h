// The orthorectification process: resamples its input raster onto the output map grid.
// Not thread-safe: one caller; the input, workspace, area and transformers stay the host's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "plugins/ortho/correction_map_ortho.h"
#include "plugins/ortho/warped_image_ortho.h"
#include "rasterprocess/kitra_image.h"
#include "rasterprocess/raster_process.h"
#include "utility/property_lookup.h"
#include "utility/xml_helper.h"

namespace QUARLO::Veldra::Pixmor {

using GeneralUtilityLib::PropertyLookUp;
using GeneralUtilityLib::XmlHelper;

inline constexpr int32_t kOrthoFormatNotSupported = 0x5001;
inline constexpr int32_t kOrthoInputInitFailed = 0x5002;
inline constexpr int32_t kOrthoSetWindowFailed = 0x5003;
inline constexpr int32_t kOrthoAoiNeeded = 0x5005;
inline constexpr int32_t kOrthoGeoTransFailed = 0x5006;
inline constexpr int32_t kOrthoDemSource = 0x5007;
inline constexpr int32_t kOrthoDemInvalid = 0x5008;
inline constexpr int32_t kOrthoCornersFailed = 0x5009;
inline constexpr int32_t kOrthoMinZFailed = 0x500A;
inline constexpr int32_t kOrthoNoCorrectionMap = 0x500C;
inline constexpr int32_t kOrthoCorrectionMapInit = 0x500D;
inline constexpr int32_t kOrthoNoWarpedImage = 0x500E;
inline constexpr int32_t kOrthoWarpedInitFailed = 0x500F;
inline constexpr int32_t kOrthoException = 0x5010;
inline constexpr int32_t kOrthoNoGridData = 0x5011;
inline constexpr int32_t kOrthoNoDemChain = 0x5012;
inline constexpr int32_t kOrthoNoWorkspace = 0x5013;
inline constexpr int32_t kOrthoNoInput = 0x5014;

// Copies every pair of the lookup, in its order, into the map as prefix + name + suffix (pairs
// with an empty value left out when skipEmpty is set); other keys of the map stay.
void CopyPropertyLookUpToNameValueMap(const PropertyLookUp& source, NameValueMap& target,
                                      bool skipEmpty, std::string prefix, std::string suffix);

class OrthoRaster : public RasterProcess, public ISampler {
 public:
  template <typename T>
  using Warper = Kitra::WarpedImageOrtho<T>;
  template <typename T>
  using InputImage = Kitra::SimpleImage<Kitra::SimpleRowTraits<T, Global::IBufferAllocator>>;

  OrthoRaster();
  ~OrthoRaster() override;
  OrthoRaster(const OrthoRaster&) = delete;
  OrthoRaster& operator=(const OrthoRaster&) = delete;

  // Null: 0. Empty: 1, nothing changes. Otherwise modifier flags 2 and 6 on and the map copied
  // into the properties.
  int SetProperties(const NameValueMap* properties) override;
  // Keeps the pointer (null too) and notes that an area was given; 1.
  int SetAoi(Aoi* aoi) override;
  // The warped image's metadata and the process timings.
  const NameValueMap& GetMetadata() override;
  // Asks the workspace for the transformers of "GeoTransDef" or "GeoTransforms" once. Throws the
  // text "geoTransError" (a std::string) with the reasons in the status when that fails.
  std::vector<Ostrane::FGeoTransformers*> GetGeoTransformer() override;
  int CreateCorrectionMapGenerator(
      const std::vector<Ostrane::FGeoTransformers*>& transformers) override;
  int InitCorrectionMapGenerator(Aoi* area) override;

  // Releases what one initialisation built; keeps the correction map and transformers. 1.
  virtual int Reset();

  // For tests and diagnostics: the grid node counts and the input window the area needs.
  [[nodiscard]] uint32_t GetGridCols() const { return gridCols; }
  [[nodiscard]] uint32_t GetGridRows() const { return gridRows; }
  [[nodiscard]] Kitra::CorrectionMapOrtho* GetCorrectionMap() const { return correctionMap.get(); }

 protected:
  int DoInit() override;
  int DoSetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) override;
  const unsigned char* DoGetRow(uint32_t row) override;

 private:
  struct Window {
    uint32_t startCol = 0;
    uint32_t startRow = 0;
    uint32_t endCol = 0;
    uint32_t endRow = 0;
  };

  int InitSteps();
  int InitCorrectionMapSteps(Aoi* area);
  // Steps of InitCorrectionMapSteps. SetGridArea: the node extent (the centres of the area's
  // corner pixels), the terrain values and the area's size as grid properties. SetGridSpacing:
  // the node spacing that "MaxNumCells", "MinGridSpacing" and "AnchorSpacing" ask for and the node
  // counts it gives. SetFixedElevation: the elevation of a "FixedZ" or "AverageZ" terrain as a
  // grid property; returns the transformers' average elevation. InitGrid: lays the grid out; its
  // node counts and extent replace the requested ones.
  void SetGridMapProperty(const char* name, const std::string& value);
  void SetGridArea(const Aoi& area);
  void SetGridSpacing(Aoi& area);
  double SetFixedElevation();
  [[nodiscard]] bool InitGrid();
  // "SamplingMethod" resolved ("UserDefined" takes the client's, empty gives "Bilinear").
  std::string ResolveSamplingMethod();
  // Opens the elevation model's process chain at exactly the grid's nodes and loads it into the
  // grid; z becomes its smallest elevation. False with the reasons in the status.
  [[nodiscard]] bool LoadElevationModel(Aoi* area, const std::string& sampling,
                                        const std::string& background, double& z);
  // Maps the area's four corners at elevation z into the input image and appends them to the
  // area's polygon as a new part. False with the reason in the status.
  [[nodiscard]] bool AppendInputCorners(Aoi* area, double z);
  std::vector<Ostrane::FGeoTransformers*> LoadGeoTransformers();
  bool AddTransformer(const char* definition);

  template <typename T>
  std::unique_ptr<Warper<T>>& WarperOf();
  template <typename T>
  InputImage<T>& InputOf();
  template <typename T>
  bool CreateWarpedImage();
  template <typename T>
  const unsigned char* GetRowOfType(uint32_t row);
  template <typename T>
  int SetWindowOfType(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow);
  template <typename T>
  int GetMetadataOfType();
  template <typename T>
  void SelectType();

  bool (OrthoRaster::*createWarpedImage)() = nullptr;
  const unsigned char* (OrthoRaster::*getRowOfType)(uint32_t) = nullptr;
  int (OrthoRaster::*setWindowOfType)(uint32_t, uint32_t, uint32_t, uint32_t) = nullptr;
  int (OrthoRaster::*getMetadataOfType)() = nullptr;
  IRasterProcessChain* elevationChain = nullptr;
  Window requiredInputWindow;
  double ulX = 0.0;
  double ulY = 0.0;
  double lrX = 0.0;
  double lrY = 0.0;
  double gridSpacing = 0.0;
  uint32_t gridCols = 0;
  uint32_t gridRows = 0;
  // Declared so that the warpers go before the grid they read, and the grid before its elevation.
  std::unique_ptr<InputImage<int32_t>> elevationImage;
  std::unique_ptr<Kitra::CorrectionMapOrtho> correctionMap;
  Kitra::SimpleImageInfo gridInfo;
  std::unique_ptr<Warper<uint8_t>> warpedImage8;
  std::unique_ptr<Warper<uint16_t>> warpedImage16;
  std::unique_ptr<Warper<int32_t>> warpedImage32;
  InputImage<uint8_t> inputImage8;
  InputImage<uint16_t> inputImage16;
  InputImage<int32_t> inputImage32;
  Kitra::SimpleImageInfo outputInfo;
  PropertyLookUp correctionMapProperties;
  NameValueMap geoTransDef;
  uint32_t rowRequests = 0;
  double rowTime = 0.0;
  double windowTime = 0.0;
  std::string terrainType;
  double fixedZValue = 0.0;
  bool aoiGiven = false;
  bool generateMetadata = false;
  XmlHelper geoTransXml;
  // Index in the area's polygon of the corners this initialisation appended.
  size_t cornerIndex = 0;
};

}  // namespace QUARLO::Veldra::Pixmor
