// getIPAId against the Python reference pipeline (tools/en_g2p), with an
// English block of random weights, on texts that take every road: lexicon
// words, network words, short unknown words, punctuation, digits, non-ASCII
// and invalid bytes.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "EnglishText2Id.h"
#include "ModelReader.h"
#include "block_fixture.h"

namespace {

const std::string kData = EN_TEST_DATA_DIR;

std::string fromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return bytes;
}

std::string idsLine(const std::vector<int>& ids) {
  std::string line;
  for (size_t i = 0; i < ids.size(); ++i) line += (i ? " " : "") + std::to_string(ids[i]);
  return line;
}

TEST(Reference, IdsMatchThePythonPipeline) {
  std::vector<float> block = en_test::readFloatFile(kData + "/en_block.f32");
  ASSERT_FALSE(block.empty());
  ModelReader in(block.data(), static_cast<int64_t>(block.size()));
  EnglishText2Id frontend(in);
  ASSERT_TRUE(in.ok()) << in.error();
  EXPECT_EQ(in.cursor(), static_cast<int64_t>(block.size()));

  std::ifstream expected(kData + "/en_expected.txt");
  std::string line;
  int cases = 0;
  while (std::getline(expected, line)) {
    const size_t tab = line.find('\t');
    ASSERT_NE(tab, std::string::npos) << line;
    const std::string text = fromHex(line.substr(0, tab));
    EXPECT_EQ(idsLine(frontend.getIPAId(text)), line.substr(tab + 1)) << "text: " << text;
    ++cases;
  }
  std::cout << cases << " texts compared\n";
  EXPECT_GT(cases, 0);
}

}  // namespace
