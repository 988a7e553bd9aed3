// The XML form of a property list: written as one element per pair, read from every element below
// the root.
#include "utility/property_lookup.h"
#include "utility/string_utils.h"
#include "utility/xml_helper.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

std::string PropertyLookUp::toXml(const std::string& rootName) const {
  std::string xml;
  if (!rootName.empty()) xml = StringUtility::printToString("<%s>", rootName.c_str());
  // Written exactly as stored: values may themselves be XML that the reader takes in whole.
  for (const Pair& pair : pairs) {
    xml += "<" + pair.first + ">" + pair.second + "</" + pair.first + ">\n";
  }
  if (!rootName.empty()) xml += StringUtility::printToString("</%s>", rootName.c_str());
  return xml;
}

bool PropertyLookUp::loadXml(const std::string& textOrPath) {
  XmlHelper helper;
  if (!helper.Load(textOrPath)) return false;
  const PropertyLookUp collected = ReadNodesToPropertyLookUp(helper, "//*/*");
  clear();
  merge(collected, false, std::string(), std::string());
  return true;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
