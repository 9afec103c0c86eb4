/*
 * Runs a program once with keys on standard input and turns its raw output and trace into short
 * text that tests can compare. run_zellora and run_command fill a Spawn and pass it to spawn,
 * which on POSIX builds the environment, starts the process, drains its pipes and then reads the
 * trace file. The other functions work on the strings of the result: plain and styled deal with
 * escape sequences, last_screen and between cut out parts, trace_events and paced_accesses
 * condense the trace. What cannot be found is reported as a "<no ...>" text or an empty result,
 * not by an exception.
 */
#include "tests/support/run.h"

#include "tests/support/spawn.h"
#include "tests/support/system.h"

#ifndef _WIN32  // the Windows process runner: tests/support/windows/
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;
#endif
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

namespace zl::test {
namespace {

// The process id keeps test programs running side by side apart, the counter the files of one
// program. The file itself is not created here.
std::string temp_path(const char* suffix) {
  static int counter = 0;
  char buf[64];
  std::snprintf(buf, sizeof buf, "zellora-test-%d-%d%s", static_cast<int>(getpid()), ++counter, suffix);
  return temp_folder() + buf;
}

}  // namespace

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

ScenarioFiles::~ScenarioFiles() {
  for (const std::string& p : paths) std::remove(p.c_str());
}

std::string write_scenario(const std::string& text) {
  std::string path = temp_path(".scn");
  // The stream is a temporary, destroyed at the end of this statement, so the text is flushed and
  // closed before the path is handed out.
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

#ifndef _WIN32
namespace {

// Reads the pipes until both are closed (or 60 s have passed: the program is
// killed).
void read_pipes(pid_t pid, int out_fd, int err_fd, RunResult& result) {
  // Both pipes are polled together: reading one to its end first could leave the program blocked
  // on the other once that is full. err_fd is -1 when standard error is not captured.
  time_t deadline = time(nullptr) + 60;
  char buf[65536];
  int open_fds = err_fd >= 0 ? 2 : 1;
  while (open_fds > 0) {
    // A pipe already closed has descriptor -1, which poll ignores, so output and error keep their
    // slots 0 and 1.
    pollfd p[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    // Waking after a second of silence gives the deadline below its turn.
    int ready = poll(p, err_fd >= 0 ? 2 : 1, 1000);
    if (ready > 0) {
      for (int i = 0; i < 2; ++i) {
        if (p[i].fd < 0 || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t n = read(p[i].fd, buf, sizeof buf);
        // End of file and a read error are handled alike. The -1 keeps the closing code after the
        // loop from closing the descriptor twice.
        if (n <= 0) {
          close(p[i].fd);
          (i == 0 ? out_fd : err_fd) = -1;
          --open_fds;
          continue;
        }
        (i == 0 ? result.out : result.err).append(buf, static_cast<size_t>(n));
      }
    } else if (time(nullptr) > deadline) {
      // The caller still reaps the process; ended by a signal, it leaves exit_code at -1.
      kill(pid, SIGKILL);
      break;
    }
  }
  if (out_fd >= 0) close(out_fd);
  if (err_fd >= 0) close(err_fd);
}

}  // namespace

RunResult spawn(const Spawn& sp) {
  RunResult result;
  std::string trace_path = temp_path(".trace");
  std::string keys_path = temp_path(".keys");
  std::ofstream(keys_path, std::ios::binary) << sp.keys;

  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Dropped here, a variable the run does not set is truly absent in the child.
    if (steers_zellora(*e)) continue;
    env.emplace_back(*e);
  }
  for (auto& setting : child_settings(sp, trace_path)) env.push_back(std::move(setting));
  std::vector<char*> envp;
  // These pointers lead into the strings of env, so env must not change from here until the
  // process is started.
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0) return result;
  if (sp.capture_err && pipe(err_pipe) != 0) return result;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, keys_path.c_str(), O_RDONLY, 0);
  // The copy to descriptor 1 must come before the closes, which remove the child's original pipe
  // ends.
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_addclose(&actions, out_pipe[0]);
  posix_spawn_file_actions_addclose(&actions, out_pipe[1]);
  if (sp.capture_err) {
    posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
    posix_spawn_file_actions_addclose(&actions, err_pipe[0]);
    posix_spawn_file_actions_addclose(&actions, err_pipe[1]);
  }
  std::string path = sp.program.empty() ? std::string(ZELLORA_BIN) : sp.program;
  std::vector<std::string> args = {path};
  args.insert(args.end(), sp.args.begin(), sp.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write ends must go before reading starts: while one is open, the pipe does not
  // report end of file and read_pipes would wait for its deadline.
  close(out_pipe[1]);
  if (sp.capture_err) close(err_pipe[1]);
  if (rc != 0) {
    close(out_pipe[0]);
    if (sp.capture_err) close(err_pipe[0]);
    return result;
  }
  read_pipes(pid, out_pipe[0], sp.capture_err ? err_pipe[0] : -1, result);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  // Read after waitpid, when the program can no longer add to the trace.
  result.trace = read_file(trace_path);
  std::remove(trace_path.c_str());
  std::remove(keys_path.c_str());
  return result;
}

#endif  // the Windows runner: tests/support/windows/run_process.cpp

bool steers_zellora(const char* entry) {
  // ZELLORA_ is compared as a bare prefix and so covers a whole family of names; the other two
  // include the "=" and match just that name.
  return std::strncmp(entry, "ZELLORA_", 8) == 0 || std::strncmp(entry, "NO_COLOR=", 9) == 0 ||
         std::strncmp(entry, "CLICOLOR_FORCE=", 15) == 0;
}

std::vector<std::string> child_settings(const Spawn& sp, const std::string& trace_path) {
  // The trace path comes first, so an entry named ZELLORA_TRACE in sp.env takes its place.
  std::vector<std::pair<std::string, std::string>> set = {{"ZELLORA_TRACE", trace_path}};
  for (const auto& entry : sp.env) {
    bool replaced = false;
    for (auto& s : set) {
      // A replaced entry keeps its position. With CLICOLOR_FORCE=1 followed by CLICOLOR_FORCE with
      // an empty value, one empty entry is left, which the last loop drops.
      if (s.first == entry.first) {
        s.second = entry.second;
        replaced = true;
      }
    }
    if (!replaced) set.push_back(entry);
  }
  std::vector<std::string> settings;
  for (const auto& [name, value] : set)
    if (!value.empty()) settings.push_back(name + "=" + value);
  return settings;
}

RunResult run_zellora(const std::string& sim, const std::string& keys,
                      const std::vector<std::pair<std::string, std::string>>& extra_env,
                      const std::string& program) {
  Spawn sp;
  sp.env = {{"ZELLORA_SIM", sim}, {"CLICOLOR_FORCE", "1"}};
  // Appended after the defaults, so a caller's entry of the same name wins in child_settings.
  sp.env.insert(sp.env.end(), extra_env.begin(), extra_env.end());
  sp.keys = keys;
  sp.program = program;
  return spawn(sp);
}

RunResult run_command(const std::vector<std::string>& args, const std::string& sim, const std::string& keys,
                      bool colour, const std::vector<std::pair<std::string, std::string>>& env) {
  Spawn sp;
  sp.args = args;
  // Without colour the value is empty, which leaves the variable unset rather than set to nothing.
  sp.env = {{"ZELLORA_SIM", sim}, {"CLICOLOR_FORCE", colour ? "1" : ""}};
  sp.env.insert(sp.env.end(), env.begin(), env.end());
  sp.keys = keys;
  sp.capture_err = true;
  return spawn(sp);
}

std::string plain(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\x1b' && i + 1 < raw.size() && raw[i + 1] == '[') {
      // Parameter bytes (0x30..0x3F: digits, ';', '?' ...), intermediate
      // bytes (0x20..0x2F), then the final byte.
      size_t end = i + 2;
      while (end < raw.size() && raw[end] >= 0x30 && raw[end] <= 0x3F) ++end;
      while (end < raw.size() && raw[end] >= 0x20 && raw[end] <= 0x2F) ++end;
      // Stops on the final byte, and the loop's ++i steps past it. For ESC[92mA, end goes from 2
      // to 4, the "m", and "A" is the next character looked at. A sequence cut off by the end of
      // the text is dropped.
      i = end;
      continue;
    }
    out += raw[i];
  }
  return out;
}

std::string styled(const std::string& raw) {
  static const struct {
    const char* seq;
    const char* mark;
  } kColours[] = {{"\x1b[92m", "{G}"}, {"\x1b[96m", "{C}"}, {"\x1b[91m", "{R}"},
                  {"\x1b[95m", "{M}"}, {"\x1b[93m", "{Y}"}, {"\x1b[97m", "{W}"}};
  std::string out;
  // Colour sequences change just current; a marker is written when a character is printed and
  // current differs from shown. Green, then red, then "A" gives "{R}A".
  const char* current = "";  // colour in force
  const char* shown = "";    // colour of the last printed character
  size_t i = 0;
  // The reset on the way out follows every page; tests of the way out look
  // at the raw output.
  size_t end = raw.size();
  if (end >= sizeof kResetAtExit - 1 && raw.compare(end - (sizeof kResetAtExit - 1), sizeof kResetAtExit - 1, kResetAtExit) == 0)
    end -= sizeof kResetAtExit - 1;
  while (i < end) {
    if (raw[i] == '\x1b') {
      // A clear leaves both colours as they are, so text in the same colour after {CLS} gets no
      // new marker.
      if (raw.compare(i, sizeof kClear - 1, kClear) == 0) {
        out += "{CLS}";
        i += sizeof kClear - 1;
        continue;
      }
      bool matched = false;
      for (const auto& c : kColours) {
        size_t len = std::strlen(c.seq);
        if (raw.compare(i, len, c.seq) == 0) {
          current = c.mark;
          i += len;
          matched = true;
          break;
        }
      }
      if (matched) continue;
    }
    // An escape sequence not known above also comes through here, character by character, so it
    // shows up in the comparison.
    if (std::strcmp(current, shown) != 0) {
      out += current;
      shown = current;
    }
    out += raw[i++];
  }
  if (std::strcmp(current, shown) != 0) out += current;
  return out;
}

std::vector<std::string> trace_events(const std::string& trace, const std::string& prefix) {
  std::vector<std::string> events;
  std::istringstream in(trace);
  std::string line;
  while (std::getline(in, line)) {
    size_t close = line.find("] ");
    if (close == std::string::npos) continue;
    std::string text = line.substr(close + 2);
    if (text.compare(0, prefix.size(), prefix) == 0) events.push_back(text);
  }
  return events;
}

std::string last_screen(const RunResult& r) {
  size_t prompt = r.out.rfind(kPrompt);
  if (prompt == std::string::npos) return "<no pause prompt>";
  // Searches backwards from the prompt, so a clear written after it does not count.
  size_t clear = r.out.rfind(kClear, prompt);
  if (clear == std::string::npos) return "<no clear before the screen>";
  size_t start = clear + sizeof kClear - 1;
  return styled(r.out.substr(start, prompt - start));
}

std::string between(const std::string& page, const std::string& from, const std::string& to) {
  size_t a = page.find(from);
  if (a == std::string::npos) return "<no " + from + ">";
  // Starting behind from lets both marks be the same text. With "a[b]c", "[" and "]" the result is
  // "[b".
  size_t b = page.find(to, a + from.size());
  if (b == std::string::npos) return "<no " + to + " after " + from + ">";
  return page.substr(a, b - a);
}

std::string paced_accesses(const std::string& trace) {
  std::istringstream in(trace);
  std::string line, out;
  int discoveries = 0;
  bool in_report = false;
  std::string block_second_read;  // command whose count byte was just read
  while (std::getline(in, line)) {
    size_t close = line.find("] ");
    if (close == std::string::npos) continue;
    std::string ev = line.substr(close + 2);
    if (ev.rfind("HidSmbus_GetOpenedAttributes", 0) == 0) {
      // True at the second discovery alone; a third one switches it off again.
      in_report = ++discoveries == 2;
      continue;
    }
    if (ev.rfind("HidSmbus_GetNumDevices", 0) == 0 && discoveries >= 2) in_report = false;
    if (!in_report) continue;
    std::string token;
    if (ev.rfind("Sleep ", 0) == 0) {
      token = ev.substr(6);
    } else if (ev.rfind("HidSmbus_AddressReadRequest", 0) == 0) {
      size_t len = ev.find("len=");
      // Takes the digits between "len=" and the next blank.
      std::string n = ev.substr(len + 4, ev.find(' ', len) - len - 4);
      std::string code = ev.substr(ev.find("cmd=") + 4, 2);
      // A block is read twice with the same command: first its count byte, then the whole. With
      // cmd=20 len=1 and then cmd=20 len=12, the first gives "b20" and the second nothing. Tested
      // before the length, so a second read of one byte is left out too.
      if (code == block_second_read) {
        block_second_read.clear();
      } else if (n == "1") {
        token = "b" + code;
        block_second_read = code;
      } else {
        token = "w" + code;
        block_second_read.clear();
      }
    } else if (ev.rfind("HidSmbus_WriteRequest", 0) == 0) {
      size_t data = ev.find("data=") + 5;
      std::istringstream bytes(ev.substr(data, ev.find(" ->", data) - data));
      std::vector<std::string> b;
      for (std::string x; bytes >> x;) b.push_back(x);
      if (b.size() == 3) {  // command, low byte, high byte
        // The low byte travels first, so the two are swapped back: "00 34 12" becomes "W00=1234",
        // and as a block "44 02 34 12" becomes "W44=1234".
        token = "W" + b[0] + "=" + b[2] + b[1];
      } else if (b.size() == 4) {  // command, count, low byte, high byte
        token = "W" + b[0] + "=" + b[3] + b[2];
        if (b[1] != "02") token += "?count";
      } else {
        token = "W" + b[0] + "?" + std::to_string(b.size()) + "bytes";
      }
    }
    // Events without a token, such as the second read of a block, add no blank either.
    if (!token.empty()) out += (out.empty() ? "" : " ") + token;
  }
  return out;
}

}  // namespace zl::test
