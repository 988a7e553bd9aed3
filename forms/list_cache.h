// The list cache file: the recently used spatial references and folders of the form engine.
// Not thread-safe as a whole: one form object at a time reads or writes the user's cache file.
#pragma once

#include <functional>
#include <string>

namespace QUARLO::Veldra::Formulo {

class FormObject;

// The user's application data folder, "\QUARLO\Veldra\Formulo\" and "Formulo.tmp" (folders
// created when missing); the temporary folder's "Formulo.tmp" when that cannot be had.
[[nodiscard]] std::string ListCachePath();

// Writes the first 20 lines of the runtime list `listName` ("SRS" or "DIR_CACHE") into the file.
// False when the list is empty or the file cannot be read or written (the file is then left
// as it was).
[[nodiscard]] bool WriteOutSRS(const FormObject& form, const std::string& listName);

// Merges the file's entries of the list with the combo box's text, stores the result as the
// runtime list and hands "<listName>" CR LF list to the list filler (the builder's FillList).
// False, nothing changed, when the file is missing or gives no entries.
using ListFiller = std::function<void(const std::string& text)>;
[[nodiscard]] bool ReadInSRS(FormObject& form, const std::string& comboText,
                             const std::string& listName, const ListFiller& fill);

}  // namespace QUARLO::Veldra::Formulo
