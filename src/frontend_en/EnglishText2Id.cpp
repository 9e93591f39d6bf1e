#include "EnglishText2Id.h"

#include <cmath>

#include "alphabet.h"
#include "english_text.h"
#include "gru.h"
#include "initIPASymbols.h"
#include "ipa.h"

namespace {

constexpr int kGraphemeCount = 29;
constexpr int kPhonemeCount = 74;  // V, the network's output classes
constexpr int kUnknownGrapheme = 1;
constexpr int kEndGrapheme = 2;
constexpr int kStartPhoneme = 2;
constexpr int kEndPhoneme = 3;
constexpr int kMaxDecoderSteps = 20;
constexpr int kBlank = 0;
constexpr int kSpace = 16;

const char* const kPhonemeNames[kPhonemeCount] = {
    "<pad>", "<unk>", "<s>", "</s>", "AA0", "AA1", "AA2", "AE0", "AE1", "AE2", "AH0", "AH1", "AH2",
    "AO0",   "AO1",   "AO2", "AW0",  "AW1", "AW2", "AY0", "AY1", "AY2", "B",   "CH",  "D",   "DH",
    "EH0",   "EH1",   "EH2", "ER0",  "ER1", "ER2", "EY0", "EY1", "EY2", "F",   "G",   "HH",  "IH0",
    "IH1",   "IH2",   "IY0", "IY1",  "IY2", "JH",  "K",   "L",   "M",   "N",   "NG",  "OW0", "OW1",
    "OW2",   "OY0",   "OY1", "OY2",  "P",   "R",   "S",   "SH",  "T",   "TH",  "UH0", "UH1", "UH2",
    "UW",    "UW0",   "UW1", "UW2",  "V",   "W",   "Y",   "Z",   "ZH"};

struct ArpabetIpa {
  const char* arpabet;
  const wchar_t* ipa;
};

const ArpabetIpa kArpabetToIpa[24] = {
    {"aa", L"\u0251"},  {"ae", L"\u00E6"},  {"ah", L"\u0259"},
    {"ao", L"\u0254"},  {"aw", L"a\u028A"}, {"ay", L"a\u026A"},
    {"ch", L"\u02A7"},  {"dh", L"\u00F0"},  {"eh", L"\u025B"},
    {"er", L"\u0259r"}, {"ey", L"e\u026A"}, {"hh", L"h"},
    {"ih", L"\u026A"},  {"iy", L"i"},       {"jh", L"\u02A4"},
    {"ng", L"\u014B"},  {"ow", L"o\u028A"}, {"oy", L"\u0254\u026A"},
    {"sh", L"\u0283"},  {"th", L"\u03B8"},  {"uh", L"\u028A"},
    {"uw", L"u"},       {"y", L"j"},        {"zh", L"\u0292"}};

void fillVocabularies(EnglishText2IdModel& m) {
  m.graphemeIds = {{"<pad>", 0}, {"<unk>", kUnknownGrapheme}, {"</s>", kEndGrapheme}};
  for (int letter = 0; letter < 26; ++letter) {
    m.graphemeIds[std::string(1, static_cast<char>('a' + letter))] = 3 + letter;
  }
  for (int id = 0; id < kPhonemeCount; ++id) m.phonemeNames[id] = kPhonemeNames[id];
  for (const ArpabetIpa& entry : kArpabetToIpa) m.arpabetToIpa[entry.arpabet] = entry.ipa;
}

void buildLexicon(EnglishText2IdModel& m) {
  m.lexicon.reserve(kLexiconSize);
  // try_emplace: a repeated word keeps its first pronunciation.
  for (int i = 0; i < kLexiconSize; ++i) m.lexicon.try_emplace(Alphabet[i], Ipa[i]);
}

// A dimension of a stored tensor, in the network's widths: E the encoder's
// input, H the hidden width, D the decoder's input. A width is set by the
// first tensor that holds it (kSetsE, kSetsGatesH, kSetsD) and must then
// match wherever it recurs.
enum class Dim {
  kOne,
  kClasses,
  kGraphemeRows,
  kPhonemeRows,
  kSetsE,
  kE,
  kSetsGatesH,
  kGates,
  kH,
  kSetsD,
  kD
};

struct TensorSpec {
  const char* name;
  MatrixXf EnglishText2IdModel::*member;
  bool vector;  // stored as n, then n floats: a 1 x n matrix
  Dim rows, cols;
  const char* expected;  // the shape in the message of a mismatch
};

using M = EnglishText2IdModel;
const TensorSpec kTensors[] = {
    {"encEmbedding", &M::encEmbedding, false, Dim::kGraphemeRows, Dim::kSetsE, "G x E"},
    {"encWeightIh", &M::encWeightIh, false, Dim::kSetsGatesH, Dim::kE, "3H x E"},
    {"encWeightHh", &M::encWeightHh, false, Dim::kGates, Dim::kH, "3H x H"},
    {"encBiasIh", &M::encBiasIh, true, Dim::kOne, Dim::kGates, "1 x 3H"},
    {"encBiasHh", &M::encBiasHh, true, Dim::kOne, Dim::kGates, "1 x 3H"},
    {"decEmbedding", &M::decEmbedding, false, Dim::kPhonemeRows, Dim::kSetsD, "P x D"},
    {"decWeightIh", &M::decWeightIh, false, Dim::kGates, Dim::kD, "3H x D"},
    {"decWeightHh", &M::decWeightHh, false, Dim::kGates, Dim::kH, "3H x H (the encoder's H)"},
    {"decBiasIh", &M::decBiasIh, true, Dim::kOne, Dim::kGates, "1 x 3H"},
    {"decBiasHh", &M::decBiasHh, true, Dim::kOne, Dim::kGates, "1 x 3H"},
    {"fcWeight", &M::fcWeight, false, Dim::kClasses, Dim::kH, "74 x H"},
    {"fcBias", &M::fcBias, true, Dim::kOne, Dim::kClasses, "1 x 74"},
};

// Reads the twelve tensors in stored order, checking each shape against the
// network as it goes, so the message names the first tensor that is wrong.
// Sizes are the truncated values of their floats, like every count of the
// model file; NaN, infinite, negative and out-of-range sizes are refused.
class BlockReader {
 public:
  explicit BlockReader(ModelReader& in) : in_(in) {}

  bool read(EnglishText2IdModel& m) {
    for (const TensorSpec& t : kTensors) {
      MatrixXf& tensor = m.*t.member;
      tensor = t.vector ? vector(t.name) : matrix(t.name);
      if (!in_.ok() || !fits(t, tensor)) return false;
    }
    return true;
  }

 private:
  MatrixXf matrix(const std::string& name) {
    const int rows = in_.readInt((name + " rows").c_str());
    const int cols = in_.readInt((name + " cols").c_str());
    return in_.readMatrix(name.c_str(), rows, cols);
  }

  MatrixXf vector(const std::string& name) {
    const int n = in_.readInt((name + " length").c_str());
    return in_.readMatrix(name.c_str(), 1, n);
  }

  // Settles the widths the tensor sets, then compares its shape with the
  // one the network needs.
  bool fits(const TensorSpec& t, const MatrixXf& tensor) {
    const std::string name = t.name;
    const Eigen::Index rows = tensor.rows(), cols = tensor.cols();
    if (t.rows == Dim::kGraphemeRows && rows < kGraphemeCount)
      return in_.check(false, name + " has " + std::to_string(rows) +
                                  " rows, needs at least 29 (one per grapheme id)");
    if (t.rows == Dim::kPhonemeRows && rows < kPhonemeCount)
      return in_.check(false, name + " has " + std::to_string(rows) +
                                  " rows, needs at least 74 (one per phoneme id)");
    if (t.rows == Dim::kSetsGatesH && rows % 3 != 0)
      return in_.check(
          false, name + " has " + std::to_string(rows) + " rows, not 3H for a hidden width H");
    settle(t.rows, rows);
    settle(t.cols, cols);
    const Eigen::Index want_rows = size(t.rows, rows), want_cols = size(t.cols, cols);
    return in_.check(rows == want_rows && cols == want_cols,
                     name + " is " + dims(rows, cols) + ", expected " + t.expected + " = " +
                         dims(want_rows, want_cols));
  }

  void settle(Dim dim, Eigen::Index stored) {
    if (dim == Dim::kSetsE) e_ = stored;
    if (dim == Dim::kSetsGatesH) h_ = stored / 3;
    if (dim == Dim::kSetsD) d_ = stored;
  }

  // The size a dimension must have; dimensions with a free size (the
  // embeddings' rows, past their minimum) keep the stored one.
  Eigen::Index size(Dim dim, Eigen::Index stored) const {
    switch (dim) {
      case Dim::kOne:
        return 1;
      case Dim::kClasses:
        return kPhonemeCount;
      case Dim::kE:
      case Dim::kSetsE:
        return e_;
      case Dim::kGates:
      case Dim::kSetsGatesH:
        return 3 * h_;
      case Dim::kH:
        return h_;
      case Dim::kD:
      case Dim::kSetsD:
        return d_;
      case Dim::kGraphemeRows:
      case Dim::kPhonemeRows:
        return stored;
    }
    return stored;
  }

  static std::string dims(Eigen::Index rows, Eigen::Index cols) {
    return std::to_string(rows) + " x " + std::to_string(cols);
  }

  ModelReader& in_;
  Eigen::Index e_ = 0, h_ = 0, d_ = 0;
};

bool readNetwork(ModelReader& in, EnglishText2IdModel& m) { return BlockReader(in).read(m); }

// Greedy choice: the lowest index wins among equal maxima.
int argmax(const MatrixXf& row) {
  int best = 0;
  for (int k = 1; k < row.cols(); ++k) {
    if (row(0, k) > row(0, best)) best = k;
  }
  return best;
}

// ASCII letters only: other bytes, UTF-8 sequences included, stay as they are.
std::string lowerAscii(const std::string& word) {
  std::string lower = word;
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// IPA of predicted phonemes: stress digits dropped, lowered, then mapped;
// a name without a mapping stands for itself.
std::wstring entryFromPhonemes(const std::vector<int>& ids, const EnglishText2IdModel& m) {
  std::wstring entry;
  for (int id : ids) {
    const auto name_it = m.phonemeNames.find(id);
    std::string name = name_it == m.phonemeNames.end() ? std::string() : name_it->second;
    deleteNumFromStr(name);
    name = lowerAscii(name);
    const auto ipa = m.arpabetToIpa.find(name);
    entry += ipa != m.arpabetToIpa.end() ? ipa->second : s2ws(name);
  }
  return entry;
}

}  // namespace

std::vector<int> predictPhonemes(const std::string& word, const EnglishText2IdModel& m) {
  std::vector<int> result;
  if (!m.networkReady) return result;
  // Encoder input: one embedding row per byte, then the end marker.
  const Eigen::Index n = static_cast<Eigen::Index>(word.size());
  MatrixXf x(n + 1, m.encEmbedding.cols());
  for (Eigen::Index i = 0; i < n; ++i) {
    const auto id = m.graphemeIds.find(std::string(1, word[i]));
    x.row(i) = m.encEmbedding.row(id == m.graphemeIds.end() ? kUnknownGrapheme : id->second);
  }
  x.row(n) = m.encEmbedding.row(kEndGrapheme);
  const MatrixXf h0 = MatrixXf::Zero(1, m.encWeightHh.cols());
  const MatrixXf states =
      gru(x, static_cast<int>(n + 1), m.encWeightIh, m.encWeightHh, m.encBiasIh, m.encBiasHh, h0);
  MatrixXf h = states.row(n);

  MatrixXf input = m.decEmbedding.row(kStartPhoneme);
  for (int step = 0; step < kMaxDecoderSteps; ++step) {
    h = gru_cell(input, h, m.decWeightIh, m.decWeightHh, m.decBiasIh, m.decBiasHh);
    const MatrixXf logits = h * m.fcWeight.transpose() + m.fcBias;  // 1 x 74
    const int k = argmax(logits);
    if (k == kEndPhoneme) break;
    result.push_back(k);
    input = m.decEmbedding.row(k);
  }
  return result;
}

EnglishText2Id::EnglishText2Id(ModelReader& in) : model_(new EnglishText2IdModel) {
  model_->symbolString = ipaSymbolString();
  // The block first: a refused model does not pay for the lexicon.
  model_->networkReady = readNetwork(in, *model_);
  if (model_->networkReady) buildLexicon(*model_);
  fillVocabularies(*model_);
}

EnglishText2Id::~EnglishText2Id() { delete model_; }

std::vector<int> EnglishText2Id::getIPAId(const std::string& text) const {
  const EnglishText2IdModel& m = *model_;
  std::vector<std::wstring> entries;
  for (const PROCESS_UNIT_t& unit : preProcess(replaceNum(text))) {
    if (unit.type != UnitType::kWord) {
      entries.push_back(s2ws(unit.text));
      continue;
    }
    const std::string word = lowerAscii(unit.text);
    const auto known = m.lexicon.find(word);
    if (known != m.lexicon.end()) {
      entries.push_back(known->second);
    } else if (word.size() > 3) {
      entries.push_back(entryFromPhonemes(predictPhonemes(word, m), m));
    } else {
      // Spelled byte by byte; the unsigned value, whatever char's signedness.
      for (unsigned char byte : word) entries.emplace_back(1, static_cast<wchar_t>(byte));
    }
  }

  std::vector<int> ids;
  for (const std::wstring& entry : entries) {
    for (wchar_t c : entry) {
      const size_t id = m.symbolString.find(c);
      if (id == std::wstring::npos) {
        ids.push_back(kSpace);
      } else {
        ids.push_back(kBlank);
        ids.push_back(static_cast<int>(id));
      }
    }
    ids.push_back(kBlank);
    ids.push_back(kSpace);
  }
  return ids;
}
