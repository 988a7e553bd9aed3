// The orthorectification process: properties, correction-map set-up, initialisation and requests.
#include "plugins/ortho/ortho_raster.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <new>

#include "outside/ambrel/property_conversions.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::Pixmor {

using GeneralUtilityLib::StringUtility;

namespace {

// Thrown as a std::string by the transformer functions once the details are already in the status,
// so a handler has no more to report.
const char kGeoTransError[] = "geoTransError";

// The unsigned long parameter matters: the formats used here say %lu, and a uint32_t passed
// straight to a variadic call would not match that on platforms where long has 64 bits.
std::string Print(const char* format, unsigned long value) {
  return StringUtility::printToString(format, value);
}

std::string Fixed12(double value) { return StringUtility::printToString("%0.12lf", value); }

// A node count from a spacing ratio: rounded half away from zero, at least 10; a ratio that is not
// a finite number (no spacing) gives 10.
uint32_t NodeCount(double ratio) {
  // This test has to come first. NaN compares false with everything, so it would slip past both
  // range checks below and reach the cast, whose result is then undefined. An infinite ratio also
  // ends here with 10, not at the upper cap.
  if (!std::isfinite(ratio)) return 10;
  const double rounded = ratio >= 0.0 ? std::trunc(ratio + 0.5) : std::trunc(ratio - 0.5);
  if (rounded <= 10.0) return 10;
  // Converting a double outside the range of uint32_t is undefined, hence the cap before the cast.
  // Examples: 10.98 gives 11, 12.5 gives 13, 3.0 has already returned 10.
  return rounded >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(rounded);
}

// floor / ceil of an extreme as an unsigned 32-bit value; 0 for values not above 0.
uint32_t WindowBound(double v, bool up) {
  // Written as a negated comparison so that NaN is caught as well as zero and negatives. With 12.3
  // the lower bound becomes 12 and the upper bound 13, so the window widens outwards to whole
  // pixels; -3.2 gives 0 either way.
  if (!(v > 0.0)) return 0;
  const double r = up ? std::ceil(v) : std::floor(v);
  return r >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(r);
}

}  // namespace

void CopyPropertyLookUpToNameValueMap(const PropertyLookUp& source, NameValueMap& target,
                                      bool skipEmpty, std::string prefix, std::string suffix) {
  // An entry already in the target under the same decorated name is overwritten, and other entries
  // stay. With prefix "A/" and suffix "_1", the name "Rows" is stored as "A/Rows_1".
  for (const auto& [name, value] : source.pairs) {
    if (skipEmpty && value.empty()) continue;
    target[prefix + name + suffix] = value;
  }
}

OrthoRaster::OrthoRaster() = default;

// The chain came from the workspace and has to go back through it; without a workspace only the
// pointer is dropped.
OrthoRaster::~OrthoRaster() {
  if (elevationChain != nullptr && workspace != nullptr) {
    static_cast<IRasterWorkspace*>(workspace)->ReleaseRasterProcessChain(&elevationChain);
  }
  elevationChain = nullptr;
}

// WarperOf and InputOf map a sample type to its member, so the templated steps below can be
// written once. Only 8-bit, 16-bit and signed 32-bit samples have a specialisation; a new sample
// type needs one in both families and a case in the switch of InitSteps.
template <>
std::unique_ptr<OrthoRaster::Warper<uint8_t>>& OrthoRaster::WarperOf<uint8_t>() {
  return warpedImage8;
}
template <>
std::unique_ptr<OrthoRaster::Warper<uint16_t>>& OrthoRaster::WarperOf<uint16_t>() {
  return warpedImage16;
}
template <>
std::unique_ptr<OrthoRaster::Warper<int32_t>>& OrthoRaster::WarperOf<int32_t>() {
  return warpedImage32;
}
template <>
OrthoRaster::InputImage<uint8_t>& OrthoRaster::InputOf<uint8_t>() {
  return inputImage8;
}
template <>
OrthoRaster::InputImage<uint16_t>& OrthoRaster::InputOf<uint16_t>() {
  return inputImage16;
}
template <>
OrthoRaster::InputImage<int32_t>& OrthoRaster::InputOf<int32_t>() {
  return inputImage32;
}

// A null map is a failure (0), while an empty one succeeds and leaves the earlier properties and
// flags as they were. Exceptions are turned into 0 and leave no status item.
int OrthoRaster::SetProperties(const NameValueMap* map) {
  try {
    if (map == nullptr) return 0;
    if (map->Empty()) return 1;
    modifierFlags.flag2 = 1;
    modifierFlags.flag6 = 1;
    return NameValueMapToPropertyLookUp(*map, properties);
  } catch (...) {
    return 0;
  }
}

int OrthoRaster::SetAoi(Aoi* area) {
  // Only the pointer is kept. Initialisation later writes the input window and the transformed
  // corners into this same object, and a failed SetWindow may write its sizeFactor, so the area
  // must stay alive and writable as long as requests are made.
  aoi = area;
  aoiGiven = true;
  return 1;
}

// Takes the process back to the state before initialisation; InitSteps calls it first. The
// properties, the area, the transformer list and the correction map itself survive, so a new
// initialisation can build on them.
int OrthoRaster::Reset() {
  if (elevationChain != nullptr && workspace != nullptr) {
    static_cast<IRasterWorkspace*>(workspace)->ReleaseRasterProcessChain(&elevationChain);
  }
  elevationChain = nullptr;
  warpedImage8.reset();
  warpedImage16.reset();
  warpedImage32.reset();
  // The correction map must not keep reading an image that is going away.
  if (correctionMap != nullptr && elevationImage != nullptr)
    correctionMap->SetElevationImage(nullptr);
  elevationImage.reset();
  // With these four pointers null, DoSetWindow and DoGetRow refuse requests and GetMetadata leaves
  // the warper out, until SelectType sets them again.
  createWarpedImage = nullptr;
  getRowOfType = nullptr;
  setWindowOfType = nullptr;
  getMetadataOfType = nullptr;
  rowTime = 0.0;
  windowTime = 0.0;
  rowRequests = 0;
  correctionMapProperties.clear();
  status.Clear("Ortho Process");
  return 1;
}

// ---- Geometric transformers ----

bool OrthoRaster::AddTransformer(const char* definition) {
  // The workspace is used without a check, so the caller must have made sure it exists, as
  // LoadGeoTransformers does. Its status is appended on success too, which keeps its messages
  // visible; a null result is stored in geoTransformer but never enters the list.
  auto* ws = static_cast<IRasterWorkspace*>(workspace);
  Ostrane::FGeoTransformers* transformer = ws->CreateGeoTransformer(definition);
  geoTransformer = transformer;
  if (transformer == nullptr) {
    status.Append(kOrthoGeoTransFailed, "GeoTransformer not created.", "");
    status.Append(ws->GetStatus());
    return false;
  }
  status.Append(ws->GetStatus());
  geoTransformers.push_back(transformer);
  return true;
}

std::vector<Ostrane::FGeoTransformers*> OrthoRaster::LoadGeoTransformers() {
  // A filled list acts as a cache: the definitions in the properties are not read again, whether
  // the list came from here or from CreateCorrectionMapGenerator.
  if (!geoTransformers.empty()) return geoTransformers;
  if (workspace == nullptr) {
    status.Append(kOrthoGeoTransFailed, "Error while creating GeoTransforms", "");
    status.Append(kOrthoNoWorkspace, "Workspace does not exist.", "");
    throw std::string(kGeoTransError);
  }
  geoTransformers.clear();
  // A single definition in GeoTransDef takes precedence; the GeoTransforms document is consulted
  // only when it is empty. Either way the text is also loaded into geoTransDef, where
  // SetFixedElevation later looks up AverageZ.
  const std::string definition = properties["GeoTransDef"];
  if (!definition.empty()) {
    (void)geoTransDef.LoadXml(definition, "");
    if (!AddTransformer(definition.c_str())) throw std::string(kGeoTransError);
    return geoTransformers;
  }
  const std::string document = properties["GeoTransforms"];
  if (!geoTransXml.Load(document)) {
    status.Append(kOrthoGeoTransFailed, "GeoTransformer not created.", "");
    throw std::string(kGeoTransError);
  }
  const int32_t n = geoTransXml.CountChildren("//GeoTransforms");
  for (int32_t i = 0; i < n; ++i) {
    const std::string expression =
        StringUtility::printToString("%s/*[%lu]", "//GeoTransforms", static_cast<unsigned long>(i));
    if (!geoTransXml.SelectNode(expression, 0)) {
      status.Append(0, Print("Skipping process No. %lu", static_cast<unsigned long>(i)), "");
      continue;
    }
    const std::string text = geoTransXml.GetNodeXml();
    if (text.empty()) {
      status.Append(kOrthoGeoTransFailed, "GeoTransformer not created.", "");
      throw std::string(kGeoTransError);
    }
    if (!AddTransformer(text.c_str())) throw std::string(kGeoTransError);
  }
  (void)geoTransDef.LoadXml(document, "");
  return geoTransformers;
}

std::vector<Ostrane::FGeoTransformers*> OrthoRaster::GetGeoTransformer() {
  try {
    // Failures found by LoadGeoTransformers arrive as std::string and have already been reported.
    // They need their own handler, because the catch-all below would add a second status item for
    // the same failure. Other exceptions are reported here and then turned into the same string,
    // so callers have one type to catch.
    return LoadGeoTransformers();
  } catch (const std::string&) {
    throw;
  } catch (const std::exception& e) {
    status.Append(kOrthoGeoTransFailed, "Error while creating GeoTransforms", "", e.what());
  } catch (...) {
    status.Append(kOrthoGeoTransFailed, "Error while creating GeoTransforms", "");
  }
  throw std::string(kGeoTransError);
}

// ---- Correction map ----

int OrthoRaster::CreateCorrectionMapGenerator(
    const std::vector<Ostrane::FGeoTransformers*>& transformers) {
  try {
    geoTransformers = transformers;
    if (correctionMap != nullptr) return 1;
    correctionMap = Kitra::CorrectionMapOrtho::Create();
    if (correctionMap == nullptr) {
      status.Prepend(kOrthoNoCorrectionMap, "could not create CorrectionMapGenerator object", "");
      return 0;
    }
    return correctionMap->SetGeoTransformers(geoTransformers) ? 1 : 0;
  } catch (const std::exception& e) {
    status.Append(kOrthoException, "Exception caught while creating the correction map", "",
                  e.what());
    return 0;
  }
}

// Keeps exceptions from the set-up steps inside: they become a status item and the result 0, which
// InitSteps treats like any other failure.
int OrthoRaster::InitCorrectionMapGenerator(Aoi* area) {
  try {
    return InitCorrectionMapSteps(area);
  } catch (const std::exception& e) {
    status.Append(kOrthoException, "Exception caught while setting the correction map up", "",
                  e.what());
  } catch (...) {
    status.Append(kOrthoException, "Exception caught while setting the correction map up", "");
  }
  return 0;
}

int OrthoRaster::InitCorrectionMapSteps(Aoi* area) {
  // The steps below depend on their order. SetGridArea yields the extents that SetGridSpacing
  // divides; area, spacing and fixed elevation must all be on the map as properties before
  // InitGrid, since the map lays its grid from them; and LoadElevationModel needs the final node
  // counts and cell size that InitGrid reads back.
  if (correctionMap == nullptr || area == nullptr) {
    status.Append(kOrthoCorrectionMapInit, "Kitra::CorrectionMapGenerator initialization failed",
                  "");
    return 0;
  }
  terrainType = properties["TerrainType"];
  SetGridArea(*area);
  SetGridSpacing(*area);
  const double averageZ = SetFixedElevation();
  if (!InitGrid()) return 0;
  const std::string sampling = ResolveSamplingMethod();
  const std::string background = properties["ClientProperties/BackgroundColor"];
  double z = 0.0;
  // The corners need one elevation for the transformers: the smallest of the model for DEM, the
  // configured value for FixedZ, and the average for every other terrain type.
  if (StringUtility::isEqualString(terrainType, "DEM", true)) {
    if (!LoadElevationModel(area, sampling, background, z)) return 0;
  } else {
    z = StringUtility::isEqualString(terrainType, "FixedZ", true)
            ? StringUtility::toDouble(properties["FixedZValue"], 0.0)
            : averageZ;
  }
  return AppendInputCorners(area, z) ? 1 : 0;
}

void OrthoRaster::SetGridMapProperty(const char* name, const std::string& value) {
  (void)correctionMap->SetProperty(name, value);
}

void OrthoRaster::SetGridArea(const Aoi& area) {
  const double terrainScale = StringUtility::toDouble(properties["TerrainScale"], 1.0);
  const double terrainOffset1 = StringUtility::toDouble(properties["TerrainOffset1"], 0.0);
  const double terrainOffset2 = StringUtility::toDouble(properties["TerrainOffset2"], 0.0);
  const double W = area.imageXMax - area.imageXMin;
  const double H = area.imageYMax - area.imageYMin;
  const uint32_t C = area.imageColumns;
  const uint32_t R = area.imageRows;
  // For an area from 0 to 1000 with 500 columns, psX is 2, so the node extent runs from 1 to 999:
  // one pixel less than the full width.
  const double psX = W / C;
  const double psY = H / R;
  // The nodes' extent: the centres of the area's corner pixels.
  ulX = area.imageXMin + psX / 2.0;
  ulY = area.imageYMax - psY / 2.0;
  lrX = area.imageXMax - psX / 2.0;
  lrY = area.imageYMin + psY / 2.0;
  SetGridMapProperty("ulX", Fixed12(ulX));
  SetGridMapProperty("ulY", Fixed12(ulY));
  SetGridMapProperty("lrX", Fixed12(lrX));
  SetGridMapProperty("lrY", Fixed12(lrY));
  SetGridMapProperty("TerrainScale", Fixed12(terrainScale));
  SetGridMapProperty("TerrainOffset1", Fixed12(terrainOffset1));
  SetGridMapProperty("TerrainOffset2", Fixed12(terrainOffset2));
  SetGridMapProperty("AoiNCols", Print("%lu", C));
  SetGridMapProperty("AoiNRows", Print("%lu", R));
  SetGridMapProperty("AoiPsX", StringUtility::printToString("%0.16lf", psX));
  SetGridMapProperty("AoiPsY", StringUtility::printToString("%0.16lf", psY));
}

void OrthoRaster::SetGridSpacing(Aoi& area) {
  const double W = area.imageXMax - area.imageXMin;
  const uint32_t C = area.imageColumns;
  const double S =
      StringUtility::toDouble(area.clientProperties["ClientProperties/ScaleFactor"], 1.0);
  const uint32_t N = StringUtility::toULong(properties["MaxNumCells"], 0);
  const double G = StringUtility::toDouble(properties["MinGridSpacing"], 0.0);
  const uint32_t K = StringUtility::toULong(properties["AnchorSpacing"], 0);
  // The widest of the spacings each setting asks for.
  const double A = N > 0 ? std::sqrt(W * W / N) : 0.0;
  const double B = G > 0.0 ? G / S : 0.0;
  const double Cand = K > 0 ? (W / C) * K : 0.0;
  // Reported but not fatal: set-up goes on with the fallback spacing W chosen below.
  if (N == 0 && G == 0.0 && K == 0) {
    status.Append(kOrthoNoGridData,
                  "No Grid Generation data provided.\n Please specify one of the following:\n"
                  "MaxNumCells, MinGridSpacing, AnchorSpacing",
                  "");
  }
  // The coarsest spacing wins. Continuing the example, the spacing is 100, and an extent from 1 to
  // 999 gives 998 / 100 + 1 = 10.98, hence 11 node columns; the 1 is there because n cells have n
  // + 1 nodes. With W as fallback spacing the column ratio stays below 2 and NodeCount raises it
  // to 10.
  gridSpacing = std::max({A, B, Cand});
  if (!(gridSpacing > 0.0)) gridSpacing = W;
  gridCols = NodeCount((lrX - ulX) / gridSpacing + 1.0);
  gridRows = NodeCount((ulY - lrY) / gridSpacing + 1.0);
  SetGridMapProperty("NCols", Print("%lu", gridCols));
  SetGridMapProperty("NRows", Print("%lu", gridRows));
}

// Reads AverageZ from geoTransDef, so the transformer definitions have to be loaded beforehand.
// The average is returned whatever the terrain type, because the corner elevation may need it;
// fixedZValue changes only for FixedZ and AverageZ and otherwise keeps its earlier value.
double OrthoRaster::SetFixedElevation() {
  const double averageZ = StringUtility::toDouble(geoTransDef["AverageZ"], 0.0);
  if (StringUtility::isEqualString(terrainType, "FixedZ", true)) {
    fixedZValue = StringUtility::toDouble(properties["FixedZValue"], 0.0);
  }
  if (StringUtility::isEqualString(terrainType, "AverageZ", true)) fixedZValue = averageZ;
  SetGridMapProperty("FixedZValue", Fixed12(fixedZValue));
  return averageZ;
}

bool OrthoRaster::InitGrid() {
  Kitra::GridCellInfo cells;
  cells.ulX = ulX;
  cells.ulY = ulY;
  cells.lrX = lrX;
  cells.lrY = lrY;
  if (!correctionMap->Init(cells)) {
    // The general message goes to the front and the map's own status to the end, so a reader meets
    // the outcome first and the cause after it.
    status.Prepend(kOrthoCorrectionMapInit, "Kitra::CorrectionMapGenerator initialization failed",
                   "");
    status.Append(correctionMap->GetStatus());
    return false;
  }
  // The map may settle on other counts than those asked for, so they are read back, and the lower
  // right node is recomputed from them. For example, 11 nodes spaced 100 apart from ulX = 1 put
  // lrX at 1001, which can lie outside the output area.
  gridInfo = correctionMap->GetImageInfo();
  gridCols = gridInfo.cols;
  gridRows = gridInfo.rows;
  lrX = ulX + (gridCols - 1.0) * gridInfo.pixelSizeX;
  lrY = ulY - (gridRows - 1.0) * gridInfo.pixelSizeY;
  return true;
}

std::string OrthoRaster::ResolveSamplingMethod() {
  std::string sampling = properties["SamplingMethod"];
  if (StringUtility::isEqualString(sampling, "UserDefined", true)) {
    sampling = properties["ClientProperties/SamplingMethod"];
  }
  // The resolved name is written back because InitSteps later merges the properties into
  // correctionMapProperties, from which CreateWarpedImage picks the warper. Without this,
  // "UserDefined" or an empty name would reach Warper::create.
  properties["SamplingMethod"] = sampling.empty() ? std::string("Bilinear") : sampling;
  return properties["SamplingMethod"];
}

bool OrthoRaster::LoadElevationModel(Aoi* area, const std::string& sampling,
                                     const std::string& background, double& z) {
  // Both identifiers are read up front, since the error messages below name the source. After a
  // failure further down, a chain that was already obtained stays in elevationChain until Reset or
  // the destructor gives it back.
  const std::string demSource = properties["DEMSourceID"];
  const std::string rasterId = properties["_key_Process_RasterId_"];
  if (demSource.empty()) {
    status.Append(kOrthoDemSource, "DemSourceID not defined.", "");
    return false;
  }
  if (workspace == nullptr) {
    status.Append(kOrthoNoWorkspace, "Workspace does not exist.", "");
    return false;
  }
  // The model is asked for at exactly the grid's nodes: one elevation per node.
  Aoi elevationArea(*area);
  const double gx = gridInfo.pixelSizeX, gy = gridInfo.pixelSizeY;
  // Nodes are points, while the area is given by the outer edges of its pixels, so it grows by
  // half a cell on each side to put the pixel centres on the nodes. Nodes from 1 to 1001 with a
  // cell of 100 ask for -49 to 1051: 1100 units over 11 columns, again 100 per pixel.
  elevationArea.XMin = elevationArea.imageXMin = ulX - gx / 2.0;
  elevationArea.XMax = elevationArea.imageXMax = lrX + gx / 2.0;
  elevationArea.YMin = elevationArea.imageYMin = lrY - gy / 2.0;
  elevationArea.YMax = elevationArea.imageYMax = ulY + gy / 2.0;
  elevationArea.columns = elevationArea.imageColumns = gridCols;
  elevationArea.rows = elevationArea.imageRows = gridRows;
  elevationArea.reservedValue1 = elevationArea.reservedImageValue1;
  elevationArea.reservedValue2 = elevationArea.reservedImageValue2;
  // The terrain may have its own sampling method; the one used for the image is only the default.
  if (properties["TerrainSamplingMethod"].empty()) properties["TerrainSamplingMethod"] = sampling;
  elevationArea.clientProperties["ClientProperties/SamplingMethod"] =
      properties["TerrainSamplingMethod"];
  if (!background.empty()) properties["BackGroundColor"] = background;
  auto* ws = static_cast<IRasterWorkspace*>(workspace);
  Status local;
  elevationChain = ws->GetRasterProcessChain(rasterId, demSource, elevationArea, local);
  if (elevationChain == nullptr) {
    status.Append(
        kOrthoNoDemChain,
        StringUtility::printToString("Failed to Get DEM Raster Process Chain for ID: %s->%s",
                                     rasterId.c_str(), demSource.c_str()),
        "");
    status.Append(local);
    return false;
  }
  if (generateMetadata) {
    (void)elevationChain->SetProperty("_key_Process_TransmitProcessMetadata_", "true");
  }
  if (elevationChain->Initialize(&elevationArea) == 0) {
    status.Append(
        kOrthoDemInvalid,
        StringUtility::printToString("Failed to Initialize DEM Raster: '%s'", demSource.c_str()),
        "");
    status.Append(elevationChain->GetStatus());
    // The chain worked on a local copy of the area, so its size factor has to be carried over for
    // the caller to see it.
    area->sizeFactor = elevationArea.sizeFactor;
    return false;
  }
  IRaster* model = elevationChain->GetOutputRaster();
  if (model == nullptr) {
    status.Append(
        kOrthoDemSource,
        StringUtility::printToString("Failed to create Auxilary Raster: '%s'", demSource.c_str()),
        "");
    status.Append(elevationChain->GetStatus());
    return false;
  }
  const RasterInfo* modelInfo = model->GetRasterInfo();
  // The samples are read as int32_t through elevationImage, and the correction map expects exactly
  // one band, so a model of another layout is refused before it is attached.
  if (modelInfo == nullptr || modelInfo->bands != 1 || modelInfo->bitsPerBand != 32) {
    status.Append(kOrthoDemInvalid, "Invalid elevation source. 1 band, 32 bit source expected.",
                  "");
    status.Append(elevationChain->GetStatus());
    return false;
  }
  elevationImage = std::make_unique<InputImage<int32_t>>();
  elevationImage->SetInputRaster(model, false);
  // The map holds a plain pointer to an image owned here, which is why Reset detaches it before
  // freeing the image. It must be attached before LoadElevation, which fails without one; on
  // success z receives the smallest elevation.
  correctionMap->SetElevationImage(elevationImage.get());
  if (!correctionMap->LoadElevation(z)) {
    status.Append(kOrthoMinZFailed,
                  StringUtility::printToString("Failed to get Min Z value from DEM Raster: '%s'",
                                               demSource.c_str()),
                  "");
    status.Append(elevationChain->GetStatus());
    status.Append(correctionMap->GetStatus());
    return false;
  }
  return true;
}

bool OrthoRaster::AppendInputCorners(Aoi* area, double z) {
  std::vector<Point> corners = {{area->imageXMin, area->imageYMax, z},
                                {area->imageXMax, area->imageYMax, z},
                                {area->imageXMax, area->imageYMin, z},
                                {area->imageXMin, area->imageYMin, z}};
  // The transformers overwrite the points in place, so from here on the corners are input pixel
  // positions rather than map coordinates.
  if (!correctionMap->TransformForward(corners.data(), 4)) {
    status.Append(kOrthoCornersFailed, "Coordinate conversion failed. Could not get window.", "");
    return false;
  }
  // Taken before the insertion: the area may already hold points, including corners from an
  // earlier initialisation, and InitSteps must find the four added now. If 4 points were there,
  // the new ones sit at 4 to 7.
  cornerIndex = area->area.points.size();
  area->area.parts.push_back(0);
  area->area.points.insert(area->area.points.end(), corners.begin(), corners.end());
  return true;
}

// ---- Initialisation ----

template <typename T>
void OrthoRaster::SelectType() {
  // All four must be set for the same T, because each looks up its warper by type; a mixed set
  // would ask for a warper that was never created.
  createWarpedImage = &OrthoRaster::CreateWarpedImage<T>;
  getRowOfType = &OrthoRaster::GetRowOfType<T>;
  setWindowOfType = &OrthoRaster::SetWindowOfType<T>;
  getMetadataOfType = &OrthoRaster::GetMetadataOfType<T>;
}

int OrthoRaster::DoInit() {
  try {
    return InitSteps();
  } catch (const std::exception& e) {
    status.Append(kOrthoException, "Exception caught while initialising", "", e.what());
  } catch (...) {
    status.Append(kOrthoException, "Exception caught while initialising", "");
  }
  return 0;
}

int OrthoRaster::InitSteps() {
  // Has to precede everything else: it clears correctionMapProperties, which are filled again
  // below, and drops the warper and elevation data of the previous run.
  Reset();
  status.Clear("Pixmor.RasterProcess.SampleRaster.Init");
  generateMetadata = StringUtility::toBoolean(properties["generateMetadata"], false);
  if (inputRaster == nullptr) {
    status.Append(kOrthoNoInput, "No Input Raster.", "");
    return 0;
  }
  if (inputRaster->Init() == 0) {
    status.Append(kOrthoInputInitFailed, "Could not initialize input raster", "");
    status.Append(inputRaster->GetStatus());
    return 0;
  }
  const RasterInfo* inputInfo = inputRaster->GetRasterInfo();
  if (inputInfo == nullptr) {
    status.Append(kOrthoInputInitFailed, "Could not initialize input raster", "");
    return 0;
  }
  // Two copies with different roles. rasterInfo keeps the input's bit depth for the type switch
  // and is overwritten with the warper's description at the end; outputInfo starts from the input
  // and takes its size, origin and pixel size from the area.
  rasterInfo = *inputInfo;
  outputInfo = rasterInfo;
  if (!aoiGiven || aoi == nullptr) {
    status.Append(kOrthoAoiNeeded, "Aoi Needed for sampler.", "");
    return 0;
  }
  if (InitCorrectionMapGenerator(aoi) == 0) {
    status.Append(0, "", "");
    return 0;
  }
  // Merged only after the correction map is set up, because that step writes the resolved sampling
  // method and other values into the properties.
  correctionMapProperties.merge(properties, false, "", "");
  // The corners this initialisation appended give the input window.
  const std::vector<Point>& points = aoi->area.points;
  double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
  if (points.size() >= cornerIndex + 4) {
    // Starting from the first corner rather than from 0 keeps the minimum right when all corners
    // are positive.
    minX = maxX = points[cornerIndex].x;
    minY = maxY = points[cornerIndex].y;
    for (size_t i = cornerIndex; i < cornerIndex + 4; ++i) {
      minX = std::min(minX, points[i].x);
      maxX = std::max(maxX, points[i].x);
      minY = std::min(minY, points[i].y);
      maxY = std::max(maxY, points[i].y);
    }
  }
  // Corner columns between 12.3 and 480.6 give the window 12 to 481, that is 469 columns.
  // Positions left of or above the input are clamped to 0. The subtraction below takes at most the
  // end value away, so the unsigned result cannot wrap.
  requiredInputWindow.startCol = WindowBound(minX, false);
  requiredInputWindow.startRow = WindowBound(minY, false);
  requiredInputWindow.endCol = WindowBound(maxX, true);
  requiredInputWindow.endRow = WindowBound(maxY, true);
  aoi->windowStartCol = requiredInputWindow.startCol;
  aoi->windowStartRow = requiredInputWindow.startRow;
  aoi->windowCols = requiredInputWindow.endCol -
                    std::min(requiredInputWindow.endCol, requiredInputWindow.startCol);
  aoi->windowRows = requiredInputWindow.endRow -
                    std::min(requiredInputWindow.endRow, requiredInputWindow.startRow);

  outputInfo.rows = aoi->imageRows;
  outputInfo.cols = aoi->imageColumns;
  outputInfo.ulX = aoi->imageXMin;
  outputInfo.ulY = aoi->imageYMax;
  outputInfo.pixelSizeX = (aoi->imageXMax - aoi->imageXMin) / aoi->imageColumns;
  outputInfo.pixelSizeY = (aoi->imageYMax - aoi->imageYMin) / aoi->imageRows;

  if (StringUtility::isEqualString(terrainType, "FixedZ", true)) {
    correctionMap->SetElevationImage(nullptr);
  } else if (StringUtility::isEqualString(terrainType, "AverageZ", true)) {
    properties["AverageZ"] = geoTransDef["AverageZ"];
    correctionMap->SetElevationImage(nullptr);
  }
  for (const auto& [name, value] : correctionMapProperties.pairs) {
    if (!value.empty()) (void)correctionMap->SetProperty(name, value);
  }
  // The input's sample size decides which template instance serves all later requests. For any
  // other size the pointers stay null from Reset, so later requests are refused as well.
  switch (rasterInfo.bitsPerBand) {
    case 8:
      SelectType<uint8_t>();
      break;
    case 16:
      SelectType<uint16_t>();
      break;
    case 32:
      SelectType<int32_t>();
      break;
    default:
      status.Prepend(kOrthoFormatNotSupported,
                     Print("Image format not supported : bits per channel (%lu) invalid",
                           rasterInfo.bitsPerBand),
                     "");
      return 0;
  }
  return (this->*createWarpedImage)() ? 1 : 0;
}

template <typename T>
bool OrthoRaster::CreateWarpedImage() {
  Status local;
  InputImage<T>& input = InputOf<T>();
  // The warper is given plain pointers to this input and to the correction map, so both must
  // remain in place while it is in use. A warper from an earlier run is replaced here.
  input.SetInputRaster(inputRaster, false);
  std::unique_ptr<Warper<T>>& warper = WarperOf<T>();
  warper = Warper<T>::create(correctionMapProperties["SamplingMethod"], local);
  if (warper == nullptr) {
    status.Prepend(kOrthoNoWarpedImage, "could not create Kitra::WarpedImage object", "");
    status.Append(local);
    return false;
  }
  for (const auto& [name, value] : correctionMapProperties.pairs) {
    (void)warper->SetProperty(name, value);
  }
  (void)warper->SetProperty("SimulateMosaic",
                            aoi->clientProperties["ClientProperties/SimulateMosaic"]);
  warper->SetImageInfo(outputInfo);
  warper->EnableMetadata(generateMetadata);
  Global::IBufferAllocator* allocator =
      StringUtility::toBoolean(aoi->clientProperties["ClientProperties/EnablePooling"], false)
          ? Global::GetGlobalBufferAllocator()
          : nullptr;
  // Properties, output description and metadata switch are handed over before this call, so that
  // Init finds them in place. The allocator is null unless the area's client properties enable
  // pooling.
  if (!warper->Init(correctionMap.get(), &input, allocator)) {
    status.Prepend(kOrthoWarpedInitFailed, "Kitra::WarpedImage initialization failed", "");
    status.Append(warper->GetStatus());
    return false;
  }
  // From here on rasterInfo describes the output rather than the input.
  warper->GetImageInfo().ToRasterInfo(rasterInfo);
  return true;
}

// ---- Requests ----

template <typename T>
const unsigned char* OrthoRaster::GetRowOfType(uint32_t row) {
  Warper<T>* warper = WarperOf<T>().get();
  if (warper == nullptr) return nullptr;
  const T* pixels = warper->GetRow(row);
  if (pixels == nullptr) {
    status.Merge(warper->GetStatus());
    return nullptr;
  }
  // The samples are handed out as raw bytes; how many bytes make up one sample follows from the
  // type chosen at initialisation.
  return reinterpret_cast<const unsigned char*>(pixels);
}

template <typename T>
int OrthoRaster::SetWindowOfType(uint32_t startCol, uint32_t startRow, uint32_t endCol,
                                 uint32_t endRow) {
  Warper<T>* warper = WarperOf<T>().get();
  if (warper == nullptr) return 0;
  if (warper->SetWindow(startCol, startRow, endCol, endRow)) return 1;
  // A non-zero ratio is passed back through the area's sizeFactor, so the caller can read it there
  // after the failure.
  if (warper->GetOversizeRatio() != 0.0 && aoi != nullptr) {
    aoi->sizeFactor = warper->GetOversizeRatio();
  }
  status.Merge(warper->GetStatus());
  return 0;
}

template <typename T>
int OrthoRaster::GetMetadataOfType() {
  // A missing warper is not an error: nothing is copied and the result is still 1.
  Warper<T>* warper = WarperOf<T>().get();
  if (warper != nullptr) {
    CopyPropertyLookUpToNameValueMap(warper->GetMetadata(), metadata, false, "", "");
  }
  return 1;
}

// The arguments are unnamed because they play no part: each call asks the warper for the complete
// input window found at initialisation. That window and the grid size are also recorded in the
// properties as text.
int OrthoRaster::DoSetWindow(uint32_t, uint32_t, uint32_t, uint32_t) {
  try {
    status.Clear("Pixmor.RasterProcess.OrthoRaster.SetWindow");
    if (setWindowOfType == nullptr) return 0;
    properties["GridNCols"] = Print("%lu", gridCols);
    properties["GridNRows"] = Print("%lu", gridRows);
    properties["FormatStartCol"] = Print("%lu", requiredInputWindow.startCol);
    properties["FormatEndCol"] = Print("%lu", requiredInputWindow.endCol);
    properties["FormatStartRow"] = Print("%lu", requiredInputWindow.startRow);
    properties["FormatEndRow"] = Print("%lu", requiredInputWindow.endRow);
    const int result =
        (this->*setWindowOfType)(requiredInputWindow.startCol, requiredInputWindow.startRow,
                                 requiredInputWindow.endCol, requiredInputWindow.endRow);
    if (result != 0) return result;
    status.Prepend(kOrthoSetWindowFailed, "Kitra::WarpedImage::setWindow()Failed in Ortho Raster.",
                   "");
    return 0;
  } catch (const std::exception& e) {
    status.Append(kOrthoException, "Exception caught while setting the window", "", e.what());
  } catch (...) {
    status.Append(kOrthoException, "Exception caught while setting the window", "");
  }
  return 0;
}

const unsigned char* OrthoRaster::DoGetRow(uint32_t row) {
  try {
    // The status is not cleared here as it is in DoSetWindow, so messages from several failed rows
    // add up.
    if (getRowOfType == nullptr) return nullptr;
    return (this->*getRowOfType)(row);
  } catch (const std::exception& e) {
    status.Append(kOrthoException, "Exception caught while producing a row", "", e.what());
  } catch (...) {
    status.Append(kOrthoException, "Exception caught while producing a row", "");
  }
  return nullptr;
}

const NameValueMap& OrthoRaster::GetMetadata() {
  try {
    // Warper metadata goes in first, so the figures below win if a name occurs in both. The times
    // are divided by a million before printing: 2500000 becomes "2.50000". An exception is
    // swallowed, and the caller gets whatever had been filled in by then.
    if (getMetadataOfType != nullptr) (void)(this->*getMetadataOfType)();
    metadata["Time-ReturnRows"] = StringUtility::printToString("%0.5lf", rowTime / 1000000.0);
    metadata["IL-NumRowsRequests"] = Print("%lu", rowRequests);
    metadata["Time-SetWindow"] = StringUtility::printToString("%0.5lf", windowTime / 1000000.0);
  } catch (...) {
  }
  return metadata;
}

}  // namespace QUARLO::Veldra::Pixmor
