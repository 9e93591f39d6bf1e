// Checks the C++ front end against the Python reference converter and the
// reading-table generator in tools/zh_readings.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "hanzi2phoneid.h"
#include "pinyinmap.h"

namespace {

typedef std::vector<std::string> Words;

const std::string kTools = TTS_SOURCE_DIR "/tools/zh_readings/";
const std::string kData = TTS_SOURCE_DIR "/tests/frontend_zh/data/";

// Single quotes keep a path with spaces as one shell word.
std::string quoted(const std::string& s) { return "'" + s + "'"; }

std::string tempPath(const std::string& name) {
  // One set of files per process: ctest runs the cases in parallel.
  return ::testing::TempDir() + "zh_reference_" + std::to_string(getpid()) + "_" + name;
}

// The temporary stream closes the file at the end of the statement, so the file is complete before
// a script reads it.
void writeFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// An unreadable file yields an empty string. The generator test guards against this by asserting
// that the committed table is not empty.
std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Runs a tool script with the project's Python, standard output to a file.
std::string runPython(const std::string& script, const std::string& arguments) {
  const std::string out = tempPath(script + ".out");
  const std::string command =
      quoted(TTS_PYTHON) + " " + quoted(kTools + script) + " " + arguments + " > " + quoted(out);
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return readFile(out);
}

// A final line without a line feed still counts, while a closing line feed adds no empty line.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) result.push_back(line);
  return result;
}

// Two lower-case digits per byte, high nibble first, so a byte 0xE4 becomes "e4". Any byte, tab
// and line feed included, then survives the tab-and-line batch format.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char byte : bytes) {
    out += digits[byte >> 4];
    out += digits[byte & 15];
  }
  return out;
}

// Ids are separated by single spaces with no trailing space, because each line must equal the
// reference output exactly.
std::string idsLine(const int* ids, int count) {
  std::string line;
  for (int i = 0; i < count; ++i) {
    if (i) line += ' ';
    line += std::to_string(ids[i]);
  }
  return line;
}

struct Case {
  std::string text;
  Words words;
};

// Standard UTF-8 by range, with 1 to 4 bytes. For example, 0x4E00 gives 0xE0 | 4, 0x80 | 0x38 and
// 0x80 | 0, that is E4 B8 80.
std::string utf8Of(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Texts built from dictionary words, polyphones, odd table entries, digits,
// letters, separators and characters above U+FFFF, cut into words the way a
// segmenter might, with some lists cut short, padded with empty words or
// broken, and some texts not valid UTF-8.
std::vector<Case> randomCases(int n) {
  const std::vector<std::string> tokens = {"银行",
                                           "行走",
                                           "行长",
                                           "长大",
                                           "重新",
                                           "爱好",
                                           "音乐",
                                           "快乐",
                                           "还是",
                                           "好人",
                                           "重要",
                                           "T恤",
                                           "T行",
                                           "行",
                                           "长",
                                           "重",
                                           "好",
                                           "乐",
                                           "还",
                                           "和",
                                           "啊",
                                           "了",
                                           "率",
                                           "女",
                                           "绿",
                                           "吕",
                                           "兙",
                                           "瓩",
                                           "嗧",
                                           "丆",
                                           "儿",
                                           "呒",
                                           "吧",
                                           "覅",
                                           "黁",
                                           "0",
                                           "1",
                                           "7",
                                           "2024",
                                           "a",
                                           "Z",
                                           "，",
                                           "。",
                                           " ",
                                           "\n",
                                           "\t",
                                           "\xF0\x9F\x98\x80",
                                           "\xEF\xBC\x91",
                                           "\xE3\x80\x80",
                                           "\xC3\xA9"};
  // A fixed seed makes the 1500 cases the same on every run, so a failing case index can be
  // reproduced.
  std::mt19937 random(20240601);
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  auto pick = [&](std::size_t size) {
    return std::uniform_int_distribution<std::size_t>(0, size - 1)(random);
  };
  std::vector<Case> cases;
  for (int i = 0; i < n; ++i) {
    Case c;
    const int length = std::uniform_int_distribution<int>(0, 25)(random);
    for (int t = 0; t < length; ++t) {
      // pick returns at most size - 1, so the random unit stays within 0x4E00..0x9FA5, the range
      // the reading table covers.
      std::string token =
          chance(30) ? utf8Of(0x4E00 + pick(0x9FA6 - 0x4E00)) : tokens[pick(tokens.size())];
      c.text += token;
      // One time in five a token joins the previous word instead of starting a new one, so words
      // can span several tokens.
      if (!c.words.empty() && chance(20)) {
        c.words.back() += token;
      } else {
        c.words.push_back(token);
      }
      if (chance(5)) c.words.push_back("");
    }
    // pick(size) is below the size, so the list is cut to between 0 and size - 1 words.
    if (chance(10) && !c.words.empty()) c.words.resize(pick(c.words.size()));
    if (chance(5)) c.words.clear();
    // The last four mutations add a truncated tail, an invalid byte at the middle byte offset, a
    // stray continuation byte in one word, and a leading byte-order mark.
    if (chance(3)) c.text += "\xE4\xB8";
    if (chance(3)) c.text.insert(c.text.size() / 2, "\xFF");
    if (chance(3) && !c.words.empty()) c.words[pick(c.words.size())] += "\x80";
    if (chance(3)) c.text = "\xEF\xBB\xBF" + c.text;
    cases.push_back(c);
  }
  return cases;
}

// Mostly the worked examples of the converter's own tests, plus longer segmented sentences, so the
// reference also checks the hand-written expectations.
std::vector<Case> chosenCases() {
  return {
      {"", {}},
      {"\xEF\xBB\xBF", {}},
      {"人", {"人"}},
      {"学生", {"学生"}},
      {"1", {"1"}},
      {"a", {"a"}},
      {"绿", {"绿"}},
      {"行", {"行"}},
      {"行", {}},
      {"银行", {"银行"}},
      {"你好，世界", {"你好", "，", "世界"}},
      {"T恤行", {"T恤", "行"}},
      {"兙", {"兙"}},
      {"嗧", {"嗧"}},
      {"丆", {"丆"}},
      {"我在银行门口行走。", {"我", "在", "银行", "门口", "行走", "。"}},
      {"他是银行行长，还是音乐爱好者",
       {"他", "是", "银行", "行长", "，", "还是", "音乐", "爱好", "者"}},
      {"重新长大了", {"重新", "长大", "了"}},
      {"2024年5月", {"2024", "年", "5", "月"}},
      {"\xE4\x20\x20\xB8\xAD", {}},
      {"银行", {"\xE4\xB8", "\xBD"}},
  };
}

// The fixture dictionary plus lines that test every odd form.
void writeDictionary(const std::string& words_path, const std::string& readings_path) {
  // The added lines come after the fixture, so for a word the fixture already holds, such as 银行,
  // the fixture line wins and the added yin4,hang4 is never used. The added readings hold one line
  // fewer than the added words, so 乐 gets no readings line.
  writeFile(words_path, readFile(kData + "polyphone_words.txt") +
                            "银行\nAAA行\n率\n长大\n重要\n还是\r\n好人\n和\n行\n了\n\n"
                            "女\n乐\n");
  writeFile(readings_path, readFile(kData + "polyphone_readings.txt") +
                               "yin4,hang4,\nxx5,hang2,\nlu:4,\nzhang3\n,chong2,yao4,\n"
                               "huan2,shi4,\r\nhao3,\nhuo4,\nhang,\nliao3,\n\nnv,\n");
}

// The C++ converter and the reference script read the same two dictionary files and the same
// cases. Each case is written as one line: hex text, then hex words after tabs. The script's
// output lines are then compared in order.
TEST(Reference, ConvertGivesTheReferenceIds) {
  const std::string words_path = tempPath("poly_words.txt");
  const std::string readings_path = tempPath("poly_readings.txt");
  writeDictionary(words_path, readings_path);

  std::vector<Case> cases = chosenCases();
  const std::vector<Case> random = randomCases(1500);
  cases.insert(cases.end(), random.begin(), random.end());

  std::string batch;
  for (const Case& c : cases) {
    batch += hex(c.text);
    for (const std::string& word : c.words) batch += "\t" + hex(word);
    batch += "\n";
  }
  const std::string batch_path = tempPath("cases.txt");
  writeFile(batch_path, batch);
  const std::vector<std::string> expected =
      lines(runPython("reference_convert.py", "--batch " + quoted(batch_path) + " --poly-words " +
                                                  quoted(words_path) + " --poly-readings " +
                                                  quoted(readings_path)));
  // Asserting the count first keeps expected[i] in range in the loop below.
  ASSERT_EQ(expected.size(), cases.size());

  std::ifstream words_stream(words_path, std::ios::binary);
  std::ifstream readings_stream(readings_path, std::ios::binary);
  const hanzi2phoneid converter(words_stream, readings_stream);
  int mismatches = 0;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    int count = 0;
    std::unique_ptr<int[]> ids(converter.convert(cases[i].text, count, cases[i].words));
    const std::string got = idsLine(ids.get(), count);
    // The count only feeds the summary line; each mismatch already fails through the EXPECT below.
    if (got != expected[i]) ++mismatches;
    EXPECT_EQ(got, expected[i]) << "case " << i << " text hex " << hex(cases[i].text);
  }
  std::cout << "compared " << cases.size() << " texts with the reference, " << mismatches
            << " differ\n";
}

TEST(Reference, PhoneTablesMatchTheRuleBuiltOnes) {
  const auto ids = initPhoneIDMap();
  const auto syllables = initPinyin2Phone();
  std::size_t phones = 0;
  std::size_t keys = 0;
  // Each dump line is either "phone <symbol> <id>" or a syllable line of another kind giving key,
  // initial and final.
  for (const std::string& line : lines(runPython("reference_convert.py", "--dump-tables"))) {
    std::istringstream fields(line);
    std::string kind, key;
    fields >> kind >> key;
    if (kind == "phone") {
      int id = -1;
      fields >> id;
      ASSERT_EQ(ids.count(key), 1u) << key;
      EXPECT_EQ(ids.at(key), id) << key;
      ++phones;
    } else {
      std::string initial, final_;
      fields >> initial >> final_;
      const auto it = syllables.lower_bound(key);
      ASSERT_TRUE(it != syllables.end() && it->first == key) << key;
      EXPECT_EQ(it->second, (Words{initial, final_})) << key;
      ++keys;
    }
  }
  // The dump must cover the whole id table and give one line per distinct syllable key. The
  // duplicate "ai" is compared through its first entry only.
  EXPECT_EQ(phones, ids.size());
  EXPECT_EQ(keys, 417u);
}

TEST(Reference, GeneratorReproducesTheReadingTable) {
  const std::string generated = tempPath("Hanz2Piny_table.cpp");
  runPython("generate_readings.py", "-o " + quoted(generated));
  const std::string committed = readFile(TTS_SOURCE_DIR "/src/frontend_zh/Hanz2Piny_table.cpp");
  ASSERT_FALSE(committed.empty());
  // Comparing with == inside EXPECT_TRUE reports a failure without printing both whole files.
  EXPECT_TRUE(readFile(generated) == committed)
      << "src/frontend_zh/Hanz2Piny_table.cpp differs from what "
         "tools/zh_readings/generate_readings.py writes";
}

}  // namespace
