// veldra-reg: query, set and delete values of the registry store from the command line.
//
//   veldra-reg query  [--machine HOST] KEY [NAME]
//   veldra-reg set    [--type TYPE] KEY NAME DATA...
//   veldra-reg delete KEY [NAME]
//
// KEY starts with its root: HKLM, HKCU, HKCR or the long names (HKEY_LOCAL_MACHINE\SOFTWARE\...).
// TYPE is REG_SZ (the default), REG_EXPAND_SZ, REG_DWORD (decimal or 0x hexadecimal),
// REG_BINARY (hexadecimal digits) or REG_MULTI_SZ (one DATA argument per string).
// "query KEY NAME" prints the value's data alone; "query KEY" lists values and sub-keys.
// "delete KEY" without NAME removes the key and everything below it.
// Exit code 0 on success, 1 when the store refuses, 2 for a wrong command line.

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/registry/registry.h"

namespace {

using namespace QUARLO::Veldra::Platform::Registry;

// Returns the exit code so that callers can write "return Usage()". The defaults suit a wrong
// command line; --help passes stdout and 0 instead.
int Usage(FILE* to = stderr, int code = 2) {
  std::fprintf(to,
               "usage: veldra-reg query [--machine HOST] KEY [NAME]\n"
               "       veldra-reg set [--type REG_SZ|REG_EXPAND_SZ|REG_DWORD|REG_BINARY|"
               "REG_MULTI_SZ] KEY NAME DATA...\n"
               "       veldra-reg delete KEY [NAME]\n"
               "       veldra-reg --help\n"
               "Reads and changes the registry store ($VELDRA_REGISTRY). Exit code 0 on success,\n"
               "1 when the store refuses, 2 for a wrong command line.\n");
  return code;
}

// Reports a store error and returns 1, the exit code for a refusal, so callers return its result
// directly. The number is printed beside the text so that scripts and logs keep the exact Windows
// code.
int Fail(const std::string& what, uint32_t code) {
  std::fprintf(stderr, "veldra-reg: %s: error %u: %s\n", what.c_str(), code,
               ErrorText(code).c_str());
  return 1;
}

// Only the user's text is converted to upper case, so both names must be passed in upper case or
// they never match.
bool IsRootName(const std::string& text, const char* shortName, const char* longName) {
  auto same = [](const std::string& a, const char* b) {
    std::string x = a, y = b;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 can be as plain char.
    for (char& c : x) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return x == y;
  };
  return same(text, shortName) || same(text, longName);
}

// Splits "HKLM\A\B" into the root and the path below it.
std::optional<std::pair<RootKey, std::string>> ParseKey(const std::string& key) {
  const size_t slash = key.find('\\');
  // Without a backslash, slash is npos and substr takes the whole text, so "HKLM" alone gives the
  // root and an empty path. "HKLM\A\B\" gives "A\B": trailing backslashes are dropped, which lets
  // delete rely on a non-empty last part for every path but the root's.
  const std::string root = key.substr(0, slash);
  std::string rest = slash == std::string::npos ? std::string() : key.substr(slash + 1);
  while (!rest.empty() && rest.back() == '\\') rest.pop_back();
  if (IsRootName(root, "HKLM", "HKEY_LOCAL_MACHINE"))
    return std::make_pair(RootKey::kLocalMachine, rest);
  if (IsRootName(root, "HKCU", "HKEY_CURRENT_USER"))
    return std::make_pair(RootKey::kCurrentUser, rest);
  if (IsRootName(root, "HKCR", "HKEY_CLASSES_ROOT"))
    return std::make_pair(RootKey::kClassesRoot, rest);
  return std::nullopt;
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    // High half first: 0x1F becomes "1F", the same form MakeValue reads back.
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

// Turns data into printable text. The separator matters for multi-strings only; Query passes a
// newline for a single value and a visible \0 for a listing, where each value should keep to one
// row.
std::string DataText(const Value& value, const char* multiSeparator) {
  switch (value.type) {
    case ValueType::kDWord: {
      const auto number = value.AsDWord();
      // The longest result, "0xffffffff", takes 10 characters and a terminator.
      char text[16];
      std::snprintf(text, sizeof(text), "0x%x", number.value_or(0));
      return text;
    }
    case ValueType::kBinary:
      return Hex(value.data);
    case ValueType::kMultiString: {
      std::string text;
      for (const std::string& s : value.AsMultiString()) {
        if (!text.empty()) text += multiSeparator;
        text += s;
      }
      return text;
    }
    default:
      // String data has no terminator, so its length comes from the vector.
      return std::string(value.data.begin(), value.data.end());
  }
}

// Builds a value from the DATA arguments, or returns nothing when they do not fit the type, which
// main reports with exit code 2. Every type but the multi-string takes exactly one argument, so
// text with spaces must be quoted in the shell.
std::optional<Value> MakeValue(ValueType type, const std::vector<std::string>& data) {
  switch (type) {
    case ValueType::kMultiString:
      return Value::MultiString(data);
    case ValueType::kDWord: {
      if (data.size() != 1 || data[0].empty()) return std::nullopt;
      // strtoull sets errno on overflow but does not clear it on success, so an old error would be
      // mistaken for a new one.
      errno = 0;
      char* end = nullptr;
      // Base 0 lets the prefix choose: "16" and "0x10" both give 16.
      const unsigned long long n = std::strtoull(data[0].c_str(), &end, 0);
      // "12kg" fails because end stops at the k, and 4294967296 because it needs 33 bits. The
      // minus sign is checked separately since strtoull negates in 64 bits:
      // "-18446744073709551615" would come out as 1 and pass the range check.
      if (errno != 0 || *end != '\0' || n > 0xFFFFFFFFull || data[0][0] == '-') return std::nullopt;
      return Value::DWord(static_cast<uint32_t>(n));
    }
    case ValueType::kBinary: {
      // Two digits make a byte, so "abc" is refused. Empty text passes and gives a binary value of
      // no bytes.
      if (data.size() != 1 || data[0].size() % 2 != 0) return std::nullopt;
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < data[0].size(); i += 2) {
        char* end = nullptr;
        const std::string pair = data[0].substr(i, 2);
        const long b = std::strtol(pair.c_str(), &end, 16);
        // strtol skips leading spaces and accepts a sign, so " 1" or "+1" would pass the end check
        // alone; testing the first character rules them out.
        if (*end != '\0' || !std::isxdigit(static_cast<unsigned char>(pair[0])))
          return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(b));
      }
      return Value::Binary(std::move(bytes));
    }
    default:
      if (data.size() != 1) return std::nullopt;
      return Value::String(data[0], type);
  }
}

int Query(const std::string& machine, RootKey root, const std::string& path,
          const std::string& keyText, const std::optional<std::string>& name) {
  RegistryKey base;
  // With no --machine the name is empty, and Connect then opens this machine's store, so local and
  // remote queries share this path.
  uint32_t rc = RegistryKey::Connect(machine, root, &base);
  if (rc != kSuccess) return Fail("cannot reach the registry of '" + machine + "'", rc);
  RegistryKey key;
  rc = base.OpenSubKey(path, Access::kRead, &key);
  if (rc != kSuccess) return Fail("cannot open " + keyText, rc);
  // A name that is present but empty still asks for one value, the default one; only an absent
  // name lists the key.
  if (name) {
    Value value;
    rc = key.QueryValue(*name, &value);
    if (rc != kSuccess) return Fail("cannot read " + keyText + " value '" + *name + "'", rc);
    std::printf("%s\n", DataText(value, "\n").c_str());
    return 0;
  }
  std::vector<std::string> names;
  rc = key.ValueNames(&names);
  if (rc != kSuccess) return Fail("cannot list " + keyText, rc);
  for (const std::string& n : names) {
    Value value;
    // Another process may delete a value after the names were read, so a value that cannot be read
    // is left out of the listing instead of ending it.
    if (key.QueryValue(n, &value) != kSuccess) continue;
    std::printf("%s\t%s\t%s\n", n.empty() ? "(Default)" : n.c_str(),
                ValueTypeName(value.type).c_str(), DataText(value, "\\0").c_str());
  }
  rc = key.SubKeyNames(&names);
  if (rc != kSuccess) return Fail("cannot list " + keyText, rc);
  // The key is repeated as the user typed it, so a printed line can be given back as KEY.
  for (const std::string& n : names) std::printf("%s\\%s\n", keyText.c_str(), n.c_str());
  return 0;
}

}  // namespace

// Separates the options from the plain arguments, leaving command, KEY, NAME and DATA in args at
// fixed positions, then runs the command. Wrong input ends with 2, and errors from the store go
// through Fail and end with 1.
int main(int argc, char** argv) {
  std::vector<std::string> args;
  std::string machine;
  ValueType type = ValueType::kString;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") return Usage(stdout, 0);
    if ((arg == "--type" || arg == "--machine") && i + 1 < argc) {
      // The increment consumes the option's value, so it does not end up among the plain
      // arguments.
      const std::string value = argv[++i];
      if (arg == "--machine") {
        machine = value;
      } else if (auto t = ValueTypeFromName(value)) {
        type = *t;
      } else {
        std::fprintf(stderr, "veldra-reg: unknown type '%s'\n", value.c_str());
        return 2;
      }
    } else {
      args.push_back(arg);
    }
  }
  if (args.size() < 2) return Usage();
  const std::string& command = args[0];
  const auto key = ParseKey(args[1]);
  if (!key) {
    std::fprintf(stderr, "veldra-reg: '%s' does not start with HKLM, HKCU or HKCR\n",
                 args[1].c_str());
    return 2;
  }
  // These names refer into key, which lives until main returns.
  const auto& [root, path] = *key;

  if (command == "query" && args.size() <= 3) {
    return Query(machine, root, path, args[1],
                 args.size() == 3 ? std::optional<std::string>(args[2]) : std::nullopt);
  }
  if (!machine.empty()) return Usage();  // changes go to this machine's store only
  if (command == "set" && args.size() >= 4) {
    // The data starts after command, KEY and NAME, and the size check guarantees at least one
    // item. It is converted before Create so that bad data does not leave a new, empty key behind.
    const auto value = MakeValue(type, std::vector<std::string>(args.begin() + 3, args.end()));
    if (!value) {
      std::fprintf(stderr, "veldra-reg: the data is not a %s value\n", ValueTypeName(type).c_str());
      return 2;
    }
    RegistryKey k;
    uint32_t rc = RegistryKey::Create(root, path, &k);
    if (rc != kSuccess) return Fail("cannot create " + args[1], rc);
    rc = k.SetValue(args[2], *value);
    return rc == kSuccess ? 0 : Fail("cannot set " + args[1] + " value '" + args[2] + "'", rc);
  }
  if (command == "delete" && args.size() <= 3) {
    if (args.size() == 3) {
      RegistryKey k;
      uint32_t rc = RegistryKey::Open(root, path, Access::kWrite, &k);
      if (rc != kSuccess) return Fail("cannot open " + args[1], rc);
      rc = k.DeleteValue(args[2]);
      return rc == kSuccess ? 0 : Fail("cannot delete " + args[1] + " value '" + args[2] + "'", rc);
    }
    // A key is deleted through its parent: "A\B\C" opens "A\B" and deletes "C", while "A" has an
    // empty parent path, which opens the root.
    const size_t last = path.find_last_of('\\');
    const std::string parent = last == std::string::npos ? std::string() : path.substr(0, last);
    const std::string leaf = last == std::string::npos ? path : path.substr(last + 1);
    // The last part is empty only when KEY was a root alone, with or without trailing backslashes.
    if (leaf.empty()) {
      std::fprintf(stderr, "veldra-reg: a root cannot be deleted\n");
      return 2;
    }
    RegistryKey k;
    uint32_t rc = RegistryKey::Open(root, parent, Access::kWrite, &k);
    // Runs only if the parent opened; otherwise rc keeps the error of Open, and both failures
    // share one message.
    if (rc == kSuccess) rc = k.DeleteSubKey(leaf);
    return rc == kSuccess ? 0 : Fail("cannot delete " + args[1], rc);
  }
  // Reached by an unknown command or a known one with the wrong number of arguments.
  return Usage();
}
