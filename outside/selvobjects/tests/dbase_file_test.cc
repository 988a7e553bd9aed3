#include "outside/selvobjects/dbase_file.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <gtest/gtest.h>
#include <ogr_api.h>

#include <filesystem>
#include <optional>

#include "outside/selvobjects/feature_class.h"
#include "tests/support/temp_folder.h"

namespace Selv = QUARLO::Veldra::Selv;
namespace TestSupport = QUARLO::Veldra::TestSupport;
namespace fs = std::filesystem;

namespace {

// The files Selv writes are those OGR writes by itself row by row: rows added (the dBase
// end-of-file mark set once the rows are on disk instead of after each row) and values written
// into a field of many rows (numbers in one pass). OGR is the reference, read and written through
// its own functions with its default options.
class DbaseFileTest : public ::testing::Test {
 protected:
  static constexpr const char* kExtensions[] = {".shp", ".shx", ".dbf", ".prj", ".cpg"};

  // OGR's warnings on numbers cut to their field's width stay off the console.
  void SetUp() override {
    GDALAllRegister();
    CPLPushErrorHandler(CPLQuietErrorHandler);
  }
  void TearDown() override { CPLPopErrorHandler(); }

  std::string Folder(const std::string& name) const { return temp_.Folder(name); }
  static std::string File(const std::string& folder, const char* extension) {
    return (fs::path(folder) / (std::string("rows") + extension)).string();
  }
  static void CopySet(const std::string& from, const std::string& to) {
    for (const char* extension : kExtensions) {
      if (fs::exists(File(from, extension))) {
        fs::copy_file(File(from, extension), File(to, extension),
                      fs::copy_options::overwrite_existing);
      }
    }
  }
  // The class "rows" in the folder: a text, a number of 14 places without decimals asked for (it
  // gets 12), a number of the default width and an integer.
  static Selv::FeatureClassPtr MakeClass(const Selv::WorkspacePtr& workspace) {
    std::string error;
    auto cls = workspace->CreateFeatureClass("rows",
                                             {{"Name", Selv::FieldType::kString, 20, 0},
                                              {"Order", Selv::FieldType::kDouble, 14, 0},
                                              {"Size", Selv::FieldType::kDouble, 0, 0},
                                              {"Count", Selv::FieldType::kInteger, 0, 0}},
                                             Selv::GeometryType::kPolygon,
                                             Selv::CreateSpatialReference("EPSG:32633"), &error);
    EXPECT_TRUE(cls) << error;
    return cls;
  }
  static void AddRows(Selv::IFeatureClass& cls, int from, int to) {
    for (int i = from; i < to; ++i) {
      auto row = cls.CreateFeature();
      ASSERT_TRUE(row->SetValue(cls.FindField("Name"), "row " + std::to_string(i)));
      ASSERT_TRUE(row->SetValue(cls.FindField("Order"), 1000.5 * i));
      ASSERT_TRUE(row->SetValue(cls.FindField("Size"), i / 3.0));
      ASSERT_TRUE(row->SetValue(cls.FindField("Count"), int64_t{i}));
      const double x = 500000 + 700.0 * i;
      ASSERT_TRUE(row->SetShape(
          *Selv::CreatePolygon({{{x, 0}, {x, 1000}, {x + 1000, 1000}, {x + 1000, 0}, {x, 0}}})));
      std::string error;
      ASSERT_TRUE(row->Store(&error)) << error;
    }
  }

  // The folder "start" holding the class with rows 0 to count less one, closed.
  std::string MakeStart(int count) const {
    const std::string start = Folder("start");
    auto workspace = Selv::OpenShapefileWorkspace(start);
    auto cls = MakeClass(workspace);
    EXPECT_TRUE(cls);
    if (cls) AddRows(*cls, 0, count);
    return start;
  }
  // The dBase file's bytes without its date of last update.
  static std::string DbaseBytes(const std::string& folder) {
    std::string bytes = TestSupport::ReadText(File(folder, ".dbf"));
    if (bytes.size() > 4) bytes.replace(1, 3, 3, '\0');
    return bytes;
  }
  // Every row as OGR reads it: object id, fields as text and shape as text.
  static std::vector<std::string> OgrRows(const std::string& folder) {
    std::vector<std::string> rows;
    GDALDatasetH dataset =
        GDALOpenEx(File(folder, ".shp").c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    if (!dataset) return rows;
    OGRLayerH layer = GDALDatasetGetLayer(dataset, 0);
    OGR_L_ResetReading(layer);
    while (OGRFeatureH feature = OGR_L_GetNextFeature(layer)) {
      std::string row = std::to_string(OGR_F_GetFID(feature));
      for (int i = 0; i < OGR_F_GetFieldCount(feature); ++i) {
        row += OGR_F_IsFieldSetAndNotNull(feature, i)
                   ? "|" + std::string(OGR_F_GetFieldAsString(feature, i))
                   : std::string("|null");
      }
      char* wkt = nullptr;
      if (OGRGeometryH shape = OGR_F_GetGeometryRef(feature);
          shape && OGR_G_ExportToWkt(shape, &wkt) == OGRERR_NONE) {
        row += "|" + std::string(wkt);
      }
      CPLFree(wkt);
      OGR_F_Destroy(feature);
      rows.push_back(row);
    }
    GDALClose(dataset);
    return rows;
  }
  // Adds the rows of one folder's class to another's through OGR.
  static void OgrAddRows(const std::string& from, const std::string& to) {
    GDALDatasetH source =
        GDALOpenEx(File(from, ".shp").c_str(), GDAL_OF_VECTOR, nullptr, nullptr, nullptr);
    GDALDatasetH target = GDALOpenEx(File(to, ".shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE,
                                     nullptr, nullptr, nullptr);
    ASSERT_TRUE(source && target);
    OGRLayerH in = GDALDatasetGetLayer(source, 0), out = GDALDatasetGetLayer(target, 0);
    while (OGRFeatureH feature = OGR_L_GetNextFeature(in)) {
      OGR_F_SetFID(feature, OGRNullFID);
      EXPECT_EQ(OGR_L_CreateFeature(out, feature), OGRERR_NONE);
      OGR_F_Destroy(feature);
    }
    GDALClose(source);
    GDALClose(target);
  }
  struct Number {
    const char* field;
    int64_t row;
    Selv::FieldValue value;
  };
  // Writes the numbers through OGR, a row at a time.
  static void OgrWriteValues(const std::string& folder, const std::vector<Number>& numbers) {
    GDALDatasetH dataset = GDALOpenEx(File(folder, ".shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE,
                                      nullptr, nullptr, nullptr);
    ASSERT_TRUE(dataset);
    OGRLayerH layer = GDALDatasetGetLayer(dataset, 0);
    for (const Number& number : numbers) {
      OGRFeatureH feature = OGR_L_GetFeature(layer, number.row);
      ASSERT_TRUE(feature);
      const int field = OGR_F_GetFieldIndex(feature, number.field);
      if (const auto* n = std::get_if<int64_t>(&number.value)) {
        OGR_F_SetFieldInteger64(feature, field, *n);
      } else if (const auto* d = std::get_if<double>(&number.value)) {
        OGR_F_SetFieldDouble(feature, field, *d);
      } else if (const auto* text = std::get_if<std::string>(&number.value)) {
        OGR_F_SetFieldString(feature, field, text->c_str());
      } else {
        OGR_F_SetFieldNull(feature, field);
      }
      EXPECT_EQ(OGR_L_SetFeature(layer, feature), OGRERR_NONE);
      OGR_F_Destroy(feature);
    }
    GDALClose(dataset);
  }
  static void ExpectSameFiles(const std::string& ours, const std::string& ogr) {
    EXPECT_EQ(OgrRows(ours), OgrRows(ogr));
    EXPECT_FALSE(OgrRows(ours).empty());
    EXPECT_EQ(DbaseBytes(ours), DbaseBytes(ogr));
    EXPECT_EQ(TestSupport::ReadText(File(ours, ".shp")), TestSupport::ReadText(File(ogr, ".shp")));
    EXPECT_EQ(TestSupport::ReadText(File(ours, ".shx")), TestSupport::ReadText(File(ogr, ".shx")));
  }

  const TestSupport::TempFolder temp_{"selv-dbf"};
};

TEST_F(DbaseFileTest, RowsAddedAreThoseOgrAdds) {
  const std::string ours = Folder("ours"), ogr = Folder("ogr");
  {
    auto workspace = Selv::OpenShapefileWorkspace(ours);
    auto cls = MakeClass(workspace);
    ASSERT_TRUE(cls);
    CopySet(ours, ogr);
    AddRows(*cls, 0, 3);
    // Flushed, the file ends with its mark; the next rows are written over it.
    ASSERT_TRUE(cls->Flush());
    const std::string flushed = TestSupport::ReadText(File(ours, ".dbf"));
    ASSERT_FALSE(flushed.empty());
    EXPECT_EQ(flushed.back(), '\x1A');
    AddRows(*cls, 3, 5);
    // A row stored again stays where it is.
    auto row = cls->GetFeature(1);
    ASSERT_TRUE(row && row->SetValue(cls->FindField("Size"), 9.75) && row->Store());
  }
  OgrAddRows(ours, ogr);
  OgrWriteValues(ogr, {{"Size", 1, 9.75}});
  ExpectSameFiles(ours, ogr);
  EXPECT_EQ(DbaseBytes(ours).back(), '\x1A');
}

TEST_F(DbaseFileTest, ValuesWrittenIntoAFieldAreThoseOgrWrites) {
  const std::string start = MakeStart(6), ours = Folder("ours"), ogr = Folder("ogr");
  CopySet(start, ours);
  CopySet(start, ogr);
  const std::vector<Number> numbers = {
      {"Order", 0, -7499649.5},          // more digits than the width holds: cut as OGR cuts it
      {"Order", 2, 1.25},                // in the width
      {"Order", 5, Selv::FieldValue()},  // null
      {"Order", 3, int64_t{-12}},        // an integer into a number with decimals
      {"Size", 1, 123456.789},           // the default width
      {"Size", 4, -0.0},
      {"Count", 0, int64_t{42}},          // integers
      {"Count", 3, int64_t{-999999999}},  // as wide as the field
      {"Count", 5, Selv::FieldValue()},
      {"Name", 4, std::string("renamed")},  // a text field, written a row at a time
  };
  {
    auto workspace = Selv::OpenShapefileWorkspace(ours);
    auto cls = workspace->OpenFeatureClass("rows");
    ASSERT_TRUE(cls);
    for (const char* field : {"Order", "Size", "Count", "Name"}) {
      std::vector<std::pair<int64_t, Selv::FieldValue>> values;
      for (const Number& number : numbers) {
        if (std::string(number.field) == field) values.emplace_back(number.row, number.value);
      }
      std::string error;
      EXPECT_TRUE(cls->WriteValues(cls->FindField(field), values, &error)) << field << error;
    }
    // The class reads the new values at once.
    auto row = cls->GetFeature(2);
    ASSERT_TRUE(row);
    EXPECT_EQ(std::get<double>(row->Value(cls->FindField("Order"))), 1.25);
    EXPECT_EQ(row->ValueText(cls->FindField("Name")), "row 2");
  }
  OgrWriteValues(ogr, numbers);
  ExpectSameFiles(ours, ogr);
}

TEST_F(DbaseFileTest, NumberFieldsAddedToRowsAreThoseOgrAdds) {
  const std::string start = MakeStart(5), ours = Folder("ours"), ogr = Folder("ogr");
  {
    // A row marked deleted is moved with the others.
    const char* options[] = {"AUTO_REPACK=NO", nullptr};
    GDALDatasetH dataset = GDALOpenEx(File(start, ".shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE,
                                      nullptr, options, nullptr);
    ASSERT_TRUE(dataset);
    EXPECT_EQ(OGR_L_DeleteFeature(GDALDatasetGetLayer(dataset, 0), 3), OGRERR_NONE);
    GDALClose(dataset);
  }
  CopySet(start, ours);
  CopySet(start, ogr);
  struct Added {
    Selv::Field field;
    OGRFieldType type;
    int width, precision;  // as Selv asks OGR for them
  };
  const std::vector<Added> added = {
      {{"SysOrder", Selv::FieldType::kDouble, 14, 0}, OFTReal, 14, 12},
      {{"Rank", Selv::FieldType::kInteger, 0, 0}, OFTInteger, 10, 0},
      {{"Wide", Selv::FieldType::kDouble, 0, 0}, OFTReal, 24, 15},
      {{"Exact", Selv::FieldType::kDouble, 8, 2}, OFTReal, 8, 2},
      {{"LongerName1", Selv::FieldType::kDouble, 10, 0}, OFTReal, 10, 8},  // OGR shortens it
  };
  {
    auto workspace = Selv::OpenShapefileWorkspace(ours);
    auto cls = workspace->OpenFeatureClass("rows");
    ASSERT_TRUE(cls);
    for (const Added& a : added) {
      std::string error;
      EXPECT_TRUE(cls->AddField(a.field, &error)) << a.field.name << error;
    }
    EXPECT_EQ(cls->Fields().Count(), 11);
    EXPECT_EQ(cls->FeatureCount(nullptr), 4);
    std::string error;
    EXPECT_TRUE(cls->WriteValues(cls->FindField("SysOrder"), {{0, 2.5}, {4, -3.0}}, &error))
        << error;
  }
  {
    GDALDatasetH dataset = GDALOpenEx(File(ogr, ".shp").c_str(), GDAL_OF_VECTOR | GDAL_OF_UPDATE,
                                      nullptr, nullptr, nullptr);
    ASSERT_TRUE(dataset);
    for (const Added& a : added) {
      OGRFieldDefnH defn = OGR_Fld_Create(a.field.name.c_str(), a.type);
      OGR_Fld_SetWidth(defn, a.width);
      if (a.type == OFTReal) OGR_Fld_SetPrecision(defn, a.precision);
      EXPECT_EQ(OGR_L_CreateField(GDALDatasetGetLayer(dataset, 0), defn, TRUE), OGRERR_NONE);
      OGR_Fld_Destroy(defn);
    }
    GDALClose(dataset);
  }
  OgrWriteValues(ogr, {{"SysOrder", 0, 2.5}, {"SysOrder", 4, -3.0}});
  ExpectSameFiles(ours, ogr);
}

TEST_F(DbaseFileTest, ValuesThatCannotBeWrittenAreRefused) {
  const std::string folder = Folder("rows");
  auto workspace = Selv::OpenShapefileWorkspace(folder);
  auto cls = MakeClass(workspace);
  ASSERT_TRUE(cls);
  AddRows(*cls, 0, 4);
  ASSERT_TRUE(cls->Flush());
  const int32_t order = cls->FindField("Order"), count = cls->FindField("Count");
  struct Case {
    const char* name;
    int32_t field;
    std::vector<std::pair<int64_t, Selv::FieldValue>> values;
  };
  const std::vector<Case> cases = {
      {"a row past the last", order, {{0, 1.0}, {4, 2.0}}},
      {"a negative row", order, {{-1, 1.0}}},
      {"the object id field", 0, {{0, 1.0}}},
      {"the shape field", 1, {{0, 1.0}}},
      {"a text longer than its field", cls->FindField("Name"), {{0, std::string(21, 'x')}}},
      {"a text into a row past the last", cls->FindField("Name"), {{7, std::string("x")}}},
      {"a text that is no number", order, {{0, 1.0}, {1, std::string("many")}}},
      {"an integer wider than its field", count, {{0, int64_t{12345678901}}}},
  };
  const std::string before = TestSupport::ReadText(File(folder, ".dbf"));
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(cls->WriteValues(c.field, c.values, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    EXPECT_EQ(TestSupport::ReadText(File(folder, ".dbf")), before) << c.name;
  }
  // A deleted row is left deleted; the other rows take their values.
  ASSERT_TRUE(cls->GetFeature(1)->Delete());
  std::string error;
  EXPECT_FALSE(cls->WriteValues(order, {{0, 5.0}, {1, 6.0}, {2, 7.0}}, &error));
  EXPECT_NE(error.find("deleted"), std::string::npos) << error;
  EXPECT_EQ(cls->GetFeature(1), nullptr);
  EXPECT_EQ(std::get<double>(cls->GetFeature(0)->Value(order)), 5.0);
  EXPECT_EQ(std::get<double>(cls->GetFeature(2)->Value(order)), 7.0);
  EXPECT_EQ(cls->FeatureCount(nullptr), 3);
}

}  // namespace
