// The one way a service action writes to the gauge. Each write is checked
// against the family's table (the codes it may take, the "never send"
// list, the data-flash range), shown on the page and so in the --log
// record, and made unless this is a dry run. A key's bytes show as
// (hidden) in the record and as ** in the trace unless --show-keys.
#pragma once
#include <cstddef>
#include <cstdint>

#include "reports/families.h"
#include "reports/report.h"

namespace zl {

struct ActionRecord;

struct ServiceBus {
  Gauge& g;
  const FamilyDescriptor& family;
  bool dry_run = false;
  bool show_keys = false;
  const char* step = "";  // the step running now, named when it fails
  bool failed = false;    // a transaction failed: the action stops
  Outcome failure;
  bool refused = false;   // the guard refused a write
  int written = 0;        // writes made (or, in a dry run, shown)
  // A stop was asked for (a signal, an output lost) and the action stops at
  // this safe point: the step about to begin sent nothing.
  bool interrupted = false;
  int step_writes = 0;    // writes of the step running now
  ActionRecord* record = nullptr;  // where the action's writes and reads are collected (nullptr: nowhere)
};

// What a write is, for its line: "seal", "unseal key, word 1".
struct WriteNote {
  const char* what;
  bool secret = false;
};

// Whether the guard lets this write reach the family: false for a code on
// its never-send list, a key-store or unknown command, data flash outside
// 0x4000..0x5FFF. n counts the data bytes after the command code.
bool write_allowed(const ServiceTable& table, uint8_t command, const uint8_t* data, size_t n);

// Word and block writes; false when refused or failed (sb tells which).
bool service_write_word(ServiceBus& sb, uint8_t command, uint16_t value, WriteNote note);
bool service_write_block(ServiceBus& sb, uint8_t command, const uint8_t* data, uint8_t length, WriteNote note);
// A sub-command or data-flash address written to ManufacturerBlockAccess
// to select what the next read of 0x44 answers: a read, so neither shown
// nor held back in a dry run, but guarded like every write.
bool service_select_block(ServiceBus& sb, uint16_t sub);
// A sub-command written to ManufacturerAccess (0x00).
bool service_command(ServiceBus& sb, int sub, const char* what);

// Reads of the action, failures noted in sb: a word, or a block whose
// count the caller knows, in one transaction (a data-flash row: the gauge
// moves on after each read). -1 on failure.
int service_read_word(ServiceBus& sb, uint8_t command);
int service_read_block(ServiceBus& sb, uint8_t command, uint8_t* dest, uint8_t count);

// Marks the step that runs from now on. A step is what is never cut in two:
// its first write is made only when no stop has been asked for; once it
// has begun, its writes (a key's two words) go out and it is read back.
inline void service_step(ServiceBus& sb, const char* step) {
  sb.step = step;
  sb.step_writes = 0;
}
// The same step goes on under a new name (a device reset that completes
// the sub-command before it): a stop asked for meanwhile waits for its end.
inline void service_step_goes_on(ServiceBus& sb, const char* step) { sb.step = step; }

}  // namespace zl
