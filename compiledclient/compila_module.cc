// The Compila in-process server: the QvxCompiledImageService class, its AppID and type library
// registration and the four exports.
#include "compiledclient/compiled_image_service.h"
#include "platform/com/inproc_server.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"

namespace QUARLO::Veldra::CompiledClient {
namespace {

using namespace Platform::Com;
namespace Reg = Platform::Registry;

// Registration uses this text both as a key name under AppID and as the value that ties the module
// file and the class to that key. UnregisterAppId deletes by the same constants.
constexpr char kAppId[] = "{93A37873-76AB-4769-905D-36A30818E82B}";
constexpr char kModuleName[] = "Compila";
constexpr char kModuleFile[] = "Compila.DLL";
// DllRegisterServer's answer when the type library cannot be registered (SELFREG_E_TYPELIB).
constexpr HRESULT kTypeLibraryNotRegistered = MakeHResult(0x80040200);

int LiveObjects();
void UnregisterAppId();

// The module's AppID and the class's AppID and Programmable keys, after the class itself.
HRESULT RegisterAppId() {
  // One handle serves every step in turn. The first failure makes good false, which skips the
  // later steps; keys written before it are not taken back here.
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
  // Programmable gets no value, because the presence of the key is itself the mark.
  good = good && Reg::RegistryKey::Create(Reg::RootKey::kClassesRoot, clsid + "\\Programmable",
                                          &key) == Reg::kSuccess;
  return good ? S_OK : SELFREG_E_CLASS;
}

// The interfaces the class answers through, as the type library names them.
struct LibraryInterface {
  const IID* iid;
  const char* name;
};
// Registration and unregistration both walk this table, so an interface added here is written by
// the one and deleted by the other.
const LibraryInterface kLibraryInterfaces[] = {
    {&ClientLib::IID_IQvxImageService, "IQvxImageService"},
    {&ClientLib::IID_IQvxImageService2, "IQvxImageService2"},
    {&ClientLib::IID_ICommandHandler, "ICommandHandler"},
    {&ClientLib::IID_IQvxCompiledImageService, "IQvxCompiledImageService"},
};

std::string TypeLibraryKey() {
  return "TypeLib\\" + FormatGuid(ClientLib::LIBID_VeldraClient);
}

// The type library as COM registers one: "TypeLib\{libid}\<version>" with its name, the module
// that holds it ("0\linux64"), its flags and help folder; each interface's key names the library
// and the class's key names it too, so that a client finds the declarations from either.
HRESULT RegisterTypeLibrary() {
  // LiveObjects has internal linkage, so its address lies in this module and leads to this
  // library's path, not that of the host program.
  const std::string module = Platform::ModulePathOf(reinterpret_cast<const void*>(&LiveObjects));
  if (module.empty()) return kTypeLibraryNotRegistered;
  // Keeps the trailing slash: "/opt/v/libc.so" gives "/opt/v/". Without a slash, npos + 1 wraps to
  // 0 and the folder is empty.
  const std::string folder = module.substr(0, module.find_last_of('/') + 1);
  const std::string libid = FormatGuid(ClientLib::LIBID_VeldraClient);
  const std::string version = TypeLibraryKey() + "\\" + ClientLib::kTypeLibraryVersion;
  Reg::RegistryKey key;
  // Creates the key and sets one value in it; an empty name addresses the key's default value.
  auto write = [&](const std::string& path, const std::string& name, const std::string& value) {
    return Reg::RegistryKey::Create(Reg::RootKey::kClassesRoot, path, &key) == Reg::kSuccess &&
           key.SetValue(name, Reg::Value::String(value)) == Reg::kSuccess;
  };
  bool good = write(version, "", ClientLib::kTypeLibraryName) &&
              write(version + "\\0\\linux64", "", module) &&
              write(version + "\\FLAGS", "", "0") && write(version + "\\HELPDIR", "", folder);
  // After a failure the loop still runs to its end, but good short-circuits and nothing more is
  // written.
  for (const LibraryInterface& entry : kLibraryInterfaces) {
    const std::string path = "Interface\\" + FormatGuid(*entry.iid);
    good = good && write(path, "", entry.name) && write(path + "\\TypeLib", "", libid) &&
           write(path + "\\TypeLib", "Version", ClientLib::kTypeLibraryVersion);
  }
  good = good && write("CLSID\\" + FormatGuid(ClientLib::CLSID_QvxCompiledImageService) +
                           "\\TypeLib",
                       "", libid);
  return good ? S_OK : kTypeLibraryNotRegistered;
}

// Results are ignored and the two parents are opened independently, so a partial registration does
// not stop the remaining deletions. The library is deleted by its GUID, one level above the
// version key that registration writes.
void UnregisterTypeLibrary() {
  Reg::RegistryKey root;
  if (Reg::RegistryKey::Open(Reg::RootKey::kClassesRoot, "TypeLib", Reg::Access::kWrite, &root) ==
      Reg::kSuccess) {
    (void)root.DeleteSubKey(FormatGuid(ClientLib::LIBID_VeldraClient));
  }
  if (Reg::RegistryKey::Open(Reg::RootKey::kClassesRoot, "Interface", Reg::Access::kWrite,
                             &root) == Reg::kSuccess) {
    for (const LibraryInterface& entry : kLibraryInterfaces) {
      (void)root.DeleteSubKey(FormatGuid(*entry.iid));
    }
  }
}

// A failed AppID step returns its own code and the type library is not attempted; otherwise the
// type library's result is the answer.
HRESULT RegisterModule() {
  const HRESULT appId = RegisterAppId();
  return Failed(appId) ? appId : RegisterTypeLibrary();
}

// Undoes the steps in the reverse order of RegisterModule.
void UnregisterModule() {
  UnregisterTypeLibrary();
  UnregisterAppId();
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

// The versioned ProgID, ending in ".1", comes before the version-independent one. The entries hold
// strings built at load time, so this array must stay defined above g_server, which is initialised
// from it in order of definition.
const ServerClass kClasses[] = {
    {ClientLib::CLSID_QvxCompiledImageService, "CompiledImageService Class",
     std::string(ClientLib::kCompiledImageServiceProgId) + ".1",
     ClientLib::kCompiledImageServiceProgId,
     []() -> IUnknown* { return NewCompiledImageService(); }},
};

InprocServer g_server(kClasses, &LiveObjects, {&RegisterModule, &UnregisterModule});

}  // namespace
}  // namespace QUARLO::Veldra::CompiledClient

// Stands at global scope, hence the fully qualified name; g_server is in an unnamed namespace and
// can be named only within this source file.
VELDRA_INPROC_SERVER_EXPORTS(QUARLO::Veldra::CompiledClient::g_server)
