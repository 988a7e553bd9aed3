// veldra-install: the install step of a build. Registers every COM module the system ships (the
// editor's server, Compila, Formulo, the client library) in the registry the process uses, so
// that command scripts and hosts create their objects by ProgID; with --home it also records the
// install folder ("Home"). --unregister removes the registrations again. Named modules alone are
// (un)registered when given (scripts/run registers those a service's build needs).
//   veldra-install [--home=FOLDER] [--lib=FOLDER] [--unregister] [MODULE...]
// The modules are looked for in --lib, by default the "lib" folder beside this program's folder.
// Exit code 0 when every module was (un)registered, 1 otherwise (each failure named on stderr),
// 2 for a bad command line.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/com/runtime.h"
#include "platform/process/module.h"
#include "platform/registry/registry.h"

namespace {

namespace fs = std::filesystem;
namespace Com = QUARLO::Veldra::Platform::Com;
namespace Reg = QUARLO::Veldra::Platform::Registry;

// The modules of the system with COM classes, in registration order: name and file.
struct Module {
  const char* name;
  const char* file;
};
constexpr Module kModules[] = {{"EditoraServer", "EditoraServer.so"},
                               {"Compila", "libCompila.so"},
                               {"Formulo", "Formulo.so"},
                               {"VeldraClientLib", "VeldraClientLib.so"}};

constexpr char kUsage[] =
    "usage: veldra-install [--home=FOLDER] [--lib=FOLDER] [--unregister] [MODULE...]\n"
    "       veldra-install --help\n"
    "Registers every COM module of the build (the editor's server, Compila, Formulo, the client\n"
    "library) in the registry this process uses (VELDRA_REGISTRY), so that command scripts and\n"
    "hosts create their objects by ProgID.\n"
    "  --home=FOLDER   also records FOLDER as the install folder (\"Home\")\n"
    "  --lib=FOLDER    the folder of the modules; by default \"lib\" beside this program's folder\n"
    "  --unregister    removes the registrations again\n"
    "  MODULE          EditoraServer, Compila, Formulo or VeldraClientLib: only these; all of\n"
    "                  them when none is named\n"
    "Exit codes: 0 every module was (un)registered; 1 a module failed (named on standard error);\n"
    "2 a wrong command line.\n";

std::string DefaultLibFolder() {
  static const char marker = 0;
  const fs::path program(QUARLO::Veldra::Platform::ModulePathOf(&marker));
  return (program.parent_path().parent_path() / "lib").string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string home, lib = DefaultLibFolder();
  bool unregister = false;
  std::vector<std::string> named;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--home=", 0) == 0) {
      home = argument.substr(7);
    } else if (argument.rfind("--lib=", 0) == 0) {
      lib = argument.substr(6);
    } else if (argument == "--unregister") {
      unregister = true;
    } else if (std::any_of(std::begin(kModules), std::end(kModules),
                           [&](const Module& m) { return argument == m.name; })) {
      named.push_back(argument);
    } else if (argument == "--help" || argument == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "veldra-install: unknown argument '%s'\n", argument.c_str());
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  int failures = 0;
  if (!home.empty()) {
    if (home.back() != '/' && home.back() != '\\') home += '/';
    Reg::RegistryKey key;
    if (Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Veldra", &key) !=
            Reg::kSuccess ||
        key.SetValue("Home", Reg::Value::String(home)) != Reg::kSuccess) {
      std::fprintf(stderr, "veldra-install: the install folder could not be recorded\n");
      ++failures;
    }
  }
  for (const Module& module : kModules) {
    if (!named.empty() && std::find(named.begin(), named.end(), module.name) == named.end()) {
      continue;
    }
    const std::string path = (fs::path(lib) / module.file).string();
    const Com::HRESULT hr =
        unregister ? Com::CallDllUnregisterServer(path) : Com::CallDllRegisterServer(path);
    if (Com::Failed(hr)) {
      std::string reason = Com::CoLastErrorText();
      if (reason.empty()) reason = Com::HResultText(hr);
      std::fprintf(stderr, "veldra-install: %s failed for %s: %s\n",
                   unregister ? "unregistering" : "registering", path.c_str(), reason.c_str());
      ++failures;
    } else {
      std::printf("%s %s\n", unregister ? "unregistered" : "registered", path.c_str());
    }
  }
  return failures == 0 ? 0 : 1;
}
