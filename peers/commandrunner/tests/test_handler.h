// Names of the command handler server that the runner's tests register.
// Thread-safety: constants only.
#pragma once

#include "platform/com/guid.h"

namespace QUARLO::Veldra::CommandRunner::Testing {

inline constexpr char kTestHandlerProgId[] = "VeldraTest.CommandHandler";
inline constexpr Platform::Com::CLSID CLSID_TestCommandHandler =
    Platform::Com::GuidLiteral("{6B1D3E52-8C47-4F0A-B2D9-3E5A7C9F1B64}");
inline constexpr char kTestHandlerModule[] = "VelxCommandTestHandler.so";

}  // namespace QUARLO::Veldra::CommandRunner::Testing
