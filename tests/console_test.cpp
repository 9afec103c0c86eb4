// Console layer: palette sequences, when sequences are written, the printf
// with decimal comma, the pause without a terminal, and trace lines.
#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "hid/hid_transport.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/trace.h"
#include "sim/faults.h"
#include "tests/support/process_state.h"
#include "tests/support/run.h"

namespace {

// Drives the console, formatting and trace code and compares the exact bytes that come out. Most
// tests install this function as the console sink, so each piece the console writes is appended to
// a string the test then checks. Formatting tests go through a small wrapper that returns the
// result as a string, and the record and trace tests read back a temporary file. Sink, batch mode,
// quiet mode, scripted input, trace and clock are process-wide, so a test or its fixture has to
// put back what it changed before the next one runs.
void append_to_string(const char* bytes, size_t n, void* ctx) {
  static_cast<std::string*>(ctx)->append(bytes, n);
}

// The sink keeps a pointer to the member string, so TearDown resets the sink while that string
// still exists.
class Captured : public ::testing::Test {
 protected:
  // The flag says whether escape sequences are written, so no test here depends on stdout being a
  // terminal. Call it before any output that is to be checked.
  void capture(bool sequences) { zl::console_set_sink(append_to_string, &out, sequences); }
  void TearDown() override { zl::console_reset_sink(); }
  std::string out;
};

// The result must fit in 255 characters plus the terminator, because format_to cuts at the buffer
// end; longer text is tested through print and the sink instead.
template <typename... Args>
std::string fmt(const char* format, Args... args) {
  char buf[256];
  zl::format_to(buf, sizeof buf, format, args...);
  return buf;
}

struct Expect {
  const char* expected;
  std::string got;
};

void check_all(const Expect* cases, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    // The streamed index names the failing row, since all rows share this one line.
    EXPECT_EQ(cases[i].got, cases[i].expected) << "case " << i;
  }
}

TEST_F(Captured, EachPaletteAttributeWritesItsBrightColour) {
  struct Row {
    int attribute;
    const char* sequence;
  };
  // Codes 90 to 97 are the bright foreground colours, so bright green is 92 where plain green
  // would be 32.
  const Row rows[] = {
      {zl::Green, "\x1b[92m"},   {zl::Cyan, "\x1b[96m"},   {zl::Red, "\x1b[91m"},
      {zl::Magenta, "\x1b[95m"}, {zl::Yellow, "\x1b[93m"}, {zl::White, "\x1b[97m"},
  };
  capture(true);
  for (const auto& row : rows) {
    // Emptied for each row, so the comparison sees one sequence and one character only.
    out.clear();
    zl::set_colour(row.attribute);
    zl::print("x");
    EXPECT_EQ(out, std::string(row.sequence) + "x") << "attribute " << row.attribute;
  }
}

TEST_F(Captured, AttributesOutsideThePaletteWriteNothing) {
  capture(true);
  // Both ways in are checked: the lookup gives null, and setting the colour leaves the output
  // untouched.
  for (int attribute : {0, 7, 9, 16, 0x4F}) {
    EXPECT_EQ(zl::colour_sequence(attribute), nullptr) << attribute;
    zl::set_colour(attribute);
  }
  EXPECT_EQ(out, "");
}

TEST_F(Captured, WithoutSequencesOnlyTheTextRemains) {
  capture(false);
  // With sequences off, clearing adds nothing at all, not even a line end; the expected text
  // starts directly with the printed line.
  zl::clear_screen();
  zl::set_colour(zl::Red);
  zl::print(" Force Read = %u\n", 1u);
  zl::set_colour(zl::White);
  EXPECT_EQ(out, " Force Read = 1\n");
}

TEST_F(Captured, ClearingHomesAndWipesTheScreenKeepingTheScrollback) {
  capture(true);
  zl::clear_screen();
  // ESC[H moves the cursor home and ESC[2J erases the visible screen. An added ESC[3J would wipe
  // the scrollback on many terminals, and this exact match would catch it.
  EXPECT_EQ(out, "\x1b[H\x1b[2J");
}

// Colour needs a terminal or a force value other than "0", and no non-empty NO_COLOR. Clearing
// follows the first condition alone: with no terminal, force "1" and NO_COLOR "1", colour is off
// but clearing stays on.
TEST(ConsoleDecision, TerminalForceAndNoColour) {
  struct Row {
    bool tty;
    const char* force;
    const char* no_color;
    bool colour;
    bool clearing;
  };
  const Row rows[] = {
      {true, nullptr, nullptr, true, true},
      {false, nullptr, nullptr, false, false},
      {false, "1", nullptr, true, true},
      {false, "yes", nullptr, true, true},
      {false, "0", nullptr, false, false},
      {true, "0", nullptr, true, true},  // a terminal stays a terminal
      {true, nullptr, "1", false, true},
      {false, "1", "1", false, true},
      {true, nullptr, "", true, true},  // empty NO_COLOR counts as unset
      {false, nullptr, "1", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "tty=" << r.tty << " force=" << (r.force ? r.force : "-")
                                      << " no_color=" << (r.no_color ? r.no_color : "-"));
    EXPECT_EQ(zl::decide_sequences(r.tty, r.force, r.no_color), r.colour);
    EXPECT_EQ(zl::decide_clearing(r.tty, r.force), r.clearing);
  }
}

// Only the exact name "dumb" turns a terminal down; an unset or empty TERM still counts as
// capable. The result is then passed on as the terminal argument of the two decisions, which is
// how a forced dumb terminal still gets colour.
TEST(ConsoleDecision, DumbTerminalTakesNoSequences) {
  struct Row {
    bool tty;
    const char* term;
    bool sequences;
  };
  const Row rows[] = {
      {true, "xterm-256color", true}, {true, "linux", true},  {true, nullptr, true},
      {true, "", true},               {true, "dumb", false},  {true, "Dumb", true},  // names are exact
      {true, "dumb-ish", true},       {false, "xterm", false}, {false, "dumb", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message() << "tty=" << r.tty << " TERM=" << (r.term ? r.term : "(unset)"));
    EXPECT_EQ(zl::terminal_takes_sequences(r.tty, r.term), r.sequences);
  }
  // CLICOLOR_FORCE still asks for them on a dumb terminal.
  EXPECT_TRUE(zl::decide_sequences(zl::terminal_takes_sequences(true, "dumb"), "1", nullptr));
  EXPECT_FALSE(zl::decide_clearing(zl::terminal_takes_sequences(true, "dumb"), nullptr));
}

TEST_F(Captured, BatchModeBeginsPagesOnALineOfTheirOwnAndLeavesThePauseOut) {
  capture(true);
  zl::console_set_batch(true);
  zl::clear_screen();  // nothing printed yet: nothing to end
  zl::set_colour(zl::Cyan);
  zl::print("YOUR CHOICE: ");
  zl::clear_screen();  // mid-line: a line end, no clearing
  zl::print("page\n");
  zl::clear_screen();  // at a line start: nothing
  zl::set_colour(zl::Red);
  zl::pause_prompt();
  zl::print("next");
  // Switched off here because TearDown resets only the sink.
  zl::console_set_batch(false);
  // Colour sequences still pass in batch mode. The only line end added is the one after "YOUR
  // CHOICE: ", where the clear came mid-line; the other two clears and the pause leave no trace.
  EXPECT_EQ(out, "\x1b[96mYOUR CHOICE: \npage\n\x1b[91mnext");
}

TEST_F(Captured, QuietModeWritesNothing) {
  capture(true);
  zl::console_set_quiet(true);
  zl::set_colour(zl::Red);
  zl::print(" HidSmbus_GetReadResponse error: 0x%02X\n", 0x12);
  zl::clear_screen();
  zl::pause_prompt();
  zl::console_set_quiet(false);
  zl::print("after");
  // The red set while quiet is dropped, not held back: the first print afterwards arrives without
  // a sequence.
  EXPECT_EQ(out, "after");
}

// A fresh temporary file holding `text`; its path ("" on failure).
// A fresh file holding text.
std::string file_holding(const std::string& text) { return zl::test::write_scenario(text); }

// The file starts with a line of its own, so every test also shows that opening a record appends
// and does not truncate.
class Record : public Captured {
 protected:
  void SetUp() override {
    path = file_holding("earlier\n");
    ASSERT_NE(path, "");
  }
  void TearDown() override {
    // The record is closed before the file is removed, so nothing is still writing to it.
    zl::console_record_close();
    Captured::TearDown();
    unlink(path.c_str());
  }
  // Header callback: counts its calls through the context pointer and returns the length written.
  // It supplies no line end; the console adds that.
  static size_t header(char* dst, size_t size, void* ctx) {
    ++*static_cast<int*>(ctx);
    return zl::format_to(dst, size, "== header ==");
  }
  std::string contents() {
    // Flushed first, because the file is read through a separate stream that cannot see bytes
    // still buffered by the console.
    zl::console_flush();
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string path;
  int headers = 0;
};

TEST_F(Record, TextOnlyAfterOneHeaderLinePagesOnLinesOfTheirOwn) {
  capture(true);
  ASSERT_TRUE(zl::console_record_open(path.c_str(), header, &headers));
  zl::clear_screen();  // before any text: no header yet, no line end
  EXPECT_EQ(headers, 0);
  zl::set_colour(zl::Green);
  zl::print(" Force Read = %u\n", 1u);
  zl::print("%.2f C", 25.05f);
  zl::clear_screen();
  zl::set_colour(zl::Red);
  zl::console_set_input("");  // the pause takes no key, even on a terminal
  zl::pause_prompt();
  zl::console_set_input(nullptr);
  zl::clear_screen();
  zl::print("end\n");
  EXPECT_EQ(headers, 1);
  // The clear after "25,05 C" comes mid-line and becomes a line end in the record. The one after
  // the pause comes at a line start and adds nothing, since the prompt already ended its line.
  EXPECT_EQ(contents(), "earlier\n== header ==\n Force Read = 1\n25,05 C\nPress any key to continue . . . \nend\n");
  // The output itself keeps its sequences.
  EXPECT_EQ(out, "\x1b[H\x1b[2J\x1b[92m Force Read = 1\n25,05 C\x1b[H\x1b[2J\x1b[91m"
                 "Press any key to continue . . . \n\x1b[H\x1b[2Jend\n");
}

// The header is written with the first text, not on opening. Colours and clears are not text, so
// this record closes with the file unchanged.
TEST_F(Record, NoTextNoHeaderAndAClosedRecordTakesNothing) {
  capture(false);
  ASSERT_TRUE(zl::console_record_open(path.c_str(), header, &headers));
  zl::set_colour(zl::Green);
  zl::clear_screen();
  zl::console_record_close();
  zl::print("after close\n");
  EXPECT_EQ(headers, 0);
  EXPECT_EQ(contents(), "earlier\n");
}

TEST(RecordOpen, AFileThatCannotBeOpenedSaysWhy) {
  // Zeroed before each attempt, so the ENOENT checked below must come from that call.
  errno = 0;
  EXPECT_FALSE(zl::console_record_open("/nonexistent-folder/record.txt", nullptr, nullptr));
  EXPECT_EQ(errno, ENOENT);
  errno = 0;
  EXPECT_FALSE(zl::console_record_open("", nullptr, nullptr));
  EXPECT_EQ(errno, ENOENT);
}

TEST(ConsoleFormat, FractionsPrintWithDecimalComma) {
  // The value -0.25001 lies just past the tie, so it rounds to -0,3 whatever the tie rule; an
  // exact -0.25 could give -0,2. With "%#.0f" the point is kept without digits, and it too becomes
  // a comma.
  const Expect cases[] = {
      {"25,05", fmt("%02.02f", 25.05f)},
      {"-12,50", fmt("%.2f", -12.5)},
      {"-0,3", fmt("%.1f", -0.25001)},
      {"   3,142", fmt("%8.3f", 3.14159)},
      {"2,3     |", fmt("%-8.1f|", 2.3)},
      {"+1,0", fmt("%+.1f", 1.0)},
      {"0,500000", fmt("%f", 0.5)},
      {"7", fmt("%.0f", 7.0)},
      {"7,", fmt("%#.0f", 7.0)},
      {"-0001,50", fmt("%08.2f", -1.5)},
      {"3,14", fmt("%.*f", 2, 3.14159)},
      {"12,0 V 3,7 V", fmt("%.1f V %.1f V", 12.0, 3.7)},
      // Every fraction conversion, not only %f.
      {"1,23e+03", fmt("%.2e", 1234.5)},
      {"1,23E+03", fmt("%.2E", 1234.5)},
      {"0,25", fmt("%g", 0.25)},
      {"1,5E-07", fmt("%G", 1.5e-7)},
      {"2,50", fmt("%.2F", 2.5)},
  };
  check_all(cases, std::size(cases));
}

// The swap must be confined to the output of a fraction conversion. Replacing points in the
// finished text would turn "a.b 1,5" into "a,b 1,5".
TEST(ConsoleFormat, OnlyTheFractionsPointBecomesAComma) {
  const Expect cases[] = {
      {"v1.2", fmt("v%d.%d", 1, 2)},
      {"a.b 1,5", fmt("%s %.1f", "a.b", 1.5)},
      {"0x16. 2,0.", fmt("0x%02X. %.1f.", 0x16, 2.0)},
  };
  check_all(cases, std::size(cases));
}

TEST(ConsoleFormat, IntegerCharacterAndStringConversions) {
  // Widths are minimums, so -1 under "%04X" still prints eight digits. A negative "*" width means
  // left alignment: -4 with 7 gives "7   ". Text passed to "%s" is not scanned again, so "50%d"
  // comes out as it is.
  const Expect cases[] = {
      {"FFFFFFFF", fmt("%04X", -1)},
      {"05", fmt("%02X", 5)},
      {"0x00EA90", fmt("0x%06X", 0xEA90)},
      {"4294967295", fmt("%u", -1)},
      {"ff", fmt("%x", 255)},
      {"0xff", fmt("%#x", 255)},
      {"  -42|", fmt("%5d|", -42)},
      {"42   |", fmt("%-5d|", 42)},
      {"+3 -7", fmt("%+d %i", 3, -7)},
#if LONG_MAX > 0x7FFFFFFF  // long of 64 bits
      {"-5000000000", fmt("%ld", -5000000000L)},
      {"DEADBEEFCAFE", fmt("%lX", 0xDEADBEEFCAFEUL)},
      {"18446744073709551615", fmt("%lu", -1L)},
#else  // long of 32 bits (Windows)
      {"-2000000000", fmt("%ld", -2000000000L)},
      {"DEADBEEF", fmt("%lX", 0xDEADBEEFUL)},
      {"4294967295", fmt("%lu", -1L)},
#endif
      {"   7|7   |", fmt("%*d|%*d|", 4, 7, -4, 7)},
      {"A  z|", fmt("%c%3c|", 'A', 'z')},
      {"   ab|ab   |abc", fmt("%5s|%-5s|%.3s", "ab", "ab", "abcdef")},
      {"50%d", fmt("%s", "50%d")},
      {"100% 5", fmt("100%% %d", 5)},
  };
  check_all(cases, std::size(cases));
}

TEST(ConsoleFormat, FormatToStopsAtTheBufferEnd) {
  char buf[5] = {'x', 'x', 'x', 'x', 'x'};
  // The return value is the number of characters stored, without the terminator: 4 here, where
  // snprintf would report the 8 it wanted to write.
  EXPECT_EQ(zl::format_to(buf, sizeof buf, "%s", "abcdefgh"), 4u);
  EXPECT_STREQ(buf, "abcd");
  // A size of 1 leaves room for the terminator only.
  EXPECT_EQ(zl::format_to(buf, 1, "%d", 12345), 0u);
  EXPECT_STREQ(buf, "");
}

TEST_F(Captured, LongPrintArrivesWhole) {
  capture(false);
  // Far beyond a small fixed buffer: 3007 characters in all have to arrive, with the fraction
  // after the long string still formatted. The sink appends, so they may come in several pieces.
  const std::string text(3000, 'q');
  zl::print("<%s> %.2f", text.c_str(), 0.5);
  EXPECT_EQ(out, "<" + text + "> 0,50");
}

TEST_F(Captured, ScriptedInputGivesItsBytesThenEndAndThePauseTakesNone) {
  capture(false);
  zl::console_set_input("k\xff");
  zl::pause_prompt();
  EXPECT_EQ(out, "Press any key to continue . . . \n");
  EXPECT_EQ(zl::read_char(), 'k');
  // Byte 0xFF must come back as 255. Read through a signed char it would become -1, which is EOF
  // on common platforms, and look like the end of input.
  EXPECT_EQ(zl::read_char(), 0xFF);
  EXPECT_EQ(zl::read_char(), EOF);
  EXPECT_EQ(zl::read_char(), EOF);
  zl::console_set_input(nullptr);
}

#ifndef _WIN32  // fork and alarm: the Windows counterpart is in tests/windows/
// Runs pause_prompt in a child whose stdin is a pipe that never delivers a
// byte: the pause must not wait for it. The alarm ends a child that waits.
TEST(ConsolePause, WithoutTerminalPromptsAndGoesOn) {
  int in[2];
  int out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  // Empties the stdio buffers before the fork; otherwise the child would inherit pending output
  // and could write it into the pipe.
  std::fflush(nullptr);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // If the pause does wait, SIGALRM kills the child after 20 seconds, and the WIFEXITED check
    // below fails instead of the test hanging.
    alarm(20);
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[1]);
    close(out[0]);
    // Runs after both dup2 calls, so the console is set up with the pipes as stdin and stdout.
    zl::console_init();
    zl::set_colour(zl::Red);
    zl::pause_prompt();
    // _exit does not flush stdio, so the output has to be pushed out first.
    zl::console_flush();
    _exit(0);
  }
  close(in[0]);
  // The parent must drop its copy of the write end, or the read loop below would never see end of
  // file.
  close(out[1]);
  std::string text;
  char buf[256];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  // Kept open until the child has ended. Closed earlier, it would give the child end of file, and
  // a pause that waits for input would pass unnoticed.
  close(in[1]);
  ASSERT_TRUE(WIFEXITED(status)) << "the pause waited for input";
  EXPECT_EQ(text, "Press any key to continue . . . \n");
}
#endif

// The virtual clock starts at zero for each test, so time stamps are exact and sleeps can be given
// expected values.
class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = zl::test::write_scenario("earlier run\n");  // a fresh file with these bytes
    zl::clock_use_virtual(true);
    zl::clock_reset();
  }
  void TearDown() override {
    zl::trace_close();
    zl::clock_use_virtual(false);
    std::remove(path.c_str());
  }
  // Reads without closing the trace, so the tests also rely on each line reaching the file as soon
  // as it is written.
  std::string contents() const {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string path;
};

TEST_F(TraceFile, LinesCarryTheClockAndAreAppended) {
  ASSERT_TRUE(zl::trace_open(path.c_str()));
  EXPECT_TRUE(zl::trace_enabled());
  zl::sleep_ms(7);
  zl::beep(800, 100);
  zl::trace("HidSmbus_Close -> 0x%02X", 0);
  zl::clock_wait_ms(123456);
  zl::sleep_ms(1);
  // The stamp is the time before the step: 0 + 7 = 7, then the 100 ms beep gives 107, then 107 +
  // 123456 = 123563. The plain clock wait writes no line, and a six-digit time widens the
  // five-character field.
  EXPECT_EQ(contents(),
            "earlier run\n"
            "[    0] Sleep 7\n"
            "[    7] Beep 800 100\n"
            "[  107] HidSmbus_Close -> 0x00\n"
            "[123563] Sleep 1\n");
}

TEST_F(TraceFile, ClosedTraceWritesNothingButTheClockStillRuns) {
  zl::trace_close();
  EXPECT_FALSE(zl::trace_enabled());
  zl::sleep_ms(20);
  zl::beep(380, 500);
  // 20 ms of sleep plus 500 ms of beep: both advance the clock with no trace open.
  EXPECT_EQ(zl::clock_now_ms(), 520u);
  EXPECT_EQ(contents(), "earlier run\n");
}

TEST_F(TraceFile, OverlongLineIsCutButEnded) {
  ASSERT_TRUE(zl::trace_open(path.c_str()));
  const std::string data(5000, 'd');
  zl::trace("data=%s", data.c_str());
  zl::trace("next");
  const std::string text = contents();
  // Start of the long line, just past the "earlier run" line; the next find gives the start of the
  // line after it.
  const size_t first = text.find('\n') + 1;
  const size_t second = text.find('\n', first) + 1;
  EXPECT_EQ(text.compare(first, 14, "[    0] data=d"), 0);
  EXPECT_LT(second - first, data.size());
  EXPECT_EQ(text.substr(second), "[    0] next\n");
}

}  // namespace

namespace {

// A guard puts back every process-wide setting a test may change, however
// the test ends.
TEST(ProcessStateGuard, PutsEverythingBack) {
  const zl::HidTransport* before = zl::hid_transport();
  // Same contents at another address, so the pointer comparison below can tell whether the first
  // transport was put back. Static, so the pointer handed over stays valid after the test.
  static zl::HidTransport other = *before;
  {
    zl::test::ProcessStateGuard guard;
    std::string out;
    zl::console_set_sink([](const char* b, size_t n, void* ctx) { static_cast<std::string*>(ctx)->append(b, n); }, &out,
                         true);
    zl::console_set_quiet(true);
    zl::console_set_batch(true);
    zl::hid_set_transport(&other);
    ASSERT_TRUE(zl::faults_add(zl::kOpen, 0x14, 0, 0));
    zl::clock_use_virtual(true);
  }
  EXPECT_EQ(zl::hid_transport(), before);
  EXPECT_EQ(zl::faults_check(zl::kOpen), 0);
  // Output goes to the real stdout again, not quiet: a captured print shows it.
  ::testing::internal::CaptureStdout();
  // If quiet mode or the test's sink were still in force, the captured stdout would be empty.
  zl::print("shown");
  zl::console_flush();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "shown");
}

}  // namespace
