/*
 * Works out where the files and folders of an image service lie from its home folder and its
 * properties, and holds the XML document that defines the service. The folder functions accept
 * either separator and join with a backslash; Load and Save pass their path through ToOsPath
 * before touching the disk. CreateEmpty, Open or Load must supply a document before properties can
 * be set or saved. Edits change the tree in memory until Save writes it out, and Open and Load
 * clear the status that later failures are appended to. A separate function lists the fields of
 * one kind from a table definition given as XML text, independent of that document.
 */
#include "servicemodel/service_definition.h"

#include <algorithm>
#include <ctime>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/service_editor_utility.h"
#include "utility/string_utils.h"

namespace Editora {

namespace {

using QUARLO::Veldra::GeneralUtility::XmlUtility;
using QUARLO::Veldra::GeneralUtilityLib::chopSpaces;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

// Reported both when Load cannot read the file and when a property is set or a save is tried with
// no document held.
constexpr int64_t kDocumentNotOpen = 0xAD01;
constexpr int64_t kDocumentInvalid = 0xAD02;
constexpr int64_t kDocumentNotSaved = 0xAD03;
constexpr int64_t kBadPath = 0xAD04;

// Stops at one character, so a path made only of separators keeps its first one instead of
// becoming empty.
std::string StripSeparators(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

// Folder part (with its trailing separator) and the last name of a path.
std::pair<std::string, std::string> SplitLast(const std::string& path) {
  // The separator stays with the folder part, so folder + name gives the path back: "D:\svc\Roads"
  // splits into "D:\svc\" and "Roads". A path that ends in a separator yields an empty name, which
  // is why callers wanting a folder's name strip it first.
  const size_t at = path.find_last_of("\\/");
  if (at == std::string::npos) return {std::string(), path};
  return {path.substr(0, at + 1), path.substr(at + 1)};
}

// Limits the setters to plain relative element paths, because the path is used to find nodes in
// the tree. Characters with a meaning in XPath, such as brackets, "@" and "*", are refused, and so
// is an empty path.
bool IsSimplePath(const std::string& path) {
  if (path.empty() || path[0] == '/' || path.back() == '/') return false;
  for (char c : path) {
    // The cast is needed because isalnum is undefined for negative values, which bytes above 127
    // have where char is signed.
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '/' ||
          c == '.')) {
      return false;
    }
  }
  // In XPath a double slash searches at every depth, so it could reach an element other than the
  // one named.
  if (path.find("//") != std::string::npos) return false;
  // Refuses parts made only of dots, which would stay on the same element or climb to its parent:
  // "A/../B" fails on its second part, while "A/B.1" passes.
  for (const std::string& part : QUARLO::Veldra::GeneralUtilityLib::split(path, "/")) {
    if (part.find_first_not_of('.') == std::string::npos) return false;
  }
  return true;
}

// The path with the extension of its file name (not of a folder) set to the given one.
std::string SetFileExtension(const std::string& path, const std::string& extension) {
  // A dot counts only after the last separator. "D:\v1.2\roads" has its dot in a folder name, so
  // the extension is appended, giving "D:\v1.2\roads.shp"; "D:\v1.2\roads.dbf" has its ending
  // replaced and gives the same result.
  const size_t separator = path.find_last_of("\\/");
  const size_t dot = path.rfind('.');
  const std::string stem =
      dot != std::string::npos && (separator == std::string::npos || dot > separator)
          ? path.substr(0, dot)
          : path;
  return stem + extension;
}

}  // namespace

const std::vector<const char*>& ServiceProperty::All() {
  // Built once, on the first call, and kept until the program ends, so callers may hold on to the
  // reference.
  static const std::vector<const char*> all = {Version,
                                               ServiceKey,
                                               CreationDate,
                                               CreationTime,
                                               StatusId,
                                               StatusMessage,
                                               LastUpdate,
                                               ServiceName,
                                               ServiceTable,
                                               ServiceSrs,
                                               ServiceDefnNBands,
                                               ServiceDefnBitDepth,
                                               ServiceDefnColorSpace,
                                               ServiceDefnPixelType,
                                               SeamlineShapeSource,
                                               BoundaryShapeSource,
                                               ServiceHomeFolder,
                                               RasterSourceFieldName,
                                               MaxRasterItemsSelected,
                                               ServiceProperties,
                                               ServiceBoundary,
                                               ServiceMinPS,
                                               ServiceMaxPS,
                                               ServiceDefBasePixelSize,
                                               ServiceNBands,
                                               ServiceBitDepth,
                                               ServicePixelType,
                                               ServiceColorSpace,
                                               ServiceBands,
                                               GeographicEnvelopeXMin,
                                               GeographicEnvelopeYMin,
                                               GeographicEnvelopeZMin,
                                               GeographicEnvelopeXMax,
                                               GeographicEnvelopeYMax,
                                               GeographicEnvelopeZMax,
                                               ServiceEnvelopeXMin,
                                               ServiceEnvelopeYMin,
                                               ServiceEnvelopeZMin,
                                               ServiceEnvelopeXMax,
                                               ServiceEnvelopeYMax,
                                               ServiceEnvelopeZMax,
                                               DefaultClientProperties,
                                               MosaicMethod,
                                               ViewPointX,
                                               ViewPointY,
                                               AvgImageSpacingX,
                                               AvgImageSpacingY,
                                               ClientSrs,
                                               ServiceCreationDate,
                                               ServiceCreationTime,
                                               ServiceDefSamplingFactor,
                                               ServiceDefSamplingMethod,
                                               ServiceDefSOSamplingMethod,
                                               ServiceDefFormatName,
                                               ServiceDefCompressionMethod,
                                               ServiceDefCompressionQuality,
                                               ServiceDefInternalTileSize,
                                               ServiceDefOptimumNCols,
                                               ServiceDefOptimumNRows,
                                               ServiceDefOverlapPixels,
                                               ServiceDefDerivedImagesOutputFolder,
                                               ServiceDefSkipExistingImages,
                                               ServiceDefSeamlineType,
                                               ServiceDefFeatherWidth,
                                               ServiceDefFeatherWidthUnit,
                                               ServiceDefSeamlineGranularity,
                                               ServiceDefClipToBoundary,
                                               ServiceDefCompCellSize,
                                               ServiceDefDeriveBoundary,
                                               ServiceDefDeriveImages,
                                               ServiceDefViewPointShift,
                                               ServiceDefExtractMetaFields,
                                               ServiceDefOutputProperties,
                                               DisplayRotationAngle,
                                               ServiceDefCompileService,
                                               ClientIntAllowedMosaicMethod,
                                               ClientPropertiesXDefs};
  return all;
}

// ---------------------------------------------------------------------------------------------
// ServiceFolderStructure

std::string ServiceFolderStructure::DefinitionFile(const std::string& serviceFolder) {
  // Stripping first keeps the join to one separator whether or not the caller's folder ends in
  // one.
  std::string folder = StripSeparators(serviceFolder);
  return folder + "\\" + DefinitionFileName + DefinitionFileExtension;
}

std::string ServiceFolderStructure::HomeFolder(const std::string& homeFolderProperty,
                                               const std::string& definitionFile) {
  // A home folder property that is not blank wins; otherwise the folder containing the definition
  // file is used, with its trailing separator.
  std::string home = chopSpaces(homeFolderProperty);
  if (home.empty()) home = SplitLast(definitionFile).first;
  return ServiceEditorUtility::GetValidServiceHomeFolder(home, nullptr);
}

std::string ServiceFolderStructure::ShapefilePath(const std::string& homeFolder,
                                                  const std::string& property,
                                                  const std::string& defaultName) {
  // A property of blanks counts as not set and gives the default name.
  const std::string name = chopSpaces(property).empty() ? defaultName : chopSpaces(property);
  const std::string absolute =
      QUARLO::Veldra::GeneralUtility::StringUtility::GetAbsolutePath(homeFolder, name);
  // Without this return an unresolved path would come back as a bare ".shp", which callers could
  // not tell from a real result.
  if (absolute.empty()) return std::string();
  return SetFileExtension(absolute, ".shp");
}

// Places the compiled file beside the home folder, not inside it, and drops the folder name's own
// extension: for "D:\svc\Roads.x" the result is "D:\svc\Roads" followed by CompiledFileExtension.
std::string ServiceFolderStructure::DefaultCompiledFile(const std::string& homeFolder) {
  const std::string folder = StripSeparators(homeFolder);
  if (folder.empty()) return std::string();
  const auto [parent, name] = SplitLast(folder);
  const size_t dot = name.rfind('.');
  return parent + (dot == std::string::npos ? name : name.substr(0, dot)) + CompiledFileExtension;
}

std::string ServiceFolderStructure::ScriptsFolder(const std::string& homeFolder) {
  return StripSeparators(homeFolder) + "\\" + ScriptsFolderName;
}

std::string ServiceFolderStructure::HomeFolderName(const std::string& homeFolder) {
  const std::string folder = StripSeparators(chopSpaces(homeFolder));
  if (folder.empty()) return std::string();
  // The separators have to be stripped by now, or the last name would be empty. The name is cut at
  // its last dot only, so "Roads.v1.x" gives "Roads.v1".
  const std::string name = SplitLast(folder).second;
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// A folder set in the property is used as it is. Otherwise the folder is a sibling of the home
// folder, named after it with a suffix, so "D:\svc\Roads" gives "D:\svc\Roads" plus
// DerivedImagesFolderSuffix. The subfolder is appended in both cases.
std::string ServiceFolderStructure::DerivedImagesFolder(const std::string& homeFolder,
                                                        const std::string& property,
                                                        const std::string& subFolder) {
  std::string folder = chopSpaces(property);
  if (folder.empty()) {
    const std::string home = StripSeparators(homeFolder);
    folder = SplitLast(home).first + HomeFolderName(home) + DerivedImagesFolderSuffix;
  }
  folder = StripSeparators(folder);
  if (!subFolder.empty()) folder += "\\" + subFolder;
  return folder;
}

// The extension is replaced, not added, so images in one folder that differ only by extension
// share one info file.
std::string ServiceFolderStructure::DerivedImageInfoFile(const std::string& imagePath) {
  return SetFileExtension(imagePath, DerivedImageInfoExtension);
}

bool ServiceFolderStructure::IsInsideFolder(const std::string& folder,
                                            const std::string& absolutePath) {
  // Both paths get the same separators and lose trailing ones, so that "D:/svc/" and "D:\svc"
  // compare as equal.
  const auto unified = [](std::string path) {
    std::replace(path.begin(), path.end(), '/', '\\');
    return StripSeparators(path);
  };
  const std::string base = unified(folder);
  const std::string path = unified(absolutePath);
  // An empty base would turn the prefix below into a single backslash and match paths that merely
  // start with one.
  if (base.empty()) return false;
  // The backslash after the base makes the match end at a folder boundary: "D:\svc2\a" is not
  // inside "D:\svc", but "D:\svc\a" is. The folder itself counts as inside.
  return path == base || path.rfind(base + "\\", 0) == 0;
}

// ---------------------------------------------------------------------------------------------
// VelxDefDocument

VelxDefDocument::VelxDefDocument() = default;
VelxDefDocument::~VelxDefDocument() = default;

// Discards the document held so far, with its unsaved edits, and starts a new one with the element
// pair that Open names as required.
void VelxDefDocument::CreateEmpty() {
  document_ = std::make_unique<pugi::xml_document>();
  pugi::xml_node declaration = document_->append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  // Has to agree with the UTF-8 encoding that GetXml and Save write.
  declaration.append_attribute("encoding") = "utf-8";
  document_->append_child("Veldra").append_child("ImageServiceDefinition");
}

bool VelxDefDocument::Open(const std::string& xml) {
  status_.Clear("Editora.VelxDefDocument.Open");
  // Parsing goes into a local document that replaces the member only after both checks pass, so a
  // failed Open or Load leaves the earlier document in use.
  auto document = std::make_unique<pugi::xml_document>();
  if (!XmlUtility::LoadXml(xml, *document, &status_)) return false;
  // Well-formed XML is not enough: the other methods look up this root and work below it.
  if (!document->select_node(ServiceFolderStructure::DocumentRoot)) {
    status_.Append(kDocumentInvalid, "The document is not an image service definition.", "",
                   "The element 'Veldra/ImageServiceDefinition' is missing.");
    return false;
  }
  document_ = std::move(document);
  return true;
}

bool VelxDefDocument::Load(const std::string& path) {
  // Binary mode hands the bytes to the parser unchanged, without line end conversion.
  std::ifstream in(QUARLO::Veldra::Platform::ToOsPath(path), std::ios::binary);
  if (!in) {
    // Open clears the status itself, so this is needed only on the path that never reaches it.
    status_.Clear("Editora.VelxDefDocument.Load");
    status_.Append(kDocumentNotOpen,
                   Message("ServiceEditor.FileNotFound", {MessageArg(std::string(path))}), "", "");
    return false;
  }
  std::ostringstream text;
  // For an empty file this inserts nothing and sets only the stream's fail flag; Open then
  // receives an empty text.
  text << in.rdbuf();
  return Open(text.str());
}

bool VelxDefDocument::IsOpen() const { return document_ != nullptr; }

std::string VelxDefDocument::GetServiceProperty(const std::string& path) {
  // Reading without a document gives an empty text and leaves no status entry, unlike setting a
  // property.
  if (!document_) return std::string();
  const pugi::xml_node root = document_->select_node(ServiceFolderStructure::DocumentRoot).node();
  return XmlUtility::GetNodeText(root, path, std::string());
}

// Does not clear the status first, so failures of several calls add up and a caller can check them
// once after a series of edits.
bool VelxDefDocument::SetServiceProperty(const std::string& path, const std::string& value) {
  if (!document_) {
    status_.Append(kDocumentNotOpen, "No service definition is open.", "", "");
    return false;
  }
  if (!IsSimplePath(path)) {
    status_.Append(kBadPath, "The property path '" + path + "' is not valid.", "", "");
    return false;
  }
  const pugi::xml_node root = document_->select_node(ServiceFolderStructure::DocumentRoot).node();
  return XmlUtility::SetNodeText(root, path, value, true, &status_);
}

bool VelxDefDocument::SetServicePropertyInEnglish(const std::string& path,
                                                  const std::string& value) {
  return SetServiceProperty(
      path, QUARLO::Veldra::GeneralUtility::StringUtility::ToStringInEnglishLocale(value));
}

std::string VelxDefDocument::GetInnerXml(const std::string& path) {
  if (!document_) return std::string();
  const pugi::xml_node root = document_->select_node(ServiceFolderStructure::DocumentRoot).node();
  try {
    // An empty path stands for the root element. Other paths are evaluated as XPath without the
    // setters' restrictions; pugixml throws on a malformed expression, and the handler below turns
    // that into an empty text.
    const pugi::xml_node node = path.empty() ? root : root.select_node(path.c_str()).node();
    return node ? XmlUtility::InnerXml(node) : std::string();
  } catch (...) {
    return std::string();
  }
}

bool VelxDefDocument::SetInnerXml(const std::string& path, const std::string& markup) {
  // Both refusals return false without a status entry. An empty path is refused here although
  // GetInnerXml accepts it, so the root's whole content cannot be replaced this way.
  if (!document_ || !IsSimplePath(path)) return false;
  const pugi::xml_node root = document_->select_node(ServiceFolderStructure::DocumentRoot).node();
  return XmlUtility::SetInnerXml(root, path, markup, true, &status_);
}

std::string VelxDefDocument::GetXml() const {
  if (!document_) return std::string();
  std::ostringstream out;
  // Uses the same indent and encoding as Save, but does not update the LastUpdate property.
  document_->save(out, "  ", pugi::format_default, pugi::encoding_utf8);
  return out.str();
}

bool VelxDefDocument::Save(const std::string& path, bool stamp) {
  if (!document_) {
    status_.Append(kDocumentNotOpen, "No service definition is open.", "", "");
    return false;
  }
  // The stamp goes into the tree before writing so that the file contains it. If writing then
  // fails, the document in memory keeps the new date.
  if (stamp) {
    const time_t now = std::time(nullptr);
    struct tm local {};
    // Fills the caller's own structure, whereas localtime returns a buffer shared between threads.
    // The date is in local time.
    localtime_r(&now, &local);
    SetServiceProperty(ServiceProperty::LastUpdate, ServiceEditorUtility::FormatDate(local));
  }
  const std::string os = QUARLO::Veldra::Platform::ToOsPath(path);
  if (!document_->save_file(os.c_str(), "  ", pugi::format_default, pugi::encoding_utf8)) {
    status_.Append(kDocumentNotSaved, "Could not save the service definition '" + path + "'.", "",
                   "");
    return false;
  }
  return true;
}

// Returns names in document order, with duplicates kept. Text that cannot be parsed gives an empty
// list, the same as a table without matching fields.
std::vector<std::string> GetTableDefinitionFields(const std::string& definitionXml,
                                                  const std::string& tablePath,
                                                  const std::string& kind) {
  std::vector<std::string> names;
  pugi::xml_document document;
  if (!document.load_string(definitionXml.c_str())) return names;
  // The table path becomes part of an XPath expression and must be valid as one, since nothing
  // here catches pugixml's exception. When no element matches, the node is null and has no
  // children, so the loop does not run.
  const pugi::xml_node fields = document.select_node((tablePath + "/Fields").c_str()).node();
  for (pugi::xml_node field : fields.children("Field")) {
    std::string name;
    std::string fieldKind;
    for (pugi::xml_node property : field.children("Property")) {
      // The default of -1 keeps a property without an Index attribute from being taken for index
      // 0, the name.
      const int index = property.attribute("Index").as_int(-1);
      if (index == 0) name = chopSpaces(property.child_value());
      if (index == 19) fieldKind = chopSpaces(property.child_value());
    }
    // A field needs a name to be listed. One without property 19 has an empty kind, which is still
    // compared with the requested kind.
    if (!name.empty() && StringUtility::isEqualString(fieldKind, kind, true)) names.push_back(name);
  }
  return names;
}

}  // namespace Editora
