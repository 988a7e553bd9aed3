// The XML form of a status list: each item as an "Item" element, and the parse back into items.
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/xml/document.h"
#include "utility/status.h"
#include "utility/string_utils.h"
#include "utility/xml_helper.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace {

constexpr char kItemWithTime[] =
    "\n\t<Item>\n\t\t<Time></Time>\n\t\t<ID></ID>\n\t\t<Source></Source>\n\t\t<Message></Message>"
    "\n\t\t<Details></Details>\n\t</Item>";
constexpr char kItemWithoutTime[] =
    "\n\t<Item>\n\t\t<ID></ID>\n\t\t<Source></Source>\n\t\t<Message></Message>"
    "\n\t\t<Details></Details>\n\t</Item>";
constexpr char kStatusPath[] = "//Status";

std::string IdText(uint32_t id) {
  if (id == kUnknownStatusId) return "Unknown ID";
  return StringUtility::printToString("%06X", static_cast<unsigned>(id));
}

// The item built through the document: the template's elements get their texts set, so they are
// escaped as character data, and are then written out in the template's layout (the document
// itself keeps no white space between elements). False when the document refuses any step.
bool BuildItemXml(const char* timeSwitch, const std::string& time, const std::string& id,
                  const std::string& source, const StatusItem& item, std::string* xml) {
  XmlHelper helper;
  if (!helper.LoadXml(timeSwitch != nullptr ? kItemWithTime : kItemWithoutTime)) return false;
  const std::pair<const char*, const std::string*> fields[] = {
      {"Time", &time},
      {"ID", &id},
      {"Source", &source},
      {"Message", &item.message},
      {"Details", &item.details},
  };
  std::string out = "\n\t<Item>";
  for (const auto& [name, text] : fields) {
    if (timeSwitch == nullptr && text == &time) continue;
    const std::string path = std::string("/Item/") + name;
    if (!helper.SelectNode(path, 0) || !helper.SetNodeText(*text)) return false;
    // An element without text is written with both tags, as in the template.
    const std::string element =
        text->empty() ? "<" + std::string(name) + "></" + name + ">" : helper.GetNodeXml();
    if (element.empty()) return false;
    out += "\n\t\t" + element;
  }
  out += "\n\t</Item>";
  *xml = out;
  return true;
}

// Reads the ID text: "Unknown ID" in any case is the unknown id; anything else is hexadecimal as
// strtoul reads it, and the all-ones value (overflow included) reads as 0.
uint32_t ParseId(const std::string& text) {
  if (StringUtility::isEqualString(text, "Unknown ID", true)) return kUnknownStatusId;
  // Read as a 32-bit strtoul reads it: a value beyond 32 bits saturates to all ones, and a
  // minus sign negates the value modulo 2^32.
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  const bool negative = start < text.size() && text[start] == '-';
  errno = 0;
  const unsigned long long raw = std::strtoull(text.c_str(), nullptr, 16);
  if (errno == ERANGE) return 0;
  const unsigned long long magnitude = negative ? 0ull - raw : raw;
  if (magnitude > 0xFFFFFFFFull) return 0;
  const uint32_t value = negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(magnitude))
                                  : static_cast<uint32_t>(magnitude);
  return value == 0xFFFFFFFFu ? 0 : value;
}

// Parses a status document into new items. Each item is handed to add as soon as it is read.
// The text is never taken for a file name: status documents come from peers.
template <typename Add>
bool ParseStatusDocument(const std::string& document, Add add) {
  if (document.empty()) return false;
  try {
    XmlHelper helper;
    if (!helper.LoadXml(document)) return false;
    const int32_t count = helper.CountChildren(kStatusPath);
    for (int32_t i = 0; i < count; ++i) {
      StatusItem item;
      const std::string element =
          StringUtility::printToString("%s/*[%lu]", kStatusPath, static_cast<unsigned long>(i));
      if (helper.SelectNode(element, 0)) {
        auto child = [&](const char* name, std::string* text) {
          const std::string path = StringUtility::printToString("%s/%s", element.c_str(), name);
          if (!helper.SelectNode(path, 0)) return false;
          *text = helper.GetNodeText(std::string());
          return true;
        };
        std::string id;
        if (child("ID", &id)) item.id = ParseId(id);
        child("Message", &item.message);
        child("Source", &item.source);
        child("Details", &item.details);
      }
      add(item);
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::string StatusItem::ToXml(const char* timeSwitch) const {
  using Platform::Xml::EscapeXmlText;
  try {
    const std::string time = timeSwitch != nullptr ? StringUtility::getTimeStamp() : std::string();
    const std::string idText = IdText(id);
    const std::string sourceText = FormatSourceName(ShortenSourceName(source));
    std::string xml;
    if (BuildItemXml(timeSwitch, time, idText, sourceText, *this, &xml)) return xml;
    // Composed by hand when the document cannot build it; the texts are escaped all the same.
    const std::string timePart =
        timeSwitch != nullptr ? "\n\t\t<Time>" + EscapeXmlText(time) + "</Time>" : std::string();
    return StringUtility::printToString(
        "\n\t<Item>%s\n\t\t<ID>%s</ID>\n\t\t<Source>%s</Source>\n\t\t<Message>%s</Message>"
        "\n\t\t<Details>%s</Details>\n\t</Item>",
        timePart.c_str(), EscapeXmlText(idText).c_str(), EscapeXmlText(sourceText).c_str(),
        EscapeXmlText(message).c_str(), EscapeXmlText(details).c_str());
  } catch (...) {
    return std::string();
  }
}

std::string Status::ToXmlItems(const char* timeSwitch) const {
  std::string xml;
  for (const StatusItem& item : items) xml += item.ToXml(timeSwitch);
  return xml;
}

std::string Status::ToString(const char* timeSwitch) const {
  if (items.empty()) return std::string();
  return "<Status>" + ToXmlItems(timeSwitch) + "\n</Status>";
}

bool Status::Append(const std::string& statusDocument) {
  return ParseStatusDocument(statusDocument,
                             [this](const StatusItem& item) { items.push_back(item); });
}

bool Status::Prepend(const std::string& statusDocument) {
  size_t next = 0;
  return ParseStatusDocument(statusDocument, [this, &next](const StatusItem& item) {
    items.insert(items.begin() + static_cast<std::ptrdiff_t>(next++), item);
  });
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
