// --run prints the pages that the menu's items print, without the menu,
// the clearing and the pause; --log keeps a plain-text copy of every page
// after a header line; the exit code tells when no bridge or gauge could
// be reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/shell_pages.h"
#include "tests/support/pattern.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {


// The screens of an interactive run, without sequences: for each pause,
// the text from the last clear before it up to its prompt.
std::vector<std::string> screens(const RunResult& r) {
  std::vector<std::string> out;
  for (size_t prompt = r.out.find(kPrompt); prompt != std::string::npos; prompt = r.out.find(kPrompt, prompt + 1)) {
    const size_t clear = r.out.rfind(kClear, prompt);
    const size_t start = clear == std::string::npos ? 0 : clear + sizeof kClear - 1;
    out.push_back(plain(r.out.substr(start, prompt - start)));
  }
  return out;
}

std::string joined(const std::vector<std::string>& pages) {
  std::string all;
  for (const auto& p : pages) all += p;
  return all;
}

// Markers of the styled form taken out: the expected pages in plain text.
std::string unmarked(std::string text) {
  for (const char* mark : {"{G}", "{C}", "{R}", "{M}", "{Y}", "{W}", "{CLS}"}) {
    for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark)) text.erase(at, std::strlen(mark));
  }
  return text;
}

TEST(Run, ItemsPrintTheMenusPagesWithoutMenuClearOrPause) {
  struct Case {
    const char* sim;
    const char* keys;         // --run
    const char* interactive;  // the same typed at the menu
  };
  const Case cases[] = {
      {"bq20z", "1", "1\n0\n"},
      {"bq30z55", "2", "2\n0\n"},
      {"bq40z50", "3", "3\n0\n"},
      {"bq9000", "4", "4\n0\n"},
      {"bq40z50", "Z20", "Z20\n0\n"},
      {"bq40z50", "y,fe", "y\nfe\n0\n"},
      {"bq40z50", "X5", "X5\n0\n"},
      {"bq30z55", "b 1F", "b 1F\n0\n"},
      {"bq40z50", "6,3,5", "6\n3\n5\n0\n"},
      {"bq9000", "3,4", "3\n4\n0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.sim) + " --run " + c.keys);
    const RunResult menu = run_zellora(c.sim, c.interactive);
    ASSERT_EQ(menu.exit_code, 0);
    const RunResult run = run_command({"--run", c.keys}, c.sim, "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, joined(screens(menu)));
    EXPECT_EQ(run.out.find(kPrompt), std::string::npos);
    EXPECT_EQ(run.out.find("YOUR CHOICE"), std::string::npos);
  }
}

TEST(Run, ReportsStartWithTheirForceReadLineAndBanner) {
  const RunResult off = run_command({"--run", "6,3"}, "bq40z50", "");
  ASSERT_EQ(off.exit_code, 0);
  // The Force Read box of item 6, then the report with Force Read 0.
  Page page;
  force_read_box(page, false);
  const std::string box = unmarked(page.text());
  EXPECT_EQ(off.out.rfind(box, 0), 0u) << off.out.substr(0, 200);
  const std::string head = " Force Read = 0\n" + std::string(39, '-') + "\n         Zellora bq40z50\n" +
                           "          READ  Battery Info\n";
  EXPECT_EQ(off.out.substr(box.size(), head.size()), head);
}

TEST(Run, ClockMenuPagesEachBeginOnALineOfTheirOwn) {
  // F, +10 kHz, back: two clock menu pages, each ending at its prompt, so
  // that the second and the next pass's page begin on a new line.
  const RunResult r = run_command({"--run", "F,1,0"}, "bq40z50", "");
  EXPECT_EQ(r.exit_code, 0);
  Page first, second;
  clock_menu(first, 70);
  clock_menu(second, 80);
  EXPECT_EQ(r.out, unmarked(first.text()) + "\n" + unmarked(second.text()) + "\n");
}

TEST(Run, ColoursStayWhenTheyAreAskedFor) {
  const RunResult plain_run = run_command({"--run", "3"}, "bq40z50", "");
  const RunResult coloured = run_command({"--run", "3"}, "bq40z50", "", true);
  EXPECT_EQ(plain_run.out.find('\x1b'), std::string::npos);
  EXPECT_NE(coloured.out.find("\x1b[92m         Zellora bq40z50\n"), std::string::npos);
  EXPECT_EQ(coloured.out.find(kClear), std::string::npos) << "a page was cleared";
  EXPECT_EQ(plain(coloured.out), plain_run.out);
}

TEST(Run, NoBridgeOrNoGaugeEndsWithCodeThree) {
  struct Case {
    const char* label;
    const char* scenario;
    const char* keys;
    const char* last_box_line;  // what the page shows last
  };
  const Case cases[] = {
      {"no bridge", "bridge absent\n", "3", "          NUMBER 0  Search Adapter CP2112...\n\n"},
      {"a bridge that is no CP2112", "gauge bq40z50\nbridge parts 0x0D\n", "3",
       "          NUMBER 0  Search Adapter CP2112...\n\n"},
      {"no gauge", "# a bridge with nothing on its bus\n", "Z00", "          Read Number 0 ...\n"},
      {"no gauge, Force Read first", "# a bridge with nothing on its bus\n", "6", "          Read Number 0 ...\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = run_command({"--run", c.keys}, write_scenario(c.scenario), "");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.err, "");
    // The boxes of the attempts follow each other, none cleared away.
    const std::string last = c.last_box_line;
    ASSERT_GE(r.out.size(), last.size());
    EXPECT_NE(r.out.find(last), std::string::npos) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
    EXPECT_EQ(r.out.find(kPrompt), std::string::npos);
  }
  // The menu itself still ends with 0 then.
  const RunResult menu = run_command({}, write_scenario("bridge absent\n"), "");
  EXPECT_EQ(menu.exit_code, 0);
}

TEST(Run, TheEndOfTheKeysLooksForNoBridgeOrGauge) {
  // The bridge vanishes right after the report's last transaction: the
  // run is over then, and nothing is searched for any more.
  const std::string gone_after = write_scenario("gauge bq40z50\nunplug-after 88\n");
  const RunResult r = run_command({"--run", "3"}, gone_after, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.find("NOT in SYSTEM"), std::string::npos);
  EXPECT_EQ(r.out.find("Read Number"), std::string::npos);
  EXPECT_EQ(r.out, run_command({"--run", "3"}, "bq40z50", "").out);
  std::remove(gone_after.c_str());
}

TEST(Run, ItemZeroAndTheEndOfTheKeysCloseTheBridge) {
  for (const char* keys : {"0", "3", "F,0"}) {
    SCOPED_TRACE(keys);
    const RunResult r = run_command({"--run", keys}, "bq40z50", "");
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::string> calls = trace_events(r.trace, "HidSmbus_");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("HidSmbus_Close", 0), 0u);
    EXPECT_EQ(r.out.find("Zellora bq40z50") != std::string::npos, keys[0] == '3');
  }
}

class Log : public ::testing::Test {
 protected:
  void SetUp() override { path = write_scenario("earlier record\n"); }
  void TearDown() override { std::remove(path.c_str()); }
  std::string path;
};

// "== DATE TIME ZONE | bridge PATH, serial S, simulated: SIM | zellora VERSION (BUILD) =="
std::string header_pattern(const std::string& sim) {
  return "== [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} [+-][0-9]{4} \\| bridge virtual-cp2112:0, "
         "serial SIM0001, simulated: " +
         sim + " \\| zellora [0-9]+\\.[0-9]+\\.[0-9]+ \\(.+\\) ==\n";
}

TEST_F(Log, RunAppendsAHeaderLineAndThePagesAsPrinted) {
  const RunResult first = run_command({"--run", "3", "--log", path}, "bq40z50", "");
  ASSERT_EQ(first.exit_code, 0);
  const RunResult second = run_command({"--log=" + path, "--run", "Z80"}, "bq40z50", "");
  ASSERT_EQ(second.exit_code, 0);
  const std::string record =
      "earlier record\n" + header_pattern("bq40z50") + "([^]*)" + header_pattern("bq40z50") + "([^]*)";
  std::vector<std::string> m;
  const std::string text = read_file(path);
  ASSERT_TRUE(test::full_match(text, record, &m)) << text.substr(0, 400);
  EXPECT_EQ(m[0], first.out);
  EXPECT_EQ(m[1], second.out);
  // The version in the header is the one --version gives.
  const RunResult version = run_command({"--version"}, "", "");
  const std::string number = version.out.substr(8, version.out.find('\n') - 8);
  EXPECT_NE(text.find("| zellora " + number + " ("), std::string::npos);
}

TEST_F(Log, TheRecordHasNoSequencesWhateverTheOutputHas) {
  const RunResult r = run_command({"--run", "3", "--log", path}, "bq40z50", "", true);
  ASSERT_EQ(r.exit_code, 0);
  const std::string text = read_file(path);
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.substr(text.find('\n', text.find("==")) + 1), plain(r.out));
}

TEST_F(Log, TheMenusPagesGoInEachOnALineOfItsOwn) {
  // Interactive: the menu, item 3 with its pause, the menu again, exit.
  const RunResult r = run_command({"--log", path}, "bq40z50", "3\n0\n", true);
  ASSERT_EQ(r.exit_code, 0);
  const std::string text = read_file(path);
  const std::string body = text.substr(text.find('\n', text.find("==")) + 1);
  // Each clear of the screen begins a new line: after "YOUR CHOICE: ",
  // the report starts on the next.
  std::string expected;
  const std::string out = r.out;
  size_t at = 0;
  for (size_t clear = out.find(kClear); clear != std::string::npos; clear = out.find(kClear, at)) {
    const std::string before = plain(out.substr(at, clear - at));
    if (!before.empty() || !expected.empty()) {
      expected += before;
      if (!expected.empty() && expected.back() != '\n') expected += "\n";
    }
    at = clear + sizeof kClear - 1;
  }
  // The record's last line, at the menu's prompt, is closed at the end.
  expected += plain(out.substr(at)) + "\n";
  EXPECT_EQ(body, expected);
  EXPECT_NE(body.find("        YOUR CHOICE: \n Force Read = 1\n"), std::string::npos);
  EXPECT_NE(body.find(std::string(kPrompt) + "\n"), std::string::npos);
}

TEST_F(Log, ARecordCutShortGetsItsLineEndBeforeTheNextHeader) {
  // An earlier run killed in the middle of a line.
  const std::string cut = write_scenario("        YOUR CHOICE: ");
  const RunResult r = run_command({"--log", cut}, "bq40z50", "0\n");
  ASSERT_EQ(r.exit_code, 0);
  const std::string text = read_file(cut);
  std::remove(cut.c_str());
  ASSERT_TRUE(test::full_match(text, "        YOUR CHOICE: \n" + header_pattern("bq40z50") + "[^]*YOUR CHOICE: \n"))
      << text;
}

TEST_F(Log, NothingPrintedNothingRecorded) {
  // A bad command line or --help writes no header.
  run_command({"--log", path, "--bogus"}, "bq40z50", "");
  run_command({"--log", path, "--help"}, "bq40z50", "");
  EXPECT_EQ(read_file(path), "earlier record\n");
}

TEST_F(Log, IdentifyAndListAreRecordedToo) {
  const RunResult id = run_command({"--identify", "--log", path}, "bq20z", "");
  const RunResult list = run_command({"--list", "--log", path}, "bq20z", "");
  const std::string text = read_file(path);
  // The list opens and closes the bridge itself: none is open for its header.
  const std::string record = "earlier record\n" + header_pattern("bq20z") + "([^]*)" +
                             "== [^|]+ \\| bridge none open \\| zellora [^\n]+ ==\n([^]*)";
  std::vector<std::string> m;
  ASSERT_TRUE(test::full_match(text, record, &m)) << text;
  EXPECT_EQ(m[0], id.out);
  EXPECT_EQ(m[1], list.out);
}

}  // namespace
}  // namespace zl::test
