// The HID-level trace: with ZELLORA_TRACE_HID=1 next to ZELLORA_TRACE,
// every HID report the bridge layer sends or receives gets a line right
// under the trace line of the bridge call that caused it, so a trace shows
// exactly what went over the wire, whichever transport is in use:
//
//   [   13] HidSmbus_AddressReadRequest addr=0x16 len=2 cmd=0D -> 0x00
//   [   13]   HID out 11: 11 16 00 02 01 0D
//
// "  HID <kind> <ID>: <bytes>", the report ID and bytes in two-digit hex,
// byte 0 being the ID. Kinds: out (output report written), in (input report
// read), set (feature report sent), get (feature report received: the
// bytes the device returned). A transfer that failed ends in " -> error"
// (a failed get or read shows no bytes: "  HID get 05 -> error",
// "  HID in -> error"). The lines carry the stamp of the call's own line.
//
// The same lines also follow the call's line for other news of that call:
// a device that was found but cannot be opened (said once per device).
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl {

enum class HidKind : uint8_t { kOut, kIn, kSet, kGet };

// Bytes as the trace shows them, "00 54 00": two-digit hex, one blank
// between, at most 64 bytes (one report).
struct HexText {
  char text[3 * 64];
};
// Bytes from index hidden_from on show as "**" (a secret being written).
HexText hex_bytes(const uint8_t* bytes, size_t n, size_t hidden_from = SIZE_MAX);

// Formats one report line (without stamp or newline) into out; returns its
// length. result < 0 marks a failed transfer.
size_t hid_report_line(char* out, size_t size, HidKind kind, const uint8_t* bytes, size_t n, int result);

// On or off; until set, ZELLORA_TRACE_HID=1 decides. Lines are written only
// while the trace itself is open.
void hid_trace_set(bool on);
bool hid_trace_on();

// Keeps the line of one report (when the HID trace is on) until the call's
// own line has been written.
void hid_trace_report(HidKind kind, const uint8_t* bytes, size_t n, int result);

// Keeps a line of text to follow the call's own line (always, when a trace
// is open).
void follow_call_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// Writes the kept lines to the trace, in order, and forgets them.
void flush_call_lines();

}  // namespace zl
