/*
 * Uses the runtime as a client would: enter an apartment, register servers, create objects by
 * class id and check the HRESULT of each refusal. The fixture enters and leaves COM around each of
 * its tests, while one registry serves the whole suite, so a test has to remove its own
 * registrations. The apartment test works on fresh threads instead, since it needs to begin
 * outside COM. Class objects come either from a server module on disk or from a factory inside the
 * test process.
 */
#include "platform/com/runtime.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/com/tests/counter.h"
#include "platform/com/variant.h"
#include "platform/process/module.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Platform::Com {
namespace {

using Testing::CLSID_Counter;
using Testing::ICounter;
using Testing::IID_ICounter;

using TestSupport::BuildLibrary;

class ComRuntimeTest : public ::testing::Test {
 protected:
  // One private registry for the suite.
  static void SetUpTestSuite() {
    system_ = std::make_unique<TestSupport::PrivateSystem>("veldra-com");
  }
  // Destroys the registry when the suite ends, not at process exit as the static pointer would
  // otherwise do.
  static void TearDownTestSuite() { system_.reset(); }
  static inline std::unique_ptr<TestSupport::PrivateSystem> system_;
  void SetUp() override {
    // Succeeded also accepts S_FALSE, so a thread already in this apartment model passes; that
    // entry counts too and is matched in TearDown.
    ASSERT_TRUE(Succeeded(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  }
  void TearDown() override { CoUninitialize(); }
};

TEST(ComApartmentTest, CountedPerThread) {
  std::thread([] {
    EXPECT_FALSE(IsComInitialized());
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // The extra flag does not change the apartment model, so this is a second entry, not a
    // conflict.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE), S_FALSE);
    // Refused and not counted: two CoUninitialize calls below, not three, take the thread out of
    // COM.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
    // Another thread has an apartment of its own.
    std::thread([] { EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK); }).join();
    CoUninitialize();
    EXPECT_TRUE(IsComInitialized());
    CoUninitialize();
    EXPECT_FALSE(IsComInitialized());
    CoUninitialize();  // one too many changes nothing
    // S_OK, not S_FALSE, shows that the surplus exit left the count at zero. Having left COM
    // completely, the thread may now choose the other model.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    CoUninitialize();
    int reserved = 0;
    EXPECT_EQ(CoInitializeEx(&reserved, COINIT_APARTMENTTHREADED), E_INVALIDARG);
    EXPECT_EQ(CoInitializeEx(nullptr, 0x100), E_INVALIDARG);
    EXPECT_FALSE(IsComInitialized());
    void* object = &reserved;
    EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_ICounter, &object),
              CO_E_NOTINITIALIZED);
    EXPECT_EQ(object, nullptr);
  }).join();
}

TEST_F(ComRuntimeTest, ServerRegisteredCreatedAndRemoved) {
  const std::string server = BuildLibrary("PlatformComTestServer.so");
  CLSID clsid;
  EXPECT_EQ(CLSIDFromProgID(Testing::kCounterProgId, &clsid), CO_E_CLASSSTRING);
  ComPtr<ICounter> counter;
  // Before registration both lookups must fail; this also shows that the suite's registry holds no
  // earlier entry for the class.
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_ICounter, counter.PutVoid()),
            REGDB_E_CLASSNOTREG);

  ASSERT_EQ(CallDllRegisterServer(server), S_OK) << CoLastErrorText();
  for (const char* progId : {Testing::kCounterProgId, Testing::kCounterIndependentProgId}) {
    // Cleared in each round, so a match cannot be left over from the previous ProgID.
    clsid = GUID_NULL;
    ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
    EXPECT_TRUE(clsid == CLSID_Counter);
    ASSERT_EQ(CLSIDFromString(progId, &clsid), S_OK);
    EXPECT_TRUE(clsid == CLSID_Counter);
  }
  ASSERT_EQ(CLSIDFromString(FormatGuid(CLSID_Counter), &clsid), S_OK);
  EXPECT_EQ(CLSIDFromString("{bad}", &clsid), CO_E_CLASSSTRING);
  std::string progId;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_Counter, &progId), S_OK);
  // Both ProgIDs lead to the class, but the class leads back to the versioned one.
  EXPECT_EQ(progId, Testing::kCounterProgId);

  ASSERT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ICounter, counter.PutVoid()), S_OK)
      << CoLastErrorText();
  ASSERT_EQ(counter->Add(40), S_OK);
  ASSERT_EQ(counter->Add(2), S_OK);
  int32_t total = 0;
  ASSERT_EQ(counter->get_Total(&total), S_OK);
  EXPECT_EQ(total, 42);
  BSTR name;
  ASSERT_EQ(counter->get_Name(&name), S_OK);
  EXPECT_EQ(name, "counter");

  // Identity and interface discovery.
  ComPtr<IUnknown> unknown1, unknown2;
  // COM identity requires the same IUnknown address whichever interface is asked. The pointers
  // obtained here also hold references, which the lifetime checks below depend on.
  ASSERT_EQ(counter.As(IID_IUnknown, &unknown1), S_OK);
  ComPtr<ISupportErrorInfo> errorInfo;
  ASSERT_EQ(counter.As(IID_ISupportErrorInfo, &errorInfo), S_OK);
  ASSERT_EQ(errorInfo.As(IID_IUnknown, &unknown2), S_OK);
  EXPECT_EQ(unknown1.Get(), unknown2.Get());
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_ICounter), S_OK);
  EXPECT_EQ(errorInfo->InterfaceSupportsErrorInfo(IID_IUnknown), S_FALSE);
  void* none = &total;
  EXPECT_EQ(counter->QueryInterface(IID_IClassFactory, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  // Other creations the class refuses.
  ComPtr<ICounter> other;
  EXPECT_EQ(CoCreateInstance(clsid, unknown1.Get(), CLSCTX_ALL, IID_ICounter, other.PutVoid()),
            CLASS_E_NOAGGREGATION);
  // The server is registered in-process, so asking for a local server alone finds no class even
  // though the CLSID is known.
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ICounter, other.PutVoid()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ICounter, nullptr), E_POINTER);

  // The last release deletes the object.
  Module module;
  // Loading the same file again gives the image already in use, so the count read here includes
  // the object created above. Load returns 0 on success.
  ASSERT_EQ(Module::Load(server, &module), 0u);
  auto live = module.SymbolAs<int (*)()>("TestServerLiveObjects");
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live(), 1);
  counter.Reset();
  errorInfo.Reset();
  // Four pointers shared the object; two are gone, and the two IUnknown pointers still keep it
  // alive.
  EXPECT_EQ(live(), 1);
  unknown1.Reset();
  unknown2.Reset();
  EXPECT_EQ(live(), 0);

  ASSERT_EQ(CallDllUnregisterServer(server), S_OK);
  EXPECT_EQ(CLSIDFromProgID(Testing::kCounterProgId, &clsid), CO_E_CLASSSTRING);
  EXPECT_EQ(ProgIDFromCLSID(CLSID_Counter, &progId), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(CLSID_Counter, nullptr, CLSCTX_ALL, IID_ICounter, counter.PutVoid()),
            REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CallDllUnregisterServer(server), S_OK);  // nothing left to remove
}

TEST_F(ComRuntimeTest, BrokenServersAreReported) {
  constexpr CLSID kMissing = GuidLiteral("{6E1B3C52-0D7A-4F0B-9C39-2E51A7D4C8F1}");
  constexpr CLSID kNoExport = GuidLiteral("{6E1B3C52-0D7A-4F0B-9C39-2E51A7D4C8F2}");
  // The library that contains the runtime itself serves as a module that loads but lacks the
  // server exports.
  const std::string runtimeLibrary = ModulePathOf(reinterpret_cast<const void*>(&CoInitializeEx));
  ASSERT_FALSE(runtimeLibrary.empty());
  InprocServerRegistration missing{kMissing, "Missing", "", "", "Apartment", "/nonexistent/X.so"};
  InprocServerRegistration noExport{kNoExport, "NoExport", "", "", "Both", runtimeLibrary};
  // Registration succeeds although the file does not exist: the path is written to the registry,
  // and loading is first tried at creation.
  ASSERT_EQ(RegisterInprocServer(missing), S_OK);
  ASSERT_EQ(RegisterInprocServer(noExport), S_OK);
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(kMissing, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid()),
            HResultFromWin32(126));
  // The text must be read before the next runtime call, which would replace it.
  EXPECT_NE(CoLastErrorText().find("/nonexistent/X.so"), std::string::npos);
  EXPECT_EQ(CoCreateInstance(kNoExport, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid()),
            CO_E_ERRORINDLL);
  EXPECT_NE(CoLastErrorText().find("DllGetClassObject"), std::string::npos);
  // Separates the two failures: 127 for a module that loads without the export, 126 for one that
  // cannot be loaded.
  EXPECT_EQ(CallDllRegisterServer(runtimeLibrary), HResultFromWin32(127));
  EXPECT_EQ(CallDllRegisterServer("/nonexistent/X.so"), HResultFromWin32(126));
  InprocServerRegistration noPath{kMissing, "x", "", "", "", ""};
  EXPECT_EQ(RegisterInprocServer(noPath), E_INVALIDARG);
  EXPECT_EQ(UnregisterInprocServer(missing), S_OK);
  EXPECT_EQ(UnregisterInprocServer(noExport), S_OK);
  EXPECT_EQ(CoCreateInstance(kMissing, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid()),
            REGDB_E_CLASSNOTREG);
}

// A class object of the process itself.
class LocalFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = iid == IID_IUnknown || iid == IID_IClassFactory ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    // A successful query hands out a counted reference, which the caller must release.
    AddRef();
    return S_OK;
  }
  uint32_t AddRef() override { return ++refs; }
  // Does not delete at zero, because the factory is a local variable of the test.
  uint32_t Release() override { return --refs; }
  HRESULT CreateInstance(IUnknown*, const IID& iid, void** object) override {
    ++created;
    // Every object created is therefore one more reference on the factory, visible in refs.
    return QueryInterface(iid, object);  // the factory stands in for the object
  }
  HRESULT LockServer(bool) override { return S_OK; }
  // Starts at 1 for the test's own hold, so 2 after registration means that the runtime took one.
  uint32_t refs = 1;
  int created = 0;
};

TEST_F(ComRuntimeTest, ClassObjectsOfTheProcess) {
  constexpr CLSID kLocal = GuidLiteral("{6E1B3C52-0D7A-4F0B-9C39-2E51A7D4C8F3}");
  LocalFactory factory;
  uint32_t cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kLocal, &factory, CLSCTX_INPROC_SERVER, 0, &cookie), S_OK);
  EXPECT_EQ(factory.refs, 2u);
  {
    // The inner scope releases the object before refs is checked. As the object is the factory,
    // keeping it would leave 2 instead of 1 after the revoke.
    ComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid()), S_OK);
    EXPECT_EQ(factory.created, 1);
  }
  // Must happen before the factory goes out of scope, or the runtime would keep a pointer to a
  // dead local.
  ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 1u);
  // A cookie is good for one revoke; the second use is refused.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_ALL, IID_IUnknown, object.PutVoid()),
            REGDB_E_CLASSNOTREG);
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Com
