#include "service/writes.h"

#include <cstring>

#include "platform/console.h"
#include "platform/safe_stop.h"
#include "platform/trace.h"
#include "service/action_record.h"

namespace zl {
namespace {

constexpr uint8_t kAuthentication = 0x2F;
constexpr uint8_t kFirstKeyStore = 0x60;
constexpr uint8_t kLastKeyStore = 0x66;
constexpr unsigned kDataFlashFirst = 0x4000;
constexpr unsigned kDataFlashEnd = 0x6000;

bool never(const ServiceTable& t, unsigned sub) {
  for (const NamedCode& code : t.never_send)
    if (code.holds(sub)) return true;
  return false;
}

// The bytes of a write as its line shows them.
void print_bytes(const uint8_t* data, size_t n, bool secret) {
  char text[3 * 40] = {};
  size_t used = 0;
  for (size_t i = 0; i < n && used + 4 < sizeof text; ++i)
    used += format_to(text + used, sizeof text - used, "%s%02X", i ? " " : "", data[i]);
  if (secret) print_secret("%s", text);
  else print("%s", text);
}

// The write's line, before it is made.
void announce(const ServiceBus& sb, uint8_t command, bool word, const uint8_t* data, size_t n, WriteNote note) {
  print(" %s %s 0x%02X: ", sb.dry_run ? "would write" : "write", word ? "word" : "block", command);
  if (word) {
    const unsigned value = data[0] | data[1] << 8;
    if (note.secret) print_secret("0x%04X", value);
    else print("0x%04X", value);
  } else {
    print("count 0x%02X, ", static_cast<unsigned>(n));
    print_bytes(data, n, note.secret);
  }
  print("  (%s)\n", note.what);
  // On the screen and in the record before it is made, whatever follows.
  console_flush();
}

bool refuse(ServiceBus& sb, uint8_t command) {
  sb.refused = true;
  char why[256];
  format_to(why, sizeof why, "command 0x%02X with these bytes is never sent to a %s (%s)", command, sb.family.name,
            sb.step);
  print(" not written: %s\n", why);
  note_refusal(sb.record, why);
  return false;
}

// A new step begins only when no stop has been asked for.
bool may_begin(ServiceBus& sb) {
  if (sb.step_writes++ > 0) return true;
  if (stop_requested() == StopCause::kNone) return true;
  sb.interrupted = true;
  return false;
}

// A write shown on the page, then made (unless a dry run), and noted.
bool made(ServiceBus& sb, uint8_t command, bool word, const uint8_t* data, size_t n, WriteNote note, int result) {
  ++sb.written;
  note_write(sb.record, command, word, data, n, note.what, note.secret, result == 0 ? ActionWrite::kSent : ActionWrite::kFailed);
  if (result == 0) return true;
  sb.failed = true;
  sb.failure = sb.g.bus.last;
  return false;
}

bool shown(ServiceBus& sb, uint8_t command, bool word, const uint8_t* data, size_t n, WriteNote note) {
  ++sb.written;
  note_write(sb.record, command, word, data, n, note.what, note.secret, ActionWrite::kShown);
  return true;
}

// Makes the write with a key's bytes hidden from the trace.
template <typename Write>
int secretly(const ServiceBus& sb, bool secret, Write write) {
  const bool hide = secret && !sb.show_keys;
  if (hide) trace_hide_written_data(true);
  const int result = write();
  if (hide) trace_hide_written_data(false);
  return result;
}

}  // namespace

bool write_allowed(const ServiceTable& t, uint8_t command, const uint8_t* data, size_t n) {
  if (command >= kFirstKeyStore && command <= kLastKeyStore) return false;
  if (command == kManufacturerAccess) return n == 2 && !never(t, data[0] | data[1] << 8u);
  if (command == kAuthentication) return t.keys == KeyForm::kSha1Challenge && n == 20;
  if (command == kManufacturerBlockAccess && t.backup == BackupForm::kLinear && n >= 2) {
    const unsigned at = data[0] | data[1] << 8u;
    if (n == 2) return !never(t, at);
    return at >= kDataFlashFirst && at + (n - 2) <= kDataFlashEnd && n - 2 <= 32;
  }
  return false;
}

bool service_write_word(ServiceBus& sb, uint8_t command, uint16_t value, WriteNote note) {
  const uint8_t data[2] = {static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
  if (!sb.family.service || !write_allowed(*sb.family.service, command, data, 2)) return refuse(sb, command);
  if (!may_begin(sb)) return false;
  announce(sb, command, true, data, 2, note);
  if (sb.dry_run) return shown(sb, command, true, data, 2, note);
  return made(sb, command, true, data, 2, note,
              secretly(sb, note.secret, [&] { return write_word(sb.g.bus, command, value); }));
}

bool service_write_block(ServiceBus& sb, uint8_t command, const uint8_t* data, uint8_t length, WriteNote note) {
  if (!sb.family.service || !write_allowed(*sb.family.service, command, data, length)) return refuse(sb, command);
  if (!may_begin(sb)) return false;
  announce(sb, command, false, data, length, note);
  if (sb.dry_run) return shown(sb, command, false, data, length, note);
  return made(sb, command, false, data, length, note,
              secretly(sb, note.secret, [&] { return write_block(sb.g.bus, command, data, length); }));
}

bool service_select_block(ServiceBus& sb, uint16_t sub) {
  const uint8_t data[2] = {static_cast<uint8_t>(sub & 0xFF), static_cast<uint8_t>(sub >> 8)};
  if (!sb.family.service || !write_allowed(*sb.family.service, kManufacturerBlockAccess, data, 2))
    return refuse(sb, kManufacturerBlockAccess);
  if (write_block(sb.g.bus, kManufacturerBlockAccess, data, 2) == 0) return true;
  sb.failed = true;
  sb.failure = sb.g.bus.last;
  return false;
}

bool service_command(ServiceBus& sb, int sub, const char* what) {
  if (sub < 0) return refuse(sb, kManufacturerAccess);
  return service_write_word(sb, kManufacturerAccess, static_cast<uint16_t>(sub), WriteNote{what});
}

int service_read_word(ServiceBus& sb, uint8_t command) {
  const int v = read_word(sb.g.bus, command);
  if (v < 0 && !sb.failed) {
    sb.failed = true;
    sb.failure = sb.g.bus.last;
  }
  return v;
}

int service_read_block(ServiceBus& sb, uint8_t command, uint8_t* dest, uint8_t count) {
  Bus& bus = sb.g.bus;
  bus.command[0] = command;
  const bool ok = read_transaction(bus, 1, static_cast<uint16_t>(count + 1)).ok();
  sleep_ms(3);
  if (!ok || bus.receive[0] != count) {
    if (!sb.failed) {
      sb.failed = true;
      sb.failure = bus.last;
    }
    return -1;
  }
  std::memcpy(dest, bus.receive + 1, count);
  return count;
}

}  // namespace zl
