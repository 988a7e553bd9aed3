/*
 * Keeps a Windows-style registry in a SQLite file: keys are rows that name their parent row,
 * values are rows that name their key, and both are found by a lower-case copy of their name. A
 * RegistryKey holds a shared Store and a row id; opening or creating one starts at a fixed root
 * row and follows the path one name at a time. Keys opened on the same path share one connection,
 * so their operations take the store's mutex, and changes also run in a write transaction. Other
 * programs may delete a key meanwhile, so an operation first checks that its row still exists.
 */
#include "platform/registry/registry.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/base/text_case.h"
#include "platform/net/host.h"

namespace QUARLO::Veldra::Platform::Registry {

namespace {

// How long a statement waits for another connection's lock. After that SQLite reports busy, which
// MapSqliteError turns into kErrorCantRead or kErrorCantWrite.
constexpr int kBusyTimeoutMs = 15000;
// Open compares this with the format row of the file. CreateSchema writes the same text as a
// literal in its SQL, so the two must change together, or a new store would be refused the next
// time it is opened.
constexpr const char* kFormat = "veldra-registry 1";

// Gives the lower-case form under which names are stored and searched. Only A to Z change, so the
// result does not depend on the locale and UTF-8 bytes stay whole; "É" and "é" remain two names.
// Existing files hold names folded this way, so another rule would no longer find some of their
// rows.
std::string Fold(const std::string& name) {
  std::string folded = name;
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool SameText(const std::string& a, const std::string& b) { return EqualsIgnoringCase(a, b); }

// Key path elements; the registry separates keys by "\" only ("/" may be part of a name).
std::vector<std::string> SplitKeyPath(const std::string& path) {
  // Empty elements are dropped, so leading, trailing and doubled separators do not matter:
  // "\A\\B\" gives "A" and "B". An empty path gives no elements, which OpenSubKey takes as the key
  // itself and DeleteSubKey refuses.
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '\\') {
      if (!current.empty()) parts.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// These ids are the rows that CreateSchema inserts for the roots. They are stored in every file,
// so they cannot be renumbered without losing the keys below them.
int64_t RootId(RootKey root) {
  switch (root) {
    case RootKey::kLocalMachine:
      return 1;
    case RootKey::kCurrentUser:
      return 2;
    case RootKey::kClassesRoot:
      return 3;
  }
  return 1;
}

uint32_t MapSqliteError(int rc, bool writing) {
  // The low byte is the primary result code; the bits above it only refine it. SQLITE_IOERR_READ,
  // for example, is 266, or 10 + 256, and is handled here as 10, SQLITE_IOERR.
  switch (rc & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
      return kSuccess;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      return kErrorAccessDenied;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
      return kErrorBadDb;
    case SQLITE_CANTOPEN:
      return kErrorCantOpen;
    default:
      return writing ? kErrorCantWrite : kErrorCantRead;
  }
}

// Creates the folders above a file, private to the user, as a data folder should be.
void MakeParentFolders(const std::string& path) {
  // The search starts at 1 to skip the leading slash, and the last element is left out because no
  // slash follows it: "/a/b/c.db" makes "/a" and "/a/b".
  for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
    const std::string folder = path.substr(0, pos);
    // Giving up quietly is enough here, since opening the file afterwards fails and reports the
    // error.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return;
  }
}

}  // namespace

// One open store file, shared by every key of this process that was opened on it.
class Store {
 public:
  ~Store() {
    // A connection inherited through fork() belongs to the parent: closing it here could undo
    // the parent's locks or remove its journal, so the child leaves it alone.
    if (db_ != nullptr && owner_ == ::getpid()) sqlite3_close_v2(db_);
  }

  // False in a child process that inherited the store through fork().
  [[nodiscard]] bool Usable() const { return owner_ == ::getpid(); }

  // The store at path, opened once per process.
  static uint32_t Get(const std::string& path, bool allowCreate, std::shared_ptr<Store>* out) {
    // Held until Open has finished, so two threads asking for the same path cannot both open it.
    // The map keeps weak pointers only: the connection closes with the last key that uses it, and
    // a later Get opens a new one.
    static std::mutex cacheMutex;
    static std::map<std::string, std::weak_ptr<Store>> cache;
    std::lock_guard<std::mutex> lock(cacheMutex);
    // After fork() a child still finds the parent's store in its copy of the map; it fails Usable
    // and is replaced below by a connection of the child's own.
    if (auto existing = cache[path].lock(); existing && existing->Usable()) {
      *out = existing;
      return kSuccess;
    }
    // The constructor is private, so std::make_shared could not call it.
    auto store = std::shared_ptr<Store>(new Store());
    const uint32_t rc = store->Open(path, allowCreate);
    // The failed store is destroyed on this return, and its destructor closes the handle that
    // sqlite3_open_v2 may hand out even when it fails.
    if (rc != kSuccess) return rc;
    cache[path] = store;
    *out = store;
    return kSuccess;
  }

  // Store's own methods do not lock this, so callers must hold it around any use of db(). It is
  // not recursive: locking it again on the same thread would deadlock.
  std::mutex& mutex() { return mutex_; }

  // A prepared statement; finalised when it leaves scope.
  class Statement {
   public:
    // A failure here is kept and returned by Step, so callers need to check only the result of
    // Step.
    Statement(sqlite3* db, const char* sql) {
      rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr);
    }
    ~Statement() { sqlite3_finalize(stmt_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    [[nodiscard]] int prepared() const { return rc_; }
    // Parameters are numbered from 1, while the columns read below are numbered from 0.
    void Bind(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
    void Bind(int i, const std::string& v) {
      // SQLITE_TRANSIENT makes SQLite copy the bytes at once. Callers pass temporaries such as
      // Fold(name), which are gone before Step runs.
      sqlite3_bind_text(stmt_, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    void BindBlob(int i, const std::vector<uint8_t>& v) {
      // The data pointer of an empty vector may be null, and SQLite would bind that as NULL, which
      // the NOT NULL data column refuses. Any other pointer with length 0 stores a blob of no
      // bytes.
      sqlite3_bind_blob(stmt_, i, v.empty() ? "" : static_cast<const void*>(v.data()),
                        static_cast<int>(v.size()), SQLITE_TRANSIENT);
    }
    int Step() { return rc_ == SQLITE_OK ? sqlite3_step(stmt_) : rc_; }
    int64_t Int(int col) { return sqlite3_column_int64(stmt_, col); }
    std::string Text(int col) {
      const auto* p = sqlite3_column_text(stmt_, col);
      return p == nullptr ? std::string()
                          : std::string(reinterpret_cast<const char*>(p),
                                        static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
    }
    std::vector<uint8_t> Blob(int col) {
      // SQLite returns null for a blob of no bytes, so an empty value comes back as an empty
      // vector.
      const auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
      const int n = sqlite3_column_bytes(stmt_, col);
      return p == nullptr ? std::vector<uint8_t>() : std::vector<uint8_t>(p, p + n);
    }

   private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
  };

  sqlite3* db() { return db_; }

  // Runs fn inside one write transaction (taken at once, so writers of other processes wait for
  // each other instead of failing halfway). fn returns a registry code; anything but success
  // rolls back.
  template <typename Fn>
  uint32_t Write(Fn&& fn) {
    // If the transaction cannot begin there is nothing to roll back, and fn is not run.
    int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return MapSqliteError(rc, true);
    // The statements fn makes are finalised by the time it returns, so none is still active when
    // COMMIT runs.
    uint32_t result = fn();
    if (result == kSuccess) {
      // A COMMIT that fails can leave the transaction open, so this case also goes on to the
      // ROLLBACK; otherwise the next BEGIN on this connection would fail.
      rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
      if (rc == SQLITE_OK) return kSuccess;
      result = MapSqliteError(rc, true);
    }
    sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    return result;
  }

  // kSuccess when the key still exists, else kErrorKeyDeleted.
  uint32_t CheckKey(int64_t id) {
    Statement s(db_, "SELECT 1 FROM keys WHERE id = ?");
    s.Bind(1, id);
    const int rc = s.Step();
    if (rc == SQLITE_ROW) return kSuccess;
    if (rc == SQLITE_DONE) return kErrorKeyDeleted;
    return MapSqliteError(rc, false);
  }

  // The child of parent with that name: kSuccess and *id, kErrorFileNotFound, or an error.
  uint32_t FindChild(int64_t parent, const std::string& name, int64_t* id) {
    // The UNIQUE(parent, folded) rule of the table means that at most one row matches.
    Statement s(db_, "SELECT id FROM keys WHERE parent = ? AND folded = ?");
    s.Bind(1, parent);
    s.Bind(2, Fold(name));
    const int rc = s.Step();
    // The id is written only when a row is found. Callers pass the same variable as parent and
    // result, and CreateSubKey relies on it still holding the parent when the child is missing.
    if (rc == SQLITE_ROW) {
      *id = s.Int(0);
      return kSuccess;
    }
    return rc == SQLITE_DONE ? kErrorFileNotFound : MapSqliteError(rc, false);
  }

  // Adds a key row with the name as written and its folded form. It must run inside Write, after
  // FindChild found nothing: the transaction keeps other programs from adding the same child in
  // between, which the unique rule would turn into an error. The caller's lock keeps other threads
  // from inserting before the new row's id is read.
  uint32_t AddChild(int64_t parent, const std::string& name, int64_t* id) {
    Statement s(db_, "INSERT INTO keys(parent, name, folded) VALUES(?, ?, ?)");
    s.Bind(1, parent);
    s.Bind(2, name);
    s.Bind(3, Fold(name));
    const int rc = s.Step();
    if (rc != SQLITE_DONE) return MapSqliteError(rc, true);
    *id = sqlite3_last_insert_rowid(db_);
    return kSuccess;
  }

 private:
  Store() = default;

  // Opens the connection and then lets the format row decide: the expected text means the store is
  // ready, another text refuses it, and no such row leads to CreateSchema.
  uint32_t Open(const std::string& path, bool allowCreate) {
    struct stat st {};
    const bool exists = ::stat(path.c_str(), &st) == 0;
    if (!exists) {
      if (!allowCreate) return kErrorFileNotFound;
      MakeParentFolders(path);
      // A new store is readable by its owner only; SQLite gives its journal and WAL files the
      // same mode. (Another process creating it at the same moment is fine: O_EXCL lets one do
      // it, and the other opens what it made.)
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd >= 0) ::close(fd);
    } else if (S_ISDIR(st.st_mode)) {
      return kErrorAccessDenied;
    } else if (::access(path.c_str(), R_OK) != 0) {
      return kErrorAccessDenied;
    }
    // Without allowCreate a file that vanishes after the check above is not made anew. FULLMUTEX
    // makes SQLite serialise calls on the connection, which threads share.
    const int flags =
        SQLITE_OPEN_READWRITE | (allowCreate ? SQLITE_OPEN_CREATE : 0) | SQLITE_OPEN_FULLMUTEX;
    int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
    if (rc != SQLITE_OK) {
      return errno == EACCES ? kErrorAccessDenied : MapSqliteError(rc, false);
    }
    sqlite3_busy_timeout(db_, kBusyTimeoutMs);
    // The store is opened and closed around each use of a key, and the last connection of a
    // process to close would otherwise copy the write-ahead log back into the file and sync both
    // (four syncs, tens of milliseconds each while other programs write to the disk). The log
    // stays instead, and is copied back as it grows, as every commit already does.
    sqlite3_db_config(db_, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    // With a write-ahead log, readers can go on while one program writes.
    sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    // In this mode a power loss may undo the latest commits but does not damage the file; in
    // exchange a commit usually needs no sync.
    sqlite3_exec(db_, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    {
      // The enclosing block finalises this statement before CreateSchema starts its transaction.
      Statement s(db_, "SELECT value FROM meta WHERE name = 'format'");
      // Preparing fails on a file that has no meta table, as a new one does, and control then goes
      // on to CreateSchema. A meta table without a format row ends there as well.
      if (s.prepared() == SQLITE_OK) {
        rc = s.Step();
        if (rc == SQLITE_ROW) return s.Text(0) == kFormat ? kSuccess : kErrorBadDb;
        if (rc != SQLITE_DONE) return MapSqliteError(rc, false);
      } else if ((s.prepared() & 0xFF) == SQLITE_NOTADB) {
        return kErrorBadDb;
      }
    }
    return CreateSchema();
  }

  // Creates the tables of a new store. Done inside one write transaction, so that processes that
  // open a new store at the same time create it once; a file that already holds tables of
  // something else is not ours to change.
  uint32_t CreateSchema() {
    return Write([this]() -> uint32_t {
      {
        // Counts the tables that are not part of this schema, leaving out SQLite's internal ones.
        // A file with a table "users", for example, counts 1 and is refused before any table is
        // added.
        Statement s(db_,
                    "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name NOT IN"
                    " ('meta', 'keys', 'vals') AND name NOT LIKE 'sqlite%'");
        const int rc = s.Step();
        if (rc != SQLITE_ROW) return MapSqliteError(rc, false);
        if (s.Int(0) != 0) return kErrorBadDb;
      }
      // Each statement does nothing when its table or row is already there, so a process that
      // waited while another created the store changes nothing. The roots have parent 0, which is
      // the id of none of the rows inserted here.
      const char* sql =
          "CREATE TABLE IF NOT EXISTS meta(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
          "CREATE TABLE IF NOT EXISTS keys(id INTEGER PRIMARY KEY, parent INTEGER NOT NULL,"
          " name TEXT NOT NULL, folded TEXT NOT NULL, UNIQUE(parent, folded));"
          "CREATE TABLE IF NOT EXISTS vals(key INTEGER NOT NULL, name TEXT NOT NULL,"
          " folded TEXT NOT NULL, type INTEGER NOT NULL, data BLOB NOT NULL,"
          " UNIQUE(key, folded));"
          "INSERT OR IGNORE INTO keys(id, parent, name, folded) VALUES"
          " (1, 0, 'HKEY_LOCAL_MACHINE', 'hkey_local_machine'),"
          " (2, 0, 'HKEY_CURRENT_USER', 'hkey_current_user'),"
          " (3, 0, 'HKEY_CLASSES_ROOT', 'hkey_classes_root');"
          "INSERT OR IGNORE INTO meta(name, value) VALUES('format', 'veldra-registry 1');";
      // Execution stops at the first statement that fails, and Write then rolls back the ones
      // before it.
      const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
      return MapSqliteError(rc, true);
    });
  }

  std::mutex mutex_;
  sqlite3* db_ = nullptr;
  // Recorded when the store is made. After fork() the child's own id differs, which is how Usable
  // and the destructor recognise an inherited connection.
  pid_t owner_ = ::getpid();
};

// ---------------------------------------------------------------------------------------------
// Values

std::optional<ValueType> ValueTypeFromName(const std::string& name) {
  static const std::pair<const char*, ValueType> kNames[] = {
      {"REG_SZ", ValueType::kString},
      {"REG_EXPAND_SZ", ValueType::kExpandString},
      {"REG_BINARY", ValueType::kBinary},
      {"REG_DWORD", ValueType::kDWord},
      {"REG_MULTI_SZ", ValueType::kMultiString},
  };
  for (const auto& [text, type] : kNames) {
    // Type names match in any letter case; an unknown name gives no type rather than a default.
    if (SameText(name, text)) return type;
  }
  return std::nullopt;
}

std::string ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::kString:
      return "REG_SZ";
    case ValueType::kExpandString:
      return "REG_EXPAND_SZ";
    case ValueType::kBinary:
      return "REG_BINARY";
    case ValueType::kDWord:
      return "REG_DWORD";
    case ValueType::kMultiString:
      return "REG_MULTI_SZ";
  }
  // QueryValue casts the stored number straight to the enum, so a type not listed above can get
  // here.
  return "REG_NONE";
}

// Stores the bytes of the text without a closing zero.
Value Value::String(const std::string& text, ValueType type) {
  return Value{type, std::vector<uint8_t>(text.begin(), text.end())};
}

// Stores the lowest byte first whatever the machine's own order: 0x12345678 becomes 78 56 34 12.
// AsDWord reads it back the same way.
Value Value::DWord(uint32_t number) {
  return Value{ValueType::kDWord,
               {static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8),
                static_cast<uint8_t>(number >> 16), static_cast<uint8_t>(number >> 24)}};
}

Value Value::Binary(std::vector<uint8_t> bytes) {
  return Value{ValueType::kBinary, std::move(bytes)};
}

// Ends each string with a zero byte and adds no further zero after the list: "a" and "bc" become
// 61 00 62 63 00. An empty list gives no bytes, and empty strings survive the way back through
// AsMultiString.
Value Value::MultiString(const std::vector<std::string>& strings) {
  Value v{ValueType::kMultiString, {}};
  for (const std::string& s : strings) {
    v.data.insert(v.data.end(), s.begin(), s.end());
    v.data.push_back(0);
  }
  return v;
}

std::string Value::AsText() const {
  // Text ends at the first zero byte or, without one, at the end of the data. For a multi-string
  // value this gives just the first string.
  const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
  return std::string(data.begin(), nul);
}

std::optional<uint32_t> Value::AsDWord() const {
  // Nothing is converted: a string value holding "5" gives no number.
  if (type != ValueType::kDWord || data.size() != 4) return std::nullopt;
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
  // shifted into the sign bit.
  return static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
         static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
}

std::vector<std::string> Value::AsMultiString() const {
  std::vector<std::string> strings;
  std::string current;
  for (uint8_t b : data) {
    if (b == 0) {
      strings.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(b);
    }
  }
  // Data whose last string lacks its closing zero still yields that string: 61 00 62 gives "a" and
  // "b".
  if (!current.empty()) strings.push_back(current);
  return strings;
}

// ---------------------------------------------------------------------------------------------
// Paths

std::string StorePath() {
  // The environment is read on each call, so a changed variable counts from the next Open, Create
  // or Connect, while keys already open stay on their old store. The first setting that can be
  // used wins.
  if (const char* path = std::getenv("VELDRA_REGISTRY"); path != nullptr && *path != '\0') {
    return path;
  }
  std::string data;
  // A relative path is ignored, as the XDG rules ask; it would otherwise depend on the current
  // folder.
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    data = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    data = std::string(home) + "/.local/share";
  } else {
    // Without a home folder the user id in the name keeps the stores of different users apart.
    data = "/tmp/veldra-" + std::to_string(::getuid()) + "/share";
  }
  return data + "/veldra/registry.db";
}

namespace {

// Drops the leading backslashes of a Windows machine name, so "\\SERVER" becomes "SERVER".
std::string MachineName(const std::string& machine) {
  size_t start = 0;
  while (start < machine.size() && machine[start] == '\\') ++start;
  return machine.substr(start);
}

bool IsThisMachine(const std::string& name) {
  // No name at all means this machine, so Connect with an empty name opens the local store.
  if (name.empty() || name == "." || SameText(name, "localhost")) return true;
  const std::string host = Net::HostName();
  if (host.empty()) return false;
  if (SameText(name, host)) return true;
  // The short name of this host (before its first dot) names it too.
  const size_t dot = host.find('.');
  // For a host called "box.lan" the dot is at 3, so "box" matches too.
  return dot != std::string::npos && SameText(name, host.substr(0, dot));
}

}  // namespace

// Looks the machine up in the local store: under kRemoteRegistryKey, a value named after the
// machine holds the path of its store. QueryValue folds the name, so letter case does not matter.
// Any failure gives an empty path, which Connect treats as a machine that has no entry.
std::string RemoteStorePath(const std::string& machine) {
  RegistryKey config;
  if (RegistryKey::Open(RootKey::kLocalMachine, kRemoteRegistryKey, Access::kRead, &config) !=
      kSuccess) {
    return "";
  }
  Value value;
  if (config.QueryValue(MachineName(machine), &value) != kSuccess) return "";
  if (value.type != ValueType::kString && value.type != ValueType::kExpandString) return "";
  return value.AsText();
}

std::string ErrorText(uint32_t code) {
  switch (code) {
    case kErrorInvalidData:
      return "The data is invalid.";
    case kErrorBadDb:
      return "The configuration registry database is corrupt.";
    case kErrorCantOpen:
      return "The configuration registry key could not be opened.";
    case kErrorCantRead:
      return "The configuration registry key could not be read.";
    case kErrorCantWrite:
      return "The configuration registry key could not be written.";
    case kErrorKeyDeleted:
      return "Illegal operation attempted on a registry key that has been marked for deletion.";
    default:
      return WinErrorMessage(code);
  }
}

// ---------------------------------------------------------------------------------------------
// Keys

RegistryKey::~RegistryKey() { Close(); }

// The source ends up without a store and with id 0, the same state that Close leaves.
RegistryKey::RegistryKey(RegistryKey&& other) noexcept
    : store_(std::move(other.store_)),
      id_(other.id_),
      access_(other.access_),
      remote_(other.remote_) {
  other.id_ = 0;
}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
  // Without this check, moving a key onto itself would end by clearing its own id.
  if (this != &other) {
    // Releases the store held so far; if this was its last key, the connection closes here.
    store_ = std::move(other.store_);
    id_ = other.id_;
    access_ = other.access_;
    remote_ = other.remote_;
    other.id_ = 0;
  }
  return *this;
}

void RegistryKey::Close() {
  store_.reset();
  id_ = 0;
}

// Opens an existing key. The output is closed first, so after a failure it is closed and no longer
// refers to its former key. A missing store file is not created and gives kErrorFileNotFound, the
// same code as a missing key. The temporary root key exists only to let OpenSubKey walk the path.
uint32_t RegistryKey::Open(RootKey root, const std::string& path, Access access, RegistryKey* out) {
  if (out == nullptr) return kErrorInvalidParameter;
  out->Close();
  RegistryKey base;
  base.access_ = access;
  base.id_ = RootId(root);
  const uint32_t rc = Store::Get(StorePath(), false, &base.store_);
  if (rc != kSuccess) return rc;
  return base.OpenSubKey(path, access, out);
}

// Works like Open but makes the store file and the missing keys of the path. The temporary root
// key needs write access because CreateSubKey refuses to work without it.
uint32_t RegistryKey::Create(RootKey root, const std::string& path, RegistryKey* out,
                             bool* created) {
  if (out == nullptr) return kErrorInvalidParameter;
  out->Close();
  RegistryKey base;
  base.access_ = Access::kWrite;
  base.id_ = RootId(root);
  const uint32_t rc = Store::Get(StorePath(), true, &base.store_);
  if (rc != kSuccess) return rc;
  return base.CreateSubKey(path, out, created);
}

uint32_t RegistryKey::Connect(const std::string& machine, RootKey root, RegistryKey* out) {
  if (out == nullptr) return kErrorInvalidParameter;
  out->Close();
  const std::string name = MachineName(machine);
  // A configured path is tried before the name is compared with this host, so an entry wins even
  // if it names this machine. RemoteStorePath opens and closes its own key on the local store.
  const std::string remotePath = name.empty() ? std::string() : RemoteStorePath(name);
  std::string path;
  bool allowCreate = false;
  if (!remotePath.empty()) {
    // In a store found through the configuration only the local-machine root can be connected to.
    if (root != RootKey::kLocalMachine) return kErrorInvalidParameter;
    path = remotePath;
    struct stat st {};
    // Separates a store that may not be reached from one that is not there, before SQLite gets
    // involved.
    if (::stat(path.c_str(), &st) != 0)
      return errno == EACCES ? kErrorAccessDenied : kErrorBadNetPath;
  } else if (IsThisMachine(name)) {
    path = StorePath();
    allowCreate = true;
  } else {
    return kErrorBadNetPath;
  }
  RegistryKey key;
  const uint32_t rc = Store::Get(path, allowCreate, &key.store_);
  // The file can still vanish between the check above and the opening, so that case gets the same
  // network code.
  if (rc != kSuccess) return rc == kErrorFileNotFound ? kErrorBadNetPath : rc;
  key.id_ = RootId(root);
  key.access_ = Access::kWrite;
  key.remote_ = !remotePath.empty();
  *out = std::move(key);
  return kSuccess;
}

// Walks from this key down the path and returns a new key that shares the store. An empty path
// gives a second key on the same row. The new key gets the access asked for, whatever access this
// one has.
uint32_t RegistryKey::OpenSubKey(const std::string& path, Access access, RegistryKey* out) const {
  if (out == nullptr) return kErrorInvalidParameter;
  // A key carried into a child process by fork() is refused here; the child has to open its own.
  if (!IsOpen() || !store_->Usable()) return kErrorInvalidHandle;
  std::lock_guard<std::mutex> lock(store_->mutex());
  // Needed even though the walk does its own lookups: with an empty path nothing else would notice
  // that the key has been deleted.
  uint32_t rc = store_->CheckKey(id_);
  if (rc != kSuccess) return rc;
  int64_t id = id_;
  for (const std::string& part : SplitKeyPath(path)) {
    rc = store_->FindChild(id, part, &id);
    if (rc != kSuccess) return rc;
  }
  RegistryKey key;
  key.store_ = store_;
  key.id_ = id;
  key.access_ = access;
  key.remote_ = remote_;
  *out = std::move(key);
  return kSuccess;
}

uint32_t RegistryKey::CreateSubKey(const std::string& path, RegistryKey* out, bool* created) const {
  if (out == nullptr) return kErrorInvalidParameter;
  if (!IsOpen() || !store_->Usable()) return kErrorInvalidHandle;
  if (access_ != Access::kWrite) return kErrorAccessDenied;
  std::lock_guard<std::mutex> lock(store_->mutex());
  int64_t id = id_;
  bool madeOne = false;
  // The whole path is one transaction, so a failure halfway leaves none of the new keys behind.
  // For "A\B" with "A" present, the loop finds "A", adds "B" below it and reports that a key was
  // made.
  const uint32_t rc = store_->Write([&]() -> uint32_t {
    uint32_t r = store_->CheckKey(id_);
    if (r != kSuccess) return r;
    for (const std::string& part : SplitKeyPath(path)) {
      r = store_->FindChild(id, part, &id);
      if (r == kErrorFileNotFound) {
        // The id still names the last key found, because FindChild leaves it alone when there is
        // no match; it serves as the parent and then receives the new id.
        r = store_->AddChild(id, part, &id);
        madeOne = true;
      }
      if (r != kSuccess) return r;
    }
    return kSuccess;
  });
  if (rc != kSuccess) return rc;
  // Written only on success, and true when at least one key of the path was missing.
  if (created != nullptr) *created = madeOne;
  RegistryKey key;
  key.store_ = store_;
  key.id_ = id;
  key.access_ = Access::kWrite;
  key.remote_ = remote_;
  *out = std::move(key);
  return kSuccess;
}

// Reads one value by its folded name. The output is written only once a row has been found, so a
// failure leaves it as it was.
uint32_t RegistryKey::QueryValue(const std::string& name, Value* out) const {
  if (out == nullptr) return kErrorInvalidParameter;
  if (!IsOpen() || !store_->Usable()) return kErrorInvalidHandle;
  std::lock_guard<std::mutex> lock(store_->mutex());
  const uint32_t rc = store_->CheckKey(id_);
  if (rc != kSuccess) return rc;
  Store::Statement s(store_->db(), "SELECT type, data FROM vals WHERE key = ? AND folded = ?");
  s.Bind(1, id_);
  s.Bind(2, Fold(name));
  const int step = s.Step();
  if (step == SQLITE_DONE) return kErrorFileNotFound;
  if (step != SQLITE_ROW) return MapSqliteError(step, false);
  out->type = static_cast<ValueType>(s.Int(0));
  out->data = s.Blob(1);
  return kSuccess;
}

uint32_t RegistryKey::SetValue(const std::string& name, const Value& value) {
  if (!IsOpen() || !store_->Usable()) return kErrorInvalidHandle;
  if (access_ != Access::kWrite) return kErrorAccessDenied;
  // AsDWord accepts exactly four bytes, so a number of another length is turned away before it is
  // stored.
  if (value.type == ValueType::kDWord && value.data.size() != 4) return kErrorInvalidData;
  std::lock_guard<std::mutex> lock(store_->mutex());
  return store_->Write([&]() -> uint32_t {
    const uint32_t rc = store_->CheckKey(id_);
    if (rc != kSuccess) return rc;
    // A value set again keeps its place and the letter case it was first written with.
    Store::Statement s(store_->db(),
                       "INSERT INTO vals(key, name, folded, type, data) VALUES(?, ?, ?, ?, ?)"
                       " ON CONFLICT(key, folded) DO UPDATE SET type = excluded.type,"
                       " data = excluded.data");
    s.Bind(1, id_);
    s.Bind(2, name);
    s.Bind(3, Fold(name));
    s.Bind(4, static_cast<int64_t>(value.type));
    s.BindBlob(5, value.data);
    const int step = s.Step();
    return step == SQLITE_DONE ? kSuccess : MapSqliteError(step, true);
  });
}

uint32_t RegistryKey::DeleteValue(const std::string& name) {
  if (!IsOpen() || !store_->Usable()) return kErrorInvalidHandle;
  if (access_ != Access::kWrite) return kErrorAccessDenied;
  std::lock_guard<std::mutex> lock(store_->mutex());
  return store_->Write([&]() -> uint32_t {
    const uint32_t rc = store_->CheckKey(id_);
    if (rc != kSuccess) return rc;
    Store::Statement s(store_->db(), "DELETE FROM vals WHERE key = ? AND folded = ?");
    s.Bind(1, id_);
    s.Bind(2, Fold(name));
    const int step = s.Step();
    if (step != SQLITE_DONE) return MapSqliteError(step, true);
    // A DELETE that matches nothing still succeeds in SQLite, so the number of removed rows tells
    // whether the value existed. The code returned here makes Write roll back, which undoes
    // nothing in that case.
    return sqlite3_changes(store_->db()) == 0 ? kErrorFileNotFound : kSuccess;
  });
}

uint32_t RegistryKey::DeleteSubKey(const std::string& path) {
  if (!IsOpen() || !store_->Usable()) return kErrorInvalidHandle;
  if (access_ != Access::kWrite) return kErrorAccessDenied;
  const std::vector<std::string> parts = SplitKeyPath(path);
  // An empty path would mean this key itself. Refusing it means that a key can delete only what
  // lies below it, so the root rows always stay.
  if (parts.empty()) return kErrorInvalidParameter;
  std::lock_guard<std::mutex> lock(store_->mutex());
  return store_->Write([&]() -> uint32_t {
    uint32_t rc = store_->CheckKey(id_);
    if (rc != kSuccess) return rc;
    int64_t id = id_;
    for (const std::string& part : parts) {
      rc = store_->FindChild(id, part, &id);
      if (rc != kSuccess) return rc;
    }
    // Collects the ids of a whole subtree: it starts with the key found above and keeps adding the
    // rows whose parent is already in the set. The trailing space separates it from the action
    // appended below.
    static constexpr const char* kTree =
        "WITH RECURSIVE tree(id) AS (SELECT ?1 UNION ALL"
        " SELECT keys.id FROM keys JOIN tree ON keys.parent = tree.id) ";
    // Values must go first, because the tree is worked out from the key rows. With those gone,
    // only the starting id would be left in it, and the values of deeper keys would stay behind
    // without a key.
    for (const char* action :
         {"DELETE FROM vals WHERE key IN tree", "DELETE FROM keys WHERE id IN tree"}) {
      Store::Statement s(store_->db(), (std::string(kTree) + action).c_str());
      s.Bind(1, id);
      const int step = s.Step();
      if (step != SQLITE_DONE) return MapSqliteError(step, true);
    }
    return kSuccess;
  });
}

namespace {

// The names a query gives for a key that still exists: the query's one parameter is the key's id
// and its first column the name.
uint32_t ListNames(Store& store, int64_t key, const char* query, std::vector<std::string>* names) {
  // The list is emptied before anything can fail, so old names never remain; an error during
  // reading leaves the names read so far.
  names->clear();
  std::lock_guard<std::mutex> lock(store.mutex());
  const uint32_t rc = store.CheckKey(key);
  if (rc != kSuccess) return rc;
  Store::Statement s(store.db(), query);
  s.Bind(1, key);
  int step;
  while ((step = s.Step()) == SQLITE_ROW) names->push_back(s.Text(0));
  return step == SQLITE_DONE ? kSuccess : MapSqliteError(step, false);
}

}  // namespace

uint32_t RegistryKey::ValueNames(std::vector<std::string>* names) const {
  if (names == nullptr) return kErrorInvalidParameter;
  if (!IsOpen() || !store_->Usable()) return kErrorInvalidHandle;
  // The rowid order lists values in the order in which they were first written, since setting one
  // again updates its row in place.
  return ListNames(*store_, id_, "SELECT name FROM vals WHERE key = ? ORDER BY rowid", names);
}

uint32_t RegistryKey::SubKeyNames(std::vector<std::string>* names) const {
  if (names == nullptr) return kErrorInvalidParameter;
  if (!IsOpen() || !store_->Usable()) return kErrorInvalidHandle;
  // Gives direct children only. Sorting by the folded name keeps letter case from affecting the
  // order, while the names returned keep the case they were created with.
  return ListNames(*store_, id_, "SELECT name FROM keys WHERE parent = ? ORDER BY folded", names);
}

}  // namespace QUARLO::Veldra::Platform::Registry
