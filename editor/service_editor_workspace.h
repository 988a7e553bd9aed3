// The entry object of the editor core: process set-up (number locale, application name, the log
// pipe listener), creating and opening image services, the current service and the client
// object. Not thread-safe: one thread at a time; the pipe listener delivers on its own thread and
// its handler touches only the global reporter. Made by Create (shared ownership): the services
// it creates refer back to it weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/mosaic_manager.h"
#include "editor/optimizer.h"
#include "editor/raster_editor.h"
#include "editor/service_builder.h"
#include "editor/validator.h"
#include "outside/ambrel/pipe_listener.h"
#include "servicemodel/general_utility.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_group_layer.h"

namespace QUARLO::Veldra::ClientLib {
class IQvxClientObject;
}

namespace Editora {

// A class of the editor core that a host can create by ProgID.
struct EditorClassInfo {
  const char* className;
  const char* progId;
  const char* classId;
};
// The editor core's creatable classes, in registration order.
[[nodiscard]] const std::vector<EditorClassInfo>& EditorClasses();

class IServiceEditorWorkspace : public virtual IPropertyStatusSupport {
 public:
  // Releases the pipe listener and the client object; true.
  virtual bool Close() = 0;
  // Sets the process's C-runtime locale (all categories) to "C"; true.
  virtual bool CheckForPrerequisites() = 0;
  // Creates a new service on disk from the new-service parameters XML; the definition file path
  // is set as soon as it is known, also when a later step fails.
  virtual bool CreateService(const std::string& newServiceParametersXml,
                             std::string& serviceFilePath) = 0;
  // Opens an existing definition file; null (with the reason in the status) on failure.
  [[nodiscard]] virtual std::shared_ptr<IImageService> OpenService(
      const std::string& serviceFilePath) = 0;
  // Shows the new-service dialog: 1 with its parameters kept, its result (0 cancelled, -1
  // failure) otherwise.
  virtual int ShowNewServiceDialog() = 0;
  // Makes a service of this library current and initialises every worker with it; false for
  // null or a foreign object.
  virtual bool SetCurrentService(const std::shared_ptr<IImageService>& service) = 0;
  [[nodiscard]] virtual std::shared_ptr<IImageService> GetCurrentService() = 0;
  // The workspace sets no version, so there is no value.
  [[nodiscard]] virtual std::optional<std::string> Version() const = 0;
  [[nodiscard]] virtual std::string NewServiceParameters() const = 0;
  virtual void SetNewServiceParameters(const std::string& xml) = 0;
  // The workers, one each for the workspace's lifetime.
  [[nodiscard]] virtual IRasterEditor& RasterEditor() = 0;
  [[nodiscard]] virtual IValidator& Validator() = 0;
  [[nodiscard]] virtual IServiceBuilder& ServiceBuilder() = 0;
  [[nodiscard]] virtual IOptimizer& Optimizer() = 0;
  [[nodiscard]] virtual IMosaicManager& MosaicManager() = 0;
  // The log pipe name (the progress pipe is this name + ".Progress").
  [[nodiscard]] virtual std::string PipeConnectionString() const = 0;
  virtual void SetPipeConnectionString(const std::string& name) = 0;
};

class ServiceEditorWorkspace : public IServiceEditorWorkspace,
                               public IImageServiceOwner,
                               public PropertyStatusSupport,
                               public std::enable_shared_from_this<ServiceEditorWorkspace> {
 public:
  static constexpr char kTypeName[] = "Editora.ServiceEditorWorkspace";
  static constexpr char kProgId[] = "Editora.ServiceEditorWorkspace";
  static constexpr char kClassId[] = "ACE4F423-77DB-4c6a-903B-001698B412AB";

  [[nodiscard]] static std::shared_ptr<ServiceEditorWorkspace> Create();
  ~ServiceEditorWorkspace() override;
  ServiceEditorWorkspace(const ServiceEditorWorkspace&) = delete;
  ServiceEditorWorkspace& operator=(const ServiceEditorWorkspace&) = delete;

  // IServiceEditorWorkspace
  bool Close() override;
  bool CheckForPrerequisites() override;
  bool CreateService(const std::string& newServiceParametersXml,
                     std::string& serviceFilePath) override;
  [[nodiscard]] std::shared_ptr<IImageService> OpenService(
      const std::string& serviceFilePath) override;
  int ShowNewServiceDialog() override;
  bool SetCurrentService(const std::shared_ptr<IImageService>& service) override;
  [[nodiscard]] std::shared_ptr<IImageService> GetCurrentService() override;
  [[nodiscard]] Editora::RasterEditor& RasterEditor() override { return *rasterEditor_; }
  [[nodiscard]] Editora::Validator& Validator() override { return *validator_; }
  [[nodiscard]] Editora::ServiceBuilder& ServiceBuilder() override { return *builder_; }
  [[nodiscard]] Editora::Optimizer& Optimizer() override { return *optimizer_; }
  [[nodiscard]] Editora::MosaicManager& MosaicManager() override { return *mosaicManager_; }
  [[nodiscard]] std::optional<std::string> Version() const override { return std::nullopt; }
  [[nodiscard]] std::string NewServiceParameters() const override { return newParameters_; }
  void SetNewServiceParameters(const std::string& xml) override { newParameters_ = xml; }
  [[nodiscard]] std::string PipeConnectionString() const override { return pipeName_; }
  void SetPipeConnectionString(const std::string& name) override { pipeName_ = name; }

  // IImageServiceOwner (OpenService, SetCurrentService and Close as above): the client object,
  // raster editors and dialogs of the editor.
  [[nodiscard]] std::shared_ptr<IServiceEditorWorkspace> ServiceWorkspace() override {
    return shared_from_this();
  }
  [[nodiscard]] QUARLO::Veldra::ClientLib::IQvxClientObject* ServiceClientObject(
      Status& status) override;
  [[nodiscard]] std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IRPDefGenerator>
  RasterTypeGenerator(const std::shared_ptr<ImageService>& service, const std::string& rasterType,
                      Status& status) override;
  [[nodiscard]] int ShowServicePropertiesDialog(const std::string& definitionPath, bool readOnly,
                                                std::string& definition, Status& status) override;
  [[nodiscard]] int ShowAddRasterDialog(const std::vector<std::string>& sources,
                                        const std::string& definitionPath, std::string& parameters,
                                        Status& status) override;

  // The one-time set-up (later calls return true at once).
  bool Init();
  // Loads a definition file into a service object.
  bool SetServiceProperties(IImageService* service, const std::string& path);
  // Creates the client object on first use; false with its status appended.
  bool InitializeClientObject();
  // The client object (after InitializeClientObject), not add-referenced; null before.
  [[nodiscard]] QUARLO::Veldra::ClientLib::IQvxClientObject* ClientObject() const {
    return clientObject_;
  }
  // True while the log pipe listener serves its pipe.
  [[nodiscard]] bool IsListening() const { return listening_; }

 private:
  ServiceEditorWorkspace();

  std::string newParameters_;
  std::shared_ptr<ImageService> current_;
  std::unique_ptr<Editora::RasterEditor> rasterEditor_;
  std::unique_ptr<Editora::Validator> validator_;
  std::unique_ptr<Editora::Optimizer> optimizer_;
  std::unique_ptr<Editora::ServiceBuilder> builder_;
  std::unique_ptr<Editora::MosaicManager> mosaicManager_;
  std::string pipeName_;
  std::unique_ptr<QUARLO::Veldra::Global::PipeListenerClass> listener_;
  bool handlerRegistered_ = false;
  bool listening_ = false;
  QUARLO::Veldra::ClientLib::IQvxClientObject* clientObject_ = nullptr;
  bool initDone_ = false;
};

// A group layer whose services open through an editor workspace of its own.
[[nodiscard]] std::shared_ptr<DefaultVelxDefGroupLayer> CreateWorkspaceGroupLayer();
// The editor workspace of a group layer; null when it has none (or is closed).
[[nodiscard]] std::shared_ptr<ServiceEditorWorkspace> WorkspaceOf(
    const DefaultVelxDefGroupLayer& layer);

}  // namespace Editora
