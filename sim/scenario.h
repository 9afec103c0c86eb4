// A simulated pack and bridge as described by a scenario: what the gauge
// answers, which bridges are plugged in, and the faults to inject. Parsed
// from scenario text, one directive a line; later lines override earlier ones.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sim/faults.h"
#include "sim/profile.h"

namespace zl {

constexpr int kMaxBlockBytes = 255;  // a block answer's count byte bounds it
constexpr int kMaxSubAnswers = 256;
constexpr int kMaxBridges = 8;
constexpr int kMaxModelDepth = 4;  // `gauge` lines inside built-in models

// What the gauge sends after a command code, as a byte stream.
enum class AnswerKind : uint8_t {
  kNack,   // no answer: the read is not acknowledged
  kWord,   // 2 bytes, low byte first
  kBlock,  // count byte, then the bytes
};

struct Answer {
  AnswerKind kind;
  uint8_t length;                // data bytes of a block (a word uses 2)
  uint8_t bytes[kMaxBlockBytes]; // word: low, high
};

// Answer of a read command after a sub-command was written to its selector.
struct SubAnswer {
  uint8_t command;  // 0x00, 0x23, 0x2F, 0x44 or 0x78
  uint16_t sub;
  Answer answer;
};

// One `fail` line; several lines for one call make several rules.
struct FaultRule {
  HidSmbusCall call;
  int status;  // 1..255
  uint32_t after;
  uint32_t times;  // 0 = every call
};

// The pack's security side: its keys, its starting seal state, whether a
// permanent failure's cause is still there, its data flash (sim/security.h).
constexpr int kDataFlashStart = 0x4000;
constexpr int kDataFlashSize = 8192;
struct SecurityScenario {
  uint16_t unseal_key[2];
  uint16_t full_access_key[2];
  uint16_t pf_key[2];
  uint8_t sha1_key[16];
  int seal;                   // -1: from the OperationStatus answer; 0 sealed, 1 unsealed, 2 full access
  bool pf_cause;              // a cleared permanent failure latches again
  uint32_t df_read_only_from; // writes from this address on do not take (0x6000: none)
  uint32_t df_update_mv;      // writes below this Voltage do not take
  uint8_t df[kDataFlashSize];
};

struct Scenario {
  bool has_gauge;           // any gauge/word/block/sub line
  Answer plain[256];        // by command code
  SubAnswer subs[kMaxSubAnswers];
  int sub_count;
  bool s0error[256];        // read responses of that command carry S0 = 3
  uint32_t absent_for;      // reads of 0x0D to NACK before the gauge appears
  bool unplug;              // unplug_after is set
  uint32_t unplug_after;    // bus transactions before the bridge vanishes
  int signal_number;        // signal_after is set: this signal is raised in the program (0: none)
  uint32_t signal_after;    // bus transactions before it is raised
  bool replug;              // replug_after_ms is set
  uint64_t replug_after_ms; // an unplugged bridge comes back after this long
  int bridge_count;         // 0 = no bridge
  uint8_t bridge_parts[kMaxBridges];
  FaultRule faults[kMaxFaultRules];
  int fault_count;
  PackProfile profile;      // `pack` and `profile` lines: a pack that changes over time
  SecurityScenario security;
};

// The defaults: no gauge, one CP2112 (part 0x0C), no faults.
void scenario_reset(Scenario& s);

// Parses text on top of what s holds (call scenario_reset first for a fresh
// one). name stands in error messages: "name:LINE: problem". On error the
// message is in err and s holds the lines before the bad one.
bool parse_scenario_text(const char* name, const char* text, Scenario& s, char* err, size_t err_size);

// Reads a scenario file (fresh defaults first).
bool parse_scenario_file(const char* path, Scenario& s, char* err, size_t err_size);

// Sub-command selector of a read command: 0x00 for 0x00, 0x23 and 0x2F;
// 0x44 for 0x44; 0x77 for 0x78; -1 for the others.
int sub_selector(uint8_t command);

// Built-in models (sim/models.cpp): scenario text by name, in any case;
// nullptr if unknown.
const char* model_text(const char* name);
// "bq20z, bq30z55, bq40z50, bq40z50-cycle, bq9000"
const char* model_names();

}  // namespace zl
