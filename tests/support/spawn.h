// The process runner's parts that each platform's runner shares: what a run
// asks for, and the environment settings it gives the program.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "tests/support/run.h"

namespace zl::test {

struct Spawn {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> env;  // set (empty value: unset), in order
  std::string keys;
  std::string program;
  bool capture_err = false;
};

// Whether an entry of the test's own environment ("NAME=VALUE") steers
// Zellora (ZELLORA_*, NO_COLOR, CLICOLOR_FORCE): such entries are not
// handed down, so each run sets only what it asks for.
bool steers_zellora(const char* entry);

// NAME=VALUE settings for the child: ZELLORA_TRACE=trace_path, then the
// run's own entries, a later one replacing an earlier one of the same name;
// an entry with an empty value is left out.
std::vector<std::string> child_settings(const Spawn& sp, const std::string& trace_path);

// Starts the program with the keys on standard input, waits for it (at most
// 60 s, then it is killed) and collects its output and trace. Each platform
// has its own.
RunResult spawn(const Spawn& sp);

}  // namespace zl::test
