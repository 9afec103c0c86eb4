// The program's own file name and the restart command run when an adapter
// that was open has vanished.
#pragma once
#include <cstddef>

namespace zl {

// Base name of the running executable (/proc/self/exe, else argv[0]; on
// Windows the module's file name with its extension, in UTF-8), copied
// into dst and always terminated; returns its length.
size_t own_executable_name(char* dst, size_t size);

// Runs RestartProgramm.sh from the program's own folder, if it is there and
// executable, with own_file_name as its one argument, and waits for it.
// On Windows: RestartProgramm.bat, if it is there, through the command
// interpreter, unless own_file_name holds a character the interpreter
// acts on (then a line on standard error says so and nothing runs).
void run_restart_command(const char* own_file_name);

// The same with the script looked for in `folder`.
void run_restart_command_in(const char* folder, const char* own_file_name);

}  // namespace zl
