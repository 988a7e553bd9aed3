/*
 * Talks to a provider over RPC: opens a session, sets an area, has it extracted, and streams the
 * pixels back in blocks. A call's parameters are a vector that the provider's answers come back
 * in, so results are read from the same positions after the call. The session calls share
 * sessionId_, which OpenSession fills and CloseSession clears, and Guarded turns exceptions into
 * false, a message and rpcFailure_. FetchImage shows the order the calls need, and ListRasterItems
 * uses the same steps to ask for metadata instead of pixels.
 */
#include "tools/veldra-client/provider_client.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include "platform/rpc/rpc_status.h"
#include "utility/status.h"
#include "utility/string_utils.h"
#include "utility/xml_helper.h"
#include "wirecontracts/service_provider_interface.h"

namespace QUARLO::Veldra::Client {

namespace {

namespace Rpc = Platform::Rpc;
namespace Sp = ServiceProviderCore;
using Rpc::RpcValue;

// Filler that gives the status parameter its full length; the provider's text comes back in its
// place. ExtractAoi relies on the letter 'A' to recognise a status that was not written.
RpcValue StatusString() { return RpcValue::Text(std::string(kStatusCapacity, 'A')); }

// The provider's status string as readable text.
std::string StatusText(const std::string& statusXml, const std::string& fallback) {
  // Three outcomes: no text gives the fallback, a status that parses and has items gives its
  // readable form, and anything else is passed on as it came.
  if (statusXml.empty()) return fallback;
  GeneralUtilityLib::Status status;
  if (status.Append(statusXml) && !status.items.empty()) return status.ToTextString();
  return statusXml;
}

// Callers may pass null when they do not want the reason.
void SetError(std::string* error, const std::string& text) {
  if (error != nullptr) *error = text;
}

// Runs a call; an RPC failure becomes false with its reason, and its status in *failure (0 when
// the call was answered).
template <typename Call>
bool Guarded(std::string* error, Platform::Rpc::RpcStatus* failure, Call&& call) {
  *failure = Platform::Rpc::kRpcOk;
  // The status was set to kRpcOk beforehand, so a call that the provider answers with a refusal
  // returns false with kRpcOk. That is how a caller tells a refusal from a broken connection.
  try {
    return call();
  } catch (const Platform::Rpc::RpcException& e) {
    *failure = e.Status();
    SetError(error, std::string("RPC call failed: ") + e.what());
    return false;
  } catch (const std::exception& e) {
    // Other exceptions, such as a failed allocation, are reported in the same words but leave
    // *failure at kRpcOk.
    SetError(error, std::string("RPC call failed: ") + e.what());
    return false;
  }
}

}  // namespace

// Returns false without touching the layout when the text is empty or is not XML. Missing numbers
// become 0, so a true result does not mean that there is an image; GetStreamingProperties checks
// imageSize for that.
bool ParseStreamingProperties(const std::string& xml, ImageLayout* layout) {
  GeneralUtilityLib::XmlHelper document;
  if (xml.empty() || !document.LoadXml(xml)) return false;
  GeneralUtilityLib::PropertyLookUp p =
      GeneralUtilityLib::ReadNodesToPropertyLookUp(document, "//Veldra/Client/*");
  layout->columns = p.getULong("Columns", 0);
  layout->rows = p.getULong("Rows", 0);
  layout->bands = p.getULong("Bands", 0);
  layout->bitsPerBand = p.getULong("BitsPerBand", 0);
  layout->dataType = p.getString("DataType");
  layout->imageSize = p.getULong("ImageSize", 0);
  layout->xMin = p.getDouble("XMin", 0);
  layout->yMin = p.getDouble("YMin", 0);
  layout->xMax = p.getDouble("XMax", 0);
  layout->yMax = p.getDouble("YMax", 0);
  layout->srs = p.getString("Srs");
  // Presence is judged from the text and not from the number, because 0 is a valid no-data value:
  // "0" gives hasNoData true with noData 0.
  layout->hasNoData = !p.getString("NoData").empty();
  layout->noData = p.getDouble("NoData", 0);
  return true;
}

// Gets the rasters from the metadata of a small extraction, as the image itself is never streamed.
// The service information gives the extent and base pixel size, the extraction runs over the whole
// extent, and the "Full" metadata then lists the rasters used. Items are appended, so a list that
// already has some keeps them. The session stays open on return, for the caller or the client's
// destructor to close.
bool ListRasterItems(ProviderClient& client, const std::string& serviceName, RasterItemList* list,
                     std::string* error) {
  using GeneralUtilityLib::StringUtility;
  const std::string session =
      "<Veldra><Client><SessionInfo><ApplicationName>veldra-client</ApplicationName>"
      "</SessionInfo></Client></Veldra>";
  std::string info;
  if (!client.OpenSession(serviceName, session, error) || !client.GetImageServiceInfo(&info, error))
    return false;
  GeneralUtilityLib::XmlHelper service;
  if (!service.LoadXml(info)) {
    SetError(error, "the service information does not read");
    return false;
  }
  // Text that is not a number counts as 0, which the check of extent and pixel size below then
  // rejects.
  const auto number = [&](GeneralUtilityLib::XmlHelper& document, const std::string& path) {
    return StringUtility::toDouble(document.SelectNodeText(path), 0.0);
  };
  const double xMin = number(service, "//XMin"), yMin = number(service, "//YMin");
  const double xMax = number(service, "//XMax"), yMax = number(service, "//YMax");
  const double base = number(service, "//PixelSizeX");
  list->bands = static_cast<uint32_t>(number(service, "//Bands"));
  list->dataType = service.SelectNodeText("//DataType");
  // Written as negated comparisons so that a NaN is refused too, since every comparison with NaN
  // is false.
  if (!(xMax > xMin) || !(yMax > yMin) || !(base > 0)) {
    SetError(error, "the service gives no extent or pixel size");
    return false;
  }
  // A small image of the whole extent whose rasters are chosen as at the base pixel size.
  const double side = std::max(xMax - xMin, yMax - yMin) / 256;
  // The longer side gets about 256 pixels and the shorter one keeps the proportion. An extent of
  // 1000 by 500 gives a side of 3.90625, so 256 columns and 128 rows. The lower limit of 1 keeps a
  // very thin extent from ending up with no pixels.
  const auto columns = static_cast<uint32_t>(std::max(1.0, std::ceil((xMax - xMin) / side)));
  const auto rows = static_cast<uint32_t>(std::max(1.0, std::ceil((yMax - yMin) / side)));
  // Seventeen significant digits are enough for a double to be read back as exactly the same
  // value.
  const std::string properties =
      "<ImageServiceProperties><MosaicMethod>Northwest</MosaicMethod>"
      "<SearchPixelSizes>" +
      StringUtility::printToString("%.17g", base) + "</SearchPixelSizes></ImageServiceProperties>";
  std::string metadata;
  // The area is laid out from the top-left corner in whole pixels, so that pixels stay square.
  // With an extent of 1000 by 501 the 129 rows cover 503.90625, and the area reaches 2.90625 below
  // the extent. The operators stop at the first failure, and the metadata has to be fetched before
  // DoneWithImage.
  if (!client.SetClientProperties(properties, error) ||
      !client.SetAoi(xMin, yMax - rows * side, xMin + columns * side, yMax, columns, rows, error) ||
      !client.ExtractAoi(error) || !client.GetImageMetadata("Full", &metadata, error)) {
    return false;
  }
  (void)client.DoneWithImage(error);
  GeneralUtilityLib::XmlHelper rasters;
  if (!rasters.LoadXml(metadata)) {
    SetError(error, "the image metadata does not read");
    return false;
  }
  const int32_t count = rasters.CountNodes("//Rasters/Raster");
  // Positions in these paths start at 0, as in ListServices, whereas standard XPath counts from 1.
  for (int32_t i = 0; i < count; ++i) {
    const std::string at = "//Rasters/Raster[" + std::to_string(i) + "]";
    RasterItemInfo item;
    item.id = rasters.SelectNodeText(at + "/Info/RasterId");
    item.name = rasters.SelectNodeText(at + "/Name");
    item.source = rasters.SelectNodeText(at + "/Info/Source");
    item.minPixelSize = rasters.SelectNodeText(at + "/Metadata/MinPixelSize");
    item.maxPixelSize = rasters.SelectNodeText(at + "/Metadata/MaxPixelSize");
    // "x y,x y,...;x y,..."
    bool first = true;
    const std::string footprint = rasters.SelectNodeText(at + "/Footprint");
    // All rings go into one bounding box. For "0 0,10 0,10 5;2 2,3 3" the box is 0 to 10 by 0 to
    // 5, and the second ring changes nothing.
    for (const std::string& ring : StringUtility::tokenize(footprint, -1, ";")) {
      for (const std::string& point : StringUtility::tokenize(ring, -1, ",")) {
        const size_t blank = point.find(' ');
        if (blank == std::string::npos) continue;
        const double x = StringUtility::toDouble(point.substr(0, blank), NAN);
        const double y = StringUtility::toDouble(point.substr(blank + 1), NAN);
        // Points without a blank or with a part that is not a finite number are skipped, so one
        // bad point does not spoil the box. NAN as the default is what makes unreadable text show
        // up here.
        if (!std::isfinite(x) || !std::isfinite(y)) continue;
        // The first usable point sets both ends of each range. Starting from zeros instead would
        // pull the origin into every box.
        if (first) item.xMin = item.xMax = x, item.yMin = item.yMax = y;
        item.xMin = std::min(item.xMin, x), item.xMax = std::max(item.xMax, x);
        item.yMin = std::min(item.yMin, y), item.yMax = std::max(item.yMax, y);
        first = false;
      }
    }
    // A raster without an id is left out of the list, whatever else it has.
    if (!item.id.empty()) list->items.push_back(item);
  }
  return true;
}

ProviderClient::ProviderClient(const std::string& host, const std::string& port)
    : binding_(std::make_shared<Rpc::RpcBinding>("ncacn_ip_tcp", host, port, std::nullopt)) {}

// Closes a session the caller left open. There is nobody to report a failure to, and Guarded keeps
// the exceptions it catches from leaving the destructor.
ProviderClient::~ProviderClient() {
  if (!sessionId_.empty()) {
    std::string ignored;
    (void)CloseSession(&ignored);
  }
}

bool ProviderClient::Ping(std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    std::vector<RpcValue> params;
    // The result works as a yes or no here and in most calls of this class: 0 means refused. The
    // buffer-filling calls are the exception, where 0 means success.
    const RpcValue r = Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), Sp::kRpcPing, params);
    if (r.number == 0) SetError(error, "the provider answered false");
    return r.number != 0;
  });
}

bool ProviderClient::OpenSession(const std::string& serviceName, const std::string& sessionInfo,
                                 std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    // The third value is room for the session id and the fourth for the status; both are
    // overwritten by the answer.
    std::vector<RpcValue> params{RpcValue::Text(sessionInfo), RpcValue::Text(serviceName),
                                 RpcValue::Text(std::string(99, 'A')), StatusString()};
    const RpcValue r =
        Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), Sp::kRpcOpenServiceSession, params);
    if (r.number == 0) {
      SetError(error, StatusText(params[3].text, "the session was refused"));
      return false;
    }
    // Stored only after the provider has accepted, so a refused or failed call leaves the earlier
    // id unchanged.
    sessionId_ = params[2].text;
    return true;
  });
}

bool ProviderClient::SetClientProperties(const std::string& propertiesXml, std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    std::vector<RpcValue> params{RpcValue::Text(sessionId_), RpcValue::Text(propertiesXml),
                                 StatusString()};
    const RpcValue r =
        Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), Sp::kRpcSetClientProperties, params);
    if (r.number == 0) SetError(error, StatusText(params[2].text, "the properties were refused"));
    return r.number != 0;
  });
}

bool ProviderClient::SetAoi(double xmin, double ymin, double xmax, double ymax, uint32_t columns,
                            uint32_t rows, std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    // The order is fixed by the procedure: the lower corner, the upper corner, then the size in
    // pixels. The status is last, at index 8, where the error text is read from.
    std::vector<RpcValue> params{RpcValue::Text(sessionId_),
                                 RpcValue::Double(xmin),
                                 RpcValue::Double(ymin),
                                 RpcValue::Double(xmax),
                                 RpcValue::Double(ymax),
                                 RpcValue::Long(static_cast<int32_t>(columns)),
                                 RpcValue::Long(static_cast<int32_t>(rows)),
                                 RpcValue::Text(""),
                                 StatusString()};
    const RpcValue r = Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), Sp::kRpcSetAOI, params);
    if (r.number == 0) SetError(error, StatusText(params[8].text, "the area was refused"));
    return r.number != 0;
  });
}

// On success the status parameter can still carry remarks, which go to *notices when the caller
// asks for them. On failure *notices is left alone and the text goes to the error.
bool ProviderClient::ExtractAoi(std::string* error, std::string* notices) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    std::vector<RpcValue> params{RpcValue::Text(sessionId_), StatusString()};
    const RpcValue r =
        Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), Sp::kRpcExtractAOI, params);
    if (r.number == 0) SetError(error, StatusText(params[1].text, "the extraction failed"));
    if (r.number != 0 && notices != nullptr) {
      // A status that is empty or still nothing but the 'A' filler was not written, so it counts
      // as no notices. Without this test the caller would be shown the filler.
      const std::string& text = params[1].text;
      *notices =
          text.find_first_not_of('A') == std::string::npos ? std::string() : StatusText(text, "");
    }
    return r.number != 0;
  });
}

// Fetches a text of unknown length in at most two rounds. The result is 0 when the buffer was
// large enough, negative on refusal, and otherwise the size needed. If 64 KiB is too small and the
// provider answers 100000, the second round offers 100000. If that is too small as well, because
// the text has grown meanwhile, the call gives up instead of looping on.
bool ProviderClient::AskSessionText(uint16_t procedure, const std::string* text, const char* what,
                                    std::string* answer, std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    int32_t size = 64 * 1024;
    for (int round = 0; round < 2; ++round) {
      // The session, the text asked about (for the procedures that take one), the buffer's size,
      // the buffer and the status.
      std::vector<RpcValue> params{RpcValue::Text(sessionId_)};
      if (text != nullptr) params.push_back(RpcValue::Text(*text));
      params.insert(params.end(), {RpcValue::Long(size), RpcValue::Bytes({}), StatusString()});
      // Counted from the end because the optional text shifts the positions: the buffer is at 3
      // and the status at 4 with it, at 2 and 3 without it.
      const size_t buffer = params.size() - 2, status = params.size() - 1;
      const RpcValue r = Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), procedure, params);
      if (r.number == 0) {
        const std::vector<uint8_t>& bytes = params[buffer].bytes;
        // The text ends at the first zero byte; a buffer without one is taken whole.
        answer->assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
        return true;
      }
      if (r.number < 0) {
        SetError(error,
                 StatusText(params[status].text, std::string("the provider has no ") + what));
        return false;
      }
      size = r.number;
    }
    SetError(error, std::string("the ") + what + " kept growing");
    return false;
  });
}

bool ProviderClient::GetImageMetadata(const std::string& level, std::string* metadata,
                                      std::string* error) {
  return AskSessionText(Sp::kRpcGetImageMetadata, &level, "image metadata", metadata, error);
}

bool ProviderClient::GetServiceMetadata(std::string* metadata, std::string* error) {
  const std::string none;
  // Passes a pointer to an empty text, not nullptr, since nullptr would leave the parameter out
  // and the call would have one too few.
  return AskSessionText(Sp::kRpcGetServiceMetadata, &none, "service metadata", metadata, error);
}

bool ProviderClient::GetImageServiceInfo(std::string* info, std::string* error) {
  // This procedure takes no text besides the session, so nullptr drops that parameter.
  return AskSessionText(Sp::kRpcGetImageServiceInfo, nullptr, "service information", info, error);
}

bool ProviderClient::GetStreamingProperties(ImageLayout* layout, std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    std::vector<RpcValue> params{RpcValue::Text(sessionId_),
                                 RpcValue::Text(std::string(kStatusCapacity, 'A')), StatusString()};
    const RpcValue r = Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(),
                                    Sp::kRpcGetStreamingProperties, params);
    // The properties are parsed only when the call succeeded, so a refusal leaves the layout as it
    // was.
    if (r.number == 0 || !ParseStreamingProperties(params[1].text, layout)) {
      SetError(error, "no streaming properties: " + params[1].text);
      return false;
    }
    // Stopping here matters because StreamImage with a size of 0 would make no call and return
    // true with an empty image.
    if (layout->imageSize == 0) {
      SetError(error, "the provider has no image for the session");
      return false;
    }
    return true;
  });
}

// Fills the image round by round, with up to 16 blocks a round. Here position marks the end of the
// part that is complete without gaps, and a round always starts from it. On failure the image
// keeps its full size with only some of its bytes filled in, so its contents count only when true
// is returned.
bool ProviderClient::StreamImage(const ImageLayout& layout, uint32_t blockSize,
                                 std::vector<uint8_t>* image, std::string* error) {
  // Small blocks are asked for a few at once (the provider may serve them in any order), so that
  // the provider sends one while the next is asked for; the image is asked for in rounds of them.
  // Blocks of half a MiB and more are asked for one at a time: sending one keeps the connection
  // busy for many round trips, and a second request waiting beside it only has the provider run
  // it on another thread that then waits for the connection (one client's 3 MiB image in 1 MiB
  // blocks: 610-690 us instead of 760-900 us with both programs on the same two processors).
  constexpr size_t kBlocksARound = 16;
  constexpr uint64_t kBytesAskedAtOnce = 512 * 1024;
  // Blocks of 128 KiB give 4 at once, 256 KiB give 2, and 1 MiB gives 0, which is raised to 1.
  // Smaller blocks stay at 4. The inner maximum prevents a division by zero.
  const size_t askedAtOnce = static_cast<size_t>(
      std::clamp<uint64_t>(kBytesAskedAtOnce / std::max<uint32_t>(blockSize, 1), 1, 4));
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    // Sized once, before any request, because the requests hold spans into this storage and a
    // later resize could move it.
    image->resize(layout.imageSize);
    std::vector<std::vector<RpcValue>> calls;
    uint64_t position = 0;
    while (position < layout.imageSize) {
      calls.clear();
      for (uint64_t at = position; at < layout.imageSize && calls.size() < kBlocksARound;) {
        // The last block is cut to what is left. An image of 1000000 bytes in blocks of 65536
        // takes 15 full blocks and one of 16960.
        const uint32_t want =
            static_cast<uint32_t>(std::min<uint64_t>(blockSize, layout.imageSize - at));
        calls.push_back({RpcValue::Text(sessionId_), RpcValue::Long(static_cast<int32_t>(want)),
                         RpcValue::Bytes({}), RpcValue::Long(static_cast<int32_t>(at)),
                         RpcValue::Long(static_cast<int32_t>(want)), StatusString()});
        // The block lands straight in the image.
        calls.back()[2].into = std::span<uint8_t>(image->data() + at, want);
        at += want;
      }
      const std::vector<RpcValue> results = binding_->CallEach(
          Sp::ServiceProviderRpcSpec(), Sp::kRpcStreamImageBuffer, calls, askedAtOnce);
      // Results are gone through in the order of the requests, whichever was served first, so
      // position only moves over bytes that have arrived.
      for (size_t i = 0; i < calls.size(); ++i) {
        std::vector<RpcValue>& params = calls[i];
        if (results[i].number == 0) {
          SetError(error, StatusText(params[5].text, "streaming the image failed"));
          return false;
        }
        const auto want = static_cast<size_t>(params[4].number);
        const std::vector<uint8_t>& block = params[2].bytes;
        // When the block went straight into the image, bytes stays empty and capacity gives its
        // length. The limit of want keeps position inside the area that was asked for.
        size_t take = std::min<size_t>(want, params[2].capacity);
        if (!block.empty()) {  // a block larger than asked for did not fit the image
          take = std::min<size_t>(want, block.size());
          // Here position equals this request's own offset, because the loop ends as soon as an
          // earlier block falls short.
          std::copy_n(block.begin(), take, image->begin() + static_cast<std::ptrdiff_t>(position));
        }
        // A round that moved position by nothing would be repeated for ever, so an empty block is
        // an error. A blockSize of 0 ends here too.
        if (take == 0) {
          SetError(error, "the provider sent an empty block");
          return false;
        }
        position += take;
        // The later blocks of the round were asked for at offsets that assume full blocks, so they
        // would leave a gap. With blocks of 65536, a second block of only 1000 bytes puts position
        // at 66536, and the next round starts there and fetches the rest anew.
        if (take < want) break;  // the rest is asked for again from where this block ended
      }
    }
    return true;
  });
}

bool ProviderClient::DoneWithImage(std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    std::vector<RpcValue> params{RpcValue::Text(sessionId_), StatusString()};
    const RpcValue r =
        Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), Sp::kRpcDoneWithImage, params);
    if (r.number == 0) SetError(error, StatusText(params[1].text, "DoneWithImage failed"));
    return r.number != 0;
  });
}

bool ProviderClient::CloseSession(std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    std::vector<RpcValue> params{RpcValue::Text(sessionId_), StatusString()};
    // Cleared before the call, while params already holds the id. A close that fails is therefore
    // not tried again by the destructor.
    sessionId_.clear();
    const RpcValue r =
        Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), Sp::kRpcCloseSession, params);
    if (r.number == 0) SetError(error, StatusText(params[1].text, "closing the session failed"));
    return r.number != 0;
  });
}

// The same exchange in two rounds as in AskSessionText, with the same meaning of the result, but
// without a session id, so it works before any session is open.
bool ProviderClient::GetProviderInfo(const std::string& level, std::string* info,
                                     std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    int32_t size = 4096;
    for (int round = 0; round < 2; ++round) {
      std::vector<RpcValue> params{RpcValue::Text(level), RpcValue::Long(size), RpcValue::Bytes({}),
                                   StatusString()};
      const RpcValue r =
          Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), Sp::kRpcGetProviderInfo, params);
      if (r.number == 0) {
        const std::vector<uint8_t>& bytes = params[2].bytes;
        info->assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), uint8_t{0}));
        return true;
      }
      if (r.number < 0) {
        SetError(error, StatusText(params[3].text, "the provider has no information"));
        return false;
      }
      size = r.number;
    }
    SetError(error, "the provider's information kept growing");
    return false;
  });
}

// Reads the service names from the provider's detailed information, which needs no session. The
// names are cleared only once that information has been read, so a failure before then leaves the
// caller's list as it was.
bool ProviderClient::ListServices(std::vector<std::string>* names, std::string* error) {
  std::string info;
  if (!GetProviderInfo("detailed", &info, error)) return false;
  GeneralUtilityLib::XmlHelper xml;
  if (!xml.LoadXml(info)) {
    SetError(error, "the provider's information is not readable");
    return false;
  }
  names->clear();
  const int32_t count = xml.CountChildren("//Services");
  for (int32_t i = 0; i < count; ++i) {
    // An entry without Names is passed over and does not fail the whole list.
    if (!xml.SelectNode(
            GeneralUtilityLib::StringUtility::printToString("//Services/*[%d]/Names", i), 0)) {
      continue;
    }
    // One entry can hold several names: "a;b" adds both a and b.
    for (const std::string& name : GeneralUtilityLib::split(xml.GetNodeText(), ";")) {
      names->push_back(name);
    }
  }
  return true;
}

// The number returned is the state itself and not a success flag, so 0 is a valid answer. Only a
// failed RPC gives false, and *state is then left alone.
bool ProviderClient::GetRegistrationState(int32_t* state, std::string* error) {
  return Guarded(error, &rpcFailure_, [&]() -> bool {
    std::vector<RpcValue> params;
    const RpcValue r =
        Rpc::RpcCall(binding_, Sp::ServiceProviderRpcSpec(), Sp::kRpcGetRegistrationState, params);
    *state = r.number;
    return true;
  });
}

bool ProviderClient::FetchImage(const std::string& serviceName, double xmin, double ymin,
                                double xmax, double ymax, uint32_t columns, uint32_t rows,
                                uint32_t blockSize, ImageLayout* layout,
                                std::vector<uint8_t>* image, std::string* error) {
  // Empty properties make the other overload skip SetClientProperties.
  return FetchImage(serviceName, "", xmin, ymin, xmax, ymax, columns, rows, blockSize, layout,
                    image, error);
}

// Runs a whole session for one image. Once the session is open it is closed on every normal path,
// and true means that all steps and the closing succeeded. The layout and image may already be
// filled when false is returned.
bool ProviderClient::FetchImage(const std::string& serviceName, const std::string& propertiesXml,
                                double xmin, double ymin, double xmax, double ymax,
                                uint32_t columns, uint32_t rows, uint32_t blockSize,
                                ImageLayout* layout, std::vector<uint8_t>* image,
                                std::string* error) {
  const std::string info =
      "<Veldra><Client><SessionInfo><ApplicationName>veldra-client</ApplicationName>"
      "<MachineName>localhost</MachineName><UserName>client</UserName></SessionInfo></Client>"
      "</Veldra>";
  if (!OpenSession(serviceName, info, error)) return false;
  // Each step depends on the one before, and the first failure skips the rest, so error holds the
  // reason of the step that failed.
  const bool ok = (propertiesXml.empty() || SetClientProperties(propertiesXml, error)) &&
                  SetAoi(xmin, ymin, xmax, ymax, columns, rows, error) && ExtractAoi(error) &&
                  GetStreamingProperties(layout, error) &&
                  StreamImage(*layout, blockSize, image, error) && DoneWithImage(error);
  // Saved now because CloseSession goes through Guarded, which resets rpcFailure_ at its start.
  const Rpc::RpcStatus failure = rpcFailure_;
  std::string closeError;
  // The closing gets its own text so that it cannot overwrite the reason of an earlier failure; it
  // is passed on only when everything else went well.
  const bool closed = CloseSession(&closeError);
  if (ok && !closed) SetError(error, closeError);
  if (!ok) rpcFailure_ = failure;  // the step that failed, not the closing after it
  return ok && closed;
}

}  // namespace QUARLO::Veldra::Client
