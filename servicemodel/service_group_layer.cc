/*
 * Opens an image service definition and presents its shapefiles as named layers. AddService gets
 * the service from the owner, or opens it directly without one, hands it a reference to this
 * object, then opens the footprint, which is required, and the seamline and boundary, which are
 * optional. The seamline and boundary getters share the same cached layers and look for the file
 * again while none is open. Once Close has succeeded, AddService refuses every path.
 */
#include "servicemodel/service_group_layer.h"

#include <filesystem>

#include "platform/base/os_path.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/image_service.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "utility/string_utils.h"

namespace Editora {

namespace {

namespace Selv = QUARLO::Veldra::Selv;
using Ids = DefaultVelxDefGroupLayerIds;

// The file name of a path without its extension.
std::string Stem(const std::string& path) {
  // The folder part is cut first so that a dot in a folder name is not taken for the extension.
  // Only the last dot counts: "data/Ortho.v2.RPDef" gives "Ortho.v2".
  const size_t separator = path.find_last_of("\\/");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

DefaultVelxDefGroupLayer::DefaultVelxDefGroupLayer(std::shared_ptr<IImageServiceOwner> owner)
    : owner_(std::move(owner)) {}

DefaultVelxDefGroupLayer::~DefaultVelxDefGroupLayer() = default;

std::shared_ptr<DefaultVelxDefGroupLayer> DefaultVelxDefGroupLayer::Create() {
  return Create(nullptr);
}

std::shared_ptr<DefaultVelxDefGroupLayer> DefaultVelxDefGroupLayer::Create(
    std::shared_ptr<IImageServiceOwner> owner) {
  // The constructor is private, so std::make_shared cannot call it. Shared ownership is required
  // because AddService uses shared_from_this.
  return std::shared_ptr<DefaultVelxDefGroupLayer>(new DefaultVelxDefGroupLayer(std::move(owner)));
}

Selv::FeatureLayerPtr DefaultVelxDefGroupLayer::OpenNamedLayer(const std::string& path,
                                                               const std::string& name) {
  // Needs service_ to be set: AddService assigns it before the first call, and the getters test
  // it.
  Selv::FeatureLayerPtr layer =
      SelvUtility::OpenShapeFile(path, service_->GetServiceSrs(), &myStatus);
  if (layer) layer->SetName(name);
  return layer;
}

bool DefaultVelxDefGroupLayer::AddService(const std::string& definitionPath) {
  const std::string source = std::string(kTypeName) + ".AddService";
  myStatus.Clear(source);
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (definitionPath.empty()) return false;
    if (!ServiceEditorUtility::IsExistingFile(definitionPath)) {
      myStatus.Append(Ids::FileNotFound, Message("ServiceEditor.FileNotFound", {definitionPath}),
                      "", "");
      return false;
    }
    // Close drops the owner, so without this test a closed group would take the branch below that
    // opens the service with no owner.
    if (closed_) return false;
    std::shared_ptr<IImageService> service;
    if (owner_) {
      service = owner_->OpenService(definitionPath);
      if (!service) {
        myStatus.Append(owner_->GetStatus());
        return false;
      }
      owner_->SetCurrentService(service);
    } else {
      service = OpenServiceFile(definitionPath, nullptr, myStatus);
      if (!service) return false;
    }
    service_ = service;
    // The getters return a cached layer without asking which service it came from, so the old
    // layers must go before the new service's files are opened.
    footprint_.reset();
    seamline_.reset();
    boundary_.reset();
    service->SetServiceLayer(shared_from_this());
    if (QUARLO::Veldra::GeneralUtilityLib::chopSpaces(service->Name()).empty()) {
      service->SetName(Stem(definitionPath));
    }
    footprint_ = OpenNamedLayer(service->FootprintFilePath(), "Footprint");
    if (!footprint_) return false;
    // A missing seamline is skipped, but one that exists and does not open fails the load. The
    // boundary's result is dropped, so a null boundary does not.
    if (ServiceEditorUtility::IsExistingFile(service->SeamlineFilePath())) {
      seamline_ = OpenNamedLayer(service->SeamlineFilePath(), "Seamline");
      if (!seamline_) return false;
    }
    (void)BoundaryLayer();
    return true;
  });
}

Selv::FeatureLayerPtr DefaultVelxDefGroupLayer::SeamlineLayer() {
  return RunGuarded<Selv::FeatureLayerPtr>(&myStatus, Ids::Undefined,
                                           std::string(kTypeName) + ".SeamlineLayer", nullptr, [&] {
                                             // A failed open leaves the pointer null, so the next
                                             // call tries again.
                                             if (seamline_ || !service_) return seamline_;
                                             const std::string path = service_->SeamlineFilePath();
                                             if (ServiceEditorUtility::IsExistingFile(path))
                                               seamline_ = OpenNamedLayer(path, "Seamline");
                                             return seamline_;
                                           });
}

Selv::FeatureLayerPtr DefaultVelxDefGroupLayer::BoundaryLayer() {
  return RunGuarded<Selv::FeatureLayerPtr>(
      &myStatus, Ids::Undefined, std::string(kTypeName) + ".BoundaryLayer", nullptr, [&] {
        // The empty pointer is spelled out because the lambda's return type is deduced, and a bare
        // nullptr would conflict with returning boundary_.
        if (!service_) return Selv::FeatureLayerPtr();
        if (boundary_) return boundary_;
        const std::string path = service_->BoundaryFilePath();
        if (path.empty() || !ServiceEditorUtility::IsExistingFile(path))
          return Selv::FeatureLayerPtr();
        boundary_ = OpenNamedLayer(path, "Boundary");
        return boundary_;
      });
}

bool DefaultVelxDefGroupLayer::Close() {
  return RunGuarded<bool>(&myStatus, Ids::Undefined, std::string(kTypeName) + ".Close", false, [&] {
    // The service and its layers stay reachable through the getters. A second call finds no owner
    // and just returns true.
    if (owner_) owner_->Close();
    owner_.reset();
    closed_ = true;
    return true;
  });
}

}  // namespace Editora
