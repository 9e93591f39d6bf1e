#include "output_file.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdlib>
#include <vector>

namespace {

// Repeats step(done), which moves bytes from offset done on and returns how
// many it moved, until size bytes are moved; false when a step fails.
template <class Step>
bool moveAll(size_t size, Step step) {
  size_t done = 0;
  while (done < size) {
    const ssize_t moved = step(done);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) return false;
    done += static_cast<size_t>(moved);
  }
  return true;
}

bool writeAll(int fd, const char* data, size_t size) {
  return moveAll(size, [&](size_t done) { return write(fd, data + done, size - done); });
}

// Writes and closes fd; false when either fails.
bool writeAndClose(int fd, const char* data, size_t size) {
  const bool written = writeAll(fd, data, size);
  return (close(fd) == 0) && written;
}

bool isSymbolicLink(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

// Nothing was at path a moment ago, so what is removed after a failure is
// what this call created. O_EXCL makes sure of it, except through a link
// that names no file yet, which O_EXCL would refuse.
bool writeNewFile(const char* path, const char* data, size_t size) {
  const bool through_link = isSymbolicLink(path);
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (through_link ? 0 : O_EXCL), 0666);
  if (fd < 0) return false;
  if (writeAndClose(fd, data, size)) return true;
  char created[PATH_MAX];
  if (!through_link) {
    unlink(path);
  } else if (realpath(path, created) != nullptr) {
    unlink(created);
  }
  return false;
}

bool readAll(int fd, char* data, size_t size, off_t at) {
  return moveAll(size, [&](size_t done) {
    return pread(fd, data + done, size - done, at + static_cast<off_t>(done));
  });
}

bool writeAllAt(int fd, const char* data, size_t size, off_t at) {
  return moveAll(size, [&](size_t done) {
    return pwrite(fd, data + done, size - done, at + static_cast<off_t>(done));
  });
}

// Reserves the first size bytes by writing them where fallocate is not
// supported (ext2, ramfs, NFSv3, many FUSE mounts): zeros past the old end
// and, where fd can read, the old bytes over themselves, which fills any
// hole in them. The contents stay what they were.
bool reserveByWriting(int fd, size_t size, off_t old_size, bool readable) {
  const size_t old_bytes = static_cast<size_t>(old_size);
  std::vector<char> chunk(size_t{1} << 16);
  for (size_t at = readable ? 0 : std::min(size, old_bytes); at < size; at += chunk.size()) {
    const size_t length = std::min(chunk.size(), size - at);
    const size_t kept = at < old_bytes ? std::min(length, old_bytes - at) : 0;
    std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(kept), chunk.end(), '\0');
    const off_t offset = static_cast<off_t>(at);
    if (!readAll(fd, chunk.data(), kept, offset) || !writeAllAt(fd, chunk.data(), length, offset)) {
      return false;
    }
  }
  // A network file system may report a full disk only when the blocks
  // reach the server.
  return fsync(fd) == 0;
}

// Blocks for size bytes from the start, so that writing them cannot run out
// of room.
bool reserve(int fd, size_t size, off_t old_size, bool readable) {
  if (size == 0 || fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return true;
  const bool unsupported = errno == EOPNOTSUPP || errno == ENOSYS;
  if (unsupported && reserveByWriting(fd, size, old_size, readable)) return true;
  // A reservation cut short may have grown the file: it gets its old size.
  const int restored = ftruncate(fd, old_size);
  static_cast<void>(restored);
  return false;
}

// False when a file size limit (ulimit -f) forbids writing past size bytes.
// The limit binds the offset written, not the file's growth, so a file
// already longer than the limit would be cut short part-way.
bool withinFileSizeLimit(size_t size) {
  struct rlimit limit;
  return getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
         size <= limit.rlim_cur;
}

bool overwriteRegularFile(const char* path, const char* data, size_t size) {
  if (!withinFileSizeLimit(size)) return false;
  // No O_TRUNC: the old contents stay until the new ones have their room.
  // Read access lets a reservation by writing rewrite the old bytes; a file
  // we may only write is written all the same.
  int fd = open(path, O_RDWR | O_CLOEXEC);
  const bool readable = fd >= 0;
  if (!readable && errno == EACCES) fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  const bool ready = fstat(fd, &info) == 0 && reserve(fd, size, info.st_size, readable);
  const bool written = ready && writeAll(fd, data, size) &&
                       ftruncate(fd, static_cast<off_t>(size)) == 0;
  return (close(fd) == 0) && written;
}

bool writeInPlace(const char* path, const char* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  return fd >= 0 && writeAndClose(fd, data, size);
}

}  // namespace

bool writeOutputFile(const char* path, const char* data, size_t size) {
  struct stat info;
  if (stat(path, &info) != 0) return errno == ENOENT && writeNewFile(path, data, size);
  if (S_ISDIR(info.st_mode)) return false;
  if (S_ISREG(info.st_mode)) return overwriteRegularFile(path, data, size);
  return writeInPlace(path, data, size);
}
