// The client library as an in-process COM server: class factories and the four exports.
#include "platform/process/module.h"

#include "outside/clientlib/client_objects.h"
#include "platform/com/runtime.h"

namespace QUARLO::Veldra::ClientLib {
namespace {

using namespace Platform::Com;

// A static factory of one class.
class Factory final : public IClassFactory {
 public:
  using Maker = IUnknown* (*)();
  explicit Factory(Maker make) : make_(make) {}
  // Hands out the factory itself for either interface. No count is raised because the factories
  // are static objects that no Release destroys.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed answers in place of a count: Release never reports 0, and neither call changes any
  // state.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // The maker has to return an object that already carries one reference. A successful
  // QueryInterface adds the caller's and Release drops the maker's, so the count goes 1, 2, 1; if
  // the interface is refused it goes 1, 0 and the object deletes itself.
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IUnknown* made = make_();
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
  }
  HRESULT LockServer(bool) override { return S_OK; }

 private:
  Maker make_;
};

Factory g_clientFactory([]() -> IUnknown* { return NewClientObject(); });
Factory g_writerFactory([]() -> IUnknown* { return NewImageWriter(); });

// Fills the record used for both registering and unregistering, so the two stay in step. A progId
// "A.B" gives the versioned name "A.B.1" and the version-independent name "A.B".
InprocServerRegistration Registration(const CLSID& clsid, const std::string& description,
                                      const std::string& progId) {
  InprocServerRegistration r;
  r.clsid = clsid;
  r.description = description;
  r.progId = progId + ".1";
  r.versionIndependentProgId = progId;
  // The address of a function in this library identifies the module, so the path is the library's
  // and not that of the program that loaded it.
  r.modulePath = Platform::ModulePathOf(reinterpret_cast<const void*>(&Registration));
  return r;
}

InprocServerRegistration ClientRegistration() {
  return Registration(CLSID_QvxClientObject, "QvxClientObject Class", kClientObjectProgId);
}
InprocServerRegistration WriterRegistration() {
  return Registration(CLSID_QvxImageWriter, "QvxImageWriter Class", kImageWriterProgId);
}

}  // namespace
}  // namespace QUARLO::Veldra::ClientLib

using namespace QUARLO::Veldra::Platform::Com;
namespace Client = QUARLO::Veldra::ClientLib;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid,
                                                                            const IID& iid,
                                                                            void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // The class picks the factory and iid picks the factory's interface, not that of the object to
  // be made. An unknown class leaves *object null.
  if (clsid == Client::CLSID_QvxClientObject) {
    return Client::g_clientFactory.QueryInterface(iid, object);
  }
  if (clsid == Client::CLSID_QvxImageWriter) {
    return Client::g_writerFactory.QueryInterface(iid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  // Live objects run code from this library, so unloading is refused until their count is 0.
  return Client::LiveObjectCount() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  HRESULT hr = RegisterInprocServer(Client::ClientRegistration());
  // The writer is registered only once the client class has succeeded, so hr names the first step
  // that failed.
  if (Succeeded(hr)) hr = RegisterInprocServer(Client::WriterRegistration());
  return hr;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  HRESULT hr = UnregisterInprocServer(Client::ClientRegistration());
  // Runs even if the first removal failed, so one bad entry does not keep the other registered.
  // The first failure takes precedence in the result.
  const HRESULT writer = UnregisterInprocServer(Client::WriterRegistration());
  return Failed(hr) ? hr : writer;
}
