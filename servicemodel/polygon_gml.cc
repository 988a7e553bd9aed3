/*
 * Converts between the raster core's flat polygon record and GML text. A record is one point list
 * plus "parts", the index at which each ring starts, so a ring ends where the next one begins or
 * at the end of the list. Writing checks these starts before it emits any text. Reading walks the
 * XML tree, appends the points of each coordinate element as one part, and then derives the
 * envelope from the finished record. Numbers go through to_chars and from_chars, so the text does
 * not depend on the process locale.
 */
#include "servicemodel/polygon_gml.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>

namespace Editora {
namespace {

// Without a precision argument to_chars gives the shortest text that reads back to the same
// double, so 0.1 becomes "0.1" and coordinates survive a round trip.
std::string Number(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value);
  return ec == std::errc() ? std::string(buffer, end) : std::string("0");
}

// The whole token has to be a number: "12.5" reads, "12.5m" and "" fail. from_chars also refuses
// leading white space and a plus sign.
bool ReadNumber(const std::string& text, double& value) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size();
}

// Drops the namespace prefix, so "gml:posList" and "posList" compare alike whichever prefix the
// document binds.
const char* LocalName(const char* name) {
  const char* colon = std::strrchr(name, ':');
  return colon ? colon + 1 : name;
}

// Splits on white space; each token of "coordinates" is "x,y[,z]".
bool ReadRing(const pugi::xml_node& node, bool posList, std::vector<Pixmor::Point>& ring) {
  std::istringstream in(node.text().get());
  std::string token;
  std::vector<double> values;
  while (in >> token) {
    if (posList) {
      double v = 0;
      if (!ReadNumber(token, v)) return false;
      values.push_back(v);
      continue;
    }
    // For "10,20,5" the commas sit at 2 and 5, so x is "10", y is the 2 characters from 3, "20",
    // and the third number is dropped unread.
    size_t comma = token.find(',');
    if (comma == std::string::npos) return false;
    size_t second = token.find(',', comma + 1);
    double x = 0, y = 0;
    if (!ReadNumber(token.substr(0, comma), x) ||
        !ReadNumber(token.substr(comma + 1, second == std::string::npos ? std::string::npos
                                                                        : second - comma - 1),
                    y)) {
      return false;
    }
    ring.push_back({x, y, 0.0});
  }
  if (posList) {
    // A posList without srsDimension is read as pairs. The test for less than 2 comes first
    // because the remainder by 0 is undefined. With dimension 3, the values 1 2 9 3 4 9 give the
    // points (1,2) and (3,4).
    int dimension = node.attribute("srsDimension").as_int(2);
    if (dimension < 2 || values.size() % static_cast<size_t>(dimension) != 0) return false;
    for (size_t i = 0; i < values.size(); i += static_cast<size_t>(dimension)) {
      ring.push_back({values[i], values[i + 1], 0.0});
    }
  }
  return true;
}

}  // namespace

bool EnvelopeOfPolygon(const Pixmor::Polygon& polygon, Pixmor::Envelope& envelope) {
  if (polygon.points.empty()) return false;
  // Seeding from the first point, not from zero, keeps the origin out of the extent of a polygon
  // that lies far from it.
  envelope.XMin = envelope.XMax = polygon.points.front().x;
  envelope.YMin = envelope.YMax = polygon.points.front().y;
  for (const Pixmor::Point& p : polygon.points) {
    envelope.XMin = std::min(envelope.XMin, p.x);
    envelope.XMax = std::max(envelope.XMax, p.x);
    envelope.YMin = std::min(envelope.YMin, p.y);
    envelope.YMax = std::max(envelope.YMax, p.y);
  }
  return true;
}

std::string PolygonToGml(const Pixmor::Polygon& polygon, const std::string& name) {
  if (polygon.points.empty()) return {};
  std::vector<uint32_t> starts = polygon.parts.empty() ? std::vector<uint32_t>{0} : polygon.parts;
  for (size_t i = 0; i < starts.size(); ++i) {
    uint32_t end =
        i + 1 < starts.size() ? starts[i + 1] : static_cast<uint32_t>(polygon.points.size());
    // All starts are checked before any text is built, so the loop below can index freely. Starts
    // {0,5} over 4 points fail here because 5 exceeds 4.
    if (starts[i] > end || end > polygon.points.size()) return {};
  }
  std::string element = name.empty() ? std::string("Polygon") : name;
  std::string out = "<" + element + "><gml:Polygon xmlns:gml=\"http://www.opengis.net/gml\">";
  for (size_t i = 0; i < starts.size(); ++i) {
    uint32_t end =
        i + 1 < starts.size() ? starts[i + 1] : static_cast<uint32_t>(polygon.points.size());
    if (starts[i] == end) continue;
    const char* boundary = i == 0 ? "gml:outerBoundaryIs" : "gml:innerBoundaryIs";
    out += std::string("<") + boundary + "><gml:LinearRing><gml:coordinates>";
    for (uint32_t k = starts[i]; k < end; ++k) {
      if (k > starts[i]) out += ' ';
      out += Number(polygon.points[k].x) + "," + Number(polygon.points[k].y);
    }
    out += std::string("</gml:coordinates></gml:LinearRing></") + boundary + ">";
  }
  out += "</gml:Polygon></" + element + ">";
  return out;
}

bool GmlToPolygon(const std::string& gml, Pixmor::Polygon& polygon, Pixmor::Envelope& envelope,
                  std::string* error) {
  polygon = Pixmor::Polygon();
  envelope = Pixmor::Envelope();
  pugi::xml_document document;
  pugi::xml_parse_result parsed = document.load_string(gml.c_str(), pugi::parse_default);
  if (!parsed) {
    if (error) *error = std::string("The GML does not load: ") + parsed.description();
    return false;
  }
  bool ok = true;
  // A local struct cannot capture variables, hence the two pointers. Returning false ends the
  // traversal, and ok then tells a bad number from a walk that ran to its end.
  struct Walker : pugi::xml_tree_walker {
    Pixmor::Polygon* polygon;
    bool* ok;
    bool for_each(pugi::xml_node& node) override {
      if (node.type() != pugi::node_element) return true;
      const char* local = LocalName(node.name());
      bool posList = std::strcmp(local, "posList") == 0;
      if (!posList && std::strcmp(local, "coordinates") != 0) return true;
      std::vector<Pixmor::Point> ring;
      if (!ReadRing(node, posList, ring)) {
        *ok = false;
        return false;
      }
      if (ring.empty()) return true;
      // The start is taken before the points go in: after a first ring of 5 points the second part
      // starts at 5.
      polygon->parts.push_back(static_cast<uint32_t>(polygon->points.size()));
      polygon->points.insert(polygon->points.end(), ring.begin(), ring.end());
      return true;
    }
  } walker;
  walker.polygon = &polygon;
  walker.ok = &ok;
  document.traverse(walker);
  if (!ok || polygon.points.empty()) {
    if (error)
      *error = ok ? "The GML holds no ring." : "The GML holds a coordinate that does not read.";
    // Rings read before the bad number are dropped too, so a failed call leaves an empty record.
    polygon = Pixmor::Polygon();
    return false;
  }
  return EnvelopeOfPolygon(polygon, envelope);
}

}  // namespace Editora
