// Derived image writing, write judgement and checksum-driven regeneration.
#include "derived/derived_tile.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pugixml.hpp>
#include <sstream>

#include "derived/derived_raster_impl.h"
#include "derived/task_selector.h"
#include "outside_raster/clientlib/application_key.h"
#include "platform/base/file_system.h"
#include "platform/base/os_path.h"
#include "platform/com/runtime.h"
#include "utility/file_utils.h"
#include "utility/string_utils.h"
#include "utility/system_utils.h"
#include "utility/xml_helper.h"

namespace Editora::Derivo {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;
using QUARLO::Veldra::GeneralUtilityLib::FileExists;
using QUARLO::Veldra::GeneralUtilityLib::ReadWholeFile;
using QUARLO::Veldra::GeneralUtilityLib::StringUtility;
using QUARLO::Veldra::GeneralUtilityLib::XmlHelper;

// A result code and the status document of an outside object, as status items.
void AppendOutsideStatus(Status& status, Com::HRESULT code, const std::string& document) {
  // The code goes in as an item of its own, so it is kept even when the outside object hands over
  // no document to append after it.
  status.Append(code, "", "", "");
  if (!document.empty()) (void)status.Append(document);
}

void RemoveFile(const std::string& path) {
  (void)::unlink(QUARLO::Veldra::Platform::ToOsPath(path).c_str());
}

constexpr char kTileGenerateSource[] = "Derivo.DerivedTile.GenerateDerivedTile";

// The first non-empty value of the key among the maps.
std::string FirstOf(const std::string& key, std::initializer_list<const NameValueMap*> maps) {
  // The order of the list is the order of precedence. A key that is present but empty counts as
  // missing, so the search goes on to the next map.
  for (const NameValueMap* map : maps) {
    const std::string value = map->GetValue(key);
    if (!value.empty()) return value;
  }
  return std::string();
}

// The image request with another output file.
std::string WithFileName(const std::string& request, const std::string& path) {
  pugi::xml_document document;
  // A request that does not parse, or that has no FileName element, is handed back unchanged.
  if (!document.load_string(request.c_str())) return request;
  pugi::xml_node name =
      document.child("Veldra").child("Client").child("GetImage").child("FileName");
  if (!name) return request;
  // Setting the text through the parsed document lets pugixml escape characters such as '&' in the
  // path, which pasting it into the string would not. Raw output without a declaration keeps the
  // request a bare document.
  name.text().set(path.c_str());
  std::ostringstream out;
  document.save(out, "", pugi::format_raw | pugi::format_no_declaration);
  return out.str();
}

// The files that go with an image: the image, its world file, its checksum file.
std::vector<std::string> ImageFiles(const std::string& path) {
  // PlaceStaged relies on this order: the image comes first, and position i means the same kind of
  // file in the staged and the placed list.
  return {path, ReplaceFileExtension(path, "tfw"), ReplaceFileExtension(path, "DIInfo")};
}

}  // namespace

// Each byte is printed in hex without padding, so 0x0A followed by 0xFF gives "aff".
// RegenerateTile compares this text with the one stored in the DIInfo file, so a change of format
// would make every stored checksum of an unchanged image differ. A null digest gives an empty
// text.
std::string ChecksumText(const uint8_t* digest, uint32_t length) {
  std::string text;
  for (uint32_t i = 0; digest != nullptr && i < length; ++i) {
    text += StringUtility::printToString("%x", digest[i]);
  }
  return text;
}

// Closing here means that a tile dropped without an explicit Close still closes and releases the
// image service it holds.
DerivedTile::~DerivedTile() { (void)Close(); }

int DerivedTile::SetClientObject(IQvxClientObject* client) {
  status.Clear("Derivo.DerivedTile.SetClientObject");
  client_ = Com::ComPtr<IQvxClientObject>(client);
  return 1;
}

// Ownership passes to the tile: Close ends with a Release of this pointer, so the caller must not
// release the same reference as well.
int DerivedTile::SetImageService(IQvxImageService* service) {
  HoldService(service);
  return 1;
}

void DerivedTile::HoldService(IQvxImageService* service) {
  // The writer reads from the service it was set up with: another service needs a new set-up.
  if (service != service_) writerInitialised_ = false;
  service_ = service;
}

// ReduceMetadata removes these names before hashing, so a change in one of them alone does not
// cause an image to be generated again. Changing the list can change the checksum of unchanged
// metadata.
int DerivedTile::SetIgnoredMetadataElements(const std::vector<std::string>& names) {
  ignored_ = names;
  return 1;
}

// Must be set before GenerateDerivedTile, which takes the group's "Srs" from here. Like the other
// setters that clear the status, it discards earlier messages, so those must be read first.
int DerivedTile::SetRasterGroupProperties(const NameValueMap& properties) {
  status.Clear("Derivo.DerivedTile.SetRasterGroupProperties");
  rasterGroupProperties_ = properties;
  return 1;
}

// This map describes the item to generate. GenerateDerivedTile and GenerateTile read its
// "RasterItem/..." keys: the derivation process, the source path, the format name and the format
// information.
int DerivedTile::SetRasterProperties(const NameValueMap& properties) {
  status.Clear("Derivo.DerivedTile.SetRasterProperties");
  rasterProperties_ = properties;
  return 1;
}

// Both sides are compared as signed 32-bit values, so a result code with its top bit set can be
// looked up by its negative value.
bool DerivedTile::HasStatusId(Status s, int32_t id) {
  for (const auto& item : s.items) {
    if (static_cast<int32_t>(item.id) == id) return true;
  }
  return false;
}

const char* DerivedTile::GetStatusString() {
  // The text is kept in a member because the returned pointer refers to its buffer; the next call
  // replaces the text and can invalidate the pointer.
  statusText_ = status.ToString(nullptr);
  return statusText_.c_str();
}

// Asks the held service for its properties and picks "RequestId" out of them. On each 0 return the
// stored id stays what it was and no status item is added.
int DerivedTile::GetRequestId() {
  if (service_ == nullptr) return 0;
  Com::BSTR properties;
  if (Com::Failed(service_->get_serviceProperties(&properties))) return 0;
  NameValueMap map;
  if (map.LoadXml(properties, "//Veldra/ImageServiceProperties") == 0) return 0;
  requestId_ = map.GetValue("RequestId");
  return 1;
}

int DerivedTile::Close() {
  try {
    if (service_ != nullptr) {
      IQvxImageService* service = service_;
      // The members are reset before the outside calls. If one of those throws, a second Close,
      // such as the destructor's, finds null and does not touch the service again.
      service_ = nullptr;
      openedServiceName_.clear();
      writerInitialised_ = false;
      (void)service->Close();
      service->Release();
    }
    return 1;
  } catch (...) {
    status.Prepend(
        kTileFatal,
        StringUtility::printToString("Fatal error in '%s'", "Editora::Derivo::DerivedTile::Close"),
        "");
    return 0;
  }
}

// Sets the writer up on first use and after a change of service. The flag is set on the last step
// alone, so after a failure the next WriteImage tries the whole set-up again.
bool DerivedTile::InitializeWriter() {
  if (writerInitialised_) return true;
  Com::CLSID clsid;
  Com::HRESULT hr = Com::CLSIDFromProgID(QUARLO::Veldra::ClientLib::kImageWriterProgId, &clsid);
  if (Com::Succeeded(hr)) {
    hr = Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_ALL,
                               QUARLO::Veldra::ClientLib::IID_IQvxImageWriter, writer_.PutVoid());
  }
  // One test covers both steps: when the class id lookup fails, hr still holds that failure
  // because the creation was skipped.
  if (Com::Failed(hr) || !writer_) {
    status.Prepend(hr, "The image writer could not be created. " + Com::CoLastErrorText(), "");
    return false;
  }
  Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
  if (Com::Failed(writer_->Init(service_, &ok))) return false;
  // A call can succeed as a call and still report failure through its flag. Both have to be
  // checked here, as with Save and ApplyServiceProperties, and the reason is then fetched from the
  // object's own status.
  if (ok == Com::VARIANT_FALSE) {
    Com::BSTR text;
    const Com::HRESULT code = writer_->get_Status(&text);
    status.Append(code, "", "", "");
    status.Prepend(kTileWriterNotInitialised, "Failed to Initialize writer", "");
    return false;
  }
  writerInitialised_ = true;
  return true;
}

// Without a staging owner the image is written straight to its final path. With one, it goes to a
// path derived from that owner, and PlaceStaged or DiscardStaged has to finish the job.
std::string DerivedTile::WrittenPath(const std::string& path) const {
  return stagingOwner_.empty() ? path : StagedPath(path, stagingOwner_);
}

// Renames the staged image and its companions to their final names. Staged files that do not exist
// are passed over, so an image that was left as it is does not count as a failure. False means
// that the image itself could not be renamed; the companions are then not moved either, since the
// image is tried first.
bool DerivedTile::PlaceStaged(const std::string& path, std::string* error) const {
  if (stagingOwner_.empty()) return true;
  const std::vector<std::string> staged = ImageFiles(WrittenPath(path));
  const std::vector<std::string> placed = ImageFiles(path);
  for (size_t i = 0; i < staged.size(); ++i) {
    if (!FileExists(staged[i])) continue;
    if (::rename(QUARLO::Veldra::Platform::ToOsPath(staged[i]).c_str(),
                 QUARLO::Veldra::Platform::ToOsPath(placed[i]).c_str()) != 0) {
      // errno is saved at once because building the message below may allocate and change it.
      const int e = errno;
      if (i > 0) continue;  // the image is in place; a companion file stays staged
      *error = "The derived image '" + staged[i] + "' could not be renamed to '" + placed[i] +
               "': " + std::strerror(e);
      return false;
    }
  }
  return true;
}

void DerivedTile::DiscardStaged(const std::string& path) const {
  // This test protects finished output: without a staging owner WrittenPath returns the final
  // path, and the loop would delete the published image with its companion files.
  if (stagingOwner_.empty()) return;
  for (const std::string& file : ImageFiles(WrittenPath(path))) RemoveFile(file);
}

// Has the writer save the image, then lets CheckWriteStatus judge the result from the writer's
// status items. GenerateTile calls it once for a plain image, while RegenerateTile may call it
// twice.
int DerivedTile::WriteImage(const std::string& request, const std::string& givenPath) {
  try {
    if (!InitializeWriter()) return 0;
    const std::string path = WrittenPath(givenPath);
    Com::VARIANT_BOOL saved = Com::VARIANT_FALSE;
    // The writer takes its output file from the request document, so the FileName in it must be
    // replaced when staging is in use. Otherwise the request goes out as given.
    if (Com::Failed(
            writer_->Save(path == givenPath ? request : WithFileName(request, path), &saved))) {
      return 0;
    }
    Com::BSTR text;
    const Com::HRESULT code = writer_->get_Status(&text);
    // The items of this write are held apart from the tile's status, so that CheckWriteStatus does
    // not judge the image by ids left from earlier steps.
    Status writerStatus;
    if (saved != Com::VARIANT_FALSE) {
      if (!text.empty()) (void)writerStatus.Append(text);
      status.Append(writerStatus);
      // A save reported as successful can still be rejected here because of its status items. The
      // path passed is the one actually written, so a deletion hits the staged file and not the
      // published one.
      return CheckWriteStatus(writerStatus, path) ? 1 : 0;
    }
    // The result is already a failure, so the check below is run for its messages and its removal
    // of a corrupt file, not for its answer.
    status.Prepend(kTileWriteFailed, "Failed to write the image to disk", "");
    AppendOutsideStatus(writerStatus, code, text);
    (void)CheckWriteStatus(writerStatus, path);
    status.Append(writerStatus);
    return 0;
  } catch (...) {
    status.Prepend(kTileFatal, "Fatal error occurred while getting image", "");
    return 0;
  }
}

// Decides whether the image may be kept. With 0x4E40 alone the file is deleted and the result is
// false. With 0x4E40 and 0x8032 the mark is withdrawn and the image is kept, unless 0x2707 is
// present too. With 0x4E40 and 0x1F10 it is accepted with a message. 0xC10C is tested before these
// and gives false whatever else is there.
bool DerivedTile::CheckWriteStatus(const Status& writerStatus, const std::string& path) {
  bool corrupt = false;
  for (int32_t id : {0x4E40, 0x8027, 0x80FE, 0x8039, 0x8029, 0x1F0E}) {
    if (HasStatusId(writerStatus, id)) corrupt = true;
  }
  if (HasStatusId(writerStatus, 0xC10C)) {
    status.Prepend(kTileWriteFailed, "No free space available", "");
    return false;
  }
  // This test comes first, so 0x8032 takes precedence over 0x1F10 when both are present; the
  // second branch applies only to an image still marked corrupt.
  if (HasStatusId(writerStatus, 0x8032)) {
    corrupt = false;
  } else if (corrupt && HasStatusId(writerStatus, 0x1F10)) {
    status.Prepend(kTileAoiOutsideWarped,
                   "The aoi does not intersect with one of the warped rasters. Ignoring this "
                   "class of error..",
                   "");
    return true;
  }
  if (HasStatusId(writerStatus, 0x2707)) {
    status.Prepend(kTileMemoryFragmented,
                   "Memory too fragmented to continue the process. Close SelvMap and start "
                   "another instance of SelvMap to continue the operation.",
                   "");
    return false;
  }
  if (!corrupt) return true;
  // Reached only with the mark still set. The message is added only when there is a file to
  // delete; the result is false either way. The checksum file goes too, so that it does not
  // outlive the image it describes.
  if (FileExists(path)) {
    status.Prepend(
        kTileCorruptDeleted,
        StringUtility::printToString("Deleting the corrupt derived image '%s'", path.c_str()), "");
    RemoveFile(path);
    RemoveFile(ReplaceFileExtension(path, "DIInfo"));
  }
  return false;
}

// On success the digest belongs to the caller, who gives it back with FreeMD5 once it has been
// turned into text.
int DerivedTile::ComputeMetadataHash(const std::string& text, uint8_t** digest, uint32_t* length) {
  try {
    QUARLO::Veldra::GeneralUtilityLib::ComputeMD5(text.c_str(), digest, length);
    if (*digest == nullptr || *length == 0) {
      status.Prepend(kTileNoHash, "Could not generate hash value from the metadata", "");
      return 0;
    }
    return 1;
  } catch (...) {
    status.Prepend(kTileFatal, "Fatal error occurred while generating hash value from the metadata",
                   "");
    return 0;
  }
}

// On failure the checksum argument is left untouched. GenerateTile passes an empty string and
// ignores the result, so an unreadable file ends up as a stored checksum that is empty.
int DerivedTile::ReadChecksum(std::string path, std::string& checksum) {
  try {
    std::string text;
    NameValueMap map;
    if (!ReadWholeFile(path, &text) || map.LoadXml(text, "//Veldra/DerivedImage") == 0) {
      status.Prepend(
          kTileChecksumNotLoaded,
          StringUtility::printToString("Failed to load the derived image xml '%s'", path.c_str()),
          "");
      return 0;
    }
    checksum = map.GetValue("Checksum");
    return 1;
  } catch (...) {
    status.Prepend(kTileFatal,
                   StringUtility::printToString(
                       "Fatal error occured while reading crc from the file '%s'", path.c_str()),
                   "");
    return 0;
  }
}

// RegenerateTile passes the path beside the written image, so with staging the checksum file is
// later put into place together with its image.
int DerivedTile::WriteChecksumFile(const std::string& path, const std::string& checksum,
                                   const std::string& metadata) {
  try {
    std::FILE* f = QUARLO::Veldra::Platform::OpenFile(path, "wt");
    if (f == nullptr) {
      status.Prepend(
          kTileChecksumNotOpened,
          StringUtility::printToString("Failed to open the derived image file '%s'", path.c_str()),
          "");
      return 0;
    }
    NameValueMap info;
    info["Checksum"] = checksum;
    // The metadata is stored in full, not in the reduced form that was hashed. ReadChecksum takes
    // just the "Checksum" value back, so this part does not affect the comparison.
    NameValueMap image;
    (void)image.LoadXml(metadata, "//Veldra/Client/ImageMetadata");
    info["ImageMetadata"] = image.ToXmlString("ImageMetadata");
    const std::string text = "<Veldra>" + info.ToXmlString("DerivedImage") + "</Veldra>";
    const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // The file is closed even when the write fell short. The result of closing matters because
    // buffered data may reach the disk only then, so a full disk can show up here first.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed) {
      // A checksum file that is not whole would make the next run trust a wrong value.
      RemoveFile(path);
      status.Prepend(
          kTileChecksumNotOpened,
          StringUtility::printToString("Failed to open the derived image file '%s'", path.c_str()),
          "");
      return 0;
    }
    return 1;
  } catch (...) {
    status.Prepend(
        kTileFatal,
        StringUtility::printToString(
            "Fatal error occured while writing the checksum to the file '%s'", path.c_str()),
        "");
    return 0;
  }
}

// Builds the text that is hashed to detect change: the basic and detailed metadata without the
// ignored names, which are removed from a raster's Info, from the raster itself and from its
// process steps. False means that no checksum can be formed, and RegenerateTile then treats the
// image as changed.
bool DerivedTile::ReduceMetadata(const std::string& metadata, std::string& reduced) {
  try {
    reduced.clear();
    NameValueMap basic;
    NameValueMap detailed;
    (void)basic.LoadXml(metadata, "//Veldra/Client/ImageMetadata/Basic");
    (void)detailed.LoadXml(metadata, "//Veldra/Client/ImageMetadata/Detailed");
    // These entries are blanked, not removed. The keys are thus present in the result whether or
    // not the service sent them, and their values cannot alter the checksum.
    for (const char* key : {"ProcessMetadataAvailable", "RasterFootprintsAvailable",
                            "RasterInfoAvailable", "RasterMetadataAvailable"}) {
      detailed[key] = "";
    }
    if (metadata.empty()) return true;
    XmlHelper xml;
    if (!xml.LoadXml(metadata)) {
      status.Append(xml.GetStatus());
      status.Prepend(kTileInvalidMetadata, "Invalid metadata xml", "");
      return false;
    }
    const std::string rastersPath = "//Veldra/Client/ImageMetadata/Detailed/Rasters";
    const int32_t count = xml.CountChildren(rastersPath);
    // A negative count is treated as an error, while zero is valid and leads to an empty "Rasters"
    // entry.
    if (count < 0) {
      status.Prepend(kTileWrongChildCount,
                     "Invalid number of children for the xpath " + rastersPath, "");
      return false;
    }
    std::string rasters;
    for (int32_t i = 0; i < count; ++i) {
      if (!xml.SelectNode(
              StringUtility::printToString("%s/*[%lu]", "//Rasters", static_cast<unsigned long>(i)),
              0)) {
        continue;
      }
      NameValueMap raster;
      if (raster.LoadXml(xml.GetNodeXml(), "") == 0) continue;
      // The value is wrapped in a root element because it is the element's content, which need not
      // be a well-formed document by itself.
      NameValueMap info;
      (void)info.LoadXml("<Info>" + raster.GetValue("Info") + "</Info>", "");
      for (const std::string& name : ignored_) (void)info.Remove(name);
      raster["Info"] = info.ToXmlString("");
      // This must follow the assignment to "Info" above. The other way round, an ignored "Info"
      // would be removed and then created again.
      for (const std::string& name : ignored_) (void)raster.Remove(name);
      std::string processes;
      XmlHelper process;
      if (process.LoadXml("<ProcessMetadata>" + raster.GetValue("ProcessMetadata") +
                          "</ProcessMetadata>")) {
        const int32_t n = process.CountChildren("//ProcessMetadata");
        for (int32_t k = 0; k < n; ++k) {
          if (!process.SelectNode(StringUtility::printToString("//ProcessMetadata/*[%lu]",
                                                               static_cast<unsigned long>(k)),
                                  0)) {
            continue;
          }
          NameValueMap step;
          if (step.LoadXml(process.GetNodeXml(), "") == 0) continue;
          for (const std::string& name : ignored_) (void)step.Remove(name);
          // Each step is written out again under the name "Process", so the element name it had
          // does not enter the checksum.
          processes += step.ToXmlString("Process");
        }
      }
      // The test keeps an ignored "ProcessMetadata" out: the assignment would otherwise add the
      // key again after its removal.
      if (raster.Exists("ProcessMetadata") != 0) {
        raster["ProcessMetadata"] = "<ProcessMetadata>" + processes + "</ProcessMetadata>";
      }
      rasters += raster.ToXmlString("Raster");
    }
    // Replaces the rasters loaded with the detailed metadata by the filtered ones; without this
    // the ignored names would still be hashed.
    detailed["Rasters"] = rasters;
    reduced = "<Veldra><Client><ImageMetadata>" + basic.ToXmlString("Basic") +
              detailed.ToXmlString("Detailed") + "</ImageMetadata></Client></Veldra>";
    return true;
  } catch (...) {
    status.Append(kTileFatal, "Fatal error occured while getting modified metadata", "");
    return false;
  }
}

// Works in two passes. GenerateTile has already applied "SimulateMosaic" as "True", so the first
// write makes the service produce metadata for the comparison. Only if the checksum differs, the
// image is missing or force is set does the second pass switch the simulation off and write again.
int DerivedTile::RegenerateTile(const std::string& request, const std::string& path, bool force,
                                const std::string& storedChecksum) {
  try {
    status.Clear("Derivo.DerivedTile.RegenerateTile");
    if (WriteImage(request, path) == 0) return 0;
    // Drops the messages of the successful first pass, so that the status describes the comparison
    // and the final write. A failed first pass returns before this and keeps its reasons.
    status.Clear("Derivo.DerivedTile.RegenerateTile");
    if (service_ == nullptr) return 0;
    Com::BSTR metadata;
    (void)service_->GetImageMetadata("MosaicLine", &metadata);
    // Starts as true so that metadata which cannot be reduced or hashed leads to a new image
    // instead of silently keeping the old one.
    bool changed = true;
    std::string newChecksum;
    std::string reduced;
    uint8_t* digest = nullptr;
    uint32_t length = 0;
    if (ReduceMetadata(metadata, reduced) && ComputeMetadataHash(reduced, &digest, &length) != 0) {
      const std::string checksum = ChecksumText(digest, length);
      QUARLO::Veldra::GeneralUtilityLib::FreeMD5(&digest);
      if (checksum == storedChecksum) {
        changed = false;
      } else {
        status.Prepend(0, "The generated checksum does not match the checksum in the file", "");
        // Filled only when a checksum was computed and differs, for example when none was stored.
        // If it stays empty, the second pass still writes the image but leaves the checksum file
        // alone.
        newChecksum = checksum;
      }
    }
    QUARLO::Veldra::GeneralUtilityLib::FreeMD5(&digest);
    // The existence test looks at the final path, not the staged one. A matching checksum is no
    // reason to stop when the published image has gone.
    if (FileExists(path) && !changed && !force) return 1;
    // The checksum file is written only once the image it describes is on disk: a checksum
    // stored ahead of a failed write would make later runs keep the old image for good.
    const std::string checksumPath = ReplaceFileExtension(WrittenPath(path), "DIInfo");
    clientProperties_["SimulateMosaic"] = "False";
    const std::string document =
        "<Veldra>" + clientProperties_.ToXmlString("ImageServiceProperties") + "</Veldra>";
    // The order matters: the service must have taken over the changed property before the writer
    // asks it for the image again.
    if (ApplyServiceProperties(document) == 0 || WriteImage(request, path) == 0) {
      if (!newChecksum.empty()) RemoveFile(checksumPath);
      return 0;
    }
    // The result is not passed on: the image is already written, so a checksum file that could not
    // be stored does not turn it into a failure.
    if (!newChecksum.empty()) (void)WriteChecksumFile(checksumPath, newChecksum, metadata);
    return 1;
  } catch (...) {
    status.Prepend(kTileFatal, "Fatal error occured while generating metadata and checksum", "");
    return 0;
  }
}

// Setting the document and applying it are separate calls. A failed call returns 0 without a
// message, whereas a refusal reported through the flag adds the service's own status and the
// service name.
int DerivedTile::ApplyServiceProperties(const std::string& document) {
  try {
    if (service_ == nullptr) return 0;
    if (Com::Failed(service_->put_serviceProperties(document))) return 0;
    Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
    if (Com::Failed(service_->ApplyServiceProperties(&ok))) return 0;
    if (ok != Com::VARIANT_FALSE) return 1;
    Com::BSTR text;
    const Com::HRESULT code = service_->get_Status(&text);
    AppendOutsideStatus(status, code, text);
    status.Prepend(kTilePropertiesNotApplied,
                   StringUtility::printToString(
                       "Could not get image by extent for the service '%s'. The merge operation "
                       "has failed. The derived image obtained might be incorrect.",
                       serviceName_.c_str()),
                   "");
    return 0;
  } catch (...) {
    status.Prepend(kTileFatal, "Fatal error occured while setting client properties", "");
    return 0;
  }
}

// Prepares one item: loads its derivation process, opens the service named there and lets
// GenerateTile do the rest. The raster properties must be set beforehand, and a client object too
// unless the named service is already open.
int DerivedTile::GenerateDerivedTile(int /*unused*/, bool useRasterProperties) {
  try {
    status.Clear(kTileGenerateSource);
    const std::string process = rasterProperties_.GetValue("RasterItem/DerivationProcess");
    if (derivation_.LoadXml(process, "//DerivationProcess/Veldra") == 0) {
      status.Prepend(
          kTileDerivationMissing,
          StringUtility::printToString("Derivation info not loaded for '%s'",
                                       rasterProperties_.GetValue("RasterItem/Source").c_str()),
          "");
      return 0;
    }
    // Emptied first so that nothing set for the previous tile, such as its simulation switch or
    // lock id, carries over. If no properties load, the service name is empty and LoadService
    // refuses it.
    clientProperties_.Clear();
    (void)clientProperties_.LoadXml(process, "//ImageServiceProperties");
    serviceName_ = clientProperties_.GetValue("ServiceName");
    if (!LoadService(serviceName_)) {
      status.Prepend(
          kTileServiceNotLoaded,
          StringUtility::printToString("Could not load image service '%s'", serviceName_.c_str()),
          "");
      return 0;
    }
    derivedRaster_.Clear();
    // Without this the map stays empty, which turns off regeneration by checksum and leaves out
    // the raster's own "Srs" and "RasterId".
    if (useRasterProperties) (void)derivedRaster_.LoadXml(process, "//RasterProperties");
    return GenerateTile() ? 1 : 0;
  } catch (...) {
    status.Prepend(kTileFatal,
                   "Unknown fatal error occured while generating tile. Failed to get image for the "
                   "requested Aoi",
                   "");
    return 0;
  }
}

bool DerivedTile::LoadService(const std::string& name) {
  // Reuse needs a recorded name, which is set only for a service opened here. Consecutive items of
  // one service thus share a connection and an initialised writer.
  if (service_ != nullptr && !openedServiceName_.empty() &&
      StringUtility::isEqualString(name, openedServiceName_, true)) {
    status.Append(kTileServiceAlreadyLoaded,
                  StringUtility::printToString("Image service '%s' already loaded.", name.c_str()),
                  "", "");
    return true;
  }
  if (!client_ || name.empty()) {
    status.Append(kTileServiceNotOpened,
                  StringUtility::printToString("Could not open Image service '%s'", name.c_str()),
                  "", "");
    return false;
  }
  IQvxImageService* opened = nullptr;
  (void)client_->OpenImageService(name, "", &opened);
  // The result code of the call is not used; a null pointer is what marks failure. Since the old
  // service is closed only after this point, a failed open leaves it in place.
  if (opened == nullptr) {
    Com::BSTR text;
    const Com::HRESULT code = client_->get_Status(&text);
    AppendOutsideStatus(status, code, text);
    status.Append(kTileServiceNotOpened,
                  StringUtility::printToString("Could not open Image service '%s'", name.c_str()),
                  "", "");
    return false;
  }
  // The tile owns what it opened; a service held before is closed first.
  (void)Close();
  // Both assignments must come after Close, which resets the service pointer and the recorded
  // name.
  HoldService(opened);
  openedServiceName_ = name;
  return true;
}

// Completes the client properties and applies them, builds the request, checks the path and
// creates the folder, then writes directly or through RegenerateTile. The properties go first
// because the writer reads from the service as it is then configured.
bool DerivedTile::GenerateTile() {
  try {
    const bool regenerate =
        StringUtility::toBoolean(derivedRaster_.GetValue("RegenerateIfModified"), false);
    // The client properties that steer the service for this image.
    NameValueMap& p = clientProperties_;
    p["UnrestrictedApplication"] = "True";
    // A default only: a value given by the derivation process is kept, unlike the properties
    // around it that are overwritten.
    if (p.Exists("SkipServiceProcess") == 0) p["SkipServiceProcess"] = "True";
    const std::string groupSrs = rasterGroupProperties_.GetValue("Srs");
    if (!groupSrs.empty()) p["Srs"] = groupSrs;
    const std::string rasterSrs = derivedRaster_.GetValue("Srs");
    // The raster's value wins over the group's, and the group's over that of the derivation
    // process. It is wrapped here, while the group's value is used as it stands.
    if (!rasterSrs.empty()) p["Srs"] = "<Srs><Prj>" + rasterSrs + "</Prj></Srs>";
    p["ServiceName"] = serviceName_;
    const std::string application = QUARLO::Veldra::GeneralUtilityLib::GetExecutableName();
    p["ApplicationName"] = application;
    p["ApplicationKey"] = QUARLO::Veldra::ClientLib::ApplicationKeyFor(application);
    // The lock names the raster as "<group id>.<raster id>"; "LockImageID" of the derivation
    // process is the same key as "LockImageId".
    const std::string group = p.GetValue("LockImageId");
    const std::string rasterId = derivedRaster_.GetValue("RasterId");
    // With group "12" and raster "34" the result is "12.34"; if one is empty, the other stands
    // alone without a dot. The result replaces the group id under the same key, which works
    // because GenerateDerivedTile loads the properties afresh for each tile.
    p["LockImageId"] = group.empty() ? rasterId : rasterId.empty() ? group : group + "." + rasterId;
    p["MosaicMethod"] = "LockRaster";
    // Must be set before the properties are applied below, since RegenerateTile counts on its
    // first pass being a simulation.
    if (regenerate) p["SimulateMosaic"] = "True";
    p["EnablePooling"] = "True";
    p["CompressionMethod"] = "None";
    if (ApplyServiceProperties("<Veldra>" + p.ToXmlString("ImageServiceProperties") +
                               "</Veldra>") == 0) {
      status.Prepend(kTileNotGenerated, "Could not generate tile", "");
      return false;
    }

    // The request: size, tiles and quality from the item's format information; the extent from
    // there too, else from the derivation process (where the item definitions keep it).
    NameValueMap format;
    (void)format.LoadXml(rasterProperties_.GetValue("RasterItem/FormatInfo"), "//FormatInfo");
    NameValueMap request;
    for (const char* key :
         {"NCols", "NRows", "TileWidth", "TileHeight", "TileSize", "CompressionQuality"}) {
      // Keys missing from the format information are left out of the request instead of being sent
      // empty.
      if (format.Exists(key) != 0) request[key] = format.GetValue(key);
    }
    for (const char* key : {"XMin", "YMin", "XMax", "YMax"}) {
      // Each bound is looked up separately, so XMin may come from the format information and XMax
      // from the derivation process. A bound found nowhere is passed on as an empty value.
      request[key] = FirstOf(key, {&format, &derivedRaster_, &derivation_});
    }
    const std::string source = rasterProperties_.GetValue("RasterItem/Source");
    request["FormatName"] = rasterProperties_.GetValue("RasterItem/FormatName");
    request["Source"] = source;
    // The output path comes from the item's definition: it must be a full path that does not
    // step out of the folder it names.
    if (!IsSafeOutputPath(source) || QUARLO::Veldra::GeneralUtilityLib::IsRelativePath(source)) {
      status.Prepend(
          kTileNotGenerated,
          StringUtility::printToString("The output path '%s' of the derived image is not allowed.",
                                       source.c_str()),
          "");
      status.Prepend(kTileNotGenerated, "Could not generate tile", "");
      return false;
    }
    const std::string folder = StringUtility::getFolder(source);
    // An existing image or folder makes creation unnecessary, and a path without a folder part has
    // nothing to create.
    if (!FileExists(source) && !folder.empty() && !FileExists(folder) &&
        !QUARLO::Veldra::GeneralUtilityLib::CreateDirectoryTree(folder)) {
      status.Prepend(
          kTileNotGenerated,
          StringUtility::printToString("Could not create directory for '%s'", source.c_str()), "");
      status.Prepend(kTileNotGenerated, "Could not generate tile", "");
      return false;
    }
    const std::string text = DerivedRaster::BuildImageRequest(request, NameValueMap());
    int written = 0;
    if (regenerate) {
      const std::string checksumPath = ReplaceFileExtension(source, "DIInfo");
      std::string stored;
      // The checksum is read beside the final image, since that is the one to compare with, not
      // beside a staged file. Without a checksum file the stored value stays empty.
      if (FileExists(checksumPath)) (void)ReadChecksum(checksumPath, stored);
      written = RegenerateTile(text, source, false, stored);
    } else {
      written = WriteImage(text, source);
    }
    if (written == 0) {
      status.Prepend(kTileNotGenerated, "Could not generate tile", "");
      return false;
    }
    return true;
  } catch (...) {
    status.Prepend(kTileFatal,
                   "Unknown fatal error occured while generating tile. Failed to get image for the "
                   "requested Aoi",
                   "");
    return false;
  }
}

}  // namespace Editora::Derivo
