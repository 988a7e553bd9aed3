// Fixtures of the provider's RPC tests: small GeoTIFFs, workspaces, and the central server peer
// run as a child process (on the test support library). Not thread-safe: each test owns its
// fixtures.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "outside/corvel/image_service_workspace.h"
#include "tests/support/build_paths.h"
#include "tests/support/child_process.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace QUARLO::Veldra::ServiceProviderCore::Testing {

namespace fs = std::filesystem;

// A Byte GeoTIFF of 10-unit pixels with its upper-left corner at (ulx, uly); pixel value
// (band * 50 + x * 3 + y * 7 + 1) mod 256.
inline void WriteGeoTiff(const std::string& path, int columns, int rows, int bands, double ulx,
                         double uly) {
  ASSERT_TRUE(TestSupport::WriteGeoTiff(path, {.columns = columns,
                                               .rows = rows,
                                               .bands = bands,
                                               .originX = ulx,
                                               .originY = uly,
                                               .seed = 1}));
}

struct WorkspaceDeleter {
  void operator()(ServiceCore::IImageServiceWorkspace* workspace) const { delete workspace; }
};
using Workspace = std::unique_ptr<ServiceCore::IImageServiceWorkspace, WorkspaceDeleter>;

// A workspace that may load sources under root only.
inline Workspace MakeWorkspace(const std::string& root) {
  Workspace workspace(ServiceCore::IImageServiceWorkspace::Create());
  EXPECT_NE(workspace, nullptr);
  Global::Status status;
  EXPECT_EQ(workspace->Init(
                "<Corvel><AllowedSourceRoots>" + root + "</AllowedSourceRoots></Corvel>", &status),
            1)
      << status.ToTextString();
  return workspace;
}

// The central server peer, started on a free TCP port (or a pipe endpoint) and always stopped.
class CentralServerProcess {
 public:
  // extra: further options (--server-version, --refuse-connect, --protseq, --endpoint, ...).
  CentralServerProcess(const TestSupport::TempFolder& dir, const std::string& providersXml,
                       std::vector<std::string> extra = {})
      : config_(dir.File("providers.xml")),
        state_(dir.File("state.xml")),
        portFile_(dir.File("port.txt")) {
    TestSupport::WriteText(config_, providersXml);
    std::error_code ignored;
    fs::remove(portFile_, ignored);
    fs::remove(state_, ignored);
    std::vector<std::string> args = {"--config", config_,       "--state",
                                     state_,     "--port-file", portFile_};
    args.insert(args.end(), extra.begin(), extra.end());
    std::string error;
    if (!process_.Start(TestSupport::BuildProgram("veldra-central"), args, {}, &error)) {
      throw std::runtime_error("veldra-central does not start: " + error);
    }
    // Ready once the port file is written (start-up wait only; nothing is timed).
    TestSupport::WaitFor([&] { return fs::exists(portFile_) || !process_.Running(); }, 10000, 5);
    std::string where = TestSupport::ReadText(portFile_);
    while (!where.empty() && (where.back() == '\n' || where.back() == '\r')) where.pop_back();
    if (where.empty()) {
      Stop();
      throw std::runtime_error("veldra-central did not start listening");
    }
    endpoint_ = where;
  }
  ~CentralServerProcess() { Stop(); }
  CentralServerProcess(const CentralServerProcess&) = delete;
  CentralServerProcess& operator=(const CentralServerProcess&) = delete;

  void Stop() { (void)process_.Stop(10000); }
  void Signal(int signal) { process_.Signal(signal); }
  // The port (TCP) or pipe endpoint the server listens on.
  [[nodiscard]] const std::string& Endpoint() const { return endpoint_; }
  [[nodiscard]] std::string State() const { return TestSupport::ReadText(state_); }
  [[nodiscard]] const std::string& ConfigPath() const { return config_; }

 private:
  std::string config_;
  std::string state_;
  std::string portFile_;
  std::string endpoint_;
  TestSupport::ChildProcess process_;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore::Testing
