// The derived image batch: definition sections, task loop, image requests and reporting.
#include <cstdio>

#include "derived/derived_raster_impl.h"
#include "outside_raster/clientlib/application_key.h"
#include "platform/base/os_path.h"
#include "platform/com/runtime.h"
#include "platform/xml/document.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"
#include "utility/text_file_reader.h"
#include "utility/timer.h"

namespace Editora::Derivo {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;
namespace Util = QUARLO::Veldra::GeneralUtilityLib;
using Util::StringUtility;

constexpr char kCreateSource[] = "Derivo.DerivedRaster.CreateDerivedRasters";
constexpr char kGenerateSource[] = "Derivo.DerivedRaster.GenerateDerivedImage";

// The task's value when not empty, else the raster defaults' value.
std::string Pick(const NameValueMap& task, const NameValueMap& defaults, const std::string& key) {
  // An empty task value counts as not given, so it cannot blank out a default: a task TileWidth of
  // "" with a default of "512" gives "512".
  const std::string value = task.GetValue(key);
  return value.empty() ? defaults.GetValue(key) : value;
}

// Works like Pick, except that a task text which converts to 0 also falls back to the defaults. A
// task NCols of "0" with a default of "2048" gives 2048, while "1024" gives 1024. The result can
// still be 0 when the defaults hold no usable number.
uint32_t PickCount(const NameValueMap& task, const NameValueMap& defaults, const std::string& key) {
  const std::string value = task.GetValue(key);
  if (!value.empty() && StringUtility::toULong(value, 0) != 0) {
    return StringUtility::toULong(value, 0);
  }
  return StringUtility::toULong(defaults.GetValue(key), 0);
}

}  // namespace

IDerivedRaster::IDerivedRaster() = default;
IDerivedRaster::IDerivedRaster(const IDerivedRaster&) = default;
IDerivedRaster& IDerivedRaster::operator=(const IDerivedRaster&) = default;
IDerivedRaster::~IDerivedRaster() = default;

// The argument is ignored. The caller receives a raw pointer to a new object and owns it.
IDerivedRaster* IDerivedRaster::Create(const char*) { return new DerivedRaster; }

// Close lets go of the tile while the client is still held. It does not touch the writer, which is
// why that is released here. The client is reset again because an exception inside Close would
// skip its own reset.
DerivedRaster::~DerivedRaster() {
  (void)Close();
  writer_.Reset();
  client_.Reset();
}

// The integer carries a pointer that is kept but not owned, so the reporter must outlive its use
// here. Zero turns reporting off. CreateDerivedRasters passes the same pointer to the task
// selector, so set it before that call.
int DerivedRaster::SetStatusReporter(intptr_t reporter) {
  reporter_ = reinterpret_cast<IReporter*>(reporter);
  return 1;
}

int DerivedRaster::SetAttributeTable(const NameValueMap& table) {
  attributeTable_ = table;
  return 1;
}

// Replaces the whole table instead of merging into it. GenerateDerivedImage looks up Overwrite and
// SkipExistingImages here for each task.
int DerivedRaster::SetPropertyTable(const NameValueMap& table) {
  propertyTable_ = table;
  return 1;
}

// The text is held in a member so that the returned pointer outlives this call. The next call
// replaces the text, so a caller who needs it longer must copy it.
const char* DerivedRaster::GetStatusString() {
  statusText_ = status.ToTextString(nullptr);
  return statusText_.c_str();
}

const char* DerivedRaster::GetRequestId() { return requestId_.c_str(); }

// The order matters: the tile closes the image service, and that service was opened through the
// client, so the client goes last. An exception becomes 0, which lets the destructor call this
// without anything escaping.
int DerivedRaster::Close() {
  try {
    tile_.reset();  // closes the image service
    service_ = nullptr;
    selector_.reset();
    client_.Reset();
    return 1;
  } catch (...) {
    return 0;
  }
}

int DerivedRaster::PropertyToBool(const char* name) const {
  // Only these two exact spellings count as true; "True" or "1" gives 0.
  const std::string value = propertyTable_.GetValue(name);
  return value == "true" || value == "TRUE" ? 1 : 0;
}

// Sends reportStatus_, not status, so callers must fill reportStatus_ first. Having no reporter
// counts as success, which spares callers a check.
int DerivedRaster::Report(IReporter* reporter) {
  if (reporter == nullptr) return 1;
  reporter->ReportText(reportStatus_.ToString(nullptr).c_str());
  return 1;
}

// The clear makes the reporter see this one message only. The lasting status receives it just when
// alsoToStatus is set, so plain progress lines do not pile up among the failures.
void DerivedRaster::ProgressReport(const std::string& source, uint32_t id,
                                   const std::string& message, bool alsoToStatus) {
  reportStatus_.Clear(source);
  reportStatus_.Append(id, message, "", "");
  Report(reporter_);
  if (alsoToStatus) status.Append(reportStatus_);
}

void DerivedRaster::ProgressReport(const std::string& source, const Status& other,
                                   bool alsoToStatus) {
  reportStatus_.Clear(source);
  reportStatus_.Append(other);
  Report(reporter_);
  if (alsoToStatus) status.Append(reportStatus_);
}

// Nothing is cleared here: the reporter gets whatever reportStatus_ still holds, followed by
// everything gathered in status.
void DerivedRaster::FailureReport() {
  reportStatus_.Append(status);
  Report(reporter_);
}

// The message is put in front, so the summary precedes the details already collected. In
// CreateClient, for example, "Failed to initialize client object" comes before the client's own
// status text.
void DerivedRaster::FailureReport(uint32_t id, const std::string& message) {
  status.Prepend(id, message, "", "");
  FailureReport();
}

void DerivedRaster::FailureReport(const Status& other) {
  status.Append(other);
  FailureReport();
}

// Returns 1 once the batch status is Complete and 0 on the first task that fails, or when no task
// can be taken. Each round takes a task from the selector, generates its image under a staged
// name, and lets RecordTask place the image and record the outcome. Several processes may work
// through the same status file, so the batch can also be completed by others.
int DerivedRaster::CreateDerivedRasters(const char* definitionPath,
                                        const std::string& serviceName) {
  status.Clear(kCreateSource);
  try {
    const std::string path = definitionPath != nullptr ? definitionPath : "";
    // Kept for GenerateDerivedImage, which puts this folder in front of relative output paths.
    definitionFolder_ = StringUtility::getFolder(path);
    const std::string statusPath = ReplaceFileExtension(path, "DIStatus");
    {
      // A status file left by a finished batch, complete or failed, is removed so that this run
      // starts over. Any other status file stays, because the batch may still be in progress in
      // another process. This has to happen before the selector is initialised on the same
      // definition.
      std::string text;
      NameValueMap previous;
      if (Util::ReadWholeFile(statusPath, &text) &&
          previous.LoadXml(text, "//Veldra/DerivedRasterStatus/Service") != 0 &&
          (StringUtility::isEqualString(previous.GetValue("Status"), "Complete", true) ||
           StringUtility::isEqualString(previous.GetValue("Status"), "Failed", true))) {
        (void)std::remove(QUARLO::Veldra::Platform::ToOsPath(statusPath).c_str());
      }
    }
    // Creates the client and the tile; tile_ is used below without a null check.
    if (Init() == 0) return 0;

    std::string definition;
    (void)Util::ReadWholeFile(path, &definition);
    // The four sections are read from the same text and the load results are dropped, so a section
    // the definition lacks does not stop the run here.
    NameValueMap service, header, serviceProperties, rasterDefaults;
    (void)service.LoadXml(definition, "//Service");
    (void)header.LoadXml(definition, "//DerivedImageDefinition");
    (void)serviceProperties.LoadXml(definition, "//ImageServiceProperties");
    (void)rasterDefaults.LoadXml(definition, "//RasterDefaults");
    if (!header.GetValue("Version").empty()) {
      reportStatus_.Append(
          0, StringUtility::printToString("Version: %s", header.GetValue("Version").c_str()), "",
          "");
      Report(reporter_);
    }
    // A missing or false SkipExistingImages switches change checking on, so existing images are
    // compared rather than skipped. The methods here only ever set the flag to true; a later
    // definition on the same object does not switch it off.
    if (!StringUtility::toBoolean(service.GetValue("SkipExistingImages"), false)) {
      changeCheck_ = true;
    }
    if (!selector_) selector_ = std::make_unique<TaskSelector>();
    selector_->SetStatusReporter(reporter_);
    // Images are written under names of this process's own and put into place only while the
    // status file still shows their task as this process's.
    tile_->StageWritesFor(selector_->GetProcessId());
    // The result is held back until the selector's status has been reported, so its messages reach
    // the reporter on failure too.
    const int selectorReady = selector_->Init(path);
    ProgressReport(kCreateSource, selector_->GetStatus(), true);
    if (selectorReady == 0) return 0;

    std::string serviceStatus = selector_->GetServiceStatus(true);
    while (!StringUtility::isEqualString(serviceStatus, "Complete", true)) {
      // A failure is reported but does not leave the loop by itself; the Sequence test below
      // decides whether there is a task to work on.
      if (selector_->GetNextTask(currentTask_) == 0) FailureReport(selector_->GetStatus());
      if (currentTask_.GetValue("Sequence").empty()) {
        // The status is read again because another process may have finished the last task since
        // the previous look. In that case finding no task is the normal end of the batch.
        serviceStatus = selector_->GetServiceStatus(true);
        if (StringUtility::isEqualString(serviceStatus, "Complete", true)) {
          ProgressReport(kGenerateSource, 0, "Process completed successfully.", false);
          return 1;
        }
        // Nothing to work on and the batch is not complete: it failed, or the status file can no
        // longer be read. An empty entry is never generated.
        FailureReport(kNoTaskAvailable,
                      StringUtility::isEqualString(serviceStatus, "Failed", true)
                          ? "The derived image batch has failed."
                          : "No derived image task could be taken from the status file.");
        return 0;
      }
      const bool generated =
          GenerateDerivedImage(currentTask_, serviceName, rasterDefaults, serviceProperties) != 0;
      // Called for failed generation as well, so that the failure is recorded for the task before
      // the run ends.
      if (!RecordTask(generated)) return 0;
      serviceStatus = selector_->GetServiceStatus(false);
    }
    return 1;
  } catch (...) {
    FailureReport(0, "Fatal error occurred in Create derived rasters");
    return 0;
  }
}

// Returns whether the loop may go on. The image is put into place by a callback run from inside
// RecordTaskOutcome, which ties placement to the task still being this process's. The failed flag
// starts as the generation result and can come back true when placement fails.
bool DerivedRaster::RecordTask(bool generated) {
  bool failed = !generated;
  // Empty when generation stopped before the output path was settled; the discard below is then
  // skipped.
  const std::string source = currentSource_;
  const TaskSelector::Outcome outcome = selector_->RecordTaskOutcome(
      currentTask_, &failed, [&](std::string* error) { return tile_->PlaceStaged(source, error); });
  if (!source.empty()) tile_->DiscardStaged(source);  // whatever was not put into place
  const auto& items = selector_->GetStatus().items;
  // The list may be empty, and back() on an empty vector is undefined.
  const std::string last = items.empty() ? std::string() : items.back().message;
  switch (outcome) {
    case TaskSelector::Outcome::kLost:
      // Another process took the task over while this one was away: the task is its.
      ProgressReport(kGenerateSource, 0, last, false);
      return true;
    // An outcome that could not be written is reported, yet the run continues if the image itself
    // succeeded.
    case TaskSelector::Outcome::kNotRecorded:
      FailureReport(selector_->GetStatus());
      return !failed;
    case TaskSelector::Outcome::kRecorded:
      break;
  }
  if (failed) {
    // Only a placement failure needs a message of its own here; a failed generation has already
    // put its reason into status.
    if (generated) FailureReport(kImageNotPlaced, last);
    return false;
  }
  // False when an existing image was left alone. That task succeeded, but nothing was generated to
  // announce.
  if (imageWritten_) {
    ProgressReport(kGenerateSource, 0,
                   StringUtility::printToString("Generated derived image for '%s'", source.c_str()),
                   false);
  }
  return true;
}

// Success is remembered, so later calls return at once. The client must exist before the tile,
// which is given the client object. A failure in either leaves initialised_ false and the next
// call tries again.
int DerivedRaster::Init() {
  if (initialised_) return 1;
  try {
    if (CreateClient() == 0) {
      FailureReport(kClientNotCreated, "Failed to Create Client");
      return 0;
    }
    tile_.reset(CreateDerivedTile());
    if (!tile_) {
      FailureReport(kTileNotCreated, "Could not create derived tile");
      return 0;
    }
    if (tile_->SetClientObject(client_.Get()) == 0) return 0;
    initialised_ = true;

    const std::string path =
        Util::GetInstallFolder(Util::kFolderHomeOrDefault) + "XADefs\\MetadataElimination.txt";
    Util::TextFileReader reader;
    Util::PropertyLookUp options;
    // Becomes true only when the reader reached the end of the file, so a list cut short by a read
    // error is not handed to the tile.
    bool complete = false;
    ignoredElements_.clear();
    if (reader.open(path, options)) {
      std::string line;
      while (reader.getNextLine(line)) {
        line = Util::trimRight(line);
        if (line.empty()) continue;
        const std::vector<std::string> parts = Util::split(line, "/");
        // Only the last step of each path is kept: "/Metadata/Source/Date" adds "Date". Elements
        // of that name are therefore not told apart by their parents.
        if (!parts.empty()) ignoredElements_.push_back(parts.back());
      }
      complete = reader.isEof();
    }
    if (complete) {
      tile_->SetIgnoredMetadataElements(ignoredElements_);
      return 1;
    }
    // Only a warning: the client and tile are ready, so Init still returns 1.
    FailureReport(0,
                  "warning: The set of xpaths to be ignored is not available.All the images will "
                  "be regenerated");
    return 1;
  } catch (...) {
    FailureReport(kSetUpFatal, StringUtility::printToString(
                                   "Fatal error in '%s'", "Editora::Derivo::DerivedRaster::Init"));
    return 0;
  }
}

int DerivedRaster::CreateClient() {
  reportStatus_.Clear("Editora::Derivo::DerivedRaster::CreateClient");
  try {
    Com::CLSID clsid;
    Com::HRESULT hr = Com::CLSIDFromProgID(QUARLO::Veldra::ClientLib::kClientObjectProgId, &clsid);
    // When the class lookup fails, creation is skipped and hr keeps the lookup's error, so one
    // check below covers both steps.
    if (Com::Succeeded(hr)) {
      hr =
          Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_ALL,
                                QUARLO::Veldra::ClientLib::IID_IQvxClientObject, client_.PutVoid());
    }
    if (Com::Failed(hr)) {
      std::string reason = Com::HResultText(hr);
      const std::string detail = Com::CoLastErrorText();
      // The space is added only when there is already a reason text, so a lone detail does not
      // start with a blank.
      if (!detail.empty()) reason += (reason.empty() ? "" : " ") + detail;
      status.Prepend(hr, reason, "Editora::Derivo::DerivedRaster::CreateClient", "");
      FailureReport();
      return 0;
    }
    const std::string configuration =
        Util::GetInstallFolder(Util::kFolderDefinitions) + "ServiceEditor.VelxCConfig";
    // Two results are checked: the HRESULT says whether the call worked, and this flag whether the
    // client accepted the configuration. It starts as false, so a call that leaves it untouched
    // counts as a failure.
    Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
    if (Com::Failed(client_->Init(configuration, &ok))) return 0;
    if (ok == Com::VARIANT_FALSE) {
      Com::BSTR text;
      const Com::HRESULT code = client_->get_Status(&text);
      status.Append(code, "", "", "");
      if (!text.empty()) (void)status.Append(text);
      FailureReport(kClientNotInitialised, "Failed to initialize client object");
      return 0;
    }
    return 1;
  } catch (...) {
    FailureReport(kSetUpFatal,
                  StringUtility::printToString("Fatal error in '%s'",
                                               "Editora::Derivo::DerivedRaster::CreateClient"));
    return 0;
  }
}

int DerivedRaster::InitializeWriter() {
  if (writerInitialised_) return 1;
  Com::CLSID clsid;
  Com::HRESULT hr = Com::CLSIDFromProgID(QUARLO::Veldra::ClientLib::kImageWriterProgId, &clsid);
  if (Com::Succeeded(hr)) {
    hr = Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_ALL,
                               QUARLO::Veldra::ClientLib::IID_IQvxImageWriter, writer_.PutVoid());
  }
  if (Com::Failed(hr) || !writer_) return 0;
  Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
  if (Com::Failed(writer_->Init(service_, &ok))) return 0;
  if (ok != Com::VARIANT_FALSE) {
    writerInitialised_ = true;
    return 1;
  }
  FailureReport(kWriterNotInitialised, "Failed to Initialize writer");
  return 0;
}

// Later assignments win, so the order of the steps below is the order of precedence. In general
// the service properties form the base, the raster defaults override them, and the task overrides
// both.
NameValueMap DerivedRaster::BuildClientProperties(const NameValueMap& task,
                                                  const std::string& serviceName,
                                                  const NameValueMap& rasterDefaults,
                                                  const NameValueMap& serviceProperties) const {
  NameValueMap p;
  p.UpdateUsing(serviceProperties, true, "", "");
  p["UnrestrictedApplication"] = "True";
  // Set only when the service properties say nothing about it, unlike UnrestrictedApplication,
  // which replaces any given value.
  if (serviceProperties.Exists("SkipServiceProcess") == 0) p["SkipServiceProcess"] = "True";
  // The default is copied as it stands, even when empty, because only its existence is tested. The
  // task's value counts only when it has text, and is wrapped in the reference elements first.
  if (rasterDefaults.Exists("Srs") != 0) p["Srs"] = rasterDefaults.GetValue("Srs");
  if (!task.GetValue("Srs").empty())
    p["Srs"] = "<Srs><Prj>" + task.GetValue("Srs") + "</Prj></Srs>";
  p["ServiceName"] = serviceName;
  // With MaxRasterPixelSize 10 in the service properties, 20 in the defaults and 5 in the task,
  // the result is 5. Without the task value it is 20, and without both it stays 10.
  for (const char* key : {"SearchPixelSizes", "MaxRasterPixelSize", "SamplingMethod"}) {
    if (!rasterDefaults.GetValue(key).empty()) p[key] = rasterDefaults.GetValue(key);
    if (!task.GetValue(key).empty()) p[key] = task.GetValue(key);
  }
  const std::string application = Util::GetExecutableName();
  p["ApplicationName"] = application;
  // The key is computed from the same name that is sent as ApplicationName, so the two must change
  // together.
  p["ApplicationKey"] = QUARLO::Veldra::ClientLib::ApplicationKeyFor(application);
  const std::string method = task.GetValue("DerivationMethod");
  // These two entries replace any the service properties brought along. Methods other than D and T
  // leave the base settings as they are.
  if (StringUtility::isEqualString(method, "D", true)) {
    p["LockImageId"] = task.GetValue("LockImageId");
    p["MosaicMethod"] = "LockRaster";
  }
  if (StringUtility::isEqualString(method, "T", true)) p["ExcludeRasterItemType"] = "T";
  if (changeCheck_) p["SimulateMosaic"] = "True";
  return p;
}

// Builds the request text handed to the tile. GenerateDerivedImage has already written the
// resolved path into the task, so the file name in the request agrees with the path passed beside
// it.
std::string DerivedRaster::BuildImageRequest(const NameValueMap& task,
                                             const NameValueMap& defaults) {
  const std::string tileWidth = Pick(task, defaults, "TileWidth");
  const std::string tileHeight = Pick(task, defaults, "TileHeight");
  const std::string tileSize = task.GetValue("TileSize");
  auto esc = [](const std::string& v) { return QUARLO::Veldra::Platform::Xml::EscapeXmlText(v); };
  std::string request = "<Veldra><Client><GetImage>";
  // The arguments must keep the order of the placeholders. Text values are escaped so that, say,
  // an ampersand in a path leaves the request well-formed. The counts are cast because %lu expects
  // an unsigned long, whose width can differ from uint32_t.
  request += StringUtility::printToString(
      "<Left>%0.12lf</Left><Bottom>%0.12lf</Bottom><Right>%0.12lf</Right><Top>%0.12lf</Top>"
      "<Format>%s</Format><Cols>%lu</Cols><Rows>%lu</Rows><FileName>%s</FileName>"
      "<OutputType>File</OutputType><CompressionMethod>%s</CompressionMethod>"
      "<CompressionQuality>%s</CompressionQuality><CreateWorldFile>%s</CreateWorldFile>"
      "<WriteGeoKeys>%s</WriteGeoKeys>",
      StringUtility::toDouble(task.GetValue("XMin"), 0),
      StringUtility::toDouble(task.GetValue("YMin"), 0),
      StringUtility::toDouble(task.GetValue("XMax"), 0),
      StringUtility::toDouble(task.GetValue("YMax"), 0),
      esc(Pick(task, defaults, "FormatName")).c_str(),
      static_cast<unsigned long>(PickCount(task, defaults, "NCols")),
      static_cast<unsigned long>(PickCount(task, defaults, "NRows")),
      esc(Pick(task, defaults, "Source")).c_str(),
      esc(Pick(task, defaults, "CompressionMethod")).c_str(),
      esc(Pick(task, defaults, "CompressionQuality")).c_str(),
      esc(Pick(task, defaults, "CreateWorldFile")).c_str(),
      esc(Pick(task, defaults, "WriteGeoKeys")).c_str());
  const char* tail =
      "<TileWidth>%s</TileWidth><TileHeight>%s</TileHeight></GetImage></Client></Veldra>";
  // TileSize is used only when neither width nor height is given, and it is read from the task
  // alone; a default TileWidth therefore beats a task's TileSize. One side given stands for both:
  // width "256" with no height asks for 256 by 256. With all three empty, empty width and height
  // elements are written.
  if (!tileWidth.empty() || !tileHeight.empty() || tileSize.empty()) {
    const std::string w = tileWidth.empty() ? tileHeight : tileWidth;
    const std::string h = tileHeight.empty() ? tileWidth : tileHeight;
    request += StringUtility::printToString(tail, esc(w).c_str(), esc(h).c_str());
  } else {
    request += StringUtility::printToString("<TileSize>%s</TileSize></GetImage></Client></Veldra>",
                                            esc(tileSize).c_str());
  }
  return request;
}

// Returns 1 when an image was written or regenerated and also when an existing one is deliberately
// kept; 0 leaves the reason in status. It expects Init to have run and the selector to exist.
// RecordTask picks up currentSource_ and imageWritten_ afterwards.
int DerivedRaster::GenerateDerivedImage(const NameValueMap& givenTask,
                                        const std::string& serviceName,
                                        const NameValueMap& rasterDefaults,
                                        const NameValueMap& serviceProperties) {
  std::string source;
  bool inChecksumBranch = false;
  // Reset before anything can fail; otherwise RecordTask could place or discard the previous
  // task's image on behalf of this one.
  currentSource_.clear();
  imageWritten_ = false;
  try {
    // The first task opens the service and later tasks share it. The call's result is dropped
    // because a null pointer is what signals failure.
    if (!serviceOpened_) {
      QUARLO::Veldra::ClientLib::IQvxImageService* opened = nullptr;
      (void)client_->OpenImageService(serviceName, "", &opened);
      if (opened == nullptr) {
        Com::BSTR text;
        const Com::HRESULT code = client_->get_Status(&text);
        status.Append(code, "", "", "");
        if (!text.empty()) (void)status.Append(text);
        FailureReport();
        return 0;
      }
      service_ = opened;
      serviceOpened_ = true;
      tile_->SetImageService(service_);
    }
    // A working copy, since Source may be rewritten below while the caller's task stays unchanged.
    NameValueMap task = givenTask;
    const NameValueMap properties =
        BuildClientProperties(task, serviceName, rasterDefaults, serviceProperties);
    // The properties are applied again for each task, because reference system, pixel sizes and
    // derivation method can differ from task to task.
    tile_->SetImageService(service_);
    (void)tile_->ApplyServiceProperties(
        "<Veldra>" + properties.ToXmlString("ImageServiceProperties") + "</Veldra>");
    const uint32_t columns = PickCount(task, rasterDefaults, "NCols");
    const uint32_t rows = PickCount(task, rasterDefaults, "NRows");
    source = Pick(task, rasterDefaults, "Source");
    // Output paths come from the definition: a relative one lies in the definition's folder,
    // and none may step out of the folder it names.
    if (!IsSafeOutputPath(source)) {
      FailureReport(
          kOutputPathRefused,
          StringUtility::printToString("The output path '%s' of the derived image is not allowed.",
                                       source.c_str()));
      return 0;
    }
    if (Util::IsRelativePath(source)) {
      // The two texts are simply joined, so the folder must bring its own trailing separator. The
      // result goes back into the task for BuildImageRequest.
      source = definitionFolder_ + source;
      task["Source"] = source;
    }
    // Set only after the path is final, since RecordTask places and discards the staged image by
    // this exact path.
    currentSource_ = source;
    // Exists is tested first because a missing entry would read as false and switch change
    // checking on.
    if (propertyTable_.Exists("SkipExistingImages") != 0 &&
        !StringUtility::toBoolean(propertyTable_.GetValue("SkipExistingImages"), false)) {
      changeCheck_ = true;
    }
    // A missing image needs its folder, which is created if necessary. An existing one is kept and
    // counts as done unless change checking or Overwrite is on; with either of these, control goes
    // on to the request below.
    if (!Util::FileExists(source)) {
      const std::string folder = StringUtility::getFolder(source);
      if (!folder.empty() && !Util::FileExists(folder) && !Util::CreateDirectoryTree(folder)) {
        FailureReport(kOutputFolderNotCreated,
                      StringUtility::printToString("Cannot create the output directory for '%s'",
                                                   source.c_str()));
        return 0;
      }
    } else if (!changeCheck_ &&
               !StringUtility::toBoolean(propertyTable_.GetValue("Overwrite"), false)) {
      reportStatus_.Clear(kGenerateSource);
      status.Append(0, StringUtility::printToString("Derived image '%s' exists.", source.c_str()),
                    "", "");
      reportStatus_.Append(status);
      Report(reporter_);
      return 1;
    }
    const std::string request = BuildImageRequest(task, rasterDefaults);
    ProgressReport(
        kGenerateSource, 0,
        StringUtility::printToString("Generating derived image for '%s'", source.c_str()), false);
    Util::Timer timer;
    timer.start();
    int written = 0;
    if (changeCheck_) {
      // Tells the catch block that an exception came from the checksum work, where the image
      // service's own status is reported instead of the general message.
      inChecksumBranch = true;
      // The checksum lies beside the image: "a.tif" has "a.DIInfo". Without that file, stored
      // stays empty and is passed on like that.
      const std::string checksumPath = ReplaceFileExtension(source, "DIInfo");
      std::string stored;
      if (Util::FileExists(checksumPath)) (void)tile_->ReadChecksum(checksumPath, stored);
      written = tile_->RegenerateTile(
          request, source, StringUtility::toBoolean(propertyTable_.GetValue("Overwrite"), false),
          stored);
      inChecksumBranch = false;
    } else {
      written = tile_->WriteImage(request, source);
    }
    timer.stop();
    // The timer's count is divided by a million: 2500000 becomes 2.5 seconds.
    const double seconds = timer.getDuration() / 1000000.0;
    const uint32_t pixels = columns * rows;
    // A duration of zero gives speed 0 instead of a division by zero. For example, 1000 by 500
    // cells in 2.5 seconds give 200000 per second.
    processSpeed_ = seconds > 0 ? pixels / seconds : 0;
    selector_->SetProperty("ProcessSpeed", StringUtility::printToString("%lf", processSpeed_));
    selector_->SetProperty("TotalTime", StringUtility::printToString("%lf", seconds));
    if (written == 0) {
      // Only stored here, not sent to the reporter; RecordTask still records the task as failed.
      status.Append(tile_->GetStatus());
      return 0;
    }
    imageWritten_ = true;  // reported once it is in place
    return 1;
  } catch (...) {
    if (inChecksumBranch && service_ != nullptr) {
      Com::BSTR text;
      const Com::HRESULT code = service_->get_Status(&text);
      status.Append(code, "", "", "");
      if (!text.empty()) (void)status.Append(text);
      FailureReport();
      // source is declared outside the try so that it can be used here. It is empty if the
      // exception came before the path was known, and then there is nothing to discard.
      if (!source.empty()) tile_->DiscardStaged(source);
      return 0;
    }
    FailureReport(kImageFatal, "Fatal error occurred while generating derived image");
    return 0;
  }
}

}  // namespace Editora::Derivo
