// ZELLORA_SIM_STATE: the simulated pack keeps what service writes moved
// between runs. The file's text (only what moved; the lockout as wall-clock
// time), the texts it refuses, a save that fails leaving the old file
// whole; then a job rehearsed across separate processes, a refused file
// and a state that no longer fits the scenario.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "sim/gauge.h"
#include "sim/scenario.h"
#include "sim/sim_state.h"
#include "tests/support/run.h"
#include "tests/support/system.h"

namespace zl::test {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kWall = 1750000000000;  // a wall-clock time, ms since 1970

// A simulated bq40z50 (or other) pack at the gauge's own interface, on the
// virtual clock.
class Pack {
 public:
  explicit Pack(const std::string& text) {
    clock_use_virtual(true);
    clock_reset();
    scenario_reset(*s_);
    char err[256] = {};
    EXPECT_TRUE(parse_scenario_text("test", text.c_str(), *s_, err, sizeof err)) << err;
    gauge_reset(*g_, s_.get());
  }
  ~Pack() { clock_use_virtual(false); }
  void word(uint16_t v) {
    const uint8_t b[3] = {0x00, static_cast<uint8_t>(v & 0xFF), static_cast<uint8_t>(v >> 8)};
    ASSERT_TRUE(gauge_write(*g_, b, 3));
  }
  void block44(std::vector<uint8_t> data) {
    std::vector<uint8_t> b = {0x44, static_cast<uint8_t>(data.size())};
    b.insert(b.end(), data.begin(), data.end());
    ASSERT_TRUE(gauge_write(*g_, b.data(), b.size()));
  }
  void key(uint16_t a, uint16_t b) {
    word(a);
    word(b);
  }
  std::string text(uint64_t wall) const {
    char out[48 * 1024];
    EXPECT_GT(sim_state_text(g_->security, *s_, wall, out, sizeof out), 0u);
    return out;
  }
  bool read(const std::string& text, uint64_t wall, std::string* err = nullptr) {
    char e[512] = {};
    const bool ok = sim_state_read("s.state", text.c_str(), g_->security, wall, e, sizeof e);
    if (err) *err = e;
    return ok;
  }
  SecurityKept& kept() { return g_->security.kept; }
  GaugeState& gauge() { return *g_; }
  const Scenario& scenario() const { return *s_; }

 private:
  std::unique_ptr<Scenario> s_ = std::make_unique<Scenario>();
  std::unique_ptr<GaugeState> g_ = std::make_unique<GaugeState>();
};

std::vector<std::string> entries(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

std::string row_text(unsigned at, uint8_t byte) {
  char head[16];
  std::snprintf(head, sizeof head, "df 0x%04X", at);
  std::string out = head;
  char b[4];
  std::snprintf(b, sizeof b, " %02X", byte);
  for (int i = 0; i < 32; ++i) out += b;
  return out;
}

TEST(SimState, WritesOnlyWhatMovedAndReadsItBack) {
  Pack p("gauge bq40z50\nseal sealed\ndf 0x4000 5A 5A 5A 5A\n");
  EXPECT_EQ(entries(p.text(kWall)), (std::vector<std::string>{"zellora-sim-state 1", "family bq40z50"}));

  clock_wait_ms(4000);
  p.key(0x0414, 0x3672);  // unsealed
  p.word(0x0028);         // lifetime data reset
  std::vector<uint8_t> row = {0x20, 0x40};
  row.insert(row.end(), 32, 0xA5);
  p.block44(row);  // a data-flash row written
  std::vector<uint8_t> same = {0x00, 0x40, 0x5A, 0x5A, 0x5A, 0x5A};
  p.block44(same);  // bytes the scenario has already: no row to keep
  p.key(0x1111, 0x2222);  // a wrong key: keys ignored for 4 s from now
  clock_wait_ms(1000);    // 3 s of the lockout left
  const std::string text = p.text(kWall);
  EXPECT_EQ(entries(text), (std::vector<std::string>{"zellora-sim-state 1", "family bq40z50", "seal unsealed",
                                                     "lockout-until 1750000003000", "lifetime reset",
                                                     row_text(0x4020, 0xA5)}));

  // A fresh run of the pack, 1 s of wall time later: 2 s of lockout left.
  Pack next("gauge bq40z50\nseal sealed\ndf 0x4000 5A 5A 5A 5A\n");
  clock_wait_ms(500);
  ASSERT_TRUE(next.read(text, kWall + 1000));
  EXPECT_EQ(next.kept().seal, 1);
  EXPECT_TRUE(next.kept().seal_moved);
  EXPECT_TRUE(next.kept().lifetime_reset);
  EXPECT_FALSE(next.kept().pf_cleared);
  EXPECT_EQ(next.kept().lockout_until_ms, 500u + 2000u);
  EXPECT_EQ(next.kept().df[0x20], 0xA5);
  EXPECT_EQ(next.kept().df[0x3F], 0xA5);
  EXPECT_EQ(next.kept().df[0x00], 0x5A);  // the scenario's
  EXPECT_EQ(next.text(kWall + 1000), text);  // the same state, the same wall-clock end

  // 3 s or more later the lockout has run out.
  Pack later("gauge bq40z50\nseal sealed\ndf 0x4000 5A 5A 5A 5A\n");
  ASSERT_TRUE(later.read(text, kWall + 3000));
  EXPECT_EQ(later.kept().lockout_until_ms, 0u);
}

TEST(SimState, PermanentFailureStatesOfBq20zAndBq30z55) {
  Pack a("gauge bq20z\nseal unsealed\nsub 0x00 0x0053 word 0x0040\n");
  a.key(0x2673, 0x1712);  // the PF key
  EXPECT_EQ(entries(a.text(kWall)), (std::vector<std::string>{"zellora-sim-state 1", "family bq20z", "pf cleared"}));
  Pack b("gauge bq30z55\nseal unsealed\nsub 0x23 0x0053 00 00 02 00\n");
  b.word(0x0029);  // PF data reset: PFStatus waits for a device reset
  EXPECT_EQ(entries(b.text(kWall)),
            (std::vector<std::string>{"zellora-sim-state 1", "family bq30z55", "pf-data-reset pending"}));
  Pack c("gauge bq30z55\nseal unsealed\nsub 0x23 0x0053 00 00 02 00\n");
  ASSERT_TRUE(c.read(b.text(kWall), kWall));
  c.word(0x0041);
  EXPECT_EQ(entries(c.text(kWall)),
            (std::vector<std::string>{"zellora-sim-state 1", "family bq30z55", "pf cleared"}));
}

TEST(SimState, TextsThatDoNotFitAreRefusedAndChangeNothing) {
  // An entry that fits comes first: a refused text takes none of it.
  const std::string head = "zellora-sim-state 1\nfamily bq40z50\nseal unsealed\n";
  const std::string row = row_text(0x4000, 0);
  struct Case {
    std::string text;
    const char* pack;
    std::string error;
  };
  const std::string not_state = "s.state: not a simulator state file (its first line is not \"zellora-sim-state 1\")";
  const Case cases[] = {
      {"bogus\n", "bq40z50", not_state},
      {"zellora-sim-state\n", "bq40z50", not_state},
      {"zellora-sim-state 2\nfamily bq40z50\n", "bq40z50",
       "s.state: a simulator state of format 2; this Zellora reads format 1"},
      {head, "bq20z",
       "s.state: kept for a bq40z50 pack, not for this scenario's bq20z pack (remove the file to start from the "
       "scenario)"},
      {head, "bq9000",
       "s.state: kept for a bq40z50 pack, not for this scenario's pack without a security side (remove the file to "
       "start from the scenario)"},
      {"zellora-sim-state 1\n", "bq40z50", "s.state: the family line is missing"},
      {"zellora-sim-state 1\nseal sealed\n", "bq40z50",
       "s.state:2: the family of the pack expected (\"family bq40z50\")"},
      {head + "seal ajar\n", "bq40z50", "s.state:4: seal: sealed, unsealed or full-access expected"},
      {head + "lockout-until soon\n", "bq40z50", "s.state:4: lockout-until: milliseconds since 1970 expected"},
      {head + "pf latched\n", "bq40z50", "s.state:4: pf: \"pf cleared\" expected"},
      {head + "colour blue\n", "bq40z50", "s.state:4: 'colour': no such entry in the state of a bq40z50 pack"},
      {head + "df 0x4010" + row.substr(9) + "\n", "bq40z50",
       "s.state:4: df: a row's address (0x4000 to 0x5FE0, a multiple of 0x20) and its 32 bytes expected"},
      {head + "df 0x4000 01 02\n", "bq40z50",
       "s.state:4: df: a row's address (0x4000 to 0x5FE0, a multiple of 0x20) and its 32 bytes expected"},
      {head + row.substr(0, 10) + "G0" + row.substr(12) + "\n", "bq40z50",
       "s.state:4: df: two hex digits a byte expected"},
      {"zellora-sim-state 1\nfamily bq20z\nseal unsealed\n" + row + "\n", "bq20z",
       "s.state:4: 'df': no such entry in the state of a bq20z pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Pack p(std::string("gauge ") + c.pack + "\nseal sealed\n");
    const std::string before = p.text(kWall);
    std::string err;
    EXPECT_FALSE(p.read(c.text, kWall, &err));
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(p.text(kWall), before);
  }
  // Empty, or comments only: nothing moved yet.
  for (const char* text : {"", "\n# nothing yet\n"}) {
    Pack p("gauge bq40z50\n");
    EXPECT_TRUE(p.read(text, kWall));
    EXPECT_FALSE(p.kept().seal_moved);
  }
}

// The file is written whole under another name, then renamed: a save that
// cannot finish leaves the old state as it was.
TEST(SimState, AFailedSaveLeavesTheOldFileWhole) {
  const std::string dir = make_temp_folder("zellora-state");
  ASSERT_FALSE(dir.empty());
  const std::string path = dir + "/pack.state";
  Pack p("gauge bq40z50\nseal sealed\n");
  char err[512] = {};
  ASSERT_TRUE(sim_state_load(path.c_str(), p.gauge().security, p.scenario(), err, sizeof err)) << err;  // created
  const std::string first = read_file(path);
  EXPECT_EQ(entries(first), (std::vector<std::string>{"zellora-sim-state 1", "family bq40z50"}));

  fs::create_directory(path + ".tmp");  // the temporary name taken: the save cannot write it
  clock_wait_ms(4000);
  p.key(0x0414, 0x3672);
  EXPECT_FALSE(sim_state_save(path.c_str(), p.gauge().security, p.scenario(), err, sizeof err));
  EXPECT_EQ(std::string(err).rfind(path + ": the simulator state cannot be written: ", 0), 0u) << err;
  EXPECT_EQ(read_file(path), first);

  fs::remove(path + ".tmp");
  ASSERT_TRUE(sim_state_save(path.c_str(), p.gauge().security, p.scenario(), err, sizeof err)) << err;
  EXPECT_EQ(entries(read_file(path)),
            (std::vector<std::string>{"zellora-sim-state 1", "family bq40z50", "seal unsealed"}));
  EXPECT_FALSE(fs::exists(path + ".tmp"));
  fs::remove_all(dir);
}

// ---- across runs of the program -------------------------------------------------

class StateRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_temp_folder("zellora-rehearsal");
    ASSERT_FALSE(dir_.empty());
    state_ = dir_ + "/pack.state";
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string scenario(const std::string& text) const {
    const std::string path = dir_ + "/pack.scn";
    std::ofstream(path) << text;
    return path;
  }
  // A run with the state file (or without, keep = false).
  RunResult run(const std::vector<std::string>& args, const std::string& sim, bool keep = true) const {
    return run_command(args, sim, "", false,
                       {{"ZELLORA_SIM_STATE", keep ? state_ : ""},
                        {"ZELLORA_KEYS", dir_ + "/no-keys"},
                        {"ZELLORA_BACKUP_DIR", dir_}});
  }
  std::string dir_;
  std::string state_;
};

// The bq40z50 report's Device line, from OperationStatus' SEC1 SEC0.
std::string device_line(const RunResult& r) {
  std::istringstream in(plain(r.out));
  for (std::string line; std::getline(in, line);)
    if (line.rfind(" Device..", 0) == 0) return line.substr(line.find_last_of('.') + 1);
  return "<no Device line>";
}

int backup_rows(const std::string& path) {
  std::istringstream in(read_file(path));
  int rows = 0;
  const std::regex row("[0-9A-F]{4}:( [0-9A-F]{2}){32}");
  for (std::string line; std::getline(in, line);) rows += std::regex_match(line, row);
  return rows;
}

TEST_F(StateRuns, AJobRehearsedStepByStep) {
  const std::string pack = scenario("gauge bq40z50\nseal sealed\n");
  // Without the state file each run starts from the scenario.
  EXPECT_EQ(run({"--unseal", "--yes"}, pack, false).exit_code, 0);
  const RunResult forgot = run({"--backup=" + dir_ + "/forgot.txt"}, pack, false);
  EXPECT_EQ(forgot.exit_code, 2);
  EXPECT_FALSE(fs::exists(dir_ + "/forgot.txt"));

  EXPECT_EQ(device_line(run({"--run", "3"}, pack)), " SEALED");
  EXPECT_TRUE(fs::exists(state_));  // created on first use
  const RunResult unseal = run({"--unseal", "--yes"}, pack);
  ASSERT_EQ(unseal.exit_code, 0) << unseal.out << unseal.err;
  const RunResult state = run({"--state"}, pack);
  EXPECT_TRUE(std::regex_search(plain(state.out), std::regex("Seal state: +unsealed\n"))) << state.out;
  EXPECT_EQ(device_line(run({"--run", "3"}, pack)), " UNSEALED");  // a run that is no service action reads it too
  const RunResult backup = run({"--backup=" + dir_ + "/backup.txt"}, pack);
  ASSERT_EQ(backup.exit_code, 0) << backup.out << backup.err;
  EXPECT_EQ(backup_rows(dir_ + "/backup.txt"), 256);
  ASSERT_EQ(run({"--seal", "--yes"}, pack).exit_code, 0);
  EXPECT_EQ(device_line(run({"--run", "3"}, pack)), " SEALED");
  EXPECT_EQ(entries(read_file(state_)),
            (std::vector<std::string>{"zellora-sim-state 1", "family bq40z50", "seal sealed"}));
}

#ifndef _WIN32
// The README's re-cell job, run as it stands there: each "$ zellora ..."
// line in the job's folder with the variables its "$ export" line sets,
// ending with 0 and printing every line shown under it.
TEST_F(StateRuns, TheReadmesReCellJobRunsAsShown) {
  const std::string readme = read_file(std::string(ZELLORA_SOURCE_DIR) + "/README.md");
  const size_t start = readme.find("<!-- re-cell job");
  ASSERT_NE(start, std::string::npos);
  const size_t open = readme.find("```\n", start) + 4;
  const std::string block = readme.substr(open, readme.find("```\n", open) - open);
  struct Step {
    std::string command;
    std::vector<std::string> shown;
  };
  std::vector<Step> steps;
  std::string exports;
  std::istringstream in(block);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("$ printf '", 0) == 0) {
      const size_t end = line.find("' > ");
      std::string text = line.substr(10, end - 10);
      for (size_t at; (at = text.find("\\n")) != std::string::npos;) text.replace(at, 2, "\n");
      std::ofstream(dir_ + "/" + line.substr(end + 4)) << text;
    } else if (line.rfind("$ export ", 0) == 0) {
      exports = line.substr(9);
    } else if (line.rfind("$ zellora ", 0) == 0) {
      steps.push_back({line.substr(10), {}});
    } else if (!steps.empty()) {
      steps.back().shown.push_back(line);
    }
  }
  ASSERT_EQ(steps.size(), 8u);
  EXPECT_EQ(exports, "ZELLORA_SIM=recell.scn ZELLORA_SIM_STATE=recell.state");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.command);
    const std::string command =
        "cd '" + dir_ + "' && env -u ZELLORA_TRACE -u ZELLORA_TRACE_HID -u ZELLORA_SIM_REALTIME -u ZELLORA_BACKUP_DIR "
        "-u CLICOLOR_FORCE -u NO_COLOR ZELLORA_KEYS=no-keys " + exports + " '" + ZELLORA_BIN + "' " + step.command +
        " > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    const std::string out = read_file(dir_ + "/out.txt");
    EXPECT_EQ(status, 0) << out << read_file(dir_ + "/err.txt");
    for (const std::string& line : step.shown) {
      // "..." stands for what changes from run to run: the line up to it.
      const size_t cut = line.find("...");
      const std::string text = cut == std::string::npos ? line + "\n" : line.substr(0, cut);
      EXPECT_NE(out.find("\n" + text), std::string::npos) << line << "\n" << out;
    }
  }
}
#endif

TEST_F(StateRuns, BuiltInPacksKeepTheirStateToo) {
  EXPECT_EQ(device_line(run({"--run", "3"}, "bq40z50")), " UNSEALED & FullAccess");
  ASSERT_EQ(run({"--seal", "--yes"}, "bq40z50").exit_code, 0);
  EXPECT_EQ(device_line(run({"--run", "3"}, "bq40z50")), " SEALED");
  EXPECT_EQ(device_line(run({"--run", "3"}, "bq40z50", false)), " UNSEALED & FullAccess");
}

// The B sweep reads ManufacturerData after each sub-command: 0x0060 is the
// bq30z55's first lifetime block.
TEST_F(StateRuns, LifetimeDataResetReadsAsZeroInTheNextRun) {
  const std::string pack = scenario("gauge bq30z55\nseal unsealed\n");
  const std::string scenario_block =
      " Block: 4E 10 51 10 4C 10 00 00 4A 10 00 00 20 1C 00 00 10 27 00 00 B8 0B 00 00 2D 1E 1A 14 00 00 00 00";
  std::string zeros = " Block:";
  for (int i = 0; i < 32; ++i) zeros += " 00";
  auto block_0060 = [&](bool keep) {
    const std::string page = plain(run({"--run", "B60"}, pack, keep).out);
    const size_t at = page.find("Read-BLOCK from 0x0060 : 32 byte\n");
    return at == std::string::npos ? std::string("<no 0x0060>") : page.substr(page.find('\n', at) + 1, zeros.size());
  };
  EXPECT_EQ(block_0060(true), scenario_block);
  const RunResult reset = run({"--lifetime-reset", "--yes"}, pack);
  ASSERT_EQ(reset.exit_code, 0) << reset.out << reset.err;
  EXPECT_EQ(block_0060(true), zeros);
  EXPECT_EQ(block_0060(false), scenario_block);
}

// A lockout kept from an earlier run, as wall-clock time: an hour ahead the
// key is ignored; a second ago it is over.
TEST_F(StateRuns, AKeptLockoutIgnoresTheKeyUntilItRunsOut) {
  const std::string pack = scenario("gauge bq40z50\nseal sealed\n");
  for (const bool running : {true, false}) {
    SCOPED_TRACE(running ? "lockout running" : "lockout over");
    const uint64_t until = running ? wall_clock_ms() + 3600000 : wall_clock_ms() - 1000;
    std::ofstream(state_, std::ios::binary) << "zellora-sim-state 1\nfamily bq40z50\nlockout-until " << until << "\n";
    run({"--unseal", "--yes"}, pack);
    EXPECT_EQ(device_line(run({"--run", "3"}, pack)), running ? " SEALED" : " UNSEALED");
  }
}

TEST_F(StateRuns, AStateThatDoesNotFitIsRefusedWithExitCode2) {
  struct Case {
    std::string text;
    const char* sim;
    std::string reason;
  };
  const Case cases[] = {
      {"seal unsealed\n", "bq40z50", "not a simulator state file"},
      {"zellora-sim-state 7\nfamily bq40z50\n", "bq40z50", "a simulator state of format 7"},
      {"zellora-sim-state 1\nfamily bq40z50\nseal unsealed\n", "bq20z", "kept for a bq40z50 pack"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(state_, std::ios::binary) << c.text;
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--unseal", "--yes"},
                                                 std::vector<std::string>{"--run", "3"}}) {
      const RunResult r = run(args, c.sim);
      EXPECT_EQ(r.exit_code, 2);
      EXPECT_EQ(r.err.rfind("zellora: " + state_ + ": " + c.reason, 0), 0u) << r.err;
      EXPECT_EQ(r.out, "");  // refused before the bridge is touched
      EXPECT_EQ(read_file(state_), c.text);
    }
  }
}

TEST_F(StateRuns, AStateThatCannotBeSavedIsSaidOnceAndTheFileStaysWhole) {
  const std::string pack = scenario("gauge bq40z50\nseal sealed\n");
  ASSERT_EQ(run({"--state"}, pack).exit_code, 0);
  const std::string first = read_file(state_);
  fs::create_directory(state_ + ".tmp");
  const RunResult r = run({"--unseal", "--yes"}, pack);
  const std::string said = "zellora: " + state_ + ": the simulator state cannot be written: ";
  EXPECT_NE(r.err.find(said), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find(said), r.err.rfind(said));
  EXPECT_EQ(read_file(state_), first);
}

}  // namespace
}  // namespace zl::test
