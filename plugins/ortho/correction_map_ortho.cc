// Correction grid: lays nodes over the output area, gives them elevations and transforms them.
#include "plugins/ortho/correction_map_ortho.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <new>

#include "utility/string_utils.h"

namespace Kitra {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

namespace {

// Double machine epsilon, 2^-52. Only the isEqual checks use it; CountNodes and SizeCells compare
// the extents with exactly 0.0.
constexpr double kZeroTolerance = 2.220446049250313e-16;

// Rounds half away from zero after limiting to the signed 32-bit range.
int32_t RoundToInt32(double v) {
  // fmin and fmax return their other argument for a NaN, so without this test a NaN would come out
  // as 2147483647 instead of 0.
  if (std::isnan(v)) return 0;
  // Converting a double outside the int32_t range is undefined behaviour, so the limit has to come
  // before the cast.
  v = std::fmax(-2147483648.0, std::fmin(2147483647.0, v));
  // The half is added away from zero and the fraction cut off: 2.5 gives 3, -2.5 gives -3, 2.4
  // gives 2. At the limits the added half is cut off again, so the result still fits.
  return static_cast<int32_t>(v >= 0.0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5));
}

}  // namespace

CorrectionMapOrtho::CorrectionMapOrtho() {
  for (const char* key : {"scaleFactorX", "scaleFactorY", "offsetX", "offsetY", "ulX", "lrX", "ulY",
                          "lrY", "Accuracy", "MaxNumCells", "maxGSX", "maxGSY"}) {
    properties[key] = "";
  }
  Release();
}

CorrectionMapOrtho::~CorrectionMapOrtho() { Release(); }

// Returns a null pointer when memory for the object itself cannot be had, so callers test the
// result before using it.
std::unique_ptr<CorrectionMapOrtho> CorrectionMapOrtho::Create() {
  return std::unique_ptr<CorrectionMapOrtho>(new (std::nothrow) CorrectionMapOrtho());
}

// Drops the elevation copy, the row state and the status, but keeps properties, transformers and
// the elevation image. With rowLimit at 0, GetNextRow refuses every row until Init has described a
// new grid.
bool CorrectionMapOrtho::Release() {
  // Assigning a new vector gives the memory back; clear() would keep the capacity.
  elevationScratch = std::vector<double>();
  invalidNodes.clear();
  elevationBuffer.reset();
  // This points into elevationBuffer, so the two go together.
  elevationData = nullptr;
  elevationRows = 0;
  nextRow = 0;
  rowLimit = 0;
  intRow = std::vector<int32_t>();
  status.Clear("CorrectionMapOrtho");
  return true;
}

// Keeps the raw pointers and never deletes them, so the transformers must outlive their use here.
// An empty list is refused and the earlier chain stays; null entries are accepted and skipped by
// Transform.
bool CorrectionMapOrtho::SetGeoTransformers(
    const std::vector<Ostrane::FGeoTransformers*>& transformers) {
  if (transformers.empty()) return false;
  geoTransformers = transformers;
  return true;
}

// Call this after Init, which forgets the image. LoadElevation comes next, since SetWindow only
// uses elevations once that has copied them.
bool CorrectionMapOrtho::SetElevationImage(GridImage* image) {
  elevationImage = image;
  if (image != nullptr) elevationInfo = image->GetImageInfo();
  return true;
}

// Lays out the grid in steps that build on each other: ReadExtents and ReadAoi supply what
// CountNodes needs, and SizeCells and FitLastCells may both change the cell counts, so
// DescribeGrid comes last. The order of calls for a grid with elevations is Init,
// SetElevationImage, LoadElevation, SetWindow, then GetRow or GetNodeTable.
bool CorrectionMapOrtho::Init(GridCellInfo& cells) {
  Release();
  if (!ReadExtents() || !ReadAoi()) return false;
  uint32_t cols = 0;
  uint32_t rows = 0;
  CountNodes(cols, rows);
  // A direction with a single node would have no cell; it gets one.
  uint32_t cellsX = cols > 1 ? cols - 1 : 1;
  uint32_t cellsY = rows > 1 ? rows - 1 : 1;
  SizeCells(cells, cellsX, cellsY);
  if (!FitLastCells(cells, cellsX, cellsY)) return false;
  return DescribeGrid(cells, cellsX, cellsY);
}

// Fails only when a corner is not defined. A zero width or height is noted in the status, yet Init
// goes on, because CountNodes has node counts for that case.
bool CorrectionMapOrtho::ReadExtents() {
  if (!properties.has("ulX") || !properties.has("lrX") || !properties.has("ulY") ||
      !properties.has("lrY")) {
    status.Prepend(kGridNoExtents, "Extents (ulX, ulY, lrX and lrY) not defined", "");
    return false;
  }
  XMin = StringUtility::toDouble(properties["ulX"], 0.0);
  XMax = StringUtility::toDouble(properties["lrX"], 0.0);
  YMax = StringUtility::toDouble(properties["ulY"], 0.0);
  YMin = StringUtility::toDouble(properties["lrY"], 0.0);
  // Corners may come in either order; from here on XMin <= XMax and YMin <= YMax, so the
  // differences taken later are not negative.
  if (XMin > XMax) std::swap(XMin, XMax);
  if (YMin > YMax) std::swap(YMin, YMax);
  if (StringUtility::isEqual(XMax - XMin, 0.0, kZeroTolerance)) {
    status.Prepend(kGridZeroWidth, "AOI width cannot be zero", "");
  }
  if (StringUtility::isEqual(YMax - YMin, 0.0, kZeroTolerance)) {
    status.Prepend(kGridZeroHeight, "AOI height cannot be zero", "");
  }
  fixedZ = StringUtility::toDouble(properties["FixedZValue"], 0.0);
  // An image from an earlier grid is dropped here, so without a new SetElevationImage the nodes
  // get fixedZ.
  elevationImage = nullptr;
  gridInfo.cols = StringUtility::toULong(properties["NCols"], 0);
  gridInfo.rows = StringUtility::toULong(properties["NRows"], 0);
  // The origin is the upper left corner: x grows with the column and, for a positive AoiPsY, y
  // falls with the row.
  gridInfo.ulX = XMin;
  gridInfo.ulY = YMax;
  return true;
}

bool CorrectionMapOrtho::ReadAoi() {
  AoiNCols = StringUtility::toULong(properties["AoiNCols"], 0);
  AoiNRows = StringUtility::toULong(properties["AoiNRows"], 0);
  // The output size is divided into cells later, and CountNodes uses it as the upper limit of the
  // node counts, so zero cannot be worked with.
  if (AoiNCols == 0 || AoiNRows == 0) {
    status.Prepend(kGridAoiInvalid,
                   StringUtility::printToString("Aoi Parameters invalid.NumRows: %lu, NumCols: %lu",
                                                static_cast<unsigned long>(AoiNRows),
                                                static_cast<unsigned long>(AoiNCols)),
                   "");
    return false;
  }
  AoiPsX = StringUtility::toDouble(properties["AoiPsX"], 0.0);
  AoiPsY = StringUtility::toDouble(properties["AoiPsY"], 0.0);
  // A zero pixel size would make the node spacing zero and put all nodes of that direction on one
  // coordinate.
  if (AoiPsX == 0.0 || AoiPsY == 0.0) {
    status.Prepend(
        kGridAoiInvalid,
        StringUtility::printToString("Aoi Parameters invalid.PsX: %lf, PsY: %lf", AoiPsX, AoiPsY),
        "");
    return false;
  }
  return true;
}

// Starts from the requested counts. If just one extent is zero, that direction gets 2 nodes and
// the other about one node per four output pixels: 100 rows give floor(25) + 1 = 26.
void CorrectionMapOrtho::CountNodes(uint32_t& cols, uint32_t& rows) const {
  const double W = XMax - XMin;
  const double H = YMax - YMin;
  cols = gridInfo.cols;
  rows = gridInfo.rows;
  if (W == 0.0 && H == 0.0) {
    cols = 2;
    rows = 2;
  } else if (W == 0.0) {
    cols = 2;
    rows = static_cast<uint32_t>(std::floor(AoiNRows * 0.25)) + 1;
  } else if (H == 0.0) {
    cols = static_cast<uint32_t>(std::floor(AoiNCols * 0.25)) + 1;
    rows = 2;
  }
  if (W != 0.0 && cols < 3) cols = 3;
  if (H != 0.0 && rows < 3) rows = 3;
  // The upper limit follows the minimum of 3 and so wins over it: an output 2 pixels wide gets 2
  // node columns.
  if (W != 0.0 && cols > AoiNCols) cols = AoiNCols;
  if (H != 0.0 && rows > AoiNRows) rows = AoiNRows;
}

// Cells are whole pixels wide, at least 4 where the output allows it. With 1002 columns and 300
// cells the width would be 3; it becomes 4, the count drops to 250, and the last cell gets 1002 -
// 249 * 4 = 6 pixels.
void CorrectionMapOrtho::SizeCells(GridCellInfo& cells, uint32_t& cellsX, uint32_t& cellsY) {
  const double W = XMax - XMin;
  const double H = YMax - YMin;
  cells.cellWidth = static_cast<uint32_t>(std::floor(static_cast<double>(AoiNCols) / cellsX));
  if (cells.cellWidth < 4 && W != 0.0) {
    status.Prepend(
        kGridColsAdjusted,
        StringUtility::printToString(
            "NPixelCols (%lu) adjusted to be the maxof 4 or AoiNCols - 1 (AoiNCols: (%lu))",
            static_cast<unsigned long>(cells.cellWidth), static_cast<unsigned long>(AoiNCols)),
        "");
    // Set after the message above, which reports the width before the adjustment. An output
    // narrower than 4 pixels gets one cell per pixel.
    cells.cellWidth = AoiNCols < 4 ? 1 : 4;
    cellsX = static_cast<uint32_t>(std::floor(static_cast<double>(AoiNCols) / cells.cellWidth));
  }
  cells.cellHeight = static_cast<uint32_t>(std::floor(static_cast<double>(AoiNRows) / cellsY));
  if (cells.cellHeight < 4 && H != 0.0) {
    status.Prepend(
        kGridRowsAdjusted,
        StringUtility::printToString(
            "NPixelRows (%lu) adjusted to be the maxof 4 or AoiNRows - 1 (AoiNRows: (%lu))",
            static_cast<unsigned long>(cells.cellHeight), static_cast<unsigned long>(AoiNRows)),
        "");
    cells.cellHeight = AoiNRows < 4 ? 1 : 4;
    cellsY = static_cast<uint32_t>(std::floor(static_cast<double>(AoiNRows) / cells.cellHeight));
  }
  // The last cell takes whatever the equal cells before it leave over, which can be much more than
  // one cell; FitLastCells deals with that.
  cells.lastCellWidth = AoiNCols - (cellsX - 1) * cells.cellWidth;
  cells.lastCellHeight = AoiNRows - (cellsY - 1) * cells.cellHeight;
}

// A last cell may be up to 3 pixels larger than the others; beyond that, more cells are added. For
// 1000 pixels in 7 cells of 142 the last would have 148, over the limit of 145, so (148 - 3) / 142
// = 1 cell is added and the last of 8 keeps 1000 - 7 * 142 = 6.
bool CorrectionMapOrtho::FitLastCells(GridCellInfo& cells, uint32_t& cellsX, uint32_t& cellsY) {
  // The references reach into the caller's cell info and counts, so one loop corrects both
  // directions in place.
  struct Axis {
    uint32_t& cells;
    uint32_t& size;
    uint32_t& last;
    uint32_t aoi;
    const char* negative;
    const char* lastTooLarge;
    const char* tooSmall;
  };
  Axis axes[2] = {
      {cellsX, cells.cellWidth, cells.lastCellWidth, AoiNCols,
       "Width of the Last cell of the grid cannot be less than 0",
       "Width of the Last cell of the grid (%lu) exceeds the width of the other cells + 1(%lu)",
       "Width of grid (%lu) should alwaysexceed the width of the Aoi (%lu) - 1"},
      {cellsY, cells.cellHeight, cells.lastCellHeight, AoiNRows,
       "Height of the Last cell of the grid cannot be less than 0",
       "Height of the Last cell of the grid (%lu) exceeds the height of the other cells + 1(%lu)",
       "Height of grid (%lu) should alwaysexceed the height of the Aoi (%lu) - 1"}};
  for (Axis& a : axes) {
    if (a.last > a.size + 3) {
      // Taking off 3 before the division leaves the new last cell between 3 and size + 2 pixels.
      // The test above keeps the subtraction from going below zero.
      a.cells += (a.last - 3) / a.size;
      // Multiplied in 64 bits, because a wrapped 32-bit product could pass the test.
      if (static_cast<uint64_t>(a.cells - 1) * a.size > a.aoi) {
        status.Prepend(kGridLastCellNegative, a.negative, "");
        return false;
      }
      a.last = a.aoi - (a.cells - 1) * a.size;
      if (a.last > a.size + 3) {
        status.Prepend(
            kGridLastCellTooLarge,
            StringUtility::printToString(a.lastTooLarge, static_cast<unsigned long>(a.last),
                                         static_cast<unsigned long>(a.size)),
            "");
        return false;
      }
    }
    // Full-size cells must reach to within 3 pixels of the output's edge; running past the edge is
    // fine, as with 8 * 142 = 1136 for 1000 pixels.
    if (static_cast<uint64_t>(a.cells) * a.size + 3 < a.aoi) {
      status.Prepend(
          kGridLastCellTooLarge,
          StringUtility::printToString(a.tooSmall, static_cast<unsigned long>(a.cells * a.size),
                                       static_cast<unsigned long>(a.aoi)),
          "");
      return false;
    }
  }
  return true;
}

// Turns the final cell counts into the grid's description: one node more than cells each way, and
// two 32-bit values per node, as GetNextRow delivers them.
bool CorrectionMapOrtho::DescribeGrid(const GridCellInfo& cells, uint32_t cellsX, uint32_t cellsY) {
  cellInfo = cells;
  nodeCols = cellsX + 1;
  nodeRows = cellsY + 1;
  gridInfo.cols = nodeCols;
  gridInfo.rows = nodeRows;
  rowLimit = nodeRows;
  // Node spacing in map units, always that of a full cell. The last node therefore lies a whole
  // cell on, even when lastCellWidth is smaller.
  gridInfo.pixelSizeX = cells.cellWidth * AoiPsX;
  gridInfo.pixelSizeY = cells.cellHeight * AoiPsY;
  gridInfo.bands = 2;
  gridInfo.bitsPerBand = 32;
  gridInfo.valueScale = 1.0;
  gridInfo.valueOffset = 0.0;
  valuesPerNode = 2;
  if (StringUtility::isEqual(nodeCols, 0.0, kZeroTolerance)) {
    status.Prepend(kGridZeroWidth, "AOI width cannot be zero", "");
    return false;
  }
  if (StringUtility::isEqual(nodeRows, 0.0, kZeroTolerance)) {
    status.Prepend(kGridZeroHeight, "AOI height cannot be zero", "");
    return false;
  }
  // Wide enough for a row of the whole grid; GetNextRow fills the first 2 * windowCols values.
  intRow.assign(static_cast<size_t>(nodeCols) * 2, 0);
  if (metadataEnabled) {
    metadata["GridExtents"] = StringUtility::printToString(
        "(%lf, %lf); (%lf, %lf)", XMin, YMax, XMin + (nodeCols - 1) * gridInfo.pixelSizeX,
        YMax - (nodeRows - 1) * gridInfo.pixelSizeY);
    metadata["GridNumCols"] =
        StringUtility::printToString("%lu", static_cast<unsigned long>(nodeCols));
    metadata["GridNumRows"] =
        StringUtility::printToString("%lu", static_cast<unsigned long>(nodeRows));
    metadata["GridSpacingX"] = StringUtility::printToString("%0.5lf", gridInfo.pixelSizeX);
    metadata["GridSpacingY"] = StringUtility::printToString("%0.5lf", gridInfo.pixelSizeY);
  }
  return true;
}

// Undoes the stored scaling, then applies the terrain settings; LoadElevation must have set the
// factors. With elevationScale 10 and elevationOffset 100, sample 1100 is 100; terrain offsets 5
// and 1 with scale 2 make it (100 + 5) * 2 + 1 = 211.
double CorrectionMapOrtho::ConvertElevation(int32_t sample) const {
  const double z = sample * elevationFactor + elevationAddend;
  return (z + terrainOffset1) * terrainScale + terrainOffset2;
}

// Builds the nodes from startCol and startRow up to, but not including, endCol and endRow. Each
// row is placed on the map, given elevations, run through the transformers and stored under its
// grid row. A failed transformation shows only in the status; the return value stays true.
bool CorrectionMapOrtho::SetWindow(uint32_t sc, uint32_t sr, uint32_t ec, uint32_t er) {
  startCol = sc;
  startRow = sr;
  endCol = ec;
  endRow = er;
  FitWindow(nodeCols, nodeRows);
  windowCols = endCol - startCol;
  windowRowValues = 2 * windowCols;
  windowFirstValue = 2 * startCol;
  windowEndValue = 2 * endCol;
  // A new table on every call; one that was never handed over goes.
  nodeTable = NodeTable(nodeRows);
  const bool withElevation = elevationImage != nullptr && elevationData != nullptr;
  if (withElevation) {
    elevationRows = endRow - startRow;
    elevationScratch.assign(
        static_cast<size_t>(std::max<uint32_t>(elevationInfo.bands, 1)) * windowCols, 0.0);
  }
  for (uint32_t r = startRow; r < endRow; ++r) {
    std::unique_ptr<Point[]> currentNodeRow(new Point[windowCols]);
    const double y = YMax - r * gridInfo.pixelSizeY;
    double x = XMin + startCol * gridInfo.pixelSizeX;
    // Holds window columns of the current row only; marks left from the row before would spoil
    // good nodes.
    invalidNodes.clear();
    // Elevation rows and columns lie at the node geometry; nodes the model does not reach keep
    // the fixed elevation.
    const bool rowInModel = withElevation && r < elevationRowCount;
    for (uint32_t k = 0; k < windowCols; ++k) {
      Point& node = currentNodeRow[k];
      node.x = x;
      node.y = y;
      node.z = fixedZ;
      const uint32_t column = startCol + k;
      if (rowInModel && column < elevationInfo.cols) {
        // Only the first band is read. elevationRowLength is the buffer's stride in samples, which
        // need not equal cols * bands.
        const int32_t sample = elevationData[static_cast<size_t>(r) * elevationRowLength +
                                             static_cast<size_t>(column) * elevationInfo.bands];
        node.z = ConvertElevation(sample);
        elevationScratch[k] = node.z;
        if (node.z < -998.0 || node.z > 35000.0) invalidNodes.push_back(k);
      }
      x += gridInfo.pixelSizeX;
    }
    (void)TransformForward(currentNodeRow.get(), windowCols);
    // Marked after the transformation, which works in place and would otherwise move the -2
    // markers like ordinary coordinates.
    for (uint32_t k : invalidNodes) {
      currentNodeRow[k].x = -2.0;
      currentNodeRow[k].y = -2.0;
    }
    nodeTable.SetRow(r, std::move(currentNodeRow));
  }
  elevationScratch = std::vector<double>();
  windowSet = true;
  return true;
}

// Hands the table over to the caller. Run SetWindow again before asking for another table or for
// rows.
NodeTable CorrectionMapOrtho::GetNodeTable() { return std::move(nodeTable); }

// Runs the points through the chain in place, forward in list order and inverse from the last to
// the first, since the step applied last must be undone first. Without transformers the points
// stay as they are and the call succeeds. After a failure they may already carry the results of
// earlier steps.
bool CorrectionMapOrtho::Transform(Point* points, uint32_t count, bool forward) {
  if (geoTransformers.empty()) return true;
  Ostrane::GeoTransPointSet set;
  set.kind = 2;
  // Points at the set's own count, so a copy of the set would still refer to this one.
  set.countRef = &set.count;
  set.count = count;
  set.points = points;
  const size_t n = geoTransformers.size();
  for (size_t i = 0; i < n; ++i) {
    Ostrane::FGeoTransformers* t = geoTransformers[forward ? i : n - 1 - i];
    if (t == nullptr) continue;
    const int ok = forward ? t->Forward(&set, &set) : t->Inverse(&set, &set);
    // Nodes are matched to their results by position, so a changed point count is as much a
    // failure as a reported error.
    if (ok == 0 || set.count != count) {
      // One byte more than the length passed on, and zero-filled, so the text stays terminated for
      // %s.
      std::vector<char> buffer(2048, '\0');
      if (t->GetErrorText(static_cast<uint32_t>(errno), buffer.data(), 2047) != 0) {
        status.Append(
            kGridTransformFailed,
            StringUtility::printToString("Error returned from GeoTransformer: %s", buffer.data()),
            "");
      } else {
        status.Append(kGridTransformFailed,
                      "GeoTransformer could not transform points. Please check AOI.", "");
      }
      return false;
    }
  }
  return true;
}

bool CorrectionMapOrtho::TransformForward(Point* points, uint32_t count) {
  return Transform(points, count, true);
}

bool CorrectionMapOrtho::TransformInverse(Point* points, uint32_t count) {
  return Transform(points, count, false);
}

// Copies the whole elevation image and finds its lowest converted value. minZ is written only on
// success.
bool CorrectionMapOrtho::LoadElevation(double& minZ) {
  // Read before the test for an image, because GetNextRow uses the scale and first offset even
  // without elevations.
  terrainScale = StringUtility::toDouble(properties["TerrainScale"], 1.0);
  terrainOffset1 = StringUtility::toDouble(properties["TerrainOffset1"], 0.0);
  terrainOffset2 = StringUtility::toDouble(properties["TerrainOffset2"], 0.0);
  if (elevationImage == nullptr) return false;
  elevationBuffer = std::make_unique<RowBuffer<int32_t>>();
  // The old buffer is gone at this point. Until all rows are copied the pointer stays null, which
  // SetWindow takes as no elevation.
  elevationData = nullptr;
  elevationRowCount = 0;
  if (!elevationBuffer->Init(elevationInfo.cols, elevationInfo.rows, elevationInfo.bands,
                             nullptr)) {
    status.Prepend(kWarpBufferFailed, "input image-buffer initialization failed", "");
    status.Merge(elevationBuffer->GetStatus());
    return false;
  }
  // Prepares (sample - elevationOffset) / elevationScale as one multiplication and one addition
  // per sample.
  elevationFactor = 1.0 / elevationScale;
  elevationAddend = -(elevationFactor * elevationOffset);
  const size_t n = static_cast<size_t>(elevationInfo.cols) * elevationInfo.bands;
  elevationScratch.assign(n == 0 ? 1 : n, 0.0);
  invalidNodes.clear();
  // The largest float; minZ keeps this value when the image has no samples.
  double m = 3.4028234663852886e38;
  int32_t* data = elevationBuffer->GetData();
  const uint32_t stride = elevationBuffer->GetStride();
  for (uint32_t r = 0; r < elevationInfo.rows; ++r) {
    const int32_t* row = elevationImage->GetRow(r);
    if (row == nullptr) {
      elevationScratch = std::vector<double>();
      status.Prepend(kGridElevationRowMissing,
                     StringUtility::printToString("could not read elevation row %lu",
                                                  static_cast<unsigned long>(r)),
                     "");
      return false;
    }
    // The image's row holds n samples, while rows in the buffer start stride samples apart.
    std::memcpy(data + static_cast<size_t>(r) * stride, row, n * sizeof(int32_t));
    double rowMin = std::numeric_limits<double>::max();
    for (size_t i = 0; i < n; ++i) {
      elevationScratch[i] = ConvertElevation(row[i]);
      rowMin = std::min(rowMin, elevationScratch[i]);
    }
    if (n > 0) {
      // The minimum is kept at float precision, although the conversion runs in double.
      const double rounded = static_cast<float>(rowMin);
      if (rounded < m) m = rounded;
    }
  }
  elevationData = data;
  elevationRowLength = stride;
  elevationRowCount = elevationBuffer->GetRowCount();
  elevationRows = elevationInfo.rows;
  minZ = m;
  elevationScratch = std::vector<double>();
  return true;
}

// Also moves the reading position, so a following GetNextRow delivers row + 1.
const int32_t* CorrectionMapOrtho::GetRow(uint32_t row) {
  nextRow = row;
  return GetNextRow();
}

// Returns the window's nodes of one row as rounded x, y pairs. The pointer leads to the shared
// intRow, which the next call overwrites. On a null result the position does not move.
const int32_t* CorrectionMapOrtho::GetNextRow() {
  if (nextRow >= rowLimit) {
    status.Prepend(kGridBeyondEnd, "requesting beyond end of image", "");
    return nullptr;
  }
  // Covers a row outside the window, or no window set yet; unlike a row beyond the end, this
  // leaves no message.
  if (intRow.empty() || nextRow >= nodeTable.RowCount() || nodeTable[nextRow] == nullptr) {
    return nullptr;
  }
  const Point* nodes = nodeTable[nextRow];
  for (uint32_t k = 0; k < windowCols; ++k) {
    // k counts from the window's first column: node k fills values 2k and 2k + 1, so node 3 fills
    // 6 and 7.
    intRow[2 * k] = RoundToInt32(nodes[k].x * terrainScale + terrainOffset1);
    intRow[2 * k + 1] = RoundToInt32(nodes[k].y * terrainScale + terrainOffset1);
  }
  ++nextRow;
  return intRow.data();
}

}  // namespace Kitra
