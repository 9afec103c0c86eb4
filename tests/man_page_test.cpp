// The manual pages as man shows them: no groff warning, a NAME line that
// lexgrog (whatis) reads, and no words run together by a font macro.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace zl::test {
namespace {

// The manual pages the build made, beside the program.
std::string built_page(const char* name) {
  const std::string bin = ZELLORA_BIN;
  return bin.substr(0, bin.rfind('/')) + "/man/" + name + ".1";
}

struct Shell {
  int code = -1;
  std::string out;
};

Shell shell(const std::string& command) {
  Shell r;
  FILE* p = popen(command.c_str(), "r");
  if (!p) return r;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = pclose(p);
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool have(const char* program) { return shell(std::string("command -v ") + program + " >/dev/null 2>&1").code == 0; }

// Lines of a page's source where an alternating font macro (.BR, .IR, ...)
// sets two words side by side: it joins its arguments without a space, so
// "or the path" after ".BR --watch )" reads "orthepath".
std::vector<std::string> glued_words(const std::string& source) {
  static const std::regex macro(R"(^\.(BR|RB|IR|RI|BI|IB)\s+(.*)$)");
  static const std::regex argument(R"("[^"]*"|\S+)");
  std::vector<std::string> out;
  std::istringstream in(source);
  for (std::string line; std::getline(in, line);) {
    std::smatch m;
    if (!std::regex_match(line, m, macro)) continue;
    const std::string rest = m[2];
    std::vector<std::string> args;
    for (auto it = std::sregex_iterator(rest.begin(), rest.end(), argument); it != std::sregex_iterator(); ++it)
      args.push_back(it->str());
    for (size_t i = 0; i + 1 < args.size(); ++i) {
      const char last = args[i].back();
      const char first = args[i + 1].front();
      if (std::isalpha(static_cast<unsigned char>(last)) && std::isalpha(static_cast<unsigned char>(first))) {
        out.push_back(line);
        break;
      }
    }
  }
  return out;
}

TEST(ManPage, TheLintFindsWordsRunTogether) {
  EXPECT_EQ(glued_words(".BR \\-\\-watch ) or the path of a scenario file\n").size(), 1u);
  EXPECT_EQ(glued_words(".BR \\-\\-watch )\nor the path\n.RB ( bq20z ,\n.BR zellora (1),\n").size(), 0u);
}

TEST(ManPage, NoFontMacroRunsWordsTogether) {
  for (const char* page : {"zellora", "zellora-uhid"}) {
    SCOPED_TRACE(page);
    const std::string source = read_file(std::string(ZELLORA_SOURCE_DIR) + "/docs/" + page + ".1.in");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(glued_words(source), std::vector<std::string>{});
  }
}

TEST(ManPage, ManShowsItWithoutWarningsAndWhatisReadsItsName) {
  if (!have("man") || !have("lexgrog")) GTEST_SKIP() << "man-db is not installed (scripts/deps.sh --test)";
  for (const char* page : {"zellora", "zellora-uhid"}) {
    SCOPED_TRACE(page);
    const std::string path = built_page(page);
    if (read_file(path).empty()) continue;  // zellora-uhid: built on Linux with uhid only
    const Shell warnings =
        shell("MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l '" + path + "' 2>&1 >/dev/null");
    EXPECT_EQ(warnings.code, 0);
    EXPECT_EQ(warnings.out, "");
    const Shell name = shell("lexgrog '" + path + "'");
    EXPECT_EQ(name.code, 0);
    EXPECT_EQ(name.out.rfind(path + ": \"" + page + " - ", 0), 0u) << name.out;
  }
  // The line that once ran together, as man shows it.
  // Without hyphenation and justification, the lines joined.
  const Shell text = shell("MANWIDTH=200 LC_ALL=C.UTF-8 man --nh --nj -l '" + built_page("zellora") + "' 2>/dev/null");
  const std::string joined = std::regex_replace(text.out, std::regex(R"(\s+)"), " ");
  EXPECT_NE(joined.find("--watch) or the path of a scenario file"), std::string::npos);
}

}  // namespace
}  // namespace zl::test
#endif
