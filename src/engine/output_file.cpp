#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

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
  const int saved = errno;
  const bool closed = close(fd) == 0;
  if (!written) errno = saved;
  return written && closed;
}

bool writeInPlace(const char* path, int extra_flags, const char* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC | extra_flags);
  return fd >= 0 && writeAndClose(fd, data, size);
}

// O_EXCL: what is removed after a failure is what this call created.
bool writeNewFile(const char* path, const char* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  if (writeAndClose(fd, data, size)) return true;
  const int saved = errno;
  unlink(path);
  errno = saved;
  return false;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool replaceRegularFile(const char* path, mode_t mode, const char* data, size_t size) {
  // The file a link names is replaced, and the link stays.
  char real[PATH_MAX];
  if (realpath(path, real) == nullptr) return false;
  // A short name of its own: one derived from the target's could pass the
  // file system's name limit where the target's does not.
  std::string temporary = directoryOf(real) + "/.tts_cli-XXXXXX";
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) {
    // A writable file in a directory we may not write to: in place is the
    // only way left.
    if (errno == EACCES || errno == EPERM || errno == EROFS) {
      return writeInPlace(path, O_TRUNC, data, size);
    }
    return false;
  }
  bool written = fchmod(fd, mode & 07777) == 0;
  written = writeAndClose(fd, data, size) && written;
  if (written && rename(temporary.c_str(), real) == 0) return true;
  const int saved = errno;
  unlink(temporary.c_str());
  errno = saved;
  return false;
}

}  // namespace

bool writeOutputFile(const char* path, const char* data, size_t size) {
  struct stat info;
  if (stat(path, &info) != 0) {
    return errno == ENOENT && writeNewFile(path, data, size);
  }
  if (S_ISDIR(info.st_mode)) {
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(info.st_mode)) return replaceRegularFile(path, info.st_mode, data, size);
  return writeInPlace(path, 0, data, size);
}
