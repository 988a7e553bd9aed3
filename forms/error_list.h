// The list of messages that one validation run of a form collects for its final report.
// Not thread-safe: one run owns its list; getErrorList hands out the list's own collection.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace QUARLO::Veldra::Formulo {

// The entries of an error list in the order added, each under the decimal text of its 0-based
// position ("0", "1", ...). Item positions count from 1 as in a keyed collection.
class ErrorCollection {
 public:
  [[nodiscard]] int32_t Count() const { return static_cast<int32_t>(entries_.size()); }
  // The entry at a 1-based position; false when there is none.
  [[nodiscard]] bool Item(int32_t position, std::string* entry) const;
  // The entry stored under a key; false when there is none.
  [[nodiscard]] bool ItemByKey(const std::string& key, std::string* entry) const;
  // The key of the entry at a 1-based position; empty when there is none.
  [[nodiscard]] std::string KeyAt(int32_t position) const;
  void Add(std::string entry, std::string key);

 private:
  std::vector<std::pair<std::string, std::string>> entries_;  // key, entry
};

class clsRptError {
 public:
  // Appends the entry under the decimal text of the number of entries before it.
  void AddError(const std::string& entry);
  // True when the list holds at least one entry.
  [[nodiscard]] bool isErrors() const;
  // The list's own collection (created empty when needed); always true.
  [[nodiscard]] bool getErrorList(std::shared_ptr<ErrorCollection>* list);

 private:
  std::shared_ptr<ErrorCollection> errors_;
};

}  // namespace QUARLO::Veldra::Formulo
