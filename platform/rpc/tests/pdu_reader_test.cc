// The fragment reader: whole fragments, or a fragment's head first and its body straight into the
// caller's storage, whatever pieces the stream delivers the bytes in.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/rpc/pdu.h"
#include "platform/rpc/transport.h"

namespace QUARLO::Veldra::Platform::Rpc::Net {
namespace {

// A response fragment whose stub holds `stub` bytes of a pattern starting at `seed`.
std::vector<uint8_t> Fragment(size_t stub, uint8_t seed, uint8_t flags) {
  std::vector<uint8_t> f(Pdu::kResponseHeaderSize + stub);
  Pdu::WriteResponseHeader(f.data(), flags, 7, 0, 0, static_cast<uint16_t>(f.size()));
  for (size_t i = 0; i < stub; ++i)
    f[Pdu::kResponseHeaderSize + i] = static_cast<uint8_t>(seed + i);
  return f;
}

class Pair {
 public:
  Pair() { EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
  ~Pair() {
    if (writer_.joinable()) writer_.join();
    ::close(fds_[0]);
    if (fds_[1] >= 0) ::close(fds_[1]);
  }
  int Reading() const { return fds_[0]; }
  // Writes the bytes from another thread in pieces of `piece` bytes, then closes when asked.
  void Write(std::vector<uint8_t> bytes, size_t piece, bool close) {
    writer_ = std::thread([this, bytes = std::move(bytes), piece, close] {
      for (size_t at = 0; at < bytes.size(); at += piece) {
        const size_t n = std::min(piece, bytes.size() - at);
        if (::send(fds_[1], bytes.data() + at, n, MSG_NOSIGNAL) != static_cast<ssize_t>(n)) return;
      }
      if (close) {
        ::close(fds_[1]);
        fds_[1] = -1;
      }
    });
  }

 private:
  int fds_[2] = {-1, -1};
  std::thread writer_;
};

TEST(PduReader, BodiesGoWhereTheCallerSaysInAnyPieces) {
  for (size_t piece : {size_t{1}, size_t{5}, size_t{24}, size_t{1000}, size_t{1} << 20}) {
    SCOPED_TRACE(piece);
    const auto a = Fragment(3000, 1, Pdu::kFirstFrag);
    const auto b = Fragment(10, 50, 0);
    const auto c = Fragment(0, 0, 0);
    const auto d = Fragment(500, 90, Pdu::kLastFrag);
    std::vector<uint8_t> all;
    for (const auto* f : {&a, &b, &c, &d}) all.insert(all.end(), f->begin(), f->end());
    Pair pair;
    pair.Write(all, piece, true);
    PduReader reader(pair.Reading());
    std::span<const uint8_t> head;
    Pdu::Header h;

    // The first body in two places and in two reads.
    ASSERT_EQ(reader.Peek(head, h, Pdu::kResponseHeaderSize, 65535), PduReader::Result::kOk);
    EXPECT_EQ(h.fragLength, a.size());
    ASSERT_EQ(head.size(), Pdu::kResponseHeaderSize);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), a.begin()));
    std::vector<uint8_t> x(1000), y(1500), z(500);
    const std::span<uint8_t> first[] = {x, y};
    ASSERT_TRUE(reader.ReadBody(first));
    const std::span<uint8_t> rest[] = {z};
    ASSERT_TRUE(reader.ReadBody(rest));
    std::vector<uint8_t> got = x;
    got.insert(got.end(), y.begin(), y.end());
    got.insert(got.end(), z.begin(), z.end());
    EXPECT_TRUE(std::equal(got.begin(), got.end(), a.begin() + Pdu::kResponseHeaderSize));

    // A peeked fragment taken whole after all.
    ASSERT_EQ(reader.Peek(head, h, Pdu::kResponseHeaderSize, 65535), PduReader::Result::kOk);
    std::span<const uint8_t> pdu;
    ASSERT_EQ(reader.Read(pdu, h, 65535), PduReader::Result::kOk);
    EXPECT_TRUE(std::equal(pdu.begin(), pdu.end(), b.begin(), b.end()));

    // A fragment that is all head: an empty body read takes it.
    ASSERT_EQ(reader.Peek(head, h, Pdu::kResponseHeaderSize, 65535), PduReader::Result::kOk);
    EXPECT_EQ(h.fragLength, c.size());
    ASSERT_TRUE(reader.ReadBody({}));

    // More asked than the fragment holds is refused; what it holds arrives.
    ASSERT_EQ(reader.Peek(head, h, Pdu::kResponseHeaderSize, 65535), PduReader::Result::kOk);
    std::vector<uint8_t> big(501), exact(500);
    const std::span<uint8_t> tooMuch[] = {big};
    EXPECT_FALSE(reader.ReadBody(tooMuch));
    const std::span<uint8_t> last[] = {exact};
    ASSERT_TRUE(reader.ReadBody(last));
    EXPECT_TRUE(std::equal(exact.begin(), exact.end(), d.begin() + Pdu::kResponseHeaderSize));
    EXPECT_EQ(reader.Peek(head, h, Pdu::kResponseHeaderSize, 65535), PduReader::Result::kClosed);
  }
}

TEST(PduReader, ShortStreamsAndHalfReadBodiesFail) {
  const auto a = Fragment(3000, 1, Pdu::kFirstFrag | Pdu::kLastFrag);
  {  // The stream ends inside the body.
    Pair pair;
    pair.Write(std::vector<uint8_t>(a.begin(), a.end() - 100), 700, true);
    PduReader reader(pair.Reading());
    std::span<const uint8_t> head;
    Pdu::Header h;
    ASSERT_EQ(reader.Peek(head, h, Pdu::kResponseHeaderSize, 65535), PduReader::Result::kOk);
    std::vector<uint8_t> body(3000);
    const std::span<uint8_t> all[] = {body};
    EXPECT_FALSE(reader.ReadBody(all));
  }
  {  // A body read in part cannot be read again as a whole fragment; too long is refused.
    Pair pair;
    pair.Write(a, a.size(), false);
    PduReader reader(pair.Reading());
    std::span<const uint8_t> head;
    Pdu::Header h;
    EXPECT_EQ(reader.Peek(head, h, Pdu::kResponseHeaderSize, 2000), PduReader::Result::kTooLarge);
    ASSERT_EQ(reader.Peek(head, h, Pdu::kResponseHeaderSize, 65535), PduReader::Result::kOk);
    std::vector<uint8_t> some(10);
    const std::span<uint8_t> part[] = {some};
    ASSERT_TRUE(reader.ReadBody(part));
    std::span<const uint8_t> pdu;
    EXPECT_EQ(reader.Read(pdu, h, 65535), PduReader::Result::kError);
    EXPECT_EQ(reader.Peek(head, h, Pdu::kResponseHeaderSize, 65535), PduReader::Result::kError);
  }
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Rpc::Net
