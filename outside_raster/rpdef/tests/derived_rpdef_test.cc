/*
 * Checks two halves of the derived-raster code: generators that turn a tile record into a
 * definition, and an accessor that edits the raster entries of a loaded definition. The tile tests
 * pack path, pixel size, format, sampling and compression settings into one '|' separated source
 * string, run Generate, then read the XML with XPath and again through RPDefDocument. The accessor
 * test is one long sequence on a shared document, where later expectations depend on the raster
 * selected and the edits made before.
 */
#include "outside_raster/rpdef/derived_rpdef.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace QUARLO::Veldra::RPDefGenerator {
namespace {

// The ring starts at (x0, y0) and repeats that point to close; the tile test relies on this start
// when it checks the first footprint vertex.
std::string Box(double x0, double y0, double x1, double y1) {
  return RingsToGml({{{x0, y0}, {x0, y1}, {x1, y1}, {x1, y0}, {x0, y0}}});
}

// Cols and Rows fit the box of the first tile test at a pixel size of 2: 240 x 2 = 480 is the
// width of 1000..1480, and 120 x 2 = 240 the height of 2000..2240.
RPDefEntry TileRecord(const std::string& source, const std::string& gml) {
  RPDefEntry entry;
  entry.SourceItem = source;
  entry.EntryProperty = {{"RPDefGen_RasterShape", gml},
                         {"Cols", "240"},
                         {"Rows", "120"},
                         {"Id", "T1"},
                         {"SrsPrj", "P"},
                         {"NBands", "3"},
                         {"PixelType", "U8"},
                         {"BitDepth", "8"},
                         {"ColorSpace", "RGB"}};
  return entry;
}

// Without a match pugixml gives a null node whose text is "", so a missing element and an empty
// one look alike here.
std::string Text(const pugi::xml_document& doc, const char* xpath) {
  return doc.select_node(xpath).node().text().get();
}

TEST(TileGeneratorTest, KnowsTheTwoTileTypesOnly) {
  EXPECT_NE(CreateTileGenerator("DerivedTile"), nullptr);
  // The lookup ignores case, as the "t" below does for the derivation letters.
  EXPECT_NE(CreateTileGenerator("serviceoverview"), nullptr);
  EXPECT_EQ(CreateTileGenerator("Raster"), nullptr);
  EXPECT_EQ(CreateTileGenerator(""), nullptr);
  EXPECT_TRUE(IsTileDerivation("S"));
  EXPECT_TRUE(IsTileDerivation("t"));
  EXPECT_FALSE(IsTileDerivation("D"));
  EXPECT_FALSE(IsTileDerivation("ST"));
}

TEST(TileGeneratorTest, DescribesATileToBeCutFromTheService) {
  const struct {
    const char* type;
    const char* method;
    // True where the search must be limited to rasters finer than the tile; otherwise both
    // limiting elements must be absent or empty.
    bool finerOnly;
  } cases[] = {{"DerivedTile", "T", false}, {"ServiceOverview", "S", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    auto generator = CreateTileGenerator(c.type);
    std::vector<RPDefEntry> entries{TileRecord(
        "/svc/DT/T1.tif|2.000000000000|TIFF|Bilinear|LZW|75|256", Box(1000, 2000, 1480, 2240))};
    ASSERT_TRUE(generator->Generate(entries)) << entries[0].Status;
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_string(entries[0].RPDefXml.c_str()));
    EXPECT_EQ(Text(doc, "//GroupProperties/RPDefGeneratorName"), c.type);
    EXPECT_EQ(Text(doc, "//GroupProperties/LoPixelSize"), "2.000000000000");
    EXPECT_EQ(Text(doc, "//GroupProperties/HiPixelSize"), "2.000000000000");
    EXPECT_EQ(Text(doc, "//GroupProperties/Srs/Prj"), "P");
    EXPECT_EQ(Text(doc, "//GroupProperties/ColorSpace"), "RGB");
    EXPECT_EQ(Text(doc, "//Raster/Source"), "/svc/DT/T1.tif");
    EXPECT_EQ(Text(doc, "//Raster/FormatName"), "TIFF");
    EXPECT_EQ(Text(doc, "//Raster/Cols"), "240");
    EXPECT_EQ(Text(doc, "//Raster/Rows"), "120");
    EXPECT_EQ(Text(doc, "//Raster/DerivationMethod"), c.method);
    EXPECT_EQ(Text(doc, "//Raster/DerivationProcess/Veldra/XMin"), "1000.000000000000");
    EXPECT_EQ(Text(doc, "//Raster/DerivationProcess/Veldra/YMax"), "2240.000000000000");
    EXPECT_EQ(Text(doc, "//Raster/DerivationProcess/Veldra/ImageServiceProperties/SamplingMethod"),
              "Bilinear");
    const std::string finer =
        Text(doc, "//Raster/DerivationProcess/Veldra/ImageServiceProperties/MaxRasterPixelSize");
    EXPECT_EQ(!finer.empty(), c.finerOnly);
    // An overview is searched just below its own level, above the finer items' own sizes.
    const std::string searched =
        Text(doc, "//Raster/DerivationProcess/Veldra/ImageServiceProperties/SearchPixelSizes");
    EXPECT_EQ(!searched.empty(), c.finerOnly);
    if (c.finerOnly) {
      // For a pixel size of 2 the required order is 1.99 < finer < searched < 2.0, with searched
      // also above 1.99999.
      EXPECT_LT(std::stod(searched), 2.0);
      EXPECT_GT(std::stod(searched), 1.99999);
      EXPECT_GT(std::stod(searched), std::stod(finer));
      EXPECT_LT(std::stod(finer), 2.0);
      EXPECT_GT(std::stod(finer), 1.99);
    }
    EXPECT_EQ(Text(doc, "//Raster/FormatInfo/NCols"), "240");
    EXPECT_EQ(Text(doc, "//Raster/FormatInfo/CompressionMethod"), "LZW");
    EXPECT_EQ(Text(doc, "//Raster/FormatInfo/CompressionQuality"), "75");
    EXPECT_EQ(Text(doc, "//Raster/FormatInfo/TileWidth"), "256");
    EXPECT_EQ(Text(doc, "//Raster/FormatInfo/TileHeight"), "256");
    // The same XML must load through RPDefDocument, and the GML must come back as one ring with
    // its first vertex kept.
    RPDefDocument document;
    ASSERT_TRUE(document.LoadXml(entries[0].RPDefXml));
    std::vector<std::vector<std::pair<double, double>>> rings;
    ASSERT_TRUE(GmlToRings(document.Footprint(), rings));
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0].front(), (std::pair<double, double>{1000, 2000}));
  }
}

TEST(TileGeneratorTest, RefusesRecordsItCannotDescribe) {
  const struct {
    const char* name;
    std::string source;
    std::string gml;
    const char* cols;
  } cases[] = {
      {"five fields", "/a.tif|2|TIFF|Nearest|None", Box(0, 0, 10, 10), "10"},
      {"pixel size 0", "/a.tif|0|TIFF|Nearest|None|75|256", Box(0, 0, 10, 10), "10"},
      {"pixel size not a number", "/a.tif|two|TIFF|Nearest|None|75|256", Box(0, 0, 10, 10), "10"},
      {"no polygon", "/a.tif|2|TIFF|Nearest|None|75|256", "", "10"},
      {"no columns", "/a.tif|2|TIFF|Nearest|None|75|256", Box(0, 0, 10, 10), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto generator = CreateTileGenerator("DerivedTile");
    std::vector<RPDefEntry> entries{TileRecord(c.source, c.gml)};
    // Replaces the record's 240, so the last row fails through its Cols of "0" while the other
    // rows keep a positive count.
    entries[0].EntryProperty["Cols"] = c.cols;
    EXPECT_FALSE(generator->Generate(entries));
    // A refusal leaves no partial XML behind and gives its reason in Status.
    EXPECT_TRUE(entries[0].RPDefXml.empty());
    EXPECT_FALSE(entries[0].Status.empty());
  }
}

TEST(RPDefRastersTest, ReadsChangesAppendsAndRemovesEntries) {
  RPDefDocument document;
  ASSERT_TRUE(document.LoadXml(
      "<RPDef><GroupProperties><Name>g</Name></GroupProperties><Rasters>"
      "<Raster><Id>0</Id><DerivationMethod>P</DerivationMethod><PixelSize>1</PixelSize>"
      "<Processes><Process><Name>Ortho</Name></Process></Processes></Raster>"
      "<Raster><Id>1</Id><DerivationMethod>D</DerivationMethod><DerivationProcess><Veldra>"
      "<RasterProperties><RasterId>0</RasterId></RasterProperties></Veldra></DerivationProcess>"
      "</Raster></Rasters></RPDef>"));
  // Works on the document itself, not on a copy: the edits below are read back through
  // document.GetXml().
  RPDefRasters rasters(document);
  ASSERT_EQ(rasters.RasterCount(), 2);
  EXPECT_FALSE(rasters.SelectRaster(2));
  EXPECT_FALSE(rasters.SelectRaster(-1));
  ASSERT_TRUE(rasters.SelectRaster(1));
  EXPECT_EQ(rasters.GetRasterProperty("DerivationMethod"), "D");
  // An element with children comes back as its inner XML, not as text.
  EXPECT_EQ(rasters.GetRasterProperty("DerivationProcess"),
            "<Veldra><RasterProperties><RasterId>0</RasterId></RasterProperties></Veldra>");
  EXPECT_EQ(rasters.GetRasterProperty("Missing"), "");

  ASSERT_TRUE(rasters.SelectRaster(0));
  // The new entry goes to the end and becomes the selected one, so the edits that follow fall on
  // index 2 and not on entry 0.
  const int added = rasters.AppendRaster(rasters.GetRasterXml());
  ASSERT_EQ(added, 2);
  EXPECT_EQ(rasters.SelectedRaster(), 2);
  EXPECT_TRUE(rasters.SetRasterProperty("Id", "2"));
  EXPECT_TRUE(rasters.SetRasterPropertyXml("DerivationProcess", "<Veldra><X>1</X></Veldra>"));
  // Malformed XML is refused and the value set just before stays, as the X of 1 read at the end
  // shows.
  EXPECT_FALSE(rasters.SetRasterPropertyXml("DerivationProcess", "<Veldra>"));
  // The copied entry has no FormatInfo, so this call has to create it.
  EXPECT_TRUE(rasters.UpdateFormatInfo({{"NBands", "3"}, {"TileWidth", "256"}}));
  EXPECT_EQ(rasters.GetRasterProperty("FormatInfo/NBands"), "3");
  // The chain is that of the selected entry, which still holds the "Ortho" process copied from
  // entry 0.
  auto chain = rasters.ProcessChain();
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->ProcessCount(), 1);
  EXPECT_TRUE(chain->Clear());
  EXPECT_EQ(chain->ProcessCount(), 0);
  EXPECT_FALSE(chain->AddProcess(" "));
  // The added process becomes the current one, and the property path below creates its missing
  // parents inside it.
  ASSERT_TRUE(chain->AddProcess("Warp-Affine"));
  EXPECT_TRUE(chain->SetProcessProperty("GeoTransforms/GeoTransDef/A1", "0.5"));
  EXPECT_EQ(chain->GetProcessProperty("GeoTransforms/GeoTransDef/A1"), "0.5");
  EXPECT_EQ(chain->GetProcessProperty("Name"), "Warp-Affine");
  EXPECT_EQ(rasters.AppendRaster("<Other/>"), -1);

  // The first entry is untouched; the copy carries the changes.
  pugi::xml_document doc;
  // XPath counts from 1, so Raster[3] is index 2.
  ASSERT_TRUE(doc.load_string(document.GetXml().c_str()));
  EXPECT_EQ(Text(doc, "//Raster[1]/Processes/Process/Name"), "Ortho");
  EXPECT_EQ(Text(doc, "//Raster[3]/Id"), "2");
  EXPECT_EQ(Text(doc, "//Raster[3]/DerivationProcess/Veldra/X"), "1");
  EXPECT_EQ(Text(doc, "//Raster[3]/Processes/Process/Name"), "Warp-Affine");
  EXPECT_EQ(Text(doc, "//Raster[3]/Processes/Process/GeoTransforms/GeoTransDef/A1"), "0.5");

  EXPECT_TRUE(rasters.RemoveRaster(1));
  EXPECT_FALSE(rasters.RemoveRaster(5));
  EXPECT_EQ(rasters.RasterCount(), 2);
}

}  // namespace
}  // namespace QUARLO::Veldra::RPDefGenerator
