// Tests of the raster editor: generators by raster type, and footprints and raster process
// definition files kept consistent in both directions, on rasters added to a private service.
#include "editor/raster_editor.h"

#include "editor/footprint_computation.h"
#include "editor/tests/service_with_rasters.h"

namespace Editora {
namespace {

using namespace testing_rasters;  // NOLINT

// Adds two rasters to a private service, then drives one RasterEditor over them. A test calls
// AddTwo first, since the editor is null until then, may call Disturb to make the footprints
// differ from their definition files, and then checks which side the editor changed. Progress
// texts and results land in two vectors of equal length, one entry per event.
class RasterEditorTest : public ServiceWithRasters {
 protected:
  // The ASSERT macros return from this helper alone, so the calling test runs on after a failure
  // here. They also require the helper to return void.
  void AddTwo() {
    // Both rasters have 10 m pixels and their top left corner at (500000, 4000000). The braces
    // give the left, top, right and bottom of the valid pixels: a.tif is valid throughout, while
    // b.tif has an invalid margin, so its valid area differs from its full size.
    MakeTiff(dir_ + "/a.tif", 20, 10, {0, 0, 20, 10});
    MakeTiff(dir_ + "/b.tif", 30, 16, {4, 3, 25, 12});
    std::vector<RasterEntry> entries{Generated(dir_ + "/a.tif"), Generated(dir_ + "/b.tif")};
    ASSERT_EQ(service_->AddRaster(&entries), 1) << service_->GetStatus().ToTextString();
    editor_ = std::make_unique<RasterEditor>();
    ASSERT_TRUE(editor_->Init(std::dynamic_pointer_cast<ImageService>(service_)));
    // The handler keeps a pointer to the fixture and fills both vectors together, so the same
    // index in texts_ and results_ belongs to one event.
    editor_->EditRasterProgressing().Add([this](void*, ProcessProgressEventArgs& args) {
      texts_.push_back(args.ProgressText);
      results_.push_back(args.Result);
    });
  }

  // Moves every footprint to a 10 x 10 square at the origin and sets LoPS and StatusMsg.
  void Disturb(double loPS, const std::string& statusMsg) {
    // The changes go through the feature class and not through the editor, so the definition files
    // keep their old values and the two sides disagree.
    Selv::FeatureClassPtr featureClass = group_->FootprintLayer()->FeatureClass();
    Selv::CursorPtr cursor = featureClass->Update(nullptr);
    for (Selv::FeaturePtr f = cursor->NextFeature(); f; f = cursor->NextFeature()) {
      // The square lies far below the rasters, whose lowest edge is y 3999840, but its left edge
      // of 500000 equals that of a.tif. Checks that tell old shapes from new ones therefore look
      // at b.tif, whose valid area starts at 500040.
      ASSERT_TRUE(f->SetShape(*Selv::CreatePolygon(
          {{{500000, 3999000}, {500000, 3999010}, {500010, 3999010}, {500010, 3999000}}})));
      ASSERT_TRUE(f->SetValue(featureClass->FindField("LoPS"), loPS));
      ASSERT_TRUE(f->SetValue(featureClass->FindField("StatusMsg"), statusMsg));
      ASSERT_TRUE(cursor->UpdateFeature(*f));
    }
    // The cursor is flushed first and its class second, because the tests read the result back
    // from Footprint.shp by path.
    cursor->Flush();
    featureClass->Flush();
  }

  std::unique_ptr<RasterEditor> editor_;
  std::vector<std::string> texts_;
  std::vector<int> results_;
};

TEST_F(RasterEditorTest, GeneratorsByRasterType) {
  AddTwo();
  EXPECT_EQ(editor_->GetRasterProcessGenerator(), nullptr);
  ASSERT_FALSE(editor_->GetStatus().Items().empty());
  EXPECT_EQ(editor_->GetStatus().Items()[0].ID, 0x1D06);
  EXPECT_EQ(editor_->GetStatus().Items()[0].Message,
            "Null raster type. Please select a raster type before performing this action.");
  // A name without a generator gives null as well, so callers must test the pointer even after
  // setting a type.
  editor_->SetRasterType("Unknown");
  EXPECT_EQ(editor_->GetRasterProcessGenerator(), nullptr);
  editor_->SetRasterType("Scene");
  auto generator = editor_->GetRasterProcessGenerator();
  ASSERT_NE(generator, nullptr);
  const std::string folder = Posix(generator->GetProperty("OutputRPDefFolder"));
  // With position 0, rfind matches at the start alone, so a result of 0 means the folder begins
  // with this prefix.
  EXPECT_EQ(folder.rfind(home_ + "/RPDefs/", 0), 0u) << folder;
  EXPECT_EQ(editor_->GenerateRPDefs(), 1);

  // The definition of a footprint whose source is a raster file, with the feature's shape.
  Selv::FeatureClassPtr featureClass = group_->FootprintLayer()->FeatureClass();
  // The feature is filled but not stored, so the definition has to come from its values in memory.
  Selv::FeaturePtr feature = featureClass->CreateFeature();
  ASSERT_TRUE(feature->SetValue(featureClass->FindField("RasterSrc"), dir_ + "/a.tif"));
  ASSERT_TRUE(feature->SetValue(featureClass->FindField("RasterType"), "Raster"));
  // The shape is 100 m wide, while a.tif spans 20 pixels of 10 m, which is 200 m. The largest x
  // tells them apart: 500100 comes from the feature, 500200 would come from the raster.
  ASSERT_TRUE(feature->SetShape(*Selv::CreatePolygon(
      {{{500000, 3999950}, {500000, 4000000}, {500100, 4000000}, {500100, 3999950}}})));
  const std::string xml = editor_->GenerateRPDef(feature.get());
  RPDef::RPDefDocument document;
  ASSERT_TRUE(document.LoadXml(xml)) << xml;
  EXPECT_EQ(document.GetGroupProperty(RPDef::GroupProperty::Name), "a");
  // Generating for a feature replaces the editor's raster type, Scene until now, with the one in
  // the feature's RasterType field.
  EXPECT_EQ(editor_->RasterType(), "Raster");
  std::vector<std::vector<std::pair<double, double>>> rings;
  ASSERT_TRUE(RPDef::GmlToRings(document.Footprint(), rings));
  double xMax = 0;
  for (const auto& [x, y] : rings.at(0)) xMax = std::max(xMax, x);
  EXPECT_DOUBLE_EQ(xMax, 500100);
  // A null feature gives an empty text, with the error added at the end of the status.
  EXPECT_EQ(editor_->GenerateRPDef(nullptr), "");
  EXPECT_EQ(editor_->GetStatus().Items().back().ID, 0x1D08);
}

TEST_F(RasterEditorTest, ReImportRestoresShapesAndPrimaryFields) {
  AddTwo();
  // Neither value occurs in the definitions, where LoPS is 10 and StatusMsg is empty, so a field
  // that was not restored would show.
  Disturb(99, "changed");
  ASSERT_EQ(editor_->ReImportRPDefs(), 1) << editor_->GetStatus().ToTextString();
  std::vector<Row> rows = ReadShapefile(home_ + "/Footprint.shp");
  ASSERT_EQ(rows.size(), 2u);
  // The valid pixels of b.tif run from column 4 to 25 and from row 3 to 12. At 10 m a pixel that
  // is x 500000 + 40 to 500000 + 250, and y 4000000 - 30 down to 4000000 - 120.
  EXPECT_DOUBLE_EQ(rows[1].xMin, 500040);
  EXPECT_DOUBLE_EQ(rows[1].xMax, 500250);
  EXPECT_DOUBLE_EQ(rows[1].yMax, 3999970);
  EXPECT_DOUBLE_EQ(rows[1].yMin, 3999880);
  EXPECT_DOUBLE_EQ(std::stod(rows[0].values.at("LoPS")), 10);
  EXPECT_EQ(rows[0].values.at("StatusMsg"), "");
  // Two footprints give one text apiece and the closing line is the third. The size is asserted
  // before the texts are indexed.
  ASSERT_EQ(texts_.size(), 3u);
  EXPECT_EQ(texts_[0].rfind("Reloading raster dataset '", 0), 0u);
  EXPECT_EQ(texts_[2], "Process done successfully.");

  // Without the shape option only the primary fields come back.
  Disturb(99, "changed");
  editor_->SetProperty(RasterEditor::kUpdateFootprintShape, "false");
  ASSERT_EQ(editor_->ReImportRPDefs(), 1);
  rows = ReadShapefile(home_ + "/Footprint.shp");
  // 500010 is the right edge of the disturbed square, so the shape was left alone while LoPS went
  // back to 10.
  EXPECT_DOUBLE_EQ(rows[1].xMax, 500010);
  EXPECT_DOUBLE_EQ(std::stod(rows[1].values.at("LoPS")), 10);
  // The shape option is still off from the step above, because properties stay set on the editor.
  // With the primary fields off too, nothing is left to import and the call answers -1.
  editor_->SetProperty(RasterEditor::kUpdatePrimaryFields, "false");
  EXPECT_EQ(editor_->ReImportRPDefs(), -1);
}

TEST_F(RasterEditorTest, ReImportOfAMissingDefinitionFails) {
  AddTwo();
  // The rows are read while the sources are still intact. RasterSrc holds a path relative to
  // home_, which has to be put in front of it.
  const std::vector<Row> rows = ReadShapefile(home_ + "/Footprint.shp");
  ASSERT_TRUE(fs::remove(home_ + "/" + Posix(rows[0].values.at("RasterSrc"))));
  Disturb(99, "changed");
  EXPECT_EQ(editor_->ReImportRPDefs(), 0);
  EXPECT_TRUE(HasId(editor_->GetStatus(), 0x1D09));
  EXPECT_TRUE(HasId(editor_->GetStatus(), 0x1D0B));
  ASSERT_EQ(results_.size(), 3u);
  // One result per footprint in row order, then one for the whole run. The first footprint fails
  // and the second succeeds; a single failure makes the closing event -1, although the method
  // itself returns 0.
  EXPECT_EQ(results_, (std::vector<int>{-1, 1, -1}));
  EXPECT_EQ(texts_.back(), "Process failed.");
  // The other footprint was still re-imported.
  EXPECT_DOUBLE_EQ(ReadShapefile(home_ + "/Footprint.shp")[1].xMin, 500040);
}

TEST_F(RasterEditorTest, RasterTypeAndRasterPropertiesDialogs) {
  AddTwo();
  // Dialogs answering presets, none written yet: both dialogs are cancelled; the raster type
  // stays.
  const std::string presets = UseDialogPresets();
  editor_->SetRasterType("Scene");
  EXPECT_EQ(editor_->ShowRasterTypeDialog(), 0);
  EXPECT_TRUE(HasId(editor_->GetStatus(), 0x7101));
  EXPECT_EQ(editor_->RasterType(), "Scene");
  // The blanks around the name show that the answer is trimmed before it becomes the raster type.
  QUARLO::Veldra::TestSupport::WriteText(presets + "/RasterTypeDialog.xml",
                                         "<RasterType> Raster </RasterType>");
  EXPECT_EQ(editor_->ShowRasterTypeDialog(), 1);
  EXPECT_EQ(editor_->RasterType(), "Raster");
  // After trimming nothing remains, which is refused with the same code as a raster type that was
  // not set.
  QUARLO::Veldra::TestSupport::WriteText(presets + "/RasterTypeDialog.xml",
                                         "<RasterType> </RasterType>");
  EXPECT_EQ(editor_->ShowRasterTypeDialog(), -1);
  EXPECT_TRUE(HasId(editor_->GetStatus(), 0x1D06));

  // The properties of the first selected footprint's definition.
  QUARLO::Veldra::TestSupport::WriteText(presets + "/RasterPropertiesDialog.xml", "<Properties/>");
  Selv::FeatureLayerPtr layer = group_->FootprintLayer();
  // No footprint is selected yet, so there is no definition to show, even though a preset could
  // answer the dialog.
  EXPECT_EQ(editor_->ShowRasterPropertiesDialog(), -1);
  EXPECT_TRUE(HasId(editor_->GetStatus(), 0x1D03)) << editor_->GetStatus().ToTextString();
  // A null filter selects the whole layer. The first selected footprint is then row 0, which is
  // why removing that row's definition below makes the next call fail.
  ASSERT_TRUE(layer->SelectFeatures(nullptr));
  EXPECT_EQ(editor_->ShowRasterPropertiesDialog(), 1) << editor_->GetStatus().ToTextString();
  const std::vector<Row> rows = ReadShapefile(home_ + "/Footprint.shp");
  ASSERT_TRUE(fs::remove(home_ + "/" + Posix(rows[0].values.at("RasterSrc"))));
  EXPECT_EQ(editor_->ShowRasterPropertiesDialog(), -1);
  ASSERT_TRUE(HasId(editor_->GetStatus(), 0x1D09));
  // Being the first item, the message also shows that the 0x1D03 entry of the earlier call is
  // gone.
  EXPECT_EQ(editor_->GetStatus().Items()[0].Message.rfind(
                "The file specified does not exist. Please check: '", 0),
            0u);
  EXPECT_EQ(editor_->ShowRasterPropertiesDialog(home_ + "/missing.RPDef"), -1);
  // Taking the preset away turns the answer into a cancel. The 0 below thus shows that the
  // existing file passed the check and the dialog was reached, whereas the missing file above gave
  // -1.
  fs::remove(presets + "/RasterPropertiesDialog.xml");
  EXPECT_EQ(editor_->ShowRasterPropertiesDialog(home_ + "/" + Posix(rows[1].values.at("RasterSrc"))),
            0);
}

// The opposite direction to the re-import: the feature class wins, and the definition files are
// opened again to see what was written into them.
TEST_F(RasterEditorTest, SynchronizeWritesFootprintsIntoTheirDefinitions) {
  AddTwo();
  Disturb(12.5, "checked");
  ASSERT_EQ(editor_->SynchronizeRPDefs(), 1) << editor_->GetStatus().ToTextString();
  const std::vector<Row> rows = ReadShapefile(home_ + "/Footprint.shp");
  for (const Row& row : rows) {
    RPDef::RPDefDocument document;
    ASSERT_TRUE(document.Open(home_ + "/" + Posix(row.values.at("RasterSrc"))));
    // Numbers are written with twelve decimals, so 12.5 becomes 12.500000000000 and the comparison
    // is one of text.
    EXPECT_EQ(document.GetGroupProperty(RPDef::GroupProperty::LoPixelSize), "12.500000000000");
    EXPECT_EQ(document.GetGroupProperty(RPDef::GroupProperty::StatusMsg), "checked");
    std::vector<std::vector<std::pair<double, double>>> rings;
    ASSERT_TRUE(RPDef::GmlToRings(document.Footprint(), rings));
    // Each ring point must be a corner of the disturbed square. The check does not depend on the
    // starting point, the direction or a repeated closing point.
    for (const auto& [x, y] : rings.at(0)) {
      EXPECT_TRUE(x == 500000 || x == 500010) << x;
      EXPECT_TRUE(y == 3999000 || y == 3999010) << y;
    }
  }
  EXPECT_EQ(texts_.back(), "Process done successfully.");
  EXPECT_EQ(results_, (std::vector<int>{1, 1, 1}));
}

TEST_F(RasterEditorTest, FootprintsAreComputedByGeometryOrRadiometry) {
  AddTwo();
  auto concrete = std::dynamic_pointer_cast<ImageService>(service_);
  // The flag starts at False because the definition file is searched for True after the first
  // computation.
  ASSERT_TRUE(service_->SetServiceProperty(ServiceProperty::ServiceDefDeriveBoundary, "False"));
  GeneralUtility::Status status;
  // Without updating the shapes nothing changes.
  ASSERT_EQ(
      FootprintComputation::ComputeFootprint(*concrete, "footprintbygeometry", "", false, &status),
      1)
      << status.ToTextString();
  // The computation reports success, but the shape taken from the valid pixels stays because the
  // update argument was false. The method name was given in lower case, so its letter case does
  // not matter.
  EXPECT_DOUBLE_EQ(ReadShapefile(home_ + "/Footprint.shp")[1].xMin, 500040);
  EXPECT_NE(ReadText(Posix(definitionPath_)).find("<DeriveBoundary>True</DeriveBoundary>"),
            std::string::npos);
  // By geometry: the whole raster; by radiometry: its valid pixels again.
  ASSERT_EQ(FootprintComputation::ComputeFootprint(
                *concrete, "FootprintByGeometry",
                "<Options><ComputeFootprintByGeometry><ZValue>0</ZValue>"
                "</ComputeFootprintByGeometry></Options>",
                true, &status),
            1)
      << status.ToTextString();
  // The full 30 x 16 pixels of b.tif at 10 m: 500000 + 300 on the right and 4000000 - 160 at the
  // bottom.
  Row row = ReadShapefile(home_ + "/Footprint.shp")[1];
  EXPECT_DOUBLE_EQ(row.xMin, 500000);
  EXPECT_DOUBLE_EQ(row.xMax, 500300);
  EXPECT_DOUBLE_EQ(row.yMin, 3999840);
  ASSERT_EQ(
      FootprintComputation::ComputeFootprint(*concrete, "FootprintByRadiometry", "", true, &status),
      1);
  row = ReadShapefile(home_ + "/Footprint.shp")[1];
  EXPECT_DOUBLE_EQ(row.xMin, 500040);
  EXPECT_DOUBLE_EQ(row.xMax, 500250);
  // An unknown method gives -1, which is distinct from the 0 returned below when a footprint
  // fails.
  EXPECT_EQ(FootprintComputation::ComputeFootprint(*concrete, "Other", "", true, &status), -1);

  // A definition that went missing fails its row only.
  const std::vector<Row> rows = ReadShapefile(home_ + "/Footprint.shp");
  ASSERT_TRUE(fs::remove(home_ + "/" + Posix(rows[0].values.at("RasterSrc"))));
  EXPECT_EQ(
      FootprintComputation::ComputeFootprint(*concrete, "FootprintByGeometry", "", true, &status),
      0);
  ASSERT_TRUE(HasId(status, 0x2014));
  EXPECT_EQ(status.Items().back().Message,
            "The footprint computation process was unsuccessful. 1 out of 2 footprints could not "
            "be computed.");
  const std::vector<Row> after = ReadShapefile(home_ + "/Footprint.shp");
  // The field holds the error code in decimal: 8207 is 0x200F.
  EXPECT_EQ(after[0].values.at("StatusID"), "8207");
  EXPECT_EQ(after[0].values.at("StatusMsg"), "Raster source defined is invalid.");
  // Row 1 started at 500040 after the radiometry run, so 500000 shows that it was computed by
  // geometry despite the failure in row 0.
  EXPECT_DOUBLE_EQ(after[1].xMin, 500000);
}

}  // namespace
}  // namespace Editora
