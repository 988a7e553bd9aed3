// Tests of the service definition data provider: a service made with the editor's model in a
// private folder is handed over as buffers and loaded into a real raster item store.
#include "dataprovider/velx_def_data_provider.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "editor/service_editor_workspace.h"
#include "editor/tests/editor_home.h"
#include "outside/ambrel/name_value_map.h"
#include "outside/ambrel/reporter.h"
#include "outside/selvobjects/spatial_reference.h"
#include "outside/selvobjects/srs_utility.h"
#include "outside_raster/pixmor/shape_converter.h"
#include "servicemodel/selv_utility.h"
#include "servicemodel/service_group_layer.h"
#include "store/raster_item_store.h"
#include "store/raster_records.h"
#include "tests/support/environment.h"
#include "tests/support/gis/geotiff.h"
#include "tests/support/reporting/collected_lines.h"

namespace Editora {
namespace {

namespace fs = std::filesystem;
namespace Selv = QUARLO::Veldra::Selv;
namespace TestSupport = QUARLO::Veldra::TestSupport;
namespace Global = QUARLO::Veldra::Global;
namespace Pixmor = QUARLO::Veldra::Pixmor;
namespace Core = QUARLO::Veldra::ServiceCore;

using Bytes = std::vector<uint8_t>;

// Gives the bare reference text, without the Srs and Prj elements. Callers that need the XML form
// wrap it themselves, in the same shape as the provider's ServiceSrsXml.
std::string Utm33() {
  return Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:32633"));
}

// Has to stay character for character equal to the provider's own LargestDouble, because the tests
// compare map values as text. DBL_MAX has 309 digits before the point, so with the point, 12
// decimals and the closing null the text takes 323 of the 400 chars.
std::string LargestDouble() {
  char text[400];
  std::snprintf(text, sizeof(text), "%0.12lf", DBL_MAX);
  return text;
}

// Looks through the whole list, because one failed operation can leave several items: the
// provider's own and those copied from the conversion, the workspace or the generator.
bool HasId(const Global::Status& status, uint32_t id) {
  for (const auto& item : status.items) {
    if (item.id == id) return true;
  }
  return false;
}

// One closed ring that starts and ends at the upper left corner, so a rectangle has five points.
// The part list must not be empty, since SetAoi refuses a polygon without parts.
Pixmor::Polygon Rect(double xMin, double yMin, double xMax, double yMax) {
  Pixmor::Polygon p;
  p.parts = {0};
  p.points = {{xMin, yMax, 0}, {xMax, yMax, 0}, {xMax, yMin, 0}, {xMin, yMin, 0}, {xMin, yMax, 0}};
  return p;
}

// A buffer operation called as a host calls it: the size query, then the real call.
template <typename Call>
Bytes Fetch(Call call) {
  // The result of the size query is left unchecked on purpose: GetServiceDefinition answers it
  // with 1, but GetRasterGroupData answers it with 0 and still sets the size. Only the second call
  // has to return 1.
  uint32_t size = 0;
  call(&size, nullptr);
  Bytes buffer(size);
  uint32_t capacity = size;
  // EXPECT is used because ASSERT needs a function returning void. The operation has now run
  // twice, so it must give the same size both times. If the size query left 0, the empty vector's
  // pointer may be null and this call would be a size query again.
  EXPECT_EQ(call(&capacity, buffer.data()), 1);
  buffer.resize(capacity);
  return buffer;
}

// A buffer that cannot be loaded marks the test as failed but still returns the map, so later
// checks on its values fail as well.
Global::NameValueMap Map(const Bytes& buffer) {
  Global::NameValueMap map;
  EXPECT_EQ(map.Load(static_cast<uint32_t>(buffer.size()), buffer.data()), 1);
  return map;
}

// Coordinates are metres in the service's UTM reference. The id serves both as the row's RasterID
// and as the name of its raster definition file.
struct Footprint {
  std::string id;
  double xMin, yMin, xMax, yMax;
  double maxPS;  // 0: left empty
};

// A, B meet the AOI; C lies far off; D meets it but is too fine for the request's 10 m cells.
const std::vector<Footprint> kFootprints = {
    {"A", 500000, 5000000, 501000, 5001000, 100},
    {"B", 501000, 5000000, 502000, 5001000, 100},
    {"C", 510000, 5000000, 511000, 5001000, 100},
    {"D", 500600, 5000300, 500900, 5000700, 0.5},
};

// Each test gets a service of its own, with the four footprints and neither a seamline nor a
// boundary layer; tests that need those layers add them through the ImageService model. The
// provider is made in the test itself, so that rows can be added before or after it loads the
// service.
class DataProviderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runtime folder and TMPDIR are set before the editor home is installed and the workspace
    // is made, so that whatever these two look up already points to the test's own folder.
    TestSupport::UsePrivateRuntimeFolder();
    system_.Environment().Set("TMPDIR", dir_);
    Testing::InstallEditorHome(system_);
    workspace_ = ServiceEditorWorkspace::Create();
    std::string path;
    // CreateService hands back the path of the new definition in its last argument, and AddService
    // below needs that path. The 3 bands and U8 pixels given here are what later tests expect in
    // the definition map and in the generated raster definitions.
    ASSERT_TRUE(workspace_->CreateService(
        "<Root><NewServiceParameters><FilePath>" + dir_ +
            "/Survey</FilePath><Name>Survey</Name>"
            "<Srs><Prj>" +
            Utm33() +
            "</Prj></Srs><NBands>3</NBands><BitDepth>8</BitDepth>"
            "<PixelType>U8</PixelType><ColorSpace>RGB</ColorSpace></NewServiceParameters></Root>",
        path))
        << workspace_->GetStatus().ToTextString();
    group_ = CreateWorkspaceGroupLayer();
    ASSERT_TRUE(group_->AddService(path)) << group_->GetStatus().ToTextString();
    service_ = group_->ImageService();
    ASSERT_NE(service_, nullptr);
    // The sections a published service carries.
    for (const auto& [property, value] : std::vector<std::pair<std::string, std::string>>{
             {"ClientInterfaceControl/MaxNCols", "4000"},
             {"ClientInterfaceControl/AllowedMosaicMethod", "Center;Nadir"},
             {"DefaultClientProperties/MosaicMethod", "Center"},
             {"Metadata/Title", "Survey title"},
             {"ServiceProperties/MaxPixelSize", "0"}}) {
      // GetServiceDefinition selects these sections one after the other and fails when one is
      // absent, so each gets a value here. The MaxPixelSize of 0 is there to be replaced: the map
      // must hand it out as the largest double.
      ASSERT_TRUE(service_->SetServiceProperty(property, value)) << property;
    }
    Selv::FeatureClassPtr footprints = group_->FootprintLayer()->FeatureClass();
    // The rows are stored in the order A, B, C, D. The tests without an AOI select groups by
    // object id, counted from 0, so every row here can be reached by an index below the row count.
    for (const Footprint& f : kFootprints) AddFootprint(*footprints, f);
  }

  // Releases the handles in the reverse order of SetUp, while system_ and its folder still exist.
  void TearDown() override {
    service_.reset();
    group_.reset();
    workspace_.reset();
  }

  // The footprint row and its raster definition file (one item whose data names the raster).
  void AddFootprint(Selv::IFeatureClass& fc, const Footprint& f) {
    // The definition file names its raster only through the variable RasterID. SelectRasterGroup
    // passes the row's field values to the generator, so for row A the source becomes A.tif. The
    // temporary stream is closed at the end of the statement, so the file is complete before the
    // row that points to it is stored.
    const std::string rpdef = dir_ + "/" + f.id + ".RPDef";
    std::ofstream(rpdef) << "<RPDef><GroupProperties><Name>${RasterID}</Name><Srs><Prj>" << Utm33()
                         << "</Prj></Srs></GroupProperties><Footprint><gml:Polygon "
                            "xmlns:gml=\"http://www.opengis.net/gml\"><gml:outerBoundaryIs>"
                            "<gml:LinearRing><gml:coordinates>"
                         << f.xMin << "," << f.yMin << " " << f.xMax << "," << f.yMax
                         << "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs>"
                            "</gml:Polygon></Footprint><Rasters><Raster><Source>${RasterID}.tif"
                            "</Source><PixelSize>1</PixelSize></Raster></Rasters></RPDef>";
    Selv::FeaturePtr feature = fc.CreateFeature();
    // A failed ASSERT in this lambda leaves only the lambda: the test is marked as failed, but
    // AddFootprint goes on with the next field.
    auto set = [&](const char* field, const Selv::FieldValue& value) {
      const int32_t index = fc.FindField(field);
      ASSERT_GE(index, 0) << field;
      ASSERT_TRUE(feature->SetValue(index, value));
    };
    set(service_->RasterSourceFieldName().c_str(), rpdef);
    set("RasterType", std::string("Primary"));
    set("RasterID", f.id);
    set("MinPS", 0.0);
    // With 0 the field is not set at all, so the provider meets an empty value and not the number
    // 0. Footprint E uses this.
    if (f.maxPS > 0) set("MaxPS", f.maxPS);
    Selv::GeometryPtr shape = Selv::CreatePolygon({{{f.xMin, f.yMin},
                                                    {f.xMin, f.yMax},
                                                    {f.xMax, f.yMax},
                                                    {f.xMax, f.yMin},
                                                    {f.xMin, f.yMin}}},
                                                  fc.SpatialReference());
    ASSERT_TRUE(feature->SetShape(*shape));
    ASSERT_TRUE(feature->Store());
  }

  // Loads and sets the 2 km x 600 m AOI in 100 x 60 cells (10 m).
  void Ready(VelxDefDataProvider& provider) {
    // Traced with these numbers: x runs from 500500 to 501500, so 1000 m over 100 columns, and y
    // from 5000200 to 5000800, so 600 m over 60 rows. Both give 10 m cells. The empty reference
    // text means that the coordinates are already those of the service. A failed ASSERT returns
    // from this helper only, not from the calling test.
    ASSERT_EQ(provider.LoadService(service_), 1) << provider.GetStatus().ToTextString();
    ASSERT_EQ(provider.SetAoi(Rect(500500, 5000200, 501500, 5000800), "", 100, 60), 1);
  }

  // Has to be declared before dir_, whose initializer reads its path; members are initialized in
  // the order of their declaration.
  TestSupport::PrivateSystem system_{"veldra-datora"};
  const std::string dir_ = system_.path();
  std::shared_ptr<ServiceEditorWorkspace> workspace_;
  std::shared_ptr<DefaultVelxDefGroupLayer> group_;
  std::shared_ptr<IImageService> service_;
};

// Plays the host's part from start to end: definition, then for each group its data and properties
// and those of its single item, then the commit. Every buffer goes into a real store, so a change
// in a buffer's layout or a key shows up here even where no expectation names it.
TEST_F(DataProviderTest, EditorServiceReachesTheStoreWhichSelectsTheAoiRasters) {
  VelxDefDataProvider provider;
  Ready(provider);
  EXPECT_EQ(provider.GetServiceName(), "Survey");
  EXPECT_EQ(provider.GetServiceDefinitionSource(), service_->FilePath());

  Core::IRasterItemStore* store = Core::IRasterItemStore::Create(Core::quarloVelxDbDefault);
  ASSERT_NE(store, nullptr);
  const Bytes definition =
      Fetch([&](uint32_t* s, void* b) { return provider.GetServiceDefinition(s, b); });
  const Global::NameValueMap defMap = Map(definition);
  EXPECT_EQ(defMap.GetValue("key_VelxDef_ServiceName"), "Survey");
  EXPECT_EQ(defMap.GetValue("key_VelxDef_InputNBands"), "3");
  // SetUp stored 0 as the maximum pixel size; the provider writes 0 as the largest double.
  EXPECT_EQ(defMap.GetValue("key_VelxDef_MaxPixelSize"), LargestDouble());
  EXPECT_EQ(
      defMap.GetValue("ClientProperties/ZOrderFieldExists"),
      group_->FootprintLayer()->FeatureClass()->FindField("SysOrder") != -1 ? "True" : "False");
  // Searching backwards from position 0 can match only at the very start, so this checks that the
  // value begins with the Srs element.
  EXPECT_EQ(defMap.GetValue("key_VelxDef_ServiceSrs").rfind("<Srs>", 0), 0u);
  ASSERT_EQ(store->Init(static_cast<uint32_t>(definition.size()), definition.data()), 1)
      << store->GetStatus().ToTextString();

  const uint32_t groups = provider.GetRasterGroupCount();
  // A and B overlap the AOI and have a MaxPS of 100, which is at least the 10 m request. C lies
  // outside, and D's MaxPS of 0.5 is below 10, so two rows remain.
  ASSERT_EQ(groups, 2u) << provider.GetStatus().ToTextString();
  // A set, because the order in which the query returns the rows is not part of what is tested.
  std::set<std::string> handed;
  for (uint32_t g = 0; g < groups; ++g) {
    ASSERT_EQ(provider.SelectRasterGroup(g), 1) << provider.GetStatus().ToTextString();
    const Bytes data =
        Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupData(s, b); });
    ASSERT_EQ(store->AddRasterGroupData(static_cast<uint32_t>(data.size()), data.data()), 1)
        << store->GetStatus().ToTextString();
    const Bytes props =
        Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupProperties(s, b); });
    const Global::NameValueMap groupMap = Map(props);
    handed.insert(groupMap.GetValue("RasterGroup/Field/RasterId"));
    EXPECT_EQ(groupMap.GetValue("RasterGroup/Field/MaxPixelSize"), "100");
    EXPECT_FALSE(groupMap.GetValue("RasterGroup/NadirX").empty());
    ASSERT_EQ(store->AddRasterGroupProperties(static_cast<uint32_t>(props.size()), props.data()), 1)
        << store->GetStatus().ToTextString();
    ASSERT_EQ(provider.GetRasterItemCount(), 1u);
    ASSERT_EQ(provider.SelectRasterItem(0), 1) << provider.GetStatus().ToTextString();
    const Bytes itemProps =
        Fetch([&](uint32_t* s, void* b) { return provider.GetRasterItemProperties(s, b); });
    const Global::NameValueMap itemMap = Map(itemProps);
    const std::string id = groupMap.GetValue("RasterGroup/Field/RasterId");
    EXPECT_EQ(itemMap.GetValue("RasterItem/ItemId"), "1");
    // The item's properties carry the expanded variable, whereas the item's data, checked further
    // down, still holds the raw definition text with the variable in it.
    EXPECT_EQ(itemMap.GetValue("RasterItem/Source"), id + ".tif");
    EXPECT_EQ(groupMap.GetValue("RasterGroup/Name"), id);
    // The definition file gives the raster a pixel size but no maximum, so the provider fills in
    // the largest double here too.
    EXPECT_EQ(itemMap.GetValue("RasterItem/MaxPixelSize"), LargestDouble());
    // SelectRasterItem puts the group's raster id into the item as its external id; this ties an
    // item back to its footprint row.
    EXPECT_EQ(itemMap.GetValue("RasterItem/ExternalId"),
              groupMap.GetValue("RasterGroup/Field/RasterId"));
    ASSERT_EQ(
        store->AddRasterItemProperties(static_cast<uint32_t>(itemProps.size()), itemProps.data()),
        1)
        << store->GetStatus().ToTextString();
    const Bytes itemData =
        Fetch([&](uint32_t* s, void* b) { return provider.GetRasterItemData(s, b); });
    EXPECT_NE(std::string(itemData.begin(), itemData.end()).find("<Source>${RasterID}.tif"),
              std::string::npos);
    ASSERT_EQ(store->AddRasterItemData(static_cast<uint32_t>(itemData.size()), itemData.data()), 1);
  }
  EXPECT_EQ(handed, (std::set<std::string>{"A", "B"}));
  ASSERT_EQ(store->Commit(), 1);

  Pixmor::Aoi aoi;
  // The same rectangle and grid as in Ready, so the store's own selection can be compared with the
  // groups that the provider's query handed over.
  aoi.XMin = 500500;
  aoi.YMin = 5000200;
  aoi.XMax = 501500;
  aoi.YMax = 5000800;
  aoi.columns = 100;
  aoi.rows = 60;
  // The order is both x values and then both y values. The box is the joint extent of A and B.
  Pixmor::Envelope extent{500000, 502000, 5000000, 5001000};
  int32_t coverage = -7;
  std::vector<Core::SelectedRasterItem> selection;
  // Here 0 is the expected answer, unlike the other store calls in this test, which return 1.
  ASSERT_EQ(store->SelectRasterItems(&aoi, &extent, &coverage, &selection, nullptr, nullptr), 0)
      << store->GetStatus().ToTextString();
  std::set<std::string> selected;
  for (const auto& s : selection) selected.insert(s.item->group->RasterId);
  EXPECT_EQ(selected, (std::set<std::string>{"A", "B"}));
  ASSERT_EQ(Core::IRasterItemStore::Destroy(&store), 1);
}

// Walks through the guards in the order in which a careless host would meet them, first without a
// service, then with one loaded. The status is read right after each call, because the next
// operation clears it.
TEST_F(DataProviderTest, GuardsAndIndexesGiveTheirIds) {
  VelxDefDataProvider provider;
  EXPECT_EQ(provider.GetServiceName(), "");
  EXPECT_TRUE(HasId(provider.GetStatus(), VelxDefDataProvider::kNotInitialized));
  EXPECT_EQ(provider.LoadService(nullptr), 0);
  EXPECT_TRUE(HasId(provider.GetStatus(), VelxDefDataProvider::kNullService));
  // A failed count is the largest 32-bit value, since 0 would be a valid answer for an empty
  // group.
  EXPECT_EQ(provider.GetRasterItemCount(), 0xFFFFFFFFu);
  EXPECT_TRUE(HasId(provider.GetStatus(), VelxDefDataProvider::kNoGenerator));
  EXPECT_EQ(provider.SelectRasterItem(0), 0);
  uint32_t size = 64;
  Bytes buffer(64);
  EXPECT_EQ(provider.GetRasterItemData(&size, buffer.data()), 0);
  EXPECT_TRUE(HasId(provider.GetStatus(), VelxDefDataProvider::kNoRasterItem));

  Ready(provider);
  ASSERT_EQ(provider.GetRasterGroupCount(), 2u);
  // With two groups the valid indexes are 0 and 1, so 2 is the first one refused.
  EXPECT_EQ(provider.SelectRasterGroup(2), 0);
  EXPECT_TRUE(HasId(provider.GetStatus(), VelxDefDataProvider::kBadGroupIndex));
  ASSERT_EQ(provider.SelectRasterGroup(1), 1);
  EXPECT_EQ(provider.SelectRasterItem(1), 0);
  EXPECT_TRUE(HasId(provider.GetStatus(), VelxDefDataProvider::kBadItemIndex));
  // SelectRasterItem asks GetRasterItemCount for the limit, and that call clears the status under
  // its own name. The item added afterwards has no source of its own and so carries the name of
  // the inner operation.
  EXPECT_EQ(provider.GetStatus().items.back().source, "VelxDefDataProvider.GetRasterItemCount");
  // A refused index leaves the generated items as they are, so a valid one can still be selected.
  EXPECT_EQ(provider.SelectRasterItem(0), 1);
}

TEST_F(DataProviderTest, GroupQueryNeedsAnAoiOrForcedLoad) {
  VelxDefDataProvider provider;
  ASSERT_EQ(provider.LoadService(service_), 1);
  // Without an AOI the answer is a plain 0, not the failure value, and no query is run.
  EXPECT_EQ(provider.GetRasterGroupCount(), 0u);
  ASSERT_EQ(provider.SetProperty("ForcedLoad", "true"), 1);
  // Forced and without an AOI, neither place nor pixel size filters the rows: all four footprints
  // count, C and D included.
  EXPECT_EQ(provider.GetRasterGroupCount(), 4u);
  // Without an AOI the index is the object id.
  EXPECT_EQ(provider.SelectRasterGroup(0), 1) << provider.GetStatus().ToTextString();
  // A search maximum below the request pixel size lets the fine footprint D in.
  Ready(provider);
  // The query uses the smaller of the search maximum and the request: min(0.25, 10) = 0.25. D's
  // 0.5 now passes together with A and B, while C still fails on its place, which makes three.
  ASSERT_EQ(provider.SetSearchPixelSizes(0, 0.25), 1);
  EXPECT_EQ(provider.GetRasterGroupCount(), 3u);
}

TEST_F(DataProviderTest, FootprintWithoutMaxPixelSizeGetsTheLargestDouble) {
  AddFootprint(*group_->FootprintLayer()->FeatureClass(),
               {"E", 500000, 5000000, 500100, 5000100, 0});
  VelxDefDataProvider provider;
  ASSERT_EQ(provider.LoadService(service_), 1);
  ASSERT_EQ(provider.SetProperty("ForcedLoad", "true"), 1);
  // The fixture's four rows and E. As no AOI is set, each index from 0 to 4 is taken as an object
  // id.
  ASSERT_EQ(provider.GetRasterGroupCount(), 5u);
  for (uint32_t g = 0; g < 5; ++g) {
    ASSERT_EQ(provider.SelectRasterGroup(g), 1) << provider.GetStatus().ToTextString();
    const Global::NameValueMap props =
        Map(Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupProperties(s, b); }));
    const std::string id = props.GetValue("RasterGroup/Field/RasterId");
    EXPECT_EQ(props.GetValue("RasterGroup/Field/MaxPixelSize"), id == "E"   ? LargestDouble()
                                                                : id == "D" ? "0.5"
                                                                            : "100")
        << id;
  }
}

TEST_F(DataProviderTest, ClientAoiIsProjectedAndReportedButIsNoPolygonAoi) {
  VelxDefDataProvider provider;
  Global::Reporter reporter;
  TestSupport::CollectedLines lines;
  // The report line is the only place where the projected envelope and the pixel size can be seen
  // from outside, so the test collects the provider's lines.
  ASSERT_EQ(reporter.AddSink(&lines), 1);
  provider.SetStatusReporter(&reporter);
  EXPECT_EQ(provider.SetAoi(static_cast<const Selv::IGeometry*>(nullptr), 10, 10), 0);
  ASSERT_EQ(provider.LoadService(service_), 1);
  // Longitude/latitude of the AOI's corners around (500500..501500, 5000200..5000800).
  std::vector<Selv::Vertex> corners = {{500500, 5000200},
                                       {500500, 5000800},
                                       {501500, 5000800},
                                       {501500, 5000200},
                                       {500500, 5000200}};
  const std::string wgs84 = Selv::SrsUtility::ToString(Selv::CreateSpatialReference("EPSG:4326"));
  // Rewrites the corners in place, from the service's coordinates to longitude and latitude. The
  // provider then has to project them back, and the envelope it reports can be compared with the
  // numbers above.
  ASSERT_TRUE(Selv::SrsUtility::ConvertSpatialReference(
      corners, "<Srs><Prj>" + Utm33() + "</Prj></Srs>", "<Srs><Prj>" + wgs84 + "</Prj></Srs>"));
  Selv::GeometryPtr aoi = Selv::CreatePolygon({corners}, Selv::CreateSpatialReference("EPSG:4326"));
  // A grid without columns is refused before anything is stored or reported.
  EXPECT_EQ(provider.SetAoi(aoi.get(), 0, 60), 0);
  ASSERT_EQ(provider.SetAoi(aoi.get(), 100, 60), 1);
  std::string record;
  for (const std::string& line : lines.Lines()) {
    if (line.find("SummaryClientAppAoi|") != std::string::npos) record = line;
  }
  ASSERT_FALSE(record.empty());
  std::vector<std::string> fields;
  std::string rest = record.substr(record.find("SummaryClientAppAoi|"));
  // Cuts off the text up to each separator and then erases it along with the separator. What is
  // left after the last one is the final field, which is why it is added after the loop.
  for (size_t at; (at = rest.find('|')) != std::string::npos; rest.erase(0, at + 1)) {
    fields.push_back(rest.substr(0, at));
  }
  fields.push_back(rest);
  // The record's name and 14 values: four input bounds, columns and rows, four projected bounds,
  // columns and rows again, and the pixel size twice. So 7 is the projected xMin, 10 the projected
  // yMax and 13 the first pixel size.
  ASSERT_EQ(fields.size(), 15u);
  EXPECT_EQ(fields[5], "100");
  EXPECT_EQ(fields[6], "60");
  // The tolerance allows for the way to degrees and back, and for an envelope taken from projected
  // corners.
  EXPECT_NEAR(std::stod(fields[7]), 500500, 1.0);
  EXPECT_NEAR(std::stod(fields[10]), 5000800, 1.0);
  EXPECT_NEAR(std::stod(fields[13]), 10.0, 0.05);
  // Counts the decimals: a text such as 10.000000000000 has 15 characters with the point at 2, and
  // 15 - 2 - 1 = 12.
  EXPECT_EQ(fields[13].size() - fields[13].find('.') - 1, 12u);
  // Not a polygon AOI: the group query runs only when forced.
  EXPECT_EQ(provider.GetRasterGroupCount(), 0u);
  ASSERT_EQ(provider.SetProperty("ForcedLoad", "true"), 1);
  // Forcing lifts only the need for a polygon AOI. The projected geometry is still there and
  // filters the rows, so the count is 2 and not 4.
  EXPECT_EQ(provider.GetRasterGroupCount(), 2u);
  // The provider is declared first and so destroyed last; detaching the reporter keeps it from
  // holding a pointer to an object that is already gone.
  provider.SetStatusReporter(nullptr);
}

TEST_F(DataProviderTest, BufferProtocolEdges) {
  VelxDefDataProvider provider;
  Ready(provider);
  EXPECT_EQ(provider.GetServiceDefinition(nullptr, nullptr), 0);
  uint32_t need = 0;
  // With a null buffer the call only answers the size, and for the definition that counts as
  // success.
  EXPECT_EQ(provider.GetServiceDefinition(&need, nullptr), 1)
      << provider.GetStatus().ToTextString();
  ASSERT_GT(need, 8u);
  // Too small: nothing written past the capacity, the need is answered.
  Bytes small(need + 16, 0xCD);
  uint32_t capacity = need - 1;
  EXPECT_EQ(provider.GetServiceDefinition(&capacity, small.data()), 0);
  EXPECT_EQ(capacity, need);
  // A capacity of need - 1 covers the indexes 0 to need - 2, so every byte from need - 1 on must
  // still hold the fill value.
  for (size_t i = need - 1; i < small.size(); ++i) ASSERT_EQ(small[i], 0xCD);

  ASSERT_EQ(provider.GetRasterGroupCount(), 2u);
  ASSERT_EQ(provider.SelectRasterGroup(0), 1);
  uint32_t dataNeed = 0;
  EXPECT_EQ(provider.GetRasterGroupData(&dataNeed, nullptr), 0);  // the store's size query
  ASSERT_GT(dataNeed, 8u);
  Bytes data(dataNeed, 0xCD);
  capacity = dataNeed - 4;
  EXPECT_EQ(provider.GetRasterGroupData(&capacity, data.data()), 0);
  // As with the definition, a buffer that is too small gives 0 and puts the full need into the
  // size argument, so a host can allocate again and repeat the call.
  EXPECT_EQ(capacity, dataNeed);
  EXPECT_EQ(data[dataNeed - 1], 0xCD);
}

TEST_F(DataProviderTest, OverrideFootprintTakesTheGmlAndRefusesAnEmptyOne) {
  VelxDefDataProvider provider;
  Ready(provider);
  ASSERT_EQ(provider.GetRasterGroupCount(), 2u);
  ASSERT_EQ(provider.SelectRasterGroup(0), 1);
  ASSERT_EQ(provider.SetProperty("OverrideFootprint", "true"), 1);
  uint32_t size = 0;
  // The override is on but no GML has been given. The polygon stays empty, and since empty
  // polygons are not kept, the next call builds them again and can succeed once the GML is set.
  EXPECT_EQ(provider.GetRasterGroupData(&size, nullptr), 0);
  EXPECT_TRUE(HasId(provider.GetStatus(), VelxDefDataProvider::kBadFootprint));

  ASSERT_EQ(provider.SetProperty(
                "FootprintGml",
                "<gml:Polygon xmlns:gml=\"http://www.opengis.net/gml\"><gml:outerBoundaryIs>"
                "<gml:LinearRing><gml:coordinates>1,1 1,2 2,2 2,1 1,1</gml:coordinates>"
                "</gml:LinearRing></gml:outerBoundaryIs></gml:Polygon>"),
            1);
  const Bytes data = Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupData(s, b); });
  // Footprint part: a polygon buffer that reads back as the GML's square.
  ASSERT_GT(data.size(), 8u);
  // The footprint's length is read from offset 4, lowest byte first, and its polygon buffer starts
  // at offset 8.
  const uint32_t f = data[4] | data[5] << 8 | data[6] << 16 | data[7] << 24;
  Pixmor::Polygon footprint;
  QUARLO::Veldra::GeneralUtilityLib::Status status;
  ASSERT_TRUE(
      Pixmor::IShapeConverter::LoadPolygonFromBuffer(data.data() + 8, f, footprint, status));
  ASSERT_EQ(footprint.points.size(), 5u);
  EXPECT_DOUBLE_EQ(footprint.points[0].x, 1.0);
}

// A closed ring of n points (the last repeats the first) on a circle inside the footprints.
std::string RingGml(int n) {
  std::string coordinates;
  for (int i = 0; i < n; ++i) {
    // The remainder by n - 1 takes the last index back to 0, so the ring closes with exactly the
    // same text. For n = 5 the angles are 0, 90, 180, 270 and 0 degrees. With reaches of 900 and
    // 400 m around the centre, the ring stays inside the joint extent of A and B.
    const double a = 2 * M_PI * (i % (n - 1)) / (n - 1);
    char point[64];
    std::snprintf(point, sizeof(point), "%.6f,%.6f ", 501000 + 900 * std::cos(a),
                  5000500 + 400 * std::sin(a));
    coordinates += point;
  }
  return "<Footprint><gml:Polygon xmlns:gml=\"http://www.opengis.net/gml\"><gml:outerBoundaryIs>"
         "<gml:LinearRing><gml:coordinates>" +
         coordinates +
         "</gml:coordinates></gml:LinearRing></gml:outerBoundaryIs></gml:Polygon></Footprint>";
}

// Reads the raster group data buffer's two polygons.
void Parts(const Bytes& data, Pixmor::Polygon& footprint, Pixmor::Polygon& seamline) {
  // Each byte is widened to an unsigned 32-bit value before it is shifted, so a high byte of 128
  // or more does not run into the sign bit of an int.
  auto u32 = [&](size_t at) {
    return uint32_t{data[at]} | uint32_t{data[at + 1]} << 8 | uint32_t{data[at + 2]} << 16 |
           uint32_t{data[at + 3]} << 24;
  };
  ASSERT_GT(data.size(), 12u);
  const uint32_t f = u32(4);
  QUARLO::Veldra::GeneralUtilityLib::Status status;
  ASSERT_TRUE(
      Pixmor::IShapeConverter::LoadPolygonFromBuffer(data.data() + 8, f, footprint, status));
  // The seamline's length follows the footprint directly, and its polygon comes four bytes later.
  // With a footprint of 100 bytes the length is at 108 and the polygon at 112.
  ASSERT_TRUE(Pixmor::IShapeConverter::LoadPolygonFromBuffer(data.data() + f + 12, u32(f + 8),
                                                             seamline, status));
}

TEST_F(DataProviderTest, SeamlineOfARasterIdWithAQuoteIsFound) {
  Selv::FeatureClassPtr footprints = group_->FootprintLayer()->FeatureClass();
  // Lies inside both A and the AOI and has the same MaxPS, so it becomes the third group. The
  // quote in the id would end a quoted text early if the id were pasted into a query.
  AddFootprint(*footprints, {"O'B", 500700, 5000400, 500800, 5000500, 100});
  auto model = std::dynamic_pointer_cast<ImageService>(service_);
  Selv::FeatureLayerPtr seamlines = model->CreateSeamlineLayer();
  ASSERT_NE(seamlines, nullptr);
  Selv::FeatureClassPtr sc = seamlines->FeatureClass();
  Selv::FeaturePtr seam = sc->CreateFeature();
  ASSERT_TRUE(seam->SetValue(sc->FindField("RasterID"), std::string("O'B")));
  ASSERT_TRUE(seam->SetValue(sc->FindField("SLType"), std::string("Manual")));
  ASSERT_TRUE(seam->SetValue(sc->FindField("FeatherW"), 2.5));
  ASSERT_TRUE(seam->SetValue(sc->FindField("FeatherWU"), std::string("Pixel")));
  Selv::GeometryPtr shape = Selv::CreatePolygon({{{500710, 5000410},
                                                  {500710, 5000490},
                                                  {500790, 5000490},
                                                  {500790, 5000410},
                                                  {500710, 5000410}}},
                                                sc->SpatialReference());
  ASSERT_TRUE(seam->SetShape(*shape));
  ASSERT_TRUE(seam->Store());

  VelxDefDataProvider provider;
  Ready(provider);
  const uint32_t groups = provider.GetRasterGroupCount();
  ASSERT_EQ(groups, 3u);
  int seen = 0;
  for (uint32_t g = 0; g < groups; ++g) {
    ASSERT_EQ(provider.SelectRasterGroup(g), 1) << provider.GetStatus().ToTextString();
    const Global::NameValueMap props =
        Map(Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupProperties(s, b); }));
    Pixmor::Polygon footprint, seamline;
    Parts(Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupData(s, b); }), footprint,
          seamline);
    if (props.GetValue("RasterGroup/Field/RasterId") == "O'B") {
      ++seen;
      EXPECT_EQ(props.GetValue("RasterGroup/SeamlineType"), "Manual");
      EXPECT_DOUBLE_EQ(std::stod(props.GetValue("RasterGroup/FeatherWidth")), 2.5);
      EXPECT_EQ(props.GetValue("RasterGroup/FeatherWidthUnit"), "Pixel");
      ASSERT_FALSE(seamline.points.empty());
      double xMin = seamline.points[0].x;
      for (const auto& p : seamline.points) xMin = std::min(xMin, p.x);
      // The seamline is 10 m narrower on each side than its footprint. A smallest x of 500710
      // therefore proves that the seamline's own shape was read; the footprint standing in would
      // give 500700.
      EXPECT_DOUBLE_EQ(xMin, 500710);
    } else {
      // No seamline feature: no seamline keys, and the footprint stands in for the seamline.
      EXPECT_EQ(props.Exists("RasterGroup/SeamlineType"), 0);
      EXPECT_EQ(seamline.points.size(), footprint.points.size());
    }
  }
  EXPECT_EQ(seen, 1);
}

// Seamlines are found by raster id group after group: the first row of an id, a row added while
// the provider reads, and none for an id without a row.
TEST_F(DataProviderTest, SeamlinesAreFoundGroupAfterGroupAsTheTableChanges) {
  auto model = std::dynamic_pointer_cast<ImageService>(service_);
  Selv::FeatureLayerPtr seamlines = model->CreateSeamlineLayer();
  ASSERT_NE(seamlines, nullptr);
  Selv::FeatureClassPtr sc = seamlines->FeatureClass();
  const auto addSeamline = [&](const std::string& id, double featherWidth) {
    Selv::FeaturePtr seam = sc->CreateFeature();
    ASSERT_TRUE(seam->SetValue(sc->FindField("RasterID"), id));
    ASSERT_TRUE(seam->SetValue(sc->FindField("SLType"), std::string("Manual")));
    ASSERT_TRUE(seam->SetValue(sc->FindField("FeatherW"), featherWidth));
    ASSERT_TRUE(seam->SetValue(sc->FindField("FeatherWU"), std::string("Pixel")));
    ASSERT_TRUE(seam->SetShape(*Selv::CreatePolygon({{{500000, 5000000},
                                                      {500000, 5000010},
                                                      {500010, 5000010},
                                                      {500010, 5000000},
                                                      {500000, 5000000}}},
                                                    sc->SpatialReference())));
    ASSERT_TRUE(seam->Store());
  };
  addSeamline("A", 1.5);
  addSeamline("A", 7);  // a second row of the same id: the first one counts

  VelxDefDataProvider provider;
  Ready(provider);
  std::map<std::string, std::string> feathers;  // raster id -> feather width (empty: no seamline)
  // Goes through all groups again with the same provider, so the second run meets whatever row
  // index the first one left behind.
  const auto readAll = [&] {
    feathers.clear();
    const uint32_t groups = provider.GetRasterGroupCount();
    for (uint32_t g = 0; g < groups; ++g) {
      ASSERT_EQ(provider.SelectRasterGroup(g), 1) << provider.GetStatus().ToTextString();
      const Global::NameValueMap props =
          Map(Fetch([&](uint32_t* s, void* b) { return provider.GetRasterGroupProperties(s, b); }));
      feathers[props.GetValue("RasterGroup/Field/RasterId")] =
          props.GetValue("RasterGroup/FeatherWidth");
    }
  };
  readAll();
  ASSERT_EQ(feathers.size(), 2u);
  // The row with 7 has the same id but comes later, and the index keeps the first row it meets for
  // an id.
  EXPECT_DOUBLE_EQ(std::stod(feathers.at("A")), 1.5);
  EXPECT_EQ(feathers.at("B"), "");

  // Whichever group was read first, the provider's index either lacks B or has been dropped. In
  // the first case the lookup turns to a query, in the second the index is made anew, and both see
  // this row.
  addSeamline("B", 3);  // added while the provider reads: found too
  readAll();
  EXPECT_DOUBLE_EQ(std::stod(feathers.at("A")), 1.5);
  ASSERT_FALSE(feathers.at("B").empty());
  EXPECT_DOUBLE_EQ(std::stod(feathers.at("B")), 3);
}

TEST_F(DataProviderTest, ServiceWithoutBoundaryLayerGivesNoBoundary) {
  VelxDefDataProvider provider;
  ASSERT_EQ(provider.LoadService(service_), 1);
  uint32_t size = 0;
  // The missing layer is noticed before any buffer is written, so even the size query fails.
  EXPECT_EQ(provider.GetServiceBoundary(&size, nullptr), 0);
  EXPECT_TRUE(HasId(provider.GetStatus(), VelxDefDataProvider::kInvalidLayer));
}

// (vertices of the boundary ring, vertices handed out)
class BoundaryTest : public DataProviderTest,
                     public ::testing::WithParamInterface<std::pair<int, size_t>> {};

TEST_P(BoundaryTest, OverAThousandVerticesBecomesItsEnvelope) {
  const auto [vertices, handedOut] = GetParam();
  auto model = std::dynamic_pointer_cast<ImageService>(service_);
  ASSERT_NE(model, nullptr);
  // The ring is first set as a property and then saved as a shapefile; only after that is there a
  // boundary layer for the provider to read.
  ASSERT_TRUE(service_->SetServiceProperty(ServiceProperty::ServiceBoundary, RingGml(vertices)));
  ASSERT_TRUE(service_->SaveServiceBoundary(model->HomeFolder() + "\\Boundary.shp"))
      << service_->GetStatus().ToTextString();
  VelxDefDataProvider provider;
  ASSERT_EQ(provider.LoadService(service_), 1);
  const Bytes buffer =
      Fetch([&](uint32_t* s, void* b) { return provider.GetServiceBoundary(s, b); });
  Pixmor::Polygon boundary;
  QUARLO::Veldra::GeneralUtilityLib::Status status;
  ASSERT_TRUE(Pixmor::IShapeConverter::LoadPolygonFromBuffer(
      buffer.data(), static_cast<uint32_t>(buffer.size()), boundary, status));
  EXPECT_EQ(boundary.points.size(), handedOut);
}

// The limit itself still passes: 1000 points are handed out unchanged, while 1001 are replaced by
// their envelope, a closed rectangle of 5 points.
INSTANTIATE_TEST_SUITE_P(Vertices, BoundaryTest,
                         ::testing::Values(std::pair<int, size_t>{5, 5},
                                           std::pair<int, size_t>{1000, 1000},
                                           std::pair<int, size_t>{1001, 5}));

TEST_F(DataProviderTest, MissingSectionFailsAndWritesNothing) {
  std::string xml = *service_->GetServiceDefinition();
  const size_t from = xml.find("<ClientInterfaceControl>");
  const size_t to = xml.find("</ClientInterfaceControl>");
  ASSERT_NE(from, std::string::npos);
  // Removes everything from the opening tag to the end of the closing tag; the length of the
  // closing tag is added because the search gives only its start.
  xml.erase(from, to + std::string("</ClientInterfaceControl>").size() - from);
  ASSERT_TRUE(service_->SetServiceDefinition(xml));
  VelxDefDataProvider provider;
  ASSERT_EQ(provider.LoadService(service_), 1);
  uint32_t size = 16;
  Bytes buffer(16, 0xCD);
  // Other sections have already been read into the map when this one is found missing. The map is
  // saved only after the last entry, so the caller's buffer stays as it was.
  EXPECT_EQ(provider.GetServiceDefinition(&size, buffer.data()), 0);
  ASSERT_FALSE(provider.GetStatus().items.empty());
  EXPECT_EQ(provider.GetStatus().items[0].id, VelxDefDataProvider::kMissingSection);
  EXPECT_EQ(provider.GetStatus().items[0].message,
            "The given Xpath '//Veldra/ImageServiceDefinition/ClientInterfaceControl' did not "
            "return a valid node'.");
  EXPECT_EQ(buffer, Bytes(16, 0xCD));
}

TEST_F(DataProviderTest, MissingRPDefFailsWithTheGeneratorsReasons) {
  VelxDefDataProvider provider;
  Ready(provider);
  ASSERT_EQ(provider.GetRasterGroupCount(), 2u);
  fs::remove(dir_ + "/A.RPDef");
  // Both files go, because the test does not rely on which of the two rows has index 0.
  fs::remove(dir_ + "/B.RPDef");
  EXPECT_EQ(provider.SelectRasterGroup(0), 0);
  ASSERT_GE(provider.GetStatus().items.size(), 2u);
  // The provider's own item comes first, and the generator's items follow it as the reasons.
  EXPECT_EQ(provider.GetStatus().items[0].id, VelxDefDataProvider::kRPDefLoad);
}

}  // namespace
}  // namespace Editora

namespace Editora {
namespace {

TEST_F(DataProviderTest, SelectedRasterGivesItsGmlAndItsGeneratedDefinition) {
  VelxDefDataProvider provider;
  // Nothing selected yet: no definition, and no status item for it.
  EXPECT_EQ(provider.GenerateRPDefs("Raster", dir_ + "/a.tif"), 0);
  EXPECT_EQ(provider.GetGmlOfSelectedRaster(nullptr), "");
  EXPECT_TRUE(HasId(provider.GetStatus(), VelxDefDataProvider::kNullFeature));
  Ready(provider);
  ASSERT_EQ(provider.GetRasterGroupCount(), 2u);
  ASSERT_EQ(provider.SelectRasterGroup(0), 1) << provider.GetStatus().ToTextString();
  // The GML operation works on the feature it is given, not on the selected one, so any row will
  // do here.
  Selv::FeaturePtr first = group_->FootprintLayer()->FeatureClass()->Search(nullptr)->NextFeature();
  ASSERT_NE(first, nullptr);
  const std::string gml = provider.GetGmlOfSelectedRaster(first.get());
  EXPECT_NE(gml.find("gml:Polygon"), std::string::npos) << gml;

  std::string error;
  ASSERT_TRUE(TestSupport::WriteGeoTiff(dir_ + "/a.tif",
                                        {.columns = 20,
                                         .rows = 10,
                                         .originX = 500000,
                                         .originY = 5001000,
                                         .srs = Utm33(),
                                         .value = [](int, int, int) { return 7; }},
                                        &error))
      << error;
  ASSERT_EQ(provider.GenerateRPDefs("Raster", dir_ + "/a.tif"), 1);
  ASSERT_EQ(provider.GeneratedRPDefs().size(), 1u);
  const auto& entry = provider.GeneratedRPDefs()[0];
  EXPECT_EQ(entry.SourceItem, dir_ + "/a.tif");
  // The entry's properties are copied from the service definition, not read from the image; the 3
  // and U8 are the values SetUp created the service with.
  EXPECT_EQ(entry.EntryProperty.at("NBands"), "3");
  EXPECT_EQ(entry.EntryProperty.at("PixelType"), "U8");
  EXPECT_FALSE(entry.EntryProperty.at("SrsPrj").empty());
  EXPECT_FALSE(entry.EntryProperty.at("RPDefGen_RasterShape").empty());
  EXPECT_NE(entry.RPDefXml.find("<RPDef>"), std::string::npos) << entry.RPDefXml;
  // An unknown generator or a source that cannot be described gives 0 and nothing generated.
  const size_t items = provider.GetStatus().items.size();
  EXPECT_EQ(provider.GenerateRPDefs("NoSuchType", dir_ + "/a.tif"), 0);
  EXPECT_EQ(provider.GenerateRPDefs("Raster", dir_ + "/missing.tif"), 0);
  // Each call drops the former result before it does anything else, so a failed call does not
  // leave the entry of the successful one behind.
  EXPECT_TRUE(provider.GeneratedRPDefs().empty());
  // GenerateRPDefs reports failure by its result alone and does not touch the status.
  EXPECT_EQ(provider.GetStatus().items.size(), items);
}

}  // namespace
}  // namespace Editora
