// Whole-system tests of the provider: the central server peer, the reporter and Servora run as
// real processes on free ports in a private folder.
#include <gdal.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/system_fixture.h"
#include "tests/support/network.h"
#include "tools/veldra-client/provider_client.h"

namespace QUARLO::Veldra::E2e {
namespace {

using Client::ImageLayout;
using Client::ProviderClient;

// The streaming properties as the client reads them: every value, a later element of the same
// name, elements outside Veldra/Client ignored, no no-data value, and text that is not XML.
TEST(StreamingPropertiesParse, ReadsTheValuesUnderVeldraClient) {
  // Two elements are repeated on purpose. Rows appears as 32 and then 48 within one Client, and
  // Bands as 3 and then 4 in a second Client. The Columns of 9 sits under Other and must not reach
  // the layout.
  ImageLayout layout;
  ASSERT_TRUE(Client::ParseStreamingProperties(
      "<Veldra><Other><Columns>9</Columns></Other><Client><Columns>64</Columns><Rows>32</Rows>"
      "<Bands>3</Bands><BitsPerBand>16</BitsPerBand><DataType>UInt16</DataType>"
      "<ImageSize>12288</ImageSize><XMin>-1.5</XMin><YMin>2.25</YMin><XMax>100</XMax>"
      "<YMax>200.5</YMax><Srs>EPSG:32632</Srs><NoData>-9999</NoData><Rows>48</Rows></Client>"
      "<Client><Bands>4</Bands></Client></Veldra>",
      &layout));
  EXPECT_EQ(layout.columns, 64u);
  EXPECT_EQ(layout.rows, 48u);
  EXPECT_EQ(layout.bands, 4u);
  EXPECT_EQ(layout.bitsPerBand, 16u);
  EXPECT_EQ(layout.dataType, "UInt16");
  // ImageSize is taken as written, not recomputed. 12288 is 64 x 32 x 3 bands x 2 bytes, from the
  // earlier Rows and Bands, while the final 48 rows and 4 bands would give 24576.
  EXPECT_EQ(layout.imageSize, 12288u);
  // Exact comparison of doubles works here because -1.5, 2.25, 100 and 200.5 have exact binary
  // forms. A value such as 0.1 would depend on how the text is rounded.
  EXPECT_EQ(layout.xMin, -1.5);
  EXPECT_EQ(layout.yMin, 2.25);
  EXPECT_EQ(layout.xMax, 100.0);
  EXPECT_EQ(layout.yMax, 200.5);
  EXPECT_EQ(layout.srs, "EPSG:32632");
  EXPECT_TRUE(layout.hasNoData);
  EXPECT_EQ(layout.noData, -9999.0);

  // A Veldra/Client pair nested inside another Client also counts, so Columns comes from the outer
  // level and Rows from the inner one. Fields without an element keep their defaults: imageSize 0
  // and hasNoData false.
  ImageLayout bare;
  ASSERT_TRUE(Client::ParseStreamingProperties(
      "<Veldra><Client><Columns>5</Columns><Veldra><Client><Rows>7</Rows></Client></Veldra>"
      "</Client></Veldra>",
      &bare));
  EXPECT_EQ(bare.columns, 5u);
  EXPECT_EQ(bare.rows, 7u);
  EXPECT_FALSE(bare.hasNoData);
  EXPECT_EQ(bare.imageSize, 0u);

  // The last text starts like valid properties but leaves both elements open, so a document cut
  // short has to be refused as a whole, just like the empty one.
  for (const char* text : {"", "not xml", "<Veldra><Client>"}) {
    ImageLayout none;
    EXPECT_FALSE(Client::ParseStreamingProperties(text, &none)) << text;
  }
}

constexpr char kProvider[] = "e2e-provider";
// The test rasters are written with this origin and pixel size, and FetchWindow computes its
// extents from the same constants. Changing them in one place only would shift the fetched window
// against the pixels read from the file.
constexpr double kOriginX = 500000.0;
constexpr double kOriginY = 5000000.0;
constexpr double kPixel = 10.0;

// The pixels GDAL reads from the file in a window, pixel-interleaved as the provider streams them.
std::vector<uint8_t> ReadWindow(const std::string& path, int column, int row, int columns,
                                int rows) {
  // Drivers must be registered before GDALOpen can recognise a file. Repeating the call for each
  // window does no harm.
  GDALAllRegister();
  GDALDatasetH dataset = GDALOpen(path.c_str(), GA_ReadOnly);
  if (dataset == nullptr) return {};
  const int bands = GDALGetRasterCount(dataset);
  // The type of band 1 is used for the whole read, so GDAL converts a band of another type to it.
  const GDALDataType type = GDALGetRasterDataType(GDALGetRasterBand(dataset, 1));
  const int bytes = GDALGetDataTypeSizeBytes(type);
  std::vector<uint8_t> pixels(static_cast<size_t>(columns) * rows * bands * bytes);
  // The spacings produce the interleaving. For 3 bands of one byte and 32 columns, a pixel starts
  // every 3 bytes, a line every 96, and the bands of a pixel lie 1 byte apart.
  const GSpacing pixel = static_cast<GSpacing>(bands) * bytes;
  const CPLErr rc =
      GDALDatasetRasterIOEx(dataset, GF_Read, column, row, columns, rows, pixels.data(), columns,
                            rows, type, bands, nullptr, pixel, pixel * columns, bytes, nullptr);
  GDALClose(dataset);
  // A failed read gives an empty vector, as a failed open does, so a caller has to check the size
  // before it takes equality as proof.
  return rc == CE_None ? pixels : std::vector<uint8_t>();
}

// Fetches the window (column, row, columns, rows) of a service at its own pixel size.
bool FetchWindow(int port, const std::string& service, int column, int row, int columns, int rows,
                 uint32_t blockSize, std::vector<uint8_t>* image, std::string* error) {
  ProviderClient client("127.0.0.1", std::to_string(port));
  ImageLayout layout;
  // Rows count downwards from the top edge while y grows upwards, hence the minus for ymax. Column
  // 8 and row 4 with 32 x 32 pixels give x from 500080 to 500400 and y from 4999640 to 4999960.
  // The extent divided by the requested size is again 10, so pixels compare one to one.
  const double xmin = kOriginX + column * kPixel;
  const double ymax = kOriginY - row * kPixel;
  return client.FetchImage(service, xmin, ymax - rows * kPixel, xmin + columns * kPixel, ymax,
                           static_cast<uint32_t>(columns), static_cast<uint32_t>(rows), blockSize,
                           &layout, image, error);
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

int32_t RegistrationState(int port) {
  ProviderClient client("127.0.0.1", std::to_string(port));
  // A failed call yields -1 instead of an error, so a caller can poll while the provider is not
  // yet listening and simply sees a state other than 2.
  int32_t state = -1;
  std::string error;
  return client.GetRegistrationState(&state, &error) ? state : -1;
}

TEST(ProviderE2e, RegistersServesImagesIsManagedAndStopsOnSigterm) {
  TestSystem system;
  const std::string a = system.MakeGeoTiff("a.tif", 64, 48, 3, false, kOriginX, kOriginY, kPixel);
  // The second raster is left out of the providers file below. Its service comes into being only
  // through the later add-service call.
  const std::string b = system.MakeGeoTiff("b.tif", 40, 30, 1, true, kOriginX, kOriginY, kPixel);
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  // The port is chosen before the providers file is written, because the file tells the provider
  // where to listen and the test calls that same port.
  const int port = TestSupport::FreeTcpPort();
  system.WriteProvidersFile(kProvider, port, {{"svcA", a}}, TestSystem::ServingConfig(1));
  std::string error;
  ASSERT_TRUE(system.StartCentral({}, &error)) << error;
  ASSERT_TRUE(system.StartReporter(&error)) << error;
  ASSERT_TRUE(system.StartServora({kProvider, "127.0.0.1", std::to_string(system.CentralPort())},
                                  true, &error))
      << error;

  // Registered, with its service loaded and registered on the central server.
  ASSERT_TRUE(
      WaitFor([&] { return RegistrationState(port) == 2 || !system.servora.Running(); }, 60000))
      << ReadText(system.Path("servora.err"));
  // The wait above also ends when the process exits, so that a crash is reported at once and not
  // after a minute. This check tells the two outcomes apart.
  ASSERT_TRUE(system.servora.Running()) << ReadText(system.Path("servora.err"));
  // The provider's own answer is not enough here. The central server's state file is polled
  // separately, and it is read afresh on each attempt because it changes while the test waits.
  ASSERT_TRUE(WaitFor(
      [&] {
        const std::string state = ReadText(system.CentralState());
        return Contains(state, "Registered=\"true\"") && Contains(state, "Name=\"svcA\"") &&
               Contains(state, "State=\"Registered\"");
      },
      20000))
      << ReadText(system.CentralState());

  // A session streams the pixels GDAL reads from the same window, in several blocks.
  std::vector<uint8_t> image;
  // The window holds 32 x 32 x 3 = 3072 bytes, which is not a multiple of the block size 1000, so
  // a short last block is covered too.
  ASSERT_TRUE(FetchWindow(port, "svcA", 8, 4, 32, 32, 1000, &image, &error)) << error;
  const std::vector<uint8_t> expected = ReadWindow(a, 8, 4, 32, 32);
  // Checking the size first keeps a failed GDAL read, which returns nothing, from being compared
  // with the image.
  ASSERT_EQ(expected.size(), 32u * 32u * 3u);
  EXPECT_EQ(image, expected);

  // A management call from the central server adds a service, which then serves ...
  std::string output;
  ASSERT_EQ(system.CentralCall(port, {"add-service", "svcB", b}, &output), 0) << output;
  // This block size of 1048576 is far above the 1200 single-band pixels of the image, which covers
  // the opposite case to the small blocks used for svcA.
  ASSERT_TRUE(FetchWindow(port, "svcB", 0, 0, 40, 30, 1u << 20, &image, &error)) << error;
  EXPECT_EQ(image, ReadWindow(b, 0, 0, 40, 30));
  EXPECT_TRUE(WaitFor(
      [&] {
        const std::string state = ReadText(system.CentralState());
        return Contains(state, "Name=\"svcB\"");
      },
      10000));
  // ... and removes it again, after which no session opens on it.
  ASSERT_EQ(system.CentralCall(port, {"remove-service", "svcB"}, &output), 0) << output;
  {
    ProviderClient client("127.0.0.1", std::to_string(port));
    EXPECT_FALSE(client.OpenSession("svcB", "", &error));
  }
  // Removing the service a second time must fail with exit code 1, which shows that the first call
  // really took it out.
  EXPECT_EQ(system.CentralCall(port, {"remove-service", "svcB"}, &output), 1) << output;

  // Updating the service states answers whether the list could be run: FALSE while the central
  // server's providers file does not load.
  EXPECT_EQ(system.CentralCall(port, {"update-service-states"}, &output), 0) << output;
  {
    // The inner scope closes the stream before the next call, so the truncated text is on disk
    // when the central server reads it.
    std::ofstream broken(system.Path("providers.xml"), std::ios::trunc);
    broken << "<CentralServer><ServiceProvider";
  }
  EXPECT_EQ(system.CentralCall(port, {"update-service-states"}, &output), 1) << output;
  // Restoring the file and repeating the call shows that the failure was due to the file alone and
  // leaves no lasting effect.
  system.WriteProvidersFile(kProvider, port, {{"svcA", a}}, TestSystem::ServingConfig(1));
  EXPECT_EQ(system.CentralCall(port, {"update-service-states"}, &output), 0) << output;

  // The log holds the load summary and the session summaries.
  EXPECT_TRUE(WaitFor(
      [&] {
        // The svcB lines stem from the management calls above, not from start-up. The parts are
        // searched independently, so their order in the log is not checked.
        const std::string log = ReadText(system.ReporterLog());
        return Contains(log, "SummaryLoadServiceProvider|") &&
               Contains(log, "SummarySessionStart|") && Contains(log, "SummarySessionEnd|") &&
               Contains(log, "Loaded Service: 'svcB';") &&
               Contains(log, "Unloaded Service: 'svcB';");
      },
      20000))
      << ReadText(system.ReporterLog());

  // SIGTERM is the stop control: the provider unregisters and ends with 0.
  system.servora.Signal(SIGTERM);
  // The exit code is collected before the central server's state is examined, so the
  // unregistration is looked for after the process has ended.
  EXPECT_EQ(system.servora.Wait(60000), 0) << ReadText(system.Path("servora.err"));
  EXPECT_TRUE(WaitFor(
      [&] { return Contains(ReadText(system.CentralState()), "Registered=\"false\""); }, 10000))
      << ReadText(system.CentralState());
  EXPECT_TRUE(Contains(ReadText(system.ReporterLog()), "Shutting down ServiceProvider"));
}

// Without a terminal the console mode runs until a stop signal, then shuts down cleanly.
class ConsoleStop : public ::testing::TestWithParam<int> {};

TEST_P(ConsoleStop, RunsUntilSignalledThenUnregisters) {
  TestSystem system;
  const std::string a = system.MakeGeoTiff("a.tif", 16, 16, 1, false, kOriginX, kOriginY, kPixel);
  const int port = TestSupport::FreeTcpPort();
  system.WriteProvidersFile(kProvider, port, {{"svcA", a}}, TestSystem::ServingConfig(1));
  std::string error;
  ASSERT_TRUE(system.StartCentral({}, &error)) << error;
  ASSERT_TRUE(system.StartServora(
      {"-console", kProvider, "127.0.0.1", std::to_string(system.CentralPort())}, false, &error))
      << error;
  // State 2 shows that registration is complete, so there is something to undo when the signal
  // arrives.
  ASSERT_TRUE(
      WaitFor([&] { return RegistrationState(port) == 2 || !system.servora.Running(); }, 60000));
  // The prompt is awaited before signalling, so the stop reaches a provider that is already in its
  // console mode and not one still starting.
  ASSERT_TRUE(WaitFor(
      [&] { return Contains(ReadText(system.Path("servora.out")), "Hit 'q' to quit"); }, 20000));
  EXPECT_TRUE(system.servora.Running());
  system.servora.Signal(GetParam());
  EXPECT_EQ(system.servora.Wait(30000), 0);
  EXPECT_TRUE(WaitFor(
      [&] { return Contains(ReadText(system.CentralState()), "Registered=\"false\""); }, 10000));
}

INSTANTIATE_TEST_SUITE_P(Signals, ConsoleStop, ::testing::Values(SIGINT, SIGTERM),
                         [](const ::testing::TestParamInfo<int>& info) {
                           // The name becomes part of the test name, where only letters, digits
                           // and underscores are allowed.
                           return std::string(info.param == SIGINT ? "Sigint" : "Sigterm");
                         });

// A start-up that fails leaves the reason on the output and a non-zero exit code, in console and
// in service mode.
struct StartFailure {
  const char* name;
  bool asService;
  // When true, the test keeps its own listener on the provider's port for the whole run of the
  // process.
  bool portInUse;
  const char* serverVersion;  // empty: the compatible one
  // Each part must occur somewhere in the joined standard output and error text. Which stream
  // carries it is not checked.
  std::vector<const char*> expectedOutput;
};

class ProviderStartFailure : public ::testing::TestWithParam<StartFailure> {};

TEST_P(ProviderStartFailure, ExitsNonZeroWithTheReason) {
  const StartFailure& c = GetParam();
  TestSystem system;
  const std::string a = system.MakeGeoTiff("a.tif", 16, 16, 1, false, kOriginX, kOriginY, kPixel);
  // A listener holds the provider's endpoint.
  TestSupport::HeldTcpPort holder;
  ASSERT_TRUE(holder.ok());
  int port = holder.port();
  // Cases that fail for another reason need a usable endpoint, so the listener is dropped and a
  // new free port chosen before the providers file is written.
  if (!c.portInUse) {
    holder.Close();
    port = TestSupport::FreeTcpPort();
  }
  system.WriteProvidersFile(kProvider, port, {{"svcA", a}}, TestSystem::ServingConfig(1));
  std::vector<std::string> extra;
  if (*c.serverVersion != '\0') extra = {"--server-version", c.serverVersion};
  std::string error;
  ASSERT_TRUE(system.StartCentral(extra, &error)) << error;
  std::vector<std::string> args{kProvider, "127.0.0.1", std::to_string(system.CentralPort())};
  // The console switch has to come first, ahead of the provider name, host and port.
  if (!c.asService) args.insert(args.begin(), "-console");
  ASSERT_TRUE(system.StartServora(args, c.asService, &error)) << error;
  EXPECT_EQ(system.servora.Wait(60000), 1);
  // The listener is released only after the process has ended. Closing it earlier could let the
  // provider bind the port and start normally.
  holder.Close();
  const std::string output =
      ReadText(system.Path("servora.out")) + ReadText(system.Path("servora.err"));
  for (const char* part : c.expectedOutput) EXPECT_TRUE(Contains(output, part)) << output;
  // Nothing stays registered on the central server.
  EXPECT_FALSE(Contains(ReadText(system.CentralState()), "Registered=\"true\""));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProviderStartFailure,
    ::testing::Values(StartFailure{"EndpointInUseConsole",
                                   false,
                                   true,
                                   "",
                                   {"start-up failed with code 1740",
                                    " : 003B03] Error: Failed to start rpc "
                                    "listener at endpoint"}},
                      StartFailure{"EndpointInUseService",
                                   true,
                                   true,
                                   "",
                                   {"start-up failed with code 1740", " : 003B03]"}},
                      StartFailure{
                          "OtherServerVersionConsole",
                          false,
                          false,
                          "9.9.9.9",
                          {"start-up failed with code 15113 (0x3B09)", " : 008406]",
                           "This version of the ServiceProvider is not compatible with Server "
                           "version: 9.9.9.9; Compatible version is: 1.0.0.2"}},
                      StartFailure{"OtherServerVersionService",
                                   true,
                                   false,
                                   "9.9.9.9",
                                   {"start-up failed with code 15113 (0x3B09)", " : 008406]"}}),
    [](const ::testing::TestParamInfo<StartFailure>& info) { return info.param.name; });

// The program entry: what runs without a service manager or without arguments.
struct EntryCase {
  const char* name;
  // No central server is started for these cases, so the arguments must make the program end
  // before it needs one. The host "h" and port "1" are mere placeholders.
  std::vector<std::string> arguments;
  bool asService;
  // In the cases below, bad usage in console mode ends with 2, while failures on the service road
  // end with 1.
  int exitCode;
  const char* expectedOutput;
};

class ServoraEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(ServoraEntry, ExitsAsExpected) {
  const EntryCase& c = GetParam();
  TestSystem system;
  std::string error;
  ASSERT_TRUE(system.StartServora(c.arguments, c.asService, &error)) << error;
  EXPECT_EQ(system.servora.Wait(30000), c.exitCode);
  const std::string output =
      ReadText(system.Path("servora.out")) + ReadText(system.Path("servora.err"));
  EXPECT_TRUE(Contains(output, c.expectedOutput)) << output;
}

// ServiceWithoutManager passes a full set of three arguments, so it fails for lack of a manager
// and not for their number. The spelling --CONSOLE checks that two dashes and capitals select
// console mode as -console does.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServoraEntry,
    ::testing::Values(
        EntryCase{"NoArguments", {}, false, 2, "usage: Servora -console PROVIDER"},
        EntryCase{"ServiceWithoutManager", {"p", "h", "1"}, false, 1, "(1063:"},
        EntryCase{"ServiceWithTooFewArguments", {"p", "h"}, true, 1, "needs three start arguments"},
        EntryCase{"ConsoleWithTooFewArguments",
                  {"--CONSOLE", "p"},
                  false,
                  2,
                  // No key is waited for without a terminal.
                  "Insufficient arguments\nServiceProvider.exe <configuration xml>\nusage: "}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return info.param.name; });

}  // namespace
}  // namespace QUARLO::Veldra::E2e
