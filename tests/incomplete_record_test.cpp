// A record (--log, the watch's lines) never shows a value that was not read:
// the page keeps its look, the record says "not read" and why in its place;
// a record cut short by a lost bridge says where, and says so at its end.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace zl::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The record without its header line.
std::string record_body(const std::string& path) {
  const std::string text = read_file(path);
  const size_t end = text.find('\n');
  return end == std::string::npos ? "" : text.substr(end + 1);
}

// "not read (CALL status 0xSS)" from a JSON row's error object.
std::string note_of(const nlohmann::json& row) {
  char status[8];
  std::snprintf(status, sizeof status, "0x%02X", row["error"]["status"].get<int>());
  return "not read (" + row["error"]["call"].get<std::string>() + " status " + status + ")";
}

class Incomplete : public ::testing::Test {
 protected:
  std::string file(const std::string& text) { return scenarios.file(text); }
  ScenarioFiles scenarios;
};

// A gauge that leaves a command unanswered: the page shows what the buffer
// held (its look is kept), the record the row's label and "not read" with
// the failure the JSON of the same run names; every other line as printed.
TEST_F(Incomplete, AnUnansweredRowIsNotReadInTheRecordAndAsPrintedOnThePage) {
  struct Case {
    const char* nack;
    const char* section;
    const char* key;
    const char* label;  // as the page prints it before the value
  };
  const Case cases[] = {
      {"0x0F", "standard", "remaining_capacity", " Remaining Capacity:         "},
      {"0x08", "standard", "temperature", " Temperature:............... "},
      {"0x1B", "standard", "manufacture_date", " Manufacture Date:..... "},
      {"0x20", "standard", "manufacturer_name", " Manufacturer Name:......... "},
      {"0x0C", "standard", "max_error", " Max Error:                  "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    const std::string sim = file(std::string("gauge bq40z50\nnack ") + c.nack + "\n");
    const std::string log = file("");
    const RunResult page = run_command({"--run", "3", "--log", log}, sim, "");
    ASSERT_EQ(page.exit_code, 0);
    const RunResult json = run_command({"--run", "3", "--json"}, sim, "");
    ASSERT_EQ(json.exit_code, 0);
    const nlohmann::json row = nlohmann::json::parse(json.out)["sections"][c.section][c.key];
    ASSERT_TRUE(row.contains("error")) << row.dump();
    const std::vector<std::string> shown = lines_of(page.out);
    const std::vector<std::string> kept = lines_of(record_body(log));
    ASSERT_EQ(shown.size(), kept.size());
    int differ = 0;
    for (size_t i = 0; i < shown.size(); ++i) {
      if (shown[i] == kept[i]) continue;
      ++differ;
      EXPECT_EQ(kept[i], c.label + note_of(row));
      EXPECT_EQ(shown[i].rfind(c.label, 0), 0u) << shown[i];
      EXPECT_EQ(shown[i].find("not read"), std::string::npos) << shown[i];
    }
    EXPECT_EQ(differ, 1);
  }
}

// An unplug during a report: the page goes on with the buffer's leftovers
// (cells at 0 mV, "+0 %"); the record marks the point, shows no value after
// it and ends saying it is incomplete, with the reason.
TEST_F(Incomplete, ARecordCutShortByAnUnplugSaysWhereAndAtItsEnd) {
  const std::string sim = file("gauge bq40z50\nunplug-after 30\n");
  const std::string log = file("");
  const RunResult r = run_command({"--run", "3", "--log", log}, sim, "");
  ASSERT_EQ(r.exit_code, 3);
  const std::string body = record_body(log);
  const std::string here = "== The bridge was lost here (a device I/O failure): no value below was read ==\n";
  const std::string end =
      "== This record is incomplete: the bridge was lost during the run (a device I/O failure); values after that "
      "point were not read ==\n";
  const size_t at = body.find(here);
  ASSERT_NE(at, std::string::npos) << body;
  EXPECT_EQ(body.find(here, at + 1), std::string::npos);
  // Up to the point, the record is the page.
  EXPECT_EQ(body.substr(0, at), r.out.substr(0, at));
  ASSERT_GE(body.size(), end.size());
  EXPECT_EQ(body.substr(body.size() - end.size()), end);
  // The fault shows on the page: leftovers printed as values.
  const std::string page_after = r.out.substr(at);
  EXPECT_NE(page_after.find("VCELL 1:            0 mV\n"), std::string::npos);
  EXPECT_NE(page_after.find("+0 %"), std::string::npos);
  // After the point, no line of the record carries a number with a unit or
  // a register's hex; each value line says it was not read.
  const std::string after = body.substr(at + here.size(), body.size() - end.size() - at - here.size());
  int not_read = 0;
  for (const std::string& line : lines_of(after)) {
    SCOPED_TRACE(line);
    for (const char* unit : {" mV", " mA", " mAh", " %", " Hex", " C"})
      EXPECT_FALSE(line.size() >= 4 && line.find(unit) != std::string::npos &&
                   line.find("not read") == std::string::npos);
    const bool row = line.find("VCELL") != std::string::npos || line.find("Delta-Capacity") != std::string::npos ||
                     line.find("Status (0x") != std::string::npos;
    if (row && line.find(" error: 0x") == std::string::npos) {
      EXPECT_NE(line.find("not read (Hid"), std::string::npos);
    }
    if (line.find("not read (") != std::string::npos) ++not_read;
  }
  EXPECT_GE(not_read, 4 + 1 + 1);  // the cells, a status register, the wear row at least
}

// A report whose reads all succeed: the record is the page, line for line.
TEST_F(Incomplete, AWholeReportIsThePage) {
  struct Case {
    const char* sim;
    const char* item;
  };
  const Case cases[] = {{"bq20z", "1"}, {"bq30z55", "2"}, {"bq40z50", "3"}, {"bq9000", "4"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sim);
    const std::string log = file("");
    const RunResult r = run_command({"--run", c.item, "--log", log, "--show-keys"}, c.sim, "");
    ASSERT_EQ(r.exit_code, 0);
    EXPECT_EQ(record_body(log), r.out);
  }
}

// The watch's line output: the gap line where the bridge went, with the
// reason, and after the summary a line saying the record is incomplete,
// with the same reason; --log says so at its end too.
TEST_F(Incomplete, AWatchThatLosesTheBridgeSaysItIsIncompleteAtItsEnd) {
  const std::string sim = file("gauge bq40z50\nunplug-after 200\n");
  const std::string log = file("");
  const RunResult r = run_command({"--watch", "--for", "20", "--log", log}, sim, "");
  ASSERT_EQ(r.exit_code, 3);
  const std::vector<std::string> lines = lines_of(r.out);
  std::string reason;
  std::string gap_at;
  for (const std::string& line : lines) {
    const size_t gap = line.find(" gap: ");
    if (gap == std::string::npos) continue;
    reason = line.substr(gap + 6);
    gap_at = line.substr(line.find(' ') + 1, gap - line.find(' ') - 1);
    break;
  }
  ASSERT_NE(reason, "") << r.out;
  EXPECT_EQ(reason.rfind("bridge lost during the reads of ", 0), 0u) << reason;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(),
            " Incomplete          no readings since " + gap_at + " (" + reason + "), the bridge still gone at the end");
  const std::string body = record_body(log);
  EXPECT_EQ(body.substr(0, r.out.size()), r.out);
  EXPECT_EQ(body.substr(r.out.size()),
            "== This record is incomplete: the bridge was lost during the run (a device I/O failure); values after "
            "that point were not read ==\n");
}

// A watch whose bridge goes and comes back ends well, yet its record has a
// gap: the line after the summary says so, with the gap's reason; a watch
// without a gap has no such line.
TEST_F(Incomplete, AWatchWithAGapSaysSoAtItsEnd) {
  const std::string sim = file("gauge bq40z50\nunplug-after 200\nreplug-after 6s\n");
  const RunResult r = run_command({"--watch", "--for", "30"}, sim, "");
  ASSERT_EQ(r.exit_code, 0) << r.err;
  const size_t gap = r.out.find(" gap: ");
  ASSERT_NE(gap, std::string::npos) << r.out;
  const std::string reason = r.out.substr(gap + 6, r.out.find('\n', gap) - gap - 6);
  const std::vector<std::string> lines = lines_of(r.out);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), " Incomplete          1 gap without readings, the latest: " + reason);
  const RunResult whole = run_command({"--watch", "--for", "10"}, "bq40z50", "");
  ASSERT_EQ(whole.exit_code, 0);
  EXPECT_EQ(whole.out.find("Incomplete"), std::string::npos);
  EXPECT_EQ(whole.out.find("not read"), std::string::npos);
}

}  // namespace
}  // namespace zl::test
