// The in-process server module of the editor: hands out the command handler's class object and
// registers its ProgID (and the client tester's), so that the command runner can create the handler
// by name.
#include "editor/client_tester.h"
#include "editor/service_editor_cmd_handler.h"
#include "platform/com/inproc_server.h"

namespace Editora {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;

int LiveObjects() { return ServiceEditorCmdHandler::LiveCount() + ClientTester::LiveCount(); }

template <typename Handler>
Com::ServerClass ClassOf(const Com::CLSID& clsid) {
  return {clsid, Handler::kTypeName, std::string(Handler::kProgId) + ".1", Handler::kProgId,
          []() -> Com::IUnknown* { return Handler::Create(); }};
}

const Com::ServerClass kClasses[] = {
    ClassOf<ServiceEditorCmdHandler>(CLSID_ServiceEditorCmdHandler),
    ClassOf<ClientTester>(CLSID_ClientTester),
};

Com::InprocServer g_server(kClasses, &LiveObjects);

}  // namespace
}  // namespace Editora

VELDRA_INPROC_SERVER_EXPORTS(Editora::g_server)
