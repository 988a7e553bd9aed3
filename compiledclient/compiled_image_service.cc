// QvxCompiledImageService: image service requests over a Corvel context, and its command.
#include "compiledclient/compiled_image_service.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "derived/derived_raster.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/reporter.h"
#include "outside/corvel/image_service_workspace.h"
#include "platform/com/object_base.h"
#include "utility/catch_all.h"
#include "utility/status.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::CompiledClient {
namespace {

using namespace Platform::Com;
using ClientLib::IID_ICommandHandler;
using ClientLib::IID_IQvxClientObject;
using ClientLib::IID_IQvxCompiledImageService;
using ClientLib::IID_IQvxImageService;
using ClientLib::IID_IQvxImageService2;
using ClientLib::IQvxClientObject;
using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;

// Goes up in the constructor and down in the destructor, so it counts objects and not references:
// one object with three references still counts as 1.
std::atomic<int> g_live{0};

// The catch-all item text of a member.
std::string FatalText(std::string_view member) {
  return GeneralUtilityLib::UnknownFatalErrorText({"QvxCompiledImageService.", member}) + " ";
}

// Lets workspace_ own what Create returns: a reset ends the workspace with plain delete, so no
// other owner may delete it.
struct WorkspaceDeleter {
  void operator()(ServiceCore::IImageServiceWorkspace* w) const { delete w; }
};

// Init opens a workspace and a context in it, and the imaging, metadata and property members then
// work on that context until Close. An image is fetched by ExtractAoi, GetBufferSize and
// GetImageInBuffer, in that order. A null out pointer gives E_POINTER. Other failures still give
// S_OK, so a caller has to look at the flag or value and then read get_Status before a later call
// clears it. ExecuteCommand needs no Init.
class CompiledImageService final
    : public ObjectBase<IQvxImageService2, IQvxCompiledImageService, ISupportErrorInfo> {
 public:
  CompiledImageService() : ObjectBase(kInterfaces) { ++g_live; }
  ~CompiledImageService() override { --g_live; }

  // ---- IQvxImageService
  HRESULT Init(const BSTR& source, const BSTR& properties, IQvxClientObject*,
               VARIANT_BOOL* ret) override {
    // Tested before the status is cleared, so a call refused with E_POINTER leaves the items of
    // the previous call readable.
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("CompiledImageService.Init");
    return Guarded("Init", [&] {
      // Dropped before the workspace it was opened from is replaced. If a later step before
      // OpenSession fails, the pointer stays null and the other members see that no service is
      // open.
      context_ = nullptr;
      workspace_.reset(ServiceCore::IImageServiceWorkspace::Create());
      if (!workspace_) {
        status_.Append(kServiceNotLoaded, "Could not create ImageServiceWorkspace", "");
        return S_OK;
      }
      workspace_->SetStatusReporter(Global::GetGlobalReporter());
      std::string path = source;
      const std::string scheme = "VelxCDef://";
      if (StringUtility::startsWith(path, scheme, true)) path = path.substr(scheme.size());
      serviceKey_ = path;
      Status loadStatus;
      // Zero means failure for both calls. The || keeps LoadService from running on a workspace
      // that did not initialise, and either one leaves its reasons in loadStatus.
      if (workspace_->Init(std::string(), &loadStatus) == 0 ||
          workspace_->LoadService(path, loadStatus, serviceKey_) == 0) {
        // The reasons go in first and the summary is then prepended, so kServiceNotLoaded is the
        // first item and the causes follow it. Callers can rely on the first id.
        status_.Append(loadStatus);
        status_.Prepend(kServiceNotLoaded,
                        StringUtility::printToString("Failed to load Compiled Service '%s' for %s",
                                                     source.c_str(), serviceKey_.c_str()),
                        "");
        // The workspace stays allocated after this failure, but with context_ null it is not used;
        // the next Init or Close frees it.
        return S_OK;
      }
      context_ = workspace_->OpenSession(serviceKey_, loadStatus);
      if (context_ == nullptr) {
        status_.Append(loadStatus);
        status_.Prepend(kNoContext,
                        StringUtility::printToString(
                            "Invalid image service context object for '%s'", serviceKey_.c_str()),
                        "");
        return S_OK;
      }
      initialProperties_ = properties;
      // Applied before the context's own Init, so the context starts with them. The answer is
      // dropped: a refusal here does not by itself fail the call, unlike in
      // ApplyServiceProperties.
      if (!properties.empty()) (void)context_->ApplyProperties(properties);
      if (context_->Init() != 0) {
        propertiesChanged_ = false;
        *ret = VARIANT_TRUE;
        return S_OK;
      }
      // From here on the reasons come from the context's own status, since loadStatus only covers
      // loading and opening the session.
      status_.Append(context_->GetStatus());
      status_.Prepend(
          kContextNotInitialised,
          StringUtility::printToString("Initialization of image service context fro '%s' failed",
                                       serviceKey_.c_str()),
          "");
      return S_OK;
    });
  }

  HRESULT get_ServiceInfo(BSTR* info) override {
    if (info == nullptr) return E_POINTER;
    status_.Clear("QvxCompiledImageService.get_ServiceInfo");
    info->clear();
    return Guarded("get_ServiceInfo", [&] {
      // Reports kNoContext with the service key, where NeedContext would add kCatchAll;
      // get_serviceProperties does the same. Before a first Init the key is empty and the message
      // ends in ''.
      if (context_ == nullptr) {
        status_.Prepend(kNoContext,
                        StringUtility::printToString(
                            "Invalid image service context object for '%s'", serviceKey_.c_str()),
                        "");
        return S_OK;
      }
      *info = context_->GetServiceInfo();
      return S_OK;
    });
  }

  // The first argument is ignored: each call asks the context for part 1.
  HRESULT GetMetaData(const BSTR&, BSTR* metadata) override {
    if (metadata == nullptr) return E_POINTER;
    status_.Clear("QvxCompiledImageService.GetMetaData");
    metadata->clear();
    if (!NeedContext("GetMetaData")) return S_OK;
    *metadata = context_->GetServiceMetadata(1);
    return S_OK;
  }

  // Answers what the context holds now, so text given to put_serviceProperties does not show here
  // until ApplyServiceProperties has passed it on. The Veldra element around the properties is the
  // same wrapping that ExtractAoi uses when it applies some.
  HRESULT get_serviceProperties(BSTR* properties) override {
    if (properties == nullptr) return E_POINTER;
    status_.Clear("QvxCompiledImageService.get_ServiceProperties");
    properties->clear();
    if (context_ == nullptr) {
      status_.Prepend(kNoContext,
                      StringUtility::printToString("Invalid image service context object for '%s'",
                                                   serviceKey_.c_str()),
                      "");
      return S_OK;
    }
    *properties =
        "<Veldra>" + context_->GetProperties().ToXmlString("ImageServiceProperties") + "</Veldra>";
    return S_OK;
  }

  // Only stores the text, which is why it works without an open service and cannot report bad
  // properties. A second call replaces the first; nothing reaches the context before
  // ApplyServiceProperties.
  HRESULT put_serviceProperties(const BSTR& properties) override {
    properties_ = properties;
    propertiesChanged_ = true;
    return S_OK;
  }

  HRESULT ApplyServiceProperties(VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("QvxCompiledImageService.ApplyServiceProperties");
    if (!NeedContext("ApplyServiceProperties")) return S_OK;
    propertiesChanged_ = false;
    // A refusal of the context is the caller's to know, not a success.
    if (context_->ApplyProperties(properties_) == 0) {
      status_.Append(context_->GetStatus());
      return S_OK;
    }
    *ret = VARIANT_TRUE;
    return S_OK;
  }

  HRESULT ExtractAoi(double x1, double y1, double x2, double y2, int32_t nCols, int32_t nRows,
                     VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("CompiledImageService.ExtractAoi");
    // Kept before the context is checked, so GetImageInfo reports the last area asked for even
    // when its extraction failed. Corners may come in any order: (10, 20) and (0, 5) are kept as x
    // 0 to 10 and y 5 to 20, while the context gets them as given.
    xMin_ = std::min(x1, x2);
    xMax_ = std::max(x1, x2);
    yMin_ = std::min(y1, y2);
    yMax_ = std::max(y1, y2);
    columns_ = nCols;
    rows_ = nRows;
    if (!NeedContext("ExtractAoi")) return S_OK;
    (void)context_->ApplyProperties(
        "<Veldra><ImageServiceProperties><CompressionMethod>None</CompressionMethod>"
        "</ImageServiceProperties></Veldra>");
    // The order of the && chain matters. Sizes must be positive before the casts, as -1 would turn
    // into 4294967295 columns, and the area must be accepted before it is extracted. Compression
    // was set to None just above, so the block holds plain pixels.
    const bool extracted = nCols > 0 && nRows > 0 &&
                           context_->SetAoi(x1, y1, x2, y2, static_cast<uint32_t>(nCols),
                                            static_cast<uint32_t>(nRows)) != 0 &&
                           context_->ExtractAoi() != 0;
    if (extracted) {
      // A successful extraction hands on the context's items too, so a status with items does not
      // mean failure; the flag decides.
      status_.Append(context_->GetStatus());
      *ret = VARIANT_TRUE;
      return S_OK;
    }
    status_.Append(kExtractionFailed, "Image Extraction failed", "");
    status_.Append(context_->GetStatus());
    return S_OK;
  }

  HRESULT GetBufferSize(int32_t* size) override {
    if (size == nullptr) return E_POINTER;
    *size = 0;
    status_.Clear("RemoteImageService.GetBufferSize");
    if (!NeedContext("GetBufferSize")) return S_OK;
    // Goes in as INT32_MAX and comes back as the length of the block. With no block the answer
    // stays 0. DoneWithImage is not called here, which leaves the image for GetImageInBuffer to
    // fetch.
    int32_t length = INT32_MAX;
    if (context_->GetImageBlock(0, length) != nullptr) *size = length;
    return S_OK;
  }

  // The caller passes the address of its own memory as an integer. It must hold at least the bytes
  // GetBufferSize answered for the same image, because no length is passed: 16 by 16 pixels with 3
  // one-byte bands need 768.
  HRESULT GetImageInBuffer(intptr_t bufferPtr, VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("RemoteImageService.GetImageInBuffer");
    // Comes before the context check, so a zero address gives kImageBufferFailure even when no
    // service is open.
    if (bufferPtr == 0) {
      status_.Append(kImageBufferFailure, "Invalid image buffer for request", "");
      return S_OK;
    }
    if (!NeedContext("GetImageInBuffer")) return S_OK;
    int32_t size = INT32_MAX;
    const void* bytes = context_->GetImageBlock(0, size);
    if (bytes == nullptr) {
      status_.Append(kImageBufferFailure, "Get Image in buffer failed.", "");
      return S_OK;
    }
    std::memcpy(reinterpret_cast<void*>(bufferPtr), bytes, static_cast<size_t>(size));
    // Must follow the copy, since the bytes belong to the context until it is told that the image
    // is done with. If this step fails the flag stays FALSE although the caller's buffer is
    // already filled.
    if (context_->DoneWithImage(1) == 0) {
      status_.Append(kImageBufferFailure, "Get Image in buffer failed.", "");
      status_.Append(context_->GetStatus());
      return S_OK;
    }
    *ret = VARIANT_TRUE;
    return S_OK;
  }

  HRESULT GetImageMetadata(const BSTR& levelOfDetail, BSTR* metadata) override {
    if (metadata == nullptr) return E_POINTER;
    metadata->clear();
    status_.Clear("QvxCompiledImageService.GetImageMetadata");
    if (!NeedContext("GetImageMetadata")) return S_OK;
    const std::string text =
        context_->GetImageMetadata(MetadataPart(levelOfDetail), "ImageMetadata");
    // Tested before the Veldra and Client elements are added; after that an empty answer would
    // look like a result.
    if (text.empty()) {
      status_.Append(kMetadataFailure, "Failed to get metadata", "");
      status_.Append(context_->GetStatus());
      return S_OK;
    }
    *metadata = "<Veldra><Client>" + text + "</Client></Veldra>";
    return S_OK;
  }

  // Does not clear the status, so it can be read repeatedly. With no items it answers an empty
  // string and not an XML document without items.
  HRESULT get_Status(BSTR* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_.items.empty() ? std::string() : status_.ToString(nullptr);
    return S_OK;
  }

  // The flag is the context's own number, passed on unchanged: a success can arrive as 1, so
  // callers should test for nonzero and not compare with VARIANT_TRUE.
  HRESULT SetProperty(const BSTR& name, const BSTR& value, VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("QvxCompiledImageService.SetProperty");
    if (!NeedContext("SetProperty")) return S_OK;
    *ret = static_cast<VARIANT_BOOL>(context_->SetProperty(name, value));
    return S_OK;
  }

  HRESULT GetProperty(const BSTR& name, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    value->clear();
    status_.Clear("QvxCompiledImageService.GetProperty");
    if (!NeedContext("GetProperty")) return S_OK;
    // The position in this list plus 1 is the number given to GetDefinition: "clientxadef" matches
    // the first entry and asks for 1, "ServiceMetadataXFDef" asks for 4. Reordering would return
    // the wrong definition. These names win over a context property of the same name.
    const char* kinds[] = {"ClientXADef", "ClientXFDef", "ServiceMetadataXADef",
                           "ServiceMetadataXFDef"};
    for (int kind = 1; kind <= 4; ++kind) {
      if (StringUtility::isEqualString(name, kinds[kind - 1], true)) {
        *value = context_->GetDefinition(kind);
        return S_OK;
      }
    }
    *value = context_->GetProperty(name);
    return S_OK;
  }

  // The context pointer goes before the workspace it came from. The last area, the stored
  // properties and the status are kept, and Init can open a service again.
  HRESULT Close() override {
    context_ = nullptr;
    workspace_.reset();
    return S_OK;
  }

  HRESULT GetImageInfo(double* xMin, double* yMin, double* xMax, double* yMax, int32_t* nCols,
                       int32_t* nRows) override {
    // Checks the six pointers before the first write, so a null one leaves the others untouched.
    // Needs no open service; before the first ExtractAoi the values are zero.
    if (!xMin || !yMin || !xMax || !yMax || !nCols || !nRows) return E_POINTER;
    *xMin = xMin_;
    *yMin = yMin_;
    *xMax = xMax_;
    *yMax = yMax_;
    *nCols = columns_;
    *nRows = rows_;
    return S_OK;
  }

  // ---- ICommandHandler
  HRESULT ExecuteCommand(const BSTR& commandXml, VARIANT_BOOL* result) override {
    if (result == nullptr) return E_POINTER;
    *result = VARIANT_FALSE;
    status_.Clear("QvxCompiledImageService.ExecuteCommand");
    // Used in place of Guarded because an exception here must also put the flag back to FALSE.
    const auto record = [&] {
      *result = VARIANT_FALSE;
      status_.Append(kCatchAll, GeneralUtilityLib::UnknownFatalErrorText({""}) + " ", "");
    };
    return GeneralUtilityLib::CatchAll(S_OK, record, [&] {
      if (commandXml.empty()) {
        status_.Append(kEmptyCommand, "The command XML is empty.", "");
        return S_OK;
      }
      Global::NameValueMap command;
      // "//Command" finds the element at any depth, so a bare Command and one inside a Script
      // element both load.
      if (command.LoadXml(commandXml, "//Command") == 0) {
        status_.Append(kInvalidCommand, "Unable to load the command XML because its invalid.", "");
        return S_OK;
      }
      const std::string name = command.GetValue("Name");
      if (name.empty()) {
        status_.Append(kEmptyCommandName, "The command name is empty.", "");
        return S_OK;
      }
      const std::string arguments = command.GetValue("Arguments");
      // Missing and empty arguments end here alike. The text is the catch-all one, so only the id
      // tells this case from an exception.
      if (arguments.empty()) {
        status_.Append(kEmptyArguments, FatalText("ExecuteCommand"), "");
        return S_OK;
      }
      Global::NameValueMap argumentMap;
      // The value is the content of the Arguments element without the element itself, so it needs
      // a single root again: <A>1</A> becomes <Arguments><A>1</A></Arguments>.
      if (argumentMap.LoadXml("<Arguments>" + arguments + "</Arguments>", "") == 0) {
        status_.Append(kCatchAll, "Unable to load the arguments XML because its invalid.", "");
        return S_OK;
      }
      // Two names, compared without case, start the same command. Any other name answers FALSE
      // with no status item, which sets it apart from a failed generation, as that adds one.
      if (StringUtility::isEqualString(name, "DerivedImageGenerator", true) ||
          StringUtility::isEqualString(name, "GenerateDerivedImages", true)) {
        *result = DerivedImageGenerator(argumentMap) ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    });
  }

  HRESULT put_CommandEnvironment(IUnknown* environment) override {
    environment_ = environment;
    return S_OK;
  }

  // ---- ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override {
    return iid == IID_IQvxClientObject ? S_OK : S_FALSE;
  }

 private:
  // The numbers do not follow the order of the tests. Names are compared without case and anything
  // unknown, the empty string included, means part 1: "full" gives 4, "detailed" gives 1.
  static int32_t MetadataPart(const std::string& level) {
    if (StringUtility::isEqualString(level, "Basic", true)) return 0;
    if (StringUtility::isEqualString(level, "Full", true)) return 4;
    if (StringUtility::isEqualString(level, "Footprint", true)) return 2;
    if (StringUtility::isEqualString(level, "MosaicLine", true)) return 3;
    return 1;
  }

  // Runs a member in the object's catch-all frame: an exception becomes the member's catch-all
  // item, and the member still answers S_OK (the outcome is in the flag and the status).
  template <typename Body>
  HRESULT Guarded(const char* member, Body&& body) {
    // Appended, so items the member recorded before the exception stay in front of the catch-all
    // one.
    const auto record = [&] { status_.Append(kCatchAll, FatalText(member), ""); };
    return GeneralUtilityLib::CatchAll(S_OK, record, body);
  }

  // Members that need an opened service fail with the catch-all item without one.
  bool NeedContext(const std::string& member) {
    // Adds to status_ without clearing it, so a member clears first, sets its failure answer, and
    // returns as soon as this gives false.
    if (context_ != nullptr) return true;
    status_.Append(kCatchAll, FatalText(member), "");
    return false;
  }

  // Works apart from context_ and workspace_: the source comes from the arguments, and a service
  // opened by Init is left as it is. Each way of answering false adds a status item.
  bool DerivedImageGenerator(const Global::NameValueMap& arguments) {
    status_.Clear("QvxCompiledImageService.DerivedImageGeneratorImpl");
    std::unique_ptr<Editora::Derivo::IDerivedRaster> generator;
    const auto record = [this] { status_.Append(kCatchAll, FatalText("DerivoImpl"), ""); };
    return GeneralUtilityLib::CatchAll(false, record, [&] {
      generator.reset(Editora::Derivo::IDerivedRaster::Create(nullptr));
      if (generator == nullptr) {
        status_.Append(kGeneratorNotCreated, "Unable to create derived raster generator.", "");
        return false;
      }
      generator->SetStatusReporter(reinterpret_cast<intptr_t>(Global::GetGlobalReporter()));
      const std::string service = arguments.GetValue("ImageService");
      const std::string definition = arguments.GetValue("DIDefFile");
      // The whole argument map goes in, so further arguments such as Overwrite reach the generator
      // without being named here. It has to be set before the rasters are created.
      generator->SetPropertyTable(arguments);
      const bool ok = generator->CreateDerivedRasters(definition.c_str(), service) != 0;
      if (!ok) {
        // The command's failure carries the generator's reasons (a full disk, a source that
        // cannot be read, ...).
        const char* reasons = generator->GetStatusString();
        // The reasons are copied into the item before Close is called on the generator that
        // supplied them. A null or empty text just leaves the second line out.
        status_.Append(kGenerationFailed,
                       "The derived images of '" + definition + "' could not be made." +
                           (reasons != nullptr && *reasons != '\0' ? "\n" + std::string(reasons)
                                                                   : std::string()),
                       "");
      }
      // The outcome is the generation's; a failure to close changes nothing of it.
      (void)GeneralUtilityLib::CatchAll([] {}, [&] { (void)generator->Close(); });
      return ok;
    });
  }

  // A new interface needs both a base class and an entry here to be found by a query. IUnknown
  // must keep coming from one fixed base, since COM compares those pointers to tell whether two
  // interfaces belong to one object.
  static constexpr Entry kInterfaces[] = {
      Gives<IQvxImageService2>(IID_IUnknown),
      Gives<IQvxImageService2>(IID_IQvxImageService),
      Gives<IQvxImageService2>(IID_IQvxImageService2),
      Gives<IQvxCompiledImageService>(IID_ICommandHandler),
      Gives<IQvxCompiledImageService>(IID_IQvxCompiledImageService),
      Gives<ISupportErrorInfo>(IID_ISupportErrorInfo),
  };
  Status status_;
  std::unique_ptr<ServiceCore::IImageServiceWorkspace, WorkspaceDeleter> workspace_;
  // Borrowed from workspace_ and not deleted here; valid only as long as that workspace lives.
  // Null means that no service is open.
  ServiceCore::IImageServiceContext* context_ = nullptr;
  std::string serviceKey_;
  std::string initialProperties_;
  // Last text from put_serviceProperties. Init and Close leave it alone, so it can be applied
  // again to a newly opened service.
  std::string properties_;
  bool propertiesChanged_ = false;
  double xMin_ = 0, xMax_ = 0, yMin_ = 0, yMax_ = 0;
  int32_t columns_ = 0, rows_ = 0;
  IUnknown* environment_ = nullptr;
};

}  // namespace

IUnknown* NewCompiledImageService() {
  auto* object = new CompiledImageService;
  // Takes the one reference that the caller has to release.
  object->AddRef();
  // Goes through the base that kInterfaces names for IID_IUnknown, so this pointer equals the one
  // a query for IUnknown gives.
  return static_cast<IQvxImageService2*>(object);
}

int LiveCompiledImageServices() { return g_live; }

}  // namespace QUARLO::Veldra::CompiledClient
