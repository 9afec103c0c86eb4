// Child processes in the Windows tests: their standard handles and
// environment, and their text-mode output read back.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

namespace zl::test {

// Start-up information that hands a child these standard handles (they
// must be inheritable, and the child started with handle inheritance).
inline STARTUPINFOA startup_with(HANDLE in, HANDLE out, HANDLE err) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  return startup;
}

// The environment block for a child: the test's own, less the variables
// that steer Zellora (ZELLORA_*, NO_COLOR, CLICOLOR_FORCE) and those that
// `settings` ("NAME=value" each) set, then the settings.
std::string child_environment(const std::vector<std::string>& settings);

// Output written in text mode ("\n" as "\r\n") with "\n" line ends again;
// a "\n" without its "\r" is marked "<LF without CR>" so that it shows.
std::string from_text_mode(const std::string& raw);

// The folder of the running test program, with its separator.
std::string own_folder();

}  // namespace zl::test
