/*
 * Fills script templates, saves them as files and runs them in a separate command runner process
 * that reports through pipes. Compiling a service and generating derived images follow the same
 * path: write the script, log the step, prepare further input if needed, then call Run. Run blocks
 * until the process ends and calls the caller's pump in between. An object holds one process at a
 * time in process_, which Run fills and empties and which EndProcess and the destructor use to
 * stop the runner.
 */
#include "editor/command_script.h"

#include <chrono>
#include <fstream>
#include <thread>

#include "platform/base/os_path.h"
#include "platform/xml/document.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/service_definition.h"
#include "servicemodel/service_editor_utility.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"

namespace Editora {

namespace {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

}  // namespace

// A placeholder that the template lacks is simply not replaced, so a template with one value
// ignores the other. Write takes an empty result as a missing template.
std::string VelxCommandScript::Compose(const std::string& templateKey, const std::string& value0,
                                       const std::string& value1) {
  std::string text = ResMan::GetString(templateKey);
  // Plain insertion (no format specifiers in the templates), values escaped for XML.
  StringUtility::replaceAll(text, "{0}",
                            QUARLO::Veldra::Platform::Xml::EscapeXmlAttributeText(value0));
  StringUtility::replaceAll(text, "{1}",
                            QUARLO::Veldra::Platform::Xml::EscapeXmlAttributeText(value1));
  return text;
}

bool VelxCommandScript::Write(const std::string& templateKey, const std::string& value0,
                              const std::string& value1, const std::string& scriptPath,
                              IStatus* status) {
  return RunGuarded<bool>(status, ServiceBuilderIds::Undefined, "", false, [&] {
    // The folder has to exist first, since opening an output stream does not create it.
    if (!ServiceEditorUtility::CreateFolder(StringUtility::getFolder(scriptPath),
                                            ServiceBuilderIds::CreateDirFailed, status)) {
      return false;
    }
    const std::string text = Compose(templateKey, value0, value1);
    // Checked before the file is opened, because opening truncates it and would destroy a script
    // already there.
    if (text.empty()) throw ApplicationError("No script template '" + templateKey + "'.");
    // Binary mode writes the template's line ends unchanged on every platform.
    std::ofstream out(QUARLO::Veldra::Platform::ToOsPath(scriptPath),
                      std::ios::binary | std::ios::trunc);
    out << text;
    // Closed before the check, so that errors which appear only when buffered text is flushed are
    // also seen.
    out.close();
    if (!out) throw ApplicationError("Could not write the script '" + scriptPath + "'.");
    return true;
  });
}

// Each option is a separate list element, so a script path with spaces needs no quotes here. The
// progress pipe's name is derived from the log pipe's by adding the suffix, and the reading side
// has to use the same rule.
std::vector<std::string> VelxCommandScript::Arguments(const std::string& scriptPath,
                                                      const std::string& logPipeName) {
  return {scriptPath, std::string("--") + VelxCommandNames::PipeSinkActive + "=true",
          std::string("--") + VelxCommandNames::LogPipeName + "=" + logPipeName,
          std::string("--") + VelxCommandNames::ProgressPipeName + "=" + logPipeName +
              VelxCommandNames::ProgressPipeSuffix,
          std::string("--") + VelxCommandNames::ExitOnError + "=True"};
}

std::string VelxCommandScript::CommandLine(const std::string& scriptPath,
                                           const std::string& logPipeName) {
  const std::string format = ResMan::GetString(VelxCommandNames::CommandLineKey);
  // Kept in a local variable so that the pointer passed below stays valid during the call.
  const std::string progress = logPipeName + VelxCommandNames::ProgressPipeSuffix;
  // The eight text arguments must match the format string from the resources in number and order.
  // The options are the same as those in Arguments, which is what Run uses.
  return StringUtility::printToString(
      format.c_str(), scriptPath.c_str(), VelxCommandNames::PipeSinkActive, "true",
      VelxCommandNames::LogPipeName, logPipeName.c_str(), VelxCommandNames::ProgressPipeName,
      progress.c_str(), VelxCommandNames::ExitOnError);
}

VelxCommandProcess::VelxCommandProcess() = default;

VelxCommandProcess::~VelxCommandProcess() { EndProcess(); }

bool VelxCommandProcess::Run(const std::string& scriptPath, const std::string& logPipeName,
                             uint32_t secondId, const std::string& secondKey, IStatus* status,
                             const std::function<void()>& pump) {
  return RunGuarded<bool>(status, ServiceBuilderIds::Undefined, "", false, [&] {
    // A second start would overwrite process_ and lose the running process, so it is refused.
    if (process_) throw ApplicationError("A command runner is already running.");
    QUARLO::Veldra::Platform::ProcessStartOptions options;
    options.environment = environment_;
    options.nullStdio = true;  // the runner's window is hidden; it reports through the pipes
    // Started in a local object and moved to process_ only on success; after a failed start the
    // object is free for another run.
    auto process = std::make_unique<QUARLO::Veldra::Platform::Process>();
    std::string error;
    const uint32_t rc = QUARLO::Veldra::Platform::Process::Start(
        program_, VelxCommandScript::Arguments(scriptPath, logPipeName), options, process.get(),
        &error);
    if (rc != 0) {
      if (status != nullptr) {
        // Two items are added: the general start failure with the system's error text, then the
        // caller's item naming the step that could not run.
        status->Append(
            ServiceBuilderIds::VelxCmdFailed, ResMan::GetString("ServiceBuilder.VelxCmdFailed"), "",
            error.empty() ? QUARLO::Veldra::GeneralUtilityLib::GetErrorMessage(rc) : error);
        status->Append(secondId, ResMan::GetString(secondKey), "", "");
        ServiceEditorUtility::LogStatus(nullptr, status);
      }
      return false;
    }
    process_ = std::move(process);
    // A result of 0 means that the process has ended. Each wait that runs out gives the pump a
    // turn, so the caller can do its own work, such as calling EndProcess, while this method
    // blocks.
    while (process_->Wait(500) != 0) {
      if (pump) pump();
      // The pump is the caller's code, so the pointer is tested again before the next wait uses
      // it.
      if (!process_) break;
    }
    if (!process_) return false;
    int signal = 0;
    (void)process_->HasExited(&signal);
    // Read before the process object is dropped on the next line. An exit code above 0 still makes
    // Run return true; the code itself stays in lastExitCode_.
    lastExitCode_ = process_->ExitCode();
    process_.reset();
    // A runner that was killed (EndProcess, a crash) did not finish its commands.
    return signal == 0 && lastExitCode_ >= 0;
  });
}

bool VelxCommandProcess::CompileService(const std::string& scriptsFolder,
                                        const std::string& definitionFile,
                                        const std::string& compiledFile,
                                        const std::string& logPipeName, IStatus* status,
                                        const std::function<void()>& pump) {
  return RunGuarded<bool>(status, ServiceBuilderIds::Undefined, "", false, [&] {
    const std::string script = scriptsFolder + "\\" + ServiceFolderStructure::CompileScriptName;
    // The script receives the definition file as its first value and the compiled file as its
    // second. If it cannot be written, the status is logged and no process starts.
    if (!VelxCommandScript::Write(VelxCommandNames::CompileTemplateKey, definitionFile,
                                  compiledFile, script, status)) {
      ServiceEditorUtility::LogStatus(nullptr, status);
      return false;
    }
    ServiceEditorUtility::LogStatus(nullptr,
                                    ResMan::GetString("ServiceBuilder.CompileService.Log"));
    return Run(script, logPipeName, ServiceBuilderIds::CompileServiceFailed,
               "ServiceBuilder.CompileServiceFailure", status, pump);
  });
}

bool VelxCommandProcess::GenerateDerivedImages(
    const std::string& scriptsFolder, const std::string& source, const std::string& didefPath,
    const DerivedImageList& list, const std::string& definitionFile, const std::string& logPipeName,
    IStatus* status, const std::function<void()>& pump, const std::string& rasterSourceField) {
  return RunGuarded<bool>(status, ServiceBuilderIds::Undefined, "", false, [&] {
    // An empty list is refused before any file is written or any process started.
    if (list.empty()) {
      if (status != nullptr) {
        status->Append(ServiceBuilderIds::EmptyDIList,
                       ResMan::GetString("ServiceBuilder.EmptyDIList"), "", "");
      }
      return false;
    }
    const std::string script =
        scriptsFolder + "\\" + ServiceFolderStructure::DerivedImageScriptName;
    if (!VelxCommandScript::Write(VelxCommandNames::DerivedImageTemplateKey, source, didefPath,
                                  script, status)) {
      ServiceEditorUtility::LogStatus(nullptr, status);
      return false;
    }
    ServiceEditorUtility::LogStatus(nullptr, ResMan::GetString("ServiceBuilder.ExportAsDIDef.Log"));
    // The export has its own status so that only its items are logged on failure; they are then
    // appended to whatever the caller's status already holds.
    QUARLO::Veldra::GeneralUtility::Status exportStatus;
    // The export must come before Run, because the script already names didefPath as the file to
    // work from.
    if (!DerivedImageDefinition::ExportDiDefFile(list, definitionFile, didefPath, &exportStatus,
                                                 rasterSourceField)) {
      if (status != nullptr) status->Append(exportStatus);
      ServiceEditorUtility::LogStatus(nullptr, &exportStatus);
      return false;
    }
    ServiceEditorUtility::LogStatus(nullptr, ResMan::GetString("ServiceBuilder.RunDerivo.Log"));
    return Run(script, logPipeName, ServiceBuilderIds::DerivoImagesFailed,
               "ServiceBuilder.DerivoFailure.Log", status, pump);
  });
}

bool VelxCommandProcess::IsProcessRunning() { return process_ && !process_->HasExited(); }

bool VelxCommandProcess::EndProcess() {
  // Only asks the process to end and leaves process_ set. A Run still waiting then sees the end,
  // clears the pointer and returns false because of the signal. With nothing running the call does
  // nothing and still returns true.
  if (process_ && !process_->HasExited()) process_->Terminate();
  return true;
}

}  // namespace Editora
