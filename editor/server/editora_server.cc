// The in-process server module of the editor: hands out the command handler's class object and
// registers its ProgID (and the client tester's), so that the command runner can create the handler
// by name.
#include <atomic>
#include <vector>

#include "editor/client_tester.h"
#include "editor/service_editor_cmd_handler.h"
#include "platform/com/runtime.h"
#include "platform/process/module.h"

namespace Editora {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;

template <typename Handler>
class HandlerFactory final : public Com::IClassFactory {
 public:
  Com::HRESULT QueryInterface(const Com::IID& iid, void** object) override {
    if (object == nullptr) return Com::E_POINTER;
    if (iid == Com::IID_IUnknown || iid == Com::IID_IClassFactory) {
      *object = static_cast<Com::IClassFactory*>(this);
      return Com::S_OK;
    }
    *object = nullptr;
    return Com::E_NOINTERFACE;
  }
  // A static object: references do not govern its life.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  Com::HRESULT CreateInstance(Com::IUnknown* outer, const Com::IID& iid, void** object) override {
    if (object == nullptr) return Com::E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return Com::CLASS_E_NOAGGREGATION;
    try {
      Handler* handler = Handler::Create();
      const Com::HRESULT hr = handler->QueryInterface(iid, object);
      handler->Release();
      return hr;
    } catch (...) {
      return Com::E_FAIL;
    }
  }
  Com::HRESULT LockServer(bool lock) override {
    locks_ += lock ? 1 : -1;
    return Com::S_OK;
  }
  [[nodiscard]] int Locks() const { return locks_; }

 private:
  std::atomic<int> locks_{0};
};

HandlerFactory<ServiceEditorCmdHandler> g_handlerFactory;
HandlerFactory<ClientTester> g_testerFactory;

template <typename Handler>
Com::InprocServerRegistration Registration(const Com::CLSID& clsid) {
  Com::InprocServerRegistration r;
  r.clsid = clsid;
  r.description = Handler::kTypeName;
  r.progId = std::string(Handler::kProgId) + ".1";
  r.versionIndependentProgId = Handler::kProgId;
  r.modulePath =
      QUARLO::Veldra::Platform::ModulePathOf(reinterpret_cast<const void*>(&g_handlerFactory));
  return r;
}

std::vector<Com::InprocServerRegistration> Registrations() {
  return {Registration<ServiceEditorCmdHandler>(CLSID_ServiceEditorCmdHandler),
          Registration<ClientTester>(CLSID_ClientTester)};
}

}  // namespace
}  // namespace Editora

using namespace QUARLO::Veldra::Platform::Com;

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(const CLSID& clsid,
                                                                            const IID& iid,
                                                                            void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  if (clsid == Editora::CLSID_ServiceEditorCmdHandler) {
    return Editora::g_handlerFactory.QueryInterface(iid, object);
  }
  if (clsid == Editora::CLSID_ClientTester)
    return Editora::g_testerFactory.QueryInterface(iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllCanUnloadNow() {
  return Editora::ServiceEditorCmdHandler::LiveCount() == 0 &&
                 Editora::ClientTester::LiveCount() == 0 &&
                 Editora::g_handlerFactory.Locks() == 0 && Editora::g_testerFactory.Locks() == 0
             ? S_OK
             : S_FALSE;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllRegisterServer() {
  for (const auto& r : Editora::Registrations()) {
    const HRESULT hr = RegisterInprocServer(r);
    if (Failed(hr)) return hr;
  }
  return S_OK;
}

extern "C" __attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
  HRESULT result = S_OK;
  for (const auto& r : Editora::Registrations()) {
    const HRESULT hr = UnregisterInprocServer(r);
    if (Failed(hr)) result = hr;
  }
  return result;
}
