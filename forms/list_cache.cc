/*
 * Saves and reloads two lists of recent entries, spatial references and folders, that share one
 * XML file. Each list has its own container element, so WriteOutSRS loads the file, replaces the
 * entries of one container and leaves the other alone. ReadInSRS goes the other way: file entries
 * and the combo box's text become the runtime list, which then goes to the filler. A standard
 * exception during the XML work ends as a false result.
 */
#include "forms/list_cache.h"

#include <exception>
#include <vector>

#include "forms/form_object.h"
#include "forms/form_strings.h"
#include "forms/system_helpers.h"
#include "platform/base/os_path.h"
#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Xml::Document;

namespace {

constexpr int kMaxLines = 20;

// Any name other than DIR_CACHE, in whatever letter case, is handled as the spatial reference
// list.
bool IsFolderList(const std::string& listName) { return ToUpper(listName) == "DIR_CACHE"; }

// A spatial reference entry: a double quote that is not the first character.
bool IsSpatialReferenceLine(const std::string& line) {
  const size_t quote = line.find('"');
  return quote != std::string::npos && quote != 0;
}

}  // namespace

std::string ListCachePath() {
  std::string folder;
  if (modAPIIMP::GetSpecialFolderPath(26, &folder)) {
    folder += "\\QUARLO\\Veldra\\Formulo\\";
    if (modAPIIMP::CreateDirectoryPath(folder)) return folder + "Formulo.tmp";
  }
  return modAPIIMP::GetTempFilePath("Formulo", "");
}

bool WriteOutSRS(const FormObject& form, const std::string& listName) {
  const std::string list = form.GetRuntimeProperty(listName);
  if (list.empty()) return false;
  const bool folders = IsFolderList(listName);
  const std::string container = folders ? "CFLD" : "CSRS";
  const std::string entry = folders ? "FLD" : "SRS";
  const std::string path = ListCachePath();
  try {
    Document document;
    // Only a missing file is started afresh, with both containers so that the other list finds its
    // place later. A file that exists but does not load ends the call, since replacing it would
    // drop the other list's entries.
    if (!IsExistingFile(path)) {
      if (!document.LoadXml("<Formulo><CSRS/><CFLD/></Formulo>")) return false;
    } else if (!document.Load(Platform::ToOsPath(path))) {
      return false;
    }
    const Platform::Xml::Node box = document.SelectSingleNode("//" + container);
    if (box.IsNull()) return false;
    while (!box.FirstChild().IsNull()) (void)box.RemoveChild(box.FirstChild());
    const std::vector<std::string> lines = SplitText(list, "\r\n");
    // Blank lines count towards the limit: with 2 blanks among the first 20 lines, 18 entries are
    // written.
    for (size_t i = 0; i < lines.size() && i < static_cast<size_t>(kMaxLines); ++i) {
      const std::string line = TrimBlanks(lines[i]);
      if (line.empty()) continue;
      box.AppendElement(entry).AppendTextNode(line);
    }
    // Written beside the file first, so that a failed write leaves the old file whole.
    const std::string scratch = path + ".new";
    document.Save(Platform::ToOsPath(scratch));
    if (std::rename(Platform::ToOsPath(scratch).c_str(), Platform::ToOsPath(path).c_str()) != 0) {
      std::remove(Platform::ToOsPath(scratch).c_str());
      return false;
    }
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool ReadInSRS(FormObject& form, const std::string& comboText, const std::string& listName,
               const ListFiller& fill) {
  const std::string path = ListCachePath();
  if (!IsExistingFile(path)) return false;
  try {
    Document document;
    if (!document.Load(Platform::ToOsPath(path))) return false;
    const bool folders = IsFolderList(listName);
    const Platform::Xml::NodeList entries =
        document.SelectNodes(folders ? "//CFLD/FLD" : "//CSRS/SRS");
    std::string list;
    // Without file entries the combo box's text alone becomes the list; with neither, there is
    // nothing to store.
    if (entries.Length() == 0) {
      if (comboText.empty()) return false;
      list = comboText;
    } else {
      std::vector<std::string> lines;
      if (!comboText.empty()) lines.push_back(comboText);
      for (int32_t i = 0; i < entries.Length(); ++i) {
        const std::string line = TrimBlanks(entries.Item(i).Text());
        if (folders) {
          // The combo box's text leads the list, so a folder equal to it in any letter case is
          // dropped, as is an exact repeat of an earlier folder. When the combo box is empty, the
          // first test drops blank entries.
          bool skip = EqualsNoCase(line, comboText);
          for (const std::string& l : lines) skip = skip || l == line;
          if (skip) continue;
        } else if (!IsSpatialReferenceLine(line)) {
          continue;
        }
        lines.push_back(line);
      }
      for (const std::string& l : lines) list += (list.empty() ? "" : "\r\n") + l;
      if (list.empty()) return false;
    }
    (void)form.setProperty(listName, list);
    if (fill) fill(listName + "\r\n" + list);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace QUARLO::Veldra::Formulo
