/*
 * Pins the three tables in pinyinmap: phone symbol to id, ASCII digit to numeral unit, and pinyin
 * syllable to its initial and final. The id table must hold 219 symbols with ids 0 to 218, each
 * used once, at fixed positions. The syllable table must split syllables as listed and must name
 * only phones the id table has, so a converter lookup of initial or final never misses.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "pinyinmap.h"

namespace {

TEST(PhoneIdTable, HoldsEveryIdOnceInTheFixedOrder) {
  const std::map<std::string, int> ids = initPhoneIDMap();
  // Checking both the symbol count and the count of distinct ids rules out two symbols sharing an
  // id.
  ASSERT_EQ(ids.size(), 219u);
  std::set<int> seen;
  for (const auto& entry : ids) seen.insert(entry.second);
  EXPECT_EQ(seen.size(), 219u);
  EXPECT_EQ(*seen.begin(), 0);
  EXPECT_EQ(*seen.rbegin(), 218);

  const struct {
    const char* symbol;
    int id;
  } cases[] = {{"sil", 0},  {"eos", 1},    {"sp", 2},   {"#0", 3},   {"#3", 6},
               {"^", 7},    {"b", 8},      {"zh", 28},  {"a1", 29},  {"a5", 33},
               {"ai1", 34}, {"iii4", 117}, {"v4", 202}, {"vn5", 218}};
  for (const auto& c : cases) {
    const auto it = ids.find(c.symbol);
    ASSERT_NE(it, ids.end()) << c.symbol;
    EXPECT_EQ(it->second, c.id) << c.symbol;
  }
}

TEST(DigitTable, MapsTheTenAsciiDigitsToNumerals) {
  const std::map<unsigned short, unsigned short> expected = {
      {'0', 0x96F6}, {'1', 0x4E00}, {'2', 0x4E8C}, {'3', 0x4E09}, {'4', 0x56DB},
      {'5', 0x4E94}, {'6', 0x516D}, {'7', 0x4E03}, {'8', 0x516B}, {'9', 0x4E5D}};
  EXPECT_EQ(initNumMap(), expected);
}

// There are 418 entries over 417 keys, and only "ai" appears twice.
TEST(SyllableTable, HasDuplicateAiAndSpellsEveryPhoneOfTheIdTable) {
  const auto syllables = initPinyin2Phone();
  const auto ids = initPhoneIDMap();
  EXPECT_EQ(syllables.size(), 418u);
  std::set<std::string> keys;
  for (const auto& entry : syllables) {
    keys.insert(entry.first);
    ASSERT_EQ(entry.second.size(), 2u) << entry.first;
    EXPECT_EQ(ids.count(entry.second[0]), 1u) << entry.first;
    // Finals are stored without a tone, so "1" is appended to find the tone-1 form in the id
    // table.
    EXPECT_EQ(ids.count(entry.second[1] + "1"), 1u) << entry.first;
  }
  EXPECT_EQ(keys.size(), 417u);
  EXPECT_EQ(syllables.count("ai"), 2u);
}

TEST(SyllableTable, SplitsSyllablesAsSpoken) {
  const auto syllables = initPinyin2Phone();
  const struct {
    const char* key;
    const char* initial;
    const char* final_;
  } cases[] = {
      {"ai", "^", "ai"},   {"ang", "^", "ang"}, {"zhuang", "zh", "uang"}, {"lu", "l", "u"},
      {"lv", "l", "v"},    {"lue", "l", "ve"},  {"lve", "l", "ve"},       {"nue", "n", "ve"},
      {"nve", "n", "ve"},  {"yo", "^", "iou"},  {"you", "^", "iou"},      {"ng", "^", "en"},
      {"er", "^", "er"},   {"zi", "z", "ii"},   {"shi", "sh", "iii"},     {"ri", "r", "iii"},
      {"gui", "g", "uei"}, {"lun", "l", "uen"}, {"jun", "j", "vn"},       {"xuan", "x", "van"},
      {"liu", "l", "iou"}, {"wu", "^", "u"},    {"yu", "^", "v"},         {"sheng", "sh", "eng"},
  };
  for (const auto& c : cases) {
    // lower_bound returns the first entry of a key, so for the duplicated "ai" only its first
    // split is checked.
    const auto it = syllables.lower_bound(c.key);
    ASSERT_TRUE(it != syllables.end() && it->first == c.key) << c.key;
    EXPECT_EQ(it->second, (std::vector<std::string>{c.initial, c.final_})) << c.key;
  }
}

TEST(SyllableTable, LacksSyllablesThePhonesCannotSpell) {
  const auto syllables = initPinyin2Phone();
  // The empty string is included, so a toneless empty reading can never match a syllable.
  for (const char* key : {"m", "n", "hm", "r", "bia", "fiao", "nun", "xx", ""}) {
    EXPECT_EQ(syllables.count(key), 0u) << key;
  }
}

}  // namespace
