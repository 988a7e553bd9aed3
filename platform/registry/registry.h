// The registry store: Windows-form keys under HKLM/HKCU/HKCR with typed values, in one SQLite file.
// Thread-safe across threads and processes; a RegistryKey is used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/win_error.h"

namespace QUARLO::Veldra::Platform::Registry {

// Results are Windows error codes, so callers can report them as the system would: the common
// ones of the platform base (kErrorFileNotFound = 2 for a missing key or value, kErrorAccessDenied
// = 5 for a key opened for reading or a store not readable/writable, kErrorInvalidHandle = 6 for a
// closed key, kErrorBadNetPath = 53 for a machine not configured or not reachable,
// kErrorInvalidParameter = 87) and these of the registry:
using Platform::kErrorAccessDenied;
using Platform::kErrorBadNetPath;
using Platform::kErrorFileNotFound;
using Platform::kErrorInvalidHandle;
using Platform::kErrorInvalidParameter;
inline constexpr uint32_t kSuccess = Platform::kErrorSuccess;
inline constexpr uint32_t kErrorInvalidData = 13;  // a value of the wrong type or size
inline constexpr uint32_t kErrorBadDb = 1009;      // the file is not a registry store
inline constexpr uint32_t kErrorCantOpen = 1011;   // the store cannot be opened
inline constexpr uint32_t kErrorCantRead = 1012;
inline constexpr uint32_t kErrorCantWrite = 1013;
inline constexpr uint32_t kErrorKeyDeleted = 1018;  // the open key was deleted meanwhile

enum class RootKey { kLocalMachine, kCurrentUser, kClassesRoot };

// Value types, numbered as the Windows registry numbers them.
enum class ValueType : uint32_t {
  kString = 1,        // REG_SZ
  kExpandString = 2,  // REG_EXPAND_SZ
  kBinary = 3,        // REG_BINARY
  kDWord = 4,         // REG_DWORD
  kMultiString = 7,   // REG_MULTI_SZ
};

// "REG_SZ" and so on; nothing for an unknown name.
[[nodiscard]] std::optional<ValueType> ValueTypeFromName(const std::string& name);
[[nodiscard]] std::string ValueTypeName(ValueType type);

// One value. Strings are held as their bytes without a terminator; a multi-string as its strings.
struct Value {
  ValueType type = ValueType::kString;
  std::vector<uint8_t> data;  // strings: the text; DWORD: 4 bytes little-endian; multi: "a\0b\0"

  static Value String(const std::string& text, ValueType type = ValueType::kString);
  static Value DWord(uint32_t number);
  static Value Binary(std::vector<uint8_t> bytes);
  static Value MultiString(const std::vector<std::string>& strings);

  // The text of a string value; the first string of a multi-string; the bytes of any other type
  // up to the first NUL (as a reader with a character buffer sees them).
  [[nodiscard]] std::string AsText() const;
  // A DWORD value's number; nothing for another type or size.
  [[nodiscard]] std::optional<uint32_t> AsDWord() const;
  [[nodiscard]] std::vector<std::string> AsMultiString() const;
};

enum class Access { kRead, kWrite };  // kWrite allows reading too

class Store;

// An open key. Closing (or destroying) it releases the store; keys opened from it stay valid.
// A key inherited through fork() is refused in the child (kErrorInvalidHandle): open keys anew
// there, which opens the store anew.
// Every operation returns a Windows error code (kSuccess = 0).
class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey();
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens a key of this machine's store (StorePath()). Path in Windows form, "\" separated
  // ("SOFTWARE\QUARLO\Veldra"); an empty path opens the root. A missing key gives 2.
  [[nodiscard]] static uint32_t Open(RootKey root, const std::string& path, Access access,
                                     RegistryKey* out);
  // Opens the key, creating it and its missing parents; *created tells whether it was new.
  [[nodiscard]] static uint32_t Create(RootKey root, const std::string& path, RegistryKey* out,
                                       bool* created = nullptr);
  // The root of another machine's store. A machine is reached only when this machine's store
  // names it: HKLM "SOFTWARE\QUARLO\Veldra\Platform\RemoteRegistry" holds one string value per
  // machine (name = machine, data = path of that machine's store as mounted here). Any other
  // machine, or one whose store is missing, gives 53; a store that cannot be read gives 5.
  // An empty name, ".", "localhost" or this host's own name open this machine's store.
  // Only HKLM can be reached remotely (others give 87).
  [[nodiscard]] static uint32_t Connect(const std::string& machine, RootKey root, RegistryKey* out);

  // Opens or creates a key below this one.
  [[nodiscard]] uint32_t OpenSubKey(const std::string& path, Access access, RegistryKey* out) const;
  [[nodiscard]] uint32_t CreateSubKey(const std::string& path, RegistryKey* out,
                                      bool* created = nullptr) const;

  [[nodiscard]] uint32_t QueryValue(const std::string& name, Value* out) const;
  [[nodiscard]] uint32_t SetValue(const std::string& name, const Value& value);
  [[nodiscard]] uint32_t DeleteValue(const std::string& name);
  // Deletes a key below this one, with everything below it.
  [[nodiscard]] uint32_t DeleteSubKey(const std::string& path);

  // Value names in the order they were first set; sub-key names sorted without regard to case.
  [[nodiscard]] uint32_t ValueNames(std::vector<std::string>* names) const;
  [[nodiscard]] uint32_t SubKeyNames(std::vector<std::string>* names) const;

  [[nodiscard]] bool IsOpen() const { return store_ != nullptr; }
  void Close();

 private:
  std::shared_ptr<Store> store_;
  int64_t id_ = 0;
  Access access_ = Access::kRead;
  bool remote_ = false;
};

// The store this machine uses: $VELDRA_REGISTRY, else $XDG_DATA_HOME/veldra/registry.db, else
// ~/.local/share/veldra/registry.db.
[[nodiscard]] std::string StorePath();

// The store path configured for a machine (see RegistryKey::Connect); empty when none.
[[nodiscard]] std::string RemoteStorePath(const std::string& machine);

// The configuration key that names remote machines' stores.
inline constexpr const char* kRemoteRegistryKey =
    "SOFTWARE\\QUARLO\\Veldra\\Platform\\RemoteRegistry";

// The Windows text of an error code (the platform's table, plus the registry's own codes).
[[nodiscard]] std::string ErrorText(uint32_t code);

}  // namespace QUARLO::Veldra::Platform::Registry
