// --watch on a terminal of 80 x 24 (a pseudo-terminal, zellora a
// foreground job): the page fits and is drawn again in place, q and Ctrl-C
// (and SIGTERM, SIGHUP) end it with the summary and give the terminal back
// in line mode; and a
// log keeps every row taken before the program is killed.
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/pty.h"
#include "tests/support/run.h"
#include "tests/support/system.h"

namespace zl::test {
namespace {

constexpr char kHome[] = "\x1b[H";
constexpr size_t kColumns = 80;
constexpr size_t kRows = 24;

// The pages drawn after the screen was cleared: what follows each cursor
// home, up to the next one.
std::vector<std::string> pages_of(const std::string& out) {
  std::vector<std::string> pages;
  const size_t cleared = out.find(kClear);
  if (cleared == std::string::npos) return pages;
  size_t at = cleared + std::string(kClear).size();
  for (;;) {
    const size_t next = out.find(kHome, at);
    const std::string page = out.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (!page.empty()) pages.push_back(page);  // the first drawing homes right after the clear
    if (next == std::string::npos) break;
    at = next + std::string(kHome).size();
  }
  return pages;
}

class WatchOnTerminal : public ::testing::Test {
 protected:
  void TearDown() override { pty_finish(run); }

  // Runs the watch until its page has been drawn a few times, then types
  // `key`; returns the wait status.
  int watch_then(const std::string& key) {
    EXPECT_TRUE(pty_start(run, "bq40z50-cycle", {}, {"--watch"}));
    EXPECT_TRUE(pty_wait_for(run, "samples 4 ")) << plain(run.out);
    pty_send(run, key);
    return pty_wait_exit(run);
  }

  void expect_pages_fit_and_summary() {
    size_t clears = 0;
    for (size_t at = run.out.find(kClear); at != std::string::npos; at = run.out.find(kClear, at + 1)) ++clears;
    EXPECT_EQ(clears, 1u) << "the page is cleared once, then drawn over itself";
    const std::vector<std::string> pages = pages_of(run.out);
    ASSERT_GE(pages.size(), 4u);
    // Every page but the last, which the summary follows.
    size_t lines_first = 0;
    for (size_t p = 0; p + 1 < pages.size(); ++p) {
      const std::string text = plain(pages[p]);
      std::istringstream in(text);
      size_t lines = 0;
      for (std::string line; std::getline(in, line);) {
        ++lines;
        EXPECT_LT(line.size(), kColumns) << "page " << p << ": " << line;  // the last column is never written
      }
      // A page that ended its 24th line would scroll the terminal.
      EXPECT_LT(lines, kRows) << text;
      if (p == 0) lines_first = lines;
      EXPECT_EQ(lines, lines_first) << "every drawing covers the one before";
      EXPECT_NE(text.find(" Zellora watch  bq40z50  LGC PK4S1P-35, serial 1F3C"), std::string::npos) << text;
      EXPECT_NE(text.find("q or Ctrl-C ends the watch"), std::string::npos) << text;
    }
    const std::string last = plain(pages.back());
    EXPECT_NE(last.find(" Watch summary"), std::string::npos) << last;
    EXPECT_TRUE(pty_line_mode(run)) << "the terminal is back in line mode";
  }

  PtyRun run;
};

TEST_F(WatchOnTerminal, QEndsThePageWithTheSummary) {
  const int status = watch_then("q");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << plain(run.out);
  expect_pages_fit_and_summary();
}

TEST_F(WatchOnTerminal, CtrlCEndsThePageWithTheSummary) {
  const int status = watch_then("\x03");
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << plain(run.out);
  expect_pages_fit_and_summary();
}

// SIGTERM and SIGHUP sent to the program end the page as q does: the
// summary says which, and the terminal is back in line mode.
TEST(WatchSignalOnTerminal, TermAndHupEndThePageWithTheSummary) {
  struct Case {
    int signal;
    const char* cause;
  } cases[] = {{SIGTERM, " Ended by            SIGTERM asked to stop"},
               {SIGHUP, " Ended by            SIGHUP: the terminal or the session went away"}};
  for (const Case& c : cases) {
    PtyRun run;
    ASSERT_TRUE(pty_start(run, "bq40z50-cycle", {}, {"--watch"}));
    ASSERT_TRUE(pty_wait_for(run, "samples 4 ")) << plain(run.out);
    kill(run.program, c.signal);
    const int status = pty_wait_exit(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.cause << ": " << status;
    const std::string out = plain(run.out);
    EXPECT_NE(out.find(" Watch summary"), std::string::npos) << out;
    EXPECT_NE(out.find(c.cause), std::string::npos) << out;
    EXPECT_TRUE(pty_line_mode(run)) << c.cause;
    pty_finish(run);
  }
}

// Ctrl-Z then fg, or a resize of the terminal, moves what is on the
// screen: the page after it is drawn whole on a cleared screen, whether it
// is the next sample's (a fast watch) or the last one before the summary
// (q typed before the next sample of a slow one), and the summary follows
// a whole page instead of landing on the old one.
TEST(WatchPageOnTerminal, DrawnWholeAfterAStopOrAResize) {
  struct Case {
    const char* name;
    bool stop;  // Ctrl-Z and fg; else a resize to 100 x 30
    bool slow;  // one sample a minute, real time: q comes before the next
  } cases[] = {{"stop, next sample", true, false},
               {"resize, next sample", false, false},
               {"stop, then q", true, true},
               {"resize, then q", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyRun run;
    if (c.slow) {
      ASSERT_TRUE(pty_start(run, "bq40z50-cycle", {{"ZELLORA_SIM_REALTIME", "1"}}, {"--watch", "60"}));
      ASSERT_TRUE(pty_wait_for(run, "ends the watch")) << plain(run.out);
    } else {
      ASSERT_TRUE(pty_start(run, "bq40z50-cycle", {}, {"--watch"}));
      ASSERT_TRUE(pty_wait_for(run, "samples 2 ")) << plain(run.out);
    }
    if (c.stop) {
      pty_send(run, "\x1a");
      ASSERT_TRUE(pty_wait_stopped(run));
      ASSERT_EQ(kill(run.program, SIGCONT), 0);  // as fg does
    } else {
      winsize size{};
      size.ws_row = 30;
      size.ws_col = 100;
      ASSERT_EQ(ioctl(run.terminal, TIOCSWINSZ, &size), 0);  // the terminal sends SIGWINCH
    }
    if (!c.slow) {
      ASSERT_TRUE(pty_wait_for(run, kClear, 2)) << "the next page clears first";
    }
    pty_send(run, "q");
    const int status = pty_wait_exit(run);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << plain(run.out);
    const size_t first = run.out.find(kClear);
    ASSERT_NE(first, std::string::npos);
    const size_t second = run.out.find(kClear, first + 1);
    ASSERT_NE(second, std::string::npos) << "no page drawn whole after it";
    EXPECT_EQ(run.out.find(kClear, second + 1), std::string::npos) << "cleared once for it";
    // After that clear: the pages drawn in place, the last one whole, then
    // the summary below it.
    const std::string after = run.out.substr(second);
    const size_t last_page = after.rfind(kHome);
    const std::string page = plain(after.substr(last_page));
    const size_t title = page.find(" Zellora watch  bq40z50  LGC PK4S1P-35, serial 1F3C");
    const size_t foot = page.find("q or Ctrl-C ends the watch");
    const size_t summary = page.find(" Watch summary");
    ASSERT_NE(title, std::string::npos) << page;
    ASSERT_NE(foot, std::string::npos) << page;
    ASSERT_NE(summary, std::string::npos) << page;
    EXPECT_LT(title, foot);
    EXPECT_LT(foot, summary) << "the summary follows the whole page";
    EXPECT_TRUE(pty_line_mode(run));
    pty_finish(run);
  }
}

// A watch started before its pack is there says on its page what it waits
// for, keeps waiting without --for, and becomes the watch when the bridge
// comes back; q while it waits ends it with exit code 3 (no pack seen),
// the terminal back in line mode.
TEST(WatchWaitOnTerminal, ThePageSaysWhatItWaitsFor) {
  struct Case {
    const char* scenario;
    const char* waits_for;
    bool comes;  // the pack answers after the replug
  } cases[] = {{"gauge bq40z50-cycle\nunplug-after 0\nreplug-after 1m\n",
                "No bridge found: looking for the bridge every 2 s", true},
               {"gauge bq40z50-cycle\nabsent-for 100000000\n", "No pack answers: looking for the pack every 2 s", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.waits_for);
    PtyRun run;
    ASSERT_TRUE(pty_start(run, write_scenario(c.scenario), {}, {"--watch"}));
    ASSERT_TRUE(pty_wait_for(run, c.waits_for)) << plain(run.out);
    EXPECT_TRUE(pty_wait_for(run, "q or Ctrl-C ends the watch")) << plain(run.out);
    if (c.comes) {
      ASSERT_TRUE(pty_wait_for(run, "samples 2 ")) << plain(run.out);
    } else {
      ASSERT_TRUE(pty_wait_for(run, c.waits_for, 3)) << "still waiting";
    }
    pty_send(run, "q");
    const int status = pty_wait_exit(run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == (c.comes ? 0 : 3)) << status << plain(run.out);
    EXPECT_EQ(plain(run.out).find(" Watch summary") != std::string::npos, c.comes) << plain(run.out);
    EXPECT_TRUE(pty_line_mode(run));
    pty_finish(run);
  }
}

// Ctrl-C while the watch waits for a bridge that went away: the summary
// counts the gap, and the exit code tells the bridge is gone.
TEST(WatchGapOnTerminal, CtrlCWhileWaitingForTheBridge) {
  PtyRun run;
  const std::string scenario = write_scenario("gauge bq40z50-cycle\nunplug-after 300\n");
  ASSERT_TRUE(pty_start(run, scenario, {}, {"--watch"}));
  ASSERT_TRUE(pty_wait_for(run, "Bridge gone since")) << plain(run.out);
  ASSERT_TRUE(pty_wait_for(run, "Bridge gone since", 3)) << "still looking";
  pty_send(run, "\x03");
  const int status = pty_wait_exit(run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status << plain(run.out);
  const std::string out = plain(run.out);
  EXPECT_NE(out.find(" Watch summary"), std::string::npos) << out;
  EXPECT_NE(out.find(" 1 gap: "), std::string::npos) << out;
  EXPECT_NE(out.find("the bridge still gone at the end"), std::string::npos) << out;
  EXPECT_TRUE(pty_line_mode(run));
  pty_finish(run);
}

// Each row is written out as it is taken: a watch killed without warning
// leaves every row it took, each one whole.
TEST(WatchLog, RowsSurviveAKill) {
  const std::string folder = make_temp_folder("zellora-watch-kill");
  ASSERT_FALSE(folder.empty());
  const std::string csv = folder + "/kill.csv";
  PtyRun run;
  ASSERT_TRUE(pty_start(run, "bq40z50-cycle", {{"ZELLORA_SIM_REALTIME", "1"}}, {"--watch", "0.25", "--csv", csv}));
  // The fourth page is drawn after the fourth row was written.
  ASSERT_TRUE(pty_wait_for(run, "samples 4 ")) << plain(run.out);
  kill(run.program, SIGKILL);
  pty_wait_exit(run);
  pty_finish(run);
  const std::string text = read_file(csv);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "a row cut short";
  std::istringstream in(text);
  std::string header;
  std::getline(in, header);
  const size_t columns = static_cast<size_t>(std::count(header.begin(), header.end(), ',')) + 1;
  size_t rows = 0;
  for (std::string line; std::getline(in, line);) {
    ++rows;
    // Rows of this pack quote only the pack's name, which holds one comma.
    EXPECT_EQ(static_cast<size_t>(std::count(line.begin(), line.end(), ',')) + 1, columns + 1) << line;
  }
  EXPECT_GE(rows, 4u);
  std::remove((folder + "/kill.svg").c_str());  // none is drawn: the program never ended
  std::remove(csv.c_str());
  rmdir(folder.c_str());
}

}  // namespace
}  // namespace zl::test
