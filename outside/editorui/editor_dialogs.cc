/*
 * Answers each dialog from an XML preset file instead of opening a window. Every Show goes first
 * through LoadPreset, which finds the folder through the registry, checks the file and hands back
 * its root element as text. The Show methods then keep that text, pick a value from it or merge it
 * into another document. They return 1 for an accepted answer, 0 for a cancelled dialog and -1 for
 * an error, with the reason for 0 or -1 appended to status_.
 */
#include "outside/editorui/editor_dialogs.h"

#include <filesystem>
#include <pugixml.hpp>
#include <sstream>

#include "platform/base/os_path.h"
#include "platform/registry/registry.h"

namespace QUARLO::Veldra::ServiceEditorUI {
namespace {

namespace Reg = Platform::Registry;

// Once a first non-blank character is found, the search for the last one cannot fail. For "  a
// b\n" first is 2 and the last is 4, so 3 characters are kept.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// Raw format adds no indentation or line breaks to the output.
std::string Serialize(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace

// A missing key, a missing value and a blank value all come back as an empty string, which
// LoadPreset treats as a cancelled dialog.
std::string PresetDialog::PresetFolder() {
  Reg::RegistryKey key;
  if (Reg::RegistryKey::Open(Reg::RootKey::kCurrentUser, kSettingsKey, Reg::Access::kRead, &key) !=
      Reg::kSuccess) {
    return std::string();
  }
  Reg::Value value;
  if (key.QueryValue(kPresetFolderValue, &value) != Reg::kSuccess) return std::string();
  return Trimmed(value.AsText());
}

// Writes *document only when it returns 1, so callers must check the result before using it.
int PresetDialog::LoadPreset(const std::string& element, std::string* document) {
  const std::string source = "ServiceEditorUI." + name_ + ".Show";
  status_.Clear(source);
  const std::string folder = PresetFolder();
  const std::string path =
      folder.empty()
          ? std::string()
          : (std::filesystem::path(Platform::ToOsPath(folder)) / (name_ + ".xml")).string();
  std::error_code error;
  // The error_code overload keeps file system errors from throwing; they count as no file, and so
  // as a cancel.
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
    status_.Append(kDialogCancelled, "The dialog '" + name_ + "' was cancelled.", source);
    return 0;
  }
  pugi::xml_document preset;
  const pugi::xml_parse_result parsed = preset.load_file(path.c_str());
  pugi::xml_node root = preset.document_element();
  // The parse result is tested as well as the root because pugixml can keep a partial tree after a
  // failed parse. The wanted element may be the root or lie anywhere below it; an empty element
  // name accepts any root. Either way the whole root is handed back.
  if (!parsed || !root ||
      (!element.empty() && element != root.name() &&
       !preset.select_node(("//" + element).c_str()))) {
    status_.Append(kPresetNotValid,
                   "The preset answer '" + path + "' of the dialog '" + name_ +
                       "' is not a valid document" + (element.empty() ? "" : " with " + element) +
                       ".",
                   source, parsed ? std::string() : std::string(parsed.description()));
    return -1;
  }
  *document = Serialize(root);
  return 1;
}

int NewServiceParametersDialog::Show() {
  parameters_.clear();
  std::string document;
  const int result = LoadPreset("NewServiceParameters", &document);
  if (result > 0) parameters_ = document;
  return result;
}

int ServicePropertiesDialog::Show(const std::string& definitionFile, bool readOnly) {
  // Cleared first, so a cancelled or failed call leaves no definition from an earlier one.
  definition_.clear();
  std::string document;
  const int result = LoadPreset("ServicePropertiesDialog", &document);
  if (result <= 0) return result;
  // Read-only still needs a valid preset, but ends as a cancel before the definition file is read.
  if (readOnly) {
    status_.Append(kDialogCancelled, "The service properties were shown read-only.", "");
    return 0;
  }
  pugi::xml_document definition;
  if (!definition.load_file(Platform::ToOsPath(definitionFile).c_str())) {
    status_.Append(kPresetNotValid,
                   "The service definition '" + definitionFile + "' cannot be read.", "");
    return -1;
  }
  pugi::xml_node root = definition.select_node("//Veldra/ImageServiceDefinition").node();
  pugi::xml_document preset;
  (void)preset.load_string(document.c_str());
  // Each Set starts again from the ImageServiceDefinition element, and when two name the same path
  // the later text wins. The edits stay in memory; the file on disk is not written.
  for (pugi::xpath_node set : preset.select_nodes("//Set")) {
    const std::string path = set.node().attribute("Path").value();
    pugi::xml_node node = root;
    std::stringstream parts(path);
    std::string part;
    // Empty parts are skipped, so "/A//B" walks like "A/B". Elements missing on the way are
    // created.
    while (node && std::getline(parts, part, '/')) {
      if (part.empty()) continue;
      pugi::xml_node child = node.child(part.c_str());
      node = child ? child : node.append_child(part.c_str());
    }
    // An empty path or "/" never leaves the root and is rejected, as its text would land on the
    // definition element itself. A definition without that element also ends here at the first
    // Set.
    if (!node || node == root) {
      status_.Append(kPresetNotValid, "The property path '" + path + "' is not valid.", "");
      return -1;
    }
    node.text().set(set.node().text().get());
  }
  definition_ = Serialize(definition.document_element());
  return 1;
}

int AddRasterDialog::Show(const std::vector<std::string>& sources,
                          const std::string& definitionFile) {
  (void)definitionFile;
  parameters_.clear();
  std::string document;
  const int result = LoadPreset("", &document);
  if (result <= 0) return result;
  // Sources given by the caller replace the preset's list entirely; with none given, the preset's
  // own list stays.
  if (!sources.empty()) {
    pugi::xml_document preset;
    (void)preset.load_string(document.c_str());
    pugi::xml_node list = preset.select_node("//Sources").node();
    if (!list) list = preset.document_element().append_child("Sources");
    while (list.first_child()) list.remove_child(list.first_child());
    for (const std::string& source : sources) {
      list.append_child("Source").text().set(source.c_str());
    }
    document = Serialize(preset.document_element());
  }
  parameters_ = document;
  return 1;
}

int RasterTypeDialog::Show(const std::string& definitionFile) {
  (void)definitionFile;
  selected_.clear();
  std::string document;
  const int result = LoadPreset("RasterType", &document);
  if (result <= 0) return result;
  pugi::xml_document preset;
  (void)preset.load_string(document.c_str());
  // Takes the first RasterType in document order, whether it is the root or nested. Blank text
  // gives an empty selection and still returns 1.
  selected_ = Trimmed(preset.select_node("//RasterType").node().text().get());
  return 1;
}

// The preset's content is not used: a readable preset accepts the dialog, provided the raster
// definition is an existing file.
int RasterPropertiesDialog::Show(const std::string& rasterDefinitionFile) {
  std::string document;
  const int result = LoadPreset("", &document);
  if (result <= 0) return result;
  std::error_code error;
  if (!std::filesystem::is_regular_file(Platform::ToOsPath(rasterDefinitionFile), error)) {
    status_.Append(kPresetNotValid,
                   "The raster definition '" + rasterDefinitionFile + "' does not exist.", "");
    return -1;
  }
  return 1;
}

int ValidateOptionsDialog::Show() {
  options_.clear();
  std::string document;
  const int result = LoadPreset("ValidateOptions", &document);
  // On 0 or -1 the options stay empty and the result is passed on unchanged.
  if (result > 0) options_ = document;
  return result;
}

// Layers three sources, later ones winning: the default options, the derived boundary flag, then
// the preset. With both flags set, DeriveBoundary becomes "True", yet a preset holding "False" for
// it has the last word.
int BuilderOptionsDialog::Show(const std::string& defaultOptions, bool offerPreview,
                               bool deriveBoundary) {
  options_.clear();
  std::string document;
  const int result = LoadPreset("Build", &document);
  if (result <= 0) return result;
  pugi::xml_document answer;
  pugi::xml_node build;
  if (!Trimmed(defaultOptions).empty() && answer.load_string(defaultOptions.c_str())) {
    build = answer.select_node("//Build").node();
  }
  if (!build) {
    // Drops whatever the defaults left behind, such as a partial tree or another root, so that the
    // new Build becomes the document element serialized at the end.
    answer.reset();
    build = answer.append_child("Build");
  }
  if (offerPreview && deriveBoundary) {
    pugi::xml_node derive = build.child("DeriveBoundary");
    if (!derive) derive = build.append_child("DeriveBoundary");
    derive.text().set("True");
  }
  pugi::xml_document preset;
  (void)preset.load_string(document.c_str());
  for (pugi::xml_node option : preset.select_node("//Build").node().children()) {
    if (option.type() != pugi::node_element) continue;
    // Options are matched by name: an existing one gets new text in place, others are appended,
    // and defaults the preset does not mention survive.
    pugi::xml_node target = build.child(option.name());
    if (!target) target = build.append_child(option.name());
    target.text().set(option.text().get());
  }
  options_ = Serialize(answer.document_element());
  return 1;
}

}  // namespace QUARLO::Veldra::ServiceEditorUI
