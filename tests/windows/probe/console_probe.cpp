// A small program for the Windows console tests: it runs a few console
// steps through the console layer, then writes what the console's screen
// buffer holds to a report file, so that a test can tell what a real
// console showed (a test process has no console of its own).
//   zellora_console_probe <report file> console|here <step>...
// console: the probe was started in a console (a pseudo console) whose
// handles it was not given, as wine does it; it starts itself again with
// the console as standard input and output, as a program started from a
// console window has it. here: the standard handles as they are.
// Steps: colours (the six palette colours, one letter each: G C R M Y W),
// red, green, clear, pause, text:<text> (printed as it is), newline.
//   zellora_console_probe hold
// keeps wine's desktop process (and with it wine's own HID devices) alive
// until the probe is ended: the test stage starts one for the whole run,
// so that no test starts the desktop, which would keep that test's
// standard handles open after it ends.
// The report: "console yes" or "console no"; with a console "cursor X,Y",
// then each row up to the last one holding text as "<text>|<attributes>"
// (one hex digit per character, trailing blanks left out), and "blank A",
// the attribute of the first blank cell after the last text.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/console.h"
#include "tests/support/windows/process.h"

namespace {

constexpr DWORD kAgainLimitMs = 25000;  // the tests give the probe 30 s

// Runs this program again with the console as its standard handles and
// returns its exit code (6: it did not end in time and was ended).
int again_in_the_console() {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE out = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                           OPEN_EXISTING, 0, nullptr);
  HANDLE in = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                          OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) return 4;
  std::string line = GetCommandLineA();
  const size_t mode = line.find("\"console\"");
  if (mode == std::string::npos) return 2;
  line.replace(mode, 9, "\"here\"");
  char self[MAX_PATH + 1];
  if (GetModuleFileNameA(nullptr, self, sizeof self) == 0) return 4;
  STARTUPINFOA startup = zl::test::startup_with(in, out, out);
  PROCESS_INFORMATION child{};
  if (!CreateProcessA(self, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) return 4;
  // Within the test's own limit for the probe, so that no copy outlives it.
  DWORD code = 6;
  if (WaitForSingleObject(child.hProcess, kAgainLimitMs) == WAIT_OBJECT_0) {
    GetExitCodeProcess(child.hProcess, &code);
  } else {
    TerminateProcess(child.hProcess, 6);
  }
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  return static_cast<int>(code);
}

std::string screen_report() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return "console no\n";
  char line[64];
  std::snprintf(line, sizeof line, "console yes\ncursor %d,%d\n", info.dwCursorPosition.X, info.dwCursorPosition.Y);
  std::string report = line;
  const SHORT width = info.dwSize.X;
  std::string rows;
  std::string pending;  // blank rows, kept until a row with text follows
  char blank = '?';
  for (SHORT y = 0; y < info.dwSize.Y; ++y) {
    std::string text(static_cast<size_t>(width), ' ');
    WORD attributes[512] = {};
    DWORD got = 0;
    if (width > 512) break;
    ReadConsoleOutputCharacterA(out, text.data(), static_cast<DWORD>(width), COORD{0, y}, &got);
    ReadConsoleOutputAttribute(out, attributes, static_cast<DWORD>(width), COORD{0, y}, &got);
    const size_t end = text.find_last_not_of(' ') + 1;  // 0 for a blank row
    if (end == 0) {
      pending += "|\n";
      continue;
    }
    rows += pending;
    pending.clear();
    rows += text.substr(0, end) + "|";
    for (size_t x = 0; x < end; ++x) rows += "0123456789ABCDEF"[attributes[x] & 0x0F];
    rows += "\n";
    blank = end < static_cast<size_t>(width) ? "0123456789ABCDEF"[attributes[end] & 0x0F] : '?';
  }
  return report + rows + "blank " + blank + "\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "hold") == 0) {
    GetDesktopWindow();  // joins the desktop, which wine then keeps running
    Sleep(INFINITE);
  }
  if (argc < 3) return 2;
  if (std::strcmp(argv[2], "console") == 0) return again_in_the_console();
  if (std::strcmp(argv[2], "here") != 0) return 2;
  zl::console_init();
  for (int i = 3; i < argc; ++i) {
    const char* step = argv[i];
    if (std::strcmp(step, "colours") == 0) {
      const struct {
        int colour;
        const char* letter;
      } palette[] = {{zl::Green, "G"},   {zl::Cyan, "C"},   {zl::Red, "R"},
                     {zl::Magenta, "M"}, {zl::Yellow, "Y"}, {zl::White, "W"}};
      for (const auto& p : palette) {
        zl::set_colour(p.colour);
        zl::print("%s", p.letter);
      }
    } else if (std::strcmp(step, "red") == 0) {
      zl::set_colour(zl::Red);
    } else if (std::strcmp(step, "green") == 0) {
      zl::set_colour(zl::Green);
    } else if (std::strcmp(step, "clear") == 0) {
      zl::clear_screen();
    } else if (std::strcmp(step, "pause") == 0) {
      zl::pause_prompt();
    } else if (std::strcmp(step, "newline") == 0) {
      zl::print("\n");
    } else if (std::strncmp(step, "text:", 5) == 0) {
      zl::print("%s", step + 5);
    } else {
      return 2;
    }
  }
  zl::console_flush();
  const std::string report = screen_report();
  FILE* f = std::fopen(argv[1], "wb");
  if (!f) return 3;
  std::fwrite(report.data(), 1, report.size(), f);
  std::fclose(f);
  return 0;
}
