// Outgoing interfaces of COM-lite objects: a client hands its event sink to the object's
// connection point for one source interface and gets a cookie that takes it back.
// Thread-safety: interfaces only; an object's connection points follow its own threading rule.
#pragma once

#include <cstdint>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

namespace QUARLO::Veldra::Platform::Com {

inline constexpr IID IID_IConnectionPointContainer =
    GuidLiteral("{B196B284-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IConnectionPoint = GuidLiteral("{B196B286-BAB4-101A-B69C-00AA00341D07}");

inline constexpr HRESULT CONNECT_E_NOCONNECTION = MakeHResult(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = MakeHResult(0x80040202);

class IConnectionPointContainer;

// The connection point of one source interface.
class IConnectionPoint : public IUnknown {
 public:
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** container) = 0;
  // Takes the sink (asked for the source interface; CONNECT_E_CANNOTCONNECT when it has none) and
  // gives a cookie other than 0.
  virtual HRESULT Advise(IUnknown* sink, uint32_t* cookie) = 0;
  // CONNECT_E_NOCONNECTION for a cookie that names no sink.
  virtual HRESULT Unadvise(uint32_t cookie) = 0;

 protected:
  ~IConnectionPoint() = default;
};

// An object with outgoing interfaces: finds the connection point of one of them
// (CONNECT_E_NOCONNECTION for an interface it does not source).
class IConnectionPointContainer : public IUnknown {
 public:
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) = 0;

 protected:
  ~IConnectionPointContainer() = default;
};

}  // namespace QUARLO::Veldra::Platform::Com
