// The cache file of one text: rows of float32 samples, all numbers
// little-endian, no header, no padding:
//   u64 row_count N | N x u64 sample_count | the samples of every row, in order
// Written by the synthesis command, read by the node before each playback.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tts {

using AudioRows = std::vector<std::vector<float>>;

enum class CacheFileStatus {
  ok,
  cannot_open,         // missing, unreadable, not a regular file, or a name with a NUL byte
  too_short,           // fewer than the 8 bytes of the row count
  counts_exceed_file,  // the counts announce more data than the file holds
  read_failed,         // the file shrank or failed while being read
};

struct CacheFileContents {
  CacheFileStatus status = CacheFileStatus::cannot_open;
  uint64_t row_count = 0;  // valid from too_short on: the count as stored
  AudioRows rows;          // empty unless status is ok
};

// Reads a cache file. Every count is checked against the file size before
// anything is allocated, in 64 bits without overflow.
CacheFileContents readCacheFile(const std::string& file_name);

// True when the text has ".." as a whole path component, which would name a
// file outside the cache directory.
bool hasParentDirectoryComponent(const std::string& text);

// True when the text's last path component is empty (an empty text, or one
// ending in "/"): it names a directory, never a cache file.
bool hasEmptyLastComponent(const std::string& text);

// Why the text can name no cache file of its own under a directory whose file
// system allows names of `name_max` bytes, or "" when it can: a path
// component that is empty or "." would share the file of another text ("3//4"
// and "./3/4" name the file of "3/4"), and a component over the limit can
// never be created.
std::string cacheNameProblem(const std::string& text, long name_max);

// The same, and what the cache directory and its file system allow now: a
// path that does not fit the file system's path limit (with the writer's
// temporary name beside the file), a leading part of the text that is the
// cache file of another text ("3" for "3/4"), or a text that is a directory
// of other texts' files ("3" after "3/4"). A text with ".." as a path
// component (it would leave the cache directory) or a NUL byte (a file name
// ends there) is refused before the cache is looked at.
std::string cacheNameProblem(const std::string& cache_dir, const std::string& text);

// The longest name the file system of a directory allows (255 where it does
// not say).
long nameLimitOf(const std::string& directory);

// The bytes of a cache file holding the rows.
std::string encodeCacheFile(const AudioRows& rows);

// Writes the cache file of a text under the cache directory in two steps, so
// that a writer killed at any point leaves nothing behind for good: the
// constructor writes the bytes into a file with no name (the slow part;
// where the file system has no such files, into a temporary file named after
// the text, which the next write of that text takes over), and commit()
// creates the parent directories of a text with "/", gives the file a
// temporary name in the target directory and renames it, so a reader sees
// either no file or the whole file.
class CacheFileWriter {
 public:
  CacheFileWriter(const std::string& cache_dir, const std::string& text, const AudioRows& rows);
  ~CacheFileWriter();
  CacheFileWriter(const CacheFileWriter&) = delete;
  CacheFileWriter& operator=(const CacheFileWriter&) = delete;

  // False with a reason on failure, having removed the temporary file and
  // every directory it created.
  bool commit(std::string& error);

 private:
  static void removeStaleTemporary(const std::string& path);
  static int openOwnTemporary(const std::string& path);
  bool linkAnonymousFile(const std::string& directory, std::string& temporary);
  void discard();

  std::string cache_dir_;
  std::string text_;
  std::string error_;
  std::string named_temporary_;  // where there is no anonymous file
  int fd_ = -1;
};

// The name, in the cache directory, of the text's temporary file where the
// file system has no files without a name.
std::string fallbackTemporaryName(const std::string& text);

// Both steps at once.
bool writeCacheFile(const std::string& cache_dir, const std::string& text, const AudioRows& rows,
                    std::string& error);

}  // namespace tts
