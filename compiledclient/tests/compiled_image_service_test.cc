/*
 * Drives the compiled image service as a client would: the library is registered, the class is
 * found by its ProgID, and calls go through COM interface pointers. The fixture gives each test a
 * private directory, a small GeoTIFF scene and a new object seen through two interfaces. Since a
 * failing call mostly still returns S_OK, the tests look at the flag and then at the ids parsed
 * from the status text. Pixels are compared with windows read straight from the scene file, so the
 * expected values do not come from the service itself.
 */
#include "compiledclient/compiled_image_service.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "derived/tests/fixture.h"
#include "outside/ambrel/name_value_map.h"
#include "outside_raster/clientlib/client_interfaces.h"
#include "platform/com/runtime.h"
#include "platform/registry/registry.h"
#include "tests/support/build_paths.h"
#include "utility/status.h"

namespace QUARLO::Veldra::CompiledClient {
namespace {

namespace Com = Platform::Com;
namespace Reg = Platform::Registry;
namespace fs = std::filesystem;
using ClientLib::ICommandHandler;
using ClientLib::IID_ICommandHandler;
using ClientLib::IID_IQvxImageService2;
using ClientLib::IQvxImageService2;

// Reduces a status to its ids so that the tests do not depend on message texts. An empty string
// stands for a status without items and gives an empty list; it is not parsed. EXPECT is used
// because ASSERT cannot appear in a function that returns a value.
std::vector<uint32_t> Ids(const std::string& statusXml) {
  GeneralUtilityLib::Status s;
  if (!statusXml.empty()) {
    EXPECT_TRUE(s.Append(statusXml)) << statusXml;
  }
  std::vector<uint32_t> ids;
  for (const auto& item : s.items) ids.push_back(item.id);
  return ids;
}

class CompiledImageServiceTest : public ::testing::Test {
 protected:
  // The order counts: the class must be registered before its ProgID can be looked up, and COM
  // must be entered on this thread before an object is created. An ASSERT that fails here keeps
  // the test body from running.
  void SetUp() override {
    Editora::Derivo::Testing::InstallClientLibrary(dir_.File("home") + "/");
    ASSERT_EQ(
        Com::CallDllRegisterServer(QUARLO::Veldra::TestSupport::BuildLibrary("libCompila.so")),
        Com::S_OK)
        << Com::CoLastErrorText();
    ASSERT_TRUE(Com::Succeeded(Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED)));
    // The coordinates in the tests take (1000, 2000) as the top left corner with 10 units to a
    // pixel, y falling as rows go down: column 8 starts at 1000 + 8 * 10 = 1080.
    Editora::Derivo::Testing::WriteGeoTiff(scene_, 64, 48, 3, 1000, 2000, 1);
    Com::CLSID clsid;
    ASSERT_EQ(Com::CLSIDFromProgID("quarloVeldra.QvxCompiledImageService", &clsid), Com::S_OK);
    ASSERT_EQ(Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_ALL, IID_IQvxImageService2,
                                    service_.PutVoid()),
              Com::S_OK)
        << Com::CoLastErrorText();
    ASSERT_EQ(service_.As(IID_ICommandHandler, &handler_), Com::S_OK);
  }
  void TearDown() override {
    // Both pointers must let go before CoUninitialize. Left to the fixture's destructor, they
    // would release the object after COM had been shut down.
    handler_.Reset();
    service_.Reset();
    Com::CoUninitialize();
  }

  // Reading does not clear the status, so this can serve in a failure message and in a check after
  // the same call.
  std::string Status() {
    Com::BSTR text;
    EXPECT_EQ(service_->get_Status(&text), Com::S_OK);
    return text;
  }

  // Declared before scene_, whose initial value is built from it; members are initialised in the
  // order of declaration.
  Editora::Derivo::Testing::PrivateSystem dir_{"veldra-compiled",
                                               Editora::Derivo::Testing::kSourcesInside};
  std::string scene_ = dir_.File("scene.tif");
  Com::ComPtr<IQvxImageService2> service_;
  // A second interface of the object in service_, so both share one status.
  Com::ComPtr<ICommandHandler> handler_;
};

TEST_F(CompiledImageServiceTest, RegistrationNamesTheClassAndItsModule) {
  Com::CLSID clsid;
  // The ProgID with a version number; SetUp creates the object through the one without.
  ASSERT_EQ(Com::CLSIDFromProgID("quarloVeldra.QvxCompiledImageService.1", &clsid), Com::S_OK);
  EXPECT_EQ(Com::FormatGuid(clsid), "{0C488425-4590-491E-A09B-B018DFCE9321}");
  Reg::RegistryKey key;
  ASSERT_EQ(Reg::RegistryKey::Open(Reg::RootKey::kClassesRoot,
                                   "AppID\\{93A37873-76AB-4769-905D-36A30818E82B}",
                                   Reg::Access::kRead, &key),
            Reg::kSuccess);
  Reg::Value value;
  ASSERT_EQ(key.QueryValue("", &value), Reg::kSuccess);
  EXPECT_EQ(value.AsText(), "Compila");
  ASSERT_EQ(Reg::RegistryKey::Open(Reg::RootKey::kClassesRoot, "AppID\\Compila.DLL",
                                   Reg::Access::kRead, &key),
            Reg::kSuccess);
  Com::ComPtr<Com::ISupportErrorInfo> errors;
  ASSERT_EQ(service_.As(Com::IID_ISupportErrorInfo, &errors), Com::S_OK);
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(ClientLib::IID_IQvxClientObject), Com::S_OK);
  // S_FALSE is a success code too, so the exact value is compared and not just success.
  EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IQvxImageService2), Com::S_FALSE);
}

TEST_F(CompiledImageServiceTest, RegistrationNamesTheTypeLibraryOfItsInterfaces) {
  const std::string module = QUARLO::Veldra::TestSupport::BuildLibrary("libCompila.so");
  // A missing key and a missing value both read as "(none)", which keeps them apart from a value
  // stored as an empty string. The checks after unregistering depend on this.
  auto text = [](const std::string& path, const std::string& name) {
    Reg::RegistryKey key;
    Reg::Value value;
    if (Reg::RegistryKey::Open(Reg::RootKey::kClassesRoot, path, Reg::Access::kRead, &key) !=
            Reg::kSuccess ||
        key.QueryValue(name, &value) != Reg::kSuccess) {
      return std::string("(none)");
    }
    return value.AsText();
  };
  const std::string libid = "{D4467605-6408-4B49-98AD-FDB7A8912048}";
  const std::string library = "TypeLib\\" + libid + "\\1.0";
  EXPECT_EQ(text(library, ""), "VeldraClient");
  // Both sides are made canonical, as one file may be spelled in different ways. The weak form
  // also accepts a path that does not exist, so a missing entry shows up as a mismatch and not as
  // an exception.
  EXPECT_EQ(fs::weakly_canonical(text(library + "\\0\\linux64", "")),
            fs::weakly_canonical(module));
  EXPECT_EQ(text(library + "\\FLAGS", ""), "0");
  const struct {
    const char* iid;
    const char* name;
  } interfaces[] = {
      {"{744A242C-6263-44A0-9294-776A4EF3BB2A}", "IQvxImageService"},
      {"{73B7FE58-4F09-417B-B3FF-39E628D65728}", "IQvxImageService2"},
      {"{3E832548-E7F7-45E7-BCE3-93A3920A72E3}", "IQvxCompiledImageService"},
      {"{BEB5E790-A0D2-4A85-835A-951215D26A8B}", "ICommandHandler"},
  };
  // An interface has to lead back to the library by id and version; its name alone would not show
  // which library describes it.
  for (const auto& i : interfaces) {
    const std::string path = std::string("Interface\\") + i.iid;
    EXPECT_EQ(text(path, ""), i.name);
    EXPECT_EQ(text(path + "\\TypeLib", ""), libid) << i.name;
    EXPECT_EQ(text(path + "\\TypeLib", "Version"), "1.0") << i.name;
  }
  EXPECT_EQ(text("CLSID\\{0C488425-4590-491E-A09B-B018DFCE9321}\\TypeLib", ""), libid);
  // Unregistering takes the library and its interfaces away; registering again brings them back.
  ASSERT_EQ(Com::CallDllUnregisterServer(module), Com::S_OK);
  EXPECT_EQ(text(library, ""), "(none)");
  EXPECT_EQ(text("Interface\\{73B7FE58-4F09-417B-B3FF-39E628D65728}", ""), "(none)");
  // Also puts the registry back to the state that SetUp left.
  ASSERT_EQ(Com::CallDllRegisterServer(module), Com::S_OK);
  EXPECT_EQ(text(library, ""), "VeldraClient");
}

// One object goes through its whole life here, from Init to Close, and later steps rest on the
// state of earlier ones, so their order matters.
TEST_F(CompiledImageServiceTest, ExtractsRealPixels) {
  Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
  ASSERT_EQ(service_->Init(scene_, "", nullptr, &ok), Com::S_OK);
  ASSERT_EQ(ok, Com::VARIANT_TRUE) << Status();
  EXPECT_EQ(Status(), "");
  Com::BSTR info;
  EXPECT_EQ(service_->get_ServiceInfo(&info), Com::S_OK);
  EXPECT_NE(info.find("ImageServiceInfo"), std::string::npos) << info;

  // Columns 8..23 and rows 4..19 of the scene, at full resolution.
  ASSERT_EQ(service_->ExtractAoi(1080, 1800, 1240, 1960, 16, 16, &ok), Com::S_OK);
  ASSERT_EQ(ok, Com::VARIANT_TRUE) << Status();
  int32_t size = 0;
  ASSERT_EQ(service_->GetBufferSize(&size), Com::S_OK);
  // 768 bytes: 16 columns, 16 rows and 3 bands at one byte each. This only holds because
  // ExtractAoi turns compression off.
  ASSERT_EQ(size, 16 * 16 * 3);
  Com::BSTR metadata;
  // "detailed" is not among the known level names, so it takes the default part.
  ASSERT_EQ(service_->GetImageMetadata("detailed", &metadata), Com::S_OK);
  EXPECT_EQ(metadata.rfind("<Veldra><Client><ImageMetadata>", 0), 0u) << metadata;
  EXPECT_NE(metadata.find("<Bands>3</Bands>"), std::string::npos) << metadata;
  std::vector<unsigned char> pixels(static_cast<size_t>(size));
  ASSERT_EQ(service_->GetImageInBuffer(reinterpret_cast<intptr_t>(pixels.data()), &ok), Com::S_OK);
  ASSERT_EQ(ok, Com::VARIANT_TRUE) << Status();
  // The window follows from the area: column (1080 - 1000) / 10 = 8 and row (2000 - 1960) / 10 =
  // 4.
  EXPECT_EQ(pixels, Editora::Derivo::Testing::ReadWindow(scene_, 8, 4, 16, 16));
  EXPECT_EQ(service_->GetImageInBuffer(0, &ok), Com::S_OK);
  EXPECT_EQ(ok, Com::VARIANT_FALSE);
  // Exactly one item, which also shows that the status was cleared of what earlier calls left.
  EXPECT_EQ(Ids(Status()), std::vector<uint32_t>{kImageBufferFailure});

  // The area is kept normalised; the context gets the values as given (and refuses them).
  ASSERT_EQ(service_->ExtractAoi(10, 20, 0, 5, 4, 4, &ok), Com::S_OK);
  EXPECT_EQ(ok, Com::VARIANT_FALSE);
  // Only the first id is checked, because the context's own items may follow it.
  EXPECT_EQ(Ids(Status()).at(0), kExtractionFailed);
  double x0, y0, x1, y1;
  int32_t c, r;
  ASSERT_EQ(service_->GetImageInfo(&x0, &y0, &x1, &y1, &c, &r), Com::S_OK);
  EXPECT_EQ(std::vector<double>({x0, y0, x1, y1}), std::vector<double>({0, 5, 10, 20}));
  // Passes null for yMax alone: one missing pointer is enough to refuse the call.
  EXPECT_EQ(service_->GetImageInfo(&x0, &y0, &x1, nullptr, &c, &r), Com::E_POINTER);

  ASSERT_EQ(service_->SetProperty("Owner", "tests", &ok), Com::S_OK);
  // SetProperty hands the context's number through, so success is 1 here and not VARIANT_TRUE.
  EXPECT_EQ(ok, 1);
  Com::BSTR value;
  ASSERT_EQ(service_->GetProperty("Owner", &value), Com::S_OK);
  EXPECT_EQ(value, "tests");
  // Written in lower case on purpose of the match: the name must reach the definition and not be
  // looked up as an ordinary property.
  ASSERT_EQ(service_->GetProperty("clientxadef", &value), Com::S_OK);
  EXPECT_NE(value.find("<XADef>"), std::string::npos);

  // Properties the context refuses are not reported as applied.
  ASSERT_EQ(service_->put_serviceProperties(
                "<Veldra><ImageServiceProperties><ResamplingMethod>Sharp</ResamplingMethod>"
                "</ImageServiceProperties></Veldra>"),
            Com::S_OK);
  // Storing "Sharp" succeeded above; the refusal can only show once the text is given to the
  // context.
  ASSERT_EQ(service_->ApplyServiceProperties(&ok), Com::S_OK);
  EXPECT_EQ(ok, Com::VARIANT_FALSE);
  ASSERT_EQ(service_->put_serviceProperties(
                "<Veldra><ImageServiceProperties><ResamplingMethod>Cubic</ResamplingMethod>"
                "</ImageServiceProperties></Veldra>"),
            Com::S_OK);
  ASSERT_EQ(service_->ApplyServiceProperties(&ok), Com::S_OK);
  EXPECT_EQ(ok, Com::VARIANT_TRUE);
  ASSERT_EQ(service_->get_serviceProperties(&value), Com::S_OK);
  EXPECT_NE(value.find("<ResamplingMethod>Cubic</ResamplingMethod>"), std::string::npos) << value;

  EXPECT_EQ(service_->Close(), Com::S_OK);
  ASSERT_EQ(service_->GetBufferSize(&size), Com::S_OK);
  // Without a context GetBufferSize still returns S_OK, so the closed service is seen only in the
  // status.
  EXPECT_EQ(Ids(Status()), std::vector<uint32_t>{kCatchAll});
}

TEST_F(CompiledImageServiceTest, FailuresBeforeAndAtInit) {
  Com::BSTR text;
  ASSERT_EQ(service_->get_ServiceInfo(&text), Com::S_OK);
  EXPECT_EQ(text, "");
  EXPECT_EQ(Ids(Status()), std::vector<uint32_t>{kNoContext});
  // Starts as TRUE so that the check proves the call wrote FALSE itself.
  Com::VARIANT_BOOL ok = Com::VARIANT_TRUE;
  ASSERT_EQ(service_->ExtractAoi(0, 0, 1, 1, 1, 1, &ok), Com::S_OK);
  EXPECT_EQ(ok, Com::VARIANT_FALSE);
  // The same missing context gives kCatchAll here but kNoContext from get_ServiceInfo above;
  // clients may tell them apart by id.
  EXPECT_EQ(Ids(Status()), std::vector<uint32_t>{kCatchAll});
  // A source outside the allowed roots does not load.
  ASSERT_EQ(service_->Init("/etc/hostname", "", nullptr, &ok), Com::S_OK);
  EXPECT_EQ(ok, Com::VARIANT_FALSE);
  EXPECT_EQ(Ids(Status()).at(0), kServiceNotLoaded);
}

TEST_F(CompiledImageServiceTest, CommandsAreCheckedBeforeTheyRun) {
  struct Case {
    const char* what;
    std::string xml;
    std::vector<uint32_t> ids;
  };
  // The rows follow the order of the checks in ExecuteCommand, each getting one step further than
  // the row before. The last passes them all but names an unknown command, which gives FALSE and
  // no item.
  const std::vector<Case> cases = {
      {"empty", "", {kEmptyCommand}},
      {"not XML", "<Command><Name>x", {kInvalidCommand}},
      {"no name",
       "<Script><Command><Arguments><A>1</A></Arguments></Command></Script>",
       {kEmptyCommandName}},
      {"no arguments", "<Command><Name>DerivedImageGenerator</Name></Command>", {kEmptyArguments}},
      {"another command",
       "<Command><Name>Compile</Name><Arguments><A>1</A></Arguments></Command>",
       {}},
  };
  for (const Case& c : cases) {
    Com::VARIANT_BOOL ok = Com::VARIANT_TRUE;
    EXPECT_EQ(handler_->ExecuteCommand(c.xml, &ok), Com::S_OK) << c.what;
    EXPECT_EQ(ok, Com::VARIANT_FALSE) << c.what;
    Com::BSTR text;
    ASSERT_EQ(handler_->get_Status(&text), Com::S_OK);
    EXPECT_EQ(Ids(text), c.ids) << c.what;
  }
}

// Calls no Init: the command finds its source in the arguments alone.
TEST_F(CompiledImageServiceTest, TheDerivedImageCommandGeneratesTheImages) {
  using Editora::Derivo::Testing::Entry;
  const std::string definition = dir_.File("svc.DIDef");
  const std::string a = dir_.File("out/a.tif");
  const std::string b = dir_.File("out/b.tif");
  Editora::Derivo::Testing::WriteText(
      definition, Editora::Derivo::Testing::Definition({{1, a, 1000, 1680, 1160, 2000, 16, 32},
                                                        {2, b, 1160, 1680, 1320, 2000, 16, 32}}));
  // Covers three variations at once: the second command name in lower case, a Command nested in a
  // Script, and a source with its scheme.
  const std::string command =
      "<Script><Command><Name>generatederivedimages</Name><Arguments><ImageService>VelxCDef://" +
      scene_ + "</ImageService><DIDefFile>" + definition +
      "</DIDefFile></Arguments></Command></Script>";
  Com::VARIANT_BOOL ok = Com::VARIANT_FALSE;
  ASSERT_EQ(handler_->ExecuteCommand(command, &ok), Com::S_OK);
  Com::BSTR text;
  ASSERT_EQ(handler_->get_Status(&text), Com::S_OK);
  ASSERT_EQ(ok, Com::VARIANT_TRUE) << text;
  int columns = 0, rows = 0;
  EXPECT_EQ(Editora::Derivo::Testing::ReadAll(a, &columns, &rows),
            Editora::Derivo::Testing::ReadWindow(scene_, 0, 0, 16, 32));
  EXPECT_EQ(Editora::Derivo::Testing::ReadAll(b, &columns, &rows),
            Editora::Derivo::Testing::ReadWindow(scene_, 16, 0, 16, 32));

  // A definition that names no readable service fails the command.
  const std::string bad = "<Command><Name>DerivedImageGenerator</Name><Arguments><ImageService>" +
                          dir_.File("none.tif") + "</ImageService><DIDefFile>" + definition +
                          "</DIDefFile><Overwrite>TRUE</Overwrite></Arguments></Command>";
  // The definition is the one that just worked, so the missing source is what makes this fail. The
  // flag is still TRUE from the first command and has to be reset by the call.
  ASSERT_EQ(handler_->ExecuteCommand(bad, &ok), Com::S_OK);
  EXPECT_EQ(ok, Com::VARIANT_FALSE);
}

}  // namespace
}  // namespace QUARLO::Veldra::CompiledClient
