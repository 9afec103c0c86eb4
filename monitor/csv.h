// The watch's log as CSV: one row per sample, written and flushed as it is
// taken. The header names every column with its unit; a failed read is an
// empty cell, named in the error column; a gap (bridge or gauge gone) is a
// row with its time and the error alone. Reading it back for the chart.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "monitor/sample.h"

namespace zl {

// Room for a header or a row.
constexpr size_t kCsvLineSize = 1024;

// The header line (without its line end) for the family and capacity unit.
size_t csv_header(char* dst, size_t size, Family family, bool capacity_mode);

// One row (without its line end): time (ISO 8601 UTC), seconds since the
// start, the values, the flags, the seal state, the error and the pack.
size_t csv_row(char* dst, size_t size, const Sample& s, Family family, const char* time_utc, const char* pack);

struct CsvLog {
  std::FILE* file = nullptr;
  const char* path = nullptr;
  int64_t complete = 0;  // bytes of whole lines in the file
  bool cut = false;      // a write failed: part of a line may follow them
};

enum class CsvOpen : uint8_t {
  Ok,        // new or empty: the header written; or the same header there: appended to
  Mismatch,  // the file begins with another header (or is no log of ours)
  Error,     // cannot be opened, read or written (errno tells)
};

// Opens `path` (kept: the caller's) for the watch's rows: an existing log
// opened for appending, a new one (or a device) given its header now.
CsvOpen csv_open(CsvLog& log, const char* path, const char* header);

// Appends a line and its line end and flushes it to the system; false
// (errno tells why) when it could not be written. After a failure the file
// is closed; the next write first cuts off what the failed one left, so a
// row is never continued by another.
bool csv_write(CsvLog& log, const char* line);
// Closes the log, its last line whole.
void csv_close(CsvLog& log);

// Splits one CSV line into fields in place (quotes removed, "" as "):
// at most max fields; returns how many.
int csv_split(char* line, char** fields, int max);

// ISO 8601 UTC ("2026-12-17T17:40:12.250Z") of a moment given as Unix
// milliseconds, and back; false for a text that is none.
size_t format_utc(char* dst, size_t size, int64_t unix_ms);
bool parse_utc(const char* text, int64_t& unix_ms);

}  // namespace zl
