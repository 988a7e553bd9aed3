// The serving side links no authoring code: Servora and every module it loads (the mosaic engine
// and the raster-process plug-ins) depend, through all their shared libraries, on no editor,
// dialog or form library and carry no such code; neither does the service-definition model.

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"

namespace {

using QUARLO::Veldra::TestSupport::BuildDir;
using QUARLO::Veldra::TestSupport::BuildProgram;
using QUARLO::Veldra::TestSupport::RunProgram;

// Libraries of authoring code: the editor core and its command server, the editor's dialogs, the
// form engine and its pieces, the window system and the toolkit it shows windows with.
const std::regex kAuthoringLibrary(
    R"((Editora|ServiceEditorUI|Formulo|veldra_forms|platform_ui|selv_dialogs|libgtk|libgdk)[^/]*$)");

// Defined symbols of authoring code: the editor's dialogs, the form engine, the window system,
// the GIS stand-in's dialogs, and the editor's workspace and workers.
const std::regex kAuthoringSymbol(
    R"(QUARLO::Veldra::(ServiceEditorUI|Formulo|Platform::Ui)::|QUARLO::Veldra::Selv::\w*Dialog\b|)"
    R"(Editora::(ServiceEditorWorkspace|RasterEditor|Validator|ServiceBuilder|Optimizer|MosaicManager|ServiceEditorCmdHandler)\b)");

// Every shared library the file needs, transitively, as ldd resolves them (paths; a library
// that is not found fails the test).
std::vector<std::string> Dependencies(const std::string& file) {
  const auto result = RunProgram("/usr/bin/ldd", {file});
  EXPECT_EQ(result.exitCode, 0) << file << ": " << result.errors;
  std::vector<std::string> paths;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    EXPECT_EQ(line.find("not found"), std::string::npos) << file << ": " << line;
    const size_t arrow = line.find("=> ");
    if (arrow == std::string::npos) continue;
    const size_t end = line.find(" (", arrow);
    paths.push_back(line.substr(arrow + 3, end == std::string::npos ? end : end - arrow - 3));
  }
  return paths;
}

// The file's defined symbols (demangled) that belong to authoring code.
std::vector<std::string> AuthoringSymbols(const std::string& file) {
  const auto result = RunProgram("/usr/bin/nm", {"-C", "--defined-only", file}, {}, 120000);
  EXPECT_EQ(result.exitCode, 0) << file << ": " << result.errors;
  std::vector<std::string> found;
  std::istringstream lines(result.output);
  for (std::string line; std::getline(lines, line);) {
    if (std::regex_search(line, kAuthoringSymbol)) found.push_back(line);
  }
  return found;
}

bool InBuildTree(const std::string& path) { return path.rfind(BuildDir() + "/", 0) == 0; }

TEST(ServingLinksTest, ServoraAndItsModulesLinkNoAuthoringCode) {
  const std::string lib = BuildDir() + "/lib/";
  const std::vector<std::string> roots = {BuildProgram("Servora"), lib + "libCorvelMosaic.so",
                                          lib + "Ortho.process", lib + "Histogram.process"};
  std::set<std::string> ours;
  for (const std::string& root : roots) {
    SCOPED_TRACE(root);
    ours.insert(root);
    const std::vector<std::string> dependencies = Dependencies(root);
    ASSERT_FALSE(dependencies.empty());
    for (const std::string& dependency : dependencies) {
      EXPECT_FALSE(std::regex_search(dependency, kAuthoringLibrary)) << dependency;
      if (InBuildTree(dependency)) ours.insert(dependency);
    }
  }
  // The engine reads definitions through the model, so the walk reaches it.
  EXPECT_EQ(ours.count(lib + "libVeldraServiceModel.so"), 1u);
  // Static libraries leave no trace in ldd: the symbols of every library of ours tell.
  for (const std::string& file : ours) {
    const std::vector<std::string> found = AuthoringSymbols(file);
    EXPECT_TRUE(found.empty()) << file << " holds " << found.size() << " authoring symbols, first "
                               << found.front();
  }
}

TEST(ServingLinksTest, TheModelHoldsNoDialogCode) {
  const std::string model = BuildDir() + "/lib/libVeldraServiceModel.so";
  for (const std::string& dependency : Dependencies(model)) {
    EXPECT_FALSE(std::regex_search(dependency, kAuthoringLibrary)) << dependency;
  }
  const std::vector<std::string> found = AuthoringSymbols(model);
  EXPECT_TRUE(found.empty()) << found.size() << " authoring symbols, first " << found.front();
  // The check itself sees dialog code where there is some: the editor's library carries it.
  EXPECT_FALSE(AuthoringSymbols(BuildDir() + "/lib/libEditora.so").empty());
}

}  // namespace
