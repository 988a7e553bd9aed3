/*
 * Turns an RPDef XML document into group properties and raster items. LoadRPDef parses the file
 * and keeps a copy of its root; GenerateRasterItems then walks that copy and puts the variables
 * in. SetVariables may come before or after the load, but must come before the generation that is
 * to use the values. One loaded document can be generated repeatedly with different variables, and
 * a new generation destroys the former items.
 */
#include "outside/corvel/raster_item_generator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "platform/base/os_path.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

constexpr char kSource[] = "Corvel.RasterItemGenerator";

std::string Trimmed(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t\r\n");
  // Text of nothing but white space gives an empty string; past this point the search from the end
  // must find a character too.
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// An element with element children gives its whole markup (a spatial reference stays
// "<Srs><Prj>...</Prj></Srs>"), any other its text.
std::string ValueOf(const pugi::xml_node& node) {
  if (!node.find_child([](const pugi::xml_node& c) { return c.type() == pugi::node_element; })) {
    return node.text().get();
  }
  // Raw format adds no indentation or line breaks to the markup.
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

std::string Number(double value) {
  char text[64];
  // Fixed notation with twelve decimals: 2.5 becomes "2.500000000000".
  std::snprintf(text, sizeof(text), "%.12f", value);
  return text;
}

// The extent of the points in the footprint GML's "coordinates" ("x,y x,y") or "posList"
// ("x y x y") elements; false when there is none.
bool FootprintExtent(const pugi::xml_node& footprint, double& xMin, double& yMin, double& xMax,
                     double& yMax) {
  std::vector<double> values;
  // Matching on local-name() finds the elements under whatever namespace prefix the GML uses, such
  // as "gml:posList".
  for (const pugi::xpath_node& n :
       footprint.select_nodes(".//*[local-name()='coordinates' or local-name()='posList']")) {
    std::string text = n.node().text().get();
    for (char& c : text) {
      // With commas turned into blanks both notations read alike: "0,0 10,4" gives 0, 0, 10, 4.
      if (c == ',') c = ' ';
    }
    std::istringstream in(text);
    double v = 0;
    while (in >> v) values.push_back(v);
  }
  // Without one whole pair the outputs are left untouched.
  if (values.size() < 2) return false;
  xMin = xMax = values[0];
  yMin = yMax = values[1];
  // Values are taken in pairs, x first, and an odd last value is ignored. From 0, 0, 10, 4 the
  // extent is x 0 to 10 and y 0 to 4.
  for (size_t i = 0; i + 1 < values.size(); i += 2) {
    xMin = std::min(xMin, values[i]);
    xMax = std::max(xMax, values[i]);
    yMin = std::min(yMin, values[i + 1]);
    yMax = std::max(yMax, values[i + 1]);
  }
  return true;
}

class RasterItem final : public IRasterItem, public Global::Object {
 public:
  RasterItem(Global::NameValueMap properties, std::string data)
      : properties_(std::move(properties)), data_(std::move(data)) {}

  int Initialize(bool /*full*/) override {
    status.Clear("Corvel.RasterItem.Initialize");
    // The generator sets an id, but an "ItemId" child of the Raster element can replace it with
    // blank text, which is refused here. Trimming serves the test only; the stored id keeps its
    // spaces.
    if (Trimmed(properties_.GetValue("RasterItem/ItemId")).empty()) {
      status.Append(1, "The raster item has no item id.", "");
      return 0;
    }
    // Read from the object's own properties, not from properties_. When it is empty, an external
    // id taken from the Raster element stays.
    const std::string external = GetProperty("par_RasterItem_ExternalId");
    if (!external.empty()) properties_["RasterItem/ExternalId"] = external;
    return 1;
  }
  const Global::NameValueMap& GetProperties() const override { return properties_; }
  // Usually called twice, first without a buffer to learn the size. With 100 bytes of data and a
  // capacity of 40, size becomes 100, nothing is copied and the result is 0. The size counts no
  // terminating zero.
  int GetData(uint32_t* size, void* buffer) override {
    if (size == nullptr) return 0;
    const uint32_t need = static_cast<uint32_t>(data_.size());
    if (buffer == nullptr) {
      *size = need;
      return 1;
    }
    if (*size < need) {
      *size = need;
      return 0;
    }
    if (need > 0) std::memcpy(buffer, data_.data(), need);
    *size = need;
    return 1;
  }

 private:
  Global::NameValueMap properties_;
  std::string data_;
};

class RasterItemGenerator final : public IRasterItemGenerator, public Global::Object {
 public:
  int SetVariables(const Global::NameValueMap& variables) override {
    status.Clear(std::string(kSource) + ".SetVariables");
    // Takes effect at the next GenerateRasterItems; items already made keep their values.
    variables_ = variables;
    return 1;
  }

  int LoadRPDef(const std::string& path) override {
    status.Clear(std::string(kSource) + ".LoadRPDef");
    // Cleared first, so that after a failed load GenerateRasterItems refuses to run instead of
    // using the earlier file.
    loaded_ = false;
    std::ifstream in(Platform::ToOsPath(path), std::ios::binary);
    if (!in) {
      status.Append(1, "Cannot open the RPDef file '" + path + "'.", "");
      return 0;
    }
    std::ostringstream text;
    text << in.rdbuf();
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed = doc.load_string(text.str().c_str());
    // A document without a root gives a null node, whose name is an empty string, so strcmp still
    // gets a valid pointer.
    if (!parsed || std::strcmp(doc.document_element().name(), "RPDef") != 0) {
      status.Append(2, "The file '" + path + "' is not an RPDef file.", "");
      return 0;
    }
    // append_copy adds to what is there; without the reset the root of an earlier file would stay
    // first and be the one found later.
    document_.reset();
    document_.append_copy(doc.document_element());
    loaded_ = true;
    return 1;
  }

  int GenerateRasterItems() override {
    status.Clear(std::string(kSource) + ".GenerateRasterItems");
    // Emptied before the check below, so a refused generation leaves no old items or group
    // properties behind.
    items_.clear();
    groupProperties_.Clear();
    if (!loaded_) {
      status.Append(3, "No RPDef file is loaded.", "");
      return 0;
    }
    const pugi::xml_node root = document_.document_element();
    for (const pugi::xml_node child : root.child("GroupProperties").children()) {
      if (child.type() != pugi::node_element) continue;
      groupProperties_[child.name()] = Expand(ValueOf(child));
    }
    // Without a nadir point of its own the group's nadir is the centre of its footprint.
    if (groupProperties_.GetValue("NadirX").empty() ||
        groupProperties_.GetValue("NadirY").empty()) {
      double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
      if (FootprintExtent(root.child("Footprint"), xMin, yMin, xMax, yMax)) {
        // Both coordinates are set even when only one was missing, so the point never mixes two
        // origins. A footprint from 0,0 to 10,4 gives 5 and 2.
        groupProperties_["NadirX"] = Number((xMin + xMax) / 2);
        groupProperties_["NadirY"] = Number((yMin + yMax) / 2);
      }
    }
    uint32_t position = 0;
    for (const pugi::xml_node raster : root.child("Rasters").children("Raster")) {
      ++position;
      Global::NameValueMap properties;
      // Defaults go in before the children are read, so that a child named "ItemId" or "Enabled"
      // replaces them.
      properties["RasterItem/ItemId"] = std::to_string(position);
      properties["RasterItem/Enabled"] = "true";
      for (const pugi::xml_node child : raster.children()) {
        if (child.type() != pugi::node_element) continue;
        properties[std::string("RasterItem/") + child.name()] = Expand(ValueOf(child));
      }
      std::ostringstream data;
      // Printed from the stored document, so variables in the data stay as written, while those in
      // the properties are expanded.
      raster.print(data, "", pugi::format_raw);
      items_.push_back(std::make_unique<RasterItem>(std::move(properties), data.str()));
    }
    if (items_.empty()) {
      // The group properties stay filled in this case.
      status.Append(4, "The RPDef file defines no raster item.", "");
      return 0;
    }
    return 1;
  }

  uint32_t GetItemCount() override { return static_cast<uint32_t>(items_.size()); }
  IRasterItem* GetItem(uint32_t index) override {
    return index < items_.size() ? items_[index].get() : nullptr;
  }
  const Global::NameValueMap& GetGroupProperties() const override { return groupProperties_; }

 private:
  // Replaces each "${Name}" by the variable's value (a name without a value stays as written).
  // Values are put into texts already parsed, so a value never changes the document's markup.
  std::string Expand(const std::string& text) const {
    std::string out;
    size_t at = 0;
    // For "a${X}b" with X set to 7, open is 1 and close is 4, out becomes "a7" and at 5, and the
    // tail "b" completes "a7b". Searching goes on after the closing brace, so a "${...}" inside a
    // value is not expanded again. An opening without a closing brace ends the loop and is copied
    // as it stands.
    while (true) {
      const size_t open = text.find("${", at);
      if (open == std::string::npos) break;
      const size_t close = text.find('}', open + 2);
      if (close == std::string::npos) break;
      const std::string name = text.substr(open + 2, close - open - 2);
      out += text.substr(at, open - at);
      if (variables_.Exists(name) != 0) {
        out += variables_.GetValue(name);
      } else {
        out += text.substr(open, close - open + 1);
      }
      at = close + 1;
    }
    return out + text.substr(at);
  }

  Global::NameValueMap variables_;
  pugi::xml_document document_;
  // After a failed load document_ may still hold the earlier file; this flag decides whether it
  // may be used.
  bool loaded_ = false;
  std::vector<std::unique_ptr<RasterItem>> items_;
  Global::NameValueMap groupProperties_;
};

}  // namespace

IRasterItemGenerator* NewRasterItemGenerator(Global::Status& status) {
  try {
    return new RasterItemGenerator();
  } catch (...) {
    status.Append(5, "Cannot create a raster item generator.", kSource);
    return nullptr;
  }
}

}  // namespace QUARLO::Veldra::ServiceCore
