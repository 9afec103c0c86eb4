// CSV rows of the watch, RFC 4180 quoting where a field needs it.
#include "monitor/csv.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/files.h"

namespace zl {
namespace {

// Fixed units of the columns (the CSV's own spellings: no spaces or signs).
const char* csv_unit(Quantity q, bool capacity_mode) {
  switch (q) {
    case kRsoc: return "pct";
    case kRemainingCapacity:
    case kFullChargeCapacity: return capacity_unit(capacity_mode);
    case kCycleCount: return nullptr;
    default: return kQuantityInfo[q].unit;
  }
}

const char* register_column(Family family) {
  return family == kBq20z ? "operation_status" : family_watch(family).register_label ? "gauging_status" : "status_register";
}

// What a column holds for a register or state the family does not have,
// unlike a failed read's empty cell (named in the error column).
constexpr char kNotApplicable[] = "n/a";

// Appends text as a CSV field (quoted when it holds a comma, quote or line end).
void field(char* dst, size_t size, size_t& used, const char* text, bool first = false) {
  if (!first && used + 1 < size) dst[used++] = ',';
  const bool quote = std::strpbrk(text, ",\"\r\n") != nullptr;
  if (quote && used + 1 < size) dst[used++] = '"';
  for (const char* c = text; *c && used + 3 < size; ++c) {
    if (*c == '"') dst[used++] = '"';
    dst[used++] = *c;
  }
  if (quote && used + 1 < size) dst[used++] = '"';
  dst[used < size ? used : size - 1] = '\0';
}

// A number in the C locale's form, whatever the console prints.
void number(char* dst, size_t size, size_t& used, bool ok, double v, int decimals) {
  char text[32] = "";
  if (ok) std::snprintf(text, sizeof text, "%.*f", decimals, v);
  field(dst, size, used, text);
}

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civil_from_days(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

}  // namespace

size_t csv_header(char* dst, size_t size, Family family, bool capacity_mode) {
  size_t used = 0;
  dst[0] = '\0';
  field(dst, size, used, "time_utc", true);
  field(dst, size, used, "elapsed_s");
  for (int q = 0; q < kQuantityCount; ++q) {
    char name[48];
    const char* unit = csv_unit(static_cast<Quantity>(q), capacity_mode);
    std::snprintf(name, sizeof name, "%s%s%s", kQuantityInfo[q].key, unit ? "_" : "", unit ? unit : "");
    field(dst, size, used, name);
    if (q == kCell4) field(dst, size, used, "cell_spread_mV");
  }
  char name[48];
  field(dst, size, used, "battery_status_hex");
  field(dst, size, used, "battery_status_flags");
  std::snprintf(name, sizeof name, "%s_hex", register_column(family));
  field(dst, size, used, name);
  std::snprintf(name, sizeof name, "%s_flags", register_column(family));
  field(dst, size, used, name);
  field(dst, size, used, "seal_state");
  field(dst, size, used, "error");
  field(dst, size, used, "pack");
  return used;
}

size_t csv_row(char* dst, size_t size, const Sample& s, Family family, const char* time_utc, const char* pack) {
  size_t used = 0;
  dst[0] = '\0';
  field(dst, size, used, time_utc, true);
  number(dst, size, used, true, static_cast<double>(s.elapsed_ms) / 1000.0, 3);
  for (int q = 0; q < kQuantityCount; ++q) {
    number(dst, size, used, !s.gap && s.ok[q], s.value[q], kQuantityInfo[q].decimals);
    if (q == kCell4) {
      double spread = 0;
      const bool ok = !s.gap && cell_spread(s, spread);
      number(dst, size, used, ok, spread, 0);
    }
  }
  char text[256];
  text[0] = '\0';
  if (s.status_ok && !s.gap) std::snprintf(text, sizeof text, "%04X", s.battery_status);
  field(dst, size, used, text);
  battery_status_names(s, family, text, sizeof text);
  field(dst, size, used, s.gap ? "" : text);
  const bool has_register = family_watch(family).register_label != nullptr;
  register_hex(s, family, text, sizeof text);
  field(dst, size, used, !has_register ? kNotApplicable : s.gap ? "" : text);
  register_names(s, family, text, sizeof text);
  field(dst, size, used, !has_register ? kNotApplicable : s.gap ? "" : text);
  // The seal state is read with the family register (none without one).
  const char* seal = s.gap ? nullptr : seal_name(s, family);
  field(dst, size, used, !has_register ? kNotApplicable : seal ? seal : "");
  field(dst, size, used, s.error);
  // The pack's name comes from the gauge: a spreadsheet must not take it
  // for a formula.
  char named[200];
  std::snprintf(named, sizeof named, "%s%s", pack && std::strchr("=+-@", pack[0]) && pack[0] ? "'" : "", pack ? pack : "");
  field(dst, size, used, named);
  return used;
}

namespace {

// Opens the log for appending; its whole lines are what it holds now.
bool open_for_rows(CsvLog& log) {
  log.file = std::fopen(log.path, "ab");
  if (!log.file) return false;
  if (std::fseek(log.file, 0, SEEK_END) == 0) {
    const long at = std::ftell(log.file);
    log.complete = at > 0 ? at : 0;
  }
  return true;
}

}  // namespace

CsvOpen csv_open(CsvLog& log, const char* path, const char* header) {
  log = CsvLog{};
  log.path = path;
  // An existing log must begin with the same header line; a device (as
  // /dev/full) has none to read.
  struct stat info {};
  const bool regular = stat(path, &info) == 0 && (info.st_mode & S_IFMT) == S_IFREG;
  if (regular) {
    std::FILE* existing = std::fopen(path, "rb");
    if (!existing) return CsvOpen::Error;
    char first[kCsvLineSize + 2] = {};
    const bool got = std::fgets(first, sizeof first, existing) != nullptr;
    const bool read_error = std::ferror(existing) != 0;
    std::fclose(existing);
    if (read_error) return CsvOpen::Error;
    if (got) {
      size_t len = std::strlen(first);
      while (len > 0 && (first[len - 1] == '\n' || first[len - 1] == '\r')) first[--len] = '\0';
      if (std::strcmp(first, header) != 0) return CsvOpen::Mismatch;
      return open_for_rows(log) ? CsvOpen::Ok : CsvOpen::Error;
    }
  }
  if (!open_for_rows(log)) return CsvOpen::Error;
  if (!csv_write(log, header)) {
    const int err = errno;
    csv_close(log);
    errno = err;
    return CsvOpen::Error;
  }
  return CsvOpen::Ok;
}

bool csv_write(CsvLog& log, const char* line) {
  if (log.cut) {
    // What the failed write left after the whole lines goes first.
    if (!file_cut(log.path, log.complete) || !open_for_rows(log)) return false;
    log.cut = false;
  }
  if (!log.file) return false;
  const size_t n = std::strlen(line);
  if (std::fwrite(line, 1, n, log.file) == n && std::fputc('\n', log.file) != EOF && std::fflush(log.file) == 0) {
    log.complete += static_cast<int64_t>(n + 1);
    return true;
  }
  const int err = errno;
  std::fclose(log.file);  // what stdio still holds is dropped with it
  log.file = nullptr;
  log.cut = true;
  errno = err;
  return false;
}

void csv_close(CsvLog& log) {
  if (log.file) std::fclose(log.file);
  log.file = nullptr;
  // What a failed write left after the whole lines does not stay.
  if (log.cut && file_cut(log.path, log.complete)) log.cut = false;
}

int csv_split(char* line, char** fields, int max) {
  int n = 0;
  char* in = line;
  while (n < max) {
    char* out = in;
    fields[n++] = out;
    if (*in == '"') {
      ++in;
      for (;;) {
        if (*in == '\0') break;
        if (*in == '"') {
          if (in[1] == '"') {
            *out++ = '"';
            in += 2;
            continue;
          }
          ++in;
          break;
        }
        *out++ = *in++;
      }
      while (*in && *in != ',') ++in;  // past the closing quote
    } else {
      while (*in && *in != ',') *out++ = *in++;
    }
    const bool more = *in == ',';
    if (*in) ++in;
    *out = '\0';
    if (!more) break;
  }
  return n;
}

size_t format_utc(char* dst, size_t size, int64_t unix_ms) {
  int64_t days = unix_ms >= 0 ? unix_ms / 86400000 : -((-unix_ms + 86399999) / 86400000);
  const int64_t in_day = unix_ms - days * 86400000;
  int64_t y = 0;
  unsigned m = 0, d = 0;
  civil_from_days(days, y, m, d);
  const int n = std::snprintf(dst, size, "%04lld-%02u-%02uT%02u:%02u:%02u.%03uZ", static_cast<long long>(y), m, d,
                              static_cast<unsigned>(in_day / 3600000), static_cast<unsigned>(in_day / 60000 % 60),
                              static_cast<unsigned>(in_day / 1000 % 60), static_cast<unsigned>(in_day % 1000));
  return n < 0 ? 0 : static_cast<size_t>(n) < size ? static_cast<size_t>(n) : size - 1;
}

bool parse_utc(const char* text, int64_t& unix_ms) {
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
  int used = 0;
  if (std::sscanf(text, "%4u-%2u-%2uT%2u:%2u:%2u%n", &y, &mo, &d, &h, &mi, &s, &used) != 6 || used != 19) return false;
  const char* rest = text + used;
  if (*rest == '.') {
    int digits = 0;
    for (++rest; *rest >= '0' && *rest <= '9'; ++rest, ++digits) {
      if (digits < 3) ms = ms * 10 + static_cast<unsigned>(*rest - '0');
    }
    if (digits == 0) return false;
    for (; digits < 3; ++digits) ms *= 10;
  }
  if (std::strcmp(rest, "Z") != 0 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60) return false;
  unix_ms = (days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60 + s) * 1000 + ms;
  return true;
}

}  // namespace zl
