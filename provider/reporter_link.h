// Starting the reporter peer programs and connecting the provider's report sink to their pipes.
// Thread-safety: meant for the provider's start-up thread; the objects passed in are not owned.
#pragma once

#include <cstdint>
#include <iostream>

#include "outside/ambrel/object.h"
#include "provider/pipe_handler.h"
#include "utility/status.h"

namespace QUARLO::Veldra::ServiceProviderCore {

// Pauses of the start-up: after the reporter start before the pipes are opened, and after the
// reporter console was started.
struct ReporterLinkPauses {
  uint32_t afterReporterStartMs = 2000;
  uint32_t afterConsoleStartMs = 1000;
};

// Installs the reporter service when missing (an existing one counts as installed) and starts it;
// in console mode (mode 1) the reporter console first. Clears status with the start's source and
// reports "Started Reporter Service", or the service manager's error text, through `reporting`.
// True only when the service was started and runs (one that already ran gives false).
[[nodiscard]] bool StartReporter(int32_t mode, GeneralUtilityLib::Status& status,
                                 Global::Object& reporting, std::ostream& out = std::cout,
                                 const ReporterLinkPauses& pauses = ReporterLinkPauses());

// Starts the reporter console unless its readiness event is signalled already. True when it runs
// or was started.
[[nodiscard]] bool StartReporterConsole(GeneralUtilityLib::Status& status,
                                        const ReporterLinkPauses& pauses = ReporterLinkPauses());

// The provider's reporting set-up: StartReporter, the pause, PipeHandler::Connect on the
// provider's handler, the handler added to the global reporter, and the global reporter made
// `provider`'s status reporter. A failed start or connection is printed on `out` and nothing more.
void SetUpReporting(int32_t mode, PipeHandler& handler, GeneralUtilityLib::Status& status,
                    Global::Object& provider, std::ostream& out = std::cout,
                    const ReporterLinkPauses& pauses = ReporterLinkPauses());

}  // namespace QUARLO::Veldra::ServiceProviderCore
