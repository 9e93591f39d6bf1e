// The cache file: its layout, and malformed files refused without reading
// past their end or allocating for counts they cannot hold.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <dirent.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "cache_file.h"
#include "node_fixture.h"

namespace {

using tts::AudioRows;
using tts::CacheFileStatus;
using tts_test::TempDir;

// Encodes a value as 8 bytes, lowest byte first; for example, u64(2) is the byte 0x02 followed by
// seven zero bytes. The tests build each file from these pieces: the row count, then one count per
// row, then the samples.
std::string u64(uint64_t value) {
  std::string out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
  return out;
}

// memcpy takes the float's bit pattern without breaking aliasing rules, and the 4 bytes are
// emitted lowest first, as u64 does.
std::string f32(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, 4);
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
  return out;
}

TEST(CacheFile, TwoRowsOfFourAndTwoSamplesAreTheFortyEightByteFile) {
  const AudioRows rows = {{1, 2, 3, 4}, {-1.5f, 0.5f}};
  const std::string bytes = tts::encodeCacheFile(rows);
  // Three 8-byte counts (rows 2, samples 4 and 2) and six 4-byte floats: 3*8 + 6*4 = 48 bytes.
  const std::string expected =
      u64(2) + u64(4) + u64(2) + f32(1) + f32(2) + f32(3) + f32(4) + f32(-1.5f) + f32(0.5f);
  EXPECT_EQ(bytes.size(), 48u);
  EXPECT_EQ(bytes, expected);

  TempDir dir;
  tts_test::writeFile(dir.file("two rows"), bytes);
  const auto contents = tts::readCacheFile(dir.file("two rows"));
  EXPECT_EQ(contents.status, CacheFileStatus::ok);
  EXPECT_EQ(contents.row_count, 2u);
  EXPECT_EQ(contents.rows, rows);
}

// row_count is the count read from the file's first 8 bytes, which readCacheFile reports even when
// it refuses the file.
struct MalformedCase {
  const char* name;
  std::string bytes;
  CacheFileStatus status;
  uint64_t row_count;
};

TEST(CacheFile, MalformedFilesGiveNoRows) {
  const uint64_t max = UINT64_MAX;
  // The overflow cases each wrap past 2^64. For (max/8 + 2) rows, the counts need (2^61 + 1) * 8 =
  // 2^64 + 8 bytes, which wraps to 8, exactly what the file holds after its row count. For (max/4
  // + 1) samples, 2^62 * 4 wraps to 0. Two counts of 2^63 also sum to 0. The reader must still
  // refuse each one.
  const std::vector<MalformedCase> cases = {
      {"empty", "", CacheFileStatus::too_short, 0},
      {"seven bytes", std::string(7, '\0'), CacheFileStatus::too_short, 0},
      {"row count far beyond the file", u64(1ull << 40) + u64(1),
       CacheFileStatus::counts_exceed_file, 1ull << 40},
      {"row count whose byte size overflows", u64(max / 8 + 2) + u64(0),
       CacheFileStatus::counts_exceed_file, max / 8 + 2},
      {"largest row count", u64(max), CacheFileStatus::counts_exceed_file, max},
      {"sample counts truncated", u64(2) + u64(1) + "abc", CacheFileStatus::counts_exceed_file, 2},
      {"samples truncated by one byte", u64(1) + u64(2) + f32(1) + "abc",
       CacheFileStatus::counts_exceed_file, 1},
      {"sample count whose byte size overflows", u64(1) + u64(max / 4 + 1) + f32(1),
       CacheFileStatus::counts_exceed_file, 1},
      {"sample counts whose sum overflows", u64(2) + u64(1ull << 63) + u64(1ull << 63) + f32(1),
       CacheFileStatus::counts_exceed_file, 2},
  };
  // One file name serves every case; writeFile replaces its contents each time.
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tts_test::writeFile(dir.file("case"), c.bytes);
    const auto contents = tts::readCacheFile(dir.file("case"));
    EXPECT_EQ(contents.status, c.status);
    EXPECT_EQ(contents.row_count, c.row_count);
    // Every refused file yields no rows, whatever its header claimed.
    EXPECT_TRUE(contents.rows.empty());
  }
}

TEST(CacheFile, EdgesOfUsableFiles) {
  TempDir dir;
  // No rows at all is a valid file; the node treats it as a miss.
  tts_test::writeFile(dir.file("zero"), u64(0));
  auto contents = tts::readCacheFile(dir.file("zero"));
  EXPECT_EQ(contents.status, CacheFileStatus::ok);
  EXPECT_TRUE(contents.rows.empty());

  // Bytes after the last sample are ignored.
  tts_test::writeFile(dir.file("trailing"), u64(1) + u64(1) + f32(0.75f) + "trailing bytes");
  contents = tts::readCacheFile(dir.file("trailing"));
  EXPECT_EQ(contents.status, CacheFileStatus::ok);
  EXPECT_EQ(contents.rows, (AudioRows{{0.75f}}));

  // An empty row among others.
  tts_test::writeFile(dir.file("empty row"), u64(2) + u64(0) + u64(1) + f32(2));
  contents = tts::readCacheFile(dir.file("empty row"));
  EXPECT_EQ(contents.rows, (AudioRows{{}, {2.0f}}));
}

TEST(CacheFile, NamesThatCannotBeOpened) {
  TempDir dir;
  tts_test::writeFile(dir.file("real"), tts::encodeCacheFile({{1}}));
  mkdir(dir.file("a directory").c_str(), 0755);
  mkfifo(dir.file("fifo").c_str(), 0644);
  // The NUL case names a path whose C-string prefix is the existing file "real", so the reader
  // must not cut the name at the NUL. The FIFO must be refused without blocking in open.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"missing", dir.file("missing")},
      {"a NUL byte before a real name", dir.file("real") + std::string(1, '\0') + "x"},
      {"too long for a file name", dir.file(std::string(300, 'a'))},
      {"a directory", dir.file("a directory")},
      {"a FIFO, which would block", dir.file("fifo")},
  };
  for (const auto& [name, path] : cases) {
    SCOPED_TRACE(name);
    const auto contents = tts::readCacheFile(path);
    EXPECT_EQ(contents.status, CacheFileStatus::cannot_open);
    EXPECT_TRUE(contents.rows.empty());
  }
}

TEST(CacheFile, ParentDirectoryComponents) {
  // True only when a component between slashes is exactly "..". "..." and "..a" are ordinary
  // names, and the empty components in "a//..//b" still leave ".." on its own.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"..", true},   {"../x", true}, {"x/..", true},   {"a/../b", true},      {"/..", true},
      {"../", true},  {"...", false}, {"..a", false},   {"a..", false},        {"a/..b/c", false},
      {"a b", false}, {"", false},    {"x/./y", false}, {"机器人启动", false}, {"a//..//b", true},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(tts::hasParentDirectoryComponent(text), expected) << '"' << text << '"';
  }
}

TEST(CacheFile, WriteCreatesSubdirectoriesAndLeavesNoTemporaryFile) {
  TempDir dir;
  std::string error;
  const AudioRows rows = {{0.5f, -0.5f}, {0.25f}};
  ASSERT_TRUE(tts::writeCacheFile(dir.path(), "sub/dir/hello world", rows, error)) << error;
  EXPECT_EQ(tts::readCacheFile(dir.file("sub/dir/hello world")).rows, rows);
  // Replacing an existing file goes through a rename as well.
  ASSERT_TRUE(tts::writeCacheFile(dir.path(), "sub/dir/hello world", {{1}}, error)) << error;
  EXPECT_EQ(tts::readCacheFile(dir.file("sub/dir/hello world")).rows, (AudioRows{{1}}));
  // 8 bytes of row count, 8 of sample count and 4 of sample: the second write replaced the file
  // rather than adding to it.
  EXPECT_EQ(tts_test::readFile(dir.file("sub/dir/hello world")).size(), 8u + 8u + 4u);

  int entries = 0;
  for (const auto& name : {"sub/dir"}) {
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.file(name).c_str()), closedir);
    while (dirent* entry = readdir(listing.get())) entries += entry->d_name[0] != '.';
    EXPECT_EQ(entries, 1);
  }
}

// Where the file system has no files without a name, a killed writer leaves
// its temporary file under a name of the text's own: the next write of that
// text removes it, and a live writer's file (locked) is left alone.
TEST(CacheFile, NextWriteOfATextRemovesTheTemporaryFileAKilledWriterLeft) {
  TempDir dir;
  // The temporary name is derived from the text, so a later write of the same text can find a file
  // that a killed writer left.
  const std::string stale = dir.file(tts::fallbackTemporaryName("sub/hello"));
  tts_test::writeFile(stale, "half a file");
  std::string error;
  ASSERT_TRUE(tts::writeCacheFile(dir.path(), "sub/hello", {{0.5f}}, error)) << error;
  EXPECT_EQ(tts_test::listTree(dir.path()), (std::vector<std::string>{"sub", "sub/hello"}));

  tts_test::writeFile(stale, "being written");
  const int live = open(stale.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(live, 0);
  // An exclusive flock on the stale name stands in for a writer that is still running; the write
  // below must succeed and leave this file in place.
  ASSERT_EQ(flock(live, LOCK_EX), 0);
  ASSERT_TRUE(tts::writeCacheFile(dir.path(), "sub/hello", {{0.25f}}, error)) << error;
  EXPECT_TRUE(tts_test::fileExists(stale));
  close(live);
  // Texts differing in a single character get different temporary names.
  EXPECT_NE(tts::fallbackTemporaryName("sub/hello"), tts::fallbackTemporaryName("sub/hellp"));
}

TEST(CacheFile, WriteRefusesTextsThatLeaveTheDirectory) {
  TempDir dir;
  for (const std::string& text :
       std::vector<std::string>{"", "..", "../escape", "a/../../escape", std::string("a\0b", 3)}) {
    std::string error;
    EXPECT_FALSE(tts::writeCacheFile(dir.path(), text, {{1}}, error)) << text;
  }
  EXPECT_FALSE(tts_test::fileExists(dir.file("../escape")));
}

TEST(CacheFile, FailedWritesLeaveNoDirectoryOrFileBehind) {
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("existing").c_str(), 0755), 0);
  // With 300 bytes in one component, creating a directory or renaming fails, depending on where
  // the long component sits in the path.
  const std::string too_long(300, 'x');  // longer than a file name may be
  const std::vector<std::string> texts = {
      "你好/",
      "a/b/",
      "/",
      "new/" + too_long + "/file",  // a directory cannot be made
      "new/deeper/" + too_long,     // the rename fails
      "existing/" + too_long,
  };
  for (const auto& text : texts) {
    std::string error;
    EXPECT_FALSE(tts::writeCacheFile(dir.path(), text, {{1}}, error)) << text;
    EXPECT_FALSE(error.empty());
    // After each refusal the tree is unchanged: no new directory and no temporary file were left
    // behind.
    EXPECT_EQ(tts_test::listTree(dir.path()), std::vector<std::string>{"existing"}) << text;
  }
  // The text without its slash still gets its file.
  std::string error;
  // The same text without its trailing slash names a file, and the write succeeds.
  ASSERT_TRUE(tts::writeCacheFile(dir.path(), "你好", {{1}}, error)) << error;
  EXPECT_EQ(tts::readCacheFile(dir.file("你好")).rows, (AudioRows{{1}}));
}

}  // namespace
