// The compiled image service file (".VelxCDef"): a service definition digested once into the
// buffers the data provider hands the raster item store (service definition, boundary, raster
// groups with their items), so that the image service core loads a service from one file without
// the editor's tables. Written whole to a temporary name and renamed, so a reader never sees a
// partial file; a file cut short or of another kind is refused.
// Thread-safe functions; a CompiledService value belongs to its caller, the handlers of ReadEach
// run on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace QUARLO::Veldra::CompiledServiceFile {

using Buffer = std::vector<uint8_t>;

struct Item {
  Buffer properties;
  Buffer data;
};

struct Group {
  Buffer properties;
  Buffer data;
  std::vector<Item> items;
};

struct CompiledService {
  // Where the service came from: its definition file and home folder (the folder relative raster
  // sources start from), and the extent of its footprints.
  std::string definitionPath;
  std::string homeFolder;
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  bool hasExtent = false;
  Buffer definition;  // the service definition map
  Buffer boundary;    // the boundary polygon (may be empty)
  std::vector<Group> groups;
};

inline constexpr char kExtension[] = ".VelxCDef";
inline constexpr char kSourcePrefix[] = "VelxCDef://";

// True when the source names a compiled service: the "VelxCDef://" form or a ".VelxCDef" file
// (extension compared without regard to case).
[[nodiscard]] bool IsCompiledServiceSource(const std::string& source);
// The file a compiled service source names (prefix dropped, system path form).
[[nodiscard]] std::string CompiledFileOf(const std::string& source);

// Writes the file (its folder must exist); false with the reason in error.
[[nodiscard]] bool Write(const std::string& path, const CompiledService& service,
                         std::string* error);
// Reads a whole file; false with the reason in error (missing, not a compiled service, another
// version, cut short, a size beyond the file).
[[nodiscard]] bool Read(const std::string& path, CompiledService* service, std::string* error);

// Reads a file group by group, holding one group at a time: `header` gets the service without
// its groups once, before the first group (or at the end when there is none), then `group` gets
// each group as it is read. A handler that returns false ends the reading (false, error saying
// so); a file found faulty ends it too, after the groups read before the fault were handed out.
using HeaderHandler = std::function<bool(CompiledService& header)>;
using GroupHandler = std::function<bool(Group& group)>;
[[nodiscard]] bool ReadEach(const std::string& path, const HeaderHandler& header,
                            const GroupHandler& group, std::string* error);

}  // namespace QUARLO::Veldra::CompiledServiceFile
