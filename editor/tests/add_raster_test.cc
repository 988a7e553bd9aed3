// Tests of adding rasters to a service: small GeoTIFFs made in a private folder are added through
// generated and hand-written raster process definitions; the footprint and seamline shapefiles
// are read back with OGR and compared with the rasters' valid-data extents.
#include <filesystem>

#include "editor/metadata_extraction.h"
#include "editor/tests/service_with_rasters.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

using namespace testing_rasters;  // NOLINT
using AddRasterTest = ServiceWithRasters;

// Two rasters go through one AddRaster call: one filled to its edges, one with an empty border and
// the type DerivedTile. The rows of both shapefiles are then compared with the input in the order
// of the entries.
TEST_F(AddRasterTest, FootprintsMatchTheValidDataOfEachRaster) {
  // Set before the rasters are added, because the seamline rows checked below take their type and
  // feather width from the service.
  ASSERT_TRUE(service_->SetServiceProperty(ServiceProperty::ServiceDefFeatherWidth, "5"));
  ASSERT_TRUE(service_->SetServiceProperty(ServiceProperty::ServiceDefSeamlineType, "Radial"));
  const std::string full = dir_ + "/full.tif", border = dir_ + "/border.tif";
  MakeTiff(full, 20, 10, {0, 0, 20, 10});
  // Valid data covers columns 4 to 25 and rows 3 to 12 of 30 by 16 pixels, so the footprint must
  // be x 500040 to 500250 and y 3999880 to 3999970, not the full raster extent.
  MakeTiff(border, 30, 16, {4, 3, 25, 12});
  std::vector<RasterEntry> entries{Generated(full), Generated(border, "Raster", "DerivedTile")};
  ASSERT_EQ(service_->AddRaster(&entries), 1) << service_->GetStatus().ToTextString();
  EXPECT_TRUE(service_->UnAddedRasters().empty());
  ASSERT_EQ(events_.size(), 2u);
  // An event carries the share of entries handled before this one, 0 / 2 and then 1 / 2 in
  // percent, and whether the entry was added.
  EXPECT_EQ(events_[0], std::make_pair(0.0, true));
  EXPECT_EQ(events_[1], std::make_pair(50.0, true));

  const std::vector<Row> rows = ReadShapefile(home_ + "/Footprint.shp");
  ASSERT_EQ(rows.size(), 2u);
  // The valid-data windows in map coordinates: x = 500000 + 10 c, y = 4000000 - 10 r.
  const Window windows[] = {{0, 0, 20, 10}, {4, 3, 25, 12}};
  const char* names[] = {"full", "border"};
  const char* types[] = {"Raster", "DerivedTile"};
  std::set<std::string> ids;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(names[i]);
    const Row& row = rows[i];
    EXPECT_DOUBLE_EQ(row.xMin, 500000 + 10.0 * windows[i].c0);
    EXPECT_DOUBLE_EQ(row.xMax, 500000 + 10.0 * windows[i].c1);
    // Rows count downwards from the top edge, so the first row r0 gives yMax and the end row r1
    // gives yMin.
    EXPECT_DOUBLE_EQ(row.yMax, 4000000 - 10.0 * windows[i].r0);
    EXPECT_DOUBLE_EQ(row.yMin, 4000000 - 10.0 * windows[i].r1);
    EXPECT_EQ(row.values.at("RasterName"), names[i]);
    EXPECT_EQ(row.values.at("RasterType"), types[i]);
    EXPECT_EQ(row.values.at("StatusID"), "0");
    EXPECT_EQ(row.values.at("StatusMsg"), "");
    EXPECT_DOUBLE_EQ(std::stod(row.values.at("LoPS")), 10);
    EXPECT_DOUBLE_EQ(std::stod(row.values.at("HiPS")), 10);  // no overviews of its own
    EXPECT_EQ(row.values.at("MinPS"), "");                   // until the build computes the ranges
    const std::string id = row.values.at("RasterID");
    EXPECT_EQ(id.size(), 20u);
    ids.insert(id);
    // The source is the generated definition, relative to the home folder and named by the id.
    const std::string source = row.values.at("RasterSrc");
    EXPECT_EQ(source.rfind("RPDefs\\", 0), 0u) << source;
    // The last 26 characters are the 20 of the id and the 6 of ".RPDef".
    EXPECT_EQ(source.substr(source.size() - id.size() - 6), id + ".RPDef");
    RPDef::RPDefDocument written;
    ASSERT_TRUE(written.Open(home_ + "/" + Posix(source)));
    EXPECT_EQ(written.GetGroupProperty(RPDef::GroupProperty::Name), names[i]);
  }
  // The set drops duplicates, so a size of 2 shows that the ids differ.
  EXPECT_EQ(ids.size(), 2u);
  // Both definitions went into one new time-named folder.
  EXPECT_EQ(fs::path(Posix(rows[0].values.at("RasterSrc"))).parent_path(),
            fs::path(Posix(rows[1].values.at("RasterSrc"))).parent_path());

  // Seamlines: one per raster; a derived tile without its own feather width gets 0.
  const std::vector<Row> seamlines = ReadShapefile(home_ + "/Seamline.shp");
  ASSERT_EQ(seamlines.size(), 2u);
  EXPECT_EQ(seamlines[0].values.at("RasterID"), rows[0].values.at("RasterID"));
  EXPECT_EQ(seamlines[0].values.at("SLType"), "Radial");
  EXPECT_DOUBLE_EQ(std::stod(seamlines[0].values.at("FeatherW")), 5);
  EXPECT_DOUBLE_EQ(std::stod(seamlines[1].values.at("FeatherW")), 0);
  // 500000 + 10 * 4: the seamline too starts at the valid data, not at the raster's edge.
  EXPECT_DOUBLE_EQ(seamlines[1].xMin, 500040);

  // The next build recomputes the pixel size ranges and the boundary.
  const std::string saved = ReadText(Posix(definitionPath_));
  EXPECT_NE(saved.find("<ComputePixelSizeRanges>True</ComputePixelSizeRanges>"), std::string::npos);
  EXPECT_NE(saved.find("<DeriveBoundary>True</DeriveBoundary>"), std::string::npos);
  // This test does not choose the viewpoint mosaic method, so no view point shift is requested;
  // MetadataFieldsOfARasterTypeAreMergedOnce covers the other case.
  EXPECT_EQ(saved.find("<ViewPointShift>True</ViewPointShift>"), std::string::npos);
}

// The result 0 lies between 1, all added, and -1, the run could not start: some entries were
// refused and the rest went in. A refused entry is kept with its reason in UnAddedRasters and also
// leaves an item in the service status.
TEST_F(AddRasterTest, InvalidEntriesAreRefusedAndTheOthersAdded) {
  const std::string good = dir_ + "/good.tif", plain = dir_ + "/plain.tif",
                    broken = dir_ + "/broken.tif";
  MakeTiff(good, 12, 12, {0, 0, 12, 12});
  // The last argument, false, leaves out the georeference, so this raster fails the validation for
  // that reason alone.
  MakeTiff(plain, 12, 12, {0, 0, 12, 12}, false);
  QUARLO::Veldra::TestSupport::WriteText(broken, "not a raster");
  // A hand-written definition naming the unreadable raster.
  const std::string handWritten = dir_ + "/broken.RPDef";
  QUARLO::Veldra::TestSupport::WriteText(
      handWritten,
      "<RPDef><GroupProperties><Name>broken</Name></GroupProperties><Rasters><Raster><Source>" +
          broken + "</Source></Raster></Rasters></RPDef>");
  // The file itself is good, so only the false flag can cause the refusal. The entry's own status
  // text must come back as the detail.
  RasterEntry disabled{good, false, "", "Left out by the user.", {}};
  // One refused entry with the status id and the texts expected for it. The texts are searched as
  // substrings, so an empty detail matches whatever the status says.
  struct Case {
    RasterEntry entry;
    int64_t id;
    std::string message;
    std::string detail;
  } cases[] = {
      {{"  ", true, "", "", {}},
       0x1C0F,
       "Could not Add Raster as the Rpdef filepath was empty.",
       ""},
      {disabled, 0x1C1D, "Could not add Raster '" + good + "'.", "Left out by the user."},
      {{good, true, "", "", {}},
       0x1C10,
       "Could not add Raster '" + good + "'. ",
       "The generated RPDef Xml is empty. Please make sure that an RPDef Xml is properly created "
       "by the respective RPDefGenerator."},
      {{dir_ + "/missing.RPDef", true, "", "", {}},
       0x1C04,
       "The file specified does not exist. Please check: '" + dir_ + "/missing.RPDef'.",
       ""},
      {Generated(plain), 0x1C1F, "Validation failed on the Raster Dataset '" + plain + "'.",
       "is not georeferenced"},
      {{handWritten, true, "", "", {}},
       0x1C1F,
       "Validation failed on the Raster Dataset '" + handWritten + "'.",
       "could not be opened"},
  };
  std::vector<RasterEntry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  // The good entry comes last. This keeps index i the same for cases, unAdded and events_, and
  // shows that six refusals in a row do not end the run.
  entries.push_back(Generated(good));
  ASSERT_EQ(service_->AddRaster(&entries), 0);
  const std::vector<RasterEntry>& unAdded = service_->UnAddedRasters();
  ASSERT_EQ(unAdded.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(unAdded[i].SourceItem, cases[i].entry.SourceItem);
    EXPECT_NE(unAdded[i].Status.find(cases[i].message), std::string::npos) << unAdded[i].Status;
    EXPECT_NE(unAdded[i].Status.find(cases[i].detail), std::string::npos) << unAdded[i].Status;
    EXPECT_TRUE(HasId(service_->GetStatus(), cases[i].id));
    EXPECT_FALSE(events_.at(i).second);
  }
  ASSERT_EQ(events_.size(), entries.size());
  EXPECT_TRUE(events_.back().second);
  // Six of the seven entries are done before the last one: 6 * 100 / 7.
  EXPECT_DOUBLE_EQ(events_.back().first, 600.0 / 7.0);
  const std::vector<Row> rows = ReadShapefile(home_ + "/Footprint.shp");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].values.at("RasterName"), "good");
  // The caller's entries are left as they were.
  EXPECT_EQ(entries[1].Status, "Left out by the user.");
}

// An empty or null list counts as success: 1 comes back without an event, and the definition file
// keeps its text.
TEST_F(AddRasterTest, NothingToAddChangesNothing) {
  const std::string before = ReadText(Posix(definitionPath_));
  // Without this check the comparison at the end would also hold if both reads returned nothing.
  ASSERT_FALSE(before.empty());
  std::vector<RasterEntry> none;
  EXPECT_EQ(service_->AddRaster(&none), 1);
  EXPECT_EQ(service_->AddRaster(nullptr), 1);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(ReadText(Posix(definitionPath_)), before);
}

// Both runs stop at a precondition before the first entry, so -1 comes back and events_ stays
// empty. The same entry list serves both, which leaves the blank spatial reference and the
// footprint path as the causes.
TEST_F(AddRasterTest, RunsThatCannotStart) {
  const std::string raster = dir_ + "/a.tif";
  MakeTiff(raster, 4, 4, {0, 0, 4, 4});
  std::vector<RasterEntry> entries{Generated(raster)};
  ASSERT_TRUE(service_->SetServiceProperty(ServiceProperty::ServiceSrs, ""));
  EXPECT_EQ(service_->AddRaster(&entries), -1);
  ASSERT_FALSE(service_->GetStatus().Items().empty());
  EXPECT_EQ(service_->GetStatus().Items()[0].ID, 0x1C0D);
  EXPECT_EQ(service_->GetStatus().Items()[0].Message,
            "Spatial Reference System not defined for the service.");
  EXPECT_EQ(service_->GetStatus().Items()[0].Source, "Editora.ImageService.AddRaster");

  // The reference is restored so that the second run gets past that check and fails on the
  // footprint path.
  ASSERT_TRUE(service_->SetServiceProperty(ServiceProperty::ServiceSrs, Prj(32633)));
  const std::string footprint = service_->FootprintFilePath();
  service_->SetFootprintFilePath(dir_ + "/nowhere/Footprint.shp");
  EXPECT_EQ(service_->AddRaster(&entries), -1);
  // Item 0 is now the new one: the 0x1C0D item of the first run no longer heads the status.
  EXPECT_EQ(service_->GetStatus().Items().at(0).ID, 0x1C06);
  EXPECT_EQ(service_->GetStatus().Items()[0].Message,
            "The service table specified does not exist. Please check: '" + dir_ +
                "/nowhere/Footprint.shp'.");
  service_->SetFootprintFilePath(footprint);
  EXPECT_TRUE(events_.empty());
}

// Two rasters of the type Scene bring the same four metadata fields, which must enter the
// definition once, not once per raster.
TEST_F(AddRasterTest, MetadataFieldsOfARasterTypeAreMergedOnce) {
  ASSERT_TRUE(service_->SetServiceProperty(ServiceProperty::MosaicMethod, "viewpoint"));
  const std::string a = dir_ + "/a.tif", b = dir_ + "/b.tif";
  MakeTiff(a, 6, 6, {0, 0, 6, 6});
  MakeTiff(b, 6, 6, {1, 1, 5, 5});
  std::vector<RasterEntry> entries{Generated(a, "Scene"), Generated(b, "Scene")};
  ASSERT_EQ(service_->AddRaster(&entries), 1) << service_->GetStatus().ToTextString();
  const std::string saved = ReadText(Posix(definitionPath_));
  for (const char* field : {"Cols", "Rows", "PixelType", "AcqDate"}) {
    // With the brackets around it, only a whole element text matches, not a longer name that
    // contains the field.
    const std::string tag = std::string(">") + field + "<";
    const size_t first = saved.find(tag);
    ASSERT_NE(first, std::string::npos) << field;
    EXPECT_EQ(saved.find(tag, first + 1), std::string::npos) << field;
  }
  EXPECT_EQ(service_->FootprintTableDocument()->FieldNames("Metadata").size(), 4u);
  // Follows from the viewpoint mosaic method set at the start of the test.
  EXPECT_NE(saved.find("<ViewPointShift>True</ViewPointShift>"), std::string::npos);
  // An unknown raster type merges nothing.
  auto* concrete = dynamic_cast<ImageService*>(service_.get());
  ASSERT_NE(concrete, nullptr);
  EXPECT_FALSE(concrete->UpdateWithMetadataTPDef("Unknown"));
  EXPECT_FALSE(concrete->UpdateWithMetadataTPDef(" "));
}

// A raster whose definition is gone costs one status item, not the whole extraction: the call
// still returns true, ends with the success text and fills the row of the other raster.
TEST_F(AddRasterTest, MetadataIsExtractedIntoTheFootprintTable) {
  const std::string a = dir_ + "/a.tif", b = dir_ + "/b.tif";
  // Width and height differ, so swapped Cols and Rows would show.
  MakeTiff(a, 6, 4, {0, 0, 6, 4});
  MakeTiff(b, 9, 7, {1, 1, 5, 5});
  std::vector<RasterEntry> entries{Generated(a, "Scene"), Generated(b, "Scene")};
  ASSERT_EQ(service_->AddRaster(&entries), 1) << service_->GetStatus().ToTextString();
  // The second raster's definition goes missing before the extraction.
  std::vector<Row> rows = ReadShapefile(home_ + "/Footprint.shp");
  ASSERT_EQ(rows.size(), 2u);
  // The row stays in the table while the file it names is gone, which is the case the extraction
  // has to step over.
  ASSERT_TRUE(fs::remove(home_ + "/" + Posix(rows[1].values.at("RasterSrc"))));

  auto* concrete = dynamic_cast<ImageService*>(service_.get());
  ASSERT_NE(concrete, nullptr);
  GeneralUtility::Status status;
  std::vector<std::string> texts;
  ASSERT_TRUE(MetadataExtraction::ExtractMetaFields(
      *concrete, nullptr, &status,
      [&](double, const std::string& text, const std::string& process, int, const IStatus*) {
        EXPECT_EQ(process, "ExtractMetaFields");
        texts.push_back(text);
        return true;
      }));
  ASSERT_EQ(status.Items().size(), 1u) << status.ToTextString();
  EXPECT_EQ(status.Items()[0].ID, 0x200C);
  EXPECT_EQ(status.Items()[0].Source, "Editora.ServiceBuilder.ExtractMetaFields");
  EXPECT_EQ(texts.back(), "Process done successfully.");
  rows = ReadShapefile(home_ + "/Footprint.shp");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].values.at("Cols"), "6");
  EXPECT_EQ(rows[0].values.at("Rows"), "4");
  EXPECT_EQ(rows[0].values.at("PixelType"), "U8");
  // Blank rather than 9, the width of b: nothing was written to the row whose definition is
  // missing.
  EXPECT_EQ(rows[1].values.at("Cols"), "");
  EXPECT_EQ(rows[1].values.at("PixelType"), "");
}

}  // namespace
}  // namespace Editora
