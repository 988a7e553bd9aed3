// One XML document with a current node: load, select by expression and index, read and write texts.
// Not thread-safe: a helper is used by one thread at a time; it owns its document, nodes and lists.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/xml/document.h"
#include "utility/property_lookup.h"
#include "utility/status.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

// Status ids of the helper.
inline constexpr uint32_t kXmlLoadError = 0x7901;
inline constexpr uint32_t kXmlSelectError = 0x7902;
inline constexpr uint32_t kXmlCountNodesError = 0x7903;
inline constexpr uint32_t kXmlCountChildrenError = 0x7904;
inline constexpr uint32_t kXmlUndefinedError = 0x79FF;

// Expressions are evaluated from the document whatever the current node is, and a numeric
// position predicate counts from 0: "//Status/*[0]" is the first child element of Status.
// Every failure gives a neutral result (false, -1, empty text or the fallback) and, where an id
// is named, leaves exactly that one item in GetStatus().
class XmlHelper {
 public:
  XmlHelper();
  ~XmlHelper();
  XmlHelper(const XmlHelper&) = delete;
  XmlHelper& operator=(const XmlHelper&) = delete;

  // Loads the file that textOrPath names when such a file or folder exists, else parses
  // textOrPath as XML. Only for names the caller chose itself: text that arrives from elsewhere
  // (a peer's answer, an RPC or COM argument, a definition from a service) must go through
  // LoadXml, so that it can never make the process read a file of its choosing.
  // False for an empty argument (nothing recorded) or a document that does not load (0x7901).
  bool Load(const std::string& textOrPath);
  // Parses text as XML and never reads a file; otherwise exactly as Load.
  bool LoadXml(const std::string& text);
  // Writes the document to a file; a failure to write throws Platform::Xml::Error.
  bool Save(const std::string& path);

  // Selects node index of what the expression matches and makes it current. Repeating the last
  // expression of SelectNode/CountNodes reuses its node list without searching again.
  bool SelectNode(const std::string& xpath, int32_t index);
  // Number of matching nodes; the list is kept for SelectNode of the same expression. -1 on error.
  int32_t CountNodes(const std::string& xpath);
  // The first match becomes current; the number of its child nodes of every kind, or -1.
  int32_t CountChildren(const std::string& xpath);

  [[nodiscard]] std::string GetNodeName();
  // Text of the current node and its descendants; the fallback when it is empty or on error.
  [[nodiscard]] std::string GetNodeText(const std::string& fallback = std::string());
  // The text when the first child is text; the node's XML when it is another node; else fallback.
  [[nodiscard]] std::string GetNodeValue(const std::string& fallback = std::string());
  // Replaces the current node's content by the text (escaped as character data). The kept node
  // list is dropped, since it may hold nodes that this removed.
  bool SetNodeText(const std::string& text);
  // SelectNode(xpath, 0) then GetNodeText(fallback); empty (not the fallback) when nothing matches.
  [[nodiscard]] std::string SelectNodeText(const std::string& xpath,
                                           const std::string& fallback = std::string());
  // XML of the current node with its own tags (of the whole document after selecting "/").
  [[nodiscard]] std::string GetNodeXml();
  // name -> value of the current node's attributes in document order; the list lives as long as
  // the helper and is emptied by the next selection.
  PropertyLookUp& GetNodeAttributes();
  bool ClearAttributes();

  [[nodiscard]] const Status& GetStatus() const { return status; }

 private:
  bool LoadDocument(const std::string& textOrPath, bool allowFile);
  void Fail(uint32_t id, const std::string& message);

  Status status;
  PropertyLookUp attributes;
  std::unique_ptr<Platform::Xml::Document> document;
  Platform::Xml::Node currentNode;
  Platform::Xml::NodeList nodeList;
  std::string lastXPath;
};

// name -> text of every node the expression selects, in order (a repeated name keeps its first
// place and takes the later text); empty when the count fails.
[[nodiscard]] PropertyLookUp ReadNodesToPropertyLookUp(XmlHelper& helper, const std::string& xpath);

}  // namespace QUARLO::Veldra::GeneralUtilityLib
