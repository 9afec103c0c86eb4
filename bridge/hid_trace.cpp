// Lines that follow a bridge call's own trace line: the call's line is
// written when the call ends (it shows the status), so what happened inside
// it waits here in a fixed buffer until then.
#include "bridge/hid_trace.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/trace.h"

namespace zl {
namespace {

constexpr size_t kLineSize = 256;      // "  HID in 13: " and 64 bytes as hex fit
constexpr size_t kKeptSize = 48 * 1024;  // a drain of a full hidraw queue (64 reports) fits

struct Kept {
  char text[kKeptSize];
  size_t used;
  unsigned dropped;  // lines that did not fit
};

Kept g_kept;

enum class Choice : uint8_t { kUndecided, kOn, kOff };
Choice g_choice = Choice::kUndecided;

constexpr const char* kKindNames[] = {"out", "in", "set", "get"};

void keep(const char* line, size_t n) {
  if (g_kept.used + n + 1 > sizeof g_kept.text) {
    ++g_kept.dropped;
    return;
  }
  std::memcpy(g_kept.text + g_kept.used, line, n);
  g_kept.used += n;
  g_kept.text[g_kept.used++] = '\0';
}

}  // namespace

HexText hex_bytes(const uint8_t* bytes, size_t n, size_t hidden_from) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  HexText out{};
  if (!bytes) return out;
  if (n > sizeof out.text / 3) n = sizeof out.text / 3;
  size_t used = 0;
  for (size_t i = 0; i < n; ++i) {
    if (i > 0) out.text[used++] = ' ';
    const bool hidden = i >= hidden_from;
    out.text[used++] = hidden ? '*' : kHex[bytes[i] >> 4];
    out.text[used++] = hidden ? '*' : kHex[bytes[i] & 0xF];
  }
  return out;
}

size_t hid_report_line(char* out, size_t size, HidKind kind, const uint8_t* bytes, size_t n, int result) {
  if (size == 0) return 0;
  size_t used = 0;
  auto put = [&](const char* text) {
    while (*text != '\0' && used + 1 < size) out[used++] = *text++;
    out[used] = '\0';
  };
  const bool failed = result < 0;
  put("  HID ");
  put(kKindNames[static_cast<int>(kind)]);
  // A failed read has nothing to show; a failed get shows the ID it asked for.
  if (bytes != nullptr && n > 0 && !(failed && kind == HidKind::kIn)) {
    put(" ");
    put(hex_bytes(bytes, 1).text);
    if (!(failed && kind == HidKind::kGet)) {
      put(": ");
      // An output report's bytes after the ID, address, length and command
      // code are what a write sends: a secret there stays hidden.
      constexpr size_t kWrittenData = 4;
      put(hex_bytes(bytes, n, kind == HidKind::kOut && trace_written_data_hidden() ? kWrittenData : SIZE_MAX).text);
    }
  }
  if (failed) put(" -> error");
  return used;
}

void hid_trace_set(bool on) { g_choice = on ? Choice::kOn : Choice::kOff; }

bool hid_trace_on() {
  if (g_choice == Choice::kUndecided) {
    const char* v = std::getenv("ZELLORA_TRACE_HID");
    g_choice = v != nullptr && std::strcmp(v, "1") == 0 ? Choice::kOn : Choice::kOff;
  }
  return g_choice == Choice::kOn && trace_enabled();
}

void hid_trace_report(HidKind kind, const uint8_t* bytes, size_t n, int result) {
  if (!hid_trace_on()) return;
  char line[kLineSize];
  keep(line, hid_report_line(line, sizeof line, kind, bytes, n, result));
}

void follow_call_line(const char* fmt, ...) {
  if (!trace_enabled()) return;
  char line[kLineSize * 2];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  if (n > 0) keep(line, static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1);
}

void flush_call_lines() {
  for (size_t at = 0; at < g_kept.used;) {
    const char* line = g_kept.text + at;
    trace("%s", line);
    at += std::strlen(line) + 1;
  }
  if (g_kept.dropped > 0) trace("  HID ... %u more lines not kept", g_kept.dropped);
  g_kept.used = 0;
  g_kept.dropped = 0;
}

}  // namespace zl
