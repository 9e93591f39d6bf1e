/*
 * Checks three limonp utilities by what they do: Split's field rules, LocalVector's growth,
 * copying and failed allocation, and the Logger's line format and fatal paths. LocalVector tests
 * fill a container with Filled, read it back through Elements and compare it with Expected, which
 * builds the same multiples of three in a std::vector without LocalVector, so a lost or reordered
 * element shows as a mismatch. The copy tests run over sizes on both sides of the starting
 * capacity of 16 that the growth test observes. Logger tests capture stderr around each call, and
 * the death tests match the text written before the process ends.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "limonp/LocalVector.hpp"
#include "limonp/Logging.hpp"
#include "limonp/StringUtil.hpp"
#include "segmenter_fixtures.hpp"

namespace {

using limonp::LocalVector;

// One table row: the text, the set of separator characters, and the fields Split is expected to
// leave in the output.
struct SplitCase {
  const char* name;
  std::string text;
  std::string pattern;
  std::vector<std::string> fields;
};

TEST(Split, FieldsAtSeparators) {
  const std::vector<SplitCase> cases = {
      {"two fields", "a b", " ", {"a", "b"}},
      {"leading blank gives an empty first field", " a", " ", {"", "a"}},
      {"trailing blank adds no field", "a ", " ", {"a"}},
      {"two blanks give an empty middle field", "a  b", " ", {"a", "", "b"}},
      {"empty text gives no field", "", " ", {}},
      {"only a separator", " ", " ", {""}},
      {"any pattern character separates", "a:b,c", ",:", {"a", "b", "c"}},
      {"no separator", "abc", " ", {"abc"}},
  };
  for (const SplitCase& c : cases) {
    // The output starts with a stale entry, so each case also shows that Split replaces the output
    // rather than appending; the empty-text case would otherwise still hold "stale".
    std::vector<std::string> out = {"stale"};
    limonp::Split(c.text, out, c.pattern);
    EXPECT_EQ(out, c.fields) << c.name;
  }
}

TEST(Split, LimitKeepsTheRestAsLastField) {
  std::vector<std::string> out;
  // A limit of 2 allows two cuts, so the result has three fields and the rest, "c d", keeps its
  // inner blank.
  limonp::Split("a b c d", out, " ", 2);
  EXPECT_EQ(out, (std::vector<std::string>{"a", "b", "c d"}));
}

// Copies through begin and end, so the elements compare with a std::vector and iteration is
// exercised too.
std::vector<int> Elements(const LocalVector<int>& v) {
  return std::vector<int>(v.begin(), v.end());
}

// Element i is i * 3, so n = 5 gives 0, 3, 6, 9, 12; distinct values make a misplaced or
// duplicated element visible.
LocalVector<int> Filled(int n) {
  LocalVector<int> v;
  for (int i = 0; i < n; ++i) {
    v.push_back(i * 3);
  }
  return v;
}

std::vector<int> Expected(int n) {
  std::vector<int> out;
  for (int i = 0; i < n; ++i) {
    out.push_back(i * 3);
  }
  return out;
}

TEST(LocalVector, GrowsFromInlineToHeapByDoubling) {
  LocalVector<int> v = Filled(16);
  // Sixteen elements still fit the starting capacity; the seventeenth push below doubles it to 32.
  EXPECT_EQ(v.capacity(), 16u);
  v.push_back(48);
  EXPECT_EQ(v.size(), 17u);
  EXPECT_EQ(v.capacity(), 32u);
  EXPECT_EQ(Elements(v), Expected(17));
  // clear empties the container and takes the capacity back to 16, and the push of 7 afterwards
  // still lands at the front.
  v.clear();
  EXPECT_TRUE(v.empty());
  EXPECT_EQ(v.capacity(), 16u);
  v.push_back(7);
  EXPECT_EQ(Elements(v), std::vector<int>{7});
}

TEST(LocalVector, ReserveKeepsElements) {
  LocalVector<int> v = Filled(5);
  // A request of 8, below the current 16, changes nothing; 100 is taken exactly rather than
  // rounded up, and the five elements survive the move to the larger buffer.
  v.reserve(8);
  EXPECT_EQ(v.capacity(), 16u);
  v.reserve(100);
  EXPECT_EQ(v.capacity(), 100u);
  EXPECT_EQ(Elements(v), Expected(5));
}

// Sizes on both sides of the inline limit.
class LocalVectorCopy : public ::testing::TestWithParam<int> {};

TEST_P(LocalVectorCopy, CopyOwnsItsStorage) {
  const int n = GetParam();
  // The source is on the heap so it can be destroyed before the copy is read; a copy that shared
  // the source's buffer would then read freed memory.
  std::unique_ptr<LocalVector<int>> source(new LocalVector<int>(Filled(n)));
  LocalVector<int> copy(*source);
  // Distinct begin pointers show the copy has storage of its own, for every size from 0 to 40.
  EXPECT_NE(copy.begin(), source->begin());
  source.reset();  // the copy must not refer to the source's buffer
  EXPECT_EQ(Elements(copy), Expected(n));
  // Growing the copy after the source is gone shows its size and capacity are kept apart from the
  // source's.
  copy.push_back(-1);
  EXPECT_EQ(copy.size(), size_t(n) + 1);
}

TEST_P(LocalVectorCopy, AssignmentReplacesContent) {
  const int n = GetParam();
  // 40 elements put the target past its starting storage, so assignment must replace a larger heap
  // content with sources as small as 0.
  LocalVector<int> target = Filled(40);
  const LocalVector<int> source = Filled(n);
  target = source;
  EXPECT_EQ(Elements(target), Expected(n));
  EXPECT_NE(target.begin(), source.begin());
}

TEST_P(LocalVectorCopy, SelfAssignmentKeepsContent) {
  const int n = GetParam();
  LocalVector<int> v = Filled(n);
  LocalVector<int>& alias = v;
  // Assigning a vector to itself through an alias must keep the content, so assignment cannot
  // clear or free its storage before copying.
  v = alias;
  EXPECT_EQ(Elements(v), Expected(n));
}

// 0, 3 and 16 stay within the starting capacity of 16, 17 is the first size past it, and 40 needs
// two doublings (16 to 32 to 64).
INSTANTIATE_TEST_SUITE_P(Sizes, LocalVectorCopy, ::testing::Values(0, 3, 16, 17, 40));

TEST(LocalVector, CopiesInsideStdVector) {
  // std::vector copies its elements when it grows; each copy must keep
  // pointing at its own inline buffer.
  std::vector<LocalVector<int>> all;
  for (int i = 0; i < 50; ++i) {
    // i % 20 gives sizes 0 to 19, on both sides of 16, while the outer vector reallocates several
    // times.
    all.push_back(Filled(i % 20));
  }
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(Elements(all[i]), Expected(i % 20)) << i;
  }
}

TEST(LocalVectorDeathTest, FailedAllocationEndsTheProcessInEveryBuild) {
  // Release builds keep this check; a sanitizer build may stop in its own
  // allocator first.
  LocalVector<int> v;
  // Neither request can be met: 2^60 ints alone would need 2^62 bytes.
  EXPECT_DEATH(v.reserve(SIZE_MAX / 2), "Assertion `next' failed|allocation");
  EXPECT_DEATH(v.reserve(size_t(1) << 60), "Assertion `next' failed|allocation");
}

TEST(Logger, WritesOneLineWithTimeFileLineAndLevel) {
  // Each level constant paired with the word the line is expected to carry.
  const std::vector<std::pair<size_t, std::string>> levels = {{limonp::LL_DEBUG, "DEBUG"},
                                                              {limonp::LL_INFO, "INFO"},
                                                              {limonp::LL_WARN, "WARN"},
                                                              {limonp::LL_ERROR, "ERROR"}};
  for (const auto& level : levels) {
    testing::internal::CaptureStderr();
    { limonp::Logger(level.first, "some/File.hpp", 236).Stream() << "Decode x failed."; }
    const std::string line = testing::internal::GetCapturedStderr();
    // Date, time, the given file:line, the level word, the message and one newline; MatchesRegex
    // needs the whole capture to match, so a second line fails the test.
    EXPECT_THAT(line, testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} "
                                            "some/File\\.hpp:236 " +
                                            level.second + " Decode x failed\\.\n"));
  }
}

TEST(Logger, MacrosNameTheReportingSource) {
  testing::internal::CaptureStderr();
  XLOG(ERROR) << "value " << 42;
  // The macro sits one line above, so __LINE__ - 1 is the line the log must name.
  const int line = __LINE__ - 1;
  const std::string text = testing::internal::GetCapturedStderr();
  // find matches only the tail, since the time stamp and any directory in front of the file name
  // vary.
  EXPECT_NE(text.find(std::string("test_limonp.cpp:") + std::to_string(line) + " ERROR value 42\n"),
            std::string::npos)
      << text;
}

TEST(LoggerDeathTest, FatalWritesItsWholeLineThenAborts) {
  // The pattern includes the newline, so the whole line must be written before the abort.
  EXPECT_DEATH({ XLOG(FATAL) << "the end"; }, "test_limonp\\.cpp:[0-9]+ FATAL the end\n");
}

TEST(LoggerDeathTest, FailedCheckReportsConditionAndMessage) {
  const int zero = 0;
  // FatalCheck is handed the file name, the condition as written and the streamed message to build
  // the expected output.
  EXPECT_DEATH({ XCHECK(zero == 1) << "extra"; },
               segtest::FatalCheck("test_limonp.cpp", "zero == 1", "extra"));
}

TEST(LoggerDeathTest, PassingCheckSaysNothing) {
  testing::internal::CaptureStderr();
  const int one = 1;
  // The message streamed into a passing check must not reach stderr.
  XCHECK(one == 1) << "unused";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(LoggerDeathTest, UnknownLevelIsRefused) {
  // 5 is none of the four levels listed above; a Logger made with it is expected to fail an
  // assertion.
  EXPECT_DEATH({ limonp::Logger(5, "f", 1); }, "Assertion");
}

}  // namespace
