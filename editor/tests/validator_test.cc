// Tests of the service validator on a service made in a private folder.
#include "editor/validator.h"

#include <sys/stat.h>

#include <filesystem>

#include "editor/raster_validation.h"
#include "editor/tests/service_with_rasters.h"
#include "servicemodel/selv_utility.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

using namespace testing_rasters;  // NOLINT

// Adds a validator that is already initialised on the base fixture's service. Init gets the
// concrete class, so the interface pointer is cast first. Both members here are destroyed before
// those of the base class, so the private folder outlives them.
class ValidatorTest : public ServiceWithRasters {
 protected:
  void SetUp() override {
    // Must run first because it creates service_. A failed ASSERT in there only leaves the base
    // SetUp, but service_ may then be null, the cast gives null too, and the check on concrete_
    // stops the test.
    ServiceWithRasters::SetUp();
    concrete_ = std::dynamic_pointer_cast<ImageService>(service_);
    ASSERT_NE(concrete_, nullptr);
    ASSERT_TRUE(validator_.Init(concrete_)) << validator_.GetStatus().ToTextString();
  }
  std::shared_ptr<ImageService> concrete_;
  Validator validator_;
};

TEST_F(ValidatorTest, ACompleteServiceIsValidWithWarnings) {
  // Warnings do not change the result: 0 means valid even though the status holds messages.
  EXPECT_EQ(validator_.ValidateService(), 0) << validator_.GetStatus().ToTextString();
  EXPECT_TRUE(HasId(validator_.GetStatus(), 0x1E0E));
  EXPECT_TRUE(HasId(validator_.GetStatus(), 0x1E0D));
  EXPECT_FALSE(HasId(validator_.GetStatus(), 0x1E0F));
  EXPECT_EQ(validator_.ValidateService(true), 0);
  // The first call reported this ID, so its absence also shows that messages of an earlier run do
  // not linger in the status.
  EXPECT_FALSE(HasId(validator_.GetStatus(), 0x1E0D));
}

// The corrected name is written back to the service and reported, and the result stays 0. Blanks
// become underscores and backslashes become slashes, so 'roads 2008\north' turns into
// 'roads_2008/north'.
TEST_F(ValidatorTest, ServiceNameIsFixed) {
  service_->SetName("roads 2008\\north");
  EXPECT_EQ(validator_.ValidateService(true), 0);
  EXPECT_EQ(service_->Name(), "roads_2008/north");
  ASSERT_TRUE(HasId(validator_.GetStatus(), 0x1E0F));
  // The status may hold other warnings too, so the message is searched for and not expected at a
  // fixed position.
  bool found = false;
  for (const auto& item : validator_.GetStatus().Items()) {
    found = found || item.Message ==
                         "WARNING: Service name fixed from 'roads 2008\\north' to "
                         "'roads_2008/north'.";
  }
  EXPECT_TRUE(found);
}

TEST_F(ValidatorTest, ReadOnlyDefinitionIsRefusedFirst) {
  ASSERT_EQ(chmod(Posix(definitionPath_).c_str(), 0444), 0);
  EXPECT_EQ(validator_.ValidateService(), -1);
  // Exactly one message: the refusal ends the validation before other checks can add theirs.
  ASSERT_EQ(validator_.GetStatus().Items().size(), 1u);
  EXPECT_EQ(validator_.GetStatus().Items()[0].ID, 0x1E0A);
  EXPECT_EQ(validator_.GetStatus().Items()[0].Message,
            "Image Service Definition file '" + definitionPath_ + "' is read-only.");
  // Write permission is given back before the base TearDown closes the group layer.
  chmod(Posix(definitionPath_).c_str(), 0644);
}

TEST_F(ValidatorTest, MissingPrimaryFieldsAreAdded) {
  const std::string footprint = service_->FootprintFilePath();
  // The group layer is closed before its footprint table is replaced by one that has only the
  // RasterSrc field. The path was read beforehand, while the layer was still open.
  group_->Close();
  std::vector<Selv::Field> fields;
  SelvUtility::AddField(fields, "RasterSrc", Selv::FieldType::kString, 250, 0);
  ASSERT_TRUE(
      SelvUtility::CreateShapeFile(footprint, fields, Selv::CreateSpatialReference("EPSG:32633")));
  EXPECT_EQ(validator_.ValidateService(true), 0) << validator_.GetStatus().ToTextString();
  ASSERT_TRUE(HasId(validator_.GetStatus(), 0x1E11));
  std::string message;
  for (const auto& item : validator_.GetStatus().Items()) {
    if (item.ID == 0x1E11) message = item.Message;
  }
  // Searching backwards from position 0 can only match at the start, so this is a prefix test. It
  // fixes the first two names added but leaves the rest of the list open.
  EXPECT_EQ(message.rfind("WARNING: The following missing fields have been added to the service "
                          "table : 'RasterType, RasterID",
                          0),
            0u)
      << message;
  EXPECT_NE(message.find("StatusMsg"), std::string::npos);
}

TEST_F(ValidatorTest, OptionsChooseWhatIsValidated) {
  // Without options there is nothing to go by, so validation fails and does not fall back to
  // defaults.
  EXPECT_FALSE(validator_.Validate());
  EXPECT_EQ(validator_.GetStatus().Items().at(0).ID, 0x1E03);
  validator_.SetValidateOptions(
      "<ValidateOptions><ValidateRPDefs>false</ValidateRPDefs>"
      "<ValidateRasterSrc>false</ValidateRasterSrc>"
      "<CompileService>false</CompileService></ValidateOptions>");
  EXPECT_TRUE(validator_.Validate());
  EXPECT_EQ(validator_.GetProperty("DetailedValidation"), "");
  // The two raster elements are left out here, not set to false, and detailed validation comes on.
  // A missing element is therefore not the same as one that says false.
  validator_.SetValidateOptions(
      "<ValidateOptions><CompileService>false</CompileService>"
      "</ValidateOptions>");
  EXPECT_TRUE(validator_.Validate());
  EXPECT_EQ(validator_.GetProperty("DetailedValidation"), "True");
  // A document with another root makes the next run fail instead of letting it go on with the
  // options set before.
  validator_.SetValidateOptions("<Other/>");
  EXPECT_FALSE(validator_.Validate());
}

TEST_F(ValidatorTest, PolygonsAreRepairedOnlyWhenInvalid) {
  Selv::GeometryPtr square = Selv::CreatePolygon({{{0, 0}, {0, 10}, {10, 10}, {10, 0}, {0, 0}}});
  // Null together with an empty status means that the polygon was valid and nothing had to be
  // repaired.
  EXPECT_EQ(validator_.ValidatePolygon(square.get()), nullptr);
  EXPECT_TRUE(validator_.GetStatus().Items().empty());
  // The edges cross at (5, 5). The repair must keep both triangles, each 10 x 5 / 2 = 25, which
  // makes the 50 expected below.
  Selv::GeometryPtr bowTie = Selv::CreatePolygon({{{0, 0}, {10, 10}, {10, 0}, {0, 10}, {0, 0}}});
  Selv::GeometryPtr repaired = validator_.ValidatePolygon(bowTie.get());
  ASSERT_NE(repaired, nullptr);
  EXPECT_NEAR(Selv::Area(*repaired), 50, 1e-9);
}

TEST_F(ValidatorTest, PolygonsAreSnappedToTheToleranceOrReportedWhenNothingIsLeft) {
  // Sets up snapping to the tolerance, which needs the spatial reference of the service.
  ASSERT_TRUE(validator_.InitShapeValidator()) << validator_.GetStatus().ToTextString();
  // A vertex 0.4 mm from its neighbour (the tolerance is 1 mm in metres) falls together with it.
  Selv::GeometryPtr nearTwin = Selv::CreatePolygon(
      {{{500000, 4000000}, {500000, 4000010}, {500010, 4000010}, {500010, 4000000},
        {500010, 4000000.0004}}});
  Selv::GeometryPtr snapped = validator_.ValidatePolygon(nearTwin.get());
  ASSERT_NE(snapped, nullptr) << validator_.GetStatus().ToTextString();
  EXPECT_NEAR(Selv::Area(*snapped), 100, 1e-6);
  // Four corners and the repeated first point that closes the ring; the near twin is gone.
  EXPECT_EQ(snapped->PointCount(), 5);
  ASSERT_NE(snapped->SpatialReference(), nullptr);
  // A sliver thinner than the tolerance cannot be mended: no geometry, and the reason is given
  // so that the row is not counted as valid.
  Selv::GeometryPtr sliver = Selv::CreatePolygon(
      {{{500000, 4000000}, {500000, 4000000.0002}, {500010, 4000000.0002}, {500010, 4000000}}});
  // Null is also the answer when repair fails. Callers must look at the status to tell this from a
  // valid polygon: here it holds an error with a negative ID.
  EXPECT_EQ(validator_.ValidatePolygon(sliver.get()), nullptr);
  ASSERT_FALSE(validator_.GetStatus().Items().empty());
  EXPECT_LT(validator_.GetStatus().Items()[0].ID, 0);
  // Without a spatial reference the shape validator cannot be set up.
  ASSERT_TRUE(service_->SetServiceProperty("Definition/Srs/Prj", ""));
  // A new validator is needed because validator_ was set up while the service still had its
  // reference.
  Validator other;
  EXPECT_FALSE(other.Init(concrete_));
  EXPECT_FALSE(other.InitShapeValidator());
  EXPECT_TRUE(HasId(other.GetStatus(), 0x1E12));
  EXPECT_EQ(other.ValidatePolygon(sliver.get()), nullptr);
}

// Follows the dialog through its three results: 0 when cancelled, 1 when options were taken over,
// -1 on failure. The options it accepted then drive Validate, which compiles the service.
TEST_F(ValidatorTest, TheValidateDialogChoosesTheOptionsAndCompilingWritesTheCompiledService) {
  // Dialogs answering presets, none written yet: cancelled, the options stay.
  const std::string presets = UseDialogPresets();
  const std::string before = validator_.ValidateOptions();
  EXPECT_EQ(validator_.ShowValidateDialog(), 0);
  EXPECT_TRUE(HasId(validator_.GetStatus(), 0x7101));
  EXPECT_EQ(validator_.ValidateOptions(), before);
  // The same dialog now finds an answer. Both raster checks are off and compiling is on, so the
  // runs of Validate below depend on the compile step.
  QUARLO::Veldra::TestSupport::WriteText(
      presets + "/ValidateOptionsDialog.xml",
      "<ValidateOptions><ValidateRPDefs>false</ValidateRPDefs><ValidateRasterSrc>false"
      "</ValidateRasterSrc><CompileService>true</CompileService></ValidateOptions>");
  ASSERT_EQ(validator_.ShowValidateDialog(), 1) << validator_.GetStatus().ToTextString();
  EXPECT_NE(validator_.ValidateOptions().find("<CompileService>true</CompileService>"),
            std::string::npos);

  MakeTiff(dir_ + "/a.tif", 20, 10, {0, 0, 20, 10});
  std::vector<RasterEntry> entries{Generated(dir_ + "/a.tif")};
  ASSERT_EQ(service_->AddRaster(&entries), 1) << service_->GetStatus().ToTextString();
  // The compiled service goes to the default path beside the service folder.
  const std::string compiled = dir_ + "/Survey.VelxCDef";
  ASSERT_TRUE(validator_.Validate()) << validator_.GetStatus().ToTextString();
  EXPECT_TRUE(fs::is_regular_file(compiled));
  // A compile that cannot write is a failed validation with the compiler's reason.
  fs::remove(compiled);
  // A directory with content takes the output path, so no file can be written there and a plain
  // remove of the path fails as well.
  fs::create_directories(compiled + "/in-the-way");
  EXPECT_FALSE(validator_.Validate());
  EXPECT_TRUE(HasId(validator_.GetStatus(), 0x1C0C)) << validator_.GetStatus().ToTextString();

  // An answer with the wrong root counts as a failure, not as a cancelled dialog.
  QUARLO::Veldra::TestSupport::WriteText(presets + "/ValidateOptionsDialog.xml", "<Other/>");
  EXPECT_EQ(validator_.ShowValidateDialog(), -1);
  // Never given a service, so the dialog fails with an ID of its own.
  Validator unset;
  EXPECT_EQ(unset.ShowValidateDialog(), -1);
  EXPECT_TRUE(HasId(unset.GetStatus(), 0x1E02));
}

TEST_F(ValidatorTest, RasterDefinitionsAreRewrittenUnlessTheyUseVariables) {
  MakeTiff(dir_ + "/a.tif", 8, 8, {0, 0, 8, 8});
  RasterEntry entry = Generated(dir_ + "/a.tif");
  const std::string plain = dir_ + "/a.RPDef", withVariables = dir_ + "/v.RPDef";
  QUARLO::Veldra::TestSupport::WriteText(plain, entry.RPDefXml);
  RPDef::RPDefDocument document;
  ASSERT_TRUE(document.LoadXml(entry.RPDefXml));
  // The ${...} text makes this definition one with variables. It is otherwise the same as the
  // plain one, so only the variable can explain why it is left alone.
  document.SetGroupProperty(RPDef::GroupProperty::StatusMsg, "${Note}");
  ASSERT_TRUE(document.Save(withVariables));
  // Read back from the file, since the comparison must be with what Save wrote and not with the
  // generator's text.
  const std::string before = ReadText(withVariables);
  validator_.SetProperty("FixPixelType", "true");
  EXPECT_EQ(validator_.ValidateRaster(plain), 0) << validator_.GetStatus().ToTextString();
  // The plain definition now carries its cleaned footprint.
  RPDef::RPDefDocument rewritten;
  // Opening it shows that the rewritten file is still a readable definition, which a mere
  // difference in text would not.
  ASSERT_TRUE(rewritten.Open(plain));
  EXPECT_NE(ReadText(plain), entry.RPDefXml);
  EXPECT_EQ(validator_.ValidateRaster(withVariables), 0);
  EXPECT_EQ(ReadText(withVariables), before);
  EXPECT_EQ(validator_.ValidateRaster(dir_ + "/none.RPDef"), -1);
}

TEST_F(ValidatorTest, RasterValidationWritesEachRowsStatus) {
  MakeTiff(dir_ + "/a.tif", 20, 10, {0, 0, 20, 10});
  MakeTiff(dir_ + "/b.tif", 20, 10, {0, 0, 20, 10});
  std::vector<RasterEntry> entries{Generated(dir_ + "/a.tif"), Generated(dir_ + "/b.tif")};
  ASSERT_EQ(service_->AddRaster(&entries), 1) << service_->GetStatus().ToTextString();
  GeneralUtility::Status status;
  // Nothing chosen: nothing done.
  EXPECT_TRUE(RasterValidation::BuildImpl(*concrete_, validator_, "<Build/>", &status));
  EXPECT_TRUE(status.Items().empty());

  std::vector<Row> rows = ReadShapefile(home_ + "/Footprint.shp");
  ASSERT_EQ(rows.size(), 2u);
  // RasterSrc is relative to the service folder. Removing the file it names leaves the row in the
  // table with a definition that cannot be opened.
  ASSERT_TRUE(fs::remove(home_ + "/" + Posix(rows[1].values.at("RasterSrc"))));
  std::vector<std::string> texts;
  EXPECT_FALSE(RasterValidation::BuildImpl(
      *concrete_, validator_, "<Build><ValidateRPDefs>true</ValidateRPDefs></Build>", &status,
      [&](double, const std::string& text, const std::string&, int, const IStatus*) {
        texts.push_back(text);
        return true;
      }));
  // One bad row makes the whole build fail, yet the table is still written: the intact row gets 0
  // and the other its own code and message.
  EXPECT_TRUE(HasId(status, 0x2012));
  EXPECT_EQ(texts.back(), "Process failed.");
  // The rows are a copy made by the reader, so the table has to be read again after each build.
  rows = ReadShapefile(home_ + "/Footprint.shp");
  EXPECT_EQ(rows[0].values.at("StatusID"), "0");
  EXPECT_EQ(rows[1].values.at("StatusID"), "-1001");
  EXPECT_EQ(rows[1].values.at("StatusMsg"), "Raster source defined is invalid.");

  // Only the statistics: the polygons are checked, the definitions are not.
  EXPECT_TRUE(RasterValidation::BuildImpl(
      *concrete_, validator_, "<Build><ServiceStatistics>true</ServiceStatistics></Build>",
      &status));
  rows = ReadShapefile(home_ + "/Footprint.shp");
  // The definition is still missing, but this build looks only at the polygon, which is fine. A
  // row's status thus reflects the checks chosen last and replaces the earlier -1001.
  EXPECT_EQ(rows[1].values.at("StatusID"), "0");
}

}  // namespace
}  // namespace Editora
