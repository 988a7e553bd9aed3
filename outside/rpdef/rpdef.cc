/*
 * Builds raster process definitions as XML from GDAL rasters, edits them, and checks them against
 * the spatial reference of a service. The path starts at a generator obtained from the factory:
 * each enabled entry is described by opening its raster, and that description is written out as a
 * definition. The validator goes the other way: it loads a saved definition into a document
 * object, opens its rasters again with the same description step, settles the footprint and
 * converts the outlines into the service's reference. Rings of x,y pairs are the form shared by
 * the GML text, the geometry library and the raster description. A validator has to be initialised
 * with a service definition before it validates.
 */
#include "outside/rpdef/rpdef.h"

#include <gdal.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>

#include "outside/selvobjects/geometry.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "platform/base/os_path.h"

namespace QUARLO::Veldra::RPDefGenerator {
namespace {

// Every parse here passes this value, so whole definitions and small fragments are read alike and
// doctype declarations stay out of the tree. Fragment mode is not set, so pugixml reports an error
// for text without any element, the empty text included.
constexpr unsigned kParse = pugi::parse_default & ~pugi::parse_doctype;
using Ring = std::vector<std::pair<double, double>>;

// std::to_chars gives the shortest text that reads back as the same double, with a point whatever
// the locale is: 0.5 becomes "0.5". ReadNumber is the counterpart and must keep accepting this
// form, exponents included.
std::string Number(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The whole text must be one finite number. std::from_chars skips no leading blanks, so " 12",
// "12m" and "inf" all fail. On failure the value may already have been overwritten, so use it only
// after a true result.
bool ReadNumber(const std::string& text, double& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && std::isfinite(value);
}

std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  // The second search cannot miss, because a character that is not blank was found above.
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool IsTrue(const std::string& text) {
  std::string t = Trim(text);
  // std::tolower is undefined for negative values, hence the parameter of type unsigned char for
  // bytes above 127.
  std::transform(t.begin(), t.end(), t.begin(), [](unsigned char c) { return std::tolower(c); });
  return t == "true" || t == "1" || t == "yes";
}

// Raw format adds no indentation or line breaks, so the markup can be put into another document or
// compared with empty after trimming. A null node has no children and gives "".
std::string InnerMarkup(const pugi::xml_node& node) {
  std::ostringstream out;
  for (pugi::xml_node child : node.children()) child.print(out, "", pugi::format_raw);
  return out.str();
}

// Replaces everything below the node, child elements too, with one text node. Pass plain text:
// pugixml escapes it when the document is saved, and a value escaped beforehand would come out
// escaped twice.
void SetText(pugi::xml_node node, const std::string& value) {
  while (node.first_child()) node.remove_child(node.first_child());
  node.append_child(pugi::node_pcdata).set_value(value.c_str());
}

// Finds the first child of that name or appends one, so repeated setters reuse the same element
// instead of adding duplicates.
pugi::xml_node Child(pugi::xml_node parent, const char* name) {
  pugi::xml_node child = parent.child(name);
  return child ? child : parent.append_child(name);
}

// The result points into the given name, so it lives no longer than that. "gml:posList" gives
// "posList", and a name without a prefix comes back unchanged.
const char* LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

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

// Together with FromPolygon this carries rings into the geometry library and back, which Validate
// needs around Simplify. Empty rings are dropped in both directions, so the count of rings may
// shrink.
Selv::GeometryPtr ToPolygon(const std::vector<Ring>& rings) {
  std::vector<Selv::Ring> parts;
  for (const Ring& ring : rings) {
    Selv::Ring part;
    for (const auto& [x, y] : ring) part.push_back({x, y});
    if (!part.empty()) parts.push_back(std::move(part));
  }
  return Selv::CreatePolygon(std::move(parts));
}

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
  std::string gml;
  for (size_t r = 0; r < rings.size(); ++r) {
    const Ring& ring = rings[r];
    // Fewer than three points enclose no area. Skipping here, before the boundary element is
    // chosen, lets the next usable ring become the outer one.
    if (ring.size() < 3) continue;
    std::string coordinates;
    for (const auto& [x, y] : ring)
      coordinates += (coordinates.empty() ? "" : " ") + Number(x) + "," + Number(y);
    // A GML linear ring ends on its first point. The ring (0,0), (4,0), (4,3) is written as "0,0
    // 4,0 4,3 0,0"; one that is closed already gets no extra point.
    if (ring.front() != ring.back()) {
      coordinates += " " + Number(ring.front().first) + "," + Number(ring.front().second);
    }
    // Nothing has been written yet for the first usable ring, so it becomes the outer boundary and
    // those after it inner ones. The order of the rings therefore carries meaning.
    const char* boundary = gml.empty() ? "gml:outerBoundaryIs" : "gml:innerBoundaryIs";
    gml += std::string("<") + boundary + "><gml:LinearRing><gml:coordinates>" + coordinates +
           "</gml:coordinates></gml:LinearRing></" + boundary + ">";
  }
  if (gml.empty()) return "";
  return "<gml:Polygon xmlns:gml=\"http://www.opengis.net/gml\">" + gml + "</gml:Polygon>";
}

// Walks the whole tree and collects one ring per coordinates or posList element, whatever the
// prefix or the enclosing geometry. Outer and inner roles survive only as the order of the rings.
// False means malformed numbers or no ring at all; the output may then hold the rings read before
// the fault, so callers must not use it.
bool GmlToRings(const std::string& gml, std::vector<Ring>& rings) {
  rings.clear();
  pugi::xml_document document;
  if (!document.load_buffer(gml.data(), gml.size(), kParse)) return false;
  bool ok = true;
  // A local struct cannot reach the variables of the enclosing function, so the output list and
  // the success flag are handed in as pointers before the traversal starts.
  struct Walker : pugi::xml_tree_walker {
    std::vector<Ring>* rings;
    bool* ok;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) return true;
      const std::string name = LocalName(node.name());
      if (name != "coordinates" && name != "posList") return true;
      std::istringstream in(node.text().get());
      std::string token;
      std::vector<double> values;
      while (in >> token) {
        if (name == "coordinates") {
          const size_t comma = token.find(',');
          // Returning false from for_each ends the traversal; the assignment in the same statement
          // records that it ended because of bad input.
          if (comma == std::string::npos) return *ok = false;
          // A token may carry a third part: "4,5,9" gives x 4 and y 5, and what follows the second
          // comma is neither read nor checked.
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
      // A posList is a flat run of numbers, so its dimension decides where each point begins. With
      // srsDimension 3, "1 2 9 4 5 9" gives (1,2) and (4,5). Without the attribute two numbers
      // make a point, and a count that does not divide evenly is refused.
      const size_t dimension =
          name == "posList" ? static_cast<size_t>(node.attribute("srsDimension").as_int(2)) : 2;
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
  return ok && !rings.empty();
}

// ---- Document ---------------------------------------------------------------------------------

RPDefDocument::RPDefDocument() = default;
RPDefDocument::~RPDefDocument() = default;

// The assignment does the work, so the deep copy is written in one place.
RPDefDocument::RPDefDocument(const RPDefDocument& other) { *this = other; }

RPDefDocument& RPDefDocument::operator=(const RPDefDocument& other) {
  if (this == &other) return *this;
  document_.reset();
  error_ = other.error_;
  if (other.document_) {
    document_ = std::make_unique<pugi::xml_document>();
    // pugi::xml_document cannot be copied by assignment; reset with a prototype clones the whole
    // tree. Node handles taken from the source keep pointing into the source, not into this copy.
    document_->reset(*other.document_);
  }
  return *this;
}

// Parses into a new document and takes it over only when it is XML with an RPDef element at some
// depth. A failed load leaves the definition held before in place and sets only the error text.
// After a successful load, node handles into the earlier document are invalid.
bool RPDefDocument::LoadXml(const std::string& xml) {
  auto document = std::make_unique<pugi::xml_document>();
  const pugi::xml_parse_result result = document->load_buffer(xml.data(), xml.size(), kParse);
  if (!result) {
    error_ = std::string("The raster process definition is not XML: ") + result.description();
    return false;
  }
  if (!document->select_node("//RPDef")) {
    error_ = "The text holds no raster process definition.";
    return false;
  }
  document_ = std::move(document);
  error_.clear();
  return true;
}

// Only reads the bytes; the checks and the rule that a failure keeps the present definition come
// from LoadXml.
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

// An existing file is truncated as soon as it opens. With no definition loaded the result is false
// and the error text is left as it was.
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

std::string RPDefDocument::GetXml() const {
  if (!document_) return "";
  std::ostringstream out;
  document_->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

bool RPDefDocument::IsOpen() const { return document_ != nullptr; }
bool RPDefDocument::Select() { return IsOpen(); }

// Srs comes back as inner markup because it holds child elements; other properties come back as
// trimmed text. A missing property and an empty one both give "", so the caller cannot tell them
// apart.
std::string RPDefDocument::GetGroupProperty(const std::string& name) const {
  if (!document_) return "";
  const pugi::xml_node node =
      document_->select_node("//RPDef").node().child("GroupProperties").child(name.c_str());
  if (!node) return "";
  if (name == GroupProperty::Srs) return InnerMarkup(node);
  return Trim(node.text().get());
}

bool RPDefDocument::SetGroupProperty(const std::string& name, const std::string& value) {
  // The name becomes an XML element name, so blanks, prefixes and path characters are refused
  // before the tree is touched.
  if (!document_ || name.empty() || name.find_first_of("/[]@:*() ") != std::string::npos) {
    return false;
  }
  pugi::xml_node group = Child(document_->select_node("//RPDef").node(), "GroupProperties");
  pugi::xml_node node = Child(group, name.c_str());
  if (name == GroupProperty::Srs) {
    pugi::xml_document fragment;
    // Parsing precedes the removal of the old children, so markup that does not parse leaves the
    // present reference in place. Empty text counts as not parsing here, unlike in SetFootprint.
    if (!fragment.load_buffer(value.data(), value.size(), kParse)) return false;
    while (node.first_child()) node.remove_child(node.first_child());
    for (pugi::xml_node child : fragment.children()) node.append_copy(child);
    return true;
  }
  SetText(node, value);
  return true;
}

std::string RPDefDocument::Footprint() const {
  if (!document_) return "";
  return InnerMarkup(document_->select_node("//RPDef").node().child("Footprint"));
}

// Empty text is the way to clear the footprint, and Validate relies on it before computing a new
// one. The emptiness test has to come before the parse, since pugixml reports an empty buffer as
// an error. Markup that does not parse leaves the old footprint alone.
bool RPDefDocument::SetFootprint(const std::string& gml) {
  if (!document_) return false;
  pugi::xml_document fragment;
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

// Follows the same rules as SetFootprint: empty text clears the element, and bad markup changes
// nothing.
bool RPDefDocument::SetSeamline(const std::string& gml) {
  if (!document_) return false;
  pugi::xml_document fragment;
  if (!gml.empty() && !fragment.load_buffer(gml.data(), gml.size(), kParse)) return false;
  pugi::xml_node node = Child(document_->select_node("//RPDef").node(), "Seamline");
  while (node.first_child()) node.remove_child(node.first_child());
  for (pugi::xml_node child : fragment.children()) node.append_copy(child);
  return true;
}

std::string RPDefDocument::ProjectionText() const {
  if (!document_) return "";
  const pugi::xml_node node = document_->select_node("//RPDef").node().child("GroupProperties");
  return Trim(node.child("Srs").child("Prj").text().get());
}

// Searches the serialised text, so a reference in an attribute counts as well as one in element
// text. The cost is a full serialisation per call.
bool RPDefDocument::UsesVariables() const { return GetXml().find("${") != std::string::npos; }

// ---- Raster description -----------------------------------------------------------------------

bool DescribeRaster(const std::string& path, RasterDescription& d, std::string* error) {
  static std::once_flag once;
  // GDAL opens nothing until its drivers are registered; call_once keeps threads that arrive
  // together from registering twice and makes them wait for the first.
  std::call_once(once, [] { GDALAllRegister(); });
  d = RasterDescription();
  d.source = path;
  // Lets each failure set the message and return in one statement. The error pointer may be null.
  // After a failure the description can be partly filled, so only a true result makes it usable.
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  // GDAL's own messages are silenced around the open, as failure is reported through the error
  // text. Each push needs its pop before any return, or the quiet handler stays installed on the
  // thread.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH ds = GDALOpen(Platform::ToOsPath(path).c_str(), GA_ReadOnly);
  CPLPopErrorHandler();
  if (!ds) return fail("The raster '" + path + "' could not be opened.");
  // Closes the dataset on every return below, the failing ones included. The band handles and the
  // projection text belong to the dataset and must not be used after that.
  struct Closer {
    GDALDatasetH ds;
    ~Closer() { GDALClose(ds); }
  } closer{ds};
  GDALDriverH driver = GDALGetDatasetDriver(ds);
  d.format = driver ? GDALGetDriverShortName(driver) : "";
  d.cols = GDALGetRasterXSize(ds);
  d.rows = GDALGetRasterYSize(ds);
  d.bands = GDALGetRasterCount(ds);
  if (d.cols < 1 || d.rows < 1 || d.bands < 1) {
    return fail("The raster '" + path + "' holds no pixels.");
  }
  // The first band speaks for the whole raster in pixel type, bit depth and no-data value; the
  // scan for valid pixels further down asks each band for its own no-data value.
  GDALRasterBandH first = GDALGetRasterBand(ds, 1);
  const GDALDataType type = GDALGetRasterDataType(first);
  d.pixelType = PixelTypeName(type);
  d.bitDepth = GDALGetDataTypeSizeBits(type);
  int has = 0;
  const double noData = GDALGetRasterNoDataValue(first, &has);
  d.hasNoData = has != 0;
  d.noData = noData;

  double gt[6] = {0, 1, 0, 0, 0, 1};
  const bool hasTransform = GDALGetGeoTransform(ds, gt) == CE_None;
  const char* wkt = GDALGetProjectionRef(ds);
  const Selv::SpatialReferencePtr srs = wkt && *wkt ? Selv::CreateSpatialReference(wkt) : nullptr;
  if (srs && !Selv::IsUnknown(srs)) d.prj = Selv::SrsUtility::ToString(srs);
  // Both a transform and a recognised reference are needed. Validate turns away rasters without
  // them, while a generator still writes a definition for such a raster.
  d.georeferenced = hasTransform && !d.prj.empty();
  if (!hasTransform) {
    // Pixel space: x to the right, y downwards taken as upwards from the last row.
    gt[0] = 0, gt[1] = 1, gt[2] = 0, gt[3] = d.rows, gt[4] = 0, gt[5] = -1;
  }
  // Lengths of one column step and one row step, which also holds for rotated rasters: steps of
  // 0.3 in x and 0.4 in y per column give 0.5. The finer of the two is kept.
  d.pixelSize = std::min(std::hypot(gt[1], gt[4]), std::hypot(gt[2], gt[5]));
  // Takes pixel corners, not centres: (0,0) is the outer corner of the first pixel and (cols,rows)
  // that of the last. In the pixel space set above, a raster of 100 rows has y 100 at row 0 and y
  // 0 at row 100.
  auto at = [&](double col, double row) {
    return std::make_pair(gt[0] + col * gt[1] + row * gt[2], gt[3] + col * gt[4] + row * gt[5]);
  };
  auto rectangle = [&](double c0, double r0, double c1, double r1) {
    return Ring{at(c0, r0), at(c1, r0), at(c1, r1), at(c0, r1), at(c0, r0)};
  };
  const Ring whole = rectangle(0, 0, d.cols, d.rows);
  // All corners are compared because a rotated or flipped transform can put the smallest x or y at
  // any of them.
  d.xMin = d.xMax = whole[0].first;
  d.yMin = d.yMax = whole[0].second;
  for (const auto& [x, y] : whole) {
    d.xMin = std::min(d.xMin, x), d.xMax = std::max(d.xMax, x);
    d.yMin = std::min(d.yMin, y), d.yMax = std::max(d.yMax, y);
  }

  // Valid pixels: any band differs from its no-data value (a band without one is always valid).
  int32_t c0 = d.cols, r0 = d.rows, c1 = -1, r1 = -1;
  std::vector<double> line(static_cast<size_t>(d.cols));
  std::vector<char> valid(static_cast<size_t>(d.cols));
  for (int32_t row = 0; row < d.rows; ++row) {
    std::fill(valid.begin(), valid.end(), 0);
    for (int32_t b = 1; b <= d.bands; ++b) {
      GDALRasterBandH band = GDALGetRasterBand(ds, b);
      int bandHas = 0;
      const double bandNoData = GDALGetRasterNoDataValue(band, &bandHas);
      if (!bandHas) {
        // One band without a no-data value makes the entire row valid, so the remaining bands
        // cannot change the outcome. When that is the first band, no pixels are read for the row.
        std::fill(valid.begin(), valid.end(), 1);
        break;
      }
      CPLPushErrorHandler(CPLQuietErrorHandler);
      const CPLErr read =
          GDALRasterIO(band, GF_Read, 0, row, d.cols, 1, line.data(), d.cols, 1, GDT_Float64, 0, 0);
      // The pop comes before the result is tested so that the failing return leaves the handler
      // stack balanced.
      CPLPopErrorHandler();
      if (read != CE_None) return fail("The raster '" + path + "' could not be read.");
      for (int32_t c = 0; c < d.cols; ++c) {
        const double v = line[static_cast<size_t>(c)];
        // NaN is unequal to itself, so a no-data value of NaN needs the explicit test; with the
        // comparison alone, empty pixels would count as valid.
        if (!(v == bandNoData || (std::isnan(v) && std::isnan(bandNoData)))) valid[c] = 1;
      }
    }
    for (int32_t c = 0; c < d.cols; ++c) {
      if (!valid[static_cast<size_t>(c)]) continue;
      c0 = std::min(c0, c), c1 = std::max(c1, c);
      r0 = std::min(r0, row), r1 = std::max(r1, row);
    }
  }
  // Adding 1 moves from the last valid pixel to its far edge: valid columns 2 to 5 and rows 1 to 3
  // span corners 2 to 6 and 1 to 4. Gaps inside this box are not cut out. When no pixel is valid,
  // c1 is still -1, the ring stays empty and the call still succeeds.
  if (c1 >= 0) d.validRing = rectangle(c0, r0, c1 + 1, r1 + 1);
  return true;
}

// ---- Generators -------------------------------------------------------------------------------

namespace {

// Turns one raster description into the complete definition text. A shape supplied by the caller
// takes the place of the valid-pixel outline; it should be in the raster's own reference, since
// only that reference is written beside it.
std::string BuildDefinition(const RasterDescription& d, const std::string& generatorName,
                            const std::string& shapeGml) {
  pugi::xml_document document;
  pugi::xml_node root = document.append_child("RPDef");
  pugi::xml_node group = root.append_child("GroupProperties");
  std::string name = d.source;
  const size_t slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  const size_t dot = name.rfind('.');
  // Only the last extension goes, and a leading dot is kept: "ortho.v2.tif" gives "ortho.v2",
  // while ".tif" stays ".tif".
  if (dot != std::string::npos && dot > 0) name = name.substr(0, dot);
  // The coarsest size is the one at which the longer side shrinks to a single pixel: 4000 by 3000
  // pixels of 0.5 give 2000.
  const double hi = d.pixelSize * std::max(1, std::max(d.cols, d.rows));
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
  const std::string footprint = shapeGml.empty() ? RingsToGml({d.validRing}) : shapeGml;
  pugi::xml_document fragment;
  pugi::xml_node footprintNode = root.append_child("Footprint");
  pugi::xml_node seamlineNode = root.append_child("Seamline");
  // The seamline starts out as a copy of the footprint. When there is no outline, or the given
  // shape does not parse, both elements are written empty.
  if (!footprint.empty() && fragment.load_string(footprint.c_str(), kParse)) {
    for (pugi::xml_node child : fragment.children()) {
      footprintNode.append_copy(child);
      seamlineNode.append_copy(child);
    }
  }
  pugi::xml_node raster = root.append_child("Rasters").append_child("Raster");
  const std::pair<const char*, std::string> fields[] = {
      {"Source", d.source},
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
  pugi::xml_node processes = raster.append_child("Processes");
  SetText(processes.append_child("Process").append_child("Name"), "Raster");
  // Each append makes a further Process element, so the no-data step stands after the raster step
  // and only when the first band has such a value.
  if (d.hasNoData) SetText(processes.append_child("Process").append_child("Name"), "NoData");
  std::ostringstream out;
  document.save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

class RasterGenerator : public IRPDefGenerator {
 public:
  explicit RasterGenerator(std::string name) : name_(std::move(name)) {
    // Only the Scene type starts with a preset property; a later SetProperty of the same name
    // replaces it.
    if (name_ == "Scene") {
      properties_["MetadataTPDef"] =
          "<TablePropertiesDefinition><Fields>"
          "<Field><Property Index=\"0\">Cols</Property><Property Index=\"1\">Integer</Property>"
          "<Property Index=\"2\">10</Property><Property Index=\"19\">Metadata</Property></Field>"
          "<Field><Property Index=\"0\">Rows</Property><Property Index=\"1\">Integer</Property>"
          "<Property Index=\"2\">10</Property><Property Index=\"19\">Metadata</Property></Field>"
          "<Field><Property Index=\"0\">PixelType</Property><Property Index=\"1\">String</Property>"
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
    properties_[name] = value;
    return true;
  }
  // Works through all entries even after a failure, leaving the reason in the entry's status. The
  // result is false when at least one enabled entry failed, so callers look at each status to find
  // which. Disabled entries are left untouched, with the status and text they had.
  bool Generate(std::vector<RPDefEntry>& entries) override {
    bool all = true;
    for (RPDefEntry& entry : entries) {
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
        entry.RPDefXml.clear();
        all = false;
        continue;
      }
      // The shape is looked up per entry, so one run can mix supplied outlines with computed ones.
      const auto shape = entry.EntryProperty.find("RPDefGen_RasterShape");
      entry.RPDefXml = BuildDefinition(description, name_,
                                       shape == entry.EntryProperty.end() ? "" : shape->second);
      entry.Status.clear();
    }
    return all;
  }

 private:
  std::string name_;
  std::map<std::string, std::string> properties_;
};

}  // namespace

// A blank path is refused and the path held before is kept; the file itself is not opened here.
bool RPDefGeneratorFactory::Init(const std::string& serviceDefinitionPath) {
  if (Trim(serviceDefinitionPath).empty()) {
    status_ = "No service definition was given to the raster definition generators.";
    return false;
  }
  definitionPath_ = serviceDefinitionPath;
  status_.clear();
  return true;
}

std::vector<std::string> RPDefGeneratorFactory::RasterTypes() { return {"Raster", "Scene"}; }

// The comparison is exact, case included, so "scene" finds nothing. The caller owns the generator;
// a null result comes with the reason in the status text.
std::unique_ptr<IRPDefGenerator> RPDefGeneratorFactory::GetGenerator(
    const std::string& rasterType) {
  for (const std::string& known : RasterTypes()) {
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

class Validator : public IValidator {
 public:
  // Takes the target reference from the service definition and may be called again for another
  // service. A failure leaves the validator uninitialised, so Validate refuses to run, and the
  // reason is among the status items. Properties and variables survive a new Init.
  bool Init(const std::string& serviceDefinitionXml) override {
    items_.clear();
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
  bool SetVariables(const std::map<std::string, std::string>& variables) override {
    variables_ = variables;
    return true;
  }
  // The pointer leads into the validator itself: the caller must not delete it, and the next
  // Validate changes what it shows. It is null unless the last run succeeded.
  RPDefDocument* GetUpdatedRasterDocument() override { return updated_ ? &document_ : nullptr; }
  std::string GetTransformedFootprint() const override { return footprint_; }
  std::string GetTransformedSeamline() const override { return seamline_; }
  const std::vector<std::pair<int32_t, std::string>>& StatusItems() const override {
    return items_;
  }

  // Returns 0 on success, or -1 with the first problem found as a status item. Changes go to the
  // document in memory and the file is never written; a caller who wants them kept saves the
  // updated document.
  int Validate(const std::string& rpdefPath) override {
    // Results of an earlier run are dropped before anything can fail, so a failed run never shows
    // an old footprint beside its new status.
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
      std::string text = document_.GetXml();
      for (const auto& [name, value] : variables_) {
        const std::string token = "${" + name + "}";
        for (size_t at = text.find(token); at != std::string::npos;
             at = text.find(token, at + value.size())) {
          // The replacement happens in serialised XML that is parsed again below, so a value with
          // markup characters has to be escaped to remain text.
          text.replace(at, token.size(), Escape(value));
        }
      }
      if (!document_.LoadXml(text)) return Fail(ValidatorStatus::CannotRead, document_.Error());
    }
    // Taken only after the variables are in place, because LoadXml swaps in a new document and
    // would leave this pointer and the node set below dangling.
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
    // The first raster that fails ends the run, so later ones are not reported. Every raster must
    // open, be georeferenced and have a valid pixel.
    for (const pugi::xpath_node& node : rasters) {
      pugi::xml_node raster = node.node();
      const std::string source = Trim(raster.child("Source").text().get());
      RasterDescription d;
      std::string error;
      if (source.empty() || !DescribeRaster(source, d, &error)) {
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
      if (fixPixelType) {
        SetText(Child(raster, "PixelType"), d.pixelType);
        SetText(Child(raster, "BitDepth"), std::to_string(d.bitDepth));
        SetText(Child(raster, "NBands"), std::to_string(d.bands));
      }
      // The first raster's reference stands for all of them when the definition names none.
      if (rasterPrj.empty()) rasterPrj = d.prj;
      pixelSize = pixelSize == 0 ? d.pixelSize : std::min(pixelSize, d.pixelSize);
      valid.push_back(d.validRing);
      // An upright closed rectangle around the raster, which for a rotated raster is larger than
      // the area it covers.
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
      document_.SetGroupProperty(GroupProperty::Srs, "<Prj>" + Escape(prj) + "</Prj>");
    }
    const Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(prj);
    if (!srs) {
      return Fail(ValidatorStatus::NotGeoreferenced,
                  "The raster process definition '" + rpdefPath + "' has no spatial reference.");
    }

    // A footprint asked for is computed again: from the valid pixels (radiometry) or from the
    // rasters' extents (geometry).
    const bool compute = IsTrue(GetProperty("ComputeFootprint"));
    if (compute) document_.SetFootprint("");
    std::vector<Ring> footprint;
    if (Trim(document_.Footprint()).empty()) {
      // Reached when the definition had no footprint or the line above cleared it. Without a
      // request to compute, a missing footprint comes from the valid pixels; with one, the valid
      // pixels are used only if radiometry is asked for, and otherwise the extents.
      footprint = !compute || IsTrue(GetProperty("ComputeFootprintByRadiometry")) ? valid : extents;
    } else if (!GmlToRings(document_.Footprint(), footprint)) {
      return Fail(ValidatorStatus::InvalidFootprint,
                  "The footprint of the definition does not read.");
    }
    // A computed footprint is not in the document yet, so it always passes through here to be
    // simplified and stored. One read from the definition is altered only on request.
    if (IsTrue(GetProperty("CleanFootprint")) || Trim(document_.Footprint()).empty()) {
      Selv::GeometryPtr polygon = ToPolygon(footprint);
      std::string error;
      Selv::GeometryPtr clean = Selv::Simplify(*polygon, &error);
      if (!clean || clean->IsEmpty()) {
        return Fail(ValidatorStatus::InvalidFootprint, "The footprint is not a valid polygon.");
      }
      footprint = FromPolygon(*clean);
      document_.SetFootprint(RingsToGml(footprint));
    }
    std::vector<Ring> seamline;
    // A seamline is optional: when it is empty the list stays empty, the transform has nothing to
    // do and the result is "". Text that is present but does not read is an error.
    if (!Trim(document_.Seamline()).empty() && !GmlToRings(document_.Seamline(), seamline)) {
      return Fail(ValidatorStatus::InvalidFootprint,
                  "The seamline of the definition does not read.");
    }
    // Only the local rings are converted. The footprint stored in the document above stays in the
    // definition's own reference, while the getters return the service's.
    if (!Transform(footprint, prj) || !Transform(seamline, prj)) {
      return Fail(ValidatorStatus::TransformFailed,
                  "The footprint could not be transformed into the service's spatial reference.");
    }
    // Pixel sizes in the service's units when both references have linear units.
    const double from = srs->MetersPerUnit(), to = serviceSrs_->MetersPerUnit();
    if (from > 0 && to > 0) {
      for (const char* name : {GroupProperty::LoPixelSize, GroupProperty::HiPixelSize}) {
        double value = 0;
        // A property that is missing or not a number is skipped without a status item. With a
        // definition in metres and a service in kilometres, 500 becomes 500 * 1 / 1000 = 0.5.
        if (ReadNumber(document_.GetGroupProperty(name), value)) {
          document_.SetGroupProperty(name, Number(value * from / to));
        }
      }
    }
    footprint_ = RingsToGml(footprint);
    seamline_ = RingsToGml(seamline);
    // Set last, so that the document is handed out only after every step has succeeded.
    updated_ = true;
    return 0;
  }

 private:
  // Needed only where text is pasted into markup that is parsed afterwards; values given to
  // SetText must not pass through here.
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
  // Converts ring by ring in place. After a failure earlier rings are already in the service's
  // reference, so the whole set has to be discarded, as Validate does by failing.
  bool Transform(std::vector<Ring>& rings, const std::string& prj) {
    for (Ring& ring : rings) {
      std::vector<Selv::Vertex> points;
      for (const auto& [x, y] : ring) points.push_back({x, y});
      if (!Selv::SrsUtility::ConvertSpatialReference(points, prj, servicePrj_)) return false;
      for (size_t i = 0; i < ring.size(); ++i) ring[i] = {points[i].x, points[i].y};
    }
    return true;
  }
  void Add(int32_t id, const std::string& message) { items_.emplace_back(id, message); }
  // Always returns -1, so a check can record its problem and leave Validate in one statement.
  int Fail(int32_t id, const std::string& message) {
    Add(id, message);
    return -1;
  }

  bool initialized_ = false;
  std::string servicePrj_;
  Selv::SpatialReferencePtr serviceSrs_;
  std::map<std::string, std::string> properties_;
  std::map<std::string, std::string> variables_;
  // The working copy of the definition under validation, replaced at the start of each run that
  // gets past the initialisation check.
  RPDefDocument document_;
  bool updated_ = false;
  std::string footprint_;
  std::string seamline_;
  std::vector<std::pair<int32_t, std::string>> items_;
};

}  // namespace

// The caller owns the validator and has to call Init with the service definition's XML text, not
// its path, before Validate can succeed.
std::unique_ptr<IValidator> CreateValidator() { return std::make_unique<Validator>(); }

}  // namespace QUARLO::Veldra::RPDefGenerator
