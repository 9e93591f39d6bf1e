#ifndef TTS_FRONTEND_ZH_PINYINMAP_H
#define TTS_FRONTEND_ZH_PINYINMAP_H

#include <map>
#include <string>
#include <vector>

// Phone symbol ("sil", "zh", "iii4", ...) to the acoustic model's input id.
std::map<std::string, int> initPhoneIDMap();

// ASCII digit to the UTF-16 unit of the numeral it is read as ('1' -> 一).
std::map<unsigned short, unsigned short> initNumMap();

// Toneless pinyin syllable (u-umlaut written "v") to {initial, final};
// "^" is the initial of a syllable without one. "ai" is entered twice, so
// callers take the first entry of a key.
std::multimap<std::string, std::vector<std::string>> initPinyin2Phone();

#endif
