// XML documents in the manner of the classic Windows DOM: load, select, read and write node texts.
// One thread at a time per Document; its Nodes and NodeLists live while their nodes do.
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pugi {
struct xml_node_struct;
struct xml_attribute_struct;
}  // namespace pugi

namespace QUARLO::Veldra::Platform::Xml {

// Codes of a failed load (ParseError::errorCode) and of Error, in the HRESULT style of the DOM.
// Syntax errors are kParseErrorBase + the parser's own status number.
inline constexpr uint32_t kParseErrorBase = 0xC00CE500u;
inline constexpr uint32_t kErrorDtdProhibited = 0xC00CE5F0u;      // a DOCTYPE is refused
inline constexpr uint32_t kErrorOnlyOneTopElement = 0xC00CE5F1u;  // two document elements
inline constexpr uint32_t kErrorBadExpression = 0x80004005u;      // an expression is rejected
inline constexpr uint32_t kErrorInvalidNode = 0x80004003u;        // operation on a null node
inline constexpr uint32_t kErrorUnexpected = 0x8000FFFFu;
// A file error is 0x80070000 | the Windows error code (2 = file not found, 5 = access denied).
[[nodiscard]] uint32_t FileErrorCode(int posixErrno);

// Raised by the operations that the DOM answers with a failed HRESULT (a rejected expression,
// text set on a null node, a document that cannot be saved).
class Error : public std::runtime_error {
 public:
  Error(uint32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
  [[nodiscard]] uint32_t code() const { return code_; }

 private:
  uint32_t code_;
};

// Why the last load failed; errorCode 0 after a successful load.
struct ParseError {
  uint32_t errorCode = 0;
  uint32_t line = 0;     // 1-based; 0 when not known
  uint32_t linepos = 0;  // 1-based column within the line; 0 when not known
  std::string reason;
};

enum class NodeType {
  kNull,
  kElement,
  kAttribute,
  kText,
  kCData,
  kProcessingInstruction,
  kComment,
  kDocument,
  kDeclaration,
};

class NodeList;

// A handle to one node (or attribute) of a Document; a default Node is null. It is valid while its
// document lives, no load has replaced the content and no SetText on an ancestor has removed it.
class Node {
 public:
  Node() = default;

  [[nodiscard]] bool IsNull() const { return node_ == nullptr && attribute_ == nullptr; }
  explicit operator bool() const { return !IsNull(); }
  [[nodiscard]] NodeType Type() const;

  // "#document", "#text", "#cdata-section", "#comment", the element's or attribute's name,
  // the target of a processing instruction, "xml" for the declaration; empty for a null node.
  [[nodiscard]] std::string Name() const;
  // The node's own text and that of all its descendants (character data only); an attribute's
  // value.
  [[nodiscard]] std::string Text() const;
  // Replaces the node's content by one text node (escaped when written). Throws Error on a null
  // node or the document node.
  void SetText(std::string_view text) const;
  // The node written out with its own tags; the whole document for the document node.
  [[nodiscard]] std::string Xml() const;

  [[nodiscard]] Node FirstChild() const;
  [[nodiscard]] NodeList ChildNodes() const;
  // The node that holds this one (the document node for the document element); null for the
  // document node, an attribute or a null node.
  [[nodiscard]] Node ParentNode() const;
  // The sibling just before this node, of any type; null when there is none.
  [[nodiscard]] Node PreviousSibling() const;
  // (name, value) of every attribute of an element, in document order.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> Attributes() const;

  // Tree editing. Each throws Error (kErrorInvalidNode) when the node cannot take the operation
  // (a null node, an attribute, or a node kind that holds no children or attributes).
  // The sibling just after this node, of any type; null when there is none.
  [[nodiscard]] Node NextSibling() const;
  // The attribute node of an element by its exact name; null when there is none.
  [[nodiscard]] Node AttributeNode(std::string_view name) const;
  // Adds a new element as the last child of this element or document node.
  Node AppendElement(std::string_view name) const;
  // Adds a text node (it may be empty) as the last child of this element.
  Node AppendTextNode(std::string_view text) const;
  // Adds a deep copy of a node of any document as the last child; returns the copy.
  Node AppendCopy(const Node& source) const;
  // Sets an attribute of this element, creating it when absent; returns the attribute node.
  Node SetAttribute(std::string_view name, std::string_view value) const;
  // Removes an attribute of this element by name; false when there is none.
  bool RemoveAttribute(std::string_view name) const;
  // Removes a child node of this node with everything below it; false when it is no child.
  bool RemoveChild(const Node& child) const;

  friend bool operator==(const Node& a, const Node& b) {
    return a.node_ == b.node_ && a.attribute_ == b.attribute_;
  }

 private:
  friend class Document;
  Node(pugi::xml_node_struct* node, pugi::xml_attribute_struct* attribute)
      : node_(node), attribute_(attribute) {}

  pugi::xml_node_struct* node_ = nullptr;
  pugi::xml_attribute_struct* attribute_ = nullptr;
};

// The result of a selection, in document order; it does not change when the document does.
class NodeList {
 public:
  NodeList() = default;
  explicit NodeList(std::vector<Node> nodes) : nodes_(std::move(nodes)) {}

  [[nodiscard]] int32_t Length() const { return static_cast<int32_t>(nodes_.size()); }
  // The node at the index; a null node for an index outside the list.
  [[nodiscard]] Node Item(int64_t index) const;

 private:
  std::vector<Node> nodes_;
};

// One document. White-space-only text between elements makes no nodes; the XML declaration,
// comments and processing instructions are kept; a DOCTYPE is refused (no DTD is read and no
// entity is ever fetched, so nothing leaves the machine).
class Document {
 public:
  Document();
  ~Document();
  Document(const Document&) = delete;
  Document& operator=(const Document&) = delete;

  // Parses text. On failure false, GetParseError() tells why and the previous content is kept.
  [[nodiscard]] bool LoadXml(std::string_view text);
  // Reads and parses a file (a path in the operating system's form).
  [[nodiscard]] bool Load(const std::string& path);
  [[nodiscard]] const ParseError& GetParseError() const { return parseError_; }

  [[nodiscard]] Node Root() const;  // the document node
  [[nodiscard]] Node DocumentElement() const;

  // Expressions are XPath 1.0 evaluated from the document, except that every numeric position
  // predicate counts from 0 ("//Status/*[0]" is the first child of Status). A rejected expression
  // (or one that is not a node set) throws Error.
  [[nodiscard]] Node SelectSingleNode(const std::string& expression) const;
  [[nodiscard]] NodeList SelectNodes(const std::string& expression) const;

  // The whole document as text.
  [[nodiscard]] std::string Xml() const;
  // Writes the document to a file; throws Error when the file cannot be written.
  void Save(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  ParseError parseError_;
};

// Text made fit to stand as character data between tags: &, < and > become entity references;
// every other byte (quotes, white space and eight-bit bytes included) stays as it is.
[[nodiscard]] std::string EscapeXmlText(std::string_view text);

// Text made fit to stand in an attribute value as well: as EscapeXmlText, and both quote
// characters become &quot; and &apos;.
[[nodiscard]] std::string EscapeXmlAttributeText(std::string_view text);

// Turns an expression with 0-based numeric position predicates into XPath 1.0: every predicate
// that is a plain decimal integer ("[0]", "[ 12 ]") gets 1 added; text in quotes is left alone.
[[nodiscard]] std::string ZeroBasedToXPath(std::string_view expression);

}  // namespace QUARLO::Veldra::Platform::Xml
