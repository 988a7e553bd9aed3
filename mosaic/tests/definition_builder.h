// Test and benchmark fixture: rasters filled with one value each (or a texture), and service
// definitions made from them with the editor's model, as a user of the editor makes them.
// Not thread-safe: one test thread; the builder owns the editor objects it opens.
#pragma once

#include <gdal.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Editora {
class DefaultVelxDefGroupLayer;
class IImageService;
}  // namespace Editora

namespace QUARLO::Veldra::MosaicTesting {

// A raster whose every pixel holds one value in every band (or the no-data value where `valid`
// says no, when given).
struct RasterSpec {
  std::string path;
  int columns = 64;
  int rows = 64;
  int bands = 1;
  GDALDataType type = GDT_Byte;
  double geoTransform[6] = {0, 1, 0, 0, 0, -1};
  std::string srs;   // anything GDAL reads ("EPSG:32632", WKT)
  double value = 1;  // the pixel value
  // The value of band b (1-based) at column x, row y, in place of `value` when set.
  std::function<double(int b, int x, int y)> texture{};
  std::string date;  // "YYYY:MM:DD HH:MM:SS" written as the TIFF date; empty for none
  bool withNoData = false;
  double noData = 0;
};
[[nodiscard]] bool WriteRaster(const RasterSpec& spec, std::string* error);

// A synthetic scene georeferenced by an RPC model only: one byte band of bright 3 x 3 dots (250)
// every `spacing` pixels on a dark ground (40). The model looks at (lon, lat) with a ground pixel
// of about `degrees` and a sideways look: a metre of height moves a point by `heightShift` pixels.
struct SceneSpec {
  std::string path;
  int columns = 256;
  int rows = 256;
  double lon = 9.0, lat = 45.0;  // the scene's centre
  double degrees = 0.00015;      // ground pixel in degrees (about 12 x 17 m at 45 N)
  double heightOffset = 300;     // HEIGHT_OFF, metres
  double heightShift = 0.02;     // pixels per metre of height
  int spacing = 16;
};
[[nodiscard]] bool WriteRpcScene(const SceneSpec& spec, std::string* error);

// A smooth elevation model (32-bit float) in a UTM zone: z = base + relief * sin(x / 700 m) *
// cos(y / 900 m), over the window given by its upper-left corner, pixel size and size.
struct ElevationSpec {
  std::string path;
  std::string srs = "EPSG:32632";
  double x0 = 0, y0 = 0, pixel = 30;
  int columns = 200, rows = 200;
  double base = 300, relief = 250;
};
[[nodiscard]] bool WriteElevation(const ElevationSpec& spec, std::string* error);

// The projection text of a spatial reference given as an EPSG code text ("EPSG:32632").
[[nodiscard]] std::string ProjectionOf(const std::string& srs);

// Moves a map position from one spatial reference to another (GDAL's reading of each, x before
// y); false when it does not transform.
bool Project(const std::string& from, const std::string& to, double& x, double& y);

// Copies the editor's templates into home/XADefs and points the registry's Home at home (the
// registry named by $VELDRA_REGISTRY). The templates come from the build ($VELDRA_BUILD_DIR).
[[nodiscard]] bool InstallTemplates(const std::string& home, std::string* error);

class DefinitionBuilder {
 public:
  DefinitionBuilder();
  ~DefinitionBuilder();
  DefinitionBuilder(const DefinitionBuilder&) = delete;
  DefinitionBuilder& operator=(const DefinitionBuilder&) = delete;

  // Creates the service "<folder>/<name>.VelxDef" in the spatial reference (an EPSG code text)
  // with the bands and pixel type ("U8", "U16", "S32") of its rasters, ready to be served: the
  // client interface and metadata sections, the mosaic methods allowed, a raised item cap.
  [[nodiscard]] bool Create(const std::string& folder, const std::string& name,
                            const std::string& srs, int bands, const std::string& pixelType,
                            std::string* error);
  // Adds the rasters through the generator of the raster type ("Raster", "Scene") with its
  // properties; then fills the metadata fields of the footprints.
  [[nodiscard]] bool AddRasters(const std::vector<std::string>& rasters, const std::string& type,
                                const std::map<std::string, std::string>& generatorProperties,
                                std::string* error);
  // Sets a property of the definition by its path ("ClientInterfaceControl/TileOrderFields").
  [[nodiscard]] bool Set(const std::string& path, const std::string& value, std::string* error);
  // Saves the definition and closes the editor's objects.
  [[nodiscard]] bool Finish(std::string* error);

  [[nodiscard]] const std::string& DefinitionPath() const { return definitionPath_; }
  // The service folder.
  [[nodiscard]] const std::string& Folder() const { return folder_; }

 private:
  std::shared_ptr<Editora::DefaultVelxDefGroupLayer> group_;
  std::shared_ptr<Editora::IImageService> service_;
  std::string definitionPath_;
  std::string folder_;
};

}  // namespace QUARLO::Veldra::MosaicTesting
