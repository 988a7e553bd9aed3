/*
 * Drives ServiceEditorCmdHandler with Command XML and checks the outcome in its status, the
 * reporter's lines, the files on disk and what a recording environment was told. A global
 * environment first sets up a private system whose folder is kept in g_folder, and each fixture
 * test then works in a subfolder named after itself. Tests that need a service start with
 * NewAndLoad, then reach the footprint rows either through the group layer that loading publishes
 * or by reading the shapefile back. The last two tests do without the fixture: they register the
 * server module, reach the classes by ProgID, and unregister it at the end.
 */
#include "editor/service_editor_cmd_handler.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <set>

#include "editor/command_script.h"
#include "editor/editor_com_objects.h"
#include "editor/service_builder.h"
#include "editor/service_editor_workspace.h"
#include "editor/tests/editor_home.h"
#include "editor/validator.h"
#include "outside/ambrel/pipe_listener.h"
#include "outside/ambrel/reporter.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "platform/base/os_path.h"
#include "platform/com/runtime.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"
#include "platform/xml/document.h"
#include "servicemodel/image_service.h"
#include "servicemodel/service_group_layer.h"
#include "tests/support/build_paths.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/gis/shapefile.h"
#include "tests/support/reporting/collected_lines.h"
#include "tests/support/temp_folder.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace Com = QUARLO::Veldra::Platform::Com;
namespace Reg = QUARLO::Veldra::Platform::Registry;
namespace Selv = QUARLO::Veldra::Selv;

namespace TestSupport = QUARLO::Veldra::TestSupport;

// Empty until Folder::SetUp runs, so it may be read from test bodies and fixtures but not from
// initialisers at namespace scope.
std::string g_folder;

// Uses the same EPSG code as the GeoTIFFs written below, so raster origins and service coordinates
// are metres in one system and can be compared directly.
std::string Utm33() {
  return Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:32633"));
}

using QUARLO::Veldra::Platform::Xml::EscapeXmlText;

// Both strings are pasted in as they are: arguments must already be XML, and a document that is to
// travel as text inside an element must be escaped by the caller.
std::string Command(const std::string& name, const std::string& arguments) {
  return "<Command><Handler>Editora.ServiceEditorCmdHandler</Handler><Name>" + name +
         "</Name><Description>run " + name + "</Description><Arguments>" + arguments +
         "</Arguments></Command>";
}

// The inner document is escaped as a whole, so it arrives as the text of an outer element that has
// the same name. filePath has no extension: "<dir>/Survey" yields the definition
// "<dir>/Survey.VelxDef/ImageService.VelxDef". It goes into the inner XML raw, so it must not hold
// characters such as & or <.
std::string NewServiceArguments(const std::string& filePath) {
  return "<NewServiceParameters>" +
         EscapeXmlText(
             "<NewServiceParameters><FilePath>" + filePath +
             "</FilePath><Name>Survey</Name><Srs><Prj>" + Utm33() +
             "</Prj></Srs><NBands>3</NBands><BitDepth>8</BitDepth><PixelType>U8</PixelType>"
             "<ColorSpace>RGB</ColorSpace></NewServiceParameters>") +
         "</NewServiceParameters>";
}

// Private registry (with the editor's home and templates) and pipe folder for the whole run, with
// the build's programs first on the path.
class Folder : public ::testing::Environment {
 public:
  // Runs once before the first test. The path change has to come before any command that starts
  // one of the build's programs, and g_folder has to be set before the first fixture builds its
  // own folder from it.
  void SetUp() override {
    TestSupport::UsePrivateRuntimeFolder();
    system_ = std::make_unique<TestSupport::PrivateSystem>("veldra-edcmd");
    system_->Environment().Prepend("PATH", TestSupport::BuildDir() + "/bin");
    g_folder = system_->path();
    Testing::InstallEditorHome(*system_);
  }
  // Ends the private system when the last test is done instead of leaving it to the destructor.
  void TearDown() override { system_.reset(); }

 private:
  std::unique_ptr<TestSupport::PrivateSystem> system_;
};
// The variable exists only so that the call runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the Folder, so nothing here may delete it.
const auto* const kFolder = ::testing::AddGlobalTestEnvironment(new Folder);

// A command environment that records what handlers tell it.
class RecordingEnvironment final : public QUARLO::Veldra::Global::ICommandEnvironment {
 public:
  // Hands out the pointer without counting a reference, because the counts of this class are
  // constants. For other interface ids the result is set to null, as COM requires on failure.
  Com::HRESULT QueryInterface(const Com::IID& iid, void** object) override {
    if (iid == Com::IID_IUnknown || iid == QUARLO::Veldra::Global::IID_ICommandEnvironment) {
      *object = static_cast<ICommandEnvironment*>(this);
      return Com::S_OK;
    }
    *object = nullptr;
    return Com::E_NOINTERFACE;
  }
  // The counts are fixed because the object is a plain member of the fixture: its lifetime follows
  // the fixture and Release must never delete it. Whoever holds a pointer therefore has to let go
  // before the fixture ends.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Keeps every name in order but only the latest object, which is enough for tests that load one
  // service.
  Com::HRESULT AddGlobalObject(const Com::BSTR& name, Com::IUnknown* object) override {
    names.push_back(name);
    held = Com::ComPtr<Com::IUnknown>(object);
    return Com::S_OK;
  }
  Com::HRESULT GetGlobalObject(const Com::BSTR& name, Com::IUnknown** object) override {
    *object = nullptr;
    // Only the most recently added name can be found, since only that object is held. S_FALSE is a
    // success code in COM, so a caller has to look at the null pointer and not just at whether the
    // call failed.
    if (names.empty() || names.back() != name || !held) return Com::S_FALSE;
    *object = held.Get();
    (*object)->AddRef();
    return Com::S_OK;
  }
  Com::HRESULT UpdateCommandProgress(double progress) override {
    // Values are kept in the order of arrival, which the checks for rising progress and for the
    // last value rely on.
    progress_.push_back(progress);
    return Com::S_OK;
  }
  std::vector<std::string> names;
  std::vector<double> progress_;
  // After a load this is the published group layer object; tests query it for
  // IServiceGroupLayerObject to get at the footprint table.
  Com::ComPtr<Com::IUnknown> held;
};

// The handler is reference counted, so the smart pointer gives back the reference from Create
// through Release and does not delete the object itself.
struct HandlerDeleter {
  void operator()(ServiceEditorCmdHandler* h) const { h->Release(); }
};
using HandlerPtr = std::unique_ptr<ServiceEditorCmdHandler, HandlerDeleter>;

// Looks through all items, so a check passes wherever the id stands and whatever other items the
// status holds.
bool HasId(const IStatus& status, int64_t id) {
  for (const auto& item : status.Items()) {
    if (item.ID == id) return true;
  }
  return false;
}

// Gives each test a new handler, an empty recording environment and a folder of its own, so no
// loaded service or recorded progress carries over from one test to the next.
class CmdHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = g_folder + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
    handler_.reset(ServiceEditorCmdHandler::Create());
    // Has to come before the first command: the environment is where loading publishes the group
    // layer and where progress is sent.
    ASSERT_EQ(handler_->put_CommandEnvironment(&environment_), Com::S_OK);
  }
  // Releases the handler while the environment it was given still exists. The member order gives
  // the same guarantee, as handler_ is declared after environment_ and so is destroyed first.
  void TearDown() override { handler_.reset(); }

  // Creates and loads a service; its definition file.
  std::string NewAndLoad() {
    // EXPECT is used throughout this helper because GoogleTest's fatal assertions need a function
    // returning void. A failure here is recorded but does not stop the calling test, which is why
    // some callers assert on the result themselves.
    EXPECT_TRUE(handler_->Execute(
        Command("NewImageServiceDefinition", NewServiceArguments(dir_ + "/Survey"))))
        << handler_->GetStatus().ToTextString();
    const std::string path = dir_ + "/Survey.VelxDef/ImageService.VelxDef";
    EXPECT_TRUE(fs::exists(path));
    EXPECT_EQ(handler_->CurrentService(), nullptr);  // created, not made current
    EXPECT_TRUE(handler_->Execute(
        Command("LoadImageServiceDefinition", "<ImageServiceFile>" + path + "</ImageServiceFile>")))
        << handler_->GetStatus().ToTextString();
    return path;
  }

  std::string dir_;
  RecordingEnvironment environment_;
  HandlerPtr handler_;
};

// One handler serves all the cases and none of them loads a service, so the two cases that need
// one still find none at the end. An unknown command name counts as success, while blank or
// malformed text, a blank name and empty arguments count as failure.
TEST_F(CmdHandlerTest, CommandTextsThatFailBeforeDispatch) {
  const struct {
    const char* name;
    std::string xml;
    bool result;
    int64_t id;  // an item id the status must hold (-1: none asked)
  } cases[] = {
      {"blank", "  \n", false, 0x9201},
      {"not xml", "<Command><Name>x", false, -1},
      {"no command", "<Other><Name>x</Name></Other>", false, -1},
      {"blank name", Command(" ", "<A>1</A>"), false, -1},
      {"empty arguments", Command("LoadImageServiceDefinition", ""), false, -1},
      {"unknown name", Command("NoSuchCommand", "<A>1</A>"), true, -1},
      {"before load", Command("AddRaster", "<RasterType>Raster Dataset</RasterType>"), false,
       0x9202},
      {"edit before load", Command("EditService", "<XPath>x</XPath><Xml>y</Xml>"), false, 0x9202},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(handler_->Execute(c.xml), c.result) << c.name;
    // A refused command must explain itself both ways: as items in the C++ status and as text
    // through the COM getter.
    if (!c.result) {
      EXPECT_FALSE(handler_->GetStatus().Items().empty()) << c.name;
      Com::BSTR text;
      ASSERT_EQ(handler_->get_Status(&text), Com::S_OK);
      EXPECT_FALSE(text.empty()) << c.name;
    }
    if (c.id >= 0) {
      EXPECT_TRUE(HasId(handler_->GetStatus(), c.id)) << c.name;
    }
  }
}

TEST_F(CmdHandlerTest, LoadPublishesTheGroupLayerAndEditServiceChangesTheDefinition) {
  // Set up before the service is loaded so that the line reporting the load is among those
  // collected.
  TestSupport::GlobalReporterLines sink;
  const std::string path = NewAndLoad();
  ASSERT_NE(handler_->CurrentService(), nullptr);
  EXPECT_EQ(sink.Count("Successfully loaded the Image Service Definition: '" + path + "'"), 1);
  // Comparing the whole list shows that creating the service published nothing and that loading
  // published exactly one object.
  ASSERT_EQ(environment_.names, std::vector<std::string>{"ServiceEditor.GroupLayer"});
  Com::ComPtr<IServiceGroupLayerObject> layer;
  ASSERT_EQ(environment_.held->QueryInterface(IID_IServiceGroupLayerObject, layer.PutVoid()),
            Com::S_OK);
  ASSERT_NE(layer->GroupLayer(), nullptr);
  // A handler made for a later command works on the service an earlier one loaded.
  HandlerPtr next(ServiceEditorCmdHandler::Create());
  // The second handler is given nothing but the same environment, so the service it reports can
  // only have been found through that. Equal pointers mean both handlers work on one live object,
  // not on two copies.
  ASSERT_EQ(next->put_CommandEnvironment(&environment_), Com::S_OK);
  EXPECT_EQ(next->CurrentService(), handler_->CurrentService());

  // The new nodes are the children of the escaped Xml wrapper; the wrapper itself is not inserted.
  // ServiceProperties thus gains a Note that holds Text "first" and Kind "a".
  const std::string add =
      "<Method>add</Method><XPath>ImageServiceDefinition/ServiceProperties</XPath><Index>0</"
      "Index><Xml>" +
      EscapeXmlText("<Xml><Note><Text>first</Text><Kind>a</Kind></Note></Xml>") + "</Xml>";
  ASSERT_TRUE(handler_->Execute(Command("EditService", add)))
      << handler_->GetStatus().ToTextString();
  // Update changes only what is already there: Text goes from "first" to "second", Kind is not
  // mentioned and stays "a", and Missing has no counterpart in the definition and is not created.
  const std::string update =
      "<Method>Update</Method><XPath>ImageServiceDefinition/ServiceProperties</XPath><Xml>" +
      EscapeXmlText("<Xml><Note><Text>second</Text><Missing>z</Missing></Note></Xml>") + "</Xml>";
  ASSERT_TRUE(handler_->Execute(Command("EditService", update)))
      << handler_->GetStatus().ToTextString();
  // A path that matches no node is an error, not a silent success.
  EXPECT_FALSE(handler_->Execute(
      Command("EditService", "<Method>add</Method><XPath>NoSuchNode</XPath><Xml>" +
                                 EscapeXmlText("<Xml><Note/></Xml>") + "</Xml>")));
  // A method that is neither fails, naming it, and leaves the definition as it was.
  EXPECT_FALSE(handler_->Execute(
      Command("EditService",
              "<Method>Remove</Method><XPath>ImageServiceDefinition/ServiceProperties</"
              "XPath><Xml>" +
                  EscapeXmlText("<Xml><Note><Text>third</Text></Note></Xml>") + "</Xml>")));
  EXPECT_NE(handler_->GetStatus().ToTextString().find("'Remove'"), std::string::npos)
      << handler_->GetStatus().ToTextString();

  // The definition is read again from disk, which shows that each successful edit was written to
  // the file without a separate save command. A single Note also shows that neither the update nor
  // the refused Remove added another.
  pugi::xml_document saved;
  ASSERT_TRUE(saved.load_file(path.c_str()));
  const auto notes = saved.select_nodes("//ServiceProperties/Note");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_STREQ(notes.first().node().child_value("Text"), "second");
  EXPECT_STREQ(notes.first().node().child_value("Kind"), "a");
  EXPECT_FALSE(notes.first().node().child("Missing"));
  // The live service sees the edited definition as well.
  EXPECT_EQ(handler_->CurrentService()->GetServiceProperty("ServiceProperties/Note/Text"),
            "second");
}

TEST_F(CmdHandlerTest, ShrinkLayerPullsTheFootprintsInwards) {
  NewAndLoad();
  Com::ComPtr<IServiceGroupLayerObject> layer;
  ASSERT_EQ(environment_.held->QueryInterface(IID_IServiceGroupLayerObject, layer.PutVoid()),
            Com::S_OK);
  // The row is written straight into the footprint table, so the test needs no raster file and
  // knows the exact shape it starts from.
  Selv::FeatureClassPtr fc = layer->GroupLayer()->FootprintLayer()->FeatureClass();
  Selv::FeaturePtr f = fc->CreateFeature();
  ASSERT_TRUE(f->SetValue(fc->FindField("RasterID"), std::string("1")));
  ASSERT_TRUE(f->SetValue(fc->FindField("RasterType"), std::string("Raster Dataset")));
  // A square of 100 m with its lower left corner at (500000, 5000000). The ring repeats its first
  // point to close.
  ASSERT_TRUE(f->SetShape(*Selv::CreatePolygon({{{500000, 5000000},
                                                 {500000, 5000100},
                                                 {500100, 5000100},
                                                 {500100, 5000000},
                                                 {500000, 5000000}}},
                                               fc->SpatialReference())));
  ASSERT_TRUE(f->Store());
  const int64_t oid = f->Oid();

  // The refused targets run first, so a change made by either of them would show in the envelope
  // checked at the end. "Seamline" gives a different id from an unknown name, and the upper-case
  // spelling of the footprint target is accepted.
  const struct {
    const char* target;
    bool result;
    int64_t id;
  } cases[] = {{"bogus", false, 0x9205}, {"Seamline", false, 0x9206}, {"FOOTPRINT", true, -1}};
  for (const auto& c : cases) {
    EXPECT_EQ(handler_->Execute(Command("ShrinkLayer", std::string("<TargetLayer>") + c.target +
                                                           "</TargetLayer><Width>10</Width>"
                                                           "<Height>5</Height>")),
              c.result)
        << c.target << handler_->GetStatus().ToTextString();
    if (c.id >= 0) {
      EXPECT_TRUE(HasId(handler_->GetStatus(), c.id)) << c.target;
    }
  }
  // The feature is fetched again by its id to see the stored shape instead of the one held in f.
  // Width and Height are taken off at every side in full, not halved: x runs from 500000 + 10 to
  // 500100 - 10, and y from 5000000 + 5 to 5000100 - 5.
  const Selv::Extent e = fc->GetFeature(oid)->Shape()->Envelope();
  EXPECT_NEAR(e.xMin, 500010, 1e-6);
  EXPECT_NEAR(e.xMax, 500090, 1e-6);
  EXPECT_NEAR(e.yMin, 5000005, 1e-6);
  EXPECT_NEAR(e.yMax, 5000095, 1e-6);
}

TEST_F(CmdHandlerTest, EditRPDefsInsertsIntoEveryRowsDefinitionFile) {
  NewAndLoad();
  Com::ComPtr<IServiceGroupLayerObject> layer;
  ASSERT_EQ(environment_.held->QueryInterface(IID_IServiceGroupLayerObject, layer.PutVoid()),
            Com::S_OK);
  Selv::FeatureClassPtr fc = layer->GroupLayer()->FootprintLayer()->FeatureClass();
  // One file for each situation the command can meet: the node exists, the node is absent, and the
  // XML cannot be parsed.
  const std::vector<std::string> files = {dir_ + "/a.RPDef", dir_ + "/b.RPDef",
                                          dir_ + "/broken.RPDef"};
  TestSupport::WriteText(files[0], "<RPDef><Functions><F>old</F></Functions></RPDef>");
  TestSupport::WriteText(files[1], "<RPDef><Other/></RPDef>");
  TestSupport::WriteText(files[2], "<RPDef><Functions>");
  // Each row points to its file through RasterSrc, which is how the command finds the files to
  // edit. The shape is the same small square for all, as it plays no part in the edit.
  for (const auto& file : files) {
    Selv::FeaturePtr f = fc->CreateFeature();
    ASSERT_TRUE(f->SetValue(fc->FindField("RasterSrc"), file));
    ASSERT_TRUE(f->SetShape(
        *Selv::CreatePolygon({{{0, 0}, {0, 1}, {1, 1}, {1, 0}, {0, 0}}}, fc->SpatialReference())));
    ASSERT_TRUE(f->Store());
  }
  const std::string edit = "<XPath>Functions</XPath><Index>1</Index><Xml>" +
                           EscapeXmlText("<Xml><F><Name>new</Name></F></Xml>") + "</Xml>";
  // The command as a whole succeeds even though two of the three files cannot take the edit.
  ASSERT_TRUE(handler_->Execute(Command("EditRPDefs", edit)))
      << handler_->GetStatus().ToTextString();
  pugi::xml_document a;
  ASSERT_TRUE(a.load_file(files[0].c_str()));
  const pugi::xml_node first = a.child("RPDef").child("Functions").first_child();
  EXPECT_STREQ(first.child_value("Name"), "new");  // Index 1 inserts as first child
  EXPECT_STREQ(first.next_sibling().child_value(), "old");
  pugi::xml_document b;
  ASSERT_TRUE(b.load_file(files[1].c_str()));
  EXPECT_FALSE(b.child("RPDef").child("Functions"));  // no such node: left alone
  // Compared as raw text, because the file cannot be parsed: it must still hold exactly what was
  // written, with no repair and no truncation.
  std::ifstream broken(files[2]);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(broken), {}), "<RPDef><Functions>");
  // A blank XPath is refused, unlike a path that merely finds nothing in some of the files.
  EXPECT_FALSE(handler_->Execute(Command("EditRPDefs", "<XPath> </XPath><Xml>x</Xml>")));
}

// 250 small overlapping rasters in a 25 x 10 grid, and three that cannot be added: a misspelt
// path, a file that is no raster and a raster without georeference.
std::string MakeRasterFolder(const std::string& folder, int count) {
  fs::create_directories(folder);
  // Origins step by 60 m along a row of 25 and then down. With i = 27 the column is 2 and the row
  // 1, giving the origin (500120, 3999940). The rasters are 80 m wide, so neighbours overlap by 20
  // m.
  for (int i = 0; i < count; ++i) {
    std::string error;
    char name[32];
    std::snprintf(name, sizeof name, "/r%03d.tif", i);
    EXPECT_TRUE(TestSupport::WriteGeoTiff(folder + name,
                                          {.columns = 8,
                                           .rows = 8,
                                           .originX = 500000.0 + 60 * (i % 25),
                                           .originY = 4000000.0 - 60 * (i / 25),
                                           .srs = "EPSG:32633",
                                           .seed = i},
                                          &error))
        << error;
  }
  // The bad files come on top of count, so a call with 250 offers 253 items: 250 good rasters, two
  // bad files in the folder and the misspelt path. That path is listed as a source of its own,
  // since a search of the folder could not come upon a file that does not exist.
  TestSupport::WriteText(folder + "/zz-not-a-raster.tif", "text");
  std::string error;
  EXPECT_TRUE(TestSupport::WriteGeoTiff(folder + "/zz-plain.tif",
                                        {.columns = 8, .rows = 8, .georeferenced = false}, &error))
      << error;
  return "<AddDataParameters><Sources><Source>" + folder + "</Source><Source>" + folder +
         "/misspelt.tif</Source></Sources></AddDataParameters>";
}

TEST_F(CmdHandlerTest, AddRasterAddsAFolderInSetsOfAHundredAndListsWhatItCouldNotAdd) {
  TestSupport::GlobalReporterLines sink;
  NewAndLoad();
  const std::string parameters = MakeRasterFolder(dir_ + "/rasters", 250);
  // Items that cannot be added do not fail the command; they are only named in the log.
  EXPECT_TRUE(
      handler_->Execute(Command("AddRaster", "<RasterType>Raster</RasterType>" + parameters)))
      << handler_->GetStatus().ToTextString();
  // 253 items in sets of 100 make three sets, of 100, 100 and 53. The sets are counted from the
  // items found, bad ones included, and so are the totals below.
  EXPECT_EQ(sink.Count("Generating Raster Process Definition files (Set 1 of 3) ..."), 1);
  EXPECT_EQ(sink.Count("Generating Raster Process Definition files (Set 3 of 3) ..."), 1);
  EXPECT_EQ(sink.Count("Successfully added rasters for the set '3'."), 1);
  EXPECT_TRUE(sink.Has("SummarySearchRasters|253|"));
  EXPECT_TRUE(sink.Has("Total Time taken for adding '253' rasters: "));
  // The three bad items are named; the 250 rasters are footprints.
  EXPECT_TRUE(sink.Has("misspelt.tif"));
  EXPECT_TRUE(sink.Has("zz-not-a-raster.tif"));
  EXPECT_TRUE(sink.Has("zz-plain.tif"));
  // The current service is held through a more general type, and the path of the footprint file is
  // needed from ImageService. A null result ends the test before it is used.
  auto* service = dynamic_cast<ImageService*>(handler_->CurrentService().get());
  ASSERT_NE(service, nullptr);
  // Reading the shapefile shows that the rows reached the disk, and that none was written for the
  // three bad items.
  EXPECT_EQ(
      TestSupport::ReadShapefile(QUARLO::Veldra::Platform::ToOsPath(service->FootprintFilePath()))
          .size(),
      250u);
  // Progress reached the runner's environment, ending at 100.
  ASSERT_FALSE(environment_.progress_.empty());
  // Progress over the three sets must form one rising series, not one that starts again with each
  // set. Equal neighbours are allowed by is_sorted.
  EXPECT_DOUBLE_EQ(environment_.progress_.back(), 100.0);
  EXPECT_TRUE(std::is_sorted(environment_.progress_.begin(), environment_.progress_.end()));

  // A blank raster type, and no rasters at all, fail.
  EXPECT_FALSE(handler_->Execute(Command("AddRaster", "<RasterType> </RasterType>")));
  EXPECT_TRUE(HasId(handler_->GetStatus(), 0x9203));
  fs::create_directories(dir_ + "/empty");
  EXPECT_FALSE(handler_->Execute(
      Command("AddRaster",
              "<RasterType>Raster</RasterType><AddDataParameters><AddDataParameters>"
              "<Sources><Source>" +
                  dir_ +
                  "/empty</Source></Sources></AddDataParameters>"
                  "</AddDataParameters>")));
}

TEST_F(CmdHandlerTest, BuildCompileFootprintsAndDIDefRunThroughTheirWorkers) {
  TestSupport::GlobalReporterLines sink;
  const std::string definition = NewAndLoad();
  ASSERT_TRUE(handler_->Execute(Command(
      "AddRaster", "<RasterType>Raster</RasterType>" + MakeRasterFolder(dir_ + "/rasters", 6))));
  EXPECT_TRUE(handler_->Execute(Command(
      "ComputeFootprintByGeometry",
      "<ComputeFootprintByGeometry><MinPixelValue>1</MinPixelValue></ComputeFootprintByGeometry>")))
      << handler_->GetStatus().ToTextString();
  // Forgets the values from adding rasters and computing footprints, so that the check further
  // down speaks for the builds alone.
  environment_.progress_.clear();
  // The sources that could not be read stop the build, each named, unless it is asked to leave
  // them out: then each is named and counted as an error.
  const std::string build =
      "<Build><ComputePixelSizeRanges>True</ComputePixelSizeRanges><DeriveBoundary>True"
      "</DeriveBoundary><OutputProperties>False</OutputProperties>";
  EXPECT_FALSE(handler_->Execute(Command("BuildImageService", build + "</Build>")));
  // The raster without georeference is not looked for here. Only two sources count as unreadable,
  // which is also why the next build is expected to report 2 errors and not 3.
  for (const char* name : {"misspelt.tif", "zz-not-a-raster.tif"}) {
    EXPECT_NE(handler_->GetStatus().ToTextString().find(name), std::string::npos) << name;
  }
  // The refused build must not have logged a completion. This also sets the starting point for the
  // same line, which is expected exactly once after the third build.
  EXPECT_EQ(sink.Count("Build completed with 0 errors."), 0);
  EXPECT_TRUE(handler_->Execute(Command(
      "BuildImageService", build + "<SkipUnreadableRasters>True</SkipUnreadableRasters></Build>")))
      << handler_->GetStatus().ToTextString();
  EXPECT_TRUE(sink.Has("misspelt.tif' could not be read and is left out"));
  EXPECT_TRUE(sink.Has("zz-not-a-raster.tif' could not be read and is left out"));
  EXPECT_EQ(sink.Count("Build completed with 2 errors."), 1);
  // A second build names them no more.
  EXPECT_TRUE(handler_->Execute(Command("BuildImageService", build + "</Build>")))
      << handler_->GetStatus().ToTextString();
  EXPECT_EQ(sink.Count("Build completed with 0 errors."), 1);
  EXPECT_FALSE(environment_.progress_.empty());
  const std::string compiled = dir_ + "/Survey.VelxCDef";
  EXPECT_TRUE(handler_->Execute(Command(
      "CompileImageService", "<CompiledServiceFile>" + compiled + "</CompiledServiceFile>")))
      << handler_->GetStatus().ToTextString();
  EXPECT_TRUE(fs::exists(compiled));
  EXPECT_EQ(sink.Count("Successfully created the compiled Image Service file: '" + compiled + "'"),
            1);
  EXPECT_TRUE(sink.Has("SummaryCompile|" + compiled + "|"));
  // No derived images in the service: the DIDef holds no raster, and a missing path fails.
  const std::string didef = dir_ + "/out/Survey.DIDef";
  EXPECT_TRUE(handler_->Execute(Command("GenerateDIDef", "<DIDefFile>" + didef + "</DIDefFile>")))
      << handler_->GetStatus().ToTextString();
  EXPECT_TRUE(fs::exists(didef));
  EXPECT_EQ(sink.Count("Generated DIDef file at: '" + didef + "'"), 1);
  EXPECT_FALSE(handler_->Execute(Command("GenerateDIDef", "<DIDefFile> </DIDefFile>")));
  EXPECT_TRUE(HasId(handler_->GetStatus(), 0x9209));
  (void)definition;
}

// A 2 x 2 block of rasters of 100 x 100 pixels of 1 m from (500000, 4000000) down: 200 m square.
std::string MakeRasterBlock(const std::string& folder) {
  // Column is i % 2 and row is i / 2, so i = 3 starts at (500100, 3999900). The rasters touch
  // without overlapping, and there are no bad files among them, so a build over them needs no
  // option to skip any.
  fs::create_directories(folder);
  for (int i = 0; i < 4; ++i) {
    std::string error;
    EXPECT_TRUE(TestSupport::WriteGeoTiff(folder + "/b" + std::to_string(i) + ".tif",
                                          {.columns = 100,
                                           .rows = 100,
                                           .originX = 500000.0 + 100 * (i % 2),
                                           .originY = 4000000.0 - 100 * (i / 2),
                                           .pixelSize = 1,
                                           .srs = "EPSG:32633",
                                           .seed = i},
                                          &error))
        << error;
  }
  return "<AddDataParameters><Sources><Source>" + folder +
         "</Source></Sources></AddDataParameters>";
}

// The footprint rows of the current service by raster type.
std::map<std::string, std::vector<TestSupport::ShapeRow>> FootprintsByType(
    const ServiceEditorCmdHandler& handler) {
  // Reads the file anew on every call, so two calls around a command show what it changed. Without
  // a service the map is empty. The lookup of "RasterType" throws if the shapefile has no such
  // field.
  auto* service = dynamic_cast<ImageService*>(handler.CurrentService().get());
  std::map<std::string, std::vector<TestSupport::ShapeRow>> byType;
  if (service == nullptr) return byType;
  for (const auto& row : TestSupport::ReadShapefile(
           QUARLO::Veldra::Platform::ToOsPath(service->FootprintFilePath()))) {
    byType[row.values.at("RasterType")].push_back(row);
  }
  return byType;
}

// The column count is passed as text so that a test can also ask for an impossible tile size such
// as "0"; everything else stays fixed and valid.
std::string TileOptions(const std::string& cols) {
  return "<OptimizeOptions><PixelSize>2</PixelSize><OptimumNCols>" + cols +
         "</OptimumNCols><OptimumNRows>25</OptimumNRows><FormatName>TIFF</FormatName>"
         "<SamplingMethod>Bilinear</SamplingMethod><CompressionMethod>None</CompressionMethod>"
         "<InternalTileSize>256</InternalTileSize></OptimizeOptions>";
}

// The order is xMin, yMin, xMax, yMax. std::to_string writes six decimals and no exponent, so
// 3999900 becomes "3999900.000000" and large coordinates lose nothing.
std::string EnvelopeArgument(double xMin, double yMin, double xMax, double yMax) {
  return "<Envelope><XMin>" + std::to_string(xMin) + "</XMin><YMin>" + std::to_string(yMin) +
         "</YMin><XMax>" + std::to_string(xMax) + "</XMax><YMax>" + std::to_string(yMax) +
         "</YMax></Envelope>";
}

TEST_F(CmdHandlerTest, OptimiserCommandsMakeTheirProductsOverTheLoadedService) {
  TestSupport::GlobalReporterLines sink;
  NewAndLoad();
  ASSERT_TRUE(handler_->Execute(
      Command("AddRaster", "<RasterType>Raster</RasterType>" + MakeRasterBlock(dir_ + "/block"))))
      << handler_->GetStatus().ToTextString();
  ASSERT_TRUE(handler_->Execute(
      Command("BuildImageService",
              "<Build><ComputePixelSizeRanges>True</ComputePixelSizeRanges><DeriveBoundary>True"
              "</DeriveBoundary><OutputProperties>False</OutputProperties></Build>")))
      << handler_->GetStatus().ToTextString();

  // Service overviews without a pixel size start from the base pixel size (1 m): the first level
  // is 2 m.
  environment_.progress_.clear();
  const std::string overviews =
      "<ServiceOverviewsParameters><PixelSize>0</PixelSize><OptimumNCols>40</OptimumNCols>"
      "<OptimumNRows>40</OptimumNRows><SamplingFactor>2</SamplingFactor><FormatName>TIFF"
      "</FormatName></ServiceOverviewsParameters>";
  ASSERT_TRUE(handler_->Execute(Command("DefineServiceOverviews", overviews)))
      << handler_->GetStatus().ToTextString();
  EXPECT_EQ(sink.Count("Successfully created service overviews."), 1);
  EXPECT_FALSE(environment_.progress_.empty());
  // A set is sorted, so its first element is the finest level. Comparing it exactly with 2.0 works
  // because that value has an exact binary form.
  std::set<double> levels;
  const auto products = FootprintsByType(*handler_);
  // Ends the test when no overview row exists; the lookup with at() in the loop would otherwise
  // throw.
  ASSERT_EQ(products.count("ServiceOverview"), 1u);
  for (const auto& row : products.at("ServiceOverview")) {
    levels.insert(std::stod(row.values.at("LoPS")));
  }
  ASSERT_FALSE(levels.empty());
  EXPECT_EQ(*levels.begin(), 2.0);

  // Derived tiles over the upper left quarter.
  environment_.progress_.clear();
  // The envelope, 100 m by 100 m from (500000, 3999900), is exactly the area of the block's first
  // raster.
  ASSERT_TRUE(handler_->Execute(
      Command("DefineDerivedTiles",
              TileOptions("25") + EnvelopeArgument(500000, 3999900, 500100, 4000000))))
      << handler_->GetStatus().ToTextString();
  EXPECT_EQ(sink.Count("Successfully derived tiles."), 1);
  EXPECT_FALSE(environment_.progress_.empty());
  // Indexing the temporary map gives an empty list when there is no such type, so a lack of tiles
  // shows up as 0 and not as an exception.
  const size_t tiles = FootprintsByType(*handler_)["DerivedTile"].size();
  EXPECT_GT(tiles, 0u);

  // Derived rasters in the rasters' own definitions.
  ASSERT_TRUE(
      handler_->Execute(Command("DefineDerivedRasters",
                                "<DerivedRasterParameters><DerivedImagesOutputFolder>Derived"
                                "</DerivedImagesOutputFolder><FormatName>TIFF</FormatName>"
                                "</DerivedRasterParameters>")))
      << handler_->GetStatus().ToTextString();
  EXPECT_EQ(sink.Count("Successfully derived rasters."), 1);

  // Options that cannot make products fail with the optimiser's reason and add nothing.
  const size_t rows = [&] {
    size_t n = 0;
    for (const auto& [type, list] : FootprintsByType(*handler_)) n += list.size();
    return n;
  }();
  std::string oneToOne = overviews;
  // The 17 characters replaced are "<SamplingFactor>2". A factor of 1 multiplies the pixel size by
  // 1, so no level would be coarser than the one before it. The rest of the request is the one
  // that succeeded above.
  oneToOne.replace(oneToOne.find("<SamplingFactor>2"), 17, "<SamplingFactor>1");
  const struct {
    const char* name;
    std::string command;
    int64_t id;  // 0: any reason
  } refused[] = {
      {"blank envelope",
       Command("DefineDerivedTiles", TileOptions("25") + "<Envelope> </Envelope>"), 0x92FF},
      {"zero tile size",
       Command("DefineDerivedTiles",
               TileOptions("0") + EnvelopeArgument(500000, 3999900, 500100, 4000000)),
       0},
      {"area outside the service",
       Command("DefineDerivedTiles",
               TileOptions("25") + EnvelopeArgument(600000, 3000000, 600100, 3000100)),
       0},
      {"sampling factor 1", Command("DefineServiceOverviews", oneToOne), 0x1F13},
      {"folder outside the service",
       Command("DefineDerivedRasters",
               "<DerivedRasterParameters><DerivedImagesOutputFolder>../elsewhere"
               "</DerivedImagesOutputFolder></DerivedRasterParameters>"),
       0x1F13},
  };
  // Every refusal must leave a reason in the status. Where an id is given it must be among the
  // items; 0 accepts any reason.
  for (const auto& c : refused) {
    EXPECT_FALSE(handler_->Execute(c.command)) << c.name;
    EXPECT_FALSE(handler_->GetStatus().Items().empty()) << c.name;
    if (c.id != 0) {
      EXPECT_TRUE(HasId(handler_->GetStatus(), c.id)) << c.name;
    }
  }
  size_t after = 0;
  for (const auto& [type, list] : FootprintsByType(*handler_)) after += list.size();
  // An unchanged total shows that no refused command left some of its rows behind.
  EXPECT_EQ(after, rows);
  // Taken from the definition folder, "../elsewhere" would lie next to it, inside the test's
  // folder. It must not have been created before the request was turned down.
  EXPECT_FALSE(fs::exists(dir_ + "/Survey.VelxDef/../elsewhere"));
}

TEST_F(CmdHandlerTest, SeamlinesAndTheOwnerRasterThroughTheHandler) {
  const std::string definition = NewAndLoad();
  ASSERT_TRUE(handler_->Execute(Command(
      "AddRaster", "<RasterType>Raster</RasterType>" + MakeRasterFolder(dir_ + "/rasters", 6))));
  environment_.progress_.clear();
  ASSERT_TRUE(handler_->Execute(Command("GenerateSeamline",
                                        "<GenerateSeamline><FeatherWidth>0</FeatherWidth>"
                                        "</GenerateSeamline>")))
      << handler_->GetStatus().ToTextString();
  EXPECT_FALSE(environment_.progress_.empty());
  auto* service = dynamic_cast<ImageService*>(handler_->CurrentService().get());
  ASSERT_NE(service, nullptr);
  const auto seamlines =
      TestSupport::ReadShapefile(QUARLO::Veldra::Platform::ToOsPath(service->SeamlineFilePath()));
  // One seamline for each of the six good rasters and none for the three bad items, with the
  // feather width of the request stored in each row.
  ASSERT_EQ(seamlines.size(), 6u);
  for (const auto& row : seamlines) EXPECT_EQ(std::stod(row.values.at("FeatherW")), 0.0);

  // The owner raster of an area: which footprint shows at each cell centre.
  const std::string owners = dir_ + "/owners.tif";
  // The area is 200 m by 80 m and the grid 20 by 8, so each cell is 10 m square.
  const std::string area = "<FilePath>VelxDef://" + definition + "</FilePath><Output>" + owners +
                           "</Output><XMin>500000</XMin><YMin>3999920</YMin><XMax>500200</XMax>"
                           "<YMax>4000000</YMax><Cols>20</Cols><Rows>8</Rows>";
  ASSERT_TRUE(handler_->Execute(Command("FastestRoute", area)))
      << handler_->GetStatus().ToTextString();
  const std::vector<uint8_t> cells = TestSupport::GdalReadBytes(owners, 0, 0, 20, 8);
  ASSERT_EQ(cells.size(), 160u);
  // The first four rasters cover the area (every 60 m, 80 m wide): each shows, none is missing.
  const std::set<uint8_t> shown(cells.begin(), cells.end());
  EXPECT_EQ(shown.size(), 4u);
  EXPECT_EQ(shown.count(0), 0u);

  // A grid without cells fails with the generator's reason.
  std::string noCells = area;
  // Replaces the 8 characters "<Cols>20", leaving the rest of the request as it was when it
  // succeeded, so the failure can only come from the column count.
  noCells.replace(noCells.find("<Cols>20"), 8, "<Cols>0");
  EXPECT_FALSE(handler_->Execute(Command("FastestRoute", noCells)));
  ASSERT_FALSE(handler_->GetStatus().Items().empty());
  EXPECT_NE(handler_->GetStatus().ToTextString().find("Cols"), std::string::npos);
}

// Calls OnProgress directly, so no service or worker process is needed.
TEST_F(CmdHandlerTest, ProgressIsForwardedAndRepeatedTextsLoggedOnce) {
  TestSupport::GlobalReporterLines sink;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    double value;
    const char* text;
  } events[] = {{10, "Reading footprints"},
                {nan, "READING FOOTPRINTS"},
                {50, ""},
                {70, "Writing tiles"},
                {90, "Reading footprints"}};
  for (const auto& e : events) {
    ProcessProgressEventArgs args;
    args.ProgressValue = e.value;
    args.ProgressText = e.text;
    handler_->OnProgress(args);
  }
  // Every event is passed on, with or without a text, and a value that is not a number arrives as
  // 0.
  EXPECT_EQ(environment_.progress_, (std::vector<double>{10, 0, 50, 70, 90}));
  // A text is compared with the last one logged, ignoring case, and not with all earlier ones.
  // "READING FOOTPRINTS" follows the same words and is dropped, while the final "Reading
  // footprints" comes after "Writing tiles" and is logged again, which makes two.
  EXPECT_EQ(sink.Count("Reading footprints"), 2);
  EXPECT_EQ(sink.Count("READING FOOTPRINTS"), 0);
  EXPECT_EQ(sink.Count("Writing tiles"), 1);
}

TEST(EditorServerTest, EveryEditorClassIsCreatableByItsProgId) {
  const std::string module = TestSupport::BuildLibrary("EditoraServer.so");
  // Registration goes into the private registry set up by Folder, so the machine's own entries are
  // not touched.
  ASSERT_EQ(Com::CallDllRegisterServer(module), Com::S_OK) << Com::CoLastErrorText();
  (void)Com::CoInitializeEx(nullptr, Com::COINIT_APARTMENTTHREADED);
  int made = 0;
  for (const EditorClassInfo& info : EditorClasses()) {
    EXPECT_TRUE(IsEditoraClassAvailable(info.className) ||
                std::string(info.className) == "ServiceEditorCmdHandler")
        << info.className;
    // The class id listed in EditorClasses and the one registered under the ProgID must be the
    // same, or clients would reach a different class from the one listed.
    Com::CLSID clsid{}, expected{};
    ASSERT_TRUE(Com::ParseGuid(info.classId, &expected));
    ASSERT_EQ(Com::CLSIDFromProgID(info.progId, &clsid), Com::S_OK) << info.progId;
    EXPECT_TRUE(clsid == expected) << info.progId;
    // The command handler is not created in this loop; the script test below has the command
    // runner do that. It is therefore left out of the count as well.
    if (std::string(info.className) == "ServiceEditorCmdHandler") continue;
    Com::ComPtr<Com::IUnknown> object;
    ASSERT_EQ(Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_INPROC_SERVER,
                                    ClassInterfaceId(info.className), object.PutVoid()),
              Com::S_OK)
        << info.progId << ": " << Com::CoLastErrorText();
    EXPECT_NE((EditoraInstance<void>(object.Get(), info.className)), nullptr) << info.progId;
    ++made;
  }
  // Guards against a list that is too short or a loop that skips too much. Together with the
  // command handler this makes 12 classes, so the number has to change whenever a class is added
  // or removed.
  EXPECT_EQ(made, 11);
  // A host reaches the builder's C++ object through the COM object.
  Com::CLSID clsid{};
  ASSERT_EQ(Com::CLSIDFromProgID("Editora.ServiceBuilder", &clsid), Com::S_OK);
  Com::ComPtr<Com::IUnknown> builder;
  ASSERT_EQ(Com::CoCreateInstance(clsid, nullptr, Com::CLSCTX_INPROC_SERVER, IID_IEditoraObject,
                                  builder.PutVoid()),
            Com::S_OK);
  // The class name is given along with the type and has to match the object behind the interface:
  // asking the same object for "Validator" further down yields null instead of a pointer of the
  // wrong type.
  std::shared_ptr<ServiceBuilder> instance =
      EditoraInstance<ServiceBuilder>(builder.Get(), "ServiceBuilder");
  ASSERT_NE(instance, nullptr);
  EXPECT_FALSE(instance->Build());  // not initialised
  EXPECT_EQ((EditoraInstance<Validator>(builder.Get(), "Validator")), nullptr);
  // Takes the entries out again, and the lookup that follows proves it. The script test registers
  // the module for itself, so neither test depends on the other having run.
  EXPECT_EQ(Com::CallDllUnregisterServer(module), Com::S_OK);
  EXPECT_NE(Com::CLSIDFromProgID("Editora.ServiceBuilder", &clsid), Com::S_OK);
}

TEST(CmdHandlerScriptTest, TheCommandRunnerCreatesTheHandlerByProgIdAndRunsAScript) {
  const std::string module = TestSupport::BuildLibrary("EditoraServer.so");
  ASSERT_EQ(Com::CallDllRegisterServer(module), Com::S_OK) << Com::CoLastErrorText();
  Com::CLSID clsid;
  ASSERT_EQ(Com::CLSIDFromProgID(ServiceEditorCmdHandler::kProgId, &clsid), Com::S_OK);
  EXPECT_TRUE(clsid == CLSID_ServiceEditorCmdHandler);
  // The same module serves the client tester.
  Com::CLSID tester;
  ASSERT_EQ(Com::CLSIDFromProgID("Editora.ClientTester", &tester), Com::S_OK);
  EXPECT_FALSE(tester == clsid);

  // There is no fixture here, so the folder is made by hand under g_folder.
  const std::string dir = g_folder + "/script";
  fs::create_directories(dir);
  // Worked out in advance, because the script is written before its first command creates this
  // file and its second command has to name it.
  const std::string definition = dir + "/Survey.VelxDef/ImageService.VelxDef";
  const std::string edit =
      "<Method>add</Method><XPath>ImageServiceDefinition/ServiceProperties</XPath><Xml>" +
      EscapeXmlText("<Xml><ScriptNote>from a script</ScriptNote></Xml>") + "</Xml>";
  const std::string script = dir + "/Edit.VelxCmd";
  // The order matters: the definition must exist before it can be loaded, and EditService needs a
  // loaded service. The commands share nothing but what the runner keeps between them.
  TestSupport::WriteText(
      script, "<?xml version=\"1.0\"?>\n<Veldra><VelxCommand>" +
                  Command("NewImageServiceDefinition", NewServiceArguments(dir + "/Survey")) +
                  Command("LoadImageServiceDefinition",
                          "<ImageServiceFile>" + definition + "</ImageServiceFile>") +
                  Command("EditService", edit) + "</VelxCommand></Veldra>\n");

  // The process id keeps the pipe name apart from that of another test process running at the same
  // time.
  const std::string pipe = "edcmd-" + std::to_string(getpid());
  // The listener has to be open before the runner starts, or the first lines could be lost.
  TestSupport::PipeLines log(pipe);
  ASSERT_TRUE(log.ok());
  VelxCommandProcess runner;
  QUARLO::Veldra::GeneralUtility::Status status;
  EXPECT_TRUE(runner.Run(script, pipe, ServiceBuilderIds::CompileServiceFailed,
                         "ServiceBuilder.CompileServiceFailure", &status))
      << status.ToTextString();
  EXPECT_EQ(runner.LastExitCode(), 0) << log.All();
  // Waits instead of looking once, because lines come through the pipe and may still be on their
  // way when Run returns.
  EXPECT_TRUE(log.WaitFor("Successfully created the Image Service Definition at: '"));
  EXPECT_TRUE(log.WaitFor("Successfully loaded the Image Service Definition: '" + definition));
  pugi::xml_document saved;
  // The file on disk is the proof that the script's edit took effect, as the service it was loaded
  // into is not within this test's reach.
  ASSERT_TRUE(saved.load_file(definition.c_str()));
  EXPECT_STREQ(saved.select_node("//ServiceProperties/ScriptNote").node().child_value(),
               "from a script");

  // A failing command stops the script with the handler's status in the log.
  const std::string failing = dir + "/Fail.VelxCmd";
  // AddRaster without a loaded service, the same mistake as the "before load" case above, now seen
  // from outside through the exit code and the log.
  TestSupport::WriteText(failing,
                         "<?xml version=\"1.0\"?>\n<Veldra><VelxCommand>" +
                             Command("AddRaster", "<RasterType>Raster Dataset</RasterType>") +
                             "</VelxCommand></Veldra>\n");
  // A pipe of its own keeps the lines of the first run from satisfying the checks on the second.
  const std::string pipe2 = pipe + "-2";
  TestSupport::PipeLines log2(pipe2);
  ASSERT_TRUE(log2.ok());
  VelxCommandProcess runner2;
  EXPECT_FALSE(runner2.Run(failing, pipe2, ServiceBuilderIds::CompileServiceFailed,
                           "ServiceBuilder.CompileServiceFailure", &status));
  EXPECT_LT(runner2.LastExitCode(), 0);
  EXPECT_TRUE(log2.WaitFor("Initialized the object before performing this operation."));
  EXPECT_EQ(Com::CallDllUnregisterServer(module), Com::S_OK);
}

}  // namespace
}  // namespace Editora
