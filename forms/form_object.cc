/*
 * Loads the XML documents of a form (instance, attribute definition, form definition) from a file
 * or from XML text and finds the definitions that belong together. There are two ways in: the
 * setters go through LoadDocument, which also loads companion files, while InitFromSources loads
 * instance and form definition and leaves the rest to PrepareDefinitions. Both read X_DEF settings
 * into the shared globals_, where later searches take their paths and XPaths, so ReadXDef has to
 * run before the step that uses them. Load failures leave a status code and text in globals_.
 */
#include "forms/form_object.h"

#include <sys/stat.h>

#include <exception>
#include <fstream>
#include <iterator>
#include <vector>

#include "forms/definition_names.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/system_helpers.h"
#include "forms/value_conversion.h"
#include "platform/base/file_system.h"
#include "platform/base/os_path.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Xml::Document;
using Platform::Xml::Node;
using Platform::Xml::NodeType;

namespace {

// Expansion of nested includes stops at this depth, so that definitions that include each other
// in a circle end.
constexpr int16_t kMaxIncludeDepth = 16;

std::string WithoutQuotes(const std::string& text) { return ReplaceAll(text, "\"", ""); }

// An empty folder stays empty, so that joining a name to it gives a relative path and not one at
// the root.
std::string WithBackslash(const std::string& folder) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder;
  return folder + "\\";
}

// Folder (without the separator) and file name of a path; "\" and "/" both separate.
void SplitFolderAndFile(const std::string& path, std::string* folder, std::string* file) {
  // "C:\data\a.xml" gives the folder "C:\data" and the file "a.xml"; a path that ends in a
  // separator gives an empty file name.
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) {
    folder->clear();
    *file = path;
  } else {
    *folder = path.substr(0, slash);
    *file = path.substr(slash + 1);
  }
}

// Judged by the permission bits alone: a file counts as read-only when neither owner, group nor
// others may write, so 0444 does and 0644 does not, whichever user the process runs as. A file
// that cannot be queried counts as writable.
bool IsReadOnlyFile(const std::string& path) {
  struct stat info {};
  if (::stat(Platform::ToOsPath(path).c_str(), &info) != 0) return false;
  return (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

const char* KindName(int kind) {
  switch (kind) {
    case kDocAttributeDefinition:
      return "XADef";
    case kDocFormDefinition:
      return "XFDef";
    default:
      return "XML";
  }
}

// Takes the trimmed xpath, else the fallback, else "/". The test for "//" comes last so that it
// also catches a fallback of "//".
std::string NormalizeXPath(const std::string& xpath, const std::string& fallback) {
  std::string value = TrimBlanks(xpath);
  if (value.empty()) value = fallback.empty() ? "/" : fallback;
  if (value == "//") value = "/";
  return value;
}

}  // namespace

// One request per thread, shared by the forms on that thread. While it is pending, ReadXDef takes
// its names from here and not from the document; the constructor and a successful
// PrepareDefinitions end that state.
ReloadRequest& CurrentReloadRequest() {
  thread_local ReloadRequest request;
  return request;
}

FormObject::FormObject() : globals_(std::make_unique<clssGlobals_>()) {
  xmlXPath_ = "/";
  CreateSharedCollections();
  CurrentReloadRequest().pending = false;
  std::string folder;
  // The closing separator lets the searches append subfolders such as "Veldra\XADefs" directly.
  if (modAPIIMP::GetSpecialFolderPath(43, &folder)) commonFolder_ = folder + "\\QUARLO\\";
  listViewIndex_ = -1;
  gridAvailable_ = false;  // the grid control exists on no system this engine runs on
  hostWindow_ = 0;
  globals_->mb_Parent = false;
  globals_->colJmpID.Clear();
  ResetState();
}

FormObject::~FormObject() {
  if (page_) {
    // An exception that leaves a destructor ends the program, so whatever Dispose throws stops
    // here.
    try {
      page_->Dispose();
    } catch (...) {
    }
  }
}

// Code and text are replaced together and the last call wins, so a later step can cover the status
// of an earlier one. InitFromSources reads code 0 as "no status set yet".
void FormObject::SetStatus(int32_t code, const std::string& text) {
  globals_->gszStatusString = text;
  globals_->gnStatusCode = code;
}

// The group collections are replaced, not cleared, so a holder of an earlier shared_ptr would keep
// its contents.
void FormObject::CreateSharedCollections() {
  globals_->colGrps_xad = std::make_shared<clsGrpNames>();
  globals_->colGrps_xml = std::make_shared<clsGrpNames>();
  globals_->colGrps_xfd = std::make_shared<clsGrpNames>();
  globals_->colSP.Clear();
  globals_->colNodes_.clear();
  ResetLayoutCursor();
}

// After the swap `fresh` holds the former globals, which then belong to the caller; references
// into them are valid only as long as the caller keeps the result. Of the old contents only
// colJmpID is copied to the new object.
std::unique_ptr<clssGlobals_> FormObject::ReplaceGlobals() {
  auto fresh = std::make_unique<clssGlobals_>();
  fresh->colJmpID = globals_->colJmpID;
  std::swap(fresh, globals_);
  return fresh;
}

void FormObject::ResetLayoutCursor() {
  nCurX = 10;
  nCurY = 10;
  nMaxRight = 10;
  nDefWidth = 150;
  nDefHeight = 20;
}

// Resets status, flags and paths but leaves the loaded documents, templates_ and the X_DEF
// settings in globals_ as they are.
void FormObject::ResetState() {
  globals_->gnStatusCode = 0;
  globals_->gszStatusString.clear();
  globals_->gszXMLOut.clear();
  globals_->g_bIsDirty = false;
  globals_->g_IsIntrnChange = false;
  xadUrl_.clear();
  xfdPath_.clear();
  outputXml_.clear();
  requiredElements_ = true;
  globals_->gxfdVisible = false;
  modeless_ = false;
}

// ----- Properties -----

void FormObject::SetXMLXPath(const std::string& xpath) {
  std::string value = NormalizeXPath(xpath, globals_->sz_hdr_xfd_xPath);
  // An XPath that selects nothing is treated like one that cannot be evaluated: both become "/".
  // Without an instance the value is stored untested, and SetInputXml does not test it again
  // later.
  if (globals_->xml) {
    try {
      if (globals_->xml->SelectNodes(value).Length() == 0) value = "/";
    } catch (const std::exception&) {
      value = "/";
    }
  }
  xmlXPath_ = value;
}

void FormObject::SetParent(int32_t window) {
  // Window 0 closes the page. With page_ empty, SetInputXml accepts documents again.
  if (window == 0 && page_) {
    page_->Dispose();
    page_.reset();
  }
  // No window handle can be valid before the window layer exists: anything else changes nothing.
}

void FormObject::SetWidth(int32_t width) {
  // The upper limit is 32767; a value out of range is ignored and the former width stays.
  if (width < 0 || width > INT16_MAX) return;
  width_ = width;
}

void FormObject::SetHeight(int32_t height) {
  if (height < 0 || height > INT16_MAX) return;
  height_ = height;
}

// A source is a path when a file of that name exists and XML text otherwise, so a mistyped path
// fails as invalid XML. *loadedFrom is filled only after a file has loaded; callers keep it as the
// document's URL, and an empty URL later means "given as text".
bool FormObject::LoadSource(Document& document, const std::string& source,
                            std::string* loadedFrom) {
  loadedFrom->clear();
  if (IsExistingFile(source)) {
    if (!document.Load(Platform::ToOsPath(source))) return false;
    *loadedFrom = source;
    return true;
  }
  return document.LoadXml(source);
}

void FormObject::RunCompletionOnLoad() {
  if (!globals_->xml || !requiredElements_) return;
  const std::string flag = GetRuntimeProperty("CreateRequiredElements");
  // An unset or blank property counts as yes; only a non-blank value that IsTrue rejects turns the
  // completion off.
  if (!TrimBlanks(flag).empty() && !modAPIIMP::IsTrue(flag)) return;
  if (xfdDocument_) (void)CompleteFromFormDefinition(*globals_->xml, *xfdDocument_, nullptr);
}

// The instance has to come first, since its X_DEF settings can name the other two documents.
// LoadDocument may already have brought in companion files that lie beside the instance, so the
// two XPath steps are tried only for a definition that is still not there.
void FormObject::SetInputXml(const std::string& source) {
  try {
    if (page_) return;  // refreshing shown controls belongs to the page
    if (!LoadDocument(source, kDocInstance)) return;
    RunCompletionOnLoad();
    ReadXDef(*globals_->xml);
    if (!globals_->xad_) {
      (void)ApplyXPathDefinition(1);
    } else {
      // Read after the instance, so for entries present in both documents the attribute definition
      // wins.
      ReadXDef(*globals_->xad_);
    }
    if (!xfdDocument_) (void)ApplyXPathDefinition(2);
  } catch (const std::exception& e) {
    SetStatus(kStatusInitFailed, e.what());
  }
}

std::string FormObject::InputXml() const { return globals_->xml ? globals_->xml->Xml() : ""; }

void FormObject::SetXADef(const std::string& source) {
  try {
    if (!LoadDocument(source, kDocAttributeDefinition)) return;
    ReadXDef(*globals_->xad_);
    // Tested only after LoadDocument, which may itself have loaded an instance and a form
    // definition from beside the attribute definition. If there is a form definition it alone
    // supplies the required elements; the attribute definition does so only in its absence.
    if (globals_->xml && requiredElements_) {
      if (xfdDocument_) {
        (void)CompleteFromFormDefinition(*globals_->xml, *xfdDocument_, nullptr);
      } else {
        (void)CompleteFromAttributeDefinition(*globals_->xml, *globals_->xad_, nullptr);
      }
    }
  } catch (const std::exception& e) {
    SetStatus(kStatusInitFailed, e.what());
  }
}

std::string FormObject::XADef() const { return globals_->xad_ ? globals_->xad_->Xml() : ""; }

void FormObject::SetXFDef(const std::string& source) {
  try {
    // A rejected source leaves the former xfdDocument_ in place, because LoadDocument assigns it
    // only after parsing and the depth check have succeeded.
    if (LoadDocument(source, kDocFormDefinition)) ReadXDef(*xfdDocument_);
  } catch (const std::exception& e) {
    SetStatus(kStatusInitFailed, e.what());
  }
}

// ----- Loading -----

bool FormObject::LoadDocument(const std::string& source, int kind) {
  // Filled as a local object, so the document of this kind is exchanged only in the switch at the
  // end, once parsing and the depth check have passed.
  auto document = std::make_shared<Document>();
  std::string loadedFrom;
  bool ok = LoadSource(*document, source, &loadedFrom);
  // An attribute definition may be given by name alone: if the source is neither a loadable file
  // nor valid XML, its file title is looked up in the shared definitions folder.
  if (!ok && kind == kDocAttributeDefinition) {
    std::string found;
    if (FindDefinitionFile(commonFolder_ + "Veldra\\XADefs", source, "XADef", &found)) {
      ok = document->Load(Platform::ToOsPath(found));
      if (ok) loadedFrom = found;
    }
  }
  // The property applies to an instance given as text; one from a file gets the flag from its
  // permission bits below. Both places only set the flag, while PrepareDefinitions resets it.
  if (ok && kind == kDocInstance && loadedFrom.empty() &&
      modAPIIMP::IsTrue(GetRuntimeProperty("READONLY"))) {
    globals_->g_bisReadOnly = true;
  }
  // Instance and attribute definition each bring the other along. On the way back the instance is
  // loaded as kDocInstanceOnly, which skips this block; with kDocInstance the two would keep
  // loading each other without end.
  if (ok && (kind == kDocInstance || kind == kDocAttributeDefinition) && !loadedFrom.empty()) {
    const std::string path = WithoutQuotes(loadedFrom);
    std::string folder;
    std::string file;
    SplitFolderAndFile(path, &folder, &file);
    if (IsExistingFile(path)) {
      if (kind == kDocInstance && IsReadOnlyFile(path)) globals_->g_bisReadOnly = true;
      // The name is cut at its first dot: "order.v2.xml" gives "order." and so the companions
      // "order.XADef" and "order.XFDef". PrepareDefinitions cuts at the last dot instead and looks
      // for "order.v2.XADef".
      const size_t dot = file.find('.');
      const std::string name = dot == std::string::npos ? file + "." : file.substr(0, dot + 1);
      const std::string base = folder.empty() ? name : folder + "\\" + name;
      if (kind == kDocInstance) {
        (void)LoadDocument(base + "XADef", kDocAttributeDefinition);
      } else {
        (void)LoadDocument(base + "XML", kDocInstanceOnly);
      }
      // The form definition beside the document comes first, then the one named in the settings,
      // then the shared folders in the order listed. ReadXDef is needed in between, since it takes
      // that name from the document just parsed.
      if (!LoadDocument(base + "XFDef", kDocFormDefinition)) {
        ReadXDef(*document);
        bool loaded = false;
        if (!globals_->sz_dhr_xfdName.empty()) {
          loaded = LoadDocument(globals_->sz_dhr_xfdName, kDocFormDefinition);
        }
        if (!loaded) {
          const std::string folders[] = {commonFolder_ + "Veldra\\XADefs", commonFolder_ + "XADefs",
                                         "C:\\TEMPLATE"};
          for (const std::string& f : folders) {
            std::string found;
            if (FindDefinitionFile(f, base + "XFDef", "XFDef", &found)) {
              (void)LoadDocument(found, kDocFormDefinition);
              // The first folder that has the file ends the search, whether or not the file then
              // loads.
              break;
            }
          }
        }
      }
    }
  }
  // ok speaks of the requested document alone; a companion that could not be loaded does not make
  // this call fail.
  if (!ok) {
    SetStatus(kStatusInitFailed, std::string("Initialization failed: Invalid ") + KindName(kind) +
                                     " string passed/file cannot be accessed");
    return false;
  }
  // Every walk of a form's documents stays within this depth.
  if (const Node root = document->DocumentElement();
      !root.IsNull() && NestingDepth(root) > kMaxNestingDepth) {
    SetStatus(kStatusInitFailed, std::string("Initialization failed: the ") + KindName(kind) +
                                     " is nested more than " + std::to_string(kMaxNestingDepth) +
                                     " levels deep");
    return false;
  }
  switch (kind) {
    case kDocAttributeDefinition:
      globals_->xad_ = document;
      xadUrl_ = loadedFrom;
      // Includes are expanded in place first, so that BuildInstances walks the complete tree.
      // Source and target are the same document here.
      MergeXDef(*document, *document, 0);
      templates_.clear();
      (void)BuildInstances("/*", &templates_, *document, *globals_->colGrps_xad, kWalkDefinition,
                           *globals_);
      break;
    case kDocFormDefinition:
      xfdDocument_ = document;
      xfdUrl_ = loadedFrom;
      break;
    default: {
      globals_->xml = document;
      xmlUrl_ = loadedFrom;
      std::string folder;
      std::string file;
      SplitFolderAndFile(WithoutQuotes(loadedFrom), &folder, &file);
      // LoadFormDefinition uses this folder to resolve a relative form definition name; an
      // instance given as text has none.
      globals_->g_szXmlPath = loadedFrom.empty() ? std::string() : folder;
      break;
    }
  }
  return true;
}

// Letter case is ignored, and if names differ only in case the first attribute in document order
// wins. Without a match *value keeps what it held.
bool FormObject::GetAttributeValue(const Node& node, const std::string& name, std::string* value) {
  const std::string wanted = ToUpper(name);
  for (const auto& [n, v] : node.Attributes()) {
    if (ToUpper(n) == wanted) {
      *value = TrimBlanks(v);
      return true;
    }
  }
  return false;
}

// Copies X_DEF entries into the shared settings. An entry that is absent or has no child node
// leaves the former value, so calls for several documents add up and for each setting the last
// document that has it decides.
void FormObject::ReadXDef(const Document& document) {
  clssGlobals_& g = *globals_;
  ReloadRequest& reload = CurrentReloadRequest();
  // During a reload the request alone decides: the document is not searched at all, so its entries
  // cannot replace the requested names.
  if (reload.pending) {
    g.sz_dhr_xadName = reload.xadSource;
    g.sz_dhr_xfdName = reload.xfdSource;
    g.sz_hdr_xfd_xPath = reload.xfdXPath;
    return;
  }
  // The XPath held in the request serves as a default even when no reload is pending; an
  // XFDEF_XPATH entry below overrides it.
  if (g.sz_hdr_xfd_xPath.empty()) g.sz_hdr_xfd_xPath = reload.xfdXPath;
  Platform::Xml::NodeList entries;
  try {
    entries = document.SelectNodes("//X_DEF/*");
  } catch (const std::exception&) {
    return;
  }
  for (int32_t i = 0; i < entries.Length(); ++i) {
    const Node entry = entries.Item(i);
    const Node first = entry.FirstChild();
    if (first.IsNull()) continue;
    // The value is the text of the entry, not its markup: a path with "&" stays a path.
    const std::string value = TrimBlanks(
        first.Type() == NodeType::kText || first.Type() == NodeType::kCData ? first.Text()
                                                                            : first.Xml());
    const std::string name = ToUpper(entry.Name());
    if (name == "XADEF_PATH") {
      g.sz_dhr_xadName = value;
    } else if (name == "XFDEF_PATH") {
      g.sz_dhr_xfdName = value;
    } else if (name == "XADEF_XPATH") {
      g.sz_hdr_xad_xPath = value;
    } else if (name == "XFDEF_XPATH") {
      g.sz_hdr_xfd_xPath = value;
    } else if (name == "HELP_PATH") {
      std::string help = value;
      // A name without a backslash is tried in the current directory and otherwise placed in the
      // Help folder of the installation, with no test that it exists there. With the home
      // "D:\App", "form.hlp" becomes "D:\App\Help\form.hlp".
      if (help.find('\\') == std::string::npos) {
        const std::string local = Platform::CurrentDirectory() + "\\" + help;
        if (IsExistingFile(local)) {
          help = local;
        } else {
          std::string home = modRegs::QueryRegValue(Platform::Registry::RootKey::kLocalMachine,
                                                    "SOFTWARE\\QUARLO\\Veldra", "Home");
          if (home.empty()) home = "C:\\Program Files\\QUARLO\\Veldra\\";
          help = WithBackslash(home) + "Help\\" + help;
        }
      }
      g.sz_hdr_hlpName = help;
    } else if (name == "IF") {
      std::string id;
      if (GetAttributeValue(entry, "ID", &id) && !id.empty()) (void)g.colJmpID.Add(id, id);
    }
  }
}

bool FormObject::ReadLocatorEntry(const std::string& locator, const std::string& key,
                                  std::string* value) {
  // The "loc" section as the profile reader hands it over: lines joined by NULs, at most
  // 1024 characters with the two closing NULs.
  std::string section;
  {
    // If the file cannot be opened the loop does not run and the section stays empty, which takes
    // the same error path as a file without a "loc" section.
    std::ifstream in(Platform::ToOsPath(locator), std::ios::binary);
    std::string line;
    bool inSection = false;
    while (in && std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const std::string trimmed = TrimBlanks(line);
      if (!trimmed.empty() && trimmed.front() == '[') {
        // Any line that starts with "[" ends the current section, even without a closing bracket;
        // only "[loc]" in any letter case opens the wanted one.
        const size_t close = trimmed.find(']');
        inSection = close != std::string::npos && EqualsNoCase(trimmed.substr(1, close - 1), "loc");
        continue;
      }
      if (!inSection || trimmed.empty() || trimmed.front() == ';') continue;
      section += trimmed;
      section += '\0';
    }
  }
  // The cut can fall inside an entry, whose tail is then lost. The last line may therefore lack
  // its NUL, which the scan below allows for by taking the end of the section instead.
  if (section.size() > 1022) section.resize(1022);
  if (section.empty()) {
    const std::string text = modCom::LoadResText(110) + " " + locator;
    SetStatus(kStatusLocatorRead, text);
    xMain::ShowMessage(text, 0x10, *globals_, "");
    return false;
  }
  size_t start = 0;
  while (start < section.size()) {
    size_t end = section.find('\0', start);
    if (end == std::string::npos) end = section.size();
    const std::string line = section.substr(start, end - start);
    start = end + 1;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (!EqualsNoCase(TrimBlanks(line.substr(0, eq)), key)) continue;
    std::string rest = line.substr(eq + 1);
    const size_t second = rest.find('=');
    // The value stops at a second "=": "xad=C:\a=b" gives "C:\a".
    if (second != std::string::npos) rest.resize(second);
    *value = TrimBlanks(rest);
    return true;
  }
  // A key that is not listed is no error: unlike an empty section it sets no status and shows no
  // message.
  return false;
}

// Only the file title of `file` counts, so "C:\x\a.XFDef" is looked for as "a.XFDef". The folder
// itself is tried first, then the folders its locator lists under `key`, in their order. *path is
// written only on a hit.
bool FormObject::FindDefinitionFile(const std::string& folder, const std::string& file,
                                    const std::string& key, std::string* path) {
  const std::string name = FileNameWithExtension(file);
  if (name.empty() || folder.empty()) return false;
  const std::string direct = WithBackslash(folder) + name;
  if (IsExistingFile(direct)) {
    *path = direct;
    return true;
  }
  std::string locator = WithBackslash(folder) + "XAD.LOC";
  // One locator at most is read: Formulo.LOC is used when XAD.LOC does not exist, not when XAD.LOC
  // lacks the key.
  if (!IsExistingFile(locator)) locator = WithBackslash(folder) + "Formulo.LOC";
  // Without a locator the GIS platform's folder component would be asked; it does not exist
  // here, so that step finds nothing.
  if (!IsExistingFile(locator)) return false;
  std::string list;
  if (!ReadLocatorEntry(locator, key, &list)) return false;
  for (const std::string& entry : SplitText(list, ";")) {
    const std::string f = TrimBlanks(entry);
    if (f.empty()) continue;
    const std::string candidate = WithBackslash(f) + name;
    if (IsExistingFile(candidate)) {
      *path = candidate;
      return true;
    }
  }
  return false;
}

bool FormObject::InitFromSources(const std::string& instanceSource, const std::string& formSource,
                                 const std::string& xpath) {
  clssGlobals_& g = *globals_;
  g.geInitStats = 2;
  g.colGrps_xad = std::make_shared<clsGrpNames>();
  g.colGrps_xml = std::make_shared<clsGrpNames>();
  g.colGrps_xfd = std::make_shared<clsGrpNames>();
  g.colSP.Clear();
  g.colNodes_.clear();
  auto xml = std::make_shared<Document>();
  auto xfd = std::make_shared<Document>();
  std::string xmlFrom;
  std::string xfdFrom;
  const bool xmlOk = LoadSource(*xml, instanceSource, &xmlFrom);
  // An empty form source is allowed. It leaves xfdUrl_ empty, and PrepareDefinitions then decides
  // from the document's text whether a form definition has to be searched for.
  const bool xfdOk = formSource.empty() || LoadSource(*xfd, formSource, &xfdFrom);
  // The new documents take the place of the old ones even when loading failed. The condition
  // further down keeps PrepareDefinitions from working on them in that case.
  g.xml = xml;
  xmlUrl_ = xmlOk ? xmlFrom : std::string();
  g.g_szXmlPath.clear();
  if (!xmlUrl_.empty()) {
    std::string file;
    SplitFolderAndFile(WithoutQuotes(xmlUrl_), &g.g_szXmlPath, &file);
  }
  xfdDocument_ = xfd;
  xfdUrl_ = xfdOk ? xfdFrom : std::string();
  reloadPath_ = xmlUrl_;
  if (xmlOk && xfdOk && PrepareDefinitions(xpath)) return true;
  // The general text is used only if no code is set; a more exact status from PrepareDefinitions
  // is kept.
  if (g.gnStatusCode == 0) {
    SetStatus(kStatusInitFailed,
              "Initialization failed: Invalid XML or XFD string passed/Files cannot be accessed");
  }
  return false;
}

// Expects instance and form definition to be in place already. Finds and loads the attribute
// definition, expands its includes, loads the form definition and completes the instance. Only an
// attribute definition that is not set or cannot be loaded gives false; a form definition that
// cannot be loaded or has no xfd_header leaves a status, and the result is still true.
bool FormObject::PrepareDefinitions(const std::string& xpath) {
  clssGlobals_& g = *globals_;
  const bool xfdAsText = xfdUrl_.empty();
  ResetLayoutCursor();
  g.xad_ = std::make_shared<Document>();
  g.g_bisReadOnly = false;
  if (g.xml) ReadXDef(*g.xml);
  std::string source = g.sz_dhr_xadName;
  // A name from the settings wins. Otherwise the file beside the instance is tried, such as
  // "C:\d\a.XADef" for "C:\d\a.xml".
  if (source.empty() && !xmlUrl_.empty()) {
    const std::string path = WithoutQuotes(xmlUrl_);
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos) {
      const std::string companion = path.substr(0, dot + 1) + "XADef";
      if (IsExistingFile(companion)) source = companion;
    }
  }
  if (!xmlUrl_.empty() && IsReadOnlyFile(WithoutQuotes(xmlUrl_))) g.g_bisReadOnly = true;
  if (source.empty()) {
    SetStatus(kStatusXadNotSet, "XAD file/string not set");
    return false;
  }
  // A source that is no file may be a name to search for or XML text. "defs\a.xml" is looked for
  // as "a.XADef" in the current directory, then through the shared folder and C:\TEMPLATE. Without
  // a hit the source stays unchanged and LoadSource tries it as XML text.
  if (!IsExistingFile(source) && (!xmlUrl_.empty() || !xfdUrl_.empty())) {
    std::string title = FileNameWithExtension(WithoutQuotes(g.sz_dhr_xadName));
    const size_t dot = title.rfind('.');
    if (dot != std::string::npos) title = title.substr(0, dot + 1) + "XADef";
    std::string found;
    if (!title.empty() && IsExistingFile(title)) {
      source = title;
    } else if (FindDefinitionFile(commonFolder_, title, "xad", &found) ||
               FindDefinitionFile("C:\\TEMPLATE", title, "xad", &found)) {
      source = found;
    }
  }
  if (!xfdUrl_.empty() && xfdPath_.empty()) xfdPath_ = xfdUrl_;
  // The mode matters only while xfdPath_ is empty, since LoadFormDefinition looks at that first.
  // XFDSTR takes the text already held in xfdDocument_, XFDSRCH searches for a file.
  if (xfdAsText) {
    xfdMode_ = (xfdDocument_ && !xfdDocument_->Xml().empty()) ? "XFDSTR" : "XFDSRCH";
  }
  std::string xadFrom;
  auto xad = std::make_shared<Document>();
  if (!LoadSource(*xad, source, &xadFrom)) {
    SetStatus(kStatusXadInvalid, "Unable to load the XAD!.Format could be invalid");
    return false;
  }
  g.xad_ = xad;
  xadUrl_ = xadFrom;
  // Has to precede LoadFormDefinition, because the attribute definition may name the form
  // definition to search for.
  ReadXDef(*xad);
  MergeXDef(*xad, *xad, 0);
  templates_.clear();
  (void)BuildInstances("/*", &templates_, *xad, *g.colGrps_xad, kWalkDefinition, g);
  bool ok = false;
  // A copy is passed because LoadFormDefinition overwrites its argument with the path it finds;
  // xfdMode_ keeps the mode.
  std::string mode = xfdMode_;
  LoadFormDefinition(&mode, &ok);
  bool hasHeader = false;
  try {
    hasHeader = xfdDocument_ && !xfdDocument_->SelectSingleNode("//xfd_header").IsNull();
  } catch (const std::exception&) {
  }
  if (!hasHeader) SetStatus(kStatusNoHeader, modCom::LoadResText(103));
  // Both definitions complete the instance here, the form definition first and the attribute
  // definition below, whereas SetXADef chooses one of them.
  if (g.xml && xfdDocument_) (void)CompleteFromFormDefinition(*g.xml, *xfdDocument_, nullptr);
  xmlXPath_ = NormalizeXPath(xpath, g.sz_hdr_xfd_xPath);
  // The request had to stay pending until here, so that each ReadXDef above kept to the requested
  // names.
  CurrentReloadRequest().pending = false;
  if (g.xml) (void)CompleteFromAttributeDefinition(*g.xml, *xad, nullptr);
  return true;
}

// Replaces X_DEF blocks by the elements of the definition they name, inside the block's parent. An
// included element takes the place of children with the same name or is appended if there are
// none, and the block is removed last. ReadXDef writes to the shared settings on the way, so they
// can differ after the call.
void FormObject::MergeXDef(Document& target, Document& source, int16_t depth) {
  // Depths 0 to 16 are expanded; an element nested deeper is left with its X_DEF as it is.
  if (depth > kMaxIncludeDepth) return;
  Platform::Xml::NodeList blocks;
  try {
    blocks = source.SelectNodes("//X_DEF");
  } catch (const std::exception&) {
    return;
  }
  if (blocks.Length() == 0) return;
  int32_t first = 0;
  // At the top level a first block directly under the document element is not treated as an
  // include. In a nested document the root is the included element itself, so there the same
  // position does count.
  if (depth == 0) {
    const Node parent = blocks.Item(0).ParentNode();
    if (!parent.IsNull() && parent.Name() == source.DocumentElement().Name() &&
        parent == source.DocumentElement()) {
      first = 1;
    }
  }
  for (int32_t i = first; i < blocks.Length(); ++i) {
    const Node block = blocks.Item(i);
    const Node owner = block.ParentNode();
    if (owner.IsNull() || owner.Type() != NodeType::kElement) continue;
    // ReadXDef searches a whole document, so the parent is copied into one of its own; otherwise
    // blocks from elsewhere would supply the settings.
    Document fragment;
    if (!fragment.LoadXml(owner.Xml())) continue;
    ReadXDef(fragment);
    // Copied because the recursion changes these settings while the loop still compares against
    // them.
    const std::string path = globals_->sz_dhr_xadName;
    const std::string xpath = globals_->sz_hdr_xad_xPath;
    if (path.empty()) continue;
    Document included;
    if (!included.Load(Platform::ToOsPath(WithoutQuotes(path)))) continue;
    try {
      const Platform::Xml::NodeList sourceNodes = included.SelectNodes(xpath + "/*");
      std::string targetPath = NodePath(owner) + "/" + owner.Name();
      // "/#document" is no XPath step. Dropping its 10 characters and adding "/" turns
      // "/#document/form/page" into "//form/page". Such a path can match in other places too,
      // hence the parent test in the loop below.
      if (targetPath.rfind("/#document", 0) == 0) targetPath = "/" + targetPath.substr(10);
      const Platform::Xml::NodeList targetNodes = target.SelectNodes(targetPath + "/*");
      for (int32_t s = 0; s < sourceNodes.Length(); ++s) {
        const Node n = sourceNodes.Item(s);
        bool matched = false;
        for (int32_t t = 0; t < targetNodes.Length(); ++t) {
          const Node m = targetNodes.Item(t);
          // A replaced element does not keep its position: the old one is removed and the copy
          // goes to the end of the parent.
          if (m.Name() != n.Name() || m.ParentNode() != owner) continue;
          (void)owner.RemoveChild(m);
          (void)owner.AppendCopy(n);
          matched = true;
        }
        if (matched) continue;
        Document nested;
        // An element with X_DEF blocks of its own is expanded in a separate document before it is
        // appended.
        if (nested.LoadXml(n.Xml()) && nested.SelectNodes("//X_DEF").Length() > 0) {
          const std::string savedPath = globals_->sz_dhr_xadName;
          const std::string savedXPath = globals_->sz_hdr_xad_xPath;
          ReadXDef(nested);
          // ReadXDef was called only to learn what the element includes, so the settings are put
          // back right after. `same` means that it names the file and XPath it came from itself;
          // at depth 0 one such round is still expanded, deeper down the element is dropped.
          const bool same = globals_->sz_dhr_xadName == path && globals_->sz_hdr_xad_xPath == xpath;
          globals_->sz_dhr_xadName = savedPath;
          globals_->sz_hdr_xad_xPath = savedXPath;
          if (depth == 0 || !same) {
            MergeXDef(nested, nested, static_cast<int16_t>(depth + 1));
            (void)owner.AppendCopy(nested.DocumentElement());
          }
          // A definition that includes itself is dropped.
        } else {
          (void)owner.AppendCopy(n);
        }
      }
      (void)owner.RemoveChild(block);
    } catch (const std::exception&) {
      // Errors while nodes are moved are ignored; what was moved stays moved.
    }
  }
}

// *xfdSource comes in as a path or as the mode "XFDSTR" or "XFDSRCH", and goes out as the path
// once a file is found; a set xfdPath_ overrides it. *ok turns true only after the new document is
// in place, and on failure the former xfdDocument_ stays.
void FormObject::LoadFormDefinition(std::string* xfdSource, bool* ok) {
  clssGlobals_& g = *globals_;
  *ok = false;
  std::string path;
  if (!xfdPath_.empty()) {
    path = xfdPath_;
  } else if (*xfdSource != "XFDSTR" && *xfdSource != "XFDSRCH") {
    path = *xfdSource;
  }
  if (!path.empty()) {
    path = WithoutQuotes(path);
    if (!IsExistingFile(path)) {
      SetStatus(kStatusXfdNotFound, "XFD file '" + path + "' not found!");
      return;
    }
    *xfdSource = path;
  } else if (*xfdSource == "XFDSRCH") {
    std::string found;
    const std::string& setting = g.sz_dhr_xfdName;
    // The configured name is tried as it stands, which covers full paths, and then relative to the
    // folder of the instance.
    if (!setting.empty() && IsExistingFile(setting)) {
      found = setting;
    } else if (!setting.empty() && !g.g_szXmlPath.empty() &&
               IsExistingFile(WithBackslash(g.g_szXmlPath) + setting)) {
      found = WithBackslash(g.g_szXmlPath) + setting;
    } else {
      std::string base = WithoutQuotes(xmlUrl_);
      // Working on a copy keeps the setting in the globals unchanged, whatever the function does
      // with its argument.
      std::string settingCopy = setting;
      const std::string title = modAPIIMP::GetFileTitleOf(&settingCopy);
      if (!title.empty()) base = title;
      if (!base.empty()) {
        const size_t dot = base.rfind('.');
        // The extension is exchanged: without a configured name, "C:\d\a.xml" gives
        // "C:\d\a.XFDef". If that is no file, FindDefinitionFile goes on with the title "a.XFDef"
        // alone.
        const std::string name =
            (dot == std::string::npos ? base + "." : base.substr(0, dot + 1)) + "XFDef";
        std::string hit;
        if (IsExistingFile(name)) {
          found = name;
        } else if (FindDefinitionFile(commonFolder_, name, "xfd", &hit) ||
                   FindDefinitionFile("C:\\TEMPLATE", name, "xfd", &hit)) {
          found = hit;
        }
      }
    }
    if (!found.empty()) *xfdSource = found;
  }
  auto document = std::make_shared<Document>();
  bool loaded = false;
  if (*xfdSource == "XFDSTR") {
    loaded = xfdDocument_ && document->LoadXml(xfdDocument_->Xml());
  } else if (*xfdSource != "XFDSRCH" && IsExistingFile(*xfdSource)) {
    loaded = document->Load(Platform::ToOsPath(*xfdSource));
  }
  if (!loaded) {
    const uint32_t code = document->GetParseError().errorCode;
    // Code 0, one single code and all codes with the upper half 0x8007, such as 0x80070002, are
    // reported as "not found"; for others the status carries the parser's own reason.
    const bool missing = code == 0 || code == 0x800C0005u || (code & 0xFFFF0000u) == 0x80070000u;
    if (missing) {
      SetStatus(kStatusXfdNotFound, "XFD not found!");
    } else {
      SetStatus(kStatusParseError, document->GetParseError().reason);
    }
    xMain::ShowMessage(g.gszStatusString, kMbIconInformation, g,
                       modCom::LoadResText(111) + ": XFD");
    return;
  }
  xfdDocument_ = document;
  if (*xfdSource != "XFDSTR") {
    xfdUrl_ = *xfdSource;
    // Once set, the path makes the next call use this file directly, without a search, until
    // ResetState clears it.
    if (xfdPath_.empty()) xfdPath_ = *xfdSource;
  }
  *ok = true;
}

// Kind 1 fetches the attribute definition, kind 2 the form definition, out of the file named in
// the settings or else out of the instance. The XPath has to select a node whose first child is
// the definition; its markup goes through the usual setter. True means that a definition was
// handed over, not that the setter accepted it.
bool FormObject::ApplyXPathDefinition(int16_t kind) {
  clssGlobals_& g = *globals_;
  std::string path;
  std::string xpath;
  if (kind == 1) {
    path = g.sz_dhr_xadName;
    xpath = g.sz_hdr_xad_xPath;
  } else if (kind == 2) {
    path = g.sz_dhr_xfdName;
    xpath = g.sz_hdr_xfd_xPath;
  } else {
    return false;
  }
  if (xpath.empty()) return false;
  Document scratch;
  if (!path.empty()) {
    if (!scratch.Load(Platform::ToOsPath(WithoutQuotes(path)))) return false;
  } else {
    if (!g.xml || !scratch.LoadXml(g.xml->Xml())) return false;
  }
  try {
    const Node n = scratch.SelectSingleNode(xpath);
    if (n.IsNull() || n.FirstChild().IsNull()) return false;
    const std::string text = n.FirstChild().Xml();
    if (kind == 1) {
      SetXADef(text);
    } else {
      SetXFDef(text);
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

// ----- Runtime properties -----

bool FormObject::setProperty(const std::string& name, const std::string& value) {
  try {
    const std::string key = ToUpper(TrimBlanks(name));
    // Blank values are refused, so this method cannot clear a property.
    if (TrimBlanks(value).empty()) return false;
    // SRS values add up instead of replacing each other, joined by line breaks. The entry name is
    // the quoted text in the first line: GEOGCS["WGS 84", gives WGS 84.
    if (key == "SRS") {
      std::string entry;
      const std::string firstLine = SplitText(value, "\r\n").front();
      // A spatial reference entry: a first double quote that is not the first character.
      const size_t quote = firstLine.find('"');
      if (quote == std::string::npos || quote == 0) return false;
      const size_t second = firstLine.find('"', quote + 1);
      if (second != std::string::npos) {
        entry = TrimBlanks(firstLine.substr(quote + 1, second - quote - 1));
      } else {
        // Without a closing quote on the first line, the text before "[" serves as the name.
        entry = TrimBlanks(firstLine.substr(0, firstLine.find('[')));
      }
      if (globals_->colSP.Contains("{SRS}" + entry)) return false;
      std::string held;
      if (globals_->colSP.Get("SRS", &held)) {
        globals_->colSP.Put("SRS", held + "\r\n" + value);
      } else {
        globals_->colSP.Put("SRS", value);
      }
      return true;
    }
    // "FOCUSCHILDCTRL" would also move the focus on a shown page; it is stored like any other.
    globals_->colSP.Put(key, value);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::string FormObject::getProperty(const std::string& name) const {
  std::string value;
  return globals_->colSP.Get(name, &value) ? value : std::string();
}

std::string FormObject::GetCaption() {
  // The property is asked for only while caption_ is empty. A value found is kept, so a later
  // change of the property has no effect on it.
  if (caption_.empty()) {
    const std::string runtime = GetRuntimeProperty("Caption");
    if (!runtime.empty()) caption_ = runtime;
  }
  return caption_;
}

// Recognizes bracketed entries: "[color=255]" gives the kind "COLOR" and the rest "255". Without
// "=" *rest keeps what it held, and text after a second "=" is dropped. The outputs are not
// touched when wantParts is false.
bool FormObject::IsPopupEntry(const std::string& text, bool wantParts, std::string* kind,
                              std::string* rest) const {
  static const char* const kPopupKinds[] = {"COLOR",  "FILE",      "DIR",   "FONT", "DATE",
                                            "SLIDER", "USERINPUT", "TPDef", "PRJ"};
  const std::string t = TrimBlanks(text);
  if (t.size() < 3 || t.front() != '[' || t.back() != ']') return false;
  const std::string inside = TrimBlanks(t.substr(1, t.size() - 2));
  const std::vector<std::string> parts = SplitText(inside, "=");
  const std::string key = ToUpper(TrimBlanks(parts.front()));
  for (const char* k : kPopupKinds) {
    // Letter case has to be ignored although key is upper-cased, because the table also holds
    // "TPDef".
    if (EqualsNoCase(key, k)) {
      if (wantParts) {
        *kind = key;
        if (parts.size() > 1) *rest = parts[1];
      }
      return true;
    }
  }
  return false;
}

// ----- Showing and saving -----

bool FormObject::BuildInstanceModel() {
  if (globals_->xml && BuildInstances(xmlXPath_, &globals_->colNodes_, *globals_->xml,
                                      *globals_->colGrps_xml, kWalkInstance, *globals_)) {
    return true;
  }
  // A model error keeps its own status and text; other failures are reported as an invalid XPath.
  if (globals_->gnStatusCode == kStatusModelError) return false;
  SetStatus(kStatusInvalidXPath, modCom::LoadResText(105));
  xMain::ShowMessage(globals_->gszStatusString, kMbIconInformation, *globals_, "");
  return false;
}

// Returns false on every path. The model is still built, so a caller learns from the status
// whether instance and XPath were usable or only the window system is lacking.
bool FormObject::show() {
  try {
    if (globals_->gxfdVisible) {
      SetStatus(kStatusAlreadyShown, modCom::LoadResText(104));
      xMain::ShowMessage(globals_->gszStatusString, kMbIconInformation, *globals_, "");
      return false;
    }
    xMain::ResetCtrlCounters(*globals_);
    if (!BuildInstanceModel()) return false;
    SetStatus(kStatusBuildFailed, kNoWindowSystemText);
    return false;
  } catch (const std::exception& e) {
    SetStatus(kStatusBuildFailed, e.what());
    return false;
  }
}

bool FormObject::Save(const std::string& destination) {
  try {
    std::string target = destination;
    // The given destination comes first, then the file the instance was loaded from, then
    // outputXml_.
    if (target.empty() && !xmlUrl_.empty()) target = xmlUrl_;
    if (!page_) return false;
    if (target.empty() && !outputXml_.empty()) target = outputXml_;
    // Called before the write, so that changes it makes to the instance reach the file.
    page_->setUpdates();
    // With mb_Parent set the updates have been made, but no file is written.
    if (globals_->mb_Parent) return false;
    return SaveInstance(target);
  } catch (const std::exception&) {
    SetStatus(kStatusSaveFailed, modCom::LoadResText(106));
    return false;
  }
}

bool FormObject::SaveInstance(const std::string& path) {
  const std::string target = WithoutQuotes(path);
  try {
    // Thrown only to reach the handler below, so that an empty target or an absent instance gives
    // the same status and message as a failed write.
    if (target.empty() || !globals_->xml) throw std::runtime_error("no target");
    globals_->xml->Save(Platform::ToOsPath(target));
    return true;
  } catch (const std::exception&) {
    SetStatus(kStatusSaveFailed, modCom::LoadResText(106));
    xMain::ShowMessage(globals_->gszStatusString, kMbIconInformation, *globals_, "");
    return false;
  }
}

}  // namespace QUARLO::Veldra::Formulo
