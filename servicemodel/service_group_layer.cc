#include "editor/service_group_layer.h"

#include <filesystem>

#include "editor/editor_messages.h"
#include "editor/image_service.h"
#include "editor/selv_utility.h"
#include "editor/service_editor_utility.h"
#include "editor/service_editor_workspace.h"
#include "platform/base/os_path.h"
#include "utility/string_utils.h"

namespace Editora {

namespace {

namespace Selv = QUARLO::Veldra::Selv;
using Ids = DefaultVelxDefGroupLayerIds;

// The file name of a path without its extension.
std::string Stem(const std::string& path) {
  const size_t separator = path.find_last_of("\\/");
  std::string name = separator == std::string::npos ? path : path.substr(separator + 1);
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

}  // namespace

DefaultVelxDefGroupLayer::DefaultVelxDefGroupLayer()
    : workspace_(Editora::ServiceEditorWorkspace::Create()) {}

DefaultVelxDefGroupLayer::~DefaultVelxDefGroupLayer() = default;

std::shared_ptr<DefaultVelxDefGroupLayer> DefaultVelxDefGroupLayer::Create() {
  return std::shared_ptr<DefaultVelxDefGroupLayer>(new DefaultVelxDefGroupLayer());
}

Selv::FeatureLayerPtr DefaultVelxDefGroupLayer::OpenNamedLayer(const std::string& path,
                                                               const std::string& name) {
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
    if (!workspace_) return false;
    std::shared_ptr<IImageService> service = workspace_->OpenService(definitionPath);
    if (!service) {
      myStatus.Append(workspace_->GetStatus());
      return false;
    }
    workspace_->SetCurrentService(service);
    service_ = service;
    footprint_.reset();
    seamline_.reset();
    boundary_.reset();
    service->SetServiceLayer(shared_from_this());
    if (QUARLO::Veldra::GeneralUtilityLib::chopSpaces(service->Name()).empty()) {
      service->SetName(Stem(definitionPath));
    }
    footprint_ = OpenNamedLayer(service->FootprintFilePath(), "Footprint");
    if (!footprint_) return false;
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
    if (workspace_) workspace_->Close();
    workspace_.reset();
    return true;
  });
}

}  // namespace Editora
