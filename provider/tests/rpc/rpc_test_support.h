// Fixtures of the provider's RPC tests: private folders, small GeoTIFFs, workspaces, and the
// central server peer run as a child process. Not thread-safe: each test owns its fixtures.
#pragma once

#include <gdal.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "outside/corvel/image_service_workspace.h"
#include "platform/process/process.h"

namespace QUARLO::Veldra::ServiceProviderCore::Testing {

namespace fs = std::filesystem;

// A private folder, removed at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "veldra-rpc-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A Byte GeoTIFF of 10-unit pixels with its upper-left corner at (ulx, uly); pixel value
// (band * 50 + x * 3 + y * 7 + 1) mod 256.
inline void WriteGeoTiff(const std::string& path, int columns, int rows, int bands, double ulx,
                         double uly) {
  GDALAllRegister();
  GDALDriverH driver = GDALGetDriverByName("GTiff");
  ASSERT_NE(driver, nullptr);
  GDALDatasetH dataset = GDALCreate(driver, path.c_str(), columns, rows, bands, GDT_Byte, nullptr);
  ASSERT_NE(dataset, nullptr);
  double transform[6] = {ulx, 10.0, 0.0, uly, 0.0, -10.0};
  GDALSetGeoTransform(dataset, transform);
  std::vector<unsigned char> row(static_cast<size_t>(columns));
  for (int b = 1; b <= bands; ++b) {
    GDALRasterBandH band = GDALGetRasterBand(dataset, b);
    for (int y = 0; y < rows; ++y) {
      for (int x = 0; x < columns; ++x) {
        row[static_cast<size_t>(x)] = static_cast<unsigned char>(b * 50 + x * 3 + y * 7 + 1);
      }
      ASSERT_EQ(
          GDALRasterIO(band, GF_Write, 0, y, columns, 1, row.data(), columns, 1, GDT_Byte, 0, 0),
          CE_None);
    }
  }
  GDALClose(dataset);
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

// A program of the build: $VELDRA_BUILD_DIR/bin, else bin/ beside the test's tests/ folder.
inline std::string BuildProgram(const std::string& name) {
  if (const char* dir = std::getenv("VELDRA_BUILD_DIR"); dir != nullptr && *dir != '\0') {
    return std::string(dir) + "/bin/" + name;
  }
  const fs::path self = Platform::CurrentExecutablePath();
  return (self.parent_path().parent_path() / "bin" / name).string();
}

// The central server peer, started on a free TCP port (or a pipe endpoint) and always stopped.
class CentralServerProcess {
 public:
  // extra: further options (--server-version, --refuse-connect, --protseq, --endpoint, ...).
  CentralServerProcess(const TempDir& dir, const std::string& providersXml,
                       std::vector<std::string> extra = {})
      : config_(dir.File("providers.xml")),
        state_(dir.File("state.xml")),
        portFile_(dir.File("port.txt")) {
    WriteText(config_, providersXml);
    std::error_code ignored;
    fs::remove(portFile_, ignored);
    fs::remove(state_, ignored);
    std::vector<std::string> args = {"--config", config_,       "--state",
                                     state_,     "--port-file", portFile_};
    args.insert(args.end(), extra.begin(), extra.end());
    Platform::ProcessStartOptions options;
    std::string error;
    if (Platform::Process::Start(BuildProgram("veldra-central"), args, options, &process_,
                                 &error) != 0) {
      throw std::runtime_error("veldra-central does not start: " + error);
    }
    // Ready once the port file is written (start-up wait only; nothing is timed).
    for (int i = 0; i < 2000 && !fs::exists(portFile_); ++i) {
      if (process_.HasExited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::string where = ReadText(portFile_);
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

  void Stop() {
    if (!process_.IsValid() || process_.HasExited()) return;
    process_.Signal(SIGTERM);
    if (process_.Wait(10000) != 0) process_.Terminate();
  }
  void Signal(int signal) { process_.Signal(signal); }
  // The port (TCP) or pipe endpoint the server listens on.
  [[nodiscard]] const std::string& Endpoint() const { return endpoint_; }
  [[nodiscard]] std::string State() const { return ReadText(state_); }
  [[nodiscard]] const std::string& ConfigPath() const { return config_; }

 private:
  std::string config_;
  std::string state_;
  std::string portFile_;
  std::string endpoint_;
  Platform::Process process_;
};

}  // namespace QUARLO::Veldra::ServiceProviderCore::Testing
