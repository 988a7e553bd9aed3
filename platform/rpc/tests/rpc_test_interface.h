// A small interface used by the runtime's tests: every parameter kind, faults and a rendezvous.
// Thread-safe: the routines keep no state but the rendezvous counter, which is locked.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rpc/rpc_interface.h"
#include "platform/rpc/rpc_status.h"

namespace QUARLO::Veldra::Platform::Rpc::Testing {

enum Op : uint16_t {
  kPing = 0,
  kConcat = 1,      // in a, in/out b: b = a + b (as much as fits); true when it all fit
  kAddLong = 2,     // in x, in/out y: y += x; returns 2x
  kMix = 3,         // in a, in enum kind, in bool flag, in/out d, in n: d = d*a + n; kind+1000*flag
  kGetText = 4,     // in pattern, in size, out[size] buf, in/out status: buffer protocol
  kStream = 5,      // in/out id, in/out *size, out[*size] buf, in pos, in len, in/out status
  kFail = 6,        // in code: raises it
  kSendDoc = 7,     // in n, in[n] doc, in/out status: sum of the bytes; status = doc's start
  kThrow = 8,       // raises a plain C++ exception
  kRendezvous = 9,  // in n: true once n calls are inside at the same time
  kStreamGiven = 10,  // as kStream, the routine giving the array itself (OutArrays::kRoutineWrites):
                      // pos 0: WriteOut of len bytes of the pattern; pos 1: SendOut of the first
                      // len bytes of GivenBytes(); pos 3: SendOut of the same bytes in pieces
                      // of 5; any other pos: nothing
};

// The bytes kStreamGiven sends from where they lie: (i * 13 + 5) mod 256, 3 MiB + 5 of them.
inline std::shared_ptr<const std::vector<uint8_t>> GivenBytes() {
  static const auto bytes = [] {
    auto b = std::make_shared<std::vector<uint8_t>>(3 * 1024 * 1024 + 5);
    for (size_t i = 0; i < b->size(); ++i) (*b)[i] = static_cast<uint8_t>(i * 13 + 5);
    return std::shared_ptr<const std::vector<uint8_t>>(b);
  }();
  return bytes;
}

inline const InterfaceSpec& TestSpec() {
  static const InterfaceSpec spec = [] {
    InterfaceSpec s("RpcTest", "3f6a8b2c-5d41-4e07-9a1b-7c2d9e0f1a23", 1, 0);
    s.Add(kPing, "Ping", {}, ResultKind::kBoolean);
    s.Add(kConcat, "Concat", {InString(), InOutString()}, ResultKind::kBoolean);
    s.Add(kAddLong, "AddLong", {InLong(), InOutLong()}, ResultKind::kLong);
    s.Add(kMix, "Mix", {InDouble(), InEnum(), InBool(), InOutDouble(), InLong()},
          ResultKind::kLong);
    s.Add(kGetText, "GetText", {InString(), InLong(), OutBytesSizedByParam(1), InOutString()},
          ResultKind::kLong);
    s.Add(kStream, "Stream",
          {InOutString(), InOutLong(), OutBytesSizedByInOutLong(1), InLong(), InLong(),
           InOutString()},
          ResultKind::kBoolean);
    s.Add(kFail, "Fail", {InLong()}, ResultKind::kBoolean);
    s.Add(kSendDoc, "SendDoc", {InLong(), InBytesSizedBy(0), InOutString()}, ResultKind::kLong);
    s.Add(kThrow, "Throw", {}, ResultKind::kNone);
    s.Add(kRendezvous, "Rendezvous", {InLong()}, ResultKind::kBoolean);
    s.Add(kStreamGiven, "StreamGiven",
          {InOutString(), InOutLong(), OutBytesSizedByInOutLong(1), InLong(), InLong(),
           InOutString()},
          ResultKind::kBoolean);
    return s;
  }();
  return spec;
}

inline std::shared_ptr<RpcServerInterface> MakeTestServer() {
  auto iface = std::make_shared<RpcServerInterface>(TestSpec());
  auto gate = std::make_shared<std::pair<std::mutex, std::condition_variable>>();
  auto inside = std::make_shared<int>(0);
  iface->Handle(kPing, [](auto&, RpcValue& r) { r.number = 1; });
  iface->Handle(kConcat, [](std::vector<RpcValue>& p, RpcValue& r) {
    r.number = p[1].SetText(p[0].text + p[1].text) ? 1 : 0;
  });
  iface->Handle(kAddLong, [](std::vector<RpcValue>& p, RpcValue& r) {
    p[1].number += p[0].number;
    r.number = p[0].number * 2;
  });
  iface->Handle(kMix, [](std::vector<RpcValue>& p, RpcValue& r) {
    p[3].real = p[3].real * p[0].real + p[4].number;
    r.number = p[1].number + (p[2].number != 0 ? 1000 : 0);
  });
  iface->Handle(kGetText, [](std::vector<RpcValue>& p, RpcValue& r) {
    const std::string text = p[0].text + p[0].text + p[0].text;
    if (text.empty()) {
      (void)p[3].SetText("<Status>empty pattern</Status>");
      r.number = -1;
      return;
    }
    if (p[1].number < static_cast<int32_t>(text.size() + 1)) {
      r.number = static_cast<int32_t>(text.size() + 1);
      return;
    }
    std::copy(text.begin(), text.end(), p[2].bytes.begin());
    r.number = 0;
  });
  iface->Handle(kStream, [](std::vector<RpcValue>& p, RpcValue& r) {
    const int32_t n = std::min<int32_t>(p[1].number, p[4].number);
    for (int32_t i = 0; i < n && i < static_cast<int32_t>(p[2].bytes.size()); ++i) {
      p[2].bytes[static_cast<size_t>(i)] = static_cast<uint8_t>((p[3].number + i) & 0xFF);
    }
    (void)p[0].SetText("S-" + p[0].text);
    r.number = 1;
  });
  iface->Handle(kFail, [](std::vector<RpcValue>& p, RpcValue&) { RpcRaiseException(p[0].number); });
  iface->Handle(kSendDoc, [](std::vector<RpcValue>& p, RpcValue& r) {
    int64_t sum = 0;
    for (uint8_t b : p[1].bytes) sum += b;
    (void)p[2].SetText(std::string(p[1].bytes.begin(),
                                   p[1].bytes.begin() + std::min<size_t>(10, p[1].bytes.size())));
    r.number = static_cast<int32_t>(sum & 0x7FFFFFFF);
  });
  iface->Handle(kThrow, [](auto&, RpcValue&) { throw std::runtime_error("routine failed"); });
  iface->Handle(kRendezvous, [gate, inside](std::vector<RpcValue>& p, RpcValue& r) {
    std::unique_lock lock(gate->first);
    ++*inside;
    gate->second.notify_all();
    // A guard against a hang, not a timing: the test fails if the calls never meet.
    r.number = gate->second.wait_for(lock, std::chrono::seconds(20),
                                     [&] { return *inside >= p[0].number; })
                   ? 1
                   : 0;
  });
  iface->Handle(
      kStreamGiven,
      [](std::vector<RpcValue>& p, RpcValue& r) {
        const auto len = static_cast<uint32_t>(std::max(p[4].number, 0));
        if (p[3].number == 0) {
          uint8_t* out = p[2].WriteOut(len);
          for (uint32_t i = 0; out != nullptr && i < std::min(len, p[2].capacity); ++i) {
            out[i] = static_cast<uint8_t>(i * 7 + 1);
          }
        } else if (p[3].number == 1) {
          const auto given = GivenBytes();
          p[2].SendOut(std::span<const uint8_t>(given->data(), std::min<size_t>(len, given->size())),
                       given);
        } else if (p[3].number == 3) {
          const auto given = GivenBytes();
          std::vector<std::span<const uint8_t>> pieces;
          for (size_t at = 0; at < std::min<size_t>(len, given->size()); at += 5) {
            pieces.emplace_back(given->data() + at, std::min<size_t>(5, len - at));
          }
          p[2].SendOut(pieces, given);
        }
        r.number = 1;
      },
      OutArrays::kRoutineWrites);
  return iface;
}

}  // namespace QUARLO::Veldra::Platform::Rpc::Testing
