#include "editor/grid_generator.h"

#include <cfenv>
#include <cmath>

#include "servicemodel/editor_messages.h"

namespace Editora {

namespace Selv = QUARLO::Veldra::Selv;

bool GridGenerator::Init(std::shared_ptr<IImageService> service) {
  service_ = std::move(service);
  return true;
}

int64_t GridGenerator::CellIndex(double coordinate) {
  // nearbyint rounds half to even in the default rounding mode; the product is exact in whole
  // units, so the truncation of a value rounded first to 5 decimals gives the same number.
  return static_cast<int64_t>(std::nearbyint(coordinate * 100000.0));
}

bool GridGenerator::Generate(double xMin, double yMin, double xMax, double yMax, double cellWidth,
                             double cellHeight, double margin) {
  const std::string source = std::string(kTypeName) + ".Generate";
  myStatus.Clear(source);
  return RunGuarded<bool>(&myStatus, GridGeneratorIds::Undefined, source, false, [&] {
    myGeneratedGridPoints.emplace();
    std::vector<GridPoint>& cells = *myGeneratedGridPoints;
    // A cell size that is not positive, or so small that adding it leaves the coordinate where it
    // was, would never reach the maximum.
    const bool widthUsable =
        std::isfinite(cellWidth) && cellWidth > 0 && (!(xMin < xMax) || xMin + cellWidth > xMin);
    const bool heightUsable =
        std::isfinite(cellHeight) && cellHeight > 0 && (!(yMin < yMax) || yMin + cellHeight > yMin);
    if (!widthUsable || !heightUsable) {
      myStatus.Append(GridGeneratorIds::Undefined,
                      "The grid cannot be generated: the cell width and height must be positive "
                      "numbers that advance over the envelope.",
                      "",
                      FormatText("Cell width = {0}; Cell height = {1}", {cellWidth, cellHeight}));
      return false;
    }
    for (double y = yMin; y < yMax; y += cellHeight) {
      for (double x = xMin; x < xMax; x += cellWidth) {
        cells.push_back({x - margin, y - margin, x + cellWidth + margin, y + cellHeight + margin,
                         CellIndex(y), CellIndex(x)});
      }
    }
    return true;
  });
}

Selv::GeometryPtr GridGenerator::ConvertToPolygon(const GridPoint& cell) {
  const std::string source = std::string(kTypeName) + ".ConvertToPolygon";
  myStatus.Clear(source);
  return RunGuarded<Selv::GeometryPtr>(&myStatus, GridGeneratorIds::Undefined, source, nullptr,
                                       [&]() -> Selv::GeometryPtr {
                                         return Selv::CreatePolygon({{{cell.x1, cell.y1},
                                                                      {cell.x1, cell.y2},
                                                                      {cell.x2, cell.y2},
                                                                      {cell.x2, cell.y1},
                                                                      {cell.x1, cell.y1}}});
                                       });
}

}  // namespace Editora
