// The Windows side of the platform layer: QueryPerformanceCounter for the
// monotonic clock and waitable timers for sleeps; the console through the
// console API (text attributes, clearing, one key for the pause, the
// window placed), Beep, and files opened for appending.
#include <windows.h>
#include <mmsystem.h>  // timeBeginPeriod

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/live_input.h"
#include "platform/files.h"
#include "platform/native.h"
#include "platform/safe_stop.h"

// Windows 10 1803 and later; older systems refuse it and get a plain timer.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace zl::native {
namespace {

constexpr int kWindowLeft = 0;
constexpr int kWindowTop = 0;
constexpr int kWindowWidth = 700;
constexpr int kWindowHeight = 960;

struct ConsoleState {
  HANDLE out = INVALID_HANDLE_VALUE;
  HANDLE in = INVALID_HANDLE_VALUE;
  bool out_console = false;  // standard output is a console screen buffer
  bool in_console = false;   // standard input is a console input buffer
  WORD original_attributes = 0;
  bool have_original = false;
  volatile LONG attributes_changed = 0;  // read by the Ctrl+C handler's thread
  volatile LONG sequences_written = 0;   // colour sequences went to a file or pipe
};

constexpr char kResetAttributes[] = "\x1b[0m";

struct TimerState {
  uint64_t frequency = 0;  // performance counter ticks per second
  HANDLE timer = nullptr;  // waitable timer for sleeps; nullptr: Sleep()
};

ConsoleState g_console;
TimerState g_timer;

bool is_console(HANDLE h) {
  DWORD mode = 0;
  return h != INVALID_HANDLE_VALUE && h != nullptr && GetConsoleMode(h, &mode) != 0;
}

// Puts back the colours the console had before the program changed them;
// after colour sequences, the last one written is the reset.
void restore_attributes() {
  if (g_console.have_original && InterlockedExchange(&g_console.attributes_changed, 0) != 0) {
    SetConsoleTextAttribute(g_console.out, g_console.original_attributes);
  }
  if (InterlockedExchange(&g_console.sequences_written, 0) != 0) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kResetAttributes, sizeof kResetAttributes - 1, &written, nullptr);
  }
}

void restore_at_exit() {
  std::fflush(stdout);
  restore_attributes();
}

// Ctrl+C, Ctrl+Break, closing the window: colours back, then the system's
// own handling (which ends the process).
BOOL WINAPI restore_on_break(DWORD) {
  restore_attributes();
  return FALSE;
}

bool is_modifier_key(WORD key) {
  switch (key) {
    case VK_SHIFT: case VK_CONTROL: case VK_MENU: case VK_LWIN: case VK_RWIN:
    case VK_CAPITAL: case VK_NUMLOCK: case VK_SCROLL:
      return true;
    default:
      return false;
  }
}

// The tone of one beep, on a thread of its own: Beep() returns only after
// the tone, and the console's beep already waits its length on the clock.
// Frequency and length travel packed in the thread's pointer argument.
static_assert(sizeof(uintptr_t) >= 8, "the tone is packed into a 64-bit pointer");
DWORD WINAPI play_tone(void* tone) {
  const uintptr_t packed = reinterpret_cast<uintptr_t>(tone);
  Beep(static_cast<DWORD>(packed >> 32), static_cast<DWORD>(packed & 0xFFFFFFFFu));
  return 0;
}

int errno_of(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND: case ERROR_PATH_NOT_FOUND: case ERROR_INVALID_DRIVE: case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED: case ERROR_SHARING_VIOLATION: case ERROR_LOCK_VIOLATION: case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_INVALID_NAME: case ERROR_DIRECTORY:
      return EINVAL;
    case ERROR_DISK_FULL: case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    default:
      return EIO;
  }
}

}  // namespace

// ---- time ----------------------------------------------------------------

uint64_t monotonic_ns() {
  if (g_timer.frequency == 0) {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);  // fixed at boot; never fails since Windows XP
    g_timer.frequency = static_cast<uint64_t>(f.QuadPart);
  }
  LARGE_INTEGER now{};
  QueryPerformanceCounter(&now);
  const uint64_t ticks = static_cast<uint64_t>(now.QuadPart);
  const uint64_t f = g_timer.frequency;
  // Whole seconds and the rest apart, so that the product cannot overflow.
  return ticks / f * 1000000000u + ticks % f * 1000000000u / f;
}

void sleep_until_ns(uint64_t deadline) {
  for (uint64_t now = monotonic_ns(); now < deadline; now = monotonic_ns()) {
    const uint64_t left = deadline - now;
    if (g_timer.timer != nullptr) {
      LARGE_INTEGER due{};
      due.QuadPart = -static_cast<LONGLONG>((left + 99) / 100);  // relative, in 100 ns units
      if (SetWaitableTimer(g_timer.timer, &due, 0, nullptr, nullptr, FALSE) &&
          WaitForSingleObject(g_timer.timer, INFINITE) == WAIT_OBJECT_0) {
        continue;
      }
    }
    Sleep(static_cast<DWORD>(left / 1000000u));
  }
}

void tighten_timers() {
  // The system's timer ticks every millisecond instead of every 15.6, so a
  // 1 ms pause of a report is not a 16 ms one; a high-resolution timer
  // wakes closer still where the system has it.
  timeBeginPeriod(1);
  g_timer.timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
  if (g_timer.timer == nullptr) g_timer.timer = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

// ---- terminal ------------------------------------------------------------

void terminal_init() {
  g_console.out = GetStdHandle(STD_OUTPUT_HANDLE);
  g_console.in = GetStdHandle(STD_INPUT_HANDLE);
  g_console.out_console = is_console(g_console.out);
  g_console.in_console = is_console(g_console.in);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (g_console.out_console && GetConsoleScreenBufferInfo(g_console.out, &info)) {
    g_console.original_attributes = info.wAttributes;
    g_console.have_original = true;
  }
  std::atexit(restore_at_exit);
  SetConsoleCtrlHandler(restore_on_break, TRUE);
}

bool stdout_is_screen() { return g_console.out_console; }

bool stdin_is_terminal() { return g_console.in_console; }


bool native_colour(int attribute) {
  if (!g_console.out_console) return false;
  std::fflush(stdout);  // the text so far keeps the colour it was printed in
  SetConsoleTextAttribute(g_console.out, static_cast<WORD>(attribute));
  InterlockedExchange(&g_console.attributes_changed, 1);
  return true;
}

// The sequences go to a file or pipe, not to a console: they are ended by
// a reset on the way out.
void colour_written() { InterlockedExchange(&g_console.sequences_written, 1); }

// A Windows console has no job stop: nothing to draw again.
void prompt_waiting(const char*, size_t) {}
void prompt_answered() {}
bool take_screen_disturbed() { return false; }

bool native_clear() {
  if (!g_console.out_console) return false;
  std::fflush(stdout);
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(g_console.out, &info)) return true;
  // As CLS leaves it: the whole buffer blank in the colour in force, the
  // cursor home and the window at the top of the buffer.
  const DWORD cells = static_cast<DWORD>(info.dwSize.X) * static_cast<DWORD>(info.dwSize.Y);
  const COORD home{0, 0};
  DWORD done = 0;
  FillConsoleOutputCharacterA(g_console.out, ' ', cells, home, &done);
  FillConsoleOutputAttribute(g_console.out, info.wAttributes, cells, home, &done);
  SetConsoleCursorPosition(g_console.out, home);
  const SMALL_RECT top{0, 0, static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left),
                       static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top)};
  SetConsoleWindowInfo(g_console.out, TRUE, &top);
  return true;
}

bool native_home() {
  if (!g_console.out_console) return false;
  std::fflush(stdout);
  SetConsoleCursorPosition(g_console.out, COORD{0, 0});
  return true;
}

void wait_for_key() {
  if (!g_console.in_console) return;
  // Keys typed while the screen ran are not the answer to this pause.
  FlushConsoleInputBuffer(g_console.in);
  for (;;) {
    INPUT_RECORD record{};
    DWORD got = 0;
    if (!ReadConsoleInputW(g_console.in, &record, 1, &got)) return;
    if (got == 1 && record.EventType == KEY_EVENT && record.Event.KeyEvent.bKeyDown &&
        !is_modifier_key(record.Event.KeyEvent.wVirtualKeyCode)) {
      return;
    }
  }
}

void bell(unsigned hz, unsigned ms) {
  // On the virtual clock no time passes: a tone would outlast its pause.
  if (clock_is_virtual() || ms == 0) return;
  void* tone = reinterpret_cast<void*>(static_cast<uintptr_t>(hz) << 32 | ms);
  if (HANDLE thread = CreateThread(nullptr, 0, play_tone, tone, 0, nullptr)) CloseHandle(thread);
}

void place_window() {
  if (!g_console.out_console) return;
  if (HWND window = GetConsoleWindow()) {
    MoveWindow(window, kWindowLeft, kWindowTop, kWindowWidth, kWindowHeight, TRUE);
  }
}


// ---- files ---------------------------------------------------------------

AppendFile append_open(const char* path) {
  // Append access alone: the system puts every write at the end of the file.
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    errno = errno_of(GetLastError());
    return kNoFile;
  }
  return reinterpret_cast<AppendFile>(file);
}

void append_write(AppendFile file, const char* bytes, size_t n) {
  HANDLE h = reinterpret_cast<HANDLE>(file);
  while (n > 0) {
    DWORD wrote = 0;
    const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (!WriteFile(h, bytes, chunk, &wrote, nullptr) || wrote == 0) return;
    bytes += wrote;
    n -= wrote;
  }
}

void append_close(AppendFile file) { CloseHandle(reinterpret_cast<HANDLE>(file)); }

}  // namespace zl::native

// ---- new files, whole or not at all -----------------------------------------

namespace zl {
namespace {

void reason(char* why, size_t size, int err) {
  if (why && size) std::snprintf(why, size, "%s", std::strerror(err));
}

size_t folder_length(const char* path) {
  size_t folder = 0;
  for (size_t i = 0; path[i]; ++i)
    if (path[i] == '/' || path[i] == '\\' || (i == 1 && path[i] == ':')) folder = i + 1;
  return folder;
}

}  // namespace

bool file_exists(const char* path) { return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES; }

bool file_cut(const char* path, int64_t size) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    errno = EACCES;
    return false;
  }
  LARGE_INTEGER at{};
  at.QuadPart = size;
  const bool ok = SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && SetEndOfFile(h);
  CloseHandle(h);
  if (!ok) errno = EIO;
  return ok;
}

bool new_file_begin(NewFile& f, const char* beside, char* why, size_t why_size) {
  new_file_abandon(f);
  const size_t folder = folder_length(beside);
  static LONG counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int n = std::snprintf(f.temp, sizeof f.temp, "%.*s.zellora-%lu-%ld", static_cast<int>(folder), beside,
                                GetCurrentProcessId(), InterlockedIncrement(&counter));
    if (n < 0 || static_cast<size_t>(n) >= sizeof f.temp) break;
    HANDLE h = CreateFileA(f.temp, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      f.handle = reinterpret_cast<intptr_t>(h);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) {
      reason(why, why_size, native::errno_of(GetLastError()));
      f.temp[0] = '\0';
      return false;
    }
  }
  reason(why, why_size, ENAMETOOLONG);
  f.temp[0] = '\0';
  return false;
}

bool new_file_write(NewFile& f, const char* bytes, size_t n, char* why, size_t why_size) {
  HANDLE h = reinterpret_cast<HANDLE>(f.handle);
  while (n > 0) {
    DWORD wrote = 0;
    const DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    if (f.handle == -1 || !WriteFile(h, bytes, chunk, &wrote, nullptr) || wrote == 0) {
      reason(why, why_size, native::errno_of(GetLastError()));
      return false;
    }
    bytes += wrote;
    n -= wrote;
  }
  return true;
}

bool new_file_commit(NewFile& f, const char* path, char* why, size_t why_size) {
  if (f.handle == -1) {
    reason(why, why_size, EBADF);
    return false;
  }
  HANDLE h = reinterpret_cast<HANDLE>(f.handle);
  DWORD error = FlushFileBuffers(h) ? 0 : GetLastError();
  CloseHandle(h);
  f.handle = -1;
  // Without MOVEFILE_REPLACE_EXISTING a file already there is never replaced.
  if (error == 0 && !MoveFileExA(f.temp, path, MOVEFILE_WRITE_THROUGH)) error = GetLastError();
  if (error == 0) {
    SetFileAttributesA(path, FILE_ATTRIBUTE_NORMAL);
    f.temp[0] = '\0';
    return true;
  }
  reason(why, why_size, error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST : native::errno_of(error));
  new_file_abandon(f);
  return false;
}

void new_file_abandon(NewFile& f) {
  if (f.handle != -1) CloseHandle(reinterpret_cast<HANDLE>(f.handle));
  f.handle = -1;
  if (f.temp[0]) DeleteFileA(f.temp);
  f.temp[0] = '\0';
}

}  // namespace zl

// ---- live input ----------------------------------------------------------

namespace zl {
namespace {

volatile LONG g_interrupted = 0;
bool g_live_keys = false;
bool g_interrupt_taken = false;

// Registered last, so asked first: Ctrl-C and Ctrl-Break end the page, not
// the program.
BOOL WINAPI on_interrupt(DWORD type) {
  if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) return FALSE;
  InterlockedExchange(&g_interrupted, 1);
  return TRUE;
}

}  // namespace

bool live_input_begin() {
  InterlockedExchange(&g_interrupted, 0);
  // With safe stops on, their handler takes Ctrl-C, Ctrl-Break and a
  // closing window.
  g_interrupt_taken = !safe_stops_active();
  if (g_interrupt_taken) SetConsoleCtrlHandler(on_interrupt, TRUE);
  g_live_keys = native::g_console.in_console;
  return g_live_keys;
}

int live_input_key(unsigned wait_ms) {
  if (!g_live_keys) return -1;
  const ULONGLONG deadline = GetTickCount64() + wait_ms;
  for (;;) {
    DWORD pending = 0;
    while (!live_input_interrupted() && GetNumberOfConsoleInputEvents(native::g_console.in, &pending) && pending > 0) {
      INPUT_RECORD record{};
      DWORD got = 0;
      if (!ReadConsoleInputW(native::g_console.in, &record, 1, &got) || got != 1) return -1;
      const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
      if (record.EventType == KEY_EVENT && key.bKeyDown && key.uChar.UnicodeChar != 0 && key.uChar.UnicodeChar < 0x80)
        return key.uChar.UnicodeChar;
    }
    const ULONGLONG now = GetTickCount64();
    if (live_input_interrupted() || now >= deadline) return -1;
    // Ctrl-C is handled on another thread: look again at least every 50 ms.
    const ULONGLONG left = deadline - now;
    WaitForSingleObject(native::g_console.in, static_cast<DWORD>(left < 50 ? left : 50));
  }
}

bool live_input_interrupted() {
  return g_interrupted != 0 || (safe_stops_active() && stop_requested() != StopCause::kNone);
}

void live_input_end() {
  if (g_interrupt_taken) SetConsoleCtrlHandler(on_interrupt, FALSE);
  g_interrupt_taken = false;
  g_live_keys = false;
}

}  // namespace zl

// ---- safe stops ------------------------------------------------------------

namespace zl {
namespace {

struct SafeStops {
  volatile LONG cause = 0;   // a StopCause
  volatile LONG active = 0;
  volatile LONG reached = 0;  // the work told its account after a stop
};

SafeStops g_stops;

constexpr char kFinishing[] =
    "\r\nzellora: stopping after the step under way, at a safe point: no need to ask again\r\n";
// A closing console ends the process when its handler returns, and the
// system gives the handler about 5 s: the work's last step is waited for
// that long at most.
constexpr DWORD kCloseWaitMs = 4500;

// Registered while safe stops are on, and last, so asked first.
BOOL WINAPI on_stop_event(DWORD type) {
  StopCause cause = StopCause::kNone;
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: cause = StopCause::kInterrupt; break;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: cause = StopCause::kWindowClosed; break;
    default: return FALSE;
  }
  if (InterlockedCompareExchange(&g_stops.cause, static_cast<LONG>(cause), 0) != 0) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), kFinishing, sizeof kFinishing - 1, &written, nullptr);
  }
  if (cause == StopCause::kWindowClosed) {
    const ULONGLONG until = GetTickCount64() + kCloseWaitMs;
    while (g_stops.reached == 0 && g_stops.active != 0 && GetTickCount64() < until) Sleep(20);
  }
  return TRUE;
}

}  // namespace

void safe_stops_begin() {
  if (g_stops.active) return;
  InterlockedExchange(&g_stops.cause, 0);
  InterlockedExchange(&g_stops.reached, 0);
  SetConsoleCtrlHandler(on_stop_event, TRUE);
  InterlockedExchange(&g_stops.active, 1);
}

void safe_stops_end() {
  if (!g_stops.active) return;
  SetConsoleCtrlHandler(on_stop_event, FALSE);
  InterlockedExchange(&g_stops.active, 0);
}

bool safe_stops_active() { return g_stops.active != 0; }

StopCause stop_requested() { return static_cast<StopCause>(g_stops.cause); }

void request_stop(StopCause cause) { InterlockedCompareExchange(&g_stops.cause, static_cast<LONG>(cause), 0); }

void safe_stop_reached() { InterlockedExchange(&g_stops.reached, 1); }

bool native::wait_for_input_or_stop() {
  if (!g_stops.active || !native::g_console.in_console) return true;
  for (;;) {
    if (g_stops.cause != 0) return false;
    if (WaitForSingleObject(native::g_console.in, 100) == WAIT_OBJECT_0) {
      // Only a key typed counts: focus and mouse events are taken away.
      INPUT_RECORD record{};
      DWORD got = 0;
      if (!PeekConsoleInputW(native::g_console.in, &record, 1, &got) || got == 0) continue;
      if (record.EventType == KEY_EVENT) return true;
      ReadConsoleInputW(native::g_console.in, &record, 1, &got);
    }
  }
}

}  // namespace zl
