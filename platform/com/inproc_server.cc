/*
 * Implements the class factories and the four export answers of an in-process server module. The
 * server builds one factory for each row of its class table and finds it again by the same index.
 * The factories share the server's lock counter, which CanUnloadNow reads together with the
 * module's live object count. Registration turns each row into a record and hands it to the
 * runtime, and exceptions are turned into result codes before they reach the caller.
 */
#include "platform/com/inproc_server.h"

#include <new>

#include "platform/com/runtime.h"
#include "platform/process/module.h"

namespace QUARLO::Veldra::Platform::Com {

// A factory kept by the server: references do not govern its life.
class InprocServer::Factory final : public IClassFactory {
 public:
  // Both are kept by reference: the class table must outlive the factory, and `locks` is the one
  // counter of the owning server.
  Factory(const ServerClass& cls, std::atomic<int>& locks) : class_(cls), locks_(locks) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Constant answers, since the server's unique_ptr owns the factory; this is also why
  // QueryInterface adds no reference.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Aggregation is not offered: the objects keep no outer unknown.
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    try {
      IUnknown* made = class_.create();
      const HRESULT hr = made->QueryInterface(iid, object);
      // Drops the reference that create() gave. After a successful query the caller's reference
      // keeps the object; after a failed one nothing does, and it goes away here.
      made->Release();
      return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    } catch (...) {
      return E_FAIL;
    }
  }
  HRESULT LockServer(bool lock) override {
    locks_ += lock ? 1 : -1;
    return S_OK;
  }

 private:
  const ServerClass& class_;
  std::atomic<int>& locks_;
};

namespace {

InprocServerRegistration RegistrationOf(const ServerClass& cls) {
  InprocServerRegistration r;
  r.clsid = cls.clsid;
  r.description = cls.description;
  r.progId = cls.progId;
  r.versionIndependentProgId = cls.versionIndependentProgId;
  // The address of create() identifies the module file, so a function from another library would
  // register the wrong path.
  r.modulePath = ModulePathOf(reinterpret_cast<const void*>(cls.create));
  return r;
}

}  // namespace

InprocServer::InprocServer(std::span<const ServerClass> classes, int (*liveObjects)(),
                           InprocServerExtras extras)
    : classes_(classes), liveObjects_(liveObjects), extras_(extras) {
  for (const ServerClass& cls : classes_) {
    factories_.push_back(std::make_unique<Factory>(cls, locks_));
  }
}

// Defined here because destroying the factories needs the complete Factory type, which the header
// only declares.
InprocServer::~InprocServer() = default;

HRESULT InprocServer::GetClassObject(const CLSID& clsid, const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  for (size_t i = 0; i < classes_.size(); ++i) {
    if (classes_[i].clsid == clsid) return factories_[i]->QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT InprocServer::CanUnloadNow() const {
  return liveObjects_() == 0 && locks_ == 0 ? S_OK : S_FALSE;
}

HRESULT InprocServer::Register() const {
  try {
    for (const ServerClass& cls : classes_) {
      const HRESULT hr = RegisterInprocServer(RegistrationOf(cls));
      // Classes registered before the failure stay registered.
      if (Failed(hr)) return hr;
    }
    return extras_.registerMore != nullptr ? extras_.registerMore() : S_OK;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

HRESULT InprocServer::Unregister() const {
  try {
    HRESULT result = S_OK;
    for (const ServerClass& cls : classes_) {
      const HRESULT hr = UnregisterInprocServer(RegistrationOf(cls));
      // Later classes are still removed after a failure, but only the first failure is kept as the
      // answer.
      if (Failed(hr) && !Failed(result)) result = hr;
    }
    if (extras_.unregisterMore != nullptr) extras_.unregisterMore();
    return result;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

}  // namespace QUARLO::Veldra::Platform::Com
