// The compiled image service file (".VelxCDef"): a service definition digested once into the
// buffers the data provider hands the raster item store (service definition, boundary, raster
// groups with their items), so that the image service core loads a service from one file without
// the editor's tables. Written whole to a temporary name and renamed, so a reader never sees a
// partial file; a file cut short or of another kind is refused. When every group carries the extent
// of its footprint, the file ends with an index of the groups (where each starts, its item count
// and that extent), so that a reader can take only the groups an area meets.
// Thread-safe functions; a CompiledService value belongs to its caller, the handlers of ReadEach
// run on the calling thread. A GroupReader is thread-safe and owns its open file.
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

// A rectangle in the service's spatial reference.
struct Extent {
  double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
  bool set = false;
};

struct Group {
  Buffer properties;
  Buffer data;
  std::vector<Item> items;
  Extent extent;  // of the group's footprint; set by the maker, kept in the file's index
};

// One group of the file's index.
struct IndexEntry {
  uint64_t offset = 0;  // where the group's records start in the file
  uint32_t items = 0;   // its raster items
  Extent extent;        // of its footprint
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

// The file's header and its index of groups, without reading a group. False with the reason in
// error for a faulty file; true with *indexed false for a file written without an index.
[[nodiscard]] bool ReadIndex(const std::string& path, CompiledService* header,
                             std::vector<IndexEntry>* index, bool* indexed, std::string* error);

// Reads single groups of one file by their index offsets. The file stays open with the reader, so
// a file replaced on disk (written anew and renamed) is still read as it was when opened.
class GroupReader {
 public:
  GroupReader() = default;
  ~GroupReader();
  GroupReader(const GroupReader&) = delete;
  GroupReader& operator=(const GroupReader&) = delete;

  // False with the reason in error when the file cannot be opened.
  [[nodiscard]] bool Open(const std::string& path, std::string* error);
  // The group whose records start at offset; false with the reason in error (no group there,
  // a record cut short or beyond the file).
  [[nodiscard]] bool Read(uint64_t offset, Group* group, std::string* error) const;

 private:
  int fd_ = -1;
  uint64_t size_ = 0;
  std::string path_;
};

}  // namespace QUARLO::Veldra::CompiledServiceFile
