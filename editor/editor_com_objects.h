// The COM side of the editor's creatable classes: one object a class, made by the class factory
// of the editor's server module under the class's ProgID, holding the class's C++ object. A host
// asks it for IEditoraObject (or for the class's interface id, derived from the interface name)
// and reaches the C++ object through Instance.
// Thread-safety: references from any thread; the object it holds is used by one thread at a time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/object_base.h"
#include "platform/com/unknown.h"

namespace Editora {

inline constexpr QUARLO::Veldra::Platform::Com::IID IID_IEditoraObject =
    QUARLO::Veldra::Platform::Com::GuidLiteral("{3D8F2A61-9C47-4E05-B1D2-7A6E0C94F583}");

class IEditoraObject : public QUARLO::Veldra::Platform::Com::IUnknown {
 public:
  // The class name ("ServiceBuilder").
  [[nodiscard]] virtual const std::string& ClassName() const = 0;
  // The C++ object (of the class named), shared with the caller.
  [[nodiscard]] virtual std::shared_ptr<void> Instance() const = 0;

 protected:
  ~IEditoraObject() = default;
};

// The interface id of a class's dual interface "I<ClassName>": a name-based (MD5) id of
// "Editora.I<ClassName>", the same on every machine.
[[nodiscard]] QUARLO::Veldra::Platform::Com::IID ClassInterfaceId(const std::string& className);

// A new object of the class (one reference held by the caller); null for a class this library
// does not make. The command handler has a COM class of its own.
[[nodiscard]] IEditoraObject* NewEditoraObject(const std::string& className);

// The C++ object of a COM object of the editor's class `className`, as T; null for another
// object or class.
template <typename T>
std::shared_ptr<T> EditoraInstance(QUARLO::Veldra::Platform::Com::IUnknown* object,
                                   const std::string& className) {
  if (object == nullptr) return nullptr;
  QUARLO::Veldra::Platform::Com::ComPtr<IEditoraObject> editor;
  if (object->QueryInterface(IID_IEditoraObject, editor.PutVoid()) != 0 || !editor) return nullptr;
  if (editor->ClassName() != className) return nullptr;
  return std::static_pointer_cast<T>(editor->Instance());
}

// True when NewEditoraObject makes objects of the class.
[[nodiscard]] bool IsEditoraClassAvailable(const std::string& className);

// The number of editor COM objects alive in this process.
[[nodiscard]] int LiveEditoraObjects();

}  // namespace Editora
