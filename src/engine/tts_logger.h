#pragma once

enum TTS_LOG_CAT_t { TTS_LOG_CAT_DEFAULT = 0 };

// Writes the message to standard output as it is: no prefix, no newline.
void tts_log(TTS_LOG_CAT_t category, const char* message);
