/*
 * Tests the helpers beneath the provider's RPC routines: copying text into buffers sized by the
 * caller, cutting a status down to a fixed storage, pairing COM initialisation, and starting,
 * stopping and binding the RPC server. The copy tests work on plain memory filled with a marker
 * character, so that stray writes show. The COM tests use threads of their own because that state
 * belongs to a thread, and the last test makes real calls over loopback.
 */
#include "provider/rpc_functions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/runtime.h"
#include "platform/rpc/rpc_server.h"
#include "tests/support/environment.h"
#include "wirecontracts/service_provider_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {
namespace {

namespace Rpc = Platform::Rpc;
namespace Com = Platform::Com;

// The size goes in as the buffer's capacity and comes out as the bytes needed, terminator
// included, whether or not the text was copied. With 5 for "hello" the buffer stays untouched and
// 6 comes back, so a caller can allocate and ask again. Negative sizes count as too small.
TEST(CopyToRpcBuffer, SizeProtocol) {
  const std::string text = "hello";  // needs 6 bytes
  struct Case {
    int32_t size;
    bool copied;
  } cases[] = {{6, true}, {7, true}, {5, false}, {0, false}, {-1, false}, {INT32_MIN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<char> buffer(16, 'x');
    int32_t size = c.size;
    EXPECT_EQ(CopyToRpcBuffer(buffer.data(), &size, text), c.copied);
    EXPECT_EQ(size, 6);
    if (c.copied) {
      EXPECT_STREQ(buffer.data(), "hello");
      EXPECT_EQ(buffer[6], 'x');  // only the needed bytes are touched
    } else {
      EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(16, 'x'));
    }
  }
}

// Builds a status with ids 1 to count, each message being length characters long, so a test can
// tell from the ids which items survived.
Status Items(size_t count, size_t length) {
  Status status;
  status.Clear("Test");
  for (size_t i = 0; i < count; ++i) {
    status.Append(static_cast<int32_t>(i + 1), std::string(length, 'm'), std::string());
  }
  return status;
}

// Above four items, the last ones are dropped until the text fits: 5 x 850 = 4250 is too long,
// while 4 x 850 = 3400 leaves room for the formatting. Four or fewer items are not thinned out
// further: 4 x 1000 already fills the storage, so a single 0x3B0E item replaces them all.
TEST(CopyStatus, FourThousandCharacterRule) {
  struct Case {
    size_t count;
    size_t length;
    std::vector<uint32_t> ids;  // the ids the status ends with
  } cases[] = {
      {0, 0, {}},          {2, 10, {1, 2}},     {5, 850, {1, 2, 3, 4}}, {6, 850, {1, 2, 3, 4}},
      {4, 1000, {0x3B0E}}, {1, 5000, {0x3B0E}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " x " + std::to_string(c.length));
    Status status = Items(c.count, c.length);
    std::vector<char> text(4000, 'z');
    CopyStatus(text.data(), status);
    const std::string written(text.data());
    EXPECT_LT(written.size(), 4000u);
    // CopyStatus shortens the caller's status as well, so its items always match the text written.
    EXPECT_EQ(written, status.ToString());
    std::vector<uint32_t> ids;
    for (const auto& item : status.items) ids.push_back(item.id);
    EXPECT_EQ(ids, c.ids);
    if (c.ids == std::vector<uint32_t>{0x3B0E}) {
      EXPECT_EQ(status.source, "CopyStatus");
      EXPECT_EQ(status.items[0].message, kStatusTooLargeMessage);
    }
  }
}

TEST(CopyStatus, FourItemsTooLargeGainTheItemBeforeTheyAreCleared) {
  // The intermediate step: four items too large become five with 0x3B0E, which is still too
  // large, so only the 0x3B0E item remains.
  Status status = Items(4, 1000);
  // The messages alone make 4000 characters, one too many for a storage of 4000 that must also
  // hold the terminator.
  EXPECT_GE(status.ToString().size(), 4000u);
  const std::string text = StatusTextForRpc(status);
  ASSERT_EQ(status.items.size(), 1u);
  EXPECT_EQ(text, status.ToString());
}

TEST(CopyStatus, SmallStorageIsNeverOverrun) {
  Status status = Items(2, 100);
  std::vector<char> text(64, 'z');
  text.push_back('#');  // guard byte past the storage
  // The last argument is the storage size. Two messages of 100 characters cannot fit into 64
  // bytes, and when the replacement item does not fit either, an empty string is still terminated
  // properly.
  CopyStatus(text.data(), status, 64);
  EXPECT_EQ(text[64], '#');
  EXPECT_STREQ(text.data(), "");  // not even the 0x3B0E item fits 64 bytes
  Status fits = Items(1, 5);
  std::vector<char> enough(300, 'z');
  CopyStatus(enough.data(), fits, 300);
  EXPECT_EQ(std::string(enough.data()), fits.ToString());
}

TEST(RpcApartmentGuard, OpensOnlyWhatItCloses) {
  std::thread([] {
    EXPECT_FALSE(Com::IsComInitialized());
    {
      RpcApartmentGuard outer;
      EXPECT_EQ(outer.Result(), Com::S_OK);
      {
        // S_FALSE means that COM was already initialised on this thread. The call still adds to
        // the count, so the inner guard must undo its own share and leave COM open for the outer
        // one.
        RpcApartmentGuard inner;
        EXPECT_EQ(inner.Result(), Com::S_FALSE);
      }
      EXPECT_TRUE(Com::IsComInitialized());
    }
    EXPECT_FALSE(Com::IsComInitialized());
  }).join();
  std::thread([] {
    ASSERT_EQ(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED), Com::S_OK);
    {
      RpcApartmentGuard guard;
      EXPECT_EQ(guard.Result(), Com::S_FALSE);
    }
    EXPECT_TRUE(Com::IsComInitialized());
    Com::CoUninitialize();
    EXPECT_FALSE(Com::IsComInitialized());  // the guard left the thread's count as it was
  }).join();
}

// The interface has the full specification but a handler for ping only; its 1 is the number the
// call through the binding expects.
std::shared_ptr<Rpc::RpcServerInterface> PingOnly() {
  auto iface = std::make_shared<Rpc::RpcServerInterface>(ServiceProviderRpcSpec());
  iface->Handle(kRpcPing, [](std::vector<Rpc::RpcValue>&, Rpc::RpcValue& r) { r.number = 1; });
  return iface;
}

TEST(RpcServerFunctions, StartStopAndBind) {
  // The process's server stays on loopback.
  const TestSupport::EnvironmentScope loopback("VELDRA_RPC_BIND_ADDRESS", "127.0.0.1");
  RpcInterfaceHandle iface = PingOnly();
  std::string text;
  EXPECT_FALSE(StopRpcServer(iface, text));  // nothing listens

  std::string errorText;
  int32_t rpcStatus = 0;
  ASSERT_TRUE(StartRpcServer(iface, "0", "ncacn_ip_tcp", errorText, rpcStatus)) << errorText;
  // The server was started on endpoint "0", so the port actually chosen has to be read back before
  // a client can bind.
  const std::string port = std::to_string(Rpc::ProcessRpcServer().TcpPort());
  Rpc::RpcBindingHandle binding = CreateRpcBinding("127.0.0.1", port.c_str(), "ncacn_ip_tcp", text);
  ASSERT_TRUE(binding);
  std::vector<Rpc::RpcValue> none;
  EXPECT_EQ(Rpc::RpcCall(binding, ServiceProviderRpcSpec(), kRpcPing, none).number, 1);

  // An endpoint another server holds: the registration of the protocol sequence fails.
  Rpc::RpcServer other;
  // This second server only occupies a port, so that starting the interface on the same number
  // meets a duplicate endpoint.
  ASSERT_EQ(other.UseProtseqEp("ncacn_ip_tcp", 10, "0"), Rpc::kRpcOk);
  errorText.clear();
  EXPECT_FALSE(
      StartRpcServer(iface, std::to_string(other.TcpPort()), "ncacn_ip_tcp", errorText, rpcStatus));
  EXPECT_EQ(rpcStatus, 1740);
  EXPECT_EQ(errorText, "The endpoint is a duplicate.");

  // The failed start has not disturbed the first one, so there is still something to stop; the
  // second stop finds nothing and gives false.
  EXPECT_TRUE(StopRpcServer(iface, text));
  EXPECT_FALSE(StopRpcServer(iface, text));
  // The binding outlives the server: the handle is still there, but a call through it now throws.
  EXPECT_THROW(Rpc::RpcCall(binding, ServiceProviderRpcSpec(), kRpcPing, none), Rpc::RpcException);

  // An unknown protocol sequence gives an empty handle, not an exception.
  EXPECT_FALSE(CreateRpcBinding("127.0.0.1", "1", "ncacn_nowhere", text));
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceProviderCore
