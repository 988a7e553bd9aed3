#include "outside/corvel/image_service_workspace.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/property_conversions.h"
#include "outside/corvel/raster_service.h"
#include "outside/corvel/raster_source.h"
#include "outside/corvel/service_engine.h"
#include "outside/corvel/service_source.h"
#include "outside/corvel/xml_text.h"
#include "platform/base/os_path.h"
#include "platform/base/win_error.h"
#include "platform/crypto/crypto.h"
#include "platform/process/module.h"
#include "utility/catch_all.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

using GeneralUtilityLib::CatchAllInto;

using Clock = std::chrono::steady_clock;

constexpr int32_t kNoRoots = 0xC001;
constexpr int32_t kNameInUse = 0xC005;
constexpr int32_t kNotLoaded = 0xC006;
constexpr int32_t kNoSession = 0xC007;
constexpr int32_t kBadSetting = 0xC011;
constexpr int32_t kNoEngine = 0xC012;
constexpr int32_t kRelativeSource = 0xC013;
constexpr int32_t kFatal = 0xC0FF;

constexpr uint64_t kDefaultMaxImagePixels = uint64_t{1} << 26;
constexpr const char* kRootsKey = "AllowedSourceRoots";
constexpr const char* kMaxPixelsKey = "MaxImagePixels";
constexpr const char* kRootsVariable = "VELDRA_ALLOWED_SOURCE_ROOTS";

// Where the catch-all frames say an unexpected failure happened.
constexpr char kClass[] = "QUARLO::Veldra::ServiceCore::ImageServiceWorkspace::";

// The ';'-separated folders that resolve, canonical.
std::vector<std::string> CanonicalRoots(const std::string& list, std::vector<std::string>* bad) {
  std::vector<std::string> roots;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(';', start);
    if (end == std::string::npos) end = list.size();
    std::string item = list.substr(start, end - start);
    item.erase(0, item.find_first_not_of(" \t"));
    item.erase(item.find_last_not_of(" \t") + 1);
    if (!item.empty()) {
      std::string canonical;
      if (CanonicalPath(Platform::ToOsPath(item), canonical)) {
        roots.push_back(canonical);
      } else if (bad != nullptr) {
        bad->push_back(item);
      }
    }
    start = end + 1;
  }
  return roots;
}

// How long a resolution of the allowed roots on disk serves requests: a root folder replaced or a
// root link pointed elsewhere is seen within this time; a changed list, or a listed root that did
// not resolve, at once.
constexpr std::chrono::seconds kRootsResolvedFor{1};

// The allowed roots of one list, resolved at one time.
struct ResolvedRoots {
  std::string list;
  std::vector<std::string> roots;
  Clock::time_point resolved;
};

struct SessionLock {
  std::thread::id owner;
  int depth = 0;
  int waiters = 0;
  bool counted = false;  // the hold is a client request (statistics and load)
  bool closed = false;   // the session is gone; drop the record once free
  std::string ownerName;
  Clock::time_point since;
};

struct Session {
  std::unique_ptr<IImageServiceContext> context;
  LoadedImageService* service = nullptr;
  Clock::time_point lastActivity;
};

// A new engine of the mosaic module (owned by the caller), or null with the reason. The module
// is loaded on first use from beside the image service core's own file and kept for the
// process's life: engines of several workspaces come from it, and code that GDAL, PROJ or a
// thread may still reach is never unloaded.
IServiceEngine* NewMosaicEngine(std::string& reason) {
  static std::mutex mutex;
  static CreateServiceEngineFn create = nullptr;
  // The module, never unloaded (held here, where a leak check sees it).
  static Platform::Module* const module = new Platform::Module();
  std::lock_guard<std::mutex> lock(mutex);
  if (create == nullptr) {
    const std::string self =
        Platform::ModulePathOf(reinterpret_cast<const void*>(&NewMosaicEngine));
    if (self.empty()) {
      reason = "the image service core cannot find its own file";
      return nullptr;
    }
    const std::string path =
        (std::filesystem::path(self).parent_path() / kMosaicEngineModule).string();
    std::string error;
    if (Platform::Module::Load(path, module, &error) != Platform::kErrorSuccess) {
      reason = "the module '" + path + "' cannot be loaded: " + error;
      return nullptr;
    }
    create = module->SymbolAs<CreateServiceEngineFn>(kCreateServiceEngineEntry, &error);
    if (create == nullptr) {
      reason = "the module '" + path + "' has no entry point: " + error;
      return nullptr;
    }
  }
  IServiceEngine* engine = create();
  if (engine == nullptr) reason = "the mosaic engine cannot be made";
  return engine;
}

class ImageServiceWorkspace : public IImageServiceWorkspace,
                              public Global::Object,
                              public ContextHost {
 public:
  ImageServiceWorkspace() : windowStart_(Clock::now()) { EnsureGdalRegistered(); }

  // Sessions go before the services they read, services before the engine that made them.
  ~ImageServiceWorkspace() override {
    std::vector<std::unordered_map<std::string, Session>> sessions;
    std::vector<std::unique_ptr<LoadedImageService>> services;
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      sessions.push_back(std::move(shard.sessions));
      shard.sessions.clear();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      services.swap(services_);
    }
    sessions.clear();
    services.clear();
    std::lock_guard<std::mutex> lock(engineMutex_);
    mosaicEngine_.reset();
  }

  // IObject: properties are read by other threads, so they are guarded here.
  int SetProperty(const std::string& name, const std::string& value) override {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return Object::SetProperty(name, value);
  }
  std::string GetProperty(const std::string& name) const override {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return Object::GetProperty(name);
  }

  int Init(const std::string& configuration, Global::Status* out) override {
    Global::Status local;
    Global::Status& st = out != nullptr ? *out : local;
    return CatchAllInto(st, kFatal, {kClass, "Init"}, 0, [&] {
      Global::NameValueMap settings;
      if (!configuration.empty() && settings.LoadXml(configuration, "") == 0) {
        st.Append(kBadSetting, "The image service workspace configuration is not readable XML.",
                  "ServiceCore.ImageServiceWorkspace.Init");
        return 0;
      }
      if (!ApplySettings(settings, st)) return 0;
      const Global::NameValueMap current = Settings();
      std::lock_guard<std::mutex> engineLock(engineMutex_);
      if (mosaicEngine_) mosaicEngine_->Configure(current);
      return 1;
    });
  }

  // Takes the settings into the properties and checks MaxImagePixels.
  bool ApplySettings(const Global::NameValueMap& settings, Global::Status& st) {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    for (const auto& [key, value] : settings) Object::SetProperty(key, value);
    const std::string pixels = Object::GetProperty(kMaxPixelsKey);
    if (pixels.empty()) return true;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(pixels.c_str(), &end, 10);
    if (end == pixels.c_str() || *end != '\0' || value == 0 || pixels[0] == '-') {
      st.Append(kBadSetting, Fill("Invalid MaxImagePixels '%s'; give a positive number.", pixels),
                "ServiceCore.ImageServiceWorkspace.Init");
      return false;
    }
    maxImagePixels_ = value;
    return true;
  }

  // ContextHost
  // The roots as the setting (or the variable) lists them now; their resolution on disk is kept
  // for up to kRootsResolvedFor, so that every request does not walk each root's path again.
  std::vector<std::string> GetAllowedRoots() override {
    std::string list;
    std::shared_ptr<const ResolvedRoots> kept;
    {
      std::lock_guard<std::mutex> lock(settingsMutex_);
      list = Object::GetProperty(kRootsKey);
      kept = resolvedRoots_;
    }
    if (list.empty()) {
      const char* variable = std::getenv(kRootsVariable);
      if (variable != nullptr) list = variable;
    }
    const Clock::time_point now = Clock::now();
    if (kept && kept->list == list && now - kept->resolved < kRootsResolvedFor) return kept->roots;
    std::vector<std::string> unresolved;
    std::vector<std::string> roots = CanonicalRoots(list, &unresolved);
    // A list with a root that does not resolve yet is resolved again by the next request, so a
    // root folder made after it was listed serves at once.
    auto fresh = unresolved.empty()
                     ? std::make_shared<ResolvedRoots>(ResolvedRoots{list, roots, now})
                     : nullptr;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    resolvedRoots_ = std::move(fresh);
    return roots;
  }

  uint64_t GetMaxImagePixels() override {
    std::lock_guard<std::mutex> lock(settingsMutex_);
    return maxImagePixels_;
  }

  void RecordExtraction(uint64_t bytes) override {
    imagesExtracted_.fetch_add(1, std::memory_order_relaxed);
    bytesExtracted_.fetch_add(bytes, std::memory_order_relaxed);
  }

  int LoadService(const std::string& source, Global::Status& st, const std::string& name) override {
    const std::string where = "ServiceCore.ImageServiceWorkspace.LoadService";
    return CatchAllInto(st, kFatal, {kClass, "LoadService"}, 0, [&] {
      if (name.empty()) {
        st.Append(kNotLoaded,
                  Fill("An image service needs a name; source '%s' not loaded.", source), where);
        return 0;
      }
      const std::vector<std::string> roots = GetAllowedRoots();
      if (roots.empty()) {
        st.Append(kNoRoots,
                  Fill("No allowed source roots are configured; the source '%s' cannot be loaded.",
                       source),
                  where);
        return 0;
      }
      if (IsRelativeSource(source)) {
        st.Append(kRelativeSource,
                  Fill("The source '%s' is a relative path; give its full path.", source), where);
        return 0;
      }
      std::unique_ptr<IServiceContent> content = LoadContent(source, roots, st);
      if (!content) return 0;
      const std::string canonical = content->GetCanonicalSource();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        LoadedImageService* named = FindByName(name);
        LoadedImageService* same = FindByCanonical(canonical);
        if (named != nullptr) {
          if (named == same) return 1;  // already loaded under that name
          st.Append(kNameInUse,
                    Fill("The image service name '%s' is already used by another source.", name),
                    where);
          return 0;
        }
        if (same != nullptr) {
          same->AddName(name);
        } else {
          services_.push_back(
              std::make_unique<LoadedImageService>(name, source, std::move(content), roots));
          services_.back()->SetStatusReporter(GetStatusReporter());
          std::lock_guard<std::mutex> statsLock(statsMutex_);
          ++statistics_.servicesLoaded;
        }
      }
      ReportText(where, "Loaded image service '" + name + "' from '" + source + "'");
      return 1;
    });
  }

  LoadedImageService* GetService(const std::string& name, Global::Status& st) override {
    std::lock_guard<std::mutex> lock(mutex_);
    return FindLoaded(name, st, "GetService");
  }

  LoadedImageService* GetServiceBySource(const std::string& source) override {
    const std::string canonical = CanonicalSourceOf(source);
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& service : services_) {
      if (!service->IsLoaded()) continue;
      if (service->GetSource() == source) return service.get();
      if (!canonical.empty() && service->GetCanonicalSource() == canonical) return service.get();
    }
    return nullptr;
  }

  int UnloadService(const std::string& name, Global::Status& st) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      LoadedImageService* service = FindLoaded(name, st, "UnloadService");
      if (service == nullptr) {
        return 0;
      }
      service->RemoveName(name);
    }
    ReportText("ServiceCore.ImageServiceWorkspace.UnloadService",
               "Unloaded image service '" + name + "'");
    return 1;
  }

  IImageServiceContext* OpenSession(const std::string& serviceName, Global::Status& st) override {
    return CatchAllInto(st, kFatal, {kClass, "OpenSession"}, nullptr,
                        [&] { return OpenSessionOn(serviceName, st); });
  }

  int CloseSession(const std::string& sessionId, Global::Status& st) override {
    // Wait for a request in progress on the session (a holder on this thread is let through).
    if (Acquire(sessionId, "CloseSession", -1, false) == 0) {
      st.Append(kNoSession, Fill("Session '%s' does not exist.", sessionId),
                "ServiceCore.ImageServiceWorkspace.CloseSession");
      return 0;
    }
    std::unique_ptr<IImageServiceContext> context;
    {
      Shard& shard = ShardOf(sessionId);
      std::lock_guard<std::mutex> lock(shard.mutex);
      auto it = shard.sessions.find(sessionId);
      if (it != shard.sessions.end()) {
        context = std::move(it->second.context);
        shard.sessions.erase(it);
        ++shard.counts.sessionsClosed;
      }
      auto held = shard.locks.find(sessionId);
      if (held != shard.locks.end()) held->second->closed = true;
    }
    Release(sessionId);
    if (!context) {
      st.Append(kNoSession, Fill("Session '%s' does not exist.", sessionId),
                "ServiceCore.ImageServiceWorkspace.CloseSession");
      return 0;
    }
    return 1;
  }

  IImageServiceContext* GetContext(const std::string& sessionId, Global::Status& st) override {
    Shard& shard = ShardOf(sessionId);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto it = shard.sessions.find(sessionId);
    if (it == shard.sessions.end()) {
      st.Append(kNoSession, Fill("Session '%s' does not exist.", sessionId),
                "ServiceCore.ImageServiceWorkspace.GetContext");
      return nullptr;
    }
    return it->second.context.get();
  }

  std::vector<LoadedImageService*> GetLoadedServices() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<LoadedImageService*> loaded;
    for (const auto& service : services_) {
      if (service->IsLoaded()) loaded.push_back(service.get());
    }
    return loaded;
  }

  uint32_t GetConnectionCount() override {
    size_t count = 0;
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      count += shard.sessions.size();
    }
    return static_cast<uint32_t>(count);
  }

  double GetLoadFigure() override {
    const auto shardLocks = LockAllShards();
    std::lock_guard<std::mutex> lock(statsMutex_);
    const Clock::time_point now = Clock::now();
    const double window = std::chrono::duration<double>(now - windowStart_).count();
    if (window < 1.0 && havePreviousWindow_) return previousLoad_;
    return window > 0.0 ? BusySeconds(now) / window : 0.0;
  }

  int ManageConnections(double timeoutSeconds, Global::Status& /*st*/) override {
    if (!(timeoutSeconds > 0.0)) return 0;
    std::vector<std::pair<std::string, std::unique_ptr<IImageServiceContext>>> closed;
    for (Shard& shard : shards_) {
      std::lock_guard<std::mutex> lock(shard.mutex);
      const Clock::time_point now = Clock::now();
      for (auto it = shard.sessions.begin(); it != shard.sessions.end();) {
        auto held = shard.locks.find(it->first);
        const bool busy = held != shard.locks.end() &&
                          (held->second->depth > 0 || held->second->waiters > 0);
        const double idle = std::chrono::duration<double>(now - it->second.lastActivity).count();
        if (busy || idle <= timeoutSeconds) {
          ++it;
          continue;
        }
        if (held != shard.locks.end()) shard.locks.erase(held);
        closed.emplace_back(it->first, std::move(it->second.context));
        it = shard.sessions.erase(it);
        ++shard.counts.sessionsClosed;
        ++shard.counts.idleSessionsClosed;
      }
    }
    for (const auto& entry : closed) {
      ReportText("ServiceCore.ImageServiceWorkspace.ManageConnections",
                 "Closed session '" + entry.first + "' after it was idle longer than " +
                     Number(timeoutSeconds) + " s");
    }
    return static_cast<int>(closed.size());
  }

  int Manage() override {
    const auto shardLocks = LockAllShards();
    std::lock_guard<std::mutex> lock(statsMutex_);
    const Clock::time_point now = Clock::now();
    const double window = std::chrono::duration<double>(now - windowStart_).count();
    previousLoad_ = window > 0.0 ? BusySeconds(now) / window : 0.0;
    havePreviousWindow_ = true;
    windowStart_ = now;
    for (Shard& shard : shards_) {
      shard.counts.busySeconds = 0.0;
      for (auto& [id, held] : shard.locks) {
        // The rest counts in the new window.
        if (held->depth > 0 && held->counted) held->since = now;
      }
    }
    return 1;
  }

  int LockSession(const std::string& sessionId, const std::string& owner,
                  int32_t timeoutMilliseconds) override {
    return Acquire(sessionId, owner, timeoutMilliseconds, true);
  }

  int UnlockSession(const std::string& sessionId, const std::string& /*owner*/) override {
    return Release(sessionId);
  }

  std::string GetServicesInfo() override {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string xml;
    for (const auto& service : services_) {
      if (!service->IsLoaded()) continue;
      size_t sessions = 0;
      for (Shard& shard : shards_) {
        std::lock_guard<std::mutex> shardLock(shard.mutex);
        for (const auto& [id, session] : shard.sessions) {
          if (session.context && session.service == service.get()) ++sessions;
        }
      }
      std::string names;
      for (const std::string& name : service->GetNames()) {
        names += (names.empty() ? "" : ";") + name;
      }
      xml += "<ImageService>";
      xml += Element("Names", names);
      xml += Element("Source", service->GetSource());
      xml += Element("Sessions", std::to_string(sessions));
      xml += service->GetServiceInfo();
      xml += "</ImageService>\n";
    }
    return xml;
  }

  int GetStatistics(WorkspaceStatistics& statistics) override {
    const auto shardLocks = LockAllShards();
    std::lock_guard<std::mutex> lock(statsMutex_);
    statistics = statistics_;
    for (const Shard& shard : shards_) {
      const ShardCounts& counts = shard.counts;
      statistics.sessionsOpened += counts.sessionsOpened;
      statistics.sessionsClosed += counts.sessionsClosed;
      statistics.idleSessionsClosed += counts.idleSessionsClosed;
      statistics.requestCount += counts.requestCount;
      statistics.totalProcessTime += counts.totalProcessTime;
      statistics.maxProcessTime = std::max(statistics.maxProcessTime, counts.maxProcessTime);
    }
    statistics.imagesExtracted = static_cast<uint32_t>(imagesExtracted_.load());
    statistics.bytesExtracted = static_cast<double>(bytesExtracted_.load());
    statistics.averageProcessTime = statistics.requestCount == 0
                                        ? 0.0
                                        : statistics.totalProcessTime / statistics.requestCount;
    return 1;
  }

 private:
  LoadedImageService* FindByName(const std::string& name) {
    for (const auto& service : services_) {
      if (service->HasName(name)) return service.get();
    }
    return nullptr;
  }

  // The identifier and the context are made outside the workspace's lock (the identifier reads
  // the system's random source); services stay for the workspace's life, so the one found under
  // the lock may be used after it.
  IImageServiceContext* OpenSessionOn(const std::string& serviceName, Global::Status& st) {
    LoadedImageService* service = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      service = FindLoaded(serviceName, st, "OpenSession");
    }
    if (service == nullptr) return nullptr;
    std::string id = Platform::Crypto::NewUuid();
    std::unique_ptr<IImageServiceContext> context(
        service->GetContent().NewContext(id, service, this, st));
    if (!context) return nullptr;
    context->SetStatusReporter(GetStatusReporter());
    IImageServiceContext* result = context.get();
    Shard& shard = ShardOf(id);
    std::lock_guard<std::mutex> lock(shard.mutex);
    shard.sessions[id] = Session{std::move(context), service, Clock::now()};
    ++shard.counts.sessionsOpened;
    return result;
  }

  // The service loaded under the name; null, with "is not loaded" recorded under the operation,
  // when there is none. Called with mutex_ held.
  LoadedImageService* FindLoaded(const std::string& name, Global::Status& st,
                                 const char* operation) {
    LoadedImageService* service = FindByName(name);
    if (service == nullptr) {
      std::vector<std::string> names;
      for (const auto& loaded : services_) {
        if (!loaded->IsLoaded()) continue;
        for (const std::string& other : loaded->GetNames()) names.push_back("'" + other + "'");
      }
      std::sort(names.begin(), names.end());
      // The answer fits a status string whatever the client asked for and however many
      // services are loaded.
      constexpr size_t kListed = 20;
      std::string list;
      for (size_t i = 0; i < names.size() && i < kListed; ++i) {
        list += (list.empty() ? "" : ", ") + names[i];
      }
      if (names.size() > kListed) {
        list += " and " + std::to_string(names.size() - kListed) + " more";
      }
      constexpr size_t kShownName = 100;
      const std::string unknown =
          name.size() <= kShownName
              ? Fill("Image service '%s' is not loaded. ", name)
              : Fill("Image service '%s...' (", name.substr(0, kShownName)) +
                    std::to_string(name.size()) + " characters) is not loaded. ";
      st.Append(kNotLoaded,
                unknown + (list.empty() ? std::string("No image service is loaded.")
                                        : "Loaded image services: " + list + "."),
                std::string("ServiceCore.ImageServiceWorkspace.") + operation);
    }
    return service;
  }

  LoadedImageService* FindByCanonical(const std::string& canonical) {
    for (const auto& service : services_) {
      if (service->IsLoaded() && service->GetCanonicalSource() == canonical) {
        return service.get();
      }
    }
    return nullptr;
  }

  // The content of the source, read by its kind: a service definition by the mosaic engine, any
  // other source as a GDAL raster. Null with the reasons in st.
  std::unique_ptr<IServiceContent> LoadContent(const std::string& source,
                                               const std::vector<std::string>& roots,
                                               Global::Status& st) {
    if (!IsServiceDefinitionSource(source)) {
      return std::unique_ptr<IServiceContent>(RasterService::Load(source, roots, st));
    }
    IServiceEngine* engine = MosaicEngine(st);
    if (engine == nullptr) return nullptr;
    return std::unique_ptr<IServiceContent>(engine->Load(source, roots, st));
  }

  // The workspace's mosaic engine, made and configured on first use; null with the reason in st.
  IServiceEngine* MosaicEngine(Global::Status& st) {
    const Global::NameValueMap settings = Settings();
    std::lock_guard<std::mutex> lock(engineMutex_);
    if (!mosaicEngine_) {
      std::string reason;
      mosaicEngine_.reset(NewMosaicEngine(reason));
      if (!mosaicEngine_) {
        st.Append(kNoEngine, "Service definitions cannot be served: " + reason + ".",
                  "ServiceCore.ImageServiceWorkspace.LoadService");
        return nullptr;
      }
      mosaicEngine_->Configure(settings);
    }
    return mosaicEngine_.get();
  }

  // The settings as the engines read them.
  Global::NameValueMap Settings() const {
    Global::NameValueMap settings;
    std::lock_guard<std::mutex> lock(settingsMutex_);
    (void)Global::PropertyLookUpToNameValueMap(properties, settings, false, "", "");
    return settings;
  }

  // Busy seconds of the window: finished requests plus the running part of requests in progress.
  // Called with every shard and statsMutex_ held.
  double BusySeconds(Clock::time_point now) const {
    double busy = 0.0;
    for (const Shard& shard : shards_) {
      busy += shard.counts.busySeconds;
      for (const auto& [id, held] : shard.locks) {
        if (held->depth > 0 && held->counted) {
          busy += std::chrono::duration<double>(now - held->since).count();
        }
      }
    }
    return busy;
  }

  // The shard of a session: requests of sessions in different shards never wait for each other.
  struct Shard;
  Shard& ShardOf(const std::string& sessionId) {
    return shards_[std::hash<std::string>{}(sessionId) % kShards];
  }

  // Every shard's lock, taken in order, for what looks at all the sessions at once.
  std::vector<std::unique_lock<std::mutex>> LockAllShards() {
    std::vector<std::unique_lock<std::mutex>> locks;
    locks.reserve(kShards);
    for (Shard& shard : shards_) locks.emplace_back(shard.mutex);
    return locks;
  }

  int Acquire(const std::string& sessionId, const std::string& owner, int32_t timeoutMilliseconds,
              bool request) {
    Shard& shard = ShardOf(sessionId);
    std::unique_lock<std::mutex> lock(shard.mutex);
    auto found = shard.locks.find(sessionId);
    if (found == shard.locks.end()) {
      if (shard.sessions.count(sessionId) == 0) return 0;
      found = shard.locks.emplace(sessionId, std::make_shared<SessionLock>()).first;
    }
    std::shared_ptr<SessionLock> held = found->second;
    const std::thread::id self = std::this_thread::get_id();
    if (held->depth > 0 && held->owner == self) {
      ++held->depth;
      return 1;
    }
    ++held->waiters;
    auto free = [&] { return held->depth == 0; };
    bool got = true;
    if (timeoutMilliseconds < 0) {
      shard.released.wait(lock, free);
    } else {
      got = shard.released.wait_for(lock, std::chrono::milliseconds(timeoutMilliseconds), free);
    }
    --held->waiters;
    if (!got) {
      DropIfDone(shard, sessionId, held);
      return 0;
    }
    held->owner = self;
    held->depth = 1;
    held->ownerName = owner;
    held->counted = request;
    held->since = Clock::now();
    auto session = shard.sessions.find(sessionId);
    if (session != shard.sessions.end()) session->second.lastActivity = held->since;
    return 1;
  }

  int Release(const std::string& sessionId) {
    Shard& shard = ShardOf(sessionId);
    std::lock_guard<std::mutex> lock(shard.mutex);
    auto found = shard.locks.find(sessionId);
    if (found == shard.locks.end()) return 0;
    std::shared_ptr<SessionLock> held = found->second;
    if (held->depth == 0 || held->owner != std::this_thread::get_id()) return 0;
    if (--held->depth > 0) return 1;
    const Clock::time_point now = Clock::now();
    if (held->counted) {
      const double seconds = std::chrono::duration<double>(now - held->since).count();
      ShardCounts& counts = shard.counts;
      ++counts.requestCount;
      counts.totalProcessTime += seconds;
      counts.maxProcessTime = std::max(counts.maxProcessTime, seconds);
      counts.busySeconds += seconds;
    }
    held->owner = std::thread::id();
    held->ownerName.clear();
    auto session = shard.sessions.find(sessionId);
    if (session != shard.sessions.end()) session->second.lastActivity = now;
    DropIfDone(shard, sessionId, held);
    shard.released.notify_all();
    return 1;
  }

  // Forgets the lock record of a closed session once nobody holds or waits for it. Called with
  // the shard's lock held.
  void DropIfDone(Shard& shard, const std::string& sessionId,
                  const std::shared_ptr<SessionLock>& held) {
    if ((held->closed || shard.sessions.count(sessionId) == 0) && held->depth == 0 &&
        held->waiters == 0) {
      shard.locks.erase(sessionId);
    }
  }

  // Made on the first service definition; outlives the services (see the destructor).
  std::mutex engineMutex_;
  std::unique_ptr<IServiceEngine> mosaicEngine_;
  // The settings (the object's properties, the image size bound, the resolved roots) apart from
  // the sessions and services: every request reads them, and they rarely change. Taken after
  // mutex_, never before.
  mutable std::mutex settingsMutex_;
  std::shared_ptr<const ResolvedRoots> resolvedRoots_;  // under settingsMutex_
  // The services. Taken before a shard's lock, never after one.
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<LoadedImageService>> services_;  // kept for the workspace's life
  // The sessions, spread by identifier over shards: a session's record, its hold and the wait for
  // it lie in one shard, under that shard's lock. What takes several shards' locks takes them in
  // order (every shard's at once for the load figure and statistics: few enough shards that a
  // thread's held locks stay within what lock checkers follow).
  // What a shard counts of the workspace's statistics (summed when they are read).
  struct ShardCounts {
    uint32_t sessionsOpened = 0;
    uint32_t sessionsClosed = 0;
    uint32_t idleSessionsClosed = 0;
    uint32_t requestCount = 0;
    double totalProcessTime = 0.0;
    double maxProcessTime = 0.0;
    double busySeconds = 0.0;  // finished requests of the load window
  };
  struct Shard {
    std::mutex mutex;
    std::condition_variable released;
    std::unordered_map<std::string, Session> sessions;
    std::unordered_map<std::string, std::shared_ptr<SessionLock>> locks;
    ShardCounts counts;
  };
  static constexpr size_t kShards = 32;
  std::array<Shard, kShards> shards_;
  // The load window and the statistics no shard counts: taken last, after any other lock.
  mutable std::mutex statsMutex_;
  WorkspaceStatistics statistics_;
  std::atomic<uint64_t> imagesExtracted_{0};
  std::atomic<uint64_t> bytesExtracted_{0};
  uint64_t maxImagePixels_ = kDefaultMaxImagePixels;  // under settingsMutex_
  Clock::time_point windowStart_;
  double previousLoad_ = 0.0;
  bool havePreviousWindow_ = false;
};

}  // namespace

IImageServiceWorkspace* IImageServiceWorkspace::Create() {
  try {
    return new ImageServiceWorkspace();
  } catch (...) {
    return nullptr;
  }
}

}  // namespace QUARLO::Veldra::ServiceCore
