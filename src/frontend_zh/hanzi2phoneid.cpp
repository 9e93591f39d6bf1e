#include "hanzi2phoneid.h"

#include <utf8.h>

#include <algorithm>
#include <memory>

#include "Hanz2Piny.h"
#include "pinyinmap.h"
#include "utf16_unit.h"

namespace {

const char kNoReading[] = "-";
// Stands for each non-hanzi code point of a word in its dictionary key, so
// that a word's key length divided by 3 is its length in characters.
const char kNonHanziKey[] = "AAA";

// Pieces in front of each comma; a line without a comma, or starting with
// one, holds no readings.
std::vector<std::string> splitReadings(const std::string& line) {
  std::vector<std::string> readings;
  if (line.empty() || line[0] == ',') return readings;
  std::string::size_type start = 0;
  std::string::size_type comma;
  while ((comma = line.find(',', start)) != std::string::npos) {
    readings.push_back(line.substr(start, comma - start));
    start = comma + 1;
  }
  return readings;
}

void replaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (std::string::size_type at = s.find(from); at != std::string::npos;
       at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// First entry of a key: multimap::find may return any of them.
template <typename Map>
typename Map::const_iterator findFirst(const Map& map, const typename Map::key_type& key) {
  const auto it = map.lower_bound(key);
  if (it == map.end() || it->first != key) return map.end();
  return it;
}

}  // namespace

// A word of the segmenter's list: its dictionary key and the characters of
// the text it covers, [begin, end).
struct hanzi2phoneid::WordSpan {
  std::string key;
  int begin;
  int end;
};

hanzi2phoneid::hanzi2phoneid(std::istream& polyphone_words, std::istream& polyphone_readings)
    : pinyin2Phone(initPinyin2Phone()), numMap(initNumMap()), phoneIDMap(initPhoneIDMap()) {
  initMultiPhoneMap(polyphone_words, polyphone_readings);
}

hanzi2phoneid::~hanzi2phoneid() {}

void hanzi2phoneid::initMultiPhoneMap(std::istream& polyphone_words,
                                      std::istream& polyphone_readings) {
  std::string word;
  std::string readings;
  while (std::getline(polyphone_words, word)) {
    // A readings stream shorter than the word stream leaves words without
    // readings; they keep their default ones.
    if (!std::getline(polyphone_readings, readings)) readings.clear();
    // multimap::insert puts an equal key behind the earlier ones, so the
    // first line of a word stays the one found.
    multiPhoneMap.insert(std::make_pair(word, splitReadings(readings)));
  }
}

std::vector<std::string> hanzi2phoneid::searchForMultiPhone(const std::string& word) const {
  const auto it = findFirst(multiPhoneMap, word);
  if (it == multiPhoneMap.end()) return std::vector<std::string>();
  return it->second;
}

// Keys and character spans of the words. A word that does not decode makes
// the whole list unusable, as the segmenter's list of an undecodable text
// is: an empty result lets every character fall back as without words.
std::vector<hanzi2phoneid::WordSpan> hanzi2phoneid::wordSpans(
    const std::vector<std::string>& words) const {
  const Hanz2Piny hanzi;
  std::vector<WordSpan> spans;
  spans.reserve(words.size());
  int begin = 0;
  for (const std::string& word : words) {
    if (!hanzi.isUtf8(word)) return std::vector<WordSpan>();
    // A word of hanzi only keeps its bytes, as every hanzi takes three.
    std::string key;
    for (std::string::const_iterator it = word.begin(); it != word.end();) {
      const std::string::const_iterator character_begin = it;
      if (hanzi.isHanziUnicode(firstUtf16Unit(utf8::next(it, word.end())))) {
        key.append(character_begin, it);
      } else {
        key += kNonHanziKey;
      }
    }
    const int length = static_cast<int>(key.size() / 3);
    spans.push_back(WordSpan{key, begin, begin + length});
    begin += length;
  }
  return spans;
}

// Reading of a character of several readings at text position `position`:
// the dictionary's for its place in its word, else the default (the text in
// front of the first comma). Empty when the character has no word.
std::string hanzi2phoneid::chooseReading(const std::string& piece, int position,
                                         const std::vector<WordSpan>& spans) const {
  const auto word = std::upper_bound(spans.begin(), spans.end(), position,
                                     [](int j, const WordSpan& span) { return j < span.end; });
  // Empty words have begin == end and are skipped by the search.
  if (word == spans.end()) return std::string();
  const std::string default_reading = piece.substr(0, piece.find(','));
  const auto entry = findFirst(multiPhoneMap, word->key);
  if (entry == multiPhoneMap.end()) return default_reading;
  const std::vector<std::string>& readings = entry->second;
  const std::size_t place = static_cast<std::size_t>(position - word->begin);
  return place < readings.size() ? readings[place] : default_reading;
}

// Writes initial, toned final and "#0" of a reading such as "hang2".
// Unknown syllables, empty readings and ones without a syllable write
// nothing.
int* hanzi2phoneid::appendSyllable(const std::string& reading, int* out) const {
  if (reading.empty()) return out;
  const std::string syllable = reading.substr(0, reading.size() - 1);
  const auto entry = findFirst(pinyin2Phone, syllable);
  if (entry == pinyin2Phone.end() || entry->second.size() != 2) return out;
  *out++ = phoneId(entry->second[0]);
  *out++ = phoneId(entry->second[1] + reading.back());
  *out++ = phoneId("#0");
  return out;
}

int hanzi2phoneid::phoneId(const std::string& symbol) const {
  const auto it = phoneIDMap.find(symbol);
  return it == phoneIDMap.end() ? 0 : it->second;
}

int* hanzi2phoneid::convert(std::string text, int& count,
                            const std::vector<std::string>& words) const {
  const Hanz2Piny hanzi;
  if (hanzi.isStartWithBom(text)) text.erase(0, 3);
  const int sil = phoneId("sil");
  const int eos = phoneId("eos");

  // Invalid text would come back as one entry without readings; it is
  // spoken as an empty text.
  const bool valid = hanzi.isUtf8(text);
  const Hanz2Piny::PinyinList pinyin =
      valid ? hanzi.toPinyinFromUtf8(text, numMap, true, true, kNoReading)
            : Hanz2Piny::PinyinList();
  // Three ids per character at most, plus the framing.
  std::unique_ptr<int[]> ids(new int[3 * pinyin.size() + 3]);
  int* out = ids.get();
  *out++ = sil;

  const std::vector<WordSpan> spans = wordSpans(words);
  int position = 0;
  for (const Hanz2Piny::CharacterEntry& entry : pinyin) {
    const int j = position++;
    if (entry.second.empty()) continue;
    // The table writes u-umlaut both as "u:" and as "v".
    std::string piece = entry.second.front();
    replaceAll(piece, "u:", "v");
    if (piece == kNoReading) {
      *out++ = sil;
      *out++ = sil;
      continue;
    }
    const bool several = piece.find(',') != std::string::npos;
    out = appendSyllable(several ? chooseReading(piece, j, spans) : piece, out);
  }

  *out++ = sil;
  *out++ = eos;
  count = static_cast<int>(out - ids.get());
  return ids.release();
}
