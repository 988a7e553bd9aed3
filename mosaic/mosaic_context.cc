// A session of a mosaic service: properties, area, extraction, image blocks and metadata.
#include "mosaic/mosaic_context.h"

#include <cctype>
#include <cmath>
#include <pugixml.hpp>
#include <sstream>

#include "outside/ambrel/buffer_allocator.h"
#include "outside/corvel/loaded_image_service.h"
#include "outside/corvel/session_checks.h"
#include "outside/corvel/xml_text.h"
#include "utility/catch_all.h"
#include "utility/string_utils.h"

namespace QUARLO::Veldra::Mosaic {
namespace {

using GeneralUtilityLib::CatchAllInto;

using GeneralUtilityLib::Status;
using GeneralUtilityLib::StringUtility;
using ServiceCore::Element;
using ServiceCore::Fill;
using ServiceCore::IsXmlName;
using ServiceCore::Number;

using ServiceCore::SessionCode::kBadKind;
using ServiceCore::SessionCode::kBadProperties;
using ServiceCore::SessionCode::kExtractFailed;
using ServiceCore::SessionCode::kFatal;
using ServiceCore::SessionCode::kNoAoi;
using ServiceCore::SessionCode::kServiceGone;
// Goes on the status of an extraction that still returns 1, once for each skipped item, so a
// caller must judge success by the return value and not by an empty status.
constexpr int32_t kItemLeftOut = 0xC150;

// ApplyProperties checks against this list and quotes it in its error, and BuiltInClientXADef
// offers it as the values of MosaicMethod, so a name added here reaches all three.
const char* const kMosaicMethods[] = {"Center",     "Northwest",   "Nadir",    "Viewpoint",
                                      "LockRaster", "ByAttribute", "Seamline", "SeamlineWithLock"};

std::string Source(const char* operation) {
  return std::string("Mosaic.MosaicContext.") + operation;
}

// Where the catch-all frames say an unexpected failure happened.
constexpr char kClass[] = "QUARLO::Veldra::Mosaic::MosaicContext::";

// "x y,x y,..." of every ring, rings separated by ";".
std::string RingsText(const Pixmor::Polygon& polygon) {
  // A ring runs from its start index in parts to the next ring's start, and the last one to the
  // end of the points. With parts {0, 4} and 7 points the rings are points 0 to 3 and 4 to 6.
  std::string text;
  for (size_t p = 0; p < polygon.parts.size(); ++p) {
    const size_t begin = polygon.parts[p];
    const size_t end = p + 1 < polygon.parts.size() ? polygon.parts[p + 1] : polygon.points.size();
    // The test is on the text and not on p, so an empty first ring leaves no leading ";".
    if (!text.empty()) text += ";";
    for (size_t i = begin; i < end && i < polygon.points.size(); ++i) {
      if (i > begin) text += ",";
      text += Number(polygon.points[i].x) + " " + Number(polygon.points[i].y);
    }
  }
  return text;
}

// Turns the entries under one prefix into elements named by the rest of the key: with prefix
// "RasterItem/", the key "RasterItem/Sun Angle" becomes the element Sun_Angle.
std::string MapElements(const Global::NameValueMap& map, const std::string& prefix) {
  std::string xml;
  for (const auto& [key, value] : map) {
    if (!StringUtility::startsWith(key, prefix, true)) continue;
    std::string name = key.substr(prefix.size());
    // Two keys that differ only in replaced characters end up with the same element name, and both
    // are written. The cast is needed because isalnum is undefined for negative char values.
    for (char& c : name) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') c = '_';
    }
    // An XML name cannot be empty or begin with a digit, so "2nd" becomes "_2nd" and a key equal
    // to the prefix becomes "_".
    if (!IsXmlName(name)) name = "_" + name;
    xml += Element(name, value);
  }
  return xml;
}

// The answer of GetDefinition when the service definition brings no client attributes of its own.
std::string BuiltInClientXADef() {
  std::string xml = "<XADef><Attributes>";
  // An attribute without a value list gets no Values element, while Default is written even when
  // it is empty.
  auto attribute = [&](const char* name, const char* type, const std::string& values,
                       const char* fallback) {
    xml += "<Attribute><Name>" + std::string(name) + "</Name><Type>" + type + "</Type>";
    if (!values.empty()) xml += "<Values>" + values + "</Values>";
    xml += "<Default>" + std::string(fallback) + "</Default></Attribute>";
  };
  std::string methods;
  for (const char* m : kMosaicMethods) methods += (methods.empty() ? "" : ";") + std::string(m);
  attribute("MosaicMethod", "String", methods, "Center");
  // These are the spellings SamplingMethodOf recognises; a method added to one place has to be
  // added to the other.
  attribute("SamplingMethod", "String", "Nearest;Bilinear;Bicubic", "Nearest");
  attribute("LockImageId", "String", "", "");
  attribute("TileOrderField", "String", "", "");
  attribute("TileOrderBase", "String", "", "");
  attribute("BackgroundColor", "String", "", "0");
  attribute("Srs", "String", "", "");
  return xml + "</Attributes></XADef>";
}

// The form refers to the attributes of BuiltInClientXADef by name, so both lists have to change
// together. The two attributes with a value list get a combo box, the rest a text box.
std::string BuiltInClientXFDef() {
  std::string xml = "<XFDef><Form><Page><Name>Client</Name>";
  for (const char* name : {"MosaicMethod", "SamplingMethod", "LockImageId", "TileOrderField",
                           "TileOrderBase", "BackgroundColor", "Srs"}) {
    xml +=
        "<Control><Attribute>" + std::string(name) + "</Attribute><Type>" +
        (std::string(name) == "MosaicMethod" || std::string(name) == "SamplingMethod" ? "ComboBox"
                                                                                      : "TextBox") +
        "</Type></Control>";
  }
  return xml + "</Page></Form></XFDef>";
}

}  // namespace

// The service, the loaded service and the host are not owned and must outlive the session. The
// loaded service may be null, but the host may not: SetAoi and ExtractAoi call it without a test.
MosaicContext::MosaicContext(const std::string& sessionId, MosaicService& service,
                             ServiceCore::LoadedImageService* loaded,
                             ServiceCore::ContextHost* host)
    : sessionId_(sessionId),
      service_(service),
      loaded_(loaded),
      host_(host),
      opened_(std::chrono::steady_clock::now()) {}

// Gives up the session's share of the pixels; a block lent by LendImageBlock keeps them alive
// through its own holder.
MosaicContext::~MosaicContext() { ReleaseImage(); }

// Clears the owner, the raw pointer and the size together, so that no method sees a pointer to
// freed pixels. The rest of image_ and haveImage_ stay, which lets GetImageMetadata answer after
// DoneWithImage.
void MosaicContext::ReleaseImage() {
  imageHolder_.reset();
  image_.pixels = nullptr;
  image_.bytes = 0;
}

int MosaicContext::Init() {
  status.Clear(Source("Init"));
  // A session made without a loaded service passes this test and is usable.
  if (loaded_ != nullptr && !loaded_->IsLoaded()) {
    status.Append(kServiceGone, Fill("Image service '%s' is no longer loaded.", loaded_->GetName()),
                  "");
    return 0;
  }
  return 1;
}

void MosaicContext::SetSessionInfo(const std::string& sessionXml) { sessionInfo_ = sessionXml; }

std::string MosaicContext::GetServiceInfo() {
  status.Clear(Source("GetServiceInfo"));
  return CatchAllInto(status, kFatal, {kClass, "GetServiceInfo"}, std::string(), [&] {
    return service_.GetServiceInfo(loaded_ != nullptr ? loaded_->GetName() : std::string());
  });
}

std::string MosaicContext::GetServiceMetadata(int32_t /*level*/) {
  status.Clear(Source("GetServiceMetadata"));
  // The shared pointer holds one state for the whole call, so name, layout and envelope belong
  // together.
  const std::shared_ptr<const MosaicState> state = service_.State();
  const Pixmor::Envelope& e = state->envelope;
  std::string xml = "<ServiceMetadata>";
  xml += Element("Name", state->name);
  xml += Element("Bands", std::to_string(state->layout.bands));
  xml += Element("DataType", state->layout.dataType);
  xml += Element("XMin", Number(e.XMin));
  xml += Element("YMin", Number(e.YMin));
  xml += Element("XMax", Number(e.XMax));
  xml += Element("YMax", Number(e.YMax));
  xml += Element("Srs", state->serviceSrs);
  // The definition's own metadata section, as it is.
  const std::string own = state->definition.GetValue("key_VelxDef_ServiceMetadata");
  pugi::xml_document document;
  // The section is parsed only as a test, and its original text is appended. One that is malformed
  // is left out, since it would make the whole document unreadable.
  if (!own.empty() && document.load_string(own.c_str())) xml += own;
  xml += "</ServiceMetadata>";
  return xml;
}

// Level 0 gives the basic part, 1 adds the rasters, 2 adds their footprints, 3 adds their mosaic
// lines instead, and 4 gives both and the raster metadata. A level above 4 is answered like 1.
std::string MosaicContext::GetImageMetadata(int32_t level, const std::string& elementName) {
  status.Clear(Source("GetImageMetadata"));
  return CatchAllInto(status, kFatal, {kClass, "GetImageMetadata"}, std::string(), [&] {
    // The flag is tested and not the pixels, because a simulated or already released image still
    // has its metadata.
    if (!haveImage_) return std::string();
    // The name is written straight into the root's tags, so one that is no XML name is replaced by
    // the default.
    const std::string root = IsXmlName(elementName) ? elementName : "ImageMetadata";
    const std::shared_ptr<const MosaicState> state = service_.State();
    const RequestArea& a = image_.area;
    const bool footprints = level == 2 || level == 4;
    const bool lines = level == 3 || level == 4;
    const bool full = level == 4;
    std::string xml = "<" + root + "><Basic>";
    xml += Element("Columns", std::to_string(a.columns));
    xml += Element("Rows", std::to_string(a.rows));
    xml += Element("Bands", std::to_string(image_.layout.bands));
    xml += Element("BitsPerBand", std::to_string(image_.layout.bitsPerBand));
    xml += Element("DataType", image_.layout.dataType);
    xml += Element("XMin", Number(a.xMin));
    xml += Element("YMin", Number(a.yMin));
    xml += Element("XMax", Number(a.xMax));
    xml += Element("YMax", Number(a.yMax));
    xml += Element("Srs", image_.clientSrs);
    // One value stands for the image: with a background per band, the first band's is reported.
    xml += Element("NoData", image_.background.empty() ? "0" : Number(image_.background[0]));
    xml += Element("MosaicMethod", image_.mosaicMethod);
    xml += Element("SamplingMethod", image_.samplingMethod);
    xml += Element("Coverage", std::to_string(image_.coverage));
    size_t used = 0, skipped = 0;
    // Each item is counted once, so the two counts add up to the number of items listed under
    // Rasters.
    for (const UsedItem& item : image_.items) (item.skipped ? skipped : used)++;
    xml += Element("RasterCount", std::to_string(used));
    xml += Element("SkippedRasterCount", std::to_string(skipped));
    xml += "</Basic>";
    if (level >= 1) {
      xml += "<Detailed>";
      xml += Element("ProcessMetadataAvailable", "True");
      xml += Element("RasterFootprintsAvailable", footprints ? "True" : "False");
      xml += Element("RasterInfoAvailable", "True");
      xml += Element("RasterMetadataAvailable", full ? "True" : "False");
      if (!image_.selectionNote.empty()) xml += Element("SelectionNote", image_.selectionNote);
      xml += "<Rasters>";
      for (const UsedItem& item : image_.items) {
        // Null for an item that was selected but not found in the definition. Its mosaic line can
        // still be written, as the clip shape comes from the selection and not from the record.
        const ItemRecord* record = item.record.get();
        xml += "<Raster>";
        xml += Element("Name", item.rasterName);
        xml += "<Info>";
        xml += Element("RasterId", item.rasterId);
        xml += Element("ItemId", item.itemId);
        xml += Element("Source", item.rasterPath);
        // The file is stamped now, not at extraction, so size and time can differ from those of
        // the file that was read. One path goes in, hence entry 0.
        const std::vector<FileStamp> stamp = ServiceCore::StampFiles({item.rasterPath});
        xml += Element("FileSize", std::to_string(stamp[0].size));
        xml += Element("ModifiedTime", std::to_string(stamp[0].modified));
        // In pixels of the requested image: "10 0 200 50" is 200 columns from column 10 and 50
        // rows from row 0.
        xml += Element("Window", std::to_string(item.window.column) + " " +
                                     std::to_string(item.window.row) + " " +
                                     std::to_string(item.window.columns) + " " +
                                     std::to_string(item.window.rows));
        // Counted while the item was copied; nothing is taken off when a later item draws over it.
        // After a simulated extraction it is what UsedItem starts with, as no copying took place.
        xml += Element("Pixels", std::to_string(item.pixels));
        xml += Element("Status", item.skipped ? "Skipped" : "Used");
        if (item.skipped) xml += Element("Reason", item.reason);
        xml += "</Info>";
        xml += "<ProcessMetadata><Process>" + MapElements(item.process, "") +
               "</Process></ProcessMetadata>";
        if (footprints && record != nullptr) {
          xml += Element("Footprint", RingsText(item.clip));
        }
        if (lines) xml += Element("MosaicLine", RingsText(item.clip));
        if (full && record != nullptr) {
          xml += "<Metadata>" + MapElements(record->itemProperties, "RasterItem/") +
                 MapElements(record->groupProperties, "RasterGroup/MetadataField/") + "</Metadata>";
        }
        xml += "</Raster>";
      }
      xml += "</Rasters></Detailed>";
    }
    xml += "</" + root + ">";
    return xml;
  });
}

int MosaicContext::SetAoi(double xmin, double ymin, double xmax, double ymax, uint32_t columns,
                          uint32_t rows) {
  status.Clear(Source("SetAoi"));
  const RequestArea area{xmin, ymin, xmax, ymax, columns, rows, std::string()};
  // The stored area is replaced after the check, so a refused area leaves the former one in force.
  // The last image is not touched either; it belongs to the area it was extracted for.
  if (!ServiceCore::CheckArea(status, area, host_->GetMaxImagePixels())) return 0;
  aoi_ = area;
  aoiSet_ = true;
  return 1;
}

// A client may name a property with or without the prefix: "Srs" and "ClientProperties/Srs" give
// the same key. If both are present, the one met later in the map wins.
Global::NameValueMap MosaicContext::RequestProperties() const {
  Global::NameValueMap map;
  for (const auto& [key, value] : clientProperties_) {
    map[StringUtility::startsWith(key, "ClientProperties/", true) ? key
                                                                  : "ClientProperties/" + key] =
        value;
  }
  return map;
}

int MosaicContext::ExtractAoi() {
  status.Clear(Source("ExtractAoi"));
  return CatchAllInto(status, kFatal, {kClass, "ExtractAoi"}, 0, [&] {
    if (!aoiSet_) {
      status.Append(kNoAoi, "No area of interest has been set.", "");
      return 0;
    }
    const std::shared_ptr<const MosaicState> state = service_.State();
    // The product starts in 64 bits because 32 would overflow: 70000 by 70000 pixels is already
    // 4.9 billion. Bits become bytes per sample, so 16 counts as 2.
    const uint64_t bytes =
        uint64_t{aoi_.columns} * aoi_.rows * state->layout.bands * (state->layout.bitsPerBand / 8);
    if (!ServiceCore::CheckImageBytes(status, bytes)) return 0;
    // The old image goes before the new one is made, so that the session itself does not hold two.
    // The refusals above leave it in place; a failure from here on leaves neither pixels nor
    // metadata.
    ReleaseImage();
    haveImage_ = false;
    const bool simulate =
        StringUtility::toBoolean(clientProperties_.GetValue("SimulateMosaic"), false);
    MosaicRequest request(service_, state, RequestProperties(), aoi_);
    MosaicImage image;
    // Collected apart so that the general message comes first in the session's status and the
    // causes follow it.
    Status reasons;
    if (!request.Run(simulate, image, reasons)) {
      // Run can fail after it has allocated the pixels. They have no holder yet, so they go back
      // here to the allocator they came from.
      if (image.pixels != nullptr) Global::GetGlobalBufferAllocator()->Free(image.pixels);
      status.Append(
          kExtractFailed,
          Fill("Extracting the area of interest from image service '%s' failed.", state->name), "");
      status.Append(reasons);
      return 0;
    }
    // The pixels are a raw pointer until the next line gives them an owner, so the two lines
    // belong together.
    image_ = std::move(image);
    imageHolder_ = ServiceCore::HoldImage(image_.pixels);
    haveImage_ = true;
    // The image is served; the items it had to leave out are named in the session's status.
    for (const UsedItem& item : image_.items) {
      if (!item.skipped) continue;
      status.Append(kItemLeftOut,
                    "Raster item '" + item.rasterId + "." + item.itemId +
                        "' was left out of the image: " + item.reason,
                    "");
    }
    // A simulated extraction has no pixels and is not recorded with the host.
    if (image_.pixels != nullptr) host_->RecordExtraction(image_.bytes);
    return 1;
  });
}

// All or nothing: the properties are collected in a map of their own and checked there, and the
// session's map changes in the last step. A refusal therefore leaves the session as it was.
int MosaicContext::ApplyProperties(const std::string& propertiesXml) {
  status.Clear(Source("ApplyProperties"));
  return CatchAllInto(status, kFatal, {kClass, "ApplyProperties"}, 0, [&] {
    Global::NameValueMap given;
    if (!ServiceCore::ReadClientProperties(status, propertiesXml, given)) return 0;
    // A "ClientProperties" element holds properties of its own.
    Global::NameValueMap flat;
    // The value of a nested element is its inner XML, which needs a root again before it can be
    // loaded. If nothing loads from it, it is kept as an ordinary property.
    for (const auto& [key, value] : given) {
      Global::NameValueMap inner;
      if (StringUtility::isEqualString(key, "ClientProperties", true) &&
          inner.LoadXml("<ClientProperties>" + value + "</ClientProperties>", "") != 0) {
        flat.UpdateUsing(inner, true, "", "");
      } else if (StringUtility::isEqualString(key, "Srs", true) &&
                 !StringUtility::startsWith(GeneralUtilityLib::chopSpaces(value), "<Srs", true)) {
        // Bare text such as "EPSG:4326" is wrapped to "<Srs>EPSG:4326</Srs>", so it is stored in
        // the element form; blank text is stored as an empty string.
        flat[key] = GeneralUtilityLib::chopSpaces(value).empty() ? std::string()
                                                                 : "<Srs>" + value + "</Srs>";
      } else {
        flat[key] = value;
      }
    }
    const std::string method = flat.GetValue("MosaicMethod");
    // An empty method passes, which lets a client blank a value it set before.
    if (flat.Exists("MosaicMethod") != 0 && !method.empty()) {
      bool known = false;
      for (const char* m : kMosaicMethods)
        known = known || StringUtility::isEqualString(method, m, true);
      if (!known) {
        std::string methods;
        for (const char* m : kMosaicMethods)
          methods += (methods.empty() ? "" : ", ") + std::string(m);
        status.Append(kBadProperties,
                      Fill("Unknown MosaicMethod '%s'; use one of ", method) + methods + ".", "");
        return 0;
      }
    }
    // SamplingMethodOf answers an unknown name with an empty string. The client's own spelling is
    // stored, and the request normalises it when it runs.
    if (flat.Exists("SamplingMethod") != 0 && !flat.GetValue("SamplingMethod").empty() &&
        SamplingMethodOf(flat.GetValue("SamplingMethod")).empty()) {
      status.Append(kBadProperties,
                    Fill("Unknown SamplingMethod '%s'; use Nearest, Bilinear or Bicubic.",
                         flat.GetValue("SamplingMethod")),
                    "");
      return 0;
    }
    // Parsed here as a check and then dropped; the text is stored, and the request parses it again
    // with the band count of the state it runs on.
    std::vector<double> background;
    if (flat.Exists("BackgroundColor") != 0 &&
        !ParseBackground(flat.GetValue("BackgroundColor"), service_.State()->layout.bands,
                         background)) {
      status.Append(kBadProperties,
                    Fill("BackgroundColor '%s' must be one number or one number per band.",
                         flat.GetValue("BackgroundColor")),
                    "");
      return 0;
    }
    // Merged into what earlier calls set, so a client can send just the properties it wants to
    // change.
    clientProperties_.UpdateUsing(flat, true, "", "");
    return 1;
  });
}

// The reference is to the session's own map, so a later ApplyProperties changes what the caller
// sees.
const Global::NameValueMap& MosaicContext::GetProperties() { return clientProperties_; }

std::string MosaicContext::GetDefinition(int32_t kind) {
  status.Clear(Source("GetDefinition"));
  const std::shared_ptr<const MosaicState> state = service_.State();
  // Trimmed, so that an entry of blanks counts as absent and the built-in text is used.
  auto own = [&](const char* key) {
    return GeneralUtilityLib::chopSpaces(state->definition.GetValue(key));
  };
  switch (kind) {
    case ServiceCore::ClientXADef: {
      const std::string text = own("key_VelxDef_ClientPropertiesXADef");
      return text.empty() ? BuiltInClientXADef() : text;
    }
    case ServiceCore::ClientXFDef: {
      const std::string text = own("key_VelxDef_ClientPropertiesXFDef");
      return text.empty() ? BuiltInClientXFDef() : text;
    }
    case ServiceCore::ServiceMetadataXADef: {
      const std::string text = own("key_VelxDef_ServiceMetadataXADef");
      return text.empty() ? "<XADef><Attributes></Attributes></XADef>" : text;
    }
    case ServiceCore::ServiceMetadataXFDef: {
      const std::string text = own("key_VelxDef_ServiceMetadataXFDef");
      return text.empty() ? "<XFDef><Form><Page><Name>ServiceMetadata</Name></Page></Form></XFDef>"
                          : text;
    }
    default:
      status.Append(kBadKind,
                    "Unknown definition kind " + std::to_string(kind) + "; kinds are 1 to 4.", "");
      return std::string();
  }
}

// After DoneWithImage or a simulated extraction the pointer is null and the size 0, and ImageBlock
// has to answer for that.
const void* MosaicContext::GetImageBlock(int32_t position, int32_t& length) {
  status.Clear(Source("GetImageBlock"));
  return ServiceCore::ImageBlock(status, image_.pixels, image_.bytes, position, length);
}

// Passes out a share of the image's owner with the block, so that DoneWithImage or a new
// extraction cannot free the pixels while they are being sent. The holder is written in either
// case and must not be null.
const void* MosaicContext::LendImageBlock(int32_t position, int32_t& length,
                                          std::shared_ptr<const void>* holder) {
  const void* block = GetImageBlock(position, length);
  *holder = block != nullptr ? imageHolder_ : nullptr;
  return block;
}

std::string MosaicContext::GetStreamingProperties() {
  status.Clear(Source("GetStreamingProperties"));
  // Unlike the metadata, these describe pixels that can still be fetched, so a released or
  // simulated image has none.
  if (image_.pixels == nullptr) return std::string();
  ServiceCore::StreamedImage streamed;
  streamed.area = image_.area;
  streamed.bands = image_.layout.bands;
  streamed.bitsPerBand = image_.layout.bitsPerBand;
  streamed.dataType = image_.layout.dataType;
  streamed.bytes = image_.bytes;
  streamed.noData = image_.background.empty() ? 0.0 : image_.background[0];
  streamed.srs = image_.clientSrs;
  return ServiceCore::StreamingProperties(streamed);
}

// A second call for the same image returns 0, because the first has cleared the pointer.
int MosaicContext::DoneWithImage(int32_t /*flag*/) {
  status.Clear(Source("DoneWithImage"));
  if (!ServiceCore::HasImage(status, image_.pixels)) return 0;
  ReleaseImage();
  return 1;
}

std::string MosaicContext::GetSessionId() { return sessionId_; }

// In seconds with fractions, 1500 ms being 1.5. The steady clock keeps a change of the system time
// from altering it.
double MosaicContext::GetSessionDuration() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - opened_).count();
}

}  // namespace QUARLO::Veldra::Mosaic
