// One showing of an editor dialog as a form of the form engine: the form object Formulo.XFDef,
// created through COM by its ProgID, shown modally on the calling thread's window system with
// the dialog's definitions and instance document; the documents the dialogs exchange with it.
// Not thread-safe: a form is shown on the thread that asks for it; the thread enters COM for the
// call. The document helpers are pure functions.
#pragma once

#include <string>

namespace pugi {
class xml_node;
}

namespace QUARLO::Veldra::ServiceEditorUI {

// The folder of the dialogs' definitions: the product's definitions folder (Home + "XADefs\")
// followed by "ServiceEditorUI\".
[[nodiscard]] std::string FormFolder();

struct FormRequest {
  std::string attributeDefinition;  // XML text of the attribute definition
  std::string formDefinition;       // XML text of the form definition
  std::string instance;             // XML text; empty: the attribute definition's default
  bool readOnly = false;            // every field locked, OK disabled
};

// Shows the form until the user ends it: 1 when accepted, with the edited instance document in
// *edited; 0 when cancelled; -1 when it cannot be shown, with the reason in *failure.
[[nodiscard]] int ShowForm(const FormRequest& request, std::string* edited, std::string* failure);

// The instance a form edits, shaped as the attribute definition `attributes` (its elements and
// default texts, no attributes) with the texts of the elements found at the same place below
// `values` (a null node gives the defaults).
void FormInstance(const pugi::xml_node& attributes, const pugi::xml_node& values,
                  pugi::xml_node target);

// Writes the text of every innermost element of `edited` to the same place below `target`,
// making the elements that are missing there; the rest of `target` stays as it is.
void MergeEditedValues(const pugi::xml_node& edited, pugi::xml_node target);

}  // namespace QUARLO::Veldra::ServiceEditorUI
