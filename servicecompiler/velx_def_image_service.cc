/*
 * Compiles a service definition into a compiled service file. Init checks and keeps the definition
 * path; Save finds the service, has ServiceDigest read all of it into memory and then writes the
 * file. The service comes from the layer handed in when that layer holds the same definition, and
 * otherwise from a layer opened here and closed again. Failures are recorded in status_, and
 * progress goes out through progress_ while Save runs.
 */
#include "servicecompiler/velx_def_image_service.h"

#include <filesystem>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/velxcdef/compiled_service_file.h"
#include "platform/base/os_path.h"
#include "servicecompiler/service_digest.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/service_group_layer.h"
#include "utility/catch_all.h"

namespace QUARLO::Veldra::VelxClient {
namespace {

namespace fs = std::filesystem;
namespace File = CompiledServiceFile;

constexpr char kProcess[] = "CompileService";
// Used both when Init finds no such file and when Save has no path to work with.
constexpr int32_t kNoDefinition = 0x8D01;
// Covers a definition that cannot be opened as well as a digest that fails; the details tell them
// apart.
constexpr int32_t kNotRead = 0x8D02;
constexpr int32_t kNotWritten = 0x8D03;
constexpr int32_t kFatal = 0x8DFF;

// Both sides of the path comparison in Save pass through here, so a relative or linked path
// matches its absolute form.
std::string Absolute(const std::string& path) {
  fs::path p(Platform::ToOsPath(path));
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(p, error);
  return (error ? p.lexically_normal() : resolved).string();
}

}  // namespace

void VelxDefImageService::Progress(double value, const std::string& text, int result) {
  Editora::RaiseProgress(progress_, this, args_, value, text, kProcess, result, nullptr);
}

bool VelxDefImageService::Init(const std::string& definitionPath) {
  status_.Clear("VelxDefImageService.Init");
  definitionPath_ = definitionPath;
  std::error_code error;
  // The error_code overload makes an inaccessible path count as missing instead of throwing.
  if (definitionPath.empty() || !fs::is_regular_file(Platform::ToOsPath(definitionPath), error)) {
    status_.Append(kNoDefinition, "The service definition '" + definitionPath + "' does not exist.",
                   "");
    return false;
  }
  return true;
}

void VelxDefImageService::Close() {
  layer_.reset();
  definitionPath_.clear();
}

bool VelxDefImageService::Save(const std::string& compiledPath) {
  status_.Clear("VelxDefImageService.Save");
  const auto record = [this](const char* what) {
    // The text may be null, and a std::string must not be built from a null pointer.
    status_.Append(kFatal, "The service could not be compiled.", "", what ? what : "");
  };
  // The layer holds the service that owns this compiler: kept past the compile, it would keep
  // the service, its definition and its tables alive for good.
  struct ReleaseLayer {
    // A reference, so that the destructor clears the member itself and not a copy, on every way
    // out of Save.
    std::shared_ptr<Editora::IServiceGroupLayer>& layer;
    ~ReleaseLayer() { layer.reset(); }
  } release{layer_};
  return GeneralUtilityLib::CatchAll(false, record, [&]() -> bool {
    if (definitionPath_.empty()) {
      status_.Append(kNoDefinition, "No service definition to compile.", "");
      return false;
    }
    // The service: the host's when it is the one being compiled, else a reading of our own.
    std::shared_ptr<Editora::IImageService> service;
    std::shared_ptr<Editora::DefaultVelxDefGroupLayer> own;
    if (layer_ && layer_->ImageService() &&
        Absolute(layer_->ImageService()->FilePath()) == Absolute(definitionPath_)) {
      service = layer_->ImageService();
    } else {
      // Declared outside this branch because the layer has to stay open until the digest has
      // finished with its service.
      own = Editora::DefaultVelxDefGroupLayer::Create();
      if (!own->AddService(definitionPath_)) {
        status_.Append(kNotRead,
                       "The service definition '" + definitionPath_ + "' could not be read.", "",
                       own->GetStatus().ToTextString());
        own->Close();
        return false;
      }
      service = own->ImageService();
    }
    // Each return below calls this. With the host's layer own is null and nothing is closed, as
    // that layer belongs to the host.
    const auto closeOwn = [&] {
      if (own) own->Close();
    };
    Progress(0, "Compiling the service '" + definitionPath_ + "'...", 1);

    File::CompiledService compiled;
    std::string reason;
    if (!ServiceDigest::DigestService(service, &compiled, &reason, [&](size_t done, size_t total) {
          // The total cannot be 0 here, since the callback runs only after a group has been read.
          // One of four gives 25.
          Progress(100.0 * static_cast<double>(done) / static_cast<double>(total),
                   "Compiled " + std::to_string(done) + " of " + std::to_string(total) +
                       " raster groups.",
                   1);
        })) {
      status_.Append(kNotRead, "The service could not be read.", "", reason);
      closeOwn();
      return false;
    }
    std::string error;
    // Writing starts only after the whole digest has succeeded, so a read failure does not touch
    // an existing file at this path.
    if (!File::Write(compiledPath, compiled, &error)) {
      status_.Append(kNotWritten, "The compiled service could not be written.", "", error);
      closeOwn();
      return false;
    }
    Progress(100, "Compiled service written to '" + compiledPath + "'.", 1);
    closeOwn();
    return true;
  });
}

}  // namespace QUARLO::Veldra::VelxClient

// The component's object factory: a new object of a type it makes, or null.
extern "C" __attribute__((visibility("default"))) void* VeldraCreateObject(const char* typeName) {
  return QUARLO::Veldra::GeneralUtilityLib::CatchAll(
      static_cast<void*>(nullptr), [] {},
      [&]() -> void* {
        if (typeName == nullptr ||
            std::string(typeName) != QUARLO::Veldra::VelxClient::VelxDefImageService::kTypeName) {
          return nullptr;
        }
        // The cast to the interface comes before the conversion to void*, so the caller must cast
        // back to IServiceCompiler* and no other type. The caller also takes ownership of the
        // object.
        return static_cast<Editora::IServiceCompiler*>(
            new QUARLO::Veldra::VelxClient::VelxDefImageService());
      });
}
