// The histogram raster process: input rows pass unchanged while every band is counted.
// Not thread-safe: one caller drives a process; it owns its pipeline, never its input raster.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

#include "rasterprocess/raster_process.h"

namespace QUARLO::Veldra::Pixmor {

// Owner of the Kitra objects of one initialisation (one instance per pixel type).
struct HistogramPipelineBase {
  virtual ~HistogramPipelineBase() = default;
};

class HistogramRaster : public RasterProcess {
 public:
  HistogramRaster();
  ~HistogramRaster() override;
  HistogramRaster(const HistogramRaster&) = delete;
  HistogramRaster& operator=(const HistogramRaster&) = delete;

  // Null map: 0. Empty map: 1, nothing changed. Otherwise the map is copied into the properties.
  int SetProperties(const NameValueMap* properties) override;
  // Histograms and statistics of the rows returned so far (empty when metadata is off).
  const NameValueMap& GetMetadata() override;

  // Releases the pipeline and clears the status; 1.
  virtual int Reset();

  // For tests and hosts: the properties as the process holds them.
  [[nodiscard]] const GeneralUtilityLib::PropertyLookUp& GetProcessProperties() const {
    return properties;
  }
  [[nodiscard]] bool HasPipeline() const { return pipeline != nullptr; }

 protected:
  int DoInit() override;
  int DoSetWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow) override;
  const unsigned char* DoGetRow(uint32_t row) override;

 private:
  template <typename T>
  bool InitPipeline();
  template <typename T>
  bool SetPipelineWindow(uint32_t startCol, uint32_t startRow, uint32_t endCol, uint32_t endRow);
  template <typename T>
  const unsigned char* GetPipelineRow(uint32_t row);
  template <typename T>
  NameValueMap& FillMetadata();
  void ReleasePipeline();
  [[nodiscard]] bool SupportedBits() const;
  void PrependFormatError();
  void NotInitialized(const char* operation);
  // Records an exception that escaped the operation, with its text (what may be null).
  void Fatal(const char* operation, const char* what);
  // Runs an operation in the catch-all frame: an exception is recorded by Fatal, and the
  // operation gives failResult.
  template <typename Body, typename Result = std::invoke_result_t<Body&>>
  Result Guarded(const char* operation, std::type_identity_t<Result> failResult, Body&& body);

  std::unique_ptr<HistogramPipelineBase> pipeline;
  RasterInfo imageInfo;
  bool metadataEnabled = false;
  bool minMaxPending = false;
  // The rows of the current window, which the min/max pass reads.
  uint32_t passStartRow = 0;
  uint32_t passEndRow = 0xFFFFFFFFu;
};

}  // namespace QUARLO::Veldra::Pixmor
