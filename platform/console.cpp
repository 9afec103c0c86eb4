// The console on a POSIX terminal: ANSI colours and clearing, a pause that
// waits for one key in raw mode, BEL for beeps, xterm window placement, and
// a printf of our own that prints fractions with a decimal comma without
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

// Collects formatted bytes in a fixed buffer. print() hands a full buffer
// to the output and goes on; format_to() keeps what fits and drops the rest.
struct Emitter {
  char* buf;
  size_t cap;
  size_t len;
  bool spill;
  size_t dropped;

  void put(const char* s, size_t n) {
    while (n > 0) {
      if (len == cap) {
        if (!spill) {
          dropped += n;
          return;
        }
        write_out(buf, len);
        len = 0;
      }
      size_t take = cap - len < n ? cap - len : n;
      std::memcpy(buf + len, s, take);
      len += take;
      s += take;
      n -= take;
    }
  }
};

enum class Length { None, hh, h, l, ll, z, L };

void put_spaces(Emitter& em, size_t n) {
  static constexpr char kSpaces[] = "                                ";
  while (n > 0) {
    const size_t take = n < sizeof kSpaces - 1 ? n : sizeof kSpaces - 1;
    em.put(kSpaces, take);
    n -= take;
  }
}

bool is_flag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Formats one conversion with the C library into `out`, from a directive
// rebuilt with resolved width and precision; returns the byte count.
template <typename T>
size_t format_one(char* out, size_t size, const char* directive, T value) {
  int n = std::snprintf(out, size, directive, value);
  if (n < 0) return 0;
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

void format_engine(Emitter& em, const char* fmt, va_list ap) {
  char directive[80];
  char piece[512];
  const char* p = fmt;
  while (*p) {
    const char* pct = std::strchr(p, '%');
    if (!pct) {
      em.put(p, std::strlen(p));
      return;
    }
    em.put(p, static_cast<size_t>(pct - p));
    const char* start = pct;
    p = pct + 1;

    char flags[8];
    size_t nflags = 0;
    while (is_flag(*p)) {
      if (nflags < sizeof flags - 1) flags[nflags++] = *p;
      ++p;
    }
    int width = -1;
    if (*p == '*') {
      width = va_arg(ap, int);
      if (width < 0) {
        if (nflags < sizeof flags - 1) flags[nflags++] = '-';
        width = width == -2147483647 - 1 ? 2147483647 : -width;
      }
      ++p;
    } else {
      while (*p >= '0' && *p <= '9') {
        width = (width < 0 ? 0 : width);
        if (width < 100000) width = width * 10 + (*p - '0');
        ++p;
      }
    }
    int precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(ap, int);  // negative: as if omitted
        ++p;
      } else {
        while (*p >= '0' && *p <= '9') {
          if (precision < 100000) precision = precision * 10 + (*p - '0');
          ++p;
        }
      }
    }
    Length length = Length::None;
    const char* length_text = "";
    if (p[0] == 'h' && p[1] == 'h') { length = Length::hh; length_text = "hh"; p += 2; }
    else if (p[0] == 'h') { length = Length::h; length_text = "h"; p += 1; }
    else if (p[0] == 'l' && p[1] == 'l') { length = Length::ll; length_text = "ll"; p += 2; }
    else if (p[0] == 'l') { length = Length::l; length_text = "l"; p += 1; }
    else if (p[0] == 'z') { length = Length::z; length_text = "z"; p += 1; }
    else if (p[0] == 'L') { length = Length::L; length_text = "L"; p += 1; }

    const char conv = *p;
    if (conv == '\0') {  // a lone '%' at the end: print it as it stands
      em.put(start, std::strlen(start));
      return;
    }
    ++p;
    if (conv == '%') {
      em.put("%", 1);
      continue;
    }

    if (conv == 's') {  // strings go out directly: they may be longer than a piece
      const char* s = va_arg(ap, const char*);
      if (!s) s = "(null)";
      const size_t len = precision >= 0 ? strnlen(s, static_cast<size_t>(precision)) : std::strlen(s);
      const size_t pad = width > 0 && static_cast<size_t>(width) > len ? static_cast<size_t>(width) - len : 0;
      const bool left = std::memchr(flags, '-', nflags) != nullptr;
      if (!left) put_spaces(em, pad);
      em.put(s, len);
      if (left) put_spaces(em, pad);
      continue;
    }

    // Widths and precisions are bounded so that one piece fits its buffer.
    if (width > 400) width = 400;
    if (precision > 100) precision = 100;
    flags[nflags] = '\0';
    char number[24];
    number[0] = '\0';
    if (width >= 0) std::snprintf(number, sizeof number, "%d", width);
    char prec[24];
    prec[0] = '\0';
    if (precision >= 0) std::snprintf(prec, sizeof prec, ".%d", precision);
    std::snprintf(directive, sizeof directive, "%%%s%s%s%s%c", flags, number, prec, length_text, conv);

    size_t n = 0;
    switch (conv) {
      case 'd':
      case 'i':
        switch (length) {
          case Length::l: n = format_one(piece, sizeof piece, directive, va_arg(ap, long)); break;
          case Length::ll: n = format_one(piece, sizeof piece, directive, va_arg(ap, long long)); break;
          case Length::z: n = format_one(piece, sizeof piece, directive, va_arg(ap, ssize_t)); break;
          default: n = format_one(piece, sizeof piece, directive, va_arg(ap, int)); break;
        }
        break;
      case 'u':
      case 'x':
      case 'X':
      case 'o':
        switch (length) {
          case Length::l: n = format_one(piece, sizeof piece, directive, va_arg(ap, unsigned long)); break;
          case Length::ll:
            n = format_one(piece, sizeof piece, directive, va_arg(ap, unsigned long long));
            break;
          case Length::z: n = format_one(piece, sizeof piece, directive, va_arg(ap, size_t)); break;
          default: n = format_one(piece, sizeof piece, directive, va_arg(ap, unsigned)); break;
        }
        break;
      case 'c':
        n = format_one(piece, sizeof piece, directive, va_arg(ap, int));
        break;
      case 'p':
        n = format_one(piece, sizeof piece, directive, va_arg(ap, void*));
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        if (length == Length::L) {
          n = format_one(piece, sizeof piece, directive, va_arg(ap, long double));
        } else {
          n = format_one(piece, sizeof piece, directive, va_arg(ap, double));
        }
        // The program runs in the C locale: the only '.' a fraction carries
        // is its decimal point, which the screens show as a comma.
        for (size_t i = 0; i < n; ++i) {
          if (piece[i] == '.') piece[i] = ',';
        }
        break;
      default:  // not a conversion we know: print the directive as written
        em.put(start, static_cast<size_t>(p - start));
        continue;
    }
    em.put(piece, n);
  }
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
  char buf[512];
  Emitter em{buf, sizeof buf, 0, true, 0};
  va_list ap;
  va_start(ap, fmt);
  format_engine(em, fmt, ap);
  va_end(ap);
  write_out(buf, em.len);
}

size_t format_to(char* dst, size_t size, const char* fmt, ...) {
  if (!dst || size == 0) return 0;
  Emitter em{dst, size - 1, 0, false, 0};
  va_list ap;
  va_start(ap, fmt);
  format_engine(em, fmt, ap);
  va_end(ap);
  dst[em.len] = '\0';
  return em.len;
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
