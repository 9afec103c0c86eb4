// The console the screens print through: the palette as ANSI sequences
// (or the system's own colours), clearing, the pause prompt, beeps and
// sleeps on the clock in use, key input, the C library's printf with
// fractions shown with a decimal comma (without touching the process
// locale), and the plain-text record of the pages. What is the system's own
// is in native.h.
#include "platform/console.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/clock.h"
#include "platform/native.h"
#include "platform/safe_stop.h"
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

// Home and wipe the screen; the scrollback above it is the user's and stays.
constexpr char kClear[] = "\x1b[H\x1b[2J";
constexpr char kHome[] = "\x1b[H";
constexpr char kPausePrompt[] = "Press any key to continue . . . ";

struct ConsoleState {
  bool colour = false;    // colour sequences are written
  bool clearing = false;  // clearing sequences are written
  bool env_colour = false;
  bool env_clearing = false;
  bool initialised = false;
  bool batch = false;            // pages are not cleared and the pause is left out
  bool quiet = false;            // nothing is written
  bool at_line_start = true;     // the last text written ended a line
  ConsoleSink sink = nullptr;
  void* sink_ctx = nullptr;
};

// The plain-text record of the pages (--log).
struct Record {
  FILE* file = nullptr;
  int lost = 0;  // errno of the write that failed while safe stops were on
  const char* path = nullptr;
  RecordHeader header = nullptr;
  void* header_ctx = nullptr;
  bool header_written = false;
  bool at_line_start = true;
  bool show_secrets = false;  // secrets go in as printed, not as kHidden
};

constexpr char kHidden[] = "(hidden)";

// The record's text held back while a failed read's row is drawn.
struct HeldRecord {
  bool on = false;
  bool marked = false;
  // A line left out ended without its line end: the line end printed
  // next is its, and stays out of the record too.
  bool owes_line_end = false;
  size_t mark = 0;
  size_t len = 0;
  char text[kHeldRecord];
};

// Scripted key input for tests, read in place of stdin while active.
struct ScriptedInput {
  bool active = false;
  char text[4096] = {};
  size_t len = 0;
  size_t pos = 0;
};

// The line the output is on, since its last line end or clearing, with the
// colour in force where it began: the prompt to draw again after a stop.
struct OpenLine {
  char bytes[256] = {};
  size_t len = 0;
  bool whole = true;                 // false: longer than the buffer
  const char* start_colour = nullptr;
  const char* colour = nullptr;      // the colour sequence in force
};

// Standard output that failed while safe stops were on: what follows goes
// to standard error, so that the account of the stop is still seen.
struct LostOutput {
  int error = 0;
};

ConsoleState g_console;
LostOutput g_stdout;
OpenLine g_line;
ScriptedInput g_input;
EndHook g_end_hook = nullptr;
void* g_end_ctx = nullptr;
Record g_record;
HeldRecord g_held;

// Output or a record that cannot be written (a full disk, a closed pipe)
// ends the program at once: what follows would be lost without a word.
[[noreturn]] void cannot_write(const char* what, const char* path, int err) {
  std::fprintf(stderr, "zellora: cannot write %s%s: %s\n", what, path ? path : "", std::strerror(err));
  std::exit(2);  // the usage exit code: a file that cannot be used
}

// A failed write while safe stops are on: the work is asked to stop at its
// next safe point instead of the program ending in the middle of it.
void lost(FILE* f, int err) {
  if (f == stdout) {
    g_stdout.error = err;
  } else {
    g_record.lost = err;
    std::fclose(g_record.file);
    g_record.file = nullptr;
  }
  request_stop(StopCause::kOutputLost);
}

void failed(FILE* f, int err) {
  if (safe_stops_active()) return lost(f, err);
  if (f == stdout) cannot_write("to standard output", nullptr, err);
  cannot_write("the log file ", g_record.path, err);
}

// Standard output, or standard error once it is lost.
FILE* out_file() { return g_stdout.error ? stderr : stdout; }

void checked_write(FILE* f, const char* bytes, size_t n) {
  if (f == stdout) f = out_file();
  if (f == stderr) {
    std::fwrite(bytes, 1, n, f);
    return;
  }
  if (std::fwrite(bytes, 1, n, f) == n) return;
  failed(f, errno);
}

void checked_flush(FILE* f) {
  if (f == stdout) f = out_file();
  if (f == stderr) {
    std::fflush(f);
    return;
  }
  if (std::fflush(f) == 0) return;
  failed(f, errno);
}

void line_restart() {
  g_line.len = 0;
  g_line.whole = true;
  g_line.start_colour = g_line.colour;
}

void line_add(const char* bytes, size_t n) {
  for (size_t i = n; i > 0; --i) {
    if (bytes[i - 1] == '\n') {
      line_restart();
      bytes += i;
      n -= i;
      break;
    }
  }
  if (g_line.len + n > sizeof g_line.bytes) {
    g_line.whole = false;
    return;
  }
  std::memcpy(g_line.bytes + g_line.len, bytes, n);
  g_line.len += n;
}

// The open line is a prompt while input is awaited: armed for a redraw.
struct PromptWait {
  PromptWait() {
    static char prompt[sizeof g_line.bytes + 16];
    size_t used = 0;
    if (g_line.whole && g_line.len > 0) {
      if (g_line.start_colour) {
        used = std::strlen(g_line.start_colour);
        std::memcpy(prompt, g_line.start_colour, used);
      }
      std::memcpy(prompt + used, g_line.bytes, g_line.len);
      used += g_line.len;
    }
    if (!g_console.sink && used > 0) native::prompt_waiting(prompt, used);
  }
  ~PromptWait() {
    if (!g_console.sink) native::prompt_answered();
  }
  PromptWait(const PromptWait&) = delete;
  PromptWait& operator=(const PromptWait&) = delete;
};

// Bytes for the output only: text, or a sequence.
void write_out(const char* bytes, size_t n) {
  if (n == 0 || g_console.quiet) return;
  line_add(bytes, n);
  if (g_console.sink) {
    g_console.sink(bytes, n, g_console.sink_ctx);
  } else {
    checked_write(stdout, bytes, n);
  }
}

void write_sequence(const char* s) { write_out(s, std::strlen(s)); }

// The record's header line, with the line end an earlier run's cut line
// needs before it.
size_t record_header_line(char (&line)[520]) {
  size_t used = 0;
  if (!g_record.at_line_start) line[used++] = '\n';
  size_t len = g_record.header ? g_record.header(line + used, sizeof line - used - 1, g_record.header_ctx) : 0;
  if (len >= sizeof line - used - 2) len = sizeof line - used - 2;
  used += len;
  line[used++] = '\n';
  return used;
}

void record_write(const char* bytes, size_t n) {
  if (!g_record.file || n == 0) return;
  if (g_held.on) {
    const size_t room = sizeof g_held.text - g_held.len;
    const size_t take = n < room ? n : room;
    std::memcpy(g_held.text + g_held.len, bytes, take);
    g_held.len += take;
    return;
  }
  if (g_held.owes_line_end) {
    g_held.owes_line_end = false;
    if (bytes[0] == '\n' && g_record.at_line_start) {
      ++bytes;
      if (--n == 0) return;
    }
  }
  if (!g_record.header_written) {
    g_record.header_written = true;
    char line[520];
    checked_write(g_record.file, line, record_header_line(line));
    if (!g_record.file) return;
  }
  checked_write(g_record.file, bytes, n);
  g_record.at_line_start = bytes[n - 1] == '\n';
}

// Printed text: to the output and to the record (there, or kHidden for a
// secret unless secrets are shown).
void write_text(const char* bytes, size_t n, bool secret = false) {
  if (n == 0 || g_console.quiet) return;
  write_out(bytes, n);
  g_console.at_line_start = bytes[n - 1] == '\n';
  if (secret && !g_record.show_secrets) {
    record_write(kHidden, sizeof kHidden - 1);
  } else {
    record_write(bytes, n);
  }
}

void write_literal(const char* s) { write_text(s, std::strlen(s)); }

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

bool terminal_takes_sequences(bool stdout_is_tty, const char* term) {
  return stdout_is_tty && !(term != nullptr && std::strcmp(term, "dumb") == 0);
}

bool decide_clearing(bool stdout_is_tty, const char* clicolor_force) {
  const bool forced = clicolor_force != nullptr && std::strcmp(clicolor_force, "0") != 0;
  return stdout_is_tty || forced;
}

bool decide_sequences(bool stdout_is_tty, const char* clicolor_force, const char* no_color) {
  const bool no_colour = no_color != nullptr && *no_color != '\0';
  return decide_clearing(stdout_is_tty, clicolor_force) && !no_colour;
}

bool console_input_is_terminal() { return native::stdin_is_terminal(); }
bool console_output_is_terminal() { return native::stdout_is_screen() && !g_console.sink; }

void console_init() {
  if (g_console.initialised) return;
  g_console.initialised = true;
  native::terminal_init();
  const bool tty = native::stdout_is_screen();
  const char* force = std::getenv("CLICOLOR_FORCE");
  g_console.env_colour = decide_sequences(tty, force, std::getenv("NO_COLOR"));
  g_console.env_clearing = decide_clearing(tty, force);
  if (!g_console.sink) {
    g_console.colour = g_console.env_colour;
    g_console.clearing = g_console.env_clearing;
  }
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
  // Quiet (a JSON document on the output): no colour reaches it, so none
  // needs its reset at the end either.
  if (!g_console.sink && !g_console.quiet) {
    if (native::native_colour(attribute)) return;
    native::colour_written();
  }
  g_line.colour = seq;
  write_sequence(seq);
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
    write_text(large, static_cast<size_t>(n) < sizeof large ? static_cast<size_t>(n) : sizeof large - 1);
  } else if (n > 0) {
    write_text(buf, static_cast<size_t>(n));
  }
  va_end(ap);
}

void print_secret(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char buf[256];
  const int n = format_fractions(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) write_text(buf, static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1, true);
}

void console_show_secrets(bool on) { g_record.show_secrets = on; }

size_t format_to(char* dst, size_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const size_t n = format_list_to(dst, size, fmt, ap);
  va_end(ap);
  return n;
}

size_t format_list_to(char* dst, size_t size, const char* fmt, va_list ap) {
  if (!dst || size == 0) return 0;
  const int n = format_fractions(dst, size, fmt, ap);
  if (n < 0) {
    dst[0] = '\0';
    return 0;
  }
  return static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

void clear_screen() {
  if (g_console.quiet) return;
  // In the record, and in batch mode on the output, the new page begins on
  // a line of its own.
  if (g_record.header_written && !g_record.at_line_start) record_write("\n", 1);
  if (g_console.batch) {
    if (!g_console.at_line_start) write_out("\n", 1);
    g_console.at_line_start = true;
    return;
  }
  if (!g_console.clearing) return;
  if (!g_console.sink && native::native_clear()) return;
  write_sequence(kClear);
  line_restart();
}

bool console_redraws() { return g_console.clearing && !g_console.batch && !g_console.quiet; }

void console_home() {
  if (!console_redraws()) return;
  if (!g_console.sink && native::native_home()) return;
  write_sequence(kHome);
  line_restart();
}

bool console_screen_disturbed() { return !g_console.sink && native::take_screen_disturbed() && console_redraws(); }

void pause_prompt() {
  if (g_console.batch || g_console.quiet) return;
  write_literal(kPausePrompt);
  if (g_input.active) {
    console_flush();
  } else {
    const PromptWait waiting;  // armed before the prompt can be seen
    console_flush();
    native::wait_for_key();
  }
  write_literal("\n");
}

void beep(unsigned hz, unsigned ms) {
  trace("Beep %u %u", hz, ms);
  if (!g_console.sink) native::bell(hz, ms);
  if (!clock_is_virtual()) console_flush();
  clock_wait_ms(ms);
}

void sleep_ms(unsigned ms) {
  trace("Sleep %u", ms);
  if (!clock_is_virtual()) console_flush();
  clock_wait_ms(ms);
}

void place_window() {
  if (!g_console.sink) native::place_window();
}

int read_char() {
  if (g_input.active) {
    console_flush();
    if (g_input.pos >= g_input.len) return EOF;
    return static_cast<unsigned char>(g_input.text[g_input.pos++]);
  }
  const PromptWait waiting;  // armed before the prompt can be seen
  console_flush();
  for (;;) {
    errno = 0;
    const int c = std::getchar();
    // A stop and continue interrupts the read: it is no end of input.
    if (c != EOF || errno != EINTR || std::feof(stdin)) return c;
    std::clearerr(stdin);
  }
}

bool console_await_answer() {
  if (g_input.active) return true;
  const PromptWait waiting;
  console_flush();
  return native::wait_for_input_or_stop();
}

void console_set_input(const char* text) {
  g_input.active = text != nullptr;
  g_input.pos = 0;
  g_input.len = text ? format_to(g_input.text, sizeof g_input.text, "%s", text) : 0;
}

void console_finish() {
  if (!g_console.quiet) {
    if (g_record.header_written && !g_record.at_line_start) record_write("\n", 1);
    if (g_console.batch && !g_console.at_line_start) write_out("\n", 1);
    g_console.at_line_start = true;
  }
  console_flush();
}

void end_program() {
  console_finish();
  std::exit(g_end_hook ? g_end_hook(g_end_ctx) : 0);
}

void console_on_end(EndHook hook, void* ctx) {
  g_end_hook = hook;
  g_end_ctx = ctx;
}

void console_flush() {
  if (!g_console.sink) checked_flush(stdout);
  if (g_record.file) checked_flush(g_record.file);
}

bool console_tell_lost() {
  if (g_stdout.error) {
    std::fprintf(stderr, "zellora: cannot write to standard output: %s\n", std::strerror(g_stdout.error));
  }
  if (g_record.lost) {
    std::fprintf(stderr, "zellora: cannot write the log file %s: %s\n", g_record.path ? g_record.path : "",
                 std::strerror(g_record.lost));
  }
  return g_stdout.error || g_record.lost;
}

bool console_record_prove() {
  if (!g_record.file) return true;
  if (!g_record.header_written) {
    char line[520];
    const size_t n = record_header_line(line);
    if (std::fwrite(line, 1, n, g_record.file) != n) return false;
    g_record.header_written = true;
    g_record.at_line_start = true;
  }
  return std::fflush(g_record.file) == 0;
}

const char* stop_cause_text(StopCause cause) {
  switch (cause) {
    case StopCause::kNone: break;
#ifdef _WIN32
    case StopCause::kInterrupt: return "Ctrl-C asked to stop";
#else
    case StopCause::kInterrupt: return "Ctrl-C (SIGINT) asked to stop";
#endif
    case StopCause::kTerminate: return "SIGTERM asked to stop";
    case StopCause::kHangUp: return "SIGHUP: the terminal or the session went away";
    case StopCause::kWindowClosed: return "the console window is closing";
    case StopCause::kOutputLost: return "an output could no longer be written (named at the end)";
  }
  return "no stop was asked for";
}

void output_write(const char* bytes, size_t n) {
  checked_write(stdout, bytes, n);
  checked_flush(stdout);
}

void console_set_batch(bool on) { g_console.batch = on; }

void console_set_quiet(bool on) { g_console.quiet = on; }

bool console_quiet() { return g_console.quiet; }

bool console_record_open(const char* path, RecordHeader header, void* ctx) {
  console_record_close();
  if (!path || !*path) {
    errno = ENOENT;
    return false;
  }
  FILE* f = std::fopen(path, "a+b");  // reads for the last byte; writes always append
  if (!f) return false;
  g_record.file = f;
  g_record.path = path;
  g_record.header = header;
  g_record.header_ctx = ctx;
  g_record.header_written = false;
  // A file whose last line was cut (a run that was killed) gets its line
  // end before this run's header.
  g_record.at_line_start = std::fseek(f, -1, SEEK_END) != 0 || std::fgetc(f) == '\n';
  std::fseek(f, 0, SEEK_END);
  return true;
}

void console_record_text(const char* bytes, size_t n, bool own_line) {
  if (!g_record.file || g_console.quiet || n == 0) return;
  if (own_line && g_record.header_written && !g_record.at_line_start) record_write("\n", 1);
  record_write(bytes, n);
}

void console_record_hold() {
  g_held.on = g_record.file != nullptr && !g_console.quiet;
  g_held.marked = false;
  g_held.mark = 0;
  g_held.len = 0;
}

void console_value_begins() {
  if (!g_held.on || g_held.marked) return;
  g_held.marked = true;
  g_held.mark = g_held.len;
}

namespace {

bool has_alnum(const char* text, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = text[i];
    if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

}  // namespace

void console_record_release(const char* note) {
  if (!g_held.on) return;
  g_held.on = false;
  const char* text = g_held.text;
  const size_t end = g_held.len;
  const bool noted = note && *note;
  size_t at = 0;
  if (g_held.marked || noted) {
    // The value's line: what came before the value, then the note in its
    // place, ended as the drawn line was.
    const size_t mark = g_held.marked ? g_held.mark : 0;
    record_write(text, mark);
    at = mark;
    while (at < end && text[at] != '\n') ++at;
    if (noted) record_write(note, std::strlen(note));
    if (at == end) {
      g_held.owes_line_end = at > mark && g_record.at_line_start;
      return;
    }
    if (!g_record.at_line_start) record_write("\n", 1);  // a line left empty stays out
    ++at;
  }
  // The other lines: separators stay, what was drawn from the value goes.
  while (at < end) {
    size_t stop = at;
    while (stop < end && text[stop] != '\n') ++stop;
    const size_t line = stop < end ? stop + 1 - at : stop - at;
    if (stop > at && !has_alnum(text + at, stop - at)) {
      record_write(text + at, line);
    } else if (stop == end) {
      g_held.owes_line_end = g_record.at_line_start;
    } else if (stop == at && !g_record.at_line_start) {
      record_write("\n", 1);  // the end of a line begun before the draw
    }
    at += line;
  }
}

void console_record_close() {
  const bool show_secrets = g_record.show_secrets;
  if (g_record.file) std::fclose(g_record.file);
  g_record = Record{};
  g_record.show_secrets = show_secrets;
}

}  // namespace zl
