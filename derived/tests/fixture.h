// Fixtures of the generator's tests: private folders, registry, small rasters, definition files.
// Not thread-safe: used by one test at a time; every folder made is removed by its owner.
#pragma once

#include <gdal.h>
#include <gdal_utils.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/com/runtime.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

namespace Editora::Derivo::Testing {

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/veldra-derived-XXXXXX";
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string BuildDir() {
  const std::string exe = QUARLO::Veldra::Platform::CurrentExecutablePath();  // <build>/tests/x
  return exe.substr(0, exe.rfind('/', exe.rfind('/') - 1));
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Value of band b at column x, row y of the test rasters (shifted by seed).
inline unsigned char Sample(int b, int x, int y, int seed) {
  return static_cast<unsigned char>(b * 50 + x * 3 + y * 7 + seed);
}

// A Byte GeoTIFF with 10-unit pixels, upper-left corner (ulx, uly).
inline void WriteGeoTiff(const std::string& path, int columns, int rows, int bands, double ulx,
                         double uly, int seed) {
  GDALAllRegister();
  GDALDatasetH ds = GDALCreate(GDALGetDriverByName("GTiff"), path.c_str(), columns, rows, bands,
                               GDT_Byte, nullptr);
  ASSERT_NE(ds, nullptr);
  double gt[6] = {ulx, 10.0, 0.0, uly, 0.0, -10.0};
  GDALSetGeoTransform(ds, gt);
  std::vector<unsigned char> row(static_cast<size_t>(columns));
  for (int b = 1; b <= bands; ++b) {
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) row[x] = Sample(b, x, y, seed);
      ASSERT_EQ(GDALRasterIO(GDALGetRasterBand(ds, b), GF_Write, 0, y, columns, 1, row.data(),
                             columns, 1, GDT_Byte, 0, 0),
                CE_None);
    }
  }
  GDALClose(ds);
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
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  EXPECT_NE(ds, nullptr);
  if (ds == nullptr) return {};
  *columns = GDALGetRasterXSize(ds);
  *rows = GDALGetRasterYSize(ds);
  const int bands = GDALGetRasterCount(ds);
  std::vector<unsigned char> pixels(static_cast<size_t>(*columns) * *rows * bands);
  EXPECT_EQ(GDALDatasetRasterIO(ds, GF_Read, 0, 0, *columns, *rows, pixels.data(), *columns, *rows,
                                GDT_Byte, bands, nullptr, bands, *columns * bands, 1),
            CE_None);
  GDALClose(ds);
  return pixels;
}

// GDAL's own read of a window of a raster, bands side by side.
inline std::vector<unsigned char> ReadWindow(const std::string& path, int x, int y, int width,
                                             int height) {
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  EXPECT_NE(ds, nullptr);
  if (ds == nullptr) return {};
  const int bands = GDALGetRasterCount(ds);
  std::vector<unsigned char> pixels(static_cast<size_t>(width) * height * bands);
  EXPECT_EQ(GDALDatasetRasterIO(ds, GF_Read, x, y, width, height, pixels.data(), width, height,
                                GDT_Byte, bands, nullptr, bands, width * bands, 1),
            CE_None);
  GDALClose(ds);
  return pixels;
}

// Identity of a file's content as written: inode and modification time.
inline std::string FileStamp(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "missing";
  return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec);
}

// A private registry with the product's Home in `home` and the client library registered.
inline void UsePrivateRegistry(const TempDir& dir, const std::string& home) {
  namespace Reg = QUARLO::Veldra::Platform::Registry;
  namespace Com = QUARLO::Veldra::Platform::Com;
  setenv("VELDRA_REGISTRY", dir.File("registry.db").c_str(), 1);
  setenv("VELDRA_ALLOWED_SOURCE_ROOTS", dir.path().c_str(), 1);
  Reg::RegistryKey key;
  ASSERT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Veldra", &key),
            Reg::kSuccess);
  ASSERT_EQ(key.SetValue("Home", Reg::Value::String(home)), Reg::kSuccess);
  ASSERT_EQ(Com::CallDllRegisterServer(BuildDir() + "/lib/VeldraClientLib.so"), Com::S_OK)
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
