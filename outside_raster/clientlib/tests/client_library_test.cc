/*
 * Drives the client library through COM as a caller would: register, create by ProgID, open a
 * service on a small generated GeoTIFF, and save a cut of it. The fixture builds that chain before
 * each test, client first, then service, then writer, since each step needs the one before. The
 * tests then check the saved pixels and georeference, a simulated run, and refusals. Calls mostly
 * return S_OK even when the work is refused, so the tests read the outcome from the boolean, the
 * output pointer or the status XML.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "outside_raster/clientlib/application_key.h"
#include "outside_raster/clientlib/client_interfaces.h"
#include "platform/com/runtime.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "utility/status.h"

namespace QUARLO::Veldra::ClientLib {
namespace {

namespace Com = Platform::Com;
using TestSupport::GdalReadAllBytes;
using TestSupport::GdalReadBytes;

// A failed lookup or creation is recorded by EXPECT and the pointer still returned, so callers
// must test it before use, as SetUp does.
template <typename T>
Com::ComPtr<T> Create(const char* progId, const IID& iid) {
  Com::CLSID clsid;
  Com::ComPtr<T> object;
  EXPECT_EQ(Com::CLSIDFromProgID(progId, &clsid), Com::S_OK) << progId;
  EXPECT_EQ(Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_ALL, iid, object.PutVoid()),
            Com::S_OK)
      << Com::CoLastErrorText();
  return object;
}

// Turns a status XML into its item ids, in order. Empty text skips the parse and gives an empty
// list; text that does not parse fails the test.
std::vector<uint32_t> Ids(const std::string& xml) {
  GeneralUtilityLib::Status s;
  if (!xml.empty()) {
    EXPECT_TRUE(s.Append(xml));
  }
  std::vector<uint32_t> ids;
  for (const auto& item : s.items) ids.push_back(item.id);
  return ids;
}

class ClientLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The install's Home and the library registered in the private registry, as its users find it.
    std::string error;
    // Set before the library is registered and loaded, so that what follows runs against the
    // private Home.
    ASSERT_TRUE(TestSupport::SetInstallHome(dir_.File("home") + "/", &error)) << error;
    ASSERT_EQ(Com::CallDllRegisterServer(TestSupport::BuildLibrary("VeldraClientLib.so")),
              Com::S_OK)
        << Com::CoLastErrorText();
    ASSERT_TRUE(Com::Succeeded(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED)));
    ASSERT_TRUE(TestSupport::WriteGeoTiff(
        scene_,
        {.columns = 40, .rows = 30, .bands = 2, .originX = 500, .originY = 900, .seed = 3}));
    client_ = Create<IQvxClientObject>(kClientObjectProgId, IID_IQvxClientObject);
    ASSERT_TRUE(client_);
    // Starts false, so a call that returns S_OK without filling it in still fails the check.
    Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
    // The configuration file named here is not created by the fixture; Init is expected to succeed
    // without it.
    ASSERT_EQ(client_->Init(dir_.File("absent.VelxCConfig"), &ok), Com::S_OK);
    ASSERT_EQ(ok, Com::VARIANT_TRUE);
    IQvxImageService* service = nullptr;
    ASSERT_EQ(client_->OpenImageService(scene_, "", &service), Com::S_OK);
    ASSERT_NE(service, nullptr);
    // Attach takes over the reference that OpenImageService handed out, without adding another.
    service_ = Com::ComPtr<IQvxImageService>::Attach(service);
    writer_ = Create<IQvxImageWriter>(kImageWriterProgId, IID_IQvxImageWriter);
    ASSERT_TRUE(writer_);
    ASSERT_EQ(writer_->Init(service_.Get(), &ok), Com::S_OK);
    ASSERT_EQ(ok, Com::VARIANT_TRUE);
  }
  // Releases in reverse order of creation, and before CoUninitialize, because the interfaces must
  // not outlive the COM apartment. The smart pointers would otherwise release only when the
  // fixture is destroyed, which is later.
  void TearDown() override {
    writer_.Reset();
    service_.Reset();
    client_.Reset();
    Com::CoUninitialize();
  }

  // A request for columns 4..13 and rows 2..11 of the scene.
  std::string Request(const std::string& file) const {
    // With the origin at (500, 900) and cells of 10, Left 540 is column (540 - 500) / 10 = 4 and
    // Top 880 is row (900 - 880) / 10 = 2. The extent of 100 by 100 over 10 columns and rows keeps
    // the cell size, so no resampling is asked for.
    return "<Veldra><Client><GetImage><Left>540</Left><Bottom>780</Bottom><Right>640</Right>"
           "<Top>880</Top><Format>TIFF</Format><Cols>10</Cols><Rows>10</Rows><FileName>" +
           file +
           "</FileName><CompressionMethod>LZW</CompressionMethod></GetImage></Client>"
           "</Veldra>";
  }
  // Returns the service's verdict on the properties; the two calls themselves must return S_OK in
  // either case.
  bool Apply(const std::string& properties) {
    Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
    EXPECT_EQ(service_->put_serviceProperties(properties), Com::S_OK);
    EXPECT_EQ(service_->ApplyServiceProperties(&ok), Com::S_OK);
    return ok != Com::VARIANT_FALSE;
  }

  // Declared before scene_, whose initializer calls dir_.File.
  TestSupport::PrivateSystem dir_{"veldra-clientlib", {.sourceRoots = true}};
  std::string scene_ = dir_.File("scene.tif");
  Com::ComPtr<IQvxClientObject> client_;
  Com::ComPtr<IQvxImageService> service_;
  Com::ComPtr<IQvxImageWriter> writer_;
};

TEST_F(ClientLibraryTest, WritesTheRequestedAreaAsAGeoreferencedImage) {
  const std::string out = dir_.File("cut.tif");
  Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
  ASSERT_EQ(writer_->Save(Request(out), &ok), Com::S_OK);
  Com::BSTR status;
  // Read before the check on ok, so that a failure prints the writer's own status.
  ASSERT_EQ(writer_->get_Status(&status), Com::S_OK);
  ASSERT_EQ(ok, Com::VARIANT_TRUE) << status;
  int columns = 0, rows = 0;
  // Equal bytes show that the cut starts at the right cell and that the LZW compression loses
  // nothing.
  EXPECT_EQ(GdalReadAllBytes(out, &columns, &rows), GdalReadBytes(scene_, 4, 2, 10, 10));
  GDALDatasetH ds = GDALOpen(out.c_str(), GA_ReadOnly);
  ASSERT_NE(ds, nullptr);
  double gt[6];
  ASSERT_EQ(GDALGetGeoTransform(ds, gt), CE_None);
  // Origin (540, 880) is the request's top left corner; the row step is negative because rows run
  // downwards.
  EXPECT_EQ(std::vector<double>(gt, gt + 6), std::vector<double>({540, 10, 0, 880, 0, -10}));
  GDALClose(ds);
  // No file under the temporary name may stay beside a finished image.
  EXPECT_FALSE(std::filesystem::exists(out + ".writing"));

  // The metadata names the raster the image came from.
  Com::BSTR metadata;
  ASSERT_EQ(service_->GetImageMetadata("MosaicLine", &metadata), Com::S_OK);
  EXPECT_NE(metadata.find("<Name>scene.tif</Name>"), std::string::npos) << metadata;
}

TEST_F(ClientLibraryTest, SimulatedMosaicsWriteNothing) {
  ASSERT_TRUE(
      Apply("<Veldra><ImageServiceProperties><SimulateMosaic>True</SimulateMosaic>"
            "</ImageServiceProperties></Veldra>"));
  const std::string out = dir_.File("simulated.tif");
  Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
  ASSERT_EQ(writer_->Save(Request(out), &ok), Com::S_OK);
  EXPECT_EQ(ok, Com::VARIANT_TRUE);
  EXPECT_FALSE(std::filesystem::exists(out));
  Com::BSTR metadata;
  ASSERT_EQ(service_->GetImageMetadata("MosaicLine", &metadata), Com::S_OK);
  // Although no file is written, the metadata still lists the contributing raster.
  EXPECT_NE(metadata.find("<Rasters><Raster>"), std::string::npos);
}

TEST_F(ClientLibraryTest, BadRequestsAndKeysAreRefused) {
  // Starts true, so the check proves that Save sets it to false.
  Com::VARIANT_BOOL ok = Com::VARIANT_TRUE;
  ASSERT_EQ(writer_->Save("<Veldra/>", &ok), Com::S_OK);
  EXPECT_EQ(ok, Com::VARIANT_FALSE);
  Com::BSTR status;
  ASSERT_EQ(writer_->get_Status(&status), Com::S_OK);
  EXPECT_EQ(Ids(status), std::vector<uint32_t>{kWriterBadRequest});

  EXPECT_FALSE(
      Apply("<Veldra><ImageServiceProperties><ApplicationName>a</ApplicationName>"
            "<ApplicationKey>0123</ApplicationKey></ImageServiceProperties></Veldra>"));
  // The same application name passes once the key is the one derived from it, so the refusal above
  // comes from the key alone.
  EXPECT_TRUE(
      Apply("<Veldra><ImageServiceProperties><ApplicationName>a</ApplicationName>"
            "<ApplicationKey>" +
            ApplicationKeyFor("a") + "</ApplicationKey></ImageServiceProperties></Veldra>"));

  IQvxImageService* none = nullptr;
  // A missing raster is reported by a null service and a status item, not by the HRESULT.
  ASSERT_EQ(client_->OpenImageService(dir_.File("absent.tif"), "", &none), Com::S_OK);
  EXPECT_EQ(none, nullptr);
  ASSERT_EQ(client_->get_Status(&status), Com::S_OK);
  EXPECT_FALSE(Ids(status).empty());
}

}  // namespace
}  // namespace QUARLO::Veldra::ClientLib
