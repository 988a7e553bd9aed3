/*
 * Opens rasters through GDAL and measures them, writes what it finds as XML definitions, and later
 * checks such a definition against a service. DescribeRaster is the shared core: the generators
 * turn its result straight into a new definition, while the validator runs it again on each source
 * a definition names, apart from tiles to be made later. Geometry travels as vectors of rings in
 * map coordinates and becomes GML only at the edge of a document. A validator needs a successful
 * Init before Validate, and its getters speak for the last Validate call alone. FindRasterItems
 * stands at the start of the path, turning add-data parameters into the entries a generator fills
 * in.
 */
#include "outside_raster/rpdef/rpdef.h"

#include <cpl_conv.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>
#include <ogr_api.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>

#include "outside/selvobjects/geometry.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/ostrane/rpc_geo_transformer.h"
#include "outside_raster/rpdef/derived_rpdef.h"
#include "platform/base/os_path.h"

namespace QUARLO::Veldra::RPDefGenerator {
namespace {

// With these flags the tree holds elements and text; declarations, comments and DOCTYPE do not
// become nodes, so a fragment copied from one document into another brings none of them along.
constexpr unsigned kParse = pugi::parse_default & ~pugi::parse_doctype;
using Ring = std::vector<std::pair<double, double>>;

std::string Number(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The whole text must be one finite number: "12 " and "12x" fail, as does "inf", so callers trim
// first where spaces may occur. The value may have been written even when the result is false; use
// it only on true.
bool ReadNumber(const std::string& text, double& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A property that was never set reads as "" and so counts as false; " Yes " counts as true.
bool IsTrue(const std::string& text) {
  std::string t = Trim(text);
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t == "true" || t == "1" || t == "yes";
}

// Raw output adds no indentation or line breaks. A null node has no children and gives "", which
// lets callers pass the result of a failed lookup.
std::string InnerMarkup(const pugi::xml_node& node) {
  std::ostringstream out;
  for (pugi::xml_node child : node.children()) child.print(out, "", pugi::format_raw);
  return out.str();
}

// Removes child elements as well as text. The value is stored as character data, so markup in it
// is escaped on saving and stays text; properties that hold real elements have to be set by
// copying parsed nodes instead.
void SetText(pugi::xml_node node, const std::string& value) {
  while (node.first_child()) node.remove_child(node.first_child());
  node.append_child(pugi::node_pcdata).set_value(value.c_str());
}

// Finds or creates, so repeated calls do not add duplicates; where several children share the
// name, the first is used.
pugi::xml_node Child(pugi::xml_node parent, const char* name) {
  pugi::xml_node child = parent.child(name);
  return child ? child : parent.append_child(name);
}

// Lets GML be read under whatever namespace prefix it was written with: "gml:posList" gives
// "posList". The result points into the argument and lives no longer than it.
const char* LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// Types outside the list, such as the complex ones, become "Unknown"; the caller takes the bit
// depth from GDAL separately, so it is still right for them.
std::string PixelTypeName(GDALDataType type) {
  switch (type) {
    case GDT_Byte:
      return "U8";
    case GDT_UInt16:
      return "U16";
    case GDT_Int16:
      return "S16";
    case GDT_UInt32:
      return "U32";
    case GDT_Int32:
      return "S32";
    case GDT_Float32:
      return "F32";
    case GDT_Float64:
      return "F64";
    default:
      return "Unknown";
  }
}

// Keeps the order of the rings and drops those without points. Together with FromPolygon it
// carries a footprint through Selv::Simplify and back.
Selv::GeometryPtr ToPolygon(const std::vector<Ring>& rings) {
  std::vector<Selv::Ring> parts;
  for (const Ring& ring : rings) {
    Selv::Ring part;
    for (const auto& [x, y] : ring) part.push_back({x, y});
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return Selv::CreatePolygon(std::move(parts));
}

// Copies x and y only, in the order of the geometry's parts, so the rings no longer depend on the
// geometry afterwards.
std::vector<Ring> FromPolygon(const Selv::IGeometry& geometry) {
  std::vector<Ring> rings;
  for (int32_t p = 0; p < geometry.PartCount(); ++p) {
    Ring ring;
    for (const Selv::Vertex& v : geometry.Part(p)) ring.emplace_back(v.x, v.y);
    if (!ring.empty()) rings.push_back(std::move(ring));
  }
  return rings;
}

}  // namespace

// ---- GML --------------------------------------------------------------------------------------

std::string RingsToGml(const std::vector<Ring>& rings) {
  // The text built so far doubles as the record of whether an outer boundary has been written.
  std::string gml;
  for (size_t r = 0; r < rings.size(); ++r) {
    const Ring& ring = rings[r];
    // Two points enclose nothing, so such a ring is left out rather than written as a degenerate
    // boundary.
    if (ring.size() < 3) continue;
    std::string coordinates;
    for (const auto& [x, y] : ring)
      coordinates += (coordinates.empty() ? "" : " ") + Number(x) + "," + Number(y);
    // A GML linear ring must end where it starts. The open ring (0,0), (2,0), (2,3) is written as
    // "0,0 2,0 2,3 0,0"; a ring already closed gets no second closing point.
    if (ring.front() != ring.back()) {
      coordinates += " " + Number(ring.front().first) + "," + Number(ring.front().second);
    }
    // The first ring that is written becomes the outer boundary and later ones become inner
    // boundaries. The choice goes by position, not by area, so the outer ring has to come first.
    const char* boundary = gml.empty() ? "gml:outerBoundaryIs" : "gml:innerBoundaryIs";
    gml += std::string("<") + boundary + "><gml:LinearRing><gml:coordinates>" + coordinates +
           "</gml:coordinates></gml:LinearRing></" + boundary + ">";
  }
  // No usable ring gives "", which SetFootprint takes as a request to clear the element.
  if (gml.empty()) return "";
  return "<gml:Polygon xmlns:gml=\"http://www.opengis.net/gml\">" + gml + "</gml:Polygon>";
}

// Walks the whole tree and makes one ring from each coordinates or posList element, wherever it is
// nested. On false the rings may already hold what was read before the bad element, so callers
// must not use them.
bool GmlToRings(const std::string& gml, std::vector<Ring>& rings) {
  rings.clear();
  pugi::xml_document document;
  if (!document.load_buffer(gml.data(), gml.size(), kParse)) return false;
  bool ok = true;
  struct Walker : pugi::xml_tree_walker {
    std::vector<Ring>* rings;
    bool* ok;
    // Returning false from here stops the traversal, so each error path sets the shared flag and
    // returns false in a single expression.
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) return true;
      const std::string name = LocalName(node.name());
      if (name != "coordinates" && name != "posList") return true;
      std::istringstream in(node.text().get());
      std::string token;
      std::vector<double> values;
      while (in >> token) {
        if (name == "coordinates") {
          // A coordinates token is "x,y" or "x,y,z". With "1,2,3" the second comma ends the y
          // value, giving x = 1 and y = 2; the height is dropped.
          const size_t comma = token.find(',');
          if (comma == std::string::npos) return *ok = false;
          const size_t second = token.find(',', comma + 1);
          double x = 0, y = 0;
          if (!ReadNumber(token.substr(0, comma), x) ||
              !ReadNumber(token.substr(comma + 1, second == std::string::npos ? std::string::npos
                                                                              : second - comma - 1),
                          y)) {
            return *ok = false;
          }
          values.push_back(x);
          values.push_back(y);
        } else {
          double v = 0;
          if (!ReadNumber(token, v)) return *ok = false;
          values.push_back(v);
        }
      }
      // A posList is a flat run of numbers, so its dimension decides where each point starts;
      // without the attribute it is 2. With dimension 3, "0 1 5 2 3 5" becomes (0,1) and (2,3).
      const size_t dimension =
          name == "posList" ? static_cast<size_t>(node.attribute("srsDimension").as_int(2)) : 2;
      // A count that does not divide evenly means a point is cut short, and every later x and y
      // could be shifted; the text is refused instead.
      if (dimension < 2 || values.size() % dimension != 0) return *ok = false;
      Ring ring;
      for (size_t i = 0; i < values.size(); i += dimension)
        ring.emplace_back(values[i], values[i + 1]);
      if (!ring.empty()) rings->push_back(std::move(ring));
      return true;
    }
  } walker;
  walker.rings = &rings;
  walker.ok = &ok;
  document.traverse(walker);
  // Well-formed XML without coordinates also counts as failure, so true guarantees at least one
  // ring.
  return ok && !rings.empty();
}

// ---- Document ---------------------------------------------------------------------------------

RPDefDocument::RPDefDocument() = default;
// Defined here, where pugixml's document class is a complete type, because destroying the owned
// document needs that.
RPDefDocument::~RPDefDocument() = default;

// The members start out empty and the assignment does the deep copy, which keeps the copying rules
// in one place.
RPDefDocument::RPDefDocument(const RPDefDocument& other) { *this = other; }

// pugixml documents cannot be copied directly, so the tree is cloned into a new document. Node
// handles taken from either side stay tied to their own tree, and those held into this object's
// former document become invalid.
RPDefDocument& RPDefDocument::operator=(const RPDefDocument& other) {
  // Without this check the reset below would destroy the very tree that is about to be copied.
  if (this == &other) return *this;
  document_.reset();
  error_ = other.error_;
  if (other.document_) {
    document_ = std::make_unique<pugi::xml_document>();
    document_->reset(*other.document_);
  }
  return *this;
}

// Parses into a separate document and takes it over only once it has passed both checks, so a
// failed load leaves the previous document and its node handles as they were.
bool RPDefDocument::LoadXml(const std::string& xml) {
  auto document = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result = document->load_buffer(xml.data(), xml.size(), kParse);
  if (!result) {
    error_ = std::string("The raster process definition is not XML: ") + result.description();
    return false;
  }
  // The element may sit at any depth, so a definition wrapped in another element is accepted; the
  // methods below find it with the same query.
  if (!document->select_node("//RPDef")) {
    error_ = "The text holds no raster process definition.";
    return false;
  }
  document_ = std::move(document);
  error_.clear();
  return true;
}

// Reads the bytes unchanged and leaves the checks to LoadXml, which also sets the error text for
// content that is not a definition.
bool RPDefDocument::Open(const std::string& path) {
  std::ifstream in(Platform::ToOsPath(path), std::ios::binary);
  if (!in) {
    error_ = "The raster process definition '" + path + "' could not be read.";
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  return LoadXml(text.str());
}

// Opening truncates an existing file before the new text is written. Without a document the call
// returns before touching the file.
bool RPDefDocument::Save(const std::string& path) {
  if (!document_) return false;
  std::ofstream out(Platform::ToOsPath(path), std::ios::binary | std::ios::trunc);
  if (!out) {
    error_ = "The raster process definition '" + path + "' could not be written.";
    return false;
  }
  out << GetXml();
  return static_cast<bool>(out);
}

// Gives the tree as it now stands, changes included, newly indented and with an XML declaration.
// Without a document it gives "", so UsesVariables is then false too.
std::string RPDefDocument::GetXml() const {
  if (!document_) return "";
  std::ostringstream out;
  document_->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

bool RPDefDocument::IsOpen() const { return document_ != nullptr; }
bool RPDefDocument::Select() { return IsOpen(); }

// The spatial reference comes back as inner markup because its value is made of elements; other
// properties come back as trimmed text. A missing element at either level leads to a null node and
// so to "".
std::string RPDefDocument::GetGroupProperty(const std::string& name) const {
  if (!document_) return "";
  const pugi::xml_node node =
      document_->select_node("//RPDef").node().child("GroupProperties").child(name.c_str());
  if (!node) return "";
  if (name == GroupProperty::Srs) return InnerMarkup(node);
  return Trim(node.text().get());
}

// The name becomes an element name, so characters with a meaning in paths or queries are refused
// before anything in the tree is created.
bool RPDefDocument::SetGroupProperty(const std::string& name, const std::string& value) {
  if (!document_ || name.empty() || name.find_first_of("/[]@:*() ") != std::string::npos) {
    return false;
  }
  pugi::xml_node group = Child(document_->select_node("//RPDef").node(), "GroupProperties");
  pugi::xml_node node = Child(group, name.c_str());
  if (name == GroupProperty::Srs) {
    pugi::xml_document fragment;
    // The new markup is parsed before the old children go, so text that does not parse leaves the
    // current reference in place.
    if (!fragment.load_buffer(value.data(), value.size(), kParse)) return false;
    while (node.first_child()) node.remove_child(node.first_child());
    for (pugi::xml_node child : fragment.children()) node.append_copy(child);
    return true;
  }
  SetText(node, value);
  return true;
}

// Gives the GML in the definition's own spatial reference. A missing and an empty element look the
// same to the caller: both are "".
std::string RPDefDocument::Footprint() const {
  if (!document_) return "";
  return InnerMarkup(document_->select_node("//RPDef").node().child("Footprint"));
}

bool RPDefDocument::SetFootprint(const std::string& gml) {
  if (!document_) return false;
  pugi::xml_document fragment;
  // An empty string skips the parse and simply clears the element, which Validate relies on to
  // have a footprint computed again. Other text must parse before the old geometry is removed.
  if (!gml.empty() && !fragment.load_buffer(gml.data(), gml.size(), kParse)) return false;
  pugi::xml_node node = Child(document_->select_node("//RPDef").node(), "Footprint");
  while (node.first_child()) node.remove_child(node.first_child());
  for (pugi::xml_node child : fragment.children()) node.append_copy(child);
  return true;
}

std::string RPDefDocument::Seamline() const {
  if (!document_) return "";
  return InnerMarkup(document_->select_node("//RPDef").node().child("Seamline"));
}

// Keeps the same order as SetFootprint: parse first, then replace, with an empty string clearing
// the seamline.
bool RPDefDocument::SetSeamline(const std::string& gml) {
  if (!document_) return false;
  pugi::xml_document fragment;
  if (!gml.empty() && !fragment.load_buffer(gml.data(), gml.size(), kParse)) return false;
  pugi::xml_node node = Child(document_->select_node("//RPDef").node(), "Seamline");
  while (node.first_child()) node.remove_child(node.first_child());
  for (pugi::xml_node child : fragment.children()) node.append_copy(child);
  return true;
}

// Gives the decoded text of the Prj element, ready to build a spatial reference from, where
// GetGroupProperty gives the markup around it.
std::string RPDefDocument::ProjectionText() const {
  if (!document_) return "";
  const pugi::xml_node node = document_->select_node("//RPDef").node().child("GroupProperties");
  return Trim(node.child("Srs").child("Prj").text().get());
}

// Searches the serialised text, so a marker is found in element text and attribute values alike.
bool RPDefDocument::UsesVariables() const { return GetXml().find("${") != std::string::npos; }

// ---- Raster description -----------------------------------------------------------------------

namespace {

// Masks above this many pixels are traced at a reduced resolution.
constexpr double kMaxMaskPixels = 16.0 * 1024 * 1024;
// Outline vertices of a sensor model's image are at most this many pixels apart before mapping.
constexpr double kSensorEdgeStep = 16.0;

// Maps an image position (pixel corners: 0, 0 is the upper-left corner) to the map.
using PixelToMap = std::function<bool(double col, double row, double& x, double& y)>;

// A number of a property text, with a dot whatever the locale ("" or text that does not read:
// none).
std::optional<double> OptionalNumber(const std::string& text) {
  const std::string t = Trim(text);
  double value = 0;
  const auto [end, code] = std::from_chars(t.data(), t.data() + t.size(), value);
  // from_chars accepts "inf" and "nan", so the finite test is needed to keep them from becoming
  // thresholds.
  if (t.empty() || code != std::errc() || end != t.data() + t.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// The valid-pixel mask, every step-th pixel and row: 1 where any band differs from its no-data
// value and lies within the radiometry's bounds (without bounds, a raster without a no-data value
// is valid everywhere).
bool ValidMask(GDALDatasetH ds, int32_t cols, int32_t rows, int32_t bands, int32_t step,
               const Radiometry& radiometry, std::vector<uint8_t>& mask, int& w, int& h) {
  // The mask size is rounded down but kept at 1 or more, so a raster narrower than the step still
  // has a column: 5000 columns at step 3 give 1666.
  w = std::max(1, cols / step);
  h = std::max(1, rows / step);
  mask.assign(static_cast<size_t>(w) * h, 0);
  std::vector<double> line(static_cast<size_t>(w));
  // Once a threshold is given, the pixels must be read even where a band has no no-data value, so
  // the shortcut below is closed to that case.
  const bool bounded = radiometry.minValue || radiometry.maxValue;
  // One band without a no-data value is enough to make all positions valid, because a pixel counts
  // as soon as a single band holds data. The mask is then filled without reading pixels.
  for (int32_t b = 1; b <= bands && !bounded && !radiometry.noData; ++b) {
    int has = 0;
    (void)GDALGetRasterNoDataValue(GDALGetRasterBand(ds, b), &has);
    if (!has) {
      std::fill(mask.begin(), mask.end(), 1);
      return true;
    }
  }
  // A missing bound becomes an infinity, so the test in the pixel loop needs no special case for
  // it.
  const double low = radiometry.minValue.value_or(-HUGE_VAL);
  const double high = radiometry.maxValue.value_or(HUGE_VAL);
  for (int row = 0; row < h; ++row) {
    for (int32_t b = 1; b <= bands; ++b) {
      GDALRasterBandH band = GDALGetRasterBand(ds, b);
      int has = 0;
      double noData = GDALGetRasterNoDataValue(band, &has);
      // A no-data value given by the caller takes the place of the band's own for each band.
      if (radiometry.noData) has = 1, noData = *radiometry.noData;
      // NaN equals nothing, so with no value to exclude the comparison below never matches; pixels
      // that are NaN are dropped by their own test.
      if (!has) noData = std::nan("");
      CPLPushErrorHandler(CPLQuietErrorHandler);
      // GDAL shrinks the full width and up to step rows into one line of w values. The height is
      // cut at the bottom edge: with 2 rows and step 3 there is a single mask row, and it reads 2
      // rows, not 3.
      const CPLErr read =
          GDALRasterIO(band, GF_Read, 0, std::min(rows - 1, row * step), cols,
                       std::min(step, rows - row * step), line.data(), w, 1, GDT_Float64, 0, 0);
      // Popped before the result is looked at, so that the early return leaves GDAL's stack of
      // error handlers balanced.
      CPLPopErrorHandler();
      if (read != CE_None) return false;
      uint8_t* out = mask.data() + static_cast<size_t>(row) * w;
      for (int c = 0; c < w; ++c) {
        const double v = line[static_cast<size_t>(c)];
        // A failing pixel is skipped, not set to 0, so a position marked by an earlier band stays
        // valid: the mask is the union over the bands.
        if (v == noData || std::isnan(v) || v < low || v > high) continue;
        out[c] = 1;
      }
    }
  }
  return true;
}

// The outline of the mask's valid pixels in image positions (pixel corners), traced around the
// largest valid region and simplified within half a mask pixel; empty when none is valid.
Ring TraceOutline(const std::vector<uint8_t>& mask, int w, int h, int32_t step) {
  if (std::find(mask.begin(), mask.end(), 1) == mask.end()) return {};
  Ring ring;
  // A mask without a gap has its own rectangle as outline, so the detour through a vector layer is
  // saved for the commonest shape.
  if (std::find(mask.begin(), mask.end(), 0) == mask.end()) {
    ring = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  } else {
    // The mask goes into a raster held in memory because GDALPolygonize reads from a band. No
    // geotransform is set on it, so the polygons come back in mask columns and rows.
    GDALDatasetH raster = GDALCreate(GDALGetDriverByName("MEM"), "", w, h, 1, GDT_Byte, nullptr);
    GDALDatasetH vector =
        GDALCreate(GDALGetDriverByName("Memory"), "", 0, 0, 0, GDT_Unknown, nullptr);
    if (raster == nullptr || vector == nullptr) {
      if (raster) GDALClose(raster);
      if (vector) GDALClose(vector);
      return {};
    }
    GDALRasterBandH band = GDALGetRasterBand(raster, 1);
    // The cast is needed by GDAL's signature alone; a write operation reads from the buffer and
    // does not change it.
    if (GDALRasterIO(band, GF_Write, 0, 0, w, h, const_cast<uint8_t*>(mask.data()), w, h, GDT_Byte,
                     0, 0) != CE_None) {
      GDALClose(vector);
      GDALClose(raster);
      return {};
    }
    OGRLayerH layer = GDALDatasetCreateLayer(vector, "valid", nullptr, wkbPolygon, nullptr);
    // This field gets index 0, which is the index handed to GDALPolygonize for the pixel value.
    // GDAL copies the definition, so it is destroyed here.
    OGRFieldDefnH field = OGR_Fld_Create("v", OFTInteger);
    (void)OGR_L_CreateField(layer, field, TRUE);
    OGR_Fld_Destroy(field);
    // The band also serves as its own mask, so pixels of 0 yield no polygon and the search below
    // sees valid regions only.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    (void)GDALPolygonize(band, band, layer, 0, nullptr, nullptr, nullptr);
    CPLPopErrorHandler();
    OGRGeometryH best = nullptr;
    double bestArea = 0;
    OGR_L_ResetReading(layer);
    for (OGRFeatureH f = OGR_L_GetNextFeature(layer); f != nullptr;
         f = OGR_L_GetNextFeature(layer)) {
      OGRGeometryH g = OGR_F_GetGeometryRef(f);
      const double area = g != nullptr ? OGR_G_Area(g) : 0;
      // Strictly greater, so of two regions of equal size the first one found is kept, and a
      // feature without geometry, with area 0, cannot win.
      if (area > bestArea) {
        if (best != nullptr) OGR_G_DestroyGeometry(best);
        // The geometry belongs to its feature, which is destroyed at the end of this pass, so the
        // winner has to be cloned.
        best = OGR_G_Clone(g);
        bestArea = area;
      }
      OGR_F_Destroy(f);
    }
    if (best != nullptr) {
      // The traced line follows pixel edges in steps; half a mask pixel of tolerance smooths
      // slanted borders. If simplifying fails, the traced shape itself is used.
      OGRGeometryH simple = OGR_G_SimplifyPreserveTopology(best, 0.5);
      OGRGeometryH use = simple != nullptr ? simple : best;
      // Ring 0 is the exterior, so holes in the valid region do not reach the outline. The handle
      // belongs to the polygon and must be read before that is destroyed.
      OGRGeometryH outer = OGR_G_GetGeometryRef(use, 0);
      for (int i = 0; outer != nullptr && i < OGR_G_GetPointCount(outer); ++i) {
        ring.emplace_back(OGR_G_GetX(outer, i), OGR_G_GetY(outer, i));
      }
      if (simple != nullptr) OGR_G_DestroyGeometry(simple);
      OGR_G_DestroyGeometry(best);
    }
    GDALClose(vector);
    GDALClose(raster);
  }
  // The closing vertex is removed for the steps below: a rotation would leave the duplicate in the
  // middle of the ring. It is added again at the end.
  if (ring.size() > 1 && ring.front() == ring.back()) ring.pop_back();
  if (ring.size() < 3) return {};
  // Clockwise as the image is seen (rows down), starting at the upper-left vertex.
  double area = 0;
  // Sums twice the signed area. With rows counted downwards a ring seen as clockwise is positive:
  // (0,0), (2,0), (2,1), (0,1) gives 0 + 2 + 2 + 0 = 4 and is kept, while a negative sum is
  // reversed.
  for (size_t i = 0; i < ring.size(); ++i) {
    const auto& a = ring[i];
    const auto& b = ring[(i + 1) % ring.size()];
    area += a.first * b.second - b.first * a.second;
  }
  if (area < 0) std::reverse(ring.begin(), ring.end());
  // The smallest row wins, then the smallest column, which gives the same starting vertex however
  // the tracer began.
  const auto first = std::min_element(ring.begin(), ring.end(), [](const auto& a, const auto& b) {
    return a.second != b.second ? a.second < b.second : a.first < b.first;
  });
  std::rotate(ring.begin(), first, ring.end());
  // Back from mask cells to raster pixels: at step 2 the mask corner (10,3) becomes (20,6).
  for (auto& [x, y] : ring) {
    x *= step;
    y *= step;
  }
  ring.push_back(ring.front());
  return ring;
}

// The ring in map coordinates; edges are first cut into pieces of at most maxStep pixels (0: the
// vertices alone). False when a position does not map.
bool MapRing(const Ring& pixels, const PixelToMap& map, double maxStep, Ring& out) {
  out.clear();
  for (size_t i = 0; i < pixels.size(); ++i) {
    const auto& a = pixels[i];
    int pieces = 1;
    if (maxStep > 0 && i + 1 < pixels.size()) {
      const auto& b = pixels[i + 1];
      // A diagonal edge counts by its true length: 100 pixels at a maximum step of 16 give 6.25,
      // so 7 pieces of about 14.3 pixels.
      pieces = std::max(1, static_cast<int>(std::ceil(
                               std::hypot(b.first - a.first, b.second - a.second) / maxStep)));
    }
    for (int k = 0; k < pieces; ++k) {
      if (i + 1 == pixels.size() && k > 0) break;
      const double t = static_cast<double>(k) / pieces;
      // Each edge emits its start and the inner points but not its end, which the next vertex
      // emits. The last vertex has no edge and emits itself once, so a closed ring stays closed
      // without doubled points.
      const auto& b = i + 1 < pixels.size() ? pixels[i + 1] : a;
      double x = 0, y = 0;
      // Positions are interpolated in the image and mapped afterwards, so the added points follow
      // the curve a sensor model makes of a straight image edge.
      if (!map(a.first + t * (b.first - a.first), a.second + t * (b.second - a.second), x, y)) {
        return false;
      }
      out.emplace_back(x, y);
    }
  }
  return true;
}

// The date of a metadata text beginning with a year, month and day ("2021:06:30 10:00:00",
// "2021-06-30T10:00:00Z") as YYYYMMDD; empty for any other text.
std::string DateNumber(const char* text) {
  if (text == nullptr) return "";
  std::string digits;
  // Collects digits across the listed separators and stops at 8 or at another character.
  // "2021:06:30 10:00:00" gives 20210630 before the time is reached.
  for (const char* c = text; *c != '\0' && digits.size() < 8; ++c) {
    if (std::isdigit(static_cast<unsigned char>(*c))) {
      digits.push_back(*c);
    } else if (*c != ':' && *c != '-' && *c != '/' && *c != ' ') {
      break;
    }
  }
  if (digits.size() != 8) return "";
  // The range check also catches texts in another order: "30/06/2021" collects 30062021, whose
  // month would be 20, so the result is empty. The day is tested against 31 whatever the month.
  const int month = std::stoi(digits.substr(4, 2)), day = std::stoi(digits.substr(6, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 ? digits : "";
}

}  // namespace

// Whether the first and last rows of the first and last bands read: a file cut short opens from
// its header but fails there. The reason GDAL gives in *why otherwise.
bool EdgeRowsReadable(GDALDatasetH ds, std::string* why) {
  // Reads four rows at most, which is cheap even for a huge raster. The values are converted to
  // bytes and thrown away; only the success of the read counts.
  const int cols = GDALGetRasterXSize(ds), rows = GDALGetRasterYSize(ds);
  std::vector<uint8_t> row(static_cast<size_t>(cols));
  CPLPushErrorHandler(CPLQuietErrorHandler);
  // Clears an earlier message, so that the text fetched after a failure belongs to this read.
  CPLErrorReset();
  bool readable = true;
  for (const int band : {1, GDALGetRasterCount(ds)}) {
    for (const int y : {0, rows - 1}) {
      // After the first failure the remaining reads are skipped, which keeps the reason of that
      // failure in place.
      if (readable && GDALRasterIO(GDALGetRasterBand(ds, band), GF_Read, 0, y, cols, 1, row.data(),
                                   cols, 1, GDT_Byte, 0, 0) != CE_None) {
        readable = false;
        *why = CPLGetLastErrorMsg();
        if (why->empty()) *why = "row " + std::to_string(y) + " of band " + std::to_string(band);
      }
    }
  }
  CPLPopErrorHandler();
  return readable;
}

// Fills the description in stages, each needing the one before: opening and edge rows, format and
// metadata, the mapping to the ground, pixel size and extent, then the outline of valid pixels. On
// false the description may be partly filled. On true it may still lack a spatial reference or
// valid pixels, and callers that need them must check. A null radiometry sets no bounds.
bool DescribeRaster(const std::string& path, RasterDescription& d, std::string* error,
                    const Radiometry* radiometry) {
  // Registration and the option below are settings of the whole process; the flag runs them once
  // even when several threads describe their first raster together.
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    // Sidecar files are looked for one by one instead of listing the raster's folder at every
    // open: a folder of many rasters would otherwise be read whole for each of them.
    if (CPLGetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", nullptr) == nullptr) {
      CPLSetConfigOption("GDAL_DISABLE_READDIR_ON_OPEN", "TRUE");
    }
  });
  // A reused description must not carry values over from an earlier raster.
  d = RasterDescription();
  d.source = path;
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpen(Platform::ToOsPath(path).c_str(), GA_ReadOnly);
  CPLPopErrorHandler();
  if (!ds) return fail("The raster '" + path + "' could not be opened.");
  // Closes the dataset on each way out, the many early failures included.
  struct Closer {
    GDALDatasetH ds;
    ~Closer() { GDALClose(ds); }
  } closer{ds};
  GDALDriverH driver = GDALGetDatasetDriver(ds);
  d.format = driver ? GDALGetDriverShortName(driver) : "";
  d.cols = GDALGetRasterXSize(ds);
  d.rows = GDALGetRasterYSize(ds);
  d.bands = GDALGetRasterCount(ds);
  // The later steps take band 1 for granted and divide by sizes derived from the columns and rows.
  if (d.cols < 1 || d.rows < 1 || d.bands < 1) {
    return fail("The raster '" + path + "' holds no pixels.");
  }
  if (std::string why; !EdgeRowsReadable(ds, &why)) {
    return fail("The raster '" + path + "' could not be read: " + why);
  }
  // Band 1 speaks for the whole raster in pixel type, bit depth and no-data value; the mask, in
  // contrast, looks at each band.
  GDALRasterBandH first = GDALGetRasterBand(ds, 1);
  const GDALDataType type = GDALGetRasterDataType(first);
  d.pixelType = PixelTypeName(type);
  d.bitDepth = GDALGetDataTypeSizeBits(type);
  int has = 0;
  const double noData = GDALGetRasterNoDataValue(first, &has);
  d.hasNoData = has != 0;
  d.noData = noData;
  // The TIFF date tag is tried first, then the IMD metadata domain. When neither holds a date that
  // reads, the field stays empty and the raster is still accepted.
  d.acquisitionDate = DateNumber(GDALGetMetadataItem(ds, "TIFFTAG_DATETIME", nullptr));
  if (d.acquisitionDate.empty()) {
    d.acquisitionDate = DateNumber(GDALGetMetadataItem(ds, "ACQUISITIONDATETIME", "IMD"));
  }

  double gt[6] = {0, 1, 0, 0, 0, 1};
  const bool hasTransform = GDALGetGeoTransform(ds, gt) == CE_None;
  const char* wkt = GDALGetProjectionRef(ds);
  // A reference that is absent or of unknown kind leaves the prj field empty, and the raster then
  // does not count as georeferenced by its transform.
  const Selv::SpatialReferencePtr srs = wkt && *wkt ? Selv::CreateSpatialReference(wkt) : nullptr;
  if (srs && !Selv::IsUnknown(srs)) d.prj = Selv::SrsUtility::ToString(srs);
  d.georeferenced = hasTransform && !d.prj.empty();
  // Without a transform an image of 100 rows maps its upper-left corner to (0,100) and its
  // lower-left corner to (0,0), so y still grows upwards as it does on a map.
  if (!hasTransform) {
    // Pixel space: x to the right, y downwards taken as upwards from the last row.
    gt[0] = 0, gt[1] = 1, gt[2] = 0, gt[3] = d.rows, gt[4] = 0, gt[5] = -1;
  }
  // Holds the coefficients by reference, so they must keep their values while it is in use. With
  // origin (500000, 4600000) and cells of 2 by -2, column 10 and row 5 give (500020, 4599990).
  PixelToMap map = [&gt](double col, double row, double& x, double& y) {
    x = gt[0] + col * gt[1] + row * gt[2];
    y = gt[3] + col * gt[4] + row * gt[5];
    return true;
  };
  double sensorStep = 0;
  std::unique_ptr<Ostrane::RpcGeoTransformer> sensor;
  // Reached when the transform or the reference is missing. If there is no valid sensor model
  // either, the raster keeps the pixel mapping and has no transformer markup.
  if (!d.georeferenced) {
    // A sensor model: WGS 84 through the RPC model, at the model's height offset.
    Ostrane::RpcMetadata model;
    if (Ostrane::ReadRpcMetadata(Platform::ToOsPath(path), model, nullptr)) {
      sensor = std::make_unique<Ostrane::RpcGeoTransformer>(model, "");
      if (sensor->IsValid()) {
        d.sensorModel = true;
        d.georeferenced = true;
        d.prj = Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:4326"));
        d.geoTransform = "<GeoTransform><Type>RPC</Type>" + Ostrane::RpcMetadataXml(model) +
                         "<AverageZ>" + Number(sensor->HeightOffset()) +
                         "</AverageZ></GeoTransform>";
        // The lambda keeps a plain pointer; the transformer is owned by the variable declared
        // outside this block, which lives as long as the mapping is called.
        Ostrane::RpcGeoTransformer* rpc = sensor.get();
        map = [rpc](double col, double row, double& x, double& y) {
          // Positions here count from pixel corners while the model is given pixel centres, so the
          // upper-left corner (0,0) is passed as (-0.5,-0.5).
          Pixmor::Point point{col - 0.5, row - 0.5, rpc->HeightOffset()};
          Ostrane::GeoTransPointSet set;
          set.count = 1;
          set.countRef = &set.count;
          set.points = &point;
          // The same set is input and output, so the point is overwritten with its ground
          // position. A result of 0 means it was not mapped, and the failure goes up through
          // MapRing to the caller.
          if (rpc->Inverse(&set, &set) == 0) return false;
          x = point.x;
          y = point.y;
          return true;
        };
        // Straight image edges become curves on the ground, so from here on rings are densified
        // before mapping; an affine mapping keeps edges straight and needs the corners only.
        sensorStep = kSensorEdgeStep;
      }
    }
  } else {
    // Seventeen significant digits are enough to bring each coefficient back to the same double.
    char text[512];
    std::snprintf(text, sizeof(text),
                  "<GeoTransform><Type>Affine</Type><Coefficients>%.17g %.17g %.17g %.17g %.17g "
                  "%.17g</Coefficients></GeoTransform>",
                  gt[0], gt[1], gt[2], gt[3], gt[4], gt[5]);
    d.geoTransform = text;
  }
  // Pixel size: the smaller of the two cell sizes at the middle of the raster.
  {
    // Maps the middle and its neighbours one column and one row on, then measures both distances:
    // cells 2 wide and 3 high give 2. For a sensor model the size is in degrees, as its reference
    // is geographic.
    double x0 = 0, y0 = 0, x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    const double c = d.cols / 2.0, r = d.rows / 2.0;
    if (!map(c, r, x0, y0) || !map(c + 1, r, x1, y1) || !map(c, r + 1, x2, y2)) {
      return fail("The raster '" + path + "' cannot be mapped to its spatial reference.");
    }
    d.pixelSize = std::min(std::hypot(x1 - x0, y1 - y0), std::hypot(x2 - x0, y2 - y0));
  }
  d.coarsestPixelSize = d.pixelSize;
  {
    GDALRasterBandH band = GDALGetRasterBand(ds, 1);
    const int overviews = band != nullptr ? GDALGetOverviewCount(band) : 0;
    // The last overview is taken as the coarsest. With 10000 columns and a last overview of 625,
    // the coarsest pixel size is 16 times the raster's own.
    GDALRasterBandH coarsest = overviews > 0 ? GDALGetOverview(band, overviews - 1) : nullptr;
    const int columns = coarsest != nullptr ? GDALGetRasterBandXSize(coarsest) : 0;
    if (columns > 0 && columns < d.cols) {
      d.coarsestPixelSize = d.pixelSize * static_cast<double>(d.cols) / columns;
    }
  }
  Ring whole;
  // The extent comes from the mapped border rather than from two corners, so it also holds for
  // rotated rasters and for the curved edges of a sensor model.
  if (!MapRing({{0, 0}, {d.cols, 0}, {d.cols, d.rows}, {0, d.rows}, {0, 0}}, map, sensorStep,
               whole)) {
    return fail("The raster '" + path + "' cannot be mapped to its spatial reference.");
  }
  d.xMin = d.xMax = whole[0].first;
  d.yMin = d.yMax = whole[0].second;
  for (const auto& [x, y] : whole) {
    d.xMin = std::min(d.xMin, x), d.xMax = std::max(d.xMax, x);
    d.yMin = std::min(d.yMin, y), d.yMax = std::max(d.yMax, y);
  }

  // Multiplied as doubles because the product may pass the range of a 32-bit integer. At 50000 by
  // 50000 pixels the ratio to the limit is about 149, its root about 12.2, and the step becomes
  // 13.
  const double pixels = static_cast<double>(d.cols) * d.rows;
  const int32_t step = pixels > kMaxMaskPixels
                           ? static_cast<int32_t>(std::ceil(std::sqrt(pixels / kMaxMaskPixels)))
                           : 1;
  std::vector<uint8_t> mask;
  int w = 0, h = 0;
  if (!ValidMask(ds, d.cols, d.rows, d.bands, step, radiometry ? *radiometry : Radiometry{}, mask,
                 w, h)) {
    return fail("The raster '" + path + "' could not be read.");
  }
  // An empty outline is not a failure here: the ring stays empty, the generator then writes no
  // traced footprint, and the validator reports the lack of valid pixels itself.
  const Ring outline = TraceOutline(mask, w, h, step);
  if (!outline.empty() && !MapRing(outline, map, sensorStep, d.validRing)) {
    return fail("The raster '" + path + "' cannot be mapped to its spatial reference.");
  }
  return true;
}

// ---- Generators -------------------------------------------------------------------------------

namespace {

// The orthorectification properties a generator writes into each raster's "Ortho" process.
const char* const kOrthoProperties[] = {"SamplingMethod", "TerrainType",   "FixedZValue",
                                        "DEMSourceID",    "AnchorSpacing", "MinGridSpacing",
                                        "MaxNumCells"};

// Builds the whole document in memory and returns its text. The child elements written here are
// the ones the validator later looks up by name, so a renamed element has to be changed in both
// places.
std::string BuildDefinition(const RasterDescription& d, const std::string& generatorName,
                            const std::string& shapeGml,
                            const std::map<std::string, std::string>& generatorProperties) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("RPDef");
  pugi::xml_node group = root.append_child("GroupProperties");
  // Folders are cut at either kind of slash and the last extension is dropped: "a.b.tif" gives
  // "a.b". A name that starts with its only dot is kept whole.
  std::string name = d.source;
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  // The raster's own range of pixel sizes: from its pixels to its coarsest own overview.
  const double hi = d.coarsestPixelSize > d.pixelSize ? d.coarsestPixelSize : d.pixelSize;
  const std::pair<const char*, std::string> properties[] = {
      {GroupProperty::Name, name},
      {GroupProperty::LoPixelSize, Number(d.pixelSize)},
      {GroupProperty::HiPixelSize, Number(hi)},
      {GroupProperty::GeneratorName, generatorName},
      {GroupProperty::StatusId, "0"},
      {GroupProperty::StatusMsg, ""},
      {GroupProperty::SeamlineType, ""},
      {GroupProperty::FeatherWidth, ""},
      {GroupProperty::FeatherWidthUnit, ""}};
  for (const auto& [key, value] : properties) SetText(group.append_child(key), value);
  SetText(group.append_child("Srs").append_child("Prj"), d.prj);
  // A shape given with the entry replaces the outline traced from the pixels.
  const std::string footprint = shapeGml.empty() ? RingsToGml({d.validRing}) : shapeGml;
  pugi::xml_document fragment;
  pugi::xml_node footprintNode = root.append_child("Footprint");
  pugi::xml_node seamlineNode = root.append_child("Seamline");
  // The seamline starts as a copy of the footprint. A shape that does not parse leaves both
  // elements present but empty.
  if (!footprint.empty() && fragment.load_string(footprint.c_str(), kParse)) {
    for (pugi::xml_node child : fragment.children()) {
      footprintNode.append_copy(child);
      seamlineNode.append_copy(child);
    }
  }
  pugi::xml_node raster = root.append_child("Rasters").append_child("Raster");
  // The group's one raster: entry 0, a primary raster.
  const std::pair<const char*, std::string> fields[] = {
      {"Id", "0"},
      {"Source", d.source},
      {"DerivationMethod", Derivation::Derivation_Primary},
      {"FormatName", d.format},
      {"Cols", std::to_string(d.cols)},
      {"Rows", std::to_string(d.rows)},
      {"NBands", std::to_string(d.bands)},
      {"PixelType", d.pixelType},
      {"BitDepth", std::to_string(d.bitDepth)},
      {"NoData", d.hasNoData ? Number(d.noData) : std::string()},
      {"PixelSize", Number(d.pixelSize)},
      {"XMin", Number(d.xMin)},
      {"YMin", Number(d.yMin)},
      {"XMax", Number(d.xMax)},
      {"YMax", Number(d.yMax)}};
  for (const auto& [key, value] : fields) SetText(raster.append_child(key), value);
  // The date is written for scenes alone, and the element is there even when no date was found.
  if (generatorName == "Scene") SetText(raster.append_child("AcqDate"), d.acquisitionDate);
  // The raster's own transformer (map to image); the host puts the change of spatial reference
  // in front of it.
  pugi::xml_document transform;
  // Leaves out the element altogether for a raster that has neither a usable transform nor a
  // sensor model.
  if (!d.geoTransform.empty() && transform.load_string(d.geoTransform.c_str(), kParse)) {
    raster.append_child("GeoTransforms").append_copy(transform.document_element());
  }
  // The processes are written in this order: the raster itself, the no-data step when band 1 has
  // such a value, and the orthorectification last.
  pugi::xml_node processes = raster.append_child("Processes");
  SetText(processes.append_child("Process").append_child("Name"), "Raster");
  if (d.hasNoData) SetText(processes.append_child("Process").append_child("Name"), "NoData");
  pugi::xml_node ortho = processes.append_child("Process");
  SetText(ortho.append_child("Name"), "Ortho");
  // Starting values that the generator's properties may replace; a sensor model gets the average
  // height of its own model as terrain.
  std::map<std::string, std::string> chosen = {
      {"SamplingMethod", "UserDefined"}, {"TerrainType", d.sensorModel ? "AverageZ" : "FixedZ"}};
  for (const char* name : kOrthoProperties) {
    const auto given = generatorProperties.find(name);
    // A blank property counts as not given, so it does not wipe out a starting value.
    if (given != generatorProperties.end() && !Trim(given->second).empty()) {
      chosen[name] = Trim(given->second);
    }
  }
  // Naming an elevation source implies using it: DEMSourceID alone changes the terrain type to
  // "DEM". A TerrainType property that is present, even blank, prevents this.
  if (chosen.count("DEMSourceID") != 0 && generatorProperties.count("TerrainType") == 0) {
    chosen["TerrainType"] = "DEM";
  }
  // Writes in the order of the property table, not in the map's alphabetical order, and leaves out
  // what has no value.
  for (const char* name : kOrthoProperties) {
    const auto value = chosen.find(name);
    if (value != chosen.end()) SetText(ortho.append_child(name), value->second);
  }
  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

// Generates definitions for one raster type. The properties belong to the generator and apply to
// all entries of a Generate call; what differs per raster travels in the entry.
class RasterGenerator : public IRPDefGenerator {
 public:
  explicit RasterGenerator(std::string name) : name_(std::move(name)) {
    if (name_ == "Scene") {
      // Describes fields that BuildDefinition writes as elements of a scene's raster, so the two
      // should stay in step. It is an ordinary property and can be replaced through SetProperty.
      properties_["MetadataTPDef"] =
          "<TablePropertiesDefinition><Fields>"
          "<Field><Property Index=\"0\">Cols</Property><Property Index=\"1\">Integer</Property>"
          "<Property Index=\"2\">10</Property><Property Index=\"19\">Metadata</Property></Field>"
          "<Field><Property Index=\"0\">Rows</Property><Property Index=\"1\">Integer</Property>"
          "<Property Index=\"2\">10</Property><Property Index=\"19\">Metadata</Property></Field>"
          "<Field><Property Index=\"0\">PixelType</Property><Property Index=\"1\">String</Property>"
          "<Property Index=\"2\">10</Property><Property Index=\"19\">Metadata</Property></Field>"
          "<Field><Property Index=\"0\">AcqDate</Property><Property Index=\"1\">Integer</Property>"
          "<Property Index=\"2\">10</Property><Property Index=\"19\">Metadata</Property></Field>"
          "</Fields></TablePropertiesDefinition>";
    }
  }
  const std::string& Name() const override { return name_; }
  std::string GetProperty(const std::string& name) const override {
    const auto it = properties_.find(name);
    return it == properties_.end() ? std::string() : it->second;
  }
  bool SetProperty(const std::string& name, const std::string& value) override {
    if (name.empty()) return false;
    // Stored before the parameters are parsed, so the raw text can be read back even when the
    // parse below makes the call return false.
    properties_[name] = value;
    // The process parameters of a command carry the orthorectification properties as elements:
    // <ProcessParameters><DEMSourceID>Terrain</DEMSourceID></ProcessParameters>.
    if (name == "ProcessParameters" && !Trim(value).empty()) {
      pugi::xml_document document;
      if (!document.load_buffer(value.data(), value.size(), kParse)) return false;
      for (const pugi::xml_node child : document.document_element().children()) {
        for (const char* key : kOrthoProperties) {
          // Element names are compared with regard to case, and elements outside the table are
          // passed over without an error. Later calls overwrite earlier values, whichever way they
          // were set.
          if (std::strcmp(child.name(), key) == 0) properties_[key] = Trim(child.text().get());
        }
      }
    }
    return true;
  }
  // Works through all entries even after a failure and reports each one in its own status, so
  // false means that at least one failed while the others may hold a finished definition.
  bool Generate(std::vector<RPDefEntry>& entries) override {
    bool all = true;
    for (RPDefEntry& entry : entries) {
      // A disabled entry keeps its previous definition and status and does not affect the result.
      if (!entry.Enabled) continue;
      RasterDescription description;
      std::string error;
      if (Trim(entry.SourceItem).empty()) {
        entry.Status = "The raster source is empty.";
        all = false;
        continue;
      }
      if (!DescribeRaster(Trim(entry.SourceItem), description, &error)) {
        entry.Status = error;
        // A definition from an earlier run must not stay beside the status of a raster that can no
        // longer be read.
        entry.RPDefXml.clear();
        all = false;
        continue;
      }
      const auto shape = entry.EntryProperty.find("RPDefGen_RasterShape");
      // The raster is described without radiometry bounds, so the outline follows the no-data
      // values alone unless the entry brings its own shape.
      entry.RPDefXml = BuildDefinition(
          description, name_, shape == entry.EntryProperty.end() ? "" : shape->second, properties_);
      entry.Status.clear();
    }
    return all;
  }

 private:
  std::string name_;
  std::map<std::string, std::string> properties_;
};

}  // namespace

// Checks for a blank path and remembers it; the service definition itself is not opened here.
bool RPDefGeneratorFactory::Init(const std::string& serviceDefinitionPath) {
  if (Trim(serviceDefinitionPath).empty()) {
    status_ = "No service definition was given to the raster definition generators.";
    return false;
  }
  definitionPath_ = serviceDefinitionPath;
  status_.clear();
  return true;
}

// Lists only the types built by RasterGenerator. The tile types are not listed although
// GetGenerator hands out generators for them.
std::vector<std::string> RPDefGeneratorFactory::RasterTypes() { return {"Raster", "Scene"}; }

std::unique_ptr<IRPDefGenerator> RPDefGeneratorFactory::GetGenerator(
    const std::string& rasterType) {
  // The tile generators are asked first and answer null for a type that is not theirs, which lets
  // the search go on below. The caller owns the generator returned.
  if (std::unique_ptr<IRPDefGenerator> tiles = CreateTileGenerator(rasterType)) {
    status_.clear();
    return tiles;
  }
  for (const std::string& known : RasterTypes()) {
    // Compared with regard to case: "scene" is not found and ends in the status message.
    if (known == rasterType) {
      status_.clear();
      return std::make_unique<RasterGenerator>(known);
    }
  }
  status_ = "No raster definition generator is known for the raster type '" + rasterType + "'.";
  return nullptr;
}

// ---- Validator --------------------------------------------------------------------------------

namespace {

// Checks one definition at a time against the service given to Init. Changes are made to a copy in
// memory, which callers fetch afterwards; the file is not written. Properties and variables stay
// set from one validation to the next.
class Validator : public IValidator {
 public:
  bool Init(const std::string& serviceDefinitionXml) override {
    items_.clear();
    // Withdrawn first, so a failed second Init leaves the validator refusing work instead of using
    // the former service.
    initialized_ = false;
    pugi::xml_document document;
    if (!document.load_buffer(serviceDefinitionXml.data(), serviceDefinitionXml.size(), kParse)) {
      Add(ValidatorStatus::NotInitialized, "The service definition is not XML.");
      return false;
    }
    const pugi::xml_node prj =
        document.select_node("//Veldra/ImageServiceDefinition/Definition/Srs/Prj").node();
    servicePrj_ = Trim(prj.text().get());
    serviceSrs_ =
        servicePrj_.empty() ? nullptr : Selv::SrsUtility::CreateSpatialReference(servicePrj_);
    if (!serviceSrs_) {
      Add(ValidatorStatus::NotInitialized, "The service has no spatial reference.");
      return false;
    }
    initialized_ = true;
    return true;
  }
  bool SetProperty(const std::string& name, const std::string& value) override {
    if (name.empty()) return false;
    properties_[name] = value;
    return true;
  }
  std::string GetProperty(const std::string& name) const override {
    const auto it = properties_.find(name);
    return it == properties_.end() ? std::string() : it->second;
  }
  // Replaces the whole set instead of adding to it.
  bool SetVariables(const std::map<std::string, std::string>& variables) override {
    variables_ = variables;
    return true;
  }
  // Null unless the last validation succeeded. The document belongs to the validator and is
  // replaced by the next Validate, so callers must take what they need before that.
  RPDefDocument* GetUpdatedRasterDocument() override { return updated_ ? &document_ : nullptr; }
  std::string GetTransformedFootprint() const override { return footprint_; }
  std::string GetTransformedSeamline() const override { return seamline_; }
  const std::vector<std::pair<int32_t, std::string>>& StatusItems() const override {
    return items_;
  }

  // Returns 0, or -1 with one status item for the first problem met. The order matters: variables
  // are filled in before nodes are looked up, the rasters are measured before a footprint can be
  // computed from them, and shapes are cleaned in the definition's reference before they are moved
  // to the service's.
  int Validate(const std::string& rpdefPath) override {
    items_.clear();
    updated_ = false;
    footprint_.clear();
    seamline_.clear();
    if (!initialized_)
      return Fail(ValidatorStatus::NotInitialized, "The validator is not initialised.");
    document_ = RPDefDocument();
    if (!document_.Open(rpdefPath)) return Fail(ValidatorStatus::CannotRead, document_.Error());
    // Variables are put in place only when asked to; the file itself keeps them.
    if (IsTrue(GetProperty("ResolveVariables")) && !variables_.empty()) {
      // Works on the serialised text so that markers are reached wherever they stand. This has to
      // come before the raster nodes are selected, because LoadXml replaces the tree they would
      // point into.
      std::string text = document_.GetXml();
      for (const auto& [name, value] : variables_) {
        const std::string token = "${" + name + "}";
        for (size_t at = text.find(token); at != std::string::npos;
             at = text.find(token, at + value.size())) {
          // Escaped because the value lands in XML text: a bare ampersand or angle bracket would
          // break the parse that follows.
          text.replace(at, token.size(), Escape(value));
        }
      }
      if (!document_.LoadXml(text)) return Fail(ValidatorStatus::CannotRead, document_.Error());
    }
    // The nodes selected from here on are used until the end of the method; the later setters edit
    // this tree in place and do not replace it.
    pugi::xml_document* xml = document_.Document();
    const pugi::xpath_node_set rasters = xml->select_nodes("//RPDef/Rasters/Raster");
    if (rasters.empty()) {
      return Fail(ValidatorStatus::NoRasters,
                  "The raster process definition '" + rpdefPath + "' names no raster.");
    }
    const bool fixPixelType = IsTrue(GetProperty("FixPixelType"));
    std::vector<Ring> valid, extents;
    std::string rasterPrj;
    double pixelSize = 0;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    bool tilesOnly = true;
    // A footprint by radiometry outlines the pixels that pass the thresholds given.
    std::optional<Radiometry> radiometry;
    if (IsTrue(GetProperty("ComputeFootprint")) &&
        IsTrue(GetProperty("ComputeFootprintByRadiometry"))) {
      // A threshold that is missing or does not read is left unset, and the band's own no-data
      // value then applies if the caller gave none.
      radiometry = Radiometry{OptionalNumber(GetProperty("ComputeFootprint_LutMinValue")),
                              OptionalNumber(GetProperty("ComputeFootprint_LutMaxValue")),
                              OptionalNumber(GetProperty("ComputeFootprint_NoData"))};
    }
    for (const pugi::xpath_node& node : rasters) {
      pugi::xml_node raster = node.node();
      // A tile the service makes later is described by its definition; its file is not there yet.
      if (IsTileDerivation(raster.child_value("DerivationMethod"))) continue;
      tilesOnly = false;
      const std::string source = Trim(raster.child("Source").text().get());
      RasterDescription d;
      std::string error;
      if (source.empty() ||
          !DescribeRaster(source, d, &error, radiometry ? &*radiometry : nullptr)) {
        return Fail(ValidatorStatus::RasterUnreadable,
                    error.empty() ? "The raster source is empty." : error);
      }
      if (!d.georeferenced) {
        return Fail(ValidatorStatus::NotGeoreferenced,
                    "The raster '" + source + "' is not georeferenced.");
      }
      if (d.validRing.empty()) {
        return Fail(ValidatorStatus::NoValidPixels,
                    "The raster '" + source + "' holds no valid pixels.");
      }
      // The measured values overwrite the stored ones in the updated document only.
      if (fixPixelType) {
        SetText(Child(raster, "PixelType"), d.pixelType);
        SetText(Child(raster, "BitDepth"), std::to_string(d.bitDepth));
        SetText(Child(raster, "NBands"), std::to_string(d.bands));
      }
      // The first measured raster supplies the reference for a definition that has none of its
      // own.
      if (rasterPrj.empty()) rasterPrj = d.prj;
      // Zero marks that no raster has been measured yet; after that the finest pixel wins, so 2
      // and 0.5 give 0.5.
      pixelSize = pixelSize == 0 ? d.pixelSize : std::min(pixelSize, d.pixelSize);
      valid.push_back(d.validRing);
      // Tests for the first measured raster, so it has to stay before the extent is added to the
      // list.
      if (extents.empty()) {
        xMin = d.xMin, yMin = d.yMin, xMax = d.xMax, yMax = d.yMax;
      } else {
        xMin = std::min(xMin, d.xMin), yMin = std::min(yMin, d.yMin);
        xMax = std::max(xMax, d.xMax), yMax = std::max(yMax, d.yMax);
      }
      extents.push_back({{d.xMin, d.yMin},
                         {d.xMin, d.yMax},
                         {d.xMax, d.yMax},
                         {d.xMax, d.yMin},
                         {d.xMin, d.yMin}});
    }
    // The definition's own reference rules; the rasters' when it has none.
    std::string prj = document_.ProjectionText();
    if (prj.empty()) {
      prj = rasterPrj;
      // Written back so that the updated document names the reference its footprint is in.
      document_.SetGroupProperty(GroupProperty::Srs, "<Prj>" + Escape(prj) + "</Prj>");
    }
    const Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(prj);
    if (!srs) {
      return Fail(ValidatorStatus::NotGeoreferenced,
                  "The raster process definition '" + rpdefPath + "' has no spatial reference.");
    }

    // A footprint asked for is computed again: from the valid pixels (radiometry) or from the
    // rasters' extents (geometry).
    const bool compute = IsTrue(GetProperty("ComputeFootprint")) && !tilesOnly;
    // Clearing it makes the emptiness tests below treat the footprint as missing and build and
    // store a new one.
    if (compute) document_.SetFootprint("");
    std::vector<Ring> footprint;
    if (Trim(document_.Footprint()).empty()) {
      // The extents serve only a footprint asked for by geometry. One that is merely missing, or
      // asked for by radiometry, is made from the outlines of valid pixels.
      footprint = !compute || IsTrue(GetProperty("ComputeFootprintByRadiometry")) ? valid : extents;
    } else if (!GmlToRings(document_.Footprint(), footprint)) {
      return Fail(ValidatorStatus::InvalidFootprint,
                  "The footprint of the definition does not read.");
    }
    // A newly made footprint goes through the cleaning in each case, while a stored one is changed
    // only on request.
    if (IsTrue(GetProperty("CleanFootprint")) || Trim(document_.Footprint()).empty()) {
      Selv::GeometryPtr polygon = ToPolygon(footprint);
      std::string error;
      Selv::GeometryPtr clean = Selv::Simplify(*polygon, &error);
      if (!clean || clean->IsEmpty()) {
        return Fail(ValidatorStatus::InvalidFootprint, "The footprint is not a valid polygon.");
      }
      footprint = FromPolygon(*clean);
      // Stored before the transformation below, so the document keeps its footprint in its own
      // reference.
      document_.SetFootprint(RingsToGml(footprint));
    }
    std::vector<Ring> seamline;
    // A missing seamline is allowed and simply stays empty; one that is present has to read.
    if (!Trim(document_.Seamline()).empty() && !GmlToRings(document_.Seamline(), seamline)) {
      return Fail(ValidatorStatus::InvalidFootprint,
                  "The seamline of the definition does not read.");
    }
    // Moves the local rings only. The getters therefore give shapes in the service's reference
    // while the document's own shapes stay as they were.
    if (!Transform(footprint, prj) || !Transform(seamline, prj)) {
      return Fail(ValidatorStatus::TransformFailed,
                  "The footprint could not be transformed into the service's spatial reference.");
    }
    // Pixel sizes in the service's units: a pixel-sized step at the middle of the rasters, east
    // and north, measured in the service's reference (the smaller of the two, as a raster's pixel
    // size is the smaller of its cell sizes). This also holds between angular and linear units.
    double factor = 0;
    // Skipped when no raster was measured, and a factor that cannot be found leaves the pixel
    // sizes untouched without failing the validation.
    if (pixelSize > 0 &&
        ServiceUnitsPer(prj, (xMin + xMax) / 2, (yMin + yMax) / 2, pixelSize, factor)) {
      for (const char* name : {GroupProperty::LoPixelSize, GroupProperty::HiPixelSize}) {
        double value = 0;
        // Properties that are empty or hold no number are left alone. From feet to metres the
        // factor is 0.3048, so a size of 2 becomes 0.6096.
        if (ReadNumber(document_.GetGroupProperty(name), value)) {
          document_.SetGroupProperty(name, Number(value * factor));
        }
      }
      // Each raster entry is scaled with the same factor, tile entries included, so the sizes in
      // one document stay comparable.
      for (const pugi::xpath_node& node : rasters) {
        double value = 0;
        pugi::xml_node size = node.node().child("PixelSize");
        if (size && ReadNumber(Trim(size.text().get()), value))
          SetText(size, Number(value * factor));
      }
    }
    footprint_ = RingsToGml(footprint);
    seamline_ = RingsToGml(seamline);
    // Set last, so a validation that stops early does not expose a half-changed document.
    updated_ = true;
    return 0;
  }

 private:
  // Goes character by character, so the ampersand of an entity it has just written is not escaped
  // a second time.
  static std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '&')
        out += "&amp;";
      else if (c == '<')
        out += "&lt;";
      else if (c == '>')
        out += "&gt;";
      else
        out += c;
    }
    return out;
  }
  // Converts one ring at a time and keeps its point count. On failure earlier rings are already
  // converted, so the caller has to give up the whole set.
  bool Transform(std::vector<Ring>& rings, const std::string& prj) {
    for (Ring& ring : rings) {
      std::vector<Selv::Vertex> points;
      for (const auto& [x, y] : ring) points.push_back({x, y});
      if (!Selv::SrsUtility::ConvertSpatialReference(points, prj, servicePrj_)) return false;
      for (size_t i = 0; i < ring.size(); ++i) ring[i] = {points[i].x, points[i].y};
    }
    return true;
  }
  // Service units per unit of the reference prj at (x, y): the smaller of a step of the given
  // length east and north, measured in the service's reference, divided by the step.
  bool ServiceUnitsPer(const std::string& prj, double x, double y, double step, double& factor) {
    // The first point is the base of both distances. With a step of 10 feet and a service in
    // metres each distance is 3.048, so the factor is 0.3048.
    std::vector<Selv::Vertex> points = {{x, y}, {x + step, y}, {x, y + step}};
    if (!Selv::SrsUtility::ConvertSpatialReference(points, prj, servicePrj_)) return false;
    const double east = std::hypot(points[1].x - points[0].x, points[1].y - points[0].y);
    const double north = std::hypot(points[2].x - points[0].x, points[2].y - points[0].y);
    factor = std::min(east, north) / step;
    // Rejects a conversion that collapses the step or overflows, which would otherwise turn stored
    // pixel sizes into zero or infinity.
    return std::isfinite(factor) && factor > 0;
  }
  void Add(int32_t id, const std::string& message) { items_.emplace_back(id, message); }
  // Returns the failure code of Validate, so a check can report and leave in one statement.
  int Fail(int32_t id, const std::string& message) {
    Add(id, message);
    return -1;
  }

  bool initialized_ = false;
  std::string servicePrj_;
  Selv::SpatialReferencePtr serviceSrs_;
  std::map<std::string, std::string> properties_;
  // Keyed by the bare name, without the marker characters that surround it in the text.
  std::map<std::string, std::string> variables_;
  // The definition of the current validation, with its changes; GetUpdatedRasterDocument hands out
  // a pointer to it.
  RPDefDocument document_;
  bool updated_ = false;
  std::string footprint_;
  std::string seamline_;
  std::vector<std::pair<int32_t, std::string>> items_;
};

}  // namespace

// The validator returned refuses to validate until its Init has succeeded.
std::unique_ptr<IValidator> CreateValidator() { return std::make_unique<Validator>(); }

namespace {

// The lambda takes an unsigned char because tolower is undefined for the negative values a plain
// char may hold.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// "*" any run of characters, "?" one character; compared without regard to case.
bool Matches(const std::string& name, const std::string& pattern) {
  // Characters are compared exactly, so both arguments must already be in lower case, as
  // FindRasterItems passes them. star remembers the last asterisk and mark the position in the
  // name where its run currently ends.
  size_t n = 0, p = 0, star = std::string::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++n, ++p;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The asterisk first stands for an empty run; it grows only when the rest of the pattern
      // does not fit.
      star = p++, mark = n;
    } else if (star != std::string::npos) {
      // On a mismatch the last asterisk takes one more character and the rest is tried again. For
      // "a.b.tif" and "*.tif" its run grows from nothing to "a.b", after which ".tif" fits.
      p = star + 1, n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Asterisks at the end may stand for nothing; whatever else remains of the pattern means no
  // match.
  return p == pattern.size();
}

}  // namespace

// The list is emptied first, so after a failure it holds nothing from an earlier call. A folder
// without matching files is not an error: the result is then true with an empty list.
bool FindRasterItems(const std::string& addDataParameters, std::vector<RPDefEntry>* items,
                     std::string* error) {
  namespace fs = std::filesystem;
  items->clear();
  pugi::xml_document document;
  if (!document.load_string(addDataParameters.c_str())) {
    if (error) *error = "The add-data parameters are not an XML document.";
    return false;
  }
  // A missing element gives a null node, which has no sources, and so ends in the error about
  // sources below.
  const pugi::xml_node parameters = document.select_node("//AddDataParameters").node();
  std::vector<std::string> patterns;
  {
    std::string filter = parameters.child("Filter").text().get();
    // A filter that is missing or blank falls back to common raster extensions.
    if (filter.find_first_not_of(" \t\r\n") == std::string::npos) {
      filter = "*.tif;*.tiff;*.img;*.jp2";
    }
    std::stringstream parts(filter);
    std::string part;
    while (std::getline(parts, part, ';')) {
      const size_t first = part.find_first_not_of(" \t\r\n");
      if (first == std::string::npos) continue;
      // Put in lower case here and matched against names in lower case, so "*.TIF" also finds
      // "a.tif".
      patterns.push_back(Lower(part.substr(first, part.find_last_not_of(" \t\r\n") - first + 1)));
    }
  }
  const std::string recursiveText = Lower(parameters.child("Recursive").text().get());
  // Stricter than IsTrue: the text is not trimmed and "yes" does not count. A missing element
  // means the top folder only.
  const bool recursive = recursiveText == "true" || recursiveText == "1";
  std::vector<std::string> found;
  for (const pugi::xpath_node& node : parameters.select_nodes("Sources/Source")) {
    std::string source = node.node().text().get();
    const size_t first = source.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    source = source.substr(first, source.find_last_not_of(" \t\r\n") - first + 1);
    const fs::path path(Platform::ToOsPath(source));
    std::error_code code;
    // Whatever is not a folder is taken as named, without applying the filter or checking that it
    // exists; a bad source shows up later, when the raster is described.
    if (!fs::is_directory(path, code)) {
      found.push_back(source);
      continue;
    }
    const auto take = [&](const fs::directory_entry& entry) {
      std::error_code ignored;
      if (!entry.is_regular_file(ignored)) return;
      const std::string name = Lower(entry.path().filename().string());
      for (const std::string& pattern : patterns) {
        if (Matches(name, pattern)) {
          found.push_back(entry.path().string());
          // Leaves after the first fitting pattern, so a file that fits several is listed once.
          return;
        }
      }
    };
    if (recursive) {
      // With the error code a folder that cannot be opened yields no files instead of an
      // exception.
      for (const auto& entry : fs::recursive_directory_iterator(path, code)) take(entry);
    } else {
      for (const auto& entry : fs::directory_iterator(path, code)) take(entry);
    }
  }
  // Reports an error only when no source element exists.
  if (found.empty() && parameters.select_nodes("Sources/Source").empty()) {
    if (error) *error = "The add-data parameters name no source.";
    return false;
  }
  // Directory iteration has no fixed order; sorting makes the entries come out the same on each
  // run. A file named twice stays in the list twice.
  std::sort(found.begin(), found.end());
  for (const std::string& source : found) {
    RPDefEntry entry;
    entry.SourceItem = source;
    items->push_back(std::move(entry));
  }
  return true;
}

}  // namespace QUARLO::Veldra::RPDefGenerator
