/*
 * Runs ClientTester against a small generated GeoTIFF and checks the pipe-separated report it
 * writes, alongside direct checks of the StdDev and ParseAoiLine helpers. A global test
 * environment prepares the private system once and leaves its folder and image path in two
 * globals, which the ClientTester tests read. Those tests build a command as XML, pass it to
 * Execute, then read the output file back with Lines and Split. The status held by the tester is
 * examined after runs that fail.
 */
#include "editor/client_tester.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "outside_raster/clientlib/client_interfaces.h"
#include "platform/com/runtime.h"
#include "platform/process/process.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace Com = QUARLO::Veldra::Platform::Com;
namespace TestSupport = QUARLO::Veldra::TestSupport;

// Both strings stay empty until the environment's SetUp has run, so they are read inside test
// bodies and not in static initialisers.
std::string g_folder;
std::string g_image;

// A private registry with the client library registered, and a small 3-band GeoTIFF.
class Folder : public ::testing::Environment {
 public:
  // The steps build on one another: the private system comes first because it supplies the folder
  // and the registry that the registration goes into, and the runtime is initialised before a test
  // creates a tester. A failed assertion ends SetUp at that point.
  void SetUp() override {
    system_ = std::make_unique<TestSupport::PrivateSystem>(
        "veldra-edtester", TestSupport::PrivateSystem::Options{.sourceRoots = true});
    g_folder = system_->path();
    std::string error;
    ASSERT_TRUE(TestSupport::SetInstallHome(g_folder + "/home/", &error)) << error;
    ASSERT_EQ(Com::CallDllRegisterServer(TestSupport::BuildLibrary("VeldraClientLib.so")),
              Com::S_OK)
        << Com::CoLastErrorText();
    ASSERT_TRUE(Com::Succeeded(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED)));
    g_image = g_folder + "/scene.tif";
    ASSERT_TRUE(TestSupport::WriteGeoTiff(g_image, {.columns = 64,
                                                    .rows = 48,
                                                    .bands = 3,
                                                    .originX = 1000.0,
                                                    .originY = 2000.0,
                                                    .value = [](int b, int x, int y) {
                                                      // The sample is the row-major pixel index times the
                                                      // band number, and the cast keeps it modulo 256. For
                                                      // x = 10, y = 2, b = 2 that is (128 + 10) * 2 = 276,
                                                      // stored as 20.
                                                      return static_cast<unsigned char>(
                                                          (y * 64 + x) * b);
                                                    }}));
  }
  // Undoes the setup in reverse order, so the private system outlives the runtime that was started
  // inside it.
  void TearDown() override {
    Com::CoUninitialize();
    system_.reset();
  }

 private:
  std::unique_ptr<TestSupport::PrivateSystem> system_;
};
// GoogleTest takes ownership of the environment, hence the plain new. Registering it from a static
// initialiser places it ahead of the test run, as GoogleTest requires.
const auto* const kFolder = ::testing::AddGlobalTestEnvironment(new Folder);

// The tester is given back through Release instead of delete, so a unique_ptr needs this deleter
// to let go of it when an assertion leaves a test early.
struct TesterDeleter {
  void operator()(ClientTester* t) const { t->Release(); }
};

// A file that cannot be opened gives an empty vector, which the callers' size assertions then
// catch.
std::vector<std::string> Lines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Inner empty fields are kept but one empty field at the very end is lost: "a||b" gives three
// fields, "a|b|" gives two.
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string f; std::getline(in, f, '|');) out.push_back(f);
  return out;
}

// The arguments go in as markup without escaping, so callers pass complete elements and paths free
// of XML special characters.
std::string Command(const std::string& arguments) {
  return "<Command><Handler>Editora.ClientTester</Handler><Name>Test</Name><Arguments>" +
         arguments + "</Arguments></Command>";
}

// The divisor is the number of values: 1, 2, 3 have mean 2 and squared deviations summing to 2, so
// the result is sqrt(2/3), about 0.816. Dividing by n - 1 would give 1. With no values the
// deviation is 0 and not NaN.
TEST(StdDevTest, PopulationDeviation) {
  StdDev none;
  EXPECT_EQ(none.st_dev(), 0.0);
  StdDev d;
  for (double v : {1.0, 2.0, 3.0}) d.add(v);
  EXPECT_NEAR(d.st_dev(), std::sqrt(2.0 / 3.0), 1e-12);
  EXPECT_DOUBLE_EQ(d.mean(), 2.0);
}

// Commas, semicolons, bars and blanks all separate, and a run of them counts as one separator.
// Four coordinates are required, while missing columns and rows become 800 and 600. A field that
// is not a number reads as 0 without rejecting the line.
TEST(AoiLineTest, FieldsSeparatorsAndDefaults) {
  const struct {
    const char* line;
    bool parsed;
    double x1, y1, x2, y2;
    int32_t columns, rows;
  } cases[] = {
      {"1,2,3,4", true, 1, 2, 3, 4, 800, 600},
      {"1;2;3;4;1024", true, 1, 2, 3, 4, 1024, 600},
      {" 1.5 | 2 ,, 3;;4|640|480", true, 1.5, 2, 3, 4, 640, 480},
      {"x,2,3,4", true, 0, 2, 3, 4, 800, 600},
      {"1,2,3", false, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const auto r = ParseAoiLine(c.line);
    ASSERT_EQ(r.has_value(), c.parsed) << c.line;
    if (!r) continue;
    EXPECT_EQ(r->x1, c.x1) << c.line;
    EXPECT_EQ(r->y1, c.y1) << c.line;
    EXPECT_EQ(r->x2, c.x2) << c.line;
    EXPECT_EQ(r->y2, c.y2) << c.line;
    EXPECT_EQ(r->columns, c.columns) << c.line;
    EXPECT_EQ(r->rows, c.rows) << c.line;
  }
}

TEST(ClientTesterTest, LoadRunReportsEveryConnectionAndTheThroughput) {
  const std::string aoi = g_folder + "/areas.txt";
  // The first area spans 640 by 480 units from the image origin, and the second sets its own
  // column count. The third has three fields, too few for ParseAoiLine, yet the run must still
  // finish without errors.
  TestSupport::WriteText(aoi, "1000,2000,1640,1520\n1100;1900;1300;1700;32\n1,2,3\n");
  const std::string output = g_folder + "/report.txt";
  std::unique_ptr<ClientTester, TesterDeleter> tester(ClientTester::Create());
  ASSERT_TRUE(
      tester->Execute(Command("<Description>smoke</Description><Connections>3</Connections>"
                              "<ExecutionTime>1</ExecutionTime><OutputFile>" +
                              output + "</OutputFile><ImageService>" + g_image +
                              "</ImageService><AoiFile>" + aoi + "</AoiFile>")))
      << tester->GetStatus().ToTextString();
  const auto lines = Lines(output);
  // Three connection lines and the closing summary line.
  ASSERT_EQ(lines.size(), 4u);
  double throughput = 0;
  for (int i = 0; i < 3; ++i) {
    const auto f = Split(lines[i]);
    ASSERT_EQ(f.size(), 10u) << lines[i];
    EXPECT_EQ(f[0], "SummaryClientTester");
    EXPECT_EQ(f[1], "smoke");
    EXPECT_EQ(f[2], "Connection " + std::to_string(i + 1));
    const double successes = std::stod(f[3]);
    EXPECT_GT(successes, 0) << lines[i];
    EXPECT_EQ(f[4], "0") << lines[i];
    const double total = std::stod(f[5]);
    // The total is also the divisor for the throughput below, so it has to be positive.
    EXPECT_GT(total, 0) << lines[i];
    // mean <= longest, shortest <= mean
    EXPECT_LE(std::stod(f[8]), std::stod(f[6]) + 1e-3) << lines[i];
    // Field 6 is the mean, field 8 the shortest and field 9 the longest time; the margin of 0.001
    // absorbs their rounding.
    EXPECT_LE(std::stod(f[6]), std::stod(f[9]) + 1e-3) << lines[i];
    // The expected figure is the sum of the connections' own rates: 20 successes in 2 s and 30 in
    // 3 s would give 10 + 10 = 20.
    throughput += successes / total;
  }
  // Searching backwards from position 0 can match at the start alone, which makes this a prefix
  // test.
  ASSERT_EQ(lines[3].rfind("Test Description: 'smoke'; Observed performance: ", 0), 0u) << lines[3];
  EXPECT_NE(lines[3].find("; Errors: 0.00 %"), std::string::npos) << lines[3];
  // 13 is the length of "performance: ", so parsing begins at the number and stops at the first
  // character that does not belong to it.
  const double reported = std::stod(lines[3].substr(lines[3].find("performance: ") + 13));
  // The line's total times are rounded to milliseconds, so allow for that.
  EXPECT_NEAR(reported, throughput, 0.05 * throughput + 1.0);
}

TEST(ClientTesterTest, EnvelopeModeAndFailuresAreReported) {
  // Without an area file the whole client envelope is requested.
  const std::string output = g_folder + "/envelope.txt";
  std::unique_ptr<ClientTester, TesterDeleter> tester(ClientTester::Create());
  ASSERT_TRUE(tester->Execute(Command("<ExecutionTime>0</ExecutionTime><OutputFile>" + output +
                                      "</OutputFile><ImageService>" + g_image + "</ImageService>")))
      << tester->GetStatus().ToTextString();
  auto lines = Lines(output);
  // Leaving out the connection count gives one connection, and an execution time of 0 still yields
  // its line plus the summary.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(Split(lines[0])[1], "No Description");
  EXPECT_EQ(Split(lines[0])[2], "Connection 1");

  // A service that cannot be opened ends the test with its line in the output file.
  const std::string failed = g_folder + "/failed.txt";
  // The same tester is used again, so this also shows that an earlier success does not carry over
  // into the next result.
  EXPECT_FALSE(tester->Execute(Command("<Connections>2</Connections><OutputFile>" + failed +
                                       "</OutputFile><ImageService>" + g_folder +
                                       "/absent.tif</ImageService>")));
  ASSERT_FALSE(tester->GetStatus().Items().empty());
  EXPECT_EQ(tester->GetStatus().Items()[0].ID, 1);
  EXPECT_NE(tester->GetStatus().Items()[0].Message.find("Could not open the image service"),
            std::string::npos);
  lines = Lines(failed);
  ASSERT_EQ(lines.size(), 1u);
  // The message takes the description's place and eight zeros follow, which keeps the ten fields
  // of a connection line. Two connections were asked for, but the failure is written once.
  EXPECT_EQ(lines[0], "SummaryClientTester|Could not open the image service " + g_folder +
                          "/absent.tif|0|0|0|0|0|0|0|0");

  // No arguments at all.
  EXPECT_FALSE(tester->Execute("<Command><Name>Test</Name></Command>"));
  // The message has to be the first item, so the items of the previous failed run must be gone by
  // now.
  EXPECT_EQ(tester->GetStatus().Items()[0].Message,
            "No arguments available from VelxCommand. This is possibly caused by a badly formed "
            "VelxCommand script.");
}

}  // namespace
}  // namespace Editora
