// The map layers of an image service (footprint, seamline, boundary, preview) behind one
// interface, and the default implementation for use without a map.
// Not thread-safe: used from its caller's thread. DefaultVelxDefGroupLayer is made by Create
// (shared ownership); it owns the service owner it was made with (the editor's workspace, when
// any), and the service it loads refers back to it weakly.
#pragma once

#include <memory>
#include <string>

#include "outside/selvobjects/feature_layer.h"
#include "servicemodel/general_utility.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::IPropertyStatusSupport;
using QUARLO::Veldra::GeneralUtility::PropertyStatusSupport;

class IImageService;
class IImageServiceOwner;

class IServiceGroupLayer : public virtual IPropertyStatusSupport {
 public:
  [[nodiscard]] virtual std::shared_ptr<IImageService> ImageService() = 0;
  // Each layer or null.
  [[nodiscard]] virtual QUARLO::Veldra::Selv::FeatureLayerPtr FootprintLayer() = 0;
  [[nodiscard]] virtual QUARLO::Veldra::Selv::FeatureLayerPtr SeamlineLayer() = 0;
  [[nodiscard]] virtual QUARLO::Veldra::Selv::FeatureLayerPtr PreviewLayer() = 0;
  [[nodiscard]] virtual QUARLO::Veldra::Selv::FeatureLayerPtr BoundaryLayer() = 0;
  [[nodiscard]] virtual bool RequiresReload() const = 0;
  virtual void SetRequiresReload(bool value) = 0;
};

class DefaultVelxDefGroupLayer : public IServiceGroupLayer,
                                 public PropertyStatusSupport,
                                 public std::enable_shared_from_this<DefaultVelxDefGroupLayer> {
 public:
  static constexpr char kTypeName[] = "Editora.DefaultVelxDefGroupLayer";
  static constexpr char kProgId[] = "Editora.DefaultVelxDefGroupLayer";
  static constexpr char kClassId[] = "9A11B3BC-703F-4986-ADEA-57D696C3E7D2";

  // A group layer with no service, whose services are opened by the model alone (no owner).
  [[nodiscard]] static std::shared_ptr<DefaultVelxDefGroupLayer> Create();
  // A group layer with no service, whose services are opened through the owner (the editor
  // makes one with a workspace of its own).
  [[nodiscard]] static std::shared_ptr<DefaultVelxDefGroupLayer> Create(
      std::shared_ptr<IImageServiceOwner> owner);
  ~DefaultVelxDefGroupLayer() override;
  DefaultVelxDefGroupLayer(const DefaultVelxDefGroupLayer&) = delete;
  DefaultVelxDefGroupLayer& operator=(const DefaultVelxDefGroupLayer&) = delete;

  // Opens the service definition file (through the owner, which makes it current, when there is
  // one), becomes its service layer and opens its footprint, seamline and boundary shapefiles as
  // layers.
  bool AddService(const std::string& definitionPath);
  // The owner the layer was made with; null without one and once closed.
  [[nodiscard]] std::shared_ptr<IImageServiceOwner> ServiceOwner() const { return owner_; }
  // Closes and drops the owner; true.
  bool Close();

  // IServiceGroupLayer
  [[nodiscard]] std::shared_ptr<IImageService> ImageService() override { return service_; }
  [[nodiscard]] QUARLO::Veldra::Selv::FeatureLayerPtr FootprintLayer() override {
    return footprint_;
  }
  // Opened when the service names an existing seamline file (also one created after loading).
  [[nodiscard]] QUARLO::Veldra::Selv::FeatureLayerPtr SeamlineLayer() override;
  [[nodiscard]] QUARLO::Veldra::Selv::FeatureLayerPtr PreviewLayer() override { return nullptr; }
  // Opened on first request once the service has a boundary file; kept once open.
  [[nodiscard]] QUARLO::Veldra::Selv::FeatureLayerPtr BoundaryLayer() override;
  [[nodiscard]] bool RequiresReload() const override { return requiresReload_; }
  void SetRequiresReload(bool value) override { requiresReload_ = value; }

 private:
  explicit DefaultVelxDefGroupLayer(std::shared_ptr<IImageServiceOwner> owner);
  QUARLO::Veldra::Selv::FeatureLayerPtr OpenNamedLayer(const std::string& path,
                                                       const std::string& name);

  std::shared_ptr<IImageServiceOwner> owner_;
  std::shared_ptr<IImageService> service_;
  QUARLO::Veldra::Selv::FeatureLayerPtr footprint_;
  QUARLO::Veldra::Selv::FeatureLayerPtr seamline_;
  QUARLO::Veldra::Selv::FeatureLayerPtr boundary_;
  bool requiresReload_ = false;
  bool closed_ = false;
};

}  // namespace Editora
