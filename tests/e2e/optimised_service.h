// The service the optimiser's whole-system test and the overview benchmark share: 200 rasters of
// one smooth surface (so overlaps agree and resampling keeps values), the command script that
// makes the service with its service overviews (and, when asked, derived tiles), its derived
// image definition and compiled file, and the derived image script that makes the images.
// Stateless functions; files are written where the caller says.
#pragma once

#include <string>
#include <vector>

namespace QUARLO::Veldra::E2e::OptimisedService {

// 200 rasters of 128 x 128 pixels of 1 m in a 20 x 10 grid, 112 m apart (16 m overlap), from the
// upper left corner (kX0, kY0) in UTM 33 N: the service covers kWidth x kHeight meters.
inline constexpr int kRasters = 200;
inline constexpr int kColumns = 20;
inline constexpr int kSide = 128;
inline constexpr double kStep = 112;
inline constexpr double kX0 = 500000, kY0 = 4000000;
inline constexpr double kWidth = kStep * (kColumns - 1) + kSide;
inline constexpr double kHeight = kStep * (kRasters / kColumns - 1) + kSide;
inline constexpr char kSrs[] = "EPSG:32633";

// The surface every raster shows at a map position (values 20 to 230).
[[nodiscard]] double Surface(double x, double y);

// Writes the rasters into the folder; their paths, or false with *error.
[[nodiscard]] bool WriteRasters(const std::string& folder, std::vector<std::string>* paths,
                                std::string* error);

// Where the script of MakeScript puts the service made in `data`.
struct Paths {
  std::string home;        // data/Opt.VelxDef
  std::string definition;  // its ImageService.VelxDef
  std::string didef;       // its Scripts/Opt.DIDef
  std::string compiled;    // data/Opt.VelxCDef
};
[[nodiscard]] Paths PathsIn(const std::string& data);

// The command script (for the editor's command handler) that makes the service from the rasters'
// folder: a new definition whose whole-service requests may select every raster and whose
// images get checksum files, the rasters added, pixel size ranges and boundary built, service
// overviews from the base pixel size (tiles of 256 x 256, factor 2), derived tiles of 2 m over
// the upper left 512 m square when asked, the ranges built again, the derived image definition
// and the compiled service.
[[nodiscard]] std::string MakeScript(const std::string& data, const std::string& rasters,
                                     bool derivedTiles);

// The script that makes the derived images of the definition from the compiled service.
[[nodiscard]] std::string DeriveScript(const Paths& paths);

}  // namespace QUARLO::Veldra::E2e::OptimisedService
