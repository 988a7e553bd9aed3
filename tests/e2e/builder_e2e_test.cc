// Whole-system test of the service builder's command road: a command script as the editor writes
// it, run by the real VelxCommand, makes a service from a folder of 250 small GeoTIFFs (adding
// them in sets of 100, with progress on the runner's progress pipe), builds it (pixel size
// ranges, boundary, output properties and the service histogram) and compiles it. Servora then
// serves the built service over RPC and Compila answers a GetImage request on the compiled
// service; the pixels come from the raster the area lies in.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "mosaic/tests/definition_builder.h"
#include "outside_raster/clientlib/client_interfaces.h"
#include "platform/com/runtime.h"
#include "platform/xml/document.h"
#include "tests/e2e/command_script.h"
#include "tests/e2e/system_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/gis/shapefile.h"
#include "tests/support/network.h"
#include "tests/support/reporting/collected_lines.h"
#include "tools/veldra-client/provider_client.h"

namespace QUARLO::Veldra::E2e {
namespace {

namespace fs = std::filesystem;
namespace Com = Platform::Com;
using Client::ImageLayout;
using Client::ProviderClient;
using Platform::Xml::EscapeXmlText;

constexpr char kProvider[] = "builder-provider";
// 250 rasters of 32 x 32 pixels of 10 m in a 25 x 10 grid, 240 m apart: each overlaps its
// neighbours by 80 m and has a 160 m square of its own.
constexpr int kRasters = 250;
constexpr int kColumns = 25;
constexpr double kX0 = 500000, kY0 = 4000000, kStep = 240, kCell = 10;

int ValueOf(int raster) { return 1 + raster; }

class BuilderE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    system_ = std::make_unique<TestSystem>();
    // This process (the pipes' listener, Compila) shares the system's registry and folders.
    system_->ExportEnvironment();
    std::string error;
    ASSERT_TRUE(MosaicTesting::InstallTemplates(system_->Path("home"), &error)) << error;
    data_ = system_->Path("data");
    fs::create_directories(data_ + "/rasters");
    for (int k = 0; k < kRasters; ++k) {
      char name[32];
      std::snprintf(name, sizeof name, "/rasters/r%03d.tif", k);
      ASSERT_TRUE(TestSupport::WriteGeoTiff(data_ + name,
                                            {.columns = 32,
                                             .rows = 32,
                                             .originX = kX0 + kStep * (k % kColumns),
                                             .originY = kY0 - kStep * (k / kColumns),
                                             .pixelSize = kCell,
                                             .srs = "EPSG:32633",
                                             .value = [k](int, int, int) { return ValueOf(k); }},
                                            &error))
          << error;
    }
  }
  void TearDown() override { system_.reset(); }

  // The centre square of raster k, shrunk by 10 m on each side.
  static void OwnSquare(int k, double* xMin, double* yMin, double* xMax, double* yMax) {
    const double left = kX0 + kStep * (k % kColumns), top = kY0 - kStep * (k / kColumns);
    *xMin = left + 90, *xMax = left + 230, *yMax = top - 90, *yMin = top - 230;
  }

  std::unique_ptr<TestSystem> system_;
  std::string data_;
};

TEST_F(BuilderE2e, ACommandScriptBuildsACompiledServiceThatServoraAndCompilaServe) {
  // The install step registers every module, so the script's handlers are found by ProgID.
  const TestSupport::ProgramResult install = TestSupport::RunProgram(
      TestSystem::Program("veldra-install"), {}, system_->Environment(), 60000);
  ASSERT_EQ(install.exitCode, 0) << install.errors;

  const std::string definition = data_ + "/Built.VelxDef/ImageService.VelxDef";
  const std::string compiled = data_ + "/Built.VelxCDef";
  const std::string parameters =
      "<NewServiceParameters><FilePath>" + data_ +
      "/Built</FilePath><Name>Built</Name><Srs><Prj>"
      "EPSG:32633</Prj></Srs><NBands>1</NBands><BitDepth>8</BitDepth><PixelType>U8</PixelType>"
      "<ColorSpace>Gray</ColorSpace></NewServiceParameters>";
  const std::string script = data_ + "/Build.VelxCmd";
  TestSupport::WriteText(
      script,
      CommandScript(
          EditorCommand(
              "NewImageServiceDefinition",
              "<NewServiceParameters>" + EscapeXmlText(parameters) + "</NewServiceParameters>") +
          EditorCommand("LoadImageServiceDefinition",
                        "<ImageServiceFile>" + definition + "</ImageServiceFile>") +
          // Areas of the whole service select every raster.
          EditorCommand(
              "EditService",
              "<Method>update</Method><XPath>/Veldra/ImageServiceDefinition</XPath><Xml>" +
                  EscapeXmlText("<Xml><Definition><MaxRasterItemsSelected>400"
                                "</MaxRasterItemsSelected></Definition></Xml>") +
                  "</Xml>") +
          EditorCommand("AddRaster",
                        "<RasterType>Raster</RasterType><AddDataParameters>"
                        "<AddDataParameters><Sources><Source>" +
                            data_ +
                            "/rasters</Source></Sources></AddDataParameters>"
                            "</AddDataParameters>") +
          EditorCommand(
              "BuildImageService",
              "<Build><ComputePixelSizeRanges>True</ComputePixelSizeRanges><DeriveBoundary>"
              "True</DeriveBoundary><OutputProperties>True</OutputProperties><ExtractMetaFields>"
              "False</ExtractMetaFields><DeriveImages>False</DeriveImages><CompileService>False"
              "</CompileService></Build>") +
          EditorCommand("CompileImageService",
                        "<CompiledServiceFile>" + compiled + "</CompiledServiceFile>")));

  const std::string pipe = "builder-e2e-" + std::to_string(getpid());
  TestSupport::PipeLines log(pipe), progress(pipe + ".Progress");
  ASSERT_TRUE(log.ok() && progress.ok());
  const TestSupport::ProgramResult run =
      TestSupport::RunProgram(TestSystem::Program("VelxCommand"),
                              {script, "--_PipeSinkActive_=true", "--_LogPipeName_=" + pipe,
                               "--_ProgressPipeName_=" + pipe + ".Progress", "--ExitOnError=True"},
                              system_->Environment(), 240000);
  ASSERT_EQ(run.exitCode, 0) << log.All() << run.errors;
  EXPECT_TRUE(log.WaitFor("Command 'CompileImageService' done."));
  EXPECT_EQ(log.Count("Generating Raster Process Definition files (Set "), 3);
  EXPECT_TRUE(log.Has("Build completed with 0 errors.")) << log.All();
  // The histogram step ran (no warning that it could not).
  EXPECT_FALSE(log.Has("Unable to generate histogram")) << log.All();
  // Adding rasters reported each set of 100 on the progress pipe.
  EXPECT_TRUE(progress.WaitFor("33.33")) << progress.All();
  EXPECT_TRUE(progress.Has("66.67")) << progress.All();

  // The definition: 250 footprints with pixel size ranges, a boundary, the histogram.
  const auto footprints = TestSupport::ReadShapefile(data_ + "/Built.VelxDef/Footprint.shp");
  ASSERT_EQ(footprints.size(), static_cast<size_t>(kRasters));
  for (const auto& row : footprints) EXPECT_GT(std::stod(row.values.at("MaxPS")), 0.0);
  EXPECT_EQ(TestSupport::ReadShapefile(data_ + "/Built.VelxDef/Boundary.shp").size(), 1u);
  pugi::xml_document built;
  ASSERT_TRUE(built.load_file(definition.c_str()));
  EXPECT_TRUE(built.select_node("//ServiceProperties/Bands/Band")) << log.All();
  ASSERT_TRUE(fs::exists(compiled));

  // Servora serves the built service: the pixels of a raster's own square are its own.
  int port = 0;
  std::string error;
  ASSERT_TRUE(
      system_->StartServing(kProvider, {{"built", "VelxDef://" + definition}}, &port, &error))
      << error;
  ASSERT_TRUE(WaitFor(
      [&] {
        ProviderClient client("127.0.0.1", std::to_string(port));
        int32_t state = -1;
        std::string ignored;
        return (client.GetRegistrationState(&state, &ignored) && state == 2) ||
               !system_->servora.Running();
      },
      60000));
  ASSERT_TRUE(WaitFor(
      [&] { return ReadText(system_->CentralState()).find("Name=\"built\"") != std::string::npos; },
      60000))
      << ReadText(system_->CentralState()) << ReadText(system_->Path("servora.err"));
  const int raster = 137;
  double xMin, yMin, xMax, yMax;
  OwnSquare(raster, &xMin, &yMin, &xMax, &yMax);
  const uint32_t side = static_cast<uint32_t>((xMax - xMin) / kCell);
  {
    ProviderClient client("127.0.0.1", std::to_string(port));
    const std::string info =
        "<Veldra><Client><SessionInfo><ApplicationName>e2e</ApplicationName><MachineName>"
        "localhost</MachineName><UserName>e2e</UserName></SessionInfo></Client></Veldra>";
    ImageLayout layout;
    std::vector<uint8_t> image;
    std::string notices;
    ASSERT_TRUE(
        client.OpenSession("built", info, &error) &&
        client.SetAoi(xMin, yMin, xMax, yMax, side, side, &error) &&
        client.ExtractAoi(&error, &notices) && client.GetStreamingProperties(&layout, &error) &&
        client.StreamImage(layout, 1u << 20, &image, &error) && client.DoneWithImage(&error))
        << error << notices;
    ASSERT_EQ(image.size(), static_cast<size_t>(side) * side);
    for (uint8_t value : image) ASSERT_EQ(value, ValueOf(raster));
  }

  // Compila opens the compiled service and answers a GetImage request through the writer.
  ASSERT_TRUE(Com::Succeeded(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED)));
  {
    Com::CLSID compiledClass{}, writerClass{};
    ASSERT_EQ(Com::CLSIDFromProgID(ClientLib::kCompiledImageServiceProgId, &compiledClass),
              Com::S_OK);
    ASSERT_EQ(Com::CLSIDFromProgID(ClientLib::kImageWriterProgId, &writerClass), Com::S_OK);
    Com::ComPtr<ClientLib::IQvxImageService> service;
    ASSERT_EQ(Com::CoCreateInstance(compiledClass, nullptr, Com::CLSCTX_INPROC_SERVER,
                                    ClientLib::IID_IQvxImageService, service.PutVoid()),
              Com::S_OK)
        << Com::CoLastErrorText();
    Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
    ASSERT_EQ(service->Init("VelxCDef://" + compiled, "", nullptr, &ok), Com::S_OK);
    Com::BSTR status;
    (void)service->get_Status(&status);
    ASSERT_TRUE(ok) << status;
    Com::ComPtr<ClientLib::IQvxImageWriter> writer;
    ASSERT_EQ(Com::CoCreateInstance(writerClass, nullptr, Com::CLSCTX_INPROC_SERVER,
                                    ClientLib::IID_IQvxImageWriter, writer.PutVoid()),
              Com::S_OK);
    ASSERT_EQ(writer->Init(service.Get(), &ok), Com::S_OK);
    ASSERT_TRUE(ok);
    const int other = 42;
    OwnSquare(other, &xMin, &yMin, &xMax, &yMax);
    const std::string output = system_->Path("tmp/compiled.tif");
    char request[512];
    std::snprintf(request, sizeof request,
                  "<Veldra><Client><GetImage><Left>%.3f</Left><Bottom>%.3f</Bottom><Right>%.3f"
                  "</Right><Top>%.3f</Top><Cols>%u</Cols><Rows>%u</Rows><FileName>%s</FileName>"
                  "<Format>TIFF</Format></GetImage></Client></Veldra>",
                  xMin, yMin, xMax, yMax, side, side, output.c_str());
    ASSERT_EQ(writer->Save(request, &ok), Com::S_OK);
    (void)writer->get_Status(&status);
    ASSERT_TRUE(ok) << status;
    int columns = 0, rows = 0;
    const std::vector<unsigned char> pixels =
        TestSupport::GdalReadAllBytes(output, &columns, &rows);
    ASSERT_EQ(columns, static_cast<int>(side));
    ASSERT_EQ(pixels.size(), static_cast<size_t>(side) * side);
    for (unsigned char value : pixels) ASSERT_EQ(value, ValueOf(other));
    (void)service->Close();
  }
  Com::CoUninitialize();
}

}  // namespace
}  // namespace QUARLO::Veldra::E2e
