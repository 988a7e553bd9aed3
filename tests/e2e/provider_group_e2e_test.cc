// Whole-system test of several providers under one central server: three Servora processes, each
// in a network namespace of the test's own making with an address of its own, serve one compiled
// service that the providers file assigns to all three. The management procedures are accepted
// from the central server's host and from the provider's own machine, and refused to another
// provider's host. 64 clients spread over the providers fetch images; one provider is killed
// with SIGKILL in the middle: the other two answer every request, the killed one's clients fail
// with a connection error (counted), the central server marks it lost after three manage
// intervals, and once restarted it registers again and serves.
// Where namespaces cannot be made, the providers listen on loopback ports of their own instead
// (the refusal to another host is then not exercised), and the test says so.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "mosaic/tests/definition_builder.h"
#include "platform/rpc/rpc_status.h"
#include "platform/xml/document.h"
#include "tests/e2e/command_script.h"
#include "tests/e2e/namespace_network.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/network.h"
#include "tools/veldra-client/provider_client.h"

namespace QUARLO::Veldra::E2e {
namespace {

namespace fs = std::filesystem;
namespace Rpc = Platform::Rpc;
using Client::ImageLayout;
using Client::ProviderClient;
using Platform::Xml::EscapeXmlText;

constexpr int kProviders = 3;
constexpr int kClients = 64;
constexpr char kService[] = "scenes";
// 9 rasters of 32 x 32 pixels of 10 m in a 3 x 3 grid, 240 m apart: each has a 140 m square of
// its own (14 x 14 pixels) whose pixels all hold its value.
constexpr int kRasters = 9;
constexpr int kColumns = 3;
constexpr double kX0 = 500000, kY0 = 4000000, kStep = 240, kCell = 10;
constexpr uint32_t kSide = 14;

int ValueOf(int raster) { return 10 + raster; }

std::string ProviderName(int n) { return "provider" + std::to_string(n); }

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Where the providers are reached, and from which host the central server is seen.
struct Placement {
  std::string host;     // the provider's address
  int port = 0;         // its endpoint
  std::string central;  // the central server's address as the provider calls it
};

class ProviderGroupE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    system_.ExportEnvironment();
    std::string error;
    ASSERT_TRUE(MosaicTesting::InstallTemplates(system_.Path("home"), &error)) << error;
  }

  // Builds the compiled service of the rasters with the editor's command road.
  void BuildService(std::string* compiled) {
    const std::string data = system_.Path("data");
    fs::create_directories(data + "/rasters");
    std::string error;
    for (int k = 0; k < kRasters; ++k) {
      ASSERT_TRUE(TestSupport::WriteGeoTiff(data + "/rasters/r" + std::to_string(k) + ".tif",
                                            {.columns = 32,
                                             .rows = 32,
                                             .originX = kX0 + kStep * (k % kColumns),
                                             .originY = kY0 - kStep * (k / kColumns),
                                             .pixelSize = kCell,
                                             .srs = "EPSG:32633",
                                             .value = [k](int, int, int) { return ValueOf(k); }},
                                            &error))
          << error;
    }
    const TestSupport::ProgramResult install = TestSupport::RunProgram(
        TestSystem::Program("veldra-install"), {}, system_.Environment(), 60000);
    ASSERT_EQ(install.exitCode, 0) << install.errors;
    *compiled = data + "/Scenes.VelxCDef";
    const std::string parameters =
        "<NewServiceParameters><FilePath>" + data +
        "/Scenes</FilePath><Name>Scenes</Name><Srs><Prj>EPSG:32633</Prj></Srs><NBands>1</NBands>"
        "<BitDepth>8</BitDepth><PixelType>U8</PixelType><ColorSpace>Gray</ColorSpace>"
        "</NewServiceParameters>";
    const std::string script = data + "/Scenes.VelxCmd";
    TestSupport::WriteText(
        script, CommandScript(
                    EditorCommand("NewImageServiceDefinition", "<NewServiceParameters>" +
                                                                   EscapeXmlText(parameters) +
                                                                   "</NewServiceParameters>") +
                    EditorCommand("LoadImageServiceDefinition",
                                  "<ImageServiceFile>" + data +
                                      "/Scenes.VelxDef/ImageService.VelxDef</ImageServiceFile>") +
                    EditorCommand("AddRaster",
                                  "<RasterType>Raster</RasterType><AddDataParameters>"
                                  "<AddDataParameters><Sources><Source>" +
                                      data +
                                      "/rasters</Source></Sources></AddDataParameters>"
                                      "</AddDataParameters>") +
                    EditorCommand("BuildImageService",
                                  "<Build><ComputePixelSizeRanges>True</ComputePixelSizeRanges>"
                                  "<DeriveBoundary>True</DeriveBoundary><OutputProperties>True"
                                  "</OutputProperties><ExtractMetaFields>False</ExtractMetaFields>"
                                  "<DeriveImages>False</DeriveImages><CompileService>False"
                                  "</CompileService></Build>") +
                    EditorCommand("CompileImageService",
                                  "<CompiledServiceFile>" + *compiled + "</CompiledServiceFile>")));
    const TestSupport::ProgramResult run =
        TestSupport::RunProgram(TestSystem::Program("VelxCommand"), {script, "--ExitOnError=True"},
                                system_.Environment(), 120000);
    ASSERT_EQ(run.exitCode, 0) << run.output << run.errors;
    ASSERT_TRUE(fs::exists(*compiled));
  }

  // Starts provider n (1-based) in its namespace (or on this machine).
  bool StartProvider(int n, std::string* error) {
    const std::string servora = TestSystem::Program("Servora");
    const std::vector<std::string> arguments{"-console", ProviderName(n), at_[n - 1].central,
                                             std::to_string(system_.CentralPort())};
    const std::string name = "servora" + std::to_string(n);
    if (network_.Entered()) {
      return system_.Start(providers_[n - 1], NamespaceNetwork::Enter(),
                           network_.InHost(n, servora, arguments), name, system_.Environment(),
                           error);
    }
    return system_.Start(providers_[n - 1], servora, arguments, name, system_.Environment(), error);
  }

  // The central server's record of provider n: its element, up to the next provider's.
  std::string Record(int n) {
    const std::string state = ReadText(system_.CentralState());
    const size_t at = state.find("<Provider Name=\"" + ProviderName(n) + "\"");
    if (at == std::string::npos) return std::string();
    return state.substr(at, state.find("</Provider>", at) - at);
  }
  // It shows the provider registered (the nth time), not lost, with its service.
  bool Registered(int n, int registrations) {
    const std::string record = Record(n);
    return Contains(record, "Registered=\"true\" Registrations=\"" + std::to_string(registrations) +
                                "\"") &&
           Contains(record, "Lost=\"false\"") && Contains(record, "State=\"Registered\"");
  }

  // One image of raster k's own square from provider n: true when it came whole and right.
  bool Fetch(ProviderClient& client, int k, std::string* error) {
    const double left = kX0 + kStep * (k % kColumns) + 90, top = kY0 - kStep * (k / kColumns) - 90;
    ImageLayout layout;
    std::vector<uint8_t> image;
    if (!client.FetchImage(kService, left, top - kSide * kCell, left + kSide * kCell, top, kSide,
                           kSide, 1u << 16, &layout, &image, error)) {
      return false;
    }
    if (image.size() != kSide * kSide) {
      *error = "an image of " + std::to_string(image.size()) + " bytes";
      return false;
    }
    for (uint8_t v : image) {
      if (v != ValueOf(k)) {
        *error = "a pixel of " + std::to_string(v) + " in raster " + std::to_string(k);
        return false;
      }
    }
    return true;
  }

  // A management command from this (the hub's) namespace, or from host `from`'s; exit code.
  int Command(int from, int n, const std::vector<std::string>& command, std::string* output) {
    std::vector<std::string> args{"--call",
                                  at_[n - 1].host + ":" + std::to_string(at_[n - 1].port)};
    args.insert(args.end(), command.begin(), command.end());
    std::string program = TestSystem::Program("veldra-central");
    if (from > 0) {
      args = network_.InHost(from, program, args);
      program = NamespaceNetwork::Enter();
    }
    const TestSupport::ProgramResult run =
        TestSupport::RunProgram(program, args, system_.Environment(), 30000);
    *output = run.output + run.errors;
    return run.exitCode;
  }

  NamespaceNetwork network_;  // first: the test's thread is in its namespace from here on
  TestSystem system_;
  Placement at_[kProviders];
  TestSupport::ChildProcess providers_[kProviders];
};

// What a client saw.
struct ClientTally {
  int provider = 0;
  std::atomic<int> done{0};      // images fetched whole and right
  std::atomic<int> failures{0};  // requests that failed
  // Read once the client has ended: the RPC status of its failure (0: the provider answered it).
  Rpc::RpcStatus status = 0;
  std::string error;
};

bool ConnectionError(Rpc::RpcStatus status) {
  return status == Rpc::kRpcCallFailed || status == Rpc::kRpcServerUnavailable;
}

TEST_F(ProviderGroupE2e, ThreeProvidersServeOneIsKilledAndComesBack) {
  if (!network_.Entered()) {
    std::printf("NOTE: %s; the providers run on loopback ports of this machine instead\n",
                network_.Reason().c_str());
  }
  std::string compiled;
  ASSERT_NO_FATAL_FAILURE(BuildService(&compiled));
  std::string error;
  std::vector<ProviderEntry> entries;
  for (int n = 1; n <= kProviders; ++n) {
    if (network_.Entered()) {
      ASSERT_TRUE(network_.AddHost(n, &error)) << error;
      at_[n - 1] = {NamespaceNetwork::HostAddress(n), 7711, NamespaceNetwork::HubAddress(n)};
    } else {
      at_[n - 1] = {"127.0.0.1", TestSupport::FreeTcpPort(), "127.0.0.1"};
    }
    entries.push_back(
        {ProviderName(n), at_[n - 1].port, {{kService, compiled}}, TestSystem::ServingConfig(1)});
  }
  system_.WriteProvidersFile(entries);
  ASSERT_TRUE(system_.StartCentral({}, &error)) << error;
  ASSERT_TRUE(system_.StartReporter(&error)) << error;
  for (int n = 1; n <= kProviders; ++n) ASSERT_TRUE(StartProvider(n, &error)) << error;
  for (int n = 1; n <= kProviders; ++n) {
    ASSERT_TRUE(WaitFor([&] { return Registered(n, 1) || !providers_[n - 1].Running(); }, 60000))
        << ReadText(system_.CentralState());
    ASSERT_TRUE(providers_[n - 1].Running())
        << ReadText(system_.Path("servora" + std::to_string(n) + ".err"));
  }

  // The management procedures: accepted from the central server's host and from the provider's
  // own machine; refused to another provider's host.
  std::string output;
  EXPECT_EQ(Command(0, 1, {"update-services"}, &output), 0) << output;
  if (network_.Entered()) {
    EXPECT_EQ(Command(2, 1, {"update-services"}, &output), 2) << output;
    EXPECT_TRUE(Contains(output, "(5)")) << output;
    const std::vector<std::string> own{"--call", "127.0.0.1:" + std::to_string(at_[0].port),
                                       "update-services"};
    const TestSupport::ProgramResult local = TestSupport::RunProgram(
        NamespaceNetwork::Enter(), network_.InHost(1, TestSystem::Program("veldra-central"), own),
        system_.Environment(), 30000);
    EXPECT_EQ(local.exitCode, 0) << local.output << local.errors;
  }

  // 64 clients, spread over the providers, fetch images until told to stop (each at most 400).
  std::atomic<bool> stop{false};
  std::vector<ClientTally> tallies(kClients);
  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    tallies[c].provider = 1 + c % kProviders;
    clients.emplace_back([&, c] {
      ClientTally& t = tallies[c];
      const Placement& p = at_[t.provider - 1];
      ProviderClient client(p.host, std::to_string(p.port));
      for (int i = 0; i < 400 && !stop.load(); ++i) {
        std::string why;
        if (Fetch(client, (c + i) % kRasters, &why)) {
          ++t.done;
          continue;
        }
        ++t.failures;
        t.status = client.RpcFailure();
        t.error = why;
        break;  // a client that failed stops
      }
    });
  }
  auto everyClientDid = [&](int provider, int requests) {
    for (const ClientTally& t : tallies) {
      if ((provider == 0 || t.provider == provider) && t.done < requests && t.failures == 0) {
        return false;
      }
    }
    return true;
  };
  EXPECT_TRUE(WaitFor([&] { return everyClientDid(0, 3); }, 60000));
  providers_[0].Kill();
  std::vector<int> afterKill(kClients);
  for (int c = 0; c < kClients; ++c) afterKill[c] = tallies[c].done;
  // The others go on serving: every one of their clients fetches three more, while each client
  // of the killed provider fails.
  EXPECT_TRUE(WaitFor(
      [&] {
        for (int c = 0; c < kClients; ++c) {
          const ClientTally& t = tallies[c];
          if (t.provider == 1 ? t.failures == 0 : t.failures == 0 && t.done < afterKill[c] + 3) {
            return false;
          }
        }
        return true;
      },
      60000));
  stop = true;
  for (std::thread& t : clients) t.join();

  int killedFailures = 0, inCall = 0, atConnect = 0;
  for (const ClientTally& t : tallies) {
    if (t.provider != 1) {
      EXPECT_EQ(t.failures.load(), 0) << "a client of provider " << t.provider << ": " << t.error;
      EXPECT_GE(t.done.load(), 6);
      continue;
    }
    // Each client of the killed provider failed, with a connection error.
    EXPECT_EQ(t.failures.load(), 1);
    EXPECT_TRUE(ConnectionError(t.status)) << t.status << " " << t.error;
    killedFailures += t.failures.load();
    (t.status == Rpc::kRpcCallFailed ? inCall : atConnect) += 1;
  }
  std::printf(
      "clients of the killed provider: %d failed with a connection error (%d during a "
      "call, %d when connecting)\n",
      killedFailures, inCall, atConnect);
  EXPECT_EQ(killedFailures, (kClients + kProviders - 1) / kProviders);

  // The central server marks the killed provider lost after three silent manage intervals ...
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string record = Record(1);
        return Contains(record, "Registered=\"false\"") &&
               Contains(record, "Lost=\"true\" Losses=\"1\"");
      },
      30000))
      << ReadText(system_.CentralState());
  for (int n = 2; n <= kProviders; ++n) {
    EXPECT_TRUE(Contains(Record(n), "Registered=\"true\"") && Contains(Record(n), "Lost=\"false\""))
        << ReadText(system_.CentralState());
  }

  // ... and, restarted, it registers again and serves.
  ASSERT_TRUE(StartProvider(1, &error)) << error;
  ASSERT_TRUE(WaitFor([&] { return Registered(1, 2) || !providers_[0].Running(); }, 60000))
      << ReadText(system_.CentralState()) << ReadText(system_.Path("servora1.err"));
  EXPECT_TRUE(Contains(Record(1), "Lost=\"false\" Losses=\"1\"")) << Record(1);
  ProviderClient again(at_[0].host, std::to_string(at_[0].port));
  for (int k = 0; k < kRasters; ++k) EXPECT_TRUE(Fetch(again, k, &error)) << error;

  for (TestSupport::ChildProcess& p : providers_) (void)p.Stop(5000);
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
