/*
 * Runs whole derived image batches over a small generated mosaic and judges them by what they
 * leave on disk: the images, their DIInfo files, the DIStatus file and the status texts or logs.
 * The fixture lays out the sources; a test then writes a definition and starts batches in this
 * process or in worker processes. Runs within one test share a folder, so a later run meets the
 * images and checksums of the earlier ones, and the order of steps is part of what is tested. The
 * last two tests need no files and check the request text and the client properties directly.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "derived/derived_raster_impl.h"
#include "derived/tests/fixture.h"
#include "tests/support/child_process.h"

namespace Editora::Derivo {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;
using Testing::Definition;
using Testing::Entry;
using Testing::FileStamp;
using Testing::ReadAll;
using Testing::ReadText;
using Testing::ReadWindow;
using Testing::WriteGeoTiff;
using Testing::WriteText;

// The strips must cover the mosaic exactly: 8 strips of 8 columns are the 64 columns of two
// 32-column files. The count has to stay even so that the middle falls on the seam (4 * 8 = 32)
// and no strip mixes pixels of both files.
constexpr int kStrips = 8;       // images of the definition, side by side
constexpr int kStripPixels = 8;  // columns of each image

// A mosaic of two 32 x 32 GeoTIFFs (10-unit pixels) joined by a VRT; the definition cuts it into
// vertical strips, the first half over the left file, the second over the right one.
class DerivedRasterTest : public ::testing::Test {
 protected:
  // The left file spans x 0 to 320 and the right one 320 to 640. They differ in the last argument,
  // the one that later tests change to give the right file new pixels. Only the scripts folder is
  // made here.
  void SetUp() override {
    Testing::InstallClientLibrary(dir_.File("home") + "/");
    ASSERT_TRUE(Com::Succeeded(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED)));
    WriteGeoTiff(left_, 32, 32, 3, 0, 320, 1);
    WriteGeoTiff(right_, 32, 32, 3, 320, 320, 2);
    Testing::BuildVrt(vrt_, {left_, right_});
    std::filesystem::create_directories(dir_.File("scripts"));
  }
  void TearDown() override { Com::CoUninitialize(); }

  // The index counts from 0 while the sequence in the definition counts from 1, so Strip(2) is the
  // image of task '3'.
  std::string Strip(int i) const { return dir_.File("out/strip" + std::to_string(i) + ".tif"); }
  // Each strip is 80 units wide and takes the full height. Strip 3, for example, runs from x 240
  // to 320, which is columns 24 to 31 of the mosaic.
  std::vector<Entry> Strips() const {
    std::vector<Entry> entries;
    for (int i = 0; i < kStrips; ++i) {
      const double x = i * kStripPixels * 10.0;
      entries.push_back({i + 1, Strip(i), x, 0, x + kStripPixels * 10.0, 320, kStripPixels, 32});
    }
    return entries;
  }

  // One batch in this process; its status text when it fails.
  int Run(const NameValueMap& properties = NameValueMap(), std::string* statusText = nullptr) {
    // A new generator for each batch keeps nothing in memory from the one before, so a repeated
    // run can only learn from the files that earlier work is still current.
    IDerivedRaster* generator = IDerivedRaster::Create(nullptr);
    generator->SetPropertyTable(properties);
    const int ok = generator->CreateDerivedRasters(definition_.c_str(), vrt_);
    // Copied while the generator still exists, because the text is fetched from it and it is
    // deleted below.
    if (statusText != nullptr) *statusText = generator->GetStatusString();
    EXPECT_EQ(generator->Close(), 1);
    delete generator;
    return ok;
  }

  // Two equal maps mean that no image was written again between the two calls.
  std::map<int, std::string> Stamps() const {
    std::map<int, std::string> stamps;
    for (int i = 0; i < kStrips; ++i) stamps[i] = FileStamp(Strip(i));
    return stamps;
  }

  // Compares with the mosaic as it is now, so after a source file has changed it demands the new
  // pixels. The mosaic starts at x 0, which makes the column offset simply i * 8: strip 5 is
  // compared with the 8 columns from column 40.
  void ExpectStripsMatchTheMosaic() const {
    for (int i = 0; i < kStrips; ++i) {
      int columns = 0, rows = 0;
      const std::vector<unsigned char> written = ReadAll(Strip(i), &columns, &rows);
      EXPECT_EQ(columns, kStripPixels);
      EXPECT_EQ(rows, 32);
      EXPECT_EQ(written, ReadWindow(vrt_, i * kStripPixels, 0, kStripPixels, 32)) << "strip " << i;
    }
  }

  // Must stay the first member: the paths below are initialized in declaration order and call
  // dir_.File().
  Testing::PrivateSystem dir_{"veldra-derived", Testing::kSourcesInside};
  std::string left_ = dir_.File("left.tif");
  std::string right_ = dir_.File("right.tif");
  std::string vrt_ = dir_.File("mosaic.vrt");
  std::string definition_ = dir_.File("scripts/svc.DIDef");
};

// Three runs over the same folder: everything is new, nothing has changed, then one of the two
// sources has changed.
TEST_F(DerivedRasterTest, GeneratesEveryImageThenOnlyWhatChanged) {
  WriteText(definition_, Definition(Strips()));
  std::string text;
  ASSERT_EQ(Run(NameValueMap(), &text), 1) << text;
  ExpectStripsMatchTheMosaic();
  for (int i = 0; i < kStrips; ++i) {
    EXPECT_TRUE(std::filesystem::exists(ReplaceFileExtension(Strip(i), "DIInfo"))) << i;
  }
  // Without a metadata elimination file every element counts; the run says so once.
  EXPECT_NE(text.find("warning: The set of xpaths to be ignored is not available."),
            std::string::npos);
  NameValueMap service;
  ASSERT_EQ(service.LoadXml(ReadText(dir_.File("scripts/svc.DIStatus")),
                            "//Veldra/DerivedRasterStatus/Service"),
            1);
  EXPECT_EQ(service.GetValue("Status"), "Complete");
  EXPECT_EQ(service.GetValue("TotalItems"), std::to_string(kStrips));

  // A second run finds every checksum unchanged and writes nothing.
  const std::map<int, std::string> before = Stamps();
  ASSERT_EQ(Run(NameValueMap(), &text), 1) << text;
  EXPECT_EQ(Stamps(), before);

  // A changed source file regenerates exactly the images it covers.
  WriteGeoTiff(right_, 32, 32, 3, 320, 320, 9);
  ASSERT_EQ(Run(NameValueMap(), &text), 1) << text;
  const std::map<int, std::string> after = Stamps();
  for (int i = 0; i < kStrips; ++i) {
    // Strip 3 ends at x 320, exactly where the changed file begins, and must still count as
    // untouched; strip 4 starts there and must be written again. A shared edge is not an overlap.
    if (i < kStrips / 2) {
      EXPECT_EQ(after.at(i), before.at(i)) << "strip " << i << " over the unchanged file";
    } else {
      EXPECT_NE(after.at(i), before.at(i)) << "strip " << i << " over the changed file";
    }
  }
  // A new stamp alone only shows that a file was written; this shows that it holds the new pixels.
  ExpectStripsMatchTheMosaic();
}

// The ignore list mixes a full path with trailing blanks, an empty line, a line of blanks and a
// bare element name, so reading it has to cope with all of these.
TEST_F(DerivedRasterTest, IgnoredMetadataElementsKeepImagesFromRegenerating) {
  std::filesystem::create_directories(dir_.File("home/XADefs"));
  WriteText(dir_.File("home/XADefs/MetadataElimination.txt"),
            "//Rasters/Raster/Info/ModifiedTime  \n\n   \nFileSize\n");
  WriteText(definition_, Definition(Strips()));
  std::string text;
  ASSERT_EQ(Run(NameValueMap(), &text), 1) << text;
  EXPECT_EQ(text.find("warning:"), std::string::npos) << text;
  const std::map<int, std::string> before = Stamps();
  // New pixels, same size: the only elements that change are ignored.
  WriteGeoTiff(right_, 32, 32, 3, 320, 320, 9);
  ASSERT_EQ(Run(NameValueMap(), &text), 1) << text;
  // The images still hold the old pixels at this point, so ExpectStripsMatchTheMosaic() would fail
  // here.
  EXPECT_EQ(Stamps(), before);
}

// With skipExisting the presence of the image decides, not a checksum, which is why no DIInfo file
// may appear beside it. The Overwrite property has to win over the definition's setting.
TEST_F(DerivedRasterTest, ExistingImagesAreSkippedUnlessOverwriteIsAsked) {
  WriteText(definition_, Definition(Strips(), /*skipExisting=*/true));
  std::string text;
  ASSERT_EQ(Run(NameValueMap(), &text), 1) << text;
  EXPECT_FALSE(std::filesystem::exists(ReplaceFileExtension(Strip(0), "DIInfo")));
  const std::map<int, std::string> before = Stamps();
  ASSERT_EQ(Run(NameValueMap(), &text), 1) << text;
  EXPECT_EQ(Stamps(), before);
  EXPECT_NE(text.find("Derived image '" + Strip(0) + "' exists."), std::string::npos) << text;

  NameValueMap overwrite;
  overwrite["Overwrite"] = "TRUE";
  ASSERT_EQ(Run(overwrite, &text), 1) << text;
  for (int i = 0; i < kStrips; ++i) EXPECT_NE(FileStamp(Strip(i)), before.at(i)) << i;
}

TEST_F(DerivedRasterTest, OutputPathsStayInsideTheirFolder) {
  // Relative to the scripts folder this path would land one level up, directly in the test folder,
  // and that is where the check below looks for it.
  Entry escaping{1, "../escape.tif", 0, 0, 80, 320, 8, 32};
  WriteText(definition_, Definition({escaping}));
  std::string text;
  EXPECT_EQ(Run(NameValueMap(), &text), 0);
  EXPECT_NE(text.find("is not allowed"), std::string::npos) << text;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("escape.tif")));

  // A relative path names a file in the definition's folder.
  Entry relative{1, "tiles/inside.tif", 0, 0, 80, 320, 8, 32};
  // Reuses the definition name of the batch that has just failed, so the earlier failure must not
  // keep the new batch from running. The tiles folder is not created by the test either.
  WriteText(definition_, Definition({relative}));
  ASSERT_EQ(Run(NameValueMap(), &text), 1) << text;
  EXPECT_TRUE(std::filesystem::exists(dir_.File("scripts/tiles/inside.tif")));
}

TEST_F(DerivedRasterTest, AFailedWriteStoresNoChecksum) {
  // The output name is taken by a folder: the image can be mosaicked but not written.
  std::filesystem::create_directories(Strip(0));
  WriteText(definition_, Definition({Strips()[0]}));
  std::string text;
  EXPECT_EQ(Run(NameValueMap(), &text), 0);
  // Written under its staged name, the image cannot be put in place.
  EXPECT_NE(text.find("could not be renamed to '" + Strip(0) + "': Is a directory"),
            std::string::npos)
      << text;
  // Otherwise the next run would find the checksum current and never write the image.
  EXPECT_FALSE(std::filesystem::exists(ReplaceFileExtension(Strip(0), "DIInfo")));
}

// The definition has one entry and the active sequence is already 1, so no task is left to hand
// out. The service itself still says "Working": the failure can only be learned from the peer's
// entry.
TEST_F(DerivedRasterTest, APeerFailureEndsTheBatchWithoutAnEmptyImage) {
  WriteText(definition_, Definition({Strips()[0]}));
  // Every task was handed out and the peer that took the last one failed.
  WriteText(dir_.File("scripts/svc.DIStatus"),
            "<?xml version=\"1.0\"?><Veldra><DerivedRasterStatus><Service><Name>x</Name>"
            "<Processes><Process><ID>peer</ID><DateTime>0</DateTime><Sequence>1</Sequence>"
            "<Status>Failed</Status></Process></Processes><ActiveSequence>1</ActiveSequence>"
            "<ActivePixelSize>10</ActivePixelSize><Status>Working</Status></Service>"
            "</DerivedRasterStatus></Veldra>");
  // Used directly rather than through Run(), since the check needs the id of the first status item
  // and not just the text.
  DerivedRaster generator;
  EXPECT_EQ(generator.CreateDerivedRasters(definition_.c_str(), vrt_), 0);
  ASSERT_FALSE(generator.GetStatus().items.empty());
  EXPECT_EQ(generator.GetStatus().items[0].id, kNoTaskAvailable);
  EXPECT_EQ(generator.GetStatus().items[0].message, "The derived image batch has failed.");
  EXPECT_FALSE(std::filesystem::exists(Strip(0)));
}

// Run() always passes the mosaic as the service, so the generator is driven by hand here. The
// failure must also reach the status file, the one place where other processes can see it.
TEST_F(DerivedRasterTest, AServiceThatDoesNotOpenFailsTheBatch) {
  WriteText(definition_, Definition(Strips()));
  IDerivedRaster* generator = IDerivedRaster::Create(nullptr);
  EXPECT_EQ(generator->CreateDerivedRasters(definition_.c_str(), dir_.File("absent.tif")), 0);
  EXPECT_NE(std::string(generator->GetStatusString()).find("absent.tif"), std::string::npos);
  (void)generator->Close();
  delete generator;
  NameValueMap service;
  ASSERT_EQ(service.LoadXml(ReadText(dir_.File("scripts/svc.DIStatus")),
                            "//Veldra/DerivedRasterStatus/Service"),
            1);
  EXPECT_EQ(service.GetValue("Status"), "Failed");
}

// The registry is switched after SetUp has installed the client library, so the sources exist and
// only the creation of the client can fail.
TEST_F(DerivedRasterTest, AnUnregisteredClientLibraryIsReported) {
  dir_.Environment().Set("VELDRA_REGISTRY", dir_.File("empty-registry.db"));
  WriteText(definition_, Definition(Strips()));
  DerivedRaster generator;
  EXPECT_EQ(generator.CreateDerivedRasters(definition_.c_str(), vrt_), 0);
  ASSERT_FALSE(generator.GetStatus().items.empty());
  EXPECT_EQ(generator.GetStatus().items[0].id, kClientNotCreated);
  EXPECT_EQ(generator.GetStatus().items[0].message, "Failed to Create Client");
}

// The creator only calls Init(), which makes the status file for the holder to open; it takes no
// task, so all eight are left for the workers.
TEST_F(DerivedRasterTest, TwoProcessesShareOneDefinition) {
  WriteText(definition_, Definition(Strips()));
  const std::string worker = Testing::BuildDir() + "/tests/derivo_test_worker";
  // The status file is held while both workers start, so that they begin at about the same time.
  TaskSelector creator;
  ASSERT_EQ(creator.Init(definition_), 1);
  ExclusiveFile holder;
  ASSERT_EQ(holder.TryOpen(creator.GetStatusFilePath()), ExclusiveFile::OpenResult::kOpened);
  std::vector<QUARLO::Veldra::TestSupport::ChildProcess> workers(2);
  for (int i = 0; i < 2; ++i) {
    std::string error;
    ASSERT_TRUE(workers[i].Start(
        worker, {definition_, vrt_, dir_.File("worker" + std::to_string(i) + ".log")}, {}, &error))
        << error;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // Has to come before the waits below: while the file is held here, neither worker can get at the
  // tasks.
  holder.Close();
  for (auto& w : workers) EXPECT_EQ(w.Wait(120000), 0);
  const std::string logs = ReadText(dir_.File("worker0.log")) + ReadText(dir_.File("worker1.log"));
  for (int i = 0; i < 2; ++i) {
    const std::string log = ReadText(dir_.File("worker" + std::to_string(i) + ".log"));
    // The share of each worker is recorded in the test report and not checked, because it depends
    // on scheduling; one worker may end up with most of the images.
    size_t generated = 0;
    for (size_t at = log.find("Generated derived image"); at != std::string::npos;
         at = log.find("Generated derived image", at + 1)) {
      ++generated;
    }
    RecordProperty("worker" + std::to_string(i) + "_images", static_cast<int>(generated));
  }
  for (int i = 0; i < kStrips; ++i) {
    // Counted over both logs together: 0 would be a task nobody did, 2 a task handed out twice.
    // The closing quote keeps one path from matching as the beginning of a longer one.
    const std::string line = "Generated derived image for '" + Strip(i) + "'";
    size_t count = 0;
    for (size_t at = logs.find(line); at != std::string::npos; at = logs.find(line, at + 1)) {
      ++count;
    }
    EXPECT_EQ(count, 1u) << "strip " << i;
  }
  ExpectStripsMatchTheMosaic();
  NameValueMap service;
  ASSERT_EQ(service.LoadXml(ReadText(dir_.File("scripts/svc.DIStatus")),
                            "//Veldra/DerivedRasterStatus/Service"),
            1);
  EXPECT_EQ(service.GetValue("Status"), "Complete");
}

// True once the process is stopped by a signal (state "T" in /proc).
bool IsStopped(pid_t pid) {
  // The state letter follows the process name in parentheses, and that name may itself contain ")"
  // or blanks, hence the search from the end. In "42 (a) b) T 1" the last ")" is at 8 and the
  // state at 10. The npos test must come first, since npos + 2 would wrap round to 1.
  const std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
}

// Advances by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// A stopped process still exists, so its entry cannot be taken over on the ground that its owner
// is gone; only the time limit frees the task. The limit is set before the workers start, to spare
// them the usual 1800 seconds.
TEST_F(DerivedRasterTest, AGeneratorResumedAfterItsTaskWasTakenOverLeavesItToTheNewOwner) {
  // Tasks are taken over after 2 seconds of silence.
  ASSERT_TRUE(QUARLO::Veldra::TestSupport::SetProductValue(kTaskTimeLimitValue, "2"));
  WriteText(definition_, Definition(Strips()));
  const std::string worker = Testing::BuildDir() + "/tests/derivo_test_worker";
  // The first worker stops itself as it starts on the third image: the task is claimed, the
  // status file is not held.
  QUARLO::Veldra::TestSupport::ChildProcess stopped;
  std::string error;
  ASSERT_TRUE(stopped.Start(
      worker, {definition_, vrt_, dir_.File("stopped.log")},
      {.environment = {"DERIVO_TEST_STOP_AT=Generating derived image for '" + Strip(2) + "'"}},
      &error))
      << error;
  // Waits up to 60 seconds (3000 times 20 ms). The others may start only after the stop, or one of
  // them could claim the third image first.
  for (int i = 0; i < 3000 && !IsStopped(stopped.Pid()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(IsStopped(stopped.Pid()));
  // Two others finish the batch, one of them the stopped worker's task once it is old enough.
  std::vector<QUARLO::Veldra::TestSupport::ChildProcess> others(2);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(others[i].Start(
        worker, {definition_, vrt_, dir_.File("other" + std::to_string(i) + ".log")}, {}, &error))
        << error;
  }
  for (auto& w : others) EXPECT_EQ(w.Wait(120000), 0);
  const std::string statusPath = dir_.File("scripts/svc.DIStatus");
  NameValueMap service;
  ASSERT_EQ(service.LoadXml(ReadText(statusPath), "//Veldra/DerivedRasterStatus/Service"), 1);
  EXPECT_EQ(service.GetValue("Status"), "Complete");
  // Taken before the first worker resumes, so that a late write by it would show as a different
  // stamp.
  const std::string taken = FileStamp(Strip(2));

  // Resumed, the first worker finds its task is no longer its own: it leaves the image and the
  // batch as they are.
  ASSERT_TRUE(stopped.Signal(SIGCONT));
  // Losing a task to another process is no error for the worker: it still has to exit with 0.
  EXPECT_EQ(stopped.Wait(60000), 0);
  ASSERT_EQ(service.LoadXml(ReadText(statusPath), "//Veldra/DerivedRasterStatus/Service"), 1);
  EXPECT_EQ(service.GetValue("Status"), "Complete");
  EXPECT_EQ(FileStamp(Strip(2)), taken);
  const std::string stoppedLog = ReadText(dir_.File("stopped.log"));
  EXPECT_NE(stoppedLog.find("Task '3' is no longer this process's"), std::string::npos)
      << stoppedLog;
  const std::string logs =
      stoppedLog + ReadText(dir_.File("other0.log")) + ReadText(dir_.File("other1.log"));
  for (int i = 0; i < kStrips; ++i) {
    // Holds for strip 2 as well: the stopped worker has announced that it is generating the image,
    // but only the new owner may report it as generated.
    EXPECT_EQ(Occurrences(logs, "Generated derived image for '" + Strip(i) + "'"), 1u)
        << "strip " << i;
  }
  // The others said, once each at most, whom they were waiting for and until when.
  const std::string waiting = "(process id " + std::to_string(stopped.Pid()) + " on '";
  EXPECT_GE(Occurrences(logs, waiting), 1u) << logs;
  for (int i = 0; i < 2; ++i) {
    EXPECT_LE(Occurrences(ReadText(dir_.File("other" + std::to_string(i) + ".log")), waiting), 1u);
  }
  EXPECT_NE(logs.find("working on task '3'; the task is taken over at "), std::string::npos);
  ExpectStripsMatchTheMosaic();
  // ".~" marks the staged name of an image, so a hit would be a file that was neither put into
  // place nor removed, such as one left by the resumed worker.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.File("out"))) {
    EXPECT_EQ(entry.path().filename().string().find(".~"), std::string::npos) << entry.path();
  }
}

// Width and height go before the size, which is used only when both are empty. A single given
// dimension serves for both, so a height of 128 alone gives tiles of 128 by 128.
TEST(DerivedRasterRequestTest, ImageRequestTileTails) {
  struct Case {
    const char* width;
    const char* height;
    const char* size;
    const char* tail;
  };
  const std::vector<Case> cases = {
      {"256", "128", "64", "<TileWidth>256</TileWidth><TileHeight>128</TileHeight>"},
      {"256", "", "", "<TileWidth>256</TileWidth><TileHeight>256</TileHeight>"},
      {"", "128", "", "<TileWidth>128</TileWidth><TileHeight>128</TileHeight>"},
      {"", "", "64", "<TileSize>64</TileSize>"},
      {"", "", "", "<TileWidth></TileWidth><TileHeight></TileHeight>"},
  };
  for (const Case& c : cases) {
    NameValueMap task;
    task["TileWidth"] = c.width;
    task["TileHeight"] = c.height;
    task["TileSize"] = c.size;
    task["Source"] = "/o/a.tif";
    task["XMax"] = "1.5";
    NameValueMap defaults;
    defaults["NCols"] = "7";
    defaults["FormatName"] = "TIFF";
    // A "0" in the task counts as not given and yields to the default of 7. The rows are set in
    // neither map and come out as 0.
    task["NCols"] = "0";
    const std::string r = DerivedRaster::BuildImageRequest(task, defaults);
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix. The left edge is not set in the task and is written as zero with twelve decimals.
    EXPECT_EQ(r.rfind("<Veldra><Client><GetImage><Left>0.000000000000</Left>", 0), 0u) << r;
    EXPECT_NE(r.find("<Right>1.500000000000</Right>"), std::string::npos) << r;
    EXPECT_NE(r.find("<Cols>7</Cols><Rows>0</Rows><FileName>/o/a.tif</FileName>"),
              std::string::npos)
        << r;
    EXPECT_NE(r.find(std::string(c.tail) + "</GetImage></Client></Veldra>"), std::string::npos)
        << r;
  }
}

// The derivation method decides which properties appear: "d" with a lock image gives the
// LockRaster mosaic method, while "T" is passed on as the item type to exclude. A property without
// a source, such as SimulateMosaic, must be absent and not merely empty.
TEST(DerivedRasterRequestTest, ClientPropertiesAndBooleanProperties) {
  DerivedRaster generator;
  NameValueMap task;
  task["DerivationMethod"] = "d";
  task["LockImageId"] = "7.3";
  task["Srs"] = "WKT";
  NameValueMap defaults;
  defaults["SamplingMethod"] = "Bilinear";
  NameValueMap service;
  service["SkipServiceProcess"] = "False";
  const NameValueMap p = generator.BuildClientProperties(task, "svc", defaults, service);
  EXPECT_EQ(p.GetValue("MosaicMethod"), "LockRaster");
  EXPECT_EQ(p.GetValue("LockImageId"), "7.3");
  EXPECT_EQ(p.GetValue("SkipServiceProcess"), "False");
  EXPECT_EQ(p.GetValue("UnrestrictedApplication"), "True");
  EXPECT_EQ(p.GetValue("Srs"), "<Srs><Prj>WKT</Prj></Srs>");
  EXPECT_EQ(p.GetValue("SamplingMethod"), "Bilinear");
  EXPECT_EQ(p.GetValue("ServiceName"), "svc");
  EXPECT_EQ(p.Exists("SimulateMosaic"), 0);
  EXPECT_EQ(p.GetValue("ApplicationKey").size(), 32u);
  task["DerivationMethod"] = "T";
  EXPECT_EQ(generator.BuildClientProperties(task, "svc", defaults, service)
                .GetValue("ExcludeRasterItemType"),
            "T");

  // Only the spellings all in lower case or all in capitals count as true; "True" and "1" do not,
  // although the client properties above use "True" themselves.
  for (const auto& [value, expected] : std::vector<std::pair<std::string, int>>{
           {"true", 1}, {"TRUE", 1}, {"True", 0}, {"1", 0}, {"", 0}}) {
    NameValueMap table;
    table["Overwrite"] = value;
    generator.SetPropertyTable(table);
    EXPECT_EQ(generator.PropertyToBool("Overwrite"), expected) << value;
  }
}

}  // namespace
}  // namespace Editora::Derivo
