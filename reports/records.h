// What a report reads: one record per row, register or value, handed to
// the report's sinks as soon as it is read. The page is one sink: it draws
// each record with the look it comes with, and the text around them
// (headers, separators, messages); the JSON document is another.
#pragma once
#include <cstddef>
#include <cstdint>

#include "smbus/outcome.h"

namespace zl {

struct Record;

// How the page draws a record: a draw function and the look it reads (a
// row of a report's table, a status register, ...). Other sinks ignore it.
struct Look {
  void (*draw)(const void* look, const Record& record) = nullptr;
  const void* data = nullptr;
  // The draw shows a failed read as such ("Not Read", no line): the record
  // takes it as drawn. Otherwise the page shows what the buffer held, and
  // the record (--log) takes "not read" and the failure in its place.
  bool shows_failure = false;
};

// Why a read gave no value: its bus failure, or an answer with no value in
// it (too short, no echo of the sub-command). A record takes it by
// record_failure: its `error`, or its `fault`.
struct ReadFailure {
  bool bus = false;
  Outcome outcome;
  const char* answer = nullptr;
};
void record_failure(Record& r, const ReadFailure& failure);

// "not read (the failing call and its status)": what a record shows in
// place of a value its reads did not get; at most size - 1 characters.
size_t not_read_note(const Outcome& error, char* dst, size_t size);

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
  // The read answered, but with no value in it (too short, no echo of the
  // sub-command): why; no value stands either.
  const char* fault = nullptr;
  bool secret = false;  // a security key
  // For the page alone: its look, the report value as read (-1 when the
  // read failed) and the buffer the read left, which the page shows as it
  // is, leftovers of a failed read included.
  Look look;
  int read_value = 0;
  const uint8_t* read_bytes = nullptr;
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
  // Text around the records, in a colour (kEngine: the colour in force);
  // only the page has any (null: none).
  void (*text)(void* ctx, int colour, const char* text) = nullptr;
  // A fresh screen before a page that clears it itself.
  void (*clear)(void* ctx) = nullptr;
};

// The page: draws each record by its look and the text around them on the
// console, as soon as they come.
extern const RecordSink kPageSink;

}  // namespace zl
