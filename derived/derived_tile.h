// One derived image file: written by the image writer, judged by its status, regenerated on change.
// Not thread-safe: owned by one DerivedRaster; holds the client and writer, closes the service.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"
#include "outside_raster/clientlib/client_interfaces.h"
#include "platform/com/unknown.h"

namespace Editora::Derivo {

using QUARLO::Veldra::ClientLib::IQvxClientObject;
using QUARLO::Veldra::ClientLib::IQvxImageService;
using QUARLO::Veldra::ClientLib::IQvxImageWriter;
using QUARLO::Veldra::GeneralUtilityLib::Status;
using QUARLO::Veldra::Global::NameValueMap;

// Status ids of the tile.
inline constexpr uint32_t kTileServiceNotOpened = 0x9A01;
inline constexpr uint32_t kTileServiceNotLoaded = 0x9A0A;
inline constexpr uint32_t kTileNotGenerated = 0x9A0F;
inline constexpr uint32_t kTileServiceAlreadyLoaded = 0x9A10;
inline constexpr uint32_t kTileDerivationMissing = 0x9A12;
inline constexpr uint32_t kTileInvalidMetadata = 0x9A13;
inline constexpr uint32_t kTileFatal = 0x9A15;
inline constexpr uint32_t kTilePropertiesNotApplied = 0x9A17;
inline constexpr uint32_t kTileAoiOutsideWarped = 0x9A18;
inline constexpr uint32_t kTileCorruptDeleted = 0x9A19;
inline constexpr uint32_t kTileChecksumNotLoaded = 0x9A20;
inline constexpr uint32_t kTileChecksumNotOpened = 0x9A23;
inline constexpr uint32_t kTileNoHash = 0x9A24;
inline constexpr uint32_t kTileWrongChildCount = 0x9A25;
inline constexpr uint32_t kTileMemoryFragmented = 0x9A26;
inline constexpr uint32_t kTileWriteFailed = 0x9A27;
inline constexpr uint32_t kTileWriterNotInitialised = 0x9A28;

// The checksum text of a digest: each byte in lower-case hexadecimal without leading zeros.
[[nodiscard]] std::string ChecksumText(const uint8_t* digest, uint32_t length);

class DerivedTile : public QUARLO::Veldra::Global::Object {
 public:
  DerivedTile() = default;
  ~DerivedTile() override;
  DerivedTile(const DerivedTile&) = delete;
  DerivedTile& operator=(const DerivedTile&) = delete;

  virtual int SetClientObject(IQvxClientObject* client);
  virtual int SetImageService(IQvxImageService* service);
  virtual int SetIgnoredMetadataElements(const std::vector<std::string>& names);
  virtual int SetRasterGroupProperties(const NameValueMap& properties);
  virtual int SetRasterProperties(const NameValueMap& properties);
  // Makes the image of the raster item whose properties ("RasterItem/...") were set: opens the
  // service its derivation process names, locks the mosaic to the raster and writes the image at
  // the item's source (or regenerates it when the raster asks for it). The first argument is not
  // read; with useRasterProperties the derivation's "RasterProperties" section is used.
  virtual int GenerateDerivedTile(int unused, bool useRasterProperties);
  virtual int ApplyServiceProperties(const std::string& document);
  [[nodiscard]] virtual bool HasStatusId(Status status, int32_t id);
  // MD5 of the text with its terminating zero byte; the caller frees the digest with FreeMD5.
  virtual int ComputeMetadataHash(const std::string& text, uint8_t** digest, uint32_t* length);
  virtual int ReadChecksum(std::string path, std::string& checksum);
  virtual std::string& GetStoredRequestId() { return requestId_; }
  virtual const char* GetStatusString();
  virtual int WriteImage(const std::string& request, const std::string& path);
  virtual int RegenerateTile(const std::string& request, const std::string& path, bool force,
                             const std::string& storedChecksum);
  virtual int GetRequestId();

  // Closes and forgets the image service. 1, or 0 when closing raised an error.
  int Close();
  // The metadata text reduced to what decides the image's content (ignored elements removed).
  // False with the reason in the status when the text is not usable.
  bool ReduceMetadata(const std::string& metadata, std::string& reduced);
  // Writes "<Veldra><DerivedImage>..." with the checksum and the image metadata. 1 or 0.
  int WriteChecksumFile(const std::string& path, const std::string& checksum,
                        const std::string& metadata);
  // Judges a write by the writer's status ids; deletes a corrupt output and its checksum file.
  bool CheckWriteStatus(const Status& writerStatus, const std::string& path);

  // With an owner, images (and their world and checksum files) are written under the staged
  // name of their path (StagedPath) and only put there by PlaceStaged; empty: written in place.
  void StageWritesFor(const std::string& owner) { stagingOwner_ = owner; }
  // Renames what was staged for the path into place, the image first. False with the reason in
  // *error when the image cannot be moved; true when nothing is staged.
  [[nodiscard]] bool PlaceStaged(const std::string& path, std::string* error) const;
  // Removes what is staged for the path.
  void DiscardStaged(const std::string& path) const;

 private:
  bool InitializeWriter();
  // Keeps the service, and lets the writer be set up again when the service is another one.
  void HoldService(IQvxImageService* service);
  // Opens the named service unless it is the one open already. False with the reason in status.
  bool LoadService(const std::string& name);
  // Client properties, request and write of the raster item's image.
  bool GenerateTile();
  // Where an image of the path is written: its staged name when writes are staged.
  [[nodiscard]] std::string WrittenPath(const std::string& path) const;

  NameValueMap rasterProperties_;
  NameValueMap rasterGroupProperties_;
  NameValueMap clientProperties_;
  // The raster item's derivation process ("//DerivationProcess/Veldra") and its
  // "RasterProperties" section.
  NameValueMap derivation_;
  NameValueMap derivedRaster_;
  QUARLO::Veldra::Platform::Com::ComPtr<IQvxClientObject> client_;
  IQvxImageService* service_ = nullptr;
  QUARLO::Veldra::Platform::Com::ComPtr<IQvxImageWriter> writer_;
  bool writerInitialised_ = false;
  std::string statusText_;
  std::string serviceName_;
  std::string openedServiceName_;
  std::string requestId_;
  std::vector<std::string> ignored_;
  std::string stagingOwner_;
};

}  // namespace Editora::Derivo
