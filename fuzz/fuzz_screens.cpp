// Fuzz target: a gauge and bridge made from the input, then one report or
// sweep run in-process against it on the virtual clock.
//
// Input layout: byte 0 picks the screen (bit 3 set: Force Read off), byte 1
// is the sweeps' start code, byte 2 the built-in model to start from (or
// none); the rest is a list of directives (word, block, sub, nack, s0error,
// fail, unplug-after, absent-for, bridge), each an opcode byte and its
// arguments. A missing argument byte reads as 0, so every input makes a
// valid scenario.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/session.h"
#include "bridge/faults.h"
#include "platform/trace.h"
#include "reports/reports.h"
#include "sim/scenario.h"
#include "sweeps/sweeps.h"
#include "tests/support/inproc.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t pos = 0;

  bool done() const { return pos >= size; }
  uint8_t byte() { return pos < size ? data[pos++] : 0; }
  uint16_t word() {
    const uint8_t lo = byte();
    return static_cast<uint16_t>(lo | byte() << 8);
  }
};

using Screen = void (*)(zl::Session&);
constexpr Screen kScreens[] = {
    [](zl::Session& s) { zl::Gauge g = s.gauge(); zl::bq20z_report(g); },
    [](zl::Session& s) { zl::Gauge g = s.gauge(); zl::bq30z55_report(g); },
    [](zl::Session& s) { zl::Gauge g = s.gauge(); zl::bq40z50_report(g); },
    [](zl::Session& s) { zl::Gauge g = s.gauge(); zl::bq9000_report(g); },
    [](zl::Session& s) { zl::Gauge g = s.gauge(); zl::word_read_sweep(g, s.keys); },
    [](zl::Session& s) { zl::Gauge g = s.gauge(); zl::write_read_word_sweep(g, s.keys); },
    [](zl::Session& s) { zl::Gauge g = s.gauge(); zl::block_read_sweep(g, s.keys); },
    [](zl::Session& s) { zl::Gauge g = s.gauge(); zl::block23_sweep(g, s.keys); },
};
constexpr size_t kScreenCount = sizeof kScreens / sizeof kScreens[0];
constexpr size_t kFirstSweep = 4;

constexpr const char* kModels[] = {nullptr, "bq20z", "bq30z55", "bq40z50", "bq9000"};

// Read commands that have a sub-command selector.
constexpr uint8_t kSubCommands[] = {0x00, 0x23, 0x2F, 0x44, 0x78};

// The bridge statuses the program names, first; any other byte is used as is.
constexpr uint8_t kStatuses[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0xFF};

void append(std::string& out, const char* fmt, unsigned value) {
  char buf[64];
  snprintf(buf, sizeof buf, fmt, value);
  out += buf;
}

// " XX" for count bytes of the input (0 past its end).
void hex_bytes(Input& in, unsigned count, std::string& out) {
  for (unsigned i = 0; i < count; ++i) append(out, " %02X", in.byte());
}

// A block answer: count 0..max, then the bytes; "" for an empty one.
void block_answer(Input& in, unsigned max, std::string& out) {
  const unsigned count = in.byte() % (max + 1);
  if (count == 0) {
    out += " \"\"";
    return;
  }
  hex_bytes(in, count, out);
}

// Lines of the kinds the parser holds a bounded number of.
struct Counts {
  int subs = 0;
  int fails = 0;
};

void directive(Input& in, Counts& counts, std::string& out) {
  const uint8_t op = in.byte();
  switch (op % 10) {
    case 0:
      append(out, "word 0x%02X", in.byte());
      append(out, " 0x%04X\n", in.word());
      return;
    case 1:
      append(out, "block 0x%02X", in.byte());
      block_answer(in, 255, out);
      out += '\n';
      return;
    case 2: {
      if (++counts.subs > zl::kMaxSubAnswers) return;
      const uint8_t code = kSubCommands[in.byte() % sizeof kSubCommands];
      append(out, "sub 0x%02X", code);
      append(out, " 0x%04X", in.word());
      if (code != 0x44 && (op & 0x80) != 0) {
        append(out, " word 0x%04X\n", in.word());
      } else {
        block_answer(in, code == 0x44 ? 253 : 255, out);  // 0x44 answers the echo first
        out += '\n';
      }
      return;
    }
    case 3:
      append(out, "nack 0x%02X\n", in.byte());
      return;
    case 4:
      append(out, "s0error 0x%02X\n", in.byte());
      return;
    case 5: {
      if (++counts.fails > zl::kMaxFaultRules) return;
      const int call = in.byte() % zl::kHidSmbusCallCount;
      const uint8_t pick = in.byte();
      const unsigned status = pick < 0x80 ? kStatuses[pick % sizeof kStatuses] : pick;
      out += "fail ";
      out += zl::hidsmbus_call_name(static_cast<zl::HidSmbusCall>(call));
      append(out, " 0x%02X", status);
      append(out, " after %u", in.byte());
      append(out, " times %u\n", in.byte() % 4);
      return;
    }
    case 6:
      append(out, "unplug-after %u\n", in.word());
      return;
    case 7:
      append(out, "absent-for %u\n", in.byte() % 8);
      return;
    case 8: {
      const unsigned count = in.byte() % 9;
      if (count == 0) {
        out += "bridge absent\n";
        return;
      }
      out += "bridge parts";
      for (unsigned i = 0; i < count; ++i) append(out, " 0x%02X", in.byte());
      out += '\n';
      return;
    }
    default:
      // A word answer of one byte's worth, so short inputs reach more codes.
      append(out, "word 0x%02X", in.byte());
      append(out, " %u\n", in.byte());
      return;
  }
}

// One scenario file per process, rewritten for each input.
const std::string& scenario_path() {
  static const std::string path = [] {
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/zellora-fuzz-screens-" +
           std::to_string(getpid()) + ".scn";
  }();
  return path;
}

void remove_scenario() { unlink(scenario_path().c_str()); }

// ZELLORA_FUZZ_SHOW=1 prints each scenario to stderr, for reading a crash input.
bool show = false;

bool write_file(const std::string& path, const std::string& text) {
  FILE* f = fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  return fclose(f) == 0 && ok;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* env = std::getenv("ZELLORA_FUZZ_SHOW");
  show = env != nullptr && *env != '\0' && *env != '0';
  atexit(remove_scenario);
  // The trace lines format what the bridge returned: let them run on it too.
  if (!zl::trace_open("/dev/null")) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint8_t pick = in.byte();
  const size_t screen = pick % kScreenCount;
  const bool force_read_off = (pick & 0x08) != 0;
  const uint8_t start = in.byte();
  const char* model = kModels[in.byte() % (sizeof kModels / sizeof kModels[0])];

  std::string text;
  if (model != nullptr) {
    text += "gauge ";
    text += model;
    text += '\n';
  }
  Counts counts;
  while (!in.done()) directive(in, counts, text);

  if (show) {
    fprintf(stderr, "-- screen %zu, start code %02X, Force Read %d\n%s", screen, start, force_read_off ? 0 : 1,
            text.c_str());
  }
  if (!write_file(scenario_path(), text)) abort();
  // Every scenario this builder writes is valid: the parser must take it.
  static zl::Scenario parsed;
  char err[512];
  if (!zl::parse_scenario_file(scenario_path().c_str(), parsed, err, sizeof err)) {
    fprintf(stderr, "valid scenario refused: %s\n%s", err, text.c_str());
    abort();
  }
  static std::string output;
  output.clear();
  // No adapter (bridge absent, failing open) is a fair outcome: nothing runs.
  static zl::Session session;
  if (zl::test::inproc_start(session, scenario_path().c_str(), &output)) {
    char typed[8];
    snprintf(typed, sizeof typed, "%02X\n", start);
    if (screen >= kFirstSweep) zl::test::inproc_input(typed);
    if (force_read_off) {  // as the menu's Force Read OFF item sets it
      session.bus.force_read = 0;
      zl::apply_force_read(session.adapter, session.bus);
    }
    kScreens[screen](session);
  }
  zl::test::inproc_stop();
  return 0;
}
