// The grid generator: a regular grid of equal cells, each widened by a margin, laid over an
// envelope in the service's spatial reference, and a cell turned into a polygon.
// Not thread-safe: a generator and its list of cells are used by one thread at a time; the list
// belongs to the generator and is replaced by each Generate.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "outside/selvobjects/geometry.h"
#include "servicemodel/general_utility.h"

namespace Editora {

class IImageService;

// One cell of a grid: its edges including the margin and its indexes.
struct GridPoint {
  double x1 = 0;  // left edge including the margin
  double y1 = 0;  // bottom edge including the margin
  double x2 = 0;  // right edge including the margin
  double y2 = 0;  // top edge including the margin
  // The unwidened bottom / left coordinate rounded to 5 decimals (ties to even) times 100000.
  int64_t rowIndex = 0;
  int64_t colIndex = 0;
};

class IGridGenerator {
 public:
  virtual ~IGridGenerator() = default;
  // Cells of cellWidth x cellHeight from (xMin, yMin) while their start lies below the maximum,
  // row by row from the bottom, left to right, each widened by the margin on every side. False
  // (with an item) for a cell size that is not a positive number or too small to advance.
  [[nodiscard]] virtual bool Generate(double xMin, double yMin, double xMax, double yMax,
                                      double cellWidth, double cellHeight, double margin) = 0;
  // The closed ring (x1,y1) (x1,y2) (x2,y2) (x2,y1) (x1,y1) without a spatial reference.
  [[nodiscard]] virtual QUARLO::Veldra::Selv::GeometryPtr ConvertToPolygon(
      const GridPoint& cell) = 0;
  // The cells of the last Generate; null before the first.
  [[nodiscard]] virtual const std::vector<GridPoint>* GeneratedGridPoints() const = 0;
};

class GridGenerator : public IGridGenerator,
                      public QUARLO::Veldra::GeneralUtility::PropertyStatusSupport {
 public:
  static constexpr char kTypeName[] = "Editora.GridGenerator";
  static constexpr char kProgId[] = "Editora.GridGenerator";
  static constexpr char kClassId[] = "14FF6E44-EA90-41bc-9F7C-85B643D2F330";

  // Keeps the service (not otherwise used); true.
  bool Init(std::shared_ptr<IImageService> service);

  [[nodiscard]] bool Generate(double xMin, double yMin, double xMax, double yMax, double cellWidth,
                              double cellHeight, double margin) override;
  [[nodiscard]] QUARLO::Veldra::Selv::GeometryPtr ConvertToPolygon(const GridPoint& cell) override;
  [[nodiscard]] const std::vector<GridPoint>* GeneratedGridPoints() const override {
    return myGeneratedGridPoints ? &*myGeneratedGridPoints : nullptr;
  }

  // The index of a cell coordinate: rounded to 5 decimals with ties to even, times 100000.
  [[nodiscard]] static int64_t CellIndex(double coordinate);

 private:
  std::shared_ptr<IImageService> service_;
  std::optional<std::vector<GridPoint>> myGeneratedGridPoints;
};

}  // namespace Editora
