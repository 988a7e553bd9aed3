// Objects a host hands to scripts: members reached by name with Variant arguments.
// Thread-safety: an object is used by the thread that runs its script; the engine shares ownership.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/script/value.h"

namespace QUARLO::Veldra::Platform::Script {

// An object a script can call. Member names compare without regard to case. Members report
// failures by throwing ScriptError; the script sees its number and description.
class IHostObject {
 public:
  virtual ~IHostObject() = default;

  // Reads property `name` or calls method `name` with `args` and gives its value (Empty for a
  // method without one). Arguments that the script passed as plain variables are written back
  // after the call, so a member may change them (by-reference arguments). An empty name asks for
  // the object's default member. Throws ScriptError 438 when there is no such member.
  virtual Value Invoke(std::string_view name, std::vector<Value>& args) = 0;

  // Writes property `name` (with index arguments `args`). The default throws ScriptError 438.
  virtual void PutProperty(std::string_view name, const std::vector<Value>& args,
                           const Value& value);

  // The items For Each walks. The default throws ScriptError 451.
  virtual std::vector<Value> Items();

  // The name TypeName gives for the object.
  [[nodiscard]] virtual std::string TypeName() const { return "Object"; }
};

// A host object whose members are functions registered by name, for small hosts and tests.
class HostObject : public IHostObject {
 public:
  using Method = std::function<Value(std::vector<Value>& args)>;
  using Setter = std::function<void(const std::vector<Value>& args, const Value& value)>;

  explicit HostObject(std::string type_name = "Object") : type_name_(std::move(type_name)) {}

  // Registers a method or a readable property (both are called the same way).
  void AddMethod(std::string_view name, Method method);
  // Registers a writable property.
  void AddSetter(std::string_view name, Setter setter);

  Value Invoke(std::string_view name, std::vector<Value>& args) override;
  void PutProperty(std::string_view name, const std::vector<Value>& args,
                   const Value& value) override;
  [[nodiscard]] std::string TypeName() const override { return type_name_; }

 private:
  std::string type_name_;
  std::map<std::string, Method> methods_;  // keyed by the lower-case name
  std::map<std::string, Setter> setters_;
};

}  // namespace QUARLO::Veldra::Platform::Script
