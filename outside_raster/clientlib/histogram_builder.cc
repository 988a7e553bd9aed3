// The client library's request area and histogram builder: the image of the area is extracted
// from an image service and its rows are run through the histogram process plug-in.
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside_raster/clientlib/client_objects.h"
#include "outside_raster/clientlib/com_object.h"
#include "outside_raster/rasterhost/host_rasters.h"
#include "outside_raster/rasterhost/raster_workspace.h"
#include "platform/process/module.h"
#include "platform/xml/document.h"
#include "utility/catch_all.h"
#include "utility/status.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::ClientLib {
namespace {

using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;
using Platform::Com::ComPtr;
using Platform::Com::E_POINTER;
using Platform::Com::Failed;
using Platform::Com::IID_IUnknown;
using Platform::Com::S_OK;
using Platform::Com::VARIANT_FALSE;
using Platform::Com::VARIANT_TRUE;

constexpr uint32_t kNoImage = 0x8040;
constexpr uint32_t kNoHistogram = 0x8041;
constexpr uint32_t kFatal = 0x80FE;
constexpr char kHistogramModule[] = "Histogram.process";

// Holds the area as given; the setters check nothing. ComputeImpl refuses an area that is empty or
// reversed, including the zeros a new object starts with.
class RequestAoi final : public LibraryObject<IQvxRequestAoi> {
 public:
  RequestAoi() : LibraryObject(kInterfaces) {}
  HRESULT put_Extent(double xMin, double yMin, double xMax, double yMax) override {
    xMin_ = xMin, yMin_ = yMin, xMax_ = xMax, yMax_ = yMax;
    return S_OK;
  }
  HRESULT get_Extent(double* xMin, double* yMin, double* xMax, double* yMax) override {
    // All pointers are checked before the first write, so an E_POINTER answer leaves the caller's
    // values untouched.
    if (!xMin || !yMin || !xMax || !yMax) return E_POINTER;
    *xMin = xMin_, *yMin = yMin_, *xMax = xMax_, *yMax = yMax_;
    return S_OK;
  }
  HRESULT put_Size(int32_t columns, int32_t rows) override {
    columns_ = columns, rows_ = rows;
    return S_OK;
  }
  HRESULT get_Size(int32_t* columns, int32_t* rows) override {
    if (!columns || !rows) return E_POINTER;
    *columns = columns_, *rows = rows_;
    return S_OK;
  }

 private:
  ~RequestAoi() override = default;
  static constexpr Entry kInterfaces[] = {Gives<IQvxRequestAoi>(IID_IUnknown),
                                          Gives<IQvxRequestAoi>(IID_IQvxRequestAoi)};
  double xMin_ = 0, yMin_ = 0, xMax_ = 0, yMax_ = 0;
  int32_t columns_ = 0, rows_ = 0;
};

// The folder of this module (the histogram process plug-in lies beside it).
std::string OwnFolder() {
  // The address of a static variable lies in the module this code is linked into, so ModulePathOf
  // finds that module even when another program has loaded it.
  static const char marker = 0;
  return std::filesystem::path(Platform::ModulePathOf(&marker)).parent_path().string();
}

// The caller sets the service and the area, and properties if wanted, then calls Compute and
// fetches the result with get_Histogram. The inputs stay set, so Compute can be called again; each
// call starts with an empty status and histogram.
class HistogramBuilder final : public LibraryObject<IQvxHistogramBuilder> {
 public:
  HistogramBuilder() : LibraryObject(kInterfaces) {}

  HRESULT put_RequestAoi(IQvxRequestAoi* aoi) override {
    aoi_ = ComPtr<IQvxRequestAoi>(aoi);
    return S_OK;
  }
  HRESULT put_ActualValue(VARIANT_BOOL value) override {
    actualValue_ = value != VARIANT_FALSE;
    return S_OK;
  }
  HRESULT SetProperty(const BSTR& name, const BSTR& value) override {
    properties_[name] = value;
    return S_OK;
  }
  HRESULT put_QvxImageService(IQvxImageService* service) override {
    service_ = ComPtr<IQvxImageService>(service);
    return S_OK;
  }
  HRESULT get_Histogram(BSTR* histogram) override {
    if (histogram == nullptr) return E_POINTER;
    *histogram = histogram_;
    return S_OK;
  }
  HRESULT get_Status(BSTR* status) override {
    if (status == nullptr) return E_POINTER;
    *status = status_.items.empty() ? std::string() : status_.ToString(nullptr);
    return S_OK;
  }

  // The result code is S_OK for failures and exceptions alike; *ret turns true only when
  // ComputeImpl does. It is set to false first, so an exception caught by CatchAll leaves it
  // false, with the fatal item in the status.
  HRESULT Compute(VARIANT_BOOL* ret) override {
    if (ret == nullptr) return E_POINTER;
    *ret = VARIANT_FALSE;
    status_.Clear("ClientLib.HistogramBuilder.Compute");
    histogram_.clear();
    const auto record = [this] {
      status_.Append(kFatal, "Unknown fatal error occured while computing the histogram.", "");
    };
    return GeneralUtilityLib::CatchAll(S_OK, record, [&] {
      if (ComputeImpl()) *ret = VARIANT_TRUE;
      return S_OK;
    });
  }

 private:
  ~HistogramBuilder() override = default;
  static constexpr Entry kInterfaces[] = {Gives<IQvxHistogramBuilder>(IID_IUnknown),
                                          Gives<IQvxHistogramBuilder>(IID_IQvxHistogramBuilder)};

  // Called right after a failed call, while the service's status still describes it, and before
  // the builder prepends its own summary.
  void AppendServiceStatus() {
    BSTR text;
    if (service_ && !Failed(service_->get_Status(&text)) && !text.empty()) {
      (void)status_.Append(text);
    }
  }

  // Works in stages that return false with a reason in status_: extract the image uncompressed,
  // check its layout, copy the pixels, run the rows through the process, and turn its metadata
  // into the document.
  bool ComputeImpl() {
    if (!service_ || !aoi_) {
      status_.Append(kNoImage, "The histogram needs an image service and a request area.", "");
      return false;
    }
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int32_t cols = 0, rows = 0;
    (void)aoi_->get_Extent(&xMin, &yMin, &xMax, &yMax);
    (void)aoi_->get_Size(&cols, &rows);
    // Written as !(xMax > xMin) rather than xMax <= xMin so that a NaN, for which both comparisons
    // are false, is refused too.
    if (cols <= 0 || rows <= 0 || !(xMax > xMin) || !(yMax > yMin)) {
      status_.Append(kNoImage, "The request area is empty.", "");
      return false;
    }
    // The pixels themselves are wanted, not a compressed image.
    VARIANT_BOOL ok = VARIANT_FALSE;
    (void)service_->put_serviceProperties(
        "<Veldra><ImageServiceProperties><CompressionMethod>None</CompressionMethod>"
        "</ImageServiceProperties></Veldra>");
    (void)service_->ApplyServiceProperties(&ok);
    if (Failed(service_->ExtractAoi(xMin, yMin, xMax, yMax, cols, rows, &ok)) || !ok) {
      AppendServiceStatus();
      status_.Prepend(kNoImage, "The image of the request area could not be extracted.", "");
      return false;
    }
    BSTR metadata;
    (void)service_->GetImageMetadata("Basic", &metadata);
    Global::NameValueMap basic;
    (void)basic.LoadXml(metadata, "//Veldra/Client/ImageMetadata/Basic");
    // Metadata without a readable band count gives 0 here, which the layout check below refuses.
    const uint32_t bands = StringUtility::toULong(basic.GetValue("Bands"), 0);
    const std::string type = basic.GetValue("DataType");
    const uint32_t bits = type == "Byte"                          ? 8
                          : (type == "UInt16" || type == "Int16") ? 16
                          : (type == "Int32" || type == "UInt32") ? 32
                                                                  : 0;
    int32_t size = 0;
    (void)service_->GetBufferSize(&size);
    // The buffer must hold exactly the uncompressed pixels: 100 x 50 pixels in 3 bands of UInt16
    // need 100 * 50 * 3 * 2 = 30000 bytes. The product starts from an int64_t so that it does not
    // wrap at 32 bits. Data types not listed above have 0 bits and stop here.
    if (bands == 0 || bits == 0 ||
        static_cast<int64_t>(size) != int64_t{cols} * rows * bands * (bits / 8)) {
      status_.Append(kNoImage, "The extracted image has an unexpected layout.", "",
                     std::to_string(bands) + " bands of " + type + ", " + std::to_string(size) +
                         " bytes for " + std::to_string(cols) + " x " + std::to_string(rows));
      return false;
    }
    // GetImageInBuffer receives an address without a length, so the buffer must have the full size
    // that GetBufferSize gave.
    std::vector<unsigned char> pixels(static_cast<size_t>(size));
    if (Failed(service_->GetImageInBuffer(reinterpret_cast<intptr_t>(pixels.data()), &ok)) || !ok) {
      AppendServiceStatus();
      status_.Prepend(kNoImage, "The image bytes could not be read.", "");
      return false;
    }
    RasterHost::MemoryRaster raster(std::move(pixels), static_cast<uint32_t>(cols),
                                    static_cast<uint32_t>(rows), bands, bits);
    // Declared after raster, whose address it is given, so that it is destroyed first.
    RasterHost::RasterWorkspace workspace;
    Global::NameValueMap settings;
    settings["ProcessFolder"] = OwnFolder();
    (void)workspace.Initialize(&settings);
    (void)workspace.RegisterRaster("request", &raster);
    Pixmor::Aoi aoi;
    Status chainStatus;
    RasterHost::IRasterProcessChain* chain =
        workspace.GetRasterProcessChain("request", kHistogramModule, aoi, chainStatus);
    if (chain == nullptr) {
      status_.Append(chainStatus);
      status_.Prepend(kNoHistogram, "The histogram process is not available.", "");
      return false;
    }
    RasterHost::IRasterProcess* process = chain->GetProcess(0);
    process->SetProperty("generateMetadata", "true");
    process->SetProperty("ActualValues", actualValue_ ? "true" : "false");
    // The caller's properties go in after the two fixed ones and before Initialize, so one with
    // the same name as those is set last.
    for (const auto& [name, value] : properties_) process->SetProperty(name, value);
    // The window covers the whole image, and SetWindow is called only if Initialize succeeded.
    bool good = chain->Initialize(&aoi) == 1 && chain->SetWindow(0, 0, static_cast<uint32_t>(cols),
                                                                 static_cast<uint32_t>(rows)) == 1;
    // The row contents are not used: asking for each row drives the process over it, and a null
    // row ends the loop as a failure.
    for (int32_t r = 0; good && r < rows; ++r)
      good = chain->GetRow(static_cast<uint32_t>(r)) != nullptr;
    // Metadata and status are copied before the chain is released, as it must not be used
    // afterwards.
    const Global::NameValueMap results = good ? chain->GetMetadata() : Global::NameValueMap();
    if (!good) status_.Append(chain->GetStatus());
    (void)workspace.ReleaseRasterProcessChain(&chain);
    if (!good) {
      status_.Prepend(kNoHistogram, "The histogram of the image could not be computed.", "");
      return false;
    }
    histogram_ = HistogramDocument(results, bands);
    // A document without bands still has the Bands element, but its tag goes on with an s, so the
    // search matches only a real Band element.
    if (histogram_.find("<Band>") == std::string::npos) {
      histogram_.clear();
      status_.Append(kNoHistogram, "The histogram process gave no band statistics.", "");
      return false;
    }
    return true;
  }

  // "<Histogram><Bands><Band><Index>1</Index><Mean>...</Mean>...</Band>...</Bands></Histogram>"
  // from the process's "HistStats-<name>-<band>" entries. No band entry: no histogram.
  static std::string HistogramDocument(const Global::NameValueMap& results, uint32_t bands) {
    // Ordered maps give the bands by rising number and the values within a band by name, whatever
    // the order of the results.
    std::map<uint32_t, std::map<std::string, std::string>> byBand;
    const std::string prefix = "HistStats-";
    for (const auto& [fullKey, value] : results) {
      // A chain's metadata names each process's entries "<process index>/<name>".
      const size_t slash = fullKey.find('/');
      const std::string key = slash == std::string::npos ? fullKey : fullKey.substr(slash + 1);
      if (key.compare(0, prefix.size(), prefix) != 0) continue;
      const std::string rest = key.substr(prefix.size());
      // The last dash splits off the band, so a name may hold dashes itself: "0/HistStats-A-B-2"
      // loses "0/" and the prefix, and "A-B-2" becomes the name "A-B" of band 2.
      const size_t dash = rest.rfind('-');
      if (dash == std::string::npos) continue;
      const uint32_t band = StringUtility::toULong(rest.substr(dash + 1), 0);
      // Bands count from 1; 0 is also what a number that does not parse becomes, being the default
      // given above.
      if (band == 0 || band > bands) continue;
      byBand[band][rest.substr(0, dash)] = value;
    }
    std::ostringstream out;
    out << "<Histogram><Bands>";
    for (const auto& [band, values] : byBand) {
      out << "<Band><Index>" << band << "</Index>";
      for (const auto& [name, value] : values) {
        out << "<" << name << ">" << Platform::Xml::EscapeXmlText(value) << "</" << name << ">";
      }
      out << "</Band>";
    }
    out << "</Bands></Histogram>";
    return out.str();
  }

  ComPtr<IQvxRequestAoi> aoi_;
  ComPtr<IQvxImageService> service_;
  bool actualValue_ = true;
  // Kept from one Compute to the next; setting a name again replaces its value.
  std::map<std::string, std::string> properties_;
  std::string histogram_;
  Status status_;
};

}  // namespace

IQvxRequestAoi* NewRequestAoi() {
  IQvxRequestAoi* aoi = new RequestAoi();
  aoi->AddRef();
  return aoi;
}

// The builder is handed out with the one reference added here, which the caller must release.
IQvxHistogramBuilder* NewHistogramBuilder() {
  IQvxHistogramBuilder* builder = new HistogramBuilder();
  builder->AddRef();
  return builder;
}

}  // namespace QUARLO::Veldra::ClientLib
