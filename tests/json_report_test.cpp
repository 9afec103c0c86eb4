// --run --json and --identify --json: each document parses, its rows hold
// what the pack answered (the scenario's own words), decoded as the Smart
// Battery data are defined, and every value stands on the same pack's page
// with its label; a failed read is an error without a value; security keys
// stay hidden unless asked for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "formats/json_report.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

using Json = nlohmann::json;

std::vector<Json> documents(const std::string& out) {
  std::vector<Json> docs;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    if (line.empty()) continue;
    docs.push_back(Json::parse(line));  // throws, failing the test, on anything but JSON
  }
  return docs;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// How the page prints a row's value, from the row's unit and value.
std::string page_value(const Json& row) {
  char text[128] = {};
  const Json& v = row["value"];
  const std::string unit = row.value("unit", "");
  if (v.is_string()) {
    const std::string s = v.get<std::string>();
    // A date: the raw word in hex, then year.month.day.
    if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
      std::snprintf(text, sizeof text, "%04x %s.%s.%s", row["raw"].get<unsigned>(), s.substr(0, 4).c_str(),
                    s.substr(5, 2).c_str(), s.substr(8, 2).c_str());
      return text;
    }
    return s;
  }
  if (unit == "\u00B0C") {
    std::snprintf(text, sizeof text, "%.2f C", v.get<double>());
    for (char* c = text; *c; ++c)
      if (*c == '.') *c = ',';
    return text;
  }
  const long long n = v.get<long long>();
  if (unit == "mWh") std::snprintf(text, sizeof text, "%lld0 mWh", n / 10);
  else if (unit.empty()) std::snprintf(text, sizeof text, "%lld", n);
  else std::snprintf(text, sizeof text, "%lld %s", n, unit.c_str());
  return text;
}

// A page line that ends with the value as the page prints it and whose
// label, without its padding, is the row's label.
bool on_page(const std::vector<std::string>& page, const Json& row) {
  const std::string label = row["label"].get<std::string>();
  std::vector<std::string> values = {page_value(row)};
  if (row.value("unit", "") == "mAh") {  // the Qmax rows: four digits at least
    char padded[32];
    std::snprintf(padded, sizeof padded, "%04lld mAh", row["value"].get<long long>());
    values.push_back(padded);
  }
  if (!row.contains("unit") && row["value"].is_number()) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%04x hex", row["raw"].get<unsigned>());
    values.push_back(hex);
  }
  for (const std::string& line : page) {
    for (const std::string& value : values) {
      if (line.size() < value.size() || lower(line.substr(line.size() - value.size())) != lower(value)) continue;
      if (json_label(line.substr(0, line.size() - value.size()).c_str()) == label) return true;
    }
  }
  return false;
}

struct ModelCase {
  const char* model;
  const char* item;
};

class JsonModels : public ::testing::TestWithParam<ModelCase> {};

TEST_P(JsonModels, EveryStandardRowStandsOnThePage) {
  const ModelCase& c = GetParam();
  const RunResult json = run_command({"--run", c.item, "--json"}, c.model, "");
  ASSERT_EQ(json.exit_code, 0) << json.err;
  const std::vector<Json> docs = documents(json.out);
  ASSERT_EQ(docs.size(), 1u) << json.out;
  const Json& doc = docs[0];
  EXPECT_EQ(doc["item"], c.item);
  const char* kItemFamily[] = {"bq20z", "bq30z55", "bq40z50", "bq9000"};
  EXPECT_EQ(doc["family"], kItemFamily[c.item[0] - '1']);
  EXPECT_EQ(doc["bridge_serial"], "SIM0001");
  EXPECT_EQ(json.out.find('\x1b'), std::string::npos);  // no colours

  const RunResult page = run_command({"--run", c.item}, c.model, "");
  ASSERT_EQ(page.exit_code, 0);
  const std::vector<std::string> page_lines = lines(plain(page.out));
  int checked = 0;
  for (const char* section : {"standard", "status", "qmax", "identification"}) {
    if (!doc["sections"].contains(section)) continue;
    for (const auto& [key, row] : doc["sections"][section].items()) {
      if (!row.contains("value") || !row.contains("label")) continue;
      EXPECT_TRUE(on_page(page_lines, row)) << c.model << " " << section << "." << key << ": " << row.dump();
      ++checked;
    }
  }
  EXPECT_GE(checked, 17);  // at least the standard rows that answered
}

// Every report on every built-in pack: a report that does not fit its pack
// still shows what it read, and the JSON the same.
const ModelCase kModelCases[] = {
    {"bq20z", "1"},   {"bq20z", "2"},   {"bq20z", "3"},   {"bq20z", "4"},   {"bq30z55", "1"}, {"bq30z55", "2"},
    {"bq30z55", "3"}, {"bq30z55", "4"}, {"bq40z50", "1"}, {"bq40z50", "2"}, {"bq40z50", "3"}, {"bq40z50", "4"},
    {"bq9000", "1"},  {"bq9000", "2"},  {"bq9000", "3"},  {"bq9000", "4"},
};
INSTANTIATE_TEST_SUITE_P(Models, JsonModels, ::testing::ValuesIn(kModelCases),
                         [](const ::testing::TestParamInfo<ModelCase>& p) {
                           return std::string(p.param.model) + "_item" + p.param.item;
                         });

// The rows of a pack written out here, decoded as the Smart Battery data
// define them: capacities in mAh (or 10 mWh units in capacity mode), current
// as a signed word, temperature in 0.1 K.
TEST(JsonReport, RowsDecodeThePacksAnswers) {
  const std::string scenario = write_scenario(
      "gauge bq40z50\n"
      "word 0x03 0xE001\n"  // BatteryMode: CapM set, capacities in 10 mWh
      "word 0x18 4400\n"
      "word 0x0A -1250\n"
      "word 0x08 2982\n"
      "word 0x16 0x00C0\n"
      "block 0x22 \"LION\"\n");
  const RunResult r = run_command({"--run", "3", "--json"}, scenario, "");
  std::remove(scenario.c_str());
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const Json doc = documents(r.out).at(0);
  const Json& standard = doc["sections"]["standard"];
  EXPECT_EQ(standard["design_capacity"]["raw"], 4400);
  EXPECT_EQ(standard["design_capacity"]["value"], 44000);
  EXPECT_EQ(standard["design_capacity"]["unit"], "mWh");
  EXPECT_EQ(standard["current"]["raw"], 0x10000 - 1250);
  EXPECT_EQ(standard["current"]["value"], -1250);
  EXPECT_EQ(standard["current"]["unit"], "mA");
  EXPECT_NEAR(standard["temperature"]["value"].get<double>(), 2982 * 0.1 - 273.15, 0.006);
  EXPECT_EQ(standard["device_chemistry"]["value"], "LION");
  EXPECT_EQ(standard["device_chemistry"]["raw"], "4C 49 4F 4E");
  const Json& status = doc["sections"]["status"]["battery_status"];
  EXPECT_EQ(status["raw"], 0xC0);
  EXPECT_EQ(status["flags"], Json::array({"INIT", "DSG"}));
  EXPECT_EQ(doc["sections"]["status"]["battery_mode"]["flags"], Json::array({"CapM", "ChgM", "AM", "ICC"}));
}

// A read that failed is an error naming the call and its status, and no
// value: not what the page shows of the buffer it left.
TEST(JsonReport, FailedReadsAreErrorsWithoutValues) {
  struct Case {
    const char* scenario;
    const char* section;
    const char* key;
    const char* call;
    int status;
  };
  const Case cases[] = {
      // The gauge does not acknowledge: the bridge's read times out.
      {"gauge bq40z50\nnack 0x09\n", "standard", "voltage", "HidSmbus_GetReadResponse", 0x12},
      {"gauge bq40z50\nnack 0x22\n", "standard", "device_chemistry", "HidSmbus_GetReadResponse", 0x12},
      // The run's reads before the report's rows: two presence checks of two
      // reads each, the boot-ROM gate and BatteryMode; the ninth read is the
      // third row's.
      {"gauge bq40z50\nfail HidSmbus_AddressReadRequest 0x14 after 8 times 1\n", "standard", "cycle_count",
       "HidSmbus_AddressReadRequest", 0x14},
  };
  for (const Case& c : cases) {
    const std::string scenario = write_scenario(c.scenario);
    const RunResult r = run_command({"--run", "3", "--json"}, scenario, "");
    std::remove(scenario.c_str());
    const Json doc = documents(r.out).at(0);
    const Json& row = doc["sections"][c.section][c.key];
    EXPECT_EQ(row["error"]["call"], c.call) << c.scenario;
    EXPECT_EQ(row["error"]["status"], c.status) << c.scenario;
    EXPECT_FALSE(row.contains("value")) << c.scenario;
    EXPECT_FALSE(row.contains("raw")) << c.scenario;
  }
}

// The bq20z keys (unseal, full access, PF) are secrets: hidden unless
// --show-keys, then the bytes the pack answered.
TEST(JsonReport, SecurityKeysOnlyWhenAsked) {
  const std::string scenario = write_scenario(
      "gauge bq20z\n"
      "block 0x60 14 04 72 36\n"
      "block 0x61 FF FF FF FF\n"
      "block 0x62 73 26 12 17\n");
  const RunResult hidden = run_command({"--run", "1", "--json"}, scenario, "");
  const RunResult shown = run_command({"--run", "1", "--json", "--show-keys"}, scenario, "");
  std::remove(scenario.c_str());
  const Json keys_hidden = documents(hidden.out).at(0)["sections"]["keys"];
  const Json keys_shown = documents(shown.out).at(0)["sections"]["keys"];
  ASSERT_EQ(keys_hidden.size(), 3u) << hidden.out;
  for (const auto& [key, row] : keys_hidden.items()) EXPECT_EQ(row["raw"], "(hidden)") << key;
  EXPECT_EQ(hidden.out.find("14 04 72 36"), std::string::npos);
  EXPECT_EQ(keys_shown["unseal"]["raw"], "14 04 72 36");
  EXPECT_EQ(keys_shown["full_access"]["raw"], "FF FF FF FF");
  EXPECT_EQ(keys_shown["pf_key"]["raw"], "73 26 12 17");
}

TEST(JsonReport, SealStateAndIdentification) {
  const RunResult sealed = run_command({"--run", "3", "--json"}, ZELLORA_SOURCE_DIR "/tests/scenarios/bq40z50_sealed.scn", "");
  ASSERT_EQ(sealed.exit_code, 0) << sealed.err;
  EXPECT_EQ(documents(sealed.out).at(0)["seal_state"], "sealed");

  const RunResult id = run_command({"--identify", "--json"}, "bq40z50", "");
  ASSERT_EQ(id.exit_code, 0) << id.err;
  const Json doc = documents(id.out).at(0);
  EXPECT_EQ(doc["family"], "bq40z50");
  const Json& ident = doc["sections"]["identification"];
  EXPECT_EQ(ident["family"]["value"], "bq40zXXX");
  EXPECT_EQ(ident["told_by"]["value"], "device_type_block_0x44");
  EXPECT_EQ(ident["report_item"]["value"], "3");
  EXPECT_EQ(ident["device_type_block_0x44"]["raw"], 0x4500);
}

// A gauge in boot ROM: the report stops after the gate, and the JSON says
// so with the value read (a RelativeStateOfCharge above 100).
TEST(JsonReport, BootRomIsTheDeviceMode) {
  const RunResult r = run_command({"--run", "1,4", "--json"}, ZELLORA_SOURCE_DIR "/tests/scenarios/bq20z_bootrom.scn", "");
  const std::vector<Json> docs = documents(r.out);
  ASSERT_EQ(docs.size(), 2u) << r.out;
  for (const Json& doc : docs) {
    EXPECT_EQ(doc["sections"]["device"]["mode"]["value"], "boot_rom") << doc["item"];
    EXPECT_EQ(doc["sections"]["device"]["relative_state_of_charge"]["raw"], 255) << doc["item"];
  }
  EXPECT_FALSE(docs[0]["sections"].contains("standard"));
  const RunResult normal = run_command({"--run", "3", "--json"}, "bq40z50", "");
  EXPECT_EQ(documents(normal.out).at(0)["sections"]["device"]["mode"]["value"], "normal");
}

TEST(JsonReport, SweepsGiveEachCodesAnswer) {
  const RunResult r =
      run_command({"--run", "ZFD,XFE", "--json"}, ZELLORA_SOURCE_DIR "/tests/scenarios/sweep_partial.scn", "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const std::vector<Json> docs = documents(r.out);
  ASSERT_EQ(docs.size(), 2u);
  // From the scenario: 0xFF answers the word 0x7701; 0xFD and 0xFE are not acknowledged.
  const Json& words = docs[0]["sections"]["sweep"];
  EXPECT_EQ(words.size(), 3u);
  EXPECT_EQ(words["0xff"]["raw"], 0x7701);
  EXPECT_TRUE(words["0xfd"].contains("error"));
  // Read as a block, 0xFF answers count 1, then 0x77.
  EXPECT_EQ(docs[1]["sections"]["sweep"]["0xff"]["raw"], "77");
}

// Random packs: the standard rows of the Smart Battery data at random
// words (some not acknowledged), the name strings at random lengths and
// bytes (control and high bytes among them), on each family's own report
// and on another family's. Every run ends normally; each row the pack
// answered holds the pack's own word or bytes, each one it did not is an
// error without a value, and every value stands on the same pack's page.
// ZELLORA_RANDOM_PACKS=N runs N packs a family instead of the few here.
struct StandardCommand {
  const char* key;
  int command;
};
// The Smart Battery functions' command codes.
constexpr StandardCommand kStandardCommands[] = {
    {"temperature", 0x08},         {"voltage", 0x09},
    {"current", 0x0A},             {"relative_state_of_charge", 0x0D},
    {"absolute_state_of_charge", 0x0E}, {"remaining_capacity", 0x0F},
    {"full_charge_capacity", 0x10}, {"charging_current", 0x14},
    {"charging_voltage", 0x15},    {"cycle_count", 0x17},
    {"design_capacity", 0x18},     {"design_voltage", 0x19},
    {"manufacture_date", 0x1B},    {"serial_number", 0x1C},
};
constexpr StandardCommand kStandardStrings[] = {
    {"manufacturer_name", 0x20}, {"device_name", 0x21}, {"device_chemistry", 0x22}};

struct RandomPack {
  std::string text;               // the scenario
  std::map<int, int> words;       // command: the word it answers
  std::map<int, std::vector<int>> blocks;  // command: the bytes it answers
  std::set<int> nacked;
};

RandomPack random_pack(std::mt19937& engine, const char* model) {
  auto rng = [&engine] { return static_cast<unsigned>(engine()); };
  RandomPack p;
  char line[64];
  p.text = std::string("gauge ") + model + "\n";
  // BatteryMode: capacity mode (bit 15) half the time.
  std::snprintf(line, sizeof line, "word 0x03 0x%04X\n", static_cast<unsigned>(rng() & 0xFFFF));
  p.text += line;
  for (const StandardCommand& c : kStandardCommands) {
    const unsigned pick = rng() % 10;
    if (pick == 0 && c.command != 0x0D) {  // 0x0D answered: the boot-ROM gate lets the report run
      std::snprintf(line, sizeof line, "nack 0x%02X\n", c.command);
      p.nacked.insert(c.command);
    } else {
      unsigned word = rng() & 0xFFFF;
      if (c.command == 0x0D) word %= 101;
      std::snprintf(line, sizeof line, "word 0x%02X %u\n", c.command, word);
      p.words[c.command] = static_cast<int>(word);
    }
    p.text += line;
  }
  for (const StandardCommand& c : kStandardStrings) {
    if (rng() % 10 == 0) {
      std::snprintf(line, sizeof line, "nack 0x%02X\n", c.command);
      p.text += line;
      p.nacked.insert(c.command);
      continue;
    }
    const size_t length = rng() % 8 == 0 ? rng() % 256 : rng() % 12;  // a block holds up to 255
    std::string bytes;
    std::vector<int>& kept = p.blocks[c.command];
    for (size_t i = 0; i < length; ++i) {
      // Mostly letters and digits; now and then a control or high byte.
      const unsigned b = rng() % 6 == 0 ? rng() % 256 : 0x20 + rng() % 95;
      kept.push_back(static_cast<int>(b));
      std::snprintf(line, sizeof line, " %02X", b);
      bytes += line;
    }
    std::snprintf(line, sizeof line, "block 0x%02X", c.command);
    p.text += std::string(line) + (length ? bytes : std::string(" \"\"")) + "\n";
  }
  return p;
}

std::string hex_text(const std::vector<int>& bytes) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, i ? " %02X" : "%02X", static_cast<unsigned>(bytes[i]));
    out += b;
  }
  return out;
}

TEST(JsonReport, RandomPacksHoldTheirAnswersOnPageAndInJson) {
  const char* env = std::getenv("ZELLORA_RANDOM_PACKS");
#ifdef _WIN32
  constexpr int kPerFamily = 2;  // each run starts a process, slow under wine
#else
  constexpr int kPerFamily = 4;
#endif
  const int per_family = env ? std::atoi(env) : kPerFamily;
  const char* kModels[] = {"bq20z", "bq30z55", "bq40z50", "bq9000"};
  for (int m = 0; m < 4; ++m) {
    for (int n = 0; n < per_family; ++n) {
      const unsigned seed = static_cast<unsigned>(1000 * m + n);
      std::mt19937 rng(seed);  // 32-bit draws
      const RandomPack pack = random_pack(rng, kModels[m]);
      // The family's own report, and every fourth pack another's.
      const std::string item(1, static_cast<char>('1' + (n % 4 == 3 ? (m + 1 + static_cast<int>(rng() % 3)) % 4 : m)));
      SCOPED_TRACE(std::string(kModels[m]) + " seed " + std::to_string(seed) + " item " + item + "\n" + pack.text);
      const std::string scenario = write_scenario(pack.text);
      const RunResult json = run_command({"--run", item, "--json"}, scenario, "");
      const RunResult page = run_command({"--run", item}, scenario, "");
      std::remove(scenario.c_str());
      ASSERT_EQ(json.exit_code, 0) << json.err;
      ASSERT_EQ(page.exit_code, 0) << page.err;
      const std::vector<Json> docs = documents(json.out);
      ASSERT_EQ(docs.size(), 1u) << json.out;
      const Json& sections = docs[0]["sections"];
      ASSERT_TRUE(sections.contains("standard")) << json.out;
      const Json& standard = sections["standard"];
      // A word row holds the word, a string row its bytes in hex.
      auto holds_answer = [&](const StandardCommand& c, const Json& answer) {
        ASSERT_TRUE(standard.contains(c.key)) << c.key;
        const Json& row = standard[c.key];
        if (pack.nacked.count(c.command))
          EXPECT_TRUE(row.contains("error") && !row.contains("value")) << c.key << ": " << row.dump();
        else
          EXPECT_EQ(row["raw"], answer) << c.key;
      };
      for (const StandardCommand& c : kStandardCommands)
        holds_answer(c, pack.nacked.count(c.command) ? Json() : Json(pack.words.at(c.command)));
      for (const StandardCommand& c : kStandardStrings)
        holds_answer(c, pack.nacked.count(c.command) ? Json() : Json(hex_text(pack.blocks.at(c.command))));
      const std::vector<std::string> page_lines = lines(plain(page.out));
      for (const char* section : {"standard", "status", "qmax", "identification"}) {
        if (!sections.contains(section)) continue;
        for (const auto& [key, row] : sections[section].items()) {
          if (!row.contains("value") || !row.contains("label")) continue;
          EXPECT_TRUE(on_page(page_lines, row)) << section << "." << key << ": " << row.dump();
        }
      }
    }
  }
}

TEST(JsonReport, OptionNeedsRunOrIdentify) {
  const RunResult r = run_command({"--json"}, "bq40z50", "");
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--json"), std::string::npos);
}

// Colour asked for (a terminal, or CLICOLOR_FORCE) still leaves the JSON
// output without a single control sequence, its reset at the end included.
TEST(JsonReport, ForcedColourLeavesTheDocumentsPlain) {
  for (const char* items : {"3", "Z,F0"}) {
    SCOPED_TRACE(items);
    const RunResult r = run_command({"--run", items, "--json"}, "bq40z50", "", /*colour=*/true);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out.substr(r.out.size() > 40 ? r.out.size() - 40 : 0);
    EXPECT_EQ(documents(r.out).size(), 1u);
  }
  const RunResult id = run_command({"--identify", "--json"}, "bq40z50", "", /*colour=*/true);
  EXPECT_EQ(id.out.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace zl::test
