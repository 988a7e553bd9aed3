/*
 * Drives both ends of a named pipe inside one test program and checks the Windows-style codes and
 * the data that come out. A test creates a server on a name, connects a client from the same
 * thread, another thread or a forked child, then accepts and reads. The suite setup runs once
 * before the first test, so the tests share one runtime folder; pipe names differ between them to
 * keep them apart.
 */
#include "platform/pipe/pipe.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "platform/base/runtime_dir.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"

namespace QUARLO::Veldra::Platform {
namespace {

class NamedPipeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { TestSupport::UsePrivateRuntimeFolder(); }
  // lstat looks at the entry itself and follows no link, so a socket file counts whether or not a
  // server listens on it.
  static bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
  }
};

// What one client writes and what the server must read, per mode.
struct ModeCase {
  PipeMode mode;
  std::vector<std::string> reads;
};

// Message mode keeps the three writes apart, byte mode joins them: "first line", "" and "third"
// come out as "first linethird", where the empty write leaves no trace.
TEST_F(NamedPipeTest, LinesArriveByModeThenBrokenPipe) {
  for (const ModeCase& c : {ModeCase{PipeMode::kMessage, {"first line", "", "third"}},
                            ModeCase{PipeMode::kByte, {"first linethird"}}}) {
    const std::string name = "\\\\.\\pipe\\Lines";
    PipeServer server;
    ASSERT_EQ(server.Create(name, c.mode), kErrorSuccess);
    std::thread client([&] {
      PipeConnection conn;
      ASSERT_EQ(ConnectPipe(name, conn), kErrorSuccess);
      EXPECT_EQ(conn.Mode(), c.mode);
      for (const char* line : {"first line", "", "third"})
        EXPECT_EQ(conn.Write(line), kErrorSuccess);
    });
    client.join();  // everything is written and the client has closed

    // The client is served only now, so the pipe has to hold its connection and data until Accept
    // and the reads.
    PipeConnection conn;
    ASSERT_EQ(server.Accept(conn, 5000), kErrorSuccess);
    EXPECT_EQ(conn.Peer().uid, ::getuid());
    std::vector<std::string> got;
    std::string text;
    uint32_t rc;
    while ((rc = conn.Read(text, 5000)) == kErrorSuccess) got.push_back(text);
    // The end must show as a broken pipe; a timeout would mean that the close went unnoticed.
    EXPECT_EQ(rc, kErrorBrokenPipe);
    if (c.mode == PipeMode::kMessage) {
      // The empty write arrives as an empty message, even after the writer has gone.
      EXPECT_EQ(got, c.reads);
    } else {
      // The test does not fix how byte mode splits the data over reads, so only the joined text is
      // compared.
      std::string all;
      for (const auto& part : got) all += part;
      EXPECT_EQ(std::vector<std::string>{all}, c.reads);
    }
  }
}

TEST_F(NamedPipeTest, LargeMessageArrivesWhole) {
  const std::string name = "\\\\.\\pipe\\Large";
  PipeServer server;
  ASSERT_EQ(server.Create(name, PipeMode::kMessage), kErrorSuccess);
  const std::string big(1 << 20, 'x');
  // The writer runs on its own thread, so a Write that blocks until the server reads cannot hold
  // up the test. The text is 1 << 20, or 1,048,576, bytes long.
  std::thread client([&] {
    PipeConnection conn;
    ASSERT_EQ(ConnectPipe(name, conn), kErrorSuccess);
    EXPECT_EQ(conn.Write(big), kErrorSuccess);
    EXPECT_EQ(conn.Write("tail"), kErrorSuccess);
  });
  PipeConnection conn;
  ASSERT_EQ(server.Accept(conn, 5000), kErrorSuccess);
  std::string text;
  ASSERT_EQ(conn.Read(text, 5000), kErrorSuccess);
  EXPECT_EQ(text.size(), big.size());
  EXPECT_EQ(text, big);
  ASSERT_EQ(conn.Read(text, 5000), kErrorSuccess);
  EXPECT_EQ(text, "tail");
  client.join();
}

TEST_F(NamedPipeTest, NoServerGivesFileNotFound) {
  PipeConnection conn;
  EXPECT_EQ(ConnectPipe("\\\\.\\pipe\\Nobody", conn), kErrorFileNotFound);
  EXPECT_EQ(WaitPipe("\\\\.\\pipe\\Nobody", 1000), kErrorFileNotFound);
  EXPECT_FALSE(conn.IsOpen());
  EXPECT_EQ(conn.Write("x"), kErrorInvalidHandle);
  std::string text;
  EXPECT_EQ(conn.Read(text, 0), kErrorInvalidHandle);
  EXPECT_EQ(ConnectPipe("", conn), kErrorInvalidParameter);
  EXPECT_EQ(ConnectPipe(std::string(200, 'n'), conn), kErrorFilenameExcedRange);
}

TEST_F(NamedPipeTest, NameIsKeptByLiveServerAndTakenOverFromDeadOne) {
  const std::string name = "\\\\.\\pipe\\Owned";
  const std::string path = PipeSocketPath(name);
  {
    // A socket file left behind by a server that died without removing it.
    int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
    // Zero-filled because path.copy writes no terminating null.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, path.size());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  ASSERT_TRUE(Exists(path));
  PipeServer first;
  ASSERT_EQ(first.Create(name, PipeMode::kMessage), kErrorSuccess);
  PipeServer second;
  // The refused server must leave the live one's socket file in place, whichever mode it asks for.
  EXPECT_EQ(second.Create(name, PipeMode::kMessage), kErrorAccessDenied);
  EXPECT_EQ(second.Create(name, PipeMode::kByte), kErrorAccessDenied);
  EXPECT_FALSE(second.IsOpen());
  EXPECT_TRUE(Exists(path));
  first.Close();
  EXPECT_FALSE(Exists(path));
}

TEST_F(NamedPipeTest, BusyPipeWaitsUntilAnInstanceIsFree) {
  const std::string name = "\\\\.\\pipe\\Busy";
  PipeServer server;
  ASSERT_EQ(server.Create(name, PipeMode::kMessage, 1), kErrorSuccess);
  std::vector<PipeConnection> waiting;
  uint32_t rc = kErrorSuccess;
  // Connects without accepting until the pipe is full. How many clients fit is left open, but the
  // eighth try at the latest must report busy; keeping them in waiting holds their places.
  for (int i = 0; i < 8 && rc == kErrorSuccess; ++i) {
    PipeConnection conn;
    rc = ConnectPipe(name, conn);
    if (rc == kErrorSuccess) waiting.push_back(std::move(conn));
  }
  ASSERT_EQ(rc, kErrorPipeBusy);
  EXPECT_EQ(WaitPipe(name, 20), kPipeSemTimeout);
  PipeConnection c2;
  EXPECT_EQ(ConnectPipeWaiting(name, c2, 20), kPipeSemTimeout);

  // Accepting the waiting clients frees the pipe.
  for (size_t i = 0; i < waiting.size(); ++i) {
    // Closed at the end of each pass, so no served connection is still open on this side when
    // WaitPipe runs.
    PipeConnection accepted;
    ASSERT_EQ(server.Accept(accepted, 5000), kErrorSuccess);
  }
  EXPECT_EQ(WaitPipe(name, 5000), kErrorSuccess);
  EXPECT_EQ(ConnectPipeWaiting(name, c2, 5000), kErrorSuccess);
}

TEST_F(NamedPipeTest, ClosedPeerAndShutdown) {
  const std::string name = "\\\\.\\pipe\\Peer";
  PipeServer server;
  ASSERT_EQ(server.Create(name, PipeMode::kMessage), kErrorSuccess);
  PipeConnection client;
  ASSERT_EQ(ConnectPipe(name, client), kErrorSuccess);
  PipeConnection accepted;
  ASSERT_EQ(server.Accept(accepted, 5000), kErrorSuccess);

  std::string text;
  EXPECT_EQ(accepted.Read(text, 10), kWaitTimeout);
  PipeConnection none;
  EXPECT_EQ(server.Accept(none, 10), kWaitTimeout);

  // A read blocked on another thread ends when the connection is shut down.
  std::thread reader([&] {
    std::string t;
    EXPECT_EQ(accepted.Read(t), kErrorBrokenPipe);
  });
  // Gives the reader time to block in Read first, so that Shutdown has a waiting call to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  accepted.Shutdown();
  reader.join();
  EXPECT_EQ(client.Write("after"), kErrorNoData);
  accepted.Close();
  EXPECT_EQ(client.Read(text, 1000), kErrorBrokenPipe);
}

TEST_F(NamedPipeTest, ClientInAnotherProcess) {
  const std::string name = "\\\\.\\pipe\\Forked";
  PipeServer server;
  // The server exists before the fork, so the child has a pipe to connect to. The child reports
  // through its exit code: 2 for a failed connect, 3 for a failed write, 0 for success.
  ASSERT_EQ(server.Create(name, PipeMode::kByte), kErrorSuccess);
  TestSupport::ForkedChild child([&] {
    PipeConnection conn;
    if (ConnectPipeWaiting(name, conn, 5000) != kErrorSuccess) return 2;
    return conn.Write("hello from " + std::to_string(::getpid())) == kErrorSuccess ? 0 : 3;
  });
  ASSERT_TRUE(child.started());
  PipeConnection conn;
  ASSERT_EQ(server.Accept(conn, 5000), kErrorSuccess);
  EXPECT_EQ(conn.Peer().pid, child.Pid());
  EXPECT_EQ(conn.Peer().uid, ::getuid());
  std::string all, part;
  while (conn.Read(part, 5000) == kErrorSuccess) all += part;
  EXPECT_EQ(all, "hello from " + std::to_string(child.Pid()));
  EXPECT_EQ(child.Join(), 0);
}

// Root and the caller's effective user are accepted; the next user id up is not.
TEST_F(NamedPipeTest, TrustedPeers) {
  EXPECT_TRUE(IsTrustedPipePeer(0));
  EXPECT_TRUE(IsTrustedPipePeer(::geteuid()));
  EXPECT_FALSE(IsTrustedPipePeer(::geteuid() + 1));
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
