// The catch-all frame of a public operation: runs the operation's body and turns any exception it
// throws into a recorded failure and the operation's failure result. Stateless and reentrant.
#pragma once

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "utility/status.h"

namespace QUARLO::Veldra::GeneralUtilityLib {

// "Unknown fatal error occured in '<where>'.": the item text of an exception nobody expected.
// The where may come in pieces (class, operation), written one after the other.
[[nodiscard]] std::string UnknownFatalErrorText(std::initializer_list<std::string_view> where);

namespace catch_all_detail {

// Calls record, with the exception's text where it takes one; swallows what record throws.
template <typename Record>
void RecordFailure(Record& record, const char* what) noexcept {
  try {
    if constexpr (std::is_invocable_v<Record&, const char*>) {
      record(what);
    } else {
      record();
    }
  } catch (...) {
    // Out of memory while recording: the failure result still tells the caller.
  }
}

}  // namespace catch_all_detail

// Runs body and gives its result. Should body throw anything, record() writes the failure and
// failResult is given instead; a record that takes a const char* gets the exception's what()
// (null for something not derived from std::exception). An exception from record itself is
// swallowed. Nothing escapes, so the frame may sit at a module boundary.
template <typename Record, typename Body, typename Result = std::invoke_result_t<Body&>>
Result CatchAll(std::type_identity_t<Result> failResult, Record&& record, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    catch_all_detail::RecordFailure(record, e.what());
  } catch (...) {
    catch_all_detail::RecordFailure(record, nullptr);
  }
  return failResult;
}

// The same frame for a body without a result: true when it ran through, false when it threw.
template <typename Record, typename Body>
bool CatchAll(Record&& record, Body&& body) noexcept {
  return CatchAll(false, std::forward<Record>(record), [&body] {
    body();
    return true;
  });
}

// The common frame: an exception becomes the item {id, UnknownFatalErrorText(where)} at the end
// of status. The text is built only when something was caught.
template <typename Body, typename Result = std::invoke_result_t<Body&>>
Result CatchAllInto(Status& status, int32_t id, std::initializer_list<std::string_view> where,
                    std::type_identity_t<Result> failResult, Body&& body) noexcept {
  return CatchAll<>(
      std::move(failResult),
      [&] { status.Append(id, UnknownFatalErrorText(where), std::string()); },
      std::forward<Body>(body));
}

template <typename Body, typename Result = std::invoke_result_t<Body&>>
Result CatchAllInto(Status& status, int32_t id, std::string_view where,
                    std::type_identity_t<Result> failResult, Body&& body) noexcept {
  return CatchAllInto<Body, Result>(status, id, std::initializer_list<std::string_view>{where},
                                    std::move(failResult), std::forward<Body>(body));
}

}  // namespace QUARLO::Veldra::GeneralUtilityLib
