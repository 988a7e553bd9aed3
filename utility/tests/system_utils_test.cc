/*
 * These tests compare folder paths, registry strings, error texts, digests and host data with
 * literal results or with the output of other programs. The fixture gives each test a private
 * system, and the tests write product values there before calling the free functions that read
 * them back. Two of the checks go through child processes: one edits the registry from outside,
 * the other computes a reference digest. The remote test also switches an environment variable for
 * a while, so what a registry call touches depends on when it is made.
 */
#include "utility/system_utils.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "platform/base/win_error.h"
#include "platform/registry/registry.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/environment.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::GeneralUtilityLib {
namespace {

namespace Reg = Platform::Registry;

// Each test has its own registry store and special folders in a private folder.
class SystemUtilsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.Environment()
        .Set("VELDRA_FOLDER_35", "/data/common")   // common application data
        .Set("VELDRA_FOLDER_5", "/home/u/Docs/");  // the user's documents
  }

  // Writes into whatever store VELDRA_REGISTRY names at the moment of the call, which the remote
  // test relies on. A failed ASSERT leaves only this helper: the test is marked as failed but its
  // next lines still run.
  static void SetProductValue(const std::string& name, const std::string& value) {
    Reg::RegistryKey key;
    // Create is also called when an earlier call has already made the key, so it has to succeed
    // for an existing key too.
    ASSERT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, kProductRegistryKey, &key),
              Reg::kSuccess);
    ASSERT_EQ(key.SetValue(name, Reg::Value::String(value)), Reg::kSuccess);
  }

  // Must stay declared before dir_, because members are initialised in the order of declaration
  // and dir_ takes its value from this object.
  TestSupport::PrivateSystem system_{"veldra-sys"};
  const std::string dir_ = system_.path();
};

// The position of a string in the list is the folder id passed to the function, so an entry can't
// be moved or inserted without changing what is tested. Home comes with forward slashes and no
// final one; the results have backslashes and end in one. Id 15 is the exception: it keeps
// "C:/Prog/X" as written and only gains the final backslash.
TEST_F(SystemUtilsTest, InstallFoldersFromHome) {
  SetProductValue("Home", "C:/Prog/X");
  const std::vector<std::string> expected = {
      "C:\\Prog\\X\\XADefs\\",
      "C:\\Prog\\X\\",
      "C:\\Prog\\X\\XADefs\\RPDef Generators\\",
      "C:\\Prog\\X\\RPDef Generators\\",
      "C:\\Prog\\X\\XADefs\\Raster Formats\\",
      "C:\\Prog\\X\\Raster Formats\\",
      "C:\\Prog\\X\\XADefs\\Raster Processes\\",
      "C:\\Prog\\X\\Raster Processes\\",
      "\\data\\common\\QUARLO\\",
      "\\data\\common\\QUARLO\\Veldra\\",
      "C:\\Prog\\X\\Format Runtime Data\\",
      "\\home\\u\\Docs\\QUARLO\\Veldra\\",
      "\\data\\common\\QUARLO\\Veldra\\Logs\\",
      "C:\\Prog\\X\\XADefs\\GeoTransformers\\",
      "C:\\Prog\\X\\Symbology\\",
      "C:/Prog/X\\",
      "C:\\Prog\\X\\Help\\",
      "C:\\Prog\\X\\Bitmaps\\",
      "\\data\\common\\QUARLO\\Veldra\\Config\\",
      "C:\\Prog\\X\\pedata\\",
      "C:\\Prog\\X\\Bin\\",
  };
  for (uint32_t id = 0; id < expected.size(); ++id) {
    EXPECT_EQ(GetInstallFolder(id), expected[id]) << "folder " << id;
  }
  // The list covers ids 0 to 20, so 21 is the first unknown one, and 0xFFFFFFFF is what -1 becomes
  // as an unsigned id. Unknown ids give an empty string, not an error.
  for (uint32_t id : {21u, 22u, 1000u, 0xFFFFFFFFu}) EXPECT_EQ(GetInstallFolder(id), "") << id;
  EXPECT_EQ(GetHomeFolder(), expected[1]);
  EXPECT_EQ(GetHomeFolderOrDefault(), expected[15]);
  EXPECT_EQ(GetDefinitionsFolder(), expected[0]);
  EXPECT_EQ(GetCommonDataFolder(), expected[8]);
  EXPECT_EQ(GetCommonProductDataFolder(), expected[9]);
  // This folder has no id of its own. It is the parent of the folder with id 11, so the text is
  // written out here.
  EXPECT_EQ(GetUserDocumentsFolder(), "\\home\\u\\Docs\\QUARLO\\");
  EXPECT_EQ(GetUserProductDocumentsFolder(), expected[11]);
}

// With no Home value the home folder itself is empty and not a lone backslash, which would mean
// the root. Folders below it then become relative, such as "Raster Formats\".
TEST_F(SystemUtilsTest, WithoutHomeTheFoldersAreRelative) {
  EXPECT_EQ(GetInstallFolder(1), "");
  EXPECT_EQ(GetInstallFolder(15), "");
  EXPECT_EQ(GetInstallFolder(5), "Raster Formats\\");
  EXPECT_EQ(GetInstallFolder(0), "XADefs\\");
  EXPECT_EQ(GetProductVersion(), "0.0.0.0");
  EXPECT_EQ(GetClientVersion(), "0.0.0.0");
  // The values are written after the first reads, so the functions must look them up again and not
  // keep the earlier empty answer.
  SetProductValue("Version", "2.1.4.0");
  // This Home already ends in a backslash, and no second one may be added.
  SetProductValue("Home", "\\opt\\x\\");
  EXPECT_EQ(GetProductVersion(), "2.1.4.0");
  EXPECT_EQ(GetInstallFolder(1), "\\opt\\x\\");
  EXPECT_EQ(GetInstallFolder(15), "\\opt\\x\\");
}

// The limit is 512 bytes with the terminator: 511 characters fit, while 512 would need 513 bytes.
// A value that is too long gives an empty string and not a shortened one, so the caller can't tell
// it from a missing value or a missing key.
TEST_F(SystemUtilsTest, RegistryStringsMustFitTheBuffer) {
  SetProductValue("Fits", std::string(511, 'a'));
  SetProductValue("TooLong", std::string(512, 'a'));
  EXPECT_EQ(GetRegistryString(kProductRegistryKey, "Fits").size(), 511u);
  EXPECT_EQ(GetRegistryString(kProductRegistryKey, "TooLong"), "");
  EXPECT_EQ(GetRegistryString(kProductRegistryKey, "Missing"), "");
  EXPECT_EQ(GetRegistryString("SOFTWARE\\Nothing", "Home"), "");
}

// Runs the registry command of the build with arguments (no shell); its exit code.
int RunRegistryTool(const std::vector<std::string>& args) {
  return TestSupport::RunProgram(TestSupport::BuildProgram("veldra-reg"), args).exitCode;
}

// The values are written by another process and read in this one, which shows that both use the
// same store. Deleting Home must show in the next call as well.
TEST_F(SystemUtilsTest, HomeSetByTheCommandIsFound) {
  ASSERT_TRUE(std::filesystem::exists(TestSupport::BuildProgram("veldra-reg")));
  ASSERT_EQ(RunRegistryTool({"set", "HKLM\\SOFTWARE\\QUARLO\\Veldra", "Home", "/opt/veldra"}), 0);
  ASSERT_EQ(RunRegistryTool({"set", "HKLM\\SOFTWARE\\QUARLO\\Veldra", "Version", "1.2.3.4"}), 0);
  EXPECT_EQ(GetHomeFolder(), "\\opt\\veldra\\");
  EXPECT_EQ(GetInstallFolder(20), "\\opt\\veldra\\Bin\\");
  EXPECT_EQ(GetProductVersion(), "1.2.3.4");
  ASSERT_EQ(RunRegistryTool({"delete", "HKLM\\SOFTWARE\\QUARLO\\Veldra", "Home"}), 0);
  EXPECT_EQ(GetHomeFolder(), "");
}

TEST_F(SystemUtilsTest, RemoteCommonHome) {
  // The other machine's store, as mounted here, with a CommonHome in Windows form.
  const std::string remote = dir_ + "/remote.db";
  const std::string bare = dir_ + "/bare.db";
  // Both stores get the SOFTWARE key, but only the first gets a CommonHome. The second therefore
  // stands for a machine that answers and lacks the value. The scope ends with each pass, so the
  // keys created after the loop go to the test's own store again.
  for (const std::string& path : {remote, bare}) {
    const TestSupport::EnvironmentScope other("VELDRA_REGISTRY", path);
    Reg::RegistryKey key;
    ASSERT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, "SOFTWARE", &key),
              Reg::kSuccess);
    // The stored text has two spaces in front and one behind. They are trimmed, the backslashes
    // turn into slashes and a final slash is added, which gives "//srv/share/X/".
    if (path == remote) SetProductValue("CommonHome", "  \\\\srv\\share\\X ");
  }
  Reg::RegistryKey config;
  ASSERT_EQ(Reg::RegistryKey::Create(Reg::RootKey::kLocalMachine, Reg::kRemoteRegistryKey, &config),
            Reg::kSuccess);
  // Each value name is a machine name and its text is the path of the store that stands for that
  // machine. A machine without an entry, such as "nowhere", counts as not reachable and gives code
  // 53.
  ASSERT_EQ(config.SetValue("imagehost", Reg::Value::String(remote)), Reg::kSuccess);
  ASSERT_EQ(config.SetValue("barehost", Reg::Value::String(bare)), Reg::kSuccess);

  // Both outputs start with values that success must overwrite, so a function that sets them only
  // on failure would not pass.
  int32_t code = -1;
  std::string text = "stale";
  EXPECT_EQ(GetRemoteCommonHome("imagehost", code, text), "//srv/share/X/");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text, "");

  EXPECT_EQ(GetRemoteCommonHome("nowhere", code, text), "");
  EXPECT_EQ(code, 53);
  EXPECT_EQ(text, "The machine 'nowhere' is not reachable.");

  EXPECT_EQ(GetRemoteCommonHome("barehost", code, text), "");
  EXPECT_EQ(code, 2);
  EXPECT_EQ(text, GetErrorMessage(2));
}

TEST_F(SystemUtilsTest, ErrorMessages) {
  EXPECT_EQ(GetErrorMessage(2), "The system cannot find the file specified.");
  // A code without a known text gives an empty string, and so does code 0 below.
  EXPECT_EQ(GetErrorMessage(0xDEAD), "");
  Platform::SetLastError(5);
  EXPECT_EQ(GetLastErrorMessage(), "Access is denied.");
  Platform::SetLastError(0);
  EXPECT_EQ(GetLastErrorMessage(), "");
}

// md5sum of the bytes in a file of the test's folder.
std::string Md5sum(const std::string& folder, const std::string& bytes) {
  const std::string path = folder + "/bytes";
  TestSupport::WriteText(path, bytes);
  const std::string line = TestSupport::RunProgram("md5sum", {path}).output;
  // The digest is the first 32 characters of the printed line. Shorter output gives an empty
  // string, which can't equal 32 hex digits, so a failed run fails the comparison.
  return line.size() >= 32 ? line.substr(0, 32) : "";
}

// The digest includes the terminating zero byte: the empty text is hashed as one byte and "abc" as
// four. Leaving the terminator out would change every digest.
TEST_F(SystemUtilsTest, Md5MatchesMd5sumOfTheTextAndItsTerminator) {
  for (const char* text : {"", "abc", "The quick brown fox", "äöü <&>"}) {
    uint8_t* digest = nullptr;
    uint32_t length = 0;
    ComputeMD5(text, &digest, &length);
    ASSERT_NE(digest, nullptr);
    ASSERT_EQ(length, 16u);
    char hex[33] = {};
    // Each call writes two digits and a terminator, and the next call overwrites that terminator.
    // The last one lands in hex[32], which is why the array has 33 places.
    for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    EXPECT_EQ(hex, Md5sum(dir_, std::string(text) + '\0')) << text;
    FreeMD5(&digest);
    EXPECT_EQ(digest, nullptr);
  }
  // A null text must leave both outputs as they were. The address of a local serves as the marker,
  // so this digest must not be passed to FreeMD5.
  uint8_t sentinel = 7;
  uint8_t* digest = &sentinel;
  uint32_t length = 99;
  ComputeMD5(nullptr, &digest, &length);
  EXPECT_EQ(digest, &sentinel);
  EXPECT_EQ(length, 99u);
  uint8_t* none = nullptr;
  FreeMD5(&none);
  FreeMD5(nullptr);
}

TEST_F(SystemUtilsTest, IdentifiersHostAndProgram) {
  const std::regex uuid("^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$");
  const std::string a = CreateUUID();
  EXPECT_TRUE(std::regex_match(a, uuid)) << a;
  EXPECT_NE(a, CreateUUID());

  char host[256] = {};
  // The last byte is kept out of the call and stays zero, because gethostname need not terminate a
  // name that it cuts short.
  ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
  EXPECT_EQ(GetHostName(), host);
  EXPECT_FALSE(GetFullComputerName().empty());
  // An empty address is accepted, since a machine may have none. Otherwise it must parse as IPv4
  // or IPv6, and 16 bytes hold either form.
  const std::string address = GetIPAddress();
  if (!address.empty()) {
    unsigned char buffer[16];
    EXPECT_TRUE(inet_pton(AF_INET, address.c_str(), buffer) == 1 ||
                inet_pton(AF_INET6, address.c_str(), buffer) == 1)
        << address;
  }
  EXPECT_FALSE(GetCurrentUserName().empty());
  // Tied to the name of the test program: renaming the build target breaks this check.
  EXPECT_EQ(GetExecutableName(), "utility_test");
}

}  // namespace
}  // namespace QUARLO::Veldra::GeneralUtilityLib
