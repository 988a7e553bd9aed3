/*
 * Runs the build of an image service as a chain of steps on a service it holds weakly. Init stores
 * the service and loads the default options; Build then validates, computes service properties,
 * derives images, checks the rasters and compiles, while a tally collects errors so that most
 * failures do not stop later steps. The steps share the option text, the table made from it, the
 * validator, the derived image list and myStatus, which many of them clear on entry. Progress goes
 * out through UpdateEventProgress, whichever step raised it. Init has to succeed first, and the
 * derived image list has to be prepared before images are generated from it.
 */
#include "editor/service_builder.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <pugixml.hpp>

#include "editor/build_steps.h"
#include "editor/footprint_computation.h"
#include "editor/footprint_shrink.h"
#include "editor/metadata_extraction.h"
#include "editor/raster_validation.h"
#include "editor/service_boundary.h"
#include "editor/service_editor_workspace.h"
#include "editor/service_histogram.h"
#include "editor/validator.h"
#include "outside/ambrel/global_services.h"
#include "outside/selvobjects/query_filter.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/clientlib/client_interfaces.h"
#include "outside_ui/editorui/editor_dialogs.h"
#include "platform/base/os_path.h"
#include "platform/com/runtime.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"

namespace Editora {
namespace {

namespace Selv = QUARLO::Veldra::Selv;
using QUARLO::Veldra::GeneralUtility::FormuloUtility;
using QUARLO::Veldra::GeneralUtility::Status;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::XmlUtility;
using Ids = ServiceBuilderIds;
using Clock = std::chrono::steady_clock;

constexpr char kDashes[] = "-----------------------------------------------";
constexpr char kFailed[] = "Process failed.";
constexpr char kDone[] = "Process done successfully.";

// The length is last - first + 1: for "  ab " first is 2 and last is 3, which gives two
// characters. Blank text returns early, since npos cannot be used in that sum.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

bool IsBlank(const std::string& text) {
  return text.find_first_not_of(" \t\r\n") == std::string::npos;
}

// Option names and True/False values are compared this way, so "weedboundary" and "WeedBoundary"
// are the same option.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return QUARLO::Veldra::GeneralUtilityLib::StringUtility::isEqualString(a, b, true);
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Builds the source label that myStatus carries for an operation: the type name, a dot and the
// operation.
std::string Source(const char* operation) {
  return std::string(ServiceBuilder::kTypeName) + "." + operation;
}

// The footprint layer of the service and its class; null, with the reason appended to status,
// when either is missing.
Selv::FeatureLayerPtr FootprintLayer(ImageService& service, IStatus* status) {
  const auto layer = service.ServiceLayer();
  Selv::FeatureLayerPtr footprints = layer ? layer->FootprintLayer() : nullptr;
  if (footprints && footprints->FeatureClass()) return footprints;
  // status is used without a null check here, so callers must pass a real one; the steps pass
  // &myStatus.
  status->Append(Ids::FootprintNotFound, ResMan::GetString("ServiceEditor.FootprintNotFound"), "",
                 "");
  return nullptr;
}

// The selected object ids, or null when nothing is selected.
const std::vector<int64_t>* SelectionOf(Selv::IFeatureLayer& layer) {
  // Points at the list the selection exposes, not at a copy made here, so use it at once and do
  // not change the selection meanwhile.
  return layer.Selection().Count() > 0 ? &layer.Selection().Oids() : nullptr;
}

}  // namespace

ServiceBuilder::ServiceBuilder() = default;

// An exception leaving a destructor would end the program, so whatever EndProcess throws is
// swallowed.
ServiceBuilder::~ServiceBuilder() {
  try {
    EndProcess();
  } catch (...) {
  }
}

// The service is held weakly, so this fails both before Init and after the owner has released the
// service. With a processName it also raises the failure event; without one it only records the
// reason, for callers such as RunStep that report the failure themselves.
bool ServiceBuilder::IsInitDone(const char* operation, const char* processName) {
  if (!service_.expired()) return true;
  myStatus.Append(Ids::ServiceNotInitialzed, ResMan::GetString("ImageService.NotInitialized"),
                  std::string(kTypeName) + ".IsInitDone",
                  ResMan::GetString("ServiceEditor.InternalError"));
  (void)operation;
  if (processName != nullptr) UpdateEventProgress(100, kFailed, processName, -1, &myStatus);
  return false;
}

// Passing null detaches the builder: the old service and image list are dropped and false is
// returned, after which the steps stop at IsInitDone.
bool ServiceBuilder::Init(const std::shared_ptr<ImageService>& service) {
  myStatus.Clear(Source("Init"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    service_ = service;
    // The list was collected from the previous service's footprints and must not be used with the
    // new one.
    derivedImages_.clear();
    derivedImagesPrepared_ = false;
    if (!service) return false;
    const std::string templatePath = ServiceEditorUtility::GetCommonXadefFolder() +
                                     ServiceFolderStructure::ServiceEditorTemplate;
    if (!ServiceEditorUtility::IsExistingFile(templatePath)) {
      myStatus.Append(Ids::FileNotFound, Message("ServiceEditor.FileNotFound", {templatePath}), "",
                      ResMan::GetString("ServiceEditor.XadefNotFound.Details"));
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    const std::string defaults = FormuloUtility::CreateDefaultXml(templatePath, &myStatus);
    if (!SetBuildOptionsImpl(defaults)) return false;
    // build is only a handle into this document, so the document has to live until the node has
    // been copied into the definition below.
    pugi::xml_document options;
    pugi::xml_node build;
    if (XmlUtility::LoadXml(buildOptions_, options, &myStatus)) {
      build = XmlUtility::SelectNode(options, BuildOptionsXPath, &myStatus);
    }
    // Covers both text that did not load and text without the build element, because build is
    // still a null node in either case.
    if (!build) {
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    // The definition keeps its own copy of the options the steps switch off once they ran.
    const std::optional<std::string> definition = service->GetServiceDefinition();
    pugi::xml_document document;
    // A service without a definition, or with one that does not parse, skips this part and Init
    // still succeeds.
    if (definition && document.load_string(definition->c_str())) {
      pugi::xml_node defaults = document.select_node(VelxDefDefOptionsXPath).node();
      // Options already in the definition are kept, so switches that an earlier build set to False
      // are not overwritten by the template's defaults.
      if (defaults && !defaults.child(VelxDefBuildOptionsNodeName)) {
        defaults.append_copy(build);
        // The copy lives only in the local document until it is handed back as text, and it is
        // saved only if the service accepted it.
        if (service->SetServiceDefinition(XmlUtility::OuterXml(document.document_element()))) {
          (void)service->SaveServiceDefinition();
        }
      }
    }
    return true;
  });
}

// Keeps the options in two forms: the raw text, which Option and Build parse again, and a table,
// from which GenerateServiceBoundary takes its weeding settings. The table is merged into rather
// than emptied, so names absent from the new text keep their earlier values.
bool ServiceBuilder::SetBuildOptionsImpl(const std::string& xml) {
  myStatus.Clear(Source("SetBuildOptions"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&] {
    // Stored before any check, so the text is replaced even when the call returns false.
    buildOptions_ = xml;
    if (xml.empty()) {
      myStatus.Append(Ids::EmptyBuildOptions, ResMan::GetString("ServiceBuilder.EmptyBuildOptions"),
                      "", "");
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    pugi::xml_document document;
    if (!XmlUtility::LoadXml(xml, document, &myStatus)) {
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    const pugi::xml_node build = XmlUtility::SelectNode(document, BuildOptionsXPath, &myStatus);
    if (!build) {
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    for (pugi::xml_node child : build.children()) {
      // Comments and text between the elements are children too and carry no option.
      if (child.type() != pugi::node_element) continue;
      const std::string name = child.name();
      // One entry per name whatever its letter case: the spelling first seen stays.
      auto existing = optionsTable_.begin();
      // A plain key lookup could miss a name in another letter case, so the entries are compared
      // one by one.
      for (; existing != optionsTable_.end(); ++existing) {
        if (EqualsNoCase(existing->first, name)) break;
      }
      const std::string value = Trim(child.text().get());
      // The last value wins: "WeedTolerance" 5 followed by "weedtolerance" 8 leaves one entry,
      // "WeedTolerance", with 8.
      if (existing != optionsTable_.end()) {
        existing->second = value;
      } else {
        optionsTable_[name] = value;
      }
    }
    return true;
  });
}

// Reads a True/False option from the raw text at each call. The fallback serves text that does not
// parse and options that are absent; an option that is present must read True or False in any
// letter case.
bool ServiceBuilder::Option(const std::string& name, bool fallback) const {
  pugi::xml_document document;
  if (!document.load_string(buildOptions_.c_str())) return fallback;
  const pugi::xml_node build = document.select_node(BuildOptionsXPath).node();
  pugi::xml_node option;
  for (pugi::xml_node child : build.children()) {
    // The loop does not stop at the first match, so the last of several equal names counts, as it
    // does in the options table.
    if (child.type() == pugi::node_element && EqualsNoCase(child.name(), name)) option = child;
  }
  if (!option) return fallback;
  const std::string value = Trim(option.text().get());
  if (EqualsNoCase(value, "True")) return true;
  if (EqualsNoCase(value, "False")) return false;
  // An empty element or a value such as "1" or "yes" ends here instead of quietly taking the
  // fallback. Build calls Option inside its RunGuarded body.
  throw ApplicationError("The build option '" + name + "' reads '" + value +
                         "', which is neither True nor False.");
}

// The common exit for progress. result is 1 for normal lines, 0 for something skipped or wrong
// that does not end the step, and -1 for failure. The return value is true in every case, so
// callbacks built on it never ask a step to stop.
bool ServiceBuilder::UpdateEventProgress(double progress, const std::string& text,
                                         const std::string& processName, int result,
                                         const IStatus* status) {
  RaiseProgress(progress_, this, args_, progress, text, processName, result, status);
  return true;
}

bool ServiceBuilder::LogEvent(double progress, const std::string& text,
                              const std::string& processName, int result, const IStatus* status) {
  return UpdateEventProgress(progress, text, processName, result, status);
}

// Passes on an event raised elsewhere with this builder as the sender; the original sender is
// ignored.
void ServiceBuilder::ProgressEvent(void*, ProcessProgressEventArgs& args) {
  progress_.Raise(this, args);
}

// Gives a step a callback that knows only percent and text; the process name is added here. The
// callback holds a raw this, so it must not outlive the builder.
StepProgress ServiceBuilder::StepReporter(const std::string& processName) {
  return [this, processName](double progress, const std::string& text) {
    // A step's own failure line is reported by the builder with the status.
    if (text == kFailed) return;
    UpdateEventProgress(progress, text, processName, 1, nullptr);
  };
}

// Unlike StepReporter, this passes everything through, including the process name, result, status
// and failure lines. Steps that get it report under their own name, and the builder methods
// handing it out add no failure line when such a step returns false.
LogEventCallback ServiceBuilder::Forwarder() {
  return [this](double progress, const std::string& text, const std::string& processName,
                int result, const IStatus* status) {
    return UpdateEventProgress(progress, text, processName, result, status);
  };
}

void ServiceBuilder::Failed(const std::string& processName, const IStatus* status) {
  UpdateEventProgress(100, kFailed, processName, -1, status);
}

void ServiceBuilder::Succeeded(const std::string& processName) {
  UpdateEventProgress(100, kDone, processName, 1, nullptr);
}

bool ServiceBuilder::SetServicePropertyFalse(ImageService& service, const char* path) {
  return service.SetServiceProperty(path, "False");
}

// The validator object is created once and reused, but Init runs on each call so that it works on
// the current service.
bool ServiceBuilder::InitializeValidator() {
  std::shared_ptr<ImageService> service = Service();
  if (!validator_) validator_ = std::make_unique<Validator>();
  // A null service skips Init and drops to the failure path; validator_ exists by then, so reading
  // its status below is valid.
  if (service && validator_->Init(service)) return true;
  // The validator's detailed reasons go in first, the general message after them.
  myStatus.Append(validator_->GetStatus());
  myStatus.Append(Ids::ValidateInitFailed, ResMan::GetString("ServiceBuilder.ValidateInitFailed"),
                  "", "");
  return false;
}

// Returns 1 when the chosen options were accepted, 0 when SetBuildOptionsImpl refused them, the
// dialog's own result when that is 0 or less, and -1 without a service.
int ServiceBuilder::ShowBuildDialog() {
  myStatus.Clear(Source("ShowBuildDialog"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&] {
    std::shared_ptr<ImageService> service = Service();
    // IsInitDone is called for the message it records; both branches give -1.
    if (!service) return IsInitDone("ShowBuildDialog") ? -1 : -1;
    std::string defaults;
    pugi::xml_document document;
    // The dialog starts from the definition's copy of the options rather than from buildOptions_,
    // so steps that were switched off after running show as off.
    const std::optional<std::string> definition = service->GetServiceDefinition();
    if (definition && document.load_string(definition->c_str())) {
      const pugi::xml_node build = document.select_node(VelxDefBuildOptionsXPath).node();
      if (build) defaults = XmlUtility::OuterXml(build);
    }
    const auto layer = service->ServiceLayer();
    // A service without a service layer counts as having neither a preview nor a boundary.
    const bool offerPreview = !layer || !layer->PreviewLayer();
    // Both layers must be missing: with no boundary layer but an existing preview, this is false.
    const bool deriveBoundary = offerPreview && (!layer || !layer->BoundaryLayer());
    QUARLO::Veldra::ServiceEditorUI::BuilderOptionsDialog dialog;
    const int result =
        dialog.Show(IsBlank(defaults) ? std::string() : defaults, offerPreview, deriveBoundary);
    // Zero and negative results leave the current options untouched.
    if (result <= 0) {
      myStatus.AppendNative(dialog.GetStatus());
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return result;
    }
    return SetBuildOptionsImpl(dialog.BuildOptions()) ? 1 : 0;
  });
}

// Returns false when the build stops early or when the pixel sizes, the boundary or the output
// properties fail. Other failures only raise the error count in the final report, so true does not
// mean that the count was zero.
bool ServiceBuilder::Build() {
  const char* kBuild = "Build";
  UpdateEventProgress(0, LogNotationForStartBuild, kBuild, 1, nullptr);
  UpdateEventProgress(0, ResMan::GetString("ServiceBuilder.BuildStart.Log"), kBuild, 1, nullptr);
  UpdateEventProgress(0, LogNotationForStartBuild, kBuild, 1, nullptr);
  const Clock::time_point buildStart = Clock::now();
  times_ = BuildTimes{};
  myStatus.Clear(Source("Build"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&]() -> bool {
    if (!IsInitDone("Build")) return false;
    std::shared_ptr<ImageService> service = Service();
    pugi::xml_document options;
    // The node points into options, which therefore has to stay in scope until the element is
    // written out as text for BuildImpl.
    const pugi::xml_node build = ReadBuildOptions(options);
    if (!build) return false;
    Selv::FeatureLayerPtr footprints = FootprintLayer(*service, &myStatus);
    if (!footprints) {
      ServiceEditorUtility::LogStatus(nullptr, &myStatus);
      return false;
    }
    // Used for the closing summary; it counts the selected rows when there is a selection, as the
    // steps do.
    const int64_t featureCount = footprints->Selection().Count() > 0
                                     ? footprints->Selection().Count()
                                     : footprints->FeatureClass()->FeatureCount(nullptr);
    BuildTally tally;
    // Comes before validation, so a build that may not skip unreadable rasters stops before
    // anything is computed.
    if (!AccountUnreadableRasters(tally.errors)) return false;
    const bool deriveBoundary = Option("DeriveBoundary", true);
    if (!ValidateBeforeBuild(*service, deriveBoundary)) return false;
    // Starts the build with "envelope not saved yet"; the boundary step sets it to true when it
    // has saved the envelope.
    computeServiceEnvelope_ = false;
    ComputeServiceProperties(*service, deriveBoundary, tally);
    const bool compile = Option("CompileService", false);
    // Deriving images needs a compiled service, so it may already have produced the file that the
    // compile step would make.
    const bool compiled = DeriveServiceImages(*service, compile, tally);

    const Clock::time_point start = Clock::now();
    // Adds a single error however many rows are invalid; the outcome per row is written to the
    // rows themselves.
    if (!BuildImpl(XmlUtility::OuterXml(build))) ++tally.errors;
    times_.rasterValidation = Seconds(start);

    // Runs only if the image step has not already compiled the service. Any error so far blocks
    // it: with DeriveImages off, CompileService on and one invalid row, errors is 1 and the
    // "skipped" line goes out instead.
    if (compile && !compiled) {
      if (tally.errors > 0) {
        UpdateEventProgress(100, ResMan::GetString("ServiceBuilder.CompileServiceSkipped"),
                            "CompileService", 0, nullptr);
      } else if (CompileService(service->CompiledServiceFilePath())) {
        (void)SetServicePropertyFalse(*service, ServiceProperty::ServiceDefCompileService);
      } else {
        ++tally.errors;
      }
    }
    ReportBuild(*service, featureCount, buildStart, tally.errors);
    // Messages of the individual steps have already gone out as progress events, so a build that
    // reaches its end leaves an empty status even when errors were counted.
    myStatus.Clear();
    return tally.result;
  });
}

// Queues a raster for the next Build, which either stops because of it or counts it as an error.
void ServiceBuilder::AddUnreadableRaster(const std::string& source, const std::string& reason) {
  unreadable_.emplace_back(source, reason);
}

// Returns whether the build may go on. Without SkipUnreadableRasters the queue is kept, so a
// repeated Build stops the same way until the option is set.
bool ServiceBuilder::AccountUnreadableRasters(int& errors) {
  if (unreadable_.empty()) return true;
  if (!Option("SkipUnreadableRasters", false)) {
    for (const auto& [source, reason] : unreadable_) {
      myStatus.Append(Ids::Undefined, "The raster '" + source + "' could not be read: " + reason,
                      "",
                      "The build option SkipUnreadableRasters builds the service without the "
                      "rasters that cannot be read.");
    }
    Failed("Build", &myStatus);
    return false;
  }
  // A moved-from vector is valid but its content is unspecified, so clear() makes the queue truly
  // empty. Each raster is thus reported in one build only.
  const std::vector<std::pair<std::string, std::string>> rasters = std::move(unreadable_);
  unreadable_.clear();
  for (const auto& [source, reason] : rasters) {
    UpdateEventProgress(
        0, "ERROR: The raster '" + source + "' could not be read and is left out: " + reason,
        "Build", 0, nullptr);
    // One error per raster: three unreadable rasters add 3, which is enough to hold back the
    // separate compile step at the end of Build.
    ++errors;
  }
  return true;
}

// The returned node belongs to the caller's document and is usable only as long as that lives. A
// null node means failure, and the reason has already been logged.
pugi::xml_node ServiceBuilder::ReadBuildOptions(pugi::xml_document& options) {
  if (buildOptions_.empty()) {
    myStatus.Append(Ids::EmptyBuildOptions, ResMan::GetString("ServiceBuilder.EmptyBuildOptions"),
                    "", "");
    ServiceEditorUtility::LogStatus(nullptr, &myStatus);
    return pugi::xml_node();
  }
  pugi::xml_node build;
  if (XmlUtility::LoadXml(buildOptions_, options, &myStatus)) {
    build = XmlUtility::SelectNode(options, BuildOptionsXPath, &myStatus);
  }
  if (!build) ServiceEditorUtility::LogStatus(nullptr, &myStatus);
  return build;
}

// Checks the service as a whole before any step changes it. A result of -1 ends the build, and the
// message of the last item is written to the definition as the service's status.
bool ServiceBuilder::ValidateBeforeBuild(ImageService& service, bool deriveBoundary) {
  const Clock::time_point start = Clock::now();
  if (!InitializeValidator()) {
    Failed("ValidateService", &myStatus);
    return false;
  }
  UpdateEventProgress(0, kDashes, "ValidateService", 1, nullptr);
  UpdateEventProgress(0, ResMan::GetString("Validator.ValidatingServiceMessage"), "ValidateService",
                      1, nullptr);
  const int validation = validator_->ValidateService(deriveBoundary);
  // A reference into the validator's own status, so it has to be read before Clear() further down.
  const auto& items = validator_->GetStatus().Items();
  for (size_t i = 0; i < items.size(); ++i) {
    const bool last = i + 1 == items.size();
    // On failure the last item is taken as the reason and the earlier ones as plain progress: with
    // three items and -1, two are reported normally and the third becomes the error.
    if (last && validation == -1) {
      const auto& item = items[i];
      myStatus.Append(item.ID, item.Message, item.Source, item.Details);
      Failed("ValidateService", &myStatus);
      (void)service.SetServiceProperty(ServiceProperty::StatusId, std::to_string(item.ID));
      (void)service.SetServiceProperty(ServiceProperty::StatusMessage, item.Message);
      (void)service.SaveServiceDefinition();
      return false;
    }
    UpdateEventProgress(0, items[i].Message, "ValidateService", 1, nullptr);
  }
  // Reached with -1 only when the validator left no items at all, since otherwise the loop has
  // already returned.
  if (validation == -1) {
    Failed("ValidateService", &myStatus);
    return false;
  }
  // Later steps append this same status to myStatus when they fail, so the messages already
  // reported are removed first.
  validator_->GetStatus().Clear();
  Succeeded("ValidateService");
  times_.validation = Seconds(start);
  return true;
}

// Runs the property steps in a fixed order and goes on after a failure. The boundary comes before
// the output properties because it may save the service envelope, which ComputeOutputProperties
// would otherwise save and ComputeHistogram reads.
void ServiceBuilder::ComputeServiceProperties(ImageService& service, bool deriveBoundary,
                                              BuildTally& tally) {
  Clock::time_point start = Clock::now();
  if (Option("ComputePixelSizeRanges", true) && !ComputeCellSizeRange()) {
    tally.result = false;
    ++tally.errors;
  }
  times_.pixelSizes = Seconds(start);

  start = Clock::now();
  // A failure here also makes Build return false, unlike the metadata, view point and histogram
  // steps, which only add to the count.
  if (deriveBoundary && !GenerateServiceBoundary()) {
    tally.result = false;
    ++tally.errors;
  }
  times_.boundary = Seconds(start);

  start = Clock::now();
  if (Option("ExtractMetaFields", false)) {
    // The option is switched off in the definition whether or not the extraction succeeded.
    if (!ExtractMetaFields()) ++tally.errors;
    (void)SetServicePropertyFalse(service, ServiceProperty::ServiceDefExtractMetaFields);
  }
  times_.metadata = Seconds(start);

  start = Clock::now();
  const bool outputProperties = Option("OutputProperties", false);
  // OutputProperties brings the view point shift with it, even when ViewPointShift itself is off.
  if (Option("ViewPointShift", false) || outputProperties) {
    // This switch goes off only on success, so a failed shift stays requested in the definition.
    if (ComputeViewPointShift()) {
      (void)SetServicePropertyFalse(service, ServiceProperty::ServiceDefViewPointShift);
    } else {
      ++tally.errors;
    }
  }
  if (outputProperties) {
    if (ComputeOutputProperties()) {
      (void)SetServicePropertyFalse(service, ServiceProperty::ServiceDefOutputProperties);
    } else {
      tally.result = false;
      ++tally.errors;
    }
    // Tried even when the output properties failed, so one build can add two errors here.
    if (!ComputeHistogram()) ++tally.errors;
  }
  // This one time covers the view point shift, the output properties and the histogram.
  times_.output = Seconds(start);
}

// Returns true only when the service's own compiled file was made, which tells Build not to
// compile again. A temporary compilation returns false.
bool ServiceBuilder::DeriveServiceImages(ImageService& service, bool compile, BuildTally& tally) {
  const Clock::time_point start = Clock::now();
  bool compiled = false;
  if (Option("DeriveImages", false)) {
    std::string compiledFile;
    bool temporary = false;
    if (compile) {
      compiledFile = service.CompiledServiceFilePath();
    } else {
      // The images are generated from a compiled service even if the user did not ask for one; the
      // generated key in the name tells this temporary file from others.
      compiledFile = (std::filesystem::temp_directory_path() /
                      ("VelxCDef-" + ServiceEditorUtility::GenerateServiceKey(nullptr) +
                       ServiceFolderStructure::CompiledFileExtension))
                         .string();
      temporary = true;
    }
    // The list is prepared first, and if that fails nothing is compiled. Either failure counts as
    // one error.
    if (!PrepareDerivedImagesList() || !CompileService(compiledFile)) {
      ++tally.errors;
    } else {
      if (compile) {
        // Set before the images are generated: the compiled file exists even if that next step
        // fails.
        compiled = true;
        (void)SetServicePropertyFalse(service, ServiceProperty::ServiceDefCompileService);
      }
      if (!GenerateDerivedImagesUsingService(
              FormatText(ServiceFolderStructure::CompiledSourcePattern, {compiledFile}))) {
        ++tally.errors;
      }
    }
    if (temporary) {
      // The error_code overload does not throw, which matters because a failed compilation may
      // have left no file to remove.
      std::error_code ignored;
      std::filesystem::remove(QUARLO::Veldra::Platform::ToOsPath(compiledFile), ignored);
    }
    (void)SetServicePropertyFalse(service, ServiceProperty::ServiceDefDeriveImages);
  }
  times_.derivedImages = Seconds(start);
  return compiled;
}

// Sends the closing banner with the error count, then saves the definition, which stores the
// switches that were set to False during the build.
void ServiceBuilder::ReportBuild(ImageService& service, int64_t featureCount,
                                 Clock::time_point buildStart, int errors) {
  const char* kBuild = "Build";
  UpdateEventProgress(100, "  ", kBuild, 1, nullptr);
  UpdateEventProgress(100, LogNotationForStartBuild, kBuild, 1, nullptr);
  UpdateEventProgress(100, Message("ServiceBuilder.BuildComplete.Log", {int64_t{errors}}), kBuild,
                      1, nullptr);
  UpdateEventProgress(100, LogNotationForStartBuild, kBuild, 1, nullptr);
  (void)service.SaveServiceDefinition();

  times_.total = Seconds(buildStart);
  char summary[512];
  // The format text comes from the resources and has to match these arguments: one unsigned long,
  // then eight doubles with the total first. Text beyond the buffer is cut off, not written past
  // its end.
  std::snprintf(summary, sizeof summary, ResMan::GetString("ImageService.Build.Log").c_str(),
                static_cast<unsigned long>(featureCount), times_.total, times_.validation,
                times_.pixelSizes, times_.boundary, times_.metadata, times_.output,
                times_.derivedImages, times_.rasterValidation);
  ServiceEditorUtility::LogStatus(nullptr, std::string(summary));
}

// The common frame of the simpler steps: a fresh status, the service check, the body, and one
// failure event carrying the status. A body only has to append its reason and return false.
bool ServiceBuilder::RunStep(const char* process, const std::function<bool(ImageService&)>& body) {
  myStatus.Clear(Source(process));
  const bool done = RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&]() -> bool {
    // No process name is passed, because the failure event is raised once, after the guarded call.
    if (!IsInitDone(process)) return false;
    // The strong reference keeps the service alive while the body runs, even if its owner lets go
    // meanwhile.
    const std::shared_ptr<ImageService> service = Service();
    return body(*service);
  });
  if (!done) Failed(process, &myStatus);
  return done;
}

// Adds to RunStep what steps over footprint rows share: finding the layer and saving the
// definition afterwards.
bool ServiceBuilder::RunFootprintStep(
    const char* process, const std::function<bool(ImageService&, Selv::IFeatureLayer&)>& step) {
  return RunStep(process, [&](ImageService& service) {
    UpdateEventProgress(0, kDashes, process, 1, nullptr);
    Selv::FeatureLayerPtr footprints = FootprintLayer(service, &myStatus);
    if (!footprints || !step(service, *footprints)) return false;
    // Reached only after the step succeeded, so a failed step does not save the definition here.
    if (!service.SaveServiceDefinition()) {
      myStatus.Append(service.GetStatus());
      return false;
    }
    return true;
  });
}

bool ServiceBuilder::ComputeCellSizeRange() {
  const char* kProcess = "ComputeCellSizeRange";
  return RunFootprintStep(kProcess, [&](ImageService& service, Selv::IFeatureLayer& footprints) {
    // Stays null when the service has no boundary layer, and is then passed on as null.
    Selv::GeometryPtr boundary;
    if (const auto layer = service.ServiceLayer()) {
      if (Selv::FeatureLayerPtr boundaryLayer = layer->BoundaryLayer()) {
        boundary = ServiceEditorUtility::GetBoundaryShape(boundaryLayer->FeatureClass().get(),
                                                          service.GetServiceSrs(), nullptr);
      }
    }
    // The flag serves one run: it is copied and reset before the work starts, so a failing run
    // uses it up too.
    const bool maxOnly = maxPixelSizeOnly_;
    maxPixelSizeOnly_ = false;
    return BuildSteps::ComputeCellSizeRange(*footprints.FeatureClass(), SelectionOf(footprints),
                                            service, maxOnly, boundary.get(), &myStatus,
                                            StepReporter(kProcess));
  });
}

// Works on the selected rows if there are any; saving the definition and reporting a failure are
// left to RunFootprintStep.
bool ServiceBuilder::ComputeViewPointShift() {
  const char* kProcess = "ComputeViewPointShift";
  return RunFootprintStep(kProcess, [&](ImageService& service, Selv::IFeatureLayer& footprints) {
    return BuildSteps::ComputeViewPointShift(*footprints.FeatureClass(), SelectionOf(footprints),
                                             service.GetServiceSrs(), service, &myStatus,
                                             StepReporter(kProcess));
  });
}

// Uses RunStep directly, because ServiceBoundary::Generate finds the footprint layer and saves the
// definition itself.
bool ServiceBuilder::GenerateServiceBoundary() {
  const char* kProcess = "GenerateServiceBoundary";
  return RunStep(kProcess, [&](ImageService& service) {
    // The weeding options under the names the step reads.
    Hashtable weeding;
    // The table keeps the spelling first seen, while ReadWeeding looks up exact names. An entry
    // stored as "weedtolerance" would be missed without this renaming.
    for (const auto& [name, value] : optionsTable_) {
      if (EqualsNoCase(name, BuildProperty::BoundaryWeed))
        weeding[BuildProperty::BoundaryWeed] = value;
      if (EqualsNoCase(name, BuildProperty::WeedTolerance)) {
        weeding[BuildProperty::WeedTolerance] = value;
      }
    }
    // Generate sets the flag only at its successful end, after it has saved the envelope.
    return ServiceBoundary::Generate(service, weeding, &myStatus, StepReporter(kProcess),
                                     &computeServiceEnvelope_);
  });
}

// The process name goes to IsInitDone so that a missing service is reported as an event; no other
// failure line is sent from here.
bool ServiceBuilder::ExtractMetaFields() {
  const char* kProcess = MetadataExtraction::kProcessName;
  myStatus.Clear(Source(kProcess));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&]() -> bool {
    if (!IsInitDone(kProcess, kProcess)) return false;
    std::shared_ptr<ImageService> service = Service();
    return MetadataExtraction::ExtractMetaFields(*service, nullptr, &myStatus, Forwarder());
  });
}

bool ServiceBuilder::BuildImpl(const std::string& buildElementXml) {
  const char* kProcess = RasterValidation::kProcessName;
  myStatus.Clear(Source(kProcess));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&]() -> bool {
    if (!IsInitDone(kProcess, kProcess)) return false;
    std::shared_ptr<ImageService> service = Service();
    // In Build the validator is ready from ValidateBeforeBuild; a call made on its own sets it up
    // here.
    if (!validator_ && !InitializeValidator()) return false;
    return RasterValidation::BuildImpl(*service, *validator_, buildElementXml, &myStatus,
                                       Forwarder());
  });
}

// Computes the output properties from one sample, the first row of the selection or of the whole
// class. Its source has to be an existing raster process definition file.
bool ServiceBuilder::ComputeOutputProperties() {
  const char* kProcess = "ComputeOutputProperties";
  myStatus.Clear(Source(kProcess));
  const Clock::time_point start = Clock::now();
  bool reported = false;
  const bool done = RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&]() -> bool {
    if (!IsInitDone(kProcess)) return false;
    std::shared_ptr<ImageService> service = Service();
    // Needed only if the boundary step has not saved the envelope already. A failed save is logged
    // and the step goes on.
    if (!computeServiceEnvelope_ && !service->SaveServiceEnvelope()) {
      ServiceEditorUtility::LogStatus(nullptr,
                                      ResMan::GetString("ServiceBuilder.ServiceEnvFailed"));
    }
    computeServiceEnvelope_ = true;
    UpdateEventProgress(0, kDashes, kProcess, 1, nullptr);
    Selv::FeatureLayerPtr footprints = FootprintLayer(*service, &myStatus);
    if (!footprints) {
      return false;
    }
    Selv::CursorPtr cursor = footprints->Selection().Count() > 0
                                 ? footprints->SearchSelection(nullptr, false)
                                 : footprints->FeatureClass()->Search(nullptr);
    if (!InitializeValidator()) return false;
    const Selv::FeatureClassPtr featureClass = footprints->FeatureClass();
    // FindField gives a negative index for a missing field. Checked here because the index of
    // "RasterId" is used for the progress text below.
    if (featureClass->FindField("RasterId") < 0 || featureClass->FindField("RasterType") < 0) {
      myStatus.Append(Ids::PrimaryFieldsNotFound,
                      Message("ServiceEditor.PrimaryFieldsNotFound", {"RasterId, RasterType"}), "",
                      "");
      return false;
    }
    // A search that gave no cursor is treated like one without rows.
    Selv::FeaturePtr first = cursor ? cursor->NextFeature() : nullptr;
    if (!first) {
      myStatus.Append(Ids::NoRastersFound, ResMan::GetString("ServiceBuilder.NoRastersFound"), "",
                      "");
      return false;
    }
    UpdateEventProgress(0,
                        FormatText("Computing output properties using Raster: {0}.",
                                   {first->ValueText(featureClass->FindField("RasterId"))}),
                        kProcess, 1, nullptr);
    const std::string source = service->GetRasterSourceFieldValue(first.get());
    // The source is checked in three stages, each with its own status id: it has text, it is a
    // process definition path, and the file exists.
    if (IsBlank(source)) {
      myStatus.Append(Ids::EmptyRasterSource, ResMan::GetString("ServiceBuilder.EmptyRasterSource"),
                      "", "");
      return false;
    }
    if (!ServiceEditorUtility::IsRPDefPath(source)) {
      myStatus.Append(Ids::InvalidRPDefFile, ResMan::GetString("ServiceBuilder.InvalidRPDefFile"),
                      "", "");
      return false;
    }
    if (!ServiceEditorUtility::IsExistingFile(source)) {
      myStatus.Append(Ids::RPDefFileDoesNotExist, Message("ServiceEditor.FileNotFound", {source}),
                      "", "");
      return false;
    }
    // Turns the validator's other checks off, so that ValidateRaster is used here for the output
    // properties.
    validator_->SetProperty("DetailedValidation", "false");
    validator_->SetProperty("RasterSourceValidation", "false");
    validator_->SetProperty("ComputeOutputProperties", "true");
    validator_->SetProperty("FixPixelType", "false");
    const std::optional<Hashtable> values =
        SelvUtility::GetFeaturesFieldValues(first.get(), nullptr);
    // Missing variables are only a warning: it goes out with result 0 and its own status, and the
    // raster is still tried.
    if (!values || !validator_->SetVariables(&*values)) {
      Status warning;
      warning.Clear(Source(kProcess));
      warning.Append(Ids::RPDefVariablesNotSet,
                     ResMan::GetString("ServiceBuilder.RPDefVariablesNotSet"), "", "");
      warning.Append(validator_->GetStatus());
      UpdateEventProgress(100, kFailed, kProcess, 0, &warning);
    }
    if (validator_->ValidateRaster(source) == -1) {
      myStatus.Append(validator_->GetStatus());
      return false;
    }
    Succeeded(kProcess);
    reported = true;
    return true;
  });
  if (!done) {
    // The success event is raised inside the body, so only the failure has to be reported here,
    // after a line that names the work.
    UpdateEventProgress(100, "Computing output properties...", kProcess, 1, nullptr);
    Failed(kProcess, &myStatus);
  }
  (void)reported;
  // Logged after success and failure alike.
  ServiceEditorUtility::LogStatus(
      nullptr, Message("ServiceBuilder.ComputeOutputPropertiesTime.Log", {Seconds(start)}));
  return done;
}

namespace {

namespace Com = QUARLO::Veldra::Platform::Com;
namespace Client = QUARLO::Veldra::ClientLib;

// An object of the client library created by its ProgID; null with the reason in error.
template <typename Interface>
Com::ComPtr<Interface> CreateClientObject(const char* progId, const Com::IID& iid,
                                          std::string* error) {
  // Objects can be created only on a thread where COM is initialized, so a thread that has not
  // done this joins a single-threaded apartment first.
  if (!Com::IsComInitialized()) (void)Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED);
  Com::CLSID clsid{};
  void* object = nullptr;
  // Two stages share hr: the ProgID is resolved to a class id, and the object is created only if
  // that worked.
  Com::HRESULT hr = Com::CLSIDFromProgID(progId, &clsid);
  if (hr >= 0) hr = Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_INPROC_SERVER, iid, &object);
  if (hr < 0 || object == nullptr) {
    *error = Com::CoLastErrorText();
    return Com::ComPtr<Interface>();
  }
  // CoCreateInstance returns an object that already holds a reference; writing the pointer
  // straight into the ComPtr hands over that reference without adding another.
  Com::ComPtr<Interface> result;
  *result.PutVoid() = object;
  return result;
}

}  // namespace

// Asks the client library for a histogram of the whole service and stores its bands. The extent
// comes from the envelope properties, so these have to be saved beforehand; in Build the boundary
// or output property step does that.
bool ServiceBuilder::ComputeHistogram() {
  const char* kProcess = "ComputeHistogram";
  myStatus.Clear(Source(kProcess));
  const bool done = RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&]() -> bool {
    if (!IsInitDone(kProcess)) return false;
    std::shared_ptr<ImageService> service = Service();
    UpdateEventProgress(0, kDashes, kProcess, 1, nullptr);
    UpdateEventProgress(0, "Computing histogram...", kProcess, 1, nullptr);
    Selv::FeatureLayerPtr footprints = FootprintLayer(*service, &myStatus);
    if (!footprints) {
      return false;
    }
    // An envelope value that cannot be read becomes the largest double, a mark for "unknown"
    // rather than a coordinate.
    const auto envelope = [&](const char* path) {
      return StringUtility::ToDoubleFromEnglishLocale(service->GetServiceProperty(path),
                                                      std::numeric_limits<double>::max());
    };
    const double xMin = envelope(ServiceProperty::ServiceEnvelopeXMin);
    const double yMin = envelope(ServiceProperty::ServiceEnvelopeYMin);
    const double xMax = envelope(ServiceProperty::ServiceEnvelopeXMax);
    const double yMax = envelope(ServiceProperty::ServiceEnvelopeYMax);
    const HistogramRequestSize size = ServiceHistogram::RequestSize(xMin, yMin, xMax, yMax);
    using QUARLO::Veldra::Global::CornerPoint;
    // The corners run clockwise from the upper left: (xMin, yMax), (xMax, yMax), (xMax, yMin),
    // (xMin, yMin).
    double pixelSize = QUARLO::Veldra::Global::ComputePixelSize(
        CornerPoint{xMin, yMax}, CornerPoint{xMax, yMax}, CornerPoint{xMax, yMin},
        CornerPoint{xMin, yMin}, size.columns, size.rows);
    const std::string prj = service->GetServiceProperty(ServiceProperty::ServiceSrs);
    // Without a spatial reference there is nothing to convert from, and the pixel size is compared
    // as it stands.
    if (!IsBlank(prj)) {
      (void)Selv::SrsUtility::ConvertPixelSizeToMeters(pixelSize,
                                                       "<Srs><Prj>" + prj + "</Prj></Srs>");
    }
    // A raster coarse enough for a view of the whole service must exist.
    Selv::QueryFilter filter;
    filter.Where("MaxPS", Selv::Compare::kGreaterOrEqual, pixelSize);
    // The search area is added only for a usable request size, so no envelope is built when the
    // size says there is nothing to request.
    if (size.columns > 0 && size.rows > 0) {
      filter.geometry = Selv::CreateEnvelope(Selv::Extent{xMin, yMin, xMax, yMax, false},
                                             service->GetServiceSrs());
    }
    Selv::CursorPtr cursor = footprints->FeatureClass()->Search(&filter);
    // Having no suitable raster is not an error: the step says that no histogram can be made and
    // returns true, so Build counts nothing.
    if (size.columns <= 0 || size.rows <= 0 || !cursor || !cursor->NextFeature()) {
      UpdateEventProgress(100, ResMan::GetString("ServiceBuilder.CannotGenerateHistogram"),
                          kProcess, 1, nullptr);
      return true;
    }
    // Appends the general message after the specific reason on the later failure paths.
    const auto histogramFailed = [&] {
      myStatus.Append(Ids::Undefined, ResMan::GetString("ServiceBuilder.GenerateHistogramFailed"),
                      "", "");
    };
    std::string error;
    Com::ComPtr<Client::IQvxRequestAoi> aoi = CreateClientObject<Client::IQvxRequestAoi>(
        Client::kRequestAoiProgId, Client::IID_IQvxRequestAoi, &error);
    // The builder is created only if the request object was, so error still holds the first
    // failure's text.
    Com::ComPtr<Client::IQvxHistogramBuilder> builder =
        aoi ? CreateClientObject<Client::IQvxHistogramBuilder>(
                  Client::kHistogramBuilderProgId, Client::IID_IQvxHistogramBuilder, &error)
            : Com::ComPtr<Client::IQvxHistogramBuilder>();
    if (!builder) {
      myStatus.Append(Ids::Undefined, ResMan::GetString("ServiceBuilder.GenerateHistogramFailed"),
                      "", error);
      return false;
    }
    (void)aoi->put_Extent(xMin, yMin, xMax, yMax);
    (void)aoi->put_Size(size.columns, size.rows);
    (void)builder->put_RequestAoi(aoi.Get());
    (void)builder->put_ActualValue(Com::VARIANT_TRUE);
    QUARLO::Veldra::Global::NameValueMap options;
    // The build options are handed to the histogram builder as properties; if they do not load, it
    // works without them.
    if (options.LoadXml(buildOptions_, BuildOptionsXPath) == 1) {
      for (const auto& [name, value] : options) (void)builder->SetProperty(name, value);
    }
    Client::IQvxImageService* opened = nullptr;
    if (!service->OpenQvxImageService(
            &opened,
            FormatText(ServiceFolderStructure::DefinitionSourcePattern, {service->FilePath()}),
            "")) {
      myStatus.Append(service->GetStatus());
      histogramFailed();
      return false;
    }
    // Takes over the raw pointer that OpenQvxImageService filled in, so it is released on each way
    // out below.
    Com::ComPtr<Client::IQvxImageService> opening;
    *opening.PutVoid() = opened;
    (void)builder->put_QvxImageService(opening.Get());
    Com::VARIANT_BOOL computed = Com::VARIANT_FALSE;
    // The result is kept and judged later, so the image service is closed and detached from the
    // builder even when Compute fails.
    const Com::HRESULT hr = builder->Compute(&computed);
    (void)opening->Close();
    (void)builder->put_QvxImageService(nullptr);
    std::string histogram;
    (void)builder->get_Histogram(&histogram);
    // Three signs of failure are checked: the call itself, its "computed" flag, and blank
    // histogram text despite both being good.
    if (hr < 0 || computed == Com::VARIANT_FALSE || IsBlank(histogram)) {
      std::string text;
      (void)builder->get_Status(&text);
      myStatus.Append(Ids::Undefined, "The histogram builder gave no histogram.", "", text);
      histogramFailed();
      return false;
    }
    Succeeded(kProcess);
    if (!ServiceHistogram::StoreBands(*service, histogram, &myStatus)) {
      histogramFailed();
      return false;
    }
    return true;
  });
  if (!done) Failed(kProcess, &myStatus);
  return done;
}

// Returns -1 without a service, otherwise what the footprint computation returns. The shapes are
// updated only if the property reads as true; unreadable text counts as false.
int ServiceBuilder::ComputeFootprintByGeometry(const std::string& options) {
  myStatus.Clear(Source("ComputeFootprintByGeometry"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    if (!IsInitDone("ComputeFootprintByGeometry", FootprintComputation::kProcessName)) return -1;
    // The temporary shared_ptr lives until the end of this full expression, so the service stays
    // alive for the whole call.
    return FootprintComputation::ComputeFootprint(
        *Service(), "FootprintByGeometry", options,
        StringUtility::ToBoolean(GetProperty(BuildProperty::UpdateShapesInComputeFootprint), false),
        &myStatus, Forwarder());
  });
}

// Differs from the geometry variant only in the method name passed on; the result and the shape
// property work the same way.
int ServiceBuilder::ComputeFootprintByRadiometry(const std::string& options) {
  myStatus.Clear(Source("ComputeFootprintByRadiometry"));
  return RunGuarded<int>(&myStatus, Ids::Undefined, "", -1, [&]() -> int {
    if (!IsInitDone("ComputeFootprintByRadiometry", FootprintComputation::kProcessName)) {
      return -1;
    }
    return FootprintComputation::ComputeFootprint(
        *Service(), "FootprintByRadiometry", options,
        StringUtility::ToBoolean(GetProperty(BuildProperty::UpdateShapesInComputeFootprint), false),
        &myStatus, Forwarder());
  });
}

// Works on the layer passed in, which need not be the service's own, yet still requires an
// initialized builder.
bool ServiceBuilder::ShrinkFeatureLayer(Selv::IFeatureLayer* layer, double width, double height) {
  myStatus.Clear(Source("ShrinkFeatureLayer"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&]() -> bool {
    if (!IsInitDone("ShrinkFeatureLayer", "ShrinkFeatureLayer")) return false;
    return FootprintShrink::ShrinkFeatureLayer(layer, width, height, &myStatus, Forwarder());
  });
}

// Leaves earlier entries in myStatus, unlike most steps, which clear it on entry. The target path
// is the caller's choice: the service's own compiled file or a temporary one.
bool ServiceBuilder::CompileService(const std::string& compiledServiceFile) {
  const char* kProcess = "CompileService";
  const bool done =
      RunGuarded<bool>(&myStatus, Ids::Undefined, Source(kProcess), false, [&]() -> bool {
        if (!IsInitDone(kProcess, kProcess)) return false;
        std::shared_ptr<ImageService> service = Service();
        UpdateEventProgress(0, kDashes, kProcess, 1, nullptr);
        const std::shared_ptr<IServiceEditorWorkspace> workspace = service->GetServiceWorkspace();
        if (!workspace) return false;
        const std::string scripts = ServiceFolderStructure::ScriptsFolder(service->HomeFolder());
        UpdateEventProgress(0, ResMan::GetString("ServiceBuilder.CompileService.Log"), kProcess, 1,
                            nullptr);
        // The work is done through runner_, the same object that IsProcessRunning and EndProcess
        // refer to.
        return runner_.CompileService(scripts, service->FilePath(), compiledServiceFile,
                                      workspace->PipeConnectionString(), &myStatus, pump_);
      });
  if (!done) Failed(kProcess, &myStatus);
  return done;
}

// Collects the derived rasters first and the derived images after them, and replaces the stored
// list only when both are gathered.
bool ServiceBuilder::PrepareDerivedImagesList() {
  myStatus.Clear(Source("GenerateDerivedImages"));
  return RunGuarded<bool>(&myStatus, Ids::Undefined, "", false, [&]() -> bool {
    if (!IsInitDone("GenerateDerivedImages", "GenerateDerivedImages")) return false;
    DerivedImageList list = GetDerivedRastersList();
    std::optional<DerivedImageList> images = GetDerivedImagesList("DerivedImage");
    // No value means that the listing failed; the step then goes on with the derived rasters
    // alone. An empty total is accepted here and refused later, in
    // GenerateDerivedImagesUsingService.
    if (images) list.insert(list.end(), images->begin(), images->end());
    derivedImages_ = std::move(list);
    derivedImagesPrepared_ = true;
    return true;
  });
}

// An empty list stands both for "failed" and for "nothing found"; the caller cannot tell them
// apart from the return value.
DerivedImageList ServiceBuilder::GetDerivedRastersList() {
  const char* kProcess = "GenerateDerivedRasterImages";
  DerivedImageList list;
  RunGuarded<bool>(&myStatus, Ids::Undefined, Source("GetDerivedRastersList"), false, [&] {
    if (!IsInitDone(kProcess, kProcess)) return false;
    std::shared_ptr<ImageService> service = Service();
    UpdateEventProgress(0, kDashes, kProcess, 1, nullptr);
    UpdateEventProgress(0, "Generating derived rasters...", kProcess, 1, nullptr);
    Selv::FeatureLayerPtr footprints = FootprintLayer(*service, &myStatus);
    if (!footprints) {
      Failed(kProcess, &myStatus);
      return false;
    }
    list = DerivedImageLists::GetDerivedRastersList(
        *footprints->FeatureClass(), SelectionOf(*footprints), service->RasterSourceFieldName(),
        [&](const Selv::IFeature& feature) { return service->GetRasterSourceFieldValue(&feature); },
        &myStatus);
    // Finding no derived raster raises a failure event without a status, whereas
    // GetDerivedImagesList treats an empty result as normal information.
    if (list.empty()) {
      Failed(kProcess, nullptr);
    } else {
      Succeeded(kProcess);
    }
    return true;
  });
  return list;
}

// No value means failure. An empty list means that the type is blank or unknown, or that no row
// matched.
std::optional<DerivedImageList> ServiceBuilder::GetDerivedImagesList(
    const std::string& rasterType) {
  struct Kind {
    const char* type;
    const char* process;
    const char* noun;
    const char* title;
  };
  static const Kind kKinds[] = {
      {"DerivedTile", "GenerateDerivedTiles", "derived tiles",
       "Preparing list of derived tiles..."},
      {"ServiceOverview", "GenerateServiceOverviewImages", "service overviews",
       "Preparing list of service overviews..."},
      {"RPDef", "GenerateDerivedRaster", "derived raster", "Preparing list of derived rasters..."},
      {"DerivedImage", "GenerateDerivedImages", "derived images",
       "Preparing list of derived images..."},
  };
  const Kind* kind = nullptr;
  for (const Kind& k : kKinds) {
    // The caller may use any letter case; from here on the table's own spelling is used for the
    // search.
    if (EqualsNoCase(k.type, rasterType)) kind = &k;
  }
  if (IsBlank(rasterType) || kind == nullptr) return DerivedImageList{};
  DerivedImageList list;
  const bool ok = RunGuarded<bool>(
      &myStatus, Ids::Undefined, Source("GetDerivedImagesList"), false, [&]() -> bool {
        if (!IsInitDone(kind->process, kind->process)) return false;
        std::shared_ptr<ImageService> service = Service();
        UpdateEventProgress(0, kDashes, kind->process, 1, nullptr);
        UpdateEventProgress(0, kind->title, kind->process, 1, nullptr);
        Selv::FeatureLayerPtr footprints = FootprintLayer(*service, &myStatus);
        if (!footprints) {
          Failed(kind->process, &myStatus);
          return false;
        }
        list = DerivedImageLists::GetDerivedImagesList(
            *footprints->FeatureClass(), SelectionOf(*footprints), kind->type,
            service->RasterSourceFieldName(),
            [&](const Selv::IFeature& feature) {
              return service->GetRasterSourceFieldValue(&feature);
            },
            &myStatus);
        // An empty result is reported as information with result 1, and the call still succeeds.
        if (list.empty()) {
          UpdateEventProgress(
              100, Message("Optimizer.NoDerivedImagesExist.Log", {std::string(kind->noun)}),
              kind->process, 1, nullptr);
        } else {
          UpdateEventProgress(100,
                              Message("Optimizer.NumDerivedImagesExist.Log",
                                      {static_cast<int64_t>(list.size()), std::string(kind->noun)}),
                              kind->process, 1, nullptr);
        }
        return true;
      });
  if (!ok) return std::nullopt;
  return list;
}

bool ServiceBuilder::ExportDiDefFile(const DerivedImageList& list,
                                     const std::string& serviceDefinition,
                                     const std::string& didefPath) {
  myStatus.Clear(Source("ExportDiDefFile"));
  std::shared_ptr<ImageService> service = Service();
  // Works without a service as well: the source field name then falls back to "RasterSrc".
  const std::string field = service ? service->RasterSourceFieldName() : "RasterSrc";
  return DerivedImageDefinition::ExportDiDefFile(list, serviceDefinition, didefPath, &myStatus,
                                                 field);
}

// source names the compiled service to read from. The list must have been filled by
// PrepareDerivedImagesList, which Build calls just before compiling.
bool ServiceBuilder::GenerateDerivedImagesUsingService(const std::string& source) {
  const char* kProcess = "GenerateDerivedImages";
  const bool done =
      RunGuarded<bool>(&myStatus, Ids::Undefined, Source(kProcess), false, [&]() -> bool {
        if (!IsInitDone(kProcess, kProcess)) return false;
        std::shared_ptr<ImageService> service = Service();
        const std::shared_ptr<IServiceEditorWorkspace> workspace = service->GetServiceWorkspace();
        if (!workspace) return false;
        const std::string home = service->HomeFolder();
        // The definition file goes into the scripts folder and is named after the service's home
        // folder: home name "abc" gives "abc" plus the extension.
        const std::string didef = ServiceFolderStructure::ScriptsFolder(home) + "/" +
                                  service->HomeFolderName() +
                                  ServiceFolderStructure::DerivedImageDefinitionExtension;
        UpdateEventProgress(0, kDashes, kProcess, 1, nullptr);
        // Stops before runner_ is used, since without a list there is nothing to generate.
        if (derivedImages_.empty()) {
          myStatus.Append(Ids::EmptyDIList, ResMan::GetString("ServiceBuilder.EmptyDIList"), "",
                          "");
          return false;
        }
        UpdateEventProgress(0, ResMan::GetString("ServiceBuilder.ExportAsDIDef.Log"), kProcess, 1,
                            nullptr);
        UpdateEventProgress(0, ResMan::GetString("ServiceBuilder.RunDerivo.Log"), kProcess, 1,
                            nullptr);
        return runner_.GenerateDerivedImages(ServiceFolderStructure::ScriptsFolder(home), source,
                                             didef, derivedImages_, service->FilePath(),
                                             workspace->PipeConnectionString(), &myStatus, pump_,
                                             service->RasterSourceFieldName());
      });
  if (!done) Failed(kProcess, &myStatus);
  return done;
}

// Reads the service's own compiled file and the list prepared earlier; it neither compiles nor
// collects, so both have to be done beforehand.
bool ServiceBuilder::GenerateDerivedImages() {
  myStatus.Clear(Source("GenerateDerivedImages"));
  std::shared_ptr<ImageService> service = Service();
  // IsInitDone records the reason, raises the failure event and returns false.
  if (!service) return IsInitDone("GenerateDerivedImages", "GenerateDerivedImages");
  return GenerateDerivedImagesUsingService(FormatText(ServiceFolderStructure::CompiledSourcePattern,
                                                      {service->CompiledServiceFilePath()}));
}

// Collects the list of overviews and reports their number without keeping it. Finding none still
// gives true; false means that the listing failed.
bool ServiceBuilder::GenerateOverviewImages() {
  myStatus.Clear(Source("GenerateOverviewImages"));
  return GetDerivedImagesList("ServiceOverview").has_value();
}

bool ServiceBuilder::IsProcessRunning() { return runner_.IsProcessRunning(); }

// Guarded because the runner may throw; the destructor calls this too.
bool ServiceBuilder::EndProcess() {
  return RunGuarded<bool>(&myStatus, Ids::Undefined, Source("EndProcess"), false,
                          [&] { return runner_.EndProcess(); });
}

// A null table gives an empty map, not an error.
QUARLO::Veldra::Global::NameValueMap ServiceBuilder::GetHashtableAsNameValueMap(
    const Hashtable* table) {
  QUARLO::Veldra::Global::NameValueMap map;
  if (table == nullptr) return map;
  for (const auto& [name, value] : *table) map[name] = value;
  return map;
}

// The status object is made on first use and cleared for each line, so only the current text is
// formatted. Null text becomes an empty string, and without a builder nothing is sent.
void ReportHandler::Log(const char* text) {
  if (!status_) status_ = std::make_unique<QUARLO::Veldra::GeneralUtility::Status>();
  status_->Clear();
  status_->Append(0, text == nullptr ? "" : text, "", "");
  if (builder_ != nullptr) {
    builder_->UpdateEventProgress(0, status_->ToTextString(), "ServiceBuilderReporting", 1,
                                  nullptr);
  }
}

// Keeps a plain pointer without owning it, so the builder must outlive its use here. Null is
// refused with 0 and leaves the previous builder in place.
int ReportHandler::ServiceBuilder(::Editora::ServiceBuilder* builder) {
  if (builder == nullptr) return 0;
  builder_ = builder;
  return 1;
}

int ReportHandler::ReportBuildEvents(bool value) {
  reportBuildEvents_ = value;
  return 1;
}

}  // namespace Editora
