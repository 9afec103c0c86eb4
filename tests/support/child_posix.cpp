/*
 * Forks the program with standard output and standard error on pipes and gathers both until they
 * end, output reaches its limit, or neither pipe stirs for 60 s. The argument and environment
 * arrays are built first, so the child only rewires descriptors, sets limits and calls execve. One
 * poll loop serves both pipes, so that a full one cannot block the child while the other is read.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/child.h"
#include "tests/support/spawn.h"

extern char** environ;

namespace zl::test {

ChildResult run_child(const ChildRun& run) {
  ChildResult r;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return r;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return r;
  }
  fcntl(out_pipe[1], F_SETPIPE_SZ, 4096);
  // Everything the child needs is made before the fork.
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e)
    if (!steers_zellora(*e)) env.emplace_back(*e);
  for (const auto& [name, value] : run.env) env.push_back(name + "=" + value);
  // Pointers are taken only once env is complete, since growth could move the strings and leave
  // them dangling.
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_text = {ZELLORA_BIN};
  argv_text.insert(argv_text.end(), run.args.begin(), run.args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = open("/dev/null", O_RDONLY);
    dup2(in, 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    // With a read end still open here, the child would be a reader of its own pipe and never meet
    // a closed one.
    close(out_pipe[0]);
    close(err_pipe[0]);
    if (!run.folder.empty() && chdir(run.folder.c_str()) != 0) _exit(127);
    signal(SIGPIPE, SIG_DFL);
    if (run.file_limit) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      const rlimit limit{run.file_limit, run.file_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The parent's copies of the write ends must go, or read would never report the end.
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  int open_fds = 2;
  char buf[4096];
  while (open_fds > 0) {
    if (poll(fds, 2, 60000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      // Chunks are kept whole: with out_limit 100, a first read of 300 bytes leaves 300 in out.
      if (n > 0) (i == 0 ? r.out : r.err).append(buf, static_cast<size_t>(n));
      // The reader goes: the program's next writes meet a closed pipe.
      if (n <= 0 || (i == 0 && run.out_limit && r.out.size() >= run.out_limit)) {
        close(fds[i].fd);
        // poll skips negative descriptors, so index 0 stays standard output.
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  for (const pollfd& p : fds)
    if (p.fd >= 0) close(p.fd);
  waitpid(pid, &r.status, 0);
  if (WIFEXITED(r.status)) r.exit_code = WEXITSTATUS(r.status);
  return r;
}

}  // namespace zl::test
