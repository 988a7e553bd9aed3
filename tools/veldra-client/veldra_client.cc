// veldra-client: asks a service provider for the image of an area of interest and writes it to a
// GeoTIFF carrying the image's coordinate system and no-data value (or, for a name ending in
// ".raw", the raw pixel-interleaved bytes); lists the provider's services.
#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/xml/document.h"
#include "tools/veldra-client/provider_client.h"
#include "utility/string_utils.h"

namespace {

using QUARLO::Veldra::Client::ImageLayout;
using QUARLO::Veldra::Client::ProviderClient;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
using QUARLO::Veldra::Platform::Xml::EscapeXmlText;

constexpr char kUsage[] =
    "usage: veldra-client --port PORT --service NAME --aoi XMIN,YMIN,XMAX,YMAX\n"
    "                     (--size COLSxROWS | --res PIXELSIZE) --out FILE [--host HOST]\n"
    "                     [--block BYTES] [--srs SRS] [--mosaic-method METHOD] [--lock IDS]\n"
    "                     [--sampling METHOD]\n"
    "       veldra-client --port PORT [--host HOST] --info\n"
    "       veldra-client --port PORT [--host HOST] --list\n"
    "Opens a session on the service, extracts the area of interest and writes the image to FILE\n"
    "(a GeoTIFF with the image's coordinate system and no-data value, or the raw\n"
    "pixel-interleaved bytes when FILE ends in .raw).\n"
    "  --size COLSxROWS      the image size in pixels\n"
    "  --res PIXELSIZE       a pixel size in the area's units instead of --size\n"
    "  --srs SRS             the spatial reference of the area and of the image (\"EPSG:32632\",\n"
    "                        or WKT); the service's own when not given\n"
    "  --mosaic-method M     Center, Northwest, Nadir, Viewpoint, LockRaster, ByAttribute, ...\n"
    "  --lock IDS            raster ids (separated by ',' or ';') for LockRaster (implied)\n"
    "  --sampling METHOD     Nearest, Bilinear or Bicubic\n"
    "  --list                the provider's services, one name per line (asked of the provider\n"
    "                        as the central server does: only from the central server's host)\n"
    "Exit codes: 0 the image was written; 1 a failure; 2 a wrong command line; 3 the image was\n"
    "written, but the area holds no data of the service (every pixel is no data).\n";

// The image was written, but it holds nothing but no data.
constexpr int kExitNoData = 3;

int Fail(const std::string& text) {
  std::fprintf(stderr, "veldra-client: %s\n", text.c_str());
  return 1;
}

// WKT of a spatial reference text GDAL reads (an EPSG code, WKT, ...); empty when it does not.
std::string WktOf(const std::string& srs) {
  if (srs.empty()) return std::string();
  OGRSpatialReferenceH reference = OSRNewSpatialReference(nullptr);
  std::string text;
  if (OSRSetFromUserInput(reference, srs.c_str()) == OGRERR_NONE) {
    char* wkt = nullptr;
    if (OSRExportToWkt(reference, &wkt) == OGRERR_NONE && wkt != nullptr) text = wkt;
    CPLFree(wkt);
  }
  OSRDestroySpatialReference(reference);
  return text;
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
  const std::string wkt = WktOf(layout.srs);
  if (!wkt.empty()) GDALSetProjection(dataset, wkt.c_str());
  if (layout.hasNoData) {
    for (uint32_t b = 1; b <= layout.bands; ++b) {
      (void)GDALSetRasterNoDataValue(GDALGetRasterBand(dataset, static_cast<int>(b)),
                                     layout.noData);
    }
  }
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

// True when every sample of the image is the layout's no-data value.
bool AllNoData(const ImageLayout& layout, const std::vector<uint8_t>& image) {
  if (!layout.hasNoData) return false;
  const GDALDataType type = GDALGetDataTypeByName(layout.dataType.c_str());
  const int bytes = GDALGetDataTypeSizeBytes(type);
  if (type == GDT_Unknown || bytes == 0) return false;
  const size_t samples = image.size() / static_cast<size_t>(bytes);
  const bool nan = std::isnan(layout.noData);
  std::vector<double> values(64 * 1024);
  for (size_t at = 0; at < samples; at += values.size()) {
    const size_t count = std::min(values.size(), samples - at);
    GDALCopyWords64(image.data() + at * static_cast<size_t>(bytes), type, bytes, values.data(),
                    GDT_Float64, sizeof(double), static_cast<GPtrDiff_t>(count));
    for (size_t i = 0; i < count; ++i) {
      if (nan ? !std::isnan(values[i]) : values[i] != layout.noData) return false;
    }
  }
  return true;
}

// A size text "COLSxROWS" with a negative number in it.
bool HasNegativeSize(const std::string& text) {
  for (const std::string& part : StringUtility::tokenize(text, 2, "xX")) {
    const size_t first = part.find_first_not_of(" \t");
    if (first != std::string::npos && part[first] == '-') return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::string host = "localhost", port, service, aoi, size, res, out, srs, method, lock, sampling;
  uint32_t block = 1u << 20;
  bool info = false, list = false;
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
    if (a == "--res" && next(&res)) continue;
    if (a == "--out" && next(&out)) continue;
    if (a == "--srs" && next(&srs)) continue;
    if (a == "--mosaic-method" && next(&method)) continue;
    if (a == "--lock" && next(&lock)) continue;
    if (a == "--sampling" && next(&sampling)) continue;
    if (a == "--block" && next(&blockText)) {
      block = StringUtility::toULong(blockText, 0);
      if (block == 0) return Fail("--block needs a positive number of bytes");
      continue;
    }
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (a == "--info") {
      info = true;
      continue;
    }
    if (a == "--list") {
      list = true;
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
  if (list) {
    std::vector<std::string> names;
    if (!client.ListServices(&names, &error)) return Fail(error);
    for (const std::string& name : names) std::printf("%s\n", name.c_str());
    return 0;
  }
  const std::vector<double> box = StringUtility::tokenizeToDoubles(aoi, 4, NAN, false, ",");
  if (service.empty() || out.empty() || box.size() != 4 || size.empty() == res.empty()) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  for (double v : box) {
    if (!std::isfinite(v)) return Fail("--aoi needs four numbers: XMIN,YMIN,XMAX,YMAX");
  }
  if (!(box[2] > box[0]) || !(box[3] > box[1])) {
    return Fail("--aoi needs XMAX above XMIN and YMAX above YMIN");
  }
  uint32_t columns = 0, rows = 0;
  if (!size.empty() && HasNegativeSize(size)) {
    return Fail("--size '" + size + "': an image size cannot be negative");
  }
  if (!res.empty() && StringUtility::toDouble(res, 0.0) < 0) {
    return Fail("--res '" + res + "': a pixel size cannot be negative");
  }
  if (!size.empty()) {
    const std::vector<std::string> dims = StringUtility::tokenize(size, 2, "xX");
    if (dims.size() == 2) {
      columns = StringUtility::toULong(dims[0], 0);
      rows = StringUtility::toULong(dims[1], 0);
    }
    if (columns == 0 || rows == 0) return Fail("--size needs COLSxROWS, both above 0");
  } else {
    const double pixel = StringUtility::toDouble(res, 0.0);
    if (!(pixel > 0) || !std::isfinite(pixel)) return Fail("--res needs a pixel size above 0");
    const double c = std::round((box[2] - box[0]) / pixel),
                 r = std::round((box[3] - box[1]) / pixel);
    if (c < 1 || r < 1 || c > 1e6 || r > 1e6) {
      return Fail("--res gives an image size that cannot be asked for");
    }
    columns = static_cast<uint32_t>(c);
    rows = static_cast<uint32_t>(r);
  }
  if (!srs.empty() && WktOf(srs).empty())
    return Fail("--srs: '" + srs + "' is not a spatial reference");
  if (!lock.empty() && method.empty()) method = "LockRaster";
  std::string properties;
  if (!srs.empty()) properties += "<Srs><Prj>" + EscapeXmlText(srs) + "</Prj></Srs>";
  if (!method.empty()) properties += "<MosaicMethod>" + EscapeXmlText(method) + "</MosaicMethod>";
  if (!lock.empty()) properties += "<LockImageId>" + EscapeXmlText(lock) + "</LockImageId>";
  if (!sampling.empty()) {
    properties += "<SamplingMethod>" + EscapeXmlText(sampling) + "</SamplingMethod>";
  }
  if (!properties.empty()) {
    properties = "<ImageServiceProperties>" + properties + "</ImageServiceProperties>";
  }

  ImageLayout layout;
  std::vector<uint8_t> image;
  if (!client.FetchImage(service, properties, box[0], box[1], box[2], box[3], columns, rows, block,
                         &layout, &image, &error)) {
    return Fail(error);
  }
  if (layout.srs.empty()) layout.srs = srs;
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
  if (AllNoData(layout, image)) {
    std::fprintf(stderr,
                 "veldra-client: warning: the area holds no data of service '%s'; the image is "
                 "written as no data\n",
                 service.c_str());
    return kExitNoData;
  }
  return 0;
}
