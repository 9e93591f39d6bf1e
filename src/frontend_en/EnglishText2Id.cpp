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
    "<pad>", "<unk>", "<s>", "</s>", "AA0", "AA1", "AA2", "AE0", "AE1", "AE2", "AH0", "AH1",
    "AH2",   "AO0",   "AO1", "AO2",  "AW0", "AW1", "AW2", "AY0", "AY1", "AY2", "B",   "CH",
    "D",     "DH",    "EH0", "EH1",  "EH2", "ER0", "ER1", "ER2", "EY0", "EY1", "EY2", "F",
    "G",     "HH",    "IH0", "IH1",  "IH2", "IY0", "IY1", "IY2", "JH",  "K",   "L",   "M",
    "N",     "NG",    "OW0", "OW1",  "OW2", "OY0", "OY1", "OY2", "P",   "R",   "S",   "SH",
    "T",     "TH",    "UH0", "UH1",  "UH2", "UW",  "UW0", "UW1", "UW2", "V",   "W",   "Y",
    "Z",     "ZH"};

struct ArpabetIpa {
  const char* arpabet;
  const wchar_t* ipa;
};

const ArpabetIpa kArpabetToIpa[24] = {
    {"aa", L"\u0251"},       {"ae", L"\u00E6"},       {"ah", L"\u0259"},
    {"ao", L"\u0254"},       {"aw", L"a\u028A"},      {"ay", L"a\u026A"},
    {"ch", L"\u02A7"},       {"dh", L"\u00F0"},       {"eh", L"\u025B"},
    {"er", L"\u0259r"},      {"ey", L"e\u026A"},      {"hh", L"h"},
    {"ih", L"\u026A"},       {"iy", L"i"},            {"jh", L"\u02A4"},
    {"ng", L"\u014B"},       {"ow", L"o\u028A"},      {"oy", L"\u0254\u026A"},
    {"sh", L"\u0283"},       {"th", L"\u03B8"},       {"uh", L"\u028A"},
    {"uw", L"u"},            {"y", L"j"},             {"zh", L"\u0292"}};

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

// Reads the English block's sizes and tensors, checking every shape against
// the network as it goes so the message names the first tensor that is wrong.
class BlockReader {
 public:
  explicit BlockReader(ModelReader& in) : in_(in) {}

  MatrixXf matrix(const std::string& name) {
    const int rows = size(name + " rows");
    const int cols = size(name + " cols");
    return in_.readMatrix(name.c_str(), rows, cols);
  }

  MatrixXf vector(const std::string& name) {
    const int n = size(name + " length");
    return in_.readMatrix(name.c_str(), 1, n);
  }

  bool shape(const std::string& name, const MatrixXf& m, Eigen::Index rows,
             Eigen::Index cols, const std::string& expected) {
    if (!in_.ok()) return false;
    return in_.check(m.rows() == rows && m.cols() == cols,
                     name + " is " + dims(m.rows(), m.cols()) + ", expected " + expected +
                         " = " + dims(rows, cols));
  }

  bool check(bool condition, const std::string& what) { return in_.check(condition, what); }
  bool ok() const { return in_.ok(); }

  static std::string dims(Eigen::Index rows, Eigen::Index cols) {
    return std::to_string(rows) + " x " + std::to_string(cols);
  }

 private:
  // A size float: a finite, non-negative integer (readInt refuses NaN and
  // negative values; a fraction is refused here rather than truncated).
  int size(const std::string& name) {
    if (in_.ok() && in_.remaining() > 0) {
      const float v = in_.data()[in_.cursor()];
      if (std::isfinite(v) && v != std::trunc(v)) {
        in_.fail(name + " is " + std::to_string(v) + ", not an integer");
      }
    }
    return in_.readInt(name.c_str());
  }

  ModelReader& in_;
};

bool readNetwork(ModelReader& in, EnglishText2IdModel& m) {
  BlockReader r(in);
  m.encEmbedding = r.matrix("encEmbedding");
  if (!r.check(m.encEmbedding.rows() >= kGraphemeCount,
               "encEmbedding has " + std::to_string(m.encEmbedding.rows()) +
                   " rows, needs at least 29 (one per grapheme id)")) {
    return false;
  }
  const Eigen::Index E = m.encEmbedding.cols();
  m.encWeightIh = r.matrix("encWeightIh");
  if (!r.check(m.encWeightIh.rows() % 3 == 0,
               "encWeightIh has " + std::to_string(m.encWeightIh.rows()) +
                   " rows, not 3H for a hidden width H")) {
    return false;
  }
  const Eigen::Index H = m.encWeightIh.rows() / 3;
  const std::string gates = "3H x ";
  if (!r.shape("encWeightIh", m.encWeightIh, 3 * H, E, gates + "E")) return false;
  m.encWeightHh = r.matrix("encWeightHh");
  if (!r.shape("encWeightHh", m.encWeightHh, 3 * H, H, gates + "H")) return false;
  m.encBiasIh = r.vector("encBiasIh");
  if (!r.shape("encBiasIh", m.encBiasIh, 1, 3 * H, "1 x 3H")) return false;
  m.encBiasHh = r.vector("encBiasHh");
  if (!r.shape("encBiasHh", m.encBiasHh, 1, 3 * H, "1 x 3H")) return false;

  m.decEmbedding = r.matrix("decEmbedding");
  if (!r.check(m.decEmbedding.rows() >= kPhonemeCount,
               "decEmbedding has " + std::to_string(m.decEmbedding.rows()) +
                   " rows, needs at least 74 (one per phoneme id)")) {
    return false;
  }
  const Eigen::Index D = m.decEmbedding.cols();
  m.decWeightIh = r.matrix("decWeightIh");
  if (!r.shape("decWeightIh", m.decWeightIh, 3 * H, D, gates + "D")) return false;
  m.decWeightHh = r.matrix("decWeightHh");
  if (!r.shape("decWeightHh", m.decWeightHh, 3 * H, H, gates + "H (the encoder's H)")) {
    return false;
  }
  m.decBiasIh = r.vector("decBiasIh");
  if (!r.shape("decBiasIh", m.decBiasIh, 1, 3 * H, "1 x 3H")) return false;
  m.decBiasHh = r.vector("decBiasHh");
  if (!r.shape("decBiasHh", m.decBiasHh, 1, 3 * H, "1 x 3H")) return false;

  m.fcWeight = r.matrix("fcWeight");
  if (!r.shape("fcWeight", m.fcWeight, kPhonemeCount, H, "74 x H")) return false;
  m.fcBias = r.vector("fcBias");
  if (!r.shape("fcBias", m.fcBias, 1, kPhonemeCount, "1 x 74")) return false;
  return r.ok();
}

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
  const MatrixXf states = gru(x, static_cast<int>(n + 1), m.encWeightIh, m.encWeightHh,
                              m.encBiasIh, m.encBiasHh, h0);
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
    if (unit.type != 1) {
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
