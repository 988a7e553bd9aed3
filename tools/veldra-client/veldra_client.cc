// veldra-client: asks a service provider for the image of an area of interest and writes it to a
// GeoTIFF (or, for a name ending in ".raw", the raw pixel-interleaved bytes).
#include <gdal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/veldra-client/provider_client.h"
#include "utility/string_utils.h"

namespace {

using QUARLO::Veldra::Client::ImageLayout;
using QUARLO::Veldra::Client::ProviderClient;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

constexpr char kUsage[] =
    "usage: veldra-client --port PORT --service NAME --aoi XMIN,YMIN,XMAX,YMAX --size COLSxROWS\n"
    "                     --out FILE [--host HOST] [--block BYTES]\n"
    "       veldra-client --port PORT [--host HOST] --info\n"
    "Opens a session on the service, extracts the area of interest at the given size and writes\n"
    "the image to FILE (a GeoTIFF, or the raw pixel-interleaved bytes when FILE ends in .raw).\n";

int Fail(const std::string& text) {
  std::fprintf(stderr, "veldra-client: %s\n", text.c_str());
  return 1;
}

bool WriteGeoTiff(const std::string& path, const ImageLayout& layout,
                  const std::vector<uint8_t>& image, std::string* error) {
  GDALAllRegister();
  const GDALDataType type = GDALGetDataTypeByName(layout.dataType.c_str());
  const int bytes = GDALGetDataTypeSizeBytes(type);
  if (type == GDT_Unknown || bytes * 8 != static_cast<int>(layout.bitsPerBand)) {
    *error = "unknown pixel type '" + layout.dataType + "'";
    return false;
  }
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  GDALDatasetH dataset =
      GDALCreate(driver, path.c_str(), static_cast<int>(layout.columns),
                 static_cast<int>(layout.rows), static_cast<int>(layout.bands), type, nullptr);
  if (dataset == nullptr) {
    *error = "cannot create '" + path + "': " + CPLGetLastErrorMsg();
    return false;
  }
  double transform[6] = {layout.xMin, (layout.xMax - layout.xMin) / layout.columns,
                         0.0,         layout.yMax,
                         0.0,         -(layout.yMax - layout.yMin) / layout.rows};
  GDALSetGeoTransform(dataset, transform);
  const GSpacing pixel = static_cast<GSpacing>(bytes) * layout.bands;
  const CPLErr rc = GDALDatasetRasterIOEx(
      dataset, GF_Write, 0, 0, static_cast<int>(layout.columns), static_cast<int>(layout.rows),
      const_cast<uint8_t*>(image.data()), static_cast<int>(layout.columns),
      static_cast<int>(layout.rows), type, static_cast<int>(layout.bands), nullptr, pixel,
      pixel * layout.columns, bytes, nullptr);
  GDALClose(dataset);
  if (rc != CE_None) {
    *error = std::string("writing the image failed: ") + CPLGetLastErrorMsg();
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "localhost", port, service, aoi, size, out;
  uint32_t block = 1u << 20;
  bool info = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto next = [&](std::string* value) {
      if (i + 1 >= argc) return false;
      *value = argv[++i];
      return true;
    };
    std::string blockText;
    if (a == "--host" && next(&host)) continue;
    if (a == "--port" && next(&port)) continue;
    if (a == "--service" && next(&service)) continue;
    if (a == "--aoi" && next(&aoi)) continue;
    if (a == "--size" && next(&size)) continue;
    if (a == "--out" && next(&out)) continue;
    if (a == "--block" && next(&blockText)) {
      block = StringUtility::toULong(blockText, 0);
      if (block == 0) return Fail("--block needs a positive number of bytes");
      continue;
    }
    if (a == "--info") {
      info = true;
      continue;
    }
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (port.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  ProviderClient client(host, port);
  std::string error;
  if (info) {
    std::string text;
    if (!client.GetProviderInfo("detailed", &text, &error)) return Fail(error);
    std::printf("%s", text.c_str());
    return 0;
  }
  const std::vector<double> box = StringUtility::tokenizeToDoubles(aoi, 4, NAN, false, ",");
  const std::vector<std::string> dims = StringUtility::tokenize(size, 2, "xX");
  if (service.empty() || out.empty() || box.size() != 4 || dims.size() != 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (double v : box) {
    if (!std::isfinite(v)) return Fail("--aoi needs four numbers: XMIN,YMIN,XMAX,YMAX");
  }
  const uint32_t columns = StringUtility::toULong(dims[0], 0);
  const uint32_t rows = StringUtility::toULong(dims[1], 0);
  if (columns == 0 || rows == 0) return Fail("--size needs COLSxROWS, both above 0");

  ImageLayout layout;
  std::vector<uint8_t> image;
  if (!client.FetchImage(service, box[0], box[1], box[2], box[3], columns, rows, block, &layout,
                         &image, &error)) {
    return Fail(error);
  }
  if (StringUtility::endsWith(out, ".raw", true)) {
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    if (!file) return Fail("cannot write '" + out + "'");
  } else if (!WriteGeoTiff(out, layout, image, &error)) {
    return Fail(error);
  }
  std::printf("%s: %u x %u pixels, %u band(s) of %s, %zu bytes\n", out.c_str(), layout.columns,
              layout.rows, layout.bands, layout.dataType.c_str(), image.size());
  return 0;
}
