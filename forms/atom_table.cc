/*
 * Numbers texts in order of arrival: a vector leads from number to text and a map of lower-case
 * texts leads back. AddAtom changes both under one lock and nothing is removed, so an atom keeps
 * its meaning while the process runs.
 */
#include "forms/atom_table.h"

#include <map>
#include <mutex>
#include <vector>

#include "forms/form_strings.h"

namespace QUARLO::Veldra::Formulo {

namespace {

constexpr uint32_t kFirstAtom = 0xC000;
constexpr uint32_t kLastAtom = 0xFFFF;
constexpr size_t kMaxAtomLength = 255;

struct AtomTable {
  std::mutex lock;
  std::vector<std::string> texts;  // atom - kFirstAtom -> text
  std::map<std::string, uint16_t> byLowerText;
};

AtomTable& Table() {
  static AtomTable* table = new AtomTable();  // lives for the whole process
  return *table;
}

}  // namespace

uint16_t AddAtom(std::string_view text) {
  if (text.empty() || text.size() > kMaxAtomLength) return 0;
  AtomTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const std::string key = ToLower(text);
  const auto it = table.byLowerText.find(key);
  if (it != table.byLowerText.end()) return it->second;
  // The range holds 16384 atoms: with 16383 texts stored the next one gets 0xFFFF, and after that
  // the table is full.
  if (kFirstAtom + table.texts.size() > kLastAtom) return 0;
  const uint16_t atom = static_cast<uint16_t>(kFirstAtom + table.texts.size());
  table.texts.emplace_back(text);
  table.byLowerText.emplace(key, atom);
  return atom;
}

bool GetAtomName(uint16_t atom, std::string* text) {
  if (atom < kFirstAtom) return false;
  AtomTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  const size_t index = atom - kFirstAtom;
  if (index >= table.texts.size()) return false;
  *text = table.texts[index];
  return true;
}

namespace modAPIIMP {

bool GetAtomText(int32_t atom, std::string* text) {
  std::string name;
  // The range is tested before the cast, which would otherwise cut 0x1C000 down to 0xC000 and name
  // another atom.
  if (atom < 0 || atom > 0xFFFF || !GetAtomName(static_cast<uint16_t>(atom), &name)) name.clear();
  if (name.size() > 260) name.resize(260);
  *text = name;
  return true;
}

}  // namespace modAPIIMP
}  // namespace QUARLO::Veldra::Formulo
