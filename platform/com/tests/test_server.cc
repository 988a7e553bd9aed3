// An in-process server for the runtime tests: one class, its factory and the four exports.
#include <atomic>

#include "platform/com/runtime.h"
#include "platform/com/tests/counter.h"
#include "platform/process/module.h"

namespace QUARLO::Veldra::Platform::Com::Testing {
namespace {

std::atomic<int> g_liveObjects{0};

class Counter final : public ICounter, public ISupportErrorInfo {
 public:
  Counter() { ++g_liveObjects; }
  ~Counter() { --g_liveObjects; }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_ICounter) {
      *object = static_cast<ICounter*>(this);
    } else if (iid == IID_ISupportErrorInfo) {
      *object = static_cast<ISupportErrorInfo*>(this);
    } else {
      *object = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Add(int32_t amount) override {
    total_ += amount;
    return S_OK;
  }
  HRESULT get_Total(int32_t* total) override {
    if (total == nullptr) return E_POINTER;
    *total = total_;
    return S_OK;
  }
  HRESULT get_Name(BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    *name = "counter";
    return S_OK;
  }
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override {
    return iid == IID_ICounter ? S_OK : S_FALSE;
  }

 private:
  std::atomic<uint32_t> refs_{0};
  int32_t total_ = 0;
};

class Factory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return 2; }  // a static object
  uint32_t Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* counter = new Counter;
    counter->AddRef();
    const HRESULT hr = counter->QueryInterface(iid, object);
    counter->Release();
    return hr;
  }
  HRESULT LockServer(bool) override { return S_OK; }
};

Factory g_factory;

InprocServerRegistration Registration() {
  InprocServerRegistration r;
  r.clsid = CLSID_Counter;
  r.description = "Counter Class";
  r.progId = kCounterProgId;
  r.versionIndependentProgId = kCounterIndependentProgId;
  r.modulePath = ModulePathOf(reinterpret_cast<const void*>(&Registration));
  return r;
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Com::Testing

using namespace QUARLO::Veldra::Platform::Com;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid,
                                                                            const IID& iid,
                                                                            void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == Testing::CLSID_Counter)) return CLASS_E_CLASSNOTAVAILABLE;
  return Testing::g_factory.QueryInterface(iid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return Testing::g_liveObjects == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return RegisterInprocServer(Testing::Registration());
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return UnregisterInprocServer(Testing::Registration());
}

extern "C" __attribute__((visibility("default"))) int TestServerLiveObjects() {
  return Testing::g_liveObjects;
}
