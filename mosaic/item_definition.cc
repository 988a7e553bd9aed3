// Reading raster definitions handed over as raster item data.
#include "mosaic/item_definition.h"

#include <cmath>
#include <cstdlib>
#include <pugixml.hpp>
#include <sstream>

#include "utility/string_utils.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

// Turns the XML of a raster item and its group's properties into plain values for the host.
// Parsing stops with a reason when the XML, its root element or the source is missing; other
// absent fields fall back to zero, false or empty. Transformer elements are kept as raw markup so
// they can be passed on as definitions, and are inspected only for a sensor model and an average
// height.
std::string Markup(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// The whole trimmed text must be one finite number: "12 m", "nan" and an empty text fail. On
// failure the value is left untouched, so callers keep their default.
bool ReadNumber(const std::string& text, double& value) {
  const std::string t = GeneralUtilityLib::chopSpaces(text);
  if (t.empty()) return false;
  char* end = nullptr;
  const double v = std::strtod(t.c_str(), &end);
  if (end == t.c_str() || *end != '\0' || !std::isfinite(v)) return false;
  value = v;
  return true;
}

// Fractions are cut, so "3.7" gives 3. Missing, negative or unreadable text gives 0, and the upper
// bound keeps the conversion within 32 bits.
uint32_t ReadCount(const std::string& text) {
  double v = 0.0;
  return ReadNumber(text, v) && v > 0 && v < 4294967295.0 ? static_cast<uint32_t>(v) : 0;
}

}  // namespace

// Text that does not begin with "<", or does not parse as XML, is returned trimmed as it stands.
// XML that parses but holds no "Prj" gives an empty result.
std::string ProjectionText(const std::string& srs) {
  const std::string text = GeneralUtilityLib::chopSpaces(srs);
  if (text.empty() || text[0] != '<') return text;
  pugi::xml_document document;
  if (!document.load_string(text.c_str())) return text;
  pugi::xml_node prj = document.child("Prj");
  // Looks one level below the root whatever the root is called, which covers the wrapped form.
  if (!prj) prj = document.document_element().child("Prj");
  return prj ? GeneralUtilityLib::chopSpaces(prj.text().get()) : std::string();
}

bool ParseItemDefinition(const std::string& itemData, const Global::NameValueMap& groupProperties,
                         ItemDefinition& item, std::string& error) {
  // Clears what an earlier parse left, itemId included, so the caller has to set that after this
  // call.
  item = ItemDefinition();
  pugi::xml_document document;
  if (!document.load_string(itemData.c_str())) {
    error = "the raster item's data is not a raster definition";
    return false;
  }
  const pugi::xml_node raster = document.child("Raster");
  if (!raster) {
    error = "the raster item's data holds no \"Raster\" element";
    return false;
  }
  item.source = GeneralUtilityLib::chopSpaces(raster.child("Source").text().get());
  if (item.source.empty()) {
    error = "the raster definition names no source";
    return false;
  }
  item.rasterId = groupProperties.GetValue("RasterGroup/Field/RasterId");
  item.rasterName = groupProperties.GetValue("RasterGroup/Field/RasterName");
  item.bands = ReadCount(raster.child("NBands").text().get());
  item.bitDepth = ReadCount(raster.child("BitDepth").text().get());
  item.hasNoData = ReadNumber(raster.child("NoData").text().get(), item.noData);
  item.srs = ProjectionText(groupProperties.GetValue("RasterGroup/Srs"));
  // A missing "GeoTransforms" yields an empty node in pugixml, so the loop simply does not run.
  for (const pugi::xml_node transform : raster.child("GeoTransforms").children("GeoTransform")) {
    item.geoTransforms.push_back(Markup(transform));
    const std::string type = GeneralUtilityLib::chopSpaces(transform.child("Type").text().get());
    // Compares the type without regard to case, so "rpc" and "RPC" both mark a sensor model.
    if (type.size() == 3 && (type[0] == 'R' || type[0] == 'r') &&
        (type[1] == 'P' || type[1] == 'p') && (type[2] == 'C' || type[2] == 'c')) {
      item.sensorModel = true;
    }
    double z = 0.0;
    // The first readable average height wins; those of later transformers are ignored.
    if (!item.hasAverageZ && ReadNumber(transform.child("AverageZ").text().get(), z)) {
      item.averageZ = z;
      item.hasAverageZ = true;
    }
  }
  for (const pugi::xml_node process : raster.child("Processes").children("Process")) {
    if (GeneralUtilityLib::chopSpaces(process.child("Name").text().get()) != "Ortho") continue;
    for (const pugi::xml_node property : process.children()) {
      // Skips comments and stray text between the property elements.
      if (property.type() != pugi::node_element) continue;
      const std::string name = property.name();
      if (name == "Name") continue;
      item.orthoProperties[name] = GeneralUtilityLib::chopSpaces(property.text().get());
    }
    // Only the first "Ortho" process counts; a second one would otherwise mix its properties into
    // these.
    break;
  }
  return true;
}

}  // namespace QUARLO::Veldra::Mosaic
