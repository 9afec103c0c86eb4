// Trace lines go to the file with one write each: a line is complete in
// the file as soon as it is written, even if the program is then killed.
// Without an explicit trace_open/trace_close, ZELLORA_TRACE decides on the
// first use.
#include "platform/trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/clock.h"
#include "platform/native.h"

namespace zl {
namespace {

struct TraceState {
  bool decided = false;  // opened or closed on purpose, or taken from the environment
  native::AppendFile file = native::kNoFile;
};

TraceState g_trace;
bool g_hide_written = false;

constexpr size_t kLineSize = 2048;  // a 256-byte block as hex fits with room to spare

void close_file() {
  if (g_trace.file != native::kNoFile) native::append_close(g_trace.file);
  g_trace.file = native::kNoFile;
}

void decide_from_environment() {
  if (g_trace.decided) return;
  g_trace.decided = true;
  const char* path = std::getenv("ZELLORA_TRACE");
  if (path && *path) trace_open(path);
}

}  // namespace

bool trace_open(const char* path) {
  close_file();
  g_trace.decided = true;
  if (!path || !*path) return false;
  g_trace.file = native::append_open(path);
  return g_trace.file != native::kNoFile;
}

void trace_close() {
  close_file();
  g_trace.decided = true;
}

void trace_hide_written_data(bool on) { g_hide_written = on; }
bool trace_written_data_hidden() { return g_hide_written; }

bool trace_enabled() {
  decide_from_environment();
  return g_trace.file != native::kNoFile;
}

void trace(const char* fmt, ...) {
  if (!trace_enabled()) return;
  char line[kLineSize];
  int stamp = std::snprintf(line, sizeof line, "[%5llu] ",
                            static_cast<unsigned long long>(clock_now_ms()));
  size_t n = stamp > 0 ? static_cast<size_t>(stamp) : 0;
  va_list ap;
  va_start(ap, fmt);
  int text = std::vsnprintf(line + n, sizeof line - n - 1, fmt, ap);  // keep one byte for '\n'
  va_end(ap);
  if (text > 0) n += static_cast<size_t>(text);
  if (n > sizeof line - 2) n = sizeof line - 2;  // text was cut at the end of the buffer
  line[n++] = '\n';
  native::append_write(g_trace.file, line, n);
}

}  // namespace zl
