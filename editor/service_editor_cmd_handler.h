// The editor's command handler: runs the commands of a command script (load or create a service
// definition, edit definitions) on a workspace and a current image service of its own.
// Not thread-safe: one command at a time on the runner's thread. Reference counted (COM-lite):
// made by Create with one reference, destroyed by the last Release.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "editor/command_handler_object.h"
#include "outside/ambrel/command_handler.h"
#include "outside/ambrel/name_value_map.h"
#include "platform/com/unknown.h"
#include "servicemodel/editor_messages.h"
#include "servicemodel/general_utility.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::PropertyStatusSupport;

class IImageService;
class ServiceEditorWorkspace;
class DefaultVelxDefGroupLayer;
class ServiceBuilder;

inline constexpr QUARLO::Veldra::Platform::Com::IID IID_IServiceEditorCmdHandler =
    QUARLO::Veldra::Platform::Com::GuidLiteral("{6E0F3B52-8C1D-4F7A-B2E9-3D54A1C07F18}");
inline constexpr QUARLO::Veldra::Platform::Com::CLSID CLSID_ServiceEditorCmdHandler =
    QUARLO::Veldra::Platform::Com::GuidLiteral("{430C81CA-A7D8-424A-BFC0-D4405930F899}");
// The interface of the object published as "ServiceEditor.GroupLayer".
inline constexpr QUARLO::Veldra::Platform::Com::IID IID_IServiceGroupLayerObject =
    QUARLO::Veldra::Platform::Com::GuidLiteral("{B7A2D9E4-51C6-4E08-9F3A-6C2B8D1E4A75}");

// A group layer handed to other handlers through the command environment.
class IServiceGroupLayerObject : public QUARLO::Veldra::Platform::Com::IUnknown {
 public:
  [[nodiscard]] virtual std::shared_ptr<DefaultVelxDefGroupLayer> GroupLayer() const = 0;

 protected:
  ~IServiceGroupLayerObject() = default;
};

// The handler interface of the editor (the runner's handler interface, nothing added).
class IServiceEditorCmdHandler : public QUARLO::Veldra::Global::ICommandHandler {
 protected:
  ~IServiceEditorCmdHandler() = default;
};

class ServiceEditorCmdHandler final
    : public CommandHandlerObject<ServiceEditorCmdHandler, IServiceEditorCmdHandler> {
 public:
  static constexpr char kTypeName[] = "Editora.ServiceEditorCmdHandler";
  static constexpr char kProgId[] = "Editora.ServiceEditorCmdHandler";
  static constexpr char kClassId[] = "430C81CA-A7D8-424A-BFC0-D4405930F899";
  static constexpr char kCommandXPath[] = "//Command";
  static constexpr char kGroupLayerName[] = "ServiceEditor.GroupLayer";

  // A new handler with one reference held by the caller.
  [[nodiscard]] static ServiceEditorCmdHandler* Create();
  ServiceEditorCmdHandler(const ServiceEditorCmdHandler&) = delete;
  ServiceEditorCmdHandler& operator=(const ServiceEditorCmdHandler&) = delete;

  // ICommandHandler (IUnknown, ExecuteCommand and get_Status are the base's)
  QUARLO::Veldra::Platform::Com::HRESULT put_CommandEnvironment(
      QUARLO::Veldra::Platform::Com::IUnknown* environment) override;

  // Runs one command; its result (the status tells why on false).
  bool Execute(const std::string& commandXml);
  // The progress callback forwarded to the environment while a worker runs.
  void OnProgress(const ProcessProgressEventArgs& args);

  [[nodiscard]] std::shared_ptr<IImageService> CurrentService() const { return service_; }
  // The number of handlers alive in this process.
  [[nodiscard]] static int LiveCount();

 private:
  static constexpr Entry kInterfaces[] = {
      Gives<IServiceEditorCmdHandler>(QUARLO::Veldra::Platform::Com::IID_IUnknown),
      Gives<IServiceEditorCmdHandler>(QUARLO::Veldra::Global::IID_ICommandHandler),
      Gives<IServiceEditorCmdHandler>(IID_IServiceEditorCmdHandler),
  };

  ServiceEditorCmdHandler();
  ~ServiceEditorCmdHandler() override;

  using ArgumentMap = QUARLO::Veldra::Global::NameValueMap;
  // One command of the handler's vocabulary: its name (compared ignoring case), whether it needs
  // a loaded service, and its worker (none: the worker is not part of this installation).
  struct CommandRow {
    const char* name;
    bool needsService;
    bool (ServiceEditorCmdHandler::*run)(const ArgumentMap& arguments);
  };
  static const CommandRow kCommands[];

  bool IsInitDone();
  // Runs a command's body under the source "<kTypeName>.<name>": clears the status, answers false
  // before the body when the command needs a service and none is loaded, and turns an exception
  // into a status item and false. The body may take the source as its argument.
  template <typename Body>
  bool RunCommand(const std::string& name, bool needsService, Body&& body);
  // Runs a builder step with the builder's progress forwarded; on failure the builder's status
  // joins ours and is logged.
  template <typename Step>
  bool RunBuilderStep(ServiceBuilder& builder, Step&& step);
  bool AddRaster(const ArgumentMap& arguments);
  bool BuildImageService(const ArgumentMap& arguments);
  bool CompileImageService(const ArgumentMap& arguments);
  bool ComputeFootprintByGeometry(const ArgumentMap& arguments);
  bool ComputeFootprintByRadiometry(const ArgumentMap& arguments);
  bool ComputeFootprint(const std::string& method, const ArgumentMap& arguments);
  bool GenerateDIDef(const ArgumentMap& arguments);
  bool NewImageServiceDefinition(const ArgumentMap& arguments);
  bool LoadImageServiceDefinition(const ArgumentMap& arguments);
  bool EditRPDefs(const ArgumentMap& arguments);
  bool EditService(const ArgumentMap& arguments);
  bool ShrinkLayer(const ArgumentMap& arguments);
  bool DefineServiceOverviews(const ArgumentMap& arguments);
  bool DefineDerivedRasters(const ArgumentMap& arguments);
  bool DefineDerivedTiles(const ArgumentMap& arguments);
  // Runs an optimiser command on the workspace's optimiser with its progress forwarded.
  bool RunOptimizerCommand(const char* command, const ArgumentMap& arguments);
  bool GenerateSeamline(const ArgumentMap& arguments);
  bool FastestRoute(const ArgumentMap& arguments);
  bool WorkerNotAvailable(const std::string& command);
  void Log(const std::string& text);

  std::shared_ptr<ServiceEditorWorkspace> workspace_;
  std::shared_ptr<DefaultVelxDefGroupLayer> groupLayer_;
  std::shared_ptr<IImageService> service_;
  QUARLO::Veldra::Platform::Com::ComPtr<QUARLO::Veldra::Global::ICommandEnvironment> environment_;
  std::optional<std::string> lastProgressText_;
};

}  // namespace Editora
