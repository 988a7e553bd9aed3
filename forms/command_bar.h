// The command bar of a form: the command buttons along its bottom edge with their captions,
// command words and identifiers, the width they share, and the lookups by position, key and
// keyboard accelerator. Not thread-safe: one bar per form's shared state, on its user-interface
// thread; the bar owns its command records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::Formulo {

// Command codes of the decoded command words.
inline constexpr int32_t kCmdCancel = 0;
inline constexpr int32_t kCmdSaveAndExit = 1;
inline constexpr int32_t kCmdOk = 2;
inline constexpr int32_t kCmdApply = 3;
inline constexpr int32_t kCmdSave = 4;
inline constexpr int32_t kCmdOther = -1;

// The code of a command word (exact, case-sensitive comparison of the whole word).
[[nodiscard]] int32_t CommandCode(const std::string& word);

// One command button.
class clsCmdInfo {
 public:
  std::string szCaption;  // the caption shown, "&" before its accelerator
  std::string szCmd;      // the command word, possibly empty
  std::string cmdID;      // the button's identifier ("CMDBTN_OK", ...)
  int16_t nIndex = -1;    // position in the bar; -1 until added

  // True when the command is stored under its identifier instead of its command word.
  void isCmdID(bool on) { isCmdID_ = on; }
  [[nodiscard]] bool isCmdID() const { return isCmdID_; }

 private:
  bool isCmdID_ = false;
};

class clsCmdBar {
 public:
  // The width of every command button in pixels (80 for a new bar).
  void width(int16_t pixels) { width_ = pixels; }
  [[nodiscard]] int16_t width() const { return width_; }
  [[nodiscard]] int32_t getCount() const { return static_cast<int32_t>(commands_.size()); }
  // Sets info's nIndex to the number of commands and appends it under the upper-cased key; false
  // (the bar unchanged, nIndex kept) when the key is present in any letter case.
  bool AddCmd(const std::shared_ptr<clsCmdInfo>& info, const std::string& key);
  // The first command whose caption has an "&" before its last character with the character
  // behind it, upper-cased, equal to accel (exact). *code receives -1 first, then the command's
  // code. False when none matches or on an error.
  [[nodiscard]] bool GetCmdAtAccel(const std::string& accel, int32_t* code,
                                   std::shared_ptr<clsCmdInfo>* info) const;
  // The command at a 0-based position; false, *info untouched, outside the bar.
  [[nodiscard]] bool GetCmdAtIndex(int32_t index, std::shared_ptr<clsCmdInfo>* info) const;
  // The command stored under the key (letter case ignored); false, *info untouched, when absent.
  [[nodiscard]] bool GetCmdAtKey(const std::string& key, std::shared_ptr<clsCmdInfo>* info) const;

 private:
  int16_t width_ = 80;
  std::vector<std::pair<std::string, std::shared_ptr<clsCmdInfo>>> commands_;  // upper-cased key
};

}  // namespace QUARLO::Veldra::Formulo
