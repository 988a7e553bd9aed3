/*
 * Registers names first and attaches controls to them later. A page number must be set before
 * AddName, which stores each record in a new list of its own; addCtrl then finds the record
 * through srchName and adds to its shared clsVInfo, so holders of that pointer see the addition.
 */
#include "forms/visible_controls.h"

#include "forms/system_helpers.h"

namespace QUARLO::Veldra::Formulo {

void clsVNames::AddName(const std::string& name, const std::string& parentPath) {
  auto record = std::make_shared<clsNInfo_>();
  record->szName = name;
  record->szParent = parentPath;
  names_.push_back(std::move(record));
}

void clsVisibleCtrls::AddName(const std::string& name, const std::string& parentPath) {
  if (group_ == -1) {
    ShowMessageBox(kSetGroupIndexFirst, kMbOk, kApplicationTitle);
    return;
  }
  auto list = std::make_shared<clsVNames>();
  list->AddName(name, parentPath);
  lists_.push_back(std::move(list));
}

// When the same name and path were added twice, the earlier record wins. Without a match *info is
// left untouched.
void clsVisibleCtrls::srchName(const std::string& name, const std::string& parentPath,
                               std::shared_ptr<clsVInfo>* info, bool* found) const {
  *found = false;
  for (const auto& list : lists_) {
    for (const auto& record : list->colNames()) {
      if (record->szName == name && record->szParent == parentPath) {
        *info = record->cVInfo_;
        *found = true;
        return;
      }
    }
  }
}

void clsVisibleCtrls::addCtrl(const std::string& name, const std::string& parentPath,
                              Platform::Ui::Window* control, bool* found) {
  std::shared_ptr<clsVInfo> info;
  srchName(name, parentPath, &info, found);
  if (!*found) return;
  // Both vectors grow together, so one index gives a control and its page number. A null control
  // gets an empty token, which counts as expired, so Existing() returns nullptr for it.
  info->colhWnd_.push_back(
      {control, control != nullptr ? control->Lifetime() : std::weak_ptr<const void>()});
  info->colGrpIndx.push_back(group_);
}

}  // namespace QUARLO::Veldra::Formulo
