// Tests of the image service model, the service editor workspace and the service group layer:
// services created in private folders, changed, saved, reopened and compared.
#include "servicemodel/image_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>

#include "editor/service_editor_workspace.h"
#include "editor/tests/editor_home.h"
#include "outside/ambrel/reporter.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "platform/pipe/pipe.h"
#include "platform/registry/registry.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_group_layer.h"
#include "tests/support/environment.h"
#include "tests/support/reporting/collected_lines.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace Selv = QUARLO::Veldra::Selv;
namespace Reg = QUARLO::Veldra::Platform::Registry;

using QUARLO::Veldra::TestSupport::ReadText;
using QUARLO::Veldra::TestSupport::WriteText;

// Looks through the whole status, for checks where the position of the item does not matter.
bool HasId(IStatus& status, int64_t id) {
  for (const auto& item : status.Items()) {
    if (item.ID == id) return true;
  }
  return false;
}

// The text form of the reference, as the Prj element of the parameters and the definition takes
// it.
std::string Utm33() {
  return Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:32633"));
}

// The arguments are put into the XML unescaped, so they must not contain "&" or "<". An empty
// argument gives an empty element, which the failure cases use; bands, depth, pixel type and
// colour space are fixed and read back by the first test.
std::string Parameters(const std::string& filePath, const std::string& name,
                       const std::string& prj) {
  return "<Root><NewServiceParameters><FilePath>" + filePath + "</FilePath><Name>" + name +
         "</Name><Srs><Prj>" + prj +
         "</Prj></Srs><NBands>3</NBands><BitDepth>8</BitDepth><PixelType>U8</PixelType>"
         "<ColorSpace>RGB</ColorSpace></NewServiceParameters></Root>";
}

// One private pipe folder for the whole run (the pipe layer settles its folder once per process).
[[maybe_unused]] const std::string& kRuntimeFolder =
    QUARLO::Veldra::TestSupport::UsePrivateRuntimeFolder();

// The path with "/" written as "\".
std::string Unified(std::string path) {
  // The services join paths with "\" while the tests write "/", so both sides of a comparison pass
  // through here before they are compared as text.
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Gives each test a private system with an installed editor Home and a fresh workspace. Services
// are made in `dir_` through the workspace and usually opened again from the path that NewService
// returns.
class ImageServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The templates have to be in Home before a service is created or opened, because
    // ImageService::Init fails when one of its two is absent.
    Testing::InstallEditorHome(system_);
    workspace_ = ServiceEditorWorkspace::Create();
  }

  // The workspace goes before the private system whose folders its services use.
  void TearDown() override { workspace_.reset(); }

  // A new service in dir_/name; its definition file.
  std::string NewService(const std::string& name, const std::string& serviceName = "Survey") {
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. On failure
    // the test goes on with the path as CreateService left it.
    std::string path;
    EXPECT_TRUE(
        workspace_->CreateService(Parameters(dir_ + "/" + name, serviceName, Utm33()), path))
        << workspace_->GetStatus().ToTextString();
    return path;
  }

  // Declared first because `dir_` reads its path, and so also destroyed after the members below.
  QUARLO::Veldra::TestSupport::PrivateSystem system_{"veldra-edmodel"};
  const std::string dir_ = system_.path();
  std::shared_ptr<ServiceEditorWorkspace> workspace_;
};

TEST_F(ImageServiceTest, CreatedServiceHasItsFolderFilesAndProperties) {
  const std::string path = NewService("Survey");
  // The definition file is joined to the folder with a backslash, yet the same file is found
  // through "/" on the next line. ".VelxDef" was added to the folder name given.
  EXPECT_EQ(path, dir_ + "/Survey.VelxDef\\ImageService.VelxDef");
  ASSERT_TRUE(fs::is_regular_file(dir_ + "/Survey.VelxDef/ImageService.VelxDef"));
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/Survey.VelxDef/Footprint.shp"));
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/Survey.VelxDef/Footprint.dbf"));
  EXPECT_TRUE(fs::is_directory(dir_ + "/Survey.VelxDef/Scripts"));

  std::shared_ptr<IImageService> service = workspace_->OpenService(path);
  ASSERT_NE(service, nullptr) << workspace_->GetStatus().ToTextString();
  EXPECT_EQ(service->Name(), "Survey");
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceDefnNBands), "3");
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceBitDepth), "8");
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServicePixelType), "U8");
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceColorSpace), "RGB");
  // The key, date and time differ from run to run, so just their lengths are compared.
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceKey).size(), 36u);
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::CreationDate).size(), 8u);
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::CreationTime).size(), 6u);
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::LastUpdate),
            service->GetServiceProperty(ServiceProperty::CreationDate));
  EXPECT_FALSE(service->GetServiceProperty(ServiceProperty::ServiceSrs).empty());
  // The parameters name one reference, and a new service starts with it for its clients too.
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ClientSrs),
            service->GetServiceProperty(ServiceProperty::ServiceSrs));
  EXPECT_EQ(service->HomeFolderName(), "Survey");
  // The home folder name has lost its extension, and the compiled file lies beside the service
  // folder, not in it: "Survey.VelxDef" leads to "Survey.VelxCDef".
  EXPECT_EQ(service->CompiledServiceFilePath(), dir_ + "/Survey.VelxCDef");
  EXPECT_EQ(service->RasterSourceFieldName(), "RasterSrc");
  EXPECT_EQ(service->GetServiceWorkspace(), workspace_);
  // A new service has no seamline or boundary file, which shows as an empty path and not as a path
  // to an absent file.
  EXPECT_EQ(service->SeamlineFilePath(), "");
  EXPECT_EQ(service->BoundaryFilePath(), "");
  EXPECT_NE(service->FootprintFilePath().find("Footprint.shp"), std::string::npos);
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/Survey.VelxDef/Footprint.prj"));
  EXPECT_NE(service->GenerateRasterParameters().find("AddRasterParameters"), std::string::npos);

  // The footprint shapefile carries the fields of the footprint table definition.
  std::shared_ptr<IServiceGroupLayer> none;
  Selv::FeatureLayerPtr layer =
      SelvUtility::OpenShapeFile(service->FootprintFilePath(), nullptr, &service->GetStatus());
  ASSERT_NE(layer, nullptr);
  for (const char* field : {"RasterSrc", "RasterType", "RasterID", "LoPS", "HiPS", "MinPS"}) {
    // FindField gives an index, so a value of 0 or more means that the field exists.
    EXPECT_GE(layer->FeatureClass()->FindField(field), 0) << field;
  }
  // Opening does not make the service current.
  EXPECT_EQ(workspace_->GetCurrentService(), nullptr);
  EXPECT_TRUE(workspace_->SetCurrentService(service));
  EXPECT_EQ(workspace_->GetCurrentService(), service);
}

TEST_F(ImageServiceTest, PropertiesSurviveSaveAndReopen) {
  const std::string path = NewService("Round");
  std::shared_ptr<IImageService> service = workspace_->OpenService(path);
  ASSERT_NE(service, nullptr);
  // The values are compared as text after the round trip, so they include a fraction, a negative
  // number, a list with ";" and trailing zeros that a conversion to a number would lose.
  const std::pair<const char*, const char*> values[] = {
      {ServiceProperty::ServiceDefBasePixelSize, "12.5"},
      {ServiceProperty::MosaicMethod, "Viewpoint"},
      {ServiceProperty::MaxRasterItemsSelected, "40"},
      {ServiceProperty::ServiceDefFeatherWidth, "2.25"},
      {ServiceProperty::DisplayRotationAngle, "-30"},
      {ServiceProperty::ClientIntAllowedMosaicMethod, "Center;Nadir"},
      {ServiceProperty::ServiceEnvelopeXMin, "100.000000000000"},
  };
  for (const auto& [key, value] : values) {
    EXPECT_TRUE(service->SetServiceProperty(key, value)) << key;
  }
  service->SetName("Renamed");
  ASSERT_TRUE(service->SaveServiceDefinition()) << service->GetStatus().ToTextString();
  // The whole definition is kept as text: reopening has to give the same XML, so loading a saved
  // definition must not alter it.
  const std::string saved = *service->GetServiceDefinition();

  std::shared_ptr<IImageService> reopened = workspace_->OpenService(path);
  ASSERT_NE(reopened, nullptr);
  for (const auto& [key, value] : values) EXPECT_EQ(reopened->GetServiceProperty(key), value);
  EXPECT_EQ(reopened->Name(), "Renamed");
  EXPECT_EQ(*reopened->GetServiceDefinition(), saved);
  // A key that is present is kept on reopening; a new one would make the service look like
  // another.
  EXPECT_EQ(reopened->GetServiceProperty(ServiceProperty::ServiceKey),
            service->GetServiceProperty(ServiceProperty::ServiceKey));
  // A path that the definition does not contain reads as empty text, not as an error.
  EXPECT_EQ(reopened->GetServiceProperty("Definition/NoSuchElement"), "");
}

TEST_F(ImageServiceTest, CreateServiceFolderNamesAndFailures) {
  // A folder name without extension gets ".VelxDef"; an empty name names the service after it.
  std::string path;
  ASSERT_TRUE(workspace_->CreateService(Parameters(dir_ + "/Plain", "", Utm33()), path));
  auto plain = workspace_->OpenService(path);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Name(), "Plain");
  EXPECT_TRUE(fs::is_directory(dir_ + "/Plain.VelxDef"));

  // A FilePath naming an existing file creates the service in that file's folder.
  WriteText(dir_ + "/Holder.VelxDef/readme.txt", "x");
  // The file named here lies in an existing folder, so no new folder is made and the definition
  // file is written next to readme.txt.
  ASSERT_TRUE(workspace_->CreateService(
      Parameters(dir_ + "/Holder.VelxDef/readme.txt", "H", Utm33()), path));
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/Holder.VelxDef/ImageService.VelxDef"));

  // Re-creating over an existing service replaces it (new key).
  const std::string key =
      workspace_->OpenService(path)->GetServiceProperty(ServiceProperty::ServiceKey);
  // This time the folder itself is named. It is the same service folder as before, so `path` leads
  // to the replaced definition in the comparison below.
  ASSERT_TRUE(workspace_->CreateService(Parameters(dir_ + "/Holder.VelxDef", "H", Utm33()), path));
  EXPECT_NE(workspace_->OpenService(path)->GetServiceProperty(ServiceProperty::ServiceKey), key);

  // `pathSet` tells how far CreateService got. An empty folder fails before there is a path to
  // return, while a missing reference is found after the path has been set.
  struct Case {
    std::string xml;
    int64_t id;
    std::string message;
    bool pathSet;
  };
  const Case cases[] = {
      {Parameters("", "X", Utm33()), 0x1B07, "The output folder defined for the service is empty.",
       false},
      {Parameters(dir_ + "/NoSrs", "X", ""), 0x1B06,
       "Spatial Reference System not defined for the service.", true},
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_FALSE(workspace_->CreateService(c.xml, out));
    ASSERT_TRUE(HasId(workspace_->GetStatus(), c.id)) << workspace_->GetStatus().ToTextString();
    // The texts are read from the last item, which is the reason for the refusal.
    EXPECT_EQ(workspace_->GetStatus().Items().back().Message, c.message);
    EXPECT_EQ(workspace_->GetStatus().Items().back().Source,
              "Editora.ServiceEditorWorkspace.CreateService");
    EXPECT_EQ(!out.empty(), c.pathSet);
  }
  // The status still belongs to the last case of the loop, the missing reference, so the order of
  // the cases matters here.
  EXPECT_EQ(workspace_->GetStatus().Items().back().Details,
            "Please use 'Service Properties' dialog to set the SRS of the service.");
  std::string out;
  // Parameters that are not XML fail with a report in the status; the test fixes no id for it.
  EXPECT_FALSE(workspace_->CreateService("<not xml", out));
  EXPECT_FALSE(workspace_->GetStatus().Items().empty());
}

TEST_F(ImageServiceTest, OpenFailuresCarryTheirIdsAndTexts) {
  EXPECT_EQ(workspace_->OpenService(dir_ + "/missing.VelxDef"), nullptr);
  ASSERT_EQ(workspace_->GetStatus().Items().size(), 1u);
  // The reference points into the workspace's status and is used only up to the next OpenService,
  // which replaces the items.
  const auto& item = workspace_->GetStatus().Items()[0];
  EXPECT_EQ(item.ID, 0x1B04);
  EXPECT_EQ(item.Message, "Failed to open the service.");
  EXPECT_EQ(item.Details,
            "The file specified does not exist. Please check: '" + dir_ + "/missing.VelxDef'.");

  WriteText(dir_ + "/bad.VelxDef", "<Veldra><unclosed>");
  EXPECT_EQ(workspace_->OpenService(dir_ + "/bad.VelxDef"), nullptr);
  ASSERT_FALSE(workspace_->GetStatus().Items().empty());
  // Item 0 is already the new failure, so OpenService drops the report of the previous call before
  // it starts.
  EXPECT_EQ(workspace_->GetStatus().Items()[0].ID, 0x1B05);
  // rfind with position 0 tests the beginning of the text; what follows the quote is left open.
  EXPECT_EQ(workspace_->GetStatus().Items()[0].Message.rfind("The given XML '", 0), 0u);

  // XML that is not a service definition is refused by the service.
  WriteText(dir_ + "/other.VelxDef", "<Other/>");
  EXPECT_EQ(workspace_->OpenService(dir_ + "/other.VelxDef"), nullptr);
}

TEST_F(ImageServiceTest, UninitialisedServiceRefusesGuardedOperations) {
  // Built directly and never given to Init, so it has no definition to work on.
  ImageService service;
  EXPECT_FALSE(service.IsInitDone());
  // No value means that the service could not answer. An initialised service returns empty text
  // for an unknown property, so the two cases stay apart.
  EXPECT_EQ(service.GetServicePropertyText(ServiceProperty::ServiceName), std::nullopt);
  EXPECT_EQ(service.GetServiceDefinition(), std::nullopt);
  EXPECT_FALSE(service.SetServiceProperty(ServiceProperty::ServiceName, "x"));
  ASSERT_EQ(service.GetStatus().Items().size(), 1u);
  EXPECT_EQ(service.GetStatus().Items()[0].ID, 0x1C01);
  EXPECT_EQ(service.GetStatus().Items()[0].Message,
            "Initialized the object before performing this operation.");
  EXPECT_EQ(service.GetStatus().Items()[0].Details,
            "A internal failure occurred while performing this action...");
  // The source ends with the name of the refused operation.
  EXPECT_EQ(service.GetStatus().Items()[0].Source, "Editora.ImageService.SetServiceProperty");
  EXPECT_FALSE(service.SaveServiceDefinition());
  // A definition cannot take the place of Init: even well-formed XML with the expected elements is
  // refused.
  EXPECT_FALSE(service.SetServiceDefinition("<Veldra><ImageServiceDefinition/></Veldra>"));
}

// Each pass takes away one template and leaves the other, so the details must name the right one
// of the two.
TEST_F(ImageServiceTest, InitNeedsBothTemplates) {
  struct Case {
    const char* removed;
    const char* details;
  };
  const Case cases[] = {
      {"VelxDef.XADef",
       "The ImageService definition file does not exist. Please check if the all the components "
       "are installed correctly."},
      {"ServiceEditor.XADef",
       "The Service Editor definition file does not exist. Please check if the all the "
       "components are installed correctly."},
  };
  for (const Case& c : cases) {
    // The same folder that InstallEditorHome filled during SetUp.
    const fs::path file = fs::path(dir_ + "/home/XADefs") / c.removed;
    // The text is kept so that the file can be put back at the end of the pass; otherwise the
    // second pass would run without both templates and could not tell them apart.
    const std::string saved = ReadText(file);
    fs::remove(file);
    ImageService service;
    EXPECT_FALSE(service.Init(workspace_));
    // A failed Init leaves the service uninitialised, so its guarded operations go on refusing.
    EXPECT_FALSE(service.IsInitDone());
    ASSERT_EQ(service.GetStatus().Items().size(), 1u);
    EXPECT_EQ(service.GetStatus().Items()[0].ID, 0x1C04);
    EXPECT_NE(service.GetStatus().Items()[0].Message.find(c.removed), std::string::npos);
    EXPECT_EQ(service.GetStatus().Items()[0].Details, c.details);
    WriteText(file.string(), saved);
  }
}

TEST_F(ImageServiceTest, ShapefilePathsOfTheDefinition) {
  const std::string path = NewService("Paths");
  // The cast gives null when the workspace returns nothing or another implementation, and the
  // assertion below catches both.
  auto service = std::dynamic_pointer_cast<ImageService>(workspace_->OpenService(path));
  ASSERT_NE(service, nullptr);
  const std::string home = service->HomeFolder();
  std::string xml = *service->GetServiceDefinition();

  // A relative table path resolves in the home folder and ends in ".shp".
  ASSERT_TRUE(service->SetServiceProperty(ServiceProperty::ServiceTable, "tables/Prints.dat"));
  // The changed definition is loaded again before the path is read. "tables/Prints.dat" then gives
  // "tables\Prints.shp" under the home folder: the extension is replaced, not appended.
  ASSERT_TRUE(service->SetServiceDefinition(*service->GetServiceDefinition()));
  EXPECT_EQ(Unified(service->FootprintFilePath()), Unified(home + "\\tables\\Prints.shp"));

  // A relative path that climbs out of the service folder is refused and nothing changes.
  const std::string before = *service->GetServiceDefinition();
  // Two steps up from the service folder lead out of it, whatever the file is called.
  ASSERT_TRUE(service->SetServiceProperty(ServiceProperty::SeamlineShapeSource,
                                          "..\\..\\elsewhere\\Seamline.shp"));
  EXPECT_FALSE(service->SetServiceDefinition(*service->GetServiceDefinition()));
  EXPECT_TRUE(HasId(service->GetStatus(), 0x1C05));
  // The footprint path still comes from the last definition that was accepted, so a refused one
  // leaves the paths as they were.
  EXPECT_EQ(Unified(service->FootprintFilePath()), Unified(home + "\\tables\\Prints.shp"));

  // Existing seamline and boundary files keep their paths and get a projection file.
  auto definition = service->Definition();
  // The climbing path has to be cleared first, or the next load would be refused for the same
  // reason as the last.
  definition->SetServiceProperty(ServiceProperty::SeamlineShapeSource, "");
  // The shapefile must exist before the definition is loaded, since a boundary that is absent
  // leaves the path empty, as the new service in the first test shows.
  ASSERT_TRUE(SelvUtility::CreateShapeFile(dir_ + "/Paths.VelxDef/Boundary.shp", {}, nullptr));
  ASSERT_TRUE(service->SetServiceDefinition(definition->GetXml()));
  EXPECT_EQ(service->SeamlineFilePath(), "");
  EXPECT_NE(service->BoundaryFilePath().find("Boundary.shp"), std::string::npos);
  (void)before;
  (void)xml;
}

// Adds a footprint row with a unit square at (x, y).
void AddRow(Selv::IFeatureClass* featureClass, const std::string& source, const std::string& type,
            const std::string& rasterId, double lops, double x) {
  // The square is 100 wide and 100 high with its lower left corner at (x, 0), so callers that step
  // x by 200 get shapes that do not touch. The caller flushes after the last row.
  Selv::FeaturePtr feature = featureClass->CreateFeature();
  ASSERT_TRUE(feature->SetValue(featureClass->FindField("RasterSrc"), source));
  ASSERT_TRUE(feature->SetValue(featureClass->FindField("RasterType"), type));
  ASSERT_TRUE(feature->SetValue(featureClass->FindField("RasterID"), rasterId));
  // LoPS is stored as a number, because GetBasePixelSize looks for the smallest one.
  ASSERT_TRUE(feature->SetValue(featureClass->FindField("LoPS"), lops));
  Selv::GeometryPtr square = Selv::CreatePolygon(
      {{{x, 0}, {x, 100}, {x + 100, 100}, {x + 100, 0}, {x, 0}}}, featureClass->SpatialReference());
  ASSERT_TRUE(feature->SetShape(*square));
  ASSERT_TRUE(feature->Store());
}

TEST_F(ImageServiceTest, GroupLayerServesTheServiceLayers) {
  const std::string path = NewService("Layers");
  auto group = CreateWorkspaceGroupLayer();
  // A failed AddService does not use up the group layer: the same object takes the real service
  // further down.
  EXPECT_FALSE(group->AddService(dir_ + "/none.VelxDef"));
  ASSERT_EQ(group->GetStatus().Items().size(), 1u);
  EXPECT_EQ(group->GetStatus().Items()[0].ID, 0x9702);
  EXPECT_EQ(group->GetStatus().Items()[0].Message,
            "The file specified does not exist. Please check: '" + dir_ + "/none.VelxDef'.");
  EXPECT_EQ(group->GetStatus().Items()[0].Source, "Editora.DefaultVelxDefGroupLayer.AddService");

  ASSERT_TRUE(group->AddService(path)) << group->GetStatus().ToTextString();
  std::shared_ptr<IImageService> service = group->ImageService();
  ASSERT_NE(service, nullptr);
  // AddService ties three objects together: the group holds the service, the service points back
  // to the group, and the group's workspace has made the service current, which OpenService alone
  // does not do.
  EXPECT_EQ(service->ServiceLayer(), group);
  EXPECT_EQ(WorkspaceOf(*group)->GetCurrentService(), service);
  ASSERT_NE(group->FootprintLayer(), nullptr);
  EXPECT_EQ(group->FootprintLayer()->Name(), "Footprint");
  // A new service has just its footprint layer; the others stay null until their shapefiles are
  // made.
  EXPECT_EQ(group->SeamlineLayer(), nullptr);
  EXPECT_EQ(group->BoundaryLayer(), nullptr);
  EXPECT_EQ(group->PreviewLayer(), nullptr);
  EXPECT_FALSE(group->RequiresReload());

  // A seamline layer created through the service appears in the group layer.
  auto model = std::dynamic_pointer_cast<ImageService>(service);
  // The layer is made through the service and not through the group, so the checks below show that
  // the service passes it on to the group without another AddService.
  Selv::FeatureLayerPtr seamlines = model->CreateSeamlineLayer();
  ASSERT_NE(seamlines, nullptr) << model->GetStatus().ToTextString();
  EXPECT_TRUE(fs::is_regular_file(dir_ + "/Layers.VelxDef/Seamline.shp"));
  EXPECT_GE(seamlines->FeatureClass()->FindField("FeatherW"), 0);
  ASSERT_NE(group->SeamlineLayer(), nullptr);
  EXPECT_EQ(group->SeamlineLayer()->Name(), "Seamline");

  // A boundary written from the definition's footprint GML becomes the boundary layer.
  ASSERT_TRUE(service->SetServiceProperty(
      ServiceProperty::ServiceBoundary,
      "<Footprint><gml:Polygon xmlns:gml=\"http://www.opengis.net/gml\"><gml:outerBoundaryIs>"
      "<gml:LinearRing><gml:coordinates>500000,5000000 500000,5010000 510000,5010000 "
      "510000,5000000 500000,5000000</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs>"
      "</gml:Polygon></Footprint>"));
  // The path is built with the service's own home folder and separator, so it can be compared
  // below without Unified.
  const std::string boundaryPath = model->HomeFolder() + "\\Boundary.shp";
  ASSERT_TRUE(service->SaveServiceBoundary(boundaryPath)) << service->GetStatus().ToTextString();
  EXPECT_EQ(service->BoundaryFilePath(), boundaryPath);
  ASSERT_NE(group->BoundaryLayer(), nullptr);
  EXPECT_EQ(group->BoundaryLayer()->Name(), "Boundary");

  // The envelopes come from the boundary: in the service's reference and in WGS 84.
  ASSERT_TRUE(service->SaveServiceEnvelope()) << service->GetStatus().ToTextString();
  // Coordinates are written with twelve decimals. The ring spans x 500000..510000 and y
  // 5000000..5010000, and its points carry no height, so the Z maximum is 0.
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceEnvelopeXMin),
            "500000.000000000000");
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceEnvelopeYMax),
            "5010000.000000000000");
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceEnvelopeZMax), "0.000000000000");
  const double lon =
      std::stod(service->GetServiceProperty(ServiceProperty::GeographicEnvelopeXMin));
  const double lat =
      std::stod(service->GetServiceProperty(ServiceProperty::GeographicEnvelopeYMin));
  // In UTM zone 33 an easting of 500000 lies on the central meridian, 15 degrees east, and a
  // northing of 5000000 m is a little over 45 degrees north. The tolerances allow for the curved
  // edges of the reprojected square.
  EXPECT_NEAR(lon, 15.0, 0.01);
  EXPECT_NEAR(lat, 45.14, 0.02);

  // Without a boundary there is nothing to write, which is reported.
  ASSERT_TRUE(service->SetServiceProperty(ServiceProperty::ServiceBoundary, ""));
  // Clearing the property does not touch the file already written: the call fails, and the
  // boundary path stays with Boundary.shp instead of moving to Other.shp.
  EXPECT_FALSE(service->SaveServiceBoundary(model->HomeFolder() + "\\Other.shp"));
  EXPECT_EQ(service->GetStatus().Items()[0].ID, 0x1C1C);
  EXPECT_EQ(service->BoundaryFilePath(), boundaryPath);

  EXPECT_TRUE(group->Close());
  // Close also separates the group from its workspace, so a caller that still needs the workspace
  // must fetch it before.
  EXPECT_EQ(WorkspaceOf(*group), nullptr);
}

TEST_F(ImageServiceTest, AGroupLayerWithoutWorkspaceReadsTheServiceAndRefusesEditorWork) {
  const std::string path = NewService("Bare");
  // Created directly and not through CreateWorkspaceGroupLayer, so no workspace stands behind it;
  // the service comes straight from its definition file.
  auto group = DefaultVelxDefGroupLayer::Create();
  ASSERT_TRUE(group->AddService(path)) << group->GetStatus().ToTextString();
  EXPECT_EQ(group->ServiceOwner(), nullptr);
  auto service = std::dynamic_pointer_cast<ImageService>(group->ImageService());
  ASSERT_NE(service, nullptr);
  // "Survey" is the default service name of NewService; "Bare" names the folder.
  EXPECT_EQ(service->Name(), "Survey");
  EXPECT_EQ(service->ServiceLayer(), group);
  ASSERT_NE(group->FootprintLayer(), nullptr);
  // Reading works without a workspace, so callers must expect null here even from a service that
  // has been loaded properly.
  EXPECT_EQ(service->GetServiceWorkspace(), nullptr);
  // What only the editor's workspace gives fails with a reason naming the operation.
  struct Case {
    const char* operation;
    std::function<bool()> fails;
  };
  const std::vector<Case> cases = {
      {"ShowServicePropertiesDialog", [&] { return service->ShowServicePropertiesDialog() == -1; }},
      {"ShowAddRasterDialog", [&] { return service->ShowAddRasterDialog({"/data/a.tif"}) == -1; }},
      {"UpdateWithMetadataTPDef", [&] { return !service->UpdateWithMetadataTPDef("Scanned"); }},
      {"OpenQvxImageService",
       [&] {
         // The output pointer has to stay null on failure, so that a caller cannot use a service
         // that was not opened.
         QUARLO::Veldra::ClientLib::IQvxImageService* opened = nullptr;
         return !service->OpenQvxImageService(&opened, "/data/a.tif", "") && opened == nullptr;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_TRUE(c.fails());
    EXPECT_NE(service->GetStatus().ToTextString().find(
                  std::string("no editor workspace for ") + c.operation),
              std::string::npos)
        << service->GetStatus().ToTextString();
  }
  EXPECT_TRUE(group->Close());
  // A closed group layer cannot be used again, even for a service that it has held before; a new
  // one has to be created.
  EXPECT_FALSE(group->AddService(path));
}

TEST_F(ImageServiceTest, RasterSourcesPixelSizesAndRemoval) {
  const std::string path = NewService("Rasters");
  auto group = CreateWorkspaceGroupLayer();
  ASSERT_TRUE(group->AddService(path)) << group->GetStatus().ToTextString();
  auto service = std::dynamic_pointer_cast<ImageService>(group->ImageService());
  const std::string home = service->HomeFolder();
  Selv::FeatureLayerPtr layer = group->FootprintLayer();
  // A borrowed pointer. `layer` stays in scope for the whole test and keeps the feature class in
  // use.
  Selv::IFeatureClass* prints = layer->FeatureClass().get();

  WriteText(dir_ + "/Rasters.VelxDef/RPDefs/one.RPDef", "<RPDef/>");
  WriteText(dir_ + "/Rasters.VelxDef/two.tif", "tif");
  WriteText(dir_ + "/outside.RPDef", "<RPDef/>");
  // The four rows differ in what removal may do with them: a definition inside the service, a
  // derived tile with a "|" part, a plain image inside the service, and a definition outside it
  // given by its full path.
  AddRow(prints, "RPDefs\\one.RPDef", "Scene", "R1", 0.504, 0);
  AddRow(prints, "a.tif|b", "DerivedTile", "R2", 2.0, 200);
  AddRow(prints, "two.tif", "Scene", "R3", 1.0, 400);
  AddRow(prints, dir_ + "/outside.RPDef", "Scene", "R4", 3.0, 600);
  // The new rows are written out before the search below and the service read them.
  prints->Flush();

  // Raster sources resolve in the home folder; derived tiles keep their "|" part.
  std::vector<std::string> sources;
  Selv::CursorPtr rows = prints->Search(nullptr);
  for (Selv::FeaturePtr f = rows->NextFeature(); f; f = rows->NextFeature()) {
    sources.push_back(service->GetRasterSourceFieldValue(f.get()));
  }
  ASSERT_EQ(sources.size(), 4u);
  EXPECT_EQ(Unified(sources[0]), Unified(home + "\\RPDefs\\one.RPDef"));
  EXPECT_EQ(Unified(sources[1]), Unified(home + "\\a.tif|b"));
  EXPECT_EQ(Unified(sources[2]), Unified(home + "\\two.tif"));
  // A null row gives empty text, so callers need no check of their own.
  EXPECT_EQ(service->GetRasterSourceFieldValue(nullptr), "");

  // Base pixel size: the absolute setting, or the smallest LoPS rounded to 2 decimals.
  ASSERT_TRUE(service->SetServiceProperty(ServiceProperty::ServiceDefBasePixelSize, "-12.5"));
  // The sign is dropped: -12.5 counts as a size of 12.5.
  EXPECT_DOUBLE_EQ(service->GetBasePixelSize(prints), 12.5);
  ASSERT_TRUE(service->SetServiceProperty(ServiceProperty::ServiceDefBasePixelSize, "0"));
  // A setting of 0 means that none is given, so the rows decide: the smallest of 0.504, 2, 1 and 3
  // is 0.504, which rounds to 0.50.
  EXPECT_DOUBLE_EQ(service->GetBasePixelSize(prints), 0.5);

  // Removal needs a selection.
  EXPECT_FALSE(service->RemoveRaster(true));
  EXPECT_EQ(service->GetStatus().Items()[0].ID, 0x1C15);
  EXPECT_EQ(service->GetStatus().Items()[0].Message,
            "No records selected. Please make sure that some records are selected in the "
            "footprint layer.");

  // Removing the first, third and fourth rows deletes only the service's own ".RPDef" file.
  ASSERT_TRUE(layer->SelectFeatures(nullptr));
  // A null filter has selected all four rows. The ids are copied before one is taken out, because
  // Remove changes the selection they come from.
  const std::vector<int64_t> oids = layer->Selection().Oids();
  ASSERT_EQ(oids.size(), 4u);
  // The derived tile is left out of the selection, so it is the row that must remain.
  layer->Selection().Remove(oids[1]);
  // Lower case on purpose: the view point flag checked below has to be set for this spelling too.
  ASSERT_TRUE(service->SetServiceProperty(ServiceProperty::MosaicMethod, "viewpoint"));
  ASSERT_TRUE(service->RemoveRaster(true)) << service->GetStatus().ToTextString();
  // one.RPDef lies in the service folder and goes. two.tif lies there as well but is an image, and
  // outside.RPDef is a definition of another folder, so both stay.
  EXPECT_FALSE(fs::exists(dir_ + "/Rasters.VelxDef/RPDefs/one.RPDef"));
  EXPECT_TRUE(fs::exists(dir_ + "/Rasters.VelxDef/two.tif"));
  EXPECT_TRUE(fs::exists(dir_ + "/outside.RPDef"));
  EXPECT_EQ(prints->FeatureCount(nullptr), 1);
  // The removed rows are no longer selected, so a later operation cannot work on ids that are
  // gone.
  EXPECT_EQ(layer->Selection().Count(), 0);
  // With rows gone, the cell size, the boundary and the view point shift are out of date, so their
  // flags are raised.
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceDefCompCellSize), "True");
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceDefDeriveBoundary), "True");
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceDefViewPointShift), "True");
  // The flags were saved.
  auto reopened = workspace_->OpenService(path);
  // The second service reads the file from disk, so the flag cannot come from the memory of the
  // first.
  EXPECT_EQ(reopened->GetServiceProperty(ServiceProperty::ServiceDefDeriveBoundary), "True");

  // This call needs no selection: the selection is empty by now and the last row goes all the
  // same.
  ASSERT_TRUE(service->RemoveAllRasters(false));
  EXPECT_EQ(prints->FeatureCount(nullptr), 0);
}

TEST_F(ImageServiceTest, DerivedImagesAreDeletedWithOrWithoutTheirFootprints) {
  const std::string path = NewService("Derived");
  auto group = CreateWorkspaceGroupLayer();
  ASSERT_TRUE(group->AddService(path)) << group->GetStatus().ToTextString();
  auto service = std::dynamic_pointer_cast<ImageService>(group->ImageService());
  Selv::FeatureLayerPtr layer = group->FootprintLayer();
  Selv::IFeatureClass* prints = layer->FeatureClass().get();
  // One definition names its primary raster, derived images in the derived images folder (one a
  // JPEG 2000 with its world file) and in the home folder, and a "derived" file elsewhere.
  const std::string derived = dir_ + "/Derived.DerivedImages/DR";
  // Side files stand next to their images here: a .DIInfo for each of d1 and d2, and the .j2w of
  // d2. They are not named in the definition, so the service has to find them from the image name.
  const std::string files[] = {dir_ + "/primary.tif",    derived + "/d1.tif",
                               derived + "/d1.DIInfo",   derived + "/d2.JP2",
                               derived + "/d2.DIInfo",   derived + "/d2.j2w",
                               dir_ + "/Derived.VelxDef/o1.tif", dir_ + "/elsewhere/d3.tif"};
  // The content does not matter, since the test looks just at which files exist afterwards.
  for (const std::string& file : files) WriteText(file, "x");
  auto raster = [](const std::string& source, const char* method) {
    return "<Raster><Source>" + source + "</Source><DerivationMethod>" + method +
           "</DerivationMethod></Raster>";
  };
  // The entries are chosen for their paths. "..\o1.tif" is relative to the RPDefs folder and so
  // means Derived.VelxDef/o1.tif. The last entry begins with the derived images folder but climbs
  // two levels to primary.tif, so a comparison of path beginnings would delete a primary raster.
  WriteText(dir_ + "/Derived.VelxDef/RPDefs/one.RPDef",
            "<RPDef><GroupProperties><Name>one</Name></GroupProperties><Rasters>" +
                raster(dir_ + "/primary.tif", "P") + raster(derived + "/d1.tif", "D") +
                raster(derived + "/d2.JP2", "DE") + raster("..\\o1.tif", "PE") +
                raster(dir_ + "/elsewhere/d3.tif", "D") +
                raster(derived + "/../../primary.tif", "D") + "</Rasters></RPDef>");
  AddRow(prints, "RPDefs\\one.RPDef", "Scene", "R1", 1.0, 0);
  // The second row names a definition that does not exist, and the calls below must succeed in
  // spite of it.
  AddRow(prints, "RPDefs\\none.RPDef", "Scene", "R2", 1.0, 200);
  prints->Flush();

  // Nothing selected: refused.
  EXPECT_FALSE(service->DeleteRasterDataset(true));
  EXPECT_EQ(service->GetStatus().Items()[0].ID, 0x1C15);
  ASSERT_TRUE(layer->SelectFeatures(nullptr));
  // Without deleting images only the build flags change.
  ASSERT_TRUE(service->SetServiceProperty(ServiceProperty::ServiceDefCompCellSize, "False"));
  ASSERT_TRUE(service->DeleteRasterDataset(false)) << service->GetStatus().ToTextString();
  for (const std::string& file : files) EXPECT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ServiceDefCompCellSize), "True");
  // The derived images of the service's folders go with their side files; the footprints stay.
  ASSERT_TRUE(service->DeleteRasterDataset(true)) << service->GetStatus().ToTextString();
  // DeleteRasterDataset takes the images away and leaves the rows; RemoveRaster at the end takes
  // the rows too.
  EXPECT_EQ(prints->FeatureCount(nullptr), 2);
  for (const std::string& file : files) {
    // Two files stay: the primary raster, although one entry calls it derived through the climbing
    // path, and d3.tif, which is marked as derived but lies outside the service's folders.
    const bool kept = file == dir_ + "/primary.tif" || file == dir_ + "/elsewhere/d3.tif";
    EXPECT_EQ(fs::exists(file), kept) << file;
  }
  // Removing the rasters with their definitions and images leaves no footprint.
  ASSERT_TRUE(service->RemoveRaster(true, true)) << service->GetStatus().ToTextString();
  EXPECT_EQ(prints->FeatureCount(nullptr), 0);
  EXPECT_FALSE(fs::exists(dir_ + "/Derived.VelxDef/RPDefs/one.RPDef"));
  // The primary raster outlives even the removal with definitions and images.
  EXPECT_TRUE(fs::exists(dir_ + "/primary.tif"));
  EXPECT_TRUE(group->Close());
}

TEST_F(ImageServiceTest, PropertiesAndAddRasterDialogsAnswerTheirPresets) {
  const std::string path = NewService("Dialogs");
  // A service shown without its layers has no footprint layer to show.
  auto bare = workspace_->OpenService(path);
  ASSERT_NE(bare, nullptr);
  // The dialogs answer -1 for a failure, 0 when cancelled and 1 when accepted; here the missing
  // footprint layer makes it a failure.
  EXPECT_EQ(bare->ShowServicePropertiesDialog(), -1);
  EXPECT_EQ(bare->GetStatus().Items().at(0).ID, 0x1C07);
  auto group = CreateWorkspaceGroupLayer();
  ASSERT_TRUE(group->AddService(path)) << group->GetStatus().ToTextString();
  auto service = group->ImageService();
  // Kept for the comparison after the cancelled dialogs, which must not leave the offered file in
  // the parameters.
  const std::string parameters = service->GenerateRasterParameters();

  // Dialogs answering presets, none written yet: both dialogs are cancelled and change nothing.
  const std::string presets = Testing::UseDialogPresets(system_);
  EXPECT_EQ(service->ShowServicePropertiesDialog(), 0);
  EXPECT_TRUE(HasId(service->GetStatus(), 0x7101));
  EXPECT_EQ(service->ShowAddRasterDialog({"/data/a.tif"}), 0);
  EXPECT_TRUE(HasId(service->GetStatus(), 0x7101));
  EXPECT_EQ(service->GenerateRasterParameters(), parameters);

  WriteText(presets + "/ServicePropertiesDialog.xml",
            "<ServicePropertiesDialog><Set Path=\"Definition/Name\">Renamed</Set>"
            "</ServicePropertiesDialog>");
  // Outside edit mode the properties are shown read-only.
  EXPECT_EQ(service->ShowServicePropertiesDialog(), 0);
  // The preset is already in place, but without edit mode its new name is not applied and the
  // dialog counts as cancelled.
  EXPECT_EQ(service->Name(), "Survey");
  service->SetEditMode(true);
  ASSERT_EQ(service->ShowServicePropertiesDialog(), 1) << service->GetStatus().ToTextString();
  EXPECT_EQ(service->Name(), "Renamed");
  // Accepting the dialog also saves: a service freshly opened from disk has the new name without a
  // call to SaveServiceDefinition.
  EXPECT_EQ(workspace_->OpenService(path)->Name(), "Renamed");

  WriteText(presets + "/AddRasterDialog.xml",
            "<AddDataParameters><Sources><Source>old.tif</Source></Sources>"
            "<Filter>*.tif</Filter></AddDataParameters>");
  // The files passed in replace the sources of the preset: both appear in the order given, and
  // old.tif is gone.
  ASSERT_EQ(service->ShowAddRasterDialog({"/data/a.tif", "/data/b"}), 1);
  EXPECT_NE(service->GenerateRasterParameters().find(
                "<Sources><Source>/data/a.tif</Source><Source>/data/b</Source></Sources>"),
            std::string::npos)
      << service->GenerateRasterParameters();
  EXPECT_EQ(service->GenerateRasterParameters().find("old.tif"), std::string::npos);
  WriteText(presets + "/AddRasterDialog.xml", "<AddDataParameters>");
  // A preset that is not well-formed is a failure with its own id, not a cancel, so a broken file
  // cannot pass for a user who said no.
  EXPECT_EQ(service->ShowAddRasterDialog({}), -1);
  EXPECT_TRUE(HasId(service->GetStatus(), 0x7102));
  EXPECT_TRUE(group->Close());
}

TEST_F(ImageServiceTest, WorkspaceSetUpAndCurrentService) {
  auto named = ServiceEditorWorkspace::Create();
  // The name has to be set before Init, which opens the pipe under it.
  named->SetPipeConnectionString("EditorLog");
  ASSERT_TRUE(named->Init());
  EXPECT_EQ(named->PipeConnectionString(), "EditorLog");
  EXPECT_TRUE(named->IsListening());
  EXPECT_EQ(named->Version(), std::nullopt);

  ASSERT_TRUE(workspace_->Init());
  // No name was set on this workspace, so Init took the process id as text.
  EXPECT_EQ(workspace_->PipeConnectionString(), std::to_string(getpid()));
  // A second Init does nothing.
  workspace_->SetPipeConnectionString("");
  EXPECT_TRUE(workspace_->Init());
  EXPECT_EQ(workspace_->PipeConnectionString(), "");

  // Only a service of this library becomes current.
  EXPECT_FALSE(workspace_->SetCurrentService(nullptr));
  EXPECT_EQ(workspace_->GetCurrentService(), nullptr);
  EXPECT_TRUE(named->Close());
  // Close ends the listening that Init began.
  EXPECT_FALSE(named->IsListening());
}

TEST_F(ImageServiceTest, LogPipeLinesReachTheGlobalReporter) {
  // Declared before the workspace so that it is destroyed after it and can still take lines that
  // arrive late.
  QUARLO::Veldra::TestSupport::GlobalReporterLines sink;
  auto workspace = ServiceEditorWorkspace::Create();
  workspace->SetPipeConnectionString("EditorRelay");
  ASSERT_TRUE(workspace->Init());
  ASSERT_TRUE(workspace->IsListening());
  QUARLO::Veldra::Platform::PipeConnection client;
  // The pipe's path is the fixed prefix followed by the connection string set above. The waiting
  // form of connect is used because the listener may not be ready at once; 0 means success.
  ASSERT_EQ(QUARLO::Veldra::Platform::ConnectPipeWaiting("\\\\.\\pipe\\EditorRelay", client, 20000),
            0u);
  ASSERT_EQ(client.Write(std::string("line from a child process")), 0u);
  // The line is passed on asynchronously after the write has returned, so the test waits for it
  // instead of looking once.
  EXPECT_TRUE(sink.WaitFor("line from a child process"));
  workspace->Close();
}

TEST_F(ImageServiceTest, LoadingNormalisesProjectionsAndKeysAndSavesThem) {
  const std::string path = NewService("Normal");
  auto service = std::dynamic_pointer_cast<ImageService>(workspace_->OpenService(path));
  ASSERT_NE(service, nullptr);
  // Definition gives a plain pointer to the document the service holds; the test changes it in
  // place and does not free it.
  VelxDefDocument* definition = service->Definition();
  definition->SetServiceProperty(ServiceProperty::ServiceSrs, "EPSG:4326");
  definition->SetServiceProperty(ServiceProperty::ClientSrs, "EPSG:32633");
  definition->SetServiceProperty(ServiceProperty::ServiceKey, "");
  // Loading the edited text is the step under test: it replaces both short codes by full
  // projection texts and gives the empty key a new value.
  ASSERT_TRUE(service->SetServiceDefinition(definition->GetXml()))
      << service->GetStatus().ToTextString();
  const std::string prj = service->GetServiceProperty(ServiceProperty::ServiceSrs);
  // EPSG:4326 is a geographic system, so its text begins with GEOGCS; EPSG:32633 is a projected
  // one and begins with PROJCS.
  EXPECT_EQ(prj.rfind("GEOGCS[", 0), 0u) << prj;
  EXPECT_EQ(service->GetServiceProperty(ServiceProperty::ClientSrs).rfind("PROJCS[", 0), 0u);
  const std::string key = service->GetServiceProperty(ServiceProperty::ServiceKey);
  EXPECT_EQ(key.size(), 36u);
  // The changes were saved with the definition.
  auto reopened = workspace_->OpenService(path);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->GetServiceProperty(ServiceProperty::ServiceSrs), prj);
  EXPECT_EQ(reopened->GetServiceProperty(ServiceProperty::ServiceKey), key);
}

TEST_F(ImageServiceTest, ServiceWithoutSpatialReference) {
  const std::string path = NewService("NoRef");
  auto service = workspace_->OpenService(path);
  ASSERT_NE(service, nullptr);
  // CreateService refuses parameters without a reference, so the service is made with one and
  // loses it afterwards, in memory.
  ASSERT_TRUE(service->SetServiceProperty(ServiceProperty::ServiceSrs, ""));
  // Null comes with an entry in the status, so a caller can show the reason. The texts match those
  // of CreateService for the same lack, but the id is the service's own.
  EXPECT_EQ(service->GetServiceSrs(), nullptr);
  ASSERT_EQ(service->GetStatus().Items().size(), 1u);
  EXPECT_EQ(service->GetStatus().Items()[0].ID, 0x1C0D);
  EXPECT_EQ(service->GetStatus().Items()[0].Message,
            "Spatial Reference System not defined for the service.");
  EXPECT_EQ(service->GetStatus().Items()[0].Details,
            "Please use 'Service Properties' dialog to set the SRS of the service.");
}

}  // namespace
}  // namespace Editora
