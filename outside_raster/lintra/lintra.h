// The seamline generator library: for one footprint of an image service at a time, the part of the
// footprint that its raster shows where it overlaps its neighbours (its seamline).
// Not thread-safe: a generator is driven by one thread through one run; made by Create, owned by
// the caller (destroyed through the interface).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/reporter.h"
#include "outside_raster/pixmor/envelope.h"
#include "rasterprocess/raster_value_records.h"

namespace QUARLO::Veldra::Lintra {

// Keys of the property map the generator reads.
inline constexpr char kServiceFilePath[] = "ServiceFilePath";  // "VelxDef://<definition file>"
inline constexpr char kServiceSrs[] = "ServiceSrs";
// The area rendering of ApplyProperties: output raster, grid envelope and size.
inline constexpr char kOutput[] = "Output";
inline constexpr char kFilePath[] = "FilePath";

// Every operation returns non-zero on success and 0 on failure; a failure leaves its reason in
// LastError() and goes to the reporter when one is set.
class ILintra {
 public:
  virtual ~ILintra() = default;

  // A new generator; never null.
  [[nodiscard]] static std::unique_ptr<ILintra> Create();

  // Takes the properties (a copy is kept). A new "ServiceFilePath" makes the next seamline read
  // the service's footprints again. A map with "Output" also renders, over the grid "XMin",
  // "YMin", "XMax", "YMax" of "Cols" x "Rows" cells, which footprint of the service "FilePath"
  // (else "ServiceFilePath") shows at each cell centre, as a GeoTIFF of footprint numbers (1-based
  // in footprint order, 0 where none covers the cell) at "Output".
  virtual int ApplyProperties(const Global::NameValueMap& properties) = 0;
  // The footprint whose seamline comes next: its area (envelope) and raster id.
  virtual int SetRasterArea(const Pixmor::Envelope& area, const std::string& rasterId) = 0;
  // Fills the seamline of the current footprint: the part of the footprint that lies nearer to its
  // centre than to the centre of each named neighbour that covers it. Neighbours are named by
  // raster id in the three lists; ids the service does not hold are taken out of the right and
  // bottom lists. The neighbours' shapes come from the service, so their areas are not needed.
  virtual int ComputeSeamline(Pixmor::Polygon& seamline, std::vector<std::string>& rightIds,
                              std::vector<std::string>& bottomIds,
                              const std::vector<std::string>& cornerIds,
                              const Pixmor::Envelope& rightArea,
                              const Pixmor::Envelope& bottomArea) = 0;
  virtual int SetServiceEnvelope(const Pixmor::Envelope& envelope) = 0;
  virtual int SetGeographicEnvelope(const Pixmor::Envelope& envelope) = 0;
  // Frees what the run read (the footprints); the generator can start another run.
  virtual int Cleanup() = 0;
  // Rotates the polygon in place about the origin by the angle (degrees, counter-clockwise);
  // inverse turns the other way. A polygon without points fails.
  virtual int RotatePolygon(Pixmor::Polygon& polygon, double angle, bool inverse) = 0;
  // The reporter that receives the generator's warnings (not owned; null for none).
  virtual int SetReporter(Global::IReporter* reporter) = 0;
  // Ends the current footprint.
  virtual int EndRaster() = 0;

  // The reason of the last failure ("" after a success).
  [[nodiscard]] virtual const std::string& LastError() const = 0;
  // Footprints read so far that had to be repaired, and those refused (no area left).
  [[nodiscard]] virtual int RepairedFootprints() const = 0;
  [[nodiscard]] virtual int RefusedFootprints() const = 0;
};

}  // namespace QUARLO::Veldra::Lintra
