// Files a service action writes: a new file written whole or not at all.
// It is begun under a temporary name in the folder it will stand in (which
// proves that the folder takes files before any work starts), filled,
// flushed to the disk, then given its name, never over a file that is
// already there. A file left unfinished is removed: nothing truncated
// ever stands under the real name.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl {

struct NewFile {
  char temp[1024] = {};  // the temporary name, "" when none is open
  intptr_t handle = -1;
};

// Begins a file in the folder of `beside` (a file's path; "DIR/" names the
// folder itself; no folder: the current one). False, with the system's
// reason in why, when the folder takes no file.
bool new_file_begin(NewFile& f, const char* beside, char* why, size_t why_size);

// Appends bytes; false with the system's reason.
bool new_file_write(NewFile& f, const char* bytes, size_t n, char* why, size_t why_size);

// Flushes the bytes to the disk and gives the file its name `path` (in the
// same folder), unless a file is already there. False, with the reason,
// when any of it fails: the temporary file is then removed.
bool new_file_commit(NewFile& f, const char* path, char* why, size_t why_size);

// Removes an unfinished file (nothing when none is open).
void new_file_abandon(NewFile& f);

bool file_exists(const char* path);

// Cuts an existing file back to its first `size` bytes (what a failed
// append left after them goes); false with errno telling why.
bool file_cut(const char* path, int64_t size);

}  // namespace zl
