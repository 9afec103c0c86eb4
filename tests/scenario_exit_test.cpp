// A scenario the simulator cannot use stops the program before the menu:
// one line "zellora: <problem>" on standard error, nothing on standard
// output, no bridge call, exit code 2. One case per way a file can be bad.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/run.h"

namespace zl::test {
namespace {

// Runs zellora with its standard error in a file, and returns that text.
RunResult run_with_stderr(const std::string& sim, std::string& err) {
  const std::string err_path = write_scenario("");  // a fresh empty file
  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(err_path.c_str(), O_WRONLY | O_TRUNC);
  dup2(fd, 2);
  close(fd);
  RunResult r = run_zellora(sim, "0\n");
  dup2(saved, 2);
  close(saved);
  std::ifstream in(err_path);  // text mode: Windows ends the line with "\r\n"
  std::stringstream ss;
  ss << in.rdbuf();
  err = ss.str();
  std::remove(err_path.c_str());
  return r;
}

void expect_stopped(const RunResult& r, const std::string& err, const std::string& message, const char* label) {
  EXPECT_EQ(r.exit_code, 2) << label;
  EXPECT_EQ(r.out, "") << label;
  EXPECT_TRUE(trace_events(r.trace, "HidSmbus_").empty()) << label;
  EXPECT_EQ(err, "zellora: " + message + "\n") << label;
}

TEST(ScenarioExit, BadFilesStopWithExitCodeTwoAndNameFileLineAndProblem) {
  struct Case {
    const char* label;
    std::string text;
    int line;
    const char* problem;
  };
  const Case cases[] = {
      {"unknown directive after good lines", "gauge bq40z50\nword 0x0D 85\nfrobnicate 1\n", 3,
       "unknown directive 'frobnicate'"},
      {"string left open after comments", "# pack\n\nblock 0x20 \"SMP\n", 3, "unterminated string"},
      {"NUL byte", std::string("word 0x0D 85\n\nword 0x0A 1") + '\0' + "\n", 3, "NUL byte in the file"},
      {"unknown model", "gauge bq99\n", 1, "unknown model 'bq99' (built-in: bq20z, bq30z55, bq40z50, bq40z50-cycle, bq9000)"},
      {"status 0 is success, not a fault", "fail HidSmbus_Open 0\n", 1, "status out of range (1..255): 0"},
      {"block longer than its count byte", "block 0x20" + [] {
         std::string bytes;
         for (int i = 0; i < 256; ++i) bytes += " 00";
         return bytes;
       }() + "\n",
       1, "block longer than 255 bytes"},
      {"a 0x44 sub answer as a word", "sub 0x44 0x0054 word 1\n", 1,
       "sub 0x44 answers a block (bytes after the echo), not a word"},
  };
  for (const Case& c : cases) {
    const std::string path = write_scenario(c.text);
    std::string err;
    RunResult r = run_with_stderr(path, err);
    expect_stopped(r, err, path + ":" + std::to_string(c.line) + ": " + c.problem, c.label);
    std::remove(path.c_str());
  }
}

TEST(ScenarioExit, UnreadableOrMissingFileStopsWithExitCodeTwo) {
  // A directory opens but cannot be read as a file; Windows does not open
  // a directory as a file at all.
  const std::string dir = write_scenario("") + ".d";
  ASSERT_TRUE(std::filesystem::create_directory(dir));
  std::string err;
  RunResult r = run_with_stderr(dir, err);
#ifdef _WIN32
  expect_stopped(r, err,
                 dir + ": cannot open: Permission denied (built-in models: bq20z, bq30z55, bq40z50, bq40z50-cycle, bq9000)",
                 "directory");
#else
  expect_stopped(r, err, dir + ": cannot read", "directory");
#endif
  std::filesystem::remove(dir);

  // Neither a file nor a model: the models are named.
  const std::string missing = dir + "/none.scn";
  r = run_with_stderr(missing, err);
  expect_stopped(r, err,
                 missing + ": cannot open: No such file or directory"
                           " (built-in models: bq20z, bq30z55, bq40z50, bq40z50-cycle, bq9000)",
                 "missing file");
}

}  // namespace
}  // namespace zl::test
