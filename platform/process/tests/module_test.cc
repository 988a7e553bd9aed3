/*
 * Checks how a shared module is loaded, how its symbols are looked up and how a refusal is
 * reported, using small modules from the build as samples. A load fills both a Module and an error
 * text, and the tests check the two together: a refused load leaves the Module unloaded and the
 * text saying why. The later tests cover the version check made during a load and the way from a
 * code address back to the file that holds it.
 */
#include "platform/process/module.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/process/module_version.h"
#include "platform/process/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/temp_folder.h"

namespace QUARLO::Veldra::Platform {
namespace {

std::string TestModulePath() { return TestSupport::BuildLibrary("PlatformProcessTestModule.so"); }

TEST(ModuleLoaderTest, LoadsAndFindsSymbols) {
  Module module;
  std::string error;
  ASSERT_EQ(Module::Load(TestModulePath(), &module, &error), kErrorSuccess) << error;
  EXPECT_TRUE(module.IsLoaded());
  auto twice = module.SymbolAs<int (*)(int)>("TestModuleTwice", &error);
  ASSERT_NE(twice, nullptr) << error;
  EXPECT_EQ(twice(21), 42);
  // The address of a function that was just looked up must lead back to the very path that was
  // loaded.
  EXPECT_EQ(ModulePathOf(reinterpret_cast<void*>(twice)), TestModulePath());
  EXPECT_EQ(module.Symbol("NoSuchExport", &error), nullptr);
  EXPECT_NE(error.find("NoSuchExport"), std::string::npos);

  // A move hands the loaded module over: the source counts as unloaded and finds no symbols, while
  // the target goes on finding them.
  Module moved = std::move(module);
  EXPECT_FALSE(module.IsLoaded());
  EXPECT_EQ(module.Symbol("TestModuleTwice"), nullptr);
  EXPECT_NE(moved.Symbol("TestModuleTwice"), nullptr);
}

TEST(ModuleLoaderTest, FailuresSayWhy) {
  const TestSupport::TempFolder folder("veldra-module");
  const std::string junk = folder.File("Junk.so");
  TestSupport::WriteText(junk, "not a module");
  struct Case {
    std::string path;
    uint32_t code;
    std::string inError;
  };
  // A missing file and a file that is no module share one code, so only the path in the text tells
  // them apart.
  for (const Case& c :
       {Case{folder.File("Missing.so"), kErrorModNotFound, "Missing.so"},
        Case{junk, kErrorModNotFound, "Junk.so"}, Case{"", kErrorInvalidParameter, "no module"}}) {
    Module module;
    std::string error;
    EXPECT_EQ(Module::Load(c.path, &module, &error), c.code) << c.path;
    EXPECT_NE(error.find(c.inError), std::string::npos) << error;
    EXPECT_FALSE(module.IsLoaded());
  }
}

TEST(ModuleLoaderTest, AVersionedModuleLoadsOnlyWhenItIsOfThisBuild) {
  struct Case {
    const char* file;
    uint32_t code;
  };
  // The third module exports no version and still loads: only a version that is present and
  // different is refused.
  for (const Case& c : {Case{"PlatformProcessTestModuleCurrentVersion.so", kErrorSuccess},
                        Case{"PlatformProcessTestModuleOtherVersion.so", kErrorRevisionMismatch},
                        Case{"PlatformProcessTestModule.so", kErrorSuccess}}) {
    SCOPED_TRACE(c.file);
    const std::string path = TestSupport::BuildLibrary(c.file);
    Module module;
    std::string error;
    EXPECT_EQ(Module::Load(path, &module, &error), c.code) << error;
    EXPECT_EQ(module.IsLoaded(), c.code == kErrorSuccess);
    if (c.code == kErrorSuccess) {
      EXPECT_TRUE(error.empty()) << error;
    } else {
      EXPECT_EQ(error, "module " + path + " is of version 'Veldra modules 0', this program of " +
                           "version '" + kModuleVersion + "'");
    }
  }
  EXPECT_EQ(WinErrorMessage(kErrorRevisionMismatch),
            "Indicates two revision levels are incompatible.");
}

TEST(ModuleLoaderTest, ProgramPathOfMainCode) {
  // A function compiled into the test program itself belongs to the executable, not to a module.
  EXPECT_EQ(ModulePathOf(reinterpret_cast<void*>(&TestModulePath)), CurrentExecutablePath());
  EXPECT_EQ(ModulePathOf(nullptr), "");
}

}  // namespace
}  // namespace QUARLO::Veldra::Platform
