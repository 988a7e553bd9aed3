/*
 * Turns failures into status entries rather than exceptions, and on that basis supplies XML, text,
 * path, timing and component-loading helpers. The XML methods that take a path, apart from the
 * plain text read, go through one lookup that catches bad XPath expressions, can create missing
 * elements and reports through an optional status. Number parsing first rewrites a local decimal
 * separator to a point and then reads in the classic locale, so results don't depend on user
 * settings. A status converts to and from its native counterpart, which also does the text
 * rendering. Callers judge success by the return value, as the status may be null.
 */
#include "servicemodel/general_utility.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <locale>
#include <pugixml.hpp>
#include <sstream>

#include "platform/base/os_path.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"

namespace QUARLO::Veldra::GeneralUtility {

namespace {

using GeneralUtilityLib::chopSpaces;

// Ids of this component's own failures.
constexpr int64_t kXmlNotLoaded = 0xAC01;
constexpr int64_t kXmlNodeNotFound = 0xAC02;
constexpr int64_t kXmlPathError = 0xAC03;
constexpr int64_t kFileNotWritten = 0xAC04;
constexpr int64_t kDefaultXmlMissing = 0xAC05;
constexpr int64_t kAssemblyNotLoaded = 0xAC06;

// A null status drops the entry silently, so callers in this code still signal failure through
// their return value.
void Note(IStatus* status, int64_t id, const std::string& message, const std::string& details) {
  if (status != nullptr) status->Append(id, message, "GeneralUtility", details);
}

// Under these options the parser also drops comments, processing instructions and whitespace-only
// text, so a tree written back out can differ from its source text. Masking out the DOCTYPE flag
// states explicitly that such nodes stay out of the tree.
constexpr unsigned kParseOptions = pugi::parse_default & ~pugi::parse_doctype;

// Element names of a simple relative path ("A/B/C"); empty when the path is not that simple.
std::vector<std::string> SimplePath(const std::string& xpath) {
  std::vector<std::string> names;
  std::string rest = xpath;
  while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
  // "A/B" gives the names A and B. "A/@id" or "A[1]" contains a character outside the accepted
  // set, so the whole result is empty and nothing can be created from it.
  for (const std::string& part : GeneralUtilityLib::split(rest, "/")) {
    for (char c : part) {
      // The cast matters: std::isalnum is undefined for negative values, which a plain char can
      // hold for non-ASCII bytes.
      if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.')) {
        return {};
      }
    }
    names.push_back(part);
  }
  return names;
}

// An empty path selects the start node itself. A path that matches an attribute yields a null node
// here, because node() is empty for attribute results; GetNodeText therefore evaluates its path on
// its own. A malformed path throws, which SelectOrCreate catches.
pugi::xml_node Select(const pugi::xml_node& node, const std::string& xpath) {
  if (!node || xpath.empty()) return node;
  return node.select_node(xpath.c_str()).node();
}

// The selected node, created along a simple path when asked.
pugi::xml_node SelectOrCreate(const pugi::xml_node& node, const std::string& xpath,
                              bool createMissing, IStatus* status) {
  pugi::xml_node found;
  try {
    found = Select(node, xpath);
  } catch (const pugi::xpath_exception& e) {
    Note(status, kXmlPathError, "The XPath '" + xpath + "' is not valid.", e.what());
    return {};
  }
  if (found || !createMissing) {
    if (!found) Note(status, kXmlNodeNotFound, "The node '" + xpath + "' does not exist.", "");
    return found;
  }
  std::vector<std::string> names = SimplePath(xpath);
  // A path starting with "//" means any depth, so there is no single place to create it, although
  // SimplePath would strip the slashes and accept the names.
  if (names.empty() || xpath.rfind("//", 0) == 0) {
    Note(status, kXmlNodeNotFound, "The node '" + xpath + "' does not exist.", "");
    return {};
  }
  pugi::xml_node current = node;
  // Existing elements are reused and only the missing tail is added: for "A/B/C" with A present, B
  // and C are appended. Where several siblings share a name, the first is followed.
  for (const std::string& name : names) {
    pugi::xml_node child = current.child(name.c_str());
    if (!child) child = current.append_child(name.c_str());
    current = child;
  }
  return current;
}

}  // namespace

// Joins the text of all descendants in document order, so <a>x<b>y</b>z</a> gives "xyz". A text or
// CDATA node returns its own value, which ends the recursion.
std::string InnerText(const pugi::xml_node& node) {
  if (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) return node.value();
  std::string text;
  for (pugi::xml_node child : node.children()) text += InnerText(child);
  return text;
}

// ---------------------------------------------------------------------------------------------
// Status

bool Status::Clear(const std::string& source) {
  // The source set here becomes the default for later entries that arrive with an empty source.
  items_.clear();
  source_ = source;
  return true;
}

// Keeps source_, so entries added afterwards still receive the earlier default source.
void Status::Clear() { items_.clear(); }

bool Status::Append(int64_t id, const std::string& message, const std::string& source,
                    const std::string& details) {
  items_.push_back({id, message, source.empty() ? source_ : source, details});
  return true;
}

bool Status::Prepend(int64_t id, const std::string& message, const std::string& source,
                     const std::string& details) {
  // Places the entry ahead of the existing ones and shifts them back, keeping their order. The
  // empty-source default works as in Append.
  items_.insert(items_.begin(), {id, message, source.empty() ? source_ : source, details});
  return true;
}

bool Status::Append(const IStatus& other) {
  // The copy is taken before inserting because other may be this very object; inserting a vector's
  // own range into itself is undefined.
  const std::vector<StatusEntry> copy = other.Items();
  items_.insert(items_.end(), copy.begin(), copy.end());
  return true;
}

GeneralUtilityLib::Status Status::ToNative() const {
  GeneralUtilityLib::Status native;
  native.source = source_;
  for (const StatusEntry& item : items_) {
    GeneralUtilityLib::StatusItem n;
    // The native id has 32 bits, so higher bits of a wider ID are lost on the way; this
    // component's own ids fit.
    n.id = static_cast<uint32_t>(item.ID);
    n.message = item.Message;
    n.source = item.Source;
    n.details = item.Details;
    native.Append(n);
  }
  return native;
}

// Widens each id and replaces an empty source with source_, the same default Append uses. Existing
// entries stay in front.
void Status::AppendNative(const GeneralUtilityLib::Status& native) {
  for (const auto& item : native.items) {
    items_.push_back({static_cast<int64_t>(item.id), item.message,
                      item.source.empty() ? source_ : item.source, item.details});
  }
}

std::string Status::ToString() const { return ToNative().ToString(); }
std::string Status::ToTextString() const { return ToNative().ToTextString(); }

// ---------------------------------------------------------------------------------------------
// PropertyStatusSupport

std::string PropertyStatusSupport::GetProperty(const std::string& name) const {
  for (const auto& [key, value] : properties_.pairs) {
    if (GeneralUtilityLib::StringUtility::isEqualString(key, name, true)) return value;
  }
  return std::string();
}

// An empty name is refused and leaves the properties unchanged.
bool PropertyStatusSupport::SetProperty(const std::string& name, const std::string& value) {
  if (name.empty()) return false;
  properties_[name] = value;
  return true;
}

// ---------------------------------------------------------------------------------------------
// XmlUtility

bool XmlUtility::LoadXml(const std::string& xml, pugi::xml_document& document, IStatus* status) {
  // The document is emptied first and again after a parse error, so on failure the caller never
  // sees old content or a partly parsed tree.
  document.reset();
  if (chopSpaces(xml).empty()) {
    Note(status, kXmlNotLoaded, "The XML text is empty.", "");
    return false;
  }
  // parse_declaration is added here so that a leading <?xml ...?> stays in the tree as a node.
  const pugi::xml_parse_result result =
      document.load_buffer(xml.data(), xml.size(), kParseOptions | pugi::parse_declaration);
  if (!result) {
    Note(status, kXmlNotLoaded, "The XML could not be loaded.",
         std::string(result.description()) + " at offset " + std::to_string(result.offset));
    document.reset();
    return false;
  }
  return true;
}

pugi::xml_node XmlUtility::SelectNode(const pugi::xml_node& node, const std::string& xpath,
                                      IStatus* status) {
  return SelectOrCreate(node, xpath, false, status);
}

std::string XmlUtility::GetNodeText(const pugi::xml_node& node, const std::string& xpath,
                                    const std::string& fallback) {
  // Failures stay silent here: a missing node or an invalid expression gives the fallback, with no
  // status entry. A node that exists but is empty gives "", not the fallback.
  try {
    const pugi::xpath_node found =
        xpath.empty() ? pugi::xpath_node(node) : node.select_node(xpath.c_str());
    if (!found) return fallback;
    if (found.attribute()) return chopSpaces(found.attribute().value());
    return chopSpaces(InnerText(found.node()));
  } catch (...) {
    return fallback;
  }
}

bool XmlUtility::SetNodeText(const pugi::xml_node& node, const std::string& xpath,
                             const std::string& value, bool createMissing, IStatus* status) {
  pugi::xml_node target = SelectOrCreate(node, xpath, createMissing, status);
  if (!target) return false;
  // A path such as "A/text()" selects a text node, which can't hold children, so its value is
  // replaced in place. For an element, all children go, nested elements included, while attributes
  // remain.
  if (target.type() == pugi::node_pcdata || target.type() == pugi::node_cdata) {
    return target.set_value(value.c_str());
  }
  while (target.first_child()) target.remove_child(target.first_child());
  // The value is stored as plain text, so markup characters in it are escaped on output;
  // SetInnerXml is the way to insert elements. An empty value leaves the element without children.
  if (!value.empty()) target.append_child(pugi::node_pcdata).set_value(value.c_str());
  return true;
}

bool XmlUtility::SetInnerXml(const pugi::xml_node& node, const std::string& xpath,
                             const std::string& markup, bool createMissing, IStatus* status) {
  pugi::xml_node target = SelectOrCreate(node, xpath, createMissing, status);
  if (!target) return false;
  // The markup is parsed into a separate document before the target is touched, so malformed
  // markup leaves the old children in place. parse_fragment permits several top-level nodes or
  // bare text, such as "<a/><b/>", and empty markup simply empties the target.
  pugi::xml_document fragment;
  const pugi::xml_parse_result parsed =
      fragment.load_buffer(markup.data(), markup.size(), kParseOptions | pugi::parse_fragment);
  if (!parsed) {
    Note(status, kXmlNotLoaded, "The XML could not be loaded.", parsed.description());
    return false;
  }
  while (target.first_child()) target.remove_child(target.first_child());
  // append_copy makes deep copies, which is needed because the fragment and its nodes are
  // destroyed on return.
  for (pugi::xml_node child : fragment.children()) target.append_copy(child);
  return true;
}

// Raw format adds no indentation or line breaks between nodes.
std::string XmlUtility::InnerXml(const pugi::xml_node& node) {
  std::ostringstream out;
  for (pugi::xml_node child : node.children()) {
    child.print(out, "", pugi::format_raw);
  }
  return out.str();
}

std::string XmlUtility::OuterXml(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

std::string XmlUtility::GetInnerXml(const pugi::xml_node& node, const std::string& xpath,
                                    IStatus* status) {
  const pugi::xml_node found = SelectOrCreate(node, xpath, false, status);
  // "" stands for both a missing node and one without content; only the status entry tells the two
  // apart.
  return found ? InnerXml(found) : std::string();
}

std::string XmlUtility::GetOuterXml(const pugi::xml_node& node, const std::string& xpath,
                                    IStatus* status) {
  const pugi::xml_node found = SelectOrCreate(node, xpath, false, status);
  return found ? OuterXml(found) : std::string();
}

Hashtable XmlUtility::GetNodeValuesAsTable(const std::string& xml, const std::string& xpath,
                                           IStatus* status) {
  Hashtable table;
  pugi::xml_document document;
  if (!LoadXml(xml, document, status)) return table;
  const pugi::xml_node found = SelectOrCreate(document, xpath, false, status);
  if (!found) return table;
  for (pugi::xml_node child : found.children()) {
    if (child.type() != pugi::node_element) continue;
    // child_value reads just the first text or CDATA child, unlike InnerText: <a>x<b>y</b>z</a> is
    // stored as "x". Of several children with the same name, the last one's value remains.
    table[child.name()] = chopSpaces(child.child_value());
  }
  return table;
}

bool XmlUtility::SaveXmlStringToFile(const std::string& xml, const std::string& path,
                                     IStatus* status) {
  pugi::xml_document document;
  // Parsing serves only as a check before the target is truncated. The original text is what gets
  // written, so comments and formatting survive.
  if (!LoadXml(xml, document, status)) return false;
  // Cleared so that a value left by an earlier call isn't reported as the reason for this failure.
  errno = 0;
  std::ofstream out(Platform::ToOsPath(path), std::ios::binary | std::ios::trunc);
  out << xml;
  out.close();
  // Tested after close because buffered data may reach the disk only then. This one check covers a
  // failed open, write or flush.
  if (!out) {
    // The system's reason (a full disk says "No space left on device").
    const int reason = errno;
    Note(status, kFileNotWritten,
         "Could not write the file '" + path + "'" +
             (reason != 0 ? std::string(": ") + std::strerror(reason) : std::string()) + ".",
         "");
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// StringUtility

double StringUtility::ToDouble(const std::string& text, double fallback) {
  // With a decimal comma in the locale, "1,5" becomes "1.5" and parses as 1.5; text already using
  // a point passes through the conversion unchanged.
  return ToDoubleFromEnglishLocale(ToStringInEnglishLocale(text), fallback);
}

int32_t StringUtility::ToLong(const std::string& text, int32_t fallback) {
  return GeneralUtilityLib::StringUtility::toLong(text, fallback);
}

bool StringUtility::ToBoolean(const std::string& text, bool fallback) {
  return GeneralUtilityLib::StringUtility::toBoolean(text, fallback);
}

double StringUtility::ToDoubleFromEnglishLocale(const std::string& text, double fallback) {
  const std::string trimmed = chopSpaces(text);
  if (trimmed.empty()) return fallback;
  std::istringstream in(trimmed);
  in.imbue(std::locale::classic());
  double value = 0;
  in >> value;
  if (in.fail()) return fallback;
  in >> std::ws;
  // The whole text must be the number: "12 px" leaves "px" unread and gives the fallback. Only eof
  // is tested, since skipping whitespace at the end of the stream may itself set the fail bit.
  return in.eof() ? value : fallback;
}

std::string StringUtility::ToStringInEnglishLocale(const std::string& text) {
  // This reads the C library's locale, as set by setlocale, not the C++ global locale.
  const struct lconv* conventions = std::localeconv();
  return ToStringInEnglishLocale(text,
                                 conventions != nullptr && conventions->decimal_point != nullptr
                                     ? conventions->decimal_point
                                     : ".");
}

std::string StringUtility::ToStringInEnglishLocale(const std::string& text,
                                                   const std::string& point) {
  if (point == "." || point.empty()) return text;
  std::string converted = text;
  const size_t at = converted.find(point);
  // Exactly one separator is converted. With a comma as point, "1,234,5" holds two and is returned
  // as it came.
  if (at == std::string::npos || converted.find(point, at + point.size()) != std::string::npos) {
    return text;
  }
  converted.replace(at, point.size(), ".");
  // NaN as the fallback marks text that isn't a number, so "a,b" keeps its comma, and so does
  // "1.234,5", which would turn into "1.234.5".
  const double probe = ToDoubleFromEnglishLocale(converted, std::nan(""));
  return std::isnan(probe) ? text : chopSpaces(converted);
}

std::string StringUtility::FormatFixed(double value, int decimals) {
  // Locale-free and without a stream: the same text as the classic locale's fixed notation.
  char buffer[400];
  // For example, 2.5 with 3 decimals gives "2.500"; negative counts act as 0. The largest double
  // has 309 integer digits, so the buffer leaves room for well over 80 decimals, and a longer
  // result falls through to the stream below.
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                       std::chars_format::fixed, std::max(decimals, 0));
  if (ec == std::errc()) return std::string(buffer, end);
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.setf(std::ios::fixed);
  out.precision(decimals);
  out << value;
  return out.str();
}

std::string StringUtility::ShrinkForDisplay(const std::string& path) {
  return GeneralUtilityLib::StringUtility::abbreviate(path, "...", 60);
}

void StringUtility::UpdateHashtable(Hashtable& target, const Hashtable& source, bool overwrite) {
  for (const auto& [key, value] : source) {
    // Without overwrite, a target of A=1 and a source of A=2, B=3 end as A=1, B=3; with it, A
    // becomes 2. Keys found only in the target stay either way.
    if (overwrite || target.find(key) == target.end()) target[key] = value;
  }
}

std::string StringUtility::GetAbsolutePath(const std::string& baseFolder, const std::string& path) {
  if (path.empty()) return std::string();
  std::string base = baseFolder;
  // The base gets a trailing separator unless it is empty or already ends in either kind of slash.
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += "\\";
  return GeneralUtilityLib::ResolvePath(path, base);
}

std::string StringUtility::GetRelativePath(const std::string& baseFolder, const std::string& path) {
  if (path.empty()) return std::string();
  std::string base = baseFolder;
  if (!base.empty() && base.back() != '\\' && base.back() != '/') base += "\\";
  return GeneralUtilityLib::GetRelativePath(base, path);
}

// ---------------------------------------------------------------------------------------------
// SystemUtility

int64_t SystemUtility::GetTicks() {
  // The steady clock doesn't jump when the system time is changed, but its start point is
  // arbitrary, so a value only has meaning as a difference from another one in the same run.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

double SystemUtility::GetDuration(int64_t startTicks) {
  // Ticks are nanoseconds: a difference of 1500000000 gives 1.5 seconds.
  return static_cast<double>(GetTicks() - startTicks) / 1e9;
}

std::string SystemUtility::GetSpecialFolderPath(int32_t id) {
  // Only id 0 maps to a folder; other ids give "".
  if (id != 0) return std::string();
  return GeneralUtilityLib::GetInstallFolder(GeneralUtilityLib::kFolderDefinitions);
}

std::shared_ptr<Platform::Module> SystemUtility::LoadAssembly(const std::string& fullName,
                                                              IStatus* status) {
  // Keeps the part before the first comma, so "Name, Version=1.0" becomes "Name"; the surrounding
  // blanks and tabs are then trimmed.
  std::string name = fullName.substr(0, fullName.find(','));
  const size_t first = name.find_first_not_of(" \t");
  name = first == std::string::npos ? std::string() : name.substr(first);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.pop_back();
  // Refusing separators means the name can only denote a file directly inside the folder
  // determined below.
  if (name.empty() || name.find('/') != std::string::npos || name.find('\\') != std::string::npos) {
    Note(status, kAssemblyNotLoaded, "The component name '" + fullName + "' is not valid.", "");
    return nullptr;
  }
  // Only the address of this variable matters: it tells ModulePathOf which module to locate, and
  // the component is then looked up as name plus ".so" in that module's folder.
  static const char marker = 0;
  const std::string folder =
      std::filesystem::path(Platform::ModulePathOf(&marker)).parent_path().string();
  auto module = std::make_shared<Platform::Module>();
  std::string error;
  if (Platform::Module::Load((std::filesystem::path(folder) / (name + ".so")).string(),
                             module.get(), &error) != 0) {
    Note(status, kAssemblyNotLoaded, "The component '" + name + "' could not be loaded.", error);
    return nullptr;
  }
  return module;
}

void* SystemUtility::CreateInstance(const Platform::Module& assembly, const std::string& typeName,
                                    std::string* error) {
  using Factory = void* (*)(const char* typeName);
  // The component must export a factory under this exact name, taking a type name and returning an
  // untyped pointer that the caller has to cast to the right type.
  const Factory factory = assembly.SymbolAs<Factory>("VeldraCreateObject", error);
  if (factory == nullptr) return nullptr;
  void* object = factory(typeName.c_str());
  // A null result means either that the export wasn't found or that the factory doesn't make the
  // type; the second message is written only when the caller passed an error string.
  if (object == nullptr && error != nullptr) {
    *error = "The component makes no object of the type '" + typeName + "'.";
  }
  return object;
}

// ---------------------------------------------------------------------------------------------
// FormuloUtility

std::string FormuloUtility::CreateDefaultXml(const std::string& attributeDefinitionFile,
                                             IStatus* status) {
  if (!GeneralUtilityLib::FileExists(attributeDefinitionFile)) {
    Note(status, kDefaultXmlMissing,
         "The file specified does not exist. Please check: '" + attributeDefinitionFile + "'.", "");
    return std::string();
  }
  pugi::xml_document document;
  const pugi::xml_parse_result parsed =
      document.load_file(Platform::ToOsPath(attributeDefinitionFile).c_str(), kParseOptions);
  if (!parsed) {
    Note(status, kXmlNotLoaded, "The XML could not be loaded.", parsed.description());
    return std::string();
  }
  // The first DefaultInstance at any depth is used, and its first element child, skipping text, is
  // the result: <DefaultInstance><Foo a="1"/></DefaultInstance> gives <Foo a="1"/>. A missing
  // holder and a holder without elements end in the same status entry.
  const pugi::xml_node holder = document.select_node("//DefaultInstance").node();
  const pugi::xml_node instance = holder ? holder.find_child([](const pugi::xml_node& n) {
    return n.type() == pugi::node_element;
  })
                                         : pugi::xml_node();
  if (!instance) {
    Note(status, kDefaultXmlMissing,
         "The definition '" + attributeDefinitionFile + "' holds no default instance.", "");
    return std::string();
  }
  return XmlUtility::OuterXml(instance);
}

}  // namespace QUARLO::Veldra::GeneralUtility
