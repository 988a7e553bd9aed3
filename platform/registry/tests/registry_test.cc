/*
 * Checks the registry store from three sides: through RegistryKey in this process, through forked
 * children, and through the veldra-reg program. The fixture points VELDRA_REGISTRY at a path in
 * its own temporary folder, so keys opened here, the children and the program all meet in one
 * store file. A typical test writes through one key and reads back through another, opened
 * separately, often with its path in different case. Failures are compared as exact Windows codes,
 * since callers tell cases apart by them.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Platform::Registry {
namespace {

// Every test runs on a fresh store in a private folder.
class RegistryTest : public ::testing::Test {
 protected:
  // The order of these members matters: each path is built from the one before, and destruction
  // runs backwards, so the environment scope ends before the folder object goes.
  const TestSupport::TempFolder folder_{"veldra-reg"};
  const std::string dir_ = folder_.path();
  const std::string path_ = dir_ + "/sub/registry.db";  // its folder is made by the store
  TestSupport::EnvironmentScope environment_{"VELDRA_REGISTRY", path_};
};

TEST_F(RegistryTest, TypedValuesRoundTrip) {
  RegistryKey key;
  bool created = false;
  ASSERT_EQ(RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Veldra", &key, &created),
            kSuccess);
  EXPECT_TRUE(created);
  // The data is picked to expose lossy storage: a DWORD with its top bit set, a binary value with
  // a zero byte inside and 255, and a multi-string whose middle string is empty and must not end
  // the list early.
  const Value values[] = {
      Value::String("C:/Prog/X"),
      Value::String("%HOME%\\x", ValueType::kExpandString),
      Value::DWord(0xDEADBEEF),
      Value::Binary({0, 1, 2, 255}),
      Value::MultiString({"a", "", "b c"}),
  };
  for (size_t i = 0; i < std::size(values); ++i) {
    ASSERT_EQ(key.SetValue("v" + std::to_string(i), values[i]), kSuccess);
  }
  RegistryKey reader;
  // The key was created in another case, and the values are asked for as "V0" to "V4", so both
  // path and value lookups have to ignore case.
  ASSERT_EQ(
      RegistryKey::Open(RootKey::kLocalMachine, "software\\quarlo\\VELDRA", Access::kRead, &reader),
      kSuccess);
  for (size_t i = 0; i < std::size(values); ++i) {
    Value v;
    ASSERT_EQ(reader.QueryValue("V" + std::to_string(i), &v), kSuccess);
    EXPECT_EQ(v.type, values[i].type);
    EXPECT_EQ(v.data, values[i].data);
  }
  Value v;
  // The names carry the array index: v2 is the DWORD and v4 the multi-string.
  ASSERT_EQ(reader.QueryValue("v2", &v), kSuccess);
  EXPECT_EQ(v.AsDWord(), 0xDEADBEEFu);
  ASSERT_EQ(reader.QueryValue("v4", &v), kSuccess);
  EXPECT_EQ(v.AsMultiString(), (std::vector<std::string>{"a", "", "b c"}));
  EXPECT_EQ(v.AsText(), "a");
  EXPECT_EQ(reader.QueryValue("missing", &v), kErrorFileNotFound);

  std::vector<std::string> names;
  ASSERT_EQ(reader.ValueNames(&names), kSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"v0", "v1", "v2", "v3", "v4"}));

  // The new store and the files SQLite keeps beside it are readable by their owner only.
  for (const auto& entry : std::filesystem::directory_iterator(dir_ + "/sub")) {
    // The mask 0777 drops the file type bits from st_mode and leaves the permissions, which must
    // be exactly 0600, read and write for the owner.
    struct stat st {};
    ASSERT_EQ(::stat(entry.path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
  }
}

TEST_F(RegistryTest, ErrorsAreWindowsCodes) {
  RegistryKey key;
  // This has to run before the first Create, which makes the store file.
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE", Access::kRead, &key),
            kErrorFileNotFound)
      << "no store yet";
  EXPECT_FALSE(std::filesystem::exists(path_)) << "reading creates nothing";
  ASSERT_EQ(RegistryKey::Create(RootKey::kCurrentUser, "A\\B", &key), kSuccess);
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "A", Access::kRead, &key), kErrorFileNotFound)
      << "roots are separate";
  ASSERT_EQ(RegistryKey::Open(RootKey::kCurrentUser, "A\\B", Access::kRead, &key), kSuccess);
  EXPECT_EQ(key.SetValue("x", Value::String("1")), kErrorAccessDenied);
  EXPECT_EQ(key.DeleteValue("x"), kErrorAccessDenied);
  RegistryKey child;
  EXPECT_EQ(key.CreateSubKey("C", &child), kErrorAccessDenied);
  // The value is also malformed, 2 bytes for a DWORD, yet the answer is 5 and not 13: access is
  // checked before the data. The writable key below gets 13 for the same value.
  EXPECT_EQ(key.SetValue("x", Value{ValueType::kDWord, {1, 2}}), kErrorAccessDenied);

  RegistryKey writer;
  ASSERT_EQ(RegistryKey::Open(RootKey::kCurrentUser, "A\\B", Access::kWrite, &writer), kSuccess);
  EXPECT_EQ(writer.SetValue("x", Value{ValueType::kDWord, {1, 2}}), kErrorInvalidData);
  // The refused SetValue must have left nothing behind, so there is no "x" to delete.
  EXPECT_EQ(writer.DeleteValue("x"), kErrorFileNotFound);

  RegistryKey parent;
  ASSERT_EQ(RegistryKey::Open(RootKey::kCurrentUser, "A", Access::kWrite, &parent), kSuccess);
  // Both key and writer still have A\B open here; deleting it under them sets up the next check.
  ASSERT_EQ(parent.DeleteSubKey("b"), kSuccess);
  Value v;
  // A handle to a deleted key gives 1018, not the 2 of a missing value, so a caller can tell that
  // the whole key is gone.
  EXPECT_EQ(writer.QueryValue("x", &v), kErrorKeyDeleted);
  EXPECT_EQ(parent.DeleteSubKey("b"), kErrorFileNotFound);
  // An empty path would name the parent key itself, which is not below it.
  EXPECT_EQ(parent.DeleteSubKey(""), kErrorInvalidParameter);
  RegistryKey closed;
  EXPECT_EQ(closed.QueryValue("x", &v), kErrorInvalidHandle);
  EXPECT_EQ(ErrorText(kErrorBadNetPath), "The network path was not found.");
}

TEST_F(RegistryTest, DeleteSubKeyTakesTheWholeTreeAndEnumerates) {
  RegistryKey key;
  // T and T\b are never created by name; they come into being as missing parents. The sub-keys
  // appear in the order b, A, c, so the list expected below cannot be creation order.
  for (const char* path : {"T\\b\\x", "T\\b\\y", "T\\A", "T\\c"}) {
    ASSERT_EQ(RegistryKey::Create(RootKey::kLocalMachine, path, &key), kSuccess);
    // The empty name is a value name like another; veldra-reg lists it as "(Default)".
    ASSERT_EQ(key.SetValue("", Value::String(path)), kSuccess);
  }
  RegistryKey t;
  ASSERT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "T", Access::kWrite, &t), kSuccess);
  std::vector<std::string> names;
  ASSERT_EQ(t.SubKeyNames(&names), kSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "c"}));
  // T\b still holds x and y, so this only succeeds if the delete goes down the tree.
  ASSERT_EQ(t.DeleteSubKey("B"), kSuccess);
  ASSERT_EQ(t.SubKeyNames(&names), kSuccess);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "c"}));
  EXPECT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "T\\b\\x", Access::kRead, &key),
            kErrorFileNotFound);
}

TEST_F(RegistryTest, RemoteMachinesOnlyWhenConfigured) {
  // Another machine's store, as mounted here.
  const std::string remote = dir_ + "/remote.db";
  {
    // While this scope lives, the same API writes to the other machine's file. The key k is
    // declared after it and so closes first.
    const TestSupport::EnvironmentScope other("VELDRA_REGISTRY", remote);
    RegistryKey k;
    ASSERT_EQ(RegistryKey::Create(RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Veldra", &k),
              kSuccess);
    ASSERT_EQ(k.SetValue("CommonHome", Value::String("\\\\srv\\share\\X")), kSuccess);
  }
  RegistryKey config;
  ASSERT_EQ(RegistryKey::Create(RootKey::kLocalMachine, kRemoteRegistryKey, &config), kSuccess);
  ASSERT_EQ(config.SetValue("imagehost", Value::String(remote)), kSuccess);
  ASSERT_EQ(config.SetValue("gone", Value::String(dir_ + "/missing.db")), kSuccess);

  RegistryKey root;
  // The configured name is "imagehost"; leading backslashes and different case must still find it.
  ASSERT_EQ(RegistryKey::Connect("\\\\ImageHost", RootKey::kLocalMachine, &root), kSuccess);
  RegistryKey product;
  ASSERT_EQ(root.OpenSubKey("SOFTWARE\\QUARLO\\Veldra", Access::kRead, &product), kSuccess);
  Value v;
  ASSERT_EQ(product.QueryValue("CommonHome", &v), kSuccess);
  EXPECT_EQ(v.AsText(), "\\\\srv\\share\\X");

  // Both give 53 for different reasons: "nowhere" has no configuration value, while "gone" has one
  // that points to a file that does not exist.
  EXPECT_EQ(RegistryKey::Connect("nowhere", RootKey::kLocalMachine, &root), kErrorBadNetPath);
  EXPECT_EQ(RegistryKey::Connect("gone", RootKey::kLocalMachine, &root), kErrorBadNetPath);
  // The machine itself is reachable, so the 87 can only come from the root asked for.
  EXPECT_EQ(RegistryKey::Connect("imagehost", RootKey::kCurrentUser, &root),
            kErrorInvalidParameter);
  ASSERT_EQ(RegistryKey::Connect("", RootKey::kLocalMachine, &root), kSuccess);
  // The RemoteRegistry key was created only in this machine's store, so finding it proves which
  // store the empty name opened.
  EXPECT_EQ(root.OpenSubKey(kRemoteRegistryKey, Access::kRead, &product), kSuccess) << "local";

  if (geteuid() != 0) {  // permissions do not bind root
    ASSERT_EQ(chmod(remote.c_str(), 0), 0);
    RegistryKey fresh;
    // The store is still open in this process from above; a new path name opens it anew.
    ASSERT_EQ(config.SetValue("locked", Value::String(dir_ + "/./remote.db")), kSuccess);
    EXPECT_EQ(RegistryKey::Connect("locked", RootKey::kLocalMachine, &fresh), kErrorAccessDenied);
  }
}

TEST_F(RegistryTest, NotARegistryFileIsRefused) {
  TestSupport::WriteText(path_, "not a database at all, just some text that is long enough");
  RegistryKey key;
  // Create makes a store where none exists, but a file that is something else must be refused with
  // 1009.
  EXPECT_EQ(RegistryKey::Create(RootKey::kLocalMachine, "A", &key), kErrorBadDb);
}

TEST_F(RegistryTest, SeveralProcessesWriteAtOnce) {
  RegistryKey key;  // stays open across fork(): the children must not use its connection
  ASSERT_EQ(RegistryKey::Create(RootKey::kLocalMachine, "Shared", &key), kSuccess);
  constexpr int kChildren = 4;
  constexpr int kWrites = 25;
  std::vector<std::unique_ptr<TestSupport::ForkedChild>> children;
  for (int c = 0; c < kChildren; ++c) {
    // The child number is captured by value because c changes as the loop goes on; key can be a
    // reference because fork() copies the parent's memory.
    children.push_back(std::make_unique<TestSupport::ForkedChild>([&key, c] {
      int failures = key.SetValue("inherited", Value::DWord(1)) == kErrorInvalidHandle ? 0 : 1;
      for (int i = 0; i < kWrites; ++i) {
        // A new key in each pass opens and closes the store again and again while the other
        // children write, 4 x 25 = 100 value writes in all. Failures are counted and returned as
        // the exit code, because a failed assertion in a child would not reach the parent's test
        // result.
        RegistryKey k;
        const std::string path = "Shared\\c" + std::to_string(c);
        if (RegistryKey::Create(RootKey::kLocalMachine, path, &k) != kSuccess ||
            k.SetValue("v" + std::to_string(i), Value::DWord(static_cast<uint32_t>(i))) !=
                kSuccess) {
          ++failures;
        }
      }
      return failures == 0 ? 0 : 1;
    }));
    ASSERT_TRUE(children.back()->started());
  }
  for (const auto& child : children) EXPECT_EQ(child->Join(), 0);
  for (int c = 0; c < kChildren; ++c) {
    RegistryKey k;
    ASSERT_EQ(RegistryKey::Open(RootKey::kLocalMachine, "Shared\\c" + std::to_string(c),
                                Access::kRead, &k),
              kSuccess);
    std::vector<std::string> names;
    ASSERT_EQ(k.ValueNames(&names), kSuccess);
    // Each child wrote v0 to v24 under its own key, so a lost write shows as fewer than 25 names.
    EXPECT_EQ(names.size(), static_cast<size_t>(kWrites));
  }
}

// Runs veldra-reg with the test's store; returns its exit code and what it printed.
int RunTool(const std::vector<std::string>& args, std::string* out) {
  const TestSupport::ProgramResult run =
      TestSupport::RunProgram(TestSupport::BuildProgram("veldra-reg"), args);
  *out = run.output;
  return run.exitCode;
}

TEST_F(RegistryTest, CommandSetsQueriesAndDeletes) {
  std::string out;
  ASSERT_EQ(RunTool({"set", "HKLM\\SOFTWARE\\QUARLO\\Veldra", "Home", "/opt/veldra"}, &out), 0);
  ASSERT_EQ(
      RunTool({"set", "--type", "REG_DWORD", "HKLM\\SOFTWARE\\QUARLO\\Veldra", "N", "0x10"}, &out),
      0);
  ASSERT_EQ(
      RunTool({"set", "--type", "REG_MULTI_SZ", "HKLM\\SOFTWARE\\QUARLO\\Veldra", "M", "a", "b"},
              &out),
      0);
  RegistryKey key;
  // This key stays open to the end of the test, so later checks also show that it sees changes
  // made by another process.
  ASSERT_EQ(
      RegistryKey::Open(RootKey::kLocalMachine, "SOFTWARE\\QUARLO\\Veldra", Access::kRead, &key),
      kSuccess);
  Value v;
  ASSERT_EQ(key.QueryValue("Home", &v), kSuccess);
  EXPECT_EQ(v.AsText(), "/opt/veldra");
  ASSERT_EQ(key.QueryValue("N", &v), kSuccess);
  EXPECT_EQ(v.AsDWord(), 16u);

  EXPECT_EQ(RunTool({"query", "HKEY_LOCAL_MACHINE\\SOFTWARE\\QUARLO\\Veldra", "home"}, &out), 0);
  EXPECT_EQ(out, "/opt/veldra\n");
  EXPECT_EQ(RunTool({"query", "HKLM\\SOFTWARE\\QUARLO"}, &out), 0);
  EXPECT_EQ(out, "HKLM\\SOFTWARE\\QUARLO\\Veldra\n");
  EXPECT_EQ(RunTool({"query", "HKLM\\SOFTWARE\\QUARLO\\Veldra"}, &out), 0);
  // Rows follow the order of first setting. The strings of M are joined by a backslash and a zero
  // as two visible characters, not by a NUL.
  EXPECT_EQ(out, "Home\tREG_SZ\t/opt/veldra\nN\tREG_DWORD\t0x10\nM\tREG_MULTI_SZ\ta\\0b\n");

  EXPECT_EQ(RunTool({"delete", "HKLM\\SOFTWARE\\QUARLO\\Veldra", "Home"}, &out), 0);
  EXPECT_EQ(key.QueryValue("Home", &v), kErrorFileNotFound);
  EXPECT_EQ(RunTool({"query", "HKLM\\SOFTWARE\\QUARLO\\Veldra", "Home"}, &out), 1);
  EXPECT_EQ(RunTool({"delete", "HKLM\\SOFTWARE\\QUARLO"}, &out), 0);
  EXPECT_EQ(key.QueryValue("N", &v), kErrorKeyDeleted);

  // Each of these is turned away while the command line is being interpreted, before a store is
  // opened, hence 2 and not 1: an unknown root, trailing letters, an odd number of digits, an
  // unknown type, an unknown command and a bare root.
  const std::vector<std::vector<std::string>> wrong = {
      {"set", "HKXX\\A", "n", "v"},
      {"set", "--type", "REG_DWORD", "HKLM\\A", "n", "12kg"},
      {"set", "--type", "REG_BINARY", "HKLM\\A", "n", "abc"},
      {"set", "--type", "REG_NONE", "HKLM\\A", "n", "v"},
      {"frobnicate", "HKLM\\A"},
      {"delete", "HKLM"},
  };
  for (const auto& args : wrong) EXPECT_EQ(RunTool(args, &out), 2) << args[0] << " " << args[1];
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform::Registry
