// The in-process server module of the editor: hands out the class objects of the editor's
// COM-visible classes (the command handler, the client tester and every class of
// EditorClasses() this library makes) and registers them under their ProgIDs, with the derived
// interface ids of their dual interfaces.
#include <array>
#include <utility>
#include <vector>

#include "editor/client_tester.h"
#include "editor/editor_com_objects.h"
#include "editor/service_editor_cmd_handler.h"
#include "editor/service_editor_workspace.h"
#include "platform/com/inproc_server.h"
#include "platform/registry/registry.h"

namespace Editora {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;
namespace Reg = QUARLO::Veldra::Platform::Registry;

int LiveObjects() {
  return ServiceEditorCmdHandler::LiveCount() + ClientTester::LiveCount() + LiveEditoraObjects();
}

template <typename Handler>
Com::ServerClass ClassOf(const Com::CLSID& clsid) {
  return {clsid, Handler::kTypeName, std::string(Handler::kProgId) + ".1", Handler::kProgId,
          []() -> Com::IUnknown* { return Handler::Create(); }};
}

// One factory function per class of EditorClasses() (a plain function, as the server needs).
template <size_t Index>
Com::IUnknown* MakeClass() {
  return NewEditoraObject(EditorClasses()[Index].className);
}
template <size_t... Index>
constexpr auto MakersOf(std::index_sequence<Index...>) {
  return std::array<Com::IUnknown* (*)(), sizeof...(Index)>{&MakeClass<Index>...};
}
constexpr size_t kMaxClasses = 16;
constexpr auto kMakers = MakersOf(std::make_index_sequence<kMaxClasses>());

// The classes of the module: the two handlers with their own objects, then every editor class
// this library makes (a class whose object cannot be made is not registered).
std::vector<Com::ServerClass> Classes() {
  std::vector<Com::ServerClass> classes = {
      ClassOf<ServiceEditorCmdHandler>(CLSID_ServiceEditorCmdHandler),
      ClassOf<ClientTester>(CLSID_ClientTester),
  };
  const std::vector<EditorClassInfo>& editor = EditorClasses();
  for (size_t i = 0; i < editor.size() && i < kMaxClasses; ++i) {
    if (std::string(editor[i].className) == "ServiceEditorCmdHandler") continue;
    if (!IsEditoraClassAvailable(editor[i].className)) continue;
    Com::CLSID clsid{};
    if (!Com::ParseGuid(editor[i].classId, &clsid)) continue;
    classes.push_back({clsid, std::string("Editora.") + editor[i].className,
                       std::string(editor[i].progId) + ".1", editor[i].progId, kMakers[i]});
  }
  return classes;
}

const std::vector<Com::ServerClass>& ServerClasses() {
  static const std::vector<Com::ServerClass> classes = Classes();
  return classes;
}

// "Interface\{iid}" = "I<Class>" for the dual interface of every registered editor class.
Com::HRESULT RegisterInterfaces() {
  for (const EditorClassInfo& info : EditorClasses()) {
    if (!IsEditoraClassAvailable(info.className)) continue;
    Reg::RegistryKey key;
    if (Reg::RegistryKey::Create(Reg::RootKey::kClassesRoot,
                                 "Interface\\" + Com::FormatGuid(ClassInterfaceId(info.className)),
                                 &key) != Reg::kSuccess ||
        key.SetValue("", Reg::Value::String(std::string("I") + info.className)) != Reg::kSuccess) {
      return Com::SELFREG_E_CLASS;
    }
  }
  return Com::S_OK;
}

void UnregisterInterfaces() {
  Reg::RegistryKey root;
  if (Reg::RegistryKey::Open(Reg::RootKey::kClassesRoot, "Interface", Reg::Access::kWrite, &root) !=
      Reg::kSuccess) {
    return;
  }
  for (const EditorClassInfo& info : EditorClasses()) {
    (void)root.DeleteSubKey(Com::FormatGuid(ClassInterfaceId(info.className)));
  }
}

Com::InprocServer g_server(ServerClasses(), &LiveObjects,
                           {&RegisterInterfaces, &UnregisterInterfaces});

}  // namespace
}  // namespace Editora

VELDRA_INPROC_SERVER_EXPORTS(Editora::g_server)
