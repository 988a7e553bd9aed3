// The compiled image service COM object: image service requests and the derived image command.
// Apartment threaded: called on the creating thread only; counts its own references.
#pragma once

#include <cstdint>
#include <string>

#include "outside_raster/clientlib/client_interfaces.h"
#include "platform/com/unknown.h"

namespace QUARLO::Veldra::CompiledClient {

using ClientLib::IQvxCompiledImageService;
using ClientLib::IQvxImageService2;

// Status ids of the object.
inline constexpr uint32_t kServiceNotLoaded = 0x8C01;
inline constexpr uint32_t kNoContext = 0x8C03;
inline constexpr uint32_t kExtractionFailed = 0x8C06;
inline constexpr uint32_t kContextNotInitialised = 0x8C08;
inline constexpr uint32_t kImageBufferFailure = 0x8C09;
inline constexpr uint32_t kMetadataFailure = 0x8C0A;
inline constexpr uint32_t kEmptyCommand = 0x8C0B;
inline constexpr uint32_t kInvalidCommand = 0x8C0C;
inline constexpr uint32_t kEmptyCommandName = 0x8C0D;
inline constexpr uint32_t kEmptyArguments = 0x8C0E;
inline constexpr uint32_t kGeneratorNotCreated = 0x8C0F;
inline constexpr uint32_t kGenerationFailed = 0x8C10;
inline constexpr uint32_t kCatchAll = 0x8CFF;

// A new object with one reference held by the caller, as IUnknown.
[[nodiscard]] Platform::Com::IUnknown* NewCompiledImageService();
// Live objects of the module (DllCanUnloadNow).
[[nodiscard]] int LiveCompiledImageServices();

}  // namespace QUARLO::Veldra::CompiledClient
