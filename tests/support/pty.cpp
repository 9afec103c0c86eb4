/*
 * Runs the program on a pseudo-terminal under a small forked shell, so that job control and
 * terminal modes act as they do for a user. pty_start makes the terminal and forks the shell,
 * which sends first the program's pid and later its wait status through one pipe. The waiting
 * functions keep reading the master into r.out while they watch for text, a stop, an exit or a
 * mode change, because a full terminal would block the program. pty_finish must come last to reap
 * the shell and close the descriptors.
 */
#include "tests/support/pty.h"

#include "tests/support/spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zl::test {
namespace {

constexpr int kTimeoutMs = 30000;

long long now_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Reads what is there on the master within wait_ms; false at its end
// (zellora and the shell gone).
bool read_some(PtyRun& r, int wait_ms) {
  pollfd p{r.master, POLLIN, 0};
  // A quiet wait also gives true, so callers keep deadlines of their own.
  if (poll(&p, 1, wait_ms) <= 0) return true;
  char buf[4096];
  const ssize_t n = read(r.master, buf, sizeof buf);
  if (n <= 0) return false;  // EIO once the terminal has no one left on it
  r.out.append(buf, static_cast<size_t>(n));
  return true;
}

// Counts matches that do not overlap: "aa" is found twice in "aaaa", at 0 and 2. The searched text
// must not be empty, or the position would never advance.
size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The shell: leads the session of the terminal, starts zellora as a
// foreground job, reports its pid and its wait status.
[[noreturn]] void run_shell(const char* terminal, int master, int status_out, char** argv, char** envp) {
  // Only a session leader without a controlling terminal can take one with TIOCSCTTY.
  setsid();
  const int fd = open(terminal, O_RDWR);
  if (fd < 0 || ioctl(fd, TIOCSCTTY, 0) != 0) _exit(126);
  close(master);
  const pid_t program = fork();
  if (program == 0) {
    // Both sides call setpgid, here and in the shell, so the group exists whichever runs first.
    // With a group of its own, the program gets Ctrl-Z without the shell being stopped too.
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);  // taking the foreground from the background
    tcsetpgrp(fd, getpid());
    // Ignored signals stay ignored across execve, so the default must be back before the program
    // starts.
    signal(SIGTTOU, SIG_DFL);
    dup2(fd, 0);
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2) close(fd);
    close(status_out);
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // Ctrl-\ leaves no core file
    execve(argv[0], argv, envp);
    _exit(127);
  }
  setpgid(program, program);
  ssize_t ignored = write(status_out, &program, sizeof program);
  int status = 0;
  // Without WUNTRACED a stopped program does not end this wait; only its exit or death does.
  while (waitpid(program, &status, 0) < 0 && errno == EINTR) {
  }
  ignored = write(status_out, &status, sizeof status);
  (void)ignored;
  _exit(0);
}

}  // namespace

bool pty_start(PtyRun& r, const std::string& sim, const std::vector<std::pair<std::string, std::string>>& env,
               const std::vector<std::string>& args) {
  r.master = posix_openpt(O_RDWR | O_NOCTTY);
  if (r.master < 0 || grantpt(r.master) != 0 || unlockpt(r.master) != 0) return false;
  const std::string terminal = ptsname(r.master);

  std::vector<std::string> entries;
  for (char** e = environ; *e; ++e) {
    // TERM is dropped here so that the caller's value or the xterm fallback has no rival entry.
    if (steers_zellora(*e) || std::strncmp(*e, "TERM=", 5) == 0) continue;
    entries.emplace_back(*e);
  }
  entries.push_back("ZELLORA_SIM=" + sim);
  bool term_given = false;
  for (const auto& [name, value] : env) {
    entries.push_back(name + "=" + value);
    term_given = term_given || name == "TERM";
  }
  if (!term_given) entries.push_back("TERM=xterm");
  std::vector<char*> envp;
  for (auto& e : entries) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string program = ZELLORA_BIN;
  std::vector<std::string> words = args;
  std::vector<char*> argv = {program.data()};
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int status_pipe[2];
  if (pipe(status_pipe) != 0) return false;
  std::fflush(nullptr);
  r.shell = fork();
  if (r.shell < 0) return false;
  if (r.shell == 0) {
    close(status_pipe[0]);
    run_shell(terminal.c_str(), r.master, status_pipe[1], argv.data(), envp.data());
  }
  // With this copy closed, a shell that dies before reporting gives the pid read below an end of
  // file, and the start fails instead of hanging.
  close(status_pipe[1]);
  r.status = status_pipe[0];
  // The test's own descriptor lets pty_line_mode query the terminal; O_NOCTTY keeps it from
  // becoming the test's controlling terminal.
  r.terminal = open(terminal.c_str(), O_RDWR | O_NOCTTY);
  if (read(r.status, &r.program, sizeof r.program) != static_cast<ssize_t>(sizeof r.program)) return false;
  return r.terminal >= 0;
}

void pty_send(PtyRun& r, const std::string& keys) {
  ssize_t ignored = write(r.master, keys.data(), keys.size());
  (void)ignored;
}

// Counts over everything gathered since the start, not since the last call: to await a second
// prompt, pass n = 2.
bool pty_wait_for(PtyRun& r, const std::string& text, int n) {
  const long long deadline = now_ms() + kTimeoutMs;
  while (count_of(r.out, text) < static_cast<size_t>(n)) {
    if (now_ms() > deadline || !read_some(r, 100)) return count_of(r.out, text) >= static_cast<size_t>(n);
  }
  return true;
}

bool pty_wait_stopped(PtyRun& r) {
  const std::string stat = "/proc/" + std::to_string(r.program) + "/stat";
  const long long deadline = now_ms() + kTimeoutMs;
  while (now_ms() < deadline) {
    read_some(r, 0);
    std::ifstream in(stat);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string text = ss.str();
    const size_t close = text.rfind(')');  // the state follows the command name
    // In "42 (a) b) T 7" the last ')' ends the name, and the state letter stands two places after
    // it.
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'T') {
      while (read_some(r, 10)) {  // what it wrote before it stopped
        pollfd p{r.master, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) break;
      }
      return true;
    }
    usleep(10000);
  }
  return false;
}

// Returns the raw wait status, or -1 when the time runs out and the program is killed or when the
// shell's report does not arrive whole.
int pty_wait_exit(PtyRun& r) {
  const long long deadline = now_ms() + kTimeoutMs;
  int status = -1;
  for (;;) {
    pollfd p{r.status, POLLIN, 0};
    if (poll(&p, 1, 0) > 0) {
      if (read(r.status, &status, sizeof status) != static_cast<ssize_t>(sizeof status)) status = -1;
      break;
    }
    if (now_ms() > deadline) {
      kill(r.program, SIGKILL);
      status = -1;
      break;
    }
    read_some(r, 50);
  }
  for (;;) {  // what is left on the master
    pollfd p{r.master, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0 || !read_some(r, 0)) break;
  }
  r.program = -1;  // waited for: the pid is no longer ours
  return status;
}

// Line mode needs both flags, so clearing either ICANON or ECHO ends the wait in pty_wait_raw.
bool pty_line_mode(const PtyRun& r) {
  termios mode{};
  if (tcgetattr(r.terminal, &mode) != 0) return false;
  return (mode.c_lflag & ICANON) != 0 && (mode.c_lflag & ECHO) != 0;
}

bool pty_wait_raw(PtyRun& r) {
  const long long deadline = now_ms() + kTimeoutMs;
  while (pty_line_mode(r)) {
    if (now_ms() > deadline) return false;
    read_some(r, 5);
  }
  return true;
}

void pty_finish(PtyRun& r) {
  // The kill comes before the wait, as the shell exits only after its program has ended; SIGKILL
  // also ends a stopped one.
  if (r.program > 0) kill(r.program, SIGKILL);
  if (r.shell > 0) {
    int status = 0;
    waitpid(r.shell, &status, 0);
  }
  for (int* fd : {&r.master, &r.terminal, &r.status}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  r.program = r.shell = -1;
}

}  // namespace zl::test
