// The binding between the model records of the instance and the generated controls of a page:
// filling the controls, storing an edited value, list entries between their shown text and
// stored value, spatial references offered in combo boxes, and the changed flag.
// Not thread-safe: works on one form's shared state and page on its user-interface thread.
#pragma once

#include <cstdint>
#include <string>

#include "forms/shared_state.h"
#include "platform/ui/controls.h"
#include "platform/ui/form.h"

namespace QUARLO::Veldra::Formulo::xMain {

// Fills the page's tagged controls from the model (not those whose Tag holds "USER_TYPE", nor
// companions and command buttons). Grouped controls take the group occurrence given; with
// onlyGroup, grouped controls of other groups and group key combos are left as they are.
void LoadCtrlValues(Platform::Ui::Form& page, int16_t& occurrence, bool onlyGroup,
                    const std::string& groupPath, clssGlobals_& state);
// Stores one control's value into the record of name and path (converted to stored form by the
// Tag's kind, the caller's text too); a visible control becomes the pending entry and marks the
// form changed. A grouped value without a record goes into the occurrence the group's key combo
// box has selected.
void StoreCtrlValue(Platform::Ui::Form& page, Platform::Ui::Window& control,
                    const std::string& name, std::string& value, const std::string& extra,
                    const std::string& path, clssGlobals_& state);
// The shown texts of the ";"-separated stored values of a list or combo box (matched through the
// entries' atoms); true.
bool SelectListValues(Platform::Ui::Window& control, const std::string& values, std::string* shown,
                      clssGlobals_& state);
// The stored values of the ";"-separated shown values: an entry's atom text, else its text.
void ResolveListValues(Platform::Ui::Window& control, const std::string& values,
                       std::string* result);
// The key combo box of the visible grouped control's group (the first combo box whose Tag path
// followed by "/" is the control's parent path); true also when there is none.
[[nodiscard]] bool FindParentCombo(Platform::Ui::Window& control, const Platform::Ui::Form& page,
                                   Platform::Ui::ComboBox** combo);
// Sets the changed flag and enables the saving command when the flag was clear.
void SetDirty(clssGlobals_& state);
// Tag field 7 into *id; true when it names a conditional definition.
[[nodiscard]] bool HasCachedValue(const std::string& tag, std::string* id,
                                  const clssGlobals_& state);
// The collection's item under the key; false when there is none or it is empty.
[[nodiscard]] bool TryGetItem(const std::string& key, const KeyedTexts& collection,
                              std::string* value);
// A spatial reference text: its name (between the first two double quotes, or before the first
// "["; the first quote may not be the text's first character), an empty middle part, and the
// part from the first "[". False when the text has no such quote.
[[nodiscard]] bool ParseSRSItem(const std::string& text, std::string* name, std::string* middle,
                                std::string* rest);
// Offers a spatial reference in a combo box (see control_binding.cc); false when the text cannot
// be parsed or the box lists the name already (that entry is then selected).
bool AddSRSToCombo(Platform::Ui::ComboBox& combo, const std::string& text, clssGlobals_& state,
                   std::string* displayText);
// The "SRS" list with line n (from 1) moved to the front; false for 0, a line beyond the list or
// no list.
[[nodiscard]] bool MoveSRSEntryToTop(const clssGlobals_& state, int32_t line, std::string* list);

}  // namespace QUARLO::Veldra::Formulo::xMain
