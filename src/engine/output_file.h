#pragma once
#include <cstddef>

// Writes size bytes to path as tts_cli's output, following symbolic links.
// - A path with no file behind it gets a new file, removed again when the
//   write fails.
// - An existing regular file is replaced by renaming a finished copy with
//   its owner and mode over it, so a failed write keeps its old contents.
//   Where a copy cannot stand for it (it has other hard links, the copy
//   cannot take its owner, the directory is not writable, it is a mount
//   point), it is written in place, and a failed write loses the old
//   contents there, as truncating and writing always did.
// - Anything else that exists (a device, a FIFO) is written in place and
//   never removed.
// False when the bytes did not all arrive.
bool writeOutputFile(const char* path, const char* data, size_t size);
