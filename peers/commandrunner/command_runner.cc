/*
 * Parses the runner's command line, turns an XML script into a list of commands and executes them
 * one after another through COM handlers. RunScript has ReadScript check the whole script before
 * it enters COM, so a malformed script runs none of its commands. The handlers of one run share a
 * single environment object, in which a command can leave objects for later ones and through which
 * it reports progress. Log lines come from the run itself and from a sink hooked into the global
 * reporter. COM is left last, after the environment is released and the sink removed.
 */
#include "peers/commandrunner/command_runner.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "outside/ambrel/command_handler.h"
#include "outside/ambrel/reporter.h"
#include "platform/base/os_path.h"
#include "platform/com/object_base.h"
#include "platform/com/runtime.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::CommandRunner {

namespace {

namespace Com = Platform::Com;
using Com::HRESULT;
using GeneralUtilityLib::chopSpaces;
using GeneralUtilityLib::StringUtility;

// The environment handed to every handler: shared objects by name and progress.
class CommandEnvironment final : public Com::ObjectBase<Global::ICommandEnvironment> {
 public:
  explicit CommandEnvironment(std::function<void(double)> progress)
      : ObjectBase(kInterfaces), progress_(std::move(progress)) {}

  // A null object removes the name and a known name gets its object replaced, so the map never
  // holds a null pointer and GetGlobalObject can call AddRef without a test.
  HRESULT AddGlobalObject(const Com::BSTR& name, Com::IUnknown* object) override {
    if (object == nullptr) {
      objects_.erase(name);
    } else {
      objects_[name] = Com::ComPtr<Com::IUnknown>(object);
    }
    return Com::S_OK;
  }
  // An unknown name gives S_FALSE, which COM counts as success, with *object set to null, so
  // callers have to test the pointer as well as the result. A found object comes with a reference
  // of its own, which the caller must release.
  HRESULT GetGlobalObject(const Com::BSTR& name, Com::IUnknown** object) override {
    if (object == nullptr) return Com::E_POINTER;
    *object = nullptr;
    const auto found = objects_.find(name);
    if (found == objects_.end()) return Com::S_FALSE;
    *object = found->second.Get();
    (*object)->AddRef();
    return Com::S_OK;
  }
  HRESULT UpdateCommandProgress(double progress) override {
    if (progress_) progress_(progress);
    return Com::S_OK;
  }

 private:
  ~CommandEnvironment() override = default;
  static constexpr Entry kInterfaces[] = {
      Gives<Global::ICommandEnvironment>(Com::IID_IUnknown),
      Gives<Global::ICommandEnvironment>(Global::IID_ICommandEnvironment),
  };
  std::function<void(double)> progress_;
  std::map<std::string, Com::ComPtr<Com::IUnknown>> objects_;
};

// Lines reported by handlers in this process go to the log as well.
class LogSink final : public Global::IReporterSink {
 public:
  explicit LogSink(const std::function<void(const std::string&)>& log) : log_(log) {}
  void Log(const char* line) override {
    if (line != nullptr && log_) log_(line);
  }

 private:
  // Held by reference, so the callable must outlive the sink; RunScript passes its own parameter,
  // which does.
  const std::function<void(const std::string&)>& log_;
};

// Returns the text between the first two characters and the first '=': "--ExitOnError=True" gives
// "ExitOnError". The caller must have checked for the leading "--", because substr(2) throws on a
// shorter text.
std::string OptionName(const std::string& argument) {
  std::string name = argument.substr(2);
  const size_t eq = name.find('=');
  return eq == std::string::npos ? name : name.substr(0, eq);
}

}  // namespace

bool ParseCommandLine(const std::vector<std::string>& arguments, RunnerOptions* options,
                      std::string* error) {
  // Filled apart from the caller's options and copied over only at the end, so a failure leaves
  // *options as it was.
  RunnerOptions parsed;
  for (const std::string& argument : arguments) {
    if (argument.rfind("--", 0) == 0) {
      const size_t eq = argument.find('=');
      if (eq == std::string::npos) {
        if (error) *error = "The option '" + argument + "' has no value.";
        return false;
      }
      const std::string name = OptionName(argument);
      // The split is at the first '=', so a value may hold further ones: "--_LogPipeName_=a=b"
      // gives "a=b".
      const std::string value = argument.substr(eq + 1);
      if (StringUtility::isEqualString(name, "_PipeSinkActive_", true)) {
        parsed.pipeSinkActive = StringUtility::toBoolean(value, false);
      } else if (StringUtility::isEqualString(name, "_LogPipeName_", true)) {
        parsed.logPipeName = value;
      } else if (StringUtility::isEqualString(name, "_ProgressPipeName_", true)) {
        parsed.progressPipeName = value;
      } else if (StringUtility::isEqualString(name, "ExitOnError", true)) {
        parsed.exitOnError = StringUtility::toBoolean(value, false);
      }
    } else if (parsed.scriptPath.empty()) {
      parsed.scriptPath = argument;
    } else {
      if (error) *error = "More than one script named: '" + argument + "'.";
      return false;
    }
  }
  // The chopped copy serves only this test; the stored path keeps its text as given.
  if (chopSpaces(parsed.scriptPath).empty()) {
    if (error) *error = "No command script named.";
    return false;
  }
  *options = parsed;
  return true;
}

bool ReadScript(const std::string& scriptXml, std::vector<ScriptCommand>* commands,
                std::string* error) {
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(
      scriptXml.data(), scriptXml.size(), pugi::parse_default & ~pugi::parse_doctype);
  if (!parsed) {
    if (error) *error = std::string("The script is not valid XML: ") + parsed.description();
    return false;
  }
  const pugi::xml_node list = document.child("Veldra").child("VelxCommand");
  if (!list) {
    if (error) *error = "The script has no 'Veldra/VelxCommand' element.";
    return false;
  }
  // Gathered apart from *commands, so one incomplete command rejects the whole script and leaves
  // the caller's list alone. A script without Command elements is valid and gives an empty list.
  std::vector<ScriptCommand> read;
  int index = 0;
  for (pugi::xml_node command : list.children("Command")) {
    ++index;
    ScriptCommand c;
    c.handler = chopSpaces(command.child_value("Handler"));
    c.name = chopSpaces(command.child_value("Name"));
    c.description = chopSpaces(command.child_value("Description"));
    // child_value gives an empty string for a missing child, so an absent element and an empty one
    // fail alike.
    if (c.handler.empty() || c.name.empty()) {
      if (error) *error = "Command " + std::to_string(index) + " has no handler or no name.";
      return false;
    }
    // Raw format adds no indentation or line breaks. The handler gets the whole Command element,
    // Handler and Name included.
    std::ostringstream markup;
    command.print(markup, "", pugi::format_raw);
    c.commandXml = markup.str();
    read.push_back(std::move(c));
  }
  *commands = std::move(read);
  return true;
}

namespace {

// Fault injection for tests: with VELDRA_BUILD_STOP_AT naming a command, the runner stops itself
// (SIGSTOP) as that command begins, the first time, so that a test can end it there (SIGKILL) as
// a power cut or a kill would, without timing.
void StopIfAsked(const std::string& name, const std::function<void(const std::string&)>& log) {
  static bool stopped = false;
  const char* at = std::getenv("VELDRA_BUILD_STOP_AT");
  if (stopped || at == nullptr || name != at) return;
  // Set before the signal, so once the process is continued, a later command of the same name runs
  // without stopping.
  stopped = true;
  log("Stopped at command '" + name + "' (VELDRA_BUILD_STOP_AT).");
  (void)std::raise(SIGSTOP);
}

}  // namespace

int RunScript(const RunnerOptions& options, const std::function<void(const std::string&)>& log,
              const std::function<void(double)>& progress, const CommandObserver& observer) {
  std::ifstream in(Platform::ToOsPath(options.scriptPath), std::ios::binary);
  if (!in) {
    log("Could not open the command script '" + options.scriptPath + "'.");
    return kExitBadScript;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::vector<ScriptCommand> commands;
  std::string error;
  if (!ReadScript(text.str(), &commands, &error)) {
    log("The command script '" + options.scriptPath + "' is not valid. " + error);
    return kExitBadScript;
  }

  // The returns above have nothing to undo. Past a successful call here, a new early return would
  // skip RemoveSink and CoUninitialize, so failures leave the loop by break instead.
  const Com::HRESULT init = Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED);
  if (Com::Failed(init)) {
    log("Could not initialise COM.");
    return kExitComFailed;
  }
  LogSink sink(log);
  Global::IReporter* reporter = Global::GetGlobalReporter();
  const bool sinkAdded = reporter->AddSink(&sink) == 1;

  // Keeps the code of the latest failure: a handler that cannot be created (-3) followed by a
  // command that fails (-1) ends in -1, and later successes do not reset it.
  int exitCode = kExitSuccess;
  {
    // The enclosing braces end this pointer's life before CoUninitialize, so the environment
    // reference is dropped while COM is still entered.
    Com::ComPtr<CommandEnvironment> environment(new CommandEnvironment(progress));
    int number = 0;
    for (const ScriptCommand& command : commands) {
      ++number;
      log("Executing command " + std::to_string(number) + " '" + command.name + "'" +
          (command.description.empty() ? std::string() : ": " + command.description));
      StopIfAsked(command.name, log);
      if (observer) observer(number, &command);
      // Every way out of this command's turn tells the observer that it ended.
      struct Ended {
        const CommandObserver& observer;
        int number;
        ~Ended() {
          if (observer) observer(number, nullptr);
        }
      } ended{observer, number};
      // The handler pointer is declared after `ended` and so destroyed before it: the handler is
      // released first, then the observer hears that the command ended, also on break and
      // continue.
      Com::CLSID clsid;
      Com::ComPtr<Global::ICommandHandler> handler;
      Com::HRESULT hr = Com::CLSIDFromProgID(command.handler, &clsid);
      if (Com::Succeeded(hr)) {
        hr = Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_INPROC_SERVER,
                                   Global::IID_ICommandHandler, handler.PutVoid());
      }
      if (Com::Failed(hr) || !handler) {
        std::string reason = Com::CoLastErrorText();
        if (reason.empty()) reason = Com::HResultText(hr);
        log("Could not create the command handler '" + command.handler + "'. " + reason);
        exitCode = kExitHandlerNotCreated;
        if (options.exitOnError) break;
        continue;
      }
      // Starts as false, so a handler that returns a success code without setting the result
      // counts as failed.
      Com::VARIANT_BOOL result = Com::VARIANT_FALSE;
      try {
        (void)handler->put_CommandEnvironment(environment.Get());
        hr = handler->ExecuteCommand(command.commandXml, &result);
      } catch (...) {
        // An exception becomes an ordinary failure, so the status is still logged and the run can
        // go on. The result is reset because the handler may have set it before throwing.
        hr = Com::E_UNEXPECTED;
        result = Com::VARIANT_FALSE;
      }
      if (Com::Failed(hr) || result == Com::VARIANT_FALSE) {
        // Read before the environment is taken away below. A handler that throws here only costs
        // the status text, not the failure line.
        Com::BSTR status;
        try {
          (void)handler->get_Status(&status);
        } catch (...) {
        }
        log("Command '" + command.name + "' failed." +
            (status.empty() ? std::string() : "\n" + status));
        exitCode = kExitCommandFailed;
        try {
          (void)handler->put_CommandEnvironment(nullptr);
        } catch (...) {
        }
        if (options.exitOnError) break;
        continue;
      }
      // Detaches the handler from the shared environment, as the failure path does. An exception
      // here is dropped, so a command that has succeeded stays a success.
      try {
        (void)handler->put_CommandEnvironment(nullptr);
      } catch (...) {
      }
      log("Command '" + command.name + "' done.");
    }
  }
  if (sinkAdded) reporter->RemoveSink(&sink);
  Com::CoUninitialize();
  return exitCode;
}

}  // namespace QUARLO::Veldra::CommandRunner
