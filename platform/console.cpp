// The console on a POSIX terminal: ANSI colours and clearing, a pause that
// waits for one key in raw mode, BEL for beeps, xterm window placement, and
// the C library's printf with fractions shown with a decimal comma, without
// touching the process locale.
#include "platform/console.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/trace.h"

namespace zl {
namespace {

// The palette as the screens name it, with the sequence each attribute writes.
struct PaletteEntry {
  int attribute;
  const char* sequence;
};

constexpr PaletteEntry kPalette[] = {
    {Green, "\x1b[92m"},   {Cyan, "\x1b[96m"},   {Red, "\x1b[91m"},
    {Magenta, "\x1b[95m"}, {Yellow, "\x1b[93m"}, {White, "\x1b[97m"},
};

constexpr char kClear[] = "\x1b[H\x1b[2J\x1b[3J";
constexpr char kResetAttributes[] = "\x1b[0m";
constexpr char kPlaceWindow[] = "\x1b[3;0;0t\x1b[4;960;700t";  // move to 0,0; 960 high, 700 wide
constexpr char kPausePrompt[] = "Press any key to continue . . . ";

struct ConsoleState {
  bool colour = false;    // colour sequences are written
  bool clearing = false;  // clearing sequences are written
  bool env_colour = false;
  bool env_clearing = false;
  bool stdout_tty = false;
  bool initialised = false;
  ConsoleSink sink = nullptr;
  void* sink_ctx = nullptr;
};

// Scripted key input for tests, read in place of stdin while active.
struct ScriptedInput {
  bool active = false;
  char text[4096] = {};
  size_t len = 0;
  size_t pos = 0;
};

// What the exit and signal paths need; read from a signal handler.
struct TerminalRestore {
  termios mode{};
  volatile sig_atomic_t have_mode = 0;
  volatile sig_atomic_t colour_written = 0;  // a colour went to the real terminal
  volatile sig_atomic_t stdout_tty = 0;
};

ConsoleState g_console;
ScriptedInput g_input;
TerminalRestore g_restore;

void write_out(const char* bytes, size_t n) {
  if (n == 0) return;
  if (g_console.sink) {
    g_console.sink(bytes, n, g_console.sink_ctx);
  } else {
    std::fwrite(bytes, 1, n, stdout);
  }
}

void write_literal(const char* s) { write_out(s, std::strlen(s)); }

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

// ---- formatting --------------------------------------------------------

constexpr size_t kMaxFormat = 256;  // the screens' formats are short literals

// The output length of the first n characters of fmt with the arguments of ap.
int prefix_length(const char* fmt, size_t n, va_list ap) {
  char prefix[kMaxFormat];
  std::memcpy(prefix, fmt, n);
  prefix[n] = '\0';
  va_list copy;
  va_copy(copy, ap);
  const int len = std::vsnprintf(nullptr, 0, prefix, copy);
  va_end(copy);
  return len;
}

// vsnprintf, then the decimal point of every fraction conversion (e, f, g,
// a) turned into a comma. Where a conversion's output stands is told by
// formatting the format up to its start and up to its end; literal text and
// strings keep their dots. Returns what vsnprintf returns.
int format_fractions(char* dst, size_t size, const char* fmt, va_list ap) {
  va_list whole;
  va_copy(whole, ap);
  const int total = std::vsnprintf(dst, size, fmt, whole);
  va_end(whole);
  if (total <= 0 || std::strlen(fmt) >= kMaxFormat) return total;
  for (size_t i = 0; fmt[i] != '\0'; ++i) {
    if (fmt[i] != '%') continue;
    size_t j = i + 1;  // past flags, width, precision and length to the conversion
    while (fmt[j] != '\0' && std::strchr("diouxXeEfFgGaAcspn%", fmt[j]) == nullptr) ++j;
    if (fmt[j] == '\0') break;
    if (std::strchr("eEfFgGaA", fmt[j]) != nullptr) {
      const int start = prefix_length(fmt, i, ap);
      const int stop = prefix_length(fmt, j + 1, ap);
      for (int k = start < 0 ? 0 : start; k < stop && static_cast<size_t>(k) + 1 < size; ++k)
        if (dst[k] == '.') dst[k] = ',';
    }
    i = j;
  }
  return total;
}

}  // namespace

const char* colour_sequence(int attribute) {
  for (const auto& entry : kPalette) {
    if (entry.attribute == attribute) return entry.sequence;
  }
  return nullptr;
}

bool decide_clearing(bool stdout_is_tty, const char* clicolor_force) {
  const bool forced = clicolor_force != nullptr && std::strcmp(clicolor_force, "0") != 0;
  return stdout_is_tty || forced;
}

bool decide_sequences(bool stdout_is_tty, const char* clicolor_force, const char* no_color) {
  const bool no_colour = no_color != nullptr && *no_color != '\0';
  return decide_clearing(stdout_is_tty, clicolor_force) && !no_colour;
}

void console_init() {
  if (g_console.initialised) return;
  g_console.initialised = true;
  const bool tty = isatty(STDOUT_FILENO) == 1;
  const char* force = std::getenv("CLICOLOR_FORCE");
  g_console.stdout_tty = tty;
  g_console.env_colour = decide_sequences(tty, force, std::getenv("NO_COLOR"));
  g_console.env_clearing = decide_clearing(tty, force);
  if (!g_console.sink) {
    g_console.colour = g_console.env_colour;
    g_console.clearing = g_console.env_clearing;
  }
  g_restore.stdout_tty = tty ? 1 : 0;
  if (isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &g_restore.mode) == 0) {
    g_restore.have_mode = 1;
  }
  std::atexit(restore_at_exit);
  install_signal_restore(SIGINT);
  install_signal_restore(SIGTERM);
}

void console_set_sink(ConsoleSink sink, void* ctx, bool sequences) {
  console_flush();
  g_console.sink = sink;
  g_console.sink_ctx = ctx;
  g_console.colour = sequences;
  g_console.clearing = sequences;
}

void console_reset_sink() {
  g_console.sink = nullptr;
  g_console.sink_ctx = nullptr;
  g_console.colour = g_console.env_colour;
  g_console.clearing = g_console.env_clearing;
}

void set_colour(int attribute) {
  if (!g_console.colour) return;
  const char* seq = colour_sequence(attribute);
  if (!seq) return;
  write_literal(seq);
  if (!g_console.sink) g_restore.colour_written = 1;
}

void print(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[1024];
  int n = format_fractions(buf, sizeof buf, fmt, ap);
  if (n >= static_cast<int>(sizeof buf)) {
    // Longer than a line: the one large buffer, never the heap.
    static char large[64 * 1024];
    n = format_fractions(large, sizeof large, fmt, ap);
    write_out(large, static_cast<size_t>(n) < sizeof large ? static_cast<size_t>(n) : sizeof large - 1);
  } else if (n > 0) {
    write_out(buf, static_cast<size_t>(n));
  }
  va_end(ap);
}

size_t format_to(char* dst, size_t size, const char* fmt, ...) {
  if (!dst || size == 0) return 0;
  va_list ap;
  va_start(ap, fmt);
  const int n = format_fractions(dst, size, fmt, ap);
  va_end(ap);
  if (n < 0) {
    dst[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

void clear_screen() {
  if (g_console.clearing) write_literal(kClear);
}

void pause_prompt() {
  write_literal(kPausePrompt);
  console_flush();
  termios saved{};
  if (!g_input.active && isatty(STDIN_FILENO) == 1 && tcgetattr(STDIN_FILENO, &saved) == 0) {
    if (!g_restore.have_mode) {
      g_restore.mode = saved;
      g_restore.have_mode = 1;
    }
    termios raw = saved;
    raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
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
  }
  write_literal("\n");
}

void beep(unsigned hz, unsigned ms) {
  trace("Beep %u %u", hz, ms);
  if (g_console.stdout_tty && !g_console.sink) write_literal("\a");
  if (!clock_is_virtual()) console_flush();
  clock_wait_ms(ms);
}

void sleep_ms(unsigned ms) {
  trace("Sleep %u", ms);
  if (!clock_is_virtual()) console_flush();
  clock_wait_ms(ms);
}

void place_window() {
  if (g_console.stdout_tty && !g_console.sink) write_literal(kPlaceWindow);
}

int read_char() {
  console_flush();
  if (g_input.active) {
    if (g_input.pos >= g_input.len) return EOF;
    return static_cast<unsigned char>(g_input.text[g_input.pos++]);
  }
  return std::getchar();
}

void console_set_input(const char* text) {
  g_input.active = text != nullptr;
  g_input.pos = 0;
  g_input.len = text ? format_to(g_input.text, sizeof g_input.text, "%s", text) : 0;
}

void console_flush() {
  if (!g_console.sink) std::fflush(stdout);
}

}  // namespace zl
