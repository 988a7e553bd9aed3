/*
 * Keeps the names of one loaded service and hands refreshing and the information document on to
 * its content. The workspace adds and removes names, and the service counts as loaded while one is
 * left. mutex_ guards the names and refreshMutex_ guards status during a refresh. The content
 * pointer is set in the constructor and read under neither name lock nor copy, so the content has
 * to do its own locking.
 */
#include "outside/corvel/loaded_image_service.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "utility/catch_all.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

constexpr const char* kRefreshSource = "ServiceCore.LoadedImageService.Refresh";

// Ignores case byte by byte. The sizes are compared first because this form of std::equal reads b
// as far as a reaches.
bool SameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           // std::tolower is undefined for negative values, which a plain char above 127 may have.
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

LoadedImageService::LoadedImageService(const std::string& name, const std::string& source,
                                       std::unique_ptr<IServiceContent> content,
                                       const std::vector<std::string>& roots)
    : names_{name}, source_(source), content_(std::move(content)), roots_(roots) {}

LoadedImageService::~LoadedImageService() = default;

int LoadedImageService::Refresh() {
  // Names stay readable while the content reads its source again.
  std::lock_guard<std::mutex> lock(refreshMutex_);
  status.Clear(kRefreshSource);
  using GeneralUtilityLib::CatchAllInto;
  return CatchAllInto(status, 0xC0FF, "LoadedImageService::Refresh", kSourceFailed, [&] {
    // Collected apart, so that only a failed refresh passes the content's reasons on to status.
    Global::Status reasons;
    const int result = content_->Refresh(roots_, reasons);
    if (result < 0) {
      status.Append(reasons);
      return kSourceFailed;
    }
    return result > 0 ? kSourceChanged : kSourceUnchanged;
  });
}

std::string LoadedImageService::GetName() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The oldest name still present: after "A" and "B" were added and "A" removed, this gives "B".
  return names_.empty() ? std::string() : names_.front();
}

std::string LoadedImageService::GetSource() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_;
}

std::vector<std::string> LoadedImageService::GetNames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return names_;
}

std::string LoadedImageService::GetCanonicalSource() const {
  return content_->GetCanonicalSource();
}

bool LoadedImageService::IsLoaded() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !names_.empty();
}

void LoadedImageService::AddName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const std::string& existing : names_) {
    // The first spelling stays: adding "ROADS" after "Roads" changes nothing.
    if (SameName(existing, name)) return;
  }
  names_.push_back(name);
}

size_t LoadedImageService::RemoveName(const std::string& name) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_.erase(std::remove_if(names_.begin(), names_.end(),
                              [&](const std::string& n) { return SameName(n, name); }),
               names_.end());
  // An unknown name removes nothing and leaves the count as it was; at 0 IsLoaded turns false.
  return names_.size();
}

bool LoadedImageService::HasName(const std::string& name) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::any_of(names_.begin(), names_.end(),
                     [&](const std::string& n) { return SameName(n, name); });
}

std::string LoadedImageService::GetServiceInfo() const {
  // GetName releases mutex_ before the content is called, so building the document does not hold
  // up users of the names.
  return content_->GetServiceInfo(GetName());
}

}  // namespace QUARLO::Veldra::ServiceCore
