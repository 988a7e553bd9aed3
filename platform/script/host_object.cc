/*
 * Keeps a host object's members as functions in two maps, one for calls and reads and one for
 * writes, and throws ScriptError for a name not registered. Registration and lookup both lower the
 * name first, so members match without regard to case.
 */
#include "platform/script/host_object.h"

namespace QUARLO::Veldra::Platform::Script {

void IHostObject::PutProperty(std::string_view, const std::vector<Value>&, const Value&) {
  throw ScriptError(Errors::kNoSuchMember);
}

std::vector<Value> IHostObject::Items() { throw ScriptError(Errors::kNotACollection); }

void HostObject::AddMethod(std::string_view name, Method method) {
  methods_[ToLowerText(name)] = std::move(method);
}

void HostObject::AddSetter(std::string_view name, Setter setter) {
  setters_[ToLowerText(name)] = std::move(setter);
}

// An empty name, the request for the default member, succeeds only if a method was registered
// under "".
Value HostObject::Invoke(std::string_view name, std::vector<Value>& args) {
  auto it = methods_.find(ToLowerText(name));
  if (it == methods_.end()) throw ScriptError(Errors::kNoSuchMember);
  return it->second(args);
}

void HostObject::PutProperty(std::string_view name, const std::vector<Value>& args,
                             const Value& value) {
  auto it = setters_.find(ToLowerText(name));
  if (it == setters_.end()) throw ScriptError(Errors::kNoSuchMember);
  it->second(args, value);
}

}  // namespace QUARLO::Veldra::Platform::Script
