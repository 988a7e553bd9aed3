/*
 * Runs the editor's workspace, which creates service definitions on disk, opens them, keeps one
 * current service and hands it to the editing workers it owns. The pipe listener and process setup
 * wait for the first operation that calls Init, and the COM client object waits for the first call
 * that needs it. Service operations gather their failures in myStatus, while the helpers that take
 * a Status argument write to the caller's. A service reaches the workers only through
 * SetCurrentService; creating or opening one does not make it current. Close gives back the
 * listener and the client object, and the destructor runs it too.
 */
#include "editor/service_editor_workspace.h"

#include <unistd.h>

#include <clocale>
#include <fstream>
#include <pugixml.hpp>
#include <sstream>

#include "outside/ambrel/application_object.h"
#include "outside/ambrel/reporter.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/clientlib/client_interfaces.h"
#include "outside_ui/editorui/editor_dialogs.h"
#include "platform/base/os_path.h"
#include "platform/com/runtime.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"

namespace Editora {

namespace {

namespace Selv = QUARLO::Veldra::Selv;
namespace Util = QUARLO::Veldra::GeneralUtilityLib;
namespace Com = QUARLO::Veldra::Platform::Com;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::XmlUtility;
using Ids = ServiceEditorWorkspaceIds;

// Builds the source text of a status, the type name and the operation joined by a dot, so
// Source("Close") ends in ".Close".
std::string Source(const char* operation) {
  return std::string(ServiceEditorWorkspace::kTypeName) + "." + operation;
}

// Cuts at the last separator of either kind: "/srv/a/def.xml" gives "/srv/a". A bare "def.xml"
// gives an empty string, and so does "/def.xml", where the only separator is at position 0.
std::string FolderOf(const std::string& path) {
  const size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? std::string() : path.substr(0, at);
}

// The footprint fields of a service whose definition has no footprint table definition.
std::vector<Selv::Field> DefaultFootprintFields() {
  std::vector<Selv::Field> fields;
  auto add = [&](const char* name, Selv::FieldType type, int32_t length) {
    SelvUtility::AddField(fields, name, type, length, 0);
  };
  add("RasterSrc", Selv::FieldType::kString, 250);
  add("RasterType", Selv::FieldType::kString, 100);
  add("RasterID", Selv::FieldType::kString, 30);
  add("MinPS", Selv::FieldType::kDouble, 14);
  add("MaxPS", Selv::FieldType::kDouble, 14);
  add("LoPS", Selv::FieldType::kDouble, 14);
  add("HiPS", Selv::FieldType::kDouble, 14);
  add("StatusID", Selv::FieldType::kString, 50);
  add("StatusMsg", Selv::FieldType::kString, 200);
  return fields;
}

}  // namespace

// The table is built on the first call and shared by later ones, so the reference stays valid for
// the rest of the run. Each row holds a class name, a prog id and a class id. The ids mix upper
// and lower case: the last row has "424a" where the command handler's kClassId has "424A", so
// compare them ignoring case, and change both together.
const std::vector<EditorClassInfo>& EditorClasses() {
  static const std::vector<EditorClassInfo> classes = {
      {"ServiceEditorWorkspace", "Editora.ServiceEditorWorkspace",
       "ACE4F423-77DB-4c6a-903B-001698B412AB"},
      {"ImageService", "Editora.ImageService", "19102674-117C-4f8f-A4F0-A41521628070"},
      {"RasterEditor", "Editora.RasterEditor", "AFB1B010-A412-4dc8-A0EC-AAB94AAC2ACA"},
      {"Validator", "Editora.Validator", "2A6F84B9-60FE-4c18-A37C-0EA02C7CE57D"},
      {"DefaultVelxDefGroupLayer", "Editora.DefaultVelxDefGroupLayer",
       "9A11B3BC-703F-4986-ADEA-57D696C3E7D2"},
      {"SelvUtility", "Editora.SelvUtility", "120A4972-EEE2-4f2e-B8CB-484685983AC0"},
      {"ServiceEditorUtility", "Editora.ServiceEditorUtility",
       "AF515BAB-7416-4059-B25F-ED9E2BBBEAF3"},
      {"Optimizer", "Editora.Optimizer", "C6C939AE-273C-4242-BBB7-43709AF45E92"},
      {"ServiceBuilder", "Editora.ServiceBuilder", "328E4DA2-F409-4cdf-8066-64829B028898"},
      {"MosaicManager", "Editora.MosaicManager", "0328C594-EB75-4f55-9878-D9FD8AF59B37"},
      {"GridGenerator", "Editora.GridGenerator", "14FF6E44-EA90-41bc-9F7C-85B643D2F330"},
      {"ServiceEditorCmdHandler", "Editora.ServiceEditorCmdHandler",
       "430C81CA-A7D8-424a-BFC0-D4405930F899"},
  };
  return classes;
}

// The workers start without a service; SetCurrentService gives each of them one.
ServiceEditorWorkspace::ServiceEditorWorkspace()
    : rasterEditor_(std::make_unique<Editora::RasterEditor>()),
      validator_(std::make_unique<Editora::Validator>()),
      optimizer_(std::make_unique<Editora::Optimizer>()),
      builder_(std::make_unique<Editora::ServiceBuilder>()),
      mosaicManager_(std::make_unique<Editora::MosaicManager>()) {}

// Creation goes through a shared_ptr because CreateService and OpenService call shared_from_this,
// which needs an object that already has a shared owner.
std::shared_ptr<ServiceEditorWorkspace> ServiceEditorWorkspace::Create() {
  return std::shared_ptr<ServiceEditorWorkspace>(new ServiceEditorWorkspace());
}

ServiceEditorWorkspace::~ServiceEditorWorkspace() { Close(); }

// Can run more than once: the listener and the client object are cleared as they are given back,
// so a second call, such as the destructor's after an explicit one, finds nothing left to release.
bool ServiceEditorWorkspace::Close() {
  return RunGuarded<bool>(&myStatus, Ids::Undefined, Source("Close"), false, [&] {
    if (listener_) {
      listener_->Close();
      listener_.reset();
    }
    listening_ = false;
    // Gives back the one reference taken by InitializeClientObject. Pointers handed out by
    // ServiceClientObject carry no reference of their own, so they must not be used after this.
    if (clientObject_ != nullptr) {
      clientObject_->Release();
      clientObject_ = nullptr;
    }
    return true;
  });
}

bool ServiceEditorWorkspace::CheckForPrerequisites() {
  myStatus.Clear(Source("CheckForPrerequisites"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    // Sets the locale of the whole process, not just this object. With a decimal-comma locale, C
    // functions such as strtod would stop at the point in "0.5" and read 0; the "C" locale makes
    // the point the decimal sign.
    std::setlocale(LC_ALL, "C");
    return true;
  });
}

// Does its work once and then answers true at once, so operations can call it freely. If the
// prerequisites fail, initDone_ stays false and the next operation tries again.
bool ServiceEditorWorkspace::Init() {
  if (initDone_) return true;
  if (!CheckForPrerequisites()) return false;
  if (QUARLO::Veldra::Global::IApplicationObject* application =
          QUARLO::Veldra::Global::GetApplicationObject()) {
    // The name is set first so that it is in place when Initialize runs.
    application->SetProperty("ApplicationName", "ServiceEditor");
    application->Initialize();
  }
  // A blank pipe name is replaced by the process id, which no other running process shares, so two
  // editors on one machine get different default pipes.
  if (Util::chopSpaces(pipeName_).empty()) pipeName_ = std::to_string(::getpid());
  if (!listener_) listener_ = std::make_unique<QUARLO::Veldra::Global::PipeListenerClass>();
  if (!handlerRegistered_) {
    // Text arriving on the pipe goes to the global reporter. The callback captures nothing, so it
    // does not depend on this workspace staying alive.
    listener_->AddDataReceived([](const std::string& text) {
      QUARLO::Veldra::Global::GetGlobalReporter()->ReportText(text.c_str());
    });
    handlerRegistered_ = true;
  }
  // A failed connection does not fail Init: it is only recorded in listening_, and the editor
  // works on without the pipe.
  listening_ = listener_->ConnectTo(pipeName_, ".") == 1;
  initDone_ = true;
  return true;
}

// Builds a service from a NewServiceParameters element: prepares the home folder, fills and saves
// the definition, reads it back, then creates the footprint table. FilePath and Srs/Prj must not
// be empty. The output path is set as soon as the folder exists, so it can hold a value even when
// the answer is false; go by the return value.
bool ServiceEditorWorkspace::CreateService(const std::string& xml, std::string& serviceFilePath) {
  myStatus.Clear(Source("CreateService"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (!Init()) return false;
    pugi::xml_document document;
    if (!XmlUtility::LoadXml(xml, document, &myStatus)) return false;
    const pugi::xml_node parameters =
        XmlUtility::SelectNode(document, "//NewServiceParameters", &myStatus);
    if (!parameters) return false;
    // An absent element falls back to an empty string, so the checks below treat missing and empty
    // values alike.
    auto parameter = [&](const char* name) {
      return XmlUtility::GetNodeText(parameters, name, std::string());
    };

    std::string filePath = parameter("FilePath");
    if (filePath.empty()) {
      myStatus.Append(Ids::EmptyServicePath,
                      ResMan::GetString("ServiceEditorWorkspace.EmptyServicePath"), "", "");
      return false;
    }
    // The caller may name an existing definition file instead of a folder: "/srv/a/def.xml"
    // becomes "/srv/a" if that file exists. Other paths go on unchanged to
    // GetValidServiceHomeFolder.
    if (ServiceEditorUtility::IsExistingFile(filePath)) filePath = FolderOf(filePath);
    const std::string folder = ServiceEditorUtility::GetValidServiceHomeFolder(filePath, &myStatus);
    if (Util::chopSpaces(folder).empty()) return false;
    // The old service has to go before the folder is created; in the reverse order the deletion
    // would be aimed at the new service's folder.
    if (!ServiceEditorUtility::DeleteImageService(folder, &myStatus)) {
      myStatus.Append(Ids::DeleteImageServiceFailed,
                      Message("ServiceEditorWorkspace.DeleteImageServiceFailed", {folder}), "", "");
      return false;
    }
    if (!ServiceEditorUtility::CreateFolder(folder, Ids::Undefined, &myStatus)) return false;
    serviceFilePath = ServiceFolderStructure::DefinitionFile(folder);

    auto service = std::make_shared<ImageService>();
    // The service records failures in its own status, so each failing call on it below copies that
    // status into myStatus before leaving.
    if (!service->Init(shared_from_this())) {
      myStatus.Append(service->GetStatus());
      return false;
    }
    // Without a name, the service is called after its home folder.
    std::string name = parameter("Name");
    if (name.empty()) name = ServiceFolderStructure::HomeFolderName(folder);
    if (!service->SetServiceProperty(ServiceProperty::ServiceName, name)) {
      myStatus.Append(service->GetStatus());
      return false;
    }
    // Must come before SaveServiceDefinition, which is given no path of its own.
    service->SetFilePath(serviceFilePath);

    const std::string prj = parameter("Srs/Prj");
    if (prj.empty()) {
      myStatus.Append(Ids::EmptyServiceSrs, ResMan::GetString("ImageService.EmptyServiceSrs"), "",
                      ResMan::GetString("ImageService.EmptyServiceSrs.Details"));
      return false;
    }
    // One parameter feeds two properties, so the definition and the service start out equal: an
    // NBands of 3 is written to both ServiceDefnNBands and ServiceNBands, and the projection
    // serves as both service and client reference. Empty values are passed on too, and the first
    // one SetServiceProperty refuses ends the creation.
    const std::pair<const char*, std::string> values[] = {
        {ServiceProperty::ServiceSrs, prj},
        {ServiceProperty::ClientSrs, prj},
        {ServiceProperty::ServiceDefnNBands, parameter("NBands")},
        {ServiceProperty::ServiceDefnBitDepth, parameter("BitDepth")},
        {ServiceProperty::ServiceDefnPixelType, parameter("PixelType")},
        {ServiceProperty::ServiceDefnColorSpace, parameter("ColorSpace")},
        {ServiceProperty::ServiceNBands, parameter("NBands")},
        {ServiceProperty::ServiceBitDepth, parameter("BitDepth")},
        {ServiceProperty::ServicePixelType, parameter("PixelType")},
        {ServiceProperty::ServiceColorSpace, parameter("ColorSpace")},
    };
    for (const auto& [path, value] : values) {
      if (!service->SetServiceProperty(path, value)) {
        myStatus.Append(service->GetStatus());
        return false;
      }
    }
    ServiceEditorUtility::SetServiceDate(service.get(), ServiceProperty::CreationDate, &myStatus);
    ServiceEditorUtility::SetServiceTime(service.get(), ServiceProperty::CreationTime, &myStatus);
    // The save runs only if the key was accepted, so a definition is not written without its key.
    if (!service->SetServiceProperty(ServiceProperty::ServiceKey,
                                     ServiceEditorUtility::GenerateServiceKey(&myStatus)) ||
        !service->SaveServiceDefinition()) {
      myStatus.Append(service->GetStatus());
      return false;
    }
    // Loads the file just saved back into the same service, so the footprint steps below work from
    // the definition as it stands on disk.
    if (!SetServiceProperties(service.get(), serviceFilePath)) return false;

    const std::string footprint = service->FootprintFilePath();
    const std::string footprintFolder = FolderOf(footprint);
    if (!ServiceEditorUtility::CreateFolder(footprintFolder, Ids::Undefined, &myStatus)) {
      return false;
    }
    const Selv::SpatialReferencePtr srs = Selv::SrsUtility::CreateSpatialReference(
        service->GetServiceProperty(ServiceProperty::ServiceSrs));
    // A definition with its own footprint table decides the table's layout, and any earlier data
    // set at that path is deleted first. Without one, the default fields are used.
    if (TPDefDocument* table = service->FootprintTableDocument()) {
      SelvUtility::DeleteShapeFileDataSet(footprint);
      if (!table->CreateTable(footprint, srs)) {
        myStatus.Append(table->GetStatus());
        return false;
      }
    } else if (!SelvUtility::CreateShapeFile(footprint, DefaultFootprintFields(), srs)) {
      myStatus.Append(Ids::Undefined, Message("ServiceEditor.ShapeNotCreated", {footprint}), "",
                      "");
      return false;
    }
    return true;
  });
}

// Answers null on failure. The opened service is not made current; that takes a separate
// SetCurrentService call.
std::shared_ptr<IImageService> ServiceEditorWorkspace::OpenService(const std::string& path) {
  myStatus.Clear(Source("OpenService"));
  return RunGuarded<std::shared_ptr<IImageService>>(&myStatus, Ids::Undefined, "", nullptr, [&] {
    // The explicit type is needed because the lambda's return type is deduced: a bare nullptr
    // would not match the other return.
    if (!Init()) return std::shared_ptr<IImageService>();
    return OpenServiceFile(path, shared_from_this(), myStatus);
  });
}

// Does not clear the status, because CreateService calls it midway and its earlier entries must
// survive. A null service answers false.
bool ServiceEditorWorkspace::SetServiceProperties(IImageService* service, const std::string& path) {
  if (!Init() || service == nullptr) return false;
  return LoadServiceDefinitionFile(*service, path, myStatus);
}

bool ServiceEditorWorkspace::SetCurrentService(const std::shared_ptr<IImageService>& service) {
  myStatus.Clear(Source("SetCurrentService"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    if (!Init()) return false;
    // Only an ImageService can be current; null or another implementation leaves current_ empty
    // and answers false.
    current_ = std::dynamic_pointer_cast<ImageService>(service);
    if (!current_) return false;
    // Each worker's own Init; their results are not used (a worker reports its own failures).
    (void)rasterEditor_->Init(current_);
    (void)validator_->Init(current_);
    (void)optimizer_->Init(current_);
    (void)builder_->Init(current_);
    (void)mosaicManager_->Init(current_);
    return true;
  });
}

// Answers 1 when the user's parameters were taken, whatever positive value the dialog gave. Zero
// or a negative result is passed through with the dialog's status, and newParameters_ keeps its
// former value. A failed Init gives -1.
int ServiceEditorWorkspace::ShowNewServiceDialog() {
  myStatus.Clear(Source("ShowNewServiceDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&] {
    if (!Init()) return -1;
    QUARLO::Veldra::ServiceEditorUI::NewServiceParametersDialog dialog;
    const int result = dialog.Show();
    if (result <= 0) {
      myStatus.AppendNative(dialog.GetStatus());
      return result;
    }
    newParameters_ = dialog.NewServiceParameters();
    return 1;
  });
}

// Init's result is not used: the current service is returned either way, and it is null until
// SetCurrentService has succeeded.
std::shared_ptr<IImageService> ServiceEditorWorkspace::GetCurrentService() {
  return RunGuarded<std::shared_ptr<IImageService>>(
      &myStatus, Ids::Undefined, Source("GetCurrentService"), nullptr, [&] {
        Init();
        return std::shared_ptr<IImageService>(current_);
      });
}

// Creates the client object on first need and keeps it for later calls. On failure clientObject_
// stays null, so the next call tries again.
bool ServiceEditorWorkspace::InitializeClientObject() {
  return RunGuarded<bool>(&myStatus, Ids::Undefined, Source("InitializeClientObject"), false, [&] {
    if (clientObject_ != nullptr) return true;
    // COM has to be set up on the calling thread before the class lookup and creation below.
    if (!Com::IsComInitialized()) {
      (void)Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED);
    }
    Com::CLSID clsid{};
    Com::HRESULT hr = Com::CLSIDFromProgID(QUARLO::Veldra::ClientLib::kClientObjectProgId, &clsid);
    void* object = nullptr;
    // A failed lookup leaves hr negative, so creation is skipped and the check below reports both
    // kinds of failure.
    if (hr >= 0) {
      hr = Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_INPROC_SERVER,
                                 QUARLO::Veldra::ClientLib::IID_IQvxClientObject, &object);
    }
    if (hr < 0 || object == nullptr) {
      myStatus.Append(Ids::Undefined, "Could not create the client object.", "",
                      Com::CoLastErrorText());
      return false;
    }
    auto* client = static_cast<QUARLO::Veldra::ClientLib::IQvxClientObject*>(object);
    Com::VARIANT_BOOL ok = 0;
    // Init reports through its output argument. On failure the text is fetched before Release,
    // since that may destroy the object.
    client->Init(std::string(), &ok);
    if (!ok) {
      std::string text;
      client->get_Status(&text);
      myStatus.Append(Ids::Undefined, "Could not initialise the client object.", "", text);
      client->Release();
      return false;
    }
    // Stored only after a successful Init; the reference from CoCreateInstance now belongs to the
    // workspace.
    clientObject_ = client;
    return true;
  });
}

// Returns a borrowed pointer: the workspace keeps the reference, and a caller that holds on to it
// past Close needs its own. On failure the whole of myStatus is added to the caller's status.
QUARLO::Veldra::ClientLib::IQvxClientObject* ServiceEditorWorkspace::ServiceClientObject(
    Status& status) {
  if (!InitializeClientObject()) {
    status.Append(myStatus);
    return nullptr;
  }
  return clientObject_;
}

// Uses a temporary editor so that the raster type set here does not disturb the workspace's own
// rasterEditor_. The generator belongs to the caller and outlives that editor; null means failure,
// with the editor's status added.
std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IRPDefGenerator>
ServiceEditorWorkspace::RasterTypeGenerator(const std::shared_ptr<ImageService>& service,
                                            const std::string& rasterType, Status& status) {
  Editora::RasterEditor editor;
  editor.Init(service);
  editor.SetRasterType(rasterType);
  std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IRPDefGenerator> generator =
      editor.GetRasterProcessGenerator();
  if (!generator) status.Append(editor.GetStatus());
  return generator;
}

// Passes the dialog's result through unchanged. The definition is written only for a positive
// result, so on cancel or failure the caller's text stays as it was.
int ServiceEditorWorkspace::ShowServicePropertiesDialog(const std::string& definitionPath,
                                                        bool readOnly, std::string& definition,
                                                        Status& status) {
  QUARLO::Veldra::ServiceEditorUI::ServicePropertiesDialog dialog;
  const int result = dialog.Show(definitionPath, readOnly);
  if (result <= 0) {
    status.AppendNative(dialog.GetStatus());
    return result;
  }
  definition = dialog.ServiceDefinition();
  return result;
}

// Follows the same rule as the properties dialog: parameters changes only when the result is
// positive.
int ServiceEditorWorkspace::ShowAddRasterDialog(const std::vector<std::string>& sources,
                                                const std::string& definitionPath,
                                                std::string& parameters, Status& status) {
  QUARLO::Veldra::ServiceEditorUI::AddRasterDialog dialog;
  const int result = dialog.Show(sources, definitionPath);
  if (result <= 0) {
    status.AppendNative(dialog.GetStatus());
    return result;
  }
  parameters = dialog.RasterDefinitionParameters();
  return result;
}

// No reference to the new workspace is kept here; it is reached again through the layer with
// WorkspaceOf. It is not initialised yet, as its first operation does that.
std::shared_ptr<DefaultVelxDefGroupLayer> CreateWorkspaceGroupLayer() {
  return DefaultVelxDefGroupLayer::Create(ServiceEditorWorkspace::Create());
}

// Null when the layer has no owner or its owner is not a ServiceEditorWorkspace, so callers must
// check.
std::shared_ptr<ServiceEditorWorkspace> WorkspaceOf(const DefaultVelxDefGroupLayer& layer) {
  return std::dynamic_pointer_cast<ServiceEditorWorkspace>(layer.ServiceOwner());
}

}  // namespace Editora
