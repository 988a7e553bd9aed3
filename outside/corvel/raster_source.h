// GDAL access: checked opening of a source under the allowed roots, description, warp.
// Thread-safe: the functions open their own dataset handles; RasterHandles lends each of its
// handles to one caller at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "outside/corvel/service_source.h"

namespace QUARLO::Veldra::ServiceCore {

// Registers GDAL's drivers once per process.
void EnsureGdalRegistered();

// What a session needs to know of a raster served as an image service.
struct RasterDescription {
  std::string path;  // canonical path of the main file
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t bands = 0;
  uint32_t bitsPerBand = 0;
  int dataType = 0;          // GDALDataType of band 1
  std::string dataTypeName;  // "Byte", "UInt16", ...
  double geoTransform[6] = {0, 1, 0, 0, 0, -1};
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  std::string srsWkt;              // empty when the raster has none
  std::vector<std::string> files;  // every file the raster reads (canonical)
};

// Opens the raster at the canonical path and describes it; every file it reads (a VRT's members
// included) must resolve and lie under the roots. False with a reason otherwise.
[[nodiscard]] bool DescribeRaster(const std::string& canonical,
                                  const std::vector<std::string>& roots,
                                  RasterDescription& description, std::string& error);

// An area of interest and the output size, in the raster's coordinates or, when srsWkt is set, in
// that spatial reference.
struct AreaOfInterest {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  uint32_t columns = 0, rows = 0;
  std::string srsWkt;
};

// WKT of a spatial reference text ("EPSG:4326", WKT, PROJ string, or the same inside
// "<Prj>...</Prj>" or "<Srs><Prj>...</Prj></Srs>"); empty when it is not one.
[[nodiscard]] std::string SpatialReferenceWkt(const std::string& text);

// True when the two WKTs name the same spatial reference (an empty one is the raster's own).
[[nodiscard]] bool SameSpatialReference(const std::string& a, const std::string& b);

// The extent of the raster in the spatial reference of the WKT (the raster's own when it is empty
// or the same); false when it cannot be transformed.
[[nodiscard]] bool ExtentIn(const RasterDescription& description, const std::string& srsWkt,
                            double* xMin, double* yMin, double* xMax, double* yMax);

// Warps the area of the raster (checked again under the roots) into out: rows top down, the bands
// of a pixel side by side, samples of the raster's band type; parts outside the raster are 0.
// An area in another spatial reference than the raster's is reprojected into. resampling is a GDAL
// warp method name ("near", "bilinear", "cubic"). out must hold columns x rows x bands x bytes per
// sample.
[[nodiscard]] bool WarpArea(const RasterDescription& description,
                            const std::vector<std::string>& roots, const AreaOfInterest& area,
                            const std::string& resampling, void* out, std::string& error);

// The image of an area read at the raster's own pixel size and grid, inside the raster, where the
// raster is an uncompressed GeoTIFF of pixel-interleaved strips in the machine's byte order with
// every pixel valid: its bytes are the file's own, so they are served from the file mapped into
// memory where they lie instead of being copied into an image.
// Thread-safe: immutable; shared by the images that show it (the mapping lives as long as it).
class MappedArea {
 public:
  struct Strips;  // the raster's file mapped, and where its rows lie in it
  MappedArea(std::shared_ptr<const Strips> strips, uint32_t x0, uint32_t y0, uint32_t columns,
             uint32_t rows);
  ~MappedArea();
  MappedArea(const MappedArea&) = delete;
  MappedArea& operator=(const MappedArea&) = delete;

  // The image's size in bytes (rows top down, the bands of a pixel side by side).
  [[nodiscard]] uint64_t Size() const { return lineBytes_ * rows_; }
  // Appends where the image's bytes [position, position + length) lie, in order, adjacent pieces
  // joined. The range must lie inside the image.
  void Spans(uint64_t position, uint64_t length,
             std::vector<std::span<const uint8_t>>* spans) const;
  // True while the raster's file is as it was when mapped; otherwise false with a reason that
  // names the raster (its bytes can no longer be trusted, and those past a new end of the file
  // cannot be read at all).
  [[nodiscard]] bool Unchanged(std::string& error) const;
  // Copies the whole image into out (Size() bytes); false with a reason naming the raster when
  // the file was cut short or changed under it (out then holds nothing to be used).
  [[nodiscard]] bool CopyTo(unsigned char* out, std::string& error) const;

 private:
  std::shared_ptr<const Strips> strips_;
  uint32_t x0_, y0_, rows_;
  uint64_t lineBytes_;
};

// Open handles of one raster, kept between warps so that a request does not open and check the
// raster again (an open reads the file's header and its spatial reference through PROJ, and
// drops the blocks read before). A handle is checked under the roots when it is opened and used
// only while the raster's files keep the stamps they had then and lie under the roots of the
// call; at most keepIdle handles wait between calls, more are opened while calls overlap.
class RasterHandles {
 public:
  explicit RasterHandles(size_t keepIdle);
  ~RasterHandles();
  RasterHandles(const RasterHandles&) = delete;
  RasterHandles& operator=(const RasterHandles&) = delete;

  // WarpArea through a kept handle of the raster (opened when none is free or the files changed).
  [[nodiscard]] bool Warp(const RasterDescription& description,
                          const std::vector<std::string>& roots, const AreaOfInterest& area,
                          const std::string& resampling, void* out, std::string& error);
  // The area's image as a MappedArea, when the raster (checked under the roots) and the area
  // allow it; null otherwise (the image is then made by Warp). The raster's mapping is made once
  // and kept while its files keep their stamps.
  [[nodiscard]] std::shared_ptr<const MappedArea> MapArea(const RasterDescription& description,
                                                          const std::vector<std::string>& roots,
                                                          const AreaOfInterest& area,
                                                          const std::string& resampling);

 private:
  struct Handle;
  std::mutex mutex_;
  size_t keepIdle_;
  std::vector<std::unique_ptr<Handle>> idle_;
  // The raster's mapping (null: the raster cannot be served so) and the stamps it was made at.
  std::shared_ptr<const MappedArea::Strips> strips_;
  std::vector<FileStamp> stripStamps_;
  bool stripsKnown_ = false;
};

}  // namespace QUARLO::Veldra::ServiceCore
