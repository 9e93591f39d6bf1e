/*
 * Builds the three lookup tables the Chinese front end converts pinyin with: phone symbol to model
 * id, ASCII digit to numeral character, and toneless syllable to its initial and final. Each
 * builder walks a constant table in the anonymous namespace and returns a fresh map by value, so
 * the builders share no state and need no call order. Only the phone ids depend on table order,
 * because one counter numbers the special symbols, then the initials, then each final with its
 * tones.
 */
#include "pinyinmap.h"

#include <string>

namespace {

// Numbered first, from 0 in listed order: "sil" takes 0, "eos" takes 1, and "^", the initial
// written for syllables that have none, takes 7. Adding a symbol here moves every initial and
// final id up by one.
const char* const kSpecialSymbols[] = {"sil", "eos", "sp", "#0", "#1", "#2", "#3", "^"};

// The 21 initials take ids 8 through 28 in listed order, "b" 8 and "zh" 28, which is why the first
// final id is 29.
const char* const kInitials[] = {"b", "c", "ch", "d", "f", "g",  "h", "j", "k", "l", "m",
                                 "n", "p", "q",  "r", "s", "sh", "t", "x", "z", "zh"};

// Their order fixes the ids: final k with tone t is 29 + 5k + t - 1.
const char* const kFinals[] = {
    "a",    "ai",  "an",  "ang",  "ao",  "e",   "ei",   "en",   "eng", "er",  "i",   "ia", "ian",
    "iang", "iao", "ie",  "ii",   "iii", "in",  "ing",  "iong", "iou", "o",   "ong", "ou", "u",
    "ua",   "uai", "uan", "uang", "uei", "uen", "ueng", "uo",   "v",   "van", "ve",  "vn"};

// Each final receives this many consecutive ids, tones 1 to 5 in order, so the 38 finals fill ids
// 29 through 218. Changing it changes the stride of 5 in the formula above and with it every final
// id.
const int kTones = 5;

// One row of the syllable table: the toneless spelling, its initial (or "^"), and the final it is
// spoken with. The fields point at string literals, which live for the whole program;
// initPinyin2Phone copies them into std::string.
struct SyllableEntry {
  const char* syllable;
  const char* initial;
  const char* final_;
};

// Irregular spellings (zi, shi, gui, dun, liu, ju, yu, wu, ng, ...) map to
// the final they are spoken with. "ai" is entered twice on purpose: lookups
// take the first entry of a key.
const SyllableEntry kSyllables[] = {
    {"a", "^", "a"},        {"ai", "^", "ai"},        {"ai", "^", "ai"},
    {"an", "^", "an"},      {"ang", "^", "ang"},      {"ao", "^", "ao"},
    {"ba", "b", "a"},       {"bai", "b", "ai"},       {"ban", "b", "an"},
    {"bang", "b", "ang"},   {"bao", "b", "ao"},       {"be", "b", "e"},
    {"bei", "b", "ei"},     {"ben", "b", "en"},       {"beng", "b", "eng"},
    {"bi", "b", "i"},       {"bian", "b", "ian"},     {"biao", "b", "iao"},
    {"bie", "b", "ie"},     {"bin", "b", "in"},       {"bing", "b", "ing"},
    {"bo", "b", "o"},       {"bu", "b", "u"},         {"ca", "c", "a"},
    {"cai", "c", "ai"},     {"can", "c", "an"},       {"cang", "c", "ang"},
    {"cao", "c", "ao"},     {"ce", "c", "e"},         {"cen", "c", "en"},
    {"ceng", "c", "eng"},   {"cha", "ch", "a"},       {"chai", "ch", "ai"},
    {"chan", "ch", "an"},   {"chang", "ch", "ang"},   {"chao", "ch", "ao"},
    {"che", "ch", "e"},     {"chen", "ch", "en"},     {"cheng", "ch", "eng"},
    {"chi", "ch", "iii"},   {"chong", "ch", "ong"},   {"chou", "ch", "ou"},
    {"chu", "ch", "u"},     {"chua", "ch", "ua"},     {"chuai", "ch", "uai"},
    {"chuan", "ch", "uan"}, {"chuang", "ch", "uang"}, {"chui", "ch", "uei"},
    {"chun", "ch", "uen"},  {"chuo", "ch", "uo"},     {"ci", "c", "ii"},
    {"cong", "c", "ong"},   {"cou", "c", "ou"},       {"cu", "c", "u"},
    {"cuan", "c", "uan"},   {"cui", "c", "uei"},      {"cun", "c", "uen"},
    {"cuo", "c", "uo"},     {"da", "d", "a"},         {"dai", "d", "ai"},
    {"dan", "d", "an"},     {"dang", "d", "ang"},     {"dao", "d", "ao"},
    {"de", "d", "e"},       {"dei", "d", "ei"},       {"den", "d", "en"},
    {"deng", "d", "eng"},   {"di", "d", "i"},         {"dia", "d", "ia"},
    {"dian", "d", "ian"},   {"diao", "d", "iao"},     {"die", "d", "ie"},
    {"ding", "d", "ing"},   {"diu", "d", "iou"},      {"dong", "d", "ong"},
    {"dou", "d", "ou"},     {"du", "d", "u"},         {"duan", "d", "uan"},
    {"dui", "d", "uei"},    {"dun", "d", "uen"},      {"duo", "d", "uo"},
    {"e", "^", "e"},        {"ei", "^", "ei"},        {"en", "^", "en"},
    {"eng", "^", "eng"},    {"er", "^", "er"},        {"fa", "f", "a"},
    {"fan", "f", "an"},     {"fang", "f", "ang"},     {"fei", "f", "ei"},
    {"fen", "f", "en"},     {"feng", "f", "eng"},     {"fo", "f", "o"},
    {"fou", "f", "ou"},     {"fu", "f", "u"},         {"ga", "g", "a"},
    {"gai", "g", "ai"},     {"gan", "g", "an"},       {"gang", "g", "ang"},
    {"gao", "g", "ao"},     {"ge", "g", "e"},         {"gei", "g", "ei"},
    {"gen", "g", "en"},     {"geng", "g", "eng"},     {"gong", "g", "ong"},
    {"gou", "g", "ou"},     {"gu", "g", "u"},         {"gua", "g", "ua"},
    {"guai", "g", "uai"},   {"guan", "g", "uan"},     {"guang", "g", "uang"},
    {"gui", "g", "uei"},    {"gun", "g", "uen"},      {"guo", "g", "uo"},
    {"ha", "h", "a"},       {"hai", "h", "ai"},       {"han", "h", "an"},
    {"hang", "h", "ang"},   {"hao", "h", "ao"},       {"he", "h", "e"},
    {"hei", "h", "ei"},     {"hen", "h", "en"},       {"heng", "h", "eng"},
    {"hong", "h", "ong"},   {"hou", "h", "ou"},       {"hu", "h", "u"},
    {"hua", "h", "ua"},     {"huai", "h", "uai"},     {"huan", "h", "uan"},
    {"huang", "h", "uang"}, {"hui", "h", "uei"},      {"hun", "h", "uen"},
    {"huo", "h", "uo"},     {"ji", "j", "i"},         {"jia", "j", "ia"},
    {"jian", "j", "ian"},   {"jiang", "j", "iang"},   {"jiao", "j", "iao"},
    {"jie", "j", "ie"},     {"jin", "j", "in"},       {"jing", "j", "ing"},
    {"jiong", "j", "iong"}, {"jiu", "j", "iou"},      {"ju", "j", "v"},
    {"juan", "j", "van"},   {"jue", "j", "ve"},       {"jun", "j", "vn"},
    {"ka", "k", "a"},       {"kai", "k", "ai"},       {"kan", "k", "an"},
    {"kang", "k", "ang"},   {"kao", "k", "ao"},       {"ke", "k", "e"},
    {"kei", "k", "ei"},     {"ken", "k", "en"},       {"keng", "k", "eng"},
    {"kong", "k", "ong"},   {"kou", "k", "ou"},       {"ku", "k", "u"},
    {"kua", "k", "ua"},     {"kuai", "k", "uai"},     {"kuan", "k", "uan"},
    {"kuang", "k", "uang"}, {"kui", "k", "uei"},      {"kun", "k", "uen"},
    {"kuo", "k", "uo"},     {"la", "l", "a"},         {"lai", "l", "ai"},
    {"lan", "l", "an"},     {"lang", "l", "ang"},     {"lao", "l", "ao"},
    {"le", "l", "e"},       {"lei", "l", "ei"},       {"leng", "l", "eng"},
    {"li", "l", "i"},       {"lia", "l", "ia"},       {"lian", "l", "ian"},
    {"liang", "l", "iang"}, {"liao", "l", "iao"},     {"lie", "l", "ie"},
    {"lin", "l", "in"},     {"ling", "l", "ing"},     {"liu", "l", "iou"},
    {"lo", "l", "o"},       {"long", "l", "ong"},     {"lou", "l", "ou"},
    {"lu", "l", "u"},       {"lv", "l", "v"},         {"luan", "l", "uan"},
    {"lve", "l", "ve"},     {"lue", "l", "ve"},       {"lun", "l", "uen"},
    {"luo", "l", "uo"},     {"ma", "m", "a"},         {"mai", "m", "ai"},
    {"man", "m", "an"},     {"mang", "m", "ang"},     {"mao", "m", "ao"},
    {"me", "m", "e"},       {"mei", "m", "ei"},       {"men", "m", "en"},
    {"meng", "m", "eng"},   {"mi", "m", "i"},         {"mian", "m", "ian"},
    {"miao", "m", "iao"},   {"mie", "m", "ie"},       {"min", "m", "in"},
    {"ming", "m", "ing"},   {"miu", "m", "iou"},      {"mo", "m", "o"},
    {"mou", "m", "ou"},     {"mu", "m", "u"},         {"na", "n", "a"},
    {"nai", "n", "ai"},     {"nan", "n", "an"},       {"nang", "n", "ang"},
    {"nao", "n", "ao"},     {"ne", "n", "e"},         {"nei", "n", "ei"},
    {"nen", "n", "en"},     {"neng", "n", "eng"},     {"ng", "^", "en"},
    {"ni", "n", "i"},       {"nia", "n", "ia"},       {"nian", "n", "ian"},
    {"niang", "n", "iang"}, {"niao", "n", "iao"},     {"nie", "n", "ie"},
    {"nin", "n", "in"},     {"ning", "n", "ing"},     {"niu", "n", "iou"},
    {"nong", "n", "ong"},   {"nou", "n", "ou"},       {"nu", "n", "u"},
    {"nv", "n", "v"},       {"nuan", "n", "uan"},     {"nve", "n", "ve"},
    {"nue", "n", "ve"},     {"nuo", "n", "uo"},       {"o", "^", "o"},
    {"ou", "^", "ou"},      {"pa", "p", "a"},         {"pai", "p", "ai"},
    {"pan", "p", "an"},     {"pang", "p", "ang"},     {"pao", "p", "ao"},
    {"pe", "p", "e"},       {"pei", "p", "ei"},       {"pen", "p", "en"},
    {"peng", "p", "eng"},   {"pi", "p", "i"},         {"pian", "p", "ian"},
    {"piao", "p", "iao"},   {"pie", "p", "ie"},       {"pin", "p", "in"},
    {"ping", "p", "ing"},   {"po", "p", "o"},         {"pou", "p", "ou"},
    {"pu", "p", "u"},       {"qi", "q", "i"},         {"qia", "q", "ia"},
    {"qian", "q", "ian"},   {"qiang", "q", "iang"},   {"qiao", "q", "iao"},
    {"qie", "q", "ie"},     {"qin", "q", "in"},       {"qing", "q", "ing"},
    {"qiong", "q", "iong"}, {"qiu", "q", "iou"},      {"qu", "q", "v"},
    {"quan", "q", "van"},   {"que", "q", "ve"},       {"qun", "q", "vn"},
    {"ran", "r", "an"},     {"rang", "r", "ang"},     {"rao", "r", "ao"},
    {"re", "r", "e"},       {"ren", "r", "en"},       {"reng", "r", "eng"},
    {"ri", "r", "iii"},     {"rong", "r", "ong"},     {"rou", "r", "ou"},
    {"ru", "r", "u"},       {"rua", "r", "ua"},       {"ruan", "r", "uan"},
    {"rui", "r", "uei"},    {"run", "r", "uen"},      {"ruo", "r", "uo"},
    {"sa", "s", "a"},       {"sai", "s", "ai"},       {"san", "s", "an"},
    {"sang", "s", "ang"},   {"sao", "s", "ao"},       {"se", "s", "e"},
    {"sen", "s", "en"},     {"seng", "s", "eng"},     {"sha", "sh", "a"},
    {"shai", "sh", "ai"},   {"shan", "sh", "an"},     {"shang", "sh", "ang"},
    {"shao", "sh", "ao"},   {"she", "sh", "e"},       {"shei", "sh", "ei"},
    {"shen", "sh", "en"},   {"sheng", "sh", "eng"},   {"shi", "sh", "iii"},
    {"shou", "sh", "ou"},   {"shu", "sh", "u"},       {"shua", "sh", "ua"},
    {"shuai", "sh", "uai"}, {"shuan", "sh", "uan"},   {"shuang", "sh", "uang"},
    {"shui", "sh", "uei"},  {"shun", "sh", "uen"},    {"shuo", "sh", "uo"},
    {"si", "s", "ii"},      {"song", "s", "ong"},     {"sou", "s", "ou"},
    {"su", "s", "u"},       {"suan", "s", "uan"},     {"sui", "s", "uei"},
    {"sun", "s", "uen"},    {"suo", "s", "uo"},       {"ta", "t", "a"},
    {"tai", "t", "ai"},     {"tan", "t", "an"},       {"tang", "t", "ang"},
    {"tao", "t", "ao"},     {"te", "t", "e"},         {"tei", "t", "ei"},
    {"teng", "t", "eng"},   {"ti", "t", "i"},         {"tian", "t", "ian"},
    {"tiao", "t", "iao"},   {"tie", "t", "ie"},       {"ting", "t", "ing"},
    {"tong", "t", "ong"},   {"tou", "t", "ou"},       {"tu", "t", "u"},
    {"tuan", "t", "uan"},   {"tui", "t", "uei"},      {"tun", "t", "uen"},
    {"tuo", "t", "uo"},     {"wa", "^", "ua"},        {"wai", "^", "uai"},
    {"wan", "^", "uan"},    {"wang", "^", "uang"},    {"wei", "^", "uei"},
    {"wen", "^", "uen"},    {"weng", "^", "ueng"},    {"wo", "^", "uo"},
    {"wu", "^", "u"},       {"xi", "x", "i"},         {"xia", "x", "ia"},
    {"xian", "x", "ian"},   {"xiang", "x", "iang"},   {"xiao", "x", "iao"},
    {"xie", "x", "ie"},     {"xin", "x", "in"},       {"xing", "x", "ing"},
    {"xiong", "x", "iong"}, {"xiu", "x", "iou"},      {"xu", "x", "v"},
    {"xuan", "x", "van"},   {"xue", "x", "ve"},       {"xun", "x", "vn"},
    {"ya", "^", "ia"},      {"yan", "^", "ian"},      {"yang", "^", "iang"},
    {"yao", "^", "iao"},    {"ye", "^", "ie"},        {"yi", "^", "i"},
    {"yin", "^", "in"},     {"ying", "^", "ing"},     {"yo", "^", "iou"},
    {"yong", "^", "iong"},  {"you", "^", "iou"},      {"yu", "^", "v"},
    {"yuan", "^", "van"},   {"yue", "^", "ve"},       {"yun", "^", "vn"},
    {"za", "z", "a"},       {"zai", "z", "ai"},       {"zan", "z", "an"},
    {"zang", "z", "ang"},   {"zao", "z", "ao"},       {"ze", "z", "e"},
    {"zei", "z", "ei"},     {"zen", "z", "en"},       {"zeng", "z", "eng"},
    {"zha", "zh", "a"},     {"zhai", "zh", "ai"},     {"zhan", "zh", "an"},
    {"zhang", "zh", "ang"}, {"zhao", "zh", "ao"},     {"zhe", "zh", "e"},
    {"zhei", "zh", "ei"},   {"zhen", "zh", "en"},     {"zheng", "zh", "eng"},
    {"zhi", "zh", "iii"},   {"zhong", "zh", "ong"},   {"zhou", "zh", "ou"},
    {"zhu", "zh", "u"},     {"zhua", "zh", "ua"},     {"zhuai", "zh", "uai"},
    {"zhuan", "zh", "uan"}, {"zhuang", "zh", "uang"}, {"zhui", "zh", "uei"},
    {"zhun", "zh", "uen"},  {"zhuo", "zh", "uo"},     {"zi", "z", "ii"},
    {"zong", "z", "ong"},   {"zou", "z", "ou"},       {"zu", "z", "u"},
    {"zuan", "z", "uan"},   {"zui", "z", "uei"},      {"zun", "z", "uen"},
    {"zuo", "z", "uo"},
};

// 零 一 二 三 四 五 六 七 八 九, indexed by digit.
const unsigned short kNumerals[] = {0x96F6, 0x4E00, 0x4E8C, 0x4E09, 0x56DB,
                                    0x4E94, 0x516D, 0x4E03, 0x516B, 0x4E5D};

}  // namespace

// An id is a symbol's position in the order specials, initials, then finals with tones, counted by
// one running counter. Worked example: "iii" is final 17, so "iii4" gets 29 + 5*17 + 3 = 117; the
// last key, "vn5", gets 218, giving 219 entries.
std::map<std::string, int> initPhoneIDMap() {
  std::map<std::string, int> ids;
  int next = 0;
  // emplace leaves an existing key untouched while next++ still runs, so a repeated symbol would
  // keep its first id and leave a gap in the numbering. The tables hold distinct symbols, and a
  // final key cannot collide with an initial because it ends in a tone digit.
  for (const char* symbol : kSpecialSymbols) ids.emplace(symbol, next++);
  for (const char* initial : kInitials) ids.emplace(initial, next++);
  for (const char* final_ : kFinals) {
    for (int tone = 1; tone <= kTones; ++tone) {
      // The key is the final followed by its tone digit, and the tones of one final sit next to
      // each other: "uan" is final 28, so "uan1" is 29 + 5*28 = 169 and "uan3" is 171.
      ids.emplace(std::string(final_) + std::to_string(tone), next++);
    }
  }
  return ids;
}

// Maps the ten ASCII digits to the UTF-16 units listed in kNumerals, for example '7' to
// kNumerals[7]. Only '0' through '9' are keys, so a lookup of any other unit finds nothing.
std::map<unsigned short, unsigned short> initNumMap() {
  std::map<unsigned short, unsigned short> numerals;
  for (unsigned short digit = 0; digit < 10; ++digit) {
    // '0' + digit is the character code 48 through 57, kept as unsigned short, the same type as
    // the UTF-16 values it maps to.
    numerals.emplace(static_cast<unsigned short>('0' + digit), kNumerals[digit]);
  }
  return numerals;
}

// Builds the syllable map row by row from kSyllables. Each value is a two-element vector, element
// 0 the initial and element 1 the final. Keys carry no tone digit. Different spellings may share a
// pair: "lue" and "lve" both give {"l", "ve"}, and "nue" and "nve" both give {"n", "ve"}.
std::multimap<std::string, std::vector<std::string>> initPinyin2Phone() {
  std::multimap<std::string, std::vector<std::string>> syllables;
  for (const SyllableEntry& entry : kSyllables) {
    // A multimap keeps both "ai" rows, the second placed after the first. Both rows hold {"^",
    // "ai"}, so whichever one a lookup returns yields the same pair, while count("ai") is 2 rather
    // than 1.
    syllables.emplace(entry.syllable, std::vector<std::string>{entry.initial, entry.final_});
  }
  return syllables;
}
