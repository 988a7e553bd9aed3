/*
 * Calls the provider's RPC routines through a client binding and checks results, buffers and
 * status strings as a client receives them. RpcEndpoint joins a server and its client.
 * ServiceProviderRpcTest puts a listener with a loaded GeoTIFF behind the routines,
 * ScriptedRpcTest puts in a listener whose answers are set by hand, and FakeProvider answers the
 * management calls. Parameters travel in both directions in one vector, so tests build a new
 * vector for a new call. An image takes a fixed path: open a session, set the area, extract,
 * stream in blocks, finish, close.
 */
#include "provider/service_provider_rpc.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/rpc/rpc_client.h"
#include "platform/rpc/rpc_server.h"
#include "provider/tests/rpc/fake_provider.h"
#include "provider/tests/rpc/rpc_test_support.h"
#include "utility/xml_helper.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace Rpc = Platform::Rpc;
using Rpc::RpcValue;
using Testing::FakeProvider;
using TestSupport::TempFolder;

// The filler letters also serve as a mark: a string that comes back as sent was not written by the
// server.
const std::string kStatusSent(3999, 'S');  // a status string of 4000 bytes as clients send it
const std::string kIdSent(99, 'I');        // a session id string of 100 bytes

RpcValue Text(const std::string& s) { return RpcValue::Text(s); }
RpcValue Long(int32_t n) { return RpcValue::Long(n); }
// A placeholder for an array parameter, which the server sizes and fills.
RpcValue Out() { return RpcValue{}; }

// Cuts at the first NUL, because a buffer keeps its full size however short the answer is. Without
// a NUL, find gives npos and the whole buffer is returned.
std::string BufferText(const RpcValue& buffer) {
  std::string text(buffer.bytes.begin(), buffer.bytes.end());
  return text.substr(0, text.find('\0'));
}

// Also true for an empty buffer, which is what a size of 0 or less gives.
bool AllZero(const RpcValue& buffer) {
  for (uint8_t b : buffer.bytes) {
    if (b != 0) return false;
  }
  return true;
}

// The items of a status string (a Status document, or the empty text).
Status Parse(const std::string& statusXml) {
  Status status;
  (void)status.Append(statusXml);
  return status;
}

// A listener whose streaming text, status and session id the test chooses.
class ScriptedListener : public ClientListener {
 public:
  // Hands out the prepared id whatever service is asked for, and counts the call.
  std::string OpenServiceSession(const std::string&, const std::string&, Status&) override {
    ++opened;
    return sessionId;
  }
  // Fails by design: the routine then has a status to send, which makes this the way for tests to
  // pass statusToGive through to the client.
  bool CloseSession(char*, Status& status) override {
    ++closed;
    status = statusToGive;
    return false;
  }
  std::string GetStreamingProperties(char*, Status&) override {
    if (throwIt) throw std::runtime_error("context lost");
    return streaming;
  }

  std::string sessionId;
  std::string streaming;
  Status statusToGive;
  bool throwIt = false;
  int opened = 0;
  int closed = 0;
};

// A server of the routines on a free loopback port and a client bound to it.
class RpcEndpoint {
 public:
  // The options are completed inside the initializer because server_ takes them in its
  // constructor. Loopback is filled in only if the caller named no address and the client uses
  // loopback too. A test for another address passes both.
  explicit RpcEndpoint(ServiceProviderRpc& routines, Rpc::RpcServerOptions options = {},
                       std::string clientAddress = "127.0.0.1")
      : server_([&] {
          if (options.tcpBindAddress.empty() && clientAddress == "127.0.0.1") {
            options.tcpBindAddress = "127.0.0.1";
          }
          return options;
        }()) {
    EXPECT_EQ(server_.UseProtseqEp("ncacn_ip_tcp", 1234, "0"), Rpc::kRpcOk);
    EXPECT_EQ(server_.RegisterIfEx(routines.Interface(), Rpc::kRpcIfAutolisten, 1234), Rpc::kRpcOk);
    // The binding comes last, because the port is known only after the server has opened one.
    binding_ = std::make_unique<Rpc::RpcBinding>("ncacn_ip_tcp", clientAddress,
                                                 std::to_string(server_.TcpPort()), std::nullopt);
  }
  // Results come back in params, and the return value is the result of the procedure itself.
  RpcValue Call(uint16_t op, std::vector<RpcValue>& params) {
    return binding_->Call(ServiceProviderRpcSpec(), op, params);
  }

 private:
  // Declared before binding_, so the client's side is destroyed first and the server after it.
  Rpc::RpcServer server_;
  std::unique_ptr<Rpc::RpcBinding> binding_;
};

// Listener + workspace with one 32 x 24 three-band GeoTIFF loaded as "Scene".
class ServiceProviderRpcTest : public ::testing::Test {
 protected:
  // Workspace and provider are attached before the endpoint exists, so no call can arrive at
  // routines that are half set up.
  void SetUp() override {
    Testing::WriteGeoTiff(dir_.File("scene.tif"), 32, 24, 3, 1000.0, 2000.0);
    workspace_ = Testing::MakeWorkspace(dir_.path());
    Global::Status status;
    ASSERT_EQ(workspace_->LoadService(dir_.File("scene.tif"), status, "Scene"), 1)
        << status.ToTextString();
    listener_.SetWorkspace(workspace_.get());
    routines_.SetProvider(&provider_);
    endpoint_ = std::make_unique<RpcEndpoint>(routines_);
  }
  // Ends client and server while the listener, the provider and the routines they call into still
  // exist.
  void TearDown() override { endpoint_.reset(); }

  RpcValue Call(uint16_t op, std::vector<RpcValue>& params) { return endpoint_->Call(op, params); }

  // Uses EXPECT because ASSERT needs a function that returns nothing. If opening fails, the id
  // comes back as the filler letters and later calls fail with it.
  std::string Open() {
    std::vector<RpcValue> p = {Text(""), Text("Scene"), Text(kIdSent), Text(kStatusSent)};
    EXPECT_EQ(Call(kRpcOpenServiceSession, p).number, 1) << p[3].text;
    return p[2].text;
  }

  TempFolder dir_;
  Testing::Workspace workspace_;
  ClientListener listener_;
  FakeProvider provider_;
  ServiceProviderRpc routines_{listener_};
  std::unique_ptr<RpcEndpoint> endpoint_;
};

TEST_F(ServiceProviderRpcTest, PingAndOpeningSessions) {
  std::vector<RpcValue> none;
  EXPECT_EQ(Call(kRpcPing, none).number, 1);

  // An unknown service: FALSE, the session id as it was sent, the workspace's reason as XML.
  std::vector<RpcValue> p = {Text(""), Text("Nowhere"), Text(kIdSent), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcOpenServiceSession, p).number, 0);
  EXPECT_EQ(p[2].text, kIdSent);
  const Status reason = Parse(p[3].text);
  ASSERT_FALSE(reason.items.empty()) << p[3].text;
  // rfind with position 0 tests whether the text starts with the given characters.
  EXPECT_EQ(p[3].text.rfind("<Status>", 0), 0u);

  const std::string id = Open();
  EXPECT_EQ(id.size(), 36u);
}

// A positive result is the number of bytes needed, 0 means the buffer was filled, and -1, seen in
// the next test, means there is no answer. A client can therefore ask with a small size first and
// then repeat the call.
TEST_F(ServiceProviderRpcTest, BufferProtocolEdges) {
  const std::string id = Open();
  std::vector<RpcValue> p = {Text(id), Long(1), Out(), Text(kStatusSent)};
  const int32_t needed = Call(kRpcGetImageServiceInfo, p).number;
  // More than 1 proves that the size 1 was really too small, and rules out the failure value -1.
  ASSERT_GT(needed, 1);
  EXPECT_TRUE(AllZero(p[2]));
  EXPECT_EQ(p[3].text, kStatusSent);  // untouched
  struct Case {
    int32_t size;
    int32_t result;
  } cases[] = {{needed, 0}, {needed + 10, 0}, {needed - 1, needed}, {0, needed}, {-5, needed}};
  // needed and needed + 10 succeed. With needed - 1 nothing is written, not even a shortened text.
  // The sizes 0 and -5 both give an empty buffer and still return the size needed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<RpcValue> q = {Text(id), Long(c.size), Out(), Text(kStatusSent)};
    EXPECT_EQ(Call(kRpcGetImageServiceInfo, q).number, c.result);
    EXPECT_EQ(q[2].bytes.size(), static_cast<size_t>(std::max(c.size, 0)));
    if (c.result == 0) {
      const std::string info = BufferText(q[2]);
      // The size asked for includes the NUL, so the text is one shorter than needed.
      EXPECT_EQ(info.size() + 1, static_cast<size_t>(needed));
      EXPECT_NE(info.find("ImageServiceInfo"), std::string::npos);
      // Bytes after the answer are zero.
      for (size_t i = info.size(); i < q[2].bytes.size(); ++i) EXPECT_EQ(q[2].bytes[i], 0);
    } else {
      EXPECT_TRUE(AllZero(q[2]));
    }
    // The session id travels both ways and has to survive a buffer that is too small.
    EXPECT_EQ(q[0].text, id);
  }
}

TEST_F(ServiceProviderRpcTest, TextProceduresAnswerThroughTheBuffer) {
  const std::string id = Open();
  // The second text plays no part in the result. A size of 100000 is large enough for these
  // answers to arrive in one call.
  std::vector<RpcValue> metadata = {Text(id), Text("ignored"), Long(100000), Out(),
                                    Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetServiceMetadata, metadata).number, 0);
  EXPECT_NE(BufferText(metadata[3]).find("ServiceMetadata"), std::string::npos);

  std::vector<RpcValue> props = {Text(id), Long(100000), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetClientProperties, props).number, 0);
  EXPECT_EQ(BufferText(props[2]).rfind("<Veldra><ImageServiceProperties>", 0), 0u);

  std::vector<RpcValue> definition = {Text(id), Long(1), Long(100000), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetDefinition, definition).number, 0);
  EXPECT_FALSE(BufferText(definition[3]).empty());

  // Without a provider object, 5 and 6 answer -1 and leave the status string alone.
  routines_.SetProvider(nullptr);
  // The session is still open, so the missing provider alone turns the earlier success into -1.
  std::vector<RpcValue> props2 = {Text(id), Long(100000), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetClientProperties, props2).number, -1);
  EXPECT_EQ(props2[3].text, kStatusSent);
  std::vector<RpcValue> def2 = {Text(id), Long(1), Long(100000), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetDefinition, def2).number, -1);
  EXPECT_EQ(def2[4].text, kStatusSent);

  // No image yet: the metadata is empty, so -1 with the (empty) status copied.
  std::vector<RpcValue> image = {Text(id), Text("Basic"), Long(100000), Out(), Text(kStatusSent)};
  // The same -1 as above, but here the status was written: the filler is gone and an empty text
  // stands in its place.
  EXPECT_EQ(Call(kRpcGetImageMetadata, image).number, -1);
  EXPECT_EQ(image[4].text, "");

  // A session that does not exist: -1, the id comes back empty, the status empty.
  std::vector<RpcValue> gone = {Text(std::string(36, 'x')), Long(100000), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetImageServiceInfo, gone).number, -1);
  EXPECT_EQ(gone[0].text, "");
  EXPECT_EQ(gone[3].text, "");
}

// Takes one image through the complete sequence and compares streamed bytes with the pixel values
// the file was written with.
TEST_F(ServiceProviderRpcTest, WholeImageTransfer) {
  const std::string id = Open();
  std::vector<RpcValue> empty = {Text(id), Text(""), Text(kStatusSent)};
  // An empty properties text is accepted and leaves the status alone. The unknown resampling
  // method after it is refused with a reason.
  EXPECT_EQ(Call(kRpcSetClientProperties, empty).number, 1);
  EXPECT_EQ(empty[2].text, kStatusSent);
  std::vector<RpcValue> bad = {
      Text(id),
      Text("<ImageServiceProperties><ResamplingMethod>Sideways</ResamplingMethod>"
           "</ImageServiceProperties>"),
      Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcSetClientProperties, bad).number, 0);
  EXPECT_FALSE(Parse(bad[2].text).items.empty()) << bad[2].text;

  // The whole raster at its own size: the image is the raster's pixels, bands side by side.
  std::vector<RpcValue> aoi = {Text(id),
                               RpcValue::Double(1000.0),
                               RpcValue::Double(1760.0),
                               RpcValue::Double(1320.0),
                               RpcValue::Double(2000.0),
                               Long(32),
                               Long(24),
                               Text(""),
                               Text(kStatusSent)};
  // The area is 320 units wide for 32 columns and 240 high for 24 rows, so both axes come to 10
  // units a pixel. The streaming below depends on this area, hence the ASSERT.
  ASSERT_EQ(Call(kRpcSetAOI, aoi).number, 1) << aoi[8].text;
  std::vector<RpcValue> extract = {Text(id), Text(kStatusSent)};
  ASSERT_EQ(Call(kRpcExtractAOI, extract).number, 1);
  EXPECT_NE(extract[1].text, kStatusSent);  // written even on success
  EXPECT_TRUE(extract[1].text.empty() || extract[1].text.rfind("<Status>", 0) == 0);

  std::vector<RpcValue> streaming = {Text(id), Text(std::string(3999, 'P')), Text(kStatusSent)};
  ASSERT_EQ(Call(kRpcGetStreamingProperties, streaming).number, 1);
  EXPECT_EQ(streaming[1].text.rfind("<Veldra><Client>", 0), 0u) << streaming[1].text;
  EXPECT_EQ(streaming[2].text, kStatusSent);  // never written

  // 32 * 24 * 3 = 2304 bytes, one for each band of each pixel. Blocks of 1000 start at 0, 1000 and
  // 2000.
  const int32_t total = 32 * 24 * 3;
  std::vector<uint8_t> image;
  for (int32_t position = 0; position < total; position += 1000) {
    std::vector<RpcValue> block = {Text(id),       Long(1000), Out(),
                                   Long(position), Long(1000), Text(kStatusSent)};
    ASSERT_EQ(Call(kRpcStreamImageBuffer, block).number, 1) << block[5].text;
    EXPECT_EQ(block[1].number, 1000);  // the size goes back unchanged
    // The last block asks for 1000 bytes although 304 remain, and the call still succeeds. Only
    // those 304 belong to the image, so the rest of the buffer is left out.
    const size_t count = static_cast<size_t>(std::min(1000, total - position));
    image.insert(image.end(), block[2].bytes.begin(), block[2].bytes.begin() + count);
  }
  ASSERT_EQ(image.size(), static_cast<size_t>(total));
  for (int y : {0, 11, 23}) {
    for (int x : {0, 17, 31}) {
      for (int b = 1; b <= 3; ++b) {
        // For x = 17, y = 11, b = 2 the index is (11 * 32 + 17) * 3 + 1 = 1108, which lies in the
        // second block, and the value is 100 + 51 + 77 + 1 = 229. Larger sums wrap in the cast: x
        // = 31, y = 23, b = 3 gives 405, stored as 149.
        EXPECT_EQ(image[static_cast<size_t>((y * 32 + x) * 3 + b - 1)],
                  static_cast<uint8_t>(b * 50 + x * 3 + y * 7 + 1));
      }
    }
  }

  // Image metadata exists now that an image was extracted. Without one the same procedure answers
  // -1.
  std::vector<RpcValue> metadata = {Text(id), Text("BASIC"), Long(100000), Out(),
                                    Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetImageMetadata, metadata).number, 0);
  EXPECT_EQ(BufferText(metadata[3]).rfind("<Veldra><Client>", 0), 0u);

  std::vector<RpcValue> done = {Text(id), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcDoneWithImage, done).number, 1);
  // Once the client is done with the image there is nothing left to stream, though the session
  // itself stays open until it is closed below.
  std::vector<RpcValue> after = {Text(id), Long(1000), Out(),
                                 Long(0),  Long(1000), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcStreamImageBuffer, after).number, 0);

  std::vector<RpcValue> close = {Text(id), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcCloseSession, close).number, 1);
  std::vector<RpcValue> again = {Text(id), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcCloseSession, again).number, 0);
  // The second close finds no session, so the id comes back empty, as with an id that never
  // existed.
  EXPECT_EQ(again[0].text, "");
}

TEST_F(ServiceProviderRpcTest, ExtractionFailureCarriesTheContextStatus) {
  const std::string id = Open();
  std::vector<RpcValue> aoi = {Text(id),
                               RpcValue::Double(1000.0),
                               RpcValue::Double(1760.0),
                               RpcValue::Double(1000.0),
                               RpcValue::Double(2000.0),
                               Long(32),
                               Long(24),
                               Text(""),
                               Text(kStatusSent)};
  // Left and right edge are both 1000, so the area has no width and is refused with a reason.
  EXPECT_EQ(Call(kRpcSetAOI, aoi).number, 0);
  EXPECT_FALSE(Parse(aoi[8].text).items.empty()) << aoi[8].text;
  // Extraction after a refused area fails as well and has to send a status of its own, not just
  // the result 0.
  std::vector<RpcValue> extract = {Text(id), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcExtractAOI, extract).number, 0);
  EXPECT_FALSE(Parse(extract[1].text).items.empty()) << extract[1].text;
}

TEST_F(ServiceProviderRpcTest, ManagementProcedures) {
  // 14: the listener's status, never more than the buffer given.
  std::vector<RpcValue> listener = {Text("x"), Long(10), Out()};
  // Unlike the text procedures, this one succeeds with a buffer of ten bytes and does not ask for
  // a larger one.
  EXPECT_EQ(Call(kRpcGetListenerStatus, listener).number, 1);
  EXPECT_EQ(listener[1].number, 10);
  ASSERT_EQ(listener[2].bytes.size(), 10u);

  // 15: "basic" in any case selects the basic text; anything else the full information.
  for (const char* level : {"basic", "BASIC", "Basic"}) {
    std::vector<RpcValue> p = {Text(level), Long(1000), Out(), Text(kStatusSent)};
    EXPECT_EQ(Call(kRpcGetProviderInfo, p).number, 0);
    EXPECT_EQ(BufferText(p[2]), "<ServiceProvider>basic</ServiceProvider>");
  }
  // An empty level is not "basic", so the full information is meant. Five bytes do not hold it,
  // and the result is its length plus one for the NUL.
  std::vector<RpcValue> info = {Text(""), Long(5), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetProviderInfo, info).number,
            static_cast<int32_t>(provider_.Info().size() + 1));
  // With no information to give, the result is -1 and the status is overwritten with an empty
  // text.
  provider_.SetInfo("");
  std::vector<RpcValue> noInfo = {Text("full"), Long(1000), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetProviderInfo, noInfo).number, -1);
  EXPECT_EQ(noInfo[3].text, "");

  // 16: an empty answer hands back the provider's text, abbreviated to what the string holds.
  provider_.SetErrorToGive(std::string(5000, 'e'));
  std::vector<RpcValue> states = {Long(1000), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetServiceStates, states).number, -1);
  // 5000 characters are cut to the 3999 that fit beside the NUL, and the dots mark the cut.
  EXPECT_EQ(states[2].text.size(), 3999u);
  EXPECT_NE(states[2].text.find("..."), std::string::npos);
  provider_.SetStates("<States/>");
  std::vector<RpcValue> states2 = {Long(1000), Out(), Text(kStatusSent)};
  // The provider's error text is still set, but a non-empty answer counts as success.
  EXPECT_EQ(Call(kRpcGetServiceStates, states2).number, 0);
  EXPECT_EQ(BufferText(states2[1]), "<States/>");

  // 17 and 18: the provider's answer and status text.
  provider_.SetErrorToGive("sync said this");
  provider_.SetAnswer(false);
  std::vector<RpcValue> sync = {Text("<Service><Name>a</Name></Service>"), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcSynchronize, sync).number, 0);
  EXPECT_EQ(sync[1].text, "sync said this");
  EXPECT_EQ(provider_.LastText(), "<Service><Name>a</Name></Service>");
  provider_.SetAnswer(true);
  std::vector<RpcValue> update = {Text("<States/>"), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcUpdateServiceStates, update).number, 1);
  // The status text is handed over after success just as after the failure above, so a client
  // cannot take a filled status for an error.
  EXPECT_EQ(update[1].text, "sync said this");

  // 19 to 22.
  PropertyLookUp config;
  config["PowerRating"] = "0";
  listener_.Configure(config);
  std::vector<RpcValue> load = {RpcValue::Double(-7.0)};
  (void)Call(kRpcGetLoad, load);
  // A power rating of 0 gives a load of exactly 0. The -7.0 sent in shows that the value was
  // really overwritten.
  EXPECT_EQ(load[0].real, 0.0);
  config["PowerRating"] = "4";
  listener_.Configure(config);
  std::vector<RpcValue> load2 = {RpcValue::Double(-7.0)};
  (void)Call(kRpcGetLoad, load2);
  // 0.25 is 1 divided by the rating of 4. It is checked as a lower limit, not as the exact load.
  EXPECT_GE(load2[0].real, 0.25);
  std::vector<RpcValue> flag = {Text("not read")};
  EXPECT_EQ(Call(kRpcSetFlag, flag).number, 1);
  EXPECT_TRUE(provider_.Flag());
  std::vector<RpcValue> none;
  EXPECT_EQ(Call(kRpcGetRegistrationState, none).number, 2);
  std::vector<RpcValue> reserved = {Text(""), Long(0), Out()};
  EXPECT_EQ(Call(kRpcReserved, reserved).number, 1);
  // A size of 0 gives an empty array, and the call still answers 1.
  EXPECT_TRUE(reserved[2].bytes.empty());
}

// The four service commands compare the product tag without regard to case but otherwise exactly:
// a trailing blank, an empty tag or just the first word is refused, and the provider is not
// called.
TEST_F(ServiceProviderRpcTest, ProductTagOfTheServiceCommands) {
  struct Case {
    std::string tag;
    bool accepted;
  } cases[] = {{kDefaultProductTag, true},
               {"quarlo veldra", true},
               {"QUARLO VELDRA", true},
               {std::string(kDefaultProductTag) + " ", false},
               {"", false},
               {"QUARLO", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.tag + "'");
    provider_.SetErrorToGive(std::string(4500, 'z'));
    // Clears what the previous case left, so that an empty text afterwards proves that a refused
    // call did not reach the provider.
    provider_.ClearLastText();
    std::vector<RpcValue> add = {Text(c.tag), Text("/data/a.tif"), Text("A"), Text("def"),
                                 Text(kStatusSent)};
    EXPECT_EQ(Call(kRpcAddService, add).number, c.accepted ? 1 : 0);
    EXPECT_EQ(provider_.LastText(), c.accepted ? "/data/a.tif|A|def" : "");
    // An accepted call writes the provider's 4500 characters shortened to 3999. A refused one
    // leaves the filler, which has the same length, so the check below compares the text itself.
    EXPECT_EQ(add[4].text.size(), c.accepted ? 3999u : kStatusSent.size());
    if (!c.accepted) {
      EXPECT_EQ(add[4].text, kStatusSent);
    }

    provider_.SetErrorToGive("gone");
    std::vector<RpcValue> remove = {Text(c.tag), Text("A"), Text(kStatusSent)};
    EXPECT_EQ(Call(kRpcRemoveService, remove).number, c.accepted ? 1 : 0);
    EXPECT_EQ(remove[2].text, c.accepted ? "gone" : kStatusSent);

    // The fake provider's counters run on through all cases, so the values before the calls are
    // kept and only the difference is compared.
    const int updates = provider_.UpdateServicesCalls();
    const int reconfigures = provider_.ReconfigureCalls();
    std::vector<RpcValue> services = {Text(c.tag), Text(kStatusSent)};
    EXPECT_EQ(Call(kRpcUpdateServices, services).number, c.accepted ? 1 : 0);
    // The status stays as sent whether the tag is accepted or not. The same holds for the
    // reconfigure call below.
    EXPECT_EQ(services[1].text, kStatusSent);
    std::vector<RpcValue> reconfigure = {Text(c.tag), Text(kStatusSent)};
    EXPECT_EQ(Call(kRpcReconfigure, reconfigure).number, c.accepted ? 1 : 0);
    EXPECT_EQ(reconfigure[1].text, kStatusSent);
    EXPECT_EQ(provider_.UpdateServicesCalls(), updates + (c.accepted ? 1 : 0));
    EXPECT_EQ(provider_.ReconfigureCalls(), reconfigures + (c.accepted ? 1 : 0));
  }

  // The tag is a setting.
  routines_.SetManagement({std::string(), "OtherTag"});
  // The new tag is compared without regard to case too, and it replaces the default, which is
  // refused two lines further on. The central server host is empty here, which does no harm to a
  // caller on loopback.
  std::vector<RpcValue> other = {Text("othertag"), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcUpdateServices, other).number, 1);
  std::vector<RpcValue> old = {Text(kDefaultProductTag), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcUpdateServices, old).number, 0);
}

// Without a provider the failure value depends on the procedure: -1 where the result is a size, 0
// where it is a yes or no. Neither case may crash or write a reason.
TEST_F(ServiceProviderRpcTest, WithoutProviderManagementFailsAndLeavesTheStatus) {
  routines_.SetProvider(nullptr);
  std::vector<RpcValue> info = {Text("basic"), Long(1000), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetProviderInfo, info).number, -1);
  std::vector<RpcValue> states = {Long(1000), Out(), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcGetServiceStates, states).number, -1);
  EXPECT_EQ(states[2].text, kStatusSent);
  std::vector<RpcValue> sync = {Text("<Service/>"), Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcSynchronize, sync).number, 0);
  EXPECT_EQ(sync[1].text, kStatusSent);
  std::vector<RpcValue> add = {Text(kDefaultProductTag), Text("s"), Text("n"), Text(""),
                               Text(kStatusSent)};
  EXPECT_EQ(Call(kRpcAddService, add).number, 0);
  EXPECT_EQ(add[4].text, kStatusSent);
}

// ---- Edge cases with a scripted listener --------------------------------------------------------

class ScriptedRpcTest : public ::testing::Test {
 protected:
  // Members are constructed in this order, and it matters: the routines take the listener, and the
  // endpoint takes the routines. The provider is not attached, because these tests stay with
  // session procedures.
  ScriptedListener listener_;
  FakeProvider provider_;
  ServiceProviderRpc routines_{listener_};
  RpcEndpoint endpoint_{routines_};
};

// The client's string has 4000 bytes including the NUL, so 3999 characters are the longest text
// that fits. A longer one is not shortened: the result is 0 and the string stays as sent.
TEST_F(ScriptedRpcTest, StreamingTextOf3999FitsAnd4000DoesNot) {
  struct Case {
    size_t length;
    bool written;
  } cases[] = {{0, true}, {3999, true}, {4000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    listener_.streaming = std::string(c.length, 'q');
    std::vector<RpcValue> p = {Text("id"), Text(std::string(3999, 'P')), Text(kStatusSent)};
    EXPECT_EQ(endpoint_.Call(kRpcGetStreamingProperties, p).number, c.written ? 1 : 0);
    EXPECT_EQ(p[1].text, c.written ? listener_.streaming : std::string(3999, 'P'));
    // The status string is not used to explain the failure, so a client learns of it from the
    // result alone.
    EXPECT_EQ(p[2].text, kStatusSent);
  }
  // A properties string smaller than the text is never overrun: FALSE, unchanged.
  listener_.streaming = std::string(200, 'q');
  // 99 characters and the NUL make room for 100 bytes, less than the 200 to be written. The limit
  // is therefore the string the client sent, not a fixed 4000.
  std::vector<RpcValue> small = {Text("id"), Text(std::string(99, 'P')), Text(kStatusSent)};
  EXPECT_EQ(endpoint_.Call(kRpcGetStreamingProperties, small).number, 0);
  EXPECT_EQ(small[1].text, std::string(99, 'P'));
  // An exception in the listener: TRUE, unchanged.
  listener_.throwIt = true;
  std::vector<RpcValue> thrown = {Text("id"), Text(std::string(99, 'P')), Text(kStatusSent)};
  EXPECT_EQ(endpoint_.Call(kRpcGetStreamingProperties, thrown).number, 1);
  EXPECT_EQ(thrown[1].text, std::string(99, 'P'));
}

// A status that is too large is cut in steps: first to its leading four items, and if these are
// still too large, to a single item 0x3B0E that says so.
TEST_F(ScriptedRpcTest, LargeStatusesAreShortenedForTheClient) {
  // Items of about `length` characters each; the XML of an item adds about 90 more.
  struct Case {
    size_t items;
    size_t length;
    size_t itemsLeft;  // what the client receives
    bool onlyTooLarge;
  } cases[] = {
      {2, 10, 2, false},   // small: unchanged
      {4, 850, 4, false},  // below 4000 characters: unchanged
      {5, 850, 4, false},  // too large: the first four remain, no 0x3B0E item
      {6, 850, 4, false},
      {4, 1000, 1, true},  // four items already too large: with 0x3B0E still too large
      {6, 1000, 1, true},  // the first four still too large
  };
  // With about 90 characters of XML per item, four items of 850 make about 3760 and fit. Five make
  // about 4700, so the first four remain. Four items of 1000 make about 4360, which is too much
  // even after the cut.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.items) + " items of " + std::to_string(c.length));
    listener_.statusToGive.Clear("Scripted");
    // The ids count from 1, so the check below can tell which items were kept and that their order
    // is unchanged.
    for (size_t i = 0; i < c.items; ++i) {
      listener_.statusToGive.Append(static_cast<int32_t>(i + 1), std::string(c.length, 'm'),
                                    std::string());
    }
    std::vector<RpcValue> p = {Text("id"), Text(kStatusSent)};
    EXPECT_EQ(endpoint_.Call(kRpcCloseSession, p).number, 0);
    // Below 4000, so that the NUL still fits into the client's string.
    EXPECT_LT(p[1].text.size(), 4000u);
    const Status got = Parse(p[1].text);
    ASSERT_EQ(got.items.size(), c.itemsLeft) << p[1].text.size();
    if (c.onlyTooLarge) {
      EXPECT_EQ(got.items[0].id, 0x3B0Eu);
      EXPECT_EQ(got.items[0].source, "CopyStatus");
    } else {
      for (size_t i = 0; i < got.items.size(); ++i) EXPECT_EQ(got.items[i].id, i + 1);
    }
  }
  // One item that alone is too large: only the 0x3B0E item, source "CopyStatus".
  listener_.statusToGive.Clear("Scripted");
  // There are no further items to drop here, so the replacement item is all that can be sent.
  listener_.statusToGive.Append(7, std::string(5000, 'w'), std::string());
  std::vector<RpcValue> p = {Text("id"), Text(kStatusSent)};
  EXPECT_EQ(endpoint_.Call(kRpcCloseSession, p).number, 0);
  const Status got = Parse(p[1].text);
  ASSERT_EQ(got.items.size(), 1u);
  EXPECT_EQ(got.items[0].id, 0x3B0Eu);
  EXPECT_EQ(got.items[0].message, kStatusTooLargeMessage);
  EXPECT_EQ(got.items[0].source, "CopyStatus");
}

// The id has 150 characters and the client's string holds 99. The client could never name this
// session, so the routine closes it at once and does not leave it open.
TEST_F(ScriptedRpcTest, SessionIdThatDoesNotFitClosesTheSession) {
  listener_.sessionId = std::string(150, 'k');
  std::vector<RpcValue> p = {Text(""), Text("Scene"), Text(kIdSent), Text(kStatusSent)};
  EXPECT_EQ(endpoint_.Call(kRpcOpenServiceSession, p).number, 0);
  EXPECT_EQ(p[2].text, kIdSent);
  EXPECT_EQ(listener_.closed, 1);
  const Status got = Parse(p[3].text);
  ASSERT_EQ(got.items.size(), 1u);
  // The scripted CloseSession replaces the status it is given with an empty one. The reason for
  // the refusal must still reach the client, and as the only item.
  EXPECT_EQ(got.items[0].id, static_cast<uint32_t>(kSessionIdTooLong));
}

// The buffer size is a number the client chooses, so the server has to check it against its limit
// before it allocates. Here 512 MiB are asked for with a limit of 1 MiB.
TEST(ServiceProviderRpcLimits, ImageBufferSizeIsCappedBeforeAllocation) {
  ScriptedListener listener;
  ServiceProviderRpc routines(listener);
  Rpc::RpcServerOptions options;
  options.limits.maxArrayBytes = 1u << 20;
  RpcEndpoint endpoint(routines, options);
  std::vector<RpcValue> p = {Text("id"), Long(512 << 20), Out(),
                             Long(0),    Long(1000),      Text(kStatusSent)};
  try {
    (void)endpoint.Call(kRpcStreamImageBuffer, p);
    // Reached only if the call returns normally. The expected outcome is the exception.
    ADD_FAILURE() << "a 512 MiB buffer was accepted";
  } catch (const Rpc::RpcException& e) {
    EXPECT_NE(e.Status(), Rpc::kRpcOk);
  }
}

// The first address of this machine that is not a loopback one; empty when there is none.
std::string OwnNonLoopbackAddress() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::string();
  std::string found;
  for (ifaddrs* a = list; a != nullptr && found.empty(); a = a->ifa_next) {
    // An interface without an address has a null pointer here, which must be tested before the
    // family is read. Addresses other than IPv4 are skipped.
    if (a->ifa_addr == nullptr || a->ifa_addr->sa_family != AF_INET) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    // The address is stored in network byte order, so it is converted before the top byte is
    // taken. All addresses that start with 127 are loopback, not just the usual one.
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[NI_MAXHOST] = {};
    // NI_NUMERICHOST gives the address as digits without a name lookup. If the conversion fails,
    // found stays empty and the loop goes on to the next interface.
    if (getnameinfo(a->ifa_addr, sizeof(sockaddr_in), text, sizeof(text), nullptr, 0,
                    NI_NUMERICHOST) == 0) {
      found = text;
    }
  }
  // The loop has no early return, so the list is freed on each path after getifaddrs succeeded.
  // The text was copied into found before.
  freeifaddrs(list);
  return found;
}

// Binds the server to an address beside loopback, so that the caller is seen with that address and
// the access rule has something to decide. Without such an address the test is skipped.
TEST(ServiceProviderRpcAccess, ManagementOnlyFromTheCentralServerHost) {
  const std::string own = OwnNonLoopbackAddress();
  if (own.empty()) GTEST_SKIP() << "this machine has no address beside loopback";
  ScriptedListener listener;
  FakeProvider provider;
  ServiceProviderRpc routines(listener);
  routines.SetProvider(&provider);
  Rpc::RpcServerOptions options;
  options.tcpBindAddress = own;
  // The address is passed twice: in the options for the server to listen on, and as the one the
  // client connects to.
  RpcEndpoint endpoint(routines, options, own);

  // A caller that is neither local nor the central server: refused with a fault.
  routines.SetManagement({"192.0.2.254", kDefaultProductTag});
  std::vector<RpcValue> add = {Text(kDefaultProductTag), Text("s"), Text("n"), Text(""),
                               Text(kStatusSent)};
  try {
    (void)endpoint.Call(kRpcAddService, add);
    ADD_FAILURE() << "a management call from a stranger was served";
  } catch (const Rpc::RpcException& e) {
    EXPECT_EQ(e.Status(), Rpc::kRpcAccessDenied);
  }
  // The refusal came before the provider was touched, so its last text is still empty.
  EXPECT_EQ(provider.LastText(), "");
  // Session procedures and Ping stay open to every client.
  std::vector<RpcValue> none;
  EXPECT_EQ(endpoint.Call(kRpcPing, none).number, 1);

  // The configured central server host is accepted.
  routines.SetManagement({own, kDefaultProductTag});
  std::vector<RpcValue> again = {Text(kDefaultProductTag), Text("s"), Text("n"), Text(""),
                                 Text(kStatusSent)};
  EXPECT_EQ(endpoint.Call(kRpcAddService, again).number, 1);
  // The definition sent is empty, which leaves the second bar at the end.
  EXPECT_EQ(provider.LastText(), "s|n|");
}

// The rule itself, for callers of other machines: only the central server's host, given as an
// address or as a name that resolves to the caller's address, may manage the provider.
TEST(ServiceProviderRpcAccess, ManagementCallerRule) {
  // Replaces name lookup, so the rule is tested without a network. One name has two addresses, and
  // other names have none.
  const HostResolver resolve = [](const std::string& host) {
    if (host == "central.example") return std::vector<std::string>{"198.51.100.7", "10.9.8.7"};
    return std::vector<std::string>{};
  };
  struct Case {
    // Holds the protocol sequence, the caller's address and whether the caller is local.
    Rpc::RpcCallerInfo caller;
    std::string centralHost;
    bool accepted;
  };
  const Case cases[] = {
      {{"ncacn_ip_tcp", "10.9.8.7", false}, "10.9.8.7", true},
      {{"ncacn_ip_tcp", "10.9.8.6", false}, "10.9.8.7", false},
      {{"ncacn_ip_tcp", "10.9.8.7", false}, "central.example", true},
      {{"ncacn_ip_tcp", "198.51.100.7", false}, "central.example", true},
      {{"ncacn_ip_tcp", "198.51.100.8", false}, "central.example", false},
      {{"ncacn_ip_tcp", "10.9.8.7", false}, "", false},
      {{"ncacn_ip_tcp", "", false}, "10.9.8.7", false},
      {{"ncacn_ip_tcp", "10.9.8.70", false}, "10.9.8.7", false},
      {{"ncacn_ip_tcp", "127.0.0.1", true}, "10.9.8.7", true},
      {{"ncacn_ip_tcp", "::1", true}, "", true},
      {{"ncacn_np", "", true}, "central.example", true},
  };
  // A local caller is accepted whatever host is set, even an empty one. A remote caller must match
  // the host in full or one of the addresses its name resolves to, not just the first. An address
  // that merely begins with the right characters, an empty address and an empty host are refused.
  for (const Case& c : cases) {
    EXPECT_EQ(ManagementCallerAccepted(c.caller, c.centralHost, resolve), c.accepted)
        << c.caller.protseq << " " << c.caller.address << " with central server host '"
        << c.centralHost << "'";
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
