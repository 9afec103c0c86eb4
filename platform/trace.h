// Trace of every bridge call, sleep and beep (ZELLORA_TRACE):
// "[%5u] text" with the time in ms on the clock in use.
#pragma once

namespace zl {

// Opens the file for appending; nullptr or "" closes the trace.
bool trace_open(const char* path);
void trace_close();
bool trace_enabled();

// While on, the bytes a write sends after its command code are secret (a
// security key): the trace shows each as "**" in its place.
void trace_hide_written_data(bool on);
bool trace_written_data_hidden();

// One line; the stamp and the newline are added.
void trace(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace zl
