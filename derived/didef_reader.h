// Streaming reader of the Raster entries of a derived image definition file (Xerces-C SAX2).
// One caller at a time (each call initialises and ends the parser); the caller owns the task list.
#pragma once

#include <string>
#include <vector>

#include "outside/ambrel/name_value_map.h"

namespace Editora::Derivo {

using QUARLO::Veldra::Global::NameValueMap;

// Appends one map per Raster element (any depth, name compared without regard to case) to tasks:
// every element inside it becomes a key whose value is the character data since the most recent
// start tag. No DTD, external entity or schema is read. A document that cannot be opened or parsed
// leaves the entries completed before the parser stopped; `error` then receives the reason.
// Returns false when the parse stopped early.
bool ReadDerivedImageEntries(const std::string& path, std::vector<NameValueMap>& tasks,
                             std::string& error);

}  // namespace Editora::Derivo
