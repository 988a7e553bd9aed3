// The catch-all frame of a public operation: runs the operation's body and turns any exception it
// throws into a recorded failure and the operation's failure result. Stateless and reentrant.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "utility/status.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

// "Unknown fatal error occured in '<where>'.": the item text of an exception nobody expected.
[[nodiscard]] std::string UnknownFatalErrorText(std::string_view where);

// Runs body and gives its result. Should body throw anything, record() writes the failure (an
// exception from record itself is swallowed: nothing more can be reported) and failResult is
// given instead. Nothing escapes, so the frame may sit at a module boundary.
template <typename Record, typename Body, typename Result = std::invoke_result_t<Body&>>
requires(!std::is_void_v<Result>) Result
    CatchAll(std::type_identity_t<Result> failResult, Record&& record, Body&& body)
noexcept {
  try {
    return body();
  } catch (...) {
    try {
      record();
    } catch (...) {
      // Out of memory while recording: the failure result still tells the caller.
    }
    return failResult;
  }
}

// The same frame for a body without a result: true when it ran through, false when it threw.
template <typename Record, typename Body>
requires std::is_void_v<std::invoke_result_t<Body&>>
bool CatchAll(Record&& record, Body&& body) noexcept {
  return CatchAll(false, std::forward<Record>(record), [&body] {
    body();
    return true;
  });
}

// The common frame: an exception becomes the item {id, UnknownFatalErrorText(where)} at the end
// of status. The text is built only when something was caught.
template <typename Body, typename Result = std::invoke_result_t<Body&>>
Result CatchAllInto(Status& status, int32_t id, std::string_view where,
                    std::type_identity_t<Result> failResult, Body&& body) noexcept {
  return CatchAll<>(
      std::move(failResult),
      [&] { status.Append(id, UnknownFatalErrorText(where), std::string()); },
      std::forward<Body>(body));
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
