#pragma once
#include <cstddef>

// Writes size bytes to path whole, or leaves whatever was at path as it was.
// - A new path is created and, when the write fails, removed again.
// - An existing regular file (also one reached through a symbolic link,
//   which stays) is replaced by renaming a finished copy over it, so a
//   failed write keeps its old contents. The copy takes the file's mode.
// - Anything else that exists (a device, a FIFO) is written in place and
//   never removed.
// False when the bytes did not all arrive; errno tells why.
bool writeOutputFile(const char* path, const char* data, size_t size);
