// The simulated pack's kept state as a text file (see sim_state.h):
//
//   zellora-sim-state 1
//   family bq40z50
//   seal unsealed
//   lockout-until 1718000000123   # wall clock, ms since 1970 UTC
//   pf cleared
//   pf-data-reset pending
//   lifetime reset
//   df 0x4020 11 22 ... (the 32 bytes of a row that differs from the scenario's)
//
// `#` starts a comment. Fixed buffers only: the file is read and written
// whole, and holds at most the 256 data-flash rows besides a few lines.
#include "sim/sim_state.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/clock.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace zl {
namespace {

constexpr char kMagic[] = "zellora-sim-state";
// A df line covers one row of this many bytes, and both writing and reading step through the data
// flash in rows.
constexpr int kRow = 32;
constexpr int kRows = kDataFlashSize / kRow;
// A full row prints as 9 characters of "df 0x4020", 32 times 3 for the bytes and a newline, 106 in
// all; 256 rows make 27,136 bytes.
constexpr size_t kMaxText = 40 * 1024;  // the header and every row: about 28 KB
// The longest valid entry, df, has 34 words. The one slot more lets a df line with a single extra
// byte reach entry(), which answers with the df message.
constexpr int kMaxTokens = 2 + kRow + 1;
// The index is the value of SecurityKept::seal, both when writing and when reading, so the order
// must follow that field's values.
constexpr const char* kSealNames[] = {"sealed", "unsealed", "full-access"};

// ---- writing ------------------------------------------------------------------

struct Out {
  char* at;
  size_t size;
  // Bytes written so far, without the terminator; stays below size.
  size_t used;
  bool full;
};

// Appends formatted text. Once a piece does not fit, all later calls do nothing, so the caller can
// check full once at the end.
void put(Out& o, const char* format, ...) {
  if (o.full) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(o.at + o.used, o.size - o.used, format, args);
  va_end(args);
  // vsnprintf returns the length it wanted, without the terminator: with 10 bytes left, a result
  // of 10 already means the text was cut.
  if (n < 0 || static_cast<size_t>(n) >= o.size - o.used) {
    o.full = true;
    return;
  }
  o.used += static_cast<size_t>(n);
}

// ---- reading ------------------------------------------------------------------

struct Token {
  const char* text;
  size_t length;
};

// The length must match too, so "pf" does not match "pf-data-reset".
bool is(const Token& t, const char* word) {
  return t.length == std::strlen(word) && std::strncmp(t.text, word, t.length) == 0;
}

// Splits a line (up to its end or a '#') into tokens; false when it has more
// than fit.
bool tokens_of(const char* line, const char* end, Token (&tokens)[kMaxTokens], int& count) {
  count = 0;
  const char* p = line;
  while (p < end && *p != '#') {
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    if (p == end || *p == '#') break;
    const char* start = p;
    while (p < end && *p != ' ' && *p != '\t' && *p != '\r' && *p != '#') ++p;
    if (count == kMaxTokens) return false;
    tokens[count++] = {start, static_cast<size_t>(p - start)};
  }
  return true;
}

// Base 0 accepts decimal and 0x numbers, and reads a leading 0 as octal: "010" is 8. The copy is
// needed because strtoull wants terminated text.
bool number(const Token& t, unsigned long long max, unsigned long long& out) {
  char text[24];
  if (t.length == 0 || t.length >= sizeof text) return false;
  std::memcpy(text, t.text, t.length);
  text[t.length] = '\0';
  // strtoull would accept a sign and wrap "-1" to the largest value.
  if (text[0] == '-' || text[0] == '+') return false;
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success.
  errno = 0;
  out = std::strtoull(text, &end, 0);
  return errno == 0 && *end == '\0' && out <= max;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Exactly two digits, without 0x: "5A" gives 5 * 16 + 10 = 90, and "5" is refused.
bool hex_byte(const Token& t, uint8_t& out) {
  if (t.length != 2 || hex_digit(t.text[0]) < 0 || hex_digit(t.text[1]) < 0) return false;
  out = static_cast<uint8_t>(hex_digit(t.text[0]) * 16 + hex_digit(t.text[1]));
  return true;
}

struct Reader {
  const char* name;
  // Counted from 1; 0 leaves the line out of the message, for problems of the file as a whole.
  int line;
  char* err;
  size_t err_size;
};

// Returns false in every case, so that callers can write "return fail(...)". A null or zero-sized
// err just drops the message.
bool fail(const Reader& r, const char* format, ...) {
  if (r.err == nullptr || r.err_size == 0) return false;
  int n = r.line > 0 ? std::snprintf(r.err, r.err_size, "%s:%d: ", r.name, r.line)
                     : std::snprintf(r.err, r.err_size, "%s: ", r.name);
  // The prefix alone filled the buffer; going on would make the remaining size below wrap around.
  if (n < 0 || static_cast<size_t>(n) >= r.err_size) return false;
  va_list args;
  va_start(args, format);
  std::vsnprintf(r.err + n, r.err_size - static_cast<size_t>(n), format, args);
  va_end(args);
  return false;
}

// One entry after the format and family lines.
bool entry(const Reader& r, const Token* t, int n, SecurityKept& k, const SecurityState& sec, uint64_t wall_now_ms) {
  const bool any_side = sec.family != SimFamily::kNone;
  if (is(t[0], "seal") && any_side) {
    // With n other than 2 the loop does not run, so t[1] is not looked at and the message below
    // follows.
    for (int i = 0; i < 3 && n == 2; ++i) {
      if (!is(t[1], kSealNames[i])) continue;
      k.seal = i;
      k.seal_moved = true;
      return true;
    }
    return fail(r, "seal: sealed, unsealed or full-access expected");
  }
  if (is(t[0], "lockout-until") && any_side) {
    unsigned long long until = 0;
    if (n != 2 || !number(t[1], UINT64_MAX, until)) return fail(r, "lockout-until: milliseconds since 1970 expected");
    // Kept as wall-clock time; here on the clock in use.
    k.lockout_until_ms = until > wall_now_ms ? clock_now_ms() + (until - wall_now_ms) : 0;
    return true;
  }
  struct Flag {
    const char* word;
    const char* value;
    bool SecurityKept::*member;
  };
  static constexpr Flag kFlags[] = {{"pf", "cleared", &SecurityKept::pf_cleared},
                                    {"pf-data-reset", "pending", &SecurityKept::pf_data_reset},
                                    {"lifetime", "reset", &SecurityKept::lifetime_reset}};
  for (const Flag& f : kFlags) {
    if (!is(t[0], f.word) || !any_side) continue;
    if (n != 2 || !is(t[1], f.value)) return fail(r, "%s: \"%s %s\" expected", f.word, f.word, f.value);
    k.*f.member = true;
    return true;
  }
  if (is(t[0], "df") && sec.family == SimFamily::kBq40z50) {
    unsigned long long at = 0;
    // The maximum given to number() is the last row's address, so a whole row fits from any
    // accepted one. 0x4020 lies 0x20 past the start and is taken; 0x4010 is not on a row boundary
    // and is refused.
    if (n != 2 + kRow || !number(t[1], kDataFlashStart + kDataFlashSize - kRow, at) || at < kDataFlashStart ||
        (at - kDataFlashStart) % kRow != 0)
      return fail(r, "df: a row's address (0x4000 to 0x5FE0, a multiple of 0x20) and its 32 bytes expected");
    for (int i = 0; i < kRow; ++i) {
      if (!hex_byte(t[2 + i], k.df[at - kDataFlashStart + i])) return fail(r, "df: two hex digits a byte expected");
    }
    return true;
  }
  return fail(r, "'%.*s': no such entry in the state of a %s%s", static_cast<int>(t[0].length), t[0].text,
              any_side ? security_family_name(sec.family) : "pack without a security side", any_side ? " pack" : "");
}

// ---- files --------------------------------------------------------------------

// The state file's text: whole, or an error.
char g_text[kMaxText + 1];

// Renames from over to; 0, or an errno value.
int replace_file(const char* from, const char* to) {
#ifdef _WIN32
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : EACCES;
#else
  // POSIX rename puts the new file in place of an existing one in one step.
  return std::rename(from, to) == 0 ? 0 : errno;
#endif
}

bool cannot_write(const char* path, int error, char* err, size_t err_size) {
  if (err != nullptr)
    std::snprintf(err, err_size, "%s: the simulator state cannot be written: %s", path, std::strerror(error));
  return false;
}

}  // namespace

uint64_t wall_clock_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// Needs both clocks: the lockout is held on clock_now_ms() and is moved to wall-clock time by the
// time left. It starts the text with the format and family lines, which sim_state_read expects
// first and in this order.
size_t sim_state_text(const SecurityState& sec, const Scenario& s, uint64_t wall_now_ms, char* out, size_t size) {
  if (size == 0) return 0;
  Out o{out, size, 0, false};
  const SecurityKept& k = sec.kept;
  put(o, "%s %d\n", kMagic, kSimStateFormat);
  put(o, "# The simulated pack's state that service writes moved (ZELLORA_SIM_STATE);\n");
  put(o, "# what is not listed reads as the scenario says. Remove the file to start again.\n");
  put(o, "family %s\n", security_family_name(sec.family));
  if (k.seal_moved) put(o, "seal %s\n", kSealNames[k.seal]);
  const uint64_t now = clock_now_ms();
  // A lockout that has run out is left out, which reads back as none.
  if (k.lockout_until_ms > now) {
    // With 60,000 ms left at wall time 1718000000000, this gives 1718000060000; entry() does the
    // reverse.
    const uint64_t until = wall_now_ms + (k.lockout_until_ms - now);
    const std::time_t seconds = static_cast<std::time_t>(until / 1000);
    // Stays "?" when gmtime cannot convert the time. The date follows a '#', so reading ignores
    // it.
    char when[32] = "?";
    if (const std::tm* utc = std::gmtime(&seconds)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", utc);
    put(o, "lockout-until %llu   # ms since 1970 UTC: %s\n", static_cast<unsigned long long>(until), when);
  }
  if (k.pf_cleared) put(o, "pf cleared\n");
  if (k.pf_data_reset) put(o, "pf-data-reset pending\n");
  if (k.lifetime_reset) put(o, "lifetime reset\n");
  if (sec.family == SimFamily::kBq40z50) {
    for (int row = 0; row < kRows; ++row) {
      const uint8_t* bytes = k.df + row * kRow;
      // A row changed back to the scenario's bytes drops out of the file again.
      if (std::memcmp(bytes, s.security.df + row * kRow, kRow) == 0) continue;
      put(o, "df 0x%04X", static_cast<unsigned>(kDataFlashStart + row * kRow));
      for (int i = 0; i < kRow; ++i) put(o, " %02X", static_cast<unsigned>(bytes[i]));
      put(o, "\n");
    }
  }
  // A cut text is not handed out: out becomes empty and the length 0.
  if (o.full) {
    out[0] = '\0';
    return 0;
  }
  return o.used;
}

bool sim_state_read(const char* name, const char* text, SecurityState& sec, uint64_t wall_now_ms, char* err,
                    size_t err_size) {
  if (err != nullptr && err_size > 0) err[0] = '\0';
  Reader r{name, 0, err, err_size};
  // Being static, it is shared between calls, so two reads must not overlap.
  static SecurityKept kept;  // 8 KB: not on the stack; copied in once the whole text is read
  // Starting from the power-up state lets whatever the text does not list keep its value.
  kept = sec.kept;
  bool format_seen = false;
  bool family_seen = false;
  Token t[kMaxTokens];
  int n = 0;
  for (const char* p = text; *p != '\0';) {
    const char* eol = std::strchr(p, '\n');
    const char* end = eol != nullptr ? eol : p + std::strlen(p);
    ++r.line;
    if (!tokens_of(p, end, t, n)) return fail(r, "more words than any entry has");
    // Moves on before the blank-line check below, which would otherwise repeat the same line
    // forever. A last line without a newline ends at the terminator.
    p = eol != nullptr ? eol + 1 : end;
    if (n == 0) continue;
    if (!format_seen) {
      unsigned long long format = 0;
      if (!is(t[0], kMagic) || n != 2 || !number(t[1], 1000000, format)) {
        r.line = 0;
        return fail(r, "not a simulator state file (its first line is not \"%s %d\")", kMagic, kSimStateFormat);
      }
      if (format != kSimStateFormat) {
        r.line = 0;
        return fail(r, "a simulator state of format %llu; this Zellora reads format %d", format, kSimStateFormat);
      }
      format_seen = true;
      continue;
    }
    if (!family_seen) {
      if (!is(t[0], "family") || n != 2) return fail(r, "the family of the pack expected (\"family bq40z50\")");
      const char* ours = security_family_name(sec.family);
      // Checked before any entry is applied, as the entries allowed depend on the family.
      if (!is(t[1], ours)) {
        r.line = 0;
        const bool none = sec.family == SimFamily::kNone;
        return fail(r,
                    "kept for a %.*s pack, not for this scenario's %s%s (remove the file to start from the "
                    "scenario)",
                    static_cast<int>(t[1].length), t[1].text, none ? "pack without a security side" : ours,
                    none ? "" : " pack");
      }
      family_seen = true;
      continue;
    }
    if (!entry(r, t, n, kept, sec, wall_now_ms)) return false;
  }
  // Also covers a text of blank lines and comments only; sec stays as it was.
  if (!format_seen) return true;  // an empty file: nothing moved yet
  if (!family_seen) {
    r.line = 0;
    return fail(r, "the family line is missing");
  }
  sec.kept = kept;
  return true;
}

bool sim_state_load(const char* path, SecurityState& sec, const Scenario& s, char* err, size_t err_size) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) {
    // Only a missing file is created; with any other error, an existing file is not written over.
    if (errno == ENOENT) return sim_state_save(path, sec, s, err, err_size);  // created on first use
    if (err != nullptr)
      std::snprintf(err, err_size, "%s: cannot open the simulator state: %s", path, std::strerror(errno));
    return false;
  }
  // Asks for one byte more than allowed, so that n > kMaxText shows a file that is too long.
  const size_t n = std::fread(g_text, 1, kMaxText + 1, f);
  const bool failed = std::ferror(f) != 0;
  std::fclose(f);
  // A zero byte would end the text early in sim_state_read and hide what follows, so it is refused
  // here.
  if (failed || n > kMaxText || std::memchr(g_text, '\0', n) != nullptr) {
    if (err != nullptr)
      std::snprintf(err, err_size, "%s: %s", path,
                    failed ? "cannot read the simulator state" : "not a simulator state file (too long, or binary)");
    return false;
  }
  g_text[n] = '\0';
  return sim_state_read(path, g_text, sec, wall_clock_ms(), err, err_size);
}

bool sim_state_save(const char* path, const SecurityState& sec, const Scenario& s, char* err, size_t err_size) {
  char temporary[4096 + 8];
  // A cut name would be a different file, so a path that is too long is an error.
  if (std::snprintf(temporary, sizeof temporary, "%s.tmp", path) >= static_cast<int>(sizeof temporary))
    return cannot_write(path, ENAMETOOLONG, err, err_size);
  // The text is complete before any file is opened, so a failure here leaves the disk as it was.
  const size_t n = sim_state_text(sec, s, wall_clock_ms(), g_text, sizeof g_text);
  if (n == 0) return cannot_write(path, EFBIG, err, err_size);  // never: kMaxText holds every row
  FILE* f = std::fopen(temporary, "wb");
  if (f == nullptr) return cannot_write(path, errno, err, err_size);
  int error = 0;
  // A short write may leave errno at 0, which would pass for success; EIO stands in then. Flushing
  // brings out write errors before the rename.
  if (std::fwrite(g_text, 1, n, f) != n || std::fflush(f) != 0) error = errno ? errno : EIO;
  // Closed even after a failed write, with the first error kept. Closing comes before the rename
  // because Windows does not normally rename an open file.
  if (std::fclose(f) != 0 && error == 0) error = errno ? errno : EIO;
  if (error == 0) error = replace_file(temporary, path);
  if (error == 0) return true;
  std::remove(temporary);
  return cannot_write(path, error, err, err_size);
}

}  // namespace zl
