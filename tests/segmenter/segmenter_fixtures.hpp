#ifndef TESTS_SEGMENTER_FIXTURES_HPP
#define TESTS_SEGMENTER_FIXTURES_HPP

#include <gtest/gtest.h>

#include <istream>
#include <memory>
#include <streambuf>
#include <string>
#include <vector>

#include "cppjieba/Jieba.hpp"

namespace segtest {

// Like the model file's embedded buffers: reads its bytes front to back and
// can neither seek nor tell, so a loader that tries fails the test.
class NoSeekBuf : public std::streambuf {
 public:
  explicit NoSeekBuf(const std::string& bytes) : bytes_(bytes) {
    char* begin = bytes_.empty() ? nullptr : &bytes_[0];
    setg(begin, begin, begin + bytes_.size());
  }

 private:
  std::string bytes_;
};

class ResourceStream {
 public:
  explicit ResourceStream(const std::string& bytes) : buf_(bytes), stream_(&buf_) {}
  std::istream& get() { return stream_; }

 private:
  NoSeekBuf buf_;
  std::istream stream_;
};

// Round frequencies; the words show dictionary words of one to four runes,
// overlapping words and words inside words.
const char* const kDict =
    "我 60 r\n"
    "们 10 k\n"
    "我们 40 r\n"
    "去 50 v\n"
    "银 10 n\n"
    "行 30 v\n"
    "走 20 v\n"
    "银行 50 n\n"
    "行走 40 v\n"
    "中 30 f\n"
    "国 20 n\n"
    "人 40 n\n"
    "中国 50 ns\n"
    "中国人 20 n\n"
    "北京 30 ns\n"
    "大学 30 n\n"
    "学生 30 n\n"
    "北京大学 20 nt\n"
    "大学生 10 n\n"
    "生 10 v\n"
    "的 100 uj\n"
    "了 90 ul\n";

// Four states B E M S. 甲 begins words, 丁 sits inside, 乙 ends them, 丙 and
// 戊 stand alone; every character not listed has no emission at all.
const char* const kHmm =
    "# start: B E M S\n"
    "-0.5 -3.14e100 -3.14e100 -1.0\n"
    "\n"
    "  # transitions from B, E, M, S\n"
    "-3.14e100 -0.5 -1.0 -3.14e100\n"
    "-0.7 -3.14e100 -3.14e100 -0.7\n"
    "-3.14e100 -0.5 -1.0 -3.14e100\n"
    "-0.7 -3.14e100 -3.14e100 -0.7\n"
    "# emissions of B, E, M, S\n"
    "甲:-0.5,乙:-6.0,丙:-6.0,丁:-6.0,戊:-8.0,银:-1.0,走:-3.0\n"
    "甲:-6.0,乙:-0.5,丙:-6.0,丁:-6.0,戊:-8.0,行:-1.0,走:-1.0\n"
    "甲:-6.0,乙:-6.0,丙:-6.0,丁:-0.5,戊:-8.0\n"
    "甲:-6.0,乙:-6.0,丙:-0.5,丁:-6.0,戊:-0.5,去:-0.5,我:-0.5\n";

const char* const kUserDict =
    "北京人\n"
    "丙丁 n\n"
    "己\n";

const char* const kIdf =
    "我们 2.0\n"
    "银行 4.0\n"
    "行走 3.0\n";

const char* const kStopWords =
    "的\n"
    "了\n";

// The five resources of a segmenter, each behind its own non-seeking stream.
struct Resources {
  std::string dict = kDict;
  std::string hmm = kHmm;
  std::string user = kUserDict;
  std::string idf = kIdf;
  std::string stop = kStopWords;

  std::unique_ptr<cppjieba::Jieba> Build() const {
    ResourceStream d(dict), h(hmm), u(user), i(idf), s(stop);
    return std::unique_ptr<cppjieba::Jieba>(
        new cppjieba::Jieba(d.get(), h.get(), u.get(), i.get(), s.get()));
  }
};

// Cuts as the synthesizer does: separators, mixed range cut with the HMM,
// words, strings.
inline std::vector<std::string> CutForSynthesis(const cppjieba::Jieba& jieba,
                                                const std::string& text) {
  const cppjieba::MixSegment& mix = jieba.GetMixSegment();
  cppjieba::PreFilter filter(mix.GetSeparators(), text);
  std::vector<cppjieba::WordRange> ranges;
  ranges.reserve(text.size() / 2);
  while (filter.HasNext()) {
    cppjieba::RuneStrLite range = filter.Next();
    mix.Cut(range.begin, range.end, ranges, true);
  }
  std::vector<cppjieba::Word> words;
  words.reserve(ranges.size());
  cppjieba::GetWordsFromWordRanges(text, ranges, words);
  std::vector<std::string> strings;
  cppjieba::GetStringsFromWords(words, strings);
  return strings;
}

inline std::string Join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    out += (i ? "/" : "") + words[i];
  }
  return out;
}

// Escapes a literal for gtest's POSIX extended regular expressions.
inline std::string Literal(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) {
      out += '\\';
    }
    out += c;
  }
  return out;
}

// A FATAL check report of the given source file, condition and message.
inline std::string FatalCheck(const std::string& file, const std::string& condition,
                              const std::string& message = "") {
  return Literal(file) + ":[0-9]+ FATAL " + Literal("exp: [" + condition + "] false. " + message);
}

}  // namespace segtest

#endif  // TESTS_SEGMENTER_FIXTURES_HPP
