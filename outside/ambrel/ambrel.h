// Everything of the global library in one include.
// Thread-safety and ownership: as each included unit's header says.
#pragma once

#include "outside/ambrel/application_object.h"
#include "outside/ambrel/buffer_allocator.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/object.h"
#include "outside/ambrel/property_conversions.h"
#include "outside/ambrel/reporter.h"
