/*
 * Tests the whole segmenter built from five streams through Resources and cut through
 * CutForSynthesis. It covers stream lifetime, the shared dictionary, empty or unusual resources
 * and repeatable cuts. It also covers the order of loading and the checks that end construction.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "cppjieba/Jieba.hpp"
#include "segmenter_fixtures.hpp"

namespace {

using segtest::Join;
using segtest::Resources;
using segtest::ResourceStream;

// A position of -1 confirms that the fixture buffer cannot report a position, which is what lets
// these tests catch a loader that seeks.
TEST(Jieba, FixtureStreamsCannotSeek) {
  ResourceStream s("abc");
  EXPECT_EQ(s.get().tellg(), std::streampos(-1));
}

// The five streams are destroyed at the closing brace, before any cut, so the segmenter must keep
// whatever it read.
TEST(Jieba, StreamsMayGoAwayOnceBuilt) {
  std::unique_ptr<cppjieba::Jieba> jieba;
  {
    ResourceStream d(segtest::kDict), h(segtest::kHmm), u(segtest::kUserDict), i(segtest::kIdf),
        s(segtest::kStopWords);
    jieba.reset(new cppjieba::Jieba(d.get(), h.get(), u.get(), i.get(), s.get()));
  }
  EXPECT_EQ(Join(segtest::CutForSynthesis(*jieba, "我们去银行")), "我们/去/银行");
}

TEST(Jieba, SegmentsShareOneDictionary) {
  std::unique_ptr<cppjieba::Jieba> jieba = Resources().Build();
  EXPECT_EQ(jieba->GetMixSegment().GetDictTrie(), jieba->GetDictTrie());
  EXPECT_EQ(jieba->GetMPSegment().GetDictTrie(), jieba->GetDictTrie());
}

// Without user words only kDict's 22 lines become units, and 北京人 splits into 北京 and 人.
TEST(Jieba, EmptyUserDictionaryAddsNoUserWords) {
  Resources r;
  r.user = "";
  std::unique_ptr<cppjieba::Jieba> jieba = r.Build();
  EXPECT_EQ(jieba->GetDictTrie()->GetStaticNodeInfos().size(), 22u);
  EXPECT_EQ(Join(segtest::CutForSynthesis(*jieba, "北京人")), "北京/人");
}

// One empty line gives one stop word, the empty string, which satisfies the non-empty check.
TEST(Jieba, StopWordStreamOfOneEmptyLineIsAccepted) {
  Resources r;
  r.stop = "\n";
  EXPECT_EQ(r.Build()->GetKeywordExtractor().GetStopWords().size(), 1u);
}

// Appended text after the nine content lines leaves the cut unchanged.
TEST(Jieba, ModelStreamIsReadOnlyUpToItsNinthContentLine) {
  Resources r;
  r.hmm += "anything at all: 1 2 3\n";
  EXPECT_EQ(Join(segtest::CutForSynthesis(*r.Build(), "甲乙丙")), "甲乙/丙");
}

TEST(Jieba, CuttingTwiceGivesTheSameWords) {
  std::unique_ptr<cppjieba::Jieba> jieba = Resources().Build();
  const std::string text = "我们去银行，甲乙丙 abc3.5。";
  const std::vector<std::string> first = segtest::CutForSynthesis(*jieba, text);
  EXPECT_EQ(segtest::CutForSynthesis(*jieba, text), first);
  EXPECT_FALSE(first.empty());
}

TEST(JiebaDeathTest, EmptyIdfOrStopWordStreamEndsConstruction) {
  Resources no_idf;
  no_idf.idf = "";
  EXPECT_DEATH(no_idf.Build(), segtest::FatalCheck("KeywordExtractor.hpp", "lineno"));
  Resources no_stop;
  no_stop.stop = "";
  EXPECT_DEATH(no_stop.Build(), segtest::FatalCheck("KeywordExtractor.hpp", "stopWords_.size()"));
}

// Build passes the dictionary stream first, so the DictTrie sum check fails before the model is
// read.
TEST(JiebaDeathTest, DictionaryIsReadBeforeTheModel) {
  // Both are broken; the dictionary's report comes first.
  Resources r;
  r.dict = "";
  r.hmm = "";
  EXPECT_DEATH(r.Build(), segtest::FatalCheck("DictTrie.hpp", "sum > 0.0"));
}

}  // namespace
