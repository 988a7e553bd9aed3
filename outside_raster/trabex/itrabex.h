// SRS transformer of the spatial layer library: two spatial references (side 0 the service,
// side 1 the client) and point transformation between them through PROJ, plus the SRS text and
// pixel-size helpers. One transformer is used by one thread at a time (its owner locks);
// the static helpers are thread-safe. Create's result belongs to the caller until Destroy.
#pragma once

#include <cstdint>
#include <string>

#include "utility/status.h"

namespace QUARLO::Veldra::TarnexUtility {

class TxCoordRef;

// Kinds of transformer that Create makes; 0 is the PROJ transformer.
enum quarloTrabexType : int32_t {
  kTrabexProj = 0,
};

// Parameter ids of SetParameter.
inline constexpr int32_t kTrabexParamDensifyDistance = 9;

class ITrabex {
 public:
  virtual ~ITrabex() = default;

  // A new transformer of the kind, or null for an unknown kind.
  [[nodiscard]] static ITrabex* Create(int32_t type);
  // Deletes the transformer and clears the caller's pointer; 1, also for a null pointer.
  static int32_t Destroy(ITrabex** transformer);

  // The projection text (WKT1 projection text) of an SRS given as "<Srs><Prj>text</Prj></Srs>" or as bare
  // text (WKT, "EPSG:n", a PROJ string). Empty on failure, with an item put in front of the
  // status when one is given.
  [[nodiscard]] static std::string SrsXmlToPeString(const std::string& srsXml,
                                                    GeneralUtilityLib::Status* status);
  // Rewrites a readable projection text in place into its WKT1 projection text form; false (text unchanged)
  // when it cannot be read.
  static bool GetValidPeString(std::string& text);
  // Metres per unit of the side's SRS (per degree on the equator for geographic ones);
  // 0.0 with a status item when the side has no SRS.
  [[nodiscard]] static double GetConversionFactor(const ITrabex* transformer, int32_t side,
                                                  GeneralUtilityLib::Status* status);
  // A pixel size in metres expressed in the side's units, and back; 0.0 when the side has no SRS.
  [[nodiscard]] static double ConvertPixelSizeFromMeters(double size, const ITrabex* transformer,
                                                         int32_t side,
                                                         GeneralUtilityLib::Status* status);
  [[nodiscard]] static double ConvertPixelSizeToMeters(double size, const ITrabex* transformer,
                                                       int32_t side,
                                                       GeneralUtilityLib::Status* status);

  // Transforms count points given as x, y pairs in place; direction 1 goes from side 1 (client)
  // to side 0 (service), 0 the other way. Returns the number of points transformed; a point that
  // does not transform keeps its values. With both sides alike the points stay as they are.
  virtual int32_t TransformPoints(double* xy, int32_t count, int32_t direction) = 0;
  // Non-zero when both sides hold one and the same SRS.
  [[nodiscard]] virtual int32_t IsSameSrs() const = 0;
  // kSrsKind* of the side (kSrsKindNone when unset).
  [[nodiscard]] virtual int32_t GetSrsKind(int32_t side) const = 0;
  // Sets a side from an SRS text (wrapped or bare); non-zero on success. A failure leaves the
  // side as it was.
  virtual int32_t SetSrs(int32_t side, const std::string& srsText) = 0;
  // Sets a parameter of a side; id 9 is the densification distance in the side's units
  // (a value not above 0 turns densification off). Non-zero on success.
  virtual int32_t SetParameter(int32_t side, int32_t id, const std::string& value) = 0;
  // The side's coordinate reference (not initialised when the side is unset); null for a side
  // other than 0 or 1.
  [[nodiscard]] virtual const TxCoordRef* GetCoordRef(int32_t side) const = 0;
  // The densification distance of the side (-1.0 when off).
  [[nodiscard]] virtual double GetDensifyDistance(int32_t side) const = 0;
};

}  // namespace QUARLO::Veldra::TarnexUtility
