/*
 * Checks the case-insensitive name/value map through its three ways in and out: direct access, XML
 * text and a binary buffer, the last also through the read-only view. Most tests build a small
 * map, write it out, read it into a second one and compare. The failure tests put a marker entry
 * in the target or start it empty, so a load that is refused but still changes the map is caught.
 */
#include "outside/ambrel/name_value_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace QUARLO::Veldra::Global {
namespace {

// The values cover what the two written forms must preserve: plain text, markup, characters that
// XML escapes, an empty value and a zero byte.
NameValueMap Sample() {
  NameValueMap map;
  map["ServiceName"] = "Scenes";
  map["Srs"] = "<Srs><Prj>PROJCS[\"x\"]</Prj></Srs>";
  map["Note"] = "a < b & c";
  map["Empty"] = "";
  // The explicit length is needed, since a string built from the literal alone would stop at the
  // zero byte.
  map["Binary"] = std::string("x\0y", 3);
  return map;
}

// Shows the two-step use of Save: a null buffer asks for the size, then the same variable tells
// the second call how much room there is.
std::vector<unsigned char> Saved(const NameValueMap& map) {
  uint32_t size = 0;
  EXPECT_EQ(map.Save(&size, nullptr), 1);
  std::vector<unsigned char> buffer(size);
  EXPECT_EQ(map.Save(&size, buffer.data()), 1);
  EXPECT_EQ(size, buffer.size());
  return buffer;
}

TEST(NameValueMapTest, KeysIgnoreCaseAndKeepFirstSpelling) {
  NameValueMap map;
  map["MosaicMethod"] = "Center";
  map["MOSAICMETHOD"] = "Nadir";
  EXPECT_EQ(map.Size(), 1u);
  EXPECT_EQ(map["mosaicmethod"], "Nadir");
  EXPECT_EQ(map.begin()->first, "MosaicMethod");
  EXPECT_EQ(map.Exists("Missing"), 0);
  // GetValue returns the fallback without storing it, which the repeated Exists check confirms.
  EXPECT_EQ(map.GetValue("Missing", "fb"), "fb");
  EXPECT_EQ(map.Exists("Missing"), 0);
  EXPECT_EQ(map["Missing"], "");  // the index operator adds
  EXPECT_EQ(map.Exists("missing"), 1);
  EXPECT_EQ(map.Remove("MISSING"), 1);
  EXPECT_EQ(map.Remove("MISSING"), 0);
  EXPECT_EQ(map["MosaicMethod"], "Nadir");  // the index survives a removal
}

TEST(NameValueMapTest, LoadXmlTakesChildrenOfTheSelectedElement) {
  const std::string xml =
      "<Veldra><Client><SessionInfo><UserName>ann</UserName><MachineName>m1</MachineName>"
      "<Arguments><A>1</A><B>x &amp; y</B></Arguments></SessionInfo></Client></Veldra>";
  NameValueMap map;
  ASSERT_EQ(map.LoadXml(xml, "//Veldra/Client/SessionInfo"), 1);
  EXPECT_EQ(map.Size(), 3u);
  EXPECT_EQ(map["username"], "ann");
  EXPECT_EQ(map["MachineName"], "m1");
  // Child markup stays the value and loads again as the map of its children.
  NameValueMap arguments;
  // The stored value is the run of child elements without a single root, so it needs a wrapper to
  // be well-formed. An empty path then selects that root. The "&amp;" stays escaped in the first
  // load and is decoded only by this second one.
  ASSERT_EQ(arguments.LoadXml("<R>" + map["Arguments"] + "</R>", ""), 1);
  EXPECT_EQ(arguments["A"], "1");
  EXPECT_EQ(arguments["B"], "x & y");
}

// Loads one after another on one thread, the path changing between them (a malformed one too):
// each selects by its own path.
TEST(NameValueMapTest, LoadXmlFollowsEachCallsPath) {
  const std::string xml = "<r><a><v>1</v></a><b><v>2</v></b></r>";
  struct Case {
    const char* path;
    int loaded;
    const char* v;
  } cases[] = {{"//a", 1, "1"},      {"//a", 1, "1"}, {"//b", 1, "2"},
               {"//b[@", 0, "kept"}, {"//b", 1, "2"}, {"//a", 1, "1"}};
  for (const Case& c : cases) {
    NameValueMap map;
    // The starting value tells the outcomes apart: a successful load replaces it, and the
    // malformed path must leave it, even right after a path that worked.
    map["v"] = "kept";
    EXPECT_EQ(map.LoadXml(xml, c.path), c.loaded) << c.path;
    EXPECT_EQ(map["v"], c.v) << c.path;
  }
}

TEST(NameValueMapTest, LoadXmlFailuresLeaveTheMapAlone) {
  struct Case {
    const char* xml;
    const char* path;
  } cases[] = {
      {"<a><b>1</b>", ""},           // not well-formed
      {"<a><b>1</b></a>", "//c"},    // nothing selected
      {"<a><b>1</b></a>", "//b[@"},  // malformed path
      {"", ""},                      // empty text
      {"<a x='1'/>", "//a/@x"},      // an attribute, not an element
  };
  for (const Case& c : cases) {
    NameValueMap map;
    map["Keep"] = "yes";
    EXPECT_EQ(map.LoadXml(c.xml, c.path), 0) << c.xml << " " << c.path;
    EXPECT_EQ(map.Size(), 1u);
    EXPECT_EQ(map["Keep"], "yes");
  }
}

TEST(NameValueMapTest, XmlRoundTripKeepsTextsAndMarkup) {
  NameValueMap map = Sample();
  // XML cannot hold a zero byte, so this entry can only travel in the binary form.
  map.Remove("Binary");
  const std::string xml = map.ToXmlString("ImageServiceProperties");
  EXPECT_EQ(xml.rfind("<ImageServiceProperties><ServiceName>Scenes</ServiceName>", 0), 0u) << xml;
  EXPECT_NE(xml.find("<Note>a &lt; b &amp; c</Note>"), std::string::npos) << xml;
  NameValueMap back;
  // The extra outer element makes the path do the selecting instead of the root being taken by
  // default.
  ASSERT_EQ(back.LoadXml("<Veldra>" + xml + "</Veldra>", "//ImageServiceProperties"), 1);
  ASSERT_EQ(back.Size(), map.Size());
  for (const auto& [key, value] : map) EXPECT_EQ(back.GetValue(key), value) << key;
}

// A character not allowed in an element name becomes an underscore, and a leading digit gets one
// in front, so "1st" is written as "_1st". An empty root name writes the entries without an
// enclosing element.
TEST(NameValueMapTest, ToXmlStringWritesValidNamesForAnyKey) {
  NameValueMap map;
  map["ClientProperties/MosaicMethod"] = "Center";
  map["1st"] = "v";
  EXPECT_EQ(map.ToXmlString(""),
            "<ClientProperties_MosaicMethod>Center</ClientProperties_MosaicMethod><_1st>v</_1st>");
  NameValueMap back;
  // Only the count is compared, because the loaded keys are the rewritten names and not the
  // original ones.
  EXPECT_EQ(back.LoadXml("<r>" + map.ToXmlString("") + "</r>", ""), 1);
  EXPECT_EQ(back.Size(), 2u);
}

TEST(NameValueMapTest, BufferRoundTripAndSizeQuery) {
  const NameValueMap map = Sample();
  uint32_t size = 0;
  EXPECT_EQ(map.Save(&size, nullptr), 1);
  EXPECT_EQ(size, map.SavedSize());
  EXPECT_EQ(map.Save(nullptr, nullptr), 0);
  std::vector<unsigned char> buffer = Saved(map);
  NameValueMap back;
  // A successful Load replaces the whole content, so this entry must be gone afterwards.
  back["Old"] = "gone";
  ASSERT_EQ(back.Load(static_cast<uint32_t>(buffer.size()), buffer.data()), 1);
  EXPECT_EQ(back.Exists("Old"), 0);
  ASSERT_EQ(back.Size(), map.Size());
  // Both maps are walked in step to check that the order and the spelling of the keys survive,
  // which lookups by key would not show.
  auto it = back.begin();
  for (const auto& [key, value] : map) {
    EXPECT_EQ(it->first, key);
    EXPECT_EQ(it->second, value);
    ++it;
  }
  // An empty map round-trips too.
  NameValueMap empty;
  std::vector<unsigned char> emptyBuffer = Saved(empty);
  EXPECT_EQ(back.Load(static_cast<uint32_t>(emptyBuffer.size()), emptyBuffer.data()), 1);
  EXPECT_TRUE(back.Empty());
}

TEST(NameValueMapTest, SaveRefusesASmallBufferAndWritesNothing) {
  const NameValueMap map = Sample();
  const uint32_t needed = map.SavedSize();
  // The fill byte shows up any partial write. One byte too little is the tightest failing size,
  // and the refused call still reports the size it needs.
  std::vector<unsigned char> buffer(needed, 0xAB);
  uint32_t size = needed - 1;
  EXPECT_EQ(map.Save(&size, buffer.data()), 0);
  EXPECT_EQ(size, needed);
  for (unsigned char c : buffer) ASSERT_EQ(c, 0xAB);
}

TEST(NameValueMapTest, LoadRefusesTruncatedOrCorruptBuffers) {
  const NameValueMap map = Sample();
  const std::vector<unsigned char> good = Saved(map);
  // Every truncation is refused.
  for (size_t cut = 0; cut < good.size(); ++cut) {
    NameValueMap target;
    target["Keep"] = "1";
    // The full data is passed with a shorter stated size, so Load must go by the size it is told.
    // Cuts run from 0 to one byte below the full length.
    ASSERT_EQ(target.Load(static_cast<uint32_t>(cut), good.data()), 0) << cut;
    ASSERT_EQ(target.Size(), 1u);
  }
  struct Corruption {
    const char* what;
    size_t offset;
    unsigned char value;
  } corruptions[] = {
      {"magic", 0, 'X'},
      {"version", 4, 9},
      {"total larger than the buffer", 9, 0xFF},
      {"count too large", 12, 0x7F},
      {"first key length past the end", 17, 0x40},
  };
  for (const Corruption& c : corruptions) {
    // Each case starts from a fresh valid copy, so exactly one byte is wrong and no earlier damage
    // can cause the refusal.
    std::vector<unsigned char> bad = good;
    bad[c.offset] = c.value;
    NameValueMap target;
    EXPECT_EQ(target.Load(static_cast<uint32_t>(bad.size()), bad.data()), 0) << c.what;
    EXPECT_TRUE(target.Empty()) << c.what;
  }
  NameValueMap target;
  EXPECT_EQ(target.Load(100, nullptr), 0);
}

TEST(NameValueMapTest, LoadRefusesAKeyGivenTwice) {
  NameValueMap map;
  map["A"] = "1";
  map["b"] = "2";
  std::vector<unsigned char> buffer = Saved(map);
  // Turn key "b" into "a": the same key as "A" under case folding.
  auto pos = std::string(buffer.begin(), buffer.end()).find('b');
  ASSERT_NE(pos, std::string::npos);
  // Swapping one letter for another keeps all lengths in the buffer valid, so the repeated key is
  // the only thing left to refuse.
  buffer[pos] = 'a';
  NameValueMap target;
  EXPECT_EQ(target.Load(static_cast<uint32_t>(buffer.size()), buffer.data()), 0);
}

// The view reads the same entries in place, finds keys without regard to case, and refuses a key
// given twice in a small map and in a large one alike.
TEST(NameValueMapTest, ViewReadsTheBinaryFormInPlace) {
  // The added keys "k0" to "k99" clash with none of the others; they only make the map large for
  // the second round.
  for (const int extra : {0, 100}) {
    NameValueMap map;
    map["RasterGroup/Field/RasterId"] = "G7";
    map["b"] = "2";
    for (int i = 0; i < extra; ++i) map["k" + std::to_string(i)] = std::to_string(i);
    // The view reads from this buffer in place, so the buffer has to stay alive and unchanged
    // while the entries are used.
    const std::vector<unsigned char> buffer = Saved(map);
    NameValueView view;
    ASSERT_EQ(view.Load(static_cast<uint32_t>(buffer.size()), buffer.data()), 1);
    EXPECT_EQ(view.Entries().size(), map.Size());
    EXPECT_EQ(view.Get("rastergroup/field/rasterid"), "G7");
    EXPECT_EQ(view.Get("B"), "2");
    EXPECT_EQ(view.Get("missing"), "");
    map["r"] = "x";  // "b" is made "R" below: one key twice
    std::vector<unsigned char> twice = Saved(map);
    const auto at = std::string(twice.begin(), twice.end()).find("\x01\0\0\0b");
    ASSERT_NE(at, std::string::npos);
    twice[at + 4] = 'R';
    EXPECT_EQ(view.Load(static_cast<uint32_t>(twice.size()), twice.data()), 0) << extra;
    // A refused Load empties the view, even though it held entries before, whereas a refused
    // NameValueMap keeps its old content.
    EXPECT_TRUE(view.Entries().empty());
    NameValueMap target;
    EXPECT_EQ(target.Load(static_cast<uint32_t>(twice.size()), twice.data()), 0) << extra;
  }
}

TEST(NameValueMapTest, UpdateUsingMergesWithPrefixSuffixAndOverwriteFlag) {
  NameValueMap target;
  target["RasterGroup/NadirX"] = "old";
  target["Keep"] = "k";
  NameValueMap other;
  other["NadirX"] = "10";
  other["Srs"] = "wkt";
  // Without the overwrite flag the existing "RasterGroup/NadirX" keeps its value, while the absent
  // "RasterGroup/Srs" is still added.
  EXPECT_EQ(target.UpdateUsing(other, false, "RasterGroup/", ""), 1);
  EXPECT_EQ(target["RasterGroup/NadirX"], "old");
  EXPECT_EQ(target["rastergroup/srs"], "wkt");
  EXPECT_EQ(target.UpdateUsing(other, true, "RasterGroup/", ""), 1);
  EXPECT_EQ(target["RasterGroup/NadirX"], "10");
  EXPECT_EQ(target.UpdateUsing(other, true, "", ".bak"), 1);
  EXPECT_EQ(target["NadirX.bak"], "10");
  EXPECT_EQ(target["Keep"], "k");
  // The target holds five entries here, so copying it into itself under a new prefix must give
  // ten: the added entries must not be visited and copied again.
  const size_t before = target.Size();
  EXPECT_EQ(target.UpdateUsing(target, true, "copy/", ""), 1);  // merging itself is safe
  EXPECT_EQ(target.Size(), before * 2);
}

}  // namespace
}  // namespace QUARLO::Veldra::Global
