/*
 * Gives each thread its own form state, created at first use.
 */
#include "forms/thread_state.h"

namespace QUARLO::Veldra::Formulo {

FormThreadState& ThreadState() {
  thread_local FormThreadState state;
  return state;
}

}  // namespace QUARLO::Veldra::Formulo
