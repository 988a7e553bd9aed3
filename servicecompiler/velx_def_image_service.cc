#include "servicecompiler/velx_def_image_service.h"

#include <filesystem>
#include <vector>

#include "dataprovider/velx_def_data_provider.h"
#include "editor/service_group_layer.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/velxcdef/compiled_service_file.h"
#include "platform/base/os_path.h"
#include "utility/catch_all.h"

namespace QUARLO::Veldra::VelxClient {
namespace {

namespace fs = std::filesystem;
namespace File = CompiledServiceFile;
namespace Selv = QUARLO::Veldra::Selv;

constexpr char kProcess[] = "CompileService";
constexpr int32_t kNoDefinition = 0x8D01;
constexpr int32_t kNotRead = 0x8D02;
constexpr int32_t kNotWritten = 0x8D03;
constexpr int32_t kFatal = 0x8DFF;

// A buffer of the data provider: the size query, then the call.
template <typename Call>
bool Fetch(Call call, File::Buffer& buffer) {
  uint32_t size = 0;
  (void)call(&size, nullptr);
  buffer.assign(size, 0);
  uint32_t capacity = size;
  if (size == 0 || call(&capacity, buffer.data()) != 1) return false;
  buffer.resize(capacity);
  return true;
}

std::string Absolute(const std::string& path) {
  fs::path p(Platform::ToOsPath(path));
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(p, error);
  return (error ? p.lexically_normal() : resolved).string();
}

}  // namespace

void VelxDefImageService::Progress(double value, const std::string& text, int result) {
  args_.ProgressValue = value;
  args_.ProgressText = text;
  args_.ProcessName = kProcess;
  args_.Result = result;
  args_.Status = nullptr;
  progress_.Raise(this, args_);
}

bool VelxDefImageService::Init(const std::string& definitionPath) {
  status_.Clear("VelxDefImageService.Init");
  definitionPath_ = definitionPath;
  std::error_code error;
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
    status_.Append(kFatal, "The service could not be compiled.", "", what ? what : "");
  };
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
    const auto closeOwn = [&] {
      if (own) own->Close();
    };
    Progress(0, "Compiling the service '" + definitionPath_ + "'...", 1);

    File::CompiledService compiled;
    compiled.definitionPath = Absolute(definitionPath_);
    compiled.homeFolder = Absolute(service->HomeFolder());
    while (compiled.homeFolder.size() > 1 && compiled.homeFolder.back() == '/') {
      compiled.homeFolder.pop_back();
    }
    Editora::VelxDefDataProvider provider;
    const auto failed = [&](const std::string& what) {
      status_.Append(kNotRead, what, "", provider.GetStatus().ToTextString());
      closeOwn();
      return false;
    };
    if (provider.LoadService(service) == 0) return failed("The data provider refused the service.");
    if (!Fetch([&](uint32_t* s, void* b) { return provider.GetServiceDefinition(s, b); },
               compiled.definition)) {
      return failed("The service definition map could not be read.");
    }
    (void)Fetch([&](uint32_t* s, void* b) { return provider.GetServiceBoundary(s, b); },
                compiled.boundary);
    // Every raster group of the footprint table, by object id.
    auto footprintLayer =
        service->ServiceLayer() ? service->ServiceLayer()->FootprintLayer() : nullptr;
    Selv::FeatureClassPtr footprints = footprintLayer ? footprintLayer->FeatureClass() : nullptr;
    if (!footprints) return failed("The service has no footprint table.");
    const Selv::Extent extent = footprints->GetExtent();
    if (!extent.empty) {
      compiled.xMin = extent.xMin, compiled.yMin = extent.yMin;
      compiled.xMax = extent.xMax, compiled.yMax = extent.yMax;
      compiled.hasExtent = true;
    }
    std::vector<int64_t> oids;
    if (Selv::CursorPtr cursor = footprints->Search(nullptr)) {
      while (Selv::FeaturePtr feature = cursor->NextFeature()) oids.push_back(feature->Oid());
    }
    (void)provider.SetProperty("ForcedLoad", "true");
    if (provider.GetRasterGroupCount() == 0xFFFFFFFFu) {
      return failed("The raster groups of the service could not be counted.");
    }
    for (size_t g = 0; g < oids.size(); ++g) {
      const int64_t oid = oids[g];
      const std::string which = "raster group " + std::to_string(oid);
      File::Group group;
      if (oid < 0 || oid >= 0xFFFFFFFFLL ||
          provider.SelectRasterGroup(static_cast<uint32_t>(oid)) != 1 ||
          !Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupProperties(s, b); },
                 group.properties) ||
          !Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupData(s, b); },
                 group.data)) {
        return failed("The service's " + which + " could not be read.");
      }
      const uint32_t items = provider.GetRasterItemCount();
      if (items == 0xFFFFFFFFu) return failed("The items of " + which + " could not be counted.");
      for (uint32_t i = 0; i < items; ++i) {
        File::Item item;
        if (provider.SelectRasterItem(i) != 1 ||
            !Fetch([&](uint32_t* s, void* b) { return provider.GetRasterItemProperties(s, b); },
                   item.properties) ||
            !Fetch([&](uint32_t* s, void* b) { return provider.GetRasterItemData(s, b); },
                   item.data)) {
          return failed("Raster item " + std::to_string(i + 1) + " of " + which +
                        " could not be read.");
        }
        group.items.push_back(std::move(item));
      }
      compiled.groups.push_back(std::move(group));
      Progress(100.0 * static_cast<double>(g + 1) / static_cast<double>(oids.size()),
               "Compiled " + std::to_string(g + 1) + " of " + std::to_string(oids.size()) +
                   " raster groups.",
               1);
    }
    std::string error;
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
        return static_cast<Editora::IServiceCompiler*>(
            new QUARLO::Veldra::VelxClient::VelxDefImageService());
      });
}
