// The simulator keeps its word: until a service action writes, a pack with
// its security side answers every report and every sweep byte for byte as
// the same pack without it. Random packs give the sub-commands the security
// side governs (OperationStatus, PFStatus, SafetyStatus, the lifetime
// blocks) answered, left out and not acknowledged, on each family's own
// route and on another's, with the plain answer behind the route varied
// too. The sweeps that write every word to ManufacturerAccess (seal,
// device reset, lifetime and PF data resets among them) run first, so a
// write they moved anything with would show in every screen after them.
// ZELLORA_RANDOM_PACKS=N runs N packs a family instead of the few here.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/menu.h"
#include "sim/scenario.h"
#include "sim/security.h"
#include "tests/support/inproc.h"
#include "tests/support/process_state.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

// The sub-commands the security side governs.
constexpr unsigned kSafetyStatus = 0x0051;
constexpr unsigned kPfStatus = 0x0053;
constexpr unsigned kOperationStatus = 0x0054;
constexpr unsigned kGoverned[] = {kSafetyStatus, kPfStatus, kOperationStatus, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064};
// The routes of the sub-commands' answers: a word through 0x00 (bq20z),
// blocks through 0x23 (bq30z55) and 0x44 (bq40z50).
constexpr unsigned kRoutes[] = {0x00, 0x23, 0x44};

struct Family {
  const char* model;
  unsigned route;  // 0xFF: none (bq9000)
};
constexpr Family kFamilies[] = {{"bq20z", 0x00}, {"bq30z55", 0x23}, {"bq40z50", 0x44}, {"bq9000", 0xFF}};

// The items in the order they run: the writing sweeps first.
struct Item {
  char key;
  const char* input;
};
constexpr Item kItems[] = {{'Y', "00\n"}, {'B', "00\n"}, {'1', ""}, {'2', ""},
                           {'3', ""},     {'4', ""},     {'Z', "00\n"}, {'X', "00\n"}};

bool governed_line(const std::string& line) {
  for (unsigned route : kRoutes) {
    for (unsigned sub : kGoverned) {
      char head[32];
      std::snprintf(head, sizeof head, "sub 0x%02X 0x%04X ", route, sub);
      if (line.rfind(head, 0) == 0) return true;
    }
  }
  return false;
}

// The model's own lines without its answers of the governed sub-commands,
// so that a pack can leave them out.
std::string model_without_governed(const char* model) {
  std::istringstream in(model_text(model));
  std::string out;
  for (std::string line; std::getline(in, line);)
    if (!governed_line(line)) out += line + "\n";
  return out;
}

struct Rng {
  std::mt19937 engine;
  unsigned below(unsigned n) { return static_cast<unsigned>(engine()) % n; }
};

std::string bytes_text(Rng& r, unsigned count) {
  if (count == 0) return " \"\"";  // an empty block
  std::string out;
  char b[4];
  for (unsigned i = 0; i < count; ++i) {
    std::snprintf(b, sizeof b, " %02X", r.below(256));
    out += b;
  }
  return out;
}

// One sub line on a route: a word through 0x00, a block elsewhere.
std::string sub_line(Rng& r, unsigned route, unsigned sub, bool nack) {
  char head[40];
  std::snprintf(head, sizeof head, "sub 0x%02X 0x%04X", route, sub);
  if (nack) return std::string(head) + " nack\n";
  if (route == 0x00) {
    char word[24];
    std::snprintf(word, sizeof word, " word 0x%04X\n", r.below(0x10000));
    return head + std::string(word);
  }
  // Status registers of 4 bytes mostly; now and then shorter or longer.
  const unsigned length = r.below(4) == 0 ? r.below(33) : (sub >= 0x0060 ? 32 : 4);
  return head + bytes_text(r, length) + "\n";
}

std::string random_pack(Rng& r, const Family& f) {
  std::string text = model_without_governed(f.model);
  const unsigned route = f.route != 0xFF ? f.route : kRoutes[r.below(3)];
  char line[64];
  // The plain answer behind the route, now and then: what a read gets
  // after a sub-command the pack has no answer for.
  if (r.below(3) == 0) {
    if (route == 0x00) std::snprintf(line, sizeof line, "word 0x00 0x%04X\n", r.below(0x10000));
    else std::snprintf(line, sizeof line, "block 0x%02X%s\n", route, bytes_text(r, 1 + r.below(8)).c_str());
    text += line;
  }
  // The governed sub-commands: OperationStatus answered most of the time,
  // so that the pack has a security side; PFStatus zero now and then.
  for (unsigned sub : kGoverned) {
    const unsigned pick = r.below(10);
    if (sub == kOperationStatus ? pick < 1 : pick < 3) continue;  // left out
    const bool nack = sub == kOperationStatus ? pick < 2 : pick < 5;
    text += sub_line(r, route, sub, nack);
    if (sub == kPfStatus && !nack && r.below(3) == 0) {
      std::snprintf(line, sizeof line, route == 0x00 ? "sub 0x00 0x0053 word 0\n" : "sub 0x%02X 0x0053 00 00 00 00\n",
                    route);
      text += line;
    }
  }
  // Now and then an answer on another family's route, a starting state, a
  // cause that latches the failure again.
  if (r.below(4) == 0) text += sub_line(r, kRoutes[r.below(3)], kGoverned[r.below(8)], false);
  static constexpr const char* kSeal[] = {"sealed", "unsealed", "full-access"};
  if (r.below(4) == 0) text += std::string("seal ") + kSeal[r.below(3)] + "\n";
  if (r.below(5) == 0) text += "pf-cause present\n";
  std::snprintf(line, sizeof line, "word 0x16 0x%04X\n", r.below(0x10000));  // BatteryStatus: error code, INIT
  text += line;
  return text;
}

// Where two screens part: the first line that differs, with its number.
std::string first_difference(const std::string& a, const std::string& b) {
  std::istringstream x(plain(a));
  std::istringstream y(plain(b));
  std::string la;
  std::string lb;
  for (int line = 1;; ++line) {
    const bool more_a = static_cast<bool>(std::getline(x, la));
    const bool more_b = static_cast<bool>(std::getline(y, lb));
    if (!more_a && !more_b) return "the same text, other colours";
    if (la != lb || more_a != more_b) return "line " + std::to_string(line) + ":\n with:    " + la + "\n without: " + lb;
  }
}

class SimContract : public ::testing::Test {
 protected:
  // Every item's screen, in order, on one session of the simulator.
  std::vector<std::string> screens(const std::string& scenario, bool security) {
    SimUse use;
    use.security = security;
    std::string out;
    std::vector<std::string> shown;
    EXPECT_TRUE(inproc_start(s_, scenario.c_str(), &out, use));
    for (const Item& item : kItems) {
      out.clear();
      inproc_input(item.input);
      dispatch(s_, item.key);
      shown.push_back(out);
    }
    inproc_stop();
    return shown;
  }

  ProcessStateGuard process_state_;  // put back after the test, however it ended
  Session s_;
};

TEST_F(SimContract, RandomPacksReadTheSameWithAndWithoutTheSecuritySide) {
  const char* env = std::getenv("ZELLORA_RANDOM_PACKS");
  const int per_family = env ? std::atoi(env) : 4;
  int with_security_side = 0;
  for (const Family& f : kFamilies) {
    for (int n = 0; n < per_family; ++n) {
      const unsigned seed = static_cast<unsigned>(7000 + 100 * (&f - kFamilies) + n);
      Rng r{std::mt19937(seed)};
      const std::string text = random_pack(r, f);
      SCOPED_TRACE(std::string(f.model) + " seed " + std::to_string(seed));
      const std::string scenario = write_scenario(text);
      static Scenario parsed;  // large: not on the stack
      scenario_reset(parsed);
      char err[256] = {};
      ASSERT_TRUE(parse_scenario_file(scenario.c_str(), parsed, err, sizeof err)) << err << "\n" << text;
      with_security_side += security_family(parsed) != SimFamily::kNone;
      const std::vector<std::string> with = screens(scenario, true);
      const std::vector<std::string> without = screens(scenario, false);
      std::remove(scenario.c_str());
      for (size_t i = 0; i < with.size(); ++i) {
        ASSERT_GT(without[i].size(), 200u) << kItems[i].key;  // the screen ran
        ASSERT_TRUE(with[i] == without[i]) << "item " << kItems[i].key << ", " << first_difference(with[i], without[i])
                                           << "\n" << text;
      }
    }
  }
  EXPECT_GE(with_security_side, per_family * 3 / 2);  // most of the packs of three families
}

}  // namespace
}  // namespace zl::test
