#pragma once
// English front end: text to ids of the acoustic model's 178-symbol table,
// through the built-in lexicon, the GRU grapheme-to-phoneme network for longer
// unknown words, and spelling for short ones.
#include <string>
#include <unordered_map>
#include <vector>

#include "ModelReader.h"
#include "matrix.h"

// Everything the front end reads; fixed after construction.
struct EnglishText2IdModel {
  std::wstring symbolString;                                   // 178 symbols, id order
  std::unordered_map<std::string, std::wstring> lexicon;       // word -> IPA
  std::unordered_map<std::string, int> graphemeIds;            // 29 network inputs
  std::unordered_map<int, std::string> phonemeNames;           // 74 network outputs
  std::unordered_map<std::string, std::wstring> arpabetToIpa;  // 24 phonemes

  // The network; H is the hidden width shared by encoder and decoder.
  MatrixXf encEmbedding;  // G x E, G >= 29
  MatrixXf encWeightIh;   // 3H x E
  MatrixXf encWeightHh;   // 3H x H
  MatrixXf encBiasIh;     // 1 x 3H
  MatrixXf encBiasHh;     // 1 x 3H
  MatrixXf decEmbedding;  // P x D, P >= 74
  MatrixXf decWeightIh;   // 3H x D
  MatrixXf decWeightHh;   // 3H x H
  MatrixXf decBiasIh;     // 1 x 3H
  MatrixXf decBiasHh;     // 1 x 3H
  MatrixXf fcWeight;      // 74 x H
  MatrixXf fcBias;        // 1 x 74

  // False when the stored shapes did not fit; the network is then never run.
  bool networkReady = false;
};

// Phoneme ids predicted for a lower-case word: greedy decoding until the end
// symbol (never part of the result) or 20 ids. Empty unless networkReady.
std::vector<int> predictPhonemes(const std::string& word, const EnglishText2IdModel& model);

class EnglishText2Id {
 public:
  // Reads the English block at the reader's cursor and leaves the cursor
  // after it. A malformed block fails the reader with a message naming what
  // is wrong; the object is then unusable and the caller discards it.
  explicit EnglishText2Id(ModelReader& in);
  ~EnglishText2Id();
  EnglishText2Id(const EnglishText2Id&) = delete;
  EnglishText2Id& operator=(const EnglishText2Id&) = delete;

  // Symbol ids of the text: every id preceded by the blank 0, every word,
  // punctuation character and spelled letter closed by 0, 16. Refuses no text.
  std::vector<int> getIPAId(const std::string& text) const;

 private:
  EnglishText2IdModel* model_;
};
