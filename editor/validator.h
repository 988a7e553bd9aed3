// The service validator: checks that a service is complete before it is built (definition file,
// service name, footprint shapefile and its fields, seamline and boundary files), validates single
// raster process definitions and cleans invalid footprint polygons.
// Not thread-safe: used from its caller's thread. Holds its service weakly; owns its raster
// definition validator.
#pragma once

#include <memory>
#include <string>

#include "outside/selvobjects/geometry.h"
#include "outside_raster/rpdef/rpdef.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"

namespace QUARLO::Veldra::TarnexUtility {
class TxShapeValidator;
}
namespace QUARLO::Veldra::VelxServiceEditor {
class SnapToTolerance;
}

namespace Editora {

class IValidator : public virtual IPropertyStatusSupport {
 public:
  // Shows the validate options dialog; its result (0 or less: cancelled or failed), and on 1 its
  // options become the validate options.
  virtual int ShowValidateDialog() = 0;
  // Runs what the validate options choose; true when nothing chosen failed.
  virtual bool Validate() = 0;
  // Returns 1 and checks nothing.
  virtual int ValidateRasters() = 0;
  // Validates one raster process definition file; the raster validator's result (0 valid).
  virtual int ValidateRaster(const std::string& rpdefPath) = 0;
  // 0 valid, -1 not (warnings are status items of a valid service).
  virtual int ValidateService() = 0;
  [[nodiscard]] virtual std::string ValidateOptions() const = 0;
  virtual void SetValidateOptions(const std::string& xml) = 0;
};

class Validator : public IValidator, public PropertyStatusSupport {
 public:
  static constexpr char kTypeName[] = "Editora.Validator";
  static constexpr char kProgId[] = "Editora.Validator";

  Validator();
  ~Validator() override;

  // Keeps the service and initialises the raster validator with its definition; false (0x1E04)
  // when that refuses it.
  bool Init(const std::shared_ptr<ImageService>& service);

  int ShowValidateDialog() override;
  bool Validate() override;
  int ValidateRasters() override { return 1; }
  int ValidateRaster(const std::string& rpdefPath) override;
  int ValidateService() override { return ValidateService(false); }
  [[nodiscard]] std::string ValidateOptions() const override { return options_; }
  void SetValidateOptions(const std::string& xml) override { options_ = xml; }

  int ValidateService(bool skipBoundaryCheck);
  // Hands the values to the raster validator as the definition's variables; false without them.
  bool SetVariables(const QUARLO::Veldra::GeneralUtility::Hashtable* table);
  // Sets up the shape validator (the service's projection and envelope) and the snapper (the
  // validator's XY tolerance) once per service; false (0x1E12) when either cannot be set up.
  bool InitShapeValidator();
  // Compiles the service to its default compiled path; the compiler's verdict.
  bool CompileService();
  // Null when the polygon is valid as it is (or cannot be read); the repaired polygon otherwise.
  // A polygon that cannot be repaired gives null with the reason in the status.
  [[nodiscard]] QUARLO::Veldra::Selv::GeometryPtr ValidatePolygon(
      const QUARLO::Veldra::Selv::IGeometry* geometry);
  [[nodiscard]] QUARLO::Veldra::RPDefGenerator::IValidator* RPDefValidator() {
    return rasterValidator_.get();
  }

 private:
  bool Guard();
  bool CompletePrimaryFields(ImageService& service);

  std::weak_ptr<ImageService> service_;
  std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IValidator> rasterValidator_;
  std::string options_;
  std::unique_ptr<QUARLO::Veldra::TarnexUtility::TxShapeValidator> shapeValidator_;
  std::unique_ptr<QUARLO::Veldra::VelxServiceEditor::SnapToTolerance> snapper_;
  bool shapeSetupPending_ = true;
};

}  // namespace Editora
