// The expected mosaic, from footprints, georeferencing and the mosaic method's rule.
#include "mosaic/tests/mosaic_oracle.h"

#include <gdal.h>
#include <ogr_api.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <pugixml.hpp>
#include <sstream>

namespace QUARLO::Veldra::MosaicTesting {
namespace {

// Stores the text only when the caller gave a place for it, so a null `error` is accepted and the
// message is dropped.
bool Fail(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
  return false;
}

// Owns the OGR handle from construction to destruction. `srs` is null when the text could not be
// read, so users test it before handing it to OGR.
struct Reference {
  OGRSpatialReferenceH srs = nullptr;
  explicit Reference(const std::string& text) {
    srs = OSRNewSpatialReference(nullptr);
    // EPSG:4326 is defined latitude first. The traditional order makes x the longitude, as in the
    // rasters' geotransforms, so a position is passed as (12.98, 45.01).
    OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
    if (OSRSetFromUserInput(srs, text.c_str()) != OGRERR_NONE) {
      OSRDestroySpatialReference(srs);
      srs = nullptr;
    }
    // Set again after the import, so the axis order holds for the reference just read, whatever
    // reading it did to the handle.
    if (srs != nullptr) OSRSetAxisMappingStrategy(srs, OAMS_TRADITIONAL_GIS_ORDER);
  }
  ~Reference() {
    if (srs != nullptr) OSRDestroySpatialReference(srs);
  }
};

// A coordinate transformation between two references; identity when either is empty.
class Transform {
 public:
  // `transform_` stays null when the two texts are equal or OGR finds the references the same.
  // Apply then leaves the numbers untouched, so a raster already in the service's zone picks up no
  // rounding.
  Transform(const std::string& from, const std::string& to) : from_(from), to_(to) {
    if (from.empty() || to.empty() || from == to) return;
    if (from_.srs != nullptr && to_.srs != nullptr && !OSRIsSame(from_.srs, to_.srs)) {
      transform_ = OCTNewCoordinateTransformation(from_.srs, to_.srs);
    }
  }
  ~Transform() {
    if (transform_ != nullptr) OCTDestroyCoordinateTransformation(transform_);
  }
  // Overwrites x and y in place, so a caller that still needs the original position passes a copy.
  // A false result means that the point has no usable position in the target reference.
  bool Apply(double& x, double& y) const {
    if (transform_ == nullptr) return true;
    return OCTTransform(transform_, 1, &x, &y, nullptr) != 0;
  }

 private:
  Reference from_, to_;
  OGRCoordinateTransformationH transform_ = nullptr;
};

// Even-odd test: counts the edges crossed by a ray going from the point towards larger x. In the
// square from (0, 0) to (10, 10), the point (4, 5) crosses the right side only, so it is inside.
// Comparing both ends with the same strict `>` counts a shared vertex once and skips horizontal
// edges, which would divide by zero; the zero-length edge made by a repeated closing point is
// skipped in the same way.
bool Inside(const Ring& ring, double x, double y) {
  bool in = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    if ((ring[i].second > y) != (ring[j].second > y) &&
        x < (ring[j].first - ring[i].first) * (y - ring[i].second) /
                    (ring[j].second - ring[i].second) +
                ring[i].first) {
      in = !in;
    }
  }
  return in;
}

// Projects the point onto the line and clamps it to the segment's ends. For (0, 0)-(10, 0) and the
// point (13, 4), t is 130 / 100, clamped to 1, and the distance is hypot(3, 4) = 5.
double DistanceToSegment(double ax, double ay, double bx, double by, double x, double y) {
  // This is the squared length, which makes t a fraction of the segment without a square root. A
  // segment of no length takes t = 0 and gives the distance to its single point.
  const double length = (bx - ax) * (bx - ax) + (by - ay) * (by - ay);
  const double t =
      length > 0 ? std::clamp(((x - ax) * (bx - ax) + (y - ay) * (by - ay)) / length, 0.0, 1.0)
                 : 0.0;
  return std::hypot(ax + t * (bx - ax) - x, ay + t * (by - ay) - y);
}

// The area centroid of a closed ring.
std::pair<double, double> Centroid(const Ring& ring) {
  double a = 0, cx = 0, cy = 0;
  // The loop does not join the last point to the first, so the ring has to repeat its first point
  // at the end and enclose an area other than zero.
  for (size_t i = 0; i + 1 < ring.size(); ++i) {
    const double cross = ring[i].first * ring[i + 1].second - ring[i + 1].first * ring[i].second;
    a += cross;
    cx += (ring[i].first + ring[i + 1].first) * cross;
    cy += (ring[i].second + ring[i + 1].second) * cross;
  }
  // `a` is twice the signed area, so 3 * a is six times the area. For the square from (0, 0) to
  // (2, 2), a = 8 and cx = 24, which gives 1. The sign cancels, so either direction of the ring
  // works.
  return {cx / (3 * a), cy / (3 * a)};
}

// A table without the field gives an empty text, not an error; for AcqDate, atof then turns that
// into 0.
std::string Field(OGRFeatureH feature, const char* name) {
  const int index = OGR_F_GetFieldIndex(feature, name);
  return index >= 0 ? OGR_F_GetFieldAsString(feature, index) : std::string();
}

}  // namespace

std::vector<Footprint> ReadFootprints(const std::string& shapefile, const std::string& serviceSrs,
                                      std::string* error) {
  GDALAllRegister();
  std::vector<Footprint> footprints;
  GDALDatasetH ds = GDALOpenEx(shapefile.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  if (ds == nullptr) {
    // Failure is told by the error text. A table without features also returns an empty list, but
    // leaves `error` alone.
    Fail(error, "cannot open " + shapefile);
    return footprints;
  }
  const std::string home = shapefile.substr(0, shapefile.find_last_of('/'));
  OGRLayerH layer = GDALDatasetGetLayer(ds, 0);
  OGR_L_ResetReading(layer);
  for (OGRFeatureH f = OGR_L_GetNextFeature(layer); f != nullptr; f = OGR_L_GetNextFeature(layer)) {
    Footprint footprint;
    footprint.rasterId = Field(f, "RasterID");
    footprint.rasterName = Field(f, "RasterName");
    footprint.acquisitionDate = std::atof(Field(f, "AcqDate").c_str());
    // Both geometry handles belong to the feature, so they are not destroyed here, and the points
    // are copied out before OGR_F_Destroy. Sub-geometry 0 of a polygon is its outer ring; holes
    // are left out.
    if (OGRGeometryH g = OGR_F_GetGeometryRef(f)) {
      OGRGeometryH outer = OGR_G_GetGeometryRef(g, 0);
      for (int i = 0; outer != nullptr && i < OGR_G_GetPointCount(outer); ++i) {
        footprint.ring.emplace_back(OGR_G_GetX(outer, i), OGR_G_GetY(outer, i));
      }
    }
    // The raster named by the footprint's definition: its value and its nadir point.
    std::string rpdef = Field(f, "RasterSrc");
    // The path may use backslashes and be relative to the table's folder: `defs\a` becomes
    // home/defs/a, while a path starting with a slash is kept.
    std::replace(rpdef.begin(), rpdef.end(), '\\', '/');
    if (!rpdef.empty() && rpdef[0] != '/') rpdef = home + "/" + rpdef;
    pugi::xml_document document;
    std::ifstream in(rpdef);
    std::stringstream text;
    text << in.rdbuf();
    const std::string source =
        document.load_string(text.str().c_str())
            ? document.select_node("//Rasters/Raster/Source").node().text().get()
            : "";
    GDALDatasetH raster = GDALOpen(source.c_str(), GA_ReadOnly);
    // A raster that does not open leaves the value and the nadir point at 0. The footprint is
    // still added, so the list keeps one entry per feature.
    if (raster != nullptr) {
      double gt[6];
      (void)GDALGetGeoTransform(raster, gt);
      const int cols = GDALGetRasterXSize(raster), rows = GDALGetRasterYSize(raster);
      // Half the size in pixels, taken through the geotransform, is the exact centre. For 100 x
      // 100 pixels of 10 m from (340000, 4986000) it is (340500, 4985500).
      double x = gt[0] + gt[1] * cols / 2.0 + gt[2] * rows / 2.0;
      double y = gt[3] + gt[4] * cols / 2.0 + gt[5] * rows / 2.0;
      const Transform toService(GDALGetProjectionRef(raster), serviceSrs);
      (void)toService.Apply(x, y);
      footprint.nadirX = x;
      footprint.nadirY = y;
      double value = 0;
      // One pixel from the middle of band 1 stands for the whole raster, so the expected image
      // holds only for rasters filled with one value.
      if (GDALRasterIO(GDALGetRasterBand(raster, 1), GF_Read, cols / 2, rows / 2, 1, 1, &value, 1,
                       1, GDT_Float64, 0, 0) == CE_None) {
        footprint.value = value;
      }
      GDALClose(raster);
    }
    footprints.push_back(std::move(footprint));
    OGR_F_Destroy(f);
  }
  GDALClose(ds);
  return footprints;
}

std::vector<double> ExpectedImage(const std::vector<Footprint>& footprints,
                                  const OracleRequest& request, std::string* error) {
  const std::string client = request.clientSrs.empty() ? request.serviceSrs : request.clientSrs;
  // Two directions are needed: pixels and the area's outline go to the service's reference, and
  // footprint outlines come back to the client's for the margin test.
  const Transform toService(client, request.serviceSrs);
  const Transform toClient(request.serviceSrs, client);
  const double cellX = (request.xMax - request.xMin) / request.columns;
  const double cellY = (request.yMax - request.yMin) / request.rows;
  // The centre the distances are measured from: the middle of the extent of the area's outline
  // in the service's reference.
  double minX = 1e300, minY = 1e300, maxX = -1e300, maxY = -1e300;
  // A straight side can bend when it is transformed, so 65 points on each side are used instead of
  // the corners alone. When both references are the same, x from 339800 to 341800 gives centreX =
  // 340800.
  for (int k = 0; k <= 64; ++k) {
    const double t = k / 64.0;
    const double edge[4][2] = {{request.xMin + t * (request.xMax - request.xMin), request.yMin},
                               {request.xMin + t * (request.xMax - request.xMin), request.yMax},
                               {request.xMin, request.yMin + t * (request.yMax - request.yMin)},
                               {request.xMax, request.yMin + t * (request.yMax - request.yMin)}};
    for (const auto& p : edge) {
      double x = p[0], y = p[1];
      // A point that does not transform is left out, and the extent comes from the remaining ones.
      if (!toService.Apply(x, y)) continue;
      minX = std::min(minX, x), maxX = std::max(maxX, x);
      minY = std::min(minY, y), maxY = std::max(maxY, y);
    }
  }
  const double centreX = (minX + maxX) / 2, centreY = (minY + maxY) / 2;
  // Each footprint's key (smaller lies on top) and its outline in the client's reference.
  std::vector<double> keys;
  std::vector<Ring> clientRings;
  for (const Footprint& f : footprints) {
    const auto [cx, cy] = Centroid(f.ring);
    double key = 0;
    switch (request.rule) {
      case MosaicRule::kCenter:
        key = std::hypot(cx - centreX, cy - centreY);
        break;
      case MosaicRule::kNorthwest:
        // West and north both lower the key, north with double weight. A centroid at (340500,
        // 4985500) gives -9630500 and one at (341100, 4985700) gives -9630300, so the first lies
        // on top: 600 m west outweighs 200 m north.
        key = cx - 2 * cy;
        break;
      case MosaicRule::kNadir:
        key = std::hypot(f.nadirX - centreX, f.nadirY - centreY);
        break;
      case MosaicRule::kLockRaster: {
        const auto at = std::find(request.lockIds.begin(), request.lockIds.end(), f.rasterId);
        // The position in the lock list is the key, so the first id lies on top. NaN marks a
        // raster that is not listed; the pixel loop skips it, and where no listed raster lies the
        // background shows.
        key = at == request.lockIds.end() ? std::nan("") : at - request.lockIds.begin();
        break;
      }
      case MosaicRule::kByAttribute:
        key = std::abs(f.acquisitionDate - request.tileOrderBase);
        break;
    }
    keys.push_back(key);
    Ring ring;
    // Each edge is cut into 32 steps because an edge that is straight in the service's reference
    // may curve in the client's. k stops at 31, since the edge's end is the next edge's start; a
    // closed ring of 5 points gives 128 points, and the last one is added below to close it.
    for (size_t i = 0; i + 1 < f.ring.size(); ++i) {
      for (int k = 0; k < 32; ++k) {
        double x = f.ring[i].first + k / 32.0 * (f.ring[i + 1].first - f.ring[i].first);
        double y = f.ring[i].second + k / 32.0 * (f.ring[i + 1].second - f.ring[i].second);
        if (!toClient.Apply(x, y)) {
          // An empty result is the sign of failure, so callers check for it before they compare.
          Fail(error, "a footprint does not project into the client's reference");
          return {};
        }
        ring.emplace_back(x, y);
      }
    }
    if (!ring.empty()) ring.push_back(ring.front());
    clientRings.push_back(std::move(ring));
  }
  // Turns pixels into map units by the longer cell side, so that on cells that are not square the
  // band is at least the margin wide both ways.
  const double margin = request.margin * std::max(cellX, cellY);
  // Pixels whose centre lies within the margin of an outline: each segment marks the pixels
  // around it.
  std::vector<bool> nearEdge(static_cast<size_t>(request.columns) * request.rows, false);
  for (const Ring& ring : clientRings) {
    for (size_t i = 0; i + 1 < ring.size(); ++i) {
      const double ax = ring[i].first, ay = ring[i].second;
      const double bx = ring[i + 1].first, by = ring[i + 1].second;
      // floor, not a plain cast: -0.5 must become -1, because a cast would give 0 and pull a
      // position outside the image onto its first column or row.
      const auto first = [](double v) { return static_cast<long>(std::floor(v)); };
      // The segment's box widened by the margin and clipped to the image, with rows counted down
      // from yMax. A segment off the image gives an empty range, so its loops do not run.
      const long c0 = std::max(0L, first((std::min(ax, bx) - margin - request.xMin) / cellX));
      const long c1 = std::min(static_cast<long>(request.columns) - 1,
                               first((std::max(ax, bx) + margin - request.xMin) / cellX));
      const long r0 = std::max(0L, first((request.yMax - std::max(ay, by) - margin) / cellY));
      const long r1 = std::min(static_cast<long>(request.rows) - 1,
                               first((request.yMax - std::min(ay, by) + margin) / cellY));
      for (long r = r0; r <= r1; ++r) {
        for (long c = c0; c <= c1; ++c) {
          const double x = request.xMin + (c + 0.5) * cellX;
          const double y = request.yMax - (r + 0.5) * cellY;
          if (DistanceToSegment(ax, ay, bx, by, x, y) < margin) {
            nearEdge[static_cast<size_t>(r) * request.columns + c] = true;
          }
        }
      }
    }
  }
  std::vector<double> expected(static_cast<size_t>(request.columns) * request.rows);
  for (uint32_t r = 0; r < request.rows; ++r) {
    for (uint32_t c = 0; c < request.columns; ++c) {
      const double x = request.xMin + (c + 0.5) * cellX;
      const double y = request.yMax - (r + 0.5) * cellY;
      double& out = expected[static_cast<size_t>(r) * request.columns + c];
      if (nearEdge[static_cast<size_t>(r) * request.columns + c]) {
        out = std::nan("");
        continue;
      }
      // The footprint test runs in the service's reference, where the outlines are the straight
      // edges that were read; the curved client outlines serve for the margin alone.
      double sx = x, sy = y;
      if (!toService.Apply(sx, sy)) {
        out = std::nan("");
        continue;
      }
      out = request.background;
      double best = std::numeric_limits<double>::max();
      for (size_t i = 0; i < footprints.size(); ++i) {
        if (std::isnan(keys[i]) || !Inside(footprints[i].ring, sx, sy)) continue;
        // Strictly smaller, so of two footprints with equal keys the one earlier in the table
        // stays on top.
        if (keys[i] < best) {
          best = keys[i];
          out = footprints[i].value;
        }
      }
    }
  }
  return expected;
}

Comparison Compare(const std::vector<uint8_t>& image, const std::vector<double>& expected,
                   uint32_t columns) {
  Comparison result;
  // Stops at the shorter of the two, so a wrong image size does not show here and has to be
  // checked by the caller.
  for (size_t i = 0; i < expected.size() && i < image.size(); ++i) {
    if (std::isnan(expected[i])) continue;
    ++result.judged;
    // The cast needs expected values from 0 to 255 and drops a fraction.
    if (image[i] == static_cast<uint8_t>(expected[i])) continue;
    if (result.differing == 0) {
      // The index is split by the row length: with 200 columns, index 405 is reported as "5,2".
      result.firstDifference = std::to_string(i % columns) + "," + std::to_string(i / columns) +
                               ": got " + std::to_string(image[i]) + ", expected " +
                               std::to_string(expected[i]);
    }
    ++result.differing;
  }
  return result;
}

std::vector<std::pair<double, double>> BlobCentres(const std::vector<uint8_t>& image,
                                                   uint32_t columns, uint32_t rows,
                                                   uint8_t threshold, uint8_t ground) {
  std::vector<std::pair<double, double>> centres;
  // Samples are marked when they are pushed, not when popped, so a sample reached from several
  // neighbours is stacked and weighted once.
  std::vector<uint8_t> seen(image.size(), 0);
  std::vector<size_t> stack;
  for (size_t start = 0; start < image.size(); ++start) {
    // A sample equal to the threshold belongs to a blob.
    if (seen[start] || image[start] < threshold) continue;
    double sx = 0, sy = 0, sw = 0;
    bool border = false;
    stack.assign(1, start);
    seen[start] = 1;
    while (!stack.empty()) {
      const size_t at = stack.back();
      stack.pop_back();
      // Signed, so that stepping left from column 0 gives -1, which the range test rejects, and
      // does not wrap round.
      const int64_t c = static_cast<int64_t>(at % columns), r = static_cast<int64_t>(at / columns);
      // With ground 40, samples of 250 in column 4 and 145 in column 5 weigh 210 and 105, so the
      // centre falls at 4 + 105 / 315 = 4.33.
      const double w = image[at] > ground ? image[at] - ground : 0;
      sx += w * c, sy += w * r, sw += w;
      // A blob at the border is still walked to its end, so that its samples are marked and do not
      // start another blob.
      if (c == 0 || r == 0 || c + 1 == columns || r + 1 == rows) border = true;
      for (int64_t dr = -1; dr <= 1; ++dr) {
        for (int64_t dc = -1; dc <= 1; ++dc) {
          const int64_t nc = c + dc, nr = r + dr;
          if (nc < 0 || nr < 0 || nc >= columns || nr >= rows) continue;
          const size_t next = static_cast<size_t>(nr) * columns + static_cast<size_t>(nc);
          if (seen[next] || image[next] < threshold) continue;
          seen[next] = 1;
          stack.push_back(next);
        }
      }
    }
    // A blob cut by the border would have a shifted centre. The weight test guards the division
    // when no sample rises above the ground.
    if (!border && sw > 0) centres.emplace_back(sx / sw, sy / sw);
  }
  return centres;
}

// The match runs from a to b only: two centres of a may share one of b, and centres of b that
// nothing is near go unnoticed. Call it both ways round to see those.
CentreMatch MatchCentres(const std::vector<std::pair<double, double>>& a,
                         const std::vector<std::pair<double, double>>& b) {
  CentreMatch match;
  double sum = 0;
  for (const auto& [x, y] : a) {
    double best = std::numeric_limits<double>::max();
    for (const auto& [u, v] : b) best = std::min(best, std::hypot(u - x, v - y));
    // `best` is still at its start value when b is empty; nothing is counted, and the mean stays
    // 0.
    if (best == std::numeric_limits<double>::max()) continue;
    ++match.count;
    sum += best;
    match.largest = std::max(match.largest, best);
  }
  match.mean = match.count > 0 ? sum / match.count : 0;
  return match;
}

}  // namespace QUARLO::Veldra::MosaicTesting
