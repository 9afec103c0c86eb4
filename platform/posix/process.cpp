// Own file name and restart command. The script is started directly with
// posix_spawn, never through a shell: the file name reaches it as exactly
// one argument whatever spaces or shell characters it contains.
#include "platform/process.h"

#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/console.h"

extern char** environ;

namespace zl {
namespace {

constexpr char kRestartScript[] = "RestartProgramm.sh";
constexpr char kDeletedSuffix[] = " (deleted)";  // /proc/self/exe of a replaced binary

// Full path of the running executable; empty when it cannot be told.
size_t own_executable_path(char* dst, size_t size) {
  if (size == 0) return 0;
  ssize_t n = readlink("/proc/self/exe", dst, size - 1);
  if (n > 0) {
    size_t len = static_cast<size_t>(n);
    dst[len] = '\0';
    const size_t suffix = sizeof kDeletedSuffix - 1;
    if (len > suffix && std::strcmp(dst + len - suffix, kDeletedSuffix) == 0) {
      len -= suffix;
      dst[len] = '\0';
    }
    return len;
  }
  const char* argv0 = program_invocation_name ? program_invocation_name : "";
  return format_to(dst, size, "%s", argv0);
}

const char* base_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

bool is_executable_file(const char* path) {
  struct stat st {};
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

}  // namespace

size_t own_executable_name(char* dst, size_t size) {
  if (!dst || size == 0) return 0;
  char path[PATH_MAX];
  own_executable_path(path, sizeof path);
  return format_to(dst, size, "%s", base_name(path));
}

void run_restart_command(const char* own_file_name) {
  char folder[PATH_MAX];
  own_executable_path(folder, sizeof folder);
  char* slash = std::strrchr(folder, '/');
  if (slash) {
    *(slash == folder ? slash + 1 : slash) = '\0';  // keep "/" for a program in the root
  } else {
    format_to(folder, sizeof folder, ".");  // known only by a bare name: the current folder
  }
  run_restart_command_in(folder, own_file_name);
}

void run_restart_command_in(const char* folder, const char* own_file_name) {
  char script[PATH_MAX];
  const char* sep = folder[0] && folder[std::strlen(folder) - 1] == '/' ? "" : "/";
  if (format_to(script, sizeof script, "%s%s%s", folder, sep, kRestartScript) >= sizeof script - 1) {
    return;  // a path that does not fit names no file we could run
  }
  if (!is_executable_file(script)) return;

  char name[PATH_MAX];
  format_to(name, sizeof name, "%s", own_file_name ? own_file_name : "");
  char* argv[] = {script, name, nullptr};
  console_flush();  // what the screen printed so far comes before the script's output
  pid_t pid = 0;
  if (posix_spawn(&pid, script, nullptr, nullptr, argv, environ) != 0) return;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}


}  // namespace zl
