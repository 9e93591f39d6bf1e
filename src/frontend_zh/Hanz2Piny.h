#ifndef TTS_FRONTEND_ZH_HANZ2PINY_H
#define TTS_FRONTEND_ZH_HANZ2PINY_H

#include <cstddef>
#include <limits>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Toned pinyin readings of the hanzi U+4E00..U+9FA5 and the UTF-8 checks the
// command line needs. Stateless: the table is static data.
class Hanz2Piny {
 public:
  // Readings of one character or one substitute string.
  typedef std::vector<std::string> ReadingList;
  // true with the table's readings, or false with a substitute.
  typedef std::pair<bool, ReadingList> CharacterEntry;
  // One entry per code point of a text.
  typedef std::vector<CharacterEntry> PinyinList;

  Hanz2Piny();

  bool isHanziUnicode(unsigned short unicode) const;
  bool isUtf8(const std::string& s) const;
  bool isStartWithBom(const std::string& s) const;

  // Table entry of the unit split at blanks ("xing2,hang2" stays one piece,
  // "shi2 ke4" gives two); empty outside the hanzi range. Without tones
  // every piece is cut before its first digit.
  ReadingList toPinyinFromUnicode(unsigned short unicode, bool with_tone) const;

  // Reads the file to its end once into bytes: a pipe or a FIFO gives its
  // bytes only once. True when it could be read as a file (a directory
  // cannot), holds at most max_bytes and every byte, whitespace too, is
  // valid UTF-8. Reading stops at the first byte past max_bytes, so an
  // endless file is refused; running out of memory below the bound throws
  // std::bad_alloc.
  bool readUtf8File(const std::string& file_path, std::string& bytes,
                    size_t max_bytes = std::numeric_limits<size_t>::max()) const;
  // readUtf8File without keeping the bytes.
  bool isUtf8File(const std::string& file_path) const;

  // Readings of every code point of the text, after mapping units through
  // digit_map. Characters without readings get replace_unknown_with (or
  // their own bytes when replace_unknown is false). Text that is not valid
  // UTF-8 gives one entry flagged false with no readings.
  PinyinList toPinyinFromUtf8(const std::string& s,
                              std::map<unsigned short, unsigned short> digit_map, bool with_tone,
                              bool replace_unknown, const std::string& replace_unknown_with) const;

  static const unsigned short begin_hanzi_unicode_ = 0x4E00;
  static const unsigned short end_hanzi_unicode_ = 0x9FA5;

 private:
  static const char* const pinyin_list_with_tone_[end_hanzi_unicode_ - begin_hanzi_unicode_ + 1];
};

#endif
