// Own file name and restart command on Windows. RestartProgramm.bat is a
// batch file, which only the command interpreter can run: it is started as
// cmd.exe from the system folder, with the script's path and the own file
// name each in double quotes. A name holding a character that the command
// interpreter acts on even inside quotes, or that a batch file using %1
// would act on, is refused; the name then cannot change what runs.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <initializer_list>

#include "platform/console.h"
#include "platform/process.h"

namespace zl {
namespace {

constexpr wchar_t kRestartScript[] = L"RestartProgramm.bat";
constexpr size_t kPathChars = 1024;     // module paths, the script's path
constexpr size_t kCommandChars = 2600;  // cmd.exe's path, its switches and two quoted paths

// Characters of the own file name that are refused: those the command
// interpreter acts on (& | < > ^ and the quote ending a quoted argument),
// expansion (% and !), and control characters.
constexpr char kRefusedInName[] = "&|<>^%!\"";
// In the folder, which is quoted too, only what acts inside quotes.
constexpr char kRefusedInFolder[] = "%\"";

// Full path of the running program; 0 when it cannot be told or is cut.
size_t module_path(wchar_t* dst, size_t size) {
  const DWORD n = GetModuleFileNameW(nullptr, dst, static_cast<DWORD>(size));
  if (n == 0 || n >= size) {
    if (size > 0) dst[0] = L'\0';
    return 0;
  }
  return n;
}

// Where the file name starts in a path: after its last \\, / or drive colon.
size_t base_name_at(const wchar_t* path) {
  size_t at = 0;
  for (size_t i = 0; path[i] != L'\0'; ++i) {
    if (path[i] == L'\\' || path[i] == L'/' || path[i] == L':') at = i + 1;
  }
  return at;
}

// UTF-8 (the narrow form of names in this program) and the system's UTF-16.
bool to_wide(const char* text, wchar_t* dst, size_t size) {
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text, -1, dst, static_cast<int>(size));
  return n > 0;
}

bool to_utf8(const wchar_t* text, char* dst, size_t size) {
  const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, dst, static_cast<int>(size), nullptr, nullptr);
  return n > 0;
}

bool holds_any(const char* text, const char* refused) {
  for (const char* p = text; *p; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20 || *p == 0x7F || std::strchr(refused, *p) != nullptr) return true;
  }
  return false;
}

// The standard handles, passed on to the child as they are.
void inherit_standard_handles(STARTUPINFOW& startup) {
  startup.dwFlags |= STARTF_USESTDHANDLES;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
  startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
  for (HANDLE h : {startup.hStdInput, startup.hStdOutput, startup.hStdError}) {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
  }
}

}  // namespace

size_t own_executable_name(char* dst, size_t size) {
  if (!dst || size == 0) return 0;
  wchar_t path[kPathChars];
  char name[kPathChars * 3];  // UTF-8 takes up to three bytes for one UTF-16 unit
  if (module_path(path, kPathChars) == 0 || !to_utf8(path + base_name_at(path), name, sizeof name)) name[0] = '\0';
  return format_to(dst, size, "%s", name);
}

void run_restart_command(const char* own_file_name) {
  wchar_t path[kPathChars];
  if (module_path(path, kPathChars) == 0) return;
  path[base_name_at(path)] = L'\0';  // the folder, with its separator
  char folder[kPathChars * 3];
  if (!to_utf8(path, folder, sizeof folder)) return;
  run_restart_command_in(folder, own_file_name);
}

void run_restart_command_in(const char* folder, const char* own_file_name) {
  wchar_t wide_folder[kPathChars];
  if (!folder || !to_wide(folder, wide_folder, kPathChars)) return;
  const size_t len = std::wcslen(wide_folder);
  const wchar_t* sep = len == 0 || wide_folder[len - 1] == L'\\' || wide_folder[len - 1] == L'/' ? L"" : L"\\";
  wchar_t script[kPathChars];
  const int n = std::swprintf(script, kPathChars, L"%ls%ls%ls", wide_folder, sep, kRestartScript);
  if (n < 0 || static_cast<size_t>(n) >= kPathChars) return;  // a path that does not fit names no file we could run
  const DWORD attributes = GetFileAttributesW(script);
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return;

  if (!own_file_name) own_file_name = "";
  if (holds_any(own_file_name, kRefusedInName) || holds_any(folder, kRefusedInFolder)) {
    std::fprintf(stderr,
                 "zellora: RestartProgramm.bat not run: the program's file name or folder holds a character "
                 "the command interpreter acts on (& | < > ^ %% ! \" or a control character)\n");
    return;
  }
  wchar_t name[kPathChars];
  if (!to_wide(own_file_name, name, kPathChars)) return;

  // cmd.exe from the system folder, not whatever COMSPEC or PATH names;
  // /d: no AutoRun commands, /v:off: no delayed expansion of !, /s /c: the
  // rest of the line, less its outer quotes, is the one command.
  wchar_t interpreter[MAX_PATH];
  const UINT dir = GetSystemDirectoryW(interpreter, MAX_PATH);
  if (dir == 0 || dir + 9 > MAX_PATH) return;
  std::wcscat(interpreter, L"\\cmd.exe");
  wchar_t command[kCommandChars];
  const int c = std::swprintf(command, kCommandChars, L"\"%ls\" /d /v:off /s /c \"\"%ls\" \"%ls\"\"", interpreter,
                              script, name);
  if (c < 0 || static_cast<size_t>(c) >= kCommandChars) return;

  console_flush();  // what the screen printed so far comes before the script's output
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  inherit_standard_handles(startup);
  PROCESS_INFORMATION child{};
  if (!CreateProcessW(interpreter, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child)) return;
  WaitForSingleObject(child.hProcess, INFINITE);
  CloseHandle(child.hThread);
  CloseHandle(child.hProcess);
}


}  // namespace zl
