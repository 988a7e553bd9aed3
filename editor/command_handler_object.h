// The COM side the editor's command handlers share: reference count and interface table (the
// COM-lite object base), ExecuteCommand over the handler's Execute, and its status as text.
// Thread-safety: references from any thread; a command runs on one thread at a time. The object
// deletes itself when its last reference goes.
#pragma once

#include <cstdint>
#include <span>

#include "platform/com/object_base.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"
#include "servicemodel/general_utility.h"

namespace Editora {

// Handler: the command handler class (with `bool Execute(const std::string&)`); Interface: the
// ICommandHandler it implements (or an interface derived from it).
template <typename Handler, typename Interface>
class CommandHandlerObject : public QUARLO::Veldra::Platform::Com::ObjectBase<Interface>,
                             public QUARLO::Veldra::GeneralUtility::PropertyStatusSupport {
  using Base = QUARLO::Veldra::Platform::Com::ObjectBase<Interface>;

 public:
  QUARLO::Veldra::Platform::Com::HRESULT ExecuteCommand(
      const QUARLO::Veldra::Platform::Com::BSTR& commandXml,
      QUARLO::Veldra::Platform::Com::VARIANT_BOOL* result) override {
    namespace Com = QUARLO::Veldra::Platform::Com;
    if (result == nullptr) return Com::E_POINTER;
    *result =
        static_cast<Handler*>(this)->Execute(commandXml) ? Com::VARIANT_TRUE : Com::VARIANT_FALSE;
    return Com::S_OK;
  }
  QUARLO::Veldra::Platform::Com::HRESULT get_Status(
      QUARLO::Veldra::Platform::Com::BSTR* status) override {
    namespace Com = QUARLO::Veldra::Platform::Com;
    if (status == nullptr) return Com::E_POINTER;
    *status = this->myStatus.ToTextString();
    return Com::S_OK;
  }

 protected:
  // The handler's interface table, a static array of the handler class.
  explicit CommandHandlerObject(std::span<const typename Base::Entry> interfaces)
      : Base(interfaces) {}
  ~CommandHandlerObject() override = default;
};

}  // namespace Editora
