// The visibility registry of a page: for every name and parent path, the controls made for it and
// the page (tab) numbers they are shown on.
// Not thread-safe: one registry per page of a form's shared state, on its user-interface thread;
// it names controls owned by the page and does not own them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/window.h"

namespace QUARLO::Veldra::Formulo {

// The controls registered under one name and path, with the page number of each.
struct clsVInfo {
  // A control and the token that tells whether it still exists (the page deletes controls it
  // unloads, and this registry keeps their entries).
  struct Control {
    Platform::Ui::Window* window = nullptr;
    std::weak_ptr<const void> lifetime;
    // The control while it exists, else nullptr.
    [[nodiscard]] Platform::Ui::Window* Existing() const {
      return lifetime.expired() ? nullptr : window;
    }
  };
  std::vector<Control> colhWnd_;
  std::vector<int16_t> colGrpIndx;
};

// One name record.
struct clsNInfo_ {
  std::string szName;
  std::string szParent;
  std::shared_ptr<clsVInfo> cVInfo_ = std::make_shared<clsVInfo>();
};

// A list of name records.
class clsVNames {
 public:
  void AddName(const std::string& name, const std::string& parentPath);
  [[nodiscard]] const std::vector<std::shared_ptr<clsNInfo_>>& colNames() const { return names_; }

 private:
  std::vector<std::shared_ptr<clsNInfo_>> names_;
};

// The text AddName shows when no page number was set.
inline constexpr const char* kSetGroupIndexFirst = "set setGrpIndex first before calling AddName";

class clsVisibleCtrls {
 public:
  // The page number used by AddName and addCtrl.
  void setGrpIndex(int16_t index) { group_ = index; }
  [[nodiscard]] int16_t GroupIndex() const { return group_; }
  // Adds a name record; shows kSetGroupIndexFirst instead when no page number was set.
  void AddName(const std::string& name, const std::string& parentPath);
  // Adds the control and the page number to the record of that name and path; *found tells
  // whether the record existed.
  void addCtrl(const std::string& name, const std::string& parentPath,
               Platform::Ui::Window* control, bool* found);
  // The first record whose name and path equal the arguments exactly.
  void srchName(const std::string& name, const std::string& parentPath,
                std::shared_ptr<clsVInfo>* info, bool* found) const;
  [[nodiscard]] const std::vector<std::shared_ptr<clsVNames>>& colNames() const { return lists_; }

 private:
  int16_t group_ = -1;
  std::vector<std::shared_ptr<clsVNames>> lists_;
};

}  // namespace QUARLO::Veldra::Formulo
