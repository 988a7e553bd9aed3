// Symbol visibility of the raster-process frame library, shared by hosts and plug-ins.
// Thread-safety: declarations only.
#pragma once

// Classes and functions of the frame are visible to every module that links it, also when that
// module is built with hidden visibility (the plug-ins are).
#define VELDRA_RASTER_API __attribute__((visibility("default")))
