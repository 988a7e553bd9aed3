// An in-process server for the runtime tests: one class, its factory and the four exports.
#include <atomic>

#include "platform/com/inproc_server.h"
#include "platform/com/object_base.h"
#include "platform/com/runtime.h"
#include "platform/com/tests/counter.h"

namespace QUARLO::Veldra::Platform::Com::Testing {
namespace {

// Raised and lowered by Counter's constructor and destructor; atomic, so its updates stay whole on
// any thread.
std::atomic<int> g_liveObjects{0};

class Counter final : public ObjectBase<ICounter, ISupportErrorInfo> {
 public:
  Counter() : ObjectBase(kInterfaces) { ++g_liveObjects; }
  ~Counter() override { --g_liveObjects; }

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
    // S_FALSE is still a success code, so callers must compare with S_OK and not merely test for
    // failure.
    return iid == IID_ICounter ? S_OK : S_FALSE;
  }

 private:
  static constexpr Entry kInterfaces[] = {
      Gives<ICounter>(IID_IUnknown),
      Gives<ICounter>(IID_ICounter),
      Gives<ISupportErrorInfo>(IID_ISupportErrorInfo),
  };
  int32_t total_ = 0;
};

int LiveObjects() { return g_liveObjects; }

const ServerClass kClasses[] = {
    {CLSID_Counter, "Counter Class", kCounterProgId, kCounterIndependentProgId,
     []() -> IUnknown* {
       auto* counter = new Counter;
       counter->AddRef();
       // Counter has two IUnknown bases, so the conversion must name one; ICounter is also the
       // branch its table uses for IID_IUnknown.
       return static_cast<ICounter*>(counter);
     }},
};

// Must stay below kClasses: globals in one file are initialized in order, and the server is
// constructed from that table.
InprocServer g_server(kClasses, &LiveObjects);

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Com::Testing

// Has to be in this file, since g_server sits in an unnamed namespace.
VELDRA_INPROC_SERVER_EXPORTS(QUARLO::Veldra::Platform::Com::Testing::g_server)

extern "C" __attribute__((visibility("default"))) int TestServerLiveObjects() {
  return QUARLO::Veldra::Platform::Com::Testing::g_liveObjects;
}
