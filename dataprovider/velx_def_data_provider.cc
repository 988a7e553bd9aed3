/*
 * Turns a loaded image service into the buffers that a raster item store reads: the definition,
 * the boundary, and the properties and data of each raster group and item. A caller loads a
 * service, sets an AOI, counts the groups, then selects a group and an item in it; each step works
 * on the state the step before it left behind. Selecting a group loads its raster definition file
 * into the shared generator, which invalidates the current item. Failures are collected in one
 * shared status, which an operation clears under its own name, so it must be read before the next
 * call.
 */
#include "dataprovider/velx_def_data_provider.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>

#include "outside/ambrel/property_conversions.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/pixmor/shape_converter.h"
#include "servicemodel/polygon_gml.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_editor_utility.h"
#include "servicemodel/service_group_layer.h"
#include "store/raster_item_store.h"
#include "utility/catch_all.h"
#include "utility/string_utils.h"
#include "utility/velx_def_keys.h"

namespace Editora {

namespace Global = QUARLO::Veldra::Global;
namespace Pixmor = QUARLO::Veldra::Pixmor;
namespace Selv = QUARLO::Veldra::Selv;
namespace Core = QUARLO::Veldra::ServiceCore;
using QUARLO::Veldra::GeneralUtility::Hashtable;
using QUARLO::Veldra::GeneralUtility::Status;
using QUARLO::Veldra::GeneralUtility::StringUtility;
using QUARLO::Veldra::GeneralUtility::XmlUtility;

namespace {

constexpr char kClass[] = "VelxDefDataProvider.";
// The distance from 1.0 to the next double. Pixel sizes up to this value count as zero, meaning
// that no value is set.
constexpr double kEpsilon = 2.220446049250313e-16;

// Builds the name under which status items and report lines appear, for instance
// VelxDefDataProvider.LoadService.
std::string Source(const char* operation) { return std::string(kClass) + operation; }

// How a value of the service definition map is made from its section.
enum class MapValue {
  kText,             // the text of the element at the path
  kXml,              // the element's whole XML text
  kChainXml,         // kXml, written only when the section's ProcessChain has content
  kLargestWhenZero,  // kText, then 0 or empty becomes the largest double
  kBasePixelSize,    // the service's base pixel size for the footprint feature class
  kZOrderFlag,       // "True" when the footprint feature class has a "SysOrder" field
};

// One value of the service definition map: the section it comes from (an XPath under the
// definition root; sections are selected in table order), its key, its path relative to the
// section ("//" searches the whole document) and how it is made.
struct MapEntry {
  // Entries of one section have to stay next to each other. The section is selected again only
  // when this text differs from the entry before, so scattered entries would still work but cost a
  // search each time.
  const char* section;
  const char* key;
  const char* path;
  MapValue value;
};

namespace Keys = QUARLO::Veldra::GeneralUtilityLib::VelxDefKeys;

constexpr char kDefinitionRoot[] = "//Veldra/ImageServiceDefinition";
constexpr char kInfo[] = "/Info";
constexpr char kDefinition[] = "/Definition";
constexpr char kServiceProperties[] = "/ServiceProperties";
// Adds nothing to the definition root, so paths in these entries start at the root itself and can
// name whole sections.
constexpr char kRoot[] = "";
constexpr char kDefaultClientProperties[] = "/DefaultClientProperties";
constexpr char kClientInterfaceControl[] = "/ClientInterfaceControl";
constexpr char kMetadata[] = "/Metadata";

// The order also decides which error a caller sees, as the first missing section ends the
// operation. The two entries with an empty path take nothing from their section, but it must still
// exist. Both process chain entries depend on the content of ProcessChain, so without a chain
// neither key is written.
constexpr MapEntry kServiceDefinitionMap[] = {
    {kInfo, Keys::kInfoServiceKey, "ServiceKey", MapValue::kText},

    {kDefinition, Keys::kServiceName, "Name", MapValue::kText},
    {kDefinition, Keys::kInputNBands, "NBands", MapValue::kText},
    {kDefinition, Keys::kInputPixelType, "PixelType", MapValue::kText},
    {kDefinition, Keys::kInputBitDepth, "BitDepth", MapValue::kText},
    {kDefinition, Keys::kInputColorSpace, "ColorSpace", MapValue::kText},
    {kDefinition, Keys::kTransparency, "Transparency", MapValue::kText},
    {kDefinition, Keys::kMaxRastersSelected, "MaxRasterItemsSelected", MapValue::kText},
    {kDefinition, Keys::kSeamlineShapeSource, "SeamlineShapeSource", MapValue::kText},
    {kDefinition, Keys::kVerbose, "Verbose", MapValue::kText},
    {kDefinition, Keys::kProcessChainXml, "ProcessChain", MapValue::kChainXml},
    {kDefinition, Keys::kProcessChainXPath, "ProcessChainXPath", MapValue::kChainXml},
    {kDefinition, Keys::kServiceSrs, "Srs", MapValue::kXml},

    {kServiceProperties, Keys::kOutputNBands, "NBands", MapValue::kText},
    {kServiceProperties, Keys::kOutputPixelType, "PixelType", MapValue::kText},
    {kServiceProperties, Keys::kOutputBitDepth, "BitDepth", MapValue::kText},
    {kServiceProperties, Keys::kOutputColorSpace, "ColorSpace", MapValue::kText},
    {kServiceProperties, Keys::kProcessWeight, "ProcessWeight", MapValue::kText},
    {kServiceProperties, Keys::kMinPixelSize, "MinPixelSize", MapValue::kText},
    {kServiceProperties, Keys::kMaxPixelSize, "MaxPixelSize", MapValue::kLargestWhenZero},
    {kServiceProperties, Keys::kBasePixelSize, "", MapValue::kBasePixelSize},
    {kServiceProperties, Keys::kBandsXml, "Bands", MapValue::kXml},
    {kServiceProperties, Keys::kGeoEnvelopeXMin, "Envelope/XMin", MapValue::kText},
    {kServiceProperties, Keys::kGeoEnvelopeXMax, "Envelope/XMax", MapValue::kText},
    {kServiceProperties, Keys::kGeoEnvelopeYMin, "Envelope/YMin", MapValue::kText},
    {kServiceProperties, Keys::kGeoEnvelopeYMax, "Envelope/YMax", MapValue::kText},
    {kServiceProperties, Keys::kGeoEnvelopeZMin, "Envelope/ZMin", MapValue::kText},
    {kServiceProperties, Keys::kGeoEnvelopeZMax, "Envelope/ZMax", MapValue::kText},
    {kServiceProperties, Keys::kServiceEnvelopeXMin, "ServiceEnvelope/XMin", MapValue::kText},
    {kServiceProperties, Keys::kServiceEnvelopeXMax, "ServiceEnvelope/XMax", MapValue::kText},
    {kServiceProperties, Keys::kServiceEnvelopeYMin, "ServiceEnvelope/YMin", MapValue::kText},
    {kServiceProperties, Keys::kServiceEnvelopeYMax, "ServiceEnvelope/YMax", MapValue::kText},
    {kServiceProperties, Keys::kServiceEnvelopeZMin, "ServiceEnvelope/ZMin", MapValue::kText},
    {kServiceProperties, Keys::kServiceEnvelopeZMax, "ServiceEnvelope/ZMax", MapValue::kText},

    {kRoot, Keys::kDefaultClientPropertiesXml, "DefaultClientProperties", MapValue::kXml},
    {kRoot, Keys::kClientPropertiesXADef, "//ClientPropertiesXDefs/XADef", MapValue::kXml},
    {kRoot, Keys::kClientPropertiesXFDef, "//ClientPropertiesXDefs/XFDef", MapValue::kXml},
    {kRoot, Keys::kServiceMetadata, "Metadata", MapValue::kXml},
    {kRoot, Keys::kServiceMetadataXADef, "//MetadataXDefs/XADef", MapValue::kXml},
    {kRoot, Keys::kServiceMetadataXFDef, "//MetadataXDefs/XFDef", MapValue::kXml},

    {kDefaultClientProperties, "ClientProperties/Srs", "Srs", MapValue::kXml},
    {kDefaultClientProperties, "ClientProperties/SamplingMethod", "SamplingMethod",
     MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/CompressionMethod", "CompressionMethod",
     MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/CompressionQuality", "CompressionQuality",
     MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/BackgroundColor", "BackgroundColor",
     MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/MosaicMethod", "MosaicMethod", MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/TileOrderField", "TileOrderField",
     MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/TileOrderBase", "TileOrderBase", MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/LockImageId", "LockImageID", MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/ViewPointDefShiftX", "ViewPointDefShiftX",
     MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/ViewPointDefShiftY", "ViewPointDefShiftY",
     MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/AvgImageSpacingX", "AvgImageSpacingX",
     MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/AvgImageSpacingY", "AvgImageSpacingY",
     MapValue::kText},
    {kDefaultClientProperties, "ClientProperties/ZOrderFieldExists", "", MapValue::kZOrderFlag},

    {kClientInterfaceControl, Keys::kMaxNCols, "MaxNCols", MapValue::kText},
    {kClientInterfaceControl, Keys::kMaxNRows, "MaxNRows", MapValue::kText},
    {kClientInterfaceControl, Keys::kTransmitProcessMetadata, "TransmitProcessMetadata",
     MapValue::kText},
    {kClientInterfaceControl, Keys::kTransmitRasterFootprints, "TransmitRasterFootprints",
     MapValue::kText},
    {kClientInterfaceControl, Keys::kTransmitRasterInfo, "TransmitRasterInfo", MapValue::kText},
    {kClientInterfaceControl, Keys::kTransmitRasterMetadata, "TransmitRasterMetadata",
     MapValue::kText},
    {kClientInterfaceControl, Keys::kTransmitRasterHistStats, "TransmitRasterHistStats",
     MapValue::kText},
    {kClientInterfaceControl, Keys::kTransmitRasterHistogram, "TransmitRasterHistogram",
     MapValue::kText},
    {kClientInterfaceControl, Keys::kTransmitServiceStats, "TransmitServiceStats", MapValue::kText},
    {kClientInterfaceControl, Keys::kTileOrderFields, "TileOrderFields", MapValue::kText},
    {kClientInterfaceControl, Keys::kAllowedMosaicMethod, "AllowedMosaicMethod", MapValue::kText},
    {kClientInterfaceControl, Keys::kAllowedProcesses, "AllowedProcesses", MapValue::kText},

    {kMetadata, Keys::kKeyDetailsTitle, "Title", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsEdition, "Edition", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsIdentifier, "Identifier", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsGeographicRegion, "GeoRegion", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsPixelSource, "PixelSource", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsTimePeriodBegin, "TimePeriodBegin", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsTimePeriodEnd, "TimePeriodEnd", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsOriginator, "Originator", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsPublisher, "Publisher", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsRights, "Rights", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsContactOrganization, "ContactOrg", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsContactPerson, "ContactPer", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsServiceCreationDate, "ServiceCreationDate", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsServiceCreationTime, "ServiceCreationTime", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsModificationDate, "ModificationDate", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsModificationTime, "ModificationTime", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsProcessSum, "ProcessSum", MapValue::kText},
    {kMetadata, Keys::kKeyDetailsPixelUnit, "PixelUnit", MapValue::kText},
};

// Text made only of blanks gives an empty string, which callers use to test for content. For two
// spaces, ab and one space, b is 2 and the last other character is at 3, so 3 - 2 + 1 = 2
// characters are kept.
std::string Trim(const std::string& text) {
  const size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// Replaces the first occurrence only, which is enough for messages with one placeholder; text
// without it comes back unchanged.
std::string Replace(std::string text, const std::string& what, const std::string& with) {
  const size_t at = text.find(what);
  if (at != std::string::npos) text.replace(at, what.size(), with);
  return text;
}

// Written in full, not with an exponent. DBL_MAX has 309 digits before the point, so with the
// point, 12 decimals and the closing null 323 chars are needed.
std::string LargestDouble() {
  char text[400];
  std::snprintf(text, sizeof(text), "%0.12lf", DBL_MAX);
  return text;
}

// General number form: 15 significant digits, trailing zeros dropped.
std::string GeneralNumber(double value) {
  // Very large and very small values come out with an exponent: 0.5 stays 0.5, while 1e20 becomes
  // 1E+20. Either form fits easily into the buffer.
  char text[64];
  std::snprintf(text, sizeof(text), "%.15G", value);
  return text;
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
  return QUARLO::Veldra::GeneralUtilityLib::StringUtility::isEqualString(a, b, true);
}

// Each character of the separators splits on its own, and empty parts are dropped. With the
// separators {}. the text {Roads.Name} gives Roads and Name; the braces leave no empty parts
// behind.
std::vector<std::string> SplitNonEmpty(const std::string& text, const std::string& separators) {
  std::vector<std::string> parts;
  std::string part;
  for (char c : text) {
    if (separators.find(c) != std::string::npos) {
      if (!part.empty()) parts.push_back(part);
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(part);
  return parts;
}

}  // namespace

// The largest double means no search limit: the smaller of it and the request pixel size is the
// request itself.
VelxDefDataProvider::VelxDefDataProvider() : maxSearchPixelSize(DBL_MAX) {}

// The current item is only a pointer into the generator, and the generator was made by the
// workspace, so they are let go in that order.
VelxDefDataProvider::~VelxDefDataProvider() {
  currentRasterItem = nullptr;
  rasterItemGenerator.reset();
  workspace.reset();
}

// Runs the body and turns an exception into a kFatal status item named after the operation, with
// failResult as the answer. The type_identity keeps failResult out of type deduction, so that 0,
// {} or nullptr can be passed and is converted to the result type.
template <typename Body, typename Result>
Result VelxDefDataProvider::Guarded(const char* operation, std::type_identity_t<Result> failResult,
                                    Body&& body) {
  return QUARLO::Veldra::GeneralUtilityLib::CatchAllInto(status, kFatal, {kClass, operation, "()"},
                                                         std::move(failResult), body);
}

// The form in which references are compared and handed to the conversions. It is empty without a
// service or when the reference has only blank text, and callers must test for that before
// converting.
std::string VelxDefDataProvider::ServiceSrsXml() {
  if (!imageService) return {};
  const std::string prj = Selv::SrsUtility::ToString(imageService->GetServiceSrs());
  if (Trim(prj).empty()) return {};
  return "<Srs><Prj>" + prj + "</Prj></Srs>";
}

// A null service is reported in the same way as a missing layer. GetBoundaryShape relies on this,
// since it does not check for a loaded service itself.
std::shared_ptr<IServiceGroupLayer> VelxDefDataProvider::ServiceGroupLayer(IImageService* service) {
  std::shared_ptr<IServiceGroupLayer> groupLayer = service ? service->ServiceLayer() : nullptr;
  if (!groupLayer) {
    status.Append(kNullServiceLayer,
                  "A Null Service Layer is returned by the ImageService. Please make sure that "
                  "a valid VelxDef group layer is set for the Image Service Object before "
                  "calling this function.",
                  "");
  }
  return groupLayer;
}

Selv::FeatureClassPtr VelxDefDataProvider::FootprintFeatureClass() {
  Selv::FeatureClassPtr featureClass = footprintLayer ? footprintLayer->FeatureClass() : nullptr;
  if (!featureClass) {
    status.Append(kNoFeatureClass,
                  "Could not get the feature class of the footprint layer. Empty or Null "
                  "features found in the service table.",
                  "");
  }
  return featureClass;
}

// Keeps two failures apart: a layer that is missing or not valid, and a valid layer whose feature
// class cannot be had. Callers just return on null, because the reason is already in the status.
Selv::FeatureClassPtr VelxDefDataProvider::LayerFeatureClass(const Selv::FeatureLayerPtr& layer) {
  if (!layer || !layer->Valid()) {
    status.Append(kInvalidLayer, "Invalid layer.", "");
    return nullptr;
  }
  Selv::FeatureClassPtr featureClass = layer->FeatureClass();
  if (!featureClass) {
    status.Append(kNoFeatureClass,
                  "Could not get the feature class of the layer. Empty or Null features found.",
                  "");
  }
  return featureClass;
}

int VelxDefDataProvider::LoadService(std::shared_ptr<IImageService> service) {
  return Guarded("LoadService", 0, [&] {
    status.Clear(Source("LoadService"));
    if (!service) {
      status.Append(kNullService, "Null ImageService object set.", "");
      return 0;
    }
    imageService = service;
    std::shared_ptr<IServiceGroupLayer> groupLayer = ServiceGroupLayer(service.get());
    if (!groupLayer) return 0;
    // The layer is kept for the whole time the service is loaded; counting, selecting and the
    // field lookups of the group properties all go through it.
    footprintLayer = SelvUtility::GetFootprintLayer(groupLayer.get());
    if (!footprintLayer) {
      status.Append(kNullFootprintLayer,
                    "A Null Footprint Layer is returned by the ImageService. Please make sure "
                    "that a valid VelxDef group layer is set for the Image Service Object before "
                    "calling this function.",
                    "");
      return 0;
    }
    (void)isTrabexInitialized();
    // The list of metadata fields comes from the service definition and is read only once, so it
    // has to be dropped when another service is loaded.
    metadataFields.reset();
    return 1;
  });
}

// This and the two checks below add the status item themselves, so a caller only returns its own
// failure value.
int VelxDefDataProvider::isServiceInitialized() {
  if (imageService) return 1;
  status.Append(kNotInitialized, "Initialize the service object before performing this operation.",
                Source("isServiceInitialized"));
  return 0;
}

int VelxDefDataProvider::isRasterItemGenInitialized() {
  if (rasterItemGenerator) return 1;
  status.Append(kNoGenerator, "The RasterItemGenerator object does not exist.", "");
  return 0;
}

int VelxDefDataProvider::isRasterItemInitialized() {
  if (currentRasterItem != nullptr) return 1;
  status.Append(kNoRasterItem, "The RasterItem object does not exist.", "");
  return 0;
}

int VelxDefDataProvider::isTrabexInitialized() {
  return Guarded("isTrabexInitialized", 0, [&] {
    // Only a positive answer is kept; a failure is tried again on the next call. LoadService
    // ignores the result, so a service without a usable reference still loads, and only an
    // operation that has to project fails.
    if (transformerReady) return 1;
    if (!imageService) return 0;
    const std::string srs = ServiceSrsXml();
    if (srs.empty()) return 0;
    // The transformer works on the reference texts themselves: it is ready when the service's
    // text names a reference it can use.
    transformerReady = Selv::SrsUtility::CreateSpatialReference(srs) != nullptr;
    return transformerReady ? 1 : 0;
  });
}

std::string VelxDefDataProvider::GetServiceName() {
  return Guarded("GetServiceName", {}, [&]() -> std::string {
    status.Clear(Source("GetServiceName"));
    // The failure value is the empty string, which a service without a name would give too; the
    // status tells the two apart.
    if (isServiceInitialized() == 0) return {};
    return imageService->Name();
  });
}

std::string VelxDefDataProvider::GetServiceDefinitionSource() {
  return Guarded("GetServiceDefinitionSource", {}, [&]() -> std::string {
    status.Clear(Source("GetServiceDefinitionSource"));
    if (isServiceInitialized() == 0) return {};
    return imageService->FilePath();
  });
}

int VelxDefDataProvider::UpdateMaxPixelSizeWithDefault(Global::NameValueMap& map, std::string key) {
  try {
    const double value = StringUtility::ToDouble(map.GetValue(key), 0.0);
    // A field that is missing or empty reads as 0.0 and is therefore replaced as well, and the key
    // is added if the map did not have it. A size such as 0.5 keeps the text it came with.
    if (std::fabs(value) <= kEpsilon) map[key] = LargestDouble();
    return 1;
  } catch (...) {
    return 0;
  }
}

// Returns what has been copied so far when something throws, and an empty map for a null table, so
// the caller needs to test only for emptiness.
Global::NameValueMap VelxDefDataProvider::GetHashtableAsNameValueMap(const Hashtable* table) {
  Global::NameValueMap map;
  try {
    if (table == nullptr) return map;
    for (const auto& [key, value] : *table) map[key] = value;
  } catch (...) {
  }
  return map;
}

int VelxDefDataProvider::GetServiceDefinition(uint32_t* size, void* buffer) {
  return Guarded("GetServiceDefinition", 0, [&] {
    status.Clear(Source("GetServiceDefinition"));
    if (size == nullptr) return 0;
    // The map is filled anew on every call, for the size query and for the real call alike. The
    // service must not change between the two, or the size may no longer fit.
    serviceDefinitionMap.Clear();
    if (!imageService) {
      (void)isServiceInitialized();
      return 0;
    }
    const std::optional<std::string> xml = imageService->GetServiceDefinition();
    if (!xml || xml->empty()) {
      status.Append(kEmptyDefinition, "Empty Service Definition XML returned.", "");
      return 0;
    }
    pugi::xml_document document;
    Status loadStatus;
    if (!XmlUtility::LoadXml(*xml, document, &loadStatus)) {
      status.Append(kXmlLoadFailed, "Failed to load XML.", "", loadStatus.ToTextString());
      return 0;
    }
    // Fetched directly, not through FootprintFeatureClass, because a missing footprint table is no
    // error here: the z order flag then becomes False and the base pixel size is asked for with a
    // null class.
    Selv::FeatureClassPtr footprints = footprintLayer ? footprintLayer->FeatureClass() : nullptr;
    Global::NameValueMap& map = serviceDefinitionMap;
    pugi::xml_node section;
    auto select = [&](const std::string& xpath) {
      Status selectStatus;
      section = XmlUtility::SelectNode(document, xpath, &selectStatus);
      if (section) return true;
      status.Append(kMissingSection,
                    Replace("The given Xpath '{0}' did not return a valid node'.", "{0}", xpath),
                    "", selectStatus.ToTextString());
      return false;
    };
    const char* selected = nullptr;
    for (const MapEntry& entry : kServiceDefinitionMap) {
      // Compares the text and not the pointer. The null at the start makes the first entry select
      // its section.
      if (selected == nullptr || std::strcmp(selected, entry.section) != 0) {
        // Returning here leaves the caller's size and buffer untouched, because nothing is saved
        // before the whole table has been worked through.
        if (!select(std::string(kDefinitionRoot) + entry.section)) return 0;
        selected = entry.section;
      }
      switch (entry.value) {
        case MapValue::kText:
          // An element that is not there gives an empty text, so the key still appears in the map.
          map[entry.key] = XmlUtility::GetNodeText(section, entry.path, "");
          break;
        case MapValue::kChainXml:
          // An empty chain leaves the key out altogether, which differs from a key with an empty
          // value. The path tested is ProcessChain for both entries of this kind, whatever path
          // the entry itself has.
          if (Trim(XmlUtility::GetInnerXml(section, "ProcessChain", nullptr)).empty()) break;
          [[fallthrough]];
        case MapValue::kXml:
          map[entry.key] = XmlUtility::GetOuterXml(section, entry.path, nullptr);
          break;
        case MapValue::kLargestWhenZero:
          map[entry.key] = XmlUtility::GetNodeText(section, entry.path, "");
          (void)UpdateMaxPixelSizeWithDefault(map, entry.key);
          break;
        case MapValue::kBasePixelSize:
          map[entry.key] = GeneralNumber(imageService->GetBasePixelSize(footprints.get()));
          break;
        case MapValue::kZOrderFlag:
          map[entry.key] = footprints && footprints->FindField("SysOrder") != -1 ? "True" : "False";
          break;
      }
    }
    // A null buffer makes this a size query. With a buffer that is too small it returns 0 and puts
    // the size needed into the size argument.
    return map.Save(size, buffer);
  });
}

// The maximum caps the pixel size used by the group query: with 0.25 and a request of 10 the query
// asks for MaxPS >= 0.25. A maximum of 0 turns the cap off and the request counts alone.
int VelxDefDataProvider::SetSearchPixelSizes(double minPixelSize, double maxPixelSize) {
  minSearchPixelSize = minPixelSize;
  maxSearchPixelSize = maxPixelSize;
  return 1;
}

// Takes the host's polygon as the AOI and derives the request pixel size from its envelope and
// grid. This overload is the one that sets aoiSet, and so lets GetRasterGroupCount run without
// ForcedLoad.
int VelxDefDataProvider::SetAoi(const Pixmor::Polygon& aoi, const std::string& aoiSrs,
                                uint32_t nCols, uint32_t nRows) {
  return Guarded("SetAoi", 0, [&] {
    if (aoi.parts.empty() || aoi.points.empty()) return 0;
    const std::string serviceSrs = ServiceSrsXml();
    if (serviceSrs.empty()) return 0;
    Pixmor::Polygon polygon = aoi;
    // An empty reference means that the points are already in the service's reference. Only x and
    // y are replaced, by position, so the part list still fits the points. If the conversion
    // fails, the coordinates stay as given.
    if (!Trim(aoiSrs).empty()) {
      std::vector<Selv::Vertex> points;
      for (const auto& p : aoi.points) points.push_back({p.x, p.y});
      if (Selv::SrsUtility::ConvertSpatialReference(points, aoiSrs, serviceSrs)) {
        for (size_t i = 0; i < points.size(); ++i) {
          polygon.points[i].x = points[i].x;
          polygon.points[i].y = points[i].y;
        }
      }
    }
    Status conversion;
    aoiGeometry = SelvUtility::GetGeometryFromRasterPolygon(polygon, serviceSrs, &conversion);
    if (nCols == 0 || nRows == 0 || !aoiGeometry) return 0;
    const Selv::Extent e = aoiGeometry->Envelope();
    // The corners go in the order lower left, upper left, upper right, lower right. An envelope of
    // 1000 by 600 m with 100 by 60 cells gives 10 m.
    double pixelSize = Global::ComputePixelSize(e.xMin, e.yMin, e.xMin, e.yMax, e.xMax, e.yMax,
                                                e.xMax, e.yMin, nCols, nRows);
    (void)Selv::SrsUtility::ConvertPixelSizeToMeters(pixelSize, serviceSrs);
    // The size has been converted to metres by means of the service's reference before it is kept,
    // as the group query compares it with the MaxPS field.
    requestPixelSize = pixelSize;
    aoiSet = true;
    return 1;
  });
}

// Gives a copy of the geometry in the service's reference. It catches for itself and adds nothing
// to the status, because its caller carries on with the unprojected shape when it fails. The
// output is assigned only on success.
int VelxDefDataProvider::ConvertSrs(const Selv::IGeometry* input, Selv::GeometryPtr& output) {
  try {
    if (input == nullptr || input->IsEmpty()) return 0;
    const std::string inputPrj = Selv::SrsUtility::ToString(input->SpatialReference());
    const std::string serviceSrs = ServiceSrsXml();
    if (inputPrj.empty() || serviceSrs.empty()) return 0;
    const std::string inputSrs = "<Srs><Prj>" + inputPrj + "</Prj></Srs>";
    // Equal references need no projection, and the clone avoids the way through GML, which could
    // change the coordinates by rounding.
    if (EqualsIgnoreCase(inputSrs, serviceSrs)) {
      output = input->Clone();
      return 1;
    }
    ReportText("VelxDefDataProvider::ConvertSrs", "Service is in: '" + serviceSrs + "'.");
    ReportText("VelxDefDataProvider::ConvertSrs",
               "Client Application Aoi is in : '" + inputSrs + "'.");
    Status gmlStatus;
    // GML serves as the bridge from the geometry to a polygon with plain points, which can be
    // projected as a list and written back in the same order without touching the ring structure.
    const std::string gml = SelvUtility::GetGmlFromGeometry(input, &gmlStatus);
    Pixmor::Polygon polygon;
    Pixmor::Envelope envelope;
    if (gml.empty() || !GmlToPolygon(gml, polygon, envelope)) return 0;
    std::vector<Selv::Vertex> points;
    for (const auto& p : polygon.points) points.push_back({p.x, p.y});
    if (!Selv::SrsUtility::ConvertSpatialReference(points, inputSrs, serviceSrs)) return 0;
    for (size_t i = 0; i < points.size(); ++i) {
      polygon.points[i].x = points[i].x;
      polygon.points[i].y = points[i].y;
    }
    Status conversion;
    Selv::GeometryPtr projected =
        SelvUtility::GetGeometryFromRasterPolygon(polygon, serviceSrs, &conversion);
    if (!projected || projected->IsEmpty()) return 0;
    output = std::move(projected);
    return 1;
  } catch (...) {
    return 0;
  }
}

int VelxDefDataProvider::SetAoi(const Selv::IGeometry* aoi, uint32_t nCols, uint32_t nRows) {
  return Guarded("SetAoi", 0, [&] {
    // All arguments are checked before anything is stored, so a refused call leaves the former AOI
    // and pixel size in place.
    if (aoi == nullptr || nCols == 0 || nRows == 0 || !imageService) return 0;
    Selv::GeometryPtr converted;
    // When the projection fails, the AOI is kept in its own reference, so later steps have a
    // geometry in either case.
    if (ConvertSrs(aoi, converted) == 0 || !converted) converted = aoi->Clone();
    aoiGeometry = std::move(converted);
    const Selv::Extent e = aoiGeometry->Envelope();
    double pixelSize = Global::ComputePixelSize(e.xMin, e.yMin, e.xMin, e.yMax, e.xMax, e.yMax,
                                                e.xMax, e.yMin, nCols, nRows);
    const std::string serviceSrs = ServiceSrsXml();
    if (!serviceSrs.empty())
      (void)Selv::SrsUtility::ConvertPixelSizeToMeters(pixelSize, serviceSrs);
    requestPixelSize = pixelSize;
    const Selv::Extent in = aoi->Envelope();
    // The casts are needed because %lu expects an unsigned long, and uint32_t need not have that
    // width. The record holds the bounds as the client gave them, then the projected ones, each
    // followed by the grid. This overload does not set aoiSet, so the group query still has to be
    // forced.
    Report("VelxDefDataProvider.SetAoi",
           "SummaryClientAppAoi|%lf|%lf|%lf|%lf|%lu|%lu|%lf|%lf|%lf|%lf|%lu|%lu|%0.12lf|%0.12lf",
           in.xMin, in.yMin, in.xMax, in.yMax, static_cast<unsigned long>(nCols),
           static_cast<unsigned long>(nRows), e.xMin, e.yMin, e.xMax, e.yMax,
           static_cast<unsigned long>(nCols), static_cast<unsigned long>(nRows), requestPixelSize,
           requestPixelSize);
    return 1;
  });
}

int VelxDefDataProvider::GetBoundaryShape(Pixmor::Polygon& boundary) {
  return Guarded("GetBoundaryShape", 0, [&] {
    status.Clear(Source("GetBoundaryShape"));
    std::shared_ptr<IServiceGroupLayer> groupLayer = ServiceGroupLayer(imageService.get());
    if (!groupLayer) return 0;
    Selv::FeatureLayerPtr layer = SelvUtility::GetBoundaryLayer(groupLayer.get());
    Selv::FeatureClassPtr featureClass = LayerFeatureClass(layer);
    if (!featureClass) return 0;
    Selv::CursorPtr cursor = featureClass->Search(nullptr);
    // Only the first row of the layer is used as the boundary. A layer without rows gives 0 and
    // adds no status item.
    Selv::FeaturePtr feature = cursor ? cursor->NextFeature() : nullptr;
    if (!feature) return 0;
    Selv::GeometryPtr shape = feature->ShapeCopy();
    if (!shape || shape->IsEmpty()) {
      status.Append(kNullBoundary,
                    "Could not get the GML string for the boundary. The boundary shape is null.",
                    "");
      return 0;
    }
    // A boundary of exactly 1000 points is handed out as it is; with 1001 it becomes the rectangle
    // around it. The envelope is turned into a polygon, as the conversion below asks for one.
    // Should that give null, the test that follows catches it.
    if (shape->PointCount() > 1000) {
      Selv::GeometryPtr envelope =
          Selv::CreateEnvelope(shape->Envelope(), shape->SpatialReference());
      shape = SelvUtility::GeneratePolygon(envelope.get());
      ReportText(Source("GetBoundaryShape"),
                 "The number of vertices are more than 1000. The envelope of the boundary shape "
                 "will be used.");
    }
    Status conversion;
    if (!shape || !SelvUtility::GetRasterPolygonFromGeometry(shape.get(), boundary, &conversion) ||
        boundary.points.empty()) {
      ReportText(Source("GetBoundaryShape"),
                 "Failed to create service boundary Gml. Boundary is empty");
      status.Append(conversion.ToNative());
      return 0;
    }
    return 1;
  });
}

// The boundary is read from the layer on each call, also for a size query, and nothing is kept in
// between. Failures are already in the status when GetBoundaryShape returns 0.
int VelxDefDataProvider::GetServiceBoundary(uint32_t* size, void* buffer) {
  return Guarded("GetServiceBoundary", 0, [&] {
    Pixmor::Polygon boundary;
    if (GetBoundaryShape(boundary) == 0) return 0;
    return Pixmor::IShapeConverter::SavePolygonToBuffer(boundary, buffer, size, nullptr) ? 1 : 0;
  });
}

uint32_t VelxDefDataProvider::GetRasterGroupCount() {
  return Guarded("GetRasterGroupCount", 0xFFFFFFFFu, [&]() -> uint32_t {
    // This test comes before the status is cleared, so a refused call keeps the former status and
    // the former count.
    if (!aoiSet && !StringUtility::ToBoolean(GetProperty("ForcedLoad"), false)) return 0;
    status.Clear("VelxDefDataProvider::GetRasterGroupCount");
    if (isServiceInitialized() == 0) return 0xFFFFFFFFu;
    // An empty list has a meaning of its own: SelectRasterGroup then takes its index as an object
    // id. It therefore has to be emptied before the branch without an AOI returns.
    groupFidList.clear();
    Selv::FeatureClassPtr featureClass = FootprintFeatureClass();
    if (!featureClass) return 0;
    if (!aoiGeometry) {
      rasterGroupCount = static_cast<uint32_t>(featureClass->FeatureCount(nullptr));
      return rasterGroupCount;
    }
    if (aoiGeometry->IsEmpty()) return rasterGroupCount;
    // Rasters whose MaxPS is below this value are too fine for the request. With a request of 10
    // and no search limit, a row with 100 passes and one with 0.5 does not; a search limit of 0.25
    // lets both in.
    double p = requestPixelSize;
    if (std::fabs(maxSearchPixelSize) > kEpsilon)
      p = std::min(maxSearchPixelSize, requestPixelSize);
    // The condition is built from the field and a bound number, never parsed from text.
    Selv::QueryFilter filter;
    filter.Where("MaxPS", Selv::Compare::kGreaterOrEqual, p);
    filter.geometry = std::shared_ptr<const Selv::IGeometry>(aoiGeometry->Clone());
    filter.relation = Selv::SpatialRelation::kIntersects;
    // This text is only for the report line; the filter above is what selects the rows.
    const std::string where = "MaxPS >= " + ServiceEditorUtility::ToStringWithDot(p);
    ReportText("VelxDefDataProvider::GetRasterGroupCount",
               "Filtering service table with the Query: '" + where + "'.");
    const int32_t fid = featureClass->FindField("FID");
    // FID may be an ordinary field or the name of the object id itself; only when it is neither is
    // the table refused.
    if (fid < 0 && featureClass->OidFieldName() != "FID") {
      status.Append(kMissingField, "Invalid database. The required field 'FID' is not found.", "");
      return 0;
    }
    rasterGroupCount = 0;
    Selv::CursorPtr cursor = featureClass->Search(&filter);
    while (cursor) {
      Selv::FeaturePtr feature = cursor->NextFeature();
      if (!feature) break;
      ++rasterGroupCount;
      // The position in this list is the group index that hosts use, so the order of the cursor
      // fixes the numbering until the next count.
      groupFidList.push_back(std::to_string(feature->Oid()));
    }
    return rasterGroupCount;
  });
}

// Finds the row of a layer, in practice the seamline layer, that belongs to the raster id
// SelectRasterGroup has just stored. It clears the status although it runs inside that operation,
// so a raster without a seamline leaves a kNoSelection item behind even when selecting the group
// succeeds.
Selv::FeaturePtr VelxDefDataProvider::GetSelectedFeature(const Selv::FeatureLayerPtr& layer) {
  return Guarded("GetSelectedFeature", nullptr, [&]() -> Selv::FeaturePtr {
    status.Clear(Source("GetSelectedFeature"));
    Selv::FeatureClassPtr featureClass = LayerFeatureClass(layer);
    if (!featureClass) return nullptr;
    const int32_t idField = featureClass->FindField("RASTERID");
    if (idField < 0) {
      status.Append(kMissingField, "Invalid database. The required field 'RASTERID' is not found.",
                    "");
      return nullptr;
    }
    bool absent = false;
    // The index spares a query for each group. If it was made in this very call and lacks the id,
    // the table has no such row and the query can be skipped; in the other cases a null means that
    // the query must decide.
    if (Selv::FeaturePtr indexed = IndexedFeature(featureClass, idField, &absent)) return indexed;
    // Used in messages only, so a quote in the id does no harm here.
    const std::string where = "RasterId = '" + rasterId + "'";
    if (absent) {
      status.Append(kNoSelection, "Could not select any raster. Invalid Query: '" + where + "'.",
                    "");
      return nullptr;
    }
    // The raster id is a bound value of the condition, not text spliced into a query.
    Selv::QueryFilter filter;
    // Takes the field's name from the table, so the filter uses its actual spelling and not the
    // one searched for above.
    filter.Where(featureClass->Fields().At(idField).name, Selv::Compare::kEqual, rasterId);
    Selv::CursorPtr cursor = featureClass->Search(&filter);
    if (!cursor) {
      status.Append(kNullCursor, "Null feature cursor returned for the Query: '" + where + "'.",
                    "");
      return nullptr;
    }
    Selv::FeaturePtr feature = cursor->NextFeature();
    if (!feature) {
      status.Append(kNoSelection, "Could not select any raster. Invalid Query: '" + where + "'.",
                    "");
      return nullptr;
    }
    return feature;
  });
}

// Looks up the current raster id in a map from id to object id, built with one pass over the
// table. Null has two meanings: with absent set there is no such row, otherwise the index cannot
// tell and the caller has to query.
Selv::FeaturePtr VelxDefDataProvider::IndexedFeature(const Selv::FeatureClassPtr& featureClass,
                                                     int32_t idField, bool* absent) {
  // Numbers compare as numbers, and an empty id matches no row: the query decides those.
  if (rasterId.empty() || featureClass->Fields().At(idField).type != Selv::FieldType::kString) {
    return nullptr;
  }
  bool made = false;
  // The class is held weakly, so the index does not keep a table alive. Once the table is gone the
  // lock gives null, which differs from the class passed in, and the index is built again.
  if (indexedClass.lock() != featureClass) {
    rowsByRasterId.clear();
    indexedClass = featureClass;
    Selv::CursorPtr cursor = featureClass->Search(nullptr);
    if (!cursor) {
      indexedClass.reset();
      return nullptr;
    }
    while (Selv::FeaturePtr row = cursor->NextFeature()) {
      // emplace does not overwrite. With the rows A, A, B and the object ids 0, 1, 2 the index
      // holds A at 0 and B at 2.
      rowsByRasterId.emplace(row->ValueText(idField), row->Oid());  // the first row of an id
    }
    made = true;
  }
  const auto it = rowsByRasterId.find(rasterId);
  // An index made just now proves that the id is absent. An older one does not, as a row may have
  // been added since, so it is dropped and the caller falls back to the query.
  if (it == rowsByRasterId.end()) {
    *absent = made;
    if (!made) indexedClass.reset();  // the table may have changed: made again next time
    return nullptr;
  }
  Selv::FeaturePtr feature = featureClass->GetFeature(it->second);
  // The row is compared with the id once more, because it may have been deleted or given another
  // id after the index was built.
  if (!feature || feature->ValueText(idField) != rasterId) {
    indexedClass.reset();  // the table changed since the index was made
    return nullptr;
  }
  return feature;
}

// Works on the feature passed in and not on the selected one. An empty result goes along with the
// converter's own reasons in the status.
std::string VelxDefDataProvider::GetGmlOfSelectedRaster(const Selv::IFeature* feature) {
  return Guarded("GetGmlOfSelectedRaster", std::string(), [&]() -> std::string {
    status.Clear(Source("GetGmlOfSelectedRaster"));
    if (feature == nullptr) {
      status.Append(kNullFeature, "Could not get the GML string. The feature is null.", "");
      return std::string();
    }
    Status conversion;
    const Selv::GeometryPtr shape = feature->ShapeCopy();
    std::string gml = SelvUtility::GetGmlFromGeometry(shape.get(), &conversion);
    if (gml.empty()) status.Append(conversion.ToNative());
    return gml;
  });
}

// Fills one entry from the selected raster and the service, and lets the named generator write its
// definition. Every failure, exceptions included, gives 0 and adds no status item.
int VelxDefDataProvider::GenerateRPDefs(const std::string& generatorName,
                                        const std::string& sourceItem) {
  try {
    // Done before the checks, so after any failure the list is empty and does not show the result
    // of an earlier call.
    generatedRPDefs.clear();
    if (!imageService || !selectedFeature) return 0;
    QUARLO::Veldra::RPDefGenerator::RPDefGeneratorFactory factory;
    if (!factory.Init(imageService->FilePath())) return 0;
    std::unique_ptr<QUARLO::Veldra::RPDefGenerator::IRPDefGenerator> generator =
        factory.GetGenerator(generatorName);
    if (!generator) return 0;
    QUARLO::Veldra::RPDefGenerator::RPDefEntry entry;
    entry.Enabled = true;
    entry.SourceItem = sourceItem;
    const Selv::GeometryPtr shape = selectedFeature->ShapeCopy();
    Status ignored;
    entry.EntryProperty["RPDefGen_RasterShape"] =
        SelvUtility::GetGmlFromGeometry(shape.get(), &ignored);
    const std::pair<const char*, const char*> properties[] = {
        {"SrsPrj", "Definition/Srs/Prj"},
        {"NBands", "Definition/NBands"},
        {"PixelType", "Definition/PixelType"},
        {"BitDepth", "Definition/BitDepth"},
    };
    // The generator gets the bands, pixel type, bit depth and reference that the service declares,
    // under the names it looks up in the entry.
    for (const auto& [name, path] : properties) {
      entry.EntryProperty[name] = imageService->GetServiceProperty(path);
    }
    std::vector<QUARLO::Veldra::RPDefGenerator::RPDefEntry> entries{std::move(entry)};
    // The entries stay in a local list until the generator has succeeded, and only then become
    // visible to callers.
    if (!generator->Generate(entries)) return 0;
    generatedRPDefs = std::move(entries);
    return 1;
  } catch (...) {
    return 0;
  }
}

int VelxDefDataProvider::SelectRasterGroup(uint32_t index) {
  return Guarded("SelectRasterGroup", 0, [&] {
    status.Clear(Source("SelectRasterGroup"));
    if (isServiceInitialized() == 0) return 0;
    // Indexes run from 0 to the count minus one. Before any count the limit is whatever
    // rasterGroupCount started with, so GetRasterGroupCount has to come first.
    if (index >= rasterGroupCount) {
      status.Append(kBadGroupIndex,
                    "Invalid index passed. The Index is greater than the Raster Group count.", "");
      return 0;
    }
    Selv::FeatureClassPtr featureClass = FootprintFeatureClass();
    if (!featureClass) return 0;
    // Without a list, which is the case after a count without an AOI, the index itself is the
    // object id.
    int64_t oid = index;
    if (!groupFidList.empty()) {
      // An index past the list (a count from a query without AOI) has no entry either.
      oid = index < groupFidList.size() ? StringUtility::ToDouble(groupFidList[index], -1) : -1;
      // The -1 stands for both an index past the list and an entry that does not read as a number.
      if (oid < 0) {
        status.Append(kBadFidEntry,
                      "Invalid index passed. Could not find a feature corresponding to Raster "
                      "Group index '" +
                          std::to_string(index) + "'.",
                      "");
        return 0;
      }
    }
    Selv::FeaturePtr feature = featureClass->GetFeature(oid);
    if (!feature) {
      status.Append(kNoGroupFeature,
                    "Invalid index passed. Could not find a feature for the Raster Group index '" +
                        std::to_string(index) + "'.",
                    "");
      return 0;
    }
    selectedFeature = feature;
    const std::string rpdef = imageService->GetRasterSourceFieldValue(feature.get());
    if (Trim(rpdef).empty()) {
      status.Append(kNoRasterSource,
                    "Could not get the Raster Source for the Raster Group index '" +
                        std::to_string(index) +
                        "'. The raster source might be empty. Please check the service table.",
                    "");
      return 0;
    }
    const int32_t idField = featureClass->FindField("RASTERID");
    if (idField < 0) {
      status.Append(kNoRasterIdField,
                    "The Raster ID field 'RASTERID' does not exist in the database.", "");
      return 0;
    }
    // Kept for the steps that follow: it finds the seamline row and becomes the external id of
    // each selected item.
    rasterId = feature->ValueText(idField);
    Global::Status inner;
    // The workspace and the generator are made with the first group and then used again for all
    // later ones.
    if (!workspace) {
      workspace.reset(Core::IImageServiceWorkspace::Create());
      if (!workspace) {
        status.Append(kWorkspaceCreate, "Failed to create a ServiceWorkspace object", "");
        return 0;
      }
      if (workspace->Init("", &inner) == 0) {
        // A workspace that failed to initialize must not be kept, otherwise the next call would
        // take it for a usable one.
        workspace.reset();
        status.Append(kWorkspaceInit, "Failed to initialize ServiceWorkspace.", "");
        status.Append(inner);
        return 0;
      }
    }
    if (!rasterItemGenerator) {
      rasterItemGenerator.reset(workspace->CreateRasterItemGenerator(inner));
      if (!rasterItemGenerator) {
        status.Append(kGeneratorCreate, "ServiceWorkspace failed to create Raster Ietm Generator.",
                      "");
        status.Append(inner);
        return 0;
      }
    }
    // The generator's items are about to be replaced: no item of the old group stays current.
    currentRasterItem = nullptr;
    itemPropertiesMap.Clear();
    // The row's field values become the generator's variables and are set before the file is
    // loaded and its items are generated. That is how a source written with the variable RasterID
    // turns into A.tif for the row A.
    std::optional<Hashtable> values =
        SelvUtility::GetFeaturesFieldValues(feature.get(), footprintLayer.get(), nullptr);
    if (values && !values->empty()) {
      Global::NameValueMap variables = GetHashtableAsNameValueMap(&*values);
      if (!variables.Empty() && rasterItemGenerator->SetVariables(variables) == 0) {
        status.Append(kSetVariables, "Failed to set variables for the RPDef file '" + rpdef + "'.",
                      "");
        status.Append(rasterItemGenerator->GetStatus());
        return 0;
      }
    }
    if (rasterItemGenerator->LoadRPDef(rpdef) == 0) {
      status.Append(kRPDefLoad,
                    "Raster Item Generator failed to load the RPDef file '" + rpdef + "'.", "");
      // The provider's item goes in first and the generator's reasons after it, so the first
      // status item names the step that failed.
      status.Append(rasterItemGenerator->GetStatus());
      return 0;
    }
    if (rasterItemGenerator->GenerateRasterItems() == 0) {
      status.Append(kGenerate, "Raster Item Generator failed to generate Raster Items.", "");
      status.Append(rasterItemGenerator->GetStatus());
      return 0;
    }
    groupPropertiesMap.Clear();
    // Empty polygons are the sign for GetRasterGroupData to build them. If they were kept, the
    // shapes of the former group would be handed out for this one.
    footprintPolygon = {};
    seamlinePolygon = {};
    seamlineFeature = nullptr;
    // Asked for directly, without the helper that reports a missing layer, because seamlines are
    // optional and a group without one is still selected.
    std::shared_ptr<IServiceGroupLayer> groupLayer = imageService->ServiceLayer();
    if (groupLayer) {
      Selv::FeatureLayerPtr seamlines = SelvUtility::GetSeamlineLayer(groupLayer.get());
      if (seamlines) {
        seamlineFeature = GetSelectedFeature(seamlines);
      }
    }
    return 1;
  });
}

int VelxDefDataProvider::GetRasterGroupData(uint32_t* size, void* buffer) {
  return Guarded("GetRasterGroupData", 0, [&] {
    status.Clear(Source("GetRasterGroupData"));
    if (isRasterItemGenInitialized() == 0) return 0;
    if (!selectedFeature) return 0;
    // The polygons are kept after the first call, so the real call after a size query does not
    // convert the shapes again. If either is empty, both are built anew.
    if (footprintPolygon.points.empty() || seamlinePolygon.points.empty()) {
      footprintPolygon = {};
      seamlinePolygon = {};
      if (!StringUtility::ToBoolean(GetProperty("OverrideFootprint"), false)) {
        Status conversion;
        Selv::GeometryPtr shape = selectedFeature->ShapeCopy();
        if (!SelvUtility::GetRasterPolygonFromGeometry(shape.get(), footprintPolygon,
                                                       &conversion) ||
            footprintPolygon.points.empty()) {
          ReportText("VelxDefDataProvider::GetRasterGroupData",
                     "Unable to convert the SelvObjects footprint shape into Pixmor Polygon. "
                     "Could be an invalid shape.");
          status.Append(conversion.ToNative());
          footprintPolygon = {};
          return 0;
        }
      } else {
        // With the override on, the row's own shape is not used at all. A missing or unreadable
        // GML leaves the polygon empty, and the check below turns that into kBadFootprint.
        const std::string gml = GetProperty("FootprintGml");
        if (!gml.empty()) {
          Pixmor::Envelope envelope;
          if (!GmlToPolygon(gml, footprintPolygon, envelope)) {
            footprintPolygon = {};
          }
        }
      }
      if (footprintPolygon.points.empty()) {
        status.Append(kBadFootprint,
                      "Unable to convert the SelvObjects footprint shape into Pixmor Polygon. "
                      "Could be an invalid shape.",
                      "");
        return 0;
      }
      // A seamline that cannot be read does not fail the group. The inner try keeps an exception
      // away from Guarded, and the emptied polygon leads to the fallback below.
      if (seamlineFeature) {
        try {
          Status conversion;
          Selv::GeometryPtr shape = seamlineFeature->ShapeCopy();
          if (!SelvUtility::GetRasterPolygonFromGeometry(shape.get(), seamlinePolygon,
                                                         &conversion)) {
            seamlinePolygon = {};
          }
        } catch (...) {
          seamlinePolygon = {};
          ReportText(
              "VelxDefDataProvider::GetRasterGroupData",
              "WARNING: Unable to access the seamline shape as it maybe invalid. For raster '" +
                  rasterId + "' the footprint shape will be used.");
        }
      }
      // The buffer carries two polygons in either case, so a group without a usable seamline gets
      // its footprint twice.
      if (seamlinePolygon.points.empty()) seamlinePolygon = footprintPolygon;
    }
    // For a size query this returns 0 although the size has been set, so callers must judge the
    // query by the size and not by the result.
    return Core::IRasterItemStore::SaveRasterItemDataToBuffer(&footprintPolygon, &seamlinePolygon,
                                                              size, buffer, &status);
  });
}

// Looks for the field in the selected row first and then in the joined one. A selected feature is
// required. When the field is in neither, the value stays as it was and the result is false.
bool VelxDefDataProvider::FieldValue(const std::string& name, std::string& value) {
  const int32_t index = selectedFeature->Fields().FindField(name);
  if (index > -1) {
    value = selectedFeature->ValueText(index);
    return true;
  }
  // A joined field is written as a table and a field name, with or without braces. For
  // {Roads.Name} the second part, Name, is looked up in the joined row; the table part is not
  // compared.
  const std::vector<std::string> parts = SplitNonEmpty(name, "{}.");
  if (parts.size() == 2 && relatedRow) {
    const int32_t related = relatedRow->Fields().FindField(parts[1]);
    if (related > -1) {
      value = relatedRow->ValueText(related);
      return true;
    }
  }
  return false;
}

int VelxDefDataProvider::GetRasterGroupProperties(uint32_t* size, void* buffer) {
  return Guarded("GetRasterGroupProperties", 0, [&] {
    status.Clear(Source("GetRasterGroupProperties"));
    if (isServiceInitialized() == 0 || isRasterItemGenInitialized() == 0 || !selectedFeature) {
      return 0;
    }
    // The joined row belongs to the selected feature, so it is fetched afresh before any field is
    // read; FieldValue uses it.
    relatedRow = nullptr;
    if (footprintLayer && footprintLayer->Join()) {
      relatedRow = footprintLayer->JoinedRow(*selectedFeature);
    }
    groupPropertiesMap.Clear();
    Global::NameValueMap& map = groupPropertiesMap;
    const std::pair<std::string, std::string> fields[] = {
        {"RasterGroup/Field/RasterSource", imageService->RasterSourceFieldName()},
        {"RasterGroup/Field/RasterType", "RasterType"},
        {"RasterGroup/Field/RasterId", "RasterId"},
        {"RasterGroup/Field/RasterName", "RasterName"},
        {"RasterGroup/Field/MinPixelSize", "MinPS"},
        {"RasterGroup/Field/MaxPixelSize", "MaxPS"},
        {"RasterGroup/Field/LoPixelSize", "LoPS"},
        {"RasterGroup/Field/HiPixelSize", "HiPS"},
        {"RasterGroup/Field/DispOrder", "DispOrder"},
        {"RasterGroup/Field/Enabled", "Enabled"},
        {"RasterGroup/Field/StatusId", "StatusId"},
        {"RasterGroup/Field/StatusMsg", "StatusMsg"},
        {"RasterGroup/MetadataField/SysOrder", "SysOrder"}};
    for (const auto& [key, field] : fields) {
      std::string value;
      // A field that the table does not have leaves its key out of the map. The maximum pixel size
      // is the exception: the next line adds it as the largest double when it is missing, empty or
      // 0.
      if (FieldValue(field, value)) map[key] = value;
      if (key == "RasterGroup/Field/MaxPixelSize") UpdateMaxPixelSizeWithDefault(map, key);
    }
    // Read from the definition once and then used for every group, until LoadService drops the
    // list.
    if (!metadataFields) {
      Status fieldStatus;
      metadataFields = std::make_unique<std::vector<std::string>>(
          ServiceEditorUtility::GetFootprintMetadataFields(
              imageService->GetServiceDefinition().value_or(""), &fieldStatus));
    }
    for (const std::string& name : *metadataFields) {
      std::string value;
      if (FieldValue(name, value)) map["RasterGroup/MetadataField/" + name] = value;
    }
    map.UpdateUsing(rasterItemGenerator->GetGroupProperties(), true, "RasterGroup/", "");
    const std::string r = map["RasterGroup/Srs"];
    (void)map["RasterGroup/NadirX"];
    (void)map["RasterGroup/NadirY"];
    // Without a reference for the group the nadir point cannot be placed, so the whole operation
    // fails and nothing is written.
    if (r.empty()) return 0;
    const std::string serviceSrs = ServiceSrsXml();
    if (serviceSrs.empty()) return 0;
    // The nadir point is given in the group's reference and is handed out in the service's. Texts
    // that differ only in case count as the same reference, and then the point is left alone.
    if (!EqualsIgnoreCase(r, serviceSrs)) {
      if (isTrabexInitialized() == 0) return 0;
      std::vector<Selv::Vertex> nadir = {{StringUtility::ToDouble(map["RasterGroup/NadirX"], 0),
                                          StringUtility::ToDouble(map["RasterGroup/NadirY"], 0)}};
      // A nadir point that cannot be projected is handed out as it is.
      if (Selv::SrsUtility::ConvertSpatialReference(nadir, r, serviceSrs)) {
        map["RasterGroup/NadirX"] = StringUtility::FormatFixed(nadir[0].x, 12);
        map["RasterGroup/NadirY"] = StringUtility::FormatFixed(nadir[0].y, 12);
      }
    }
    // These keys appear only for a raster with a seamline row, so a reader can tell a real
    // seamline from the footprint standing in for it.
    if (seamlineFeature) {
      const std::pair<const char*, const char*> seam[] = {
          {"RasterGroup/SeamlineType", "SLType"},
          {"RasterGroup/FeatherWidth", "FeatherW"},
          {"RasterGroup/FeatherWidthUnit", "FeatherWU"}};
      for (const auto& [key, field] : seam) {
        const int32_t index = seamlineFeature->Fields().FindField(field);
        if (index > -1) map[key] = seamlineFeature->ValueText(index);
      }
    }
    return map.Save(size, buffer);
  });
}

// The failure value is the largest 32-bit number, because 0 can be a real count.
uint32_t VelxDefDataProvider::GetRasterItemCount() {
  return Guarded("GetRasterItemCount", 0xFFFFFFFFu, [&]() -> uint32_t {
    status.Clear(Source("GetRasterItemCount"));
    if (isRasterItemGenInitialized() == 0) return 0xFFFFFFFFu;
    return rasterItemGenerator->GetItemCount();
  });
}

int VelxDefDataProvider::SelectRasterItem(uint32_t index) {
  return Guarded("SelectRasterItem", 0, [&] {
    status.Clear(Source("SelectRasterItem"));
    if (isRasterItemGenInitialized() == 0) return 0;
    // The generator is checked beforehand, because the failure value of the count would let any
    // smaller index through. The inner call clears the status under its own name, so the item
    // added below appears with GetRasterItemCount as its source.
    if (index >= GetRasterItemCount()) {
      status.Append(kBadItemIndex,
                    "Invalid index passed. The Index is greater than the Raster Item count.", "");
      return 0;
    }
    // The generator owns the item. The pointer holds until the next group is selected, and
    // SelectRasterGroup sets it to null before the items are replaced.
    currentRasterItem = rasterItemGenerator->GetItem(index);
    if (currentRasterItem == nullptr) {
      (void)isRasterItemInitialized();
      return 0;
    }
    // The id is set before the item is initialized, and later shows up among its properties, which
    // links the item to its footprint row.
    currentRasterItem->SetProperty("par_RasterItem_ExternalId", rasterId);
    // An empty map makes GetRasterItemProperties read the properties of this item and not hand out
    // those of the one before.
    itemPropertiesMap.Clear();
    if (currentRasterItem->Initialize(true) == 0) {
      status.Append(kItemInit, "Could not initialize Raster Item.", "");
      status.Append(currentRasterItem->GetStatus());
      return 0;
    }
    return 1;
  });
}

int VelxDefDataProvider::GetRasterItemProperties(uint32_t* size, void* buffer) {
  return Guarded("GetRasterItemProperties", 0, [&] {
    status.Clear(Source("GetRasterItemProperties"));
    if (isRasterItemInitialized() == 0) return 0;
    // The properties are taken from the item once per selection, so the size query and the real
    // call save the same map. A maximum pixel size that is missing or 0 becomes the largest
    // double, as for groups.
    if (itemPropertiesMap.Empty()) {
      itemPropertiesMap = currentRasterItem->GetProperties();
      UpdateMaxPixelSizeWithDefault(itemPropertiesMap, "RasterItem/MaxPixelSize");
    }
    return itemPropertiesMap.Save(size, buffer);
  });
}

int VelxDefDataProvider::GetRasterItemData(uint32_t* size, void* buffer) {
  return Guarded("GetRasterItemData", 0, [&] {
    status.Clear(Source("GetRasterItemData"));
    if (isRasterItemInitialized() == 0) return 0;
    // The item answers the size query and fills the buffer by itself, and nothing is kept here.
    return currentRasterItem->GetData(size, buffer);
  });
}

}  // namespace Editora
