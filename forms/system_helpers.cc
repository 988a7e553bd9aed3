/*
 * Provides the form engine's helpers for message boxes, screen units, paths, folders, registry
 * values and fixed texts. Unit conversions share one process-wide pair of scales, guarded by a
 * lock: TwipsX and its siblings pass through modAPIIMP, which reads the scale afresh on each call.
 * Folder and registry lookups turn standard exceptions into false or the caller's default, so
 * callers test a result and need no handler. Message boxes end in ShowMessageBox, which does not
 * consult gbAllowUI; xMain::ShowMessage does so before calling it.
 */
#include "forms/system_helpers.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <mutex>
#include <system_error>
#include <vector>

#include "forms/form_strings.h"
#include "forms/text_escapes.h"
#include "forms/user_locale.h"
#include "platform/base/file_system.h"
#include "platform/base/os_path.h"
#include "platform/base/special_folders.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/form.h"
#include "platform/ui/window_system.h"

namespace QUARLO::Veldra::Formulo {

namespace {

// Both scales are read and written only while the lock is held, and start at the platform's
// standard value.
struct ScreenState {
  std::mutex lock;
  double twipsPerPixelX = Platform::Ui::kTwipsPerPixel;
  double twipsPerPixelY = Platform::Ui::kTwipsPerPixel;
};

ScreenState& Screen() {
  // Created once, on first use, and never deleted, so code that still runs while the process exits
  // can use it.
  static ScreenState* state = new ScreenState();  // lives for the whole process
  return *state;
}

bool IsFolder(const std::string& path) {
  std::error_code error;
  // The error_code overload makes a failed lookup count as "no folder" instead of throwing.
  return !path.empty() && std::filesystem::is_directory(Platform::ToOsPath(path), error);
}

// True for a file as well as a folder; CreateDirectoryPath relies on this to notice a file that
// blocks its way.
bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(Platform::ToOsPath(path), error);
}

// Rounds half to even, as the system's conversions to whole numbers do.
double RoundHalfEven(double value) {
  const double floor = std::floor(value);
  const double diff = value - floor;
  if (diff > 0.5) return floor + 1;
  if (diff < 0.5) return floor;
  // Exactly halfway, the even neighbour wins: 2.5 gives 2 and 3.5 gives 4. It holds below zero
  // too: -2.5 has floor -3, which is odd, so the result is -2.
  return std::fmod(floor, 2.0) == 0 ? floor : floor + 1;
}

// Converting a double outside the range of int32_t is undefined in C++, so values at or beyond
// either limit are pinned to it before the cast.
int32_t Saturate(double value) {
  if (value >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(value);
}

}  // namespace

int32_t ShowMessageBox(const std::string& prompt, int32_t style, const std::string& title) {
  Platform::Ui::WindowSystem& system = Platform::Ui::WindowSystem::Current();
  Platform::Ui::Form* active = system.ActiveForm();
  // The active form owns the box; with no active form the owner is 0.
  const Platform::Ui::Hwnd owner = active != nullptr ? active->hWnd() : 0;
  return Platform::Ui::MessageBox(system, owner, prompt, title, style);
}

// A scale of zero or less leaves that axis as it was, so a caller can change one axis alone and a
// divisor never becomes negative.
void SetScreenTwipsPerPixel(double horizontal, double vertical) {
  std::lock_guard<std::mutex> guard(Screen().lock);
  if (horizontal > 0) Screen().twipsPerPixelX = horizontal;
  if (vertical > 0) Screen().twipsPerPixelY = vertical;
}

double ScreenTwipsPerPixel(bool vertical) {
  std::lock_guard<std::mutex> guard(Screen().lock);
  return vertical ? Screen().twipsPerPixelY : Screen().twipsPerPixelX;
}

namespace modAPIIMP {

// Also changes the caller's string: its slashes become backslashes. "C:/a/b.xml" becomes
// "C:\a\b.xml" and gives "b.xml". Blanks are trimmed for the title only and stay in the caller's
// string.
std::string GetFileTitleOf(std::string* path) {
  *path = ReplaceAll(*path, "/", "\\");
  const std::string trimmed = TrimBlanks(*path);
  const size_t cut = trimmed.find_last_of("\\:");
  const std::string title = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
  // An empty result means the path has no usable title, for instance because it ends in a
  // separator or holds a wildcard.
  if (title.empty() || title == "." || title == ".." ||
      title.find_first_of("*?\"<>|") != std::string::npos) {
    return "";
  }
  return title;  // the title keeps its extension here: nothing hides it
}

// Only composes a path and creates nothing. With TMPDIR set to "/var/tmp", the name "form" and a
// blank extension give "/var/tmp/form.tmp". An extension must bring its own dot, and an empty name
// gives the folder with its closing separator.
std::string GetTempFilePath(std::string_view name, std::string_view extension) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  if (folder.back() != '/' && folder.back() != '\\') folder += "/";
  if (name.empty()) return folder;
  // The name must be a single path component, as a separator or a dot name would point away from
  // the temporary folder.
  if (name.find_first_of("\\/") != std::string_view::npos || name == "." || name == "..") {
    return "";
  }
  const std::string ext = TrimBlanks(extension).empty() ? ".tmp" : std::string(extension);
  return folder + std::string(name) + ext;
}

bool GetSpecialFolderPath(int32_t folderId, std::string* path) {
  try {
    std::string folder = Platform::SpecialFolder(folderId);
    // Text from the first NUL onwards is dropped; if nothing remains, the result is false.
    const size_t nul = folder.find('\0');
    if (nul != std::string::npos) folder.resize(nul);
    *path = folder;
    return !folder.empty();
  } catch (const std::exception&) {
    path->clear();
    return false;
  }
}

bool CreateDirectoryPath(const std::string& path) {
  try {
    if (TrimBlanks(path).empty()) return false;
    if (IsFolder(path)) return true;
    std::vector<std::string> levels;
    // Collects each parent from the top down: "/a/b" gives "/a", then "/a/b". Starting at 1 keeps
    // a leading separator from adding an empty level. Doubled separators merely repeat a level,
    // which the loop below skips as an existing folder.
    for (size_t i = 1; i < path.size(); ++i) {
      if (path[i] == '\\' || path[i] == '/') levels.push_back(path.substr(0, i));
    }
    levels.push_back(path);
    for (const std::string& level : levels) {
      if (IsFolder(level)) continue;
      if (Exists(level)) return false;  // a file stands where a folder is needed
      // Creation can fail because another process made the folder in the meantime, so it is looked
      // up again before giving up. Levels created before a failure are left in place.
      if (!Platform::MakeDirectory(level) && !IsFolder(level)) return false;
    }
    return IsFolder(path);
  } catch (const std::exception&) {
    return false;
  }
}

bool IsValidDirectory(const std::string& path, bool showMessage) {
  if (IsFolder(path)) return true;
  if (showMessage) {
    ShowMessageBox("Invalid directory!\r\n" + path, kMbOk | kMbIconInformation, kApplicationTitle);
  }
  return false;
}

int32_t TwipsToPixels(int32_t value, bool vertical) {
  // The scale is rounded to a whole number before dividing. A scale of 0.5 would round to 0, and
  // the next line prevents that division by zero.
  double perPixel = RoundHalfEven(ScreenTwipsPerPixel(vertical));
  if (perPixel < 1) perPixel = 1;  // a screen finer than one twip per pixel
  // Whole division cuts towards zero: at 15 twips per pixel, 44 gives 2 and -44 gives -2.
  return static_cast<int32_t>(value / static_cast<int64_t>(perPixel));
}

int32_t PixelsToTwips(int32_t value, bool vertical) {
  // Multiplies by the unrounded scale, unlike TwipsToPixels, so the two are sure to undo each
  // other only for a whole scale: at 15, 10 pixels give 150 twips and 150 twips give 10 pixels.
  // Large products stop at the int32_t limits.
  return Saturate(RoundHalfEven(static_cast<double>(value) * ScreenTwipsPerPixel(vertical)));
}

}  // namespace modAPIIMP

// Follows symbolic links, so a link to a regular file counts; folders and devices do not.
bool IsExistingFile(const std::string& path) {
  struct stat info {};
  return !path.empty() && ::stat(Platform::ToOsPath(path).c_str(), &info) == 0 &&
         S_ISREG(info.st_mode);
}

int32_t TwipsX(int32_t pixels) { return modAPIIMP::PixelsToTwips(pixels, false); }
int32_t TwipsY(int32_t pixels) { return modAPIIMP::PixelsToTwips(pixels, true); }
// Drops the fraction of a twip before converting: at 15 twips per pixel, 29.9 becomes 29 and gives
// 1 pixel.
int32_t PixelsX(double twips) {
  return modAPIIMP::TwipsToPixels(static_cast<int32_t>(twips), false);
}
int32_t PixelsY(double twips) {
  return modAPIIMP::TwipsToPixels(static_cast<int32_t>(twips), true);
}

namespace xMain {

std::string FileUrlToPath(std::string_view url) {
  size_t skip = url.find("///") != std::string_view::npos ? 8 : 5;
  if (url.size() < skip) return "";
  // A path of this system's own form, "file:///tmp/a.xml", keeps its leading separator; only a
  // drive path, "file:///C:/a.xml", starts behind the three slashes.
  if (skip == 8) {
    const std::string_view rest = url.substr(skip);
    const bool drive = rest.size() >= 2 && rest[1] == ':' &&
                       ((rest[0] >= 'A' && rest[0] <= 'Z') || (rest[0] >= 'a' && rest[0] <= 'z'));
    if (!drive) skip = 7;
  }
  std::string path(url.substr(skip));
  path = ReplaceAll(path, "/", "\\");
  path = ReplaceAll(path, "%20", " ");
  return "\"" + path + "\"";
}

void ShowMessage(const std::string& prompt, int32_t buttons, const clssGlobals_& state,
                 const std::string& title) {
  // With message boxes switched off the text is dropped silently. The button pressed is not
  // reported either, so this suits notices and not questions.
  if (!state.gbAllowUI) return;
  ShowMessageBox(prompt, buttons, title.empty() ? kApplicationTitle : title);
}

}  // namespace xMain

namespace modRegs {

// The default stands in for a missing key or value, another value type or an exception. A stored
// empty string is a real value and comes back empty.
std::string QueryRegValue(Platform::Registry::RootKey root, const std::string& key,
                          const std::string& valueName, const std::string& defaultValue) {
  using Platform::Registry::RegistryKey;
  using Platform::Registry::ValueType;
  try {
    RegistryKey handle;
    if (RegistryKey::Open(root, key, Platform::Registry::Access::kRead, &handle) !=
        Platform::Registry::kSuccess) {
      return defaultValue;
    }
    Platform::Registry::Value value;
    if (handle.QueryValue(valueName, &value) != Platform::Registry::kSuccess) return defaultValue;
    if (value.type == ValueType::kString) {
      std::string text = value.AsText();
      const size_t nul = text.find('\0');
      if (nul != std::string::npos) text.resize(nul);
      return text;
    }
    if (value.type == ValueType::kDWord) {
      const auto number = value.AsDWord();
      // Numbers come back as decimal text, so a stored 255 gives "255".
      return number ? std::to_string(*number) : defaultValue;
    }
    return defaultValue;
  } catch (const std::exception&) {
    return defaultValue;
  }
}

}  // namespace modRegs

namespace modCom {

std::string LoadResText(int32_t id) {
  // Looked up on each call, so a change of locale takes effect at once. It affects only the
  // punctuation of texts 101 and 109.
  const bool german = CurrentUserLocale().primaryLanguage == kLanguageGerman;
  std::string text;
  switch (id) {
    case 101:
      text = german ? "Do you want to save changes??" : "Do you want to save changes?";
      break;
    case 102:
      text = "XADef not found!";
      break;
    case 103:
      text = "<xfd_header> node is not defined!";
      break;
    case 104:
      text = "Form is already displayed.";
      break;
    case 105:
      text = "Invalid xPath!";
      break;
    case 106:
      text = "Error saving XML file!";
      break;
    case 107:
      text = "Error modifying XFDef with <XFD_XPATH>";
      break;
    case 108:
      text = "Type mismatch,";
      break;
    case 109:
      // Holds a backslash and an "n", not a line break; ExpandNewlines deals with the pair at the
      // end.
      text = "Dupliate keys are not allowed in groups.\\nPlease enter a unique key";
      if (german) text += ".";
      break;
    case 110:
      text = "Err reading";
      break;
    case 111:
      text = "Warning";
      break;
    case 112:
      text = "Rename group key?";
      break;
    case 113:
      text = "Entry error";
      break;
    case 114:
      // The "%" is returned as it stands, for the caller to replace.
      text = "% already exists.\nDo you want to replace it?";
      break;
    default:
      return "";
  }
  std::string expanded;
  ExpandNewlines(text, &expanded);
  return expanded;
}

}  // namespace modCom
}  // namespace QUARLO::Veldra::Formulo
