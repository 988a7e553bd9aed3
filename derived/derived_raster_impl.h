// The batch driver behind IDerivedRaster: definition, task selection, image requests, reports.
// Not thread-safe: single-threaded; owns its task selector and tile, holds COM references.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "derived/derived_raster.h"
#include "derived/derived_tile.h"
#include "derived/task_selector.h"
#include "outside/ambrel/reporter.h"
#include "outside_raster/clientlib/client_interfaces.h"

namespace Editora::Derivo {

using QUARLO::Veldra::Global::IReporter;

// Status ids of the batch driver.
inline constexpr uint32_t kClientNotInitialised = 0x9903;
inline constexpr uint32_t kTileNotCreated = 0x9906;
inline constexpr uint32_t kClientNotCreated = 0x990C;
inline constexpr uint32_t kSetUpFatal = 0x9914;
inline constexpr uint32_t kWriterNotInitialised = 0x9917;
inline constexpr uint32_t kImageFatal = 0x9919;
inline constexpr uint32_t kOutputFolderNotCreated = 0x9920;
inline constexpr uint32_t kOutputPathRefused = 0x9921;
inline constexpr uint32_t kNoTaskAvailable = 0x9922;

class DerivedRaster final : public IDerivedRaster, public QUARLO::Veldra::Global::Object {
 public:
  DerivedRaster() = default;
  ~DerivedRaster() override;
  DerivedRaster(const DerivedRaster&) = delete;
  DerivedRaster& operator=(const DerivedRaster&) = delete;

  using QUARLO::Veldra::Global::Object::SetStatusReporter;
  int SetStatusReporter(intptr_t reporter) override;
  int CreateDerivedRasters(const char* definitionPath, const std::string& serviceName) override;
  const char* GetStatusString() override;
  const char* GetRequestId() override;
  int SetAttributeTable(const NameValueMap& table) override;
  int SetPropertyTable(const NameValueMap& table) override;
  int Close() override;

  // 1 when the property table's value is exactly "true" or "TRUE".
  [[nodiscard]] int PropertyToBool(const char* name) const;
  // The image request document of a task (exposed for its format).
  [[nodiscard]] static std::string BuildImageRequest(const NameValueMap& task,
                                                     const NameValueMap& rasterDefaults);
  // The client properties of a task (exposed for their rules).
  [[nodiscard]] NameValueMap BuildClientProperties(const NameValueMap& task,
                                                   const std::string& serviceName,
                                                   const NameValueMap& rasterDefaults,
                                                   const NameValueMap& serviceProperties) const;

 protected:
  using QUARLO::Veldra::Global::Object::Report;
  int Report(IReporter* reporter);
  int CreateClientReportHandler() { return 1; }
  DerivedTile* CreateDerivedTile() { return new DerivedTile; }
  int Init();
  int CreateClient();
  int InitializeWriter();
  int GenerateDerivedImage(const NameValueMap& task, const std::string& serviceName,
                           const NameValueMap& rasterDefaults,
                           const NameValueMap& serviceProperties);

 private:
  // Records the outcome of the current task (its image put into place when it was generated);
  // false when the batch ends in failure. A task taken over by another process is left to it.
  bool RecordTask(bool generated);
  void ProgressReport(const std::string& source, uint32_t id, const std::string& message,
                      bool alsoToStatus);
  void ProgressReport(const std::string& source, const Status& other, bool alsoToStatus);
  void FailureReport(uint32_t id, const std::string& message);
  void FailureReport(const Status& other);
  void FailureReport();

  NameValueMap attributeTable_;
  NameValueMap propertyTable_;
  IReporter* reporter_ = nullptr;
  std::unique_ptr<TaskSelector> selector_;
  std::unique_ptr<DerivedTile> tile_;
  Status reportStatus_;
  std::string statusText_;
  QUARLO::Veldra::Platform::Com::ComPtr<QUARLO::Veldra::ClientLib::IQvxClientObject> client_;
  QUARLO::Veldra::Platform::Com::ComPtr<QUARLO::Veldra::ClientLib::IQvxImageWriter> writer_;
  // Handed to the tile, whose Close closes and releases it.
  QUARLO::Veldra::ClientLib::IQvxImageService* service_ = nullptr;
  std::string requestId_;
  NameValueMap currentTask_;
  std::string currentSource_;  // the current task's image path, once known
  bool imageWritten_ = false;  // the current task's image was written (not skipped)
  std::string definitionFolder_;
  std::vector<std::string> ignoredElements_;
  bool initialised_ = false;
  bool writerInitialised_ = false;
  bool serviceOpened_ = false;
  bool changeCheck_ = false;
  double processSpeed_ = 0;
};

}  // namespace Editora::Derivo
