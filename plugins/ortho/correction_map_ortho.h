// The correction grid of the orthorectification: output grid nodes mapped into input pixels.
// Not thread-safe: one caller; transformers, elevation image and handed-out nodes are not owned.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "outside/ambrel/buffer_allocator.h"
#include "outside_raster/ostrane/geo_transformers.h"
#include "rasterprocess/kitra_image.h"
#include "rasterprocess/node_table.h"
#include "rasterprocess/row_buffer.h"
#include "rasterprocess/warped_image.h"

namespace Kitra {

using GridImage = ImageBase<SimpleRowTraits<int32_t, QUARLO::Veldra::Global::IBufferAllocator>>;

inline constexpr int32_t kGridTransformFailed = 0x2801;
inline constexpr int32_t kGridLastCellTooLarge = 0x2803;
inline constexpr int32_t kGridLastCellNegative = 0x2805;
inline constexpr int32_t kGridBeyondEnd = 0x2809;
inline constexpr int32_t kGridElevationRowMissing = 0x280A;
inline constexpr int32_t kGridZeroWidth = 0x280B;
inline constexpr int32_t kGridZeroHeight = 0x280C;
inline constexpr int32_t kGridNoExtents = 0x280D;
inline constexpr int32_t kGridAoiInvalid = 0x280E;
inline constexpr int32_t kGridRowsAdjusted = 0x280F;
inline constexpr int32_t kGridColsAdjusted = 0x2810;

class CorrectionMapOrtho : public GridImage {
 public:
  CorrectionMapOrtho();
  ~CorrectionMapOrtho() override;
  CorrectionMapOrtho(const CorrectionMapOrtho&) = delete;
  CorrectionMapOrtho& operator=(const CorrectionMapOrtho&) = delete;

  // A new grid, or null when memory is short.
  static std::unique_ptr<CorrectionMapOrtho> Create();

  // The grid as an image: node rows and columns, 2 bands of 32 bits, cell size as pixel size.
  SimpleImageInfo GetImageInfo() override { return gridInfo; }
  // Node row `row` as rounded integers (column, row per node); null past the last row.
  const int32_t* GetRow(uint32_t row) override;
  const int32_t* GetNextRow() override;
  // Computes the nodes of the window (whole grid: 0, 0, node columns, node rows). True.
  bool SetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) override;

  // Lays the grid over the output area from the properties; fills the counts of cells. False with
  // the reason in the status.
  virtual bool Init(GridCellInfo& cells);
  // Frees the working data and clears the status. True.
  virtual bool Release();
  // False, nothing changed, for an empty list; otherwise keeps a copy.
  virtual bool SetGeoTransformers(const std::vector<Ostrane::FGeoTransformers*>& transformers);
  // The elevation model (1 band of 32-bit samples in 1/16384 units); not owned. True.
  virtual bool SetElevationImage(GridImage* image);
  // Reads the whole elevation model and yields its smallest elevation. False without an image.
  virtual bool LoadElevation(double& minZ);
  // Maps the points in place through every transformer in order. False with a status item.
  virtual bool TransformForward(Point* points, uint32_t count);
  // The same with the inverse mappings, last transformer first.
  virtual bool TransformInverse(Point* points, uint32_t count);
  // Hands the node table of the last SetWindow over; the grid keeps nothing of it. An empty table
  // when there is none.
  virtual NodeTable GetNodeTable();
  virtual GridCellInfo GetCellInfo() { return cellInfo; }

  [[nodiscard]] uint32_t GetNodeCols() const { return nodeCols; }
  [[nodiscard]] uint32_t GetNodeRows() const { return nodeRows; }

 private:
  // Steps of Init. The output area's extents from the properties (false without them).
  bool ReadExtents();
  // The output area's size in pixels and its pixel size (false when either is zero).
  bool ReadAoi();
  // The grid's node columns and rows: as the properties ask, within what the area allows.
  void CountNodes(uint32_t& cols, uint32_t& rows) const;
  // The cells' size in pixels (at least 4 where the area has that many), and the last cells'.
  void SizeCells(GridCellInfo& cells, uint32_t& cellsX, uint32_t& cellsY);
  // More cells when the last one came out too large; false when the cells cannot cover the area.
  bool FitLastCells(GridCellInfo& cells, uint32_t& cellsX, uint32_t& cellsY);
  // The grid's description, row buffer and metadata from its cells.
  bool DescribeGrid(const GridCellInfo& cells, uint32_t cellsX, uint32_t cellsY);
  bool Transform(Point* points, uint32_t count, bool forward);
  double ConvertElevation(int32_t sample) const;

  GridImage* elevationImage = nullptr;
  SimpleImageInfo elevationInfo;
  std::unique_ptr<RowBuffer<int32_t>> elevationBuffer;
  int32_t* elevationData = nullptr;
  uint32_t elevationRowLength = 0;
  uint32_t elevationRowCount = 0;
  std::vector<double> elevationScratch;  // transient: one row of converted elevations
  uint32_t elevationRows = 0;
  std::vector<Ostrane::FGeoTransformers*> geoTransformers;
  NodeTable nodeTable;
  std::vector<uint32_t> invalidNodes;
  GridCellInfo cellInfo;
  SimpleImageInfo gridInfo;
  std::vector<int32_t> intRow;
  double XMin = 0.0;
  double YMin = 0.0;
  double XMax = 0.0;
  double YMax = 0.0;
  uint32_t AoiNCols = 0;
  uint32_t AoiNRows = 0;
  double AoiPsX = 0.0;
  double AoiPsY = 0.0;
  uint32_t windowCols = 0;
  uint32_t windowRowValues = 0;
  uint32_t windowFirstValue = 0;
  uint32_t windowEndValue = 0;
  uint32_t nodeCols = 0;
  uint32_t nodeRows = 0;
  uint32_t rowLimit = 0;
  uint32_t nextRow = 0;
  uint32_t valuesPerNode = 2;
  double fixedZ = 0.0;
  double terrainScale = 1.0;
  double terrainOffset1 = 0.0;
  double terrainOffset2 = 0.0;
  double elevationScale = 16384.0;
  double elevationOffset = 0.0;
  double elevationFactor = 1.0 / 16384.0;
  double elevationAddend = 0.0;
};

}  // namespace Kitra
