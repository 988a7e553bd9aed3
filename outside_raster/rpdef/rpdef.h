// Raster process definitions: the ".RPDef" document (group properties, footprint and seamline GML,
// the rasters with their size, bands, pixel type, no-data and processes), the raster entries an
// editor adds, the generators that describe a raster GDAL opens, and the definition validator.
// Not thread-safe: each object is used by one thread at a time; documents and entries are values.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace pugi {
class xml_document;
}

namespace QUARLO::Veldra::RPDefGenerator {

// Derivation methods of raster entries (their one-letter codes as the definitions hold them).
struct Derivation {
  static constexpr char Derivation_Primary[] = "P";
  static constexpr char Derivation_PrimaryExternalOverview[] = "PE";
  static constexpr char Derivation_Derived[] = "D";
  static constexpr char Derivation_DerivedExternalOverview[] = "DE";
  static constexpr char Derivation_ServiceOverview[] = "S";
  static constexpr char Derivation_DerivedTile[] = "T";
};

// Group property names of a definition.
struct GroupProperty {
  static constexpr char Name[] = "Name";
  static constexpr char LoPixelSize[] = "LoPixelSize";
  static constexpr char HiPixelSize[] = "HiPixelSize";
  static constexpr char GeneratorName[] = "RPDefGeneratorName";
  static constexpr char StatusId[] = "StatusId";
  static constexpr char StatusMsg[] = "StatusMsg";
  static constexpr char SeamlineType[] = "SeamlineType";
  static constexpr char FeatherWidth[] = "FeatherWidth";
  static constexpr char FeatherWidthUnit[] = "FeatherWidthUnit";
  // Inner markup "<Prj>projection text</Prj>" of the definition's spatial reference.
  static constexpr char Srs[] = "Srs";
};

// A raster process definition document:
//   <RPDef><GroupProperties><Name/>...<Srs><Prj/></Srs></GroupProperties>
//          <Footprint>GML</Footprint><Seamline>GML</Seamline>
//          <Rasters><Raster><Source/><FormatName/><Cols/><Rows/><NBands/><PixelType/>
//            <BitDepth/><NoData/><PixelSize/><XMin/><YMin/><XMax/><YMax/>
//            <Processes><Process><Name/></Process></Processes></Raster>...</Rasters></RPDef>
class RPDefDocument {
 public:
  RPDefDocument();
  ~RPDefDocument();
  RPDefDocument(const RPDefDocument& other);
  RPDefDocument& operator=(const RPDefDocument& other);

  // Parses a definition text / file; false (reason in Error()) for text that is not XML or has
  // no "RPDef" element.
  bool LoadXml(const std::string& xml);
  bool Open(const std::string& path);
  bool Save(const std::string& path);
  [[nodiscard]] std::string GetXml() const;
  [[nodiscard]] bool IsOpen() const;
  // Makes the whole document current for the property calls (one group per document here).
  bool Select();

  // A group property's text ("" when missing; Srs gives its inner markup).
  [[nodiscard]] std::string GetGroupProperty(const std::string& name) const;
  bool SetGroupProperty(const std::string& name, const std::string& value);
  [[nodiscard]] std::string Footprint() const;
  bool SetFootprint(const std::string& gml);
  [[nodiscard]] std::string Seamline() const;
  bool SetSeamline(const std::string& gml);
  // The projection text inside the Srs group property.
  [[nodiscard]] std::string ProjectionText() const;
  // True when the text holds a "${name}" variable.
  [[nodiscard]] bool UsesVariables() const;

  // Direct access for generators and validators.
  [[nodiscard]] pugi::xml_document* Document() { return document_.get(); }
  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  std::unique_ptr<pugi::xml_document> document_;
  std::string error_;
};

// One raster to add: a ".RPDef" path, or a raster source with the definition generated for it.
struct RPDefEntry {
  std::string SourceItem;
  bool Enabled = true;
  std::string RPDefXml;
  std::string Status;
  std::map<std::string, std::string> EntryProperty;
  [[nodiscard]] RPDefEntry Copy() const { return *this; }
};

// A polygon as GML ("<gml:Polygon>" with "coordinates" rings, first ring outer); "" for none.
[[nodiscard]] std::string RingsToGml(
    const std::vector<std::vector<std::pair<double, double>>>& rings);
// The rings of a GML polygon ("coordinates" or "posList"); false for text that does not read.
[[nodiscard]] bool GmlToRings(const std::string& gml,
                              std::vector<std::vector<std::pair<double, double>>>& rings);

// What a generator learns of one raster file.
struct RasterDescription {
  std::string source;
  std::string format;
  int32_t cols = 0, rows = 0, bands = 0;
  std::string pixelType;  // "U8", "S16", "F32", ...
  int32_t bitDepth = 0;
  bool hasNoData = false;
  double noData = 0;
  // A geotransform and a spatial reference, or a sensor model (RPC) that maps WGS 84 longitude,
  // latitude and height to the image.
  bool georeferenced = false;
  bool sensorModel = false;
  std::string prj;       // projection text ("" when none; WGS 84 for a sensor model)
  double pixelSize = 0;  // the smaller of the two cell sizes, in the units of prj
  // The pixel size of the coarsest overview the file itself holds; pixelSize without one.
  double coarsestPixelSize = 0;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // extent of the whole raster
  // The raster's own geometric transformer, map (in prj) to image: one "GeoTransform" element
  // (affine for a geotransform, the RPC model for a sensor model; it then also gives the model's
  // height offset as "AverageZ"); empty when not georeferenced.
  std::string geoTransform;
  // The acquisition date as a number YYYYMMDD (TIFF DateTime, or the acquisition time of the
  // image's metadata); empty when the raster gives none.
  std::string acquisitionDate;
  // The outline of the valid pixels (a pixel is valid unless every band holds its no-data
  // value), traced around them and simplified within half a pixel, as a closed ring starting at
  // its upper-left corner; for a raster without no-data pixels, the raster's rectangle. Empty
  // when no pixel is valid.
  std::vector<std::pair<double, double>> validRing;
};
// Which pixels a footprint by radiometry keeps: those of a band that is not no-data (the file's
// value, or `noData` when given, in every band) and lies within [minValue, maxValue] (each bound
// optional), in at least one band. A black collar is cut away by a minimum of 1.
struct Radiometry {
  std::optional<double> minValue, maxValue, noData;
};

// Opens and reads the raster; false with the reason in error when GDAL cannot read it. With
// radiometry, validRing outlines the pixels that pass it instead.
[[nodiscard]] bool DescribeRaster(const std::string& path, RasterDescription& description,
                                  std::string* error, const Radiometry* radiometry = nullptr);

// The raster entries an add-data parameters document names, in path order:
// "<AddDataParameters><Sources><Source>file or folder</Source>...</Sources>
//  <Filter>*.tif;*.tiff</Filter><Recursive>True</Recursive></AddDataParameters>".
// A folder gives the files matching the filter (without regard to case; default
// "*.tif;*.tiff;*.img;*.jp2"), its sub-folders too when Recursive is true; a file is taken as
// it is, also when it does not exist (its generation then fails with the reason). False with the
// reason in error when the document does not read or names no source.
[[nodiscard]] bool FindRasterItems(const std::string& addDataParameters,
                                   std::vector<RPDefEntry>* items, std::string* error);

// A generator of definitions for one raster type.
class IRPDefGenerator {
 public:
  virtual ~IRPDefGenerator() = default;
  [[nodiscard]] virtual const std::string& Name() const = 0;
  // Properties: "OutputRPDefFolder", "MetadataTPDef" (the metadata fields of the type as a table
  // definition "<TablePropertiesDefinition><Fields><Field>..."), and the orthorectification
  // properties written into each raster's "Ortho" process: "SamplingMethod" (default
  // "UserDefined": the client's), "TerrainType" ("FixedZ", "AverageZ" or "DEM"; default AverageZ
  // for a sensor model, else FixedZ), "FixedZValue", "DEMSourceID" (an elevation source of the
  // service), "AnchorSpacing", "MinGridSpacing" and "MaxNumCells" (the correction grid's spacing;
  // by default the host chooses it).
  [[nodiscard]] virtual std::string GetProperty(const std::string& name) const = 0;
  virtual bool SetProperty(const std::string& name, const std::string& value) = 0;
  // Fills RPDefXml of every enabled entry from its raster source; an entry that cannot be
  // described gets its reason in Status and keeps an empty RPDefXml. False when any failed.
  virtual bool Generate(std::vector<RPDefEntry>& entries) = 0;
};

// Gives the generator of a raster type. Types: "Raster" (any raster GDAL reads) and "Scene"
// (the same, with its metadata fields Cols, Rows, PixelType and AcqDate).
class RPDefGeneratorFactory {
 public:
  // Remembers the service definition file; false for a blank path.
  bool Init(const std::string& serviceDefinitionPath);
  [[nodiscard]] std::unique_ptr<IRPDefGenerator> GetGenerator(const std::string& rasterType);
  [[nodiscard]] static std::vector<std::string> RasterTypes();
  [[nodiscard]] const std::string& Status() const { return status_; }

 private:
  std::string definitionPath_;
  std::string status_;
};

// Validates definitions against a service: the rasters must open and be georeferenced and hold
// valid pixels; the footprint and seamline are cleaned and transformed into the service's spatial
// reference; the pixel sizes are given in the service's units.
class IValidator {
 public:
  virtual ~IValidator() = default;
  // Reads the service's spatial reference ("Definition/Srs/Prj") from its definition text.
  virtual bool Init(const std::string& serviceDefinitionXml) = 0;
  // Switches: "FixPixelType", "CleanFootprint", "ResolveVariables", "ComputeFootprint" (the
  // footprint is made again from the rasters' extents, or with "ComputeFootprintByRadiometry"
  // from their valid pixels) ("true"/"false"). Other properties are kept for the caller.
  virtual bool SetProperty(const std::string& name, const std::string& value) = 0;
  [[nodiscard]] virtual std::string GetProperty(const std::string& name) const = 0;
  // Values for the "${name}" variables of the next definitions validated; false for none.
  virtual bool SetVariables(const std::map<std::string, std::string>& variables) = 0;
  // 0 valid, -1 refused (reasons in StatusItems()).
  virtual int Validate(const std::string& rpdefPath) = 0;
  // The document of the last successful validation; null otherwise.
  [[nodiscard]] virtual RPDefDocument* GetUpdatedRasterDocument() = 0;
  [[nodiscard]] virtual std::string GetTransformedFootprint() const = 0;
  [[nodiscard]] virtual std::string GetTransformedSeamline() const = 0;
  // (id, message) items of the last call.
  [[nodiscard]] virtual const std::vector<std::pair<int32_t, std::string>>& StatusItems() const = 0;
};
[[nodiscard]] std::unique_ptr<IValidator> CreateValidator();

// Status ids of the validator.
struct ValidatorStatus {
  static constexpr int32_t NotInitialized = 0x7101;
  static constexpr int32_t CannotRead = 0x7102;
  static constexpr int32_t RasterUnreadable = 0x7103;
  static constexpr int32_t NotGeoreferenced = 0x7104;
  static constexpr int32_t NoValidPixels = 0x7105;
  static constexpr int32_t NoRasters = 0x7106;
  static constexpr int32_t InvalidFootprint = 0x7107;
  static constexpr int32_t TransformFailed = 0x7108;
};

}  // namespace QUARLO::Veldra::RPDefGenerator
