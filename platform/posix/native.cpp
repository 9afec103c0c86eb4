// The POSIX side of the platform layer: CLOCK_MONOTONIC with absolute
// sleeps, and the terminal through termios: raw mode for the pause, with
// the keys typed before it discarded; the mode and colours restored at exit
// and on every signal that ends the program, and around a stop (Ctrl-Z),
// after which the pause takes its one key again.
#include "platform/native.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/console.h"
#include "platform/live_input.h"
#include "platform/safe_stop.h"

namespace zl::native {
namespace {

constexpr char kResetAttributes[] = "\x1b[0m";

// Signals that end the program: the terminal is restored on the way out.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGQUIT, SIGHUP};

// What the exit and signal paths need; read from a signal handler.
struct TerminalRestore {
  termios mode{};
  termios raw{};                             // the pause's mode, while it waits
  volatile sig_atomic_t have_mode = 0;
  volatile sig_atomic_t in_pause = 0;        // raw holds the mode to go back to after a stop
  volatile sig_atomic_t colour_written = 0;  // a colour sequence went to standard output
  volatile sig_atomic_t stdout_tty = 0;
  const char* volatile prompt = nullptr;  // the prompt awaiting input, drawn again after a stop
  volatile size_t prompt_len = 0;
  volatile sig_atomic_t screen_disturbed = 0;  // resized, or continued after a stop
};

TerminalRestore g_restore;
bool g_stdin_tty = false;

// Restores what the program changed on the terminal; async-signal-safe.
// After colour sequences the last one written is the reset, whatever
// standard output is (a terminal, or a pipe with CLICOLOR_FORCE).
void restore_terminal() {
  if (g_restore.have_mode) tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.mode);
  if (g_restore.colour_written) {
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

void install_handler(int sig, void (*handler)(int)) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  if (old.sa_handler == SIG_IGN) return;  // started ignoring it (nohup): keep that
  struct sigaction sa {};
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

// Ctrl-Z: the terminal as the shell expects it, then the stop itself (the
// default action, so an orphaned process is not stopped, as the system
// wants). Back from the stop, the handler is set again.
void stop_on_signal(int sig) {
  const int saved_errno = errno;
  restore_terminal();
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
  install_handler(sig, stop_on_signal);
  errno = saved_errno;
}

// After a stop (ours or SIGSTOP), whoever ran in between may have set the
// terminal back to line mode: a waiting pause takes its raw mode again, so
// one key still ends it. Keys typed meanwhile are kept: they come after
// the screen.
// The prompt that was waiting is drawn again at the start of the line: the
// shell's lines (its stop notice, the fg command) have taken its place.
void continue_on_signal(int) {
  const int saved_errno = errno;
  g_restore.screen_disturbed = 1;
  if (g_restore.in_pause) tcsetattr(STDIN_FILENO, TCSANOW, &g_restore.raw);
  const char* prompt = g_restore.prompt;
  if (prompt && g_restore.stdout_tty) {
    ssize_t ignored = write(STDOUT_FILENO, "\r", 1);
    ignored = write(STDOUT_FILENO, prompt, g_restore.prompt_len);
    (void)ignored;
  }
  errno = saved_errno;
}

// A resize only notes that the screen is to be drawn whole again: the page
// that redraws in place reads the note between its drawings.
void resize_on_signal(int) { g_restore.screen_disturbed = 1; }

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
  for (int sig : kEndingSignals) install_handler(sig, restore_on_signal);
  install_handler(SIGTSTP, stop_on_signal);
  install_handler(SIGCONT, continue_on_signal);
  // SA_RESTART: a resize does not cut short a read of the bridge.
  struct sigaction resize {};
  resize.sa_handler = resize_on_signal;
  resize.sa_flags = SA_RESTART;
  sigemptyset(&resize.sa_mask);
  sigaction(SIGWINCH, &resize, nullptr);
}

bool take_screen_disturbed() {
  const bool disturbed = g_restore.screen_disturbed != 0;
  g_restore.screen_disturbed = 0;
  return disturbed;
}

bool stdin_is_terminal() { return g_stdin_tty; }

bool stdout_is_screen() {
  return terminal_takes_sequences(g_restore.stdout_tty != 0, std::getenv("TERM"));
}


void prompt_waiting(const char* bytes, size_t n) {
  g_restore.prompt_len = n;
  g_restore.prompt = bytes;
}

void prompt_answered() { g_restore.prompt = nullptr; }

bool native_colour(int) { return false; }
void colour_written() { g_restore.colour_written = 1; }
bool native_clear() { return false; }
bool native_home() { return false; }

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
  g_restore.raw = raw;
  g_restore.in_pause = 1;
  // TCSAFLUSH: keys typed while the screen ran are discarded, so the pause
  // waits for a key pressed after the screen is complete.
  if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
    g_restore.in_pause = 0;
    return;
  }
  char key = 0;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  g_restore.in_pause = 0;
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
  if (g_restore.stdout_tty) std::fwrite("\a", 1, 1, stdout);
}

// Moving or resizing a user's terminal window is not a program's business
// on a POSIX system: nothing is sent.
void place_window() {}


}  // namespace zl::native

// ---- live input ----------------------------------------------------------

namespace zl {
namespace {

volatile sig_atomic_t g_interrupted = 0;
struct sigaction g_interrupt_before {};
bool g_live_keys = false;
termios g_live_saved{};

bool g_interrupt_taken = false;

void on_interrupt(int) { g_interrupted = 1; }

}  // namespace

bool live_input_begin() {
  using native::g_restore;
  g_interrupted = 0;
  // With safe stops on, their handler takes SIGINT (and SIGTERM, SIGHUP);
  // the wait for a key (poll) ends at a signal either way.
  g_interrupt_taken = !safe_stops_active();
  if (g_interrupt_taken) {
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;  // no SA_RESTART: a wait for a key ends at once
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_interrupt_before);
  }
  g_live_keys = false;
  if (!native::g_stdin_tty || tcgetattr(STDIN_FILENO, &g_live_saved) != 0) return false;
  if (!g_restore.have_mode) {
    g_restore.mode = g_live_saved;
    g_restore.have_mode = 1;
  }
  termios raw = g_live_saved;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));  // ISIG stays: Ctrl-C and Ctrl-Z work
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  g_restore.raw = raw;
  g_restore.in_pause = 1;  // back from a stop, the raw mode again
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    g_restore.in_pause = 0;
    return false;
  }
  g_live_keys = true;
  return true;
}

int live_input_key(unsigned wait_ms) {
  if (!g_live_keys || live_input_interrupted()) return -1;
  pollfd in{STDIN_FILENO, POLLIN, 0};
  if (poll(&in, 1, static_cast<int>(wait_ms)) <= 0) return -1;
  unsigned char key = 0;
  return read(STDIN_FILENO, &key, 1) == 1 ? key : -1;
}

bool live_input_interrupted() {
  return g_interrupted != 0 || (safe_stops_active() && stop_requested() != StopCause::kNone);
}

void live_input_end() {
  if (g_live_keys) {
    native::g_restore.in_pause = 0;
    tcsetattr(STDIN_FILENO, TCSANOW, &g_live_saved);
    g_live_keys = false;
  }
  if (g_interrupt_taken) sigaction(SIGINT, &g_interrupt_before, nullptr);
  g_interrupt_taken = false;
}

}  // namespace zl

// ---- safe stops ------------------------------------------------------------

namespace zl {
namespace {

struct StopSignal {
  int number;
  StopCause cause;
};
constexpr StopSignal kStopSignals[] = {
    {SIGINT, StopCause::kInterrupt},
    {SIGTERM, StopCause::kTerminate},
    {SIGHUP, StopCause::kHangUp},
};
constexpr size_t kStopSignalCount = sizeof kStopSignals / sizeof kStopSignals[0];

struct SafeStops {
  volatile sig_atomic_t cause = 0;  // a StopCause
  volatile sig_atomic_t active = 0;
  struct sigaction before[kStopSignalCount] {};
  bool taken[kStopSignalCount] = {};
  struct sigaction pipe_before {};
  bool pipe_taken = false;
};

SafeStops g_stops;

constexpr char kFinishing[] =
    "\nzellora: stopping after the step under way, at a safe point: no need to ask again\n";

void on_stop_signal(int sig) {
  const int saved_errno = errno;
  if (g_stops.cause == 0) {
    for (const StopSignal& s : kStopSignals)
      if (s.number == sig) g_stops.cause = static_cast<sig_atomic_t>(s.cause);
  } else {
    ssize_t ignored = write(STDERR_FILENO, kFinishing, sizeof kFinishing - 1);
    (void)ignored;
  }
  errno = saved_errno;
}

}  // namespace

void safe_stops_begin() {
  if (g_stops.active) return;
  g_stops.cause = 0;
  for (size_t i = 0; i < kStopSignalCount; ++i) {
    struct sigaction old {};
    g_stops.taken[i] = false;
    if (sigaction(kStopSignals[i].number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESTART;  // the bridge's calls and the writes go on undisturbed
    sigemptyset(&sa.sa_mask);
    g_stops.taken[i] = sigaction(kStopSignals[i].number, &sa, &g_stops.before[i]) == 0;
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  g_stops.pipe_taken = sigaction(SIGPIPE, &ignore, &g_stops.pipe_before) == 0;
  g_stops.active = 1;
}

void safe_stops_end() {
  if (!g_stops.active) return;
  for (size_t i = 0; i < kStopSignalCount; ++i)
    if (g_stops.taken[i]) sigaction(kStopSignals[i].number, &g_stops.before[i], nullptr);
  if (g_stops.pipe_taken) sigaction(SIGPIPE, &g_stops.pipe_before, nullptr);
  g_stops.active = 0;
}

bool safe_stops_active() { return g_stops.active != 0; }

StopCause stop_requested() { return static_cast<StopCause>(g_stops.cause); }

void request_stop(StopCause cause) {
  if (g_stops.cause == 0) g_stops.cause = static_cast<sig_atomic_t>(cause);
}

void safe_stop_reached() {}

bool native::wait_for_input_or_stop() {
  if (!g_stops.active) return true;
  for (;;) {
    if (g_stops.cause != 0) return false;
    pollfd in{STDIN_FILENO, POLLIN, 0};
    const int r = poll(&in, 1, 100);
    if (r > 0 || (r < 0 && errno != EINTR)) return true;
  }
}

}  // namespace zl
