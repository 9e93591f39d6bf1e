#include "cache_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tts {
namespace {

constexpr uint64_t kCountBytes = 8;
constexpr uint64_t kSampleBytes = 4;
// ".pellucor-tmp-" and 16 hex digits: the writer's temporary file names.
constexpr const char* kTemporaryPrefix = ".pellucor-tmp-";
constexpr size_t kTemporaryNameLength = 14 + 16;

uint64_t decodeU64(const unsigned char* bytes) {
  uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = (value << 8) | bytes[i];
  return value;
}

void appendU64(std::string& out, uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads exactly size bytes at offset; false on a short read or an error.
bool readAt(int fd, void* buffer, uint64_t size, uint64_t offset) {
  auto* out = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    const ssize_t got = pread(fd, out, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out += got;
    size -= static_cast<uint64_t>(got);
    offset += static_cast<uint64_t>(got);
  }
  return true;
}

void samplesFromLittleEndian(std::vector<float>& row) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  for (float& sample : row) {
    uint32_t bits;
    std::memcpy(&bits, &sample, 4);
    bits = __builtin_bswap32(bits);
    std::memcpy(&sample, &bits, 4);
  }
#else
  (void)row;
#endif
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Checks that the sample counts fit in what follows them, without overflow.
bool countsFit(const std::vector<uint64_t>& counts, uint64_t sample_bytes_available) {
  const uint64_t samples_available = sample_bytes_available / kSampleBytes;
  uint64_t total = 0;
  for (uint64_t count : counts) {
    if (count > samples_available - total) return false;
    total += count;
  }
  return true;
}

// Creates the missing directories of a path, outermost first, and lists
// those it created, so that a failure can remove them again.
bool makeDirectories(const std::string& path, std::vector<std::string>& created,
                     std::string& error) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string prefix = path.substr(0, slash);
    if (!prefix.empty() && prefix.back() != '/') {
      if (mkdir(prefix.c_str(), 0755) == 0) {
        created.push_back(prefix);
      } else if (errno != EEXIST) {
        error = "cannot create directory " + prefix + ": " + std::strerror(errno);
        return false;
      }
    }
    if (slash == std::string::npos) return true;
  }
}

// Innermost first; a directory that meanwhile holds something stays.
void removeDirectories(const std::vector<std::string>& created) {
  for (auto directory = created.rbegin(); directory != created.rend(); ++directory) {
    rmdir(directory->c_str());
  }
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
}

// The cache file's path, or the temporary name beside it where that is
// longer: both must be usable.
size_t longestPathWritten(const std::string& path) {
  const size_t directory_length = path.rfind('/');
  return std::max(path.size(), directory_length + 1 + kTemporaryNameLength);
}

long pathLimitOf(const std::string& directory) {
  const long limit = pathconf(directory.empty() ? "/" : directory.c_str(), _PC_PATH_MAX);
  return limit > 0 ? limit : 4096;
}

// A leading part of the text that is a file, or a text that is a directory:
// its file could neither be written nor read.
std::string cacheContentsProblem(const std::string& cache_dir, const std::string& text) {
  struct stat info {};
  for (size_t slash = text.find('/'); slash != std::string::npos;
       slash = text.find('/', slash + 1)) {
    const std::string part = text.substr(0, slash);
    // Nothing lies below a part that does not exist (yet).
    if (stat((cache_dir + "/" + part).c_str(), &info) != 0) return "";
    if (!S_ISDIR(info.st_mode)) {
      return "the text cannot name a cache file: \"" + part +
             "\" is the cache file of another text, not a directory";
    }
  }
  if (stat((cache_dir + "/" + text).c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    return "the text cannot name a cache file: it is a directory of other texts' files";
  }
  return "";
}

}  // namespace

CacheFileContents readCacheFile(const std::string& file_name) {
  CacheFileContents result;
  // The C file interface would stop at a NUL and open another file.
  if (file_name.find('\0') != std::string::npos) return result;
  // Non-blocking, so that a FIFO in the cache cannot hang the playback.
  FileDescriptor file(open(file_name.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat info {};
  if (file.get() < 0 || fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return result;
  const uint64_t file_size = static_cast<uint64_t>(info.st_size);

  unsigned char header[kCountBytes];
  result.status = CacheFileStatus::too_short;
  if (file_size < kCountBytes || !readAt(file.get(), header, kCountBytes, 0)) return result;
  result.row_count = decodeU64(header);

  result.status = CacheFileStatus::counts_exceed_file;
  const uint64_t after_row_count = file_size - kCountBytes;
  if (result.row_count > after_row_count / kCountBytes) return result;
  const uint64_t counts_bytes = result.row_count * kCountBytes;

  std::vector<unsigned char> raw_counts(counts_bytes);
  if (!readAt(file.get(), raw_counts.data(), counts_bytes, kCountBytes)) {
    result.status = CacheFileStatus::read_failed;
    return result;
  }
  std::vector<uint64_t> counts(result.row_count);
  for (uint64_t i = 0; i < result.row_count; ++i)
    counts[i] = decodeU64(&raw_counts[i * kCountBytes]);
  if (!countsFit(counts, after_row_count - counts_bytes)) return result;

  AudioRows rows(counts.size());
  uint64_t offset = kCountBytes + counts_bytes;
  for (size_t i = 0; i < counts.size(); ++i) {
    rows[i].resize(counts[i]);
    if (!readAt(file.get(), rows[i].data(), counts[i] * kSampleBytes, offset)) {
      result.status = CacheFileStatus::read_failed;
      return result;
    }
    samplesFromLittleEndian(rows[i]);
    offset += counts[i] * kSampleBytes;
  }
  result.status = CacheFileStatus::ok;
  result.rows = std::move(rows);
  return result;
}

bool hasParentDirectoryComponent(const std::string& text) {
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    const size_t end = slash == std::string::npos ? text.size() : slash;
    if (text.compare(start, end - start, "..") == 0 && end - start == 2) return true;
    if (slash == std::string::npos) return false;
    start = slash + 1;
  }
}

std::string encodeCacheFile(const AudioRows& rows) {
  std::string out;
  appendU64(out, rows.size());
  for (const auto& row : rows) appendU64(out, row.size());
  for (const auto& row : rows) {
    for (float sample : row) {
      uint32_t bits;
      std::memcpy(&bits, &sample, 4);
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((bits >> (8 * i)) & 0xff));
    }
  }
  return out;
}

bool hasEmptyLastComponent(const std::string& text) { return text.empty() || text.back() == '/'; }

std::string cacheNameProblem(const std::string& text, long name_max) {
  size_t start = 0;
  while (true) {
    const size_t slash = text.find('/', start);
    const size_t end = slash == std::string::npos ? text.size() : slash;
    const size_t length = end - start;
    if (length == 0) {
      return "the text names no cache file of its own: it has an empty path component "
             "(\"/\" at its start or end, or \"//\")";
    }
    if (length == 1 && text[start] == '.') {
      return "the text names no cache file of its own: it has a \".\" path component";
    }
    if (name_max > 0 && length > static_cast<size_t>(name_max)) {
      return "the text cannot name a cache file: a path component of " + std::to_string(length) +
             " bytes is longer than the file system's limit of " + std::to_string(name_max);
    }
    if (slash == std::string::npos) return "";
    start = slash + 1;
  }
}

long nameLimitOf(const std::string& directory) {
  const long limit = pathconf(directory.empty() ? "/" : directory.c_str(), _PC_NAME_MAX);
  return limit > 0 ? limit : 255;
}

std::string cacheNameProblem(const std::string& cache_dir, const std::string& text) {
  // Never opened: the cache is not looked at for them.
  if (hasParentDirectoryComponent(text)) {
    return "the text cannot name a cache file: a \"..\" path component would leave the cache "
           "directory";
  }
  if (text.find('\0') != std::string::npos) {
    return "the text cannot name a cache file: it holds a NUL byte";
  }
  std::string problem = cacheNameProblem(text, nameLimitOf(cache_dir));
  if (!problem.empty()) return problem;
  const std::string path = cache_dir + "/" + text;
  const size_t longest = longestPathWritten(path);
  const long path_max = pathLimitOf(cache_dir);
  // The limit counts the terminating NUL.
  if (longest >= static_cast<size_t>(path_max)) {
    return "the text cannot name a cache file: a path of " + std::to_string(longest) +
           " bytes does not fit the file system's limit of " + std::to_string(path_max);
  }
  return cacheContentsProblem(cache_dir, text);
}

std::string fallbackTemporaryName(const std::string& text) {
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char byte : text) hash = (hash ^ byte) * 1099511628211ull;
  char name[40];
  std::snprintf(name, sizeof name, "%s%016llx", kTemporaryPrefix,
                static_cast<unsigned long long>(hash));
  return name;
}

CacheFileWriter::CacheFileWriter(const std::string& cache_dir, const std::string& text,
                                 const AudioRows& rows)
    : cache_dir_(cache_dir), text_(text) {
  if (text.find('\0') != std::string::npos || hasParentDirectoryComponent(text)) {
    error_ = "the text cannot name a cache file";
    return;
  }
  // Such a name is a directory: the file could never be read back.
  if (hasEmptyLastComponent(text)) {
    error_ = "the text names no file: its last path component is empty";
    return;
  }
  error_ = cacheNameProblem(cache_dir, text);
  if (!error_.empty()) return;
  // Encoded first: nothing is created for a file that cannot be built.
  const std::string bytes = encodeCacheFile(rows);
  std::vector<std::string> created;
  if (!makeDirectories(cache_dir, created, error_)) return;
  // A file without a name vanishes with the process if it is killed while
  // writing. Where the file system has none, the file is written under a
  // name of this text's own in the cache directory, which the next write of
  // the text takes over if a killed writer left it.
  const std::string own_temporary = cache_dir + "/" + fallbackTemporaryName(text);
  fd_ = open(cache_dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0644);
  if (fd_ < 0) {
    named_temporary_ = own_temporary;
    fd_ = openOwnTemporary(named_temporary_);
  } else {
    removeStaleTemporary(own_temporary);
  }
  if (fd_ < 0 || fchmod(fd_, 0644) != 0 || !writeAll(fd_, bytes)) {
    error_ = "cannot write the cache file of " + text + ": " + std::strerror(errno);
    discard();
    removeDirectories(created);
  }
}

CacheFileWriter::~CacheFileWriter() { discard(); }

void CacheFileWriter::discard() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  if (!named_temporary_.empty()) unlink(named_temporary_.c_str());
  named_temporary_.clear();
}

// The writer holds a lock on its named file while it writes: a file that can
// be locked was left by a writer that died.
void CacheFileWriter::removeStaleTemporary(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) unlink(path.c_str());
  close(fd);
}

int CacheFileWriter::openOwnTemporary(const std::string& path) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      flock(fd, LOCK_EX);
      return fd;
    }
    if (errno != EEXIST) return -1;
    removeStaleTemporary(path);
  }
  return -1;
}

bool CacheFileWriter::commit(std::string& error) {
  if (!error_.empty() || fd_ < 0) {
    error = error_.empty() ? "the cache file was not written" : error_;
    return false;
  }
  const std::string path = cache_dir_ + "/" + text_;
  const std::string directory = path.substr(0, path.rfind('/'));
  std::vector<std::string> created;
  if (!makeDirectories(directory, created, error)) {
    removeDirectories(created);
    return false;
  }
  std::string temporary = named_temporary_;
  if (temporary.empty() && !linkAnonymousFile(directory, temporary)) {
    error = "cannot place the cache file of " + text_ + ": " + std::strerror(errno);
    removeDirectories(created);
    return false;
  }
  // A write error may only show at the close.
  const bool closed = close(fd_) == 0;
  fd_ = -1;
  if (!closed || rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    named_temporary_.clear();
    removeDirectories(created);
    return false;
  }
  named_temporary_.clear();
  return true;
}

// Links the anonymous file under a fresh temporary name in the directory.
bool CacheFileWriter::linkAnonymousFile(const std::string& directory, std::string& temporary) {
  const std::string source = "/proc/self/fd/" + std::to_string(fd_);
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "%08x%08x", arc4random(), arc4random());
    temporary = directory + "/" + kTemporaryPrefix + suffix;
    if (linkat(AT_FDCWD, source.c_str(), AT_FDCWD, temporary.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      return true;
    }
    if (errno != EEXIST) return false;
  }
  return false;
}

bool writeCacheFile(const std::string& cache_dir, const std::string& text, const AudioRows& rows,
                    std::string& error) {
  CacheFileWriter writer(cache_dir, text, rows);
  return writer.commit(error);
}

}  // namespace tts
