// Command scripts of the editor: compile and derived image scripts, the runner's command line.
// Not thread-safe: one runner process per owner and thread; the pump may end the running runner.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "editor/derived_image_definition.h"
#include "platform/process/process.h"
#include "servicemodel/general_utility.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::IStatus;

struct VelxCommandNames {
  static constexpr char Program[] = "VelxCommand.exe";
  static constexpr char PipeSinkActive[] = "_PipeSinkActive_";
  static constexpr char LogPipeName[] = "_LogPipeName_";
  static constexpr char ProgressPipeName[] = "_ProgressPipeName_";
  static constexpr char ProgressPipeSuffix[] = ".Progress";
  static constexpr char ExitOnError[] = "ExitOnError";
  static constexpr char CompileTemplateKey[] = "ServiceBuilder.Compile.VelxCmd";
  static constexpr char DerivedImageTemplateKey[] = "ServiceBuilder.DerivedImageGenerator.VelxCmd";
  static constexpr char CommandLineKey[] = "ServiceBuilder.VelxCommandExe.CommandLine";
};

class VelxCommandScript {
 public:
  // The script text of a template of the message table with {0} and {1} filled. The values are
  // XML-escaped, so a path holding markup characters stays one text of the script.
  [[nodiscard]] static std::string Compose(const std::string& templateKey,
                                           const std::string& value0, const std::string& value1);
  // Writes the composed script to the path (its folder created when missing); false with an item
  // (0x2015 for the folder, 0x20FF for the write) in the status.
  static bool Write(const std::string& templateKey, const std::string& value0,
                    const std::string& value1, const std::string& scriptPath, IStatus* status);
  // The runner's argument vector (no shell): the script path, then the four options.
  [[nodiscard]] static std::vector<std::string> Arguments(const std::string& scriptPath,
                                                          const std::string& logPipeName);
  // The same as one command line text, formatted as the message table gives it (for the log).
  [[nodiscard]] static std::string CommandLine(const std::string& scriptPath,
                                               const std::string& logPipeName);
};

// One runner process at a time: started, waited for (a pump callback every 500 ms), judged by
// its exit code (below 0 = failure).
class VelxCommandProcess {
 public:
  VelxCommandProcess();
  ~VelxCommandProcess();
  VelxCommandProcess(const VelxCommandProcess&) = delete;
  VelxCommandProcess& operator=(const VelxCommandProcess&) = delete;

  // Runs the script and waits for the runner. A runner that cannot be started appends 0x2016
  // "ServiceBuilder.VelxCmdFailed" (the error text as details) and then (secondId, the text of
  // secondKey), and gives false; an exit code below 0 gives false without an item; else true.
  // The program is "VelxCommand.exe" found through the search path unless `program` is given.
  bool Run(const std::string& scriptPath, const std::string& logPipeName, uint32_t secondId,
           const std::string& secondKey, IStatus* status,
           const std::function<void()>& pump = nullptr);
  // Compiles a service through the runner: writes "CompileService.VelxCmd" into the scripts
  // folder (definition file, compiled file), logs "Compiling the service..." and runs it (a runner
  // that cannot start: 0x2016 and 0x2018).
  bool CompileService(const std::string& scriptsFolder, const std::string& definitionFile,
                      const std::string& compiledFile, const std::string& logPipeName,
                      IStatus* status, const std::function<void()>& pump = nullptr);
  // Generates derived images through the runner: an empty list appends 0x2017 and never starts
  // the runner; else writes "DerivedImageGenerator.VelxCmd" (source, definition path), then the
  // derived image definition (from the service's definition file) and runs the script (a runner
  // that cannot start: 0x2016 and 0x2010). A failed export leaves the script in place.
  bool GenerateDerivedImages(const std::string& scriptsFolder, const std::string& source,
                             const std::string& didefPath, const DerivedImageList& list,
                             const std::string& definitionFile, const std::string& logPipeName,
                             IStatus* status, const std::function<void()>& pump = nullptr,
                             const std::string& rasterSourceField = "RasterSrc");

  // True while a started runner has not exited.
  [[nodiscard]] bool IsProcessRunning();
  // Ends a running runner; true.
  bool EndProcess();
  // The last runner's exit code (0 before any run).
  [[nodiscard]] int32_t LastExitCode() const { return lastExitCode_; }

  // Program override (tests, installs that keep the runner elsewhere).
  void SetProgram(const std::string& program) { program_ = program; }
  // Extra "NAME=VALUE" entries for the runner's environment.
  void SetEnvironment(const std::vector<std::string>& environment) { environment_ = environment; }

 private:
  std::unique_ptr<QUARLO::Veldra::Platform::Process> process_;
  std::string program_ = VelxCommandNames::Program;
  std::vector<std::string> environment_;
  int32_t lastExitCode_ = 0;
};

}  // namespace Editora
