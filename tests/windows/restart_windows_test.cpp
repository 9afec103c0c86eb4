// The restart command on Windows: RestartProgramm.bat from the given
// folder, through the command interpreter, with the own file name as its
// one argument; a name (or folder) holding a character the interpreter
// acts on is refused with one line on standard error, and nothing runs.
#include <windows.h>
#include <io.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "platform/process.h"
#include "tests/support/run.h"
#include "tests/support/system.h"
#include "tests/support/windows/process.h"

namespace zl::test {
namespace {

constexpr char kRefusal[] =
    "zellora: RestartProgramm.bat not run: the program's file name or folder holds a character the command "
    "interpreter acts on (& | < > ^ % ! \" or a control character)\n";

// A file's text with "\r\n" line ends (the batch file's, stderr's) as "\n".
std::string text_of(const std::string& path) { return from_text_mode(read_file(path)); }

// What run_restart_command_in writes to standard error.
std::string stderr_of(const std::string& folder, const std::string& name) {
  const std::string path = write_scenario("");  // a fresh empty file
  std::fflush(stderr);
  const int saved = _dup(2);
  FILE* f = std::fopen(path.c_str(), "w");
  _dup2(_fileno(f), 2);
  run_restart_command_in(folder.c_str(), name.c_str());
  std::fflush(stderr);
  _dup2(saved, 2);
  _close(saved);
  std::fclose(f);
  const std::string text = text_of(path);
  std::remove(path.c_str());
  return text;
}

// A folder (its name with a space and an ampersand, which the quotes must
// keep together) holding the recording RestartProgramm.bat.
class WindowsRestart : public ::testing::Test {
 protected:
  void SetUp() override { make("zl restart & co"); }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  void make(const std::string& prefix) {
    dir_ = make_temp_folder(prefix);
    ASSERT_FALSE(dir_.empty());
    record_ = dir_ + "\\runs.txt";
    write_restart_recorder(dir_, record_);
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) names.insert(e.path().filename().string());
    return names;
  }
  std::string runs() const { return text_of(record_); }
  std::string dir_;
  std::string record_;
};

TEST_F(WindowsRestart, NameIsOneArgumentWhateverSpacesAndSeparatorsItHolds) {
  const char* names[] = {"zellora.exe", "my tool.exe", "zellora (2).exe", "a,b;c=d.exe", "tool's copy.exe",
                         "Zellora-1.0.exe"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    std::remove(record_.c_str());
    EXPECT_EQ(stderr_of(dir_, name), "");
    EXPECT_EQ(runs(), std::string("1:") + name + "\n");
  }
}

TEST_F(WindowsRestart, NameWithACharacterTheInterpreterActsOnIsRefused) {
  // Each would end the quoted argument, start another command, redirect,
  // escape or expand; the last two try to make a file.
  const char* names[] = {"a&b.exe",   "a|b.exe",   "a<b.exe",   "a>b.exe",
                         "a^b.exe",   "a%OS%.exe", "a!b!.exe",  "a\"b.exe",
                         "a\tb.exe",  "a\nb.exe",  "x\" & echo made>made.txt & \".exe",
                         "x.exe > made.txt"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(stderr_of(dir_, name), kRefusal);
    EXPECT_EQ(entries(), (std::set<std::string>{"RestartProgramm.bat"})) << "something ran";
  }
}

TEST_F(WindowsRestart, FolderWithAPercentSignIsRefused) {
  TearDown();
  make("zl 100%OS%");
  EXPECT_EQ(stderr_of(dir_, "zellora.exe"), kRefusal);
  EXPECT_EQ(entries(), (std::set<std::string>{"RestartProgramm.bat"}));
}

TEST_F(WindowsRestart, NothingRunsWithoutTheBatchFile) {
  // Absent, or a folder of that name: nothing runs and nothing is said.
  ASSERT_TRUE(std::filesystem::remove(dir_ + "\\RestartProgramm.bat"));
  EXPECT_EQ(stderr_of(dir_, "zellora.exe"), "");
  EXPECT_TRUE(entries().empty());
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "\\RestartProgramm.bat"));
  EXPECT_EQ(stderr_of(dir_, "zellora.exe"), "");
  EXPECT_EQ(entries(), (std::set<std::string>{"RestartProgramm.bat"}));
}

}  // namespace
}  // namespace zl::test
