/*
 * Exercises DerivedTile at two levels. The plain tests feed single steps with hand-made status
 * items, digests, metadata and checksum files, and need no image service. The fixture tests run
 * the whole path: an item becomes a property map, SetClientObject and SetRasterProperties prepare
 * the tile, GenerateDerivedTile writes the image, and its pixels and position are compared with
 * GDAL's read of the mosaic. Outcomes are judged by the return value, the recorded status items
 * and the files on disk.
 */
#include "derived/derived_tile.h"

#include <gdal.h>
#include <gtest/gtest.h>

#include <array>
#include <filesystem>

#include "derived/task_selector.h"
#include "derived/tests/fixture.h"

namespace Editora::Derivo {
namespace {

namespace Com = QUARLO::Veldra::Platform::Com;
using Testing::FileStamp;
using Testing::ReadAll;
using Testing::ReadText;
using Testing::ReadWindow;
using Testing::TempFolder;
using Testing::WriteGeoTiff;
using Testing::WriteText;

// Builds a writer's status with one item per id, in the given order. An empty list gives a status
// without items, which stands for a clean write.
Status WithIds(const std::vector<uint32_t>& ids) {
  Status s;
  for (uint32_t id : ids) s.Append(static_cast<int32_t>(id), "m", "writer", "");
  return s;
}

TEST(DerivedTileTest, WriteStatusCheck) {
  struct Case {
    const char* what;
    std::vector<uint32_t> ids;
    bool good;
    // Kept apart from the return value because a good result can still record an item: ids 0x1F0E
    // and 0x1F10 give true together with kTileAoiOutsideWarped.
    uint32_t firstId;  // first item the tile records, 0 for none
    bool deleted;
  };
  const std::vector<Case> cases = {
      {"clean write", {}, true, 0, false},
      {"corrupt but cleared by 0x8032", {0x8027, 0x8032}, true, 0, false},
      {"aoi outside a warped raster", {0x1F0E, 0x1F10}, true, kTileAoiOutsideWarped, false},
      {"no free space even with a good answer", {0xC10C}, false, kTileWriteFailed, false},
      {"memory too fragmented", {0x2707}, false, kTileMemoryFragmented, false},
      {"corrupt output is deleted", {0x8029}, false, kTileCorruptDeleted, true},
      {"unrelated ids are no failure", {0x1234}, true, 0, false},
  };
  // The cases share one folder and the same two file names, so both files are written afresh in
  // each round. Otherwise the case after the deleting one would start without them.
  TempFolder dir;
  for (const Case& c : cases) {
    const std::string image = dir.File("img.tif");
    const std::string info = dir.File("img.DIInfo");
    WriteText(image, "x");
    WriteText(info, "y");
    // A new tile per case keeps items of earlier cases out of its status, so items[0] belongs to
    // this case.
    DerivedTile tile;
    EXPECT_EQ(tile.CheckWriteStatus(WithIds(c.ids), image), c.good) << c.what;
    if (c.firstId == 0) {
      EXPECT_TRUE(tile.GetStatus().items.empty()) << c.what;
    } else {
      // Fatal on purpose: the next line indexes the list, which must not be empty. It ends the
      // whole test, not just this round.
      ASSERT_FALSE(tile.GetStatus().items.empty()) << c.what;
      EXPECT_EQ(tile.GetStatus().items[0].id, c.firstId) << c.what;
    }
    EXPECT_EQ(!std::filesystem::exists(image), c.deleted) << c.what;
    // CheckWriteStatus receives only the image path, so the tile has to derive the DIInfo name
    // itself. Image and checksum file must vanish together or stay together.
    EXPECT_EQ(!std::filesystem::exists(info), c.deleted) << c.what;
  }
}

TEST(DerivedTileTest, ChecksumTextHasNoLeadingZeros) {
  const uint8_t digest[] = {0x0A, 0x00, 0xFF, 0x10};
  // Zeros are dropped per byte, not just at the front: 0A, 00, FF, 10 become "a", "0", "ff", "10".
  // A zero byte still gives one digit, and the text has six characters instead of eight.
  EXPECT_EQ(ChecksumText(digest, 4), "a0ff10");
}

// Places the three arguments at different depths of the raster element, while FileSize stays fixed
// at 10. The values are inserted without escaping, so they must be plain XML text.
std::string Metadata(const std::string& modified, const std::string& stamp,
                     const std::string& processNote) {
  return "<Veldra><Client><ImageMetadata><Basic><Columns>4</Columns></Basic><Detailed>"
         "<RasterInfoAvailable>True</RasterInfoAvailable><Rasters><Raster><Name>a.tif</Name>"
         "<Stamp>" +
         stamp + "</Stamp><Info><FileSize>10</FileSize><ModifiedTime>" + modified +
         "</ModifiedTime></Info><ProcessMetadata><Process><Name>Resample</Name><Note>" +
         processNote +
         "</Note></Process></ProcessMetadata></Raster></Rasters></Detailed></ImageMetadata>"
         "</Client></Veldra>";
}

TEST(DerivedTileTest, IgnoredElementsDoNotChangeTheReducedMetadata) {
  DerivedTile tile;
  tile.SetIgnoredMetadataElements({"ModifiedTime", "Stamp", "Note"});
  std::string a, b, c;
  // The two inputs differ in precisely the three ignored elements, so equal results mean that all
  // three were removed, including the Note nested under Process.
  ASSERT_TRUE(tile.ReduceMetadata(Metadata("1", "s1", "n1"), a));
  ASSERT_TRUE(tile.ReduceMetadata(Metadata("2", "s2", "n2"), b));
  EXPECT_EQ(a, b);
  // Guards against a trivial pass: two empty results would be equal too, so an element that is not
  // ignored has to survive.
  EXPECT_NE(a.find("<FileSize>10</FileSize>"), std::string::npos) << a;
  EXPECT_EQ(a.find("ModifiedTime"), std::string::npos) << a;

  // No ignored elements are set here. The inputs differ only in ModifiedTime, "1" against "2", so
  // that element alone must make the results unequal.
  DerivedTile strict;
  ASSERT_TRUE(strict.ReduceMetadata(Metadata("1", "s1", "n1"), a));
  ASSERT_TRUE(strict.ReduceMetadata(Metadata("2", "s1", "n1"), c));
  EXPECT_NE(a, c);

  // The preset text shows that empty metadata counts as success and clears the output rather than
  // leaving the old value in it.
  std::string reduced = "left";
  EXPECT_TRUE(strict.ReduceMetadata("", reduced));
  EXPECT_TRUE(reduced.empty());
  EXPECT_FALSE(strict.ReduceMetadata("<Veldra><unclosed>", reduced));
  // Reading the first item also checks that the successful reductions before it recorded nothing.
  EXPECT_EQ(strict.GetStatus().items[0].id, kTileInvalidMetadata);
}

TEST(DerivedTileTest, ChecksumFileRoundTrip) {
  TempFolder dir;
  DerivedTile tile;
  const std::string path = dir.File("img.DIInfo");
  ASSERT_EQ(tile.WriteChecksumFile(path, "abc1", Metadata("1", "s", "n")), 1);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // checksum must come before the stored metadata.
  EXPECT_EQ(ReadText(path).rfind("<Veldra><DerivedImage><Checksum>abc1</Checksum>", 0), 0u);
  std::string checksum;
  ASSERT_EQ(tile.ReadChecksum(path, checksum), 1);
  EXPECT_EQ(checksum, "abc1");
  // A missing file gives 0 instead of 1. Its item is the first in the status, so the write and the
  // read before it added none.
  EXPECT_EQ(tile.ReadChecksum(dir.File("absent.DIInfo"), checksum), 0);
  EXPECT_EQ(tile.GetStatus().items[0].id, kTileChecksumNotLoaded);
}

// The image of one raster item, made from its properties: a mosaic of two 32 x 32 GeoTIFFs
// (10-unit pixels, side by side, joined by a VRT) serves as the image service.
class GenerateDerivedTileTest : public ::testing::Test {
 protected:
  // The order matters: the client library must be registered before its ProgID can be looked up,
  // and COM must be initialised before the object is created. Together the files cover x 0 to 640
  // and y 0 to 320.
  void SetUp() override {
    Testing::InstallClientLibrary(dir_.File("home") + "/");
    ASSERT_TRUE(Com::Succeeded(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED)));
    WriteGeoTiff(left_, 32, 32, 3, 0, 320, 1);
    WriteGeoTiff(right_, 32, 32, 3, 320, 320, 2);
    Testing::BuildVrt(vrt_, {left_, right_});
    Com::CLSID clsid;
    ASSERT_EQ(Com::CLSIDFromProgID(QUARLO::Veldra::ClientLib::kClientObjectProgId, &clsid),
              Com::S_OK);
    ASSERT_EQ(
        Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_ALL,
                              QUARLO::Veldra::ClientLib::IID_IQvxClientObject, client_.PutVoid()),
        Com::S_OK);
    // Init reports through both its result code and this flag, so both are checked. The flag
    // starts as false, so a call that leaves it unset fails the test.
    Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
    ASSERT_EQ(client_->Init("", &ok), Com::S_OK);
    ASSERT_NE(ok, Com::VARIANT_FALSE);
  }
  void TearDown() override {
    // The client object is released first, because COM must still be initialised when its last
    // reference goes.
    client_ = {};
    Com::CoUninitialize();
  }

  // One image to request, with the extent in map units and the size in pixels. For the comparisons
  // with the mosaic, the size must equal the extent divided by 10: x 260 to 380 is 120 units, so
  // 12 columns.
  struct Item {
    std::string source;
    std::string service;
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    int columns = 0, rows = 0;
    bool extentInFormat = true;  // else in the derivation's raster properties
    // When empty, the element is left out of the derivation altogether rather than written without
    // a value.
    std::string regenerate;      // RegenerateIfModified
  };
  // The raster item properties as the item generator hands them over.
  static NameValueMap Properties(const Item& item) {
    // Six decimals are written for a double, so 260 becomes "260.000000" in the XML.
    auto n = [](double v) { return std::to_string(v); };
    const std::string extent = "<XMin>" + n(item.xMin) + "</XMin><YMin>" + n(item.yMin) +
                               "</YMin><XMax>" + n(item.xMax) + "</XMax><YMax>" + n(item.yMax) +
                               "</YMax>";
    NameValueMap p;
    p["RasterItem/Source"] = item.source;
    p["RasterItem/FormatName"] = "TIFF";
    // The derivation and the format information are XML documents stored as property values. The
    // extent goes into exactly one of them, chosen by extentInFormat, so a test can show that the
    // tile finds it in either place.
    p["RasterItem/DerivationProcess"] =
        "<DerivationProcess><Veldra><ImageServiceProperties><ServiceName>" + item.service +
        "</ServiceName><LockImageID>G7</LockImageID><SamplingMethod>Nearest</SamplingMethod>"
        "</ImageServiceProperties><RasterProperties><RasterId>3</RasterId>" +
        (item.extentInFormat ? "" : extent) +
        (item.regenerate.empty()
             ? std::string()
             : "<RegenerateIfModified>" + item.regenerate + "</RegenerateIfModified>") +
        "</RasterProperties></Veldra></DerivationProcess>";
    p["RasterItem/FormatInfo"] = "<FormatInfo><NCols>" + std::to_string(item.columns) +
                                 "</NCols><NRows>" + std::to_string(item.rows) + "</NRows>" +
                                 (item.extentInFormat ? extent : "") +
                                 "<CompressionMethod>LZW</CompressionMethod></FormatInfo>";
    return p;
  }
  // A 12 x 32 pixel item over the seam of the two files.
  Item Seam(const std::string& name) const {
    // x 260 to 380 covers mosaic columns 26 to 37, six from each file. The folder out/tiles is not
    // made here, so the generator has to create it.
    return {dir_.File("out/tiles/" + name + ".tif"), vrt_, 260, 0, 380, 320, 12, 32, true, ""};
  }
  // The column counts pixels from the left edge of the mosaic, and the height is always its full
  // 32 rows.
  void ExpectImageOfTheMosaic(const std::string& path, int column, int columns) const {
    int width = 0, height = 0;
    const std::vector<unsigned char> written = ReadAll(path, &width, &height);
    EXPECT_EQ(width, columns);
    EXPECT_EQ(height, 32);
    // Byte equality can be demanded because LZW is lossless and the item keeps the mosaic's pixel
    // size and grid.
    EXPECT_EQ(written, ReadWindow(vrt_, column, 0, columns, 32)) << path;
    GDALDatasetH ds = GDALOpen(path.c_str(), GA_ReadOnly);
    ASSERT_NE(ds, nullptr);
    std::array<double, 6> transform{};
    EXPECT_EQ(GDALGetGeoTransform(ds, transform.data()), CE_None);
    GDALClose(ds);
    // For column 26 the expected origin is x 260, y 320, with steps of 10 and -10. These whole
    // numbers are exact as doubles, so no tolerance is needed.
    EXPECT_EQ(transform, (std::array<double, 6>{column * 10.0, 10, 0, 320, 0, -10})) << path;
  }
  static bool Holds(const Status& status, uint32_t id) {
    for (const auto& item : status.items) {
      if (item.id == id) return true;
    }
    return false;
  }

  // Must stay the first member: the paths below are initialised from it in declaration order, and
  // it is destroyed after them and the client pointer.
  Testing::PrivateSystem dir_{"veldra-derived-tile", Testing::kSourcesInside};
  std::string left_ = dir_.File("left.tif");
  std::string right_ = dir_.File("right.tif");
  std::string vrt_ = dir_.File("mosaic.vrt");
  Com::ComPtr<QUARLO::Veldra::ClientLib::IQvxClientObject> client_;
};

TEST_F(GenerateDerivedTileTest, WritesTheItemImageFromItsServiceIntoANewFolder) {
  DerivedTile tile;
  ASSERT_EQ(tile.SetClientObject(client_.Get()), 1);
  const Item seam = Seam("seam");
  ASSERT_EQ(tile.SetRasterProperties(Properties(seam)), 1);
  ASSERT_EQ(tile.GenerateDerivedTile(0, true), 1) << tile.GetStatusString();
  ExpectImageOfTheMosaic(seam.source, 26, 12);
  // The item does not ask for RegenerateIfModified, so no checksum file may appear beside the
  // image.
  EXPECT_FALSE(std::filesystem::exists(ReplaceFileExtension(seam.source, "DIInfo")));

  // The next item of the same service reuses it; its extent is kept with the derivation.
  Item left = {dir_.File("out/left.tif"), vrt_, 0, 0, 80, 320, 8, 32, true, ""};
  left.extentInFormat = false;
  ASSERT_EQ(tile.SetRasterProperties(Properties(left)), 1);
  ASSERT_EQ(tile.GenerateDerivedTile(0, true), 1) << tile.GetStatusString();
  // Searched for anywhere in the status, since this is a note on a successful run and its position
  // is not part of the check.
  EXPECT_TRUE(Holds(tile.GetStatus(), kTileServiceAlreadyLoaded)) << tile.GetStatusString();
  ExpectImageOfTheMosaic(left.source, 0, 8);
}

TEST_F(GenerateDerivedTileTest, RegeneratesOnlyWhenTheMosaicChanged) {
  DerivedTile tile;
  ASSERT_EQ(tile.SetClientObject(client_.Get()), 1);
  Item seam = Seam("seam");
  seam.regenerate = "True";
  ASSERT_EQ(tile.SetRasterProperties(Properties(seam)), 1);
  ASSERT_EQ(tile.GenerateDerivedTile(0, true), 1) << tile.GetStatusString();
  ExpectImageOfTheMosaic(seam.source, 26, 12);
  const std::string checksum = ReplaceFileExtension(seam.source, "DIInfo");
  ASSERT_TRUE(std::filesystem::exists(checksum));

  // Nothing changed: the image is left alone.
  const std::string stamp = FileStamp(seam.source);
  // Returns 1 although nothing is written. The unchanged inode and modification time show that the
  // file was neither rewritten nor replaced.
  ASSERT_EQ(tile.GenerateDerivedTile(0, true), 1) << tile.GetStatusString();
  EXPECT_EQ(FileStamp(seam.source), stamp);

  // A new right-hand file (other size on disk) changes the mosaic's metadata: written again.
  WriteGeoTiff(right_, 32, 32, 3, 320, 320, 9);
  // Seven bytes after the raster data change the file size without touching the pixels, so the
  // change shows in the metadata whatever the clock's resolution.
  std::filesystem::resize_file(right_, std::filesystem::file_size(right_) + 7);
  // A fresh tile has no service loaded yet, so it has to open the changed mosaic instead of
  // reusing what the first tile holds.
  DerivedTile again;
  ASSERT_EQ(again.SetClientObject(client_.Get()), 1);
  ASSERT_EQ(again.SetRasterProperties(Properties(seam)), 1);
  ASSERT_EQ(again.GenerateDerivedTile(0, true), 1) << again.GetStatusString();
  EXPECT_NE(FileStamp(seam.source), stamp);
  ExpectImageOfTheMosaic(seam.source, 26, 12);
}

TEST_F(GenerateDerivedTileTest, FailuresLeaveNoImageAndSayWhy) {
  // A regular file of this name makes it impossible to create the folder blocker/sub below it.
  WriteText(dir_.File("blocker"), "a file where a folder is needed");
  struct Case {
    const char* what;
    // Alters the properties of an otherwise good item, so the failure can be put down to that one
    // change.
    std::function<void(NameValueMap&)> change;
    uint32_t firstId;
    uint32_t alsoId;  // 0 for none
  };
  const std::vector<Case> cases = {
      {"no derivation process", [](NameValueMap& p) { p["RasterItem/DerivationProcess"] = ""; },
       kTileDerivationMissing, 0},
      {"derivation process that is not XML",
       [](NameValueMap& p) { p["RasterItem/DerivationProcess"] = "<DerivationProcess><Veldra>"; },
       kTileDerivationMissing, 0},
      {"service that does not open",
       [this](NameValueMap& p) {
         // Takes a copy of the text before the property is overwritten, then swaps the mosaic's
         // path for one that does not exist. The rest of the derivation stays valid, so parsing
         // succeeds and opening the service is what fails.
         const std::string text = p.GetValue("RasterItem/DerivationProcess");
         p["RasterItem/DerivationProcess"] =
             std::string(text).replace(text.find(vrt_), vrt_.size(), dir_.File("absent.vrt"));
       },
       kTileServiceNotLoaded, kTileServiceNotOpened},
      {"output path stepping out of its folder",
       [this](NameValueMap& p) { p["RasterItem/Source"] = dir_.File("out/../../escape.tif"); },
       kTileNotGenerated, 0},
      {"relative output path", [](NameValueMap& p) { p["RasterItem/Source"] = "relative.tif"; },
       kTileNotGenerated, 0},
      {"output folder that cannot be made",
       [this](NameValueMap& p) { p["RasterItem/Source"] = dir_.File("blocker/sub/t.tif"); },
       kTileNotGenerated, 0},
      {"no size in the format information",
       [](NameValueMap& p) { p["RasterItem/FormatInfo"] = "<FormatInfo/>"; }, kTileNotGenerated, 0},
  };
  for (const Case& c : cases) {
    DerivedTile tile;
    ASSERT_EQ(tile.SetClientObject(client_.Get()), 1);
    const Item seam = Seam("failed");
    NameValueMap properties = Properties(seam);
    c.change(properties);
    // Accepts even broken properties with 1. The failure shows only in GenerateDerivedTile, which
    // returns 0.
    ASSERT_EQ(tile.SetRasterProperties(properties), 1);
    EXPECT_EQ(tile.GenerateDerivedTile(0, true), 0) << c.what;
    ASSERT_FALSE(tile.GetStatus().items.empty()) << c.what;
    EXPECT_EQ(tile.GetStatus().items[0].id, c.firstId) << c.what << ": " << tile.GetStatusString();
    if (c.alsoId != 0) {
      EXPECT_TRUE(Holds(tile.GetStatus(), c.alsoId)) << c.what;
    }
    // Read back from the changed map, because some cases replace the output path. Both this path
    // and the original one are then checked for leftovers.
    const std::string source = properties.GetValue("RasterItem/Source");
    EXPECT_FALSE(std::filesystem::exists(seam.source)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(source)) << c.what;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("escape.tif"))) << c.what;
    EXPECT_FALSE(std::filesystem::exists(ReplaceFileExtension(seam.source, "DIInfo"))) << c.what;
  }
}

}  // namespace
}  // namespace Editora::Derivo
