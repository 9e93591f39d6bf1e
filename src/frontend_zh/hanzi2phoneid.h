#ifndef TTS_FRONTEND_ZH_HANZI2PHONEID_H
#define TTS_FRONTEND_ZH_HANZI2PHONEID_H

#include <istream>
#include <map>
#include <string>
#include <vector>

// Chinese text and its segmenter word list to the acoustic model's phone
// ids. Characters of several readings take the reading the polyphone
// dictionary gives for their place in their word, else their default one.
class hanzi2phoneid {
 public:
  // Reads the polyphone dictionary from two line-aligned streams (word per
  // line; its readings, each followed by a comma). Reads front to back only
  // and keeps no reference to the streams.
  hanzi2phoneid(std::istream& polyphone_words, std::istream& polyphone_readings);
  ~hanzi2phoneid();

  void initMultiPhoneMap(std::istream& polyphone_words, std::istream& polyphone_readings);

  // A copy of the readings of the word's first dictionary line, or empty.
  std::vector<std::string> searchForMultiPhone(const std::string& word) const;

  // Returns a new[] array of count ids: "sil", three ids per spoken
  // syllable, two "sil" per other character, then "sil", "eos". The caller
  // releases it with delete[]. words must be the segmenter's cut of text.
  int* convert(std::string text, int& count, const std::vector<std::string>& words) const;

 private:
  struct WordSpan;

  std::vector<WordSpan> wordSpans(const std::vector<std::string>& words) const;
  std::string chooseReading(const std::string& piece, int position,
                            const std::vector<WordSpan>& spans) const;
  int* appendSyllable(const std::string& reading, int* out) const;
  int phoneId(const std::string& symbol) const;

  std::multimap<std::string, std::vector<std::string>> pinyin2Phone;
  std::map<unsigned short, unsigned short> numMap;
  std::map<std::string, int> phoneIDMap;
  std::multimap<std::string, std::vector<std::string>> multiPhoneMap;
};

#endif
