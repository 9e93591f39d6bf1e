/*
 * Loads the full resource files from SEGMENTER_RESOURCE_DIR once per suite and checks whole-text
 * cuts along the same path as CutForSynthesis. SetUpTestSuite creates the shared segmenter and
 * TearDownTestSuite deletes it, so every test reads it and none may replace it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "cppjieba/Jieba.hpp"
#include "segmenter_fixtures.hpp"

namespace {

// Reads the file in binary so its bytes reach the loaders unchanged; a missing file records a
// failure and returns an empty string.
std::string ReadResource(const std::string& name) {
  std::ifstream in(std::string(SEGMENTER_RESOURCE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Built once: the resources are those the model writer embeds.
class FullSize : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    segtest::Resources r;
    r.dict = ReadResource("dictionary.txt");
    r.hmm = ReadResource("hmm_model.txt");
    r.user = ReadResource("user_dictionary.txt");
    r.idf = ReadResource("idf.txt");
    r.stop = ReadResource("stop_words.txt");
    // release hands ownership to the raw static pointer, which TearDownTestSuite deletes.
    jieba_ = r.Build().release();
  }
  static void TearDownTestSuite() {
    delete jieba_;
    jieba_ = nullptr;
  }
  static std::string Cut(const std::string& text) {
    return segtest::Join(segtest::CutForSynthesis(*jieba_, text));
  }
  static cppjieba::Jieba* jieba_;
};

cppjieba::Jieba* FullSize::jieba_ = nullptr;

TEST_F(FullSize, ResourcesLoadQuietly) {
  // More than 60000 static units and a positive IDF average show that the full files were loaded,
  // not the small fixtures.
  EXPECT_GT(jieba_->GetDictTrie()->GetStaticNodeInfos().size(), 60000u);
  EXPECT_GT(jieba_->GetKeywordExtractor().GetIdfAverage(), 0.0);
}

TEST_F(FullSize, MultiReadingCharactersLandInTheirWords) {
  // The model is trained on dictionary words only, so how it groups runs of
  // one-character function words is not pinned here; the dictionary words
  // that carry a multi-reading character are.
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const std::vector<Case> cases = {
      {"我去银行取钱", {"银行", "取钱"}},
      {"他在路上行走", {"路上", "行走"}},
      {"我们一起去北京大学", {"我们", "北京大学"}},
      {"机器人启动", {"机器人", "启动"}},
      {"长城很长", {"长城"}},
      {"中华人民共和国", {"中华人民共和国"}},  // user word
      {"今天天气很好，我们去公园。", {"今天", "天气", "，", "公园", "。"}},
  };
  // Only the presence of each expected word is checked, not the full word sequence.
  for (const Case& c : cases) {
    const std::vector<std::string> words = segtest::CutForSynthesis(*jieba_, c.text);
    for (const std::string& word : c.words) {
      EXPECT_NE(std::find(words.begin(), words.end(), word), words.end())
          << c.text << " -> " << segtest::Join(words) << " lacks " << word;
    }
  }
}

TEST_F(FullSize, LongTextConcatenatesBack) {
  std::string text;
  for (int i = 0; i < 50; ++i) {
    // Each copy mixes Chinese, full-width punctuation, Latin letters, a decimal number, digits and
    // a newline.
    text += "长江大桥上行人很多，银行门口排起了长队。Version 2.5 发布于2023年。\n";
  }
  const std::vector<std::string> words = segtest::CutForSynthesis(*jieba_, text);
  std::string joined;
  for (const std::string& w : words) {
    joined += w;
  }
  // Joining the words without a separator must give back the exact text, so no byte is dropped or
  // duplicated.
  EXPECT_EQ(joined, text);
  EXPECT_LT(words.size(), 50u * 40u);  // words, not characters
}

}  // namespace
