// Trace of every bridge call, sleep and beep (ZELLORA_TRACE):
// "[%5u] text" with the time in ms on the clock in use.
#pragma once

namespace zl {

// Opens the file for appending; nullptr or "" closes the trace.
bool trace_open(const char* path);
void trace_close();
bool trace_enabled();

// One line; the stamp and the newline are added.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zl
