// The page and frame context of a form-definition element, and the pages the walk has used.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <exception>

#include "forms/builder/builder_numbers.h"
#include "forms/form_strings.h"
#include "forms/object/xfdef.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Xml::Node;
using Platform::Xml::NodeType;

namespace {

// The absolute leading number as the user's format writes it ("0" without one).
std::string AbsoluteText(const std::string& value) {
  double number = 0;
  if (!BuilderNumbers::Leading(TrimBlanks(value), &number)) return "0";
  return BuilderNumbers::Format(std::fabs(number));
}

}  // namespace

// Climbs from the node to the document. The nearest tab and the nearest frame supply the record's
// attributes, as the seen flags shut out those further up; other ancestors build the path. Fields
// that nothing sets keep the previous element's values, so the result depends on the record passed
// in. A null node clears the path and leaves the record alone.
void XFDef::GetPlacementContext(const Node& node, PlacementRecord& record, std::string* path) {
  if (path != nullptr) path->clear();
  if (node.IsNull()) return;
  std::string walked;
  bool tabSeen = false;
  bool frameSeen = false;
  Node current = node;
  // An exception only ends the climb; the code after it still settles the record from what was
  // met.
  try {
    do {
      const Node ancestor = current.ParentNode();
      if (ancestor.IsNull()) break;
      const std::string name = ancestor.Name();
      if (EqualsNoCase(name, "__TAB__")) {
        if (!tabSeen) {
          tabSeen = true;
          record.inFrame = true;
          for (const auto& [attribute, value] : ancestor.Attributes()) {
            const std::string upper = ToUpper(attribute);
            if (upper == "HEADING") {
              record.pageHeading = value;
            } else if (upper == "INDEX") {
              double number = 0;
              int32_t page = 1;
              if (BuilderNumbers::Leading(value, &number)) {
                // The sign is dropped and the result held to 1 through 78: 0 becomes 1, -3 becomes
                // 3 and 100 becomes 78.
                page = static_cast<int32_t>(std::nearbyint(std::fabs(number)));
              }
              if (page < 1) page = 1;
              if (page > 77) page = 78;
              record.page = page;
            }
          }
        }
      } else if (EqualsNoCase(name, "__FRAME__")) {
        if (!frameSeen) {
          frameSeen = true;
          record.inFrame = true;
          const auto attributes = ancestor.Attributes();
          for (const auto& [attribute, value] : attributes) {
            const std::string upper = ToUpper(attribute);
            if (upper == "HEADING") {
              record.frameHeading = TrimBlanks(value);
            } else if (upper == "ID") {
              double number = 0;
              if (BuilderNumbers::Leading(TrimBlanks(value), &number)) {
                record.frameNumber = static_cast<int32_t>(std::nearbyint(std::fabs(number)));
                record.highestFrame = std::max(record.highestFrame, record.frameNumber);
              }
            } else if (upper == "WIDTH") {
              record.frameWidth = AbsoluteText(value);
            } else if (upper == "HEIGHT") {
              record.frameHeight = AbsoluteText(value);
            } else if (upper == "LEFT") {
              record.frameLeft = AbsoluteText(value);
            } else if (upper == "TOP") {
              record.frameTop = AbsoluteText(value);
            }
          }
          if (!attributes.empty()) {
            if (record.frameWidth.empty()) record.frameWidth = "0";
            if (record.frameLeft.empty()) record.frameLeft = std::to_string(nCurX);
          }
        }
        // This second climb starts at the frame and fills a scratch record, so the attributes of
        // an outer frame cannot overwrite those just read.
        PlacementRecord scratch;
        std::string framePath;
        GetPlacementContext(ancestor, scratch, &framePath);
        record.framePath = framePath + "/__FRAME__";
      } else if (!name.empty()) {
        // Prepended because the climb runs upward. Tabs and frames are left out, so they do not
        // alter an element's path.
        walked = "/" + name + walked;
      }
      current = ancestor;
    } while (current.Type() != NodeType::kDocument);
  } catch (const std::exception&) {
  }
  if (!tabSeen) record.page = 1;
  if (!frameSeen) {
    record.frameNumber = -1;
    record.inFrame = false;
    record.framePath.clear();
    record.frameHeight.clear();
    record.frameLeft.clear();
    record.frameTop.clear();
    record.frameHeading.clear();
    record.frameWidth = "0";
  } else if (record.frameNumber == -1) {
    // A frame without a number gets the one above the highest so far, for example 6 after 5. It
    // stays in the record, so the next element of the same frame keeps 6.
    ++record.highestFrame;
    record.frameNumber = record.highestFrame;
  }
  if (path != nullptr) *path = walked;
}

// Notes a change of page and returns true for it. A heading is added at each change, so a walk
// that moves to pages 1, 3 and 1 again adds three: the list follows the walk and is not indexed by
// page number.
bool XFDef::TrackPage(int16_t& currentPage, const PlacementRecord& record,
                      std::vector<std::string>& headings, int16_t& highestPage) {
  if (currentPage == record.page) return false;
  currentPage = static_cast<int16_t>(record.page);
  highestPage = std::max(highestPage, currentPage);
  headings.push_back(record.pageHeading);
  return true;
}

}  // namespace QUARLO::Veldra::Formulo
