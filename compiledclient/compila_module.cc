// The Compila in-process server: class factory of QvxCompiledImageService, its registration and
// the four exports.
#include "compiledclient/compiled_image_service.h"
#include "platform/com/runtime.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"

namespace QUARLO::Veldra::CompiledClient {
namespace {

using namespace Platform::Com;
namespace Reg = Platform::Registry;

constexpr char kAppId[] = "{93A37873-76AB-4769-905D-36A30818E82B}";
constexpr char kModuleName[] = "Compila";
constexpr char kModuleFile[] = "Compila.DLL";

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
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Aggregation is not offered: the object's interfaces keep no outer unknown.
  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    IUnknown* made = NewCompiledImageService();
    const HRESULT hr = made->QueryInterface(iid, object);
    made->Release();
    return hr;
  }
  HRESULT LockServer(bool) override { return S_OK; }
};

Factory g_factory;

InprocServerRegistration Registration() {
  InprocServerRegistration r;
  r.clsid = ClientLib::CLSID_QvxCompiledImageService;
  r.description = "CompiledImageService Class";
  r.progId = std::string(ClientLib::kCompiledImageServiceProgId) + ".1";
  r.versionIndependentProgId = ClientLib::kCompiledImageServiceProgId;
  r.threadingModel = "Apartment";
  r.modulePath = Platform::ModulePathOf(reinterpret_cast<const void*>(&Registration));
  return r;
}

HRESULT RegisterModule() {
  HRESULT hr = RegisterInprocServer(Registration());
  if (Failed(hr)) return hr;
  Reg::RegistryKey key;
  const std::string clsid = "CLSID\\" + FormatGuid(ClientLib::CLSID_QvxCompiledImageService);
  bool good = Reg::RegistryKey::Create(Reg::RootKey::kClassesRoot, std::string("AppID\\") + kAppId,
                                       &key) == Reg::kSuccess &&
              key.SetValue("", Reg::Value::String(kModuleName)) == Reg::kSuccess;
  good = good &&
         Reg::RegistryKey::Create(Reg::RootKey::kClassesRoot, std::string("AppID\\") + kModuleFile,
                                  &key) == Reg::kSuccess &&
         key.SetValue("AppID", Reg::Value::String(kAppId)) == Reg::kSuccess;
  good = good &&
         Reg::RegistryKey::Create(Reg::RootKey::kClassesRoot, clsid, &key) == Reg::kSuccess &&
         key.SetValue("AppID", Reg::Value::String(kAppId)) == Reg::kSuccess;
  good = good && Reg::RegistryKey::Create(Reg::RootKey::kClassesRoot, clsid + "\\Programmable",
                                          &key) == Reg::kSuccess;
  return good ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterModule() {
  const HRESULT hr = UnregisterInprocServer(Registration());
  Reg::RegistryKey root;
  if (Reg::RegistryKey::Open(Reg::RootKey::kClassesRoot, "AppID", Reg::Access::kWrite, &root) ==
      Reg::kSuccess) {
    (void)root.DeleteSubKey(kAppId);
    (void)root.DeleteSubKey(kModuleFile);
  }
  return hr;
}

}  // namespace
}  // namespace QUARLO::Veldra::CompiledClient

using namespace QUARLO::Veldra::Platform::Com;
namespace Compiled = QUARLO::Veldra::CompiledClient;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid,
                                                                            const IID& iid,
                                                                            void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (!(clsid == QUARLO::Veldra::ClientLib::CLSID_QvxCompiledImageService)) {
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  return Compiled::g_factory.QueryInterface(iid, object);
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return Compiled::LiveCompiledImageServices() == 0 ? S_OK : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  return Compiled::RegisterModule();
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  return Compiled::UnregisterModule();
}
