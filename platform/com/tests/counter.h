// The interface of the runtime tests' in-process server (a counter object).
// Thread-safety: the test object is used by one thread.
#pragma once

#include "platform/com/unknown.h"
#include "platform/com/variant.h"

namespace QUARLO::Veldra::Platform::Com::Testing {

inline constexpr CLSID CLSID_Counter = GuidLiteral("{6E1B3C52-0D7A-4F0B-9C39-2E51A7D4C801}");
inline constexpr IID IID_ICounter = GuidLiteral("{6E1B3C52-0D7A-4F0B-9C39-2E51A7D4C802}");
inline constexpr const char* kCounterProgId = "VeldraTest.Counter.1";
inline constexpr const char* kCounterIndependentProgId = "VeldraTest.Counter";

class ICounter : public IUnknown {
 public:
  virtual HRESULT Add(int32_t amount) = 0;
  virtual HRESULT get_Total(int32_t* total) = 0;
  virtual HRESULT get_Name(BSTR* name) = 0;

 protected:
  ~ICounter() = default;
};

}  // namespace QUARLO::Veldra::Platform::Com::Testing
