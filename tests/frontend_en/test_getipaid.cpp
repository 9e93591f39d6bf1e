// Text to symbol ids: the worked example, the edge cases of every road, and
// the decoder's choices with a network whose output is fixed by its bias.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "EnglishText2Id.h"
#include "ModelReader.h"
#include "block_fixture.h"

namespace {

typedef std::vector<int> Ids;

Ids operator+(Ids a, const Ids& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Ids repeat(const Ids& ids, int times) {
  Ids out;
  for (int i = 0; i < times; ++i) out = out + ids;
  return out;
}

const Ids kClose = {0, 16};

// A front end whose network ignores its input: every weight is 0, so the
// logits are fcBias, which is 1 at the given ids and 0 elsewhere.
std::unique_ptr<EnglishText2Id> fixedDecoder(std::vector<int> winners) {
  const float zero = 0.0f;
  std::vector<float> block = en_test::writeBlock(en_test::fittingShapes(), 0.0f, &zero);
  for (int id : winners) block[block.size() - 74 + id] = 1.0f;
  ModelReader in(block.data(), static_cast<int64_t>(block.size()));
  std::unique_ptr<EnglishText2Id> frontend(new EnglishText2Id(in));
  EXPECT_TRUE(in.ok()) << in.error();
  return frontend;
}

// "B" (id 22) every step: a network word becomes 20 letters b (symbol 44).
class GetIPAId : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { frontend_ = fixedDecoder({22}).release(); }
  static void TearDownTestSuite() { delete frontend_; }
  static Ids ids(const std::string& text) { return frontend_->getIPAId(text); }
  static EnglishText2Id* frontend_;
};
EnglishText2Id* GetIPAId::frontend_ = nullptr;

const Ids kNetworkWord = repeat({0, 44}, 20) + kClose;

TEST_F(GetIPAId, WorkedExample) {
  // "i" aɪ, "am" æm, "seven" ˈsɛvən, then the full stop.
  EXPECT_EQ(ids("I am 7."), (Ids{0,  43, 0,  102, 0,  16, 0,  72, 0,  55, 0,  16, 0, 156, 0,
                                 61, 0,  86, 0,   64, 0,  83, 0,  56, 0,  16, 0,  4, 0,   16}));
}

struct LiteralCase {
  const char* name;
  std::string text;
  Ids expected;
};

TEST_F(GetIPAId, EdgeCases) {
  const Ids hi = {0, 50, 0, 43, 0, 102, 0, 16};  // "hi" haɪ
  const std::vector<LiteralCase> cases = {
      {"empty text", "", {}},
      {"white space only", " \t\n\r\v\f  ", {}},
      {"comma alone", ",", {0, 3, 0, 16}},
      {"ellipsis alone", "\xe2\x80\xa6", {0, 10, 0, 16}},
      {"quotation mark alone", "\"", {0, 11, 0, 16}},
      {"underscore is the blank symbol", "Hi_", hi + Ids{0, 0, 0, 16}},
      {"apostrophe spelled is 174, never 176", "'", {0, 174, 0, 16}},
      {"short unknown word spelled", "xq", {0, 66, 0, 16, 0, 59, 0, 16}},
      {"hyphen is no symbol", "-d", {16, 0, 16, 0, 46, 0, 16}},
      {"bytes of a short non-ASCII word", "\xc3\xa9", {16, 0, 16, 16, 0, 16}},
      {"invalid short word", "\xff\x80", {16, 0, 16, 16, 0, 16}},
      // Unsigned byte values, whatever the signedness of char and wchar_t.
      {"byte E6 spelled is \u00e6", "\xe6", {0, 72, 0, 16}},
      {"byte F0 spelled is \u00f0", "x\xf0", {0, 66, 0, 16, 0, 81, 0, 16}},
      {"network word", "frobnicate", kNetworkWord},
      {"byte count decides: 5 bytes", "caf\xc3\xa9", kNetworkWord},
      {"no-break space joins a network word",
       "a\xc2\xa0"
       "b",
       kNetworkWord},
      {"last of two marks split off", "hello!!", kNetworkWord + Ids{0, 5, 0, 16}},
  };
  for (const LiteralCase& c : cases) EXPECT_EQ(ids(c.text), c.expected) << c.name;
}

struct SameCase {
  const char* name;
  std::string text;
  std::string same_as;
  Ids then;  // appended to the ids of same_as
};

TEST_F(GetIPAId, RelatedTexts) {
  const std::vector<SameCase> cases = {
      {"upper case is lowered", "HELLO", "hello", {}},
      {"mixed case", "hElLo WoRlD", "hello world", {}},
      {"ellipsis split off", "Hello\xe2\x80\xa6", "hello", {0, 10, 0, 16}},
      {"full stop split off", "Mr. Smith", "mr . smith", {}},
      {"lexicon word with its full stop", "mr..", "mister", {0, 4, 0, 16}},
      {"digits are words", "R2", "r two", {}},
      {"digits inside a word", "a1b", "a one b", {}},
      {"apostrophe stays in the word", "Don't", "don't", {}},
      {"white space runs only separate", "\tI\n\n am\r", "i am", {}},
      {"leading quote stays in its word", "\"hi\"", "\"hi", {0, 11, 0, 16}},
  };
  for (const SameCase& c : cases) {
    EXPECT_EQ(ids(c.text), ids(c.same_as) + c.then) << c.name;
  }
}

TEST_F(GetIPAId, LexiconWordsNeverGoToTheNetwork) {
  // "mr." is a key of its own; "don't" and "well-known" are lexicon words.
  for (const char* word : {"mr.", "don't", "well-known", "computer"}) {
    EXPECT_NE(ids(word), kNetworkWord) << word;
  }
}

TEST_F(GetIPAId, UpperCaseLettersNeverBecomeCapitalSymbols) {
  for (int id : ids("HELLO WORLD QQ XYZZY ABC Z")) {
    EXPECT_FALSE(id >= 17 && id <= 42) << id;
  }
}

TEST_F(GetIPAId, AnyBytesGiveIdsOfTheTable) {
  // Random bytes, weighted towards white space, marks and UTF-8 lead bytes,
  // so every road and every kind of broken sequence is met.
  const char pool[] = " \t\n.,!_\"'-aZ9\x80\xa6\xbf\xc0\xc2\xc3\xe2\xed\xf0\xf4\xf8\xfe\xff";
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string text;
    const int length = static_cast<int>(rng() % 24);
    for (int i = 0; i < length; ++i) {
      text += (rng() % 3 == 0) ? static_cast<char>(rng() % 256) : pool[rng() % (sizeof pool - 1)];
    }
    const Ids got = ids(text);
    for (int id : got) ASSERT_TRUE(id >= 0 && id < 178 && id != 176) << id;
    if (!got.empty()) {
      EXPECT_EQ(Ids(got.end() - 2, got.end()), kClose);
    }
  }
}

struct DecoderCase {
  const char* name;
  std::vector<int> winners;  // ids whose bias is the largest
  Ids step;                  // ids of one predicted phoneme
  int steps;
};

TEST(PredictPhonemes, GreedyChoicesAndTheirSymbols) {
  const std::vector<DecoderCase> cases = {
      {"end symbol first: empty entry", {3}, {}, 0},
      {"never the end: 20 ids", {22}, {0, 44}, 20},
      {"tie goes to the lower id", {7, 5}, {0, 69}, 20},  // AA1 -> ɑ
      {"tie with the end symbol", {22, 3}, {}, 0},
      {"stress digit dropped, mapped", {30}, {0, 83, 0, 60}, 20},  // ER1 -> ər
      {"UW without a digit", {65}, {0, 63}, 20},                   // u
      {"consonant stands for itself", {45}, {0, 53}, 20},          // K -> k
      {"<pad> as its five characters", {0}, {16, 0, 58, 0, 43, 0, 46, 16}, 20},
  };
  for (const DecoderCase& c : cases) {
    const std::unique_ptr<EnglishText2Id> frontend = fixedDecoder(c.winners);
    EXPECT_EQ(frontend->getIPAId("zzzz"), repeat(c.step, c.steps) + kClose) << c.name;
  }
}

}  // namespace
