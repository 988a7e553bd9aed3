// The script object `formulo` through which a form's event scripts reach their form, and the
// wrappers of the controls it hands out (combo box, check box, text box).
// Not thread-safe: used by the script of one form on that form's thread; the objects keep the
// form object and the registration records without owning the form.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "forms/control_registry.h"
#include "platform/script/host_object.h"

namespace QUARLO::Veldra::Formulo {

class FormObject;

// True for "@" followed by at least one character; *key receives the rest.
[[nodiscard]] bool IsControlReference(std::string_view id, std::string* key);

// GetControl, MessageBox, getType, Disabled and getValueOf, in that interface order.
class SharedClass : public Platform::Script::IHostObject {
 public:
  explicit SharedClass(FormObject* form) : form_(form) {}

  void clsBase(FormObject* form) { form_ = form; }
  // The wrapper of the control "@id" (combo boxes, check boxes, text boxes and commands), or
  // nullptr.
  [[nodiscard]] std::shared_ptr<Platform::Script::IHostObject> GetControl(
      const std::string& id) const;
  // An information message box, shown even when the form's pop-ups are off.
  void MessageBox(const std::string& prompt, const std::string& title) const;
  // The registry word of the control "@id"; empty for anything else.
  [[nodiscard]] std::string getType(const std::string& id) const;
  // Locks or unlocks the control "@id".
  void Disabled(const std::string& id, bool flag) const;
  // A control's value ("@id"), or the typed value of the first node a selection path selects in
  // the instance; empty when nothing is found or on any failure.
  [[nodiscard]] std::string getValueOf(const std::string& reference, bool displayed) const;

  Platform::Script::Value Invoke(std::string_view name,
                                 std::vector<Platform::Script::Value>& args) override;
  [[nodiscard]] std::string TypeName() const override { return "SharedClass"; }

 private:
  FormObject* form_;
};

// What the three wrappers share: the registration record and the form object.
class ControlWrapper : public Platform::Script::IHostObject {
 public:
  ControlWrapper(FormObject* form, std::shared_ptr<clsIDInfo> info)
      : form_(form), info_(std::move(info)) {}
  void clsBase(FormObject* form) { form_ = form; }
  // An empty record is ignored.
  void IDInfo(std::shared_ptr<clsIDInfo> info) {
    if (info) info_ = std::move(info);
  }
  [[nodiscard]] const std::shared_ptr<clsIDInfo>& IDInfo() const { return info_; }

 protected:
  // Sets the changed flag and enables the saving command.
  void MarkFormChanged() const;
  FormObject* form_;
  std::shared_ptr<clsIDInfo> info_;
};

class clsEvntComboBox : public ControlWrapper {
 public:
  using ControlWrapper::ControlWrapper;
  [[nodiscard]] std::string Name() const { return "COMBOBOX"; }
  [[nodiscard]] int32_t ListIndex() const;
  // Selects the entry, then lets the page react as to a selection by the user.
  void ListIndex(int32_t index);
  [[nodiscard]] int32_t ListCount() const;
  [[nodiscard]] int32_t FindString(const std::string& text) const;
  [[nodiscard]] int32_t FindStringExact(const std::string& text) const;
  Platform::Script::Value Invoke(std::string_view name,
                                 std::vector<Platform::Script::Value>& args) override;
  void PutProperty(std::string_view name, const std::vector<Platform::Script::Value>& args,
                   const Platform::Script::Value& value) override;
  [[nodiscard]] std::string TypeName() const override { return "clsEvntComboBox"; }
};

class clsEvntCheckBox : public ControlWrapper {
 public:
  using ControlWrapper::ControlWrapper;
  [[nodiscard]] std::string Name() const { return "CHECKBOX"; }
  // Sets the check state and marks the form changed.
  void Value(int32_t value);
  Platform::Script::Value Invoke(std::string_view name,
                                 std::vector<Platform::Script::Value>& args) override;
  void PutProperty(std::string_view name, const std::vector<Platform::Script::Value>& args,
                   const Platform::Script::Value& value) override;
  [[nodiscard]] std::string TypeName() const override { return "clsEvntCheckBox"; }
};

class clsEnvtTextBox : public ControlWrapper {
 public:
  using ControlWrapper::ControlWrapper;
  [[nodiscard]] std::string Name() const { return "TEXTBOX"; }
  // The text in stored form.
  [[nodiscard]] std::string Value() const;
  // Sets the text (in display form) and marks the form changed.
  void Value(const std::string& value);
  Platform::Script::Value Invoke(std::string_view name,
                                 std::vector<Platform::Script::Value>& args) override;
  void PutProperty(std::string_view name, const std::vector<Platform::Script::Value>& args,
                   const Platform::Script::Value& value) override;
  [[nodiscard]] std::string TypeName() const override { return "clsEnvtTextBox"; }
};

}  // namespace QUARLO::Veldra::Formulo
