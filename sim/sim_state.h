// ZELLORA_SIM_STATE: what service writes moved in the simulated pack (its
// seal state, the keys' lockout, PF, lifetime data and data flash:
// SecurityKept) kept in a text file between runs, so that a job of several
// steps can be rehearsed. Only what moved is written; the rest reads as the
// scenario says. The lockout is kept as wall-clock time, so that it runs
// out between runs as on a real pack.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sim/scenario.h"
#include "sim/security.h"

namespace zl {

constexpr int kSimStateFormat = 1;

// Wall-clock time: milliseconds since 1970-01-01 UTC.
uint64_t wall_clock_ms();

// The state as the file's text, into out (always terminated); wall_now_ms
// is the wall-clock time of clock_now_ms(). Returns the length, or 0 when
// out is too small.
size_t sim_state_text(const SecurityState& sec, const Scenario& s, uint64_t wall_now_ms, char* out, size_t size);

// Reads the file's text over the power-up state in sec. False when the text
// is no state of this format or does not fit the scenario's pack: err then
// holds "name: problem" or "name:LINE: problem", and sec is unchanged.
bool sim_state_read(const char* name, const char* text, SecurityState& sec, uint64_t wall_now_ms, char* err,
                    size_t err_size);

// The file at install: read when it is there (an empty file is a fresh
// state), else created with the state as it is.
bool sim_state_load(const char* path, SecurityState& sec, const Scenario& s, char* err, size_t err_size);

// Writes the whole state to PATH.tmp in the same folder, flushed, then
// renamed over PATH: the file is the old state or the new one, never a part.
bool sim_state_save(const char* path, const SecurityState& sec, const Scenario& s, char* err, size_t err_size);

}  // namespace zl
