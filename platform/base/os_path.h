// The one place where a Windows-form path becomes the path the operating system opens.
// Thread-safe: reads the environment on each call and keeps no state.
#pragma once

#include <string>

namespace QUARLO::Veldra::Platform {

// The folder that a leading drive ("C:", any letter) stands for: $VELDRA_DRIVE_ROOT, default "/".
[[nodiscard]] std::string DriveRoot();

// The POSIX form of a path: "\" and "/" alike separate; a leading drive letter "X:" is replaced by
// the drive root ("C:\data\a.txt" -> "/data/a.txt" with the default root, "C:" -> the root); a
// UNC start "\\server\share" becomes "//server/share". Everything else is kept as it is.
[[nodiscard]] std::string ToOsPath(const std::string& path);

}  // namespace QUARLO::Veldra::Platform
