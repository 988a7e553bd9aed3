// A client of the service provider's RPC interface: sessions, area of interest, image streaming
// and the management procedures. Thread-safety: one ProviderClient per thread (each holds one
// session); several clients may share nothing but the provider they call.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/rpc/rpc_client.h"
#include "utility/property_lookup.h"

namespace QUARLO::Veldra::Client {

// The layout of an extracted image, from the provider's streaming properties.
struct ImageLayout {
  uint32_t columns = 0;
  uint32_t rows = 0;
  uint32_t bands = 0;
  uint32_t bitsPerBand = 0;
  std::string dataType;  // "Byte", "UInt16", ...
  uint64_t imageSize = 0;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  // The image's spatial reference (projection text) and no-data value, when the provider names
  // them.
  std::string srs;
  bool hasNoData = false;
  double noData = 0;
};

// Reads the streaming properties the provider answers ("<Veldra><Client>...</Client></Veldra>")
// into *layout; false when the text is empty or not XML. A missing property reads as 0 or empty.
[[nodiscard]] bool ParseStreamingProperties(const std::string& xml, ImageLayout* layout);

// Every call answers true on success; on failure false with a readable reason in *error (the
// provider's status text, or the RPC failure).
class ProviderClient {
 public:
  // Binds to a provider listening on host:port (ncacn_ip_tcp).
  ProviderClient(const std::string& host, const std::string& port);
  ~ProviderClient();
  ProviderClient(const ProviderClient&) = delete;
  ProviderClient& operator=(const ProviderClient&) = delete;

  [[nodiscard]] bool Ping(std::string* error);
  [[nodiscard]] bool OpenSession(const std::string& serviceName, const std::string& sessionInfo,
                                 std::string* error);
  [[nodiscard]] bool SetClientProperties(const std::string& propertiesXml, std::string* error);
  [[nodiscard]] bool SetAoi(double xmin, double ymin, double xmax, double ymax, uint32_t columns,
                            uint32_t rows, std::string* error);
  // The provider's notices of a successful extraction (items left out, ...) go to *notices when
  // given.
  [[nodiscard]] bool ExtractAoi(std::string* error, std::string* notices = nullptr);
  [[nodiscard]] bool GetStreamingProperties(ImageLayout* layout, std::string* error);
  // Fetches the whole image in blocks of blockSize bytes.
  [[nodiscard]] bool StreamImage(const ImageLayout& layout, uint32_t blockSize,
                                 std::vector<uint8_t>* image, std::string* error);
  [[nodiscard]] bool DoneWithImage(std::string* error);
  // The metadata of the last image at the level ("Basic", "Detailed", "Footprint", "MosaicLine",
  // "Full").
  [[nodiscard]] bool GetImageMetadata(const std::string& level, std::string* metadata,
                                      std::string* error);
  // The open session's service: name, bands, pixel type, extent ("XMin" ... "YMax") and
  // spatial reference ("Srs"), as a "ServiceMetadata" document.
  [[nodiscard]] bool GetServiceMetadata(std::string* metadata, std::string* error);
  [[nodiscard]] bool CloseSession(std::string* error);
  // The session's service as the provider describes it (an "ImageServiceInfo" document: extent,
  // pixel sizes, bands, pixel type, default and allowed mosaic methods).
  [[nodiscard]] bool GetImageServiceInfo(std::string* info, std::string* error);

  // Management procedures.
  [[nodiscard]] bool GetProviderInfo(const std::string& level, std::string* info,
                                     std::string* error);
  [[nodiscard]] bool GetRegistrationState(int32_t* state, std::string* error);

  [[nodiscard]] const std::string& SessionId() const { return sessionId_; }
  // The RPC status of the last call when it failed in the runtime (the provider unreachable, the
  // connection lost, a fault), 0 when the provider answered it.
  [[nodiscard]] Platform::Rpc::RpcStatus RpcFailure() const { return rpcFailure_; }

  // Open, set the area, extract, read the layout, stream, done, close: one whole image request.
  [[nodiscard]] bool FetchImage(const std::string& serviceName, double xmin, double ymin,
                                double xmax, double ymax, uint32_t columns, uint32_t rows,
                                uint32_t blockSize, ImageLayout* layout,
                                std::vector<uint8_t>* image, std::string* error);
  // The same with client properties (an "ImageServiceProperties" document, applied after the
  // session opens; empty for none).
  [[nodiscard]] bool FetchImage(const std::string& serviceName, const std::string& propertiesXml,
                                double xmin, double ymin, double xmax, double ymax,
                                uint32_t columns, uint32_t rows, uint32_t blockSize,
                                ImageLayout* layout, std::vector<uint8_t>* image,
                                std::string* error);
  // The names of the provider's services, from its detailed information (a management call:
  // answered only to the central server's host).
  [[nodiscard]] bool ListServices(std::vector<std::string>* names, std::string* error);

 private:
  // A session procedure that answers text in a buffer (metadata, service information): asked
  // with a buffer of 64 KiB, then once more with the size the provider asks for; text is the
  // procedure's text argument (null for a procedure without one); what names the answer in errors.
  [[nodiscard]] bool AskSessionText(uint16_t procedure, const std::string* text, const char* what,
                                    std::string* answer, std::string* error);

  Platform::Rpc::RpcBindingHandle binding_;
  std::string sessionId_;
  Platform::Rpc::RpcStatus rpcFailure_ = Platform::Rpc::kRpcOk;
};

// One raster of a service as its image metadata names it.
struct RasterItemInfo {
  std::string id, name, source;
  std::string minPixelSize, maxPixelSize;  // as the raster's definition gives them ("" unknown)
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;  // its footprint's extent, service reference
};

// What ListRasterItems found: the service's kind and its rasters.
struct RasterItemList {
  uint32_t bands = 0;
  std::string dataType;
  std::vector<RasterItemInfo> items;
};

// The rasters of a service at its base pixel size over its whole extent (an image of at most
// 256 x 256 pixels asked for with the Northwest method; the service's limit on rasters selected
// at once bounds the list).
[[nodiscard]] bool ListRasterItems(ProviderClient& client, const std::string& serviceName,
                                   RasterItemList* list, std::string* error);

// Storage offered for an in/out status string (characters, without the NUL).
inline constexpr uint32_t kStatusCapacity = 3999;

}  // namespace QUARLO::Veldra::Client
