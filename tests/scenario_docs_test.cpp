// The scenario-file reference (docs/scenarios.md) against the parser: every
// example in it is a scenario the simulator takes, and every directive the
// reference file of the tests uses has its row in the table.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "sim/scenario.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

std::string reference() { return read_file(std::string(ZELLORA_SOURCE_DIR) + "/docs/scenarios.md"); }

// The fenced blocks of a Markdown text.
std::vector<std::string> examples(const std::string& text) {
  std::vector<std::string> blocks;
  const std::string fence = "```\n";
  for (size_t open = text.find(fence); open != std::string::npos;) {
    const size_t start = open + fence.size();
    const size_t close = text.find(fence, start);
    if (close == std::string::npos) break;
    blocks.push_back(text.substr(start, close - start));
    open = text.find(fence, close + fence.size());
  }
  return blocks;
}

TEST(ScenarioReference, EveryExampleIsAScenarioTheSimulatorTakes) {
  const std::string text = reference();
  ASSERT_FALSE(text.empty());
  const std::vector<std::string> blocks = examples(text);
  EXPECT_GE(blocks.size(), 5u);  // one per family, and the faults
  std::set<std::string> families;
  for (const std::string& block : blocks) {
    SCOPED_TRACE(block);
    static Scenario s;  // large: not on the stack
    scenario_reset(s);
    char err[256] = {};
    EXPECT_TRUE(parse_scenario_text("example", block.c_str(), s, err, sizeof err)) << err;
    const size_t gauge = block.find("gauge ");
    if (gauge != std::string::npos) families.insert(block.substr(gauge + 6, block.find('\n', gauge) - gauge - 6));
  }
  EXPECT_EQ(families, (std::set<std::string>{"bq20z", "bq30z55", "bq40z50", "bq9000"}));
}

// Each example of the "Examples" section with the caption before it.
struct Captioned {
  std::string caption;
  std::string block;
};
std::vector<Captioned> captioned_examples(const std::string& text) {
  std::vector<Captioned> out;
  const std::string fence = "```\n";
  const size_t section = text.find("## Examples");
  if (section == std::string::npos) return out;
  size_t after = text.find('\n', section);  // the end of what came before: a heading, or a block
  for (size_t open = text.find(fence, after); open != std::string::npos;) {
    const size_t start = open + fence.size();
    const size_t close = text.find(fence, start);
    if (close == std::string::npos) break;
    // All the text since the block before: the caption.
    std::string caption = text.substr(after, open - after);
    while (!caption.empty() && std::isspace(static_cast<unsigned char>(caption.front()))) caption.erase(0, 1);
    while (!caption.empty() && std::isspace(static_cast<unsigned char>(caption.back()))) caption.pop_back();
    out.push_back({caption, text.substr(start, close - start)});
    after = close + fence.size();
    open = text.find(fence, after);
  }
  return out;
}

// What a caption says against what its example does: a caption that
// speaks of X stands right above a block with X.
TEST(ScenarioReference, EveryExampleStandsUnderItsOwnCaption) {
  struct Claim {
    const char* said;   // in the caption
    const char* shown;  // then in the block
  };
  const Claim claims[] = {
      {"sealed", "seal"},          {"unplug", "unplug-after"}, {"pulled out", "unplug-after"},
      {"plugged in again", "replug-after"}, {"boot ROM", "word 0x0D"}, {"foreign HID device", "bridge parts"},
      {"times out", "fail HidSmbus_GetReadResponse 0x12"}, {"third presence read", "absent-for 2"},
      {"unseal key", "key unseal"},  {"read-only", "df-read-only"}, {"permanent failure", "pf-cause"},
      {"constant power", "W to"},    {"another name", "block 0x21"},
  };
  const std::vector<Captioned> all = captioned_examples(reference());
  ASSERT_GE(all.size(), 7u);
  for (const Captioned& e : all) {
    SCOPED_TRACE(e.caption);
    EXPECT_NE(e.caption, "");  // every example under a caption of its own
    EXPECT_EQ(e.caption.find("\n\n"), std::string::npos);  // and one caption to each
    for (const Claim& c : claims) {
      if (e.caption.find(c.said) != std::string::npos) {
        EXPECT_NE(e.block.find(c.shown), std::string::npos) << c.said;
      }
    }
    for (const char* family : {"bq20z ", "bq30z55 ", "bq40z50 ", "bq9000"}) {
      const std::string name = std::string(family).substr(0, std::string(family).find(' '));
      if (e.caption.find(family) != std::string::npos || e.caption.find(name + "-family") != std::string::npos) {
        EXPECT_NE(e.block.find("gauge " + name), std::string::npos) << name;
      }
    }
  }
}

TEST(ScenarioReference, EveryDirectiveHasItsRow) {
  const std::string text = reference();
  // The tests' own file with every directive once.
  std::istringstream every(read_file(std::string(ZELLORA_SOURCE_DIR) + "/tests/scenarios/sim_every_directive.scn"));
  std::set<std::string> directives;
  for (std::string line; std::getline(every, line);) {
    if (line.empty() || line[0] == '#') continue;
    directives.insert(line.substr(0, line.find(' ')));
  }
  ASSERT_GE(directives.size(), 9u);
  for (const std::string& d : directives) EXPECT_NE(text.find("| `" + d + " "), std::string::npos) << d;
  // And every bridge call a fail line can name.
  for (int call = 0; call < kHidSmbusCallCount; ++call) {
    const std::string name = hidsmbus_call_name(static_cast<HidSmbusCall>(call));
    EXPECT_NE(text.find("`" + name + "`"), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace zl::test
