// The Windows console: the palette as text attributes 10..15, clearing as
// CLS leaves the screen, and the pause, each on a real console (a pseudo
// console made for the probe program) and without one (pipes). The probe
// runs the console layer's steps and reports what the console holds.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <initializer_list>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/console.h"
#include "tests/support/run.h"
#include "tests/support/system.h"
#include "tests/support/windows/process.h"

namespace zl::test {
namespace {

constexpr DWORD kProbeLimitMs = 30000;

struct ProbeRun {
  int exit_code = -1;   // -1: did not end within the limit
  std::string report;   // what the probe wrote of the console
  std::string out;      // its standard output (without a console), "\n" line ends
  bool alive_at_prompt = false;  // still running when its pause prompt showed
};

std::string probe_path() { return own_folder() + "zellora_console_probe.exe"; }

std::string temp_file(const char* name) {
  return temp_folder() + name + "-" + std::to_string(GetCurrentProcessId()) + ".txt";
}

void close_all(std::initializer_list<HANDLE> handles) {
  for (HANDLE h : handles) {
    if (h != nullptr) CloseHandle(h);
  }
}

std::string command_line(const std::string& report, const char* mode, const std::vector<std::string>& steps) {
  std::string line = "\"" + probe_path() + "\" \"" + report + "\" \"" + mode + "\"";
  for (const std::string& s : steps) line += " \"" + s + "\"";
  return line;
}

// Collects a pipe's bytes on a thread of its own until the pipe ends or
// stop() is called. It never waits in a read: under wine a process that
// the console starts (its desktop) may keep the pipe open after the console
// has gone.
class Drain {
 public:
  explicit Drain(HANDLE pipe) : thread_([this, pipe] {
    char buf[4096];
    for (;;) {
      DWORD ready = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &ready, nullptr)) break;  // the writer has gone
      if (ready == 0) {
        if (stopping_) break;
        Sleep(5);
        continue;
      }
      DWORD n = 0;
      if (!ReadFile(pipe, buf, ready < sizeof buf ? ready : sizeof buf, &n, nullptr) || n == 0) break;
      std::lock_guard<std::mutex> lock(mutex_);
      text_.append(buf, n);
    }
  }) {}
  ~Drain() { stop(); }
  // Ends the collecting once the pipe holds nothing more.
  void stop() {
    stopping_ = true;
    if (thread_.joinable()) thread_.join();
  }
  // Whether the text, less the console's control sequences, holds needle.
  bool shows(const char* needle) {
    std::lock_guard<std::mutex> lock(mutex_);
    return plain(text_).find(needle) != std::string::npos;
  }
  std::string text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return text_;
  }

 private:
  std::atomic<bool> stopping_{false};
  std::mutex mutex_;
  std::string text_;
  std::thread thread_;
};

// The probe in a pseudo console of 80 x 25. Once its pause prompt shows,
// a key is typed every 50 ms until the probe ends.
ProbeRun run_in_console(const std::vector<std::string>& steps, const std::vector<std::string>& env = {}) {
  ProbeRun run;
  // wine starts the console host with every inheritable handle of ours,
  // and what the host starts keeps them: not ctest's output pipe.
  for (DWORD std_handle : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    HANDLE h = GetStdHandle(std_handle);
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
  }
  const std::string report = temp_file("zellora-console-probe");
  std::remove(report.c_str());
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  HPCON console = nullptr;
  if (!CreatePipe(&in_read, &in_write, nullptr, 0) || !CreatePipe(&out_read, &out_write, nullptr, 0) ||
      FAILED(CreatePseudoConsole(COORD{80, 25}, in_read, out_write, 0, &console))) {
    close_all({in_read, in_write, out_read, out_write});
    return run;
  }
  CloseHandle(in_read);
  CloseHandle(out_write);
  Drain screen(out_read);  // what the console renders; read so that it never blocks

  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> storage(size);
  auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
  InitializeProcThreadAttributeList(attributes, 1, 0, &size);
  UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE, console, sizeof console, nullptr,
                            nullptr);
  STARTUPINFOEXA startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;  // none of the test's own handles
  startup.lpAttributeList = attributes;
  std::string line = command_line(report, "console", steps);
  std::string block = child_environment(env);
  PROCESS_INFORMATION child{};
  if (CreateProcessA(probe_path().c_str(), line.data(), nullptr, nullptr, FALSE, EXTENDED_STARTUPINFO_PRESENT,
                     block.data(), nullptr, &startup.StartupInfo, &child)) {
    bool prompted = false;
    for (DWORD waited = 0; waited < kProbeLimitMs; waited += 50) {
      if (WaitForSingleObject(child.hProcess, 50) == WAIT_OBJECT_0) break;
      if (!prompted && screen.shows("Press any key")) {
        prompted = true;
        run.alive_at_prompt = WaitForSingleObject(child.hProcess, 0) == WAIT_TIMEOUT;
      }
      if (prompted) {
        DWORD wrote = 0;
        WriteFile(in_write, "x", 1, &wrote, nullptr);
      }
    }
    DWORD code = 0;
    if (WaitForSingleObject(child.hProcess, 0) == WAIT_OBJECT_0 && GetExitCodeProcess(child.hProcess, &code)) {
      run.exit_code = static_cast<int>(code);
    } else {
      TerminateProcess(child.hProcess, 1);
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  DeleteProcThreadAttributeList(attributes);
  CloseHandle(in_write);
  ClosePseudoConsole(console);
  screen.stop();
  CloseHandle(out_read);
  run.report = read_file(report);
  std::remove(report.c_str());
  return run;
}

// The probe with standard input a pipe that never delivers a byte and
// standard output a pipe: no console at all.
ProbeRun run_without_console(const std::vector<std::string>& steps, const std::vector<std::string>& env = {}) {
  ProbeRun run;
  const std::string report = temp_file("zellora-pipe-probe");
  std::remove(report.c_str());
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!CreatePipe(&in_read, &in_write, &inherit, 0) || !CreatePipe(&out_read, &out_write, &inherit, 0)) {
    close_all({in_read, in_write, out_read, out_write});
    return run;
  }
  SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup = startup_with(in_read, out_write, out_write);
  std::string line = command_line(report, "here", steps);
  std::string block = child_environment(env);
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessA(probe_path().c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW,
                                      block.data(), nullptr, &startup, &child);
  CloseHandle(in_read);
  CloseHandle(out_write);
  if (started) {
    Drain out(out_read);
    if (WaitForSingleObject(child.hProcess, kProbeLimitMs) == WAIT_OBJECT_0) {
      DWORD code = 0;
      GetExitCodeProcess(child.hProcess, &code);
      run.exit_code = static_cast<int>(code);
    } else {
      TerminateProcess(child.hProcess, 1);
    }
    out.stop();
    run.out = from_text_mode(out.text());
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
  }
  CloseHandle(in_write);  // only now: the pipe delivered nothing while the probe ran
  CloseHandle(out_read);
  run.report = read_file(report);
  std::remove(report.c_str());
  return run;
}

// A console row as the probe reports it: text, then one attribute digit
// per character (10..15 are A..F).
std::string row(const std::string& text, char attribute) { return text + "|" + std::string(text.size(), attribute); }

TEST(WindowsConsole, PaletteColoursAreTextAttributesTenToFifteen) {
  // In a console the palette is set as attributes, also when sequences
  // are forced: none reach the screen as text. TERM, a POSIX terminal's
  // setting, does not turn them off.
  for (const char* setting : {"", "CLICOLOR_FORCE=1", "TERM=dumb"}) {
    SCOPED_TRACE(setting);
    std::vector<std::string> env;
    if (*setting) env.push_back(setting);
    const ProbeRun run = run_in_console({"colours"}, env);
    ASSERT_EQ(run.exit_code, 0);
    // G C R M Y W: green 10, cyan 11, red 12, magenta 13, yellow 14, white
    // 15; after the last letter the console's own grey (7).
    EXPECT_EQ(run.report, "console yes\ncursor 6,0\nGCRMYW|ABCDEF\nblank 7\n");
  }
}

TEST(WindowsConsole, NoColourLeavesTheConsolesOwnAttribute) {
  const ProbeRun run = run_in_console({"colours"}, {"NO_COLOR=1"});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.report, "console yes\ncursor 6,0\nGCRMYW|777777\nblank 7\n");
}

TEST(WindowsConsole, ClearingEmptiesTheBufferAndHomesTheCursor) {
  // Two lines printed, then cleared in red: as CLS leaves it, every cell
  // blank in the colour in force, the cursor home; the next text starts
  // at the top left.
  const ProbeRun run = run_in_console({"text:first", "newline", "text:second", "newline", "red", "clear",
                                       "green", "text:x"});
  ASSERT_EQ(run.exit_code, 0);
  EXPECT_EQ(run.report, "console yes\ncursor 1,0\n" + row("x", 'A') + "\nblank C\n");
}

TEST(WindowsConsole, PauseShowsItsPromptInRedAndTakesOneKey) {
  const ProbeRun run = run_in_console({"red", "pause", "green", "text:after"});
  ASSERT_EQ(run.exit_code, 0) << "the pause did not end on a key";
  EXPECT_TRUE(run.alive_at_prompt) << "the pause did not wait for the key";
  // The prompt's last character is a blank; the key ends its line.
  EXPECT_EQ(run.report, "console yes\ncursor 5,1\n" + row("Press any key to continue . . .", 'C') + "\n" +
                            row("after", 'A') + "\nblank 7\n");
}

TEST(WindowsConsole, WithoutConsolePausePromptsAndGoesOn) {
  // Standard input is a pipe that stays open and silent: a pause that
  // waited for it would never end.
  const ProbeRun run = run_without_console({"red", "pause", "text:after"});
  ASSERT_EQ(run.exit_code, 0) << "the pause waited for input";
  EXPECT_EQ(run.report, "console no\n");
  EXPECT_EQ(run.out, std::string(kPrompt) + "\nafter");
}

TEST(WindowsConsole, WithoutConsoleColourAndClearingAreSequencesOnlyWhenForced) {
  struct Case {
    const char* env;
    std::string out;
  };
  // The palette's sequences and the clearing one, as on a POSIX terminal,
  // and after the colours the reset, the last sequence on the way out.
  const std::string forced =
      "\x1b[92mG\x1b[96mC\x1b[91mR\x1b[95mM\x1b[93mY\x1b[97mW"
      "\x1b[H\x1b[2Jx\x1b[0m";
  const Case cases[] = {
      {"", "GCRMYWx"},
      {"CLICOLOR_FORCE=0", "GCRMYWx"},
      {"CLICOLOR_FORCE=1", forced},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env);
    std::vector<std::string> env;
    if (*c.env) env.push_back(c.env);
    const ProbeRun run = run_without_console({"colours", "clear", "text:x"}, env);
    ASSERT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.report, "console no\n");
    EXPECT_EQ(run.out, c.out);
  }
}

}  // namespace
}  // namespace zl::test
