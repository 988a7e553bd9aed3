// The service builder: runs the build steps its options select on the current image service, in a
// fixed order, with progress events, step timing and a summary line; each step also on its own,
// and compiling and derived images through the command runner.
// Not thread-safe: every operation runs on the caller's thread and raises its progress callbacks
// there. Holds its service weakly (the workspace owns both); owns its validator and runner.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "editor/build_steps.h"
#include "editor/command_script.h"
#include "editor/derived_image_definition.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/reporter.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"
#include "servicemodel/selv_utility.h"

namespace Editora {

class Validator;

// The progress callback interface other components report through.
class IEventCallBacks {
 public:
  virtual ~IEventCallBacks() = default;
  virtual bool LogEvent(double progress, const std::string& text, const std::string& processName,
                        int result, const IStatus* status) = 0;
};

class IServiceBuilder : public virtual IPropertyStatusSupport {
 public:
  // The build options dialog: its result (1 accepted, 0 cancelled, -1 failure).
  virtual int ShowBuildDialog() = 0;
  // Runs the selected steps; false only when an early check, the pixel size ranges, the boundary
  // or the output properties failed.
  virtual bool Build() = 0;
  [[nodiscard]] virtual bool IsProcessRunning() = 0;
  virtual bool EndProcess() = 0;
  virtual bool GenerateDerivedImages() = 0;
  virtual bool GenerateOverviewImages() = 0;
  virtual bool ComputeCellSizeRange() = 0;
  // 1 every footprint computed, 0 some failed, -1 the run did not start.
  virtual int ComputeFootprintByGeometry(const std::string& options) = 0;
  virtual int ComputeFootprintByRadiometry(const std::string& options) = 0;
  virtual bool ExtractMetaFields() = 0;
  virtual bool GenerateServiceBoundary() = 0;
  virtual bool ComputeOutputProperties() = 0;
  virtual bool CompileService(const std::string& compiledServiceFile) = 0;
  virtual bool ShrinkFeatureLayer(QUARLO::Veldra::Selv::IFeatureLayer* layer, double width,
                                  double height) = 0;
  [[nodiscard]] virtual std::string BuildOptions() const = 0;
  virtual void SetBuildOptions(const std::string& xml) = 0;
  // A cookie for RemoveBuildProgressing.
  virtual int AddBuildProgressing(BuildProgressHandler handler) = 0;
  virtual bool RemoveBuildProgressing(int cookie) = 0;
};

class ServiceBuilder : public IServiceBuilder,
                       public IEventCallBacks,
                       public PropertyStatusSupport {
 public:
  static constexpr char kTypeName[] = "Editora.ServiceBuilder";
  static constexpr char kProgId[] = "Editora.ServiceBuilder";
  static constexpr char kClassId[] = "328E4DA2-F409-4cdf-8066-64829B028898";

  static constexpr char BuildOptionsXPath[] = "//Build";
  static constexpr char VelxDefDefOptionsXPath[] = "//ServiceEditorDefaults";
  static constexpr char VelxDefBuildOptionsXPath[] = "//ServiceEditorDefaults/Build";
  static constexpr char VelxDefBuildOptionsNodeName[] = "Build";
  static constexpr char VelxDefCompPixelSizeNodeName[] = "ComputePixelSizeRanges";
  static constexpr char VelxDefGenerateBoundaryNodeName[] = "DeriveBoundary";
  static constexpr char DIDefXADefFileName[] = "DIDef.XADef";
  static constexpr char LogNotationForStartProcess[] =
      "-----------------------------------------------";
  static constexpr char LogNotationForStartBuild[] =
      "***********************************************";
  static constexpr char LogNotationForProcessFail[] = "Process failed.";
  static constexpr char LogNotationForProcessSuccess[] = "Process done successfully.";
  static constexpr int32_t ErrorStatusCode = -1001;
  static constexpr int32_t WarningStatusCode = 1001;

  // Names of the options read from the options table or the property bag.
  struct BuildProperty {
    static constexpr char IncrementalBoundaryWeed[] = "Incremental";
    static constexpr char BoundaryWeed[] = "WeedBoundary";
    static constexpr char WeedTolerance[] = "WeedTolerance";
    static constexpr char UpdateShapesInComputeFootprint[] = "UpdateShapesInComputeFootprint";
  };

  // Durations (seconds) of the last Build, in the order of its summary line.
  struct BuildTimes {
    double total = 0, validation = 0, pixelSizes = 0, boundary = 0, metadata = 0, output = 0,
           derivedImages = 0, rasterValidation = 0;
  };

  ServiceBuilder();
  ~ServiceBuilder() override;
  ServiceBuilder(const ServiceBuilder&) = delete;
  ServiceBuilder& operator=(const ServiceBuilder&) = delete;

  // Keeps the service, assigns the default build options of "ServiceEditor.XADef" and copies
  // them into the definition's "ServiceEditorDefaults/Build" when that is missing.
  bool Init(const std::shared_ptr<ImageService>& service);

  // IServiceBuilder
  int ShowBuildDialog() override;
  bool Build() override;
  [[nodiscard]] bool IsProcessRunning() override;
  bool EndProcess() override;
  bool GenerateDerivedImages() override;
  bool GenerateOverviewImages() override;
  bool ComputeCellSizeRange() override;
  int ComputeFootprintByGeometry(const std::string& options) override;
  int ComputeFootprintByRadiometry(const std::string& options) override;
  bool ExtractMetaFields() override;
  bool GenerateServiceBoundary() override;
  bool ComputeOutputProperties() override;
  bool CompileService(const std::string& compiledServiceFile) override;
  bool ShrinkFeatureLayer(QUARLO::Veldra::Selv::IFeatureLayer* layer, double width,
                          double height) override;
  [[nodiscard]] std::string BuildOptions() const override { return buildOptions_; }
  void SetBuildOptions(const std::string& xml) override { (void)SetBuildOptionsImpl(xml); }
  int AddBuildProgressing(BuildProgressHandler handler) override {
    return progress_.Add(std::move(handler));
  }
  bool RemoveBuildProgressing(int cookie) override { return progress_.Remove(cookie); }

  // IEventCallBacks: forwards to the progress event.
  bool LogEvent(double progress, const std::string& text, const std::string& processName,
                int result, const IStatus* status) override;

  // The steps not on the interface.
  bool ComputeViewPointShift();
  bool ComputeHistogram();
  bool BuildImpl(const std::string& buildElementXml);
  // A raster the add step could not read (its source and the reason); the next build names and
  // counts each as an error when its option SkipUnreadableRasters is true, and fails otherwise.
  void AddUnreadableRaster(const std::string& source, const std::string& reason);
  // Fills the one event-arguments object and raises the progress event; true.
  bool UpdateEventProgress(double progress, const std::string& text, const std::string& processName,
                           int result, const IStatus* status);
  // Passes another component's progress on unchanged.
  void ProgressEvent(void* sender, ProcessProgressEventArgs& args);

  // Derived images (the list as last prepared is kept by the builder).
  bool PrepareDerivedImagesList();
  [[nodiscard]] std::optional<DerivedImageList> GetDerivedImagesList(const std::string& rasterType);
  [[nodiscard]] DerivedImageList GetDerivedRastersList();
  bool ExportDiDefFile(const DerivedImageList& list, const std::string& serviceDefinition,
                       const std::string& didefPath);
  bool GenerateDerivedImagesUsingService(const std::string& source);
  [[nodiscard]] const DerivedImageList& DerivedImages() const { return derivedImages_; }

  // The optimiser's flag: the next pixel size range step computes the maximum pixel sizes only.
  void SetMaxPixelSizeOnly(bool value) { maxPixelSizeOnly_ = value; }
  // The build options table (names compare without regard to case).
  [[nodiscard]] const Hashtable& BuildOptionsTable() const { return optionsTable_; }
  [[nodiscard]] const BuildTimes& LastBuildTimes() const { return times_; }
  // The callback pumping the caller's window messages while the runner runs (none by default).
  void SetMessagePump(std::function<void()> pump) { pump_ = std::move(pump); }
  // The command runner program (default "VelxCommand.exe" through the search path).
  void SetRunnerProgram(const std::string& program) { runner_.SetProgram(program); }

  [[nodiscard]] static QUARLO::Veldra::Global::NameValueMap GetHashtableAsNameValueMap(
      const Hashtable* table);

 private:
  bool IsInitDone(const char* operation, const char* processName = nullptr);
  std::shared_ptr<ImageService> Service() const { return service_.lock(); }
  bool SetBuildOptionsImpl(const std::string& xml);
  bool InitializeValidator();
  // The first step of Build: the rasters the add step could not read, each named and counted in
  // errors when the option SkipUnreadableRasters is true; false (the build fails) otherwise.
  bool AccountUnreadableRasters(int& errors);
  // "True"/"False" (any case) of a build option; the default when it is missing. Other text
  // throws (the build ends with the critical failure).
  bool Option(const std::string& name, bool fallback) const;
  // A step callback that reports under the process name.
  StepProgress StepReporter(const std::string& processName);
  LogEventCallback Forwarder();
  void Failed(const std::string& processName, const IStatus* status);
  void Succeeded(const std::string& processName);
  // Runs a step: its status cleared, the builder's initialisation checked, anything thrown caught
  // into the status; a failed step is reported under its process name.
  bool RunStep(const char* process, const std::function<bool(ImageService&)>& body);
  // A step over the footprint layer (its selection, or all), the service definition saved after.
  bool RunFootprintStep(
      const char* process,
      const std::function<bool(ImageService&, QUARLO::Veldra::Selv::IFeatureLayer&)>& step);
  bool RunFootprintComputation(const std::string& method, const std::string& options);
  bool SetServicePropertyFalse(ImageService& service, const char* path);

  // Steps of Build, in order. What the build counts: its failed steps, and whether one of those
  // that fail the build failed.
  struct BuildTally {
    int errors = 0;
    bool result = true;
  };
  // The build options' "Build" element (in `options`); an empty node, logged, when there is none.
  pugi::xml_node ReadBuildOptions(pugi::xml_document& options);
  // Validates the service; false (the validator's last item stored in the service) when it fails.
  bool ValidateBeforeBuild(ImageService& service, bool deriveBoundary);
  // Pixel size ranges, boundary, metadata fields, view point shift, output properties, histogram.
  void ComputeServiceProperties(ImageService& service, bool deriveBoundary, BuildTally& tally);
  // Derived images through a compiled service (the service's when it is to be compiled, else a
  // temporary one); true when the service's compiled file was written on the way.
  bool DeriveServiceImages(ImageService& service, bool compile, BuildTally& tally);
  // The closing log lines and times; saves the service definition.
  void ReportBuild(ImageService& service, int64_t featureCount,
                   std::chrono::steady_clock::time_point buildStart, int errors);

  std::weak_ptr<ImageService> service_;
  std::string buildOptions_;
  Hashtable optionsTable_;
  ::Editora::ProgressEvent<ProcessProgressEventArgs> progress_;
  ProcessProgressEventArgs args_;
  std::unique_ptr<Validator> validator_;
  std::vector<std::pair<std::string, std::string>> unreadable_;
  bool computeServiceEnvelope_ = false;
  bool maxPixelSizeOnly_ = false;
  VelxCommandProcess runner_;
  DerivedImageList derivedImages_;
  bool derivedImagesPrepared_ = false;
  BuildTimes times_;
  std::function<void()> pump_;
};

// A report sink that turns report lines into builder progress ("ServiceBuilderReporting").
class ReportHandler : public QUARLO::Veldra::Global::IReporterSink {
 public:
  ReportHandler() = default;
  void Log(const char* text) override;
  // Attaches the builder: 1, or 0 for none.
  int ServiceBuilder(::Editora::ServiceBuilder* builder);
  int ReportBuildEvents(bool value);

 private:
  ::Editora::ServiceBuilder* builder_ = nullptr;
  std::unique_ptr<QUARLO::Veldra::GeneralUtility::Status> status_;
  bool reportBuildEvents_ = false;
};

}  // namespace Editora
