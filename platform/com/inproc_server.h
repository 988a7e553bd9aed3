// An in-process server module's common part: one class factory a class, and the four exports.
// Thread-safety: any method from any thread; a module keeps one static InprocServer and its table.
#pragma once

#include <atomic>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"
#include "platform/process/module_version.h"

namespace QUARLO::Veldra::Platform::Com {

// One class a server module hands out.
struct ServerClass {
  CLSID clsid;
  std::string description;               // registered description of the class and its ProgIDs
  std::string progId;                    // registered as written, may be empty
  std::string versionIndependentProgId;  // may be empty
  // A new object holding one reference. It may throw. It must be a function of the module itself:
  // the registered module path is the file that holds it.
  IUnknown* (*create)();
};

// Optional steps of a module that registers more than its classes.
struct InprocServerExtras {
  HRESULT (*registerMore)() = nullptr;  // after the classes; its failure is the answer
  void (*unregisterMore)() = nullptr;   // after the classes; best effort
};

// The class factories and the answers of the four exports of one server module.
class InprocServer {
 public:
  // `classes` and `liveObjects` (the module's count of live objects) outlive the server.
  InprocServer(std::span<const ServerClass> classes, int (*liveObjects)(),
               InprocServerExtras extras = {});
  ~InprocServer();
  InprocServer(const InprocServer&) = delete;
  InprocServer& operator=(const InprocServer&) = delete;

  // DllGetClassObject: the factory of `clsid`, CLASS_E_CLASSNOTAVAILABLE for another class.
  [[nodiscard]] HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object);
  // DllCanUnloadNow: S_OK while no object lives and no LockServer(true) is outstanding.
  [[nodiscard]] HRESULT CanUnloadNow() const;
  // DllRegisterServer: every class (the first failure stops), then the extra step.
  [[nodiscard]] HRESULT Register() const;
  // DllUnregisterServer: every class and the extra step; the first failure is the answer.
  [[nodiscard]] HRESULT Unregister() const;

 private:
  class Factory;

  std::span<const ServerClass> classes_;
  int (*liveObjects_)();
  InprocServerExtras extras_;
  std::atomic<int> locks_{0};
  std::vector<std::unique_ptr<Factory>> factories_;
};

}  // namespace QUARLO::Veldra::Platform::Com

// Defines the four exports of a server module from its static InprocServer `server`, and the
// module's version.
#define VELDRA_INPROC_SERVER_EXPORTS(server)                                                 \
  extern "C" __attribute__((visibility("default"))) ::QUARLO::Veldra::Platform::Com::HRESULT \
  DllGetClassObject(const ::QUARLO::Veldra::Platform::Com::CLSID& clsid,                     \
                    const ::QUARLO::Veldra::Platform::Com::IID& iid, void** object) {        \
    return (server).GetClassObject(clsid, iid, object);                                      \
  }                                                                                          \
  extern "C" __attribute__((visibility("default"))) ::QUARLO::Veldra::Platform::Com::HRESULT \
  DllCanUnloadNow() {                                                                        \
    return (server).CanUnloadNow();                                                          \
  }                                                                                          \
  extern "C" __attribute__((visibility("default"))) ::QUARLO::Veldra::Platform::Com::HRESULT \
  DllRegisterServer() {                                                                      \
    return (server).Register();                                                              \
  }                                                                                          \
  extern "C" __attribute__((visibility("default"))) ::QUARLO::Veldra::Platform::Com::HRESULT \
  DllUnregisterServer() {                                                                    \
    return (server).Unregister();                                                            \
  }                                                                                          \
  VELDRA_MODULE_VERSION_EXPORT;
