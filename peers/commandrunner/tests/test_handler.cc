// A command handler server for the runner's tests (ProgID "VeldraTest.CommandHandler"):
// "Echo" reports its Text argument, "Progress" reports 25 and 75 percent, "Publish" and "Fetch"
// share an object through the environment, "Fail" fails with a status, "Crash" throws, "Sleep"
// waits to be ended.
#include "peers/commandrunner/tests/test_handler.h"

#include <atomic>
#include <chrono>
#include <pugixml.hpp>
#include <stdexcept>
#include <thread>

#include "outside/ambrel/command_handler.h"
#include "outside/ambrel/reporter.h"
#include "platform/com/inproc_server.h"
#include "platform/com/runtime.h"

namespace QUARLO::Veldra::CommandRunner::Testing {
namespace {

namespace Com = Platform::Com;
std::atomic<int> g_live{0};

// Counts its own references, starting at zero, and deletes itself on the last Release.
// ExecuteCommand leaves its outcome in the result flag and status_, which get_Status hands out
// afterwards. The environment must be set before Progress, Publish or Fetch can succeed.
class Handler final : public Global::ICommandHandler {
 public:
  Handler() { ++g_live; }
  ~Handler() { --g_live; }
  Com::HRESULT QueryInterface(const Com::IID& iid, void** object) override {
    if (object == nullptr) return Com::E_POINTER;
    if (iid == Com::IID_IUnknown || iid == Global::IID_ICommandHandler) {
      *object = static_cast<Global::ICommandHandler*>(this);
      // The pointer handed out carries a reference that the caller must release.
      AddRef();
      return Com::S_OK;
    }
    *object = nullptr;
    return Com::E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++refs_; }
  uint32_t Release() override {
    // Keeps the decremented value in a local, since refs_ must not be read once the object is
    // deleted.
    const uint32_t left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  // Picks the action by the command's name. A command that fails still returns S_OK, so the caller
  // has to look at the result flag; it is false until a branch sets it, which makes every early
  // return a failure.
  Com::HRESULT ExecuteCommand(const Com::BSTR& commandXml, Com::VARIANT_BOOL* result) override {
    if (result == nullptr) return Com::E_POINTER;
    *result = Com::VARIANT_FALSE;
    // Drops the text of an earlier command, so that get_Status speaks of this one alone.
    status_.clear();
    pugi::xml_document document;
    if (!document.load_string(commandXml.c_str())) {
      status_ = "bad command xml";
      return Com::S_OK;
    }
    // In pugixml a missing node gives an empty node and empty text, so absent elements need no
    // checks here.
    const pugi::xml_node command = document.child("Command");
    const std::string name = command.child_value("Name");
    const pugi::xml_node arguments = command.child("Arguments");
    Com::ComPtr<Global::ICommandEnvironment> environment;
    // Asked for at each command; the branches that need the environment test the pointer and
    // otherwise end with a false result and no status.
    if (environment_) (void)environment_.As(Global::IID_ICommandEnvironment, &environment);
    if (name == "Echo") {
      Global::GetGlobalReporter()->ReportText("TestHandler", arguments.child_value("Text"));
      *result = Com::VARIANT_TRUE;
    } else if (name == "Progress") {
      if (!environment) return Com::S_OK;
      environment->UpdateCommandProgress(25);
      environment->UpdateCommandProgress(75);
      *result = Com::VARIANT_TRUE;
    } else if (name == "Publish") {
      if (!environment) return Com::S_OK;
      // The handler itself is the shared object; Fetch with the same key only asks whether
      // something is there.
      environment->AddGlobalObject(arguments.child_value("Key"), this);
      *result = Com::VARIANT_TRUE;
    } else if (name == "Fetch") {
      if (!environment) return Com::S_OK;
      Com::ComPtr<Com::IUnknown> shared;
      const bool found =
          environment->GetGlobalObject(arguments.child_value("Key"), shared.Put()) == Com::S_OK;
      Global::GetGlobalReporter()->ReportText("TestHandler", found ? "found" : "missing");
      *result = found ? Com::VARIANT_TRUE : Com::VARIANT_FALSE;
    } else if (name == "Fail") {
      status_ = std::string("failing on purpose: ") + arguments.child_value("Why");
    } else if (name == "Sleep") {
      // Runs until the runner is ended from outside (bounded to one minute).
      for (int i = 0; i < 1200; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      *result = Com::VARIANT_TRUE;
    } else if (name == "Crash") {
      throw std::runtime_error("crash");
    } else {
      status_ = "unknown command " + name;
    }
    return Com::S_OK;
  }
  Com::HRESULT get_Status(Com::BSTR* status) override {
    if (status == nullptr) return Com::E_POINTER;
    *status = status_;
    return Com::S_OK;
  }
  Com::HRESULT put_CommandEnvironment(Com::IUnknown* environment) override {
    environment_ = Com::ComPtr<Com::IUnknown>(environment);
    return Com::S_OK;
  }

 private:
  std::atomic<uint32_t> refs_{0};
  std::string status_;
  Com::ComPtr<Com::IUnknown> environment_;
};

// Lets the server see whether handlers it made are still alive.
int LiveObjects() { return g_live; }

const Com::ServerClass kClasses[] = {
    {CLSID_TestCommandHandler, "Test Command Handler", std::string(kTestHandlerProgId) + ".1",
     kTestHandlerProgId,
     []() -> Com::IUnknown* {
       auto* handler = new Handler;
       // Takes the caller's reference. With the count left at zero, the first AddRef and Release
       // pair would delete the handler.
       handler->AddRef();
       return static_cast<Global::ICommandHandler*>(handler);
     }},
};

// Stays below kClasses, because objects in one source file are initialised in the order of their
// definitions.
Com::InprocServer g_server(kClasses, &LiveObjects);

}  // namespace
}  // namespace QUARLO::Veldra::CommandRunner::Testing

VELDRA_INPROC_SERVER_EXPORTS(QUARLO::Veldra::CommandRunner::Testing::g_server)
