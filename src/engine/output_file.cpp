#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace {

bool writeAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t put = write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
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

// Blocks for size bytes from the start. A file system without fallocate
// reserves nothing, and the write goes ahead as a plain one would.
bool reserve(int fd, size_t size, off_t old_size) {
  if (size == 0 || fallocate(fd, 0, 0, static_cast<off_t>(size)) == 0) return true;
  if (errno == EOPNOTSUPP || errno == ENOSYS) return true;
  // A reservation cut short may have grown the file: it gets its old size.
  const int restored = ftruncate(fd, old_size);
  static_cast<void>(restored);
  return false;
}

bool overwriteRegularFile(const char* path, const char* data, size_t size) {
  // No O_TRUNC: the old contents stay until the new ones have their room.
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  const bool ready = fstat(fd, &info) == 0 && reserve(fd, size, info.st_size);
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
