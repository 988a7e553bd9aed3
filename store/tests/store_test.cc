/*
 * Drives TxRasterItemStore from outside: a saved service definition goes in through Init, and the
 * checks read back its settings, its status items, the reporter's lines and the files it leaves on
 * disk. A test on the StoreTest fixture gets a fresh store with a private TMPDIR, so the file
 * count there can be compared with the number of caches. Error checks rely on the order of status
 * items, which runs from the general failure to its cause. Since Init closes the store first, one
 * test can run several definitions through the same store.
 */
#include <gtest/gtest.h>

#include <cfloat>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "outside/ambrel/reporter.h"
#include "outside_raster/trabex/itrabex.h"
#include "store/tests/store_fixture.h"
#include "store/tx_raster_item_store.h"
#include "tests/support/reporting/collected_lines.h"

namespace QUARLO::Veldra::ServiceCore {
namespace {

using testing::PrivateTemp;
using testing::Saved;
using testing::UtmService;
using testing::With;
using testing::Without;

// One expected status entry. The source of an item is left out here, so tests that care about it
// check it on the status itself.
struct Item {
  uint32_t id;
  std::string message;
};

std::vector<Item> Items(const GeneralUtilityLib::Status& status) {
  std::vector<Item> items;
  for (const auto& i : status.items) items.push_back({i.id, i.message});
  return items;
}

// Compares the full list in order, the newest item first. ASSERT_EQ leaves just this helper on a
// wrong count, which keeps the loop inside both lists, while the calling test goes on.
void ExpectItems(const GeneralUtilityLib::Status& status, const std::vector<Item>& expected) {
  const std::vector<Item> got = Items(status);
  ASSERT_EQ(got.size(), expected.size()) << status.ToTextString();
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].id, expected[i].id) << i;
    EXPECT_EQ(got[i].message, expected[i].message) << i;
  }
}

class StoreTest : public ::testing::Test {
 protected:
  // Saves the definition and hands it to Init. The buffer is gone once this returns, so the store
  // must copy what it needs during the call.
  int32_t InitWith(const testing::Definition& d) {
    const std::vector<uint8_t> buffer = Saved(d);
    return store_.Init(static_cast<uint32_t>(buffer.size()), buffer.data());
  }
  // Must stay above store_: members are built in this order and destroyed in reverse, so TMPDIR is
  // set before the store can open a cache, and the store drops its cache files before the folder
  // object goes.
  PrivateTemp temp_;
  TxRasterItemStore store_;
};

TEST(StoreFactoryTest, CreateKnowsKindsZeroAndOne) {
  EXPECT_EQ(IRasterItemStore::Create(static_cast<quarloVelxDbType>(2)), nullptr);
  EXPECT_EQ(IRasterItemStore::Create(static_cast<quarloVelxDbType>(-1)), nullptr);
  for (quarloVelxDbType kind : {quarloVelxDbDefault, quarloVelxDbMemory}) {
    IRasterItemStore* store = IRasterItemStore::Create(kind);
    ASSERT_NE(store, nullptr);
    EXPECT_NE(dynamic_cast<TxRasterItemStore*>(store), nullptr);
    EXPECT_EQ(store->GetStatus().source, "Storia.TxRasterItemStore");
    EXPECT_EQ(IRasterItemStore::Destroy(&store), 1);
    EXPECT_EQ(store, nullptr);
    // The first Destroy has set the pointer to null, and destroying null counts as success.
    EXPECT_EQ(IRasterItemStore::Destroy(&store), 1);
    EXPECT_EQ(store, nullptr);
  }
}

TEST_F(StoreTest, InitWithoutADefinition) {
  EXPECT_EQ(store_.Init(0, nullptr), 0);
  ExpectItems(store_.GetStatus(), {{0x8004, "Failed to load service properties. "},
                                   {0x8002, "Invalid service definition. "}});
  EXPECT_EQ(store_.GetStatus().source, "Storia.TxRasterItemStore.Init");
  EXPECT_EQ(store_.GetStatus().items[0].source, "Storia.TxRasterItemStore.Init");
  // A valid pointer with size 0 takes the other half of the same check in LoadServiceProperties
  // and must end in the same two items.
  const char byte = 0;
  EXPECT_EQ(store_.Init(0, &byte), 0);
  ExpectItems(store_.GetStatus(), {{0x8004, "Failed to load service properties. "},
                                   {0x8002, "Invalid service definition. "}});
}

TEST_F(StoreTest, InitWithBadDefinitions) {
  const std::string garbage = "this is not a saved map";
  EXPECT_EQ(store_.Init(static_cast<uint32_t>(garbage.size()), garbage.data()), 0);
  ExpectItems(store_.GetStatus(),
              {{0x8004, "Failed to load service properties. "},
               {0x8003, "Failed to load properties from service definition into LUT. "}});

  EXPECT_EQ(InitWith(Without(UtmService(), "key_VelxDef_ServiceSrs")), 0);
  ExpectItems(store_.GetStatus(), {{0x8004, "Failed to load service properties. "},
                                   {0x8005, "SRS not specified. Please specify SRS. "}});

  // The SRS entry is present here, so loading succeeds and the failure comes later, from
  // InitServiceSrs. That is why 0x8004 is missing from the list although the SRS text is the same
  // as above.
  EXPECT_EQ(InitWith(With(UtmService(), "key_VelxDef_ServiceSrs", "<Srs><Prj>no srs</Prj></Srs>")),
            0);
  ExpectItems(store_.GetStatus(), {{0x8005, "SRS not specified. Please specify SRS. "}});
  // The disk cache is the last step of Init, so a definition refused earlier must not have opened
  // one.
  EXPECT_EQ(store_.DiskCacheCount(), 0u);
}

TEST_F(StoreTest, InitReadsTheServiceSettings) {
  testing::Definition d = UtmService();
  d = With(d, "key_VelxDef_Transparency", "True");
  d = With(d, "ClientProperties/ZOrderFieldExists", "Y");
  d = With(d, "ClientProperties/MosaicMethod", "Nadir");
  d = With(d, "ClientProperties/ViewPointDefShiftX", "1.5");
  d = With(d, "ClientProperties/ViewPointDefShiftY", "-2.5");
  d = With(d, "key_VelxDef_TileOrderFields", "Date;Cloud");
  d = With(d, "ClientProperties/TileOrderField", "Date");
  d = With(d, "ClientProperties/TileOrderBase", "2001 [1999, 2005]");
  // The empty part between the two semicolons must vanish from the split list, while the raw text
  // among the client defaults keeps it.
  d = With(d, "key_VelxDef_AllowedMosaicMethod", "Center;;Nadir");
  ASSERT_EQ(InitWith(d), 1) << store_.GetStatus().ToTextString();
  EXPECT_TRUE(store_.GetStatus().items.empty());
  EXPECT_EQ(store_.GetStatus().source, "Storia.TxRasterItemStore.Init");

  EXPECT_TRUE(store_.Transparency());
  EXPECT_TRUE(store_.ZOrderFieldExists());
  EXPECT_DOUBLE_EQ(store_.ViewPointDefShiftX(), 1.5);
  EXPECT_DOUBLE_EQ(store_.ViewPointDefShiftY(), -2.5);
  EXPECT_EQ(store_.MaxRastersSelected(), 20);
  EXPECT_EQ(store_.ServiceName(), "Orthos");
  EXPECT_EQ(store_.TileOrderFields(), (std::vector<std::string>{"Date", "Cloud"}));
  EXPECT_EQ(store_.AllowedMosaicMethods(), (std::vector<std::string>{"Center", "Nadir"}));
  const Global::NameValueMap& defaults = store_.ClientPropertyDefaults();
  EXPECT_EQ(defaults.GetValue("ClientProperties/MosaicMethod"), "Nadir");
  EXPECT_EQ(defaults.GetValue("ClientProperties/TileOrderField"), "Date");
  EXPECT_EQ(defaults.GetValue("ClientProperties/TileOrderBase"), "2001 [1999, 2005]");
  EXPECT_EQ(defaults.GetValue("key_VelxDef_AllowedMosaicMethod"), "Center;;Nadir");

  const TarnexUtility::TxEnvelope& service = store_.ServiceEnvelope();
  EXPECT_DOUBLE_EQ(service.XMin, 500000);
  EXPECT_DOUBLE_EQ(service.YMax, 5705000);
  const TarnexUtility::TxEnvelope& layer = store_.LayerEnvelope();
  EXPECT_LT(layer.XMin, service.XMin);
  EXPECT_GT(layer.YMax, service.YMax);
  // The boundary is the envelope's ring with every edge cut in three.
  EXPECT_EQ(store_.ServiceBoundary().points.size(), 13u);

  ASSERT_NE(store_.FirstLayer(), nullptr);
  // Both ends of the pixel size range belong to it: 0.5 and 100 pass, 100.5 does not.
  EXPECT_TRUE(store_.FirstLayer()->IsInRange(0.5));
  EXPECT_TRUE(store_.FirstLayer()->IsInRange(100));
  EXPECT_FALSE(store_.FirstLayer()->IsInRange(100.5));
  EXPECT_EQ(store_.DiskCacheCount(), 1u);
  EXPECT_EQ(temp_.FileCount(), 1u);
  ASSERT_NE(store_.Transformer(), nullptr);
  EXPECT_EQ(store_.Transformer()->GetSrsKind(0), TarnexUtility::kSrsKindProjected);
  EXPECT_EQ(store_.SrsDescription(),
            "<Srs><Prj>" + store_.ServiceCoordRef().GetPeString() + "</Prj></Srs>");
}

TEST_F(StoreTest, MaxRastersSelected) {
  const std::pair<const char*, int32_t> cases[] = {
      {"0", 20}, {"-5", 20}, {"", 20}, {"many", 20}, {"35", 35}};
  // Init runs again on the same store for each text, so a value left over from the case before
  // would show. Zero and negative numbers parse but are replaced, while empty text and a word take
  // the parse fallback; the result is 20 for all four.
  for (const auto& [text, expected] : cases) {
    ASSERT_EQ(InitWith(With(UtmService(), "key_VelxDef_MaxRastersSelected", text)), 1);
    EXPECT_EQ(store_.MaxRastersSelected(), expected) << text;
  }
}

TEST_F(StoreTest, MissingEnvelopeAndPixelSizesKeepTheirDefaults) {
  // A definition with just an SRS is valid. The service envelope collapses to 0, and the pixel
  // size range opens from 0 up to DBL_MAX, so the layer accepts both extremes.
  testing::Definition d = {{"key_VelxDef_ServiceSrs", "EPSG:4326"}};
  ASSERT_EQ(InitWith(d), 1) << store_.GetStatus().ToTextString();
  EXPECT_DOUBLE_EQ(store_.ServiceEnvelope().XMin, 0.0);
  EXPECT_DOUBLE_EQ(store_.ServiceEnvelope().XMax, 0.0);
  ASSERT_NE(store_.FirstLayer(), nullptr);
  EXPECT_TRUE(store_.FirstLayer()->IsInRange(0.0));
  EXPECT_TRUE(store_.FirstLayer()->IsInRange(DBL_MAX));
  EXPECT_EQ(store_.AllowedMosaicMethods().size(), 0u);
}

// Three spellings of one reference go in: the wrapped code, the PE string read back from the
// store, and the bare code. Equal descriptions matter because CreateClientCoordRef compares this
// text to detect a client that uses the service's own reference.
TEST_F(StoreTest, WrappedAndBareSrsGiveTheSameReference) {
  ASSERT_EQ(InitWith(UtmService()), 1);
  const std::string wrapped = store_.SrsDescription();
  const std::string pe = store_.ServiceCoordRef().GetPeString();
  ASSERT_EQ(InitWith(With(UtmService(), "key_VelxDef_ServiceSrs", pe)), 1);
  EXPECT_EQ(store_.SrsDescription(), wrapped);
  ASSERT_EQ(InitWith(With(UtmService(), "key_VelxDef_ServiceSrs", "EPSG:32633")), 1);
  EXPECT_EQ(store_.SrsDescription(), wrapped);
}

TEST_F(StoreTest, InvertedEnvelopeIsRefused) {
  EXPECT_EQ(InitWith(With(UtmService(), "key_VelxDef_ServiceEnvelopeXMax", "400000")), 0);
  ASSERT_FALSE(store_.GetStatus().items.empty());
  EXPECT_EQ(store_.GetStatus().items[0].id, 0x8007u);
}

TEST_F(StoreTest, SecondInitAndCloseDiscardTheCacheFiles) {
  ASSERT_EQ(InitWith(UtmService()), 1);
  // The path is kept as a copy, since the cache object itself is destroyed by the second Init.
  const std::string firstFile = store_.CurrentDiskCache()->GetPath();
  ASSERT_TRUE(std::filesystem::exists(firstFile));
  ASSERT_EQ(InitWith(UtmService()), 1);
  EXPECT_FALSE(std::filesystem::exists(firstFile));
  EXPECT_EQ(temp_.FileCount(), 1u);
  EXPECT_EQ(store_.Close(), 1);
  EXPECT_EQ(store_.GetStatus().source, "Storia.TxRasterItemStore.Close");
  EXPECT_EQ(temp_.FileCount(), 0u);
  EXPECT_EQ(store_.FirstLayer(), nullptr);
  EXPECT_EQ(store_.Transformer(), nullptr);
  EXPECT_TRUE(store_.ServiceEnvelope().IsEmpty());
  EXPECT_TRUE(store_.ServiceName().empty());
  // A closed store accepts Close and Commit again: with no layers and no caches there is nothing
  // to free or flush, and that counts as success.
  EXPECT_EQ(store_.Close(), 1);
  EXPECT_EQ(store_.Commit(), 1);
  EXPECT_EQ(store_.GetStatus().source, "Storia.TxRasterItemStore.Commit");
}

// No Init has run, so the store has no layer list, cache list or transformer, and Close must cope
// with their absence.
TEST(StoreCloseTest, CloseOfANewStore) {
  TxRasterItemStore store;
  EXPECT_EQ(store.Close(), 1);
  EXPECT_TRUE(store.GetStatus().items.empty());
}

TEST_F(StoreTest, OperationsOfTwoThreadsDoNotMix) {
  const std::vector<uint8_t> buffer = Saved(UtmService());
  std::vector<std::thread> threads;
  int failures = 0;
  std::mutex m;
  // Four threads run 5 rounds each, so one store sees 20 Inits mixed with Commits. The store's
  // lock_ must keep them apart, or one thread's Close could tear down state in the middle of
  // another's Init body.
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        const int32_t r = store_.Init(static_cast<uint32_t>(buffer.size()), buffer.data());
        store_.Commit();
        if (r != 1) {
          std::lock_guard<std::mutex> lock(m);
          ++failures;
        }
      }
    });
  }
  // Joining first means no thread touches the store or the counter during the reads below.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(store_.DiskCacheCount(), 1u);
  EXPECT_EQ(temp_.FileCount(), 1u);
}

TEST_F(StoreTest, MosaicMethodRestriction) {
  ASSERT_EQ(InitWith(With(UtmService(), "key_VelxDef_AllowedMosaicMethod", "Nadir;Seamline")), 1);
  struct Case {
    const char* requested;  // null: no method in the request
    const char* result;
    const char* warning;  // null: none
  } cases[] = {
      {"seamline", "seamline", nullptr},
      {"NADIR", "NADIR", nullptr},
      {"Center", "Nadir",
       "WARNING: The requested mosaic method (Center) is not allowed on the service, switching "
       "to the default mosaic method (Nadir) of the service."},
      {nullptr, "Nadir",
       "WARNING: The requested mosaic method () is not allowed on the service, switching to the "
       "default mosaic method (Nadir) of the service."},
  };
  // Matching ignores case and leaves the request's own spelling in place, so NADIR stays NADIR. A
  // refused or absent method becomes Nadir, the first entry of the allowed list.
  for (const Case& c : cases) {
    TestSupport::GlobalReporterLines lines;
    Global::NameValueMap request;
    if (c.requested != nullptr) request["ClientProperties/MosaicMethod"] = c.requested;
    store_.RestrictRequestedMosaicMethodToAllowedList(
        request, true, "QUARLO::Veldra::ServiceCore::TxRasterItemStore::SelectRasterItems");
    EXPECT_EQ(request.GetValue("ClientProperties/MosaicMethod"), c.result);
    if (c.warning == nullptr) {
      EXPECT_TRUE(lines.Lines().empty());
    } else {
      ASSERT_EQ(lines.Lines().size(), 1u);
      EXPECT_NE(lines.Lines()[0].find(c.warning), std::string::npos) << lines.Lines()[0];
      EXPECT_NE(lines.Lines()[0].find("TxRasterItemStore.SelectRasterItems"), std::string::npos)
          << lines.Lines()[0];
    }
  }
  // A replaced method is a warning for the reporter and leaves the store's status untouched.
  EXPECT_TRUE(store_.GetStatus().items.empty());

  // Without warn nothing is reported; without an allowed list everything becomes Center.
  TestSupport::GlobalReporterLines quiet;
  Global::NameValueMap request;
  request["ClientProperties/MosaicMethod"] = "Center";
  store_.RestrictRequestedMosaicMethodToAllowedList(request, false, "");
  EXPECT_EQ(request.GetValue("ClientProperties/MosaicMethod"), "Nadir");
  EXPECT_TRUE(quiet.Lines().empty());

  ASSERT_EQ(InitWith(UtmService()), 1);
  TestSupport::GlobalReporterLines other;
  request["ClientProperties/MosaicMethod"] = "Nadir";
  store_.RestrictRequestedMosaicMethodToAllowedList(request, true, "");
  EXPECT_EQ(request.GetValue("ClientProperties/MosaicMethod"), "Center");
  ASSERT_EQ(other.Lines().size(), 1u);
  EXPECT_NE(
      other.Lines()[0].find("WARNING: The requested mosaic method (Nadir) is not allowed on the "
                            "service, switching to the default mosaic method (Center) of the "
                            "service."),
      std::string::npos);
  EXPECT_NE(other.Lines()[0].find("RestrictRequestedMosaicMethodToAllowedList"), std::string::npos);
}

}  // namespace
}  // namespace QUARLO::Veldra::ServiceCore
