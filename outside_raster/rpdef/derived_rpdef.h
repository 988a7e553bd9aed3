// Derived entries of raster process definitions: the generator of derived tile and service
// overview definitions (one raster to be cut from the service over a tile), the raster entries of
// a definition document as an editor reads and changes them, and a raster's process chain.
// Not thread-safe: each object is used by one thread at a time; the entry and chain views work on
// the document they were made for, which must outlive them.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "outside_raster/rpdef/rpdef.h"

namespace pugi {
class xml_node;
}

namespace QUARLO::Veldra::RPDefGenerator {

// The raster types of tile definitions.
inline constexpr char kDerivedTileRasterType[] = "DerivedTile";
inline constexpr char kServiceOverviewRasterType[] = "ServiceOverview";

// True for the raster types above (without regard to case).
[[nodiscard]] bool IsTileRasterType(const std::string& rasterType);
// True for the derivation method of a primary raster: "P" (without regard to case) or none at
// all, the store's default. Every reader that picks primary entries asks this.
[[nodiscard]] bool IsPrimaryDerivation(const std::string& method);
// True for a derivation method whose raster is made later from the service ("S", "T").
[[nodiscard]] bool IsTileDerivation(const std::string& method);

// The generator of tile definitions ("DerivedTile" or "ServiceOverview"). An entry's source is a
// tile source string "output|pixel size|format|sampling|compression|quality|tile size" (at least
// six fields, a pixel size other than 0) and its properties give "RPDefGen_RasterShape" (the tile
// polygon as GML in the service's spatial reference), "Cols", "Rows", "Id", "SrsPrj", "NBands",
// "PixelType", "BitDepth" and optionally "ColorSpace". The definition names the tile as a raster
// of derivation "T" or "S" over the polygon's envelope, to be requested from the service (a
// service overview asks for rasters finer than itself only). An entry whose source is an existing
// ".RPDef" file of such a tile has that definition's extents, columns and rows made again from the
// shape. Null for another type.
[[nodiscard]] std::unique_ptr<IRPDefGenerator> CreateTileGenerator(const std::string& rasterType);

// The process chain of one raster entry: "<Processes><Process><Name/>...</Process></Processes>".
class IProcessChainDocument {
 public:
  virtual ~IProcessChainDocument() = default;
  [[nodiscard]] virtual int ProcessCount() const = 0;
  // Removes every process.
  virtual bool Clear() = 0;
  // Appends a process of that name and selects it; false for a blank name.
  virtual bool AddProcess(const std::string& name) = 0;
  virtual bool SelectProcess(int index) = 0;
  // A property of the selected process at a path of child element names ("A/B/C"), created when
  // set; "" when missing.
  [[nodiscard]] virtual std::string GetProcessProperty(const std::string& path) const = 0;
  virtual bool SetProcessProperty(const std::string& path, const std::string& value) = 0;
  [[nodiscard]] virtual const std::string& Status() const = 0;
};

// The raster entries of a definition document ("//RPDef/Rasters/Raster", counted from 0).
class RPDefRasters {
 public:
  explicit RPDefRasters(RPDefDocument& document);

  [[nodiscard]] int RasterCount() const;
  // Makes an entry current; false for an index out of range.
  bool SelectRaster(int index);
  [[nodiscard]] int SelectedRaster() const { return selected_; }
  // A property of the current entry at a path of child element names ("Id", "FormatInfo/NBands");
  // "" when missing. A property whose value is markup ("DerivationProcess") is read and set as
  // its inner markup.
  [[nodiscard]] std::string GetRasterProperty(const std::string& path) const;
  bool SetRasterProperty(const std::string& path, const std::string& value);
  // Sets the property to parsed markup; false (nothing changed) when it does not parse.
  bool SetRasterPropertyXml(const std::string& path, const std::string& markup);
  // The current entry's markup.
  [[nodiscard]] std::string GetRasterXml() const;
  // Appends an entry made of the markup (a "Raster" element) and selects it; its index, or -1.
  int AppendRaster(const std::string& rasterXml);
  bool RemoveRaster(int index);
  // Sets children of the current entry's "FormatInfo" (created when missing).
  bool UpdateFormatInfo(const std::map<std::string, std::string>& values);
  // The process chain of the current entry; null without one.
  [[nodiscard]] std::unique_ptr<IProcessChainDocument> ProcessChain();
  [[nodiscard]] const std::string& Status() const { return status_; }

 private:
  [[nodiscard]] pugi::xml_node Current() const;

  RPDefDocument& document_;
  int selected_ = -1;
  std::string status_;
};

}  // namespace QUARLO::Veldra::RPDefGenerator
