/*
 * Checks the size chosen for a histogram request and the storing of its bands in a service
 * definition. The size test runs over a table of envelopes and needs no service, whereas the band
 * tests work on a service that their fixture creates in a private folder and opens through a
 * workspace. One of them reads the bands back from the definition file on disk, the other compares
 * the definition text held by the service before and after failed calls.
 */
#include "editor/service_histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <pugixml.hpp>

#include "editor/service_editor_workspace.h"
#include "editor/tests/editor_home.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "platform/registry/registry.h"
#include "servicemodel/image_service.h"
#include "tests/support/environment.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace Reg = QUARLO::Veldra::Platform::Registry;
namespace Selv = QUARLO::Veldra::Selv;

TEST(ServiceHistogramTest, RequestSizeFollowsTheEnvelopeShape) {
  const struct {
    double xMin, yMin, xMax, yMax;
    // Columns are the square root of a million times width over height, and rows follow from the
    // shape: 2000 x 1000 gives sqrt(2000000) = 1414 columns and 707 rows. An envelope without
    // width or height gives 0 x 0.
    int32_t columns, rows;
  } cases[] = {
      {0, 0, 500, 500, 1000, 1000},
      {0, 0, 2000, 1000, 1414, 707},
      {100, 200, 100.5, 201, 707, 1414},
      {0, 0, 0, 100, 0, 0},
      {0, 0, 100, 0, 0, 0},
  };
  for (const auto& c : cases) {
    const HistogramRequestSize s = ServiceHistogram::RequestSize(c.xMin, c.yMin, c.xMax, c.yMax);
    EXPECT_EQ(s.columns, c.columns) << c.xMax;
    EXPECT_EQ(s.rows, c.rows) << c.xMax;
    // Independent check: about a million pixels, in the envelope's shape.
    if (s.columns > 0) {
      const double w = c.xMax - c.xMin, h = c.yMax - c.yMin;
      // Whole pixels cannot hit the million exactly, so the tolerance grows with the column count:
      // 1414 x 707 = 999698 is 302 short, where about 2830 is allowed.
      EXPECT_NEAR(static_cast<double>(s.columns) * s.rows, 1e6, 2.0 * std::sqrt(1e6 * w / h) + 2);
    }
  }
}

// Keeps a three-band service open whose definition file lies at path_. Members are built in order
// and destroyed in reverse, so dir_ can take its value from system_, and system_ outlives the
// workspace and the service.
class StoreBandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QUARLO::Veldra::TestSupport::UsePrivateRuntimeFolder();
    Testing::InstallEditorHome(system_);
    workspace_ = ServiceEditorWorkspace::Create();
    const std::string prj = Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:32633"));
    std::string path;
    ASSERT_TRUE(workspace_->CreateService(
        "<Root><NewServiceParameters><FilePath>" + dir_ +
            "/Survey</FilePath><Name>Survey</Name><Srs><Prj>" + prj +
            "</Prj></Srs><NBands>3</NBands><BitDepth>8</BitDepth><PixelType>U8</PixelType>"
            "<ColorSpace>RGB</ColorSpace></NewServiceParameters></Root>",
        path));
    path_ = dir_ + "/Survey.VelxDef/ImageService.VelxDef";
    service_ = std::dynamic_pointer_cast<ImageService>(workspace_->OpenService(path_));
    ASSERT_NE(service_, nullptr) << workspace_->GetStatus().ToTextString();
  }
  void TearDown() override {
    // The service goes first, so that the fixture holds no reference to it when the workspace that
    // opened it is closed.
    service_.reset();
    workspace_->Close();
    workspace_.reset();
  }
  QUARLO::Veldra::TestSupport::PrivateSystem system_{"veldra-edhist"};
  const std::string dir_ = system_.path();
  std::string path_;
  std::shared_ptr<ServiceEditorWorkspace> workspace_;
  std::shared_ptr<ImageService> service_;
};

TEST_F(StoreBandsTest, BandsAreStoredAndReplacedInTheSavedDefinition) {
  QUARLO::Veldra::GeneralUtility::Status status;
  // The second pass stores over the bands of the first. One Bands node with two Band children must
  // remain, with 9 as the first count, which shows that storing replaces and does not append.
  for (const char* value : {"7", "9"}) {
    const std::string histogram = std::string("<Histogram><Bands><Band><Min>0</Min><Count>") +
                                  value +
                                  "</Count></Band><Band><Min>1</Min></Band></Bands>"
                                  "</Histogram>";
    ASSERT_TRUE(ServiceHistogram::StoreBands(*service_, histogram, &status))
        << status.ToTextString();
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file(path_.c_str()));
    const auto bands =
        saved.select_nodes("//Veldra/ImageServiceDefinition/ServiceProperties/Bands");
    ASSERT_EQ(bands.size(), 1u);
    ASSERT_EQ(bands.first().node().select_nodes("Band").size(), 2u);
    EXPECT_STREQ(bands.first().node().child("Band").child_value("Count"), value);
  }
}

TEST_F(StoreBandsTest, UnusableHistogramsFailWithoutChangingTheDefinition) {
  const std::string before = service_->GetServiceDefinition().value_or("");
  // Empty text, blanks, an unclosed element and well-formed XML without bands must all end in the
  // same message. The status is new in each pass, so the count of one is exact.
  for (const char* histogram : {"", "  ", "<Histogram><Bands>", "<Histogram/>"}) {
    QUARLO::Veldra::GeneralUtility::Status status;
    EXPECT_FALSE(ServiceHistogram::StoreBands(*service_, histogram, &status)) << histogram;
    ASSERT_EQ(status.Items().size(), 1u) << histogram;
    EXPECT_EQ(status.Items()[0].ID, 0x20FF);
    EXPECT_EQ(status.Items()[0].Message,
              "Generating histogram for this service is not successful.");
  }
  // Compared after the loop, so a change made by any of the four attempts would show here.
  EXPECT_EQ(service_->GetServiceDefinition().value_or(""), before);
}

}  // namespace
}  // namespace Editora
