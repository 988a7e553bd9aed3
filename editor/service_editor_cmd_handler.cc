/*
 * Runs image service editing commands given as XML: each is parsed, looked up by name in a table
 * and passed to a worker as an argument map. A load command fills the handler's group layer,
 * workspace and service and publishes the layer in the command environment, where a later handler
 * picks it up when its environment is set. Workers that need a service fail until one is present.
 * They drive the workspace's builder, optimizer, raster editor or mosaic manager, forward progress
 * to the environment, and gather errors in one status that is cleared as each command begins.
 */
#include "editor/service_editor_cmd_handler.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <pugixml.hpp>
#include <type_traits>

#include "editor/footprint_shrink.h"
#include "editor/mosaic_manager.h"
#include "editor/optimizer.h"
#include "editor/optimizer_commands.h"
#include "editor/service_editor_workspace.h"
#include "outside/selvobjects/feature_class.h"
#include "outside/selvobjects/feature_layer.h"
#include "outside_raster/lintra/lintra.h"
#include "outside_raster/rpdef/rpdef.h"
#include "platform/base/os_path.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"

namespace Editora {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::XmlUtility;
using Ids = ServiceEditorCmdHandlerIds;

// Counts the handlers in existence; atomic so that handlers made and released on different threads
// keep the total right.
std::atomic<int> g_live{0};

// An empty string counts as blank too, because find_first_not_of then also yields npos. Only
// space, tab, CR and LF are skipped, so a single other character makes the text non-blank.
bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

bool EqualsNoCase(const std::string& a, const std::string& b) {
  return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Holds a group layer for the command environment.
class GroupLayerObject final : public Com::ObjectBase<IServiceGroupLayerObject> {
 public:
  // Shares ownership of the layer, so the layer stays alive for as long as some holder of this
  // object keeps a reference.
  explicit GroupLayerObject(std::shared_ptr<DefaultVelxDefGroupLayer> layer)
      : ObjectBase(kInterfaces), layer_(std::move(layer)) {}
  [[nodiscard]] std::shared_ptr<DefaultVelxDefGroupLayer> GroupLayer() const override {
    return layer_;
  }

 private:
  // Private so that the object can be neither placed on the stack nor deleted directly; its life
  // is governed by the reference count.
  ~GroupLayerObject() override = default;
  static constexpr Entry kInterfaces[] = {
      Gives<IServiceGroupLayerObject>(Com::IID_IUnknown),
      Gives<IServiceGroupLayerObject>(IID_IServiceGroupLayerObject),
  };
  std::shared_ptr<DefaultVelxDefGroupLayer> layer_;
};

// The element to insert of an edit command: the first element of the inner XML of "//Xml".
struct EditElement {
  std::string name;
  std::string innerXml;
  pugi::xml_document document;  // holds the element for "update"
  // A handle into `document`, not a copy: it is valid only while that document lives and is not
  // loaded again. The two must therefore stay together in one struct.
  pugi::xml_node element;
};

// Parses twice: first the whole text to find the Xml node, then that node's content as a document
// of its own. For "<Xml><Band><Id>3</Id></Band></Xml>" the name becomes "Band" and innerXml
// "<Id>3</Id>". If Xml holds several elements, the first one is taken.
bool ReadEditElement(const std::string& xml, EditElement* out, IStatus* status) {
  pugi::xml_document outer;
  if (!XmlUtility::LoadXml(xml, outer, status)) return false;
  const pugi::xml_node node = XmlUtility::SelectNode(outer, "//Xml", status);
  if (!node) return false;
  if (!XmlUtility::LoadXml(XmlUtility::InnerXml(node), out->document, status)) return false;
  out->element = out->document.document_element();
  if (!out->element) return false;
  out->name = out->element.name();
  out->innerXml = XmlUtility::InnerXml(out->element);
  return true;
}

// The arguments of an edit command: "XPath", "Xml" (the element to insert) and "Index".
struct EditArguments {
  std::string xpath;
  int32_t index = 0;
  EditElement element;
};

// Checks both required texts before any parsing, so a blank XPath or Xml yields one clear message.
// Index is optional and is passed on as it was read; its meaning is settled in InsertElement.
bool ReadEditArguments(const QUARLO::Veldra::Global::NameValueMap& arguments,
                       const std::string& source, EditArguments* out, IStatus* status) {
  out->xpath = arguments.GetValue("XPath");
  const std::string xml = arguments.GetValue("Xml");
  if (IsBlank(out->xpath) || IsBlank(xml)) {
    status->Append(Ids::Undefined, "The XPath and Xml arguments must not be empty.", source, "");
    return false;
  }
  out->index = StringUtility::ToLong(arguments.GetValue("Index"), 0);
  return ReadEditElement(xml, &out->element, status);
}

// Adds a new element (name, inner XML) under the node: last child for index 0, else first.
bool InsertElement(pugi::xml_node parent, const EditElement& element, int32_t index) {
  // The index is a switch, not a position: 0 appends, while 1, 7 or -1 all put the element in
  // front of the existing children.
  pugi::xml_node added = index == 0 ? parent.append_child(element.name.c_str())
                                    : parent.prepend_child(element.name.c_str());
  if (!added) return false;
  pugi::xml_document fragment;
  if (!element.innerXml.empty()) {
    // Inner XML may hold several siblings or bare text, which is not a well-formed document, so a
    // temporary root is put around it. The children are then copied, since nodes cannot be moved
    // between two pugixml documents.
    if (!fragment.load_string(("<r>" + element.innerXml + "</r>").c_str())) return false;
    for (pugi::xml_node child : fragment.document_element().children()) added.append_copy(child);
  }
  return true;
}

}  // namespace

// The reference taken here belongs to the caller, who gives it back with Release when done with
// the handler.
ServiceEditorCmdHandler* ServiceEditorCmdHandler::Create() {
  auto* handler = new ServiceEditorCmdHandler;
  handler->AddRef();
  return handler;
}

// A handler starts with a workspace of its own and no group layer. That pairing matters later: an
// empty groupLayer_ is the sign that the workspace may be closed by this handler.
ServiceEditorCmdHandler::ServiceEditorCmdHandler()
    : CommandHandlerObject(kInterfaces), workspace_(ServiceEditorWorkspace::Create()) {
  ++g_live;
}

ServiceEditorCmdHandler::~ServiceEditorCmdHandler() {
  // A group layer may be shared with later handlers through the command environment, so only a
  // workspace of the handler's own is closed here; the layer goes with its last holder.
  try {
    // Exceptions stop here because one leaving a destructor would end the process.
    if (workspace_ && !groupLayer_) workspace_->Close();
  } catch (...) {
  }
  // Released explicitly from the inside out, the service first and the workspace last, so the
  // order does not hang on how the members are declared in the class.
  service_.reset();
  groupLayer_.reset();
  workspace_.reset();
  --g_live;
}

int ServiceEditorCmdHandler::LiveCount() { return g_live; }

// Replaces the environment and, if this handler has no service yet, adopts the one an earlier
// handler published. Passing null simply detaches the handler from its environment. Adoption is
// optional: when nothing usable is found the handler keeps what it had, and the answer is S_OK
// either way.
Com::HRESULT ServiceEditorCmdHandler::put_CommandEnvironment(Com::IUnknown* environment) {
  environment_.Reset();
  if (environment != nullptr) {
    (void)environment->QueryInterface(QUARLO::Veldra::Global::IID_ICommandEnvironment,
                                      environment_.PutVoid());
  }
  // The runner makes a handler for each command: a service loaded by an earlier command of the
  // script is found through the group layer it published.
  if (environment_ && !service_) {
    // The published object is fetched under the same name LoadImageServiceDefinition stores it
    // with, then asked for the group layer interface, so an object of some other kind under that
    // name is ignored.
    try {
      Com::ComPtr<Com::IUnknown> shared;
      Com::ComPtr<IServiceGroupLayerObject> published;
      if (environment_->GetGlobalObject(kGroupLayerName, shared.Put()) == Com::S_OK && shared &&
          shared->QueryInterface(IID_IServiceGroupLayerObject, published.PutVoid()) == Com::S_OK) {
        std::shared_ptr<DefaultVelxDefGroupLayer> layer = published->GroupLayer();
        // A layer without a service is of no use here, as commands that need a service test
        // service_ alone.
        if (layer && layer->ImageService()) {
          // The handler's initial workspace has to be closed before its pointer is overwritten:
          // once groupLayer_ is set, the destructor no longer closes any workspace.
          if (workspace_) workspace_->Close();
          groupLayer_ = layer;
          workspace_ = WorkspaceOf(*layer);
          service_ = layer->ImageService();
        }
      }
    } catch (...) {
    }
  }
  return Com::S_OK;
}

void ServiceEditorCmdHandler::Log(const std::string& text) {
  ServiceEditorUtility::LogStatus(nullptr, text);
}

// Common frame of the workers: names the source, clears the status, checks for a service and runs
// the body under RunGuarded with false as the fallback result. Since the status is cleared on
// entry, a worker started from Execute begins with an empty one, and what it reports is what the
// caller finds afterwards.
template <typename Body>
bool ServiceEditorCmdHandler::RunCommand(const std::string& name, bool needsService, Body&& body) {
  const std::string source = std::string(kTypeName) + "." + name;
  myStatus.Clear(source);
  if (needsService && !IsInitDone()) return false;
  return RunGuarded<bool>(&myStatus, Ids::Undefined, source, false, [&]() -> bool {
    // A body may take the source name or nothing. The choice is made at compile time, so workers
    // that append no messages of their own need not declare an unused parameter.
    if constexpr (std::is_invocable_v<Body&, const std::string&>) {
      return body(source);
    } else {
      return body();
    }
  });
}

// Runs one builder operation with its progress routed to OnProgress. When the step answers false,
// the builder's status is appended to myStatus and logged, so callers need only pass the result
// on.
template <typename Step>
bool ServiceEditorCmdHandler::RunBuilderStep(ServiceBuilder& builder, Step&& step) {
  const int cookie = builder.AddBuildProgressing(
      [this](void*, ProcessProgressEventArgs& args) { OnProgress(args); });
  // Removes the handler on each way out, including an exception from the step. The callback holds
  // `this`, so one left behind in the builder could be called after this handler is gone.
  struct Unsubscribe {
    ServiceBuilder& builder;
    int cookie;
    ~Unsubscribe() { builder.RemoveBuildProgressing(cookie); }
  } unsubscribe{builder, cookie};
  const bool done = step();
  if (!done) {
    myStatus.Append(builder.GetStatus());
    ServiceEditorUtility::LogStatus(nullptr, &myStatus);
  }
  return done;
}

// Goes from raw XML to worker in stages: find the command element, read its name, turn its
// Arguments content into a map, then search the table. Each stage that fails logs the status and
// returns false before any worker has run.
bool ServiceEditorCmdHandler::Execute(const std::string& commandXml) {
  return RunCommand("ExecuteCommand", false, [&](const std::string& source) -> bool {
    if (IsBlank(commandXml)) {
      myStatus.Append(Ids::EmptyCommandXml, ResMan::GetString("ServiceBuilder.EmptyCommandXml"),
                      source, "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    pugi::xml_document document;
    pugi::xml_node command;
    if (XmlUtility::LoadXml(commandXml, document, &myStatus)) {
      command = XmlUtility::SelectNode(document, kCommandXPath, &myStatus);
    }
    const std::string name = command ? std::string(command.child_value("Name")) : std::string();
    if (!command || IsBlank(name)) {
      // The general message is added only when loading or selecting left none of its own. A
      // missing name in otherwise good XML is reported this way, while a parse error keeps its
      // more exact text.
      if (myStatus.Items().empty()) {
        myStatus.Append(Ids::Undefined, Message("ServiceEditor.XmlNotValid", {commandXml}), source,
                        "");
      }
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    ArgumentMap commandMap;
    // LoadXml answers 1 on success; any other value is treated as a failure.
    if (commandMap.LoadXml(XmlUtility::OuterXml(command), "") != 1) {
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    const std::string argumentsText = commandMap.GetValue("Arguments");
    ArgumentMap arguments;
    // The value of Arguments is its content, which may be several sibling elements, so it is
    // wrapped again to give the parser a single root. "<Width>2</Width><Height>3</Height>" thus
    // becomes one document with two entries. Blank arguments are refused for every command name,
    // even for a command whose options are optional, so a script has to supply at least one
    // element.
    if (IsBlank(argumentsText) ||
        arguments.LoadXml("<Arguments>" + argumentsText + "</Arguments>", "") != 1) {
      myStatus.Append(Ids::Undefined,
                      Message("ServiceEditor.XmlNotValid", {"Arguments: " + argumentsText}), source,
                      "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }

    // Names match without regard to case, so "addraster" finds AddRaster, and the first matching
    // row wins. The row with a null name ends the loop and must stay last in the table.
    for (const CommandRow* row = kCommands; row->name != nullptr; ++row) {
      if (!EqualsNoCase(name, row->name)) continue;
      // Checked ahead of the worker so that a missing service is reported before a missing worker.
      // A worker built on RunCommand clears the status and checks once more, so its own flag there
      // should agree with the table's.
      if (row->needsService && !IsInitDone()) return false;
      if (row->run == nullptr) return WorkerNotAvailable(row->name);
      return (this->*row->run)(arguments);
    }
    return true;  // an unrecognised command does nothing
  });
}

// The command vocabulary; the workers of further components add their rows here.
const ServiceEditorCmdHandler::CommandRow ServiceEditorCmdHandler::kCommands[] = {
    {"NewImageServiceDefinition", false, &ServiceEditorCmdHandler::NewImageServiceDefinition},
    {"LoadImageServiceDefinition", false, &ServiceEditorCmdHandler::LoadImageServiceDefinition},
    {"AddRaster", true, &ServiceEditorCmdHandler::AddRaster},
    {"DefineServiceOverviews", true, &ServiceEditorCmdHandler::DefineServiceOverviews},
    {"DefineDerivedRasters", true, &ServiceEditorCmdHandler::DefineDerivedRasters},
    {"DefineDerivedTiles", true, &ServiceEditorCmdHandler::DefineDerivedTiles},
    {"ShrinkLayer", true, &ServiceEditorCmdHandler::ShrinkLayer},
    {"BuildImageService", true, &ServiceEditorCmdHandler::BuildImageService},
    {"CompileImageService", true, &ServiceEditorCmdHandler::CompileImageService},
    {"FastestRoute", false, &ServiceEditorCmdHandler::FastestRoute},
    {"EditRPDefs", true, &ServiceEditorCmdHandler::EditRPDefs},
    {"EditService", true, &ServiceEditorCmdHandler::EditService},
    {"GenerateSeamline", true, &ServiceEditorCmdHandler::GenerateSeamline},
    {"ComputeFootprintByGeometry", true, &ServiceEditorCmdHandler::ComputeFootprintByGeometry},
    {"ComputeFootprintByRadiometry", true, &ServiceEditorCmdHandler::ComputeFootprintByRadiometry},
    {"GenerateDIDef", true, &ServiceEditorCmdHandler::GenerateDIDef},
    {nullptr, false, nullptr},
};

// Both tests and reports: a false answer has already put the reason into myStatus, so callers can
// return at once without adding a message.
bool ServiceEditorCmdHandler::IsInitDone() {
  if (service_) return true;
  myStatus.Append(Ids::ServiceNotInitialzed, ResMan::GetString("ImageService.NotInitialized"),
                  std::string(kTypeName) + ".IsInitDone",
                  ResMan::GetString("ServiceEditor.InternalError"));
  return false;
}

// Answers for a table row that names a command but has no function, which lets the vocabulary hold
// a command that cannot be run here.
bool ServiceEditorCmdHandler::WorkerNotAvailable(const std::string& command) {
  myStatus.Append(Ids::Undefined,
                  FormatText("The command '{0}' cannot be run: its worker is not available in "
                             "this installation.",
                             {command}),
                  std::string(kTypeName) + "." + command, "");
  ServiceEditorUtility::LogStatus(nullptr, &myStatus);
  return false;
}

// Hands the parameters to the current workspace, which returns the new definition's path through
// its second argument. On failure the workspace's status is taken over, since myStatus would
// otherwise hold no reason.
bool ServiceEditorCmdHandler::NewImageServiceDefinition(const ArgumentMap& arguments) {
  return RunCommand("NewImageServiceDefinition", false, [&]() -> bool {
    const std::string parameters = arguments.GetValue("NewServiceParameters");
    if (IsBlank(parameters)) return false;
    std::string path;
    const bool created = workspace_->CreateService(parameters, path);
    if (!created) {
      myStatus.Append(workspace_->GetStatus());
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    Log(Message("ServiceEditorCmdHandler.NewServiceSuccess.Log", {path}));
    return true;
  });
}

// Loads a definition into a fresh group layer and makes that layer's workspace and service the
// current ones. The new layer is kept in a local until the load has succeeded; a layer that fails
// is closed and never reaches groupLayer_ or service_.
bool ServiceEditorCmdHandler::LoadImageServiceDefinition(const ArgumentMap& arguments) {
  return RunCommand("LoadImageServiceDefinition", false, [&]() -> bool {
    const std::string path = arguments.GetValue("ImageServiceFile");
    // Same ownership rule as in the destructor: with a group layer present the workspace may be in
    // use by other handlers, so it is left open.
    if (workspace_ && !groupLayer_) workspace_->Close();
    auto layer = CreateWorkspaceGroupLayer();
    if (!layer->AddService(path)) {
      myStatus.Append(layer->GetStatus());
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      layer->Close();
      return false;
    }
    // These three members are set together, because workers reach one service by different routes:
    // service_ directly, the builder through workspace_, and the footprint through groupLayer_.
    groupLayer_ = layer;
    workspace_ = WorkspaceOf(*layer);
    service_ = layer->ImageService();
    Log(Message("ServiceEditorCmdHandler.LoadServiceSuccess.Log", {path}));
    // Publishing is what lets the next handler of a script find the service in
    // put_CommandEnvironment. Without an environment the service is known to this handler only.
    if (environment_) {
      Com::ComPtr<IServiceGroupLayerObject> published(new GroupLayerObject(layer));
      (void)environment_->AddGlobalObject(kGroupLayerName, published.Get());
    }
    return true;
  });
}

// Inserts one element into the raster definition file of each chosen footprint feature. The files
// are edited in place, one at a time, so files already saved keep the change if a later one ends
// the loop.
bool ServiceEditorCmdHandler::EditRPDefs(const ArgumentMap& arguments) {
  return RunCommand("EditRPDefs", true, [&](const std::string& source) -> bool {
    EditArguments edit;
    if (!ReadEditArguments(arguments, source, &edit, &myStatus)) return false;
    const std::string& xpath = edit.xpath;
    const int32_t index = edit.index;
    const EditElement& element = edit.element;
    // The footprint table is the list of raster files, so without its layer and feature class
    // there is nothing to walk through.
    auto layer = groupLayer_ ? groupLayer_->FootprintLayer() : nullptr;
    if (!layer || !layer->FeatureClass()) {
      myStatus.Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"),
                      source, "");
      return false;
    }
    // A selection narrows the edit to the selected features; with none selected, the search covers
    // the whole feature class.
    QUARLO::Veldra::Selv::CursorPtr cursor = layer->Selection().Count() > 0
                                                 ? layer->SearchSelection(nullptr, false)
                                                 : layer->FeatureClass()->Search(nullptr);
    if (!cursor) return true;
    while (QUARLO::Veldra::Selv::FeaturePtr feature = cursor->NextFeature()) {
      const std::string rasterSource = service_->GetRasterSourceFieldValue(feature.get());
      // A feature without a source, a file that does not load and a file where the XPath finds
      // nothing are each passed over, and the loop goes on with the next feature.
      if (IsBlank(rasterSource)) continue;
      const std::string path = QUARLO::Veldra::Platform::ToOsPath(rasterSource);
      pugi::xml_document rpdef;
      if (!rpdef.load_file(path.c_str())) continue;
      pugi::xml_node target;
      try {
        // Relative paths start at the document element, so "Band" looks among the root's children
        // while "//Band" searches the whole file. Only the first match is edited.
        target = rpdef.document_element().select_node(xpath.c_str()).node();
      } catch (const pugi::xpath_exception&) {
        // A malformed XPath raises this exception whatever the file holds, so going on to further
        // files would be pointless.
        return false;
      }
      if (!target) continue;
      if (!InsertElement(target, element, index)) continue;
      rpdef.save_file(path.c_str());
    }
    return true;
  });
}

// Edits the service definition as text: fetch it, change a parsed copy, hand the result back to
// the service, then save. The service keeps its former definition until the changed XML is passed
// to SetServiceDefinition.
bool ServiceEditorCmdHandler::EditService(const ArgumentMap& arguments) {
  return RunCommand("EditService", true, [&](const std::string& source) -> bool {
    EditArguments edit;
    if (!ReadEditArguments(arguments, source, &edit, &myStatus)) return false;
    const std::string& xpath = edit.xpath;
    const int32_t index = edit.index;
    const EditElement& element = edit.element;
    // Without a Method argument the command adds, which also makes Index matter; "update" does not
    // look at Index.
    const std::string method = arguments.GetValue("Method", "Add");
    // Any other method would change nothing and still report the save as the command's result.
    if (!EqualsNoCase(method, "add") && !EqualsNoCase(method, "update")) {
      myStatus.Append(Ids::Undefined,
                      FormatText("Unknown EditService method '{0}'; use Add or Update.", {method}),
                      source, "");
      return false;
    }
    const std::optional<std::string> definition = service_->GetServiceDefinition();
    if (!definition || IsBlank(*definition)) return false;
    pugi::xml_document document;
    if (!XmlUtility::LoadXml(*definition, document, &myStatus)) return false;
    pugi::xml_node target;
    try {
      target = document.document_element().select_node(xpath.c_str()).node();
    } catch (const pugi::xpath_exception&) {
      // An XPath that cannot be parsed is treated as one that selects nothing, so both cases end
      // in the message below, which quotes the expression.
      target = pugi::xml_node();
    }
    if (!target) {
      myStatus.Append(
          Ids::Undefined,
          FormatText("The XPath '{0}' selects nothing in the service definition.", {xpath}), source,
          "");
      return false;
    }
    if (EqualsNoCase(method, "add")) {
      if (!InsertElement(target, element, index)) return false;
    } else if (EqualsNoCase(method, "update")) {
      // For an update the XPath names the parent, and the element to change is its first child
      // with the given name. With "<Size><W>5</W><Q>1</Q></Size>" the text of W inside the
      // existing Size becomes 5. Q is left out if Size has no Q, because no new elements are
      // created here.
      pugi::xml_node child = target.child(element.name.c_str());
      if (child) {
        for (pugi::xml_node value : element.element.children()) {
          if (value.type() != pugi::node_element) continue;
          pugi::xml_node slot = child.child(value.name());
          if (!slot) continue;
          // Only text is carried over: child_value gives the element's own text, so elements
          // nested deeper in the given value are not copied.
          slot.text().set(value.child_value());
        }
      }
    }
    // Must come before the save, which takes no XML itself and writes what the service holds at
    // that moment.
    if (!service_->SetServiceDefinition(XmlUtility::OuterXml(document.document_element()))) {
      myStatus.Append(service_->GetStatus());
      return false;
    }
    const bool saved = service_->SaveServiceDefinition();
    if (!saved) myStatus.Append(service_->GetStatus());
    return saved;
  });
}

// Picks one of three layers by name, without regard to case, and leaves the geometry work to
// FootprintShrink. An unknown name and a known layer that is absent give different messages, so a
// script's author can tell a typing error from a service without that layer.
bool ServiceEditorCmdHandler::ShrinkLayer(const ArgumentMap& arguments) {
  return RunCommand("ShrinkLayer", true, [&](const std::string& source) -> bool {
    const std::string target = arguments.GetValue("TargetLayer");
    QUARLO::Veldra::Selv::FeatureLayerPtr layer;
    if (EqualsNoCase(target, "footprint")) {
      layer = groupLayer_ ? groupLayer_->FootprintLayer() : nullptr;
    } else if (EqualsNoCase(target, "seamline")) {
      layer = groupLayer_ ? groupLayer_->SeamlineLayer() : nullptr;
    } else if (EqualsNoCase(target, "boundary")) {
      layer = groupLayer_ ? groupLayer_->BoundaryLayer() : nullptr;
    } else {
      myStatus.Append(Ids::InvalidShrinkLayer,
                      ResMan::GetString("ServiceEditorCmdHandler.InvalidShrinkLayer"), source, "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    if (!layer) {
      myStatus.Append(Ids::ShrinkLayerNotFound,
                      ResMan::GetString("ServiceEditorCmdHandler.ShrinkLayerNotFound"), source, "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    // Read in the English format so that "1.5" means the same in a script whatever culture the
    // machine uses.
    const double width = StringUtility::ToDoubleFromEnglishLocale(arguments.GetValue("Width"), 0);
    const double height = StringUtility::ToDoubleFromEnglishLocale(arguments.GetValue("Height"), 0);
    const bool shrunk = FootprintShrink::ShrinkFeatureLayer(layer.get(), width, height, &myStatus);
    if (!shrunk) ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    return shrunk;
  });
}

// Receives progress from the builder, compiler, optimizer and mosaic manager. Exceptions end here,
// so trouble in logging or in the environment does not break off the operation that is reporting.
void ServiceEditorCmdHandler::OnProgress(const ProcessProgressEventArgs& args) {
  try {
    // NaN and infinity are replaced by 0, so the environment is given a finite number each time.
    const double value = std::isfinite(args.ProgressValue) ? args.ProgressValue : 0.0;
    if (environment_) (void)environment_->UpdateCommandProgress(value);
    // Status is logged only when an event signals trouble, with a result of zero or less, and
    // carries a status object.
    if (args.Result <= 0 && args.Status != nullptr) {
      ServiceEditorUtility::LogStatus(nullptr, args.Status);
    }
    if (!args.ProgressText.empty()) {
      // Compares with the previous text only, ignoring case: "Pass 1", "pass 1", "Pass 2" gives
      // two log lines, while A, B, A gives three. The remembered text is a member, so it carries
      // over from one command to the next on the same handler.
      if (!lastProgressText_ || !EqualsNoCase(*lastProgressText_, args.ProgressText)) {
        Log(args.ProgressText);
      }
      lastProgressText_ = args.ProgressText;
    }
  } catch (...) {
  }
}

namespace {

// The XML of an argument as a document with the element `element`: the argument's text when it
// holds that element, else the text wrapped in it (an argument element's content is its value).
std::string AsElementDocument(const std::string& value, const std::string& element) {
  // With element "Build", "<Build><X/></Build>" comes back unchanged, "<X/>" becomes
  // "<Build><X/></Build>" and an empty value becomes "<Build></Build>". The search uses "//", so
  // the element may sit at any depth of the given text.
  pugi::xml_document document;
  if (document.load_string(value.c_str()) &&
      document.select_node(("//" + element).c_str()).node()) {
    return value;
  }
  return "<" + element + ">" + value + "</" + element + ">";
}

}  // namespace

// Finds the rasters to add, then works through them in sets: describe a set with the generator,
// add it to the service, log and report progress. A set that goes wrong does not stop the ones
// after it, so the answer is true once all sets have been tried; the log tells how each one went.
bool ServiceEditorCmdHandler::AddRaster(const ArgumentMap& arguments) {
  using Clock = std::chrono::steady_clock;
  // Uses the steady clock, so a change of the system time during a long run does not distort the
  // durations logged.
  const auto seconds = [](Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  return RunCommand("AddRaster", true, [&](const std::string& source) -> bool {
    const Clock::time_point start = Clock::now();
    const std::string rasterType = arguments.GetValue("RasterType");
    if (IsBlank(rasterType)) {
      myStatus.Append(Ids::InvalidRasterType,
                      ResMan::GetString("ServiceEditorCmdHandler.InvalidRasterType"), source, "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    if (!workspace_) return false;
    RasterEditor& editor = workspace_->RasterEditor();
    // The type has to be set first: the generator request below takes no argument, so the editor's
    // own state is all it can go by.
    editor.SetRasterType(rasterType);
    std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IRPDefGenerator> generator =
        editor.GetRasterProcessGenerator();
    if (!generator) {
      myStatus.Append(editor.GetStatus());
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    const std::string addData = arguments.GetValue("AddDataParameters");
    (void)generator->SetProperty("AddDataParameters", addData);
    (void)generator->SetProperty("ProcessParameters", arguments.GetValue("ProcessParameters"));
    // The progress event, the validator and the list of rasters not added are used through the
    // concrete class. A service of another implementation gives null here and ends the command.
    auto* service = dynamic_cast<ImageService*>(service_.get());
    if (service == nullptr) return false;
    // Optional settings: when the argument is absent, does not parse, or the service has no
    // validator, the validator is left as it is and adding goes on.
    if (arguments.Exists("ValidationParameters") != 0) {
      ArgumentMap validation;
      if (validation.LoadXml(
              AsElementDocument(arguments.GetValue("ValidationParameters"), "ValidationParameters"),
              "//ValidationParameters") == 1) {
        if (QUARLO::Veldra::RPDefGenerator::IValidator* validator =
                service->RasterDefinitionValidator()) {
          for (const auto& [name, value] : validation) (void)validator->SetProperty(name, value);
        }
      }
    }
    // The items to add.
    std::vector<RasterEntry> items;
    // An empty result counts as failure even without an error text, in which case a general
    // message is used instead.
    std::string error;
    if (!QUARLO::Veldra::RPDefGenerator::FindRasterItems(
            AsElementDocument(addData, "AddDataParameters"), &items, &error) ||
        items.empty()) {
      myStatus.Append(Ids::Undefined, error.empty() ? "No rasters were found to add." : error,
                      source, "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    Log(Message("ServiceEditorCmdHandler.SearchRastersSummary.Log",
                {static_cast<int64_t>(items.size()), seconds(start)}));

    const size_t setSize = 100;
    // Rounds up so that the remainder gets a set of its own: 250 items give (250 + 99) / 100 = 3
    // sets, covering 0 to 99, 100 to 199 and 200 to 249. As items is not empty here, there is at
    // least one set, which keeps the divisions by it below valid.
    const size_t sets = (items.size() + setSize - 1) / setSize;
    // Declared outside the loop because the progress callback reads it by reference to know which
    // set is running. It must therefore outlive the subscription below.
    size_t setIndex = 0;
    const ProgressSubscription<AddRasterProgressEventArgs> forwarding(
        service->AddRasterProgressing(), [&](void*, AddRasterProgressEventArgs& args) {
          if (!args.Result() && args.Status() != nullptr) {
            ServiceEditorUtility::LogStatus(nullptr, args.Status());
          }
          if (environment_) {
            // Turns a set's own percentage into one for the whole command. With 3 sets, the second
            // at 50 percent gives (100 * 1 + 50) / 3 = 50.
            const double share = std::isfinite(args.Progress()) ? args.Progress() : 0.0;
            (void)environment_->UpdateCommandProgress(
                (100.0 * static_cast<double>(setIndex) + share) / static_cast<double>(sets));
          }
        });
    for (setIndex = 0; setIndex < sets; ++setIndex) {
      // Sets count from 0 in the arithmetic and from 1 in messages, hence a separate number for
      // the log.
      const int64_t k = static_cast<int64_t>(setIndex) + 1;
      Log(Message("ServiceEditorCmdHandler.AddRasterSet.Log", {k, static_cast<int64_t>(sets)}));
      const size_t first = setIndex * setSize;
      const size_t last = std::min(items.size(), first + setSize);
      std::vector<RasterEntry> set;
      for (size_t i = first; i < last; ++i) set.push_back(items[i].Copy());
      const Clock::time_point generation = Clock::now();
      bool generated = false;
      try {
        const Culture culture = ServiceEditorUtility::SetEnglishLocale();
        generated = generator->Generate(set);
        ServiceEditorUtility::SetCurrentLocale(culture);
      } catch (const std::exception& e) {
        // The failure is recorded with the set's number and the set is given up, as it has no
        // descriptions to add; the loop moves on to the next set.
        myStatus.Append(Ids::GenerateRPDefFailed,
                        Message("ServiceEditorCmdHandler.GenerateRPDefFailed", {k}), source,
                        e.what());
        ServiceEditorUtility::LogStatus(nullptr, &myStatus);
        continue;
      }
      size_t described = set.size();
      if (!generated) {
        // Entries that could not be described keep their reason; the set goes on without them,
        // and the next build names them (and fails unless it is asked to leave them out).
        for (const RasterEntry& entry : set) {
          if (entry.Status.empty()) continue;
          // Only entries that carry a reason are taken off the count: a set of 100 with 3 of them
          // is logged as 97 described.
          --described;
          ServiceEditorUtility::LogStatus(nullptr, entry.SourceItem + ": " + entry.Status);
          if (workspace_)
            workspace_->ServiceBuilder().AddUnreadableRaster(entry.SourceItem, entry.Status);
        }
      }
      Log(Message("ServiceEditorCmdHandler.GenerateRPDefsSummary.Log",
                  {static_cast<int64_t>(described), seconds(generation)}));
      // Three outcomes are told apart: not started logs the service's status and no success line,
      // some not added logs each of those rasters with its reason, and both this case and a full
      // success end with the success line.
      const int added = service->AddRaster(&set);
      if (added == IImageService::kAddRasterNotStarted) {
        ServiceEditorUtility::LogStatus(nullptr, &service->GetStatus());
      } else {
        if (added == IImageService::kAddRasterSomeNotAdded) {
          for (const RasterEntry& entry : service->UnAddedRasters()) {
            ServiceEditorUtility::LogStatus(nullptr, entry.SourceItem + ": " + entry.Status);
          }
        }
        Log(Message("ServiceEditorCmdHandler.AddRasterSetSuccess.Log", {k}));
      }
      // Brings the progress to the end of the set even if the service sent no final event: after
      // the second of 3 sets it stands at 200 / 3, about 66.7.
      if (environment_) {
        (void)environment_->UpdateCommandProgress(100.0 * static_cast<double>(k) /
                                                  static_cast<double>(sets));
      }
    }
    Log(Message("ServiceEditorCmdHandler.TotalAddRastersSummary.Log",
                {static_cast<int64_t>(items.size()), seconds(start)}));
    return true;
  });
}

// An absent Build argument still reaches the builder as an empty Build element, so options left by
// an earlier call are replaced, not silently reused.
bool ServiceEditorCmdHandler::BuildImageService(const ArgumentMap& arguments) {
  return RunCommand("BuildImageService", true, [&]() -> bool {
    if (!workspace_) return false;
    ServiceBuilder& builder = workspace_->ServiceBuilder();
    builder.SetBuildOptions(AsElementDocument(arguments.GetValue("Build"), "Build"));
    return RunBuilderStep(builder, [&] { return builder.Build(); });
  });
}

// Writes the compiled form of the current service. The subscription is a named local so that
// progress is forwarded for the whole of the save.
bool ServiceEditorCmdHandler::CompileImageService(const ArgumentMap& arguments) {
  return RunCommand("CompileImageService", true, [&]() -> bool {
    auto* service = dynamic_cast<ImageService*>(service_.get());
    if (service == nullptr) return false;
    const std::string path = arguments.GetValue("CompiledServiceFile");
    const ProgressSubscription<ProcessProgressEventArgs> forwarding(
        service->CompileProgressing(),
        [this](void*, ProcessProgressEventArgs& args) { OnProgress(args); });
    const bool saved = service->SaveCompiledService(path);
    if (!saved) {
      myStatus.Append(service->GetStatus());
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    // With a blank path argument the log names the path the service itself reports, so the message
    // tells where the result is in either case.
    Log(Message("ServiceEditorCmdHandler.CompiledServiceSuccess.Log",
                {IsBlank(path) ? service->CompiledServiceFilePath() : path}));
    return true;
  });
}

bool ServiceEditorCmdHandler::ComputeFootprintByGeometry(const ArgumentMap& arguments) {
  return ComputeFootprint("FootprintByGeometry", arguments);
}

bool ServiceEditorCmdHandler::ComputeFootprintByRadiometry(const ArgumentMap& arguments) {
  return ComputeFootprint("FootprintByRadiometry", arguments);
}

// Shared by the geometry and radiometry commands, which differ only in the method name they pass.
// The arguments are copied because the caller's map is const and the method is written into it.
bool ServiceEditorCmdHandler::ComputeFootprint(const std::string& method,
                                               const ArgumentMap& given) {
  return RunCommand("ComputeFootprint", true, [&]() -> bool {
    if (!workspace_) return false;
    ArgumentMap arguments = given;
    // Overwrites a method that the script may have supplied, so the command's name decides which
    // computation runs.
    arguments["ComputeFootprintMethod"] = method;
    const bool geometry =
        EqualsNoCase(arguments.GetValue("ComputeFootprintMethod"), "FootprintByGeometry");
    // Serves both as the argument to read and as the root element its options are wrapped in.
    const std::string element =
        geometry ? "ComputeFootprintByGeometry" : "ComputeFootprintByRadiometry";
    ServiceBuilder& builder = workspace_->ServiceBuilder();
    // Set before the step starts, so that it is in force when the builder computes the footprints.
    builder.SetProperty(ServiceBuilder::BuildProperty::UpdateShapesInComputeFootprint, "True");
    return RunBuilderStep(builder, [&] {
      const std::string options = AsElementDocument(arguments.GetValue(element), element);
      const int result = geometry ? builder.ComputeFootprintByGeometry(options)
                                  : builder.ComputeFootprintByRadiometry(options);
      // Zero counts as success as well; only a negative result makes RunBuilderStep take over the
      // builder's status.
      return result >= 0;
    });
  });
}

// Exports the service's derived images to the file named by DIDefFile, which is required and
// checked before the builder is touched.
bool ServiceEditorCmdHandler::GenerateDIDef(const ArgumentMap& arguments) {
  return RunCommand("GenerateDIDef", true, [&](const std::string& source) -> bool {
    if (!workspace_) return false;
    const std::string path = arguments.GetValue("DIDefFile");
    if (IsBlank(path)) {
      myStatus.Append(Ids::DIDefNotSpecified,
                      ResMan::GetString("ServiceEditorCmdHandler.DIDefNotSpecified"), source, "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    ServiceBuilder& builder = workspace_->ServiceBuilder();
    // The list must be prepared before DerivedImages() is read, and && keeps that order and skips
    // the export if preparing fails. Both calls sit in one step, so a failure of either is
    // reported through the builder's status.
    const bool written = RunBuilderStep(builder, [&] {
      return builder.PrepareDerivedImagesList() &&
             builder.ExportDiDefFile(builder.DerivedImages(), service_->FilePath(), path);
    });
    if (!written) return false;
    Log(Message("ServiceEditorCmdHandler.GenerateDIDef.Log", {path}));
    return true;
  });
}

namespace {

// An XML argument as a document of its element (see AsElementDocument); blank stays blank.
std::string ElementArgument(const QUARLO::Veldra::Global::NameValueMap& arguments,
                            const std::string& name) {
  const std::string value = arguments.GetValue(name);
  // A blank argument is passed on as blank, where AsElementDocument alone would turn it into an
  // empty element; the receiver can thus see that no options were given.
  return IsBlank(value) ? value : AsElementDocument(value, name);
}

}  // namespace

bool ServiceEditorCmdHandler::DefineServiceOverviews(const ArgumentMap& arguments) {
  return RunOptimizerCommand("DefineServiceOverviews", arguments);
}

bool ServiceEditorCmdHandler::DefineDerivedRasters(const ArgumentMap& arguments) {
  return RunOptimizerCommand("DefineDerivedRasters", arguments);
}

bool ServiceEditorCmdHandler::DefineDerivedTiles(const ArgumentMap& arguments) {
  return RunOptimizerCommand("DefineDerivedTiles", arguments);
}

// Common path of the three define commands: prepares the option documents, subscribes to the
// optimizer's progress and picks the operation by name. The operations get myStatus and the log
// function directly, so no status is copied afterwards.
bool ServiceEditorCmdHandler::RunOptimizerCommand(const char* command, const ArgumentMap& given) {
  return RunCommand(command, true, [&]() -> bool {
    if (!workspace_) return false;
    Optimizer& optimizer = workspace_->Optimizer();
    // An argument element holding elements reaches the map as its content: the optimiser reads
    // each option document under its own element.
    ArgumentMap arguments;
    for (const char* name :
         {"ServiceOverviewsParameters", "DerivedRasterParameters", "OptimizeOptions", "Envelope"}) {
      // Only names that were given are entered, so an absent option stays absent instead of
      // turning into a blank one. Arguments other than these four are not passed on.
      if (given.Exists(name) != 0) arguments[name] = ElementArgument(given, name);
    }
    const auto log = [this](const std::string& line) { Log(line); };
    const ProgressSubscription<ProcessProgressEventArgs> forwarding(
        optimizer.OptimizeProgressing(),
        [this](void*, ProcessProgressEventArgs& args) { OnProgress(args); });
    const std::string name = command;
    bool done = false;
    if (name == "DefineServiceOverviews") {
      done =
          OptimizerCommands::DefineServiceOverviews(optimizer, *service_, arguments, myStatus, log);
    } else if (name == "DefineDerivedRasters") {
      done = OptimizerCommands::DefineDerivedRasters(optimizer, arguments, myStatus, log);
    } else {
      // The last branch takes any name not matched above; a further command sent through this
      // method needs a branch of its own before it.
      done = OptimizerCommands::DefineDerivedTiles(optimizer, *service_, arguments, myStatus, log);
    }
    return done;
  });
}

// Hands the options to the mosaic manager before generating, since the generation call itself
// takes none. A negative result is a failure and brings the manager's status into myStatus; zero
// or more is success.
bool ServiceEditorCmdHandler::GenerateSeamline(const ArgumentMap& arguments) {
  return RunCommand("GenerateSeamline", true, [&]() -> bool {
    if (!workspace_) return false;
    MosaicManager& manager = workspace_->MosaicManager();
    manager.SetSeamlineGenerationOptions(ElementArgument(arguments, "GenerateSeamline"));
    const ProgressSubscription<ProcessProgressEventArgs> forwarding(
        manager.MosaicProgressing(),
        [this](void*, ProcessProgressEventArgs& args) { OnProgress(args); });
    const int result = manager.GenerateSeamline();
    if (result < 0) {
      myStatus.Append(manager.GetStatus());
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    }
    return result >= 0;
  });
}

// Works without a loaded service, from the arguments alone. It clears the status itself and uses
// CatchAll in place of RunCommand, so that an exception is recorded with this command's own
// message.
bool ServiceEditorCmdHandler::FastestRoute(const ArgumentMap& arguments) {
  const std::string source = std::string(kTypeName) + ".FastestRoute";
  myStatus.Clear(source);
  const auto record = [&](const char* what) {
    myStatus.Append(Ids::Undefined,
                    ResMan::GetString("ServiceEditorCmdHandler.SeamlineGenerationImpl"), source,
                    what != nullptr ? what : "");
    // The null test above matters because a std::string must not be built from a null pointer.
    ServiceEditorUtility::LogStatus(nullptr, &myStatus);
  };
  return QUARLO::Veldra::GeneralUtilityLib::CatchAll(false, record, [&]() -> bool {
    std::unique_ptr<QUARLO::Veldra::Lintra::ILintra> generator =
        QUARLO::Veldra::Lintra::ILintra::Create();
    // Nonzero means success here, unlike the builder and mosaic calls, where a negative number
    // marks failure.
    if (generator->ApplyProperties(arguments) != 0) return true;
    // The generator's reason, so that the runner's status says why.
    myStatus.Append(Ids::Undefined, generator->LastError(), source, "");
    ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    return false;
  });
}

}  // namespace Editora
