// Ties a procedure's declared parameter list to the positions its callers and routines use.
// Thread-safe: a pure function.
#pragma once

#include <initializer_list>
#include <stdexcept>
#include <vector>

#include "platform/rpc/rpc_interface.h"

namespace QUARLO::Veldra::ServiceProviderCore {

// The parameter list of a procedure, checked against the positions (a struct whose enum ends in
// kCount) declared for it; a mismatch is a fault of the declaration and throws std::logic_error.
template <typename Positions>
std::vector<Platform::Rpc::ParamSpec> ParamList(
    std::initializer_list<Platform::Rpc::ParamSpec> params) {
  if (params.size() != Positions::kCount) {
    throw std::logic_error("a parameter list differs from the positions declared for it");
  }
  return params;
}

}  // namespace QUARLO::Veldra::ServiceProviderCore
