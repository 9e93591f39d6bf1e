/*
 * Tests hanzi2phoneid, which reads a polyphone dictionary from two line-aligned streams (words,
 * and their comma-ended readings). It turns a UTF-8 text and its word list into an array of phone
 * ids. Helpers build a converter from in-memory strings through a buffer that cannot seek, and
 * copy each returned array into a vector. They also map phone symbols to ids through
 * initPhoneIDMap, so expectations can be written as phones. In the expected ids, a spoken syllable
 * adds initial, final and #0 between a leading sil and the closing sil, eos. kEmptyText is the
 * result expected for empty and undecodable texts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "hanzi2phoneid.h"
#include "pinyinmap.h"

namespace {

typedef std::vector<std::string> Words;

// Serves a byte range front to back and refuses to seek, as the model's
// embedded streams do.
class ForwardOnlyBuffer : public std::streambuf {
 public:
  // The buffer keeps its own copy of the bytes, so the get area stays valid after the caller's
  // string is gone. An empty string gives an empty get area, and the stream hits its end at once.
  explicit ForwardOnlyBuffer(const std::string& bytes) : bytes_(bytes) {
    char* begin = &bytes_[0];
    setg(begin, begin, begin + bytes_.size());
  }

 private:
  std::string bytes_;
};

// The buffers and streams are locals destroyed on return. Every later lookup in these tests
// therefore relies on the converter reading everything it needs inside its constructor.
std::unique_ptr<hanzi2phoneid> makeConverter(const std::string& words,
                                             const std::string& readings) {
  ForwardOnlyBuffer word_buffer(words);
  ForwardOnlyBuffer reading_buffer(readings);
  std::istream word_stream(&word_buffer);
  std::istream reading_stream(&reading_buffer);
  return std::unique_ptr<hanzi2phoneid>(new hanzi2phoneid(word_stream, reading_stream));
}

// The unique_ptr<int[]> takes ownership of the returned array and frees it with delete[]. count
// gives its length.
std::vector<int> convert(const hanzi2phoneid& converter, const std::string& text,
                         const Words& words) {
  int count = 0;
  std::unique_ptr<int[]> ids(converter.convert(text, count, words));
  return std::vector<int>(ids.get(), ids.get() + count);
}

// Ids of phone symbols, so expectations read as phones.
std::vector<int> phones(const std::vector<std::string>& symbols) {
  static const std::map<std::string, int> table = initPhoneIDMap();
  std::vector<int> ids;
  for (const std::string& symbol : symbols) {
    const auto it = table.find(symbol);
    ids.push_back(it == table.end() ? -1 : it->second);
  }
  return ids;
}

// sil, sil, eos: what an empty text produces.
const std::vector<int> kEmptyText = {0, 0, 1};

struct Case {
  const char* name;
  std::string text;
  Words words;
  std::vector<int> ids;
};

void expectCases(const hanzi2phoneid& converter, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(convert(converter, c.text, c.words), c.ids) << c.name;
  }
}

// Read against the dictionary's one word, "人" gives sil 0, initial 22, final 65, #0 3, then sil 0,
// eos 1. A polyphone with no word list falls silent and leaves kEmptyText. A two-syllable unit
// speaks only its first syllable. An empty entry or an xx5 reading empties the whole output.
TEST(Hanzi2PhoneId, WorkedExamplesGiveTheirIds) {
  const auto converter = makeConverter("银行\n", "yin2,hang2,\n");
  expectCases(*converter,
              {
                  {"empty text", "", {}, kEmptyText},
                  {"byte-order mark only", "\xEF\xBB\xBF", {}, kEmptyText},
                  {"one reading", "人", {"人"}, {0, 22, 65, 3, 0, 1}},
                  {"two syllables", "学生", {"学生"}, {0, 26, 210, 3, 24, 69, 3, 0, 1}},
                  {"digit as numeral", "1", {"1"}, {0, 7, 79, 3, 0, 1}},
                  {"letter", "a", {"a"}, {0, 0, 0, 0, 1}},
                  {"u: read as v", "绿", {"绿"}, {0, 17, 202, 3, 0, 1}},
                  {"default reading", "行", {"行"}, {0, 26, 125, 3, 0, 1}},
                  {"several readings, no words", "行", {}, kEmptyText},
                  {"dictionary word", "银行", {"银行"}, {0, 7, 120, 3, 14, 45, 3, 0, 1}},
                  {"full-width comma",
                   "你好，世界",
                   {"你好", "，", "世界"},
                   {0, 19, 81, 3, 14, 51, 3, 0, 0, 24, 117, 3, 15, 107, 3, 0, 1}},
                  {"word with a letter counts its characters",
                   "T恤行",
                   {"T恤", "行"},
                   {0, 0, 0, 26, 202, 3, 26, 125, 3, 0, 1}},
                  {"two-syllable unit speaks the first", "兙", {"兙"}, {0, 24, 115, 3, 0, 1}},
                  {"empty entry", "嗧", {"嗧"}, kEmptyText},
                  {"unknown reading xx5", "丆", {"丆"}, kEmptyText},
              });
}

// "T行" finds its reading under the key "AAA行", so a word is rewritten before lookup and the
// rewritten form is the key. The letter's xx5 reading then gives sil. A dictionary "lu:4" is not
// turned into "v" and empties the output, while 率 outside any dictionary word takes its default l
// v4. With a word list that ends early, characters past its end are not spoken at all.
TEST(Hanzi2PhoneId, CharactersAndWordsFindTheirReadings) {
  const auto converter =
      makeConverter("银行\n行长\nAAA行\n率\n", "yin2,hang2,\nhang2,\nxx5,hang2,\nlu:4,\n");
  expectCases(
      *converter,
      {
          {"byte-order mark dropped",
           "\xEF\xBB\xBF人",
           {"人"},
           phones({"sil", "r", "en2", "#0", "sil", "eos"})},
          {"digits one by one",
           "2024",
           {"2024"},
           phones({"sil", "^", "er4", "#0", "l", "ing2", "#0", "^", "er4", "#0", "s", "ii4", "#0",
                   "sil", "eos"})},
          {"above U+FFFF is one character",
           "\xF0\x9F\x98\x80行",
           {"\xF0\x9F\x98\x80", "行"},
           phones({"sil", "sil", "sil", "x", "ing2", "#0", "sil", "eos"})},
          {"word list ends early", "人行", {"人"}, phones({"sil", "r", "en2", "#0", "sil", "eos"})},
          {"empty words take no characters",
           "银行",
           {"", "银行", ""},
           phones({"sil", "^", "in2", "#0", "h", "ang2", "#0", "sil", "eos"})},
          {"position in its word",
           "行行长",
           {"行", "行长"},
           phones({"sil", "x", "ing2", "#0", "h", "ang2", "#0", "zh", "ang3", "#0", "sil", "eos"})},
          {"rewritten word is the key",
           "T行",
           {"T行"},
           phones({"sil", "sil", "sil", "h", "ang2", "#0", "sil", "eos"})},
          {"dictionary u: is not read as v", "率", {"率"}, kEmptyText},
          {"word outside the dictionary takes defaults",
           "率率",
           {"率率"},
           phones({"sil", "l", "v4", "#0", "l", "v4", "#0", "sil", "eos"})},
      });
}

// Pieces are taken by position in the word. An empty piece silences its character. A piece of one
// letter gives nothing, and the character after it still speaks its own piece.
TEST(Hanzi2PhoneId, OddDictionaryReadingsNeverReadPastTheirEnds) {
  const auto converter =
      makeConverter("银行\n行长\n长大\n重新\n", "yin2,,\nhang,zhang3,\nz,da4,\n,chong2,xin1,\n");
  expectCases(*converter,
              {
                  {"empty reading is silent",
                   "银行",
                   {"银行"},
                   phones({"sil", "^", "in2", "#0", "sil", "eos"})},
                  // "hang" splits as syllable "han", tone "g": no such final symbol.
                  {"reading without tone", "行长", {"行长"}, {0, 14, 0, 3, 28, 46, 3, 0, 1}},
                  {"one-letter reading has no syllable",
                   "长大",
                   {"长大"},
                   phones({"sil", "d", "a4", "#0", "sil", "eos"})},
                  {"leading comma gives no readings",
                   "重新",
                   {"重新"},
                   phones({"sil", "zh", "ong4", "#0", "x", "in1", "#0", "sil", "eos"})},
              });
}

// Only text ending in a comma counts as a piece, so text after the last comma is dropped. If the
// line has no comma or starts with one, the whole list comes back empty. A carriage return stays
// part of the word. Lines pair up by position, so empty lines keep the two streams aligned. A word
// with no readings line gets nothing, and extra readings lines are ignored. When a word appears
// twice, its first line wins.
TEST(Hanzi2PhoneId, DictionaryStreamsAreReadAsLines) {
  const struct {
    const char* name;
    std::string words;
    std::string readings;
    std::string word;
    Words expected;
  } cases[] = {
      {"closing comma", "银行\n", "yin2,hang2,\n", "银行", {"yin2", "hang2"}},
      {"text behind the last comma", "银行\n", "yin2,hang2\n", "银行", {"yin2"}},
      {"no comma", "银行\n", "yin2\n", "银行", {}},
      {"leading comma", "银行\n", ",hang2,\n", "银行", {}},
      {"empty piece", "银行\n", "yin2,,\n", "银行", {"yin2", ""}},
      {"no final line feed", "银行", "yin2,hang2,", "银行", {"yin2", "hang2"}},
      {"carriage return stays in the word",
       "银行\r\n",
       "yin2,hang2,\r\n",
       "银行\r",
       {"yin2", "hang2"}},
      {"carriage return word is another word", "银行\r\n", "yin2,hang2,\r\n", "银行", {}},
      {"first line of a duplicate wins",
       "行走\n行走\n",
       "hang2,zou3,\nxing2,zou3,\n",
       "行走",
       {"hang2", "zou3"}},
      {"empty lines stay aligned", "\n银行\n", "\nyin2,hang2,\n", "银行", {"yin2", "hang2"}},
      {"readings stream shorter", "银行\n行走\n", "yin2,hang2,\n", "行走", {}},
      {"readings stream longer", "银行\n", "yin2,hang2,\nxing2,zou3,\n", "银行", {"yin2", "hang2"}},
      {"empty streams", "", "", "银行", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(makeConverter(c.words, c.readings)->searchForMultiPhone(c.word), c.expected)
        << c.name;
  }
}

// Undecodable text gives kEmptyText however much of it decodes. An undecodable word list leaves 银
// its default reading but silences the polyphone 行.
TEST(Hanzi2PhoneId, UndecodableInputNeverEscapes) {
  const auto converter = makeConverter("银行\n", "yin2,hang2,\n");
  expectCases(*converter, {
                              // Passes the file check once the blanks are skipped, not here.
                              {"sequence split by blanks", "\xE4\x20\x20\xB8\xAD", {}, kEmptyText},
                              {"invalid byte after hanzi", "人\xFF", {"人", "\xFF"}, kEmptyText},
                              {"truncated at the end", "人\xE4\xB8", {"人"}, kEmptyText},
                              {"surrogate", "\xED\xA0\x80", {}, kEmptyText},
                              // Without a usable word list the polyphone falls silent.
                              {"undecodable word",
                               "银行",
                               {"\xE4\xB8", "\xBD"},
                               phones({"sil", "^", "in2", "#0", "sil", "eos"})},
                          });
}

// convert is const and leaves no trace. The same input gives the same ids after another
// conversion, and words and their rewritten forms seen during conversions never become dictionary
// entries.
TEST(Hanzi2PhoneId, ConversionsDoNotChangeTheConverter) {
  const auto converter = makeConverter("银行\n", "yin2,hang2,\n");
  const Words words = {"T恤", "行"};
  const std::vector<int> first = convert(*converter, "T恤行", words);
  convert(*converter, "银行行长", {"银行", "行长"});
  EXPECT_EQ(convert(*converter, "T恤行", words), first);
  EXPECT_TRUE(converter->searchForMultiPhone("AAA恤").empty());
  EXPECT_TRUE(converter->searchForMultiPhone("行长").empty());
}

TEST(Hanzi2PhoneId, FixtureDictionaryChoosesReadingsByWord) {
  // Binary mode hands the dictionary bytes to the converter unchanged, carriage returns included.
  std::ifstream words(TTS_SOURCE_DIR "/tests/frontend_zh/data/polyphone_words.txt",
                      std::ios::binary);
  std::ifstream readings(TTS_SOURCE_DIR "/tests/frontend_zh/data/polyphone_readings.txt",
                         std::ios::binary);
  ASSERT_TRUE(words && readings);
  const hanzi2phoneid converter(words, readings);
  EXPECT_EQ(converter.searchForMultiPhone("银行"), (Words{"yin2", "hang2"}));
  EXPECT_EQ(converter.searchForMultiPhone("行走"), (Words{"xing2", "zou3"}));
  EXPECT_EQ(convert(converter, "银行行长", {"银行", "行长"}),
            phones({"sil", "^", "in2", "#0", "h", "ang2", "#0", "h", "ang2", "#0", "zh", "ang3",
                    "#0", "sil", "eos"}));
  EXPECT_EQ(convert(converter, "行走", {"行走"}),
            phones({"sil", "x", "ing2", "#0", "z", "ou3", "#0", "sil", "eos"}));
}

}  // namespace
