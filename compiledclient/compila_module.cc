// The Compila in-process server: the QvxCompiledImageService class, its AppID registration and
// the four exports.
#include "compiledclient/compiled_image_service.h"
#include "platform/com/inproc_server.h"
#include "platform/registry/registry.h"

namespace QUARLO::Veldra::CompiledClient {
namespace {

using namespace Platform::Com;
namespace Reg = Platform::Registry;

constexpr char kAppId[] = "{93A37873-76AB-4769-905D-36A30818E82B}";
constexpr char kModuleName[] = "Compila";
constexpr char kModuleFile[] = "Compila.DLL";

// The module's AppID and the class's AppID and Programmable keys, after the class itself.
HRESULT RegisterAppId() {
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

void UnregisterAppId() {
  Reg::RegistryKey root;
  if (Reg::RegistryKey::Open(Reg::RootKey::kClassesRoot, "AppID", Reg::Access::kWrite, &root) ==
      Reg::kSuccess) {
    (void)root.DeleteSubKey(kAppId);
    (void)root.DeleteSubKey(kModuleFile);
  }
}

int LiveObjects() { return LiveCompiledImageServices(); }

const ServerClass kClasses[] = {
    {ClientLib::CLSID_QvxCompiledImageService, "CompiledImageService Class",
     std::string(ClientLib::kCompiledImageServiceProgId) + ".1",
     ClientLib::kCompiledImageServiceProgId,
     []() -> IUnknown* { return NewCompiledImageService(); }},
};

InprocServer g_server(kClasses, &LiveObjects, {&RegisterAppId, &UnregisterAppId});

}  // namespace
}  // namespace QUARLO::Veldra::CompiledClient

VELDRA_INPROC_SERVER_EXPORTS(QUARLO::Veldra::CompiledClient::g_server)
