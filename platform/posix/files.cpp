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
