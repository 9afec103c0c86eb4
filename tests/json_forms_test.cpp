// Every JSON document gives a value that was not read one way, spells each
// value one way, and turns raw into value by the rules of docs/json.md;
// --json with --log still writes the record.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "reports/families.h"
#include "reports/identify.h"
#include "service/action_record.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

using Json = nlohmann::json;

// Every record of every section (nested sections too: before, after).
void each_record(const Json& sections, const std::string& where,
                 const std::function<void(const std::string&, const Json&)>& visit) {
  for (const auto& [name, section] : sections.items()) {
    if (!section.is_object()) continue;
    for (const auto& [key, record] : section.items()) {
      if (record.is_object()) visit(where + "." + name + "." + key, record);
    }
  }
}

// The one error form, and no text standing in for a value.
void check_forms(const Json& doc) {
  each_record(doc["sections"], "sections", [](const std::string& where, const Json& r) {
    SCOPED_TRACE(where + " " + r.dump());
    if (r.contains("error")) {
      EXPECT_FALSE(r.contains("raw"));
      EXPECT_FALSE(r.contains("value"));
      const Json& e = r["error"];
      ASSERT_TRUE(e.is_object());
      const bool bus = e.contains("call") && e.contains("status");
      const bool answer = e.contains("answer") && e.size() == 1;
      EXPECT_TRUE(bus != answer);
    }
    if (r.contains("value") && r["value"].is_string()) {
      const std::string v = r["value"];
      EXPECT_EQ(v.find("no answer"), std::string::npos);
    }
  });
  // One spelling of the seal state, in the document and its sections.
  const std::vector<std::string> states = {"sealed", "unsealed", "full_access"};
  if (!doc["seal_state"].is_null()) {
    EXPECT_NE(std::find(states.begin(), states.end(), doc["seal_state"]), states.end());
  }
  for (const char* section : {"state", "before", "after"}) {
    if (!doc["sections"].contains(section) || !doc["sections"][section].contains("seal_state")) continue;
    const Json& seal = doc["sections"][section]["seal_state"];
    if (seal.contains("error")) continue;
    const std::string v = seal["value"];
    EXPECT_TRUE(v == "unknown" || std::find(states.begin(), states.end(), v) != states.end()) << v;
  }
}

class JsonForms : public ::testing::Test {
 protected:
  std::string file(const std::string& text) { return scenarios.file(text); }
  ScenarioFiles scenarios;
};

// A gauge that does not acknowledge a read: the docs' error object, the
// call and status of a read that timed out (18 = 0x12), in every document.
TEST_F(JsonForms, AFailedReadIsTheErrorObjectInEveryDocument) {
  const Json timed_out = {{"call", "HidSmbus_GetReadResponse"}, {"status", 18}};
  struct Case {
    const char* scenario;
    std::vector<std::string> args;
    const char* section;
    const char* key;
  };
  const Case cases[] = {
      {"gauge bq40z50\nnack 0x23\n", {"--identify", "--json"}, "identification", "device_type_block_0x23"},
      {"gauge bq40z50\nnack 0x21\n", {"--identify", "--json"}, "identification", "device_name"},
      {"gauge bq20z\nnack 0x22\n", {"--identify", "--json"}, "identification", "device_chemistry"},
      {"gauge bq40z50\nsub 0x44 0x0053 nack\n", {"--state", "--json"}, "state", "pf_status"},
      {"gauge bq40z50\nnack 0x09\n", {"--state", "--json"}, "state", "voltage"},
      {"gauge bq40z50\nnack 0x16\n", {"--state", "--json"}, "state", "battery_status"},
      {"gauge bq40z50\nnack 0x0F\n", {"--run", "3", "--json"}, "standard", "remaining_capacity"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.scenario) + c.args[0]);
    const RunResult r = run_command(c.args, file(c.scenario), "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const Json doc = Json::parse(r.out);
    const Json& row = doc["sections"][c.section][c.key];
    EXPECT_EQ(row["error"], timed_out) << doc["sections"][c.section].dump();
    EXPECT_FALSE(row.contains("raw"));
    EXPECT_FALSE(row.contains("value"));
    check_forms(doc);
  }
}

// Whole packs: every document of every family keeps the forms, and --state
// spells the seal state as the document does.
TEST_F(JsonForms, EveryDocumentOfEveryFamilyKeepsTheForms) {
  for (const char* sim : {"bq20z", "bq30z55", "bq40z50", "bq9000"}) {
    SCOPED_TRACE(sim);
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--identify", "--json"}, {"--state", "--json"}, {"--run", "1,2,3,4", "--json"}}) {
      SCOPED_TRACE(args[0]);
      const RunResult r = run_command(args, sim, "");
      size_t start = 0;
      for (size_t end = r.out.find('\n'); end != std::string::npos; end = r.out.find('\n', start)) {
        const Json doc = Json::parse(r.out.substr(start, end - start));
        check_forms(doc);
        if (args[0] == "--state" && doc["sections"]["state"].contains("seal_state") && !doc["seal_state"].is_null()) {
          EXPECT_EQ(doc["sections"]["state"]["seal_state"]["value"], doc["seal_state"]);
        }
        start = end + 1;
      }
    }
  }
}

// A name read with spaces keeps them in value, as raw has them; the same
// name the same way in --run, --identify and an action's pack.
TEST_F(JsonForms, ANameKeepsItsSpacesAsRawHasThem) {
  const std::string sim = file("gauge bq40z50\nblock 0x21 20 20 50 4B 34 01 20\n");
  const std::string raw = "20 20 50 4B 34 01 20";
  const std::string value = "  PK4. ";
  const Json run = Json::parse(run_command({"--run", "3", "--json"}, sim, "").out);
  EXPECT_EQ(run["sections"]["standard"]["device_name"]["raw"], raw);
  EXPECT_EQ(run["sections"]["standard"]["device_name"]["value"], value);
  const Json id = Json::parse(run_command({"--identify", "--json"}, sim, "").out);
  EXPECT_EQ(id["sections"]["identification"]["device_name"]["raw"], raw);
  EXPECT_EQ(id["sections"]["identification"]["device_name"]["value"], value);
  const Json state = Json::parse(run_command({"--state", "--json"}, sim, "").out);
  EXPECT_EQ(state["pack"]["device_name"], value);
}

// --json with --log: the documents on the output, the pages in the record,
// as the same run without --json prints them.
TEST_F(JsonForms, WithLogTheRecordGetsThePages) {
  struct Case {
    std::vector<std::string> args;
  };
  const std::vector<std::vector<std::string>> cases = {{"--run", "3,Z20"}, {"--identify"}, {"--state"}};
  for (std::vector<std::string> args : cases) {
    SCOPED_TRACE(args[0]);
    const std::string log = file("");
    std::remove(log.c_str());
    const RunResult pages = run_command(args, "bq40z50", "");
    ASSERT_EQ(pages.exit_code, 0);
    args.insert(args.end(), {"--json", "--log", log});
    const RunResult json = run_command(args, "bq40z50", "");
    ASSERT_EQ(json.exit_code, 0);
    EXPECT_EQ(json.out.front(), '{');
    const std::string text = read_file(log);
    ASSERT_EQ(text.rfind("== ", 0), 0u) << text.substr(0, 200);
    EXPECT_EQ(text.substr(text.find('\n') + 1), pages.out);
  }
}

// Through --bus, a service action's document names the i2c adapter as the
// others do, after its sections.
TEST(JsonFormsAction, TheI2cAdapterIsNamedInAnActionsDocument) {
  ActionRecord record;
  GaugeIdentity id;
  id.family = family_named("bq40z50");
  ServiceRequest request;
  request.action = ServiceAction::kState;
  ServiceContext context;
  context.bridge = "/dev/i2c-7 (i2c-tiny-usb at bus 001 device 004)";
  context.i2c_bus = "/dev/i2c-7";
  context.i2c_name = "i2c-tiny-usb at bus 001 device 004";
  const auto doc =
      nlohmann::ordered_json::parse(action_document(record, id, request, context, {"done", 0, "done, or already so"}));
  EXPECT_EQ(doc["i2c_bus"], "/dev/i2c-7");
  EXPECT_EQ(doc["i2c_name"], "i2c-tiny-usb at bus 001 device 004");
  EXPECT_TRUE(doc["bridge_serial"].is_null());
  std::vector<std::string> keys;
  for (const auto& [key, v] : doc.items()) keys.push_back(key);
  const auto at = [&](const char* k) { return std::find(keys.begin(), keys.end(), k) - keys.begin(); };
  EXPECT_LT(at("sections"), at("i2c_bus"));
  // A CP2112 gives neither.
  context.i2c_bus = nullptr;
  context.i2c_name = nullptr;
  const Json usb = Json::parse(action_document(record, id, request, context, {"done", 0, "done, or already so"}));
  EXPECT_FALSE(usb.contains("i2c_bus"));
  EXPECT_FALSE(usb.contains("i2c_name"));
}

}  // namespace
}  // namespace zl::test
