#pragma once
#include <cstddef>

// Writes size bytes to path as tts_cli's output, following symbolic links.
// - A path with no file behind it gets a new file, removed again when the
//   write fails.
// - An existing regular file is written in place, so its name, links,
//   owner, mode and attributes stay. Room for the whole output is reserved
//   first (by fallocate, or by writing where the file system has none), and
//   a file size limit is checked: a full disk, a quota or the limit then
//   refuses the write before a byte of the old contents changes.
// - Anything else that exists (a device, a FIFO) is written in place.
// Nothing that was there before is ever removed. False when the bytes did
// not all arrive. The caller ignores SIGXFSZ, so that a file size limit
// fails a write with EFBIG rather than ending the process.
bool writeOutputFile(const char* path, const char* data, size_t size);
