/*
 * Exercises shapefile feature classes, lone dBase tables, cursors, layers and edit sessions on
 * real files in a temporary folder. Most tests start from MakeFootprints, where row i has object
 * id i and covers x from i to i + 1, so the expected rows, extents and sort orders can be worked
 * out by hand. Rows go in through a cursor or Store and are read back through the class, through
 * filters or after reopening. Where a class or table is reopened or deleted, the test lets go of
 * its handles first.
 */
#include "outside/selvobjects/feature_class.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "outside/selvobjects/feature_layer.h"
#include "tests/support/temp_folder.h"

namespace Selv = QUARLO::Veldra::Selv;
namespace fs = std::filesystem;

namespace {

// GoogleTest makes a new fixture object for each test, so no test sees the files of another.
class FeatureClassTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = Selv::OpenShapefileWorkspace(folder_);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can use
    // workspace_ without checking it.
    ASSERT_TRUE(workspace_);
  }
  void TearDown() override { workspace_.reset(); }

  // Footprints: squares i..i+1 along x, with RasterId "r<i>", LoPS i and a type.
  Selv::FeatureClassPtr MakeFootprints(int count) {
    std::string error;
    auto srs = Selv::CreateSpatialReference("EPSG:32632");
    auto cls = workspace_->CreateFeatureClass("footprints",
                                              {{"RasterId", Selv::FieldType::kString, 50, 0},
                                               {"LoPS", Selv::FieldType::kDouble, 0, 0},
                                               {"DispOrder", Selv::FieldType::kInteger, 0, 0},
                                               {"RasterType", Selv::FieldType::kString, 30, 0}},
                                              Selv::GeometryType::kPolygon, srs, &error);
    // The ASSERT macros return without a value and cannot be used in a function that returns one,
    // hence the check followed by a null return. Callers assert on the result.
    EXPECT_TRUE(cls) << error;
    if (!cls) return nullptr;
    auto cursor = cls->Insert();
    // One buffer serves the whole loop, so each round sets all four fields and the shape again; a
    // field left out would carry over the value of the row before.
    auto buffer = cursor->CreateFeatureBuffer();
    for (int i = 0; i < count; ++i) {
      EXPECT_TRUE(buffer->SetValue(cls->FindField("RasterId"), "r" + std::to_string(i)));
      // Counts down as the object id goes up: three rows get 3, 2 and 1. Sorting by this field
      // therefore reverses the object id order, which the sorting tests rely on.
      EXPECT_TRUE(buffer->SetValue(cls->FindField("LoPS"), static_cast<double>(count - i)));
      EXPECT_TRUE(buffer->SetValue(cls->FindField("DispOrder"), int64_t{i % 2}));
      // Row 0 alone gets the other type, which gives the not-equal filter one row to leave out.
      EXPECT_TRUE(buffer->SetValue(cls->FindField("RasterType"),
                                   std::string(i == 0 ? "DerivedTile" : "Raster")));
      EXPECT_TRUE(buffer->SetShape(
          *Selv::CreatePolygon({{{double(i), 0}, {double(i), 1}, {i + 1.0, 1}, {i + 1.0, 0}}})));
      // The insert returns the new object id. Checking it against i secures the numbering from 0
      // that the other tests build on.
      EXPECT_EQ(cursor->InsertFeature(*buffer, &error), i) << error;
    }
    cursor->Flush();
    return cls;
  }

  // Reads the cursor to its end, so it cannot be used for rows afterwards. The class is needed to
  // find the field's index; the cursor stays owned by the caller.
  std::vector<std::string> Ids(Selv::ICursor* cursor, const Selv::IFeatureClass& cls) {
    std::vector<std::string> ids;
    while (auto f = cursor->NextFeature()) ids.push_back(f->ValueText(cls.FindField("RasterId")));
    return ids;
  }

  // The order of these members matters: folder_ is initialised from temp_, and workspace_,
  // declared last, is destroyed before the folder object.
  const QUARLO::Veldra::TestSupport::TempFolder temp_{"selv-fc"};
  const std::string folder_ = temp_.path();
  Selv::WorkspacePtr workspace_;
};

TEST_F(FeatureClassTest, WritesAndReadsBack) {
  auto cls = MakeFootprints(3);
  ASSERT_TRUE(cls);
  // The four fields asked for follow the object id at 0 and the shape at 1, so RasterId is at 2.
  // Names are found whatever their case, and an unknown name gives -1.
  EXPECT_EQ(cls->Fields().Count(), 6);
  EXPECT_EQ(cls->FindField("FID"), 0);
  EXPECT_EQ(cls->FindField("shape"), 1);
  EXPECT_EQ(cls->FindField("rasterid"), 2);
  EXPECT_EQ(cls->FindField("missing"), -1);
  // Reopened through a fresh workspace object, the rows are on disk.
  cls.reset();
  // Both the class and the workspace are released, so the reads below come from what was written
  // to disk and not from an object still open.
  workspace_.reset();
  workspace_ = Selv::OpenShapefileWorkspace(folder_);
  cls = workspace_->OpenFeatureClass("footprints");
  ASSERT_TRUE(cls);
  EXPECT_EQ(cls->FeatureCount(nullptr), 3);
  EXPECT_TRUE(cls->SpatialReference()->IsSame(*Selv::CreateSpatialReference("EPSG:32632")));
  auto f = cls->GetFeature(2);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ValueText(cls->FindField("RasterId")), "r2");
  // Row 2 of three has the value 3 - 2 = 1, and its order value is 2 % 2 = 0.
  EXPECT_EQ(std::get<double>(f->Value(cls->FindField("LoPS"))), 1.0);
  EXPECT_EQ(std::get<int64_t>(f->Value(cls->FindField("DispOrder"))), 0);
  ASSERT_TRUE(f->Shape());
  EXPECT_NEAR(Selv::Area(*f->Shape()), 1.0, 1e-12);
  EXPECT_DOUBLE_EQ(f->Shape()->Envelope().xMin, 2.0);
  Selv::Extent extent = cls->GetExtent();
  EXPECT_DOUBLE_EQ(extent.xMax, 3.0);
  // An object id past the last row gives null.
  EXPECT_EQ(cls->GetFeature(99), nullptr);
}

TEST_F(FeatureClassTest, ShapesComeBackAsTheirSimpleForm) {
  // Convex rings take a road of their own into and out of the file; every shape comes back as
  // Simplify gives it (closed, outer rings clockwise, holes counter-clockwise).
  struct Case {
    const char* name;
    std::vector<Selv::Ring> rings;
  };
  const Case cases[] = {
      {"convex, counter-clockwise, open", {{{0, 0}, {4, 0}, {5, 3}, {1, 4}}}},
      {"convex, clockwise, closed, a repeated point",
       {{{0, 0}, {0, 4}, {0, 4}, {4, 4}, {4, 0}, {0, 0}}}},
      {"concave", {{{0, 0}, {4, 0}, {2, 1}, {4, 4}, {0, 4}}}},
      {"with a hole", {{{0, 0}, {9, 0}, {9, 9}, {0, 9}}, {{3, 3}, {6, 3}, {6, 6}, {3, 6}}}},
  };
  std::string error;
  auto cls =
      workspace_->CreateFeatureClass("shapes", {}, Selv::GeometryType::kPolygon, nullptr, &error);
  ASSERT_TRUE(cls) << error;
  // The object ids are kept from Store so that each shape can be matched to its case when read
  // back.
  std::vector<int64_t> oids;
  for (const Case& c : cases) {
    auto feature = cls->CreateFeature();
    ASSERT_TRUE(feature->SetShape(*Selv::CreatePolygon(c.rings)));
    ASSERT_TRUE(feature->Store(&error)) << c.name << ": " << error;
    oids.push_back(feature->Oid());
  }
  cls->Flush();
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].name);
    // The expected shape is computed from the original rings and not from the stored feature, so a
    // change made on the way into the file would show.
    const Selv::GeometryPtr expected = Selv::Simplify(*Selv::CreatePolygon(cases[k].rings));
    const auto feature = cls->GetFeature(oids[k]);
    ASSERT_TRUE(feature && feature->Shape() && expected);
    const Selv::IGeometry& shape = *feature->Shape();
    ASSERT_EQ(shape.PartCount(), expected->PartCount());
    for (int32_t p = 0; p < shape.PartCount(); ++p) {
      // Stops here if the sizes differ, since the loop below uses one index for both rings.
      ASSERT_EQ(shape.Part(p).size(), expected->Part(p).size()) << p;
      for (size_t i = 0; i < shape.Part(p).size(); ++i) {
        // Exact comparison is right because a shapefile keeps coordinates as 8-byte doubles, so
        // nothing is rounded by writing and reading.
        EXPECT_EQ(shape.Part(p)[i].x, expected->Part(p)[i].x) << p << " " << i;
        EXPECT_EQ(shape.Part(p)[i].y, expected->Part(p)[i].y) << p << " " << i;
      }
    }
  }
}

TEST_F(FeatureClassTest, NumberFieldsWithoutAPrecisionKeepTheDecimalsTheirWidthHolds) {
  struct Case {
    int32_t width;      // 0: the default width
    int32_t precision;  // asked for; 0: none
    int32_t decimals;   // the field's precision
    double value, readBack;
  };
  // Without a precision, a given width yields two decimals fewer than its places: 14 gives 12 and
  // 8 gives 6. The default width gives 15, so a third comes back with fifteen digits. An asked-for
  // precision of 3 is kept and rounds 2/3 to 0.667.
  const Case cases[] = {
      {14, 0, 12, 1.25, 1.25},
      {0, 0, 15, 1.0 / 3, 0.333333333333333},
      {8, 0, 6, 4.5, 4.5},
      {10, 3, 3, 2.0 / 3, 0.667},
  };
  std::vector<Selv::Field> fields;
  for (size_t k = 0; k < std::size(cases); ++k) {
    // The case index is part of the field name, N0 to N3, and finds the field again below.
    fields.push_back(
        {"N" + std::to_string(k), Selv::FieldType::kDouble, cases[k].width, cases[k].precision});
  }
  std::string error;
  auto cls = workspace_->CreateFeatureClass("numbers", fields, Selv::GeometryType::kPolygon,
                                            nullptr, &error);
  ASSERT_TRUE(cls) << error;
  auto feature = cls->CreateFeature();
  for (size_t k = 0; k < std::size(cases); ++k) {
    ASSERT_TRUE(feature->SetValue(cls->FindField("N" + std::to_string(k)), cases[k].value));
  }
  ASSERT_TRUE(feature->Store(&error)) << error;
  cls->Flush();
  const auto read = cls->GetFeature(feature->Oid());
  ASSERT_TRUE(read);
  for (size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(k);
    const int32_t index = cls->FindField("N" + std::to_string(k));
    EXPECT_EQ(cls->Fields().At(index).precision, cases[k].decimals);
    EXPECT_DOUBLE_EQ(std::get<double>(read->Value(index)), cases[k].readBack);
  }
}

TEST_F(FeatureClassTest, SubFieldsReadOnlyTheFieldsNamedAndSuchFeaturesAreNotStored) {
  auto cls = MakeFootprints(3);
  ASSERT_TRUE(cls);
  struct Case {
    const char* name;
    std::vector<std::string> subFields;
    bool update;
    bool typeRead, lopsRead, storable;
  };
  // An empty list stands for all fields. The update case names one field and still expects whole
  // features that can be stored.
  const Case cases[] = {
      {"all fields", {}, false, true, true, true},
      {"two fields, named in any case", {"rasterid", "LOPS"}, false, false, true, false},
      {"an update cursor reads whole features", {"RasterId"}, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Selv::QueryFilter filter;
    filter.subFields = c.subFields;
    auto cursor = c.update ? cls->Update(&filter) : cls->Search(&filter);
    ASSERT_TRUE(cursor);
    int rows = 0;
    while (auto f = cursor->NextFeature()) {
      EXPECT_EQ(f->ValueText(cls->FindField("RasterId")), "r" + std::to_string(rows));
      // A field that was not read looks null. Storing such a feature could write those nulls over
      // real values, which is why Store must refuse it.
      EXPECT_EQ(Selv::IsNull(f->Value(cls->FindField("RasterType"))), !c.typeRead);
      EXPECT_EQ(Selv::IsNull(f->Value(cls->FindField("LoPS"))), !c.lopsRead);
      // The shape is there even when subFields does not name it.
      ASSERT_TRUE(f->Shape());
      EXPECT_NEAR(Selv::Area(*f->Shape()), 1.0, 1e-12);
      std::string error;
      EXPECT_EQ(f->Store(&error), c.storable) << error;
      ++rows;
    }
    EXPECT_EQ(rows, 3);
  }
  // Cursors read in turn each get their own fields.
  Selv::QueryFilter some;
  some.subFields = {"RasterId"};
  // The two cursors run over the same class in alternation, so a field choice of one that leaked
  // into the other would show up in the checks of either.
  auto partial = cls->Search(&some), whole = cls->Search(nullptr);
  ASSERT_TRUE(partial && whole);
  for (int i = 0; i < 3; ++i) {
    const auto a = partial->NextFeature(), b = whole->NextFeature();
    ASSERT_TRUE(a && b);
    EXPECT_TRUE(Selv::IsNull(a->Value(cls->FindField("RasterType"))));
    EXPECT_FALSE(Selv::IsNull(b->Value(cls->FindField("RasterType"))));
    EXPECT_EQ(a->ValueText(cls->FindField("RasterId")), b->ValueText(cls->FindField("RasterId")));
  }
  // Nothing was lost: a whole read still sees every field.
  const auto f = cls->GetFeature(1);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ValueText(cls->FindField("RasterType")), "Raster");
  // Row 1 of three holds 3 - 1 = 2, even after the attempts to store partly read features.
  EXPECT_EQ(std::get<double>(f->Value(cls->FindField("LoPS"))), 2.0);
}

TEST_F(FeatureClassTest, AttributeAndSpatialFilters) {
  auto cls = MakeFootprints(6);
  ASSERT_TRUE(cls);
  struct Case {
    Selv::QueryFilter filter;
    std::vector<std::string> want;
  };
  Selv::QueryFilter notTile;
  // Chained conditions must all hold. No row has the second type, so the filter leaves out r0
  // alone.
  notTile.Where("RasterType", Selv::Compare::kNotEqual, std::string("DerivedTile"))
      .Where("RasterType", Selv::Compare::kNotEqual, std::string("ServiceOverview"));
  Selv::QueryFilter lops;
  // The six rows hold 6 down to 1, so 4 and above are r0, r1 and r2.
  lops.Where("LoPS", Selv::Compare::kGreaterOrEqual, 4.0);
  Selv::QueryFilter text;  // outside text is a value, never part of the filter's form
  text.Where("RasterId", Selv::Compare::kEqual, std::string("r1' or '1'='1"));
  Selv::QueryFilter area;
  // The box runs from 2.5 to 3.5 and so overlaps the squares of rows 2 and 3.
  area.geometry = Selv::CreatePolygon({{{2.5, 0.2}, {2.5, 0.8}, {3.5, 0.8}, {3.5, 0.2}}});
  Selv::QueryFilter sorted;
  // True sorts upwards. The rows with order value 1 are r1, r3 and r5 with 5, 3 and 1, so they
  // come out as r5, r3, r1. The condition gives the number as text, which is accepted for an
  // integer field.
  sorted.orderBy = {{"LoPS", true}};
  sorted.Where("DispOrder", Selv::Compare::kEqual, std::string("1"));
  // A copy, so the condition added to it leaves the filter with the area alone unchanged. Shape
  // and attribute conditions apply together.
  Selv::QueryFilter both = area;
  both.Where("RasterId", Selv::Compare::kEqual, std::string("r3"));
  const Case cases[] = {{notTile, {"r1", "r2", "r3", "r4", "r5"}},
                        {lops, {"r0", "r1", "r2"}},
                        {text, {}},
                        {area, {"r2", "r3"}},
                        {sorted, {"r5", "r3", "r1"}},
                        {both, {"r3"}}};
  for (const Case& c : cases) {
    std::string error;
    auto cursor = cls->Search(&c.filter, &error);
    ASSERT_TRUE(cursor) << error;
    EXPECT_EQ(Ids(cursor.get(), *cls), c.want);
    // The count has to agree with the rows the cursor gives, also for the filter that matches
    // nothing.
    EXPECT_EQ(cls->FeatureCount(&c.filter), static_cast<int64_t>(c.want.size()));
  }
  Selv::QueryFilter unknown;
  unknown.Where("Nope", Selv::Compare::kEqual, int64_t{1});
  std::string error;
  // A filter on an unknown field is an error and gives no cursor, unlike a filter that matches no
  // row, which gives an empty one. The message names the field.
  EXPECT_EQ(cls->Search(&unknown, &error), nullptr);
  EXPECT_NE(error.find("Nope"), std::string::npos);
  Selv::QueryFilter notNumber;
  // Text that does not read as a number cannot be compared with a number field. No error string is
  // passed here, as it is optional.
  notNumber.Where("LoPS", Selv::Compare::kEqual, std::string("x"));
  EXPECT_EQ(cls->Search(&notNumber), nullptr);
}

TEST_F(FeatureClassTest, UpdateCursorWritesAndDeletes) {
  auto cls = MakeFootprints(4);
  ASSERT_TRUE(cls);
  auto cursor = cls->Update(nullptr);
  ASSERT_TRUE(cursor);
  int visited = 0;
  while (auto f = cursor->NextFeature()) {
    ++visited;
    if (f->Oid() == 1) {
      // Deletes the row the cursor gave last. The loop then goes on without touching the feature
      // again, and the count of four visits shows that the deletion skipped no row.
      EXPECT_TRUE(cursor->DeleteFeature());
      continue;
    }
    EXPECT_TRUE(f->SetValue(cls->FindField("RasterType"), std::string("Changed")));
    EXPECT_TRUE(cursor->UpdateFeature(*f));
  }
  EXPECT_EQ(visited, 4);
  cursor->Flush();
  EXPECT_EQ(cls->FeatureCount(nullptr), 3);
  Selv::QueryFilter changed;
  changed.Where("RasterType", Selv::Compare::kEqual, std::string("Changed"));
  EXPECT_EQ(cls->FeatureCount(&changed), 3);
  auto search = cls->Search(nullptr);
  // A row is fetched first so that the refusal below comes from the kind of cursor and not from
  // the lack of a current row.
  auto f = search->NextFeature();
  EXPECT_FALSE(search->DeleteFeature());  // a search cursor changes nothing
}

// A cursor over every row (with or without a filter that only names the fields read) gives the
// rows the class held when it was made, in object id order: rows deleted before or while it runs
// are passed over, rows inserted after it was made are not given.
TEST_F(FeatureClassTest, CursorsOverEveryRowGiveTheRowsHeldWhenMade) {
  struct Case {
    const char* name;
    bool update;
    bool subFields;
    std::vector<int64_t> deletedBefore;
    int64_t deletedWhile;  // deleted after the first row was read (-1: none)
    int inserted;          // rows added after the cursor was made
    std::vector<std::string> expected;
  };
  // In the fourth case row 1 is gone before the cursor is made and row 4 goes while it runs, so
  // the cursor must end after r3 and not fail on the last row it had in view.
  const std::vector<Case> cases = {
      {"all", false, false, {}, -1, 0, {"r0", "r1", "r2", "r3", "r4"}},
      {"deleted before", false, true, {0, 3}, -1, 0, {"r1", "r2", "r4"}},
      {"deleted while", true, false, {}, 2, 0, {"r0", "r1", "r3", "r4"}},
      {"last deleted while", false, true, {1}, 4, 0, {"r0", "r2", "r3"}},
      {"inserted after", true, false, {4}, -1, 2, {"r0", "r1", "r2", "r3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the class of the round before. In the first round there is nothing to delete, and the
    // second half of the condition lets that pass.
    ASSERT_TRUE(workspace_->DeleteFeatureClass("footprints") || !workspace_->Exists("footprints"));
    auto cls = MakeFootprints(5);
    ASSERT_TRUE(cls);
    for (int64_t oid : c.deletedBefore) ASSERT_TRUE(cls->GetFeature(oid)->Delete());
    Selv::QueryFilter fields;
    fields.subFields = {"RasterId"};
    auto cursor = c.update ? cls->Update(nullptr) : cls->Search(c.subFields ? &fields : nullptr);
    ASSERT_TRUE(cursor);
    // These rows are stored before the first read but after the cursor was made, so they must not
    // turn up in its results.
    for (int i = 0; i < c.inserted; ++i) {
      auto f = cls->CreateFeature();
      ASSERT_TRUE(f->SetValue(cls->FindField("RasterId"), "new" + std::to_string(i)));
      ASSERT_TRUE(f->SetShape(*Selv::CreatePolygon({{{0, 0}, {0, 1}, {1, 1}, {1, 0}}})));
      ASSERT_TRUE(f->Store());
    }
    std::vector<std::string> ids;
    while (auto f = cursor->NextFeature()) {
      ids.push_back(f->ValueText(cls->FindField("RasterId")));
      // Runs once, right after the first row, so the deleted row is still ahead of the cursor.
      if (ids.size() == 1 && c.deletedWhile >= 0) {
        ASSERT_TRUE(cls->GetFeature(c.deletedWhile)->Delete());
      }
    }
    EXPECT_EQ(ids, c.expected);
    cursor.reset();
  }
}

TEST_F(FeatureClassTest, LayerSelection) {
  auto cls = MakeFootprints(5);
  ASSERT_TRUE(cls);
  auto layer = Selv::CreateFeatureLayer(cls);
  EXPECT_TRUE(layer->Valid());
  EXPECT_EQ(layer->Name(), "footprints");
  Selv::QueryFilter filter;
  filter.Where("DispOrder", Selv::Compare::kEqual, int64_t{0});
  ASSERT_TRUE(layer->SelectFeatures(&filter));
  // Order value 0 belongs to rows 0, 2 and 4.
  EXPECT_EQ(layer->Selection().Count(), 3);
  Selv::QueryFilter narrower;
  // Values below 4 belong to r2, r3 and r4, but r3 is not selected, so the search within the
  // selection gives r2 and r4.
  narrower.Where("LoPS", Selv::Compare::kLess, 4.0);
  auto cursor = layer->SearchSelection(&narrower, false);
  ASSERT_TRUE(cursor);
  EXPECT_EQ(Ids(cursor.get(), *cls), (std::vector<std::string>{"r2", "r4"}));
  Selv::Extent aoi = layer->AreaOfInterest();
  EXPECT_DOUBLE_EQ(aoi.xMax, 5.0);
  // A layer without a class can be made and reports itself as not valid; creation does not return
  // null.
  EXPECT_FALSE(Selv::CreateFeatureLayer(nullptr)->Valid());
}

TEST_F(FeatureClassTest, JoinedDisplayTable) {
  auto cls = MakeFootprints(4);
  ASSERT_TRUE(cls);
  auto other = workspace_->CreateFeatureClass(
      "orders",
      {{"RasterId", Selv::FieldType::kString, 20, 0}, {"Rank", Selv::FieldType::kInteger, 0, 0}},
      Selv::GeometryType::kPolygon, nullptr);
  ASSERT_TRUE(other);
  // The order of insertion gives r2, r0 and r1 the object ids 0, 1 and 2 in the related class, so
  // a join that matched by object id instead of by value would fail below.
  for (int i : {2, 0, 1}) {  // r3 has no related row
    auto row = other->CreateFeature();
    // Index 2 is the first field after the object id and the shape, and index 3 is the rank, which
    // becomes 8 for r2, 10 for r0 and 9 for r1.
    ASSERT_TRUE(row->SetValue(2, "r" + std::to_string(i)));
    ASSERT_TRUE(row->SetValue(3, int64_t{10 - i}));
    ASSERT_TRUE(row->Store());
  }
  std::string error;
  // A key field that does not exist gives no relationship.
  EXPECT_EQ(Selv::CreateMemoryRelationshipClass("j", other, "Nope", cls, "RasterId", "f", "b", true,
                                                &error),
            nullptr);
  auto join = Selv::CreateMemoryRelationshipClass("j", other, "RasterId", cls, "RasterId", "f", "b",
                                                  true, &error);
  ASSERT_TRUE(join) << error;
  auto layer = Selv::CreateFeatureLayer(cls);
  EXPECT_FALSE(Selv::CreateFeatureLayer(other)->SetJoin(join));  // not the destination
  ASSERT_TRUE(layer->SetJoin(join));
  // A row without a partner gives null here, yet it stays in the display search below.
  EXPECT_EQ(layer->JoinedRow(*cls->GetFeature(3)), nullptr);
  ASSERT_TRUE(layer->JoinedRow(*cls->GetFeature(1)));
  Selv::QueryFilter sort;
  // Fields of either class are named with their class in front. The second key sorts downwards and
  // decides nothing here, as no two ranks are equal.
  sort.orderBy = {{"orders.Rank", true}, {"footprints.LoPS", false}};
  auto cursor = layer->SearchDisplay(&sort, false, true, &error);
  ASSERT_TRUE(cursor) << error;
  // r3 (no rank, null first), then ranks 8, 9, 10.
  EXPECT_EQ(Ids(cursor.get(), *cls), (std::vector<std::string>{"r3", "r2", "r1", "r0"}));
  // With rows 0 and 2 selected, their ranks 10 and 8 put row 2 first.
  layer->Selection().Add(0);
  layer->Selection().Add(2);
  cursor = layer->SearchDisplay(&sort, true, true, &error);
  auto first = cursor->NextFeature();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->Oid(), 2);
  ASSERT_TRUE(first->SetValue(cls->FindField("RasterType"), std::string("Kept")));
  EXPECT_TRUE(cursor->UpdateFeature(*first));
  // Read through the class itself, which shows that an update on the joined cursor reaches the
  // underlying row.
  EXPECT_EQ(cls->GetFeature(2)->ValueText(cls->FindField("RasterType")), "Kept");
  sort.orderBy = {{"orders.Missing", true}};
  EXPECT_EQ(layer->SearchDisplay(&sort, false, false, &error), nullptr);
}

TEST_F(FeatureClassTest, EditSessionDiscardsOrKeeps) {
  auto cls = MakeFootprints(2);
  ASSERT_TRUE(cls);
  ASSERT_TRUE(workspace_->StartEditing());
  EXPECT_TRUE(workspace_->IsBeingEdited());
  // Sessions do not nest: a second start is refused while one is open.
  EXPECT_FALSE(workspace_->StartEditing());
  auto f = cls->CreateFeature();
  ASSERT_TRUE(f->SetShape(*Selv::CreateEnvelope(Selv::Extent::Of(9, 9, 10, 10))));
  ASSERT_TRUE(f->Store());
  EXPECT_EQ(cls->FeatureCount(nullptr), 3);
  // False discards the session. The class object obtained before it stays usable and shows the two
  // original rows again.
  ASSERT_TRUE(workspace_->StopEditing(false));
  EXPECT_EQ(cls->FeatureCount(nullptr), 2);
  ASSERT_TRUE(workspace_->StartEditing());
  ASSERT_TRUE(cls->GetFeature(0)->Delete());
  ASSERT_TRUE(workspace_->StopEditing(true));
  EXPECT_EQ(cls->FeatureCount(nullptr), 1);
  // The session was closed by the call above, so there is none left to stop.
  EXPECT_FALSE(workspace_->StopEditing(true));
}

// Saved deletions leave dense object ids, so that an object id below the count names a row (the
// data provider selects raster groups that way); the spatial index still answers.
TEST_F(FeatureClassTest, SavedDeletionsRenumberTheObjectIds) {
  auto cls = MakeFootprints(5);
  ASSERT_TRUE(cls);
  std::string error;
  // The index is built while the rows still have their old object ids, so the search at the end
  // would go wrong if it were not brought in line with the new numbers.
  ASSERT_TRUE(cls->RebuildSpatialIndex(&error)) << error;
  ASSERT_TRUE(workspace_->StartEditing());
  ASSERT_TRUE(cls->GetFeature(1)->Delete());
  ASSERT_TRUE(cls->GetFeature(3)->Delete());
  ASSERT_TRUE(workspace_->StopEditing(true));
  ASSERT_EQ(cls->FeatureCount(nullptr), 3);
  std::vector<std::string> byOid;
  for (int64_t oid = 0; oid < 3; ++oid) {
    auto f = cls->GetFeature(oid);
    ASSERT_TRUE(f) << oid;
    byOid.push_back(f->ValueText(cls->FindField("RasterId")));
  }
  // Rows 0, 2 and 4 are left and move up to 0, 1 and 2 in their old order.
  EXPECT_EQ(byOid, (std::vector<std::string>{"r0", "r2", "r4"}));
  Selv::QueryFilter area;
  // The box lies inside the square of r4, whose object id is now 2. An index still holding the old
  // number 4 would point past the last row.
  area.geometry = Selv::CreateEnvelope(Selv::Extent::Of(4.2, 0.2, 4.8, 0.8));
  auto found = cls->Search(&area);
  ASSERT_TRUE(found);
  EXPECT_EQ(Ids(found.get(), *cls), (std::vector<std::string>{"r4"}));
}

TEST_F(FeatureClassTest, DiscardWithoutTheKeptCopyLeavesTheWorkspace) {
  auto cls = MakeFootprints(2);
  ASSERT_TRUE(cls);
  ASSERT_TRUE(workspace_->StartEditing());
  auto f = cls->CreateFeature();
  ASSERT_TRUE(f->SetShape(*Selv::CreateEnvelope(Selv::Extent::Of(9, 9, 10, 10))));
  ASSERT_TRUE(f->Store());
  // Puts the added row on disk, so that the files in the folder are the edited ones when the
  // discard is tried.
  ASSERT_TRUE(cls->Flush());
  // The session keeps its copy in a folder below the workspace; removing the subfolders takes away
  // what a discard needs.
  for (const auto& entry : fs::directory_iterator(folder_)) {
    if (entry.is_directory()) fs::remove_all(entry.path());
  }
  std::string error;
  EXPECT_FALSE(workspace_->StopEditing(false, &error));
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(fs::exists(fs::path(folder_) / "footprints.shp"));
  // The two rows and the added one are still there: a discard that cannot restore must not remove
  // the current files first.
  EXPECT_EQ(cls->FeatureCount(nullptr), 3);
}

TEST_F(FeatureClassTest, SpatialIndexAndExtent) {
  auto cls = MakeFootprints(4);
  ASSERT_TRUE(cls);
  std::string error;
  ASSERT_TRUE(cls->RebuildSpatialIndex(&error)) << error;
  EXPECT_TRUE(fs::exists(fs::path(folder_) / "footprints.qix"));
  ASSERT_TRUE(cls->GetFeature(3)->Delete());
  // Row 3 covered x from 3 to 4. With it deleted, updating the extent brings the right edge back
  // to 3.
  EXPECT_TRUE(cls->UpdateExtent());
  EXPECT_DOUBLE_EQ(cls->GetExtent().xMax, 3.0);
  // The index still answers spatial searches after the change.
  Selv::QueryFilter area;
  // From 1.5 to 3.5 the box meets the squares of rows 1, 2 and 3. Row 3 is deleted, so two are
  // found.
  area.geometry = Selv::CreateEnvelope(Selv::Extent::Of(1.5, 0.5, 3.5, 0.6));
  EXPECT_EQ(cls->FeatureCount(&area), 2);
}

TEST_F(FeatureClassTest, CreateDeleteAndNames) {
  std::string error;
  // A name that leads out of the workspace folder is refused.
  EXPECT_EQ(workspace_->CreateFeatureClass("../escape", {}, Selv::GeometryType::kPolygon, nullptr,
                                           &error),
            nullptr);
  auto cls = workspace_->CreateFeatureClass("plain", {}, Selv::GeometryType::kPolygon, nullptr);
  ASSERT_TRUE(cls);
  // A null reference becomes the undefined system, for which no projection file is written.
  EXPECT_TRUE(Selv::IsUnknown(cls->SpatialReference()));
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "plain.prj"));
  EXPECT_EQ(workspace_->CreateFeatureClass("plain", {}, Selv::GeometryType::kPolygon, nullptr),
            nullptr);
  EXPECT_TRUE(cls->AddField({"Extra", Selv::FieldType::kInteger, 0, 0}));
  // Field names that differ only in case count as the same name.
  EXPECT_FALSE(cls->AddField({"extra", Selv::FieldType::kInteger, 0, 0}));
  auto f = cls->CreateFeature();
  // The class holds polygons, so a point is refused.
  EXPECT_FALSE(f->SetShape(*Selv::CreatePoint(1, 1)));
  // A class in a defined reference takes shapes of another one projected.
  auto utm = workspace_->CreateFeatureClass("utm", {}, Selv::GeometryType::kPolygon,
                                            Selv::CreateSpatialReference("EPSG:32632"));
  ASSERT_TRUE(utm);
  auto g = utm->CreateFeature();
  auto wgs = Selv::CreateSpatialReference("EPSG:4326");
  // Longitude 9 is the central meridian of UTM zone 32, where the easting is 500000, so the left
  // edge of the projected triangle must lie there. Coordinates are given as longitude, then
  // latitude.
  ASSERT_TRUE(g->SetShape(*Selv::CreatePolygon({{{9, 45}, {9, 45.01}, {9.01, 45.01}}}, wgs)));
  EXPECT_NEAR(g->Shape()->Envelope().xMin, 500000.0, 1.0);
  EXPECT_TRUE(g->Shape()->SpatialReference()->IsSame(*utm->SpatialReference()));
  // Latitudes 95 and 96 lie beyond the pole and cannot be projected, so the shape is refused.
  EXPECT_FALSE(g->SetShape(*Selv::CreatePolygon({{{9, 95}, {9, 96}, {10, 96}}}, wgs)));
  // Index 0 is the object id, which callers cannot set.
  EXPECT_FALSE(f->SetValue(0, int64_t{5}));
  EXPECT_FALSE(f->SetValue(cls->FindField("Extra"), std::string("abc")));
  ASSERT_TRUE(cls->AddField({"Short", Selv::FieldType::kString, 4, 0}));
  // The feature was made before this field was added and still takes a value for it. Four
  // characters fill the width; a fifth makes the value refused and not cut.
  EXPECT_TRUE(f->SetValue(cls->FindField("Short"), std::string("abcd")));
  EXPECT_FALSE(f->SetValue(cls->FindField("Short"), std::string("abcde")));
  // The class and its feature are released before the files are deleted.
  cls.reset();
  f.reset();
  EXPECT_TRUE(workspace_->DeleteFeatureClass("plain"));
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "plain.shp"));
  EXPECT_FALSE(workspace_->DeleteFeatureClass("plain"));
  EXPECT_EQ(Selv::OpenShapefileWorkspace(folder_ + "/none"), nullptr);
}

// A table of its own: a lone dBase file whose rows have attribute values and no shapes.
TEST_F(FeatureClassTest, TablesAreLoneDbaseFilesOfRowsWithoutShapes) {
  std::string error;
  auto table = workspace_->CreateTable("values",
                                       {{"Name", Selv::FieldType::kString, 20, 0},
                                        {"Size", Selv::FieldType::kDouble, 0, 0},
                                        {"Count", Selv::FieldType::kInteger, 0, 0}},
                                       &error);
  ASSERT_TRUE(table) << error;
  EXPECT_EQ(table->Path(), (fs::path(folder_) / "values.dbf").string());
  // The object id and the three fields asked for. There is no shape field, so Name is at 1 and not
  // at 2 as it would be in a feature class.
  EXPECT_EQ(table->Fields().Count(), 4);
  EXPECT_EQ(table->Fields().At(0).type, Selv::FieldType::kOid);
  EXPECT_EQ(table->FindField("Name"), 1);
  for (int i = 0; i < 3; ++i) {
    auto row = table->CreateFeature();
    // A table's rows belong to no feature class, and setting a shape on them is refused.
    EXPECT_EQ(row->Class(), nullptr);
    EXPECT_FALSE(row->SetShape(*Selv::CreatePolygon({{{0, 0}, {0, 1}, {1, 1}}})));
    ASSERT_TRUE(row->SetValue(table->FindField("Name"), "n" + std::to_string(i)));
    ASSERT_TRUE(row->SetValue(table->FindField("Size"), 1.5 * i));
    ASSERT_TRUE(row->SetValue(table->FindField("Count"), int64_t{10 + i}));
    ASSERT_TRUE(row->Store(&error)) << error;
  }
  ASSERT_TRUE(table->Flush());
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "values.shp"));
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "values.shx"));
  // Tables and feature classes are looked up separately, so the same name exists as one and not as
  // the other.
  EXPECT_TRUE(workspace_->TableExists("values"));
  EXPECT_FALSE(workspace_->Exists("values"));

  // Filters and cursors as on a feature class; a table has nothing to filter by shape.
  Selv::QueryFilter filter;
  // The counts are 10, 11 and 12, so the condition leaves n1 and n2.
  filter.conditions.push_back({"Count", Selv::Compare::kGreaterOrEqual, int64_t{11}});
  auto cursor = table->Search(&filter, &error);
  ASSERT_TRUE(cursor) << error;
  std::vector<std::string> names;
  while (auto row = cursor->NextFeature()) {
    EXPECT_EQ(row->Shape(), nullptr);
    names.push_back(row->ValueText(table->FindField("Name")));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"n1", "n2"}));
  Selv::QueryFilter area;
  area.geometry = Selv::CreateEnvelope(Selv::Extent::Of(0, 0, 1, 1));
  EXPECT_EQ(table->Search(&area, &error), nullptr);
  // A count that cannot be made is -1, which keeps it apart from a count of no rows.
  EXPECT_EQ(table->FeatureCount(&area), -1);

  // The same table when opened again while in use; its rows after the workspace let it go.
  EXPECT_EQ(workspace_->OpenTable("values"), table);
  table.reset();
  // The cursor is released along with the table, so that nothing in this test still holds the
  // table when it is opened again.
  cursor.reset();
  auto again = workspace_->OpenTable("values", &error);
  ASSERT_TRUE(again) << error;
  ASSERT_EQ(again->FeatureCount(nullptr), 3);
  // Row 2 was stored with 1.5 * 2 = 3.
  EXPECT_DOUBLE_EQ(std::get<double>(again->GetFeature(2)->Value(again->FindField("Size"))), 3.0);

  // A name taken by a table or by a shapefile cannot be had twice; a shapefile's attribute file
  // is no table.
  EXPECT_EQ(workspace_->CreateTable("values", {}, &error), nullptr);
  EXPECT_EQ(workspace_->CreateFeatureClass("values", {}, Selv::GeometryType::kPolygon, nullptr),
            nullptr);
  ASSERT_TRUE(MakeFootprints(1));
  EXPECT_FALSE(workspace_->TableExists("footprints"));
  EXPECT_EQ(workspace_->OpenTable("footprints", &error), nullptr);
  EXPECT_EQ(workspace_->CreateTable("footprints", {}, &error), nullptr);
  // Deleting it as a table is refused, as the file holds the attributes of a shapefile; the check
  // below makes sure it is still there.
  EXPECT_FALSE(workspace_->DeleteTable("footprints"));
  EXPECT_TRUE(fs::exists(fs::path(folder_) / "footprints.dbf"));
  EXPECT_EQ(workspace_->CreateTable("../escape", {}, &error), nullptr);

  // A field that cannot be made leaves no file behind.
  EXPECT_EQ(workspace_->CreateTable("twice",
                                    {{"Same", Selv::FieldType::kString, 5, 0},
                                     {"SAME", Selv::FieldType::kString, 5, 0}},
                                    &error),
            nullptr);
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "twice.dbf"));

  // Discarded edits put the table back as it was.
  ASSERT_TRUE(workspace_->StartEditing());
  // A row without values can be stored and counts like the others until the session is discarded.
  auto row = again->CreateFeature();
  ASSERT_TRUE(row->Store());
  EXPECT_EQ(again->FeatureCount(nullptr), 4);
  ASSERT_TRUE(workspace_->StopEditing(false));
  EXPECT_EQ(again->FeatureCount(nullptr), 3);

  // The table and the row taken from it are released before the table is deleted.
  again.reset();
  row.reset();
  EXPECT_TRUE(workspace_->DeleteTable("values"));
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "values.dbf"));
  // The code page file beside the table goes with it.
  EXPECT_FALSE(fs::exists(fs::path(folder_) / "values.cpg"));
  EXPECT_FALSE(workspace_->DeleteTable("values"));
}

}  // namespace
