// The simulated gauge: a table lookup per read, the sub-command selectors
// updated by writes.
#include "sim/gauge.h"

#include <cstring>

#include "platform/clock.h"

namespace zl {

namespace {

constexpr uint8_t kIdleBus = 0xFF;
constexpr uint8_t kRelativeStateOfCharge = 0x0D;

// Index into GaugeState::selector, or -1.
int selector_slot(int selector) {
  switch (selector) {
    case 0x00:
      return 0;
    case 0x44:
      return 1;
    case 0x77:
      return 2;
    default:
      return -1;
  }
}

bool absent(const GaugeState& g) {
  return g.scenario == nullptr || !g.scenario->has_gauge || g.absent_nacks < g.scenario->absent_for;
}

// The answer that holds for command now: a sub answer chosen by the last
// sub-command written to the command's selector (from_sub), else the plain one.
const Answer& answer_for(const GaugeState& g, uint8_t command, bool& echo, bool& from_sub) {
  echo = false;
  from_sub = false;
  int slot = selector_slot(sub_selector(command));
  if (slot >= 0 && g.selector_set[slot]) {
    const Scenario& s = *g.scenario;
    for (int i = 0; i < s.sub_count; ++i) {
      if (s.subs[i].command == command && s.subs[i].sub == g.selector[slot]) {
        echo = command == 0x44;
        from_sub = true;
        return s.subs[i].answer;
      }
    }
  }
  return g.scenario->plain[command];
}

// Lays the answer out as the bytes on the wire, then the idle bus.
void stream(const Answer& a, bool echo, uint16_t sub, uint8_t* out, size_t n) {
  uint8_t wire[2 + 1 + kMaxBlockBytes];
  size_t len = 0;
  if (a.kind == AnswerKind::kWord) {
    wire[len++] = a.bytes[0];
    wire[len++] = a.bytes[1];
  } else {
    size_t extra = echo ? 2 : 0;
    wire[len++] = static_cast<uint8_t>(a.length + extra);
    if (echo) {
      wire[len++] = static_cast<uint8_t>(sub & 0xFF);
      wire[len++] = static_cast<uint8_t>(sub >> 8);
    }
    memcpy(wire + len, a.bytes, a.length);
    len += a.length;
  }
  size_t copied = n < len ? n : len;
  memcpy(out, wire, copied);
  memset(out + copied, kIdleBus, n - copied);
}

// With a profile the pack's answers stand over the scenario's fixed ones:
// its words, and the bits it drives in GaugingStatus (sub-command 0x0056
// through 0x44).
const Answer& live_answer(GaugeState& g, uint8_t command, bool echo, const Answer& fixed, Answer& live) {
  const PackProfile& p = g.scenario->profile;
  if (p.step_count == 0) return fixed;
  pack_advance(g.pack, p, clock_now_ms());
  uint16_t word = 0;
  if (sub_selector(command) < 0 && fixed.kind == AnswerKind::kWord && pack_word(g.pack, p, command, word)) {
    live = fixed;
    live.bytes[0] = static_cast<uint8_t>(word & 0xFF);
    live.bytes[1] = static_cast<uint8_t>(word >> 8);
    return live;
  }
  if (echo && g.selector[1] == 0x0056 && fixed.kind == AnswerKind::kBlock) {
    live = fixed;
    pack_gauging_status(g.pack, live.bytes, live.length);
    return live;
  }
  return fixed;
}

}  // namespace

void gauge_reset(GaugeState& g, const Scenario* scenario) {
  memset(&g, 0, sizeof g);
  g.scenario = scenario;
  if (scenario != nullptr) security_reset(g.security, *scenario);
}

bool gauge_write(GaugeState& g, const uint8_t* bytes, size_t n) {
  if (absent(g)) return false;
  if (n == 0) return true;
  uint8_t command = bytes[0];
  const uint32_t moves = g.security.kept_moves;
  security_write(g.security, *g.scenario, bytes, n);
  if (g.security.kept_moves != moves && g.kept_moved != nullptr) g.kept_moved(g, g.kept_moved_context);
  g.pointer = command;
  g.pointer_set = true;
  // Write Word to ManufacturerAccess (0x00) or the subclass selector (0x77).
  if ((command == 0x00 || command == 0x77) && n == 3) {
    int slot = selector_slot(command);
    g.selector[slot] = static_cast<uint16_t>(bytes[1] | bytes[2] << 8);
    g.selector_set[slot] = true;
  }
  // Block Write to ManufacturerBlockAccess: count, then the sub-command low, high.
  if (command == 0x44 && n >= 4 && bytes[1] >= 2) {
    int slot = selector_slot(command);
    g.selector[slot] = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    g.selector_set[slot] = true;
  }
  return true;
}

bool gauge_read(GaugeState& g, uint8_t command, uint8_t* out, size_t n) {
  if (absent(g)) {
    if (g.scenario != nullptr && g.scenario->has_gauge && command == kRelativeStateOfCharge) ++g.absent_nacks;
    return false;
  }
  bool echo = false;
  bool from_sub = false;
  const Answer& fixed = answer_for(g, command, echo, from_sub);
  Answer live;
  // The pack over time first, then what its security side changes on top.
  Answer a = live_answer(g, command, echo, fixed, live);
  int slot = selector_slot(sub_selector(command));
  security_answer(g.security, command, slot >= 0 && g.selector_set[slot] ? g.selector[slot] : -1, from_sub, a,
                  echo);
  security_read_seen(g.security);
  if (a.kind == AnswerKind::kNack) return false;
  stream(a, echo, slot >= 0 ? g.selector[slot] : 0, out, n);
  return true;
}

bool gauge_read_current(GaugeState& g, uint8_t* out, size_t n) {
  if (!g.pointer_set) return false;
  return gauge_read(g, g.pointer, out, n);
}

bool gauge_s0error(const GaugeState& g, uint8_t command) {
  return g.scenario != nullptr && g.scenario->s0error[command];
}

}  // namespace zl
