/*
 * Looks up toned pinyin for hanzi and checks that text and files are UTF-8. toPinyinFromUtf8 walks
 * a validated string one code point at a time with utf8::next and maps each unit through the
 * caller's digit map. It then asks toPinyinFromUnicode, which indexes the static table by offset
 * from U+4E00 and splits the entry with splitAtBlanks. File reading goes through readWholeFile,
 * bounded by a byte limit, before the UTF-8 check.
 */
#include "Hanz2Piny.h"

#include <fcntl.h>
#include <unistd.h>
#include <utf8.h>

#include <cctype>
#include <cerrno>

#include "utf16_unit.h"

namespace {

std::vector<std::string> splitAtBlanks(const std::string& entry) {
  std::vector<std::string> pieces;
  std::string::size_type start = 0;
  for (;;) {
    const std::string::size_type blank = entry.find(' ', start);
    // When no blank is left, blank is npos and substr takes the rest. An empty entry gives one
    // empty piece, and two blanks in a row give an empty piece between them.
    pieces.push_back(entry.substr(start, blank - start));
    if (blank == std::string::npos) return pieces;
    start = blank + 1;
  }
}

std::string withoutTone(const std::string& reading) {
  for (std::string::size_type i = 0; i < reading.size(); ++i) {
    if (std::isdigit(static_cast<unsigned char>(reading[i]))) {
      // "hang2" gives "hang", and "xing2,hang2" gives "xing".
      return reading.substr(0, i);
    }
  }
  return reading;
}

// False when the file cannot be opened, a read fails or the file holds more
// than max_bytes: a directory fails its first read (EISDIR), a read error
// mid-file would cut the text, and an endless file stops at the bound.
bool readWholeFile(const std::string& path, size_t max_bytes, std::string& bytes) {
  // O_CLOEXEC keeps the descriptor from passing into a program started with exec.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bytes.clear();
  char buffer[1 << 16];
  ssize_t got;
  while ((got = read(fd, buffer, sizeof(buffer))) != 0) {
    if (got > 0) {
      // bytes.size() never exceeds max_bytes, so the subtraction cannot wrap. A chunk that would
      // pass the bound leaves got positive, which makes the result false.
      if (static_cast<size_t>(got) > max_bytes - bytes.size()) break;
      bytes.append(buffer, static_cast<size_t>(got));
    } else if (errno != EINTR) {
      break;
    }
  }
  close(fd);
  // Only a loop ended by end of file gives true.
  return got == 0;
}

}  // namespace

Hanz2Piny::Hanz2Piny() {}

bool Hanz2Piny::isHanziUnicode(unsigned short unicode) const {
  return unicode >= begin_hanzi_unicode_ && unicode <= end_hanzi_unicode_;
}

bool Hanz2Piny::isUtf8(const std::string& s) const { return utf8::is_valid(s.begin(), s.end()); }

bool Hanz2Piny::isStartWithBom(const std::string& s) const {
  return s.size() >= 3 && s.compare(0, 3, "\xEF\xBB\xBF") == 0;
}

Hanz2Piny::ReadingList Hanz2Piny::toPinyinFromUnicode(unsigned short unicode,
                                                      bool with_tone) const {
  if (!isHanziUnicode(unicode)) return ReadingList();
  // The index is the offset from the range start: U+4E2D reads entry 0x12D.
  ReadingList pieces = splitAtBlanks(pinyin_list_with_tone_[unicode - begin_hanzi_unicode_]);
  if (!with_tone) {
    for (std::string& piece : pieces) piece = withoutTone(piece);
  }
  return pieces;
}

bool Hanz2Piny::readUtf8File(const std::string& file_path, std::string& bytes,
                             size_t max_bytes) const {
  return readWholeFile(file_path, max_bytes, bytes) && isUtf8(bytes);
}

bool Hanz2Piny::isUtf8File(const std::string& file_path) const {
  std::string bytes;
  return readUtf8File(file_path, bytes);
}

Hanz2Piny::PinyinList Hanz2Piny::toPinyinFromUtf8(
    const std::string& s, std::map<unsigned short, unsigned short> digit_map, bool with_tone,
    bool replace_unknown, const std::string& replace_unknown_with) const {
  if (!isUtf8(s)) {
    // It is built once and copied into each such result.
    static const CharacterEntry invalid_text(false, ReadingList());
    return PinyinList(1, invalid_text);
  }
  PinyinList pinyin_list;
  std::string::const_iterator it = s.begin();
  while (it != s.end()) {
    // This is kept so an unknown character can be given back as its own bytes, [character_begin,
    // it), after utf8::next has moved it.
    const std::string::const_iterator character_begin = it;
    unsigned short unit = firstUtf16Unit(utf8::next(it, s.end()));
    const auto digit = digit_map.find(unit);
    // The mapped unit is used only for the lookup. An unknown character's substitute bytes are
    // still the original ones.
    if (digit != digit_map.end()) unit = digit->second;
    ReadingList readings = toPinyinFromUnicode(unit, with_tone);
    if (!readings.empty()) {
      pinyin_list.emplace_back(true, std::move(readings));
    } else if (replace_unknown) {
      pinyin_list.emplace_back(false, ReadingList(1, replace_unknown_with));
    } else {
      pinyin_list.emplace_back(false, ReadingList(1, std::string(character_begin, it)));
    }
  }
  return pinyin_list;
}
