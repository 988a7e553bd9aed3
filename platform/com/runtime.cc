/*
 * Provides the COM-lite runtime: apartment bookkeeping per thread, class object lookup, object
 * creation, and the registry entries behind them. CoCreateInstance gets a factory through
 * CoGetClassObject, which first searches the class objects registered in this process and then
 * loads the module named under HKCR. RegisterInprocServer writes the keys that this lookup and the
 * ProgID functions read. A thread must call CoInitializeEx before it asks for a class object.
 * Registrations and loaded modules are shared by the process under two mutexes, while the
 * apartment and the last error text belong to each thread.
 */
#include "platform/com/runtime.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/base/win_error.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"

namespace QUARLO::Veldra::Platform::Com {

namespace {

using Registry::Access;
using Registry::RegistryKey;
using Registry::RootKey;
using Registry::Value;

// `model` holds the COINIT_APARTMENTTHREADED bit or 0 and means something only while `count` is
// above 0.
struct Apartment {
  int count = 0;
  uint32_t model = 0;
};
thread_local Apartment t_apartment;
thread_local std::string t_lastError;

// Stores the text for CoLastErrorText and passes the code through, so a caller can fail in one
// return statement.
HRESULT Fail(HRESULT hr, std::string text) {
  t_lastError = std::move(text);
  return hr;
}

// `object` is a raw pointer that owns one reference, taken in CoRegisterClassObject and given back
// in CoRevokeClassObject.
struct ClassRegistration {
  CLSID clsid;
  IUnknown* object = nullptr;
  uint32_t context = 0;
};

// `mutex` guards `classes` and `nextCookie`, `modulesMutex` guards `modules`; a slow module load
// therefore does not hold up class registration.
struct RuntimeState {
  std::mutex mutex;
  std::map<uint32_t, ClassRegistration> classes;
  uint32_t nextCookie = 1;
  std::mutex modulesMutex;
  std::map<std::string, std::unique_ptr<Module>> modules;  // servers stay loaded for the process
};

RuntimeState& State() {
  // Never deleted, so it stays valid for code that still calls in during static destruction, and
  // the loaded modules are not torn down at exit.
  static auto* state = new RuntimeState;
  return *state;
}

// The default value of an HKCR key; false when the key or the value is missing.
bool ReadDefault(const std::string& path, std::string* text) {
  RegistryKey key;
  if (RegistryKey::Open(RootKey::kClassesRoot, path, Access::kRead, &key) != 0) return false;
  Value value;
  if (key.QueryValue("", &value) != 0) return false;
  *text = value.AsText();
  return true;
}

// The DllGetClassObject of a server module, loading the module on first use.
HRESULT ServerEntry(const std::string& path, DllGetClassObjectFunction* entry) {
  RuntimeState& state = State();
  // Held across the load, so two threads asking for the same path load it once. The path text is
  // the key as written; another spelling makes a second entry.
  std::lock_guard<std::mutex> lock(state.modulesMutex);
  auto it = state.modules.find(path);
  if (it == state.modules.end()) {
    auto module = std::make_unique<Module>();
    std::string error;
    if (const uint32_t rc = Module::Load(path, module.get(), &error); rc != 0) {
      return Fail(HResultFromWin32(rc), error);
    }
    // Stored only after a successful load, so a failed one is tried again on the next call.
    it = state.modules.emplace(path, std::move(module)).first;
  }
  std::string error;
  *entry = it->second->SymbolAs<DllGetClassObjectFunction>("DllGetClassObject", &error);
  if (*entry == nullptr) return Fail(CO_E_ERRORINDLL, error);
  return S_OK;
}

// Writes any named value, not just the default one: RegisterInprocServer also passes
// "ThreadingModel". Every registry failure becomes SELFREG_E_CLASS, and the actual cause is kept
// only in the error text.
HRESULT WriteDefault(const std::string& path, const std::string& name, const std::string& text) {
  RegistryKey key;
  uint32_t rc = RegistryKey::Create(RootKey::kClassesRoot, path, &key);
  if (rc == 0) rc = key.SetValue(name, Value::String(text));
  if (rc != 0) {
    return Fail(SELFREG_E_CLASS, "cannot write HKCR\\" + path + ": " + Registry::ErrorText(rc));
  }
  return S_OK;
}

HRESULT CallModuleExport(const std::string& modulePath, const char* name) {
  // A local Module, not an entry of RuntimeState::modules, so it lasts only for this call.
  Module module;
  std::string error;
  if (const uint32_t rc = Module::Load(modulePath, &module, &error); rc != 0) {
    return Fail(HResultFromWin32(rc), error);
  }
  // One function type serves both exports, since each takes no arguments and returns an HRESULT.
  auto function = module.SymbolAs<DllRegisterServerFunction>(name, &error);
  if (function == nullptr) return Fail(HResultFromWin32(kErrorProcNotFound), error);
  // Cleared before the call rather than after it, so that a text the export leaves through this
  // runtime reaches the caller.
  t_lastError.clear();
  return function();
}

}  // namespace

HRESULT CoInitializeEx(void* reserved, uint32_t coinit) {
  constexpr uint32_t kKnown =
      COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE | COINIT_SPEED_OVER_MEMORY;
  if (reserved != nullptr || (coinit & ~kKnown) != 0) {
    return Fail(E_INVALIDARG, "CoInitializeEx: reserved pointer or unknown flags");
  }
  // Only this bit is compared and stored; the other two accepted flags have no effect.
  const uint32_t model = coinit & COINIT_APARTMENTTHREADED;
  Apartment& a = t_apartment;
  if (a.count > 0 && a.model != model) {
    return Fail(RPC_E_CHANGED_MODE, "the thread already runs in the other apartment model");
  }
  a.model = model;
  t_lastError.clear();
  // The first call answers S_OK, a nested one S_FALSE, and both count: two successful calls need
  // two CoUninitialize calls before the model can change. A refused call does not count.
  return a.count++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
  // A surplus call is ignored, so the count never goes below 0.
  if (t_apartment.count > 0) --t_apartment.count;
}

bool IsComInitialized() { return t_apartment.count > 0; }

std::string CoLastErrorText() { return t_lastError; }

HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, void* reserved, const IID& iid,
                         void** object) {
  if (object == nullptr) return Fail(E_POINTER, "no out pointer");
  *object = nullptr;
  if (reserved != nullptr) return Fail(E_INVALIDARG, "reserved pointer given");
  if (!IsComInitialized())
    return Fail(CO_E_NOTINITIALIZED, "COM is not initialised on this thread");
  {
    RuntimeState& state = State();
    ComPtr<IUnknown> found;
    {
      std::lock_guard<std::mutex> lock(state.mutex);
      for (const auto& [cookie, reg] : state.classes) {
        // One shared context bit is enough. The map is ordered by cookie, so among several
        // registrations of a class the lowest cookie wins.
        if (reg.clsid == clsid && (reg.context & context) != 0) {
          found = ComPtr<IUnknown>(reg.object);
          break;
        }
      }
    }
    // Queried after the lock is released, because the object's code may call back into
    // CoRegisterClassObject or CoRevokeClassObject and the mutex is not recursive. A failed query
    // is the final answer; the registry is not tried afterwards.
    if (found) {
      t_lastError.clear();
      return found->QueryInterface(iid, object);
    }
  }
  const std::string key = "CLSID\\" + FormatGuid(clsid) + "\\InprocServer32";
  // The registry route knows only in-process servers, so a request without that bit ends here.
  if ((context & CLSCTX_INPROC_SERVER) == 0) {
    return Fail(REGDB_E_CLASSNOTREG, "no server of the asked context for " + FormatGuid(clsid));
  }
  std::string path;
  if (!ReadDefault(key, &path) || path.empty()) {
    return Fail(REGDB_E_CLASSNOTREG, "no HKCR\\" + key);
  }
  DllGetClassObjectFunction entry = nullptr;
  if (const HRESULT hr = ServerEntry(path, &entry); Failed(hr)) return hr;
  t_lastError.clear();
  const HRESULT hr = entry(clsid, iid, object);
  // The module may have written the out pointer before failing; resetting it keeps a caller from
  // releasing a stray value.
  if (Failed(hr)) {
    *object = nullptr;
    t_lastError = path + ": DllGetClassObject failed";
  }
  return hr;
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context, const IID& iid,
                         void** object) {
  if (object == nullptr) return Fail(E_POINTER, "no out pointer");
  *object = nullptr;
  ComPtr<IClassFactory> factory;
  if (const HRESULT hr =
          CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
      Failed(hr)) {
    return hr;
  }
  // `outer` goes through unchecked, which leaves the decision on aggregation to the factory. The
  // factory reference is dropped on return.
  const HRESULT hr = factory->CreateInstance(outer, iid, object);
  if (Failed(hr)) *object = nullptr;
  return hr;
}

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid) {
  if (clsid == nullptr) return Fail(E_INVALIDARG, "no out pointer");
  std::string text;
  if (!progId.empty() && ReadDefault(progId + "\\CLSID", &text) && ParseGuid(text, clsid)) {
    t_lastError.clear();
    return S_OK;
  }
  std::string current;
  // Follows a version-independent ProgID to its current version: if "App.Doc" has no usable CLSID
  // but its CurVer says "App.Doc.2", then "App.Doc.2\CLSID" is read. Only one step is taken, so
  // keys that point at each other cannot loop.
  if (!progId.empty() && ReadDefault(progId + "\\CurVer", &current) && current != progId &&
      ReadDefault(current + "\\CLSID", &text) && ParseGuid(text, clsid)) {
    t_lastError.clear();
    return S_OK;
  }
  return Fail(CO_E_CLASSSTRING, "ProgID not registered: " + progId);
}

HRESULT CLSIDFromString(const std::string& text, CLSID* clsid) {
  if (clsid == nullptr) return Fail(E_INVALIDARG, "no out pointer");
  // The brace alone decides: a GUID without braces is looked up as a ProgID, although ParseGuid
  // would accept it.
  if (!text.empty() && text[0] == '{') {
    if (ParseGuid(text, clsid)) return S_OK;
    return Fail(CO_E_CLASSSTRING, "malformed class identifier: " + text);
  }
  return CLSIDFromProgID(text, clsid);
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* progId) {
  if (progId == nullptr) return Fail(E_INVALIDARG, "no out pointer");
  if (!ReadDefault("CLSID\\" + FormatGuid(clsid) + "\\ProgID", progId) || progId->empty()) {
    return Fail(REGDB_E_CLASSNOTREG, "no ProgID for " + FormatGuid(clsid));
  }
  return S_OK;
}

HRESULT CoRegisterClassObject(const CLSID& clsid, IUnknown* classObject, uint32_t context,
                              uint32_t /*flags*/, uint32_t* cookie) {
  if (classObject == nullptr || cookie == nullptr) return Fail(E_INVALIDARG, "null argument");
  RuntimeState& state = State();
  // Taken before the entry becomes visible, so another thread cannot find an object the table
  // holds no reference to.
  classObject->AddRef();
  std::lock_guard<std::mutex> lock(state.mutex);
  *cookie = state.nextCookie++;
  state.classes[*cookie] = ClassRegistration{clsid, classObject, context};
  return S_OK;
}

HRESULT CoRevokeClassObject(uint32_t cookie) {
  RuntimeState& state = State();
  IUnknown* object = nullptr;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    auto it = state.classes.find(cookie);
    if (it == state.classes.end()) return Fail(E_INVALIDARG, "no such registration");
    object = it->second.object;
    state.classes.erase(it);
  }
  // Released outside the lock, since this may be the last reference and the object's destructor
  // may call back into the runtime.
  object->Release();
  return S_OK;
}

HRESULT RegisterInprocServer(const InprocServerRegistration& r) {
  if (r.modulePath.empty()) return Fail(E_INVALIDARG, "no module path");
  const std::string clsidKey = "CLSID\\" + FormatGuid(r.clsid);
  HRESULT hr = WriteDefault(clsidKey, "", r.description);
  // This is the value CoGetClassObject reads to find the module. The chain of Succeeded tests
  // stops at the first failed write, and keys already written stay.
  if (Succeeded(hr)) hr = WriteDefault(clsidKey + "\\InprocServer32", "", r.modulePath);
  if (Succeeded(hr) && !r.threadingModel.empty()) {
    hr = WriteDefault(clsidKey + "\\InprocServer32", "ThreadingModel", r.threadingModel);
  }
  if (Succeeded(hr) && !r.progId.empty()) hr = WriteDefault(clsidKey + "\\ProgID", "", r.progId);
  if (Succeeded(hr) && !r.versionIndependentProgId.empty()) {
    hr = WriteDefault(clsidKey + "\\VersionIndependentProgID", "", r.versionIndependentProgId);
  }
  for (const std::string* progId : {&r.progId, &r.versionIndependentProgId}) {
    if (Failed(hr) || progId->empty()) continue;
    hr = WriteDefault(*progId, "", r.description);
    if (Succeeded(hr)) hr = WriteDefault(*progId + "\\CLSID", "", FormatGuid(r.clsid));
  }
  // CurVer needs both names; it is the link CLSIDFromProgID follows.
  if (Succeeded(hr) && !r.progId.empty() && !r.versionIndependentProgId.empty()) {
    hr = WriteDefault(r.versionIndependentProgId + "\\CurVer", "", r.progId);
  }
  if (Succeeded(hr)) t_lastError.clear();
  return hr;
}

HRESULT UnregisterInprocServer(const InprocServerRegistration& r) {
  RegistryKey root;
  const uint32_t rc = RegistryKey::Open(RootKey::kClassesRoot, "", Access::kWrite, &root);
  if (rc != 0) return Fail(SELFREG_E_CLASS, "cannot open HKCR: " + Registry::ErrorText(rc));
  HRESULT hr = S_OK;
  auto remove = [&](const std::string& path) {
    const uint32_t code = root.DeleteSubKey(path);
    // A key that is already gone is no failure, so unregistering twice succeeds. Other failures do
    // not stop the remaining removals, and the last one is the answer.
    if (code != 0 && code != Registry::kErrorFileNotFound) {
      hr = Fail(SELFREG_E_CLASS, "cannot remove HKCR\\" + path + ": " + Registry::ErrorText(code));
    }
  };
  for (const std::string* progId : {&r.progId, &r.versionIndependentProgId}) {
    std::string text;
    CLSID named;
    // A ProgID is removed only while it still names this class; if another class has taken it over
    // since, its key stays.
    if (!progId->empty() && ReadDefault(*progId + "\\CLSID", &text) && ParseGuid(text, &named) &&
        named == r.clsid) {
      remove(*progId);
    }
  }
  remove("CLSID\\" + FormatGuid(r.clsid));
  if (Succeeded(hr)) t_lastError.clear();
  return hr;
}

// The module writes its own keys. A failed load or an absent export is reported from here;
// otherwise the export's own result comes back.
HRESULT CallDllRegisterServer(const std::string& modulePath) {
  return CallModuleExport(modulePath, "DllRegisterServer");
}

HRESULT CallDllUnregisterServer(const std::string& modulePath) {
  return CallModuleExport(modulePath, "DllUnregisterServer");
}

}  // namespace QUARLO::Veldra::Platform::Com
