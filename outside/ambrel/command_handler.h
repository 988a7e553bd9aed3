// Command-script handlers of the global library: the handler interface the command runner calls
// and the environment it hands each handler.
// Thread-safety: declarations only; handler objects are apartment threaded (one thread).
#pragma once

#include <string>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace QUARLO::Veldra::Global {

using Platform::Com::BSTR;
using Platform::Com::HRESULT;
using Platform::Com::IID;
using Platform::Com::IUnknown;
using Platform::Com::VARIANT_BOOL;

inline constexpr IID IID_ICommandHandler =
    Platform::Com::GuidLiteral("{BEB5E790-A0D2-4A85-835A-951215D26A8B}");
inline constexpr IID IID_ICommandEnvironment =
    Platform::Com::GuidLiteral("{5C0E2F4A-3B71-4D2E-9A86-1F7D3C5B8E20}");

// Executes one command of a command script. The slot order (after IUnknown) is fixed:
// ExecuteCommand, get_Status, put_CommandEnvironment.
class ICommandHandler : public IUnknown {
 public:
  // commandXml: a document whose element is the Command with its Name and Arguments.
  virtual HRESULT ExecuteCommand(const BSTR& commandXml, VARIANT_BOOL* result) = 0;
  // The handler's status as text.
  virtual HRESULT get_Status(BSTR* status) = 0;
  // The runner's environment (an ICommandEnvironment behind IUnknown), or null.
  virtual HRESULT put_CommandEnvironment(IUnknown* environment) = 0;

 protected:
  ~ICommandHandler() = default;
};

// What a runner offers its handlers: shared objects by name and progress reporting.
class ICommandEnvironment : public IUnknown {
 public:
  // Publishes an object under a name for later commands (null removes it).
  virtual HRESULT AddGlobalObject(const BSTR& name, IUnknown* object) = 0;
  // The object published under the name (with a reference added), or null.
  virtual HRESULT GetGlobalObject(const BSTR& name, IUnknown** object) = 0;
  // The running command's progress in percent (0..100).
  virtual HRESULT UpdateCommandProgress(double progress) = 0;

 protected:
  ~ICommandEnvironment() = default;
};

}  // namespace QUARLO::Veldra::Global
