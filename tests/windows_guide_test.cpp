// The zip's guide (packaging/windows/README.txt) is complete for Windows:
// every option --help lists, every variable the program reads, the files
// it names are in the zip, and it points to nothing the zip lacks.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <set>
#include <string>

#include "tests/support/run.h"

namespace zl::test {
namespace {

std::string source(const std::string& path) { return read_file(std::string(ZELLORA_SOURCE_DIR) + "/" + path); }

std::set<std::string> matches(const std::string& text, const std::regex& re, int group = 0) {
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.insert((*it)[group].str());
  return out;
}

TEST(WindowsGuide, NamesEveryOptionHelpLists) {
  const std::string guide = source("packaging/windows/README.txt");
  ASSERT_FALSE(guide.empty());
  const RunResult help = run_command({"--help"}, "", "");
  ASSERT_EQ(help.exit_code, 0);
  std::set<std::string> options = matches(help.out, std::regex(R"(--[a-z][a-z-]*)"));
#ifndef _WIN32
  options.erase("--bus");  // Linux's i2c adapters: the Windows program has no such option
#endif
  EXPECT_GE(options.size(), 25u);
  for (const std::string& option : options) EXPECT_NE(guide.find(option), std::string::npos) << option;
}

TEST(WindowsGuide, NamesEveryVariableTheProgramReads) {
  const std::string guide = source("packaging/windows/README.txt");
  std::set<std::string> names;
  const std::regex getenv_call(R"re(getenv\("((ZELLORA_|NO_COLOR|CLICOLOR)[A-Z_]*)"\))re");
  for (const char* dir : {"app", "platform", "service", "sim", "adapter", "bridge", "hid", "monitor", "reports"}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(ZELLORA_SOURCE_DIR) + "/" + dir)) {
      if (!entry.is_regular_file()) continue;
      const std::set<std::string> found = matches(read_file(entry.path().string()), getenv_call, 1);
      names.insert(found.begin(), found.end());
    }
  }
  EXPECT_GE(names.size(), 8u);
  for (const char* known : {"ZELLORA_SIM_REALTIME", "ZELLORA_SIM_STATE", "ZELLORA_BACKUP_DIR"})
    EXPECT_EQ(names.count(known), 1u) << known;
  for (const std::string& name : names) EXPECT_NE(guide.find(name + "="), std::string::npos) << name;
}

// The files its "What is in this zip" lists are the zip's (cmake/windows.cmake
// packs them), every reference file it names is among them, and it points to
// no manual page, README.md or docs/ folder.
TEST(WindowsGuide, PointsOnlyToWhatTheZipHolds) {
  const std::string guide = source("packaging/windows/README.txt");
  const std::string cmake = source("cmake/windows.cmake");
  std::smatch tar;
  ASSERT_TRUE(std::regex_search(cmake, tar, std::regex(R"(tar cf \$\{zip\} --format=zip ([^\n]*)\n\s*([^\n]*)\n)")));
  std::set<std::string> packed = matches(tar[1].str() + " " + tar[2].str(), std::regex(R"([A-Za-z]+\.(exe|txt|md))"));
  const size_t list = guide.find("What is in this zip");
  ASSERT_NE(list, std::string::npos);
  const std::string listed_text = guide.substr(list, guide.find("\n\n", list) - list);
  const std::set<std::string> listed = matches(listed_text, std::regex(R"(^([A-Za-z]+\.(exe|txt|md)) )", std::regex::multiline), 1);
  EXPECT_EQ(listed, packed);
  EXPECT_EQ(packed.count("json.md"), 1u);
  for (const std::string& named : matches(guide, std::regex(R"([A-Za-z]+\.md)")))
    EXPECT_EQ(packed.count(named), 1u) << named;
  for (const char* elsewhere : {"README.md", "man zellora", "manual", "docs/", "/usr/share", "project's"})
    EXPECT_EQ(guide.find(elsewhere), std::string::npos) << elsewhere;
}

}  // namespace
}  // namespace zl::test
