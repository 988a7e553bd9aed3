// What the form builder's tests share: a private application-data folder and registry for the
// life of a test (a form keeps its recent folders and spatial references there when it closes),
// and a one-field form with a picker shown headless.
// Not thread-safe: the environment is the process's; used from the test's main thread.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "forms/control_tag.h"
#include "forms/object/xfdef.h"
#include "platform/ui/driver.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Formulo::Testing {

// VELDRA_FOLDER_26 (application data) and the registry in a private folder while it lives.
class PrivateAppData {
 public:
  explicit PrivateAppData(std::string_view prefix = "veldra-forms") : folder_(prefix) {
    folder_.Environment().Set("VELDRA_FOLDER_26", folder_.Folder("appdata"));
  }
  [[nodiscard]] TestSupport::PrivateSystem& Folder() { return folder_; }

 private:
  TestSupport::PrivateSystem folder_;
};

// Shows a one-field form whose element `name` has a picker; its field and the picker's "..."
// button (the last companion button whose Tag names the field).
inline testing::AssertionResult ShowPickerField(XFDef& form, Platform::Ui::UiDriver& driver,
                                                const std::string& name,
                                                const std::string& attributes,
                                                const std::string& value,
                                                Platform::Ui::Window** field,
                                                Platform::Ui::Window** button) {
  form.SetXADef("<Job><" + name + " " + attributes + ">x</" + name + "></Job>");
  form.SetXFDef("<Job><xfd_header/><" + name + "/></Job>");
  form.SetInputXml("<Job><" + name + ">" + value + "</" + name + "></Job>");
  form.SetModeless(true);
  if (!form.show()) return testing::AssertionFailure() << form.StatusString();
  driver.Pump();
  *field = nullptr;
  *button = nullptr;
  for (Platform::Ui::Window* w : form.PageWindow()->Controls()) {
    std::string extra;
    if (w->Index() >= 0 && xMain::GetTagField(w->Tag(), 0, &extra) == name) *field = w;
  }
  if (*field == nullptr) return testing::AssertionFailure() << "no field";
  const std::string owner = std::to_string((*field)->hWnd()) + ",12,";
  for (Platform::Ui::Window* w : form.PageWindow()->Controls()) {
    if (w->Index() >= 0 && w->Name() == "ctrl_btn" && w->Tag().rfind(owner, 0) == 0) *button = w;
  }
  if (*button == nullptr) return testing::AssertionFailure() << "no picker button";
  return testing::AssertionSuccess();
}

}  // namespace QUARLO::Veldra::Formulo::Testing
