// The common part of a COM-lite object: its reference count and QueryInterface over a table of
// the interfaces it gives. Thread-safety: references from any thread; the object deletes itself
// when its last reference goes, so it is only ever made with new.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace QUARLO::Veldra::Platform::Com {

// Base of an object that implements Interfaces (each an interface derived from IUnknown). Being
// below every one of them, its AddRef, Release and QueryInterface answer for all of them.
template <typename... Interfaces>
class ObjectBase : public Interfaces... {
 public:
  // One row of an object's interface table: asking for iid gives the object as one interface.
  struct Entry {
    IID iid;
    void* (*as)(ObjectBase* self);
  };
  // The row that gives the object as interface I (one of Interfaces, or a base of one) for iid.
  template <typename I>
  static constexpr Entry Gives(const IID& iid) {
    return Entry{iid, [](ObjectBase* self) -> void* { return static_cast<I*>(self); }};
  }

  ObjectBase(const ObjectBase&) = delete;
  ObjectBase& operator=(const ObjectBase&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    for (const Entry& row : interfaces_) {
      if (row.iid == iid) {
        *object = row.as(this);
        AddRef();
        return S_OK;
      }
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // The table outlives the object (a static array of the class); its IID_IUnknown row decides the
  // one pointer that stands for the object. The count starts at 0: the maker adds the first.
  explicit ObjectBase(std::span<const Entry> interfaces) : interfaces_(interfaces) {}
  virtual ~ObjectBase() = default;

 private:
  std::span<const Entry> interfaces_;
  std::atomic<uint32_t> refs_{0};
};

}  // namespace QUARLO::Veldra::Platform::Com
