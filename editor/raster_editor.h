// The raster editor: the current raster type and its definition generator, the definition of one
// footprint feature, and keeping footprints and raster process definition files consistent in
// both directions (re-import: files -> footprints; synchronise: footprints -> files).
// Not thread-safe: used from its caller's thread; events are raised synchronously there. Holds
// its service weakly; owns its generator factory and re-import validator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"

namespace Editora {

class IRasterEditor : public virtual IPropertyStatusSupport {
 public:
  // Shows the raster properties dialog for a raster process definition file; its result.
  virtual int ShowRasterPropertiesDialog(const std::string& rasterDefinitionPath) = 0;
  // The same for the first selected footprint's definition; -1 (reason in the status) without one.
  virtual int ShowRasterPropertiesDialog() = 0;
  // Lets the user choose the raster type: 1 chosen, -1 an empty choice, 0 or less as the dialog.
  virtual int ShowRasterTypeDialog() = 0;
  // The generator of the current raster type, pointed at a new time-named output folder under
  // the service's "RPDefs" folder; null (reason in the status) without one.
  [[nodiscard]] virtual std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IRPDefGenerator>
  GetRasterProcessGenerator() = 0;
  // Returns 1 and generates nothing.
  virtual int GenerateRPDefs() = 0;
  // The definition XML generated for one footprint feature ("" when none can be made).
  [[nodiscard]] virtual std::string GenerateRPDef(
      const QUARLO::Veldra::Selv::IFeature* feature) = 0;
  // 1 all re-imported / synchronised, 0 some failed, -1 the run could not start.
  virtual int ReImportRPDefs() = 0;
  virtual int SynchronizeRPDefs() = 0;
  [[nodiscard]] virtual std::string RasterType() const = 0;
  virtual void SetRasterType(const std::string& rasterType) = 0;
  virtual ProgressEvent<ProcessProgressEventArgs>& EditRasterProgressing() = 0;
};

class RasterEditor : public IRasterEditor, public PropertyStatusSupport {
 public:
  static constexpr char kTypeName[] = "Editora.RasterEditor";
  static constexpr char kProgId[] = "Editora.RasterEditor";
  // Options (booleans as text), both "true" after Init.
  static constexpr char kUpdatePrimaryFields[] = "UpdatePrimaryFields";
  static constexpr char kUpdateFootprintShape[] = "UpdateFootprintShape";

  RasterEditor();
  ~RasterEditor() override;

  // Keeps the service, sets both options to "true", marks the factory for set-up; true.
  bool Init(const std::shared_ptr<ImageService>& service);

  int ShowRasterPropertiesDialog(const std::string& rasterDefinitionPath) override;
  int ShowRasterPropertiesDialog() override;
  int ShowRasterTypeDialog() override;
  [[nodiscard]] std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IRPDefGenerator>
  GetRasterProcessGenerator() override;
  int GenerateRPDefs() override { return 1; }
  [[nodiscard]] std::string GenerateRPDef(const QUARLO::Veldra::Selv::IFeature* feature) override;
  int ReImportRPDefs() override;
  int SynchronizeRPDefs() override;
  [[nodiscard]] std::string RasterType() const override { return rasterType_; }
  void SetRasterType(const std::string& rasterType) override { rasterType_ = rasterType; }
  ProgressEvent<ProcessProgressEventArgs>& EditRasterProgressing() override { return progress_; }

  // The footprint step of a re-import: validates the file again (it must answer 0) and makes the
  // transformed footprint the feature's shape; false with the reason in the status.
  bool ReImportShapes(QUARLO::Veldra::RPDefGenerator::IValidator& validator,
                      const std::string& rpdefPath, QUARLO::Veldra::Selv::IFeature* feature,
                      IStatus* status);

 private:
  void Raise(double progress, const std::string& text, const char* process, int result,
             const IStatus* status);
  bool Option(const char* name) const;
  // What a re-import or a synchronization works on: the service's footprint and the options.
  struct FootprintWork {
    std::shared_ptr<ImageService> service;
    QUARLO::Veldra::Selv::FeatureLayerPtr layer;
    QUARLO::Veldra::Selv::FeatureClassPtr featureClass;
    bool primary = false;
    bool shape = false;
  };
  // Fills `work`; false (the status set when the footprint is missing) when there is nothing to do.
  bool StartFootprintWork(FootprintWork* work);

  std::weak_ptr<ImageService> service_;
  std::string rasterType_;
  std::unique_ptr<QUARLO::Veldra::RPDefGenerator::RPDefGeneratorFactory> factory_;
  bool factoryNeedsSetUp_ = true;
  std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IValidator> reimportValidator_;
  ProcessProgressEventArgs args_;
  ProgressEvent<ProcessProgressEventArgs> progress_;
};

}  // namespace Editora
