// The POSIX side of tests/support/system.h (Windows: windows/system.cpp).
#ifndef _WIN32
#include "tests/support/system.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

namespace zl::test {

const char kProgramFileName[] = "zellora";

std::string temp_folder() {
  const char* tmp = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. One that already ends in a slash gets a second, which POSIX
  // paths allow.
  return std::string(tmp && *tmp ? tmp : "/tmp") + "/";
}

std::string make_temp_folder(const std::string& prefix) {
  std::string pattern = temp_folder() + prefix + "-XXXXXX";
  // mkdtemp replaces the X's in pattern itself, so pattern then holds the real name.
  return mkdtemp(pattern.data()) == nullptr ? std::string() : pattern;
}

std::string write_restart_recorder(const std::string& folder, const std::string& record) {
  const std::string script = folder + "/RestartProgramm.sh";
  // The shell, not this code, expands $# and $1 at each run.
  std::ofstream(script) << "#!/bin/sh\necho \"$#:$1\" >> '" << record << "'\n";
  chmod(script.c_str(), 0755);
  return script;
}

}  // namespace zl::test
#endif
