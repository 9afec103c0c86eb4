// What the portable parts of the platform layer (console, clock, trace)
// ask of the operating system they run on. One implementation per system:
// platform/posix/ for Linux and other POSIX systems, platform/windows/ for
// Windows. Nothing outside the platform layer includes this header.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl::native {

// ---- time ----------------------------------------------------------------

// A monotonic clock in nanoseconds (any origin).
uint64_t monotonic_ns();

// Sleeps until monotonic_ns() reaches `deadline` or a little later (a
// signal may end the sleep early: the caller checks the time).
void sleep_until_ns(uint64_t deadline);

// Asks the system for wake-ups close to the asked time; called once.
void tighten_timers();

// ---- terminal ------------------------------------------------------------

// Learns whether standard input and output are terminals, remembers the
// terminal's mode, and arranges for it to be restored on every way out.
void terminal_init();

// Whether standard output is a screen the palette and clearing reach: a
// terminal that takes escape sequences (not TERM=dumb) on POSIX, a console
// on Windows, whatever TERM says there.
bool stdout_is_screen();

// Whether standard input is a terminal (a console on Windows): someone
// there can answer a question.
bool stdin_is_terminal();

// Sets a palette colour the system's own way; false when the system has
// no such way for this output and the console writes the ANSI sequence.
bool native_colour(int attribute);

// Notes that a colour sequence reached the terminal, so that its
// attributes are reset on the way out.
void colour_written();

// Clears the screen the system's own way; false when the console writes
// the ANSI sequence instead.
bool native_clear();

// Puts the cursor at the top-left corner the system's own way; false when
// the console writes the ANSI sequence instead.
bool native_home();

// Whether, since the last call, the terminal was resized (SIGWINCH) or the
// program continued after a stop (Ctrl-Z, then fg): the shell's lines or
// the new size have moved what is on the screen, so a page drawn in place
// is to be drawn whole again. Clears the note.
bool take_screen_disturbed();

// Waits for one key press on the terminal and takes all the bytes it sent.
void wait_for_key();

// While safe stops are on (platform/safe_stop.h): waits until standard
// input has something to read (true) or a stop is asked for (false).
// Otherwise true at once. Call it only where the C library holds no input
// read ahead (before a new line is read from a terminal).
bool wait_for_input_or_stop();

// The prompt on the line where input is awaited (its colour sequence
// first), drawn again when the program continues after a stop (Ctrl-Z,
// then fg), as the shell's lines have taken its place. The bytes stay
// untouched until prompt_answered().
void prompt_waiting(const char* bytes, size_t n);
void prompt_answered();

// The tone of a beep: BEL on a terminal (the console waits out its length).
void bell(unsigned hz, unsigned ms);

// Places the program's window as the original console tool did, where the
// system has such a window.
void place_window();

// ---- files ---------------------------------------------------------------

// A file opened for appending (created when missing, not inherited by child
// processes); kNoFile when it cannot be opened, with errno telling why.
// append_write hands its bytes to the system in one write (more only when
// the system takes part of them), and they land at the file's end even
// when another process appends to the same file.
using AppendFile = intptr_t;
constexpr AppendFile kNoFile = -1;
AppendFile append_open(const char* path);
void append_write(AppendFile file, const char* bytes, size_t n);
void append_close(AppendFile file);

}  // namespace zl::native
