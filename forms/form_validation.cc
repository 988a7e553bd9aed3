// Validation, default instance documents and the completion of the instance (FormObject).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <functional>
#include <vector>

#include "forms/control_tag.h"
#include "forms/definition_names.h"
#include "forms/form_object.h"
#include "forms/form_strings.h"
#include "forms/node_access.h"
#include "forms/system_helpers.h"
#include "forms/value_conversion.h"
#include "platform/base/os_path.h"
#include "platform/base/win_error.h"

namespace QUARLO::Veldra::Formulo {

using Platform::Xml::Document;
using Platform::Xml::Node;
using Platform::Xml::NodeType;

namespace {

// Whether a file of that name can be created: it is created only when absent (never a file
// that appeared meanwhile) and removed again at once. 0 on success, else a Windows error code.
uint32_t TryCreateFile(const std::string& path) {
  const std::string os = Platform::ToOsPath(path);
  const int fd = ::open(os.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // errno is copied at once, before a later call can change it.
    const int err = errno;
    if (err == EEXIST) return 0;  // it exists now: it names an existing file
    // 3 is the Windows code for a path not found and 123 the one for an invalid name.
    // ValidateValue tests for exactly these two, so both sides must change together.
    if (err == ENOENT || err == ENOTDIR) return 3;
    if (err == ENAMETOOLONG || err == EINVAL) return 123;
    return Platform::WinErrorFromErrno(err);
  }
  ::close(fd);
  ::unlink(os.c_str());
  return 0;
}

// The names are in upper case because ValidateValue compares them with an upper-cased type.
const char* const kKnownTypes[] = {"BOOL", "COLOR",   "INT",  "FLOAT",   "STRING",   "MEMO",
                                   "DATE", "DATE_NR", "TIME", "TIME_NR", "DATETIME", "CURRENCY"};

// The direct text of an element (its own text children), or an attribute's value.
std::string TypedValue(const Node& node) {
  if (node.Type() == NodeType::kAttribute) return node.Text();
  std::string text;
  for (Node c = node.FirstChild(); c; c = c.NextSibling()) {
    if (c.Type() == NodeType::kText || c.Type() == NodeType::kCData) text += c.Text();
  }
  return text;
}

std::vector<Node> ElementChildren(const Node& node) {
  std::vector<Node> out;
  for (Node c = node.FirstChild(); c; c = c.NextSibling()) {
    if (c.Type() == NodeType::kElement) out.push_back(c);
  }
  return out;
}

// Makes the instance path of a definition path exist (adding mode) or reports the first
// missing level (with an error list). attribute: also the attribute of the last element.
class InstancePathMaker {
 public:
  // A null error list selects the adding mode, otherwise missing parts are reported and the
  // instance is left alone. Both objects are borrowed and must outlive the maker.
  InstancePathMaker(Document& instance, clsRptError* errors)
      : instance_(instance), errors_(errors) {}

  // elementValue is used only for a last element that has to be created. Existing elements keep
  // their content.
  void Make(const std::string& definitionPath, const std::string& elementValue, bool setValue,
            const std::string& attribute, const std::string& attributeValue) {
    const Node root = instance_.DocumentElement();
    if (root.IsNull()) return;
    // "/Def/Line[0]/Qty" splits into "", "Def", "Line[0]" and "Qty", and the walk gets the last
    // two. The root names of definition and instance may therefore differ.
    std::vector<std::string> parts = SplitText(definitionPath, "/");
    // parts[0] is empty, parts[1] the definition's root: the instance root stands for it.
    std::vector<std::string> rest;
    for (size_t i = 2; i < parts.size(); ++i) rest.push_back(parts[i]);
    Walk("//" + root.Name(), root, rest, 0, elementValue, setValue, attribute, attributeValue);
  }

 private:
  void Report(const std::string& name, const std::string& path) {
    errors_->AddError(name + "\r\n" + "Element not defined!" + "\r\n" + path);
  }

  // Goes down one path part per call. current is the instance path of parent, and both advance
  // together. parts may be empty, which means the instance root itself.
  void Walk(const std::string& current, Node parent, const std::vector<std::string>& parts,
            size_t index, const std::string& elementValue, bool setValue,
            const std::string& attribute, const std::string& attributeValue) {
    if (index == parts.size()) {
      if (attribute.empty()) return;
      // An attribute that exists keeps its value, even an empty one.
      if (!parent.AttributeNode(attribute).IsNull()) return;
      if (errors_ != nullptr) {
        Report(attribute, current + "/@" + attribute);
      } else {
        parent.SetAttribute(attribute, attributeValue);
      }
      return;
    }
    const std::string& part = parts[index];
    // "[0]" marks a repeating group and stands for all of its occurrences, not just the first.
    const size_t occurrence = part.find("[0]");
    if (occurrence != std::string::npos) {
      const std::string name = part.substr(0, occurrence);
      const std::string groupPath = current + "/" + name;
      // With two Line elements under "//Order" the walk goes on from "//Order/Line[0]" and
      // "//Order/Line[1]", so each must have the rest of the path. With none the loop does not
      // run: nothing is added or reported, because members are needed only where the group occurs.
      const int32_t count = instance_.SelectNodes(groupPath).Length();
      for (int32_t k = 0; k < count; ++k) {
        const std::string path = groupPath + "[" + std::to_string(k) + "]";
        const Node node = instance_.SelectSingleNode(path);
        if (node.IsNull()) continue;
        Walk(path, node, parts, index + 1, elementValue, setValue, attribute, attributeValue);
      }
      return;
    }
    const std::string path = current + "/" + part;
    Node node = instance_.SelectSingleNode(path);
    if (node.IsNull()) {
      if (errors_ != nullptr) {
        // Deeper levels are not reported, since they cannot exist without this one.
        Report(part, path);
        return;
      }
      node = parent.AppendElement(part);
      // Levels created on the way stay empty; the value belongs to the last one.
      if (index + 1 == parts.size() && setValue && !elementValue.empty()) {
        node.AppendTextNode(elementValue);
      }
    }
    Walk(path, node, parts, index + 1, elementValue, setValue, attribute, attributeValue);
  }

  Document& instance_;
  clsRptError* errors_;
};

// Walks the attribute definition depth first and has the maker add or report what is marked as
// required. path is the definition path of node, with "[0]" behind every ancestor that is a group.
void AddRequiredFromXad(Document& instance, const Node& node, const std::string& path, bool isGroup,
                        clsRptError* errors) {
  InstancePathMaker maker(instance, errors);
  bool group = isGroup;
  const std::string name = node.Name();
  for (const auto& [attribute, value] : node.Attributes()) {
    std::string item;
    std::string meta;
    bool found = false;
    SplitMetaName(attribute, &item, &meta, &found);
    if (!found) continue;
    // The flag affects the paths of the children below, not the path of this element, so a group
    // that is required must occur at least once.
    if (meta == "GROUP" && modAPIIMP::IsTrue(value)) group = true;
    if (meta != "REQUIRED" || !modAPIIMP::IsTrue(value)) continue;
    // An empty item, or one equal to the element's name, means the element itself, with the
    // definition's own text as its default value.
    if (item.empty() || item == name) {
      maker.Make(path, TypedValue(node), true, "", "");
    } else {
      // Any other item names an attribute. On element Line the item "qty" with REQUIRED asks for
      // the attribute qty, and the definition's own qty attribute supplies the default, or an
      // empty text if there is none.
      const Node own = node.AttributeNode(item);
      maker.Make(path, "", false, item, own.IsNull() ? std::string() : own.Text());
    }
  }
  for (Node child = node.FirstChild(); child; child = child.NextSibling()) {
    if (child.Type() == NodeType::kElement) {
      if (ToUpper(child.Name()) == "X_DEF") continue;
      // Below the group "/Order/Line" the child Qty gets "/Order/Line[0]/Qty", which the maker
      // then expands over the occurrences.
      const std::string childPath = path + (group ? "[0]" : "") + "/" + child.Name();
      AddRequiredFromXad(instance, child, childPath, false, errors);
    } else if ((child.Type() == NodeType::kText || child.Type() == NodeType::kCData) &&
               errors == nullptr) {
      // Default text goes only into an element that is blank and has no child elements, so data
      // already entered is not replaced. In reporting mode this branch is skipped.
      const Node target = instance.SelectSingleNode(path);
      if (!target.IsNull() && target.Type() == NodeType::kElement &&
          TrimBlanks(target.Text()).empty() && ElementChildren(target).empty()) {
        target.SetText(child.Text());
      }
    }
  }
}

// Walks the form definition and has the maker add or report each data element and data attribute.
// Unlike the attribute definition there is no required mark here: what the form names must exist.
void AddElementsFromXfd(Document& instance, const Node& node, const std::string& path,
                        bool headerFirst, clsRptError* errors) {
  // A layout element ends the walk for its whole subtree, except for kind 3, whose children still
  // count.
  if (IsLayoutElementName(node.Name()) && SpecialNodeKind(node.Name()) != 3) return;
  InstancePathMaker maker(instance, errors);
  // Elements whose path names the header are walked but neither added nor reported.
  const bool inHeader = headerFirst && ContainsNoCase(path, "xfd_header");
  if (!inHeader) {
    maker.Make(path, "", false, "", "");
    for (const auto& [attribute, value] : node.Attributes()) {
      std::string meta;
      std::string item;
      bool found = false;
      SplitMetaName(attribute, &item, &meta, &found);
      std::string layout;
      // Meta attributes and layout attributes describe the form and are no data. The others go
      // into the instance with the definition's value as default.
      if (found || IsLayoutAttribute(attribute, &layout)) continue;
      maker.Make(path, "", false, attribute, value);
    }
  }
  std::vector<Node> children;
  // Elements of kind 3 are transparent: their children count as children of the nearest element
  // above that is not of that kind. If Page is of kind 3 and holds Name below Order, the path is
  // "/Order/Name", without Page. The calls nest, so Page within Page works too.
  std::function<void(const Node&)> collect = [&](const Node& parent) {
    for (const Node& c : ElementChildren(parent)) {
      if (SpecialNodeKind(c.Name()) == 3) {
        collect(c);
      } else {
        children.push_back(c);
      }
    }
  };
  collect(node);
  for (const Node& child : children) {
    const std::string upper = ToUpper(child.Name());
    if (upper == "XFD_HEADER" || upper == "SCRIPT") continue;
    AddElementsFromXfd(instance, child, path + "/" + child.Name(), headerFirst, errors);
  }
}

// Passes over the declaration, comments and other nodes before the root element. The result is a
// null node when there is no element.
Node FirstElement(const Document& document) {
  for (Node c = document.Root().FirstChild(); c; c = c.NextSibling()) {
    if (c.Type() == NodeType::kElement) return c;
  }
  return Node();
}

}  // namespace

// False means that one of the documents has no root element. True does not promise a complete
// walk, since an exception ends it early and is swallowed.
bool FormObject::CompleteFromFormDefinition(Document& instance, const Document& definition,
                                            clsRptError* errors) {
  const Node root = FirstElement(definition);
  if (root.IsNull() || instance.DocumentElement().IsNull()) return false;
  try {
    const std::vector<Node> top = ElementChildren(root);
    // The header counts only as the first child element and in exactly this spelling.
    const bool headerFirst = !top.empty() && top.front().Name() == "xfd_header";
    AddElementsFromXfd(instance, root, "/" + root.Name(), headerFirst, errors);
  } catch (const std::exception&) {
    // The walk never reports: what it added stays.
  }
  return true;
}

// Same contract as CompleteFromFormDefinition: an exception ends the walk, and what was added or
// reported until then stays.
bool FormObject::CompleteFromAttributeDefinition(Document& instance, const Document& definition,
                                                 clsRptError* errors) {
  const Node root = FirstElement(definition);
  if (root.IsNull() || instance.DocumentElement().IsNull()) return false;
  try {
    AddRequiredFromXad(instance, root, "/" + root.Name(), false, errors);
  } catch (const std::exception&) {
  }
  return true;
}

bool FormObject::GetXadAttribute(const std::string& name, const std::string& parentPath,
                                 std::string* value) const {
  return GetXadAttrib(templates_, *globals_, name, parentPath, 0, false, value);
}

void FormObject::ShowValidationError(const std::string& headline, const std::string& message) {
  // The error dialog belongs to the window layer; without it a pop-up is shown as a message box.
  if (globals_->gbAllowUI) ShowMessageBox(message, kMbIconInformation, headline);
}

// Rebuilds the model, checks that the definition can be walked, looks for missing required parts
// and then checks the values. The order matters because the value checks read the records in
// colNodes_. The first value that fails ends the run, while missing parts are collected and
// reported together.
bool FormObject::Validate() {
  clssGlobals_& g = *globals_;
  try {
    // The records checked at the end are to come from this run's model, not from an earlier one.
    g.colNodes_.clear();
    if (!BuildInstanceModel()) return false;
    // The templates and groups of this walk are dropped on return. Only its success counts, and
    // templates_ is not handed to it.
    RecordSets definitionTemplates;
    clsGrpNames freshGroups;
    if (!g.xad_ ||
        !BuildInstances("/*", &definitionTemplates, *g.xad_, freshGroups, kWalkDefinition, g)) {
      SetStatus(kStatusInvalidXPath, "Invalid xPath!");
      return false;
    }
    // Passing the error list makes the walk report only, so it adds nothing to the instance.
    clsRptError errors;
    (void)CompleteFromAttributeDefinition(*g.xml, *g.xad_, &errors);
    g.gszStatusString.clear();
    if (errors.isErrors()) {
      std::shared_ptr<ErrorCollection> list;
      (void)errors.getErrorList(&list);
      std::string text;
      // The list counts from 1.
      for (int32_t i = 1; i <= list->Count(); ++i) {
        std::string entry;
        if (list->Item(i, &entry)) text += entry + "\r\n";
      }
      text += "\r\n\r\n";
      g.gszStatusString = text;
      ShowValidationError("#Undefined tag", text);
      g.gnStatusCode = kStatusRequired;
      return false;
    }
    // Attributes and elements are kept in separate lists, and all attributes of a record set are
    // checked before its elements. Values are trimmed first, so one of blanks only counts as
    // empty.
    for (const auto& records : g.colNodes_) {
      for (const auto& a : records->aNodes_) {
        if (!ValidateValue(a->szAttribute, TrimBlanks(a->szValue), a->szParents, a->szTrueParent)) {
          return false;
        }
      }
      for (const auto& n : records->cNodes_) {
        if (!ValidateValue(n->szName, TrimBlanks(n->szValue), n->szParents, n->szTrueParent)) {
          return false;
        }
      }
    }
    return true;
  } catch (const std::exception& e) {
    SetStatus(kStatusModelError, e.what());
    return false;
  }
}

// Checks one value in two steps: first against its type or, if it has no type, its list, then
// against the validation rule. path locates the definition entry, and the settings are looked up
// as the name plus a suffix, such as "qty_TYPE_".
bool FormObject::ValidateValue(const std::string& name, const std::string& value,
                               const std::string& path, const std::string& groupArgument) {
  (void)groupArgument;
  clssGlobals_& g = *globals_;
  // An empty value passes every check here, even the file and script rules. Whether the item has
  // to be present is settled before, in Validate.
  if (value.empty()) return true;
  // Returns false so that a failing check can end with a single return statement.
  auto fail = [&](int32_t code, const std::string& headline, const std::string& message) {
    g.gszStatusString = message;
    ShowValidationError(headline, message);
    g.gnStatusCode = code;
    return false;
  };
  std::string type;
  if (GetXadAttribute(name + "_TYPE_", path, &type)) {
    // The type is compared trimmed and in upper case, so " Date " is known as DATE.
    const std::string kind = ToUpper(TrimBlanks(type));
    bool known = false;
    for (const char* k : kKnownTypes) known = known || kind == k;
    if (!known) {
      return fail(kStatusUnknownType, "#Invalid type",
                  "Unknown type value detected for " + name +
                      ".Valid values are (String, Bool, Int, Float, Date, Time, DateTime, "
                      "Currency)");
    }
    // These four types accept any text, so CURRENCY gets no number check here.
    if (kind != "COLOR" && kind != "STRING" && kind != "MEMO" && kind != "CURRENCY") {
      // Dates and times are put into display form on a copy, and the check runs on that copy. The
      // value in the instance is not changed.
      std::string shown = value;
      if (kind == "DATE" || kind == "DATE_NR") (void)xMain::FormatDate(&shown);
      if (kind == "TIME" || kind == "TIME_NR") (void)xMain::FormatTime(&shown, g);
      if (!xMain::IsValidValue(shown, ValueKindOfType(kind), g)) {
        return fail(kStatusIllegalValue, "#Invalid value",
                    "Illegal value detected for " + name + ". (" + kind + ") value required");
      }
    }
  } else {
    std::string list;
    std::string rule;
    // The list binds the value only if the rule is "_LIST_" as well. A list without that rule does
    // not restrict it.
    if (GetXadAttribute(name + "_LIST_", path, &list) &&
        GetXadAttribute(name + "_VALIDATIONRULE_", path, &rule) &&
        ToUpper(TrimBlanks(rule)) == "_LIST_") {
      const std::vector<std::string> entries = SplitText(list, ";");
      // A value may hold several choices: "1;3" passes if both are on the list. For the entry
      // "1:One" only the part before the colon is compared.
      for (const std::string& part : SplitText(value, ";")) {
        bool member = false;
        for (const std::string& entry : entries) {
          const std::string stored = SplitText(entry, ":").front();
          if (EqualsNoCase(TrimBlanks(stored), TrimBlanks(part))) member = true;
        }
        if (!member) {
          return fail(kStatusNotInList, "#Invalid value",
                      "Illegal value detected for " + name + ".Value must be one on the list");
        }
      }
    }
  }
  std::string ruleText;
  // Without a rule the value is valid at this point, as its type or list has already been checked.
  if (!GetXadAttribute(name + "_VALIDATIONRULE_", path, &ruleText)) return true;
  // The upper-cased copy serves the comparisons; the script rule below uses ruleText as written.
  const std::string rule = ToUpper(TrimBlanks(ruleText));
  if (rule == "_FILE_EXISTING_" || rule == "_FILE_") {
    std::string message;
    if (!GetXadAttribute(name + "_VALIDATIONTEXT_", path, &message)) {
      message = "The filename, directory name, or volume label syntax is incorrect for " + name;
    }
    // Both file rules accept an existing file. "_FILE_" also accepts a name under which a file
    // could be created.
    if (IsExistingFile(value)) return true;
    if (rule == "_FILE_") {
      const uint32_t code = TryCreateFile(value);
      if (code == 0) return true;
      // For a bad path or name the definition's text is kept, or the default one. Any other code
      // replaces it: 5 gives "Unknown error, code:5".
      if (code != 123 && code != 3) message = "Unknown error, code:" + std::to_string(code);
      return fail(kStatusFileRule, "#Validation failed", message);
    }
    // The status text carries a suffix that the displayed message lacks. That is why fail, which
    // uses one text for both, is not called here.
    g.gszStatusString = message + "_FILE_VALIDATION_";
    ShowValidationError("#Validation failed", message);
    g.gnStatusCode = kStatusFileMissing;
    return false;
  }
  const size_t colon = ruleText.find(':');
  // The part before the first colon must contain "script", as in "VBScript:Check".
  if (colon != std::string::npos && ContainsNoCase(ruleText.substr(0, colon), "script")) {
    int32_t status = 0;
    // Starting at 0 makes a script that fails, or never gets to run, count as invalid. Only the
    // answer 1 passes; 2 does not. DoScript itself gives 1 when the form has no scripts or lacks
    // the procedure.
    int32_t result = 0;
    DoScript(TrimBlanks(ruleText), "", &status, &result);
    return result == 1;
  }
  // A rule that none of the branches knows does not reject the value.
  return true;
}

// Turns the attribute definition into an instance document by removing its meta attributes and
// keeping elements, texts and other attributes. The loaded definition is not changed, because the
// work is done on parsed copies. Failures return an empty text.
std::string FormObject::CreateDefaultXml() {
  clssGlobals_& g = *globals_;
  try {
    if (!g.xad_ || g.xad_->Xml().empty()) {
      SetStatus(kStatusXadNotInitialized, "XADef is not initialized.");
      return "";
    }
    std::string declaration;
    // The declaration is taken from the loaded definition, since the text written by Xml() may
    // show it differently.
    const bool hasDeclaration = xMain::GetXmlDeclaration(*g.xad_, &declaration);
    Document copy;
    if (!copy.LoadXml(g.xad_->Xml())) {
      SetStatus(kStatusParseError, copy.GetParseError().reason);
      return "";
    }
    // Two copies are needed: this one loses its attributes, while the first stays whole and later
    // shows how the declaration is written.
    Document stripped;
    if (!stripped.LoadXml(copy.Xml())) {
      SetStatus(kStatusParseError, stripped.GetParseError().reason);
      return "";
    }
    const Node element = FirstElement(stripped);
    if (element.IsNull()) return "";
    // Meta attributes with other words stay in the result. The words are in upper case and
    // compared exactly with the meta part.
    static const char* const kRemoved[] = {"REQUIRED",
                                           "TYPE",
                                           "VALIDATIONRULE",
                                           "VALIDATIONTEXT",
                                           "DESCRIPTION",
                                           "LONGDESCRIPTION",
                                           "UOM",
                                           "KEY",
                                           "SOURCE",
                                           "CODE",
                                           "COMPUTEAS",
                                           "LIST",
                                           "GROUP",
                                           "FORMAT",
                                           "DBFFIELD",
                                           "HELP",
                                           "EDIT",
                                           "DBFTYPE",
                                           "ID",
                                           "FRA",
                                           "ARA",
                                           "DEU"};
    std::function<void(const Node&)> strip = [&](const Node& node) {
      if (node.Type() != NodeType::kElement) return;
      // The names are collected first and removed afterwards, so the attributes do not change
      // while the loop runs over them.
      std::vector<std::string> names;
      for (const auto& [attribute, unused] : node.Attributes()) {
        std::string item;
        std::string meta;
        bool found = false;
        SplitMetaName(attribute, &item, &meta, &found);
        if (!found) continue;
        for (const char* word : kRemoved) {
          if (meta == word) {
            names.push_back(attribute);
            break;
          }
        }
      }
      for (const std::string& n : names) (void)node.RemoveAttribute(n);
      for (Node c = node.FirstChild(); c; c = c.NextSibling()) strip(c);
    };
    strip(element);
    std::string xml = stripped.Xml();
    if (!hasDeclaration) return xml;
    const Node first = copy.Root().FirstChild();
    // This is the declaration as the library writes it. It must match the text in xml exactly for
    // the replacement below to find it.
    const std::string written = first.IsNull() ? std::string() : first.Xml();
    if (written.empty()) return xml;
    const std::string replaced = ReplaceAll(xml, written, declaration);
    Document check;
    // The restored declaration is used only if the whole text still parses with it. Otherwise the
    // caller gets the text as the library wrote it.
    if (check.LoadXml(replaced)) return replaced;
    return xml;
  } catch (const std::exception& e) {
    SetStatus(kStatusParseError, e.what());
    return "";
  }
}

}  // namespace QUARLO::Veldra::Formulo
