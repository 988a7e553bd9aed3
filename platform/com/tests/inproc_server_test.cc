/*
 * Tests InprocServer in isolation, with no registry or loaded module. A table of three classes
 * goes into a server, the server hands out a class factory, and the factory runs the table's
 * creation function: one makes a real object, the other two throw. The live-object count is shared
 * by the tests and reaches the server through a callback, so an object left alive in one test
 * would change the unload answers in the next.
 */
#include "platform/com/inproc_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <stdexcept>

#include "platform/com/object_base.h"

namespace QUARLO::Veldra::Platform::Com {
namespace {

constexpr CLSID kPlain = GuidLiteral("{0B7D5E21-6C43-4A8E-9F12-3D4C5B6A7E01}");
constexpr CLSID kThrows = GuidLiteral("{0B7D5E21-6C43-4A8E-9F12-3D4C5B6A7E02}");
constexpr CLSID kNoMemory = GuidLiteral("{0B7D5E21-6C43-4A8E-9F12-3D4C5B6A7E03}");
constexpr CLSID kOther = GuidLiteral("{0B7D5E21-6C43-4A8E-9F12-3D4C5B6A7E04}");

std::atomic<int> g_live{0};

class Plain final : public ObjectBase<IUnknown> {
 public:
  // Passes the interface table to the base, which answers QueryInterface from it.
  Plain() : ObjectBase(kInterfaces) { ++g_live; }

 private:
  // Private, so an instance cannot live on the stack or be deleted directly; its last Release ends
  // it.
  ~Plain() override { --g_live; }
  static constexpr Entry kInterfaces[] = {Gives<IUnknown>(IID_IUnknown)};
};

int Live() { return g_live; }

const ServerClass kClasses[] = {
    {kPlain, "Plain", "", "",
     []() -> IUnknown* {
       auto* made = new Plain;
       // A new object starts at zero references, so the creation function takes the first one and
       // hands it over with the pointer.
       made->AddRef();
       return made;
     }},
    {kThrows, "Throws", "", "", []() -> IUnknown* { throw std::runtime_error("broken"); }},
    {kNoMemory, "NoMemory", "", "", []() -> IUnknown* { throw std::bad_alloc(); }},
};

ComPtr<IClassFactory> FactoryOf(InprocServer& server, const CLSID& clsid) {
  ComPtr<IClassFactory> factory;
  // EXPECT is used because ASSERT needs a function returning void; callers test the returned
  // pointer before using it.
  EXPECT_EQ(server.GetClassObject(clsid, IID_IClassFactory, factory.PutVoid()), S_OK);
  return factory;
}

TEST(InprocServerTest, HandsOutOnlyItsOwnClasses) {
  InprocServer server(kClasses, &Live);
  // A non-null start value proves that the failing call itself clears the out pointer.
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(server.GetClassObject(kOther, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(server.GetClassObject(kPlain, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(server.GetClassObject(kPlain, IID_IUnknown, &object), S_OK);
  EXPECT_NE(object, nullptr);
}

TEST(InprocServerTest, CreatesObjectsAndCountsThemForUnloading) {
  InprocServer server(kClasses, &Live);
  ComPtr<IClassFactory> factory = FactoryOf(server, kPlain);
  ASSERT_TRUE(factory);
  // The factory is still held here, so holding a factory does not by itself keep the server
  // loaded.
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
  ComPtr<IUnknown> made;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, made.PutVoid()), S_OK);
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  made.Reset();
  EXPECT_EQ(server.CanUnloadNow(), S_OK);

  void* object = reinterpret_cast<void*>(1);
  // Plain's table has no IClassFactory row, so the object is made, asked and refused; the live
  // count goes 0, 1, 0.
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &object), E_NOINTERFACE);
  EXPECT_EQ(g_live, 0);  // the refused object is gone
  EXPECT_EQ(factory->CreateInstance(factory.Get(), IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
}

TEST(InprocServerTest, LockedServerCannotUnload) {
  InprocServer server(kClasses, &Live);
  ComPtr<IClassFactory> factory = FactoryOf(server, kPlain);
  ASSERT_TRUE(factory);
  // No object exists in this test, so the lock alone turns the answer to S_FALSE, and the matching
  // unlock turns it back.
  EXPECT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(server.CanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(false), S_OK);
  EXPECT_EQ(server.CanUnloadNow(), S_OK);
}

TEST(InprocServerTest, AFailingConstructorBecomesAnHResult) {
  InprocServer server(kClasses, &Live);
  struct Case {
    CLSID clsid;
    HRESULT expected;
  };
  // Exceptions must not cross the COM boundary: runtime_error comes back as E_FAIL, bad_alloc as
  // E_OUTOFMEMORY, and the out pointer is cleared in both cases.
  for (const Case& c : {Case{kThrows, E_FAIL}, Case{kNoMemory, E_OUTOFMEMORY}}) {
    ComPtr<IClassFactory> factory = FactoryOf(server, c.clsid);
    ASSERT_TRUE(factory);
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, &object), c.expected);
    EXPECT_EQ(object, nullptr);
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Com
