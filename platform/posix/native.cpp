// The POSIX side of the platform layer: CLOCK_MONOTONIC with absolute
// sleeps, and the terminal through termios (raw mode for the pause, the
// mode and colours restored at exit and on SIGINT/SIGTERM).
#include "platform/native.h"

#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace zl::native {
namespace {

constexpr char kResetAttributes[] = "\x1b[0m";
constexpr char kPlaceWindow[] = "\x1b[3;0;0t\x1b[4;960;700t";  // move to 0,0; 960 high, 700 wide

// What the exit and signal paths need; read from a signal handler.
struct TerminalRestore {
  termios mode{};
  volatile sig_atomic_t have_mode = 0;
  volatile sig_atomic_t colour_written = 0;  // a colour went to the real terminal
  volatile sig_atomic_t stdout_tty = 0;
};

TerminalRestore g_restore;
bool g_stdin_tty = false;

// Restores what the program changed on the terminal; async-signal-safe.
void restore_terminal() {
  if (g_restore.have_mode) tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.mode);
  if (g_restore.colour_written && g_restore.stdout_tty) {
    ssize_t ignored = write(STDOUT_FILENO, kResetAttributes, sizeof kResetAttributes - 1);
    (void)ignored;
    g_restore.colour_written = 0;
  }
}

void restore_at_exit() {
  std::fflush(stdout);
  restore_terminal();
}

void restore_on_signal(int sig) {
  restore_terminal();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void install_signal_restore(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN) return;  // started ignoring it (nohup): keep that
  struct sigaction sa {};
  sa.sa_handler = restore_on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

}  // namespace

// ---- time ----------------------------------------------------------------

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

void sleep_until_ns(uint64_t deadline) {
  timespec at{static_cast<time_t>(deadline / 1000000000u), static_cast<long>(deadline % 1000000000u)};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

void tighten_timers() {
  // Wake-ups at the asked time, not up to 50 us later: a report makes a
  // hundred short pauses.
  prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}

// ---- terminal ------------------------------------------------------------

void terminal_init() {
  const bool tty = isatty(STDOUT_FILENO) == 1;
  g_restore.stdout_tty = tty ? 1 : 0;
  g_stdin_tty = isatty(STDIN_FILENO) == 1;
  if (g_stdin_tty && tcgetattr(STDIN_FILENO, &g_restore.mode) == 0) g_restore.have_mode = 1;
  std::atexit(restore_at_exit);
  install_signal_restore(SIGINT);
  install_signal_restore(SIGTERM);
}

bool stdout_is_terminal() { return g_restore.stdout_tty != 0; }
bool stdin_is_terminal() { return g_stdin_tty; }

void terminal_write(const char* bytes, size_t n) { std::fwrite(bytes, 1, n, stdout); }
void terminal_flush() { std::fflush(stdout); }

bool native_colour(int) { return false; }
void colour_written() { g_restore.colour_written = 1; }
bool native_clear() { return false; }

void wait_for_key() {
  termios saved{};
  if (!g_stdin_tty || tcgetattr(STDIN_FILENO, &saved) != 0) return;
  if (!g_restore.have_mode) {
    g_restore.mode = saved;
    g_restore.have_mode = 1;
  }
  termios raw = saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) return;
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  // A key such as an arrow sends several bytes at once: take them all,
  // so that none of them turns up as input to the next menu.
  raw.c_cc[VMIN] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    char rest[16];
    while (read(STDIN_FILENO, rest, sizeof rest) > 0) {
    }
  }
  tcsetattr(STDIN_FILENO, TCSANOW, &saved);
}

void bell(unsigned, unsigned) {
  if (g_restore.stdout_tty) terminal_write("\a", 1);
}

void place_window() {
  if (g_restore.stdout_tty) terminal_write(kPlaceWindow, sizeof kPlaceWindow - 1);
}

int read_stdin() { return std::getchar(); }

}  // namespace zl::native
