// The controls of a live window as objects of the desktop's accessibility layer (ATK through
// GTK), so that a screen reader finds each control with its role, its name and its state; and
// the walk over a window's accessible tree that the layer's users make. Used by gtk_display.cc
// only. Not thread-safe: used on the thread that opened the display.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/live_display.h"
#include "platform/ui/ui_types.h"

typedef struct _GtkWidget GtkWidget;

namespace QUARLO::Veldra::Platform::Ui {

class WindowSystem;

// A drawing area whose accessible object has one child per shown control of the model's
// top-level window `hwnd`.
[[nodiscard]] GtkWidget* NewAccessibleArea(WindowSystem& system, Hwnd hwnd);
// Tells the layer which control has the focus now (a state change when it moved).
void UpdateAccessibleFocus(GtkWidget* area);
// Every accessible object below the widget's own, depth first.
[[nodiscard]] std::vector<AccessibleNode> WalkAccessibleTree(GtkWidget* widget);

}  // namespace QUARLO::Veldra::Platform::Ui
