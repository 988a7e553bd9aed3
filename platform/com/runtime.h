// COM-lite runtime: apartments, class objects via the registry or in-process, registration.
// Thread-safety: any function from any thread; the apartment state is the calling thread's own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace QUARLO::Veldra::Platform::Com {

// Apartment models of CoInitializeEx.
inline constexpr uint32_t COINIT_MULTITHREADED = 0x0;
inline constexpr uint32_t COINIT_APARTMENTTHREADED = 0x2;
inline constexpr uint32_t COINIT_DISABLE_OLE1DDE = 0x4;
inline constexpr uint32_t COINIT_SPEED_OVER_MEMORY = 0x8;

// Class contexts; only in-process servers exist here.
inline constexpr uint32_t CLSCTX_INPROC_SERVER = 0x1;
inline constexpr uint32_t CLSCTX_INPROC_HANDLER = 0x2;
inline constexpr uint32_t CLSCTX_LOCAL_SERVER = 0x4;
inline constexpr uint32_t CLSCTX_REMOTE_SERVER = 0x10;
inline constexpr uint32_t CLSCTX_ALL = 0x17;

// Enters the calling thread into COM: S_OK on the thread's first call, S_FALSE on every further
// one (each must be matched by CoUninitialize); RPC_E_CHANGED_MODE (not counted) when the thread
// already runs in the other apartment model; E_INVALIDARG for a reserved pointer or unknown flags.
[[nodiscard]] HRESULT CoInitializeEx(void* reserved, uint32_t coinit);
// Matches one successful CoInitializeEx; the last one leaves COM on this thread.
void CoUninitialize();
// True while the calling thread is in COM.
[[nodiscard]] bool IsComInitialized();

// The class object of `clsid` asked for interface `iid`: a class registered in-process with
// CoRegisterClassObject, else the in-process server named in the registry (HKCR
// "CLSID\{clsid}\InprocServer32"), loaded once per process, whose DllGetClassObject is asked.
// CO_E_NOTINITIALIZED outside COM, REGDB_E_CLASSNOTREG (no server for the context),
// HResultFromWin32(126) when the module cannot be loaded, CO_E_ERRORINDLL when it exports no
// DllGetClassObject, or the module's own answer. CoLastErrorText() tells more after a failure.
[[nodiscard]] HRESULT CoGetClassObject(const CLSID& clsid, uint32_t context, void* reserved,
                                       const IID& iid, void** object);

// A new object of `clsid` through its class factory, asked for `iid` (E_POINTER for a null out
// pointer, then the answers of CoGetClassObject and IClassFactory::CreateInstance).
[[nodiscard]] HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, uint32_t context,
                                       const IID& iid, void** object);

// The class of a ProgID (HKCR "<ProgID>\CLSID", else through "<ProgID>\CurVer"); CO_E_CLASSSTRING
// when the ProgID is not registered.
[[nodiscard]] HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid);
// A "{...}" text, or else a ProgID; CO_E_CLASSSTRING when it is neither.
[[nodiscard]] HRESULT CLSIDFromString(const std::string& text, CLSID* clsid);
// The ProgID registered for a class (HKCR "CLSID\{clsid}\ProgID"); REGDB_E_CLASSNOTREG if none.
[[nodiscard]] HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* progId);

// Makes a class object of this process reachable by CLSID (CoRegisterClassObject; the runtime
// holds a reference until revoked). *cookie identifies the registration.
[[nodiscard]] HRESULT CoRegisterClassObject(const CLSID& clsid, IUnknown* classObject,
                                            uint32_t context, uint32_t flags, uint32_t* cookie);
[[nodiscard]] HRESULT CoRevokeClassObject(uint32_t cookie);

// Why the calling thread's last failed runtime call failed (the loader's reason, the registry
// key that was missing); empty after a success.
[[nodiscard]] std::string CoLastErrorText();

// ---------------------------------------------------------------------------------------------
// Server registration (what DllRegisterServer writes and DllUnregisterServer removes).

struct InprocServerRegistration {
  CLSID clsid;
  std::string description;               // default value of "CLSID\{clsid}" and of the ProgIDs
  std::string progId;                    // versioned ProgID ("quarloVeldra.Thing.1"), may be empty
  std::string versionIndependentProgId;  // "quarloVeldra.Thing", may be empty
  std::string threadingModel = "Apartment";
  std::string modulePath;  // the server module's file (ModulePathOf of one of its functions)
};

// Writes HKCR "CLSID\{clsid}" (description, InprocServer32 = module path with ThreadingModel,
// ProgID, VersionIndependentProgID) and each ProgID key (description, CLSID, and CurVer under the
// version-independent one). S_OK, E_INVALIDARG without a module path, SELFREG_E_CLASS when the
// registry cannot be written.
[[nodiscard]] HRESULT RegisterInprocServer(const InprocServerRegistration& registration);
// Removes what RegisterInprocServer wrote; a ProgID key is removed only while it names this
// class. S_OK also when nothing was registered.
[[nodiscard]] HRESULT UnregisterInprocServer(const InprocServerRegistration& registration);

// Loads a server module and calls its DllRegisterServer / DllUnregisterServer (as the
// registration tool does): the module's answer, HResultFromWin32(126) when it cannot be loaded,
// HResultFromWin32(127) when it lacks the export.
[[nodiscard]] HRESULT CallDllRegisterServer(const std::string& modulePath);
[[nodiscard]] HRESULT CallDllUnregisterServer(const std::string& modulePath);

// The exports of an in-process server module, as the runtime calls them.
using DllGetClassObjectFunction = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using DllCanUnloadNowFunction = HRESULT (*)();
using DllRegisterServerFunction = HRESULT (*)();
using DllUnregisterServerFunction = HRESULT (*)();

}  // namespace QUARLO::Veldra::Platform::Com
