/*
 * Keeps the messages of a report as key and entry pairs in the order added, and hands out the
 * report's own collection, so entries added later also appear in a list fetched earlier.
 */
#include "forms/error_list.h"

namespace QUARLO::Veldra::Formulo {

bool ErrorCollection::Item(int32_t position, std::string* entry) const {
  // The lower bound is tested first, so the cast to size_t never sees a negative position.
  if (position < 1 || static_cast<size_t>(position) > entries_.size()) return false;
  *entry = entries_[position - 1].second;
  return true;
}

bool ErrorCollection::ItemByKey(const std::string& key, std::string* entry) const {
  for (const auto& [k, v] : entries_) {
    if (k == key) {
      *entry = v;
      return true;
    }
  }
  return false;
}

std::string ErrorCollection::KeyAt(int32_t position) const {
  if (position < 1 || static_cast<size_t>(position) > entries_.size()) return "";
  return entries_[position - 1].first;
}

void ErrorCollection::Add(std::string entry, std::string key) {
  entries_.emplace_back(std::move(key), std::move(entry));
}

void clsRptError::AddError(const std::string& entry) {
  if (!errors_) errors_ = std::make_shared<ErrorCollection>();
  // Count() is read before the append, so the entry at position 1 gets the key "0".
  errors_->Add(entry, std::to_string(errors_->Count()));
}

bool clsRptError::isErrors() const { return errors_ && errors_->Count() != 0; }

bool clsRptError::getErrorList(std::shared_ptr<ErrorCollection>* list) {
  if (!errors_) errors_ = std::make_shared<ErrorCollection>();
  *list = errors_;
  return true;
}

}  // namespace QUARLO::Veldra::Formulo
