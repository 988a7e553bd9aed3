// Error ids that the spatial layer library's objects keep as their last failure.
// Constants only; safe from any thread.
#pragma once

#include <cstdint>

namespace QUARLO::Veldra::TarnexUtility {

inline constexpr int32_t kTxOk = 0;
inline constexpr int32_t kTxErrNotInitialized = -101;
inline constexpr int32_t kTxErrInvalidProjection = -102;
inline constexpr int32_t kTxErrInvalidDomain = -103;
inline constexpr int32_t kTxErrProjectionFailed = -110;
inline constexpr int32_t kTxErrInvalidArgument = -120;
inline constexpr int32_t kTxErrGeometry = -150;
inline constexpr int32_t kTxErrInvalidPolygon = -155;
inline constexpr int32_t kTxErrEmptyShape = -156;
inline constexpr int32_t kTxErrNoIntersection = -157;
inline constexpr int32_t kTxErrBadRecordId = -160;
inline constexpr int32_t kTxErrNoRecords = -161;
inline constexpr int32_t kTxErrNothingFound = -162;
inline constexpr int32_t kTxErrSearch = -163;

}  // namespace QUARLO::Veldra::TarnexUtility
