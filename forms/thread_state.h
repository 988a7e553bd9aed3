// The values the form engine keeps once per user-interface thread: the control that last got the
// focus, whether a lost-focus handler lets pending messages run, whether the dialog is being
// rebuilt in place, and whether the last dialog was a list view whose header is kept.
// Thread-safety: each thread has its own record; only that thread touches it.
#pragma once

#include <cstdint>

namespace QUARLO::Veldra::Formulo {

// g_hLastFocusWnd after an entry was refused.
inline constexpr int32_t kRefusedEntryFocus = -666;

struct FormThreadState {
  // Window handle of the page control that last got the focus; kRefusedEntryFocus after a failed
  // input check, 0 while its tab is restored.
  int32_t g_hLastFocusWnd = 0;
  // True while a text box's lost-focus handler lets pending messages run.
  bool g_bInDoEvents = false;
  // The dialog is being rebuilt in place of the one just closed.
  bool gbRebuild = false;
  // The previous dialog of this thread was a list view whose header is kept.
  bool gbListHeaderKept = false;
};

// The calling thread's record.
[[nodiscard]] FormThreadState& ThreadState();

}  // namespace QUARLO::Veldra::Formulo
