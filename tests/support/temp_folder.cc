/*
 * Makes a uniquely named folder for a test and removes it with its contents when the owning object
 * ends, next to small helpers for text files. Paths inside it are built by File; Folder also
 * creates the directory. Failing to make a folder or write a file throws, while cleanup errors are
 * ignored because they surface in a destructor.
 */
#include "tests/support/temp_folder.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace QUARLO::Veldra::TestSupport {

namespace fs = std::filesystem;

TempFolder::TempFolder(std::string_view prefix) : owner_(::getpid()) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  pattern += "/";
  pattern += prefix;
  pattern += "-XXXXXX";
  // mkdtemp replaces the six X characters in place, so pattern holds the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("cannot make a temporary folder " + pattern);
  }
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // A forked child inherits a copy of this object; the process id check keeps the child's exit
  // from deleting the parent's folder.
  if (path_.empty() || keep_ || ::getpid() != owner_) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string TempFolder::File(std::string_view name) const {
  return path_ + "/" + std::string(name);
}

std::string TempFolder::Folder(std::string_view name) const {
  const std::string folder = File(name);
  std::error_code error;
  fs::create_directories(folder, error);
  // Sets the mode to exactly 0700, whatever the umask gave or an existing folder had.
  if (!error) fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) throw std::runtime_error("cannot make " + folder + ": " + error.message());
  return folder;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  // Moving on by one character counts overlapping matches: "aa" occurs twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

void WriteText(const std::string& path, std::string_view text) {
  const fs::path parent = fs::path(path).parent_path();
  std::error_code ignored;
  // A failure here is not lost: the file then cannot be opened, and the check below throws.
  if (!parent.empty()) fs::create_directories(parent, ignored);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  // Closing flushes the buffer, so a late write error, such as a full disk, shows only in a check
  // made afterwards.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

size_t CountFiles(const std::string& folder) {
  size_t n = 0;
  std::error_code error;
  // An error ends the walk with the count so far; a folder that does not exist gives 0.
  for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file()) ++n;
  }
  return n;
}

}  // namespace QUARLO::Veldra::TestSupport
