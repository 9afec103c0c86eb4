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

// The lines on standard error when the bridge or gauge is missing or lost.
std::string no_bridge_line(const std::string& who) {
  return "zellora: " + who +
         "no CP2112 bridge could be opened (USB ID 10C4:EA90); plug one in and see zellora --list, or try Zellora "
         "without one: " + kTrySimulator + "\n";
}
std::string no_gauge_line(const std::string& who, const std::string& scenario) {
  return "zellora: " + who + "no gauge answers at SMBus address 0x16 on virtual-cp2112:0, serial SIM0001, simulated: " +
         scenario + "; check the wires to the pack's SMBus pins and that its gauge is awake\n";
}
std::string lost_line(const std::string& how) {
  return "zellora: --run: the bridge was lost during the run (" + how + "); what it printed since is incomplete\n";
}

TEST(Run, TheExitCodeTellsHowTheRunWent) {
  struct Case {
    const char* label;
    const char* scenario;  // a scenario file's text, or a model name when it has no line end
    const char* keys;
    int code;
    std::string err;       // "@" stands for the scenario file's path
  };
  const Case cases[] = {
      {"a pack that answers", "bq40z50", "3,Z00", 0, ""},
      // Gauges that leave commands unanswered (normal for many packs): the
      // report shows it, the run is whole.
      {"some commands unanswered", "gauge bq40z50\nnack 0x3C\nnack 0x3F\n", "3", 0, ""},
      {"a sweep over unanswered codes", "word 0x0D 64\n", "Z00", 0, ""},
      {"no bridge", "bridge absent\n", "3", 3, no_bridge_line("--run: ")},
      {"a bridge that is no CP2112", "gauge bq40z50\nbridge parts 0x0D\n", "3", 3, no_bridge_line("--run: ")},
      {"no gauge", "# a bridge with nothing on its bus\n", "Z00", 3, no_gauge_line("--run: ", "@")},
      {"no gauge, Force Read first", "# a bridge with nothing on its bus\n", "6", 3, no_gauge_line("--run: ", "@")},
      {"unplugged during the report", "gauge bq40z50\nunplug-after 30\n", "3", 3,
       lost_line("a device I/O failure")},
      // The next pass's search finds the bridge gone: the second report is not tried.
      {"unplugged during the first of two reports", "gauge bq40z50\nunplug-after 30\n", "3,3", 3,
       lost_line("a device I/O failure")},
      {"unplugged during a report, item 0 after it", "gauge bq40z50\nunplug-after 30\n", "3,0", 3,
       lost_line("a device I/O failure")},
      {"unplugged during a sweep", "gauge bq40z50\nunplug-after 100\n", "X00", 3, lost_line("a device I/O failure")},
      {"unplugged in the presence check", "gauge bq40z50\nunplug-after 1\n", "3", 3,
       lost_line("a device I/O failure")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = c.scenario;
    const std::string sim = text.find('\n') == std::string::npos ? text : write_scenario(text);
    const RunResult r = run_command({"--run", c.keys}, sim, "");
    EXPECT_EQ(r.exit_code, c.code);
    std::string err = c.err;
    if (const size_t at = err.find('@'); at != std::string::npos) err.replace(at, 1, sim);
    EXPECT_EQ(r.err, err);
    // Without a bridge or gauge the run does not wait: no box, beep or pause.
    for (const char* waiting : {"NOT in SYSTEM", "Read Number", kPrompt})
      EXPECT_EQ(r.out.find(waiting), std::string::npos) << waiting;
    EXPECT_TRUE(trace_events(r.trace, "Beep").empty());
    // The same with the JSON documents in place of the pages.
    const RunResult json = run_command({"--run", c.keys, "--json"}, sim, "");
    EXPECT_EQ(json.exit_code, c.code);
    EXPECT_EQ(json.err, err);
    EXPECT_EQ(json.out.find("NOT in SYSTEM"), std::string::npos);
    if (sim != text) std::remove(sim.c_str());
  }
}

TEST(Run, TheMenuStillWaitsForABridgeAndThenGivesTheHints) {
  // Eleven searches with their boxes and the red pause, then the hint line;
  // the menu ends with 0 as it always has.
  const std::string absent = write_scenario("bridge absent\n");
  const RunResult r = run_command({}, absent, "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, no_bridge_line(""));
  EXPECT_NE(r.out.find("          NUMBER 0  Search Adapter CP2112...\n\n"), std::string::npos);
  EXPECT_EQ(trace_events(r.trace, "Beep 380").size(), 11u);
  std::remove(absent.c_str());
  // And for a gauge: 61 attempts, then its line.
  const std::string no_gauge = write_scenario("# nothing on the bus\n");
  const RunResult g = run_command({}, no_gauge, "");
  EXPECT_EQ(g.exit_code, 0);
  EXPECT_EQ(g.err, no_gauge_line("", no_gauge));
  EXPECT_EQ(trace_events(g.trace, "Beep 800").size(), 61u);
  std::remove(no_gauge.c_str());
}

TEST(Run, AfterColoursTheLastSequenceWrittenIsTheReset) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    const char* sim;  // a model, or a scenario's text (with a line end)
    const char* keys;
    bool colours;     // whether the run writes colours at all
  };
  const Case cases[] = {
      {"--run 6", {"--run", "6"}, "bq40z50", "", true},
      {"--run 3", {"--run", "3"}, "bq40z50", "", true},
      {"--run F,1,0", {"--run", "F,1,0"}, "bq40z50", "", true},
      {"item 0", {}, "bq40z50", "0\n", true},
      {"the end of the keys", {}, "bq40z50", "3\n", true},
      {"the end of the keys in the clock menu", {}, "bq40z50", "F\n1\n", true},
      {"--run without a bridge", {"--run", "3"}, "bridge absent\n", "", true},
      {"--run without a gauge", {"--run", "3"}, "# nothing on the bus\n", "", true},
      {"--run losing the bridge", {"--run", "3"}, "gauge bq40z50\nunplug-after 30\n", "", true},
      {"the menu without a bridge", {}, "bridge absent\n", "", true},
      {"--list writes no colour", {"--list"}, "bq40z50", "", false},
      {"--version writes no colour", {"--version"}, "bq40z50", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string text = c.sim;
    const std::string sim = text.find('\n') == std::string::npos ? text : write_scenario(text);
    const RunResult r = run_command(c.args, sim, c.keys, true);
    if (c.colours) {
      ASSERT_GE(r.out.size(), sizeof kResetAtExit - 1);
      EXPECT_EQ(r.out.substr(r.out.size() - (sizeof kResetAtExit - 1)), kResetAtExit);
      EXPECT_EQ(r.out.find(kResetAtExit), r.out.size() - (sizeof kResetAtExit - 1)) << "reset before the end";
    } else {
      EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
    }
    // Without colours nothing needs resetting.
    const RunResult none = run_command(c.args, sim, c.keys, true, {{"NO_COLOR", "1"}});
    EXPECT_EQ(none.out.find(kResetAtExit), std::string::npos);
    if (sim != text) std::remove(sim.c_str());
  }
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
  // The earlier record, then for each run its header line and its pages
  // (the header lines matched alone: a pattern over the whole record
  // recurses once a character in the C++ library's matcher).
  const std::string text = read_file(path);
  const std::string earlier = "earlier record\n";
  ASSERT_EQ(text.rfind(earlier, 0), 0u) << text.substr(0, 400);
  const size_t first_header = earlier.size();
  const size_t first_pages = text.find('\n', first_header) + 1;
  const size_t second_header = first_pages + first.out.size();
  ASSERT_LE(second_header, text.size()) << text.substr(0, 400);
  const size_t second_pages = text.find('\n', second_header) + 1;
  EXPECT_TRUE(test::full_match(text.substr(first_header, first_pages - first_header), header_pattern("bq40z50")))
      << text.substr(first_header, first_pages - first_header);
  EXPECT_EQ(text.substr(first_pages, first.out.size()), first.out);
  EXPECT_TRUE(test::full_match(text.substr(second_header, second_pages - second_header), header_pattern("bq40z50")))
      << text.substr(second_header, 200);
  EXPECT_EQ(text.substr(second_pages), second.out);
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

TEST_F(Log, SecurityKeysAreHiddenInTheRecordUnlessAskedFor) {
  // The bq20z pack is unsealed: its report shows the three keys, the
  // little-endian words of blocks 0x60 to 0x62 (5A 1C 93 E4, 7E 4B D2 08,
  // 41 28 7D 06).
  const std::string rows[][2] = {
      {" UnSeal: .... Key-1 Key-2 .. ", "1c5a e493"},
      {" Full-Access: Key-1 Key-2 .. ", "4b7e 08d2"},
      {" PF Key: .... Key-1 Key-2 .. ", "2841 067d"},
  };
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::string keys;
    bool shown;
  };
  const Case cases[] = {
      {"--run", {"--run", "1"}, "", false},
      {"the menu", {}, "1\n0\n", false},
      {"--run --show-keys", {"--run", "1", "--show-keys"}, "", true},
      {"the menu --show-keys", {"--show-keys"}, "1\n0\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(path.c_str());
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--log", path});
    const RunResult r = run_command(args, "bq20z", c.keys);
    ASSERT_EQ(r.exit_code, 0);
    const std::string record = read_file(path);
    for (const auto& row : rows) {
      // The screen shows them as the report does, whatever the record keeps.
      EXPECT_NE(r.out.find(row[0] + row[1] + "\n"), std::string::npos) << row[0];
      EXPECT_NE(record.find(row[0] + (c.shown ? row[1] : "(hidden)") + "\n"), std::string::npos) << record;
      EXPECT_EQ(record.find(row[1]) != std::string::npos, c.shown) << row[1];
    }
  }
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
