// Fixtures of the generator's tests: private folders, registry, small rasters, definition files.
// Not thread-safe: used by one test at a time; every folder made is removed by its owner.
#pragma once

#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/com/runtime.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace Editora::Derivo::Testing {

using QUARLO::Veldra::TestSupport::BuildDir;
using QUARLO::Veldra::TestSupport::ReadText;
using QUARLO::Veldra::TestSupport::TempFolder;
using QUARLO::Veldra::TestSupport::WriteText;
// A private folder holding the registry; with kSourcesInside image sources may be loaded from it.
using PrivateSystem = QUARLO::Veldra::TestSupport::PrivateSystem;
inline const PrivateSystem::Options kSourcesInside{.sourceRoots = true};

// A Byte GeoTIFF with 10-unit pixels, upper-left corner (ulx, uly).
inline void WriteGeoTiff(const std::string& path, int columns, int rows, int bands, double ulx,
                         double uly, int seed) {
  ASSERT_TRUE(QUARLO::Veldra::TestSupport::WriteGeoTiff(path, {.columns = columns,
                                                               .rows = rows,
                                                               .bands = bands,
                                                               .originX = ulx,
                                                               .originY = uly,
                                                               .seed = seed}));
}

inline void BuildVrt(const std::string& vrt, const std::vector<std::string>& files) {
  std::vector<const char*> names;
  for (const auto& f : files) names.push_back(f.c_str());
  int usage = 0;
  GDALDatasetH built = GDALBuildVRT(vrt.c_str(), static_cast<int>(names.size()), nullptr,
                                    names.data(), nullptr, &usage);
  ASSERT_NE(built, nullptr);
  GDALClose(built);
}

// Every pixel of a raster file, bands side by side.
inline std::vector<unsigned char> ReadAll(const std::string& path, int* columns, int* rows) {
  return QUARLO::Veldra::TestSupport::GdalReadAllBytes(path, columns, rows);
}

// GDAL's own read of a window of a raster, bands side by side.
inline std::vector<unsigned char> ReadWindow(const std::string& path, int x, int y, int width,
                                             int height) {
  return QUARLO::Veldra::TestSupport::GdalReadBytes(path, x, y, width, height);
}

// Identity of a file's content as written: inode and modification time.
inline std::string FileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// The product's Home in `home` and the client library registered, in the registry
// VELDRA_REGISTRY names (a PrivateSystem's).
inline void InstallClientLibrary(const std::string& home) {
  namespace Com = QUARLO::Veldra::Platform::Com;
  namespace TestSupport = QUARLO::Veldra::TestSupport;
  std::string error;
  ASSERT_TRUE(TestSupport::SetInstallHome(home, &error)) << error;
  ASSERT_EQ(Com::CallDllRegisterServer(TestSupport::BuildLibrary("VeldraClientLib.so")), Com::S_OK)
      << Com::CoLastErrorText();
}

// One derived image of a definition.
struct Entry {
  int sequence;
  std::string source;
  double xMin, yMin, xMax, yMax;
  int columns, rows;
  std::string method = "T";
  std::string pixelSize = "10";
};

inline std::string Definition(const std::vector<Entry>& entries, bool skipExisting = false,
                              const std::string& version = "1.0.0.1") {
  std::string xml = "<?xml version=\"1.0\"?>\n<DerivedImageDefinition><Version>" + version +
                    "</Version>\n<Service><Name>Test</Name><SkipExistingImages>" +
                    (skipExisting ? "True" : "False") +
                    "</SkipExistingImages></Service>\n"
                    "<ImageServiceProperties><ResamplingMethod>Nearest</ResamplingMethod>"
                    "</ImageServiceProperties>\n"
                    "<RasterDefaults><FormatName>TIFF</FormatName><CompressionMethod>None"
                    "</CompressionMethod><NCols>4</NCols><NRows>4</NRows></RasterDefaults>\n"
                    "<DerivedRasters>\n";
  for (const Entry& e : entries) {
    xml += "  <Raster><Sequence>" + std::to_string(e.sequence) + "</Sequence><Source>" + e.source +
           "</Source><PixelSize>" + e.pixelSize + "</PixelSize><DerivationMethod>" + e.method +
           "</DerivationMethod><XMin>" + std::to_string(e.xMin) + "</XMin><XMax>" +
           std::to_string(e.xMax) + "</XMax><YMin>" + std::to_string(e.yMin) + "</YMin><YMax>" +
           std::to_string(e.yMax) + "</YMax><NCols>" + std::to_string(e.columns) +
           "</NCols><NRows>" + std::to_string(e.rows) + "</NRows></Raster>\n";
  }
  return xml + "</DerivedRasters></DerivedImageDefinition>\n";
}

}  // namespace Editora::Derivo::Testing
