/*
 * Keeps a form's commands in a vector in the order they were added, so a command's position is its
 * index and the lookups by key and accelerator are scans from the front in which the first match
 * wins. Keys are upper-cased when stored and when looked up, which makes them independent of
 * letter case.
 */
#include "forms/command_bar.h"

#include <cctype>

#include "forms/form_strings.h"

namespace QUARLO::Veldra::Formulo {

int32_t CommandCode(const std::string& word) {
  if (word == "CANCEL") return kCmdCancel;
  if (word == "SAVE_AND_EXIT") return kCmdSaveAndExit;
  if (word == "OK") return kCmdOk;
  if (word == "APPLY") return kCmdApply;
  if (word == "SAVE") return kCmdSave;
  return kCmdOther;
}

bool clsCmdBar::AddCmd(const std::shared_ptr<clsCmdInfo>& info, const std::string& key) {
  // The accelerator lookup dereferences the stored records without a test, so a null one must not
  // get in.
  if (!info) return false;
  info->nIndex = static_cast<int16_t>(commands_.size());
  const std::string upper = ToUpper(key);
  for (const auto& [k, command] : commands_) {
    if (k == upper) return false;
  }
  commands_.emplace_back(upper, info);
  return true;
}

bool clsCmdBar::GetCmdAtAccel(const std::string& accel, int32_t* code,
                              std::shared_ptr<clsCmdInfo>* info) const {
  *code = kCmdOther;
  for (const auto& [key, command] : commands_) {
    const std::string& caption = command->szCaption;
    const size_t amp = caption.find('&');
    if (amp == std::string::npos || amp + 1 >= caption.size()) continue;
    // The cast to unsigned char matters for accented letters: toupper is undefined for negative
    // values.
    const char letter =
        static_cast<char>(std::toupper(static_cast<unsigned char>(caption[amp + 1])));
    // Only the caption's letter is upper-cased: "&ok" is found by "O", not by "o".
    if (accel != std::string(1, letter)) continue;
    *info = command;
    *code = CommandCode(command->szCmd);
    return true;
  }
  return false;
}

bool clsCmdBar::GetCmdAtIndex(int32_t index, std::shared_ptr<clsCmdInfo>* info) const {
  if (index < 0 || static_cast<size_t>(index) >= commands_.size()) return false;
  *info = commands_[static_cast<size_t>(index)].second;
  return true;
}

bool clsCmdBar::GetCmdAtKey(const std::string& key, std::shared_ptr<clsCmdInfo>* info) const {
  const std::string upper = ToUpper(key);
  for (const auto& [k, command] : commands_) {
    if (k == upper) {
      *info = command;
      return true;
    }
  }
  return false;
}

}  // namespace QUARLO::Veldra::Formulo
