// Output that cannot be written: a full disk under standard output or the
// record, a pipe whose reader has gone. One line on standard error names
// what and why, and the exit code is 2; a closed pipe with SIGPIPE at its
// default ends the program by that signal, as the shell expects.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zl::test {
namespace {

struct Outcome {
  int status = -1;  // the wait status
  std::string err;
};

enum class Out : uint8_t { DevNull, DevFull, ClosedPipe };

// Runs zellora on the simulated bq40z50 with standard output as asked,
// SIGPIPE ignored or not, keys from /dev/null.
Outcome run_with_output(const std::vector<std::string>& args, Out out, bool ignore_sigpipe) {
  int err_pipe[2];
  int out_pipe[2] = {-1, -1};
  if (pipe(err_pipe) != 0) return {};
  if (out == Out::ClosedPipe) {
    if (pipe(out_pipe) != 0) return {};
    close(out_pipe[0]);  // nobody reads
  }
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGPIPE, ignore_sigpipe ? SIG_IGN : SIG_DFL);
    const int in = open("/dev/null", O_RDONLY);
    const int to = out == Out::ClosedPipe ? out_pipe[1] : open(out == Out::DevFull ? "/dev/full" : "/dev/null", O_WRONLY);
    dup2(in, 0);
    dup2(to, 1);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    for (const char* name : {"CLICOLOR_FORCE", "NO_COLOR", "ZELLORA_TRACE", "ZELLORA_TRACE_HID", "ZELLORA_SIM_REALTIME"})
      unsetenv(name);
    setenv("ZELLORA_SIM", "bq40z50", 1);
    std::vector<char*> argv = {const_cast<char*>(ZELLORA_BIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(ZELLORA_BIN, argv.data());
    _exit(127);
  }
  close(err_pipe[1]);
  if (out_pipe[1] >= 0) close(out_pipe[1]);
  Outcome o;
  char buf[512];
  for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) o.err.append(buf, static_cast<size_t>(n));
  close(err_pipe[0]);
  waitpid(pid, &o.status, 0);
  return o;
}

constexpr char kStdoutFull[] = "zellora: cannot write to standard output: No space left on device\n";

TEST(OutputErrors, ALostOutputOrRecordIsToldAndEndsWithCodeTwo) {
  struct Case {
    const char* label;
    std::vector<std::string> args;
    Out out;
    std::string err;
  };
  const Case cases[] = {
      {"--run on a full disk", {"--run", "3"}, Out::DevFull, kStdoutFull},
      {"the menu on a full disk", {}, Out::DevFull, kStdoutFull},
      {"--help on a full disk", {"--help"}, Out::DevFull, kStdoutFull},
      {"--version on a full disk", {"--version"}, Out::DevFull, kStdoutFull},
      {"--list on a full disk", {"--list"}, Out::DevFull, kStdoutFull},
      {"--identify on a full disk", {"--identify"}, Out::DevFull, kStdoutFull},
      {"--run --json on a full disk", {"--run", "3", "--json"}, Out::DevFull, kStdoutFull},
      {"--identify --json on a full disk", {"--identify", "--json"}, Out::DevFull, kStdoutFull},
      {"--log on a full disk", {"--run", "3", "--log", "/dev/full"}, Out::DevNull,
       "zellora: cannot write the log file /dev/full: No space left on device\n"},
      {"the menu's --log on a full disk", {"--log", "/dev/full"}, Out::DevNull,
       "zellora: cannot write the log file /dev/full: No space left on device\n"},
      {"a closed pipe, SIGPIPE ignored", {"--run", "3"}, Out::ClosedPipe,
       "zellora: cannot write to standard output: Broken pipe\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Outcome o = run_with_output(c.args, c.out, true);
    ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
    EXPECT_EQ(WEXITSTATUS(o.status), 2);
    EXPECT_EQ(o.err, c.err);
  }
  // The same runs with somewhere to write end well.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + ", to /dev/null");
    std::vector<std::string> args = c.args;
    if (args.size() == 4) args.resize(2);  // without the --log
    if (args.size() == 2 && args[0] == "--log") args.clear();
    const Outcome o = run_with_output(args, Out::DevNull, true);
    ASSERT_TRUE(WIFEXITED(o.status)) << o.status;
    EXPECT_EQ(WEXITSTATUS(o.status), 0);
    EXPECT_EQ(o.err, "");
  }
}

TEST(OutputErrors, AClosedPipeEndsTheProgramBySigpipeAsTheShellExpects) {
  const Outcome o = run_with_output({"--run", "3"}, Out::ClosedPipe, false);
  ASSERT_TRUE(WIFSIGNALED(o.status)) << o.status;
  EXPECT_EQ(WTERMSIG(o.status), SIGPIPE);
  EXPECT_EQ(o.err, "");
}

}  // namespace
}  // namespace zl::test
