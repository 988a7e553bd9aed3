/*
 * Creates editor objects by class name and wraps them in reference-counted COM objects. A name is
 * looked up in a fixed table of makers, the maker's instance is held through a shared_ptr<void>,
 * and the wrapper answers for an interface id computed from the same name. An atomic counter
 * follows the wrappers from construction to destruction.
 */
#include "editor/editor_com_objects.h"

#include <atomic>
#include <functional>
#include <map>

#include "editor/grid_generator.h"
#include "editor/mosaic_manager.h"
#include "editor/optimizer.h"
#include "editor/raster_editor.h"
#include "editor/service_builder.h"
#include "editor/service_editor_workspace.h"
#include "editor/validator.h"
#include "platform/crypto/crypto.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"

namespace Editora {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;

std::atomic<int> g_live{0};

// The marker objects of the classes of static functions.
class SelvUtilityObject : public ISelvUtility {};
class ServiceEditorUtilityObject {};

class EditoraObject final : public Com::ObjectBase<IEditoraObject> {
 public:
  // The base is constructed before rows_, so it is given a view of the array and the body fills
  // the entries afterwards. Adding an interface means enlarging rows_ as well.
  EditoraObject(std::string className, std::shared_ptr<void> instance)
      : ObjectBase(std::span<const Entry>(rows_)),
        className_(std::move(className)),
        instance_(std::move(instance)) {
    rows_[0] = Gives<IEditoraObject>(Com::IID_IUnknown);
    rows_[1] = Gives<IEditoraObject>(IID_IEditoraObject);
    rows_[2] = Gives<IEditoraObject>(ClassInterfaceId(className_));
    ++g_live;
  }
  [[nodiscard]] const std::string& ClassName() const override { return className_; }
  [[nodiscard]] std::shared_ptr<void> Instance() const override { return instance_; }

 private:
  // Private, so the object cannot live on the stack or be deleted from outside; its lifetime
  // follows the reference count.
  ~EditoraObject() override { --g_live; }
  Entry rows_[3];
  std::string className_;
  std::shared_ptr<void> instance_;
};

const std::map<std::string, std::function<std::shared_ptr<void>()>>& Makers() {
  // Built on first use, with initialisation that C++ makes thread-safe. The shared_ptr<void> keeps
  // the deleter of the concrete type, so instances are destroyed correctly despite the erased
  // type.
  static const std::map<std::string, std::function<std::shared_ptr<void>()>> makers = {
      {"ServiceEditorWorkspace",
       [] { return std::shared_ptr<void>(ServiceEditorWorkspace::Create()); }},
      {"ImageService", [] { return std::shared_ptr<void>(std::make_shared<ImageService>()); }},
      {"RasterEditor", [] { return std::shared_ptr<void>(std::make_shared<RasterEditor>()); }},
      {"Validator", [] { return std::shared_ptr<void>(std::make_shared<Validator>()); }},
      {"DefaultVelxDefGroupLayer",
       [] { return std::shared_ptr<void>(CreateWorkspaceGroupLayer()); }},
      {"SelvUtility", [] { return std::shared_ptr<void>(std::make_shared<SelvUtilityObject>()); }},
      {"ServiceEditorUtility",
       [] { return std::shared_ptr<void>(std::make_shared<ServiceEditorUtilityObject>()); }},
      {"Optimizer", [] { return std::shared_ptr<void>(std::make_shared<Optimizer>()); }},
      {"ServiceBuilder", [] { return std::shared_ptr<void>(std::make_shared<ServiceBuilder>()); }},
      {"MosaicManager", [] { return std::shared_ptr<void>(std::make_shared<MosaicManager>()); }},
      {"GridGenerator", [] { return std::shared_ptr<void>(std::make_shared<GridGenerator>()); }},
  };
  return makers;
}

}  // namespace

// The id depends on the name alone, so it is the same in each run; changing the prefix or a class
// name changes the id clients ask for. A failed digest gives the all-zero id.
Com::IID ClassInterfaceId(const std::string& className) {
  const std::string name = "Editora.I" + className;
  Com::IID id{};
  const auto digest = QUARLO::Veldra::Platform::Crypto::Md5(name.data(), name.size());
  if (!digest) return id;
  const auto& d = *digest;
  // Digest bytes are taken most significant first: 12 34 56 78 in hex gives 0x12345678 on any byte
  // order.
  id.Data1 = (uint32_t{d[0]} << 24) | (uint32_t{d[1]} << 16) | (uint32_t{d[2]} << 8) | d[3];
  id.Data2 = static_cast<uint16_t>((d[4] << 8) | d[5]);
  // Version 3 (name-based, MD5) and the RFC 4122 variant.
  id.Data3 = static_cast<uint16_t>((((d[6] & 0x0F) | 0x30) << 8) | d[7]);
  // The top two bits are forced to binary 10, so a byte 0xFF becomes 0xBF.
  id.Data4[0] = static_cast<uint8_t>((d[8] & 0x3F) | 0x80);
  for (int i = 1; i < 8; ++i) id.Data4[i] = d[8 + i];
  return id;
}

// Names must match exactly, case included; an unknown one gives null. Otherwise the caller
// receives one reference and has to release it.
IEditoraObject* NewEditoraObject(const std::string& className) {
  const auto found = Makers().find(className);
  if (found == Makers().end()) return nullptr;
  auto* object = new EditoraObject(className, found->second());
  object->AddRef();
  return object;
}

// Looks the name up without creating an instance, so the live count does not change.
bool IsEditoraClassAvailable(const std::string& className) {
  return Makers().count(className) != 0;
}

int LiveEditoraObjects() { return g_live; }

}  // namespace Editora
