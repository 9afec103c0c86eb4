// Console operations the screens print through: colour, text, clearing,
// pause, beep, sleep, window placement and key input, on a POSIX terminal
// or the Windows console.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace zl {

// The six text attributes of the palette (bright foreground colours).
enum Colour : int {
  Green = 10,
  Cyan = 11,
  Red = 12,
  Magenta = 13,
  Yellow = 14,
  White = 15,
};

// Escape sequence written for one set-colour call (nullptr for other values).
const char* colour_sequence(int attribute);

// Whether colour and clearing sequences are written, decided once from
// explicit inputs: stdout a terminal, CLICOLOR_FORCE, NO_COLOR.
// This is the colour decision; NO_COLOR (set, non-empty) takes colour away
// but leaves the clearing of pages, which decide_clearing gives.
bool decide_sequences(bool stdout_is_tty, const char* clicolor_force, const char* no_color);
bool decide_clearing(bool stdout_is_tty, const char* clicolor_force);

// Whether a terminal on standard output takes escape sequences: not when
// TERM says "dumb".
bool terminal_takes_sequences(bool stdout_is_tty, const char* term);

// Reads the environment and the terminals, remembers the terminal mode and
// arranges for it to be restored on every way out.
void console_init();

// Output goes to stdout; a test may divert it to a buffer of its own.
// `sequences` forces the sequence decision for the capture.
using ConsoleSink = void (*)(const char* bytes, size_t n, void* ctx);
void console_set_sink(ConsoleSink sink, void* ctx, bool sequences);
void console_reset_sink();

void set_colour(int attribute);

// printf (the C library's, in the C locale), except that the decimal point
// of every fraction conversion (%f and its kin) prints as a comma.
void print(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// A secret (a security key): printed as print() prints, but the record
// takes "(hidden)" in its place unless console_show_secrets(true). At most
// a short line; its line end is printed apart.
void print_secret(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void console_show_secrets(bool on);

// Formats like print() into dst (always terminated); returns the length.
size_t format_to(char* dst, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
size_t format_list_to(char* dst, size_t size, const char* fmt, va_list ap);

void clear_screen();                  // "CLS" and "cls" alike
// A page drawn again in place: whether clearing reaches a screen (not in
// batch or quiet mode), and the cursor back to the top-left corner for the
// next drawing, without wiping what is there.
bool console_redraws();
void console_home();
// Whether such a page is to be drawn whole, after a clear, rather than
// over itself: the terminal was resized, or the program continued after a
// stop (the shell's lines moved the screen), since the last call.
bool console_screen_disturbed();
void pause_prompt();                  // "pause"
void beep(unsigned hz, unsigned ms);  // traced, lasts ms on the clock in use
void sleep_ms(unsigned ms);           // traced, on the clock in use
void place_window();                  // top-left, 700 x 960, on a terminal only

// Key input from stdin (getchar semantics: EOF at end of input).
int read_char();

// Before the first read_char of an answer to a question: waits until
// something is typed. False when, while safe stops are on
// (platform/safe_stop.h), a stop was asked for instead.
bool console_await_answer();

// Key input comes from this text (menu keys given on the command line, or a
// test's; copied, at most 4095 bytes) until it ends, then EOF; the pause
// does not wait. nullptr returns to stdin.
void console_set_input(const char* text);

// Whether standard input is a terminal, where someone can answer a question,
// and whether standard output is one, where a progress bar can be drawn.
bool console_input_is_terminal();
bool console_output_is_terminal();

// Flush pending output (before waiting for input or ending).
void console_flush();

// Bytes for standard output beside the pages (a JSON document), quiet mode
// or not: written and flushed at once, a failure handled as the pages'.
void output_write(const char* bytes, size_t n);

// Before the program ends: a line left open in the record, and in batch
// mode on the output, gets its line end; output flushed.
void console_finish();

// Ends the program after console_finish(), with exit code 0 or the one
// the end hook gives: the front-end's last word on how the run went (it
// may write a line on standard error).
[[noreturn]] void end_program();
using EndHook = int (*)(void* ctx);
void console_on_end(EndHook hook, void* ctx);

// Batch mode (menu items run from the command line): a page is not cleared
// but begins on a line of its own, and the pause neither prompts nor waits.
void console_set_batch(bool on);

// Quiet mode: nothing at all is written (output or record), for probes
// whose findings are printed afterwards.
void console_set_quiet(bool on);
bool console_quiet();

// The record: a plain-text copy of every page, appended to a file: the
// printed text without any sequence, a cleared page beginning on a line of
// its own. Output or a record that cannot be written ends the program with
// exit code 2 and a line on standard error naming it and the reason. Before its first text the record takes one line that `header`
// writes into dst (the caller's: date, bridge, version).
using RecordHeader = size_t (*)(char* dst, size_t size, void* ctx);
bool console_record_open(const char* path, RecordHeader header, void* ctx);  // false: errno tells why
// Text for the record alone, that the output does not show (a refusal on
// standard error, the answer typed at a question, which the terminal
// echoes): on a line of its own when own_line, else where the record is.
void console_record_text(const char* bytes, size_t n, bool own_line);
void console_record_close();

// A row drawn from a read that failed: the page shows it as it is (the
// buffer the read left), the record must not show its value. Between
// hold and release the record's text is held back; console_value_begins()
// marks where the drawn value starts. At release the record gets the held
// text before the mark, then `note` (none: nothing) in place of the value,
// and of the lines after it only those that carry no letter or digit
// (separators). Bounded: a longer draw keeps its first kHeldRecord bytes.
constexpr size_t kHeldRecord = 2048;
void console_record_hold();
void console_value_begins();
void console_record_release(const char* note);

// The record proven writable before work that must not lose it begins: its
// header line written and flushed now. False (errno tells why) when it
// cannot be; the program goes on, the caller decides.
bool console_record_prove();

// While safe stops are on (platform/safe_stop.h) a failed write to
// standard output or the record does not end the program: it asks for a
// stop, the record is closed, and what follows for standard output goes to
// standard error. Afterwards: one line on standard error for each output so
// lost, as the program's end would have written; true when there was one.
bool console_tell_lost();

}  // namespace zl
