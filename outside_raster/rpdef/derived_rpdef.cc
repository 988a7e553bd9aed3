/*
 * Writes and edits RPDef XML definitions of raster tiles. A TileGenerator goes through the enabled
 * entries: a source ending in ".RPDef" is opened and made again over the entry's shape, while
 * another source is read as fields separated by "|" and written from scratch. RPDefRasters edits
 * the Raster elements of an open document, and its ProcessChain gives an editor for the processes
 * of the selected raster. Both editors act on a selection, so a raster or process has to be
 * selected or added before its properties are read or set.
 */
#include "outside_raster/rpdef/derived_rpdef.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "utility/string_utils.h"

namespace QUARLO::Veldra::RPDefGenerator {
namespace {

// Document type declarations are skipped when parsing, so they never become nodes of the tree.
constexpr unsigned kParse = pugi::parse_default & ~pugi::parse_doctype;

// Text of blanks alone gives an empty string. For " a b" and a line break, first is 1 and the last
// kept position 3, so 3 characters remain: "a b".
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool SameText(const std::string& a, const std::string& b) {
  return GeneralUtilityLib::StringUtility::isEqualString(a, b, true);
}

// Twelve decimals with a dot.
std::string Fixed(double value) {
  // The dot and twelve decimals take 13 of the 64 characters, which leaves 51 for the sign and the
  // whole digits; a longer number comes out as the zero text. std::to_chars ignores the locale, so
  // the separator cannot turn into a comma.
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed, 12);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0.000000000000");
}

// The whole trimmed text has to be one finite number: "12m", "inf" and an empty text are refused.
// For "12m" the value already holds 12 when false is returned, so callers must not use it after a
// failure.
bool ReadNumber(const std::string& text, double& value) {
  const std::string t = Trim(text);
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  return !t.empty() && ec == std::errc() && end == t.data() + t.size() && std::isfinite(value);
}

// Enough for the text of an element; quotes stay as they are, so the result does not suit
// attribute values.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += "&amp;";
    } else if (c == '<') {
      out += "&lt;";
    } else if (c == '>') {
      out += "&gt;";
    } else {
      out += c;
    }
  }
  return out;
}

// Walks the table instead of using find, because names are compared through SameText and not byte
// by byte. A missing key and an empty value both give an empty string.
std::string Value(const std::map<std::string, std::string>& table, const std::string& key) {
  for (const auto& [name, value] : table) {
    if (SameText(name, key)) return value;
  }
  return std::string();
}

// The node at a path of child names below the node, created when asked.
pugi::xml_node PathNode(pugi::xml_node node, const std::string& path, bool create) {
  size_t start = 0;
  // "Srs/Prj" takes two rounds, one for each name. A missing child makes the node null, which ends
  // the loop and returns null; a null start node gives null even when creating, and the setters
  // rely on that to notice a missing selection.
  while (node && start <= path.size()) {
    const size_t slash = path.find('/', start);
    const std::string name = path.substr(start, slash == std::string::npos ? slash : slash - start);
    // An empty part, as in "a//b", "a/" or an empty path, names no node. The loop condition allows
    // start to equal the size so that a trailing slash ends up here.
    if (name.empty()) return pugi::xml_node();
    pugi::xml_node child = node.child(name.c_str());
    if (!child && create) child = node.append_child(name.c_str());
    node = child;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return node;
}

// Raw format adds no indents or line breaks, so the text between the elements stays as it was.
std::string Markup(const pugi::xml_node& node, bool inner) {
  std::ostringstream out;
  if (inner) {
    for (pugi::xml_node child : node.children()) child.print(out, "", pugi::format_raw);
  } else {
    node.print(out, "", pugi::format_raw);
  }
  return out.str();
}

// The text of a node: its markup when it has element children, else its text.
std::string NodeValue(const pugi::xml_node& node) {
  // One element child is enough to return markup, in which special characters are escaped; plain
  // text comes back unescaped.
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element) return Markup(node, true);
  }
  return node.text().get();
}

// Removes all children first, elements included, so the node ends up with this text alone. The
// value goes in unescaped because pugixml escapes it when printing; markup given here would
// therefore become literal text.
void SetText(pugi::xml_node node, const std::string& value) {
  while (node.first_child()) node.remove_child(node.first_child());
  node.append_child(pugi::node_pcdata).set_value(value.c_str());
}

struct Envelope {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
};

// One box around the points of all rings together. A shape without points, or one with no width or
// no height, is refused.
bool EnvelopeOfGml(const std::string& gml, Envelope& envelope) {
  std::vector<std::vector<std::pair<double, double>>> rings;
  if (!GmlToRings(gml, rings)) return false;
  bool any = false;
  for (const auto& ring : rings) {
    for (const auto& [x, y] : ring) {
      if (!any) {
        // The first point starts the box; otherwise the zeros of a new Envelope would stretch it
        // to the origin. Points (10, 20) and (30, 50) give 10, 20, 30, 50.
        envelope = {x, y, x, y};
        any = true;
      }
      envelope.xMin = std::min(envelope.xMin, x);
      envelope.yMin = std::min(envelope.yMin, y);
      envelope.xMax = std::max(envelope.xMax, x);
      envelope.yMax = std::max(envelope.yMax, y);
    }
  }
  return any && envelope.xMax > envelope.xMin && envelope.yMax > envelope.yMin;
}

// Makes definitions for one tile raster type. The type fixes the derivation method once, at
// construction, and the method decides whether Describe adds the pixel size limits of a service
// overview.
class TileGenerator : public IRPDefGenerator {
 public:
  explicit TileGenerator(std::string type)
      : type_(std::move(type)),
        method_(SameText(type_, kServiceOverviewRasterType) ? Derivation::Derivation_ServiceOverview
                                                            : Derivation::Derivation_DerivedTile) {}

  const std::string& Name() const override { return type_; }
  std::string GetProperty(const std::string& name) const override {
    // Names have to match exactly here, unlike those of an entry's properties, which go through
    // Value.
    const auto found = properties_.find(name);
    return found == properties_.end() ? std::string() : found->second;
  }
  bool SetProperty(const std::string& name, const std::string& value) override {
    properties_[name] = value;
    return true;
  }

  // A failed entry does not stop the others: its reason is in its own Status, and the result is
  // true only when each enabled entry succeeded. With no enabled entries it is true as well.
  bool Generate(std::vector<RPDefEntry>& entries) override {
    bool all = true;
    for (RPDefEntry& entry : entries) {
      // A disabled entry is left untouched, so it keeps any definition and status it already had.
      if (!entry.Enabled) continue;
      entry.RPDefXml.clear();
      entry.Status.clear();
      const std::string source = Trim(entry.SourceItem);
      // The suffix has 6 characters and needs at least one before it. A source of ".RPDef" alone
      // goes to Describe, which refuses it for having too few fields.
      const bool ok = source.size() > 6 && SameText(source.substr(source.size() - 6), ".RPDef")
                          ? Regenerate(entry, source)
                          : Describe(entry, source);
      if (!ok) all = false;
    }
    return all;
  }

 private:
  // Returns false so that callers can fail in one statement, and clears the definition so that a
  // failed entry carries none.
  bool Fail(RPDefEntry& entry, const std::string& reason) {
    entry.Status = reason;
    entry.RPDefXml.clear();
    return false;
  }

  // The fields by position are source, pixel size, format name, sampling method, compression
  // method, compression quality and, optionally, tile size, as in
  // "a.tif|-2|TIFF|Bilinear|JPEG|80|512". Shape, size in pixels, bands and the like come from the
  // entry's properties instead.
  bool Describe(RPDefEntry& entry, const std::string& source) {
    const std::vector<std::string> fields = GeneralUtilityLib::splitFields(source, '|');
    double pixelSize = 0;
    // A negative pixel size is accepted and its sign dropped further down, so -2 is written as
    // 2.000000000000; only zero is refused.
    if (fields.size() < 6 || !ReadNumber(fields[1], pixelSize) || pixelSize == 0) {
      return Fail(entry, "The tile source '" + source + "' is not a valid tile description.");
    }
    // This goes into the footprint as markup, without escaping, so it has to be well formed; the
    // parse at the end of the method catches a broken one.
    const std::string gml = Value(entry.EntryProperty, "RPDefGen_RasterShape");
    Envelope e;
    if (!EnvelopeOfGml(gml, e)) {
      return Fail(entry, "The tile '" + fields[0] + "' has no polygon.");
    }
    double cols = 0, rows = 0;
    // Fractions pass this check but are cut off when written: 512.9 columns become 512.
    if (!ReadNumber(Value(entry.EntryProperty, "Cols"), cols) ||
        !ReadNumber(Value(entry.EntryProperty, "Rows"), rows) || cols < 1 || rows < 1) {
      return Fail(entry, "The tile '" + fields[0] + "' has no size in pixels.");
    }
    // Without a seventh field the tile width and height are still written, as empty elements.
    const std::string tileSize = fields.size() > 6 ? Trim(fields[6]) : std::string();
    const std::string nBands = Value(entry.EntryProperty, "NBands");
    const std::string pixelType = Value(entry.EntryProperty, "PixelType");
    const std::string bitDepth = Value(entry.EntryProperty, "BitDepth");
    const std::string id = Value(entry.EntryProperty, "Id");
    const std::string colorSpace = Value(entry.EntryProperty, "ColorSpace");
    const std::string size = Fixed(std::fabs(pixelSize));
    std::string service = "<SamplingMethod>" + Escape(Trim(fields[3])) + "</SamplingMethod>";
    // A service overview is made from what is finer than itself: the primary rasters and the
    // finer overview levels, never its own level. It is searched a hair below its level's pixel
    // size (metres): worked out from the tile's extent, or as the stored pixel size ranges round
    // it, the level's size may lie just above the end of the finer items' range and pass them
    // all over.
    if (method_ == Derivation::Derivation_ServiceOverview) {
      // For a pixel size of 2 the limit becomes 1.999998000000 and the search size 1.999999800000.
      service += "<MaxRasterPixelSize>" + Fixed(std::fabs(pixelSize) * (1 - 1e-6)) +
                 "</MaxRasterPixelSize><SearchPixelSizes>" +
                 Fixed(std::fabs(pixelSize) * (1 - 1e-7)) + "</SearchPixelSizes>";
    }
    // Free text goes through Escape; numbers made by Fixed and std::to_string need none. The
    // lowest and highest pixel size are the same, as a tile has just one.
    std::string xml =
        "<RPDef><GroupProperties><Name>" + Escape(id) + "</Name><LoPixelSize>" + size +
        "</LoPixelSize><HiPixelSize>" + size + "</HiPixelSize><RPDefGeneratorName>" +
        Escape(type_) + "</RPDefGeneratorName><NBands>" + Escape(nBands) + "</NBands><PixelType>" +
        Escape(pixelType) + "</PixelType><BitDepth>" + Escape(bitDepth) + "</BitDepth>";
    // Written only when known, while the other properties give an empty element when they are
    // missing.
    if (!colorSpace.empty()) xml += "<ColorSpace>" + Escape(colorSpace) + "</ColorSpace>";
    // The extent is written twice, on the raster and again under DerivationProcess/Veldra;
    // Regenerate has to update both places to keep them equal.
    xml += "<Srs><Prj>" + Escape(Value(entry.EntryProperty, "SrsPrj")) +
           "</Prj></Srs></GroupProperties><Footprint>" + gml + "</Footprint><Rasters><Raster><Id>" +
           Escape(id) + "</Id><Source>" + Escape(Trim(fields[0])) + "</Source><FormatName>" +
           Escape(Trim(fields[2])) + "</FormatName><Cols>" + std::to_string(uint64_t(cols)) +
           "</Cols><Rows>" + std::to_string(uint64_t(rows)) + "</Rows><NBands>" + Escape(nBands) +
           "</NBands><PixelType>" + Escape(pixelType) + "</PixelType><BitDepth>" +
           Escape(bitDepth) + "</BitDepth><PixelSize>" + size + "</PixelSize><XMin>" +
           Fixed(e.xMin) + "</XMin><YMin>" + Fixed(e.yMin) + "</YMin><XMax>" + Fixed(e.xMax) +
           "</XMax><YMax>" + Fixed(e.yMax) + "</YMax><DerivationMethod>" + method_ +
           "</DerivationMethod><DerivationProcess><Veldra><ImageServiceProperties>" + service +
           "</ImageServiceProperties><XMin>" + Fixed(e.xMin) + "</XMin><YMin>" + Fixed(e.yMin) +
           "</YMin><XMax>" + Fixed(e.xMax) + "</XMax><YMax>" + Fixed(e.yMax) +
           "</YMax></Veldra></DerivationProcess><FormatInfo><NCols>" +
           std::to_string(uint64_t(cols)) + "</NCols><NRows>" + std::to_string(uint64_t(rows)) +
           "</NRows><PixelType>" + Escape(pixelType) + "</PixelType><BitDepth>" + Escape(bitDepth) +
           "</BitDepth><NBands>" + Escape(nBands) + "</NBands><CompressionMethod>" +
           Escape(Trim(fields[4])) + "</CompressionMethod><CompressionQuality>" +
           Escape(Trim(fields[5])) + "</CompressionQuality><TileWidth>" + Escape(tileSize) +
           "</TileWidth><TileHeight>" + Escape(tileSize) +
           "</TileHeight></FormatInfo></Raster></Rasters></RPDef>";
    // Parsed only as a check: the text built above is what gets stored, not a print of this tree.
    pugi::xml_document check;
    if (!check.load_buffer(xml.data(), xml.size(), kParse)) {
      return Fail(entry, "The definition of the tile '" + fields[0] + "' is not valid XML.");
    }
    entry.RPDefXml = xml;
    return true;
  }

  // A tile definition made again over a new shape: footprint, extents, columns and rows.
  bool Regenerate(RPDefEntry& entry, const std::string& path) {
    // All checks that can refuse the definition come before the first change to the document.
    RPDefDocument document;
    if (!document.Open(path)) return Fail(entry, document.Error());
    const std::string gml = Value(entry.EntryProperty, "RPDefGen_RasterShape");
    Envelope e;
    if (!EnvelopeOfGml(gml, e)) return Fail(entry, "The tile '" + path + "' has no polygon.");
    // Works on the document by reference, so the values set through it are in the XML taken at the
    // end.
    RPDefRasters rasters(document);
    // Selecting the first raster is what makes the property calls below act on it; further rasters
    // in the definition are not changed.
    if (rasters.RasterCount() < 1 || !rasters.SelectRaster(0) ||
        !IsTileDerivation(rasters.GetRasterProperty("DerivationMethod"))) {
      return Fail(entry, "The definition '" + path + "' is not a tile definition.");
    }
    double pixelSize = 0;
    // Unlike in Describe, a negative size is refused here, since it divides the extent below.
    if (!ReadNumber(rasters.GetRasterProperty("PixelSize"), pixelSize) || pixelSize <= 0) {
      return Fail(entry, "The definition '" + path + "' has no pixel size.");
    }
    double cols = 0, rows = 0;
    // If either count is missing or unreadable, both are worked out from the extent. Rounding
    // absorbs small errors: a width of 999.9999 at a pixel size of 2 gives 499.99995, so 500
    // columns.
    if (!ReadNumber(Value(entry.EntryProperty, "Cols"), cols) ||
        !ReadNumber(Value(entry.EntryProperty, "Rows"), rows)) {
      cols = std::nearbyint((e.xMax - e.xMin) / pixelSize);
      rows = std::nearbyint((e.yMax - e.yMin) / pixelSize);
    }
    document.SetFootprint(gml);
    // Names with slashes lead down through child elements, and missing ones are created. Counts
    // are raised to at least 0 first, because casting a negative double to an unsigned integer has
    // no defined result.
    const std::pair<const char*, std::string> values[] = {
        {"XMin", Fixed(e.xMin)},
        {"YMin", Fixed(e.yMin)},
        {"XMax", Fixed(e.xMax)},
        {"YMax", Fixed(e.yMax)},
        {"DerivationProcess/Veldra/XMin", Fixed(e.xMin)},
        {"DerivationProcess/Veldra/YMin", Fixed(e.yMin)},
        {"DerivationProcess/Veldra/XMax", Fixed(e.xMax)},
        {"DerivationProcess/Veldra/YMax", Fixed(e.yMax)},
        {"Cols", std::to_string(uint64_t(std::max(cols, 0.0)))},
        {"Rows", std::to_string(uint64_t(std::max(rows, 0.0)))},
        {"FormatInfo/NCols", std::to_string(uint64_t(std::max(cols, 0.0)))},
        {"FormatInfo/NRows", std::to_string(uint64_t(std::max(rows, 0.0)))}};
    for (const auto& [name, value] : values) rasters.SetRasterProperty(name, value);
    entry.RPDefXml = document.GetXml();
    return true;
  }

  // Has to stay declared before method_, whose initialiser reads it; members are initialised in
  // the order of declaration.
  std::string type_;
  std::string method_;
  std::map<std::string, std::string> properties_;
};

// The process chain below one raster entry.
class RasterProcessChain : public IProcessChainDocument {
 public:
  // Keeps a handle into the document's tree, not a copy, so the document and this Raster element
  // have to outlive the object.
  explicit RasterProcessChain(pugi::xml_node raster) : raster_(raster) {}

  int ProcessCount() const override {
    int count = 0;
    for (pugi::xml_node p = Processes().child("Process"); p; p = p.next_sibling("Process")) {
      ++count;
    }
    return count;
  }
  // Leaves an empty Processes element behind, also when there was none before, and drops the
  // selection because its process is gone.
  bool Clear() override {
    pugi::xml_node processes = Processes();
    if (processes) raster_.remove_child(processes);
    raster_.append_child("Processes");
    selected_ = -1;
    return true;
  }
  bool AddProcess(const std::string& name) override {
    // A blank name is refused, but an accepted one is stored untrimmed.
    if (Trim(name).empty()) {
      status_ = "A process needs a name.";
      return false;
    }
    pugi::xml_node processes = Processes();
    if (!processes) processes = raster_.append_child("Processes");
    pugi::xml_node process = processes.append_child("Process");
    SetText(process.append_child("Name"), name);
    // The new process was appended last, so its index is the count less one; properties set next
    // go to it.
    selected_ = ProcessCount() - 1;
    return true;
  }
  // An index out of range leaves the former selection in place.
  bool SelectProcess(int index) override {
    if (index < 0 || index >= ProcessCount()) {
      status_ = "No process at the position " + std::to_string(index) + ".";
      return false;
    }
    selected_ = index;
    return true;
  }
  std::string GetProcessProperty(const std::string& path) const override {
    // Without a selection the start node is null, so the result is empty, just as for a missing
    // property.
    const pugi::xml_node node = PathNode(Selected(), path, false);
    return node ? NodeValue(node) : std::string();
  }
  bool SetProcessProperty(const std::string& path, const std::string& value) override {
    pugi::xml_node node = PathNode(Selected(), path, true);
    if (!node) {
      status_ = "No process is selected.";
      return false;
    }
    SetText(node, value);
    return true;
  }
  const std::string& Status() const override { return status_; }

 private:
  pugi::xml_node Processes() const { return raster_.child("Processes"); }
  // Looks the process up by position on each call. The initial -1 matches nothing, as counting
  // starts at 0, so no selection gives a null node.
  pugi::xml_node Selected() const {
    int i = 0;
    for (pugi::xml_node p = Processes().child("Process"); p; p = p.next_sibling("Process"), ++i) {
      if (i == selected_) return p;
    }
    return pugi::xml_node();
  }

  pugi::xml_node raster_;
  int selected_ = -1;
  std::string status_;
};

// Null when no document is open or it has no Rasters element; loops over its children then simply
// run zero times.
pugi::xml_node RastersNode(RPDefDocument& document) {
  pugi::xml_document* xml = document.Document();
  if (xml == nullptr) return pugi::xml_node();
  return xml->document_element().child("Rasters");
}

}  // namespace

bool IsTileRasterType(const std::string& rasterType) {
  return SameText(Trim(rasterType), kDerivedTileRasterType) ||
         SameText(Trim(rasterType), kServiceOverviewRasterType);
}

// A missing method counts as primary, so a raster without a DerivationMethod is primary and not a
// tile.
bool IsPrimaryDerivation(const std::string& method) {
  const std::string m = Trim(method);
  return m.empty() || SameText(m, Derivation::Derivation_Primary);
}

bool IsTileDerivation(const std::string& method) {
  const std::string m = Trim(method);
  return SameText(m, Derivation::Derivation_ServiceOverview) ||
         SameText(m, Derivation::Derivation_DerivedTile);
}

// Passes on the constant and not the caller's text, so Name gives one spelling whatever blanks
// surrounded the request. Other types give null, which callers have to check.
std::unique_ptr<IRPDefGenerator> CreateTileGenerator(const std::string& rasterType) {
  if (SameText(Trim(rasterType), kDerivedTileRasterType)) {
    return std::make_unique<TileGenerator>(kDerivedTileRasterType);
  }
  if (SameText(Trim(rasterType), kServiceOverviewRasterType)) {
    return std::make_unique<TileGenerator>(kServiceOverviewRasterType);
  }
  return nullptr;
}

// Holds a reference only, so the document has to outlive this object.
RPDefRasters::RPDefRasters(RPDefDocument& document) : document_(document) {}

int RPDefRasters::RasterCount() const {
  int count = 0;
  for (pugi::xml_node r = RastersNode(document_).child("Raster"); r; r = r.next_sibling("Raster")) {
    ++count;
  }
  return count;
}

// The selection is a position, not a node, so it has to be reset when rasters before it are
// removed; RemoveRaster does this.
pugi::xml_node RPDefRasters::Current() const {
  int i = 0;
  for (pugi::xml_node r = RastersNode(document_).child("Raster"); r;
       r = r.next_sibling("Raster"), ++i) {
    if (i == selected_) return r;
  }
  return pugi::xml_node();
}

bool RPDefRasters::SelectRaster(int index) {
  // A refused index does not disturb the current selection.
  if (index < 0 || index >= RasterCount()) {
    status_ = "No raster at the position " + std::to_string(index) + ".";
    return false;
  }
  selected_ = index;
  return true;
}

std::string RPDefRasters::GetRasterProperty(const std::string& path) const {
  const pugi::xml_node node = PathNode(Current(), path, false);
  return node ? NodeValue(node) : std::string();
}

bool RPDefRasters::SetRasterProperty(const std::string& path, const std::string& value) {
  // Creates missing elements along the path, so a new property needs no preparation; null here
  // means that there was no raster to start from.
  pugi::xml_node node = PathNode(Current(), path, true);
  if (!node) {
    status_ = "No raster is selected.";
    return false;
  }
  SetText(node, value);
  return true;
}

bool RPDefRasters::SetRasterPropertyXml(const std::string& path, const std::string& markup) {
  pugi::xml_document parsed;
  // Parsed before the raster is touched, so bad markup leaves the old content whole. Plain text or
  // an empty string is refused too, because pugixml asks for at least one element.
  if (!parsed.load_buffer(markup.data(), markup.size(), kParse)) {
    status_ = "The value of '" + path + "' is not XML.";
    return false;
  }
  pugi::xml_node node = PathNode(Current(), path, true);
  if (!node) {
    status_ = "No raster is selected.";
    return false;
  }
  while (node.first_child()) node.remove_child(node.first_child());
  // Deep copies are needed, as the parsed nodes belong to a document that ends with this method.
  for (pugi::xml_node child : parsed.children()) node.append_copy(child);
  return true;
}

std::string RPDefRasters::GetRasterXml() const {
  const pugi::xml_node node = Current();
  return node ? Markup(node, false) : std::string();
}

int RPDefRasters::AppendRaster(const std::string& rasterXml) {
  pugi::xml_document parsed;
  // The name has to be exactly "Raster", case included, since the lookups elsewhere use that same
  // name.
  if (!parsed.load_buffer(rasterXml.data(), rasterXml.size(), kParse) ||
      std::string(parsed.document_element().name()) != "Raster") {
    status_ = "The raster entry is not a Raster element.";
    return -1;
  }
  pugi::xml_node rasters = RastersNode(document_);
  // A definition without a Rasters element gets one, provided it has a root element to put it
  // under.
  if (!rasters) {
    pugi::xml_document* xml = document_.Document();
    if (xml == nullptr || !xml->document_element()) {
      status_ = "The definition is not open.";
      return -1;
    }
    rasters = xml->document_element().append_child("Rasters");
  }
  rasters.append_copy(parsed.document_element());
  // The appended raster becomes the selected one, so its properties can be set straight away; its
  // index is also the result.
  selected_ = RasterCount() - 1;
  return selected_;
}

bool RPDefRasters::RemoveRaster(int index) {
  int i = 0;
  pugi::xml_node rasters = RastersNode(document_);
  for (pugi::xml_node r = rasters.child("Raster"); r; r = r.next_sibling("Raster"), ++i) {
    if (i == index) {
      rasters.remove_child(r);
      // Later rasters move down by one, so a selection at or behind the removed one would point at
      // the wrong raster. With 2 selected, removing 1 clears the selection; with 0 selected it
      // stays.
      if (selected_ >= index) selected_ = -1;
      return true;
    }
  }
  status_ = "No raster at the position " + std::to_string(index) + ".";
  return false;
}

// Merges into the existing element: values not named in the table stay as they are. Each name is
// one child element, not a path.
bool RPDefRasters::UpdateFormatInfo(const std::map<std::string, std::string>& values) {
  pugi::xml_node raster = Current();
  if (!raster) {
    status_ = "No raster is selected.";
    return false;
  }
  pugi::xml_node info = raster.child("FormatInfo");
  if (!info) info = raster.append_child("FormatInfo");
  for (const auto& [name, value] : values) {
    // An element needs a name, so blank ones are passed over without failing the call.
    if (Trim(name).empty()) continue;
    pugi::xml_node child = info.child(name.c_str());
    if (!child) child = info.append_child(name.c_str());
    SetText(child, value);
  }
  return true;
}

// Each call gives a new editor with no process selected, bound to the raster selected now; a later
// SelectRaster does not move it.
std::unique_ptr<IProcessChainDocument> RPDefRasters::ProcessChain() {
  pugi::xml_node raster = Current();
  if (!raster) {
    status_ = "No raster is selected.";
    return nullptr;
  }
  return std::make_unique<RasterProcessChain>(raster);
}

}  // namespace QUARLO::Veldra::RPDefGenerator
