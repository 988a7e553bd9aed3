/*
 * Pins down the wording of shared messages, the numbers behind status ids, the filling of
 * placeholders, the guard that turns exceptions into status items, and the progress event. Most
 * tests run a table of inputs and expected results through one call, so a new case is a new row.
 * Texts come from ResMan by key and are checked as raw patterns; FormatText is tried separately on
 * patterns written in the test. The guard test joins both sides, as it compares the message stored
 * in a Status with the text that ResMan returns.
 */
#include "servicemodel/editor_messages.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Editora {
namespace {

// Whole strings are compared, so a blank or a full stop counts. GetString hands back the pattern
// untouched: '{0}' and the printf-style '%0.3lf' marks must still be in the result, because
// filling them in is a later step.
TEST(EditorMessagesTest, SharedTextsAreExact) {
  const struct {
    const char* key;
    const char* text;
  } cases[] = {
      {"ServiceEditor.BoundaryNotFound",
       "Service Boundary layer not found. Please make sure that the service boundary is generated "
       "using the 'Build' option."},
      {"ServiceEditor.ClipSeamline.Warning", "WARNING:Could not clip the Raster  '{0}'."},
      {"ServiceEditor.ClippingProcessFailed", "Clipping process failed."},
      {"ServiceEditor.CreateDirFailed", "Failed to create the directory '{0}'"},
      {"ServiceEditor.CriticalFailure",
       "A critical failure occurred while performing this action..."},
      {"ServiceEditor.FailedToCreateJoin",
       "Failed to create join of seamline layer with footprint layer."},
      {"ServiceEditor.FileNotFound", "The file specified does not exist. Please check: '{0}'."},
      {"ServiceEditor.FootprintNotFound",
       "Footprint layer not found. Please make sure that layer is valid."},
      {"ServiceEditor.InternalError",
       "A internal failure occurred while performing this action..."},
      {"ServiceEditor.InvalidFootprintFeatureClass",
       "Could not retrieve feature class from the footprint layer."},
      {"ServiceEditor.InvalidGeometry", "The geometry is null."},
      {"ServiceEditor.NoFeatureSelected",
       "No records selected. Please make sure that some records are selected in the footprint "
       "layer."},
      {"ServiceEditor.PrimaryFieldsNotFound",
       "The following primary fields which are required are missing: '{0}'."},
      {"ServiceEditor.SeamlineNotFound",
       "Seamline layer not found. Please make sure that layer is valid."},
      {"ServiceEditor.ShapeNotCreated", "Could not create shapefile. '{0}'"},
      {"ServiceEditor.UnknownFailure",
       "An unknown critical failure occured while performing this action..."},
      {"ServiceEditor.XadefNotFound.Details",
       "The Service Editor definition file does not exist. Please check if the all the components "
       "are installed correctly."},
      {"ServiceEditor.XmlNotValid", "The given XML '{0}' is not valid."},
      {"ServiceBuilder.VelxCmdFailed", "Unable to run VelxCommand.exe to generate derived images."},
      {"ServiceBuilder.CompileServiceFailure", "The compiling service process was unsuccessful."},
      {"ServiceBuilder.DerivoFailure.Log", "The service optimization process was unsuccessful."},
      {"ServiceBuilder.EmptyDIList", "No rasters got selected for generating the derived images."},
      {"ServiceBuilder.ComputeCellSizeTime.Log", "Time taken for computing pixel sizes: {0:F1} s"},
      {"ServiceBuilder.ComputeViewpointShift.Log",
       "Time taken for computing default average image spacing: {0:F1} s"},
      {"ImageService.Build.Log",
       "SummaryBuild|%lu|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf|%0.3lf"},
      {"ImageService.Compile.Log", "SummaryCompile|%s|%0.3lf"},
      {"ServiceEditorCmdHandler.SearchRastersSummary.Log", "SummarySearchRasters|{0}|{1:F1} s"},
      {"ServiceEditorUtility.StopEditFailed", "Could not save the edits performed on the layer."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ResMan::GetString(c.key), c.text) << c.key;
  }
}

// The group counts add up to 207, the total checked first, and no prefix is the start of another.
// So a key outside the listed groups breaks the sum, and adding a key means raising both its
// group's count and the total.
TEST(EditorMessagesTest, TableHoldsEveryKeyOnceAndOpensOnce) {
  const std::vector<std::string> keys = ResMan::Keys();
  EXPECT_EQ(keys.size(), 207u);
  const struct {
    const char* prefix;
    // The full stop at the end of a prefix matters: without it "ServiceEditor" would also count
    // the "ServiceEditorUtility." and "ServiceEditorWorkspace." keys.
    size_t count;
  } groups[] = {{"SelvUtility.", 9},
                {"ClientTester.", 13},
                {"ImageService.", 36},
                {"Mosaic.", 1},
                {"MosaicManager.", 1},
                {"Optimizer.", 22},
                {"RasterEditor.", 5},
                {"ServiceBuilder.", 42},
                {"ServiceEditor.", 23},
                {"ServiceEditorCmdHandler.", 21},
                {"ServiceEditorUtility.", 7},
                {"ServiceEditorWorkspace.", 3},
                {"Validator.", 24}};
  for (const auto& g : groups) {
    size_t n = 0;
    for (const auto& key : keys) {
      // Searching backwards from position 0 can match only at the start of the key, which makes
      // this a prefix test.
      if (key.rfind(g.prefix, 0) == 0) ++n;
    }
    EXPECT_EQ(n, g.count) << g.prefix;
  }
  for (const auto& key : keys) EXPECT_FALSE(ResMan::GetString(key).empty()) << key;
  // An unknown key gives an empty text and no exception. As the loop above shows that no listed
  // key has an empty text, an empty result means that the key is unknown.
  EXPECT_EQ(ResMan::GetString("No.Such.Key"), "");
  (void)ResMan::GetString("ServiceEditor.Title");
  // Checked last on purpose: by now Keys and more than 200 lookups have run, and the count must
  // still be 1.
  EXPECT_EQ(ResMan::OpenCount(), 1);
}

// The numbers are written out because callers may compare or log them. Ids of one class share
// their upper digits, as in 0x2016, 0x2017 and 0x2018, and the Undefined entries listed here end
// in FF: 0x1CFF, 0x20FF, 0x8AFF.
TEST(EditorMessagesTest, StatusIdBlocks) {
  const struct {
    uint32_t value;
    uint32_t expected;
  } cases[] = {
      {ImageServiceIds::NotInitialzed, 0x1C01},
      {ImageServiceIds::ProjectToGeoCoordFailed, 0x1C23},
      {ImageServiceIds::Undefined, 0x1CFF},
      {ValidatorIds::ShapeValidatorInitFailed, 0x1E12},
      {RasterEditorIds::ReimportFailed, 0x1D0B},
      {OptimizerIds::NoDerivedRasterCreated, 0x1F19},
      {ServiceBuilderIds::VelxCmdFailed, 0x2016},
      {ServiceBuilderIds::EmptyDIList, 0x2017},
      {ServiceBuilderIds::CompileServiceFailed, 0x2018},
      {ServiceBuilderIds::Undefined, 0x20FF},
      {MosaicManagerIds::FailedToCreateJoin, 0x980F},
      {ServiceEditorWorkspaceIds::InvalidNumericDelimiter, 0x1B11},
      {SelvUtilityIds::NoJoinsPerformed, 0x5209},
      {ServiceEditorUtilityIds::BoundaryNotFound, 0xA606},
      {GridGeneratorIds::Undefined, 0x8AFF},
      {ServiceEditorCmdHandlerIds::DIDefNotSpecified, 0x9209},
      {DefaultVelxDefGroupLayerIds::FileNotFound, 0x9702},
      {ClientTesterIds::NoAoiFile, 0x1},
      {ClientTesterIds::FatalError, 0xFF},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected);
}

// F1 rounds to one decimal (2.26 becomes 2.3), F3 pads to three, and 000 pads an integer with
// leading zeros (5 becomes 005). Doubled braces stand for literal ones, so "{{0}} {1}" prints {0}
// and then the argument with index 1. The last two rows show that arguments are picked by index
// and may be of mixed types.
TEST(EditorMessagesTest, CompositeFormat) {
  const struct {
    const char* pattern;
    std::vector<MessageArg> args;
    const char* expected;
  } cases[] = {
      {"Failed to create the directory '{0}'",
       {std::string("C:\\a")},
       "Failed to create the directory 'C:\\a'"},
      {"Time: {0:F1} s", {2.26}, "Time: 2.3 s"},
      {"{0:F3}|{1}", {1.0, int64_t{7}}, "1.000|7"},
      {"{0:000}", {int64_t{5}}, "005"},
      {"{{0}} {1}", {std::string("x")}, "{0} {1}"},
      {"{0} {1} found.", {int64_t{3}, std::string("derived tiles")}, "3 derived tiles found."},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatText(c.pattern, c.args), c.expected) << c.pattern;
}

// An exception does not leave RunGuarded: it becomes one status item and the caller gets the
// failure value it passed in. A std::exception gives the CriticalFailure text with what() as
// details; anything else thrown gives the UnknownFailure text with no details.
TEST(EditorMessagesTest, CatchAllAppendsOneItemWithClassId) {
  QUARLO::Veldra::GeneralUtility::Status status;
  // Sets the default source too, which the second guarded call below relies on.
  status.Clear("Editora.ServiceBuilder.Build");
  // The failure value is true here, so the check cannot pass by way of a default false.
  const bool r =
      RunGuarded<bool>(&status, ServiceBuilderIds::Undefined, "Editora.ServiceBuilder.Build", true,
                       []() -> bool { throw std::runtime_error("disk gone"); });
  EXPECT_TRUE(r);  // the failure value given
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Items()[0].ID, 0x20FF);
  EXPECT_EQ(status.Items()[0].Message, ResMan::GetString("ServiceEditor.CriticalFailure"));
  EXPECT_EQ(status.Items()[0].Details, "disk gone");

  // An int is thrown to reach the branch for things not derived from std::exception. The same
  // status is used again, so the new item must come second and leave the first in place; the empty
  // source falls back to the one given to Clear.
  const int other = RunGuarded<int>(&status, 0x1CFF, "", -1, []() -> int { throw 42; });
  EXPECT_EQ(other, -1);
  ASSERT_EQ(status.Items().size(), 2u);
  EXPECT_EQ(status.Items()[1].ID, 0x1CFF);
  EXPECT_EQ(status.Items()[1].Message, ResMan::GetString("ServiceEditor.UnknownFailure"));
  EXPECT_EQ(status.Items()[1].Source, "Editora.ServiceBuilder.Build");  // default source
  EXPECT_EQ(status.Items()[1].Details, "");
}

// Handlers receive the raiser's own object by reference. The stored addresses prove that no copy
// is made between two raises, and the stored values prove that each raise shows the value set just
// before it.
TEST(EditorMessagesTest, ProgressEventDeliversTheSameArgumentObject) {
  ProgressEvent<ProcessProgressEventArgs> event;
  std::vector<const ProcessProgressEventArgs*> seen;
  std::vector<double> values;
  const int cookie = event.Add([&](void*, ProcessProgressEventArgs& args) {
    seen.push_back(&args);
    // The value is copied out during the call, since the object behind the pointer holds 50 after
    // the second raise.
    values.push_back(args.ProgressValue);
  });
  ProcessProgressEventArgs args;
  for (double v : {10.0, 50.0}) {
    args.ProgressValue = v;
    event.Raise(nullptr, args);
  }
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], seen[1]);
  EXPECT_EQ(values, (std::vector<double>{10.0, 50.0}));
  // Add's return value is the handle for removal. The raise that follows must reach no handler, so
  // the count stays at 2.
  EXPECT_TRUE(event.Remove(cookie));
  event.Raise(nullptr, args);
  EXPECT_EQ(seen.size(), 2u);
}

}  // namespace
}  // namespace Editora
