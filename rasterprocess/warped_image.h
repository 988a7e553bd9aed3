// The Kitra warp engine: an image whose rows resample an input image through a correction grid.
// Not thread-safe: one caller drives a warped image; it owns its row buffers, node and flag tables.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "outside/ambrel/buffer_allocator.h"
#include "rasterprocess/kitra_image.h"
#include "rasterprocess/node_table.h"
#include "rasterprocess/raster_export.h"
#include "rasterprocess/raster_value_records.h"
#include "rasterprocess/row_buffer.h"
#include "utility/string_utils.h"
#include "utility/timer.h"

namespace Kitra {

using QUARLO::Veldra::Pixmor::Point;

// Cell geometry of a correction grid, in output pixels, and the pixel-centre extent of its nodes.
struct GridCellInfo {
  uint32_t cellWidth = 0;
  uint32_t cellHeight = 0;
  uint32_t lastCellWidth = 0;
  uint32_t lastCellHeight = 0;
  double ulX = 0.0;
  double ulY = 0.0;
  double lrX = 0.0;
  double lrY = 0.0;
  double reserved1 = 0.0;
  double reserved2 = 0.0;
};
static_assert(sizeof(GridCellInfo) == 64, "the cell record is copied whole");

// Input-pixel bounds of the valid nodes of one band of output rows (one row of grid cells); after
// a window is set in group mode: the band's stored input window, its size and its group.
struct BandWindow {
  double maxX = 0.0;
  double maxY = 0.0;
  double minX = 0.0;
  double minY = 0.0;
  uint32_t rows = 0;
  uint32_t cols = 0;
  uint32_t group = 0;
};

inline constexpr double kLargestDouble = 1.7976931348623157e308;
inline constexpr double kWarpPhaseOffset = 0.015625;
inline constexpr double kWarpInsideEps = 1.1920928955078125e-07;
inline constexpr uint32_t kNoBand = 0xFFFFFFFFu;

inline constexpr int32_t kWarpNoInputImage = 0x1F01;
inline constexpr int32_t kWarpNoGrid = 0x1F02;
inline constexpr int32_t kWarpFillRowFailed = 0x1F03;
inline constexpr int32_t kWarpNoOutputInfo = 0x1F04;
inline constexpr int32_t kWarpBufferFailed = 0x1F08;
inline constexpr int32_t kWarpInputWindowFailed = 0x1F0A;
inline constexpr int32_t kWarpGridTooFine = 0x1F0D;
inline constexpr int32_t kWarpTooLarge = 0x1F0E;
inline constexpr int32_t kWarpEmptyWindow = 0x1F10;

// Largest value a bicubic result is clamped to, per pixel type.
template <typename T>
constexpr double MaxSampleValue() {
  if constexpr (std::is_same_v<T, uint8_t>) return 255.0;
  if constexpr (std::is_same_v<T, uint16_t>) return 65535.0;
  return 4294967295.0;
}

// Weights of the cubic convolution kernel for 32 phases (rows of 4), rounded to 7 decimals, for the
// kernel factors -0.5 and -1. Shared read-only tables.
VELDRA_RASTER_API const double* CubicKernelTableHalf();
VELDRA_RASTER_API const double* CubicKernelTableOne();
// The cubic convolution kernel of Keys with parameter a.
VELDRA_RASTER_API double CubicConvolution(double x, double a);

// The generic engine over pixel type T, a correction grid type and a row allocator. The grid must
// offer GetCellInfo, GetImageInfo, SetWindow, GetNodeTable (handing a NodeTable over) and
// GetMetadata. Derived warpers provide Init, SetWindow and GetRow.
template <typename T, typename Grid, typename Alloc = QUARLO::Veldra::Global::IBufferAllocator>
class WarpedImage : public ImageBase<SimpleRowTraits<T, Alloc>> {
 public:
  using Image = ImageBase<SimpleRowTraits<T, Alloc>>;

  WarpedImage() {
    this->properties["BackgroundColor"] = "";
    this->properties["pixelFlag"] = "";
    this->properties["maxInputBufferSize"] = "";
    WarpedImage::Reset();
  }
  ~WarpedImage() override { WarpedImage::Reset(); }
  WarpedImage(const WarpedImage&) = delete;
  WarpedImage& operator=(const WarpedImage&) = delete;

  // The output description.
  SimpleImageInfo GetImageInfo() override { return outputInfo; }
  // The row of the count of rows served so far.
  const T* GetNextRow() override { return this->GetRow(blockCount); }

  // Sets the warper up over the grid and the input image; rows need a window afterwards. False
  // with one item in the status.
  virtual bool Init(Grid* grid, Image* input, Alloc* alloc) {
    return GenericInit(grid, input, alloc);
  }
  // Prepares the whole output (the arguments are ignored): input window, buffers, background.
  bool SetWindow(uint32_t, uint32_t, uint32_t, uint32_t) override { return GenericSetWindow(); }
  // One output row, nearest-neighbour resampling; rows past the grid's output are background.
  const T* GetRow(uint32_t row) override { return GenericGetRow(row); }
  // Frees the buffers, node and flag tables and the owned kernel table; clears the state. True.
  virtual bool Reset() {
    outputBuffer.reset();
    outputData = nullptr;
    inputBuffer.reset();
    inputData = nullptr;
    filledRow.reset();
    FreeTables();
    ownedKernel.reset();
    kernelTable = nullptr;
    phaseOffset = kWarpPhaseOffset;
    oversizeRatio = 0.0;
    tinyInput = false;
    this->windowSet = false;
    inputImage = nullptr;
    correctionMap = nullptr;
    cachedGridRow = kNoBand;
    loadedGroup = kNoBand;
    maxGroupCols = maxGroupRows = 0;
    windowOriginX = windowOriginY = bytesPerPixel = 0.0;
    gridMaxX = gridMaxY = gridMinX = gridMinY = 0.0;
    pixelSamples = blockCount = 0;
    gridStartCol = gridCols = gridStartRow = gridRows = 0;
    kernelMargin = windowCols = windowRows = inputBands = fullWindowStartCol = 0;
    inputLoaded = singleWindow = false;
    for (uint32_t& v : inputWindow) v = 0;
    outputBufferBytes = maxOutputBufferBytes = maxInputBufferBytes = 0;
    this->status.Reset(0, "", "Pixmor.Kitra.WarpedImage", "");
    return true;
  }
  // The output description (rows, columns, pixel sizes of the request). True.
  virtual bool SetImageInfo(SimpleImageInfo info) {
    outputInfo = std::move(info);
    return true;
  }
  // Bicubic weights from the property "KernelFactor" (default -0.5). True.
  virtual bool InitKernel() {
    const double a = QUARLO::Veldra::GeneralUtilityLib::StringUtility::toDouble(
        this->properties["KernelFactor"], -0.5);
    ownedKernel.reset();
    if (a == -1.0) {
      kernelTable = CubicKernelTableOne();
      return true;
    }
    if (a == -0.5) {
      kernelTable = CubicKernelTableHalf();
      return true;
    }
    ownedKernel.reset(new double[128]);
    double f = 0.0;
    for (int i = 0; i < 32; ++i) {
      ownedKernel[4 * i] = CubicKernel(1.0 + f, a);
      ownedKernel[4 * i + 1] = CubicKernel(f, a);
      ownedKernel[4 * i + 2] = CubicKernel(1.0 - f, a);
      ownedKernel[4 * i + 3] = CubicKernel(2.0 - f, a);
      f += 0.03125;
    }
    kernelTable = ownedKernel.get();
    return true;
  }
  virtual double CubicKernel(double x, double a) { return CubicConvolution(x, a); }
  virtual bool Ready() { return true; }

  // Copies the background row into every row of the output buffer. True.
  bool FillOutputBuffer() {
    if (outputData == nullptr || filledRow == nullptr) return true;
    const size_t n = static_cast<size_t>(outputInfo.cols) * pixelSamples;
    for (uint32_t r = 0; r < outputRowCount; ++r) {
      std::memcpy(outputData + static_cast<size_t>(r) * outputRowLength, filledRow.get(),
                  n * sizeof(T));
    }
    return true;
  }

  // Brings the input of cell row k into the input buffer. True.
  bool LoadInputBlock(uint32_t k);

  [[nodiscard]] double GetOversizeRatio() const { return oversizeRatio; }
  [[nodiscard]] bool IsTinyInput() const { return tinyInput; }
  [[nodiscard]] const double* GetKernelTable() const { return kernelTable; }
  [[nodiscard]] uint32_t GetKernelMargin() const { return kernelMargin; }

 protected:
  // Lets the node table taken from the grid and the flag table go.
  void FreeTables() {
    coverage.clear();
    nodes = NodeTable();
  }

  // Input pixels [0, n] nearest to v; a value that is not a number counts as 0.
  static uint32_t ClampTo(double v, uint32_t n) {
    if (!(v > 0.0)) return 0;
    return v >= n ? n : static_cast<uint32_t>(v);
  }

  // Widens the grid extent by the kernel margin, clamps it to the input image and records it as
  // the whole input window (window fields and band count). With nothing of the input left, sets
  // the status and returns false. out receives startCol, endCol, startRow, endRow.
  bool ClampInputWindow(uint32_t rows, uint32_t cols, uint32_t out[4]);

  // Gives the input image its window; on failure or an exception, sets the status and returns
  // false.
  bool SetInputImageWindow(uint32_t sc, uint32_t sr, uint32_t ec, uint32_t er) {
    try {
      if (!inputImage->SetWindow(sc, sr, ec, er)) {
        this->status.Prepend(kWarpInputWindowFailed, "Set Window failed on Input Image.", "");
        this->status.Append(inputImage->GetStatus());
        return false;
      }
    } catch (...) {
      this->status.Prepend(kWarpInputWindowFailed,
                           "Exception caught while setting window on Input Image.", "");
      return false;
    }
    return true;
  }

  // Gives each band the input window of its own nodes, widened by the kernel margin, and joins
  // it to the previous band's group while their union stays under the input buffer limit.
  void GroupBandWindows() {
    const double m = kernelMargin;
    const uint32_t W = inputInfo.cols, H = inputInfo.rows;
    maxGroupCols = maxGroupRows = 0;
    uint32_t block = 0;
    auto own = [&](const BandWindow& b, double w[4]) {
      if (b.maxX == -kLargestDouble) {
        // No node of its own: an empty window at the corner of the whole window.
        w[0] = w[2] = fullWindowStartCol;
        w[1] = w[3] = inputWindow[2];
        return;
      }
      w[0] = ClampTo(std::floor(b.minX - m), W);
      w[1] = ClampTo(std::floor(b.minY - m), H);
      w[2] = ClampTo(std::ceil(b.maxX + m), W);
      w[3] = ClampTo(std::ceil(b.maxY + m), H);
    };
    auto store = [&](BandWindow& b, const double w[4], uint32_t id) {
      b.minX = w[0];
      b.minY = w[1];
      b.maxX = w[2];
      b.maxY = w[3];
      b.cols = static_cast<uint32_t>(w[2] - w[0]);
      b.rows = static_cast<uint32_t>(w[3] - w[1]);
      b.group = id;
      maxGroupCols = std::max(maxGroupCols, b.cols);
      maxGroupRows = std::max(maxGroupRows, b.rows);
    };
    for (size_t k = 0; k < bandWindows.size(); ++k) {
      double w[4];
      own(bandWindows[k], w);
      if (k == 0) {
        store(bandWindows[k], w, block);
        continue;
      }
      const BandWindow& p = bandWindows[k - 1];
      const double u[4] = {std::min(w[0], p.minX), std::min(w[1], p.minY), std::max(w[2], p.maxX),
                           std::max(w[3], p.maxY)};
      if (std::trunc((u[2] - u[0]) * (u[3] - u[1]) * bytesPerPixel) < maxInputBufferBytes) {
        store(bandWindows[k], u, block);
      } else {
        store(bandWindows[k], w, ++block);
      }
    }
  }

  // Reads "maxInputBufferSize" (MB) into both buffer limits, in bytes.
  void ReadBufferLimits() {
    const double limit = this->properties.getDouble("maxInputBufferSize", 32.0, 0.0) * 1048576.0;
    maxInputBufferBytes = maxOutputBufferBytes =
        static_cast<uint32_t>(std::fmax(0.0, std::fmin(4294967295.0, std::trunc(limit))));
  }

  // Stops the timer and records the input window and the time taken, when metadata is on.
  void WriteWindowMetadata(QUARLO::Veldra::GeneralUtilityLib::Timer& timer);

  // ---- Steps of Init, shared with the derived warpers ----

  // Reads "SamplingMethod": the kernel margin and, for bicubic, the weights and the clamp value.
  void ReadSamplingMethod();
  // Checks and keeps the input image and the grid, with the grid's cell record and description.
  // False with one item in the status.
  bool TakeInputs(Grid* grid, Image* input);
  // False with one item when a grid cell is smaller than an output pixel (beyond 1e-12).
  bool CheckCellSize();
  // The output takes the input's bands, bits and colour space, and its corner from the grid.
  void DescribeOutput();
  // Has the grid compute all its nodes and takes their table over; one zero flag row per node
  // row; the grid extremes and the band windows start empty.
  void TakeNodes(Grid* grid);
  // Widens the grid extremes, those of band `band` and, when asked, of the band above, to (x, y).
  void RecordPoint(double x, double y, uint32_t band, bool alsoAbove);
  // Replaces n by the straight continuation of a and b when it lies further from that
  // continuation than b lies from a.
  static void ContinueEdge(const Point& a, const Point& b, Point& n) {
    const double px = 2.0 * b.x - a.x, py = 2.0 * b.y - a.y;
    if (std::fabs(b.x - a.x) + std::fabs(b.y - a.y) < std::fabs(px - n.x) + std::fabs(py - n.y)) {
      n.x = px;
      n.y = py;
    }
  }
  // The point a fraction f of the way from b to n.
  static Point Between(const Point& b, const Point& n, double f) {
    return Point{b.x + (n.x - b.x) * f, b.y + (n.y - b.y) * f, 0.0};
  }
  // Stops the timer and records the sampling method, the grid's metadata, the grid and flag
  // texts and the time taken, when metadata is on.
  void WriteInitMetadata(QUARLO::Veldra::GeneralUtilityLib::Timer& timer, Grid* grid,
                         const std::string& gridText, const std::string& flagsText);

  std::unique_ptr<RowBuffer<T>> outputBuffer;
  T* outputData = nullptr;
  uint32_t outputRowLength = 0;
  uint32_t outputRowCount = 0;
  std::unique_ptr<RowBuffer<T>> inputBuffer;
  T* inputData = nullptr;
  uint32_t inputRowLength = 0;
  uint32_t inputRowCount = 0;
  Image* inputImage = nullptr;
  Grid* correctionMap = nullptr;
  SimpleImageInfo outputInfo;
  SimpleImageInfo inputInfo;
  SimpleImageInfo gridInfo;
  uint32_t pixelSamples = 0;
  uint32_t cachedGridRow = kNoBand;
  uint32_t blockCount = 0;
  std::unique_ptr<T[]> filledRow;
  std::vector<BandWindow> bandWindows;
  uint32_t loadedGroup = kNoBand;
  // The bicubic weights: a shared built-in table, or ownedKernel when computed.
  const double* kernelTable = nullptr;
  std::unique_ptr<double[]> ownedKernel;
  double maxSampleValue = 0.0;
  double phaseOffset = kWarpPhaseOffset;
  uint32_t gridStartCol = 0;
  uint32_t gridCols = 0;
  uint32_t gridStartRow = 0;
  uint32_t gridRows = 0;
  double invCellHeight = 0.0;
  double invCellWidth = 0.0;
  double invCellArea = 0.0;
  GridCellInfo gridLayout;
  NodeTable nodes;
  // Per node row and column: the outside flag of the node, then the coverage count of its cell.
  std::vector<std::vector<int32_t>> coverage;
  std::string samplingMethod;
  uint32_t kernelMargin = 0;
  uint32_t windowCols = 0;
  uint32_t windowRows = 0;
  uint32_t inputBands = 0;
  double windowOriginX = 0.0;
  double windowOriginY = 0.0;
  double bytesPerPixel = 0.0;
  double gridMaxX = 0.0;
  double gridMaxY = 0.0;
  double gridMinX = 0.0;
  double gridMinY = 0.0;
  uint32_t fullWindowStartCol = 0;
  uint32_t maxGroupCols = 0;
  uint32_t maxGroupRows = 0;
  bool inputLoaded = false;
  bool singleWindow = false;
  uint32_t inputWindow[4] = {0, 0, 0, 0};  // startCol, endCol, startRow, endRow
  uint32_t outputBufferBytes = 0;
  uint32_t maxOutputBufferBytes = 0;
  uint32_t maxInputBufferBytes = 0;
  double oversizeRatio = 0.0;
  Alloc* engineAllocator = nullptr;
  bool tinyInput = false;

 private:
  uint32_t MarginOf(const std::string& method) const;
  bool GenericInit(Grid* grid, Image* input, Alloc* alloc);
  // Outside flags of the nodes and edge points, recorded into the extremes; with 3 or more node
  // rows and columns the last row, column and corner node are checked against extrapolation.
  void ClassifyNodes();
  // Each cell's flag becomes the number of its corners that are outside.
  void CountCoverage();
  // The nodes' whole input extent as the input window; a tiny one marks its corner cells.
  void ClampWholeInput();
  // The node and coverage texts of the metadata.
  void GridTexts(std::string& gridText, std::string& flagsText) const;
  bool GenericSetWindow();
  const T* GenericGetRow(uint32_t row);
};

// ---- The generic engine's initialisation, window and rows ----

template <typename T, typename Grid, typename Alloc>
uint32_t WarpedImage<T, Grid, Alloc>::MarginOf(const std::string& method) const {
  using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
  if (StringUtility::isEqualString(method, "bilinear", true)) return 2;
  if (StringUtility::isEqualString(method, "bicubic", true)) return 3;
  return 1;
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::ReadSamplingMethod() {
  samplingMethod = this->properties["SamplingMethod"];
  kernelMargin = MarginOf(samplingMethod);
  if (kernelMargin == 3) {
    (void)InitKernel();
    maxSampleValue = MaxSampleValue<T>();
  }
}

template <typename T, typename Grid, typename Alloc>
bool WarpedImage<T, Grid, Alloc>::TakeInputs(Grid* grid, Image* input) {
  if (input == nullptr) {
    this->status.Prepend(kWarpNoInputImage, "init(): input (raw) image not specified", "");
    return false;
  }
  if (grid == nullptr) {
    this->status.Prepend(kWarpNoGrid, "init(): input grid not specified", "");
    return false;
  }
  inputImage = input;
  correctionMap = grid;
  if (outputInfo.rows == 0 || outputInfo.cols == 0) {
    this->status.Prepend(kWarpNoOutputInfo, "init(): aoi request info not supplied", "");
    return false;
  }
  gridLayout = grid->GetCellInfo();
  gridInfo = grid->GetImageInfo();
  return true;
}

template <typename T, typename Grid, typename Alloc>
bool WarpedImage<T, Grid, Alloc>::CheckCellSize() {
  using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
  const struct {
    double grid, out;
    const char* text;
  } checks[2] = {
      {gridInfo.pixelSizeX, outputInfo.pixelSizeX,
       "Correction map grid size-X (%.10lf) cannot be less than output pixel size-X (%.10lf)"},
      {gridInfo.pixelSizeY, outputInfo.pixelSizeY,
       "Correction map grid size-Y (%.10lf) cannot be less than output pixel size-Y (%.10lf)"}};
  for (const auto& check : checks) {
    if (check.out > check.grid && std::trunc(check.grid * 1e12) < std::trunc(check.out * 1e12)) {
      this->status.Prepend(kWarpGridTooFine,
                           StringUtility::printToString(check.text, check.grid, check.out), "");
      return false;
    }
  }
  return true;
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::DescribeOutput() {
  inputInfo = inputImage->GetImageInfo();
  outputInfo.bands = inputInfo.bands;
  outputInfo.bitsPerBand = inputInfo.bitsPerBand;
  outputInfo.properties["ColorSpace"] =
      inputInfo.bands == 1 ? "Gray" : (inputInfo.bands == 3 ? "RGB" : "Unknown");
  // The grid's corner is the centre of the first output pixel; the image's is its outer corner.
  outputInfo.ulX = gridLayout.ulX - outputInfo.pixelSizeX / 2.0;
  outputInfo.ulY = gridLayout.ulY + outputInfo.pixelSizeY / 2.0;
  pixelSamples = inputInfo.bands;
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::TakeNodes(Grid* grid) {
  const uint32_t C = gridInfo.cols, R = gridInfo.rows;
  gridStartCol = 0;
  gridCols = C;
  gridStartRow = 0;
  gridRows = R;
  (void)grid->SetWindow(0, 0, C, R);
  nodes = grid->GetNodeTable();
  coverage.assign(R, std::vector<int32_t>(std::max<uint32_t>(C, 1)));
  gridMaxX = gridMaxY = -kLargestDouble;
  gridMinX = gridMinY = kLargestDouble;
  BandWindow fresh;
  fresh.maxX = fresh.maxY = -kLargestDouble;
  fresh.minX = fresh.minY = kLargestDouble;
  bandWindows.assign(R > 1 ? R - 1 : 0, fresh);
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::RecordPoint(double x, double y, uint32_t band, bool alsoAbove) {
  auto widen = [x, y](double& maxX, double& maxY, double& minX, double& minY) {
    maxX = std::max(maxX, x);
    maxY = std::max(maxY, y);
    minX = std::min(minX, x);
    minY = std::min(minY, y);
  };
  widen(gridMaxX, gridMaxY, gridMinX, gridMinY);
  if (band < bandWindows.size()) {
    BandWindow& b = bandWindows[band];
    widen(b.maxX, b.maxY, b.minX, b.minY);
  }
  if (alsoAbove && band > 0) {
    BandWindow& a = bandWindows[band - 1];
    widen(a.maxX, a.maxY, a.minX, a.minY);
  }
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::WriteInitMetadata(QUARLO::Veldra::GeneralUtilityLib::Timer& timer,
                                                    Grid* grid, const std::string& gridText,
                                                    const std::string& flagsText) {
  using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
  if (!this->metadataEnabled) return;
  timer.stop();
  this->metadata["SamplingMethod"] = samplingMethod;
  this->metadata.merge(grid->GetMetadata(), true, "", "");
  this->metadata["CorrectionMapGrid"] = gridText;
  this->metadata["CoverageFlags"] = flagsText;
  this->metadata["TimeToInit"] =
      StringUtility::printToString("%lf s", timer.getDuration() / 1000000.0);
}

template <typename T, typename Grid, typename Alloc>
bool WarpedImage<T, Grid, Alloc>::GenericInit(Grid* grid, Image* input, Alloc* alloc) {
  this->status.Reset(0, "", "Pixmor.Kitra.WarpedImage.Init", "");
  Reset();
  this->status.Reset(0, "", "Pixmor.Kitra.WarpedImage.Init", "");
  engineAllocator = alloc;
  QUARLO::Veldra::GeneralUtilityLib::Timer timer;
  if (this->metadataEnabled) timer.start();
  ReadSamplingMethod();
  if (!TakeInputs(grid, input) || !CheckCellSize()) return false;
  DescribeOutput();
  TakeNodes(grid);
  const uint32_t C = gridInfo.cols, R = gridInfo.rows;
  if (nodes.empty()) {
    nodes = NodeTable(R);
    for (uint32_t r = 0; r < R; ++r) (void)nodes.EnsureRow(r, C);
  }
  if (R < 2 || C < 2) {
    // Nothing to classify: a grid of one node has no cell.
    maxInputBufferBytes = maxOutputBufferBytes = 33554432u;
    return true;
  }
  ClassifyNodes();
  CountCoverage();
  ClampWholeInput();
  std::string gridText, flagsText;
  if (this->metadataEnabled && R - 1 < 10 && C - 1 < 10) GridTexts(gridText, flagsText);
  ReadBufferLimits();
  WriteInitMetadata(timer, grid, gridText, flagsText);
  return true;
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::ClassifyNodes() {
  const uint32_t C = gridInfo.cols, R = gridInfo.rows;
  const NodeTable& N = nodes;
  const double m = kernelMargin, eps = kWarpInsideEps;
  const double W = inputInfo.cols, H = inputInfo.rows;
  auto outside = [&](const Point& p) -> int32_t {
    return (p.y <= m - eps || p.y > (H - 1 - m) + eps || p.x <= m - eps || p.x > (W - 1 - m) + eps)
               ? 1
               : 0;
  };
  const bool general = R >= 3 && C >= 3;
  const double fx = static_cast<double>(gridLayout.lastCellWidth) / gridLayout.cellWidth;
  const double fy = static_cast<double>(gridLayout.lastCellHeight) / gridLayout.cellHeight;
  for (uint32_t r = 0; r + 1 < R; ++r) {
    for (uint32_t c = 0; c + 1 < C; ++c) {
      RecordPoint(N[r][c].x, N[r][c].y, r, true);
      coverage[r][c] = outside(N[r][c]);
    }
  }
  // Right edge, bottom edge and corner: the true output edge lies inside the last cells.
  for (uint32_t r = 0; r + 1 < R; ++r) {
    if (general) ContinueEdge(N[r][C - 3], N[r][C - 2], N[r][C - 1]);
    const Point e = Between(N[r][C - 2], N[r][C - 1], fx);
    RecordPoint(e.x, e.y, r, true);
    coverage[r][C - 1] = outside(e);
  }
  for (uint32_t c = 0; c + 1 < C; ++c) {
    if (general) ContinueEdge(N[R - 3][c], N[R - 2][c], N[R - 1][c]);
    const Point e = Between(N[R - 2][c], N[R - 1][c], fy);
    RecordPoint(e.x, e.y, R - 2, false);
    coverage[R - 1][c] = outside(e);
  }
  if (general) ContinueEdge(N[R - 3][C - 3], N[R - 2][C - 2], N[R - 1][C - 1]);
  const Point e = Between(Between(N[R - 2][C - 2], N[R - 2][C - 1], fx),
                          Between(N[R - 1][C - 2], N[R - 1][C - 1], fx), fy);
  RecordPoint(e.x, e.y, R - 2, false);
  coverage[R - 1][C - 1] = outside(e);
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::CountCoverage() {
  const uint32_t C = gridInfo.cols, R = gridInfo.rows;
  // In increasing order, so every sum reads flags that have not been replaced yet.
  for (uint32_t k = 0; k + 1 < R; ++k) {
    for (uint32_t c = 0; c + 1 < C; ++c) {
      coverage[k][c] =
          coverage[k][c] + coverage[k][c + 1] + coverage[k + 1][c + 1] + coverage[k + 1][c];
    }
  }
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::ClampWholeInput() {
  const uint32_t C = gridInfo.cols, R = gridInfo.rows;
  const double W = inputInfo.cols, H = inputInfo.rows;
  auto clampTo = [](double v, double n) -> uint32_t {
    if (!(v > 0.0)) return 0;
    return static_cast<uint32_t>(std::fmin(v, n));
  };
  inputWindow[0] = clampTo(gridMinX, W);
  inputWindow[1] = clampTo(gridMaxX, W);
  inputWindow[2] = clampTo(gridMinY, H);
  inputWindow[3] = clampTo(gridMaxY, H);
  if (inputWindow[1] - inputWindow[0] < 10 || inputWindow[3] - inputWindow[2] < 10) {
    tinyInput = true;
    if (R <= 3) {
      if (R == 2 && C == 2) {
        coverage[0][0] = 3;
      } else {
        coverage[0][0] = coverage[0][C - 2] = coverage[R - 2][0] = coverage[R - 2][C - 2] = 3;
      }
    }
  }
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::GridTexts(std::string& gridText, std::string& flagsText) const {
  using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
  const uint32_t C = gridInfo.cols, R = gridInfo.rows;
  const NodeTable& N = nodes;
  for (uint32_t r = 0; r + 1 < R; ++r) {
    for (uint32_t c = 0; c + 1 < C; ++c) {
      gridText += StringUtility::printToString("%0.5lf,%0.5lf;", N[r][c].x, N[r][c].y);
      flagsText += StringUtility::printToString(
          "%lu ", static_cast<unsigned long>(static_cast<uint32_t>(coverage[r][c])));
    }
    gridText += StringUtility::printToString("%0.5lf,%0.5lf;", N[r][C - 1].x, N[r][C - 1].y);
    gridText += "\n";
  }
  gridText += StringUtility::printToString("%0.5lf,%0.5lf;", N[R - 1][C - 1].x, N[R - 1][C - 1].y);
}

template <typename T, typename Grid, typename Alloc>
void WarpedImage<T, Grid, Alloc>::WriteWindowMetadata(
    QUARLO::Veldra::GeneralUtilityLib::Timer& timer) {
  using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
  if (!this->metadataEnabled) return;
  timer.stop();
  this->metadata["InputImageAoiWindow"] = StringUtility::printToString(
      "(%lu, %lu); (%lu, %lu)", static_cast<unsigned long>(inputWindow[0]),
      static_cast<unsigned long>(inputWindow[2]), static_cast<unsigned long>(inputWindow[1]),
      static_cast<unsigned long>(inputWindow[3]));
  this->metadata["TimeToSetWindow"] =
      StringUtility::printToString("%lf s", timer.getDuration() / 1000000.0);
}

template <typename T, typename Grid, typename Alloc>
bool WarpedImage<T, Grid, Alloc>::ClampInputWindow(uint32_t rows, uint32_t cols, uint32_t out[4]) {
  using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
  const double m = kernelMargin;
  const double rawStartCol = std::floor(gridMinX - m), rawStartRow = std::floor(gridMinY - m);
  const double rawEndCol = std::ceil(gridMaxX + m), rawEndRow = std::ceil(gridMaxY + m);
  const uint32_t W = inputInfo.cols, H = inputInfo.rows;
  const uint32_t sc = ClampTo(rawStartCol, W), ec = ClampTo(rawEndCol, W);
  const uint32_t sr = ClampTo(rawStartRow, H), er = ClampTo(rawEndRow, H);
  if (sc == ec || sr == er) {
    auto asLong = [](double v) {
      return static_cast<long>(std::fmax(-2147483648.0, std::fmin(2147483647.0, v)));
    };
    this->status.Prepend(
        kWarpEmptyWindow,
        StringUtility::printToString(
            "Could not set window using (%li, %li, %li, %li) from AOI-Grid extents (%0.12lf, "
            "%0.12lf, %0.12lf, %0.12lf)Input Image Cols: %lu, Rows: %lu",
            asLong(rawStartCol), asLong(rawStartRow), asLong(rawEndCol), asLong(rawEndRow),
            outputInfo.ulX, outputInfo.ulY - rows * outputInfo.pixelSizeY,
            outputInfo.ulX + cols * outputInfo.pixelSizeX, outputInfo.ulY,
            static_cast<unsigned long>(W), static_cast<unsigned long>(H)),
        "");
    return false;
  }
  out[0] = inputWindow[0] = sc;
  out[1] = inputWindow[1] = ec;
  out[2] = inputWindow[2] = sr;
  out[3] = inputWindow[3] = er;
  fullWindowStartCol = sc;
  windowCols = ec - sc;
  windowRows = er - sr;
  windowOriginX = sc;
  windowOriginY = sr;
  inputBands = inputInfo.bands;
  return true;
}

template <typename T, typename Grid, typename Alloc>
bool WarpedImage<T, Grid, Alloc>::GenericSetWindow() {
  using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
  this->status.Reset(0, "", "Pixmor.Kitra.WarpedImage.SetWindow", "");
  this->windowSet = false;
  QUARLO::Veldra::GeneralUtilityLib::Timer timer;
  if (this->metadataEnabled) timer.start();
  kernelMargin = MarginOf(this->properties["SamplingMethod"]);
  const uint32_t rows = outputInfo.rows, cols = outputInfo.cols;
  this->startCol = 0;
  this->startRow = 0;
  this->endCol = cols;
  this->endRow = rows;
  outputBuffer = std::make_unique<RowBuffer<T>>();
  inputBuffer = std::make_unique<RowBuffer<T>>();
  outputData = inputData = nullptr;
  inputLoaded = singleWindow = false;
  loadedGroup = cachedGridRow = kNoBand;
  if (nodes.empty() || gridInfo.rows < 2 || gridInfo.cols < 2 || gridLayout.cellWidth == 0 ||
      gridLayout.cellHeight == 0 || inputImage == nullptr) {
    this->status.Prepend(kWarpNoOutputInfo, "init(): aoi request info not supplied", "");
    return false;
  }
  uint32_t window[4];
  if (!ClampInputWindow(rows, cols, window)) return false;
  const uint32_t sc = window[0], ec = window[1], sr = window[2], er = window[3];
  bytesPerPixel = inputBands * static_cast<double>(inputInfo.bitsPerBand / 8);
  invCellHeight = 1.0 / gridLayout.cellHeight;
  invCellWidth = 1.0 / gridLayout.cellWidth;
  invCellArea = 1.0 / (static_cast<double>(gridLayout.cellWidth) * gridLayout.cellHeight);
  if (!SetInputImageWindow(sc, sr, ec, er)) return false;
  const bool simulate = StringUtility::toBoolean(this->properties["SimulateMosaic"], false);
  const double wholeBytes =
      std::trunc(static_cast<double>(windowCols) * windowRows * bytesPerPixel);
  if (wholeBytes <= maxInputBufferBytes) {
    singleWindow = true;
  } else {
    GroupBandWindows();
    const double largest =
        std::trunc(static_cast<double>(maxGroupCols) * maxGroupRows * bytesPerPixel);
    if (largest > maxInputBufferBytes) {
      if (!simulate) {
        this->status.Prepend(
            kWarpTooLarge,
            StringUtility::printToString("Input image window is too large (%.0lf MB) for this "
                                         "request.Maximum window size is set to %.0lf MB",
                                         largest * 9.5367431640625e-07,
                                         maxInputBufferBytes * 9.5367431640625e-07),
            "");
      }
      oversizeRatio = largest > 0 ? wholeBytes / largest : 0.0;
      WriteWindowMetadata(timer);
      return false;
    }
  }
  try {
    const bool ok =
        singleWindow ? inputBuffer->Init(windowCols, windowRows, inputBands, engineAllocator)
                     : inputBuffer->Init(maxGroupCols, maxGroupRows, inputBands, engineAllocator);
    if (!ok) {
      this->status.Prepend(kWarpBufferFailed, "input image-buffer initialization failed", "");
      this->status.Append(inputBuffer->GetStatus());
      return false;
    }
  } catch (...) {
    this->status.Prepend(kWarpBufferFailed, "Exception Caught while allocating Input Buffer", "");
    return false;
  }
  inputData = inputBuffer->GetData();
  inputRowLength = inputBuffer->GetStride();
  inputRowCount = inputBuffer->GetRowCount();
  const uint32_t bandRows = std::max(gridLayout.cellHeight, gridLayout.lastCellHeight);
  const double outBytes = std::trunc(static_cast<double>(cols) * bandRows * bytesPerPixel);
  outputBufferBytes = static_cast<uint32_t>(std::fmin(outBytes, 4294967295.0));
  if (outBytes > maxOutputBufferBytes) {
    if (!simulate) {
      this->status.Prepend(
          kWarpTooLarge,
          StringUtility::printToString("Output Buffer is too large (%.0lf MB) for this "
                                       "request.Maximum Output Buffer size is set to %.0lf MB",
                                       outBytes * 9.5367431640625e-07,
                                       maxOutputBufferBytes * 9.5367431640625e-07),
          "");
    }
    oversizeRatio =
        outBytes > 0 ? static_cast<double>(rows) * cols * bytesPerPixel / outBytes : 0.0;
    WriteWindowMetadata(timer);
    return false;
  }
  try {
    if (!outputBuffer->Init(cols, bandRows, inputBands, engineAllocator)) {
      this->status.Prepend(kWarpBufferFailed, "Output Image-Buffer initialization failed", "");
      this->status.Append(outputBuffer->GetStatus());
      return false;
    }
  } catch (...) {
    this->status.Prepend(kWarpBufferFailed, "Exception Caught while allocating Output Buffer", "");
    return false;
  }
  outputData = outputBuffer->GetData();
  outputRowLength = outputBuffer->GetStride();
  outputRowCount = outputBuffer->GetRowCount();
  filledRow.reset();
  Status local;
  if (!createFilledRow(filledRow, cols, inputBands, this->properties["BackgroundColor"], local)) {
    this->status.Prepend(kWarpFillRowFailed, "createFilledRow() failed", "");
    this->status.Append(local);
    return false;
  }
  FillOutputBuffer();
  WriteWindowMetadata(timer);
  this->windowSet = true;
  return true;
}

template <typename T, typename Grid, typename Alloc>
bool WarpedImage<T, Grid, Alloc>::LoadInputBlock(uint32_t k) {
  const uint32_t bands = inputBands;
  if (singleWindow) {
    if (inputLoaded) return true;
    for (uint32_t r = inputWindow[2]; r < inputWindow[3]; ++r) {
      const T* row = inputImage->GetRow(r);
      if (row == nullptr) return false;
      std::memcpy(inputData + static_cast<size_t>(r - inputWindow[2]) * inputRowLength, row,
                  static_cast<size_t>(windowCols) * bands * sizeof(T));
    }
    inputLoaded = true;
    return true;
  }
  const uint32_t id = bandWindows[k].group;
  size_t last = k;
  while (last + 1 < bandWindows.size() && bandWindows[last + 1].group == id) ++last;
  const BandWindow& w = bandWindows[last];
  const uint32_t sc = static_cast<uint32_t>(w.minX), ec = static_cast<uint32_t>(w.maxX);
  const uint32_t sr = static_cast<uint32_t>(w.minY), er = static_cast<uint32_t>(w.maxY);
  loadedGroup = id;
  inputWindow[0] = sc;
  inputWindow[1] = ec;
  inputWindow[2] = sr;
  inputWindow[3] = er;
  windowCols = w.cols;
  windowRows = w.rows;
  windowOriginX = sc;
  windowOriginY = sr;
  const size_t offset = static_cast<size_t>(sc - fullWindowStartCol) * bands;
  for (uint32_t r = sr; r < er; ++r) {
    const T* row = inputImage->GetRow(r);
    if (row == nullptr) return false;
    std::memcpy(inputData + static_cast<size_t>(r - sr) * inputRowLength, row + offset,
                static_cast<size_t>(windowCols) * bands * sizeof(T));
  }
  return true;
}

template <typename T, typename Grid, typename Alloc>
const T* WarpedImage<T, Grid, Alloc>::GenericGetRow(uint32_t row) {
  const uint32_t R = gridInfo.rows, C = gridInfo.cols;
  const uint32_t h = gridLayout.cellHeight, w = gridLayout.cellWidth;
  if (R < 2 || h == 0 || nodes.empty() || coverage.empty()) return nullptr;
  uint32_t k = row / h;
  if (k > R - 2) {
    k = R - 2;
    if (row < k * h || row > k * h + gridLayout.lastCellHeight - 1) return filledRow.get();
  }
  if (!this->windowSet) return nullptr;
  if (k != cachedGridRow) {
    FillOutputBuffer();
    if (!inputLoaded && (singleWindow || bandWindows[k].group != loadedGroup)) {
      if (!LoadInputBlock(k))
        this->status.Prepend(kWarpBufferFailed, "Fill Input Buffer failed", "");
    }
    const uint32_t rowsHere = k == R - 2 ? gridLayout.lastCellHeight : h;
    const int32_t width = static_cast<int32_t>(windowCols),
                  height = static_cast<int32_t>(windowRows);
    const uint32_t bands = inputBands;
    auto index = [](double v) {
      v = std::fmax(-1.0e9, std::fmin(1.0e9, v));
      return static_cast<int32_t>(v < 0.0 ? v - 1.0 + 0.5 : v + 0.5);
    };
    auto run = [](uint32_t n, double d, double v0, double size, int32_t& lo, int32_t& hi) {
      if (std::fabs(n * d) <= 0.1) {
        const bool all = v0 + 0.5 >= 0.0 && v0 + 0.5 < size;
        lo = all ? 0 : INT32_MAX;
        hi = all ? INT32_MAX : 0;
        return;
      }
      auto bound = [](double v) {
        return static_cast<int32_t>(
            std::fmax(-2147483648.0, std::fmin(2147483647.0, std::ceil(v))));
      };
      const int32_t j1 = bound(((size + 0.5) - v0) / d), j0 = bound((-1.5 - v0) / d);
      lo = std::min(j0, j1);
      hi = std::max(j0, j1);
    };
    for (uint32_t c = 0; c + 1 < C; ++c) {
      const int32_t code = coverage[k][c];
      if (code < 0 || code > 3) continue;
      const uint32_t colsHere = c == C - 2 ? gridLayout.lastCellWidth : w;
      const Point& n00 = nodes[k][c];
      const Point& n01 = nodes[k][c + 1];
      const Point& n10 = nodes[k + 1][c];
      const Point& n11 = nodes[k + 1][c + 1];
      double x0 = n00.x - windowOriginX, y0 = n00.y - windowOriginY;
      double dx = (n01.x - n00.x) * invCellWidth, dy = (n01.y - n00.y) * invCellWidth;
      const double sx = (n10.x - n00.x) * invCellHeight, sy = (n10.y - n00.y) * invCellHeight;
      const double ddx = (n11.x - n10.x) * invCellArea - dx * invCellHeight;
      const double ddy = (n11.y - n10.y) * invCellArea - dy * invCellHeight;
      for (uint32_t i = 0; i < rowsHere; ++i) {
        T* out = outputData + static_cast<size_t>(i) * outputRowLength +
                 static_cast<size_t>(c) * w * bands;
        int32_t first = 0, end = static_cast<int32_t>(colsHere);
        if (code != 0 && !tinyInput) {
          int32_t xs, xe, ys, ye;
          run(colsHere, dx, x0, width, xs, xe);
          run(colsHere, dy, y0, height, ys, ye);
          first = std::max({xs, ys, 0});
          end = std::min({xe, ye, static_cast<int32_t>(colsHere)});
          if (end < 1) end = 0;
        }
        double x = x0 + first * dx, y = y0 + first * dy;
        for (int32_t j = first; j < end; ++j) {
          int32_t col = index(x), line = index(y);
          if (code != 0) {
            col = std::clamp(col, 0, width - 1);
            line = std::clamp(line, 0, height - 1);
          }
          std::memcpy(out + static_cast<size_t>(j) * bands,
                      inputData + static_cast<size_t>(line) * inputRowLength +
                          static_cast<size_t>(col) * bands,
                      bands * sizeof(T));
          x += dx;
          y += dy;
        }
        x0 += sx;
        y0 += sy;
        dx += ddx;
        dy += ddy;
      }
    }
    cachedGridRow = k;
  }
  ++blockCount;
  return outputData + static_cast<size_t>(row - k * h) * outputRowLength;
}

}  // namespace Kitra
