/*
 * Writes small GeoTIFFs row by row and reads rasters back as interleaved bytes, through GDAL's C
 * API. WriteGeoTiff creates the dataset, sets its georeference and then fills the bands, with one
 * ok flag that stops the later steps at the first failure. GdalReadAllBytes looks up the raster's
 * size and passes the full window to GdalReadBytes. The writer and both readers register GDAL's
 * drivers themselves, so a caller needs no setup.
 */
#include "tests/support/gis/geotiff.h"

#include <cpl_conv.h>
#include <ogr_srs_api.h>

namespace QUARLO::Veldra::TestSupport {

// The remainder keeps the result within a byte for arguments that are not negative: band 5, x 7, y
// 7, seed 0 gives 320, which wraps to 64.
int Sample(int band, int x, int y, int seed) { return (band * 50 + x * 3 + y * 7 + seed) % 256; }

std::string SrsWkt(const std::string& input) {
  OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
  std::string text;
  char* wkt = nullptr;
  if (OSRSetFromUserInput(srs, input.c_str()) == OGRERR_NONE &&
      OSRExportToWkt(srs, &wkt) == OGRERR_NONE) {
    text = wkt;
  }
  // GDAL allocates the text, so GDAL's own free must release it; a null pointer left by a failed
  // conversion is accepted.
  CPLFree(wkt);
  OSRDestroySpatialReference(srs);
  return text;
}

bool WriteGeoTiff(const std::string& path, const GeoTiff& spec, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error != nullptr) *error = what + " (" + path + "): " + CPLGetLastErrorMsg();
    return false;
  };
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  if (driver == nullptr) return fail("no GeoTIFF driver");
  std::vector<const char*> options;
  for (const std::string& o : spec.creationOptions) options.push_back(o.c_str());
  // GDAL finds the end of an option list by its null entry. The other pointers borrow from
  // spec.creationOptions, which outlives the call.
  options.push_back(nullptr);
  GDALDatasetH dataset = GDALCreate(driver, path.c_str(), spec.columns, spec.rows, spec.bands,
                                    spec.type, const_cast<char**>(options.data()));
  if (dataset == nullptr) return fail("cannot create the GeoTIFF");
  bool ok = true;
  if (spec.georeferenced) {
    // The order is left x, pixel width, row skew, top y, column skew, pixel height. The height is
    // negative because rows run downwards: with originY 100 and pixelSize 10, row 3 starts at y =
    // 70.
    double transform[6] = {spec.originX, spec.pixelSize,
                           0.0,          spec.originY,
                           0.0,          -spec.pixelHeight.value_or(spec.pixelSize)};
    ok = GDALSetGeoTransform(dataset, transform) == CE_None;
    if (ok && !spec.srs.empty()) {
      // An EPSG code is turned into WKT; any other text is written as given.
      const std::string wkt = spec.srs.rfind("EPSG:", 0) == 0 ? SrsWkt(spec.srs) : spec.srs;
      // An EPSG code that cannot be resolved comes back as empty text and fails the write, rather
      // than leaving a file without its reference system.
      ok = !wkt.empty() && GDALSetProjection(dataset, wkt.c_str()) == CE_None;
    }
  }
  std::vector<double> row(static_cast<size_t>(spec.columns));
  // GDAL numbers bands from 1.
  for (int b = 1; ok && b <= spec.bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(dataset, b);
    if (spec.noData.has_value()) ok = GDALSetRasterNoDataValue(band, *spec.noData) == CE_None;
    for (int y = 0; ok && y < spec.rows; ++y) {
      for (int x = 0; x < spec.columns; ++x) {
        row[static_cast<size_t>(x)] = spec.value ? spec.value(b, x, y) : Sample(b, x, y, spec.seed);
      }
      // The row is handed over as doubles whatever the band's type is; GDAL converts them to
      // spec.type as it writes.
      ok = GDALRasterIO(band, GF_Write, 0, y, spec.columns, 1, row.data(), spec.columns, 1,
                        GDT_Float64, 0, 0) == CE_None;
    }
  }
  if (!ok) {
    // The message is taken before the dataset is closed, as closing can raise errors of its own
    // and replace GDAL's last one.
    fail("cannot write the GeoTIFF");
    GDALClose(dataset);
    return false;
  }
  GDALClose(dataset);
  return true;
}

std::vector<unsigned char> GdalReadBytes(const std::string& path, int x, int y, int width,
                                         int height, int outColumns, int outRows) {
  GDALAllRegister();
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  if (dataset == nullptr) return {};
  if (outColumns <= 0) outColumns = width;
  if (outRows <= 0) outRows = height;
  const int bands = GDALGetRasterCount(dataset);
  std::vector<unsigned char> pixels(static_cast<size_t>(outColumns) * outRows * bands);
  // The spacings (bands, outColumns * bands, 1) interleave the bands. With 3 bands and 4 output
  // columns, the second band of pixel (1, 1) lands at 12 + 3 + 1 = 16. The null band list selects
  // the bands in file order.
  const CPLErr read =
      GDALDatasetRasterIO(dataset, GF_Read, x, y, width, height, pixels.data(), outColumns, outRows,
                          GDT_Byte, bands, nullptr, bands, outColumns * bands, 1);
  GDALClose(dataset);
  if (read != CE_None) return {};
  return pixels;
}

std::vector<unsigned char> GdalReadAllBytes(const std::string& path, int* columns, int* rows) {
  *columns = 0;
  *rows = 0;
  GDALAllRegister();
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  if (dataset == nullptr) return {};
  const int width = GDALGetRasterXSize(dataset);
  const int height = GDALGetRasterYSize(dataset);
  GDALClose(dataset);
  std::vector<unsigned char> pixels = GdalReadBytes(path, 0, 0, width, height);
  // The size is given out only with pixels, so a raster that opens but fails to read still reports
  // 0 by 0.
  if (!pixels.empty()) {
    *columns = width;
    *rows = height;
  }
  return pixels;
}

}  // namespace QUARLO::Veldra::TestSupport
