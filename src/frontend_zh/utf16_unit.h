#ifndef TTS_FRONTEND_ZH_UTF16_UNIT_H
#define TTS_FRONTEND_ZH_UTF16_UNIT_H

#include <cstdint>

// First UTF-16 unit of a code point: itself, or its high surrogate. The
// hanzi table is indexed by UTF-16 units.
inline unsigned short firstUtf16Unit(uint32_t code_point) {
  if (code_point <= 0xFFFF) return static_cast<unsigned short>(code_point);
  return static_cast<unsigned short>(0xD800 + ((code_point - 0x10000) >> 10));
}

#endif
