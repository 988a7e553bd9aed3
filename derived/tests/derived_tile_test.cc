#include "derived/derived_tile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "derived/task_selector.h"
#include "derived/tests/fixture.h"

namespace Editora::Derivo {
namespace {

using Testing::ReadText;
using Testing::TempFolder;
using Testing::WriteText;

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
  TempFolder dir;
  for (const Case& c : cases) {
    const std::string image = dir.File("img.tif");
    const std::string info = dir.File("img.DIInfo");
    WriteText(image, "x");
    WriteText(info, "y");
    DerivedTile tile;
    EXPECT_EQ(tile.CheckWriteStatus(WithIds(c.ids), image), c.good) << c.what;
    if (c.firstId == 0) {
      EXPECT_TRUE(tile.GetStatus().items.empty()) << c.what;
    } else {
      ASSERT_FALSE(tile.GetStatus().items.empty()) << c.what;
      EXPECT_EQ(tile.GetStatus().items[0].id, c.firstId) << c.what;
    }
    EXPECT_EQ(!std::filesystem::exists(image), c.deleted) << c.what;
    EXPECT_EQ(!std::filesystem::exists(info), c.deleted) << c.what;
  }
}

TEST(DerivedTileTest, ChecksumTextHasNoLeadingZeros) {
  const uint8_t digest[] = {0x0A, 0x00, 0xFF, 0x10};
  EXPECT_EQ(ChecksumText(digest, 4), "a0ff10");
}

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
  ASSERT_TRUE(tile.ReduceMetadata(Metadata("1", "s1", "n1"), a));
  ASSERT_TRUE(tile.ReduceMetadata(Metadata("2", "s2", "n2"), b));
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("<FileSize>10</FileSize>"), std::string::npos) << a;
  EXPECT_EQ(a.find("ModifiedTime"), std::string::npos) << a;

  DerivedTile strict;
  ASSERT_TRUE(strict.ReduceMetadata(Metadata("1", "s1", "n1"), a));
  ASSERT_TRUE(strict.ReduceMetadata(Metadata("2", "s1", "n1"), c));
  EXPECT_NE(a, c);

  std::string reduced = "left";
  EXPECT_TRUE(strict.ReduceMetadata("", reduced));
  EXPECT_TRUE(reduced.empty());
  EXPECT_FALSE(strict.ReduceMetadata("<Veldra><unclosed>", reduced));
  EXPECT_EQ(strict.GetStatus().items[0].id, kTileInvalidMetadata);
}

TEST(DerivedTileTest, ChecksumFileRoundTrip) {
  TempFolder dir;
  DerivedTile tile;
  const std::string path = dir.File("img.DIInfo");
  ASSERT_EQ(tile.WriteChecksumFile(path, "abc1", Metadata("1", "s", "n")), 1);
  EXPECT_EQ(ReadText(path).rfind("<Veldra><DerivedImage><Checksum>abc1</Checksum>", 0), 0u);
  std::string checksum;
  ASSERT_EQ(tile.ReadChecksum(path, checksum), 1);
  EXPECT_EQ(checksum, "abc1");
  EXPECT_EQ(tile.ReadChecksum(dir.File("absent.DIInfo"), checksum), 0);
  EXPECT_EQ(tile.GetStatus().items[0].id, kTileChecksumNotLoaded);
}

}  // namespace
}  // namespace Editora::Derivo
