/*
 * Defines the raster interfaces' constructors, assignments and destructors out of line, so that
 * hosts and plug-ins link to one definition of each and, with GCC or Clang, to one virtual table
 * per interface.
 */
#include "rasterprocess/raster_interfaces.h"

namespace QUARLO::Veldra::Pixmor {

// The interfaces hold no data: construction and assignment only set the object up.
IRaster::IRaster() = default;
IRaster::IRaster(const IRaster&) = default;
// Returns without calling the base assignment, so the target's IObject part stays as it was.
IRaster& IRaster::operator=(const IRaster&) { return *this; }
IRaster::~IRaster() = default;

IRasterProcess::IRasterProcess() = default;
IRasterProcess::IRasterProcess(const IRasterProcess&) = default;
IRasterProcess& IRasterProcess::operator=(const IRasterProcess&) { return *this; }
IRasterProcess::~IRasterProcess() = default;

ISampler::ISampler() = default;
ISampler::ISampler(const ISampler&) = default;
ISampler& ISampler::operator=(const ISampler&) { return *this; }
ISampler::~ISampler() = default;

IRasterWorkspace::IRasterWorkspace() = default;
IRasterWorkspace::IRasterWorkspace(const IRasterWorkspace&) = default;
IRasterWorkspace& IRasterWorkspace::operator=(const IRasterWorkspace&) { return *this; }
IRasterWorkspace::~IRasterWorkspace() = default;

IRasterProcessChain::IRasterProcessChain() = default;
IRasterProcessChain::IRasterProcessChain(const IRasterProcessChain&) = default;
IRasterProcessChain& IRasterProcessChain::operator=(const IRasterProcessChain&) { return *this; }
// Protected in the class: a holder cannot delete through this type and gives the chain back to its
// workspace.
IRasterProcessChain::~IRasterProcessChain() = default;

}  // namespace QUARLO::Veldra::Pixmor
