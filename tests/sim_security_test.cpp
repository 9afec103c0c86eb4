// The simulated gauge's security side, family by family: the starting
// state, seal and unseal with the pack's keys, the 4-s rules and the
// lockout after a wrong key, BatteryStatus' error code, permanent failure
// cleared and latched again, lifetime data, the device reset, the bq30z55
// challenge and the bq40z50 data flash. Expected states follow the facts
// the service actions rely on (OperationStatus bits, key words, codes).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/digest.h"
#include "sim/gauge.h"
#include "sim/scenario.h"
#include "sim/security.h"

namespace zl::test {
namespace {

enum Seal { kSealed = 0, kUnsealed = 1, kFull = 2, kOther = -1 };

class Pack {
 public:
  explicit Pack(const std::string& text, const char* family) : family_(family) {
    clock_use_virtual(true);
    clock_reset();
    scenario_reset(*s_);
    char err[256] = {};
    ok_ = parse_scenario_text("test", text.c_str(), *s_, err, sizeof err);
    EXPECT_TRUE(ok_) << err;
    gauge_reset(*g_, s_.get());
  }
  ~Pack() { clock_use_virtual(false); }

  void word(uint8_t cmd, uint16_t v) {
    const uint8_t b[3] = {cmd, static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    ASSERT_TRUE(gauge_write(*g_, b, 3));
  }
  void block(uint8_t cmd, std::vector<uint8_t> data) {
    std::vector<uint8_t> b = {cmd, static_cast<uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    ASSERT_TRUE(gauge_write(*g_, b.data(), b.size()));
  }
  int read_word(uint8_t cmd) {
    uint8_t out[2];
    return gauge_read(*g_, cmd, out, 2) ? out[0] | out[1] << 8 : -1;
  }
  // A block's data (after the count), or empty when not answered.
  std::vector<uint8_t> read_block(uint8_t cmd) {
    uint8_t out[256];
    if (!gauge_read(*g_, cmd, out, sizeof out)) return {};
    return std::vector<uint8_t>(out + 1, out + 1 + out[0]);
  }
  // A sub-command on the family's route, its answer's bytes.
  std::vector<uint8_t> sub(uint16_t code) {
    const std::string f = family_;
    if (f == "bq20z") {
      word(0x00, code);
      const int v = read_word(0x00);
      if (v < 0) return {};
      return {static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    }
    if (f == "bq30z55") {
      word(0x00, code);
      return read_block(0x23);
    }
    block(0x44, {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8)});
    std::vector<uint8_t> a = read_block(0x44);
    return a.size() >= 2 ? std::vector<uint8_t>(a.begin() + 2, a.end()) : a;
  }
  int seal() {
    const std::vector<uint8_t> op = sub(0x0054);
    if (op.size() < 2) return kOther;
    if (std::string(family_) == "bq20z") {
      if (op[1] & 0x20) return kSealed;
      return (op[1] & 0x40) ? kUnsealed : kFull;
    }
    switch (op[1] & 3) {
      case 3: return kSealed;
      case 2: return kUnsealed;
      case 1: return kFull;
      default: return kOther;
    }
  }
  unsigned error_code() { return static_cast<unsigned>(read_word(0x16)) & 0x0F; }
  // The bytes on the bus for a read of 256 bytes after `command` (empty:
  // not acknowledged).
  std::vector<uint8_t> raw(uint8_t command) {
    std::vector<uint8_t> out(256);
    if (!gauge_read(*g_, command, out.data(), out.size())) out.clear();
    return out;
  }
  // Every answer the scenario gives: each plain command's but the
  // selectors', and each sub answer after its sub-command is written, keyed
  // "0x16" or "0x44:0x0054".
  std::map<std::string, std::vector<uint8_t>> answers() {
    std::map<std::string, std::vector<uint8_t>> all;
    char key[16];
    for (int code = 0x01; code <= 0xFF; ++code) {
      if (sub_selector(static_cast<uint8_t>(code)) >= 0 || code == 0x44 || code == 0x77) continue;
      std::snprintf(key, sizeof key, "0x%02X", code);
      all[key] = raw(static_cast<uint8_t>(code));
    }
    for (int i = 0; i < s_->sub_count; ++i) {
      const SubAnswer& a = s_->subs[i];
      const int selector = sub_selector(a.command);
      if (selector == 0x44) block(0x44, {static_cast<uint8_t>(a.sub & 0xFF), static_cast<uint8_t>(a.sub >> 8)});
      else word(static_cast<uint8_t>(selector), a.sub);
      std::snprintf(key, sizeof key, "0x%02X:0x%04X", a.command, a.sub);
      all[key] = raw(a.command);
    }
    return all;
  }
  void take_writes(bool on) { security_take_writes(g_->security, on); }
  void remove_security() { security_remove(g_->security); }
  void key(uint16_t a, uint16_t b) {
    word(0x00, a);
    word(0x00, b);
  }
  void wait(unsigned ms) { clock_wait_ms(ms); }

 private:
  const char* family_;
  std::unique_ptr<Scenario> s_ = std::make_unique<Scenario>();
  std::unique_ptr<GaugeState> g_ = std::make_unique<GaugeState>();
  bool ok_ = false;
};

struct FamilyCase {
  const char* family;
  uint16_t seal_code;
  bool quiet_rule;  // bq40z50: 4 s with no ManufacturerAccess traffic before a key
};
constexpr FamilyCase kWordKeyFamilies[] = {{"bq20z", 0x0020, false}, {"bq40z50", 0x0030, true}};

TEST(SimSecurity, StartsAsTheOperationStatusAnswerSays) {
  struct Case {
    std::string lines;
    const char* family;
    int seal;
  };
  const Case cases[] = {
      {"gauge bq20z\n", "bq20z", kFull},  // the model's SS and FAS clear
      {"gauge bq20z\nsub 0x00 0x0054 word 0x6443\n", "bq20z", kSealed},
      {"gauge bq20z\nsub 0x00 0x0054 word 0x4443\n", "bq20z", kUnsealed},
      {"gauge bq30z55\n", "bq30z55", kFull},
      {"gauge bq30z55\nsub 0x23 0x0054 07 03 00 00\n", "bq30z55", kSealed},
      {"gauge bq40z50\n", "bq40z50", kFull},
      {"gauge bq40z50\nsub 0x44 0x0054 07 02 00 00\n", "bq40z50", kUnsealed},
      {"gauge bq40z50\nseal sealed\n", "bq40z50", kSealed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Pack p(c.lines, c.family);
    EXPECT_EQ(p.seal(), c.seal);
  }
}

TEST(SimSecurity, SealUnsealAndFullAccessWithWordKeys) {
  for (const FamilyCase& f : kWordKeyFamilies) {
    SCOPED_TRACE(f.family);
    Pack p(std::string("gauge ") + f.family + "\nseal full-access\nkey unseal 0x1234 0xABCD\n", f.family);
    p.word(0x00, f.seal_code);
    EXPECT_EQ(p.seal(), kSealed);
    EXPECT_EQ(p.error_code(), 0u);
    p.wait(4000);
    p.key(0x1234, 0xABCD);  // the pack's own key, not the default
    EXPECT_EQ(p.seal(), kUnsealed);
    EXPECT_EQ(p.error_code(), 0u);
    p.wait(4000);
    p.key(0xFFFF, 0xFFFF);  // the default full-access key
    EXPECT_EQ(p.seal(), kFull);
  }
}

TEST(SimSecurity, AWrongKeyIsRefusedThenKeysAreIgnoredFor4s) {
  for (const FamilyCase& f : kWordKeyFamilies) {
    SCOPED_TRACE(f.family);
    Pack p(std::string("gauge ") + f.family + "\nseal sealed\n", f.family);
    p.wait(4000);
    p.key(0x0414, 0x3673);  // one bit off
    EXPECT_EQ(p.seal(), kSealed);
    EXPECT_EQ(p.error_code(), 4u);  // AccessDenied
    p.wait(3000);
    p.key(0x0414, 0x3672);  // the right key, inside the lockout
    EXPECT_EQ(p.seal(), kSealed);
    p.wait(4001);
    p.key(0x0414, 0x3672);
    EXPECT_EQ(p.seal(), kUnsealed);
  }
}

TEST(SimSecurity, KeyTiming) {
  // bq40z50: ManufacturerAccess traffic in the 4 s before the key spoils it
  // (no lockout); on both families a read between the two words does.
  {
    Pack p("gauge bq40z50\nseal sealed\n", "bq40z50");
    p.seal();  // writes 0x0054: traffic
    p.wait(3999);
    p.key(0x0414, 0x3672);
    EXPECT_EQ(p.seal(), kSealed);
    p.wait(4000);
    p.key(0x0414, 0x3672);  // no lockout came of it
    EXPECT_EQ(p.seal(), kUnsealed);
  }
  for (const FamilyCase& f : kWordKeyFamilies) {
    SCOPED_TRACE(f.family);
    Pack p(std::string("gauge ") + f.family + "\nseal sealed\n", f.family);
    p.wait(4000);
    p.word(0x00, 0x0414);
    p.read_word(0x0D);
    p.word(0x00, 0x3672);
    EXPECT_EQ(p.seal(), kSealed);
  }
}

TEST(SimSecurity, Bq40z50TakesTheKeyAsBlocksToo) {
  Pack p("gauge bq40z50\nseal sealed\n", "bq40z50");
  p.wait(4000);
  p.block(0x44, {0x14, 0x04});
  p.block(0x44, {0x72, 0x36});
  EXPECT_EQ(p.seal(), kUnsealed);
}

// The bq30z55 challenge answered as the program answers it: M reversed,
// SHA-1(K || SHA-1(K || M)), the digest reversed.
std::vector<uint8_t> answer(const uint8_t (&key)[16], const std::vector<uint8_t>& wire) {
  uint8_t m[20];
  uint8_t d[20];
  for (int i = 0; i < 20; ++i) m[i] = wire[19 - i];
  EXPECT_TRUE(keyed_sha1(key, m, d));
  std::vector<uint8_t> out(20);
  for (int i = 0; i < 20; ++i) out[i] = d[19 - i];
  return out;
}

TEST(SimSecurity, Bq30z55ChallengeWithThePacksKey) {
  constexpr uint8_t kDefault[16] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF,
                                    0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10};
  constexpr uint8_t kOwn[16] = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
  {
    Pack p("gauge bq30z55\nseal sealed\n", "bq30z55");
    p.word(0x00, 0x0031);
    const std::vector<uint8_t> m = p.read_block(0x2F);
    ASSERT_EQ(m.size(), 20u);
    p.block(0x2F, answer(kDefault, m));
    EXPECT_EQ(p.seal(), kUnsealed);
    p.word(0x00, 0x0032);
    const std::vector<uint8_t> m2 = p.read_block(0x2F);
    EXPECT_NE(m2, m);  // a new challenge each time
    p.block(0x2F, answer(kDefault, m2));
    EXPECT_EQ(p.seal(), kFull);
  }
  {
    Pack p("gauge bq30z55\nseal sealed\nkey sha1 00112233445566778899AABBCCDDEEFF\n", "bq30z55");
    p.word(0x00, 0x0031);
    std::vector<uint8_t> m = p.read_block(0x2F);
    p.block(0x2F, answer(kDefault, m));  // the default key on a pack with its own
    EXPECT_EQ(p.seal(), kSealed);
    EXPECT_EQ(p.error_code(), 4u);
    p.wait(4001);
    p.word(0x00, 0x0031);
    m = p.read_block(0x2F);
    std::vector<uint8_t> unreversed = answer(kOwn, m);
    std::reverse(unreversed.begin(), unreversed.end());
    p.block(0x2F, unreversed);  // the right key, the digest in the other byte order
    EXPECT_EQ(p.seal(), kSealed);
    p.wait(4001);
    p.word(0x00, 0x0031);
    m = p.read_block(0x2F);
    p.block(0x2F, answer(kOwn, m));
    EXPECT_EQ(p.seal(), kUnsealed);
  }
}

TEST(SimSecurity, PermanentFailureClearsAndLatchesAgainWhileItsCauseIsThere) {
  struct Case {
    const char* family;
    std::string pf_line;
    bool cause;
  };
  const Case cases[] = {
      {"bq20z", "sub 0x00 0x0053 word 0x0020\n", false},
      {"bq20z", "sub 0x00 0x0053 word 0x0020\n", true},
      {"bq40z50", "sub 0x44 0x0053 00 00 02 00\n", false},
      {"bq40z50", "sub 0x44 0x0053 00 00 02 00\n", true},
      {"bq30z55", "sub 0x23 0x0053 00 00 02 00\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.family) + (c.cause ? " cause present" : ""));
    Pack p(std::string("gauge ") + c.family + "\n" + c.pf_line + (c.cause ? "pf-cause present\n" : ""), c.family);
    std::vector<uint8_t> pf = p.sub(0x0053);
    EXPECT_NE(pf, std::vector<uint8_t>(pf.size(), 0));
    if (std::string(c.family) == "bq20z") {
      p.key(0x2673, 0x1712);
    } else {
      p.word(0x00, 0x0029);
      EXPECT_NE(p.sub(0x0053), std::vector<uint8_t>(pf.size(), 0));  // PF data reset: PFStatus waits for the reset
      p.word(0x00, 0x0041);
    }
    pf = p.sub(0x0053);
    EXPECT_EQ(pf == std::vector<uint8_t>(pf.size(), 0), !c.cause);
  }
}

TEST(SimSecurity, UnsealedOnlyCommandsAreRefusedWhenSealed) {
  Pack p("gauge bq40z50\nseal sealed\nsub 0x44 0x0060 01 02 03 04\n", "bq40z50");
  p.word(0x00, 0x0028);
  EXPECT_EQ(p.error_code(), 4u);
  EXPECT_EQ(p.sub(0x0060), (std::vector<uint8_t>{1, 2, 3, 4}));
  Pack q("gauge bq40z50\nseal unsealed\nsub 0x44 0x0060 01 02 03 04\n", "bq40z50");
  q.word(0x00, 0x0028);
  EXPECT_EQ(q.error_code(), 0u);
  EXPECT_EQ(q.sub(0x0060), (std::vector<uint8_t>{0, 0, 0, 0}));
  Pack r("gauge bq20z\nseal sealed\n", "bq20z");  // bq20z: reset needs Unsealed
  r.word(0x00, 0x0041);
  EXPECT_EQ(r.error_code(), 4u);
  EXPECT_NE(r.read_word(0x16) & 0x80, 0);
}

TEST(SimSecurity, ResetClearsInitForASecondAndASealedPackStaysSealed) {
  Pack p("gauge bq40z50\nseal sealed\n", "bq40z50");
  EXPECT_NE(p.read_word(0x16) & 0x80, 0);
  p.word(0x00, 0x0041);
  EXPECT_EQ(p.read_word(0x16) & 0x80, 0);
  p.wait(999);
  EXPECT_EQ(p.read_word(0x16) & 0x80, 0);
  p.wait(1);
  EXPECT_NE(p.read_word(0x16) & 0x80, 0);
  EXPECT_EQ(p.seal(), kSealed);
}

std::vector<uint8_t> df_row(Pack& p, unsigned at) {
  p.block(0x44, {static_cast<uint8_t>(at & 0xFF), static_cast<uint8_t>(at >> 8)});
  return p.read_block(0x44);
}

void df_write(Pack& p, unsigned at, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> data = {static_cast<uint8_t>(at & 0xFF), static_cast<uint8_t>(at >> 8)};
  data.insert(data.end(), bytes.begin(), bytes.end());
  p.block(0x44, data);
}

TEST(SimSecurity, DataFlashRowsThroughBlockAccess) {
  Pack p("gauge bq40z50\nseal unsealed\ndf 0x4020 AA BB\ndf-read-only 0x5FE0\n", "bq40z50");
  std::vector<uint8_t> row = df_row(p, 0x4020);
  ASSERT_EQ(row.size(), 34u);
  EXPECT_EQ(row[0], 0x20);
  EXPECT_EQ(row[1], 0x40);
  EXPECT_EQ(row[2], 0xAA);
  EXPECT_EQ(row[3], 0xBB);
  // A further read continues 32 bytes on.
  std::vector<uint8_t> next = p.read_block(0x44);
  ASSERT_EQ(next.size(), 34u);
  EXPECT_EQ(next[0], 0x40);
  EXPECT_EQ(next[1], 0x40);
  const std::vector<uint8_t> ones(32, 0x11);
  df_write(p, 0x5000, ones);
  const std::vector<uint8_t> written = df_row(p, 0x5000);
  ASSERT_EQ(written.size(), 34u);
  EXPECT_EQ(std::vector<uint8_t>(written.begin() + 2, written.end()), ones);
  const std::vector<uint8_t> tail = df_row(p, 0x5FE0);
  df_write(p, 0x5FE0, ones);  // the read-only tail
  EXPECT_EQ(df_row(p, 0x5FE0), tail);
}

TEST(SimSecurity, DataFlashWritesThatDoNotTake) {
  struct Case {
    std::string lines;
    bool reads;  // a sealed pack does not answer
  };
  const Case cases[] = {
      {"seal sealed\n", false},
      {"seal unsealed\ndf-update-voltage 16481\n", true},  // the model's Voltage is 16480 mV
      {"seal unsealed\nsub 0x44 0x0053 00 00 02 00\n", true},  // in permanent failure
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    Pack p("gauge bq40z50\n" + c.lines, "bq40z50");
    const std::vector<uint8_t> before = df_row(p, 0x4100);
    EXPECT_EQ(before.empty(), !c.reads);
    df_write(p, 0x4100, std::vector<uint8_t>(32, 0x5A));
    EXPECT_EQ(df_row(p, 0x4100), before);
  }
}

// What each service write changes, from the facts: a seal or a key moves
// OperationStatus' seal bits, a lifetime reset the lifetime block, a PF
// clear PFStatus (and on bq20z SafetyStatus[PF]), a device reset the INIT
// bit, and every write taken or refused BatteryStatus' error code (the
// scenarios start it at 7, UnknownError, so that "done" shows). Every other
// answer stays the scenario's: the pack with its security side against the
// same pack without it, after the same writes. A run that is no service
// action takes none of them: then nothing differs.
struct WriteCase {
  const char* name;
  const char* family;
  std::string lines;
  std::function<void(Pack&)> writes;
  std::set<std::string> differ;
};

std::vector<WriteCase> write_cases() {
  const std::string error7 = "word 0x16 0x00C7\n";  // INIT DSG, error code 7
  const std::string sealed40 = "gauge bq40z50\nseal sealed\n" + error7;
  const std::string unsealed40 = "gauge bq40z50\nseal unsealed\n" + error7;
  return {
      {"bq40z50 seal", "bq40z50", "gauge bq40z50\n" + error7, [](Pack& p) { p.word(0x00, 0x0030); },
       {"0x16", "0x44:0x0054"}},
      {"bq40z50 unseal", "bq40z50", sealed40,
       [](Pack& p) {
         p.wait(4000);
         p.key(0x0414, 0x3672);
       },
       {"0x16", "0x44:0x0054"}},
      {"bq40z50 wrong key", "bq40z50", sealed40,
       [](Pack& p) {
         p.wait(4000);
         p.key(0x0414, 0x3673);
       },
       {"0x16"}},
      {"bq40z50 lifetime reset", "bq40z50", unsealed40, [](Pack& p) { p.word(0x00, 0x0028); },
       {"0x16", "0x44:0x0060"}},
      {"bq40z50 PF data reset and device reset", "bq40z50", unsealed40 + "sub 0x44 0x0053 00 00 02 00\n",
       [](Pack& p) {
         p.word(0x00, 0x0029);
         p.word(0x00, 0x0041);
       },
       {"0x16", "0x44:0x0053"}},
      {"bq40z50 device reset", "bq40z50", sealed40, [](Pack& p) { p.word(0x00, 0x0041); }, {"0x16"}},
      {"bq40z50 data-flash write", "bq40z50", unsealed40,
       [](Pack& p) { p.block(0x44, {0x00, 0x41, 0x5A, 0x5A, 0x5A, 0x5A}); },
       {"0x16"}},
      {"bq20z PF key", "bq20z",
       "gauge bq20z\nseal unsealed\n" + error7 + "sub 0x00 0x0053 word 0x0040\nsub 0x00 0x0051 word 0x0820\n",
       [](Pack& p) { p.key(0x2673, 0x1712); },
       {"0x16", "0x00:0x0051", "0x00:0x0053"}},
      {"bq20z seal", "bq20z", "gauge bq20z\n" + error7, [](Pack& p) { p.word(0x00, 0x0020); },
       {"0x16", "0x00:0x0054"}},
      {"bq30z55 lifetime reset", "bq30z55", "gauge bq30z55\nseal unsealed\n" + error7,
       [](Pack& p) { p.word(0x00, 0x0028); },
       {"0x16", "0x23:0x0060"}},
  };
}

std::set<std::string> differing(const std::map<std::string, std::vector<uint8_t>>& a,
                                const std::map<std::string, std::vector<uint8_t>>& b) {
  std::set<std::string> out;
  for (const auto& [key, bytes] : a)
    if (b.at(key) != bytes) out.insert(key);
  return out;
}

TEST(SimSecurity, AServiceWriteChangesOnlyWhatItMoved) {
  for (const WriteCase& c : write_cases()) {
    SCOPED_TRACE(c.name);
    Pack with(c.lines, c.family);
    Pack without(c.lines, c.family);
    without.remove_security();
    EXPECT_TRUE(differing(with.answers(), without.answers()).empty());  // before: the scenario's answers
    c.writes(with);
    c.writes(without);
    EXPECT_EQ(differing(with.answers(), without.answers()), c.differ);
  }
}

TEST(SimSecurity, WithoutAServiceActionWritesMoveNothing) {
  for (const WriteCase& c : write_cases()) {
    SCOPED_TRACE(c.name);
    Pack with(c.lines, c.family);
    with.take_writes(false);
    Pack without(c.lines, c.family);
    without.remove_security();
    c.writes(with);
    c.writes(without);
    EXPECT_EQ(differing(with.answers(), without.answers()), std::set<std::string>{});
  }
}

}  // namespace
}  // namespace zl::test
