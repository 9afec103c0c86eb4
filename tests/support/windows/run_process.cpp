// The transcript harness's process runner on Windows: zellora.exe started
// with CreateProcess, standard input from the keys file, standard output
// through a pipe, standard error shared with the test. The program writes
// its standard output in text mode (each "\n" as "\r\n", as a Windows
// console program does): the runner turns every "\r\n" back into "\n", so
// the transcripts compare with the same expected text as on Linux, and
// marks a line end without its "\r" so that such a page cannot pass. Also
// the helpers of process.h for the other Windows tests.
#include <windows.h>
#include <io.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "tests/support/run.h"
#include "tests/support/spawn.h"
#include "tests/support/windows/process.h"

namespace zl::test {
namespace {

constexpr DWORD kRunLimitMs = 60000;
constexpr char kBareLineEnd[] = "<LF without CR>";

HANDLE inheritable_copy(HANDLE h) {
  HANDLE copy = nullptr;
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return nullptr;
  DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS);
  return copy;
}

// Whether one of the settings names the variable of entry ("NAME=...").
bool given(const std::vector<std::string>& settings, const char* entry) {
  const char* eq = std::strchr(entry, '=');
  if (eq == nullptr || eq == entry) return false;
  const std::string name(entry, static_cast<size_t>(eq - entry + 1));
  for (const std::string& s : settings) {
    if (s.compare(0, name.size(), name) == 0) return true;
  }
  return false;
}

}  // namespace

std::string child_environment(const std::vector<std::string>& settings) {
  std::string block;
  char* own = GetEnvironmentStringsA();
  for (const char* e = own; e && *e; e += std::strlen(e) + 1) {
    if (steers_zellora(e) || given(settings, e)) continue;
    block.append(e).push_back('\0');
  }
  if (own) FreeEnvironmentStringsA(own);
  for (const std::string& s : settings) block.append(s).push_back('\0');
  block.push_back('\0');
  return block;
}

std::string from_text_mode(const std::string& raw) {
  std::string out;
  out.reserve(raw.size());
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;  // the "\n" follows
    if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r')) out += kBareLineEnd;
    out += raw[i];
  }
  return out;
}

std::string own_folder() {
  char path[MAX_PATH + 1];
  const DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  if (n == 0 || n > MAX_PATH) return {};
  std::string folder(path, n);
  return folder.substr(0, folder.find_last_of("\\/") + 1);
}

namespace {

// An argument as the C run-time's command-line parser reads it back:
// quoted, with quotes and the backslashes before them escaped.
std::string quoted(const std::string& arg) {
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    out.append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    out += c;
  }
  out.append(2 * backslashes, '\\');
  return out + "\"";
}

// Reads a pipe to its end.
std::string drain(HANDLE pipe) {
  std::string text;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(pipe, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  return text;
}

// One run; `unstarted` tells a run in which the program never got going.
RunResult spawn_once(const Spawn& sp, bool& unstarted) {
  unstarted = false;
  RunResult result;
  const std::string trace_path = write_scenario("");  // a fresh empty file
  const std::string keys_path = write_scenario(sp.keys);

  std::string env = child_environment(child_settings(sp, trace_path));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE keys_in = CreateFileA(keys_path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, &inherit,
                               OPEN_EXISTING, 0, nullptr);
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (keys_in == INVALID_HANDLE_VALUE || !CreatePipe(&out_read, &out_write, &inherit, 0)) {
    if (keys_in != INVALID_HANDLE_VALUE) CloseHandle(keys_in);
    std::remove(trace_path.c_str());
    std::remove(keys_path.c_str());
    return result;
  }
  SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  HANDLE err = nullptr;
  if (sp.capture_err && CreatePipe(&err_read, &err_write, &inherit, 0)) {
    SetHandleInformation(err_read, HANDLE_FLAG_INHERIT, 0);
    err = err_write;
  } else {
    // Standard error as the test has it now (a test may have pointed it elsewhere).
    err = inheritable_copy(reinterpret_cast<HANDLE>(_get_osfhandle(2)));
  }

  STARTUPINFOA startup = startup_with(keys_in, out_write, err);
  std::string path = sp.program.empty() ? std::string(ZELLORA_BIN) : sp.program;
  std::string command = "\"" + path + "\"";
  for (const std::string& arg : sp.args) command += " " + quoted(arg);
  PROCESS_INFORMATION child{};
  const BOOL started = CreateProcessA(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, env.data(), nullptr,
                                      &startup, &child);
  CloseHandle(keys_in);
  CloseHandle(out_write);
  if (err) CloseHandle(err);
  if (!started) {
    CloseHandle(out_read);
    if (err_read) CloseHandle(err_read);
    unstarted = true;
    return result;
  }

  // A run that does not end in time is ended, which also ends the output.
  bool killed = false;
  std::thread watchdog([&] {
    if (WaitForSingleObject(child.hProcess, kRunLimitMs) == WAIT_TIMEOUT) {
      killed = true;
      TerminateProcess(child.hProcess, 1);
    }
  });
  std::string err_raw;
  std::thread err_reader([&] {
    if (err_read) err_raw = drain(err_read);
  });
  const std::string raw = drain(out_read);
  err_reader.join();
  watchdog.join();
  CloseHandle(out_read);
  if (err_read) CloseHandle(err_read);

  DWORD code = 0;
  GetExitCodeProcess(child.hProcess, &code);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
  // Ended from outside, or by an exception (codes 0xC0000000 and up): not a normal exit.
  result.exit_code = killed || code >= 0xC0000000u ? -1 : static_cast<int>(code);
  result.out = from_text_mode(raw);
  result.err = from_text_mode(err_raw);
  result.trace = read_file(trace_path);
  std::remove(trace_path.c_str());
  std::remove(keys_path.c_str());
  // Ended by an exception status with nothing written anywhere, not even a
  // trace line (every run's first step is a bridge call): it died in its
  // start-up, before the program's own code ran.
  unstarted = !killed && code >= 0xC0000000u && raw.empty() && err_raw.empty() && result.trace.empty();
  return result;
}

}  // namespace

// wine now and then fails to start a process at all (scripts/windows-check.sh
// meets it with the test programs themselves): such a run is no result of
// the program's, and is made again, twice at the most. A run that did
// anything stands as it is.
RunResult spawn(const Spawn& sp) {
  for (int attempt = 1;; ++attempt) {
    bool unstarted = false;
    RunResult result = spawn_once(sp, unstarted);
    if (!unstarted || attempt == 3) return result;
  }
}

}  // namespace zl::test
