// The RPC sensor model on GDAL's RPC transformer, its definition and the model read from a raster.
#include "outside_raster/ostrane/rpc_geo_transformer.h"

#include <cpl_error.h>
#include <cpl_string.h>
#include <gdal.h>
#include <gdal_alg.h>

#include <cmath>
#include <mutex>
#include <pugixml.hpp>
#include <sstream>
#include <vector>

#include "utility/string_utils.h"

namespace Ostrane {
namespace {

using QUARLO::Veldra::GeneralUtilityLib::StringUtility;

// GDAL counts image positions from the upper-left corner of the first pixel; transformers here
// count pixel centres.
constexpr double kCornerToCentre = 0.5;

// Both ReadRpcMetadata and the constructor call this first, since GDALOpen finds no format until
// the drivers are registered. The once_flag makes repeated calls cheap and lets the first one do
// the registering, whichever entry point it comes from.
void EnsureGdal() {
  static std::once_flag once;
  std::call_once(once, [] { GDALAllRegister(); });
}

// The metadata as a GDAL string list (owned by the caller).
char** ToStringList(const RpcMetadata& metadata) {
  // CSLSetNameValue may reallocate the list, so its result has to replace the old pointer. Empty
  // metadata leaves the list null, which the extraction in the constructor reports as an
  // incomplete model.
  char** list = nullptr;
  for (const auto& [name, value] : metadata)
    list = CSLSetNameValue(list, name.c_str(), value.c_str());
  return list;
}

std::string Trimmed(std::string text) {
  // Text of nothing but white space gives an empty string here; without this check b would be npos
  // and substr would throw.
  const size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

}  // namespace

bool ReadRpcMetadata(const std::string& rasterPath, RpcMetadata& metadata, std::string* error) {
  EnsureGdal();
  // Cleared before anything can fail, so a false return leaves the map empty rather than holding
  // the model of an earlier raster.
  metadata.clear();
  // GDAL would print its own message for a raster it cannot open; the failure is reported through
  // *error instead. The handler is a stack, so the push needs its pop on the way out.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALDatasetH dataset = GDALOpen(rasterPath.c_str(), GA_ReadOnly);
  CPLPopErrorHandler();
  if (dataset == nullptr) {
    if (error != nullptr) *error = "the raster '" + rasterPath + "' cannot be opened";
    return false;
  }
  // The list belongs to the dataset: it is not freed here, and its items must be copied before
  // GDALClose.
  char** list = GDALGetMetadata(dataset, "RPC");
  GDALRPCInfoV2 info{};
  const bool complete = list != nullptr && GDALExtractRPCInfoV2(list, &info) != 0;
  if (complete) {
    for (char** item = list; *item != nullptr; ++item) {
      char* key = nullptr;
      // CPLParseNameValue allocates key, which is freed below, while value points into the item
      // itself. An item without a separator leaves key null and is skipped; CPLFree accepts null.
      const char* value = CPLParseNameValue(*item, &key);
      if (key != nullptr && value != nullptr) metadata[key] = value;
      CPLFree(key);
    }
  }
  GDALClose(dataset);
  if (!complete) {
    if (error != nullptr) *error = "the raster '" + rasterPath + "' carries no complete RPC model";
    return false;
  }
  return true;
}

RpcGeoTransformer::RpcGeoTransformer(const RpcMetadata& metadata, std::string definition) {
  definition_ = std::move(definition);
  EnsureGdal();
  char** list = ToStringList(metadata);
  GDALRPCInfoV2 info{};
  // A constructor cannot return the failure, so an incomplete model leaves transformer_ null.
  // IsValid() is then false and GetLastError() holds the reason, which CreateRpcGeoTransformer
  // passes on.
  const bool complete = GDALExtractRPCInfoV2(list, &info) != 0;
  CSLDestroy(list);
  if (!complete) {
    Fail("the RPC model is incomplete");
    return;
  }
  heightOffset_ = info.dfHEIGHT_OFF;
  // Exact evaluation (no approximation threshold); the points' own heights are used.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  transformer_ = GDALCreateRPCTransformerV2(&info, FALSE, 0.0, nullptr);
  CPLPopErrorHandler();
  if (transformer_ == nullptr) Fail("the RPC transformer could not be made");
}

RpcGeoTransformer::~RpcGeoTransformer() {
  // The transformer is a plain GDAL handle freed here once, which is why the class is not
  // copyable.
  if (transformer_ != nullptr) GDALDestroyRPCTransformer(transformer_);
}

int RpcGeoTransformer::Forward(GeoTransPointSet* in, GeoTransPointSet* out) {
  return Run(in, out, true);
}

int RpcGeoTransformer::Inverse(GeoTransPointSet* in, GeoTransPointSet* out) {
  return Run(in, out, false);
}

// Shared by Forward and Inverse. The points are worked on in the output set: PrepareOutput fills
// it from the input, then GDAL transforms separate coordinate arrays and the results are written
// back. That is also why in and out may be the same set.
int RpcGeoTransformer::Run(GeoTransPointSet* in, GeoTransPointSet* out, bool forward) {
  if (transformer_ == nullptr) return 0;
  if (!PrepareOutput(in, out)) return 0;
  const uint32_t n = out->count;
  if (n == 0) return 1;
  std::vector<double> x(n), y(n), z(n);
  std::vector<int> ok(n, 0);
  for (uint32_t i = 0; i < n; ++i) {
    const Point& p = out->points[i];
    // Half a pixel is added to image positions going in and taken off those coming out. The centre
    // of the first pixel is 0.0 here and 0.5 to GDAL, so an inverse from column 3.0 hands GDAL
    // 3.5. Map coordinates are left as they are.
    x[i] = forward ? p.x : p.x + kCornerToCentre;
    y[i] = forward ? p.y : p.y + kCornerToCentre;
    z[i] = p.z;
  }
  // Map to image is GDAL's destination-to-source direction.
  CPLPushErrorHandler(CPLQuietErrorHandler);
  GDALRPCTransform(transformer_, forward ? TRUE : FALSE, static_cast<int>(n), x.data(), y.data(),
                   z.data(), ok.data());
  CPLPopErrorHandler();
  // Success is judged point by point from the ok flags, so one bad point does not discard the
  // others. A failed point keeps the coordinates it came in with, and z is not written back for
  // any point.
  for (uint32_t i = 0; i < n; ++i) {
    if (ok[i] == 0 || !std::isfinite(x[i]) || !std::isfinite(y[i])) {
      ++failedCount_;
      continue;
    }
    Point& p = out->points[i];
    p.x = forward ? x[i] - kCornerToCentre : x[i];
    p.y = forward ? y[i] - kCornerToCentre : y[i];
  }
  if (failedCount_ > 0) {
    Fail(StringUtility::printToString("%u point(s) could not be mapped through the RPC model",
                                      failedCount_));
    return 0;
  }
  return 1;
}

std::unique_ptr<RpcGeoTransformer> CreateRpcGeoTransformer(const std::string& definitionXml,
                                                           std::string* error) {
  pugi::xml_document document;
  if (!document.load_string(definitionXml.c_str())) {
    if (error != nullptr) *error = "the geotransformer definition is not XML";
    return nullptr;
  }
  const pugi::xml_node root = document.document_element();
  RpcMetadata metadata;
  // An inline model wins over a Source raster. An "<RPC>" element that is present but empty does
  // not fall back to Source: it ends as an incomplete model.
  const pugi::xml_node model = root.child("RPC");
  if (model) {
    for (const pugi::xml_node item : model.children()) {
      // Comments and stray text between the items are skipped, and values are trimmed so that an
      // indented definition reads the same. If a name occurs twice, the later one replaces the
      // earlier.
      if (item.type() == pugi::node_element) metadata[item.name()] = Trimmed(item.text().get());
    }
  } else {
    const std::string source = Trimmed(root.child("Source").text().get());
    if (source.empty()) {
      if (error != nullptr) *error = "an RPC geotransformer needs its RPC model or a Source raster";
      return nullptr;
    }
    if (!ReadRpcMetadata(source, metadata, error)) return nullptr;
  }
  auto made = std::make_unique<RpcGeoTransformer>(metadata, definitionXml);
  // The object is made even from a bad model, so its state is checked before it is handed out; its
  // error text is copied while it still exists.
  if (!made->IsValid()) {
    if (error != nullptr) *error = made->GetLastError();
    return nullptr;
  }
  return made;
}

std::string RpcMetadataXml(const RpcMetadata& metadata) {
  pugi::xml_document document;
  pugi::xml_node model = document.append_child("RPC");
  for (const auto& [name, value] : metadata) {
    model.append_child(name.c_str()).text().set(value.c_str());
  }
  std::ostringstream out;
  // Printing the element rather than the document leaves out the XML declaration, so the text can
  // be set inside a "<GeoTransform>" element. Raw format adds no line breaks or indentation.
  document.document_element().print(out, "", pugi::format_raw);
  return out.str();
}

}  // namespace Ostrane
