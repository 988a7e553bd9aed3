/*
 * Holds one XML document and moves through it by expression: a load resets the selection,
 * SelectNode makes one match current, and the reading methods and SetNodeText then work on that
 * current node. SelectNode and CountNodes share a kept node list, and lastXPath is non-empty only
 * while nodeList is the result of that very expression, so code that changes the content must
 * clear it. Exceptions from the document or its nodes are caught in the method that meets them and
 * become a neutral result, except in Save, which lets them out.
 */
#include "utility/xml_helper.h"

#include <exception>

#include "platform/base/os_path.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

namespace Xml = Platform::Xml;

namespace {

constexpr char kUndefinedMessage[] = "Undefined error;  Exception caught";

}  // namespace

XmlHelper::XmlHelper() : document(std::make_unique<Xml::Document>()) {}

XmlHelper::~XmlHelper() { attributes.clear(); }

// Clearing first keeps the status to the latest failure alone. A later success does not clear it,
// so callers judge a call by its result and read the status only after a failure.
void XmlHelper::Fail(uint32_t id, const std::string& message) {
  status.Clear();
  status.Append(static_cast<int32_t>(id), message, std::string(), std::string());
}

bool XmlHelper::Load(const std::string& textOrPath) { return LoadDocument(textOrPath, true); }

bool XmlHelper::LoadXml(const std::string& text) { return LoadDocument(text, false); }

bool XmlHelper::LoadDocument(const std::string& textOrPath, bool allowFile) {
  try {
    // Forgotten before anything else, even for an empty argument, so that the next SelectNode
    // searches again instead of indexing a list taken before this call.
    lastXPath.clear();
    if (textOrPath.empty()) return false;
    const bool isFile = allowFile && FileExists(textOrPath);
    const bool loaded =
        isFile ? document->Load(Platform::ToOsPath(textOrPath)) : document->LoadXml(textOrPath);
    if (!loaded) {
      const Xml::ParseError& e = document->GetParseError();
      // The argument may be a whole document, so only an abbreviated form goes into the message.
      // The casts match the %lu conversions, which need unsigned long whatever type the positions
      // have.
      Fail(kXmlLoadError,
           StringUtility::printToString(
               "Could not load XML: '%s'.  Please ensure that the XML is accessible and valid.  "
               "Code: '%Xh';  Line: '%lu';  Column: '%lu';  Reason: '%s'",
               StringUtility::abbreviate(textOrPath, "...", 100).c_str(), e.errorCode,
               static_cast<unsigned long>(e.line), static_cast<unsigned long>(e.linepos),
               chopSpaces(e.reason).c_str()));
      return false;
    }
    // The nodes of the previous content are gone with it.
    currentNode = Xml::Node();
    nodeList = Xml::NodeList();
    attributes.clear();
    return true;
  } catch (...) {
    Fail(kXmlUndefinedError, kUndefinedMessage);
    return false;
  }
}

bool XmlHelper::Save(const std::string& path) {
  // There is no try block here, so true is the only value returned and a failed write leaves as an
  // exception.
  document->Save(Platform::ToOsPath(path));
  return true;
}

bool XmlHelper::SelectNode(const std::string& xpath, int32_t index) {
  try {
    if (xpath.empty()) return false;
    // Caught by the handler below, which turns a negative index into the same status and false
    // result as a rejected expression.
    if (index < 0) throw Xml::Error(Xml::kErrorBadExpression, "negative index");
    if (xpath != lastXPath) {
      // The list is taken before the expression is remembered, so a rejected expression never
      // leaves an old list standing for it.
      lastXPath.clear();
      nodeList = document->SelectNodes(xpath);
      lastXPath = xpath;
      // With 3 matches, index 3 ends here after a fresh search: false, no status recorded, and the
      // current node and attributes as they were. The list is kept, so a following call with index
      // 0 needs no search.
      if (index >= nodeList.Length()) return false;
    }
    currentNode = nodeList.Item(index);
    attributes.clear();
    return !currentNode.IsNull();
  } catch (...) {
    Fail(kXmlSelectError,
         StringUtility::printToString("Could not select XML node; XPath: '%s'", xpath.c_str()));
    return false;
  }
}

int32_t XmlHelper::CountNodes(const std::string& xpath) {
  try {
    if (xpath.empty()) return -1;
    // Always searches again, even for the expression already kept, so the count reflects the
    // document as it is now. The current node is left alone.
    lastXPath.clear();
    nodeList = document->SelectNodes(xpath);
    lastXPath = xpath;
    return nodeList.Length();
  } catch (...) {
    Fail(kXmlCountNodesError,
         StringUtility::printToString("Could not count nodes in XML; XPath: '%s'", xpath.c_str()));
    return -1;
  }
}

int32_t XmlHelper::CountChildren(const std::string& xpath) {
  try {
    if (xpath.empty()) return -1;
    // Moves the current node without touching the kept list or its expression. No match leaves a
    // null current node and gives -1 with no status, while a match without children gives 0.
    currentNode = document->SelectSingleNode(xpath);
    if (currentNode.IsNull()) return -1;
    return currentNode.ChildNodes().Length();
  } catch (...) {
    Fail(kXmlCountChildrenError,
         StringUtility::printToString("Could not count children in XML; XPath: '%s'",
                                      xpath.c_str()));
    return -1;
  }
}

std::string XmlHelper::GetNodeName() {
  try {
    if (currentNode.IsNull()) return std::string();
    return currentNode.Name();
  } catch (...) {
    Fail(kXmlUndefinedError, kUndefinedMessage);
    return std::string();
  }
}

std::string XmlHelper::GetNodeText(const std::string& fallback) {
  try {
    if (currentNode.IsNull()) throw Xml::Error(Xml::kErrorInvalidNode, "no current node");
    std::string text = currentNode.Text();
    return text.empty() ? fallback : text;
  } catch (...) {
    Fail(kXmlUndefinedError, kUndefinedMessage);
    return fallback;
  }
}

std::string XmlHelper::GetNodeValue(const std::string& fallback) {
  try {
    if (currentNode.IsNull()) return fallback;
    const Xml::Node first = currentNode.FirstChild();
    if (first.IsNull()) return fallback;
    // Only the first child decides: "<a>x<b/></a>" yields its text, but "<a><b/>x</a>" yields the
    // XML of the whole element.
    if (first.Type() == Xml::NodeType::kText) return currentNode.Text();
    return currentNode.Xml();
  } catch (...) {
    // Unlike the other readers, this one records no status, so an error looks the same to the
    // caller as a node without children.
    return fallback;
  }
}

bool XmlHelper::SetNodeText(const std::string& text) {
  try {
    if (currentNode.IsNull()) throw Xml::Error(Xml::kErrorInvalidNode, "no current node");
    currentNode.SetText(text);
    // The nodes below the current one are gone; a kept list may hold some of them.
    lastXPath.clear();
    nodeList = Xml::NodeList();
    return true;
  } catch (...) {
    Fail(kXmlUndefinedError, kUndefinedMessage);
    return false;
  }
}

std::string XmlHelper::SelectNodeText(const std::string& xpath, const std::string& fallback) {
  if (!SelectNode(xpath, 0)) return std::string();
  return GetNodeText(fallback);
}

std::string XmlHelper::GetNodeXml() {
  try {
    if (currentNode.IsNull()) throw Xml::Error(Xml::kErrorInvalidNode, "no current node");
    return currentNode.Xml();
  } catch (...) {
    Fail(kXmlUndefinedError, kUndefinedMessage);
    return std::string();
  }
}

PropertyLookUp& XmlHelper::GetNodeAttributes() {
  try {
    // Emptied before the null check, so a failure returns an empty list and not the attributes of
    // an earlier node. Callers get a reference to the member, which the next call refills.
    attributes.clear();
    if (currentNode.IsNull()) throw Xml::Error(Xml::kErrorInvalidNode, "no current node");
    for (const auto& [name, value] : currentNode.Attributes()) attributes[name] = value;
  } catch (...) {
    Fail(kXmlUndefinedError, kUndefinedMessage);
  }
  return attributes;
}

bool XmlHelper::ClearAttributes() {
  attributes.clear();
  return true;
}

PropertyLookUp ReadNodesToPropertyLookUp(XmlHelper& helper, const std::string& xpath) {
  PropertyLookUp list;
  const int32_t count = helper.CountNodes(xpath);
  for (int32_t i = 0; i < count; ++i) {
    if (helper.SelectNode(xpath, i)) list[helper.GetNodeName()] = helper.GetNodeText(std::string());
  }
  return list;
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
