// The client library's image service: a Corvel session on one source, with mosaic metadata.
#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/corvel/image_service_workspace.h"
#include "outside_raster/clientlib/application_key.h"
#include "outside_raster/clientlib/client_objects.h"
#include "outside_raster/clientlib/com_object.h"
#include "platform/base/os_path.h"
#include "platform/xml/document.h"
#include "utility/catch_all.h"
#include "utility/status.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"

namespace QUARLO::Veldra::ClientLib {
namespace {

using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;
using Platform::Com::E_NOINTERFACE;
using Platform::Com::E_POINTER;
using Platform::Com::IID_IUnknown;
using Platform::Com::S_OK;
using Platform::Com::VARIANT_FALSE;
using Platform::Com::VARIANT_TRUE;

// These codes go into status_ together with a text. The methods of ImageService return E_POINTER
// for a null output pointer and S_OK otherwise, so a caller learns of other failures through the
// boolean result, an empty output or get_Status, not through the HRESULT.
constexpr uint32_t kOpenFailed = 0x4E01;
constexpr uint32_t kNotOpen = 0x4E02;
constexpr uint32_t kBadProperties = 0x4E03;
constexpr uint32_t kBadApplicationKey = 0x4E04;
constexpr uint32_t kExtractFailed = 0x4E05;
constexpr uint32_t kServiceNoImage = 0x4E06;
constexpr uint32_t kServiceFatal = 0x4EFF;
// LoadService registers the source under this name and OpenSession asks for it by the same name,
// so both calls have to share the constant.
constexpr char kServiceName[] = "ClientService";

// The text is escaped but the name is not, so a name has to be a valid XML tag already. The
// callers pass literals.
std::string Element(const std::string& name, const std::string& text) {
  return "<" + name + ">" + Platform::Xml::EscapeXmlText(text) + "</" + name + ">";
}

// Fixed notation with twelve decimals and no exponent: 0.5 becomes 0.500000000000.
std::string Number(double v) { return StringUtility::printToString("%0.12lf", v); }

// Create hands out a raw pointer; with this deleter the unique_ptr owns the workspace and ends it
// with a plain delete.
struct WorkspaceDeleter {
  void operator()(ServiceCore::IImageServiceWorkspace* w) const { delete w; }
};

// One raster file that the service reads, with what identifies its content.
struct MemberRaster {
  std::string path;
  uint32_t columns = 0, rows = 0, bands = 0;
  // Extent in georeferenced units, kept with min not above max whatever the sign of the pixel
  // size.
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  // Size and time both stay 0 when stat fails; the raster is still described then.
  int64_t size = 0;
  int64_t modified = 0;  // nanoseconds
};

// Returns false when GDAL cannot open the file or the file has no geotransform. In the second case
// the path and the counts are already filled in, so a caller may use the result only after true.
bool DescribeMember(const std::string& path, MemberRaster& out) {
  GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
  if (ds == nullptr) return false;
  double gt[6];
  const bool georeferenced = GDALGetGeoTransform(ds, gt) == CE_None;
  out.path = path;
  out.columns = static_cast<uint32_t>(GDALGetRasterXSize(ds));
  out.rows = static_cast<uint32_t>(GDALGetRasterYSize(ds));
  out.bands = static_cast<uint32_t>(GDALGetRasterCount(ds));
  // Closed before the georeferencing test, so that the early return below does not leak the
  // dataset.
  GDALClose(ds);
  if (!georeferenced) return false;
  // The far corner is the origin plus pixel size times count. With gt[0] = 500000, gt[1] = 0.5 and
  // 2000 columns, x1 is 501000; with gt[3] = 4000000, gt[5] = -0.5 and 1000 rows, y1 is 3999500
  // and so becomes yMin.
  const double x0 = gt[0], x1 = gt[0] + gt[1] * out.columns;
  const double y0 = gt[3], y1 = gt[3] + gt[5] * out.rows;
  out.xMin = std::min(x0, x1);
  out.xMax = std::max(x0, x1);
  out.yMin = std::min(y0, y1);
  out.yMax = std::max(y0, y1);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    out.size = st.st_size;
    // The cast comes before the multiplication so that the product is computed in 64 bits.
    // 1700000000 seconds and 5 nanoseconds give 1700000000000000005.
    out.modified = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }
  return true;
}

// Init opens the session, ExtractAoi sets the area, and the buffer and metadata getters then read
// from that state; Close ends the session. A non-null context_ is the test for an open service.
// Most calls clear status_ first, so get_Status has to be read before the next such call.
class ImageService final : public LibraryObject<IQvxImageService2> {
 public:
  // The roots are only stored here; Init puts them into the workspace configuration.
  explicit ImageService(std::string roots) : LibraryObject(kInterfaces), roots_(std::move(roots)) {}

  // Works in a fixed order: workspace, service, session, member rasters, properties. The result
  // turns true only after the last step, and each earlier exit leaves its reason in status_. The
  // client object argument is not used.
  HRESULT Init(const BSTR& source, const BSTR& properties, IQvxClientObject*,
               VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("ClientLib.ImageService.Init");
    const auto record = [this] {
      status_.Append(kServiceFatal,
                     GeneralUtilityLib::UnknownFatalErrorText({"ImageService.Init"}) + " ", "");
    };
    // The body returns S_OK on failures too, and S_OK is also the value handed to CatchAll, so
    // success shows only in ret.
    return GeneralUtilityLib::CatchAll(S_OK, record, [&] {
      std::string path = source;
      const std::string scheme = "VelxCDef://";
      if (StringUtility::startsWith(path, scheme, true)) path = path.substr(scheme.size());
      path = Platform::ToOsPath(path);
      workspace_.reset(ServiceCore::IImageServiceWorkspace::Create());
      if (!workspace_) {
        status_.Append(kOpenFailed, "Could not create the image service workspace.", "");
        return S_OK;
      }
      Status local;
      // Without roots the workspace gets an empty configuration instead of an empty
      // AllowedSourceRoots element. The roots are escaped because a path may hold characters that
      // are special in XML.
      const std::string config = roots_.empty() ? std::string()
                                                : "<Corvel><AllowedSourceRoots>" +
                                                      Platform::Xml::EscapeXmlText(roots_) +
                                                      "</AllowedSourceRoots></Corvel>";
      // Zero means failure for both calls. LoadService runs only when the workspace has been
      // initialised, and local collects the reason from whichever failed.
      if (workspace_->Init(config, &local) == 0 ||
          workspace_->LoadService(path, local, kServiceName) == 0) {
        status_.Append(local);
        // Prepended after the details were appended, so the reader sees the general message first
        // and its cause behind it.
        status_.Prepend(kOpenFailed, "Could not open the image service '" + source + "'.", "");
        workspace_.reset();
        return S_OK;
      }
      context_ = workspace_->OpenSession(kServiceName, local);
      // Two failures meet here, no session at all and a session that would not initialise; that is
      // why the session's own status is fetched only after another null test.
      if (context_ == nullptr || context_->Init() == 0) {
        status_.Append(local);
        if (context_ != nullptr) status_.Append(context_->GetStatus());
        status_.Prepend(kOpenFailed, "Could not open a session on '" + source + "'.", "");
        // The session pointer is dropped before the workspace it came from, and the other methods
        // then report that the service is not open.
        context_ = nullptr;
        workspace_.reset();
        return S_OK;
      }
      // Has no say in the result of Init: a source that GDAL cannot read still opens, and
      // GetImageMetadata then asks the session instead.
      ReadMembers(path);
      if (!properties.empty()) {
        // Kept even if applying fails, so that ApplyServiceProperties can try the same text again.
        // The session also stays open after such a failure, although ret is false.
        properties_ = properties;
        if (!ApplyText(properties)) return S_OK;
      }
      *ret = VARIANT_TRUE;
      return S_OK;
    });
  }

  HRESULT get_ServiceInfo(BSTR* info) override {
    if (info == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ImageService.get_ServiceInfo");
    *info = context_ != nullptr ? context_->GetServiceInfo() : std::string();
    if (context_ == nullptr) NotOpen();
    return S_OK;
  }
  HRESULT GetMetaData(const BSTR&, BSTR* metadata) override {
    if (metadata == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ImageService.GetMetaData");
    *metadata = context_ != nullptr ? context_->GetServiceMetadata(1) : std::string();
    if (context_ == nullptr) NotOpen();
    return S_OK;
  }
  // Reports the properties that were applied, not the text last stored by put_serviceProperties.
  // ImageWriter reads SimulateMosaic from this document.
  HRESULT get_serviceProperties(BSTR* properties) override {
    if (properties == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ImageService.get_serviceProperties");
    *properties = "<Veldra>" + applied_.ToXmlString("ImageServiceProperties") + "</Veldra>";
    return S_OK;
  }
  // Only stores the text. Nothing reaches the session until ApplyServiceProperties is called, and
  // status_ is left as it was.
  HRESULT put_serviceProperties(const BSTR& properties) override {
    properties_ = properties;
    return S_OK;
  }
  HRESULT ApplyServiceProperties(VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ImageService.ApplyServiceProperties");
    *ret = ApplyText(properties_) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }

  // The corners may come in any order. The area is recorded before it is checked, so GetImageInfo
  // shows the last requested area even if the extraction was refused.
  HRESULT ExtractAoi(double x1, double y1, double x2, double y2, int32_t nCols, int32_t nRows,
                     VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("ClientLib.ImageService.ExtractAoi");
    if (context_ == nullptr) return NotOpen();
    // Reset first, so that after a failed request the image getters do not treat an earlier image
    // as the current one.
    extracted_ = false;
    area_ = MemberRaster{};
    area_.xMin = std::min(x1, x2);
    area_.xMax = std::max(x1, x2);
    area_.yMin = std::min(y1, y2);
    area_.yMax = std::max(y1, y2);
    // The fields are unsigned: without the test, -5 columns would turn into 4294967291.
    area_.columns = nCols > 0 ? static_cast<uint32_t>(nCols) : 0;
    area_.rows = nRows > 0 ? static_cast<uint32_t>(nRows) : 0;
    // The negated comparisons also catch NaN, since any comparison with NaN is false. An area of
    // no width or no height, such as x from 10 to 10, is refused as well.
    if (nCols <= 0 || nRows <= 0 || !(area_.xMax > area_.xMin) || !(area_.yMax > area_.yMin)) {
      status_.Append(kExtractFailed, "Invalid area of interest for the extraction.", "");
      return S_OK;
    }
    // Reads the applied properties, so the switch works only after ApplyText has accepted it.
    if (StringUtility::toBoolean(applied_.GetValue("SimulateMosaic"), false)) {
      // Only the mosaic is worked out: the metadata is ready, no pixels are made.
      simulated_ = true;
      extracted_ = true;
      *ret = VARIANT_TRUE;
      return S_OK;
    }
    simulated_ = false;
    // The area has to be set before the extraction, and a failed SetAoi skips ExtractAoi. Either
    // failure leaves extracted_ false.
    if (context_->SetAoi(area_.xMin, area_.yMin, area_.xMax, area_.yMax, area_.columns,
                         area_.rows) == 0 ||
        context_->ExtractAoi() == 0) {
      status_.Append(context_->GetStatus());
      status_.Prepend(kExtractFailed, "The image could not be extracted.", "");
      return S_OK;
    }
    extracted_ = true;
    *ret = VARIANT_TRUE;
    return S_OK;
  }

  // A simulated mosaic has no pixels, so it is answered like a missing image: size 0 and a status
  // entry.
  HRESULT GetBufferSize(int32_t* size) override {
    if (size == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ImageService.GetBufferSize");
    *size = 0;
    if (context_ == nullptr || !extracted_ || simulated_) {
      status_.Append(kServiceNoImage, "No image has been extracted.", "");
      return S_OK;
    }
    // The length goes in as the most that is wanted and comes back as what the block holds. Asking
    // from position 0 for the largest int32_t therefore yields the image size.
    int32_t length = INT32_MAX;
    if (context_->GetImageBlock(0, length) != nullptr) *size = length;
    return S_OK;
  }

  // The pointer is an address in this process and comes without a length, so the caller must first
  // provide room for as many bytes as GetBufferSize reports.
  HRESULT GetImageInBuffer(intptr_t bufferPtr, VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("ClientLib.ImageService.GetImageInBuffer");
    if (bufferPtr == 0 || context_ == nullptr || !extracted_ || simulated_) {
      status_.Append(kServiceNoImage, "No image or no buffer for the image.", "");
      return S_OK;
    }
    auto* out = reinterpret_cast<unsigned char*>(bufferPtr);
    for (int32_t position = 0;;) {
      // Set anew in each pass because the call replaces it with the length of the block. An image
      // of 2621440 bytes delivered in full blocks is copied at 0, 1048576 and 2097152, the last
      // time with 524288 bytes; the null block after that ends the loop.
      int32_t length = 1 << 20;
      const void* block = context_->GetImageBlock(position, length);
      if (block == nullptr) break;
      std::memcpy(out + position, block, static_cast<size_t>(length));
      position += length;
    }
    *ret = VARIANT_TRUE;
    return S_OK;
  }

  // The metadata part of a level of detail: "Basic" 0, "Footprint" 2, "MosaicLine" 3, "Full" 4,
  // any other (also "Detailed") 1.
  static int32_t MetadataPart(const std::string& level) {
    if (StringUtility::isEqualString(level, "Basic", true)) return 0;
    if (StringUtility::isEqualString(level, "Footprint", true)) return 2;
    if (StringUtility::isEqualString(level, "MosaicLine", true)) return 3;
    if (StringUtility::isEqualString(level, "Full", true)) return 4;
    return 1;
  }

  // The description has two sources: the session when bands_ is 0, otherwise the values
  // ReadMembers and ExtractAoi stored here. It needs no pixels, so it also works for a simulated
  // mosaic.
  HRESULT GetImageMetadata(const BSTR& level, BSTR* metadata) override {
    if (metadata == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ImageService.GetImageMetadata");
    metadata->clear();
    if (context_ == nullptr) return NotOpen();
    if (!extracted_) {
      status_.Append(kServiceNoImage, "No image has been extracted.", "");
      return S_OK;
    }
    if (bands_ == 0) {
      // A service of many rasters (a service definition): the image service core describes
      // the image it made.
      const std::string text = context_->GetImageMetadata(MetadataPart(level), "ImageMetadata");
      // Empty text counts as a failure; the session's status tells why and the output stays empty.
      if (text.empty()) {
        status_.Append(context_->GetStatus());
        return S_OK;
      }
      *metadata = "<Veldra><Client>" + text + "</Client></Veldra>";
      return S_OK;
    }
    // On this path the level is not looked at: the Basic and Detailed parts are both written.
    // ImageWriter reads Bands, DataType and Srs from Basic, so those names must stay in step with
    // it.
    std::string xml = "<Veldra><Client><ImageMetadata><Basic>";
    xml += Element("Columns", std::to_string(area_.columns));
    xml += Element("Rows", std::to_string(area_.rows));
    xml += Element("Bands", std::to_string(bands_));
    xml += Element("DataType", dataType_);
    xml += Element("XMin", Number(area_.xMin)) + Element("YMin", Number(area_.yMin));
    xml += Element("XMax", Number(area_.xMax)) + Element("YMax", Number(area_.yMax));
    xml += Element("Srs", srsWkt_);
    xml += "</Basic><Detailed>";
    // Nearest is reported when the applied properties name no method; the Resample entry of each
    // raster below uses the same default.
    xml += Element("ResamplingMethod", applied_.GetValue("ResamplingMethod", "Nearest"));
    xml += Element("ProcessMetadataAvailable", "True");
    xml += Element("RasterFootprintsAvailable", "True");
    xml += Element("RasterInfoAvailable", "True");
    xml += Element("RasterMetadataAvailable", "True");
    xml += "<Rasters>";
    for (const MemberRaster& m : members_) {
      // Lists only rasters that overlap the area with some surface. A raster from x 100 to 200
      // merely touches an area from 200 to 300 and is left out.
      if (m.xMax <= area_.xMin || m.xMin >= area_.xMax || m.yMax <= area_.yMin ||
          m.yMin >= area_.yMax) {
        continue;
      }
      // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare file name is kept
      // whole.
      xml += "<Raster>" + Element("Name", m.path.substr(m.path.rfind('/') + 1)) + "<Info>";
      xml += Element("Path", m.path) + Element("Columns", std::to_string(m.columns));
      xml += Element("Rows", std::to_string(m.rows)) + Element("Bands", std::to_string(m.bands));
      xml += Element("XMin", Number(m.xMin)) + Element("YMin", Number(m.yMin));
      xml += Element("XMax", Number(m.xMax)) + Element("YMax", Number(m.yMax));
      xml += Element("FileSize", std::to_string(m.size));
      xml += Element("ModifiedTime", std::to_string(m.modified));
      xml += "</Info><ProcessMetadata><Process>" + Element("Name", "Resample");
      xml += Element("Method", applied_.GetValue("ResamplingMethod", "Nearest"));
      xml += "</Process></ProcessMetadata></Raster>";
    }
    xml += "</Rasters></Detailed></ImageMetadata></Client></Veldra>";
    *metadata = xml;
    return S_OK;
  }

  HRESULT get_Status(BSTR* status) override {
    // Reading the status does not clear it, so it can be fetched repeatedly.
    if (status == nullptr) return E_POINTER;
    *status = status_.items.empty() ? std::string() : status_.ToString(nullptr);
    return S_OK;
  }

  // These properties are a plain store for the caller, read back by GetProperty. They are separate
  // from the service properties and do not reach the session.
  HRESULT SetProperty(const BSTR& name, const BSTR& value, VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ImageService.SetProperty");
    objectProperties_[name] = value;
    *ret = VARIANT_TRUE;
    return S_OK;
  }
  HRESULT GetProperty(const BSTR& name, BSTR* value) override {
    if (value == nullptr) return E_POINTER;
    status_.Clear("ClientLib.ImageService.GetProperty");
    *value = objectProperties_.GetValue(name);
    return S_OK;
  }

  // Drops the session before its workspace. The requested area, the members and the applied
  // properties remain, so GetImageInfo still answers afterwards. A second call changes nothing
  // more.
  HRESULT Close() override {
    context_ = nullptr;
    workspace_.reset();
    extracted_ = false;
    return S_OK;
  }

  HRESULT GetImageInfo(double* xMin, double* yMin, double* xMax, double* yMax, int32_t* nCols,
                       int32_t* nRows) override {
    // All six pointers are tested before the first write, so the caller never gets a half-filled
    // answer.
    if (!xMin || !yMin || !xMax || !yMax || !nCols || !nRows) return E_POINTER;
    *xMin = area_.xMin;
    *yMin = area_.yMin;
    *xMax = area_.xMax;
    *yMax = area_.yMax;
    *nCols = static_cast<int32_t>(area_.columns);
    *nRows = static_cast<int32_t>(area_.rows);
    return S_OK;
  }

 private:
  static constexpr Entry kInterfaces[] = {
      Gives<IQvxImageService2>(IID_IUnknown),
      Gives<IQvxImageService2>(IID_IQvxImageService),
      Gives<IQvxImageService2>(IID_IQvxImageService2),
  };
  // Returns S_OK so that a method can end with this call; the failure itself is in the status.
  HRESULT NotOpen() {
    status_.Append(kNotOpen, "The image service is not open.", "");
    return S_OK;
  }

  // Merges the properties document into the applied client properties and hands it to the
  // session; an "ApplicationKey" must belong to the "ApplicationName" it comes with.
  bool ApplyText(const std::string& text) {
    // A text passes all its checks and the session before applied_ changes, so a refused text
    // leaves the earlier properties in force.
    if (context_ == nullptr) {
      NotOpen();
      return false;
    }
    Global::NameValueMap given;
    // Looks for an ImageServiceProperties element first, then tries again with an empty path for a
    // text that has no such element.
    if (given.LoadXml(text, "//ImageServiceProperties") == 0 && given.LoadXml(text, "") == 0) {
      status_.Append(kBadProperties, "The service properties are not a readable XML document.", "");
      return false;
    }
    // The key is compared only when the text brings one; a text without ApplicationKey goes
    // straight on to the session.
    if (given.Exists("ApplicationKey") != 0 &&
        given.GetValue("ApplicationKey") != ApplicationKeyFor(given.GetValue("ApplicationName"))) {
      status_.Append(kBadApplicationKey, "The application key is not valid for the application.",
                     "");
      return false;
    }
    if (context_->ApplyProperties(text) == 0) {
      status_.Append(context_->GetStatus());
      return false;
    }
    // Merged only after the session has accepted the text, so get_serviceProperties does not
    // report refused values.
    applied_.UpdateUsing(given, true, "", "");
    return true;
  }

  // Collects what GetImageMetadata needs through GDAL, independently of the session. If GDAL
  // cannot open the source, it returns without members.
  void ReadMembers(const std::string& path) {
    members_.clear();
    // A service definition is no file GDAL reads: no error line for it.
    CPLPushErrorHandler(CPLQuietErrorHandler);
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    // Must pair with the push above. Only this one open is quiet; later GDAL errors are reported
    // as usual.
    CPLPopErrorHandler();
    if (ds == nullptr) return;
    bands_ = static_cast<uint32_t>(GDALGetRasterCount(ds));
    if (bands_ > 0) {
      // GDAL counts bands from 1, and a dataset without bands has none to ask. The type of band 1
      // is taken for the whole image.
      dataType_ = GDALGetDataTypeName(GDALGetRasterDataType(GDALGetRasterBand(ds, 1)));
    }
    const char* wkt = GDALGetProjectionRef(ds);
    // The text belongs to the dataset, so it is copied before GDALClose.
    srsWkt_ = wkt != nullptr ? wkt : "";
    std::vector<std::string> files;
    if (char** list = GDALGetFileList(ds); list != nullptr) {
      for (char** f = list; *f != nullptr; ++f) files.emplace_back(*f);
      // The list belongs to the caller, who frees it once the names are copied.
      CSLDestroy(list);
    }
    GDALClose(ds);
    const bool single = files.size() <= 1;
    for (const std::string& file : files) {
      // With several files the opened path is the container: a mosaic.vrt over a.tif and b.tif
      // gives three files and two members. A lone file is its own member.
      if (!single && file == path) continue;
      MemberRaster m;
      if (DescribeMember(file, m)) members_.push_back(m);
    }
    // Covers an image whose other files are mere companions: for a.tif with a.tfw the loop skips
    // the first and cannot describe the second, so the image itself is added here.
    if (members_.empty()) {
      MemberRaster m;
      if (DescribeMember(path, m)) members_.push_back(m);
    }
  }

  std::string roots_;
  Status status_;
  std::unique_ptr<ServiceCore::IImageServiceWorkspace, WorkspaceDeleter> workspace_;
  // Not owned: the class never deletes it, and null means that the service is not open.
  ServiceCore::IImageServiceContext* context_ = nullptr;
  // The text last given, whether or not it was applied.
  std::string properties_;
  Global::NameValueMap applied_;
  Global::NameValueMap objectProperties_;
  std::vector<MemberRaster> members_;
  // The requested area, not a file: only the extent, columns and rows are set.
  MemberRaster area_;
  // Zero makes GetImageMetadata ask the session instead of building the text here.
  uint32_t bands_ = 0;
  std::string dataType_;
  std::string srsWkt_;
  bool extracted_ = false;
  bool simulated_ = false;
};

}  // namespace

IQvxImageService2* NewImageService(const std::string& allowedRoots) {
  auto* service = new ImageService(allowedRoots);
  // The reference is taken for the caller, who has to release it.
  service->AddRef();
  return service;
}

}  // namespace QUARLO::Veldra::ClientLib
