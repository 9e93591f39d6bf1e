#pragma once

// Loads the whole model file into one malloc buffer; returns its size in
// bytes, or -1 with *out untouched.
int ttsLoadModel(const char* path, float** out);
// Releases every buffer the engine hands out (model array, samples).
void tts_free_data(void* data);
