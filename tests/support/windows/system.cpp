// The Windows side of tests/support/system.h.
#include "tests/support/system.h"

#include <windows.h>

#include <cstdio>
#include <fstream>

namespace zl::test {

// Gives tests their own space on disk: folders named from the temporary path, the process ID and a
// running counter, and a batch file that records how it was called.
const char kProgramFileName[] = "zellora.exe";

std::string temp_folder() {
  char temp[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof temp, temp);
  // Zero means failure, a value above MAX_PATH a path that did not fit. The result must end in a
  // backslash, since make_temp_folder appends to it directly.
  return n == 0 || n > MAX_PATH ? std::string(".\\") : std::string(temp);
}

std::string make_temp_folder(const std::string& prefix) {
  const std::string temp = temp_folder();
  static unsigned counter = 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[64];
    std::snprintf(name, sizeof name, "%s-%lu-%u", prefix.c_str(), GetCurrentProcessId(), ++counter);
    const std::string folder = temp + name;
    if (CreateDirectoryA(folder.c_str(), nullptr)) return folder;
    // Only a name already taken earns another try, with the next counter value; other errors
    // return an empty string.
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
  return {};
}

std::string write_restart_recorder(const std::string& folder, const std::string& record) {
  const std::string script = folder + "\\RestartProgramm.bat";
  // %* holds the arguments as given; the loop counts them, %~1 is the first
  // without its quotes.
  std::ofstream(script, std::ios::binary) << "@echo off\r\n"
                                             "set n=0\r\n"
                                             "for %%a in (%*) do set /a n+=1\r\n"
                                             ">>\"" << record << "\" echo %n%:%~1\r\n";
  // The temporary stream closed at the end of its statement, so the script is complete here.
  return script;
}

}  // namespace zl::test
