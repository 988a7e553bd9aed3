/*
 * Runs SelvUtility against real shapefiles and dBase files in a temporary folder, from creating
 * and opening them to selecting, sorting, joining, clipping, projecting and thinning what they
 * hold. A fixture supplies the folder, a UTM spatial reference and a footprint layer whose ids,
 * numbers and positions all follow from the row index, so expected areas and orders can be worked
 * out by hand. Failures are checked through the return value and, where a Status is passed,
 * through the id of its items. Some results are read back by other means, through OGR or by
 * repeating the thinning steps with WeedPolygon, so that SelvUtility is not measured only against
 * itself.
 */
#include "servicemodel/selv_utility.h"

#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <cmath>
#include <filesystem>
#include <tuple>
#include <vector>

#include "outside/selvobjects/srs_utility.h"
#include "servicemodel/polygon_gml.h"
#include "servicemodel/polygon_weed.h"
#include "tests/support/gis/shapefile.h"
#include "tests/support/temp_folder.h"

namespace Selv = QUARLO::Veldra::Selv;
namespace Pixmor = QUARLO::Veldra::Pixmor;
namespace fs = std::filesystem;
using Editora::SelvUtility;
using QUARLO::Veldra::GeneralUtility::Status;
using QUARLO::Veldra::TestSupport::ReadText;
using QUARLO::Veldra::TestSupport::WriteText;

namespace {

// The ring runs clockwise from the lower left corner and repeats its first point at the end, so a
// square has five points.
Selv::GeometryPtr SelvSquare(double x, double y, double size,
                             Selv::SpatialReferencePtr srs = nullptr) {
  return Selv::CreatePolygon({{{x, y}, {x, y + size}, {x + size, y + size}, {x + size, y}, {x, y}}},
                             std::move(srs));
}

// Each test gets its own fixture object and so its own folder, which lets tests reuse simple file
// names. The reference is in metres, so a unit square has an area of 1.
class SelvUtilityTest : public ::testing::Test {
 protected:
  void SetUp() override { utm_ = Selv::CreateSpatialReference("EPSG:32632"); }

  std::string PathOf(const std::string& name) const { return folder_ + "/" + name; }

  // A footprint shapefile: unit squares along x with RasterID "r<i>" and LoPS = i.
  Selv::FeatureLayerPtr Footprints(const std::string& name, int count) {
    std::vector<Selv::Field> fields;
    SelvUtility::AddField(fields, "RasterID", Selv::FieldType::kString, 50, 0);
    SelvUtility::AddField(fields, "LoPS", Selv::FieldType::kDouble, 0, 3);
    // Checked with EXPECT because gtest's ASSERT macros return without a value and do not compile
    // in a function that returns a layer. A failed open therefore returns null, and callers test
    // for it.
    EXPECT_TRUE(SelvUtility::CreateShapeFile(PathOf(name + ".shp"), fields, utm_));
    Status status;
    auto layer = SelvUtility::OpenShapeFile(PathOf(name + ".shp"), nullptr, &status);
    EXPECT_TRUE(layer) << status.ToTextString();
    if (!layer) return nullptr;
    auto cls = layer->FeatureClass();
    auto cursor = cls->Insert();
    // One buffer serves all rows. That works because every round sets both fields and the shape
    // again, leaving nothing from the row before.
    auto buffer = cursor->CreateFeatureBuffer();
    for (int i = 0; i < count; ++i) {
      // Values are passed as text, also for the numeric LoPS. Rows are inserted in order, so "r2"
      // has object id 2, LoPS 2 and the square from x = 2 to 3; later tests count on that.
      const Editora::Hashtable values{{"RasterID", "r" + std::to_string(i)},
                                      {"LoPS", std::to_string(i)}};
      EXPECT_TRUE(SelvUtility::UpdateFeatureAttributes(buffer.get(), &values));
      EXPECT_TRUE(buffer->SetShape(*SelvSquare(i, 0, 1)));
      EXPECT_GE(cursor->InsertFeature(*buffer), 0);
    }
    // Written out before the layer is handed back, because callers search and count its rows
    // straight away.
    cursor->Flush();
    return layer;
  }

  // Must be declared before folder_, which is initialised from it; members are set up in the order
  // of their declaration. It also has to live as long as the fixture, since the tests work on
  // files inside the folder.
  const QUARLO::Veldra::TestSupport::TempFolder temp_{"selv-util"};
  const std::string folder_ = temp_.path();
  Selv::SpatialReferencePtr utm_;
};

TEST_F(SelvUtilityTest, GeneratePolygonSnapsHalfToEven) {
  auto envelope = Selv::CreateEnvelope(Selv::Extent::Of(0.4, 0.6, 2.5, 3.5), utm_);
  auto plain = SelvUtility::GeneratePolygon(envelope.get());
  ASSERT_TRUE(plain);
  // The ring starts at the upper left corner, runs clockwise and is closed, with the edges taken
  // over unchanged.
  const Selv::Ring want{{0.4, 3.5}, {2.5, 3.5}, {2.5, 0.6}, {0.4, 0.6}, {0.4, 3.5}};
  ASSERT_EQ(plain->Part(0).size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(plain->Part(0)[i].x, want[i].x);
    EXPECT_EQ(plain->Part(0)[i].y, want[i].y);
  }
  EXPECT_TRUE(plain->SpatialReference()->IsSame(*utm_));
  // With -1.0 the edges land on whole numbers and ties go to the even one: 0.4 becomes 0, 2.5
  // becomes 2, 0.6 becomes 1 and 3.5 becomes 4. Rounding halves up would give 3 for xMax.
  auto snapped = SelvUtility::GeneratePolygon(envelope.get(), -1.0);
  ASSERT_TRUE(snapped);
  Selv::Extent e = snapped->Envelope();
  EXPECT_EQ(e.xMin, 0.0);
  EXPECT_EQ(e.xMax, 2.0);
  EXPECT_EQ(e.yMin, 1.0);
  EXPECT_EQ(e.yMax, 4.0);
  // A size of 0, a null envelope and an empty envelope each give null.
  EXPECT_EQ(SelvUtility::GeneratePolygon(envelope.get(), 0.0), nullptr);
  EXPECT_EQ(SelvUtility::GeneratePolygon(nullptr), nullptr);
  auto empty = Selv::CreateEnvelope(Selv::Extent());
  EXPECT_EQ(SelvUtility::GeneratePolygon(empty.get()), nullptr);
}

TEST_F(SelvUtilityTest, PolygonRecordConversions) {
  Status status;
  Pixmor::Polygon record;
  EXPECT_FALSE(SelvUtility::GetRasterPolygonFromGeometry(nullptr, record, &status));
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Items()[0].ID, 0x5204);
  EXPECT_EQ(status.Items()[0].Message, "The geometry is null.");
  EXPECT_EQ(status.Items()[0].Source, "Editora.SelvUtility.GetRasterPolygonFromGeometry");

  auto point = Selv::CreatePoint(1, 2);
  // A point is not an error: the call returns true and leaves the record empty. Callers that need
  // an outline must look at the points as well as the result.
  EXPECT_TRUE(SelvUtility::GetRasterPolygonFromGeometry(point.get(), record, &status));
  EXPECT_TRUE(record.points.empty());

  // The empty ring in the middle is dropped, so the parts start at 0 and 3 and the seven points
  // are those of the other two rings. Open rings stay open here; no closing point is added.
  auto two = Selv::CreatePolygon({{{0, 0}, {0, 1}, {1, 1}}, {}, {{5, 5}, {5, 6}, {6, 6}, {6, 5}}});
  ASSERT_TRUE(SelvUtility::GetRasterPolygonFromGeometry(two.get(), record, &status));
  EXPECT_EQ(record.parts, (std::vector<uint32_t>{0, 3}));
  ASSERT_EQ(record.points.size(), 7u);
  EXPECT_EQ(record.points[3].x, 5.0);
  EXPECT_EQ(record.points[3].z, 0.0);

  std::string xml = Selv::SrsUtility::ToSpatialReferenceXml(utm_);
  auto back = SelvUtility::GetGeometryFromRasterPolygon(record, xml, &status);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->PartCount(), 2);
  EXPECT_TRUE(back->SpatialReference()->IsSame(*utm_));
  // Without ring starts all points form one ring; an unknown text leaves the reference unset.
  Pixmor::Polygon flat{{}, record.points};
  auto one = SelvUtility::GetGeometryFromRasterPolygon(flat, "nonsense", &status);
  ASSERT_TRUE(one);
  EXPECT_EQ(one->PartCount(), 1);
  EXPECT_EQ(one->SpatialReference(), nullptr);
  EXPECT_EQ(SelvUtility::GetGeometryFromRasterPolygon(Pixmor::Polygon(), xml, &status), nullptr);
  status.Clear();
  // The second part would start at point 9 of 7. The status was cleared just before, so the single
  // item must come from this call.
  Pixmor::Polygon broken{{0, 9}, record.points};
  EXPECT_EQ(SelvUtility::GetGeometryFromRasterPolygon(broken, xml, &status), nullptr);
  EXPECT_EQ(status.Items().size(), 1u);
}

TEST_F(SelvUtilityTest, GmlRoundTrip) {
  Status status;
  // The function is overloaded and a bare nullptr has no type of its own, so the cast states that
  // a geometry is meant.
  EXPECT_EQ(SelvUtility::GetGmlFromGeometry(static_cast<const Selv::IGeometry*>(nullptr), &status),
            "");
  EXPECT_EQ(status.Items().at(0).ID, 0x5204);
  auto point = Selv::CreatePoint(1, 2);
  EXPECT_EQ(SelvUtility::GetGmlFromGeometry(point.get(), &status), "");
  auto shape =
      Selv::CreatePolygon({{{0.5, 0}, {0, 1}, {1, 1}, {0.5, 0}}, {{5, 5}, {5, 6}, {6, 6}, {5, 5}}});
  std::string gml = SelvUtility::GetGmlFromGeometry(shape.get(), &status);
  EXPECT_EQ(gml.rfind("<ServiceBoundary><gml:Polygon", 0), 0u) << gml;
  Pixmor::Polygon record;
  Pixmor::Envelope envelope;
  // Reads the text back with a separate function. Closing points survive the trip: the first ring
  // has four points, so the second starts at index 4.
  ASSERT_TRUE(Editora::GmlToPolygon(gml, record, envelope));
  EXPECT_EQ(record.parts, (std::vector<uint32_t>{0, 4}));
  EXPECT_EQ(record.points[0].x, 0.5);
  EXPECT_EQ(envelope.XMax, 6.0);
  // This overload takes a plain list of vertices. The ring is left open, and three points come
  // back, not four.
  std::string ring = SelvUtility::GetGmlFromGeometry({{0, 0}, {1, 0}, {1, 1}}, &status);
  ASSERT_TRUE(Editora::GmlToPolygon(ring, record, envelope));
  EXPECT_EQ(record.points.size(), 3u);
  // GML 3 position lists read as well; broken text does not.
  ASSERT_TRUE(Editora::GmlToPolygon(
      "<a xmlns:gml='g'><gml:posList srsDimension='2'>0 0 0 2 2 2 0 0</gml:posList></a>", record,
      envelope));
  EXPECT_EQ(record.points.size(), 4u);
  // Empty text, unclosed markup, a coordinate that is no number, and valid XML without
  // coordinates. The error string is new in each round, so a message from an earlier case cannot
  // satisfy the check.
  for (const char* bad : {"", "<a>", "<a><coordinates>1,x</coordinates></a>", "<a/>"}) {
    std::string error;
    EXPECT_FALSE(Editora::GmlToPolygon(bad, record, envelope, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST_F(SelvUtilityTest, ShapefileSetsAndProjectionFiles) {
  // A set whose shapefile cannot be opened: the files that exist are removed all the same.
  for (const char* ext : {".dbf", ".prj"}) WriteText(PathOf("broken") + ext, "x");
  // Shares the base name, but its extension is not part of a shapefile set, so it must survive the
  // deletion.
  WriteText(PathOf("broken.txt"), "keep");
  EXPECT_TRUE(SelvUtility::DeleteShapeFileDataSet(PathOf("broken.shp")));
  EXPECT_FALSE(fs::exists(PathOf("broken.dbf")));
  EXPECT_FALSE(fs::exists(PathOf("broken.prj")));
  EXPECT_TRUE(fs::exists(PathOf("broken.txt")));

  ASSERT_TRUE(SelvUtility::CreateShapeFile(PathOf("set.shp"), {}, utm_));
  EXPECT_TRUE(fs::exists(PathOf("set.shx")));
  EXPECT_TRUE(SelvUtility::DeleteShapeFileDataSet(PathOf("set.shp")));
  EXPECT_FALSE(fs::exists(PathOf("set.shp")));
  // A folder that does not exist leads to an exception here, whereas CreateDBaseFile returns null
  // for the same mistake.
  EXPECT_THROW(SelvUtility::CreateShapeFile(PathOf("nofolder/x.shp"), {}, utm_), std::exception);

  std::string prj = PathOf("out.prj");
  ASSERT_TRUE(SelvUtility::ExportSrsToProjectionFile(prj, utm_));
  const std::string text = ReadText(prj);
  // The file holds the reference's WKT and one line break, nothing else.
  EXPECT_EQ(text, utm_->Wkt() + "\n");
  auto wgs = Selv::CreateSpatialReference("EPSG:4326");
  EXPECT_FALSE(SelvUtility::ExportSrsToProjectionFile(prj, wgs));  // never overwritten
  EXPECT_EQ(ReadText(prj), text);
  EXPECT_FALSE(SelvUtility::ExportSrsToProjectionFile(PathOf("none.prj"), nullptr));

  Status status;
  // The item names the full path, so the message alone tells which file failed.
  EXPECT_EQ(SelvUtility::OpenShapeFile(PathOf("missing.shp"), nullptr, &status), nullptr);
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Items()[0].ID, 0x5203);
  EXPECT_EQ(status.Items()[0].Message,
            "Failed to open the Shapefile. '" + PathOf("missing.shp") + "'");
  // The status is optional; without one the failure shows only in the null result.
  EXPECT_EQ(SelvUtility::OpenShapeFile(PathOf("missing.shp"), nullptr, nullptr), nullptr);
}

// The fields of a dBase file as OGR reads them: name, type and width.
std::vector<std::tuple<std::string, OGRFieldType, int>> DbaseFields(const std::string& path) {
  std::vector<std::tuple<std::string, OGRFieldType, int>> fields;
  // Opened through GDAL itself and not through SelvUtility, so that the file is judged by an
  // independent reader.
  GDALDatasetH ds = GDALOpenEx(path.c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
  // An empty list can thus mean a file that does not open as well as one without fields; callers
  // that expect an empty list should keep this in mind.
  if (ds == nullptr) return fields;
  OGRFeatureDefnH defn = OGR_L_GetLayerDefn(GDALDatasetGetLayer(ds, 0));
  for (int i = 0; i < OGR_FD_GetFieldCount(defn); ++i) {
    OGRFieldDefnH f = OGR_FD_GetFieldDefn(defn, i);
    // The name belongs to the dataset and is gone after GDALClose, so it is copied into a
    // std::string here.
    fields.emplace_back(OGR_Fld_GetNameRef(f), OGR_Fld_GetType(f), OGR_Fld_GetWidth(f));
  }
  GDALClose(ds);
  return fields;
}

TEST_F(SelvUtilityTest, DbaseFilesAreTablesWithoutShapes) {
  std::vector<Selv::Field> fields;
  SelvUtility::AddField(fields, "RasterID", Selv::FieldType::kString, 12, 0);
  SelvUtility::AddField(fields, "LoPS", Selv::FieldType::kDouble, 18, 0);
  SelvUtility::AddField(fields, "Order", Selv::FieldType::kInteger, 6, 0);
  const std::string path = PathOf("attributes.dbf");
  // Leaves text that is no dBase table at the path, to show that the call replaces it.
  WriteText(path, "an older file in its place");
  auto table = SelvUtility::CreateDBaseFile(path, fields);
  ASSERT_TRUE(table);
  for (int i = 0; i < 2; ++i) {
    auto row = table->CreateFeature();
    ASSERT_TRUE(row->SetValue(table->FindField("RasterID"), "r" + std::to_string(i)));
    // The values follow from the row index: row 1 gets LoPS 1.25 and Order 7, which are checked
    // after reading back.
    ASSERT_TRUE(row->SetValue(table->FindField("LoPS"), 0.25 + i));
    ASSERT_TRUE(row->SetValue(table->FindField("Order"), int64_t{7 * i}));
    ASSERT_TRUE(row->Store());
  }
  // The table is flushed and released before OGR opens the same path; otherwise the reader could
  // meet a file that is not finished.
  ASSERT_TRUE(table->Flush());
  table.reset();
  EXPECT_FALSE(fs::exists(PathOf("attributes.shp")));
  EXPECT_FALSE(fs::exists(PathOf("attributes.shx")));

  // OGR reads the file as written: the fields with their types and widths, the rows, no shapes.
  using Defn = std::tuple<std::string, OGRFieldType, int>;
  EXPECT_EQ(DbaseFields(path),
            (std::vector<Defn>{Defn{"RasterID", OFTString, 12}, Defn{"LoPS", OFTReal, 18},
                               Defn{"Order", OFTInteger, 6}}));
  const auto rows = QUARLO::Veldra::TestSupport::ReadShapefile(path);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].values.at("RasterID"), "r1");
  // LoPS was added with 0 decimals, yet the fraction must survive the round trip.
  EXPECT_DOUBLE_EQ(std::stod(rows[1].values.at("LoPS")), 1.25);
  EXPECT_EQ(rows[1].values.at("Order"), "7");
  EXPECT_FALSE(rows[0].hasShape);

  // Made again at the same path (the extension may be left out): a new, empty table.
  auto again = SelvUtility::CreateDBaseFile(PathOf("attributes"), {});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->FeatureCount(nullptr), 0);
  again.reset();
  EXPECT_EQ(DbaseFields(path), (std::vector<Defn>{}));

  // The attribute file of a shapefile is no table to replace; paths that cannot be written.
  auto prints = Footprints("prints", 2);
  ASSERT_TRUE(prints);
  // prints.dbf sits beside prints.shp, so replacing it would tear the attributes from the shapes.
  // The call returns null, and both the open layer and the files on disk still have two rows.
  EXPECT_EQ(SelvUtility::CreateDBaseFile(PathOf("prints.dbf"), fields), nullptr);
  EXPECT_EQ(prints->FeatureClass()->FeatureCount(nullptr), 2);
  EXPECT_EQ(QUARLO::Veldra::TestSupport::ReadShapefile(PathOf("prints.shp")).size(), 2u);
  WriteText(PathOf("blocker"), "a file where a folder is needed");
  // Three paths that cannot hold a table: a plain file where a folder is needed, a folder that
  // does not exist, and a path that ends without a file name. The second must not create the
  // folder on the way.
  EXPECT_EQ(SelvUtility::CreateDBaseFile(PathOf("blocker/t.dbf"), fields), nullptr);
  EXPECT_EQ(SelvUtility::CreateDBaseFile(PathOf("missing/t.dbf"), fields), nullptr);
  EXPECT_FALSE(fs::exists(PathOf("missing")));
  EXPECT_EQ(SelvUtility::CreateDBaseFile(PathOf("blocker/"), fields), nullptr);
}

TEST_F(SelvUtilityTest, ShapesAreExportedIntoNewShapefiles) {
  auto layer = Footprints("prints", 3);
  ASSERT_TRUE(layer);
  Status status;
  // Every feature of a cursor, with its attributes and the class's spatial reference; a second
  // export over the same path replaces the first.
  const std::string all = PathOf("all.shp");
  for (int round = 0; round < 2; ++round) {
    // A cursor only moves forward and is used up by the export, so each round needs its own.
    auto cursor = layer->FeatureClass()->Search(nullptr);
    ASSERT_EQ(SelvUtility::ExportCursorToShapeFile(cursor.get(), all, &status), 3)
        << status.ToTextString();
  }
  auto copy = SelvUtility::OpenShapeFile(all, nullptr, &status);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->FeatureClass()->FeatureCount(nullptr), 3);
  EXPECT_TRUE(copy->FeatureClass()->SpatialReference()->IsSame(*utm_));
  auto rows = copy->FeatureClass()->Search(nullptr);
  std::vector<std::string> ids;
  for (auto f = rows->NextFeature(); f; f = rows->NextFeature()) {
    // The field is looked up by name in the copy, since its position there need not match the
    // source.
    ids.push_back(f->ValueText(f->Fields().FindField("RasterID")));
    EXPECT_NEAR(Selv::Area(*f->Shape()), 1.0, 1e-9);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"r0", "r1", "r2"}));

  // One feature with its fields; one geometry without any.
  auto second = layer->FeatureClass()->Search(nullptr);
  (void)second->NextFeature();
  // The second row is exported, so that the result "r1" shows that the feature passed in was
  // written and not simply the first row.
  auto feature = second->NextFeature();
  ASSERT_EQ(SelvUtility::ExportFeatureToShapeFile(feature.get(), PathOf("one.shp"), &status), 1);
  auto one = SelvUtility::OpenShapeFile(PathOf("one.shp"), nullptr, &status);
  auto only = one->FeatureClass()->Search(nullptr)->NextFeature();
  ASSERT_TRUE(only);
  EXPECT_EQ(only->ValueText(only->Fields().FindField("RasterID")), "r1");
  auto square = SelvSquare(10, 10, 2, utm_);
  ASSERT_EQ(SelvUtility::ExportGeometryToShapeFile(square.get(), PathOf("geom.shp"), &status), 1);
  auto geom = SelvUtility::OpenShapeFile(PathOf("geom.shp"), nullptr, &status);
  EXPECT_EQ(geom->FeatureClass()->FeatureCount(nullptr), 1);
  // A bare geometry brings no attributes, so the new file has no RasterID; FindField reports that
  // with -1.
  EXPECT_EQ(geom->FeatureClass()->FindField("RasterID"), -1);

  // Nothing to export from, or a shape the shapefile cannot hold: -1 with the reason.
  EXPECT_EQ(SelvUtility::ExportCursorToShapeFile(nullptr, PathOf("x.shp"), &status), -1);
  EXPECT_EQ(SelvUtility::ExportGeometryToShapeFile(nullptr, PathOf("x.shp"), &status), -1);
  Status refused;
  // A valid geometry with a reference, refused only for its type. A separate Status makes sure
  // that the first item belongs to this call.
  auto point = Selv::CreatePoint(1, 2, utm_);
  EXPECT_EQ(SelvUtility::ExportGeometryToShapeFile(point.get(), PathOf("p.shp"), &refused), -1);
  ASSERT_FALSE(refused.Items().empty());
  EXPECT_EQ(refused.Items()[0].ID, 0x5201);
}

TEST_F(SelvUtilityTest, ConvertGmlToShapeFile) {
  Status status;
  std::string wgsPrj = Selv::CreateSpatialReference("EPSG:4326")->Wkt();
  std::string path = PathOf("boundary.shp");
  // The two empty inputs differ: no path is a failure (-1), while no GML is a result of 0 that
  // still creates the shapefile and leaves an item with id 0x5202.
  EXPECT_EQ(SelvUtility::ConvertGmlToShapeFile("", "x", wgsPrj, utm_->Wkt(), &status), -1);
  EXPECT_EQ(SelvUtility::ConvertGmlToShapeFile(path, "", wgsPrj, utm_->Wkt(), &status), 0);
  ASSERT_EQ(status.Items().size(), 1u);
  EXPECT_EQ(status.Items()[0].ID, 0x5202);
  EXPECT_TRUE(fs::exists(path));
  // A square of 0.01 degrees near 9E, 45N ends up in UTM 32 metres.
  Pixmor::Polygon square{{0},
                         {{9, 45, 0}, {9, 45.01, 0}, {9.01, 45.01, 0}, {9.01, 45, 0}, {9, 45, 0}}};
  std::string gml = Editora::PolygonToGml(square, "ServiceBoundary");
  // Run twice on the same path to show that a second conversion replaces the row: the feature
  // count below must be 1, not 2.
  for (int run = 0; run < 2; ++run) {
    status.Clear();
    EXPECT_EQ(SelvUtility::ConvertGmlToShapeFile(path, gml, wgsPrj, utm_->Wkt(), &status), 1)
        << status.ToTextString();
  }
  auto layer = SelvUtility::OpenShapeFile(path, nullptr, &status);
  ASSERT_TRUE(layer);
  EXPECT_EQ(layer->FeatureClass()->FeatureCount(nullptr), 1);  // rows are replaced
  auto f = layer->FeatureClass()->GetFeature(0);
  ASSERT_TRUE(f && f->Shape());
  // At 45 degrees north, 0.01 degrees is about 787 m from west to east and 1112 m from south to
  // north. The tolerance of 2000 square metres is about 0.2 percent of the area.
  EXPECT_NEAR(Selv::Area(*f->Shape()), 787.0 * 1111.9, 2000.0);
  // Nine degrees east is the central meridian of UTM zone 32, where x is 500000. Coordinates left
  // in degrees would be near 9 and fail here.
  EXPECT_GT(f->Shape()->Envelope().xMin, 400000.0);
  status.Clear();
  EXPECT_EQ(SelvUtility::ConvertGmlToShapeFile(path, "<bad", wgsPrj, utm_->Wkt(), &status), -1);
  ASSERT_FALSE(status.Items().empty());
  // The last item is checked, as reading the broken text may have left others before it.
  EXPECT_EQ(status.Items().back().ID, 0x5201);
  EXPECT_EQ(status.Items().back().Message, "Failed to add the feature geometry. Invalid shape.");
}

TEST_F(SelvUtilityTest, FeatureByIdUsesTheIdAsAValue) {
  auto layer = Footprints("fp", 4);
  ASSERT_TRUE(layer);
  auto f = SelvUtility::GetFeatureByID(layer.get(), "r2");
  ASSERT_TRUE(f);
  // Ids start at 0 and follow the order of insertion, so "r2" is object 2.
  EXPECT_EQ(f->Oid(), 2);
  // The quotes are part of the value looked for. If the id were pasted into a query text, the
  // condition would hold for all rows and a feature would come back; compared as a value, it
  // matches none.
  EXPECT_EQ(SelvUtility::GetFeatureByID(layer.get(), "r2' OR '1'='1"), nullptr);
  EXPECT_EQ(SelvUtility::GetFeatureByID(layer.get(), "  "), nullptr);
  EXPECT_EQ(SelvUtility::GetFeatureByID(nullptr, "r1"), nullptr);
  EXPECT_TRUE(SelvUtility::DeleteFeatureByID(layer.get(), "r1"));
  // Deleting an id that no row has counts as done, while an empty id or a null layer is a failure.
  // The count of 3 below shows that only "r1" was removed.
  EXPECT_TRUE(SelvUtility::DeleteFeatureByID(layer.get(), "nothing"));
  EXPECT_FALSE(SelvUtility::DeleteFeatureByID(layer.get(), ""));
  EXPECT_FALSE(SelvUtility::DeleteFeatureByID(nullptr, "r0"));
  EXPECT_EQ(layer->FeatureClass()->FeatureCount(nullptr), 3);
  EXPECT_EQ(SelvUtility::GetFeatureByID(layer.get(), "r1"), nullptr);
}

TEST_F(SelvUtilityTest, AttributesAndRowValues) {
  auto layer = Footprints("rows", 4);
  ASSERT_TRUE(layer);
  auto cls = layer->FeatureClass();
  Status status;
  // Everything is null here and the table is reported first, with 0x5206. With a valid table, the
  // empty hashtable is the next thing reported, with 0x5207.
  EXPECT_FALSE(SelvUtility::UpdateRowsWithValues(nullptr, nullptr, nullptr, 2, &status));
  EXPECT_EQ(status.Items().back().ID, 0x5206);
  Editora::Hashtable none;
  EXPECT_FALSE(SelvUtility::UpdateRowsWithValues(cls.get(), &none, nullptr, 2, &status));
  EXPECT_EQ(status.Items().back().ID, 0x5207);
  EXPECT_EQ(status.Items().back().Message, "Could not retrieve the attributes from the hashtable.");
  EXPECT_FALSE(SelvUtility::UpdateRowsWithValues(cls.get(), &none, nullptr, 2, nullptr));

  // The keys are object ids written as text. Row 77 does not exist and is passed over without
  // making the call fail, and row 1, which is not named, keeps "r1".
  Editora::Hashtable values{{"0", "zero"}, {"3", "three"}, {"77", "absent"}};
  int32_t idField = cls->FindField("RasterID");
  status.Clear();
  EXPECT_TRUE(SelvUtility::UpdateRowsWithValues(cls.get(), &values, nullptr, idField, &status));
  EXPECT_EQ(cls->GetFeature(0)->ValueText(idField), "zero");
  EXPECT_EQ(cls->GetFeature(1)->ValueText(idField), "r1");
  EXPECT_EQ(cls->GetFeature(3)->ValueText(idField), "three");
  // Text that is no number cannot go into the numeric LoPS; the call returns false and adds an
  // item with id 0x5208.
  Editora::Hashtable bad{{"1", "not a number"}};
  EXPECT_FALSE(
      SelvUtility::UpdateRowsWithValues(cls.get(), &bad, nullptr, cls->FindField("LoPS"), &status));
  EXPECT_EQ(status.Items().back().ID, 0x5208);

  auto f = cls->GetFeature(1);
  // Only LoPS can be written: the unknown name and the object id are skipped, and the call still
  // succeeds. The check further down confirms that FID is still 1.
  Editora::Hashtable attributes{{"LoPS", "2.5"}, {"NotAField", "x"}, {"FID", "9"}};
  EXPECT_TRUE(SelvUtility::UpdateFeatureAttributes(f.get(), &attributes));
  EXPECT_FALSE(SelvUtility::UpdateFeatureAttributes(f.get(), nullptr));
  // The changes live in the feature object until Store writes them to the row, which is then
  // fetched anew.
  ASSERT_TRUE(f->Store());
  auto all = SelvUtility::GetFeaturesFieldValues(cls->GetFeature(1).get(), &status);
  ASSERT_TRUE(all);
  EXPECT_EQ((*all)["LoPS"], "2.5");
  EXPECT_EQ((*all)["FID"], "1");
  // The geometry is left out, because the result is a table of texts.
  EXPECT_EQ(all->count("Shape"), 0u);
  EXPECT_FALSE(SelvUtility::GetFeaturesFieldValues(nullptr, &status));

  // LoPS now holds 0, 2.5, 2 and 3 in row order, since row 1 was changed above.
  auto cursor = cls->Search(nullptr);
  EXPECT_EQ(SelvUtility::ComputeMaxFieldValue(cursor.get(), "LoPS"), 3.0);
  // The first cursor was read to its end for the maximum, so the minimum needs a new one.
  cursor = cls->Search(nullptr);
  EXPECT_EQ(SelvUtility::ComputeMinFieldValue(cursor.get(), "LoPS"), 0.0);
  // Without a cursor the result is 0, which a caller cannot tell from a real maximum of 0.
  EXPECT_EQ(SelvUtility::ComputeMaxFieldValue(nullptr, "LoPS"), 0.0);
}

TEST_F(SelvUtilityTest, SelectionsAndSorting) {
  auto layer = Footprints("sel", 5);
  ASSERT_TRUE(layer);
  // With nothing selected the count is 0 and the cursor is null, not an empty cursor, so callers
  // must test it before reading.
  EXPECT_EQ(SelvUtility::GetSelectedFeatureCount(layer.get()), 0);
  EXPECT_EQ(SelvUtility::GetSelectedFeatures(layer.get()), nullptr);
  EXPECT_EQ(SelvUtility::GetSelectedFeatures(layer.get(), nullptr), nullptr);
  layer->Selection().Add(1);
  layer->Selection().Add(3);
  layer->Selection().Add(4);
  EXPECT_EQ(SelvUtility::GetSelectedFeatureCount(layer.get()), 3);
  // Applied on top of the selection: of the rows 1, 3 and 4, only 1 and 3 have LoPS below 4.
  Selv::QueryFilter filter;
  filter.Where("LoPS", Selv::Compare::kLess, 4.0);
  auto cursor = SelvUtility::GetSelectedFeatures(layer.get(), &filter);
  ASSERT_TRUE(cursor);
  int n = 0;
  while (cursor->NextFeature()) ++n;
  EXPECT_EQ(n, 2);
  // The fourth argument, false, asks for descending order, and the fifth, true, limits the result
  // to the selection: 4, 3, 1.
  auto sorted = SelvUtility::SortLayer(layer.get(), {"LoPS"}, nullptr, false, true);
  ASSERT_TRUE(sorted);
  std::vector<int64_t> order;
  while (auto f = sorted->NextFeature()) order.push_back(f->Oid());
  EXPECT_EQ(order, (std::vector<int64_t>{4, 3, 1}));
  // With the last flag false the selection is ignored, and only the filter applies. Rows 0 to 3
  // pass it, and the largest comes first.
  auto everything = SelvUtility::SortLayer(layer.get(), {"LoPS"}, &filter, false, false);
  ASSERT_TRUE(everything);
  EXPECT_EQ(everything->NextFeature()->Oid(), 3);
  // Without a field to sort by there is no result.
  EXPECT_EQ(SelvUtility::SortLayer(layer.get(), {}, nullptr, true, false), nullptr);
}

TEST_F(SelvUtilityTest, ExpandAndShapeInfo) {
  Status status;
  Selv::GeometryPtr none;
  EXPECT_FALSE(SelvUtility::ExpandGeometry(none, 1, 1, &status));
  EXPECT_EQ(status.Items().back().ID, 0x5204);
  Selv::Vertex centre;
  double w = 0, h = 0;
  EXPECT_FALSE(SelvUtility::GetShapeInfo(nullptr, centre, w, h, &status));
  EXPECT_EQ(status.Items().back().ID, 0x5204);

  Selv::GeometryPtr square = SelvSquare(0, 0, 10);
  ASSERT_TRUE(SelvUtility::GetShapeInfo(square.get(), centre, w, h, &status));
  EXPECT_EQ(centre.x, 5.0);
  EXPECT_EQ(w, 10.0);
  // The amounts are added on each side, so the 10 by 10 square becomes 12 wide and 14 high. The
  // geometry is passed as the pointer variable itself and holds the result afterwards.
  ASSERT_TRUE(SelvUtility::ExpandGeometry(square, 1, 2, &status));
  Selv::Extent e = square->Envelope();
  EXPECT_EQ(e.xMin, -1.0);
  EXPECT_EQ(e.xMax, 11.0);
  EXPECT_EQ(e.yMin, -2.0);
  EXPECT_EQ(e.yMax, 12.0);
  EXPECT_NEAR(Selv::Area(*square), 12.0 * 14.0, 1e-9);  // still a closed rectangle
  // An outline with no width: scaling by new width over old width would divide by zero, so the
  // coordinates are checked to be finite.
  Selv::GeometryPtr line = Selv::CreatePolygon({{{0, 0}, {0, 5}, {0, 0}}});
  EXPECT_TRUE(SelvUtility::ExpandGeometry(line, 1, 1, &status));
  for (const auto& v : line->Part(0)) EXPECT_TRUE(std::isfinite(v.x));
  Selv::GeometryPtr point = Selv::CreatePoint(1, 1);
  // A point has no outline to widen and is refused.
  EXPECT_FALSE(SelvUtility::ExpandGeometry(point, 1, 1, &status));
}

TEST_F(SelvUtilityTest, BoundaryOfManyFootprints) {
  // 30 x 40 touching unit squares: more than two batches of 500.
  std::vector<Selv::Field> fields;
  ASSERT_TRUE(SelvUtility::CreateShapeFile(PathOf("grid.shp"), fields, utm_));
  Status status;
  auto layer = SelvUtility::OpenShapeFile(PathOf("grid.shp"), nullptr, &status);
  ASSERT_TRUE(layer);
  auto cls = layer->FeatureClass();
  auto insert = cls->Insert();
  auto buffer = insert->CreateFeatureBuffer();
  for (int y = 0; y < 30; ++y) {
    // The squares share whole edges, so their union is the 40 by 30 rectangle with an area of
    // 1200.
    for (int x = 0; x < 40; ++x) {
      ASSERT_TRUE(buffer->SetShape(*SelvSquare(x, y, 1)));
      ASSERT_GE(insert->InsertFeature(*buffer), 0);
    }
  }
  insert->Flush();
  std::vector<std::string> progress;
  // Collects the texts and checks on each call that the process name and the result code stay the
  // same.
  auto callback = [&](double, const std::string& text, const std::string& process, int result,
                      const Editora::IStatus*) {
    EXPECT_EQ(process, "GetFeaturesBoundary");
    EXPECT_EQ(result, 1);
    progress.push_back(text);
    return true;
  };
  auto cursor = cls->Search(nullptr);
  auto boundary = SelvUtility::GetFeaturesBoundary(cursor.get(), utm_, &status, callback);
  ASSERT_TRUE(boundary) << status.ToTextString();
  // A gap or a leftover edge between squares or between batches would show as a further ring.
  EXPECT_EQ(boundary->PartCount(), 1);  // no slivers between neighbours
  EXPECT_NEAR(Selv::Area(*boundary), 1200.0, 1.0);
  EXPECT_TRUE(boundary->SpatialReference()->IsSame(*utm_));
  // One report per 100 features makes twelve for 1200 features; the thirteenth is an additional
  // one, and the last text still names 1200.
  ASSERT_EQ(progress.size(), 13u);
  EXPECT_EQ(progress.front(), "Creating boundary; 100 raster datasets done...");
  EXPECT_EQ(progress.back(), "Creating boundary; 1200 raster datasets done...");
  EXPECT_EQ(SelvUtility::GetFeaturesBoundary(nullptr, utm_, &status), nullptr);
}

TEST_F(SelvUtilityTest, ClipFeaturesToTheClipLayer) {
  auto target = Footprints("target", 5);
  ASSERT_TRUE(SelvUtility::CreateShapeFile(PathOf("clip.shp"), {}, utm_));
  Status status;
  auto clip = SelvUtility::OpenShapeFile(PathOf("clip.shp"), nullptr, &status);
  ASSERT_TRUE(target && clip);
  // A clip layer without features makes the call fail, so the target is not clipped away to
  // nothing.
  EXPECT_FALSE(SelvUtility::ClipFeatures(target.get(), clip.get(), &status));  // no clip features
  auto f = clip->FeatureClass()->CreateFeature();
  // Covers the lower half of the squares in rows 0 and 1, and of row 2 only the part from x = 2 to
  // 2.5.
  ASSERT_TRUE(f->SetShape(*Selv::CreateEnvelope(Selv::Extent::Of(-1, -1, 2.5, 0.5))));
  ASSERT_TRUE(f->Store());
  int reports = 0;
  ASSERT_TRUE(SelvUtility::ClipFeatures(
      target.get(), clip.get(), &status,
      [&](double, const std::string& text, const std::string&, int, const Editora::IStatus*) {
        // Three of the five squares meet the clip shape, and the text counts those, not the rows
        // of the layer.
        EXPECT_EQ(text, "Clipping features; 3 raster datasets done...");
        ++reports;
        return true;
      }));
  EXPECT_EQ(reports, 1);
  auto cls = target->FeatureClass();
  // Rows 0 and 1 keep half their area and row 2 keeps 0.5 x 0.5 = 0.25. Rows 3 and 4 lie outside
  // the clip shape and stay whole; they are neither emptied nor deleted.
  const double want[] = {0.5, 0.5, 0.25, 1.0, 1.0};
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(Selv::Area(*cls->GetFeature(i)->Shape()), want[i], 1e-9) << i;
  }
  EXPECT_FALSE(SelvUtility::ClipFeatures(nullptr, clip.get(), &status));
}

// A closed ring of n points around a circle, each off the circle by up to jitter x radius.
Selv::GeometryPtr Circle(int n, double radius, Selv::SpatialReferencePtr srs, double jitter = 0) {
  Selv::Ring ring;
  // Makes n - 1 distinct points; the closing point added after the loop brings the total to n, the
  // number that PointCount reports.
  for (int i = 0; i < n - 1; ++i) {
    // The negative sign makes the ring run clockwise, like the other polygons in these tests.
    double a = -2 * M_PI * i / (n - 1);
    double noise = std::sin(i * 12.9898) * 43758.5453;
    double r = radius * (1 + jitter * (noise - std::floor(noise)));
    // The centre lies at coordinates that are ordinary for UTM, with x on the central meridian.
    ring.push_back({500000 + r * std::cos(a), 5000000 + r * std::sin(a)});
  }
  // The first point is copied and not computed from a full turn, because rounding would leave the
  // ring slightly open.
  ring.push_back(ring.front());
  return Selv::CreatePolygon({ring}, std::move(srs));
}

TEST_F(SelvUtilityTest, TweedShape) {
  Status status;
  Selv::GeometryPtr none;
  EXPECT_FALSE(SelvUtility::TweedShape(none, 1, &status));
  EXPECT_EQ(status.Items().back().ID, 0x5204);
  // Without a spatial reference the shape is refused and keeps its 100 points, even at a huge
  // tolerance.
  Selv::GeometryPtr noSrs = Circle(100, 1000, nullptr);
  EXPECT_FALSE(SelvUtility::TweedShape(noSrs, 1e9, &status));
  EXPECT_EQ(noSrs->PointCount(), 100);
  Selv::GeometryPtr circle = Circle(100, 1000, utm_);
  ASSERT_TRUE(SelvUtility::TweedShape(circle, 1e5, &status));
  EXPECT_LT(circle->PointCount(), 100);
  // Three distinct points and the closing one are the least that a ring can be thinned to.
  EXPECT_GE(circle->PointCount(), 4);
  EXPECT_TRUE(circle->SpatialReference()->IsSame(*utm_));
}

TEST_F(SelvUtilityTest, RecursiveTweedShapeAimsAtTheTarget) {
  Status status;
  // Below the target: unchanged, true. Exactly the target: false, unchanged.
  Selv::GeometryPtr small = Circle(50, 1000, utm_);
  EXPECT_TRUE(SelvUtility::RecursiveTweedShape(small, 0, false, 60, &status));
  EXPECT_EQ(small->PointCount(), 50);
  EXPECT_FALSE(SelvUtility::RecursiveTweedShape(small, 0, false, 50, &status));
  EXPECT_EQ(small->PointCount(), 50);

  // A target below what the rings can reach ends instead of doubling the tolerance forever.
  std::vector<Selv::Ring> squares;
  for (int i = 0; i < 5; ++i) squares.push_back(SelvSquare(i * 10, 0, 1)->Part(0));
  // Five closed squares have 25 points. Each ring can shrink to no fewer than four, so 20 is the
  // floor and the target of 10 is out of reach. The call must still end, return true and keep all
  // five rings.
  Selv::GeometryPtr five = Selv::CreatePolygon(squares, utm_);
  ASSERT_TRUE(SelvUtility::RecursiveTweedShape(five, 0, false, 10, &status));
  EXPECT_EQ(five->PartCount(), 5);
  EXPECT_EQ(five->PointCount(), 20);

  // 1200 points, target 1000: replay the thinning steps to know which result must be kept; the
  // two shapes end nearer the previous and nearer the last result.
  struct Case {
    double jitter;
    bool keepsPrevious;
  };
  for (const Case& c : {Case{0.2, true}, Case{1.0, false}}) {
    Selv::GeometryPtr circle = Circle(1200, 20000, utm_, c.jitter);
    Pixmor::Polygon record;
    ASSERT_TRUE(SelvUtility::GetRasterPolygonFromGeometry(circle.get(), record, &status));
    ASSERT_EQ(record.points.size(), 1200u);
    Pixmor::Polygon current = record, previous;
    // The replay has to start from the same tolerance and double it in the same way as the method
    // under test, or its point counts will not match. Changing one side means changing the other.
    double t = 40000;
    int steps = 0;
    // The closing point is not counted, so a ring of 1001 points meets a target of 1000 and ends
    // the loop.
    while (static_cast<int64_t>(current.points.size()) - 1 > 1000) {
      previous = current;
      Pixmor::Polygon thinned;
      // Thins the result of the step before, not the original outline, with the tolerance doubled
      // each time. The last argument keeps the rings closed.
      ASSERT_TRUE(Editora::WeedPolygon(current, t, thinned, true));
      current = thinned;
      t *= 2;
      ++steps;
    }
    EXPECT_GT(steps, 1);  // the tolerance doubled at least once
    int64_t last = static_cast<int64_t>(current.points.size());
    int64_t prev = static_cast<int64_t>(previous.points.size());
    EXPECT_LE(last, 1001);
    // The previous result wins if it overshoots the target by less than the last one falls short
    // of it. With 1100 and 800 points, for example, 100 is less than 200 and the 1100 are kept. A
    // last result below five points, a bare triangle or less, loses in any case. This line checks
    // that each jitter really leads to the branch it was chosen for.
    EXPECT_EQ(prev - 1000 < 1000 - last || last < 5, c.keepsPrevious);
    // The unthinned shape goes in with a tolerance of 0, and the method has to arrive at one of
    // the two counts found by the replay.
    ASSERT_TRUE(SelvUtility::RecursiveTweedShape(circle, 0, false, 1000, &status));
    EXPECT_EQ(circle->PointCount(), c.keepsPrevious ? prev : last) << c.jitter;
  }
}

// A group layer holding given layers.
class FakeGroupLayer : public Editora::IServiceGroupLayer,
                       public QUARLO::Veldra::GeneralUtility::PropertyStatusSupport {
 public:
  std::shared_ptr<Editora::IImageService> ImageService() override { return nullptr; }
  Selv::FeatureLayerPtr FootprintLayer() override { return footprint; }
  Selv::FeatureLayerPtr SeamlineLayer() override { return seamline; }
  Selv::FeatureLayerPtr PreviewLayer() override { return nullptr; }
  Selv::FeatureLayerPtr BoundaryLayer() override { return boundary; }
  bool RequiresReload() const override { return false; }
  void SetRequiresReload(bool) override {}
  // Set directly by the test. A pointer left null stands for a group without that layer.
  Selv::FeatureLayerPtr footprint, seamline, boundary;
};

TEST_F(SelvUtilityTest, LayersOfAGroupLayer) {
  // Derives from the group interface and from PropertyStatusSupport, so the getters can be given
  // either this object or a plain PropertyStatusSupport, for which they must return null.
  FakeGroupLayer group;
  group.footprint = Footprints("group_fp", 1);
  group.boundary = Footprints("group_bnd", 1);
  EXPECT_EQ(SelvUtility::GetFootprintLayer(&group), group.footprint);
  EXPECT_EQ(SelvUtility::GetBoundaryLayer(&group), group.boundary);
  EXPECT_EQ(SelvUtility::GetSeamlineLayer(&group), nullptr);
  EXPECT_EQ(SelvUtility::GetPreviewLayer(&group), nullptr);
  EXPECT_EQ(SelvUtility::GetFootprintLayer(nullptr), nullptr);
  QUARLO::Veldra::GeneralUtility::PropertyStatusSupport other;  // not a group layer
  EXPECT_EQ(SelvUtility::GetFootprintLayer(&other), nullptr);

  // The service form of DeleteFeatureByID hands the feature to the service first when asked.
  std::vector<std::string> handed;
  // Only records the id and reports success. It does not delete the row, so a row that is gone
  // afterwards was removed by DeleteFeatureByID itself.
  auto deleter = [&](const Selv::IFeature& f) {
    handed.push_back(f.ValueText(f.Fields().FindField("RasterID")));
    return true;
  };
  // With the last argument false the service callback is left out, and the call still succeeds.
  EXPECT_TRUE(SelvUtility::DeleteFeatureByID(group.footprint.get(), deleter, "r0", false));
  EXPECT_TRUE(handed.empty());
  // A new layer, because the first one had a single row and that has just been deleted.
  group.footprint = Footprints("group_fp2", 2);
  // The callback can still read RasterID from the feature it gets. After it returns true the row
  // is removed as well, which leaves one of two.
  EXPECT_TRUE(SelvUtility::DeleteFeatureByID(group.footprint.get(), deleter, "r1", true));
  EXPECT_EQ(handed, (std::vector<std::string>{"r1"}));
  EXPECT_EQ(group.footprint->FeatureClass()->FeatureCount(nullptr), 1);
}

TEST_F(SelvUtilityTest, JoinedTableSortsAndAddsFields) {
  // Seamlines keyed on RasterID, joined with a footprint table that carries SysOrder.
  auto seamlines = Footprints("seamline", 4);
  std::vector<Selv::Field> fields;
  SelvUtility::AddField(fields, "RasterID", Selv::FieldType::kString, 50, 0);
  SelvUtility::AddField(fields, "SysOrder", Selv::FieldType::kInteger, 0, 0);
  // The file name matters: joined fields are named after their table, so this one appears as
  // "Footprint.SysOrder" below.
  ASSERT_TRUE(SelvUtility::CreateShapeFile(PathOf("Footprint.shp"), fields, utm_));
  Status status;
  auto footprints = SelvUtility::OpenShapeFile(PathOf("Footprint.shp"), nullptr, &status);
  ASSERT_TRUE(seamlines && footprints);
  auto table = footprints->FeatureClass();
  // Chosen so that the order by SysOrder matches neither the row order nor its reverse; a sort
  // that missed the joined field would not give the expected ids.
  const int64_t order[] = {20, 40, 10, 30};
  for (int i = 0; i < 4; ++i) {
    auto row = table->CreateFeature();
    ASSERT_TRUE(row->SetValue(table->FindField("RasterID"), "r" + std::to_string(i)));
    ASSERT_TRUE(row->SetValue(table->FindField("SysOrder"), order[i]));
    ASSERT_TRUE(row->Store());
  }
  EXPECT_EQ(SelvUtility::JoinTableToLayer(nullptr, seamlines.get(), "RasterID", &status), nullptr);
  EXPECT_EQ(status.Items().back().ID, 0x5206);
  EXPECT_EQ(SelvUtility::JoinTableToLayer(table, nullptr, "RasterID", &status), nullptr);
  EXPECT_EQ(status.Items().back().ID, 0x5204);
  // The key field has to exist; with a name that is not found, no join is made.
  EXPECT_EQ(SelvUtility::JoinTableToLayer(table, seamlines.get(), "Missing", &status), nullptr);
  auto join = SelvUtility::JoinTableToLayer(table, seamlines.get(), "RasterID", &status);
  ASSERT_TRUE(join);
  EXPECT_EQ(join->name, "TabletoLayer");
  EXPECT_EQ(join->forwardLabel, "forward");
  // Creating the join changes nothing on the layer yet; it takes effect when it is set here.
  ASSERT_TRUE(seamlines->SetJoin(join));

  // SysOrder exists only in the joined table. In descending order 40, 30, 20 and 10 belong to r1,
  // r3, r0 and r2, hence the ids 1, 3, 0, 2.
  auto sorted = SelvUtility::SortLayer(seamlines.get(), {"SysOrder"}, nullptr, false, false);
  ASSERT_TRUE(sorted);
  std::vector<int64_t> oids;
  while (auto f = sorted->NextFeature()) oids.push_back(f->Oid());
  EXPECT_EQ(oids, (std::vector<int64_t>{1, 3, 0, 2}));

  // The layer is passed too, as the join hangs on it and not on the feature. The layer's own
  // fields keep their plain names. The feature is a temporary, but it lives until the call has
  // returned.
  auto values = SelvUtility::GetFeaturesFieldValues(seamlines->FeatureClass()->GetFeature(3).get(),
                                                    seamlines.get(), &status);
  ASSERT_TRUE(values);
  EXPECT_EQ((*values)["Footprint.SysOrder"], "30");
  EXPECT_EQ((*values)["RasterID"], "r3");
  // Once the join is removed, the same lookup no longer offers the joined field.
  seamlines->RemoveJoin();
  values = SelvUtility::GetFeaturesFieldValues(seamlines->FeatureClass()->GetFeature(3).get(),
                                               seamlines.get(), &status);
  EXPECT_EQ(values->count("Footprint.SysOrder"), 0u);
}

// The values are read as x, y pairs, and the result is min x, min y, max x, max y. In the first
// row the pairs (1, 2), (-3, 7.5) and (4, 0) give -3, 0, 4, 7.5. A single value, an empty list or
// a text that is no number gives an empty result.
TEST_F(SelvUtilityTest, MinMax) {
  struct Case {
    std::vector<std::string> values;
    std::vector<double> want;
  };
  const Case cases[] = {{{"1", "2", "-3", "7.5", "4", "0"}, {-3, 0, 4, 7.5}},
                        {{"5", "6"}, {5, 6, 5, 6}},
                        {{"5"}, {}},
                        {{}, {}},
                        {{"1", "x"}, {}}};
  for (const Case& c : cases) EXPECT_EQ(SelvUtility::GetMinMax(c.values), c.want);
  // The form for doubles works the same way: (3, 1) and (2, 4) give 2, 1, 3, 4.
  EXPECT_EQ(SelvUtility::GetMinMax(std::vector<double>{3, 1, 2, 4}),
            (std::vector<double>{2, 1, 3, 4}));
}

TEST_F(SelvUtilityTest, ProjectedGeometryAndLayerEnvelope) {
  Status status;
  auto merc = Selv::CreateSpatialReference("EPSG:3857");
  auto wgs = Selv::CreateSpatialReference("EPSG:4326");
  auto square = SelvSquare(0, 0, 10, wgs);
  auto projected = SelvUtility::GetProjectedGeometry(square.get(), merc, &status);
  ASSERT_TRUE(projected) << status.ToTextString();
  // Ten degrees along the equator on a sphere of radius 6378137 m: 6378137 x 10 x pi / 180 =
  // 1113194.9079.
  EXPECT_NEAR(projected->Envelope().xMax, 1113194.9079, 1e-3);
  EXPECT_TRUE(projected->SpatialReference()->IsSame(*merc));
  // The same square without a reference: there is nothing to project from, so the result is null.
  auto bare = SelvSquare(0, 0, 10);
  EXPECT_EQ(SelvUtility::GetProjectedGeometry(bare.get(), merc, &status), nullptr);

  auto layer = Footprints("env", 3);
  ASSERT_TRUE(layer);
  auto envelope = SelvUtility::GetProjectedLayerEnvelope(layer.get(), wgs, &status);
  ASSERT_TRUE(envelope) << status.ToTextString();
  EXPECT_EQ(envelope->Type(), Selv::GeometryType::kEnvelope);
  // The footprints start at x = 0, which is 500 km west of the central meridian at 9 degrees east.
  // At the equator that is about 4.49 degrees, which leaves 4.51.
  EXPECT_NEAR(envelope->Envelope().xMin, 4.51, 0.01);  // UTM 32 near its false origin
  EXPECT_EQ(SelvUtility::GetProjectedLayerEnvelope(nullptr, wgs, &status), nullptr);
}

}  // namespace
