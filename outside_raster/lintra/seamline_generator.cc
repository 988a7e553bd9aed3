// The seamline generator: a footprint keeps the part of it that lies nearer to its own centre than
// to the centre of each neighbour covering the same ground (the perpendicular bisector of the two
// centres cuts their overlap).
#include <gdal.h>
#include <ogr_srs_api.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <set>

#include "outside/selvobjects/convex_ring.h"
#include "outside_raster/lintra/footprint_set.h"
#include "outside_raster/lintra/lintra.h"
#include "platform/base/os_path.h"

namespace QUARLO::Veldra::Lintra {

namespace {

std::optional<double> Number(const Global::NameValueMap& map, const char* key) {
  const std::string text = map.GetValue(key);
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  while (end && (*end == ' ' || *end == '\t')) ++end;
  if (!end || *end != '\0' || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Appends the rings of a polygonal geometry (exterior ring, then holes, polygon by polygon).
void AppendRings(GEOSContextHandle_t h, const GEOSGeometry* geometry, Pixmor::Polygon& out) {
  const int type = GEOSGeomTypeId_r(h, geometry);
  if (type == GEOS_MULTIPOLYGON || type == GEOS_GEOMETRYCOLLECTION) {
    const int n = GEOSGetNumGeometries_r(h, geometry);
    for (int i = 0; i < n; ++i) AppendRings(h, GEOSGetGeometryN_r(h, geometry, i), out);
    return;
  }
  if (type != GEOS_POLYGON || GEOSisEmpty_r(h, geometry) == 1) return;
  const auto ring = [&](const GEOSGeometry* line) {
    const GEOSCoordSequence* sequence = GEOSGeom_getCoordSeq_r(h, line);
    unsigned size = 0;
    if (!sequence || GEOSCoordSeq_getSize_r(h, sequence, &size) != 1 || size < 4) return;
    out.parts.push_back(static_cast<uint32_t>(out.points.size()));
    for (unsigned i = 0; i < size; ++i) {
      double x = 0, y = 0;
      GEOSCoordSeq_getXY_r(h, sequence, i, &x, &y);
      out.points.push_back({x, y, 0.0});
    }
  };
  ring(GEOSGetExteriorRing_r(h, geometry));
  const int holes = GEOSGetNumInteriorRings_r(h, geometry);
  for (int i = 0; i < holes; ++i) ring(GEOSGetInteriorRingN_r(h, geometry, i));
}

class SeamlineGenerator final : public ILintra {
 public:
  SeamlineGenerator() : footprints_(geos_) {}

  int ApplyProperties(const Global::NameValueMap& properties) override {
    const std::string service = properties.GetValue(kServiceFilePath);
    if (!service.empty() && service != properties_.GetValue(kServiceFilePath)) loaded_ = false;
    Keep(properties);
    if (properties.Exists(kOutput) == 1) return Succeed(RenderOwners());
    return Succeed(true);
  }

  int SetRasterArea(const Pixmor::Envelope& area, const std::string& rasterId) override {
    area_ = area;
    rasterId_ = rasterId;
    if (rasterId.empty()) return Fail("No raster id is given.");
    return Succeed(true);
  }

  int ComputeSeamline(Pixmor::Polygon& seamline, std::vector<std::string>& rightIds,
                      std::vector<std::string>& bottomIds, const std::vector<std::string>&,
                      const Pixmor::Envelope&, const Pixmor::Envelope&) override {
    seamline = Pixmor::Polygon();
    if (!EnsureLoaded(properties_.GetValue(kServiceFilePath))) return 0;
    const Footprint* self = footprints_.Find(rasterId_);
    if (!self) return Fail("The service holds no usable footprint '" + rasterId_ + "'.");
    const auto known = [&](const std::string& id) { return footprints_.Find(id) != nullptr; };
    std::erase_if(rightIds, [&](const std::string& id) { return !known(id); });
    std::erase_if(bottomIds, [&](const std::string& id) { return !known(id); });
    // The named neighbours are those the caller found on its side; every footprint that overlaps
    // this one takes its share, so that the seamlines of all footprints tile their union.
    if (ConvexCell(*self, seamline)) {
      ++computed_;
      return Succeed(true);
    }
    GeometryPtr result = CutByNearerCentres(*self);
    if (!result)
      return Fail("The seamline of '" + rasterId_ + "' could not be cut: " + geos_.TakeError());
    AppendRings(geos_.Handle(), result.get(), seamline);
    if (seamline.points.empty()) {
      return Fail("Nothing of the footprint '" + rasterId_ + "' lies nearest to its centre.");
    }
    ++computed_;
    return Succeed(true);
  }

  int SetServiceEnvelope(const Pixmor::Envelope& envelope) override {
    serviceEnvelope_ = envelope;
    return Succeed(true);
  }

  int SetGeographicEnvelope(const Pixmor::Envelope& envelope) override {
    geographicEnvelope_ = envelope;
    return Succeed(true);
  }

  int Cleanup() override {
    if (reporter_ && (footprints_.Repaired() > 0 || footprints_.Refused() > 0)) {
      reporter_->Report("Lintra.SeamlineGenerator.Cleanup",
                        "WARNING: %d footprints were repaired and %d refused while computing "
                        "%d seamlines.",
                        footprints_.Repaired(), footprints_.Refused(), computed_);
    }
    footprints_.Clear();
    loaded_ = false;
    computed_ = 0;
    return Succeed(true);
  }

  int RotatePolygon(Pixmor::Polygon& polygon, double angle, bool inverse) override {
    if (polygon.points.empty()) return Fail("There is no polygon to rotate.");
    if (!std::isfinite(angle)) return Fail("The rotation angle is not a number.");
    const double radians = (inverse ? -angle : angle) * std::numbers::pi / 180.0;
    const double c = std::cos(radians), s = std::sin(radians);
    for (Pixmor::Point& p : polygon.points) {
      const double x = p.x * c - p.y * s;
      const double y = p.x * s + p.y * c;
      p.x = x;
      p.y = y;
    }
    return Succeed(true);
  }

  int SetReporter(Global::IReporter* reporter) override {
    reporter_ = reporter;
    return Succeed(true);
  }

  int EndRaster() override {
    rasterId_.clear();
    area_ = Pixmor::Envelope();
    return Succeed(true);
  }

  const std::string& LastError() const override { return error_; }
  int RepairedFootprints() const override { return footprints_.Repaired(); }
  int RefusedFootprints() const override { return footprints_.Refused(); }

 private:
  // Takes a copy of the properties. A caller hands the map of its last call again with a value or
  // two changed (twice a footprint): then only those values are copied.
  void Keep(const Global::NameValueMap& properties) {
    const bool sameKeys =
        properties.Size() == properties_.Size() &&
        std::equal(properties.begin(), properties.end(), properties_.begin(),
                   [](const auto& a, const auto& b) { return a.first == b.first; });
    if (!sameKeys) {
      properties_ = properties;
      return;
    }
    for (const auto& [key, value] : properties) {
      if (std::string& kept = properties_[key]; kept != value) kept = value;
    }
  }

  int Succeed(bool ok) {
    if (ok) error_.clear();
    return ok ? 1 : 0;
  }

  int Fail(const std::string& reason) {
    error_ = reason;
    if (reporter_) reporter_->Report("Lintra.SeamlineGenerator", "%s", reason.c_str());
    return 0;
  }

  bool EnsureLoaded(const std::string& definition) {
    if (loaded_ && definition == loadedFrom_) return true;
    std::string reason;
    if (!footprints_.Load(definition, &reason)) {
      loaded_ = false;
      Fail(reason);
      return false;
    }
    loaded_ = true;
    loadedFrom_ = definition;
    return true;
  }

  // The seamline of a convex footprint whose convex neighbours each cover all of it that lies
  // nearer to their centre: then it is the footprint cut by the bisectors of the centres, a convex
  // ring found by arithmetic, given clockwise and closed. False (and nothing filled) when the
  // footprints do not allow it or nothing is left.
  bool ConvexCell(const Footprint& self, Pixmor::Polygon& seamline) {
    if (self.convex.empty()) return false;
    const size_t position = static_cast<size_t>(&self - footprints_.Footprints().data());
    Selv::Ring cell = self.convex;
    for (const size_t i : footprints_.Overlapping(position)) {
      const Footprint& other = footprints_.Footprints()[i];
      if (other.convex.empty()) return false;
      const Selv::Vertex towards{other.centreX - self.centreX, other.centreY - self.centreY};
      if (towards.x == 0 && towards.y == 0) {
        // Equal centres: the footprint that shows first keeps the whole overlap.
        if (ShowsBefore(other, i, self, position)) return false;
        continue;
      }
      const Selv::Vertex middle{(self.centreX + other.centreX) / 2,
                                (self.centreY + other.centreY) / 2};
      const double tolerance = Selv::ConvexTolerance(self.convex, other.convex);
      // What lies nearer to the other centre must be the other's to give.
      const Selv::Ring given =
          Selv::ClipConvex(self.convex, middle, {-towards.x, -towards.y}, tolerance);
      if (!given.empty() && !Selv::ConvexContains(other.convex, given, tolerance)) return false;
      cell = Selv::ClipConvex(cell, middle, towards, tolerance);
      if (cell.empty()) return false;
    }
    seamline = Pixmor::Polygon();
    seamline.parts.push_back(0);
    seamline.points.push_back({cell.front().x, cell.front().y, 0.0});
    for (auto it = cell.rbegin(); it != cell.rend(); ++it)
      seamline.points.push_back({it->x, it->y, 0.0});
    return true;
  }

  // The footprint less every part of it that an overlapping footprint shows: a point stays when
  // no footprint covering it has a nearer centre (of equally near ones, the one ShowsBefore
  // names keeps it, as Owner says). Null when GEOS fails.
  GeometryPtr CutByNearerCentres(const Footprint& self) {
    GEOSContextHandle_t h = geos_.Handle();
    const size_t position = static_cast<size_t>(&self - footprints_.Footprints().data());
    // Each share taken away in turn: the rest stays as small as the seamline, where a union of
    // the shares would grow over all the neighbours.
    GeometryPtr rest(GEOSGeom_clone_r(h, self.shape.get()), GeometryDeleter{h});
    for (const size_t i : footprints_.Overlapping(position)) {
      if (!rest) break;
      const Footprint& other = footprints_.Footprints()[i];
      GeometryPtr part(NearerTo(self, other, ShowsBefore(other, i, self, position)),
                       GeometryDeleter{h});
      if (part) rest.reset(GEOSDifference_r(h, rest.get(), part.get()));
    }
    return rest;
  }

  // The part of `other` that lies strictly nearer to its centre than to `self`'s; when the centres
  // coincide, all of `other` if it shows first, else nothing. Null for nothing or when GEOS fails.
  GEOSGeometry* NearerTo(const Footprint& self, const Footprint& other, bool otherFirst) {
    GEOSContextHandle_t h = geos_.Handle();
    const double dx = other.centreX - self.centreX, dy = other.centreY - self.centreY;
    const double length = std::hypot(dx, dy);
    if (!(length > 0.0)) return otherFirst ? GEOSGeom_clone_r(h, other.shape.get()) : nullptr;
    double x0 = 0, x1 = 0, y0 = 0, y1 = 0, u0 = 0, u1 = 0, v0 = 0, v1 = 0;
    GEOSGeom_getXMin_r(h, self.shape.get(), &x0);
    GEOSGeom_getXMax_r(h, self.shape.get(), &x1);
    GEOSGeom_getYMin_r(h, self.shape.get(), &y0);
    GEOSGeom_getYMax_r(h, self.shape.get(), &y1);
    GEOSGeom_getXMin_r(h, other.shape.get(), &u0);
    GEOSGeom_getXMax_r(h, other.shape.get(), &u1);
    GEOSGeom_getYMin_r(h, other.shape.get(), &v0);
    GEOSGeom_getYMax_r(h, other.shape.get(), &v1);
    // Every point of both shapes lies within `reach` of the midpoint of the centres.
    const double reach =
        2.0 * std::hypot(std::max(x1, u1) - std::min(x0, u0), std::max(y1, v1) - std::min(y0, v0)) +
        1.0;
    const double mx = (self.centreX + other.centreX) / 2, my = (self.centreY + other.centreY) / 2;
    const double ux = dx / length, uy = dy / length;  // towards the other centre
    const double px = -uy, py = ux;                   // along the bisector
    const double corners[5][2] = {{mx + px * reach, my + py * reach},
                                  {mx + px * reach + ux * reach, my + py * reach + uy * reach},
                                  {mx - px * reach + ux * reach, my - py * reach + uy * reach},
                                  {mx - px * reach, my - py * reach},
                                  {mx + px * reach, my + py * reach}};
    GEOSCoordSequence* sequence = GEOSCoordSeq_create_r(h, 5, 2);
    for (unsigned i = 0; i < 5; ++i)
      GEOSCoordSeq_setXY_r(h, sequence, i, corners[i][0], corners[i][1]);
    GeometryPtr side(
        GEOSGeom_createPolygon_r(h, GEOSGeom_createLinearRing_r(h, sequence), nullptr, 0),
        GeometryDeleter{h});
    if (!side) return nullptr;
    GEOSGeometry* part = GEOSIntersection_r(h, other.shape.get(), side.get());
    if (part && GEOSisEmpty_r(h, part) == 1) {
      GEOSGeom_destroy_r(h, part);
      return nullptr;
    }
    return part;
  }

  // Writes the owner of each cell of the grid the properties give as a GeoTIFF of footprint
  // numbers.
  bool RenderOwners() {
    const std::string output = properties_.GetValue(kOutput);
    std::string service = properties_.GetValue(kFilePath);
    if (service.empty()) service = properties_.GetValue(kServiceFilePath);
    const auto xMin = Number(properties_, "XMin"), yMin = Number(properties_, "YMin");
    const auto xMax = Number(properties_, "XMax"), yMax = Number(properties_, "YMax");
    const auto cols = Number(properties_, "Cols"), rows = Number(properties_, "Rows");
    if (output.empty()) return Fail("No output raster is named.") != 0;
    if (!xMin || !yMin || !xMax || !yMax || !(*xMax > *xMin) || !(*yMax > *yMin)) {
      return Fail("The area XMin, YMin, XMax, YMax is missing or empty.") != 0;
    }
    if (!cols || !rows || *cols < 1 || *rows < 1 || *cols > 65536 || *rows > 65536 ||
        std::floor(*cols) != *cols || std::floor(*rows) != *rows) {
      return Fail("Cols and Rows must be whole numbers from 1 to 65536.") != 0;
    }
    if (!EnsureLoaded(service)) return false;
    const int width = static_cast<int>(*cols), height = static_cast<int>(*rows);
    const double cellX = (*xMax - *xMin) / width, cellY = (*yMax - *yMin) / height;
    std::vector<uint32_t> owners(static_cast<size_t>(width) * height, 0);
    for (int r = 0; r < height; ++r) {
      for (int c = 0; c < width; ++c) {
        const int owner = footprints_.Owner(*xMin + (c + 0.5) * cellX, *yMax - (r + 0.5) * cellY);
        owners[static_cast<size_t>(r) * width + c] = static_cast<uint32_t>(owner + 1);
      }
    }
    GDALAllRegister();
    GDALDriverH driver = GDALGetDriverByName("GTiff");
    const std::string path = Platform::ToOsPath(output);
    GDALDatasetH dataset =
        driver ? GDALCreate(driver, path.c_str(), width, height, 1, GDT_UInt32, nullptr) : nullptr;
    if (!dataset) return Fail("The raster '" + output + "' could not be created.") != 0;
    double transform[6] = {*xMin, cellX, 0.0, *yMax, 0.0, -cellY};
    GDALSetGeoTransform(dataset, transform);
    if (!footprints_.Projection().empty()) {
      GDALSetProjection(dataset, footprints_.Projection().c_str());
    }
    GDALRasterBandH band = GDALGetRasterBand(dataset, 1);
    GDALSetRasterNoDataValue(band, 0);
    const CPLErr written = GDALRasterIO(band, GF_Write, 0, 0, width, height, owners.data(), width,
                                        height, GDT_UInt32, 0, 0);
    GDALClose(dataset);
    if (written != CE_None) return Fail("The raster '" + output + "' could not be written.") != 0;
    return true;
  }

  GeosContext geos_;
  FootprintSet footprints_;
  Global::NameValueMap properties_;
  bool loaded_ = false;
  std::string loadedFrom_;
  std::string rasterId_;
  Pixmor::Envelope area_;
  Pixmor::Envelope serviceEnvelope_;
  Pixmor::Envelope geographicEnvelope_;
  Global::IReporter* reporter_ = nullptr;
  std::string error_;
  int computed_ = 0;
};

}  // namespace

std::unique_ptr<ILintra> ILintra::Create() { return std::make_unique<SeamlineGenerator>(); }

}  // namespace QUARLO::Veldra::Lintra
