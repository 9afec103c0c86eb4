// The program on a terminal (a pseudo-terminal, zellora a foreground job
// of a shell of the test's own): clearing keeps the scrollback, the window
// is not moved, TERM=dumb gets no sequences, keys typed while a screen runs
// are discarded before its pause, the terminal is restored when a key ends
// the program by a signal, and around a stop the pause keeps taking one
// key.
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/support/pattern.h"
#include "tests/support/pty.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

constexpr char kChoice[] = "YOUR CHOICE: ";
constexpr char kResetAttributes[] = "\x1b[0m";

class OnTerminal : public ::testing::Test {
 protected:
  void start(const std::vector<std::pair<std::string, std::string>>& env = {}) {
    ASSERT_TRUE(pty_start(run, "bq40z50", env));
  }
  void TearDown() override { pty_finish(run); }
  PtyRun run;
};

TEST_F(OnTerminal, ClearingKeepsTheScrollbackAndTheWindowStaysWhereItIs) {
  start();
  pty_send(run, "0\n");
  const int status = pty_wait_exit(run);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Discovery, the presence check and the pass each clear the page.
  size_t clears = 0;
  for (size_t at = run.out.find(kClear); at != std::string::npos; at = run.out.find(kClear, at + 1)) ++clears;
  EXPECT_EQ(clears, 3u);
  EXPECT_EQ(run.out.find("\x1b[3J"), std::string::npos) << "the scrollback was wiped";
  // Window operations (move, resize, ...) are CSI ... t.
  EXPECT_FALSE(test::contains_match(run.out, "\x1b\\[[0-9;]*t")) << "a window operation was sent";
}

TEST_F(OnTerminal, DumbTerminalGetsNoSequencesUnlessForced) {
  struct Case {
    const char* term;
    const char* force;  // CLICOLOR_FORCE, or nullptr
    bool sequences;
  };
  const Case cases[] = {
      {"dumb", nullptr, false},
      {"dumb", "0", false},
      {"dumb", "1", true},
      {"xterm-256color", nullptr, true},
      {"vt100", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("TERM=") + c.term + " CLICOLOR_FORCE=" + (c.force ? c.force : "(unset)"));
    PtyRun one;
    std::vector<std::pair<std::string, std::string>> env = {{"TERM", c.term}};
    if (c.force) env.emplace_back("CLICOLOR_FORCE", c.force);
    ASSERT_TRUE(pty_start(one, "bq40z50", env));
    pty_send(one, "0\n");
    const int status = pty_wait_exit(one);
    pty_finish(one);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(one.out.find("         Zellora\r\n"), std::string::npos) << "the menu page is missing";
    EXPECT_EQ(one.out.find('\x1b') != std::string::npos, c.sequences);
    EXPECT_EQ(one.out.find(kClear) != std::string::npos, c.sequences);
  }
}

TEST_F(OnTerminal, KeysTypedWhileTheScreenRanDoNotAnswerItsPause) {
  start();
  // Item 3, then, before its report is done, a whole line and the
  // beginning of another. A pause that took any of it would end at once,
  // the menu would then meet "k0" as its next line, and the program would
  // not end on the "0" typed below.
  pty_send(run, "3\nab\nx");
  ASSERT_TRUE(pty_wait_for(run, kPrompt)) << run.out;
  ASSERT_TRUE(pty_wait_raw(run));
  pty_send(run, "k");  // one key, no Enter, ends the pause
  ASSERT_TRUE(pty_wait_for(run, kChoice, 2)) << run.out.substr(run.out.rfind(kPrompt));
  pty_send(run, "0\n");
  const int status = pty_wait_exit(run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the pause took a key typed before it; status "
                                                               << status;
}

TEST_F(OnTerminal, KeysThatEndTheProgramLeaveTheTerminalAsItWas) {
  struct Case {
    const char* key;
    int signal;
  };
  const Case cases[] = {{"\x03", SIGINT}, {"\x1c", SIGQUIT}};  // Ctrl-C, Ctrl-backslash
  for (const Case& c : cases) {
    SCOPED_TRACE(strsignal(c.signal));
    PtyRun one;
    ASSERT_TRUE(pty_start(one, "bq40z50", {}));
    pty_send(one, "3\n");
    ASSERT_TRUE(pty_wait_for(one, kPrompt));
    ASSERT_TRUE(pty_wait_raw(one)) << "the pause is not waiting in raw mode";
    pty_send(one, c.key);
    const int status = pty_wait_exit(one);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    EXPECT_TRUE(pty_line_mode(one)) << "the terminal was left without line mode or echo";
    // The red of the pause prompt is reset after the prompt.
    EXPECT_NE(one.out.find(kResetAttributes, one.out.rfind(kPrompt)), std::string::npos);
    pty_finish(one);
  }
}

TEST_F(OnTerminal, StopGivesTheShellItsTerminalAndThePauseTakesOneKeyAfterIt) {
  start();
  pty_send(run, "3\n");
  ASSERT_TRUE(pty_wait_for(run, kPrompt));
  ASSERT_TRUE(pty_wait_raw(run));
  pty_send(run, "\x1a");  // Ctrl-Z
  ASSERT_TRUE(pty_wait_stopped(run));
  EXPECT_TRUE(pty_line_mode(run)) << "stopped with the terminal in raw mode";
  EXPECT_NE(run.out.find(kResetAttributes, run.out.rfind(kPrompt)), std::string::npos) << "stopped in red";
  // As fg does: the job continues, with the terminal in line mode.
  ASSERT_EQ(kill(run.program, SIGCONT), 0);
  pty_send(run, "k");
  ASSERT_TRUE(pty_wait_for(run, kChoice, 2)) << "the pause waited for more than one key after the stop";
  pty_send(run, "0\n");
  const int status = pty_wait_exit(run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(OnTerminal, AfterAStopThePromptThatWaitedIsDrawnAgain) {
  // The menu's prompt (yellow, the typed key to come in white) and the
  // pause's (red), each drawn again at the start of its line after fg.
  struct Case {
    const char* label;
    const char* keys_before;  // what brings the prompt up
    const char* prompt;
    std::string redrawn;      // what follows the stop's reset, styled
    const char* answer;       // a key it then takes
  };
  const Case cases[] = {
      {"the menu", "", kChoice, "\r{Y}        YOUR CHOICE: {W}", "0\n"},
      {"the pause", "3\n", kPrompt, std::string("\r{R}") + kPrompt, "k"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PtyRun one;
    ASSERT_TRUE(pty_start(one, "bq40z50", {}));
    ASSERT_TRUE(pty_wait_for(one, kChoice));
    if (*c.keys_before) {
      pty_send(one, c.keys_before);
      ASSERT_TRUE(pty_wait_for(one, kPrompt));
      ASSERT_TRUE(pty_wait_raw(one));
    }
    pty_send(one, "\x1a");  // Ctrl-Z
    ASSERT_TRUE(pty_wait_stopped(one));
    const size_t stopped = one.out.rfind(kResetAttributes);
    ASSERT_NE(stopped, std::string::npos);
    ASSERT_EQ(kill(one.program, SIGCONT), 0);
    // Drawn again without a key, once.
    ASSERT_TRUE(pty_wait_for(one, c.prompt, 2)) << one.out.substr(stopped);
    EXPECT_EQ(styled(one.out.substr(stopped + sizeof kResetAttributes - 1)), c.redrawn);
    // And it still takes its key: the interrupted read is no end of input.
    pty_send(one, c.answer);
    if (*c.keys_before) {
      ASSERT_TRUE(pty_wait_for(one, kChoice, 2));
      pty_send(one, "0\n");
    }
    const int status = pty_wait_exit(one);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    pty_finish(one);
  }
}

// A service action on a terminal asks once, naming the pack and the
// action, and writes only after a yes.
TEST(ServiceOnTerminal, AsksOnceNamingThePackAndTheAction) {
  const std::string question = " Seal the bq40z50 pack \"PK4S1P-35\"? Type y and Enter to go on: ";
  struct Case {
    const char* answer;
    int exit_code;
    const char* last;
  };
  const Case cases[] = {
      {"n\n", 2, " Not done: nothing was written.\r\n"},
      {"\n", 2, " Not done: nothing was written.\r\n"},
      {"y\n", 0, " Done: the pack is sealed, as asked (read back).\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    PtyRun run;
    ASSERT_TRUE(pty_start(run, "bq40z50", {{"ZELLORA_KEYS", "/nonexistent/zellora/keys"}}, {"--seal"}));
    ASSERT_TRUE(pty_wait_for(run, question)) << run.out;
    pty_send(run, c.answer);
    const int status = pty_wait_exit(run);
    pty_finish(run);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << run.out;
    EXPECT_NE(run.out.find(c.last), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(question), run.out.rfind(question));  // asked once
    EXPECT_EQ(run.out.find("write word 0x00: 0x0030") != std::string::npos, c.exit_code == 0) << run.out;
  }
}

// A key word below 0x0100 that the family does not name gets a question of
// its own, naming the word, whatever --yes says; only y sends the key.
TEST(ServiceOnTerminal, ALowKeyWordIsAskedAboutApart) {
  const std::string pack = write_scenario("gauge bq20z\nseal sealed\n");  // its key: the default 0414:3672
  const std::string main_question = " Unseal the bq20z pack \"PK3S2P-44\"? Type y and Enter to go on: ";
  const std::string word_question =
      " Send it as word 2 of the key? --yes does not answer this. Type y and Enter to send it: ";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> answers;  // to the main question when asked, then to the word's
    int exit_code;                     // 5: a wrong key, sent and refused
  };
  const Case cases[] = {
      {"--yes, then no", {"--unseal=0414:0042", "--yes"}, {"n\n"}, 2},
      {"--yes, then yes", {"--unseal=0414:0042", "--yes"}, {"y\n"}, 5},
      {"yes to both questions", {"--unseal=0414:0042"}, {"y\n", "y\n"}, 5},
      {"yes, then no", {"--unseal=0414:0042"}, {"y\n", "n\n"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyRun run;
    ASSERT_TRUE(pty_start(run, pack, {{"ZELLORA_KEYS", "/nonexistent/zellora/keys"}}, c.args));
    if (c.answers.size() == 2) {
      ASSERT_TRUE(pty_wait_for(run, main_question)) << run.out;
      pty_send(run, c.answers[0]);
    }
    ASSERT_TRUE(pty_wait_for(run, word_question)) << run.out;
    pty_send(run, c.answers.back());
    const int status = pty_wait_exit(run);
    pty_finish(run);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << run.out;
    EXPECT_NE(run.out.find(" Word 2 of the key, 0x0042, is below 0x0100"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find(main_question) != std::string::npos, c.answers.size() == 2) << run.out;
    const bool sent = c.exit_code == 5;
    EXPECT_EQ(run.out.find(" write word 0x00: 0x0414  (unseal key, word 1)\r\n") != std::string::npos, sent);
    EXPECT_EQ(run.out.find(" write word 0x00: 0x0042  (unseal key, word 2)\r\n") != std::string::npos, sent);
    EXPECT_EQ(run.out.find(" Not done: nothing was written.\r\n") != std::string::npos, !sent) << run.out;
  }
}

}  // namespace
}  // namespace zl::test
