// Runs the built zellora on a pseudo-terminal, as a job of a small shell of
// our own: the shell leads a session whose controlling terminal is the
// pty, and zellora runs in a process group of its own in the foreground,
// so that Ctrl-C, Ctrl-\ and Ctrl-Z typed on the terminal reach it as they
// do from a real shell, and a stop really stops it. The test holds the
// master side (keys in, output out) and a descriptor of the terminal
// itself, to look at its mode.
#pragma once
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace zl::test {

struct PtyRun {
  pid_t shell = -1;    // the session leader; it waits for zellora
  pid_t program = -1;  // zellora
  int master = -1;
  int terminal = -1;   // the terminal side, opened by the test (not as its controlling terminal)
  int status = -1;     // the shell reports zellora's wait status here
  std::string out;     // all zellora wrote so far
};

// Starts zellora with ZELLORA_SIM=sim, the arguments given, and the given
// environment entries (NAME, VALUE) on top of the test's own, less
// ZELLORA_*, NO_COLOR and CLICOLOR_FORCE. False when the pty or the
// processes cannot be made.
bool pty_start(PtyRun& r, const std::string& sim, const std::vector<std::pair<std::string, std::string>>& env,
               const std::vector<std::string>& args = {});

// Types keys on the terminal.
void pty_send(PtyRun& r, const std::string& keys);

// Reads what zellora writes until `text` appears for the n-th time (n from
// 1); false when it does not within 30 s.
bool pty_wait_for(PtyRun& r, const std::string& text, int n = 1);

// Waits until zellora is stopped (a job stop), reading its output; false
// after 30 s.
bool pty_wait_stopped(PtyRun& r);

// Waits for zellora to end and returns its wait status; after 30 s it is
// killed and -1 returned. Output is read meanwhile.
int pty_wait_exit(PtyRun& r);

// Whether the terminal is in line mode with echo, as a shell leaves it.
bool pty_line_mode(const PtyRun& r);

// Waits until the terminal has left line mode (the pause has discarded what
// was typed before it and waits for its key), reading output; false after
// 30 s.
bool pty_wait_raw(PtyRun& r);

// Ends everything still running and closes the descriptors.
void pty_finish(PtyRun& r);

}  // namespace zl::test
