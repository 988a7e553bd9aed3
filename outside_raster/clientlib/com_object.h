// The base of the client library's objects: COM-lite reference counting and interface table, and
// the library's count of live objects. Thread-safe counters; each object is otherwise used by one
// thread.
#pragma once

#include <span>

#include "platform/com/object_base.h"

namespace QUARLO::Veldra::ClientLib {

void ObjectCreated();
void ObjectDestroyed();

template <typename... Interfaces>
class LibraryObject : public Platform::Com::ObjectBase<Interfaces...> {
  using Base = Platform::Com::ObjectBase<Interfaces...>;

 protected:
  explicit LibraryObject(std::span<const typename Base::Entry> interfaces) : Base(interfaces) {
    ObjectCreated();
  }
  ~LibraryObject() override { ObjectDestroyed(); }
};

}  // namespace QUARLO::Veldra::ClientLib
