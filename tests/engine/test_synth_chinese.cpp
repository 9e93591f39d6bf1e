// A Chinese model end to end: normalizer, segmenter and polyphone choice,
// phone ids checked against the independent converter.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <iterator>
#include <limits>
#include <numeric>
#include <sstream>
#include <utility>
#include <vector>

#include <unistd.h>

#include "../common/model_file.h"
#include "SynthesizerTrn.h"
#include "utils.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::vector<int> parseIds(const std::string& line) {
  std::istringstream in(line);
  std::vector<int> ids;
  int id;
  while (in >> id) ids.push_back(id);
  return ids;
}

struct FrontEndRun {
  std::string spoken;
  std::vector<std::string> words;
  std::vector<int> ids;
};

class ChineseModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    model_ = new ModelFile(ZH_MODEL);
    synth_ = new SynthesizerTrn(model_->data, model_->size);
  }
  static void TearDownTestSuite() {
    delete synth_;
    delete model_;
  }

  static FrontEndRun run(const std::string& text) {
    FrontEndRun r;
    float scale = 1.0f;
    r.ids = synth_->phoneIds(text, scale, &r.spoken);
    r.words = synth_->words();
    return r;
  }

  // The reference converter's ids for each (text, words) pair.
  static std::vector<std::vector<int>> reference(const std::vector<FrontEndRun>& runs) {
    const std::string cases = ::testing::TempDir() + "zh_cases.txt";
    {
      std::ofstream out(cases);
      for (const FrontEndRun& r : runs) {
        out << hex(r.spoken);
        for (const std::string& w : r.words) out << '\t' << hex(w);
        out << '\n';
      }
    }
    std::istringstream lines(captureOutput(std::string(TTS_PYTHON) + " " + ZH_REFERENCE +
                                           " --batch " + cases + " --poly-words " + ZH_POLY_WORDS +
                                           " --poly-readings " + ZH_POLY_READINGS));
    std::vector<std::vector<int>> ids;
    std::string line;
    while (std::getline(lines, line)) ids.push_back(parseIds(line));
    return ids;
  }

  // The bytes of the WAV that tts_cli writes for `text`.
  static std::string cliWav(const std::string& text) {
    const std::string path = ::testing::TempDir() + std::to_string(getpid()) + "_zh_text";
    std::ofstream(path + ".txt") << text << "\n";
    std::remove((path + ".wav").c_str());
    captureOutput(std::string(TTS_CLI) + " " + path + ".txt " + ZH_MODEL + " " + path + ".wav");
    std::ifstream wav(path + ".wav", std::ios::binary);
    std::string bytes(std::istreambuf_iterator<char>(wav), {});
    std::remove((path + ".txt").c_str());
    std::remove((path + ".wav").c_str());
    return bytes;
  }

  static ModelFile* model_;
  static SynthesizerTrn* synth_;
};

ModelFile* ChineseModel::model_ = nullptr;
SynthesizerTrn* ChineseModel::synth_ = nullptr;

TEST_F(ChineseModel, BuildsEveryResourceGroup) {
  ASSERT_GT(model_->size, 0);
  ASSERT_TRUE(synth_->isBuilt());
  EXPECT_EQ(synth_->getSpeakerNum(), 1);
}

TEST_F(ChineseModel, DemoSentenceIsSpokenAsWords) {
  const FrontEndRun r = run("2024年3月5日8:30，价格12.5元");
  for (char c : r.spoken) {
    EXPECT_FALSE((c >= '0' && c <= '9') || c == ':' || c == '.')
        << "left unnormalized in: " << r.spoken;
  }
  EXPECT_NE(r.spoken.find("年"), std::string::npos) << r.spoken;
  EXPECT_NE(r.spoken.find("元"), std::string::npos) << r.spoken;
  const std::string joined = std::accumulate(r.words.begin(), r.words.end(), std::string());
  EXPECT_EQ(joined, r.spoken);
  // sil ... sil eos, with something between.
  EXPECT_GT(r.ids.size(), 20u);
}

TEST_F(ChineseModel, PhoneIdsMatchTheReferenceConverter) {
  const std::vector<std::string> texts = {
      "我去银行取钱。",
      "他在路上行走，",
      "银行行走",
      "2024年3月5日8:30，价格12.5元",
      "你好，世界。  今天天气很好",
      "",
      "abc 中文 123",
      std::string("\xE4  \xB8\xAD", 5),  // passes the file check, is not UTF-8
  };
  std::vector<FrontEndRun> runs;
  for (const std::string& t : texts) runs.push_back(run(t));
  const std::vector<std::vector<int>> expected = reference(runs);
  ASSERT_EQ(expected.size(), runs.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(texts[i]);
    EXPECT_EQ(runs[i].ids, expected[i]);
  }
}

TEST_F(ChineseModel, WordDecidesTheReadingOfHang) {
  const FrontEndRun bank = run("银行");
  const FrontEndRun walk = run("行走");
  ASSERT_EQ(bank.words, std::vector<std::string>({"银行"}));
  ASSERT_EQ(walk.words, std::vector<std::string>({"行走"}));
  // sil, yin (2 phones), hang (2 phones) ...: the second syllable's phones
  // differ from the first syllable of 行走 (xing).
  ASSERT_GE(bank.ids.size(), 6u);
  ASSERT_GE(walk.ids.size(), 6u);
  EXPECT_NE(std::vector<int>(bank.ids.begin() + 3, bank.ids.begin() + 5),
            std::vector<int>(walk.ids.begin() + 1, walk.ids.begin() + 3));
}

TEST_F(ChineseModel, WordsAreReplacedByEverySynthesis) {
  run("我去银行");
  run("行走");
  EXPECT_EQ(synth_->words(), std::vector<std::string>({"行走"}));
}

TEST_F(ChineseModel, RendersSamples) {
  int length = 0;
  int16_t* pcm = synth_->infer("你好，世界。", 0, 1.0f, length);
  ASSERT_NE(pcm, nullptr);
  EXPECT_GT(length, 0);
  tts_free_data(pcm);
}

// Every module and resource group copies what it reads: once built, the
// synthesizer speaks the same with its model array overwritten, so a caller
// may release the array after construction.
TEST_F(ChineseModel, NeedsNoModelArrayOnceBuilt) {
  std::vector<float> copy(model_->data, model_->data + model_->size / sizeof(float));
  SynthesizerTrn synth(copy.data(), model_->size);
  ASSERT_TRUE(synth.isBuilt());
  auto speak = [&synth] {
    int length = 0;
    int16_t* pcm = synth.infer("我去银行取了100元。", 0, 1.0f, length);
    std::vector<int16_t> samples(pcm, pcm + length);
    tts_free_data(pcm);
    return std::make_pair(samples, synth.words());
  };
  const auto before = speak();
  ASSERT_FALSE(before.first.empty());
  std::fill(copy.begin(), copy.end(), std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(speak(), before);
}

// tts_cli ends every line with two blanks, and the normalizer reads a long
// text in pieces: after any number of sentences a number is spoken exactly as
// the same number written in hanzi.
TEST_F(ChineseModel, CliSpeaksANumberAsItsHanziAfterAnySentences) {
  const std::pair<std::string, std::string> numbers[] = {
      {"28576139年", "两千八百五十七万六千一百三十九年"},
      {"价格1,234,567元", "价格一百二十三万四千五百六十七元"},
  };
  std::string prefix;
  for (int sentences = 0; sentences <= 6; ++sentences) {
    for (const auto& [digits, hanzi] : numbers) {
      const std::string spoken = cliWav(prefix + hanzi);
      EXPECT_GT(spoken.size(), 44u);
      EXPECT_TRUE(cliWav(prefix + digits) == spoken) << sentences << " sentences, " << digits;
    }
    prefix += "今天天气很好，我们去公园散步吧。";
  }
}

// Numbers of every size, times, ranges, units and symbols are spoken as the
// reading a listener expects, written in hanzi.
TEST_F(ChineseModel, CliSpeaksWrittenFormsAsTheirReading) {
  const std::pair<std::string, std::string> forms[] = {
      {"共12,345,678,901人", "共一百二十三亿四千五百六十七万八千九百零一人"},
      {"计时00:00:01", "计时零点零分零一秒"},
      {"每天3-5个", "每天三到五个"},
      {"重2kg", "重两千克"},
      {"1+1=2", "一加一等于二"},
      {"2026.12.16", "二零二六年十二月十六日"},
      {"电话010-12345678", "电话零一零-一二三四五六七八"},
      {"面积10m²", "面积十平方米"},
      {"２００００００００元", "两亿元"},
      {"年薪3万-5万元", "年薪三万到五万元"},
      {"歼-20首飞", "歼二十首飞"},
      {"电池5000mAh", "电池五千毫安时"},
      {"白菜5元/斤", "白菜五元每斤"},
      {"比分3:2", "比分三比二"},
      {"请拨打110", "请拨打一一零"},
      {"他是80后", "他是八零后"},
      {"2室1厅", "两室一厅"},
      {"截至2026-12", "截至二零二六年十二月"},
      {"加½杯水", "加二分之一杯水"},
  };
  for (const auto& [written, hanzi] : forms) {
    const std::string spoken = cliWav(hanzi);
    EXPECT_GT(spoken.size(), 44u);
    EXPECT_TRUE(cliWav(written) == spoken) << written;
  }
}

}  // namespace
