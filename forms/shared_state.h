// The shared state record of one form object (the fields the foundation units use).
// Not thread-safe: one form object, its pages and wrappers share it on one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "forms/command_bar.h"
#include "forms/control_registry.h"
#include "forms/form_strings.h"
#include "forms/instance_model.h"
#include "forms/visible_controls.h"
#include "platform/xml/document.h"

namespace QUARLO::Veldra::Formulo {

// A keyed collection of texts in the order added; keys compare without regard to ASCII case.
class KeyedTexts {
 public:
  // False, nothing stored, when the key is present already.
  bool Add(const std::string& key, const std::string& value) {
    if (Find(key) != nullptr) return false;
    items_.emplace_back(key, value);
    return true;
  }
  // Stores the value under the key, replacing what it held.
  void Put(const std::string& key, const std::string& value) {
    if (std::string* held = Find(key)) {
      *held = value;
    } else {
      items_.emplace_back(key, value);
    }
  }
  [[nodiscard]] bool Get(const std::string& key, std::string* value) const {
    for (const auto& [k, v] : items_) {
      if (EqualsNoCase(k, key)) {
        *value = v;
        return true;
      }
    }
    return false;
  }
  [[nodiscard]] bool Contains(const std::string& key) const {
    std::string unused;
    return Get(key, &unused);
  }
  [[nodiscard]] const std::vector<std::pair<std::string, std::string>>& Items() const {
    return items_;
  }
  // Removes the item under the key; false when there is none.
  bool Remove(const std::string& key) {
    for (auto it = items_.begin(); it != items_.end(); ++it) {
      if (EqualsNoCase(it->first, key)) {
        items_.erase(it);
        return true;
      }
    }
    return false;
  }
  void Clear() { items_.clear(); }

 private:
  std::string* Find(const std::string& key) {
    for (auto& [k, v] : items_) {
      if (EqualsNoCase(k, key)) return &v;
    }
    return nullptr;
  }
  std::vector<std::pair<std::string, std::string>> items_;
};

struct clssGlobals_ {
  // Group lists of the attribute definition, the instance and the form definition.
  std::shared_ptr<clsGrpNames> colGrps_xad = std::make_shared<clsGrpNames>();
  std::shared_ptr<clsGrpNames> colGrps_xml = std::make_shared<clsGrpNames>();
  std::shared_ptr<clsGrpNames> colGrps_xfd = std::make_shared<clsGrpNames>();
  // Record sets of the instance model; the first holds the records of the whole instance.
  std::vector<std::shared_ptr<xmlInstance>> colNodes_;
  std::shared_ptr<clsID> gclsID = std::make_shared<clsID>();  // generated controls by id
  std::shared_ptr<clsCmdBar> gclsCmdBtn = std::make_shared<clsCmdBar>();  // the frame's commands
  KeyedTexts colSP;           // runtime properties (setProperty / getProperty)
  KeyedTexts colJmpID;        // the IF ids of the X_DEF block, each under its own id
  int32_t gWndCancelBtn = 0;  // window handles of the frame's Cancel and Save buttons
  int32_t gWndSaveBtn = 0;
  int32_t g_ctrlAtPrompt = 0;  // window handle of the control whose entry is pending
  std::vector<std::shared_ptr<clsVisibleCtrls>> colVisibleCtrls_;  // one per page, in page order
  std::string g_szXmlPath;
  int16_t g_nTextExtY = 0;
  bool g_bisReadOnly = false;
  int32_t geInitStats = 0;
  bool gbAllowUI = false;    // message boxes and pop-ups allowed
  bool gxfdVisible = false;  // the form is shown: dates and times pass their character scan alone
  std::shared_ptr<Platform::Xml::Document> xml;     // the edited instance
  std::shared_ptr<Platform::Xml::Document> xad_;    // the attribute definition
  std::shared_ptr<Platform::Xml::Document> xmlOut;  // the output document (geInitStats 1)
  std::string gszXMLOut;
  int32_t gnStatusCode = 0;
  std::string gszStatusString;
  bool g_bIsDirty = false;
  bool g_IsIntrnChange = false;
  std::string sz_dhr_xadName;
  std::string sz_dhr_xfdName;
  std::string sz_hdr_xad_xPath;
  std::string sz_hdr_xfd_xPath;
  std::string sz_hdr_hlpName;
  std::string sz_hdr_cmd_ok_caption;
  // The form builder's counts of generated controls by kind.
  int16_t nCtrlTxt = 0;
  int16_t nCtrlmTxt = 0;
  int16_t nCtrlLbl = 0;
  int16_t nCtrlCb = 0;
  int16_t nCtrlCbNS = 0;
  int16_t nCtrllst = 0;
  int16_t nCtrlChk = 0;
  int16_t nCtrlBtn = 0;
  int16_t nCtrlMatgrid = 0;
  int16_t nCtrlCmdBtn = 0;
  int16_t nCtrlSldr = 0;
  int16_t nCtrlLn = 0;
  int16_t nCtrlFrm = 0;
  int16_t nCtrlPic = 0;
  bool mb_Parent = false;
  bool bxfdAccepted = false;
};

}  // namespace QUARLO::Veldra::Formulo
