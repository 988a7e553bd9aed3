/*
 * Parses XML with pugixml and gives access to the tree through light handles. Document owns the
 * tree. Root, DocumentElement and the two selection methods hand out Nodes, which are raw pugixml
 * pointers that share that tree, so an edit through one handle shows through the others and in the
 * text that Xml and Save produce. Load reads a file and passes its bytes to LoadXml, which builds
 * a new tree aside and swaps it in only once it is accepted. Failed loads are recorded in
 * parseError_ and return false, while rejected expressions, edits and saves throw Error.
 */
#include "platform/xml/document.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <pugixml.hpp>
#include <sstream>

namespace QUARLO::Veldra::Platform::Xml {

namespace {

// Comments, processing instructions and the declaration are kept; white-space-only character
// data is not (pugixml drops it unless asked to keep it). The DOCTYPE is parsed only to be refused.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_declaration |
                                   pugi::parse_comments | pugi::parse_pi | pugi::parse_doctype;
// Raw output adds no indentation or line breaks, so the written text holds only what the tree
// holds. A declaration appears only when the tree has a declaration node.
constexpr unsigned kWriteOptions = pugi::format_raw | pugi::format_no_declaration;

// Collects printed output in memory. pugixml may deliver one document in several chunks, so write
// has to append and must not replace.
struct StringWriter : pugi::xml_writer {
  std::string text;
  void write(const void* data, size_t size) override {
    text.append(static_cast<const char*>(data), size);
  }
};

// Line and column (both 1-based) of a byte offset in the text.
void Locate(std::string_view text, ptrdiff_t offset, ParseError* error) {
  // A negative offset means no position: line and linepos keep the 0 that the caller's reset gave
  // them.
  if (offset < 0) return;
  // The clamp keeps the scan inside the text even when the offset lies beyond its end.
  const size_t end = std::min(static_cast<size_t>(offset), text.size());
  uint32_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  error->line = line;
  error->linepos = static_cast<uint32_t>(end - lineStart + 1);
}

// Texts of the system are 8-bit: their bytes pass through unchanged whatever the declaration
// names, so what is read is what was written. Only a document in a 16- or 32-bit encoding (a
// byte-order mark, or a zero byte among the first four) is decoded.
pugi::xml_encoding InputEncoding(std::string_view text) {
  const std::string_view head = text.substr(0, 4);
  // The zero byte catches wide text without a byte-order mark, since an ASCII character such as
  // the opening bracket then has zero bytes beside it. A text shorter than four bytes is simply
  // checked as far as it goes.
  const bool wide = head.find('\0') != std::string_view::npos || head.starts_with("\xFF\xFE") ||
                    head.starts_with("\xFE\xFF");
  return wide ? pugi::encoding_auto : pugi::encoding_utf8;
}

// Walks depth first, so pieces are joined in document order with nothing between them. Comments
// and processing instructions fall to the default branch and add nothing: x, a child element
// holding y, a comment, then z gives "xyz".
void CollectText(const pugi::xml_node& node, std::string* out) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    switch (child.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        out->append(child.value());
        break;
      case pugi::node_element:
        CollectText(child, out);
        break;
      default:
        break;
    }
  }
}

pugi::xpath_node_set Select(pugi::xml_document& document, const std::string& expression) {
  // Only the translated form is compiled; error messages quote the caller's own expression. For
  // example "//a[0]" is evaluated as "//a[1]".
  const std::string translated = ZeroBasedToXPath(expression);
  try {
    pugi::xpath_query query(translated.c_str());
    if (query.return_type() != pugi::xpath_type_node_set) {
      // This Error passes the handler below, which catches only pugixml's own exception type.
      // Expressions yielding a number, string or boolean, such as count(//a), end here.
      throw Error(kErrorBadExpression, "Expression does not return a node set: " + expression);
    }
    pugi::xpath_node_set nodes = query.evaluate_node_set(document);
    // An evaluated set need not be in document order. Sorting gives SelectNodes the order that
    // NodeList promises.
    nodes.sort();
    return nodes;
  } catch (const pugi::xpath_exception& e) {
    throw Error(kErrorBadExpression, std::string(e.what()) + ": " + expression);
  }
}

}  // namespace

// Maps an errno value to an HRESULT-style code. ENOENT gives 0x80070000 | 2 = 0x80070002, and
// ENOSPC gives 0x80070000 | 112 = 0x80070070. The default branch returns at once because its value
// is already a complete code and must not be combined with the prefix.
uint32_t FileErrorCode(int posixErrno) {
  uint32_t windowsCode = 0;
  switch (posixErrno) {
    case ENOENT:
      windowsCode = 2;  // file not found
      break;
    case ENOTDIR:
      windowsCode = 3;  // path not found
      break;
    case EACCES:
    case EPERM:
    case EISDIR:
      windowsCode = 5;  // access denied
      break;
    case ENOSPC:
      windowsCode = 112;  // disk full
      break;
    default:
      return 0x80004005u;  // unspecified failure
  }
  return 0x80070000u | windowsCode;
}

// Keeps the pugixml document type out of the header, which only forward-declares two pugixml
// structs. Because Impl is complete only here, the constructor and destructor of Document must be
// defined in this file.
struct Document::Impl {
  pugi::xml_document document;
};

Document::Document() : impl_(std::make_unique<Impl>()) {}
Document::~Document() = default;

bool Document::LoadXml(std::string_view text) {
  // Clears the outcome of the previous load, so a success leaves errorCode at 0.
  parseError_ = ParseError{};
  // Parsing goes into a separate tree, so each failure return below leaves the current content,
  // and the Nodes that point into it, untouched.
  auto fresh = std::make_unique<Impl>();
  const pugi::xml_parse_result result =
      fresh->document.load_buffer(text.data(), text.size(), kParseOptions, InputEncoding(text));
  if (!result) {
    // The parser's status number is added to the base: a status of 13 gives 0xC00CE50D.
    parseError_.errorCode = kParseErrorBase + static_cast<uint32_t>(result.status);
    parseError_.reason = result.description();
    Locate(text, result.offset, &parseError_);
    return false;
  }
  int elements = 0;
  // pugixml accepts a DOCTYPE and several top-level elements with these options, so both are
  // refused here. A text with no element at all does not get this far, because the parser itself
  // reports it as an error.
  for (pugi::xml_node child = fresh->document.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_doctype) {
      parseError_.errorCode = kErrorDtdProhibited;
      parseError_.reason = "DTD is prohibited.";
      Locate(text, static_cast<ptrdiff_t>(text.find("<!")), &parseError_);
      return false;
    }
    // The counter rises only for elements, thanks to the short-circuit, so comments and processing
    // instructions around the document element are not counted. The second element brings it to 2
    // and fails the load.
    if (child.type() == pugi::node_element && ++elements > 1) {
      parseError_.errorCode = kErrorOnlyOneTopElement;
      parseError_.reason = "Only one top level element is allowed in an XML document.";
      parseError_.line = 0;
      return false;
    }
  }
  // Must stay the last step: it destroys the old tree, and every Node taken from it becomes
  // invalid.
  impl_ = std::move(fresh);
  return true;
}

bool Document::Load(const std::string& path) {
  parseError_ = ParseError{};
  // Cleared so that a value left by an earlier call is not taken for the cause of this failure. If
  // opening fails and errno is still 0, the error is reported as file not found.
  errno = 0;
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    const int err = errno;
    parseError_.errorCode = FileErrorCode(err == 0 ? ENOENT : err);
    parseError_.reason = "The file '" + path + "' could not be read.";
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    parseError_.errorCode = FileErrorCode(EISDIR);
    parseError_.reason = "The file '" + path + "' could not be read.";
    return false;
  }
  // Parse failures from here on are reported by LoadXml, with a position in the file's bytes where
  // one is known.
  return LoadXml(text);
}

Node Document::Root() const { return Node(impl_->document.internal_object(), nullptr); }

Node Document::DocumentElement() const {
  // Null when the document has no element, as before the first successful load.
  return Node(impl_->document.document_element().internal_object(), nullptr);
}

Node Document::SelectSingleNode(const std::string& expression) const {
  const pugi::xpath_node_set nodes = Select(impl_->document, expression);
  if (nodes.empty()) return Node();
  const pugi::xpath_node first = nodes.first();
  // For a selected attribute, pugixml's node() is null, so the Node carries the attribute pointer
  // alone. That matches what SelectNodes builds, and handles from both methods compare equal.
  return Node(first.node().internal_object(), first.attribute().internal_object());
}

NodeList Document::SelectNodes(const std::string& expression) const {
  const pugi::xpath_node_set nodes = Select(impl_->document, expression);
  std::vector<Node> list;
  list.reserve(nodes.size());
  for (const pugi::xpath_node& n : nodes) {
    // An attribute comes with its parent element; the attribute is the selected node.
    if (n.attribute()) {
      list.push_back(Node(nullptr, n.attribute().internal_object()));
    } else {
      list.push_back(Node(n.node().internal_object(), nullptr));
    }
  }
  return NodeList(std::move(list));
}

std::string Document::Xml() const { return Root().Xml(); }

void Document::Save(const std::string& path) const {
  // Opening truncates the file at once, so its former content is gone even if a later step fails.
  // Binary mode keeps line ends as they are in the tree.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw Error(FileErrorCode(errno), "Cannot write the file '" + path + "'.");
  const std::string text = Xml();
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes buffered data, so a write error such as a full disk may show up only now. The
  // stream is therefore tested after close, not just after write.
  out.close();
  if (!out) throw Error(FileErrorCode(errno), "Cannot write the file '" + path + "'.");
}

Node NodeList::Item(int64_t index) const {
  // The comparison is made in signed 64-bit arithmetic before the cast, so a negative index is
  // rejected and does not turn into a huge unsigned one. With three nodes, 0 to 2 are accepted.
  if (index < 0 || index >= static_cast<int64_t>(nodes_.size())) return Node();
  return nodes_[static_cast<size_t>(index)];
}

NodeType Node::Type() const {
  // A Node made in this file holds a node pointer or an attribute pointer, not both. The attribute
  // is tested first here and in the other readers, because an attribute handle has a null node_.
  if (attribute_ != nullptr) return NodeType::kAttribute;
  if (node_ == nullptr) return NodeType::kNull;
  switch (pugi::xml_node(node_).type()) {
    case pugi::node_document:
      return NodeType::kDocument;
    case pugi::node_element:
      return NodeType::kElement;
    case pugi::node_pcdata:
      return NodeType::kText;
    case pugi::node_cdata:
      return NodeType::kCData;
    case pugi::node_comment:
      return NodeType::kComment;
    case pugi::node_pi:
      return NodeType::kProcessingInstruction;
    case pugi::node_declaration:
      return NodeType::kDeclaration;
    default:
      return NodeType::kNull;
  }
}

std::string Node::Name() const {
  if (attribute_ != nullptr) return pugi::xml_attribute(attribute_).name();
  switch (Type()) {
    case NodeType::kDocument:
      return "#document";
    case NodeType::kText:
      return "#text";
    case NodeType::kCData:
      return "#cdata-section";
    case NodeType::kComment:
      return "#comment";
    case NodeType::kNull:
      return "";
    default:
      // Elements, processing instructions and declarations reach this point and have a name of
      // their own in pugixml.
      return pugi::xml_node(node_).name();
  }
}

std::string Node::Text() const {
  if (attribute_ != nullptr) return pugi::xml_attribute(attribute_).value();
  const pugi::xml_node node(node_);
  switch (Type()) {
    case NodeType::kElement:
    case NodeType::kDocument: {
      std::string text;
      CollectText(node, &text);
      return text;
    }
    case NodeType::kNull:
    case NodeType::kDeclaration:
      return "";
    default:
      // Text, CDATA, comments and processing instructions give their stored value. A comment
      // therefore has text when asked directly, though it adds none to its parent's.
      return node.value();
  }
}

// Const refers to the handle only; the shared tree is changed. The view is copied because pugixml
// expects zero-terminated strings and a string_view need not end in one.
void Node::SetText(std::string_view text) const {
  const std::string value(text);
  if (attribute_ != nullptr) {
    pugi::xml_attribute(attribute_).set_value(value.c_str());
    return;
  }
  pugi::xml_node node(node_);
  switch (Type()) {
    case NodeType::kElement: {
      while (node.first_child()) node.remove_child(node.first_child());
      // By now all children are gone, elements included, and handles to them are invalid. An empty
      // text adds no node, so the element is left without children.
      if (!value.empty() && !node.append_child(pugi::node_pcdata).set_value(value.c_str())) {
        throw Error(kErrorUnexpected, "Cannot set the text of an element.");
      }
      return;
    }
    case NodeType::kText:
    case NodeType::kCData:
    case NodeType::kComment:
    case NodeType::kProcessingInstruction:
      if (!node.set_value(value.c_str())) throw Error(kErrorUnexpected, "Cannot set a node value.");
      return;
    default:
      throw Error(kErrorInvalidNode, "This node has no text to set.");
  }
}

std::string Node::Xml() const {
  if (attribute_ != nullptr) {
    // Written as in a start tag: name="value", with the value escaped.
    pugi::xml_document scratch;
    const pugi::xml_attribute source(attribute_);
    // An attribute cannot be printed alone, so it is copied onto a one-letter element in a scratch
    // document and the printer does the escaping.
    scratch.append_child("a").append_attribute(source.name()).set_value(source.value());
    StringWriter writer;
    scratch.document_element().print(writer, "", kWriteOptions);
    const std::string& t = writer.text;  // <a name="value"/>
    // Cuts off the 3 characters before the attribute and the 2 after it. With name x and value 1
    // the printed text has 10 characters, and the 5 from index 3 on are x="1". A text of 5
    // characters or fewer holds no attribute and gives an empty string.
    return t.size() > 5 ? t.substr(3, t.size() - 5) : std::string();
  }
  if (node_ == nullptr) return "";
  StringWriter writer;
  pugi::xml_node(node_).print(writer, "", kWriteOptions);
  return writer.text;
}

Node Node::FirstChild() const {
  if (node_ == nullptr || attribute_ != nullptr) return Node();
  // With no child, pugixml returns a null handle, which becomes a null Node. The sibling and
  // parent methods work the same way, so a walk can simply run until the Node is null.
  return Node(pugi::xml_node(node_).first_child().internal_object(), nullptr);
}

Node Node::ParentNode() const {
  if (node_ == nullptr || attribute_ != nullptr) return Node();
  return Node(pugi::xml_node(node_).parent().internal_object(), nullptr);
}

Node Node::PreviousSibling() const {
  if (node_ == nullptr || attribute_ != nullptr) return Node();
  return Node(pugi::xml_node(node_).previous_sibling().internal_object(), nullptr);
}

// The list is filled before it is returned, so a caller can remove one listed child and still go
// on to the others. A walk by NextSibling would lose its place.
NodeList Node::ChildNodes() const {
  std::vector<Node> children;
  if (node_ != nullptr && attribute_ == nullptr) {
    for (pugi::xml_node child = pugi::xml_node(node_).first_child(); child;
         child = child.next_sibling()) {
      children.push_back(Node(child.internal_object(), nullptr));
    }
  }
  return NodeList(std::move(children));
}

namespace {

// Common gate of the editing methods: returns the pugixml node, or throws before anything is
// changed. Elements pass in every case. The document node passes only for operations on children
// (adding an element or a copy, removing a child), since it can hold neither text nor attributes.
pugi::xml_node EditableNode(pugi::xml_node_struct* node, pugi::xml_attribute_struct* attribute,
                            bool documentAllowed) {
  const pugi::xml_node n(node);
  if (attribute != nullptr || !n) throw Error(kErrorInvalidNode, "This node cannot be edited.");
  if (n.type() == pugi::node_element) return n;
  if (documentAllowed && n.type() == pugi::node_document) return n;
  throw Error(kErrorInvalidNode, "This node cannot hold the new item.");
}

}  // namespace

Node Node::NextSibling() const {
  if (node_ == nullptr || attribute_ != nullptr) return Node();
  return Node(pugi::xml_node(node_).next_sibling().internal_object(), nullptr);
}

Node Node::AttributeNode(std::string_view name) const {
  if (node_ == nullptr || attribute_ != nullptr) return Node();
  const std::string key(name);
  const pugi::xml_attribute a = pugi::xml_node(node_).attribute(key.c_str());
  return a ? Node(nullptr, a.internal_object()) : Node();
}

Node Node::AppendElement(std::string_view name) const {
  pugi::xml_node parent = EditableNode(node_, attribute_, true);
  const std::string key(name);
  pugi::xml_node child = parent.append_child(key.c_str());
  if (!child) throw Error(kErrorUnexpected, "Cannot add the element '" + key + "'.");
  return Node(child.internal_object(), nullptr);
}

Node Node::AppendTextNode(std::string_view text) const {
  pugi::xml_node parent = EditableNode(node_, attribute_, false);
  pugi::xml_node child = parent.append_child(pugi::node_pcdata);
  if (!child || !child.set_value(std::string(text).c_str())) {
    throw Error(kErrorUnexpected, "Cannot add a text node.");
  }
  return Node(child.internal_object(), nullptr);
}

Node Node::AppendCopy(const Node& source) const {
  pugi::xml_node parent = EditableNode(node_, attribute_, true);
  // The source may belong to another document, as its content is duplicated into this tree. A
  // document node is refused because it cannot be a child.
  if (source.attribute_ != nullptr || source.node_ == nullptr ||
      pugi::xml_node(source.node_).type() == pugi::node_document) {
    throw Error(kErrorInvalidNode, "This node cannot be copied.");
  }
  pugi::xml_node copy = parent.append_copy(pugi::xml_node(source.node_));
  // pugixml itself refuses some placements, such as a declaration below an element, and answers
  // with a null node.
  if (!copy) throw Error(kErrorUnexpected, "Cannot copy the node here.");
  return Node(copy.internal_object(), nullptr);
}

Node Node::SetAttribute(std::string_view name, std::string_view value) const {
  pugi::xml_node element = EditableNode(node_, attribute_, false);
  const std::string key(name);
  // Looking up the name first keeps it unique within the element. An existing attribute gets the
  // new value and keeps its place; a new one goes last.
  pugi::xml_attribute a = element.attribute(key.c_str());
  if (!a) a = element.append_attribute(key.c_str());
  if (!a || !a.set_value(std::string(value).c_str())) {
    throw Error(kErrorUnexpected, "Cannot set the attribute '" + key + "'.");
  }
  return Node(nullptr, a.internal_object());
}

bool Node::RemoveAttribute(std::string_view name) const {
  pugi::xml_node element = EditableNode(node_, attribute_, false);
  return element.remove_attribute(std::string(name).c_str());
}

bool Node::RemoveChild(const Node& child) const {
  pugi::xml_node parent = EditableNode(node_, attribute_, true);
  if (child.attribute_ != nullptr || child.node_ == nullptr) return false;
  const pugi::xml_node c(child.node_);
  // Only a direct child qualifies: a grandchild, or a node of another document, gives false and
  // stays where it is. After a removal, handles to the child and to anything below it are invalid.
  if (c.parent() != parent) return false;
  return parent.remove_child(c);
}

std::vector<std::pair<std::string, std::string>> Node::Attributes() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (node_ == nullptr || attribute_ != nullptr) return out;
  for (const pugi::xml_attribute& a : pugi::xml_node(node_).attributes()) {
    out.emplace_back(a.name(), a.value());
  }
  return out;
}

namespace {

// One pass over the input, so the ampersands of the entities it writes are not escaped again. An
// input that already contains &lt; comes out as &amp;lt; and reads back as the original text. The
// flag decides only about the two quote characters.
std::string Escape(std::string_view text, bool quotes) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += quotes ? "&quot;" : "\"";
        break;
      case '\'':
        out += quotes ? "&apos;" : "'";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

std::string EscapeXmlText(std::string_view text) { return Escape(text, false); }

std::string EscapeXmlAttributeText(std::string_view text) { return Escape(text, true); }

}  // namespace QUARLO::Veldra::Platform::Xml
