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
  return (close(fd) == 0) && written;
}

bool writeInPlace(const char* path, int extra_flags, const char* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC | extra_flags);
  return fd >= 0 && writeAndClose(fd, data, size);
}

bool isSymbolicLink(const char* path) {
  struct stat info;
  return lstat(path, &info) == 0 && S_ISLNK(info.st_mode);
}

// The file a chain of links ends at; the path itself when it is no link.
bool resolveLinks(const char* path, std::string& target) {
  if (!isSymbolicLink(path)) {
    target = path;
    return true;
  }
  char real[PATH_MAX];
  if (realpath(path, real) == nullptr) return false;
  target = real;
  return true;
}

// Nothing was at path a moment ago, so what is removed after a failure is
// what this call created. O_EXCL makes sure of it, except through a link
// that names no file yet, which O_EXCL would refuse.
bool writeNewFile(const char* path, const char* data, size_t size) {
  const bool through_link = isSymbolicLink(path);
  const int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC | (through_link ? 0 : O_EXCL), 0666);
  if (fd < 0) return false;
  std::string created;
  const bool named = resolveLinks(path, created);
  if (writeAndClose(fd, data, size)) return true;
  if (named) unlink(created.c_str());
  return false;
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool replaceRegularFile(const char* path, const struct stat& file, const char* data,
                        size_t size) {
  if (file.st_nlink > 1) return writeInPlace(path, O_TRUNC, data, size);
  // Only a file we may write is replaced, as one written in place would be.
  const int probe = open(path, O_WRONLY | O_CLOEXEC);
  if (probe < 0) return false;
  close(probe);
  std::string target;
  if (!resolveLinks(path, target)) return false;
  // A short name of its own: one derived from the target's could pass the
  // file system's name limit where the target's does not.
  std::string temporary = directoryOf(target) + "/.tts_cli-XXXXXX";
  const int fd = mkostemp(&temporary[0], O_CLOEXEC);
  if (fd < 0) {
    if (errno == EACCES || errno == EPERM) return writeInPlace(path, O_TRUNC, data, size);
    return false;
  }
  if (fchown(fd, file.st_uid, file.st_gid) != 0 || fchmod(fd, file.st_mode & 0777) != 0) {
    close(fd);
    unlink(temporary.c_str());
    return writeInPlace(path, O_TRUNC, data, size);
  }
  const bool written = writeAndClose(fd, data, size);
  const bool renamed = written && rename(temporary.c_str(), target.c_str()) == 0;
  if (renamed) return true;
  const bool mount_point = written && errno == EBUSY;
  unlink(temporary.c_str());
  return mount_point && writeInPlace(path, O_TRUNC, data, size);
}

}  // namespace

bool writeOutputFile(const char* path, const char* data, size_t size) {
  struct stat info;
  if (stat(path, &info) != 0) return errno == ENOENT && writeNewFile(path, data, size);
  if (S_ISDIR(info.st_mode)) return false;
  if (S_ISREG(info.st_mode)) return replaceRegularFile(path, info, data, size);
  return writeInPlace(path, 0, data, size);
}
