/*
 * Carries a client session from its settings to finished pixels. SetAoi and ApplyProperties store
 * checked values, ExtractAoi combines them into an image, and the block and span methods hand that
 * image out. An image has one of two forms: mapped_ refers to pixels in the raster's own file,
 * while image_ points to a pool buffer owned by imageHolder_; the two are never set together. A
 * mapped image becomes a buffer when a caller needs contiguous bytes. imageArea_ and imageRaster_
 * are copies taken at extraction, so a later SetAoi does not change the extent and size reported
 * for the current image.
 */
#include <cctype>
#include <cmath>
#include <cstring>

#include "outside/ambrel/buffer_allocator.h"
#include "outside/corvel/image_service_context_impl.h"
#include "outside/corvel/session_checks.h"
#include "outside/corvel/xml_text.h"
#include "utility/catch_all.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

using GeneralUtilityLib::CatchAllInto;

using SessionCode::kBadKind;
using SessionCode::kBadProperties;
using SessionCode::kExtractFailed;
using SessionCode::kFatal;
using SessionCode::kNoAoi;
using SessionCode::kServiceGone;

std::string Source(const char* operation) {
  return std::string("ServiceCore.ImageServiceContext.") + operation;
}

// Where the catch-all frames say an unexpected failure happened.
constexpr char kClass[] = "QUARLO::Veldra::ServiceCore::ImageServiceContext::";

// GDAL warp method of a SamplingMethod (or ResamplingMethod) value; empty for an unknown one.
std::string WarpMethod(const std::string& value) {
  std::string lower;
  // The cast to unsigned char is required because tolower is undefined for negative values other
  // than EOF. "Bicubic" becomes "bicubic" and maps to "cubic"; an empty or unlisted name falls
  // through to the empty result.
  for (char c : value)
    lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  if (lower == "nearest") return "near";
  if (lower == "bilinear") return "bilinear";
  if (lower == "cubic" || lower == "bicubic") return "cubic";
  return std::string();
}

// The method the properties ask for: "SamplingMethod", the name every kind of service reads,
// else the older "ResamplingMethod".
std::string MethodOf(const Global::NameValueMap& properties) {
  const std::string sampling = properties.GetValue("SamplingMethod");
  return sampling.empty() ? properties.GetValue("ResamplingMethod") : sampling;
}

}  // namespace

ImageServiceContext::ImageServiceContext(const std::string& sessionId, LoadedImageService* service,
                                         RasterService& raster, ContextHost* host)
    : sessionId_(sessionId),
      service_(service),
      raster_(raster),
      host_(host),
      opened_(std::chrono::steady_clock::now()) {
  // Gives a new session a method before the client sends one: MethodOf finds no SamplingMethod,
  // falls back to this and yields "near". A later SamplingMethod of "Cubic" takes precedence
  // without removing this entry.
  clientProperties_["ResamplingMethod"] = "Nearest";
}

ImageServiceContext::~ImageServiceContext() { ReleaseImage(); }

// Gives up the session's share of the image in either form. Blocks already lent hold shares of
// their own, so their bytes survive. image_ must be cleared together with its holder, since it
// owns nothing itself. The copied area and raster description stay behind, but their readers first
// test Shown.
void ImageServiceContext::ReleaseImage() {
  mapped_.reset();
  imageHolder_.reset();
  image_ = nullptr;
  imageBytes_ = 0;
}

int ImageServiceContext::Init() {
  status.Clear(Source("Init"));
  // The lambda's result becomes the method's. The 0 before it is the result after an unexpected
  // failure, which is recorded in the status as kFatal.
  return CatchAllInto(status, kFatal, {kClass, "Init"}, 0, [&] {
    if (!service_->IsLoaded()) {
      status.Append(kServiceGone,
                    Fill("Image service '%s' is no longer loaded.", service_->GetName()), "");
      return 0;
    }
    std::string error;
    if (!raster_.CheckServable(host_->GetAllowedRoots(), error)) {
      status.Append(kServiceGone,
                    Fill("Image service '%s' cannot be read: ", service_->GetName()) + error, "");
      return 0;
    }
    return 1;
  });
}

void ImageServiceContext::SetSessionInfo(const std::string& sessionXml) {
  sessionInfo_ = sessionXml;
}

std::string ImageServiceContext::GetServiceInfo() {
  status.Clear(Source("GetServiceInfo"));
  return CatchAllInto(status, kFatal, {kClass, "GetServiceInfo"}, std::string(),
                      [&] { return service_->GetServiceInfo(); });
}

std::string ImageServiceContext::GetServiceMetadata(int32_t /*level*/) {
  status.Clear(Source("GetServiceMetadata"));
  // Read from the raster on each call and not from imageRaster_, so this works before the first
  // extraction.
  const RasterDescription d = raster_.GetDescription();
  std::string xml = "<ServiceMetadata>";
  xml += Element("Name", service_->GetName());
  xml += Element("Columns", std::to_string(d.columns));
  xml += Element("Rows", std::to_string(d.rows));
  xml += Element("Bands", std::to_string(d.bands));
  xml += Element("DataType", d.dataTypeName);
  xml += Element("XMin", Number(d.xMin));
  xml += Element("YMin", Number(d.yMin));
  xml += Element("XMax", Number(d.xMax));
  xml += Element("YMax", Number(d.yMax));
  xml += "</ServiceMetadata>";
  return xml;
}

std::string ImageServiceContext::GetImageMetadata(int32_t level, const std::string& elementName) {
  status.Clear(Source("GetImageMetadata"));
  if (Shown() == nullptr) return std::string();
  // The name is pasted into the opening and closing tags, so one that is not a valid XML name is
  // replaced to keep the document well formed.
  const std::string root = IsXmlName(elementName) ? elementName : "ImageMetadata";
  const AreaOfInterest& a = imageArea_;
  std::string xml = "<" + root + ">";
  xml += Element("Columns", std::to_string(a.columns));
  xml += Element("Rows", std::to_string(a.rows));
  xml += Element("XMin", Number(a.xMin));
  xml += Element("YMin", Number(a.yMin));
  xml += Element("XMax", Number(a.xMax));
  xml += Element("YMax", Number(a.yMax));
  // Levels are not simply cumulative: 3 adds the raster count to the details but no footprint, 2
  // adds the footprint but no count, and 4 has both.
  if (level >= 1) {
    // The divisors cannot be 0, because SetAoi refuses an empty size. An extent from 100 to 200
    // over 50 columns gives a pixel width of 2.
    xml += Element("PixelSizeX", Number((a.xMax - a.xMin) / a.columns));
    xml += Element("PixelSizeY", Number((a.yMax - a.yMin) / a.rows));
    xml += Element("Bands", std::to_string(imageRaster_.bands));
    xml += Element("DataType", imageRaster_.dataTypeName);
    xml += Element("ResamplingMethod", MethodOf(clientProperties_));
  }
  if (level == 2 || level == 4) {
    // The part of the raster's extent that the image covers, as a closed ring.
    double rx0 = 0, ry0 = 0, rx1 = 0, ry1 = 0;
    // Takes the raster's extent in the image's spatial reference, so both rectangles can be
    // compared. If that fails, the Footprint element is written empty.
    const bool known = ExtentIn(imageRaster_, a.srsWkt, &rx0, &ry0, &rx1, &ry1);
    // Intersects the two rectangles. An image covering 0 to 100 on both axes and a raster with x
    // 40 to 300 and y -20 to 60 share x 40 to 100 and y 0 to 60. The ring then runs (40,0),
    // (40,60), (100,60), (100,0) and back to (40,0). Rectangles that only touch give no ring, as
    // the test below is strict.
    const double x0 = std::fmax(a.xMin, rx0);
    const double x1 = std::fmin(a.xMax, rx1);
    const double y0 = std::fmax(a.yMin, ry0);
    const double y1 = std::fmin(a.yMax, ry1);
    std::string ring;
    if (known && x0 < x1 && y0 < y1) {
      ring = Number(x0) + " " + Number(y0) + "," + Number(x0) + " " + Number(y1) + "," +
             Number(x1) + " " + Number(y1) + "," + Number(x1) + " " + Number(y0) + "," +
             Number(x0) + " " + Number(y0);
    }
    xml += Element("Footprint", ring);
  }
  if (level >= 3) xml += Element("RasterCount", std::to_string(imageRaster_.files.size()));
  xml += "</" + root + ">";
  return xml;
}

int ImageServiceContext::SetAoi(double xmin, double ymin, double xmax, double ymax,
                                uint32_t columns, uint32_t rows) {
  status.Clear(Source("SetAoi"));
  const AreaOfInterest area{xmin, ymin, xmax, ymax, columns, rows, std::string()};
  // A refused area leaves the previous one in force. An accepted one does not touch the current
  // image, which is replaced only by ExtractAoi.
  if (!CheckArea(status, area, host_->GetMaxImagePixels())) return 0;
  aoi_ = area;
  aoiSet_ = true;
  return 1;
}

int ImageServiceContext::ExtractAoi() {
  status.Clear(Source("ExtractAoi"));
  return CatchAllInto(status, kFatal, {kClass, "ExtractAoi"}, 0, [&] {
    if (!aoiSet_) {
      status.Append(kNoAoi, "No area of interest has been set.", "");
      return 0;
    }
    const RasterDescription raster = raster_.GetDescription();
    // Widening the first factor makes the whole product 64-bit. 40000 columns by 30000 rows with 4
    // bands of 8 bits need 4,800,000,000 bytes, which would wrap in 32 bits.
    const uint64_t bytes =
        uint64_t{aoi_.columns} * aoi_.rows * raster.bands * (raster.bitsPerBand / 8);
    // Has to come before the casts of bytes to uint32_t below, which would otherwise cut off a
    // larger size.
    if (!CheckImageBytes(status, bytes)) return 0;
    const std::string method = WarpMethod(MethodOf(clientProperties_));
    // The area is in the spatial reference the client asked for, else in the service's.
    AreaOfInterest area = aoi_;
    // The area is marked only when the client's reference differs from the raster's. An empty
    // srsWkt therefore means the raster's own, which GetStreamingProperties relies on.
    if (!SameSpatialReference(raster.srsWkt, clientSrsWkt_)) area.srsWkt = clientSrsWkt_;
    // Placed after the checks, so a request refused above keeps the earlier image. From here on a
    // failure leaves the session without one. Releasing first also lets go of the session's old
    // buffer before a new one is allocated.
    ReleaseImage();
    const std::string resampling = method.empty() ? "near" : method;
    imageArea_ = area;
    imageRaster_ = raster;
    // Pixels that lie in the raster's file as they are served are sent from there.
    mapped_ = raster_.MapArea(raster, host_->GetAllowedRoots(), area, resampling);
    // A mapping counts only if it covers exactly the computed size; otherwise it is dropped and
    // the pixels are produced by Warp into a buffer.
    if (mapped_ != nullptr && mapped_->Size() == bytes) {
      imageBytes_ = static_cast<uint32_t>(bytes);
      host_->RecordExtraction(bytes);
      return 1;
    }
    mapped_.reset();
    auto* buffer = static_cast<unsigned char*>(Global::GetGlobalBufferAllocator()->Allocate(bytes));
    if (buffer == nullptr) {
      status.Append(kExtractFailed, "No memory for the image of the area of interest.", "");
      return 0;
    }
    std::string error;
    if (!raster_.Warp(raster, host_->GetAllowedRoots(), area, resampling, buffer, error)) {
      // No holder owns the buffer yet, so this path must free it itself. Once HoldImage has taken
      // it below, it must not be freed by hand.
      Global::GetGlobalBufferAllocator()->Free(buffer);
      status.Append(kExtractFailed,
                    Fill("Extracting the area of interest from image service '%s' failed on ",
                         service_->GetName()) +
                        Fill("the raster '%s': ", raster.path) + error,
                    "");
      return 0;
    }
    image_ = buffer;
    imageHolder_ = HoldImage(buffer);
    imageBytes_ = static_cast<uint32_t>(bytes);
    host_->RecordExtraction(bytes);
    return 1;
  });
}

int ImageServiceContext::ApplyProperties(const std::string& propertiesXml) {
  status.Clear(Source("ApplyProperties"));
  return CatchAllInto(status, kFatal, {kClass, "ApplyProperties"}, 0, [&] {
    Global::NameValueMap given;
    if (!ReadClientProperties(status, propertiesXml, given)) return 0;
    for (const char* key : {"SamplingMethod", "ResamplingMethod"}) {
      // Exists tells an absent key from an empty one: leaving SamplingMethod out is fine, but
      // sending it empty is refused, because WarpMethod has no method for it.
      if (given.Exists(key) != 0 && WarpMethod(given.GetValue(key)).empty()) {
        status.Append(kBadProperties,
                      std::string("Unknown ") + key + " '" + given.GetValue(key) +
                          "'; use Nearest, Bilinear or Cubic.",
                      "");
        return 0;
      }
    }
    // Starts from the current reference, so a document without Srs keeps it. An empty WKT is
    // accepted only if the text itself was blank, which returns the session to the service's own
    // reference.
    std::string srsWkt = clientSrsWkt_;
    if (given.Exists("Srs") != 0) {
      const std::string text = given.GetValue("Srs");
      srsWkt = SpatialReferenceWkt(text);
      if (srsWkt.empty() && !GeneralUtilityLib::chopSpaces(text).empty()) {
        status.Append(kBadProperties, "Unknown spatial reference '" + text + "' in Srs.", "");
        return 0;
      }
    }
    // Nothing in the session changes before this point: the properties were read into given and
    // the reference into a local, so a document with one bad value has no partial effect.
    clientProperties_.UpdateUsing(given, true, "", "");
    clientSrsWkt_ = srsWkt;
    return 1;
  });
}

const Global::NameValueMap& ImageServiceContext::GetProperties() { return clientProperties_; }

std::string ImageServiceContext::GetDefinition(int32_t kind) {
  status.Clear(Source("GetDefinition"));
  switch (kind) {
    case ClientXADef:
      return "<XADef><Attributes><Attribute><Name>ResamplingMethod</Name><Type>String</Type>"
             "<Values>Nearest;Bilinear;Cubic</Values><Default>Nearest</Default></Attribute>"
             "</Attributes></XADef>";
    case ClientXFDef:
      return "<XFDef><Form><Page><Name>Client</Name><Control><Attribute>ResamplingMethod"
             "</Attribute><Type>ComboBox</Type></Control></Page></Form></XFDef>";
    case ServiceMetadataXADef: {
      std::string xml = "<XADef><Attributes>";
      // These names match elements written by GetServiceMetadata and the controls of the form
      // below. A name changed in one place has to change in all three.
      for (const char* name : {"Name", "Columns", "Rows", "Bands", "DataType"}) {
        xml += "<Attribute><Name>" + std::string(name) +
               "</Name><Type>String</Type><ReadOnly>true</ReadOnly></Attribute>";
      }
      return xml + "</Attributes></XADef>";
    }
    case ServiceMetadataXFDef: {
      std::string xml = "<XFDef><Form><Page><Name>ServiceMetadata</Name>";
      for (const char* name : {"Name", "Columns", "Rows", "Bands", "DataType"}) {
        xml += "<Control><Attribute>" + std::string(name) +
               "</Attribute><Type>TextBox</Type></Control>";
      }
      return xml + "</Page></Form></XFDef>";
    }
    default:
      status.Append(kBadKind,
                    "Unknown definition kind " + std::to_string(kind) + "; kinds are 1 to 4.", "");
      return std::string();
  }
}

bool ImageServiceContext::CopyMappedImage() {
  auto* buffer =
      static_cast<unsigned char*>(Global::GetGlobalBufferAllocator()->Allocate(imageBytes_));
  if (buffer == nullptr) {
    status.Append(kExtractFailed, "No memory for the image of the area of interest.", "");
    return false;
  }
  std::string error;
  // mapped_ is kept until the copy has succeeded, so after a failure the session still has its
  // image and a later call can try again.
  if (!mapped_->CopyTo(buffer, error)) {
    Global::GetGlobalBufferAllocator()->Free(buffer);
    status.Append(kExtractFailed, "Reading the image failed: " + error, "");
    return false;
  }
  // Switches the image from the mapped form to the buffer form. imageBytes_ stays valid because
  // the copy has the same size, and spans lent earlier keep the mapping alive through their
  // holder.
  mapped_.reset();
  image_ = buffer;
  imageHolder_ = HoldImage(buffer);
  return true;
}

const void* ImageServiceContext::GetImageBlock(int32_t position, int32_t& length) {
  // The range is tested before copying, so a position outside the image does not cost a full copy.
  // For an image of 1000 bytes, position 900 with length 300 comes back with length 100. Once
  // copied, mapped_ is null and later calls go straight to ImageBlock.
  status.Clear(Source("GetImageBlock"));
  // A caller that needs the block in one piece gets the image copied once.
  if (mapped_ != nullptr && BlockInImage(status, imageBytes_, position, length) &&
      !CopyMappedImage()) {
    return nullptr;
  }
  return ImageBlock(status, image_, imageBytes_, position, length);
}

bool ImageServiceContext::LendImageSpans(int32_t position, int32_t& length,
                                         std::vector<std::span<const uint8_t>>* spans,
                                         std::shared_ptr<const void>* holder) {
  if (mapped_ == nullptr) {
    // A buffered image takes the base class's route, which calls LendImageBlock and appends the
    // result as a single span.
    return IImageServiceContext::LendImageSpans(position, length, spans, holder);
  }
  // Uses the name GetImageBlock so that failures read the same whichever form the image has.
  status.Clear(Source("GetImageBlock"));
  if (!BlockInImage(status, imageBytes_, position, length)) return false;
  // Bytes of a file that changed since the image was made are never sent as its pixels.
  std::string error;
  if (!mapped_->Unchanged(error)) {
    status.Append(kExtractFailed, "Reading the image failed: " + error, "");
    return false;
  }
  // Both casts depend on the range check above: a negative position would turn into a huge
  // unsigned offset. The spans are appended last, so a failed call leaves the caller's list as it
  // was.
  mapped_->Spans(static_cast<uint64_t>(position), static_cast<uint64_t>(length), spans);
  *holder = mapped_;
  return true;
}

const void* ImageServiceContext::LendImageBlock(int32_t position, int32_t& length,
                                                std::shared_ptr<const void>* holder) {
  // Must run before imageHolder_ is read, because this call may copy a mapped image and only then
  // create the holder. Read earlier, it would be empty and the block would lack an owner.
  const void* block = GetImageBlock(position, length);
  *holder = block != nullptr ? imageHolder_ : nullptr;
  return block;
}

std::string ImageServiceContext::GetStreamingProperties() {
  status.Clear(Source("GetStreamingProperties"));
  if (Shown() == nullptr) return std::string();
  StreamedImage streamed;
  streamed.area = imageArea_;
  streamed.bands = imageRaster_.bands;
  streamed.bitsPerBand = imageRaster_.bitsPerBand;
  streamed.dataType = imageRaster_.dataTypeName;
  streamed.bytes = imageBytes_;
  // An unmarked area is in the raster's own reference, so that WKT is reported instead of an empty
  // Srs.
  streamed.srs = imageArea_.srsWkt.empty() ? imageRaster_.srsWkt : imageArea_.srsWkt;
  return StreamingProperties(streamed);
}

int ImageServiceContext::DoneWithImage(int32_t /*flag*/) {
  status.Clear(Source("DoneWithImage"));
  // A second call in a row finds no image and returns 0 with the reason in the status.
  if (!HasImage(status, Shown())) return 0;
  ReleaseImage();
  return 1;
}

std::string ImageServiceContext::GetSessionId() { return sessionId_; }

double ImageServiceContext::GetSessionDuration() {
  // The steady clock does not follow changes to the system time, so the duration cannot jump or
  // turn negative.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
}

}  // namespace QUARLO::Veldra::ServiceCore
