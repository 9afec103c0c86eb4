// What a report reads, apart from the page that shows it: one record per
// row, register or value, handed to a sink as soon as it is read. A report
// run without a sink records nothing; the page is printed either way.
#pragma once
#include <cstddef>
#include <cstdint>

#include "smbus/outcome.h"

namespace zl {

struct Record {
  const char* key = nullptr;    // stable snake_case; null: the sink derives it from the label
  const char* label = nullptr;  // as the page shows it (padding included)
  // The raw answer: a word, or bytes.
  bool has_word = false;
  unsigned word = 0;
  const uint8_t* bytes = nullptr;
  size_t byte_count = 0;
  // The decoded value: a number with its unit, or a text (a name string, a
  // date, a state); none for a raw-only register.
  bool has_number = false;
  double number = 0;
  const char* unit = nullptr;
  const char* text = nullptr;
  // Names of the set bits (with or without leading spaces).
  const char* const* flags = nullptr;
  size_t flag_count = 0;
  // The read failed: no value stands, whatever the page shows.
  const Outcome* error = nullptr;
  bool secret = false;  // a security key
};

// Where records go: sections group them (standard, cells, status,
// seal_state, registers, keys, qmax, ra, identification, capacity_wear,
// sweep).
struct RecordSink {
  void (*section)(void* ctx, const char* name);
  void (*record)(void* ctx, const Record& record);
  // The seal state as a report read it: 0 sealed, 1 unsealed, 2 full
  // access; `how` names the read.
  void (*seal_state)(void* ctx, int state, const char* how);
  void* ctx;
};

}  // namespace zl
