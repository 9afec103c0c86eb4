// Runs the built zellora as a child process with what a test of outputs
// and interruptions needs (POSIX): a working folder, an environment of the
// test's own less what steers Zellora, a pipe on standard output that the
// test may close after so many bytes (the smallest the system gives, so the
// program meets the closed reader in the middle), and a size beyond which
// no file the program writes grows (a disk that fills).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zl::test {

struct ChildRun {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // on top of the test's own, less ZELLORA_* and colours
  std::string folder;      // the working folder ("" : the test's)
  size_t out_limit = 0;    // close standard output's pipe once this many bytes came (0: read it whole)
  uint64_t file_limit = 0; // no file grows past this many bytes (0: no limit); SIGXFSZ ignored
};

struct ChildResult {
  int status = -1;     // the wait status
  int exit_code = -1;  // -1 when it did not exit
  std::string out;
  std::string err;
};

// Standard input is /dev/null; after 60 s the child is killed.
ChildResult run_child(const ChildRun& run);

}  // namespace zl::test
