/*
 * Runs the service editor's dialogs, each answered in one of two ways: by the user in a modal
 * form, or, when AnswersFromPresets() holds, by a document read from a preset folder. On the form
 * path the definitions are loaded, an instance is filled from existing values, and the edited
 * texts are mostly merged back over the source document, so what the form does not show survives.
 * Results are 1 for accepted, 0 for cancelled and -1 for failure, with 0 and -1 explained in
 * status_. The options dialogs that have an Open need it before Show, because Open fills the
 * definition and default texts that Show reads.
 */
#include "outside_ui/editorui/editor_dialogs.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <pugixml.hpp>
#include <sstream>

#include "outside_raster/rpdef/rpdef.h"
#include "outside_ui/editorui/dialog_form.h"
#include "platform/base/os_path.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"
#include "platform/ui/dialogs.h"

namespace QUARLO::Veldra::ServiceEditorUI {
namespace {

namespace Reg = Platform::Registry;

// Strips spaces, tabs, carriage returns and line feeds from both ends and leaves inner ones alone.
// For " 12\r\n" first is 1 and the last kept index is 2, so two characters from index 1 remain.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  // Blank text has to leave here: npos as a start position would make substr throw.
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// A message box of the window system the form engine shows its forms on. Its library is looked
// up when the first box is shown (the dialogs are forms of the engine, which has brought it into
// the process by then) and kept loaded: the dialogs link no window system, so a build run from
// the command line neither needs nor loads one. -1 when the library or its entry is missing.
int32_t ShowMessageBox(const std::string& prompt, const std::string& title, int32_t style) {
  // Initialised on the first call only, so a failed lookup is remembered as nullptr and later
  // calls return -1 without trying again.
  static const Platform::Ui::MessageBoxEntry entry = []() -> Platform::Ui::MessageBoxEntry {
    // Static so that the module object outlives the lambda; the entry returned from it is used for
    // the rest of the process.
    static Platform::Module windowSystem;
    if (Platform::Module::Load(Platform::Ui::kWindowSystemLibrary, &windowSystem) !=
        Platform::kErrorSuccess) {
      return nullptr;
    }
    return windowSystem.SymbolAs<Platform::Ui::MessageBoxEntry>(Platform::Ui::kMessageBoxEntry);
  }();
  return entry != nullptr ? entry(prompt.c_str(), title.c_str(), style) : -1;
}

// Raw format adds no indentation or line breaks, so texts come back unchanged when the result is
// parsed again. A null node gives an empty string.
std::string Serialize(const pugi::xml_node& node) {
  std::ostringstream out;
  node.print(out, "", pugi::format_raw);
  return out.str();
}

// Leaves *reason untouched on success; RasterPropertiesDialog::Show relies on that to tell an
// unreadable file from one that lacks its RPDef element.
bool ReadDocument(const std::string& path, pugi::xml_document* document, std::string* reason) {
  const pugi::xml_parse_result parsed = document->load_file(Platform::ToOsPath(path).c_str());
  if (parsed && document->document_element()) return true;
  *reason = parsed ? std::string("it holds no element") : std::string(parsed.description());
  return false;
}

// The raster types the raster definition generators know, as a list value ("Raster;Scene").
std::string RasterTypeList() {
  std::string list;
  for (const std::string& type : RPDefGenerator::RPDefGeneratorFactory::RasterTypes()) {
    list += (list.empty() ? "" : ";") + type;
  }
  return list;
}

// Gives the attribute definition's RasterType element the generators' raster types as its list.
void FillRasterTypes(pugi::xml_document* attributes) {
  // Takes the first RasterType in document order. Without one, the calls below act on null pugixml
  // handles and change nothing. This has to run before ShowAsForm, which turns the definition into
  // text.
  pugi::xml_node type = attributes->select_node("//RasterType").node();
  pugi::xml_attribute list = type.attribute("RasterType_LIST_");
  if (!list) list = type.append_attribute("RasterType_LIST_");
  list.set_value(RasterTypeList().c_str());
}

// What makes options of derived tiles or service overviews unusable, a line each; empty when
// they can be used. The optimiser refuses a pixel size of 0 as well as a negative one, and the
// images need a folder to be written to. Other options pass unchecked.
std::string UnusableOptions(const pugi::xml_node& options) {
  const std::string element = options.name();
  // The element name decides whether the checks apply, so callers must pass the options element
  // itself and not a parent of it.
  if (element != "OptimizeOptions" && element != "ServiceOverviewsParameters") return "";
  std::string faults;
  // A missing PixelSize is not a fault; an element that is present but blank is.
  if (const pugi::xml_node size = options.child("PixelSize")) {
    const std::string text = Trimmed(size.text().get());
    double value = 0;
    // Parsing ignores the locale and has to consume the whole text: "0.5" passes, while "1,5"
    // stops at the comma and is refused. "inf" does parse, which is why finiteness is tested
    // separately.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
        !std::isfinite(value) || value <= 0) {
      faults += "The pixel size must be a number greater than 0, not '" + text + "'.\n";
    }
  }
  if (const pugi::xml_node folder = options.child("DerivedImagesOutputFolder")) {
    if (Trimmed(folder.text().get()).empty()) faults += "The output folder must be given.\n";
  }
  // Each fault ends in a line feed; dropping the last one leaves separators between faults only.
  if (!faults.empty()) faults.pop_back();
  return faults;
}

// The text of the element at `path` below the node ("" when missing).
std::string TextAt(const pugi::xml_node& node, const char* path) {
  // A path that starts with "/" is searched from the document's root, whatever node is passed. No
  // match yields a null node, whose text reads as "".
  return node.select_node(path).node().text().get();
}

}  // namespace

// Reads the current user's registry afresh on each call. A missing key, a missing value and a
// blank value all come back as an empty string, which LoadPreset treats as a cancelled dialog.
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

// Answers the dialog from the file name_ + ".xml" in the preset folder. No folder or no file means
// 0, as if the user had cancelled; a file that does not parse or lacks `element` means -1. An
// empty `element` accepts any root. *document is written only when the result is 1.
int PresetDialog::LoadPreset(const std::string& element, std::string* document) {
  const std::string source = "ServiceEditorUI." + name_ + ".Show";
  status_.Clear(source);
  const std::string folder = PresetFolder();
  const std::string path =
      folder.empty()
          ? std::string()
          : (std::filesystem::path(Platform::ToOsPath(folder)) / (name_ + ".xml")).string();
  // The error_code overload does not throw, so a folder that cannot be reached counts as a missing
  // file and ends as a cancellation.
  std::error_code error;
  if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
    status_.Append(kDialogCancelled, "The dialog '" + name_ + "' was cancelled.", source);
    return 0;
  }
  pugi::xml_document preset;
  const pugi::xml_parse_result parsed = preset.load_file(path.c_str());
  pugi::xml_node root = preset.document_element();
  // The element may be the root or lie anywhere below it. The whole root is handed back in either
  // case, so callers that need the element itself search for it again.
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

// Reads the attribute definition first and then the form definition, stopping at the first that
// fails. After false, *attributes may already be loaded, so neither document should be used.
bool PresetDialog::LoadFormDefinitions(pugi::xml_document* attributes, pugi::xml_document* form) {
  const std::string source = "ServiceEditorUI." + name_ + ".Show";
  status_.Clear(source);
  const std::string folder = FormFolder();
  for (const auto& [document, extension] : {std::pair{attributes, ".XADef"}, {form, ".XFDef"}}) {
    // Plain concatenation: this works because FormFolder() ends in a separator.
    const std::string path = folder + name_ + extension;
    std::string reason;
    if (!ReadDocument(path, document, &reason)) {
      status_.Append(
          kFormNotShown,
          "The form definition '" + path + "' of the dialog '" + name_ + "' cannot be read.",
          source, reason);
      return false;
    }
  }
  return true;
}

// Passes the documents to ShowForm as text and parses the reply into *edited, which is meaningful
// only for a result above 0. An empty `instance` makes the form start from the attribute
// definition's defaults.
int PresetDialog::ShowAsForm(const pugi::xml_document& attributes, const pugi::xml_document& form,
                             const std::string& instance, bool readOnly,
                             pugi::xml_document* edited) {
  const std::string source = "ServiceEditorUI." + name_ + ".Show";
  status_.Clear(source);
  FormRequest request;
  request.attributeDefinition = Serialize(attributes.document_element());
  request.formDefinition = Serialize(form.document_element());
  request.instance = instance;
  request.readOnly = readOnly;
  std::string text, failure;
  int result = ShowForm(request, &text, &failure);
  // An accepted form whose reply does not parse is turned into a failure, so callers that see 1
  // can rely on a readable document.
  if (result > 0 && !edited->load_string(text.c_str())) {
    result = -1;
    failure = "the edited document does not read";
  }
  if (result == 0) {
    status_.Append(kDialogCancelled, "The dialog '" + name_ + "' was cancelled.", source);
  } else if (result < 0) {
    status_.Append(kFormNotShown, "The dialog '" + name_ + "' cannot be shown.", source, failure);
  }
  return result;
}

// Prepares the three texts ShowProperties works from: the attribute element at attributePath, the
// form layout, and a default document. An empty formPath takes the whole form definition.
bool PresetDialog::OpenProperties(const std::string& attributePath, const std::string& formPath,
                                  std::string* attributes, std::string* form,
                                  std::string* defaults) {
  // Cleared before anything can fail, so after false all three are empty and a later
  // ShowProperties stops at its check for empty attributes.
  attributes->clear();
  form->clear();
  defaults->clear();
  pugi::xml_document attributeDefinition, formDefinition, defaultDocument;
  if (!LoadFormDefinitions(&attributeDefinition, &formDefinition)) return false;
  const pugi::xml_node properties = attributeDefinition.select_node(attributePath.c_str()).node();
  pugi::xml_node layout = formDefinition.document_element();
  if (!formPath.empty()) {
    // The node at formPath is a container; the layout is its first child element, with comments
    // and text skipped. An unmatched path stays null through the chain and is caught by the check
    // below.
    layout = formDefinition.select_node(formPath.c_str())
                 .node()
                 .find_child([](const pugi::xml_node& child) {
                   return child.type() == pugi::node_element;
                 });
  }
  if (!properties || properties.type() != pugi::node_element || !layout) {
    status_.Append(kFormNotShown,
                   "The definitions of the dialog '" + Name() + "' hold no properties '" +
                       attributePath + "' with a form '" + formPath + "'.",
                   "ServiceEditorUI." + Name() + ".Show");
    return false;
  }
  const pugi::xml_node root = attributeDefinition.document_element();
  // The defaults are built from the root of the whole definition, not just from the chosen
  // properties. For "//Veldra/ServiceEditor/OptimizeOptions" ShowProperties later finds the values
  // by searching this document for OptimizeOptions.
  FormInstance(root, pugi::xml_node(), defaultDocument.append_child(root.name()));
  *attributes = Serialize(properties);
  *form = Serialize(layout);
  *defaults = Serialize(defaultDocument.document_element());
  return true;
}

// Answers the properties from a preset or a form, starting in both cases from the defaults.
// *answer is emptied at once and filled only when the result is 1.
int PresetDialog::ShowProperties(const std::string& attributes, const std::string& form,
                                 const std::string& defaults, const std::string& caption,
                                 std::string* answer) {
  answer->clear();
  const std::string source = "ServiceEditorUI." + name_ + ".Show";
  status_.Clear(source);
  pugi::xml_document attributeDefinition, formDefinition, defaultDocument;
  // Empty attributes mean that Open was not called or failed.
  if (attributes.empty() || !attributeDefinition.load_string(attributes.c_str()) ||
      !formDefinition.load_string(form.c_str())) {
    status_.Append(kFormNotShown, "The dialog '" + name_ + "' was not opened.", source);
    return -1;
  }
  const std::string element = attributeDefinition.document_element().name();
  pugi::xml_node values;
  // The element may be the root of the defaults or lie deeper. If the defaults do not parse or do
  // not hold it, `values` stays null and the check below reports it.
  if (defaultDocument.load_string(defaults.c_str())) {
    values = defaultDocument.document_element();
    if (element != values.name())
      values = defaultDocument.select_node(("//" + element).c_str()).node();
  }
  if (!values) {
    status_.Append(kFormNotShown,
                   "The default document of the dialog '" + name_ + "' holds no " + element + ".",
                   source);
    return -1;
  }
  pugi::xml_document result;
  // Both paths merge into this copy of the defaults, so an option that the preset or form leaves
  // out keeps its default value.
  pugi::xml_node chosen = result.append_copy(values);
  if (AnswersFromPresets()) {
    std::string document;
    const int loaded = LoadPreset(element, &document);
    if (loaded <= 0) return loaded;
    pugi::xml_document preset;
    (void)preset.load_string(document.c_str());
    pugi::xml_node given = preset.document_element();
    // LoadPreset has already checked that the element is present, so this search finds it when it
    // is not the root.
    if (element != given.name()) given = preset.select_node(("//" + element).c_str()).node();
    MergeEditedValues(given, chosen);
    // A preset is checked once and refused, since nobody is there to correct it; the form path
    // asks again instead.
    const std::string faults = UnusableOptions(chosen);
    if (!faults.empty()) {
      status_.Append(kPresetNotValid,
                     "The preset answer of the dialog '" + name_ + "' cannot be used: " + faults,
                     source);
      return -1;
    }
  } else {
    if (!caption.empty()) {
      // The caption goes into the document parsed for this call. The caller's form text is
      // unchanged, so the next showing can carry another caption or none.
      pugi::xml_node header = formDefinition.document_element().child("xfd_header");
      if (!header) header = formDefinition.document_element().prepend_child("xfd_header");
      pugi::xml_attribute text = header.attribute("CAPTION");
      if (!text) text = header.append_attribute("CAPTION");
      text.set_value(caption.c_str());
    }
    const int shown = ShowUntilUsable(attributeDefinition, formDefinition, values, &chosen);
    if (shown <= 0) return shown;
  }
  *answer = Serialize(chosen);
  return 1;
}

// Shows the form repeatedly until its options pass UnusableOptions, the user cancels, or something
// cannot be shown. *chosen is changed only on acceptance. With a pixel size of 0, for example, the
// user sees the reason and then the form again, still holding the 0.
int PresetDialog::ShowUntilUsable(const pugi::xml_document& attributes,
                                  const pugi::xml_document& form, const pugi::xml_node& values,
                                  pugi::xml_node* chosen) {
  const pugi::xml_node definition = attributes.document_element();
  pugi::xml_document shownValues;
  // A copy, because its content is replaced after each refusal while the caller's defaults must
  // stay as they are.
  shownValues.append_copy(values);
  for (;;) {
    pugi::xml_document instance, edited;
    FormInstance(definition, shownValues.document_element(),
                 instance.append_child(definition.name()));
    const int shown =
        ShowAsForm(attributes, form, Serialize(instance.document_element()), false, &edited);
    if (shown <= 0) return shown;
    pugi::xml_document candidate;
    // The edits are tried on a scratch copy: merging them straight into *chosen would leave
    // refused values behind if the user then cancelled.
    pugi::xml_node merged = candidate.append_copy(*chosen);
    MergeEditedValues(edited.document_element(), merged);
    const std::string faults = UnusableOptions(merged);
    if (faults.empty()) {
      MergeEditedValues(edited.document_element(), *chosen);
      return 1;
    }
    // OK is refused with the reasons; the form comes back with everything the user entered.
    if (ShowMessageBox("These options cannot be used:\n" + faults, "Options",
                       Platform::Ui::kMbOk | Platform::Ui::kMbIconExclamation) < 0) {
      // Without the message the form would keep coming back with no explanation, so the loop ends
      // here as a failure.
      status_.Append(kFormNotShown,
                     "The options cannot be used and the message saying why cannot be shown (" +
                         std::string(Platform::Ui::kWindowSystemLibrary) + " is missing): " +
                         faults,
                     "");
      return -1;
    }
    // The old root has to go first; otherwise document_element() would still find it and the form
    // would reopen with the earlier values.
    shownValues.reset();
    shownValues.append_copy(edited.document_element());
  }
}

// The form starts from its definition's defaults, as no instance is passed. parameters_ stays
// empty unless the result is 1.
int NewServiceParametersDialog::Show() {
  parameters_.clear();
  if (AnswersFromPresets()) {
    std::string document;
    const int result = LoadPreset("NewServiceParameters", &document);
    if (result > 0) parameters_ = document;
    return result;
  }
  pugi::xml_document attributes, form, edited;
  if (!LoadFormDefinitions(&attributes, &form)) return -1;
  const int result = ShowAsForm(attributes, form, "", false, &edited);
  if (result > 0) parameters_ = Serialize(edited.document_element());
  return result;
}

// Produces the changed definition as text in definition_ and does not write to definitionFile. The
// form merges edited fields back, while a preset supplies Set elements, each with a Path and a new
// text.
int ServicePropertiesDialog::Show(const std::string& definitionFile, bool readOnly) {
  definition_.clear();
  if (!AnswersFromPresets()) {
    pugi::xml_document attributes, form, definition, instance, edited;
    if (!LoadFormDefinitions(&attributes, &form)) return -1;
    std::string reason;
    if (!ReadDocument(definitionFile, &definition, &reason)) {
      status_.Append(kFormNotShown,
                     "The service definition '" + definitionFile + "' cannot be read.", "", reason);
      return -1;
    }
    // The form edits the properties its attribute definition names, read from the definition;
    // on OK they are written back into the whole definition.
    FormInstance(attributes.document_element(), definition.document_element(),
                 instance.append_child(attributes.document_element().name()));
    const int result =
        ShowAsForm(attributes, form, Serialize(instance.document_element()), readOnly, &edited);
    if (result <= 0) return result;
    MergeEditedValues(edited.document_element(), definition.document_element());
    definition_ = Serialize(definition.document_element());
    return 1;
  }
  std::string document;
  const int result = LoadPreset("ServicePropertiesDialog", &document);
  if (result <= 0) return result;
  // A read-only showing cannot be accepted, so a preset ends as a cancellation. The preset is
  // loaded first, which means a malformed one still gives -1 here.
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
  // Paths in the preset are relative to this element. If the definition lacks it, root is null and
  // the first Set is refused as an invalid path.
  pugi::xml_node root = definition.select_node("//Veldra/ImageServiceDefinition").node();
  pugi::xml_document preset;
  (void)preset.load_string(document.c_str());
  // Applied in document order, so the later of two Sets with the same path wins. An invalid one
  // abandons them all: the changes are in a local document and definition_ is still empty.
  for (pugi::xpath_node set : preset.select_nodes("//Set")) {
    const std::string path = set.node().attribute("Path").value();
    pugi::xml_node node = root;
    std::stringstream parts(path);
    std::string part;
    // Walks down one name at a time and creates what is missing: "Srs/Prj" steps to Srs and then
    // to Prj. Empty parts are skipped, so "/Srs//Prj" leads to the same element.
    while (node && std::getline(parts, part, '/')) {
      if (part.empty()) continue;
      pugi::xml_node child = node.child(part.c_str());
      node = child ? child : node.append_child(part.c_str());
    }
    // A path with no names, such as "" or "/", leaves node at root; refusing it keeps text from
    // being set on the definition element itself.
    if (!node || node == root) {
      status_.Append(kPresetNotValid, "The property path '" + path + "' is not valid.", "");
      return -1;
    }
    node.text().set(set.node().text().get());
  }
  definition_ = Serialize(definition.document_element());
  return 1;
}

// Builds the add-raster parameters. The form starts with the given sources and the user may change
// them; a preset has its own sources replaced by the given ones, unless none are given.
int AddRasterDialog::Show(const std::vector<std::string>& sources,
                          const std::string& definitionFile) {
  (void)definitionFile;
  parameters_.clear();
  if (!AnswersFromPresets()) {
    pugi::xml_document attributes, form, instance, edited;
    if (!LoadFormDefinitions(&attributes, &form)) return -1;
    FillRasterTypes(&attributes);
    FormInstance(attributes.document_element(), pugi::xml_node(),
                 instance.append_child(attributes.document_element().name()));
    // The sources are edited one a line.
    std::string lines;
    for (const std::string& source : sources) lines += (lines.empty() ? "" : "\r\n") + source;
    // Sources is looked up directly below the root. If the attribute definition has no such
    // element, the text is dropped without an error.
    instance.document_element().child("Sources").text().set(lines.c_str());
    const int result =
        ShowAsForm(attributes, form, Serialize(instance.document_element()), false, &edited);
    if (result <= 0) return result;
    // The add-raster parameters of the service editor's options document.
    pugi::xml_document answer;
    pugi::xml_node parameters =
        answer.append_child("ServiceEditor").append_child("AddRasterParameters");
    parameters.append_child("RasterType")
        .text()
        .set(Trimmed(TextAt(edited, "//RasterType")).c_str());
    pugi::xml_node list = parameters.append_child("Sources");
    std::stringstream entered(TextAt(edited, "//Sources"));
    std::string line;
    // Splitting at line feeds leaves a carriage return on each line, which Trimmed removes; blank
    // lines add no source. "a\r\n\r\nb" gives the two sources a and b.
    while (std::getline(entered, line)) {
      line = Trimmed(line);
      if (!line.empty()) list.append_child("Source").text().set(line.c_str());
    }
    parameters_ = Serialize(answer.document_element());
    return 1;
  }
  std::string document;
  const int result = LoadPreset("", &document);
  if (result <= 0) return result;
  // With no sources given, the preset's document passes through as it was loaded.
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

// Puts the chosen type's name, trimmed, into selected_, which stays empty on cancellation or
// failure. The form offers the types the generators know; a preset's type is not compared with
// them.
int RasterTypeDialog::Show(const std::string& definitionFile) {
  (void)definitionFile;
  selected_.clear();
  if (!AnswersFromPresets()) {
    pugi::xml_document attributes, form, edited;
    if (!LoadFormDefinitions(&attributes, &form)) return -1;
    FillRasterTypes(&attributes);
    const int result = ShowAsForm(attributes, form, "", false, &edited);
    if (result > 0) selected_ = Trimmed(TextAt(edited, "//RasterType"));
    return result;
  }
  std::string document;
  const int result = LoadPreset("RasterType", &document);
  if (result <= 0) return result;
  pugi::xml_document preset;
  (void)preset.load_string(document.c_str());
  selected_ = Trimmed(preset.select_node("//RasterType").node().text().get());
  return 1;
}

// Displays values gathered from the raster definition. The edited document is dropped on return,
// so nothing flows back to the file.
int RasterPropertiesDialog::Show(const std::string& rasterDefinitionFile) {
  if (!AnswersFromPresets()) {
    pugi::xml_document attributes, form, definition, instance, edited;
    if (!LoadFormDefinitions(&attributes, &form)) return -1;
    std::string reason;
    if (!ReadDocument(rasterDefinitionFile, &definition, &reason) || !definition.child("RPDef")) {
      status_.Append(kFormNotShown,
                     "The raster definition '" + rasterDefinitionFile + "' cannot be read.", "",
                     reason.empty() ? "It holds no RPDef element." : reason);
      return -1;
    }
    // Its group properties and first raster, shown for reading.
    const pugi::xml_node group = definition.select_node("/RPDef/GroupProperties").node();
    const pugi::xml_node raster = definition.select_node("/RPDef/Rasters/Raster").node();
    pugi::xml_node values = instance.append_child(attributes.document_element().name());
    // The attribute definition decides which fields appear. Three names have their own source; any
    // other is taken from the group properties if present there, and otherwise from the first
    // raster. A name found in neither gives an empty field.
    for (pugi::xml_node field : attributes.document_element().children()) {
      if (field.type() != pugi::node_element) continue;
      const std::string name = field.name();
      std::string value;
      if (name == "RasterType") {
        value = TextAt(group, RPDefGenerator::GroupProperty::GeneratorName);
      } else if (name == "Prj") {
        value = TextAt(group, "Srs/Prj");
      } else if (name == "RasterCount") {
        // Counts all the rasters, although the per-raster fields come from the first one.
        value = std::to_string(definition.select_nodes("/RPDef/Rasters/Raster").size());
      } else if (group.child(name.c_str())) {
        value = group.child(name.c_str()).text().get();
      } else {
        value = raster.child(name.c_str()).text().get();
      }
      values.append_child(name.c_str()).text().set(Trimmed(value).c_str());
    }
    return ShowAsForm(attributes, form, Serialize(values), false, &edited);
  }
  std::string document;
  const int result = LoadPreset("", &document);
  if (result <= 0) return result;
  std::error_code error;
  // The preset's content is not used here, only the fact that it loaded; the raster definition
  // must still exist for the dialog to count as accepted.
  if (!std::filesystem::is_regular_file(Platform::ToOsPath(rasterDefinitionFile), error)) {
    status_.Append(kPresetNotValid,
                   "The raster definition '" + rasterDefinitionFile + "' does not exist.", "");
    return -1;
  }
  return 1;
}

// Works like NewServiceParametersDialog::Show: options_ holds the whole accepted document, or
// nothing unless the result is 1.
int ValidateOptionsDialog::Show() {
  options_.clear();
  if (AnswersFromPresets()) {
    std::string document;
    const int result = LoadPreset("ValidateOptions", &document);
    if (result > 0) options_ = document;
    return result;
  }
  pugi::xml_document attributes, form, edited;
  if (!LoadFormDefinitions(&attributes, &form)) return -1;
  const int result = ShowAsForm(attributes, form, "", false, &edited);
  if (result > 0) options_ = Serialize(edited.document_element());
  return result;
}

// Layers the build options: the caller's defaults, then the boundary choice, then the preset, with
// later layers winning. Defaults of 1 and 2 for two options and a preset of 3 for the second give
// 1 and 3.
int BuilderOptionsDialog::Show(const std::string& defaultOptions, bool offerPreview,
                               bool deriveBoundary) {
  options_.clear();
  if (!AnswersFromPresets()) return ShowBuildForm(defaultOptions, offerPreview, deriveBoundary);
  std::string document;
  const int result = LoadPreset("Build", &document);
  if (result <= 0) return result;
  pugi::xml_document answer;
  pugi::xml_node build;
  if (!Trimmed(defaultOptions).empty() && answer.load_string(defaultOptions.c_str())) {
    build = answer.select_node("//Build").node();
  }
  // Defaults that are blank, malformed or without a Build start over empty. The reset matters
  // because a leftover root would come first and be serialized in place of the new Build.
  if (!build) {
    answer.reset();
    build = answer.append_child("Build");
  }
  // Set before the preset is applied, so a DeriveBoundary in the preset overrides it.
  if (offerPreview && deriveBoundary) {
    pugi::xml_node derive = build.child("DeriveBoundary");
    if (!derive) derive = build.append_child("DeriveBoundary");
    derive.text().set("True");
  }
  pugi::xml_document preset;
  (void)preset.load_string(document.c_str());
  for (pugi::xml_node option : preset.select_node("//Build").node().children()) {
    if (option.type() != pugi::node_element) continue;
    pugi::xml_node target = build.child(option.name());
    if (!target) target = build.append_child(option.name());
    target.text().set(option.text().get());
  }
  options_ = Serialize(answer.document_element());
  return 1;
}

// The form counterpart of the preset path in Show. `build` points into `defaults`, so merging the
// edits into it updates the document that is finally serialized, including anything around Build.
int BuilderOptionsDialog::ShowBuildForm(const std::string& defaultOptions, bool offerPreview,
                                        bool deriveBoundary) {
  pugi::xml_document attributes, form, defaults, instance, edited;
  if (!LoadFormDefinitions(&attributes, &form)) return -1;
  pugi::xml_node build;
  if (!Trimmed(defaultOptions).empty() && defaults.load_string(defaultOptions.c_str())) {
    build = defaults.select_node("//Build").node();
  }
  if (!build) {
    defaults.reset();
    build = defaults.append_child("Build");
  }
  // The options the form shows start from the defaults given (the form's own where they name
  // none); the preview choice is offered only when the caller asks for it.
  FormInstance(attributes.document_element(), build, instance.append_child("Build"));
  // Written to the instance after the defaults, so it overrides a DeriveBoundary they contain.
  // Both flags are needed.
  if (offerPreview && deriveBoundary) {
    instance.document_element().child("DeriveBoundary").text().set("True");
  }
  if (!offerPreview) {
    // Only the layout loses the field; the attribute definition and the instance are not touched.
    // If the layout has no such field, removing a null child does nothing.
    pugi::xml_node layout = form.document_element();
    layout.remove_child(layout.child("DeriveBoundary"));
  }
  const int result =
      ShowAsForm(attributes, form, Serialize(instance.document_element()), false, &edited);
  if (result <= 0) return result;
  // The chosen options over the defaults; options the form does not show pass unchanged.
  MergeEditedValues(edited.document_element(), build);
  options_ = Serialize(defaults.document_element());
  return 1;
}

// Has to succeed before Show. The empty form path selects the whole form definition as the layout.
int OptimizerOptionsDialog::Open(const std::string& definitionFile) {
  (void)definitionFile;
  return OpenProperties("//Veldra/ServiceEditor/OptimizeOptions", "", &attributes_, &form_,
                        &defaults_)
             ? 1
             : -1;
}

// The prepared texts are read and not changed, so the dialog can be shown again after a single
// Open.
int OptimizerOptionsDialog::Show() {
  options_.clear();
  return ShowProperties(attributes_, form_, defaults_, "", &options_);
}

// The general form of OptimizerOptionsDialog::Open, with the caller choosing the properties and
// the layout. Opening again replaces the stored attributes, including pick lists set on them.
int GenericPropertiesDialog::Open(const std::string& definitionFile,
                                  const std::string& attributePath, const std::string& formPath) {
  (void)definitionFile;
  return OpenProperties(attributePath, formPath, &attributes_, &form_, &defaults_) ? 1 : -1;
}

// Offers `values` as the choices of one field. Call it between Open and Show, since it rewrites
// the stored attribute text. It returns false and changes nothing when no definition is open or
// the field is not a direct child of the properties element.
bool GenericPropertiesDialog::SetPickList(const std::string& name,
                                          const std::vector<std::string>& values) {
  pugi::xml_document attributes;
  if (attributes_.empty() || !attributes.load_string(attributes_.c_str())) return false;
  pugi::xml_node field = attributes.document_element().child(name.c_str());
  if (!field) return false;
  std::string list;
  // Values are joined with ";" and not escaped, so a value must not contain one itself.
  for (const std::string& value : values) list += (list.empty() ? "" : ";") + value;
  // The attribute names start with the field's own name: for RasterType they are RasterType_LIST_
  // and RasterType_VALIDATIONRULE_. Existing attributes are overwritten, so a second call replaces
  // the earlier list.
  for (const auto& [suffix, text] :
       {std::pair<std::string, std::string>{"_LIST_", list}, {"_VALIDATIONRULE_", "_LIST_NS_"}}) {
    const std::string attributeName = name + suffix;
    pugi::xml_attribute attribute = field.attribute(attributeName.c_str());
    if (!attribute) attribute = field.append_attribute(attributeName.c_str());
    attribute.set_value(text.c_str());
  }
  attributes_ = Serialize(attributes.document_element());
  return true;
}

// An empty caption keeps the one in the form definition. When a preset answers, the caption is not
// used.
int GenericPropertiesDialog::Show(const std::string& caption) {
  options_.clear();
  return ShowProperties(attributes_, form_, defaults_, caption, &options_);
}

}  // namespace QUARLO::Veldra::ServiceEditorUI
