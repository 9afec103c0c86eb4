// Files opened for appending: O_APPEND, so every write() lands at the end
// of the file, whoever else appends to it.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/native.h"

namespace zl::native {

AppendFile append_open(const char* path) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd >= 0 ? fd : kNoFile;
}

void append_write(AppendFile file, const char* bytes, size_t n) {
  const int fd = static_cast<int>(file);
  while (n > 0) {
    const ssize_t w = write(fd, bytes, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    bytes += w;
    n -= static_cast<size_t>(w);
  }
}

void append_close(AppendFile file) { close(static_cast<int>(file)); }

}  // namespace zl::native

// ---- new files, whole or not at all -----------------------------------------

#include <stdlib.h>  // mkostemp
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "platform/files.h"

namespace zl {
namespace {

void reason(char* why, size_t size, int err) {
  if (why && size) std::snprintf(why, size, "%s", std::strerror(err));
}

// The folder part of a path, with its separator ("" for none).
size_t folder_length(const char* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '/') folder = i + 1;
  return folder;
}

}  // namespace

bool file_exists(const char* path) {
  struct stat st {};
  return lstat(path, &st) == 0;
}

bool new_file_begin(NewFile& f, const char* beside, char* why, size_t why_size) {
  new_file_abandon(f);
  const size_t folder = folder_length(beside);
  const int n = std::snprintf(f.temp, sizeof f.temp, "%.*s.zellora-XXXXXX", static_cast<int>(folder), beside);
  if (n < 0 || static_cast<size_t>(n) >= sizeof f.temp) {
    f.temp[0] = '\0';
    reason(why, why_size, ENAMETOOLONG);
    return false;
  }
  const int fd = mkostemp(f.temp, O_CLOEXEC);
  if (fd < 0) {
    reason(why, why_size, errno);
    f.temp[0] = '\0';
    return false;
  }
  // The mode a file made the usual way gets (mkostemp makes it private).
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd, 0666 & ~mask);
  f.handle = fd;
  return true;
}

bool new_file_write(NewFile& f, const char* bytes, size_t n, char* why, size_t why_size) {
  if (f.handle < 0) {
    reason(why, why_size, EBADF);
    return false;
  }
  const int fd = static_cast<int>(f.handle);
  while (n > 0) {
    const ssize_t w = write(fd, bytes, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      reason(why, why_size, errno);
      return false;
    }
    bytes += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool new_file_commit(NewFile& f, const char* path, char* why, size_t why_size) {
  if (f.handle < 0) {
    reason(why, why_size, EBADF);
    return false;
  }
  const int fd = static_cast<int>(f.handle);
  int err = fsync(fd) == 0 ? 0 : errno;
  if (close(fd) != 0 && err == 0) err = errno;
  f.handle = -1;
  if (err == 0) {
    // A hard link never replaces a file already there; where the file
    // system has none (FAT on a USB stick), a rename after a look.
    if (link(f.temp, path) == 0) {
      unlink(f.temp);
      f.temp[0] = '\0';
    } else if (errno == EEXIST) {
      err = EEXIST;
    } else if (file_exists(path)) {
      err = EEXIST;
    } else if (rename(f.temp, path) == 0) {
      f.temp[0] = '\0';
    } else {
      err = errno;
    }
  }
  if (err == 0) {
    // The new name itself reaches the disk with its folder.
    char folder[sizeof f.temp];
    const size_t len = folder_length(path);
    std::snprintf(folder, sizeof folder, "%.*s", static_cast<int>(len ? len : 1), len ? path : ".");
    const int dir = open(folder, O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
      fsync(dir);
      close(dir);
    }
    return true;
  }
  reason(why, why_size, err);
  new_file_abandon(f);
  return false;
}

bool file_cut(const char* path, int64_t size) { return truncate(path, static_cast<off_t>(size)) == 0; }

void new_file_abandon(NewFile& f) {
  if (f.handle >= 0) close(static_cast<int>(f.handle));
  f.handle = -1;
  if (f.temp[0]) unlink(f.temp);
  f.temp[0] = '\0';
}

}  // namespace zl
