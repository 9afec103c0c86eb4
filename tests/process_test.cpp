// Own file name and the restart command: the script gets the file name as
// one argument, with no shell between that could split or run parts of it.
// (The Windows restart command, a batch file, has its own tests in
// tests/windows/.)
#ifndef _WIN32
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/process.h"

namespace {

#ifndef _WIN32
// The script records how many arguments it got and the first one.
constexpr char kRecorder[] =
    "#!/bin/sh\n"
    "d=$(dirname \"$0\")\n"
    "printf '%s\\n' \"$#\" \"$1\" > \"$d/args.txt\"\n";

class RestartFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/zl restart $dir XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
  }
  void TearDown() override {
    for (const auto& name : entries()) unlink((dir + "/" + name).c_str());
    rmdir((dir + "/RestartProgramm.sh").c_str());
    rmdir(dir.c_str());
  }
  void write_script(mode_t mode) {
    const std::string path = dir + "/RestartProgramm.sh";
    std::ofstream(path) << kRecorder;
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  }
  std::set<std::string> entries() const {
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(d);
    }
    return names;
  }
  std::string recorded() const {
    std::ifstream f(dir + "/args.txt");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string dir;
};

TEST_F(RestartFolder, NameWithSpacesAndShellCharactersIsOneArgument) {
  write_script(0755);
  const std::string name = "my tool; touch pwned $(touch pwned2) `touch pwned3` 'q\" & | > out.exe";
  zl::run_restart_command_in(dir.c_str(), name.c_str());
  EXPECT_EQ(recorded(), "1\n" + name + "\n");
  EXPECT_EQ(entries(), (std::set<std::string>{"RestartProgramm.sh", "args.txt"}));
  for (const char* stray : {"pwned", "pwned2", "pwned3", "out.exe"}) {
    EXPECT_NE(access(stray, F_OK), 0) << stray << " was created: a shell ran the command";
  }
}

TEST_F(RestartFolder, NothingRunsWithoutAnExecutableScript) {
  enum Setup { Absent, NotExecutable, Folder };
  for (Setup setup : {Absent, NotExecutable, Folder}) {
    SCOPED_TRACE(setup);
    if (setup == NotExecutable) write_script(0644);
    if (setup == Folder) {
      ASSERT_EQ(mkdir((dir + "/RestartProgramm.sh").c_str(), 0755), 0);
    }
    zl::run_restart_command_in(dir.c_str(), "zellora");
    EXPECT_EQ(entries().count("args.txt"), 0u);
    TearDown();
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  }
}

#endif

// Name and extension, without drive and folder.
#ifdef _WIN32
constexpr char kTestProgram[] = "zellora_tests.exe";
#else
constexpr char kTestProgram[] = "zellora_tests";
#endif

TEST(OwnFileName, IsTheBaseNameOfTheRunningProgram) {
  char name[64];
  EXPECT_EQ(zl::own_executable_name(name, sizeof name), std::string(kTestProgram).size());
  EXPECT_STREQ(name, kTestProgram);
}

TEST(OwnFileName, IsCutToTheBuffer) {
  char name[4];
  EXPECT_EQ(zl::own_executable_name(name, sizeof name), 3u);
  EXPECT_STREQ(name, "zel");
}

}  // namespace
