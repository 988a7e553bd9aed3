// The editor's message vocabulary: message table, status ids, catch-all and progress records.
// Thread-safe table (built once, then read); an event and its records belong to its raiser.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "servicemodel/general_utility.h"
#include "utility/catch_all.h"

namespace Editora {

using QUARLO::Veldra::GeneralUtility::IStatus;

// The message table "ServiceEditorCore": key -> text.
class ResMan {
 public:
  // The text of a key; "" for a key the table lacks.
  [[nodiscard]] static std::string GetString(const std::string& key);
  // Every key of the table, sorted.
  [[nodiscard]] static std::vector<std::string> Keys();
  // How often the table has been opened in this process (it is opened on first use only).
  [[nodiscard]] static int OpenCount();
};

// An error of the editor's own making (the platform's exception kind).
class ApplicationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value for a composite-format pattern.
using MessageArg = std::variant<std::string, double, int64_t>;

// Fills "{0}", "{1:F3}", "{0:000}", "{0:D4}" placeholders ("{{" and "}}" are braces). A
// placeholder without a value stays as written.
[[nodiscard]] std::string FormatText(const std::string& pattern,
                                     const std::vector<MessageArg>& args);
// FormatText of the table text of a key.
[[nodiscard]] std::string Message(const std::string& key, const std::vector<MessageArg>& args = {});

// Status id blocks, one per class (0 = no failure, 0x..FF = the class's catch-all).
struct ImageServiceIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    NotInitialzed = 0x1C01,
    AddRaster = 0x1C02,
    OpenService = 0x1C03,
    FileNotFound = 0x1C04,
    XmlNotValid = 0x1C05,
    FootprintFileNotFound = 0x1C06,
    FootprintNotFound = 0x1C07,
    InvalidAddRasterParXml = 0x1C08,
    FillFieldInfoFailed = 0x1C09,
    LoadAssemblyFailed = 0x1C0A,
    CreateInstanceFailed = 0x1C0B,
    SaveCompiledServiceFailed = 0x1C0C,
    EmptyServiceSrs = 0x1C0D,
    InvalidFootprintFeatureClass = 0x1C0E,
    EmptyRPDefFilePath = 0x1C0F,
    EmptyGeneratedRPDefXml = 0x1C10,
    EmptyRPDefOutputFolder = 0x1C11,
    CreateDirFailed = 0x1C12,
    AddFeatureGeometryFailed = 0x1C13,
    EmptyBoundaryGml = 0x1C14,
    NoFeatureSelected = 0x1C15,
    AddSeamlineFeatureGeometryFailed = 0x1C16,
    SeamlineShpCreate = 0x1C17,
    TpdefInitFailed = 0x1C18,
    InvalidSeamlineTPdefDoc = 0x1C19,
    FailedToLoadRpdef = 0x1C1A,
    SeamlineNotFound = 0x1C1B,
    CreateBoundaryShapeFileFailed = 0x1C1C,
    RPDefEntryNotEnabled = 0x1C1D,
    RPDefValidatorInitFailed = 0x1C1E,
    ValidateRPDefFailed = 0x1C1F,
    FailedToGetTransformedFootprint = 0x1C20,
    InitVelxDefImageServiceFailed = 0x1C21,
    ProjectToGeoCoordFailed = 0x1C23,
    ProjectEnvelopeToGeoCoordFailed = 0x1C24,
    FailedToCalculateSpatialIndex = 0x1C25,
    Undefined = 0x1CFF
  };
};

struct ValidatorIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    InvalidValidateOptions = 0x1E01,
    ServiceNotInitialzed = 0x1E02,
    EmptyValidateOptions = 0x1E03,
    RPDefValidatorInitFailed = 0x1E04,
    NoVelxDefFile = 0x1E05,
    CorruptVelxDef = 0x1E06,
    InvalidServiceName = 0x1E07,
    NoFootprint = 0x1E08,
    CorruptFootprint = 0x1E09,
    ServiceISReadOnly = 0x1E0A,
    PrimaryFieldNotAvailable = 0x1E0B,
    NoServiceName = 0x1E0C,
    NoBoundary = 0x1E0D,
    NoSeamline = 0x1E0E,
    ServiceNameFixed = 0x1E0F,
    FootprintShapeISReadOnly = 0x1E10,
    CreatedMissingFields = 0x1E11,
    ShapeValidatorInitFailed = 0x1E12,
    Undefined = 0x1EFF
  };
};

struct RasterEditorIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    NotInitialzed = 0x1D01,
    InvalidRasterType = 0x1D02,
    NoSelectedRecords = 0x1D03,
    FootprintNotFound = 0x1D04,
    InvalidSelFeatureCursor = 0x1D05,
    NullRasterType = 0x1D06,
    InvalidAddRasterParXml = 0x1D07,
    NullFeature = 0x1D08,
    RPDefFileNotFound = 0x1D09,
    ReimportValidateInitFailed = 0x1D0A,
    ReimportFailed = 0x1D0B,
    Undefined = 0x1DFF
  };
};

struct OptimizerIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    FootprintNotFound = 0x1F01,
    ServiceNotInitialzed = 0x1F02,
    NoAoiDefined = 0x1F03,
    EmptyDerivedTileOptions = 0x1F04,
    InvalidDerivedTileOptions = 0x1F05,
    InvalidAoi = 0x1F06,
    GenerateGridFailed = 0x1F07,
    ConvertGridToPolygon = 0x1F08,
    TileIntersectionNull = 0x1F09,
    TileOverlapNull = 0x1F0A,
    AoiUnionError = 0x1F0B,
    InvalidAoiEnvelope = 0x1F0C,
    NoFeatureSelected = 0x1F0D,
    RemoveRasterFailed = 0x1F0E,
    GetSelectionFailed = 0x1F0F,
    BoundaryNotFound = 0x1F10,
    FailedToLoadRpdef = 0x1F11,
    EmptyDerivedRasterOptions = 0x1F12,
    InvalidDerivedRasterOptions = 0x1F13,
    EmptyBoundaryEnvelope = 0x1F14,
    EmptyMinPSFactor = 0x1F15,
    GenerateDerivedRastersFailed = 0x1F16,
    EmptyPixelSize = 0x1F17,
    ProjectionFailed = 0x1F18,
    NoDerivedRasterCreated = 0x1F19,
    Undefined = 0x1FFF
  };
};

struct ServiceBuilderIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    GenerateDerivedImages = 0x2001,
    FootprintNotFound = 0x2002,
    EmptyBuildOptions = 0x2003,
    ServiceNotInitialzed = 0x2004,
    InvalidSelFeatureCursor = 0x2005,
    NoSelectedRecords = 0x2006,
    SortingFeaturesFailed = 0x2007,
    NoRecordsForBoundary = 0x2008,
    ValidateInitFailed = 0x2009,
    PrimaryFieldsNotFound = 0x200A,
    EmptyRasterSource = 0x200B,
    InvalidRPDefFile = 0x200C,
    RPDefFileDoesNotExist = 0x200D,
    ShapeShrinkFailed = 0x200E,
    FileNotFound = 0x200F,
    DerivoImagesFailed = 0x2010,
    NoRastersFound = 0x2011,
    ValidateRasterFailed = 0x2012,
    RPDefVariablesNotSet = 0x2013,
    ComputeFootprintFailed = 0x2014,
    CreateDirFailed = 0x2015,
    VelxCmdFailed = 0x2016,
    EmptyDIList = 0x2017,
    CompileServiceFailed = 0x2018,
    Undefined = 0x20FF
  };
};

struct MosaicManagerIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    SeamlineShpCreate = 0x9801,
    ServiceNotInitialzed = 0x9802,
    InvalidSelFeatureCursor = 0x9803,
    EmptyServiceSrs = 0x9804,
    AddFeatureGeometryFailed = 0x9805,
    FootprintNotFound = 0x9806,
    SeamlineNotFound = 0x9807,
    NoSelectedRecords = 0x9808,
    InValidRecordId = 0x9809,
    InValidFieldIndex = 0x980A,
    PrimaryFieldsNotFound = 0x980B,
    InvalidSLG = 0x980C,
    FailedToCreateJoin = 0x980F,
    FailedToDeleteFields = 0x9810,
    ClippingProcessFailed = 0x9811,
    InvalidGeometry = 0x9812,
    Undefined = 0x98FF
  };
};

struct ServiceEditorWorkspaceIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    NewService = 0x1B01,
    NotInitialzed = 0x1B02,
    OpenService = 0x1B03,
    VelxDefFileNotFound = 0x1B04,
    XmlNotValid = 0x1B05,
    EmptyServiceSrs = 0x1B06,
    EmptyServicePath = 0x1B07,
    DeleteImageServiceFailed = 0x1B08,
    NotLocaleAware = 0x1B10,
    InvalidNumericDelimiter = 0x1B11,
    Undefined = 0x1BFF
  };
};

struct SelvUtilityIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    AddFeatureGeometryFailed = 0x5201,
    EmptyBoundaryGml = 0x5202,
    EmptyFeatureClass = 0x5203,
    NullGeometry = 0x5204,
    SaveFeatureToDB = 0x5205,
    InvalidTable = 0x5206,
    InvalidAttributeTable = 0x5207,
    UpdateRowsWithValues = 0x5208,
    NoJoinsPerformed = 0x5209,
    Undefined = 0x52FF
  };
};

struct ServiceEditorUtilityIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    StartEditFailed = 0xA601,
    StopEditFailed = 0xA602,
    InvalidDataset = 0xA603,
    InvalidWorkspace = 0xA604,
    InvalidWorkspaceEditor = 0xA605,
    BoundaryNotFound = 0xA606,
    Undefined = 0xA6FF
  };
};

struct GridGeneratorIds {
  enum StatusID : uint32_t { OK = 0x0, Undefined = 0x8AFF };
};

struct ServiceEditorCmdHandlerIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    EmptyCommandXml = 0x9201,
    ServiceNotInitialzed = 0x9202,
    InvalidRasterType = 0x9203,
    GenerateRPDefFailed = 0x9204,
    InvalidShrinkLayer = 0x9205,
    ShrinkLayerNotFound = 0x9206,
    FootprintNotFound = 0x9207,
    DIDefNotSpecified = 0x9209,
    Undefined = 0x92FF
  };
};

struct DefaultVelxDefGroupLayerIds {
  enum StatusID : uint32_t {
    OK = 0x0,
    FootprintNotFound = 0x9701,
    FileNotFound = 0x9702,
    Undefined = 0x97FF
  };
};

// The client tester uses small ids of its own (several names share the value 1).
struct ClientTesterIds {
  static constexpr uint32_t OK = 0x0;
  static constexpr uint32_t ClientObjectOpenImageService = 0x1;
  static constexpr uint32_t CreateClientObject = 0x1;
  static constexpr uint32_t InitClientObject = 0x1;
  static constexpr uint32_t InitClientObjectCom = 0x1;
  static constexpr uint32_t InitClientObjectError = 0x1;
  static constexpr uint32_t NoAoiFile = 0x1;
  static constexpr uint32_t NoArguments = 0x1;
  static constexpr uint32_t NoClientObjectCLSID = 0x1;
  static constexpr uint32_t OpenAoiFile = 0x1;
  static constexpr uint32_t OpenImageService = 0x1;
  static constexpr uint32_t FatalError = 0xFF;
};

// Runs the body of a public operation. A std::exception appends one item (catchAllId, the text
// of "ServiceEditor.CriticalFailure", the source, the exception text as details); anything else
// thrown appends (catchAllId, "ServiceEditor.UnknownFailure", the source, ""). Either way the
// failure value is returned. Without a status the failure value is returned silently.
template <typename Result, typename Body>
Result RunGuarded(IStatus* status, uint32_t catchAllId, const std::string& source,
                  Result failureValue, Body&& body) {
  const auto record = [&](const char* what) {
    if (status == nullptr) return;
    if (what != nullptr) {
      status->Append(catchAllId, ResMan::GetString("ServiceEditor.CriticalFailure"), source, what);
    } else {
      status->Append(catchAllId, ResMan::GetString("ServiceEditor.UnknownFailure"), source, "");
    }
  };
  return QUARLO::Veldra::GeneralUtilityLib::CatchAll(std::move(failureValue), record,
                                                     [&]() -> Result { return body(); });
}

// Progress record of long operations.
struct ProcessProgressEventArgs {
  double ProgressValue = 0;  // percent, 0..100
  std::string ProgressText;
  std::string ProcessName;
  int Result = 1;                   // 1 success or information, 0 warning, -1 failure
  const IStatus* Status = nullptr;  // set with warnings and failures; valid during the call
};

// Progress record of adding rasters (filled by the service, read by subscribers).
class AddRasterProgressEventArgs {
 public:
  [[nodiscard]] double Progress() const { return progress_; }
  [[nodiscard]] bool Result() const { return result_; }
  [[nodiscard]] const IStatus* Status() const { return status_; }
  void Fill(double progress, bool result, const IStatus* status) {
    progress_ = progress;
    result_ = result;
    status_ = status;
  }

 private:
  double progress_ = 0;
  bool result_ = true;
  const IStatus* status_ = nullptr;
};

// A list of callbacks (sender, args); a raiser keeps one argument object and raises
// synchronously, so a subscriber copies what it keeps.
template <typename Args>
class ProgressEvent {
 public:
  using Handler = std::function<void(void* sender, Args& args)>;
  // A cookie for Remove.
  int Add(Handler handler) {
    handlers_[++last_] = std::move(handler);
    return last_;
  }
  bool Remove(int cookie) { return handlers_.erase(cookie) > 0; }
  void Raise(void* sender, Args& args) {
    const auto copy = handlers_;
    for (auto& [cookie, handler] : copy) {
      if (handler) handler(sender, args);
    }
  }
  [[nodiscard]] size_t Count() const { return handlers_.size(); }

 private:
  std::map<int, Handler> handlers_;
  int last_ = 0;
};

// Keeps a handler on a progress event for as long as it lives.
template <typename Args>
class ProgressSubscription {
 public:
  ProgressSubscription(ProgressEvent<Args>& event, typename ProgressEvent<Args>::Handler handler)
      : event_(event), cookie_(event.Add(std::move(handler))) {}
  ~ProgressSubscription() { event_.Remove(cookie_); }
  ProgressSubscription(const ProgressSubscription&) = delete;
  ProgressSubscription& operator=(const ProgressSubscription&) = delete;

 private:
  ProgressEvent<Args>& event_;
  int cookie_;
};

// Fills the progress record a raiser keeps and raises it to the event's subscribers.
inline void RaiseProgress(ProgressEvent<ProcessProgressEventArgs>& event, void* sender,
                          ProcessProgressEventArgs& args, double value, const std::string& text,
                          const std::string& processName, int result, const IStatus* status) {
  args.ProgressValue = value;
  args.ProgressText = text;
  args.ProcessName = processName;
  args.Result = result;
  args.Status = status;
  event.Raise(sender, args);
}

using AddRasterProgressHandler = ProgressEvent<AddRasterProgressEventArgs>::Handler;
using EditRasterProgressHandler = ProgressEvent<ProcessProgressEventArgs>::Handler;
using CompileServiceProgressHandler = ProgressEvent<ProcessProgressEventArgs>::Handler;
using BuildProgressHandler = ProgressEvent<ProcessProgressEventArgs>::Handler;
using OptimizeProgressHandler = ProgressEvent<ProcessProgressEventArgs>::Handler;
using MosaicProgressHandler = ProgressEvent<ProcessProgressEventArgs>::Handler;
using VelxDefClientProgressHandler = ProgressEvent<ProcessProgressEventArgs>::Handler;

}  // namespace Editora
