// What a source text of an image service names (a service definition or a raster file), where it
// lies (canonical paths, the allowed roots) and what its files looked like (stamps).
// Thread-safe: plain functions over the file system; nothing is kept.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QUARLO::Veldra::ServiceCore {

// realpath of the path (given in the system's path form); false when it does not resolve.
[[nodiscard]] bool CanonicalPath(const std::string& path, std::string& canonical);

// What a refusal of a source outside the roots says about them: the roots and the settings that
// name them ("the allowed source roots ('/a', '/b'), set by ...").
[[nodiscard]] std::string AllowedRootsText(const std::vector<std::string>& roots);

// True for a source path that does not start at the root of the file system (after a scheme such
// as "VelxDef://"): it would depend on the program's working folder.
[[nodiscard]] bool IsRelativeSource(const std::string& source);

// True when the canonical path is one of the canonical roots or lies below one.
[[nodiscard]] bool IsUnderRoots(const std::string& canonical,
                                const std::vector<std::string>& roots);

// The definition document a source names: the "VelxDef://" prefix dropped, a folder's
// "ImageService.VelxDef", or a ".VelxDef" file, or the compiled service file of a "VelxCDef://"
// source or ".VelxCDef" file (system path form, not resolved); empty when the source names no
// service definition.
[[nodiscard]] std::string DefinitionPathOf(const std::string& source);

// True when the source is a service definition (by its form, without reading it): the
// "VelxDef://" form, a ".VelxDef" file, a folder holding "ImageService.VelxDef", or a compiled
// service ("VelxCDef://" form or ".VelxCDef" file).
[[nodiscard]] bool IsServiceDefinitionSource(const std::string& source);

// The canonical path of the file a source names (its definition document, or the raster); empty
// when it does not resolve. Two spellings of one service give the same text.
[[nodiscard]] std::string CanonicalSourceOf(const std::string& source);

// A file a service reads, with what it looked like at a moment.
struct FileStamp {
  std::string path;
  int64_t size = -1;     // -1: the file could not be reached
  int64_t modified = 0;  // nanoseconds
};

// The stamps of the files now, in their order.
[[nodiscard]] std::vector<FileStamp> StampFiles(const std::vector<std::string>& paths);

// True when a file of the stamps changed size or time, or the lists differ in length.
[[nodiscard]] bool StampsDiffer(const std::vector<FileStamp>& before,
                                const std::vector<FileStamp>& now);

}  // namespace QUARLO::Veldra::ServiceCore
