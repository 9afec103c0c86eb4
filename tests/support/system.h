// What the tests need of the system they run on where POSIX and Windows
// differ: a temporary folder, the restart script beside a program, and the
// program's file name. POSIX: system_posix.cpp; Windows: windows/system.cpp.
#pragma once
#include <string>

namespace zl::test {

// The program's file name as its own file name operation gives it:
// "zellora", or "zellora.exe" on Windows.
extern const char kProgramFileName[];

// The system's folder for temporary files, its separator at the end
// ("/tmp/" or $TMPDIR/; on Windows the folder GetTempPath names).
std::string temp_folder();

// A new empty folder for temporary files whose name starts with prefix;
// empty when none could be made.
std::string make_temp_folder(const std::string& prefix);

// Puts the restart script into folder (RestartProgramm.sh, executable, or
// RestartProgramm.bat on Windows); every run of it appends one line
// "<number of arguments>:<first argument>" to the file record. Returns the
// script's path.
std::string write_restart_recorder(const std::string& folder, const std::string& record);

}  // namespace zl::test
