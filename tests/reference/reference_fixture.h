#pragma once
// Fixtures of the reference comparisons: the cases that
// tools/reference/make_cases.py writes (a block or model file, inputs, and
// the outputs of the independent PyTorch implementation), and the figure
// they are judged by, error RMS over signal RMS.
//
// A case directory holds meta.txt ("key value..." lines), block.bin or
// model.bin, and NAME.mat matrices: int32 rows, int32 cols, then float32
// values column by column.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ModelReader.h"
#include "matrix.h"

namespace ref {

inline std::string casesRoot() { return std::string(TTS_BINARY_DIR) + "/reference_cases"; }

// The interpreter the build found (written by tools/CMakeLists.txt).
inline std::string pythonPath() {
  std::ifstream in(std::string(TTS_BINARY_DIR) + "/tools/reference_python.txt");
  std::string path;
  if (in && std::getline(in, path) && !path.empty()) return path;
  return "/usr/bin/python3";
}

// Runs the case generator once per process; it returns at once when the
// cases on disk were written by the current reference sources.
inline void ensureCases() {
  static const int status = [] {
    const std::string cmd = "'" + pythonPath() + "' '" + TTS_SOURCE_DIR +
                            "/tools/reference/make_cases.py' --if-stale --out '" + casesRoot() +
                            "'";
    return std::system(cmd.c_str());
  }();
  ASSERT_EQ(status, 0) << "the reference case generator failed";
}

inline std::vector<char> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline std::vector<float> floatsOf(const std::vector<char>& bytes) {
  std::vector<float> out(bytes.size() / sizeof(float));
  if (!out.empty())
    std::copy_n(bytes.data(), out.size() * sizeof(float), reinterpret_cast<char*>(out.data()));
  return out;
}

class Case {
 public:
  explicit Case(std::string dir) : dir_(std::move(dir)) {
    std::ifstream in(dir_ + "/meta.txt");
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string key, word;
      words >> key;
      std::vector<std::string> values;
      while (words >> word) values.push_back(word);
      if (!key.empty()) meta_.emplace(key, values);
    }
  }

  std::string name() const { return std::filesystem::path(dir_).filename().string(); }
  std::string path(const std::string& file) const { return dir_ + "/" + file; }

  bool has(const std::string& key) const { return meta_.count(key) > 0; }
  // Every value of the first line with this key.
  std::vector<std::string> values(const std::string& key) const {
    auto it = meta_.find(key);
    return it == meta_.end() ? std::vector<std::string>{} : it->second;
  }
  // Every line with this key.
  std::vector<std::vector<std::string>> lines(const std::string& key) const {
    std::vector<std::vector<std::string>> out;
    auto range = meta_.equal_range(key);
    for (auto it = range.first; it != range.second; ++it) out.push_back(it->second);
    return out;
  }
  std::vector<int> ints(const std::string& key) const {
    std::vector<int> out;
    for (const auto& v : values(key)) out.push_back(std::stoi(v));
    return out;
  }
  int integer(const std::string& key, size_t index = 0) const {
    const auto v = ints(key);
    EXPECT_LT(index, v.size()) << "no value " << index << " for " << key << " in " << dir_;
    return index < v.size() ? v[index] : 0;
  }
  double number(const std::string& key) const {
    const auto v = values(key);
    EXPECT_FALSE(v.empty()) << "no " << key << " in " << dir_;
    return v.empty() ? 0.0 : std::stod(v[0]);
  }

  MatrixXf matrix(const std::string& name) const {
    const std::vector<char> bytes = readFile(path(name + ".mat"));
    if (bytes.size() < 8) return MatrixXf();
    int32_t shape[2];
    std::copy_n(bytes.data(), sizeof shape, reinterpret_cast<char*>(shape));
    MatrixXf m(shape[0], shape[1]);
    const size_t n = static_cast<size_t>(m.size()) * sizeof(float);
    EXPECT_EQ(bytes.size(), 8 + n) << name;
    if (bytes.size() == 8 + n) std::copy_n(bytes.data() + 8, n, reinterpret_cast<char*>(m.data()));
    return m;
  }
  std::vector<float> floats(const std::string& file) const {
    return floatsOf(readFile(path(file)));
  }
  std::vector<char> bytes(const std::string& file) const { return readFile(path(file)); }

 private:
  std::string dir_;
  std::multimap<std::string, std::vector<std::string>> meta_;
};

// Tests over the cases: the generator runs before the first of them.
class CasesTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ensureCases(); }
};

// The cases of one family, in name order.
inline std::vector<Case> casesOf(const std::string& family) {
  std::vector<std::string> dirs;
  const std::string root = casesRoot() + "/" + family;
  if (std::filesystem::is_directory(root))
    for (const auto& entry : std::filesystem::directory_iterator(root))
      if (entry.is_directory()) dirs.push_back(entry.path().string());
  std::sort(dirs.begin(), dirs.end());
  EXPECT_FALSE(dirs.empty()) << "no reference cases in " << root;
  return std::vector<Case>(dirs.begin(), dirs.end());
}

// The named cases of one family, in the order given.
inline std::vector<Case> casesOf(const std::string& family, const std::vector<std::string>& names) {
  std::vector<Case> cases;
  for (const std::string& name : names) cases.emplace_back(casesRoot() + "/" + family + "/" + name);
  return cases;
}

// RMS(got - want) / RMS(want), in double precision; the plain error RMS when
// want is all zero. Infinite when the shapes differ.
inline double errorRatio(const MatrixXf& got, const MatrixXf& want) {
  if (got.rows() != want.rows() || got.cols() != want.cols()) return INFINITY;
  if (want.size() == 0) return 0.0;
  double error_sum = 0.0, signal_sum = 0.0;
  for (Eigen::Index i = 0; i < want.size(); ++i) {
    const double g = got.data()[i], w = want.data()[i];
    error_sum += (g - w) * (g - w);
    signal_sum += w * w;
  }
  const double error = std::sqrt(error_sum / want.size());
  const double signal = std::sqrt(signal_sum / want.size());
  return signal > 0 ? error / signal : error;
}

inline double reportRatio(const MatrixXf& got, const MatrixXf& want, const std::string& label,
                          double tolerance) {
  const double ratio = errorRatio(got, want);
  std::printf("[reference] %-52s error RMS / signal RMS = %.3g (tolerance %.3g)\n", label.c_str(),
              ratio, tolerance);
  return ratio;
}

// Same shape exactly, then error RMS / signal RMS within the tolerance.
inline void expectClose(const MatrixXf& got, const MatrixXf& want, double tolerance,
                        const std::string& label) {
  ASSERT_EQ(got.rows(), want.rows()) << label << ": rows";
  ASSERT_EQ(got.cols(), want.cols()) << label << ": columns";
  EXPECT_LE(reportRatio(got, want, label, tolerance), tolerance) << label;
}

// A reader over a case's block file, which must end exactly where the block does.
struct BlockFile {
  explicit BlockFile(const Case& c)
      : floats(c.floats("block.bin")), expected_end(c.integer("block_floats")) {}
  ModelReader reader() const {
    return ModelReader(floats.data(), static_cast<int64_t>(floats.size()));
  }
  std::vector<float> floats;
  int expected_end;
};

}  // namespace ref
