// The service actions run end to end on the simulator: the exact writes
// each makes (from the trace), the refusals before any write, the dry run,
// a wrong key, the guard that keeps codes from the wrong family, and the
// keys kept out of the record and the trace. The writes expected are the
// documented codes and keys: low byte first after the command code.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "reports/families.h"
#include "service/keys.h"
#include "service/writes.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

// The sub-commands the actions write only to read a register.
const std::set<std::string> kReadSelectors = {"00 01 00", "00 02 00", "00 51 00", "00 53 00", "00 54 00",
                                              "00 60 00"};

// The writes of a run that are the action's own: every WriteRequest but
// the read selectors (words above, and two-byte blocks to 0x44).
std::vector<std::string> action_writes(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& line : trace_events(trace, "HidSmbus_WriteRequest")) {
    const size_t at = line.find("data=");
    const size_t end = line.find(" -> ");
    if (at == std::string::npos || end == std::string::npos) continue;
    const std::string data = line.substr(at + 5, end - at - 5);
    if (kReadSelectors.count(data) || data.rfind("44 02 ", 0) == 0) continue;
    out.push_back(data);
  }
  return out;
}

std::string scenario(const std::string& text) { return write_scenario(text); }

// A run with no keys file of the user's in the way (unless env names one).
RunResult run(const std::vector<std::string>& args, const std::string& sim,
              std::vector<std::pair<std::string, std::string>> env = {}) {
  env.insert(env.begin(), {"ZELLORA_KEYS", "/nonexistent/zellora/keys"});
  return run_command(args, sim, "", false, env);
}

const std::string kSealed40 = "gauge bq40z50\nseal sealed\n";
const std::string kUnsealed40 = "gauge bq40z50\nseal unsealed\n";
const std::string kSealed20 = "gauge bq20z\nseal sealed\n";
const std::string kPf20 = "gauge bq20z\nseal unsealed\nsub 0x00 0x0053 word 0x0040\n";  // DFETF
const std::string kPf40 = "gauge bq40z50\nseal unsealed\nsub 0x44 0x0053 00 00 02 00\n";  // DFETF

struct WriteCase {
  const char* name;
  std::string pack;
  std::vector<std::string> args;
  std::vector<std::string> writes;
  int exit_code;
};

// A reset is done when BatteryStatus' INIT is back as it read before: the
// built-in packs run with INIT set (it clears while the gauge starts); a
// pack that runs with it clear keeps it clear throughout.
TEST(ServiceActions, ResetEndsWhenInitIsBackAsBefore) {
  struct Case {
    const char* name;
    std::string pack;
  };
  const Case cases[] = {
      {"INIT set while running", "gauge bq40z50\n"},
      {"INIT clear while running", "gauge bq40z50\nword 0x16 0x0040\n"},
      {"bq20z, INIT clear while running", "gauge bq20z\nword 0x16 0x0040\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run({"--reset", "--yes"}, scenario(c.pack));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Done: the gauge restarted"), std::string::npos) << r.out;
  }
}

// Where no data-flash backup can be made (bq30z55), what an irreversible
// step resets is saved as read before it; when its folder takes no file,
// the action is refused before the bridge is opened: nothing is sent.
TEST(ServiceActions, ReadoutBeforeAnIrreversibleStepWithoutBackup) {
  const std::string pack = "gauge bq30z55\nseal unsealed\nsub 0x23 0x0053 00 00 02 00\n";  // DFETF
  const std::filesystem::path folder = std::filesystem::path(write_scenario("") + ".d");
  std::filesystem::create_directories(folder);
  const RunResult done = run({"--pf-data-reset", "--yes"}, scenario(pack), {{"ZELLORA_BACKUP_DIR", folder.string()}});
  EXPECT_EQ(done.exit_code, 0) << done.out;
  std::string text;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) text += read_file(entry.path().string());
  EXPECT_NE(text.find("family: bq30z55\n"), std::string::npos) << text;
  EXPECT_NE(text.find("step: PF data reset\n"), std::string::npos) << text;
  EXPECT_NE(text.find("pf_status: 00 00 02 00\n"), std::string::npos) << text;  // as read, before the reset
  std::filesystem::remove_all(folder);

  for (const char* action : {"--pf-data-reset", "--lifetime-reset"}) {
    SCOPED_TRACE(action);
    const RunResult r = run({action, "--yes"}, scenario(pack), {{"ZELLORA_BACKUP_DIR", "/nonexistent/zellora"}});
    EXPECT_EQ(r.exit_code, 2) << r.out;
    EXPECT_EQ(trace_events(r.trace, "HidSmbus_WriteRequest"), std::vector<std::string>{}) << r.out;
    EXPECT_NE(r.err.find("refused: /nonexistent/zellora/ takes no new file (No such file or directory)"),
              std::string::npos)
        << r.err;
  }
}

TEST(ServiceActions, ExactWritesOfEachAction) {
  // The data-flash backups taken before the PF and lifetime resets.
  const std::filesystem::path backups = std::filesystem::path(write_scenario("") + ".d");
  std::filesystem::create_directories(backups);
  const WriteCase cases[] = {
      {"unseal bq40z50", kSealed40, {"--unseal", "--show-keys"}, {"00 14 04", "00 72 36"}, 0},
      {"unseal bq40z50, keys hidden", kSealed40, {"--unseal"}, {"00 ** **", "00 ** **"}, 0},
      {"unseal bq40z50, own key", kSealed40 + "key unseal 0xBEEF 0x0102\n", {"--unseal=BEEF:0102", "--show-keys"},
       {"00 EF BE", "00 02 01"}, 0},
      {"full access bq40z50", kUnsealed40, {"--full-access", "--show-keys"}, {"00 FF FF", "00 FF FF"}, 0},
      {"seal bq40z50", "gauge bq40z50\n", {"--seal"}, {"00 30 00"}, 0},
      {"seal bq30z55", "gauge bq30z55\n", {"--seal"}, {"00 30 00"}, 0},
      {"seal bq20z", "gauge bq20z\n", {"--seal"}, {"00 20 00"}, 0},
      {"unseal bq20z", kSealed20, {"--unseal", "0414:3672", "--show-keys"}, {"00 14 04", "00 72 36"}, 0},
      {"clear PF bq20z", kPf20, {"--clear-pf", "--show-keys"}, {"00 73 26", "00 12 17"}, 0},
      {"reset bq40z50", "gauge bq40z50\n", {"--reset"}, {"00 41 00"}, 0},
      {"reset bq20z", "gauge bq20z\n", {"--reset"}, {"00 41 00"}, 0},
      {"lifetime reset bq40z50", kUnsealed40, {"--lifetime-reset"}, {"00 28 00"}, 0},
      {"lifetime reset bq30z55", "gauge bq30z55\n", {"--lifetime-reset"}, {"00 28 00"}, 0},
      {"PF data reset bq40z50", kPf40, {"--pf-data-reset"}, {"00 29 00", "00 41 00"}, 0},
      {"PF data reset, cause still there", kPf40 + "pf-cause present\n", {"--pf-data-reset"},
       {"00 29 00", "00 41 00"}, 5},
      {"wrong key", kSealed40, {"--unseal=1111:2222", "--show-keys"}, {"00 11 11", "00 22 22"}, 5},
      {"already sealed: nothing", kSealed40, {"--seal"}, {}, 0},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--yes");
    const RunResult r = run(args, scenario(c.pack), {{"ZELLORA_BACKUP_DIR", backups.string()}});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(action_writes(r.trace), c.writes) << r.out;
  }
  // One backup before each PF data or lifetime reset made on a bq40z50,
  // and, of the bq20z and bq30z55 (no data-flash backup), a readout of
  // what the PF clear and the lifetime reset reset.
  size_t files = 0, readouts = 0;
  for (const auto& entry : std::filesystem::directory_iterator(backups)) {
    files += entry.is_regular_file();
    readouts += entry.path().filename().string().find("-readout-") != std::string::npos;
  }
  EXPECT_EQ(files, 5u);
  EXPECT_EQ(readouts, 2u);
  std::filesystem::remove_all(backups);
}

TEST(ServiceActions, Bq30z55AnswersItsChallenge) {
  for (const char* kind : {"--unseal", "--full-access"}) {
    SCOPED_TRACE(kind);
    const std::string pack = std::string("gauge bq30z55\nseal ") + (kind[2] == 'u' ? "sealed\n" : "unsealed\n");
    const RunResult r = run({kind, "--yes"}, scenario(pack));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> w = action_writes(r.trace);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], kind[2] == 'u' ? "00 31 00" : "00 32 00");
    EXPECT_EQ(w[1].substr(0, 6), "2F 14 ");  // block write of 20 bytes
    EXPECT_EQ(w[1].size(), 6 + 20 * 3 - 1);
    EXPECT_NE(r.out.find("not been confirmed on a real bq30z55"), std::string::npos);
  }
}

TEST(ServiceActions, RefusedBeforeAnyWrite) {
  struct Case {
    const char* name;
    std::string pack;
    std::vector<std::string> args;
    int exit_code;
    const char* reason;  // in standard error
  };
  const Case cases[] = {
      {"unknown family", "word 0x0D 50\nword 0x00 0\n", {"--unseal", "--yes"}, 4, "cannot be told"},
      {"boot ROM", "gauge bq40z50\nword 0x0D 0x0302\n", {"--seal", "--yes"}, 4, "boot ROM"},
      {"bq9000 family", "gauge bq9000\n", {"--reset", "--yes"}, 2, "no command set"},
      {"full access from sealed", kSealed40, {"--full-access", "--yes"}, 2, "unseal it first"},
      {"no terminal, no --yes", kSealed40, {"--unseal"}, 2, "no terminal"},
      {"reset of a sealed bq20z", kSealed20, {"--reset", "--yes"}, 2, "needs the pack unsealed"},
      {"lifetime reset, sealed", kSealed40, {"--lifetime-reset", "--yes"}, 2, "needs the pack unsealed"},
      {"PF data reset on bq20z", kPf20, {"--pf-data-reset", "--yes"}, 2, "--clear-pf"},
      {"PF key on bq40z50", kPf40, {"--clear-pf", "--yes"}, 2, "--pf-data-reset"},
      {"lifetime reset on bq20z", "gauge bq20z\n", {"--lifetime-reset", "--yes"}, 2, "no lifetime data reset"},
      {"a malformed key", kSealed40, {"--unseal=0414-3672", "--yes"}, 2, "first word first"},
      {"a 32-digit key on bq40z50", kSealed40, {"--unseal=0123456789ABCDEFFEDCBA9876543210", "--yes"}, 2,
       "first word first"},
      {"backup of a sealed pack", kSealed40, {"--backup=/tmp/zellora-never-written.txt"}, 2, "unsealed"},
      {"backup of a bq20z", "gauge bq20z\n", {"--backup=/tmp/zellora-never-written.txt"}, 2, "subclasses"},
      {"backup of a bq30z55", "gauge bq30z55\n", {"--backup=/tmp/zellora-never-written.txt"}, 2, "not documented"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r = run(c.args, scenario(c.pack));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(action_writes(r.trace), std::vector<std::string>{}) << r.out;
  }
}

TEST(ServiceActions, DryRunShowsTheWritesAndMakesNone) {
  struct Case {
    std::string pack;
    std::vector<std::string> args;
    std::vector<std::string> shown;
  };
  const Case cases[] = {
      {kSealed40, {"--unseal", "--show-keys"},
       {" would write word 0x00: 0x0414  (unseal key, word 1)", " would write word 0x00: 0x3672  (unseal key, word 2)"}},
      {"gauge bq40z50\n", {"--seal"}, {" would write word 0x00: 0x0030  (seal)"}},
      {kPf20, {"--clear-pf", "--show-keys"},
       {" would write word 0x00: 0x2673  (PF key, word 1)", " would write word 0x00: 0x1712  (PF key, word 2)"}},
      {kPf40, {"--pf-data-reset"},
       {" would write word 0x00: 0x0029  (PF data reset)", " would write word 0x00: 0x0041  (device reset)"}},
      {kUnsealed40, {"--lifetime-reset"}, {" would write word 0x00: 0x0028  (lifetime data reset)"}},
      {"gauge bq40z50\n", {"--reset"}, {" would write word 0x00: 0x0041  (device reset)"}},
      {"gauge bq30z55\nseal sealed\n", {"--unseal"}, {" would write word 0x00: 0x0031  (unseal challenge)"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--dry-run");  // no --yes and no terminal: a dry run asks nothing
    SCOPED_TRACE(args[0]);
    const RunResult r = run(args, scenario(c.pack));
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(action_writes(r.trace), std::vector<std::string>{});
    for (const std::string& line : c.shown) EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << r.out;
  }
}

TEST(ServiceActions, AWrongKeyIsToldWithTheLockoutAndNotRetried) {
  const RunResult r = run({"--unseal=0414:3673", "--yes"}, scenario(kSealed40));
  EXPECT_EQ(r.exit_code, 5);
  EXPECT_NE(r.out.find("the gauge refused the key (BatteryStatus AccessDenied)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("ignores key attempts for 4 s. No retry was made."), std::string::npos);
  EXPECT_EQ(action_writes(r.trace).size(), 2u);
  EXPECT_NE(r.out.find(" Seal state (after):     sealed\n"), std::string::npos);
}

// ---- keys checked before anything is sent ----------------------------------

// A key word that is a sub-command of the family is refused before any
// write, with what it is: the codes and names are the facts' (the family's
// seal, reset, lifetime and PF data resets, the never-send list, the
// sub-commands the state is read with), not taken from the program.
TEST(ServiceKeys, AWordThatIsASubCommandIsRefusedBeforeAnyWrite) {
  const std::string keys = write_scenario("bq40z50 unseal 0041:3672\n");
  struct Case {
    const char* name;
    std::string pack;
    std::vector<std::string> args;
    std::vector<std::string> reasons;  // in standard error
    std::vector<std::pair<std::string, std::string>> env = {};
  };
  const Case cases[] = {
      {"ROM mode as word 2", kSealed40, {"--unseal=0414:0F00"}, {"word 2 of the key is 0x0F00, ROM mode"}},
      {"lifetime and PF data resets", kUnsealed40, {"--full-access=0028:0029"},
       {"word 1 of the key is 0x0028, the lifetime data reset of a bq40z50",
        "word 2 of the key is 0x0029, the permanent-failure data reset of a bq40z50"}},
      {"two device resets", kSealed40, {"--unseal=0041:0041"}, {"word 1 of the key is 0x0041, the device reset"}},
      {"bq20z Seal in a PF key", kPf20, {"--clear-pf=0020:0000"}, {"word 1 of the key is 0x0020, Seal of a bq20z"}},
      {"bq40z50: 0x0020 is a FET toggle", kSealed40, {"--unseal=0020:3672"}, {"0x0020, the discharge-FET test toggle"}},
      {"bq20z: 0x0030 never sent", kSealed20, {"--unseal=0414:0030"}, {"0x0030", "never sent to a bq20z"}},
      {"calibration", kSealed40, {"--unseal=F081:3672"}, {"0xF081, calibration"}},
      {"a status read", kSealed40, {"--unseal=0414:0054"}, {"0x0054, OperationStatus of a bq40z50"}},
      {"bq20z DeviceType", kSealed20, {"--unseal=0001:3672"}, {"0x0001, DeviceType of a bq20z"}},
      {"a lifetime data block", kSealed40, {"--unseal=0414:0062"}, {"0x0062, a lifetime data block"}},
      {"already unsealed: checked all the same", kUnsealed40, {"--unseal=0041:3672"}, {"0x0041, the device reset"}},
      {"a dry run too", kSealed40, {"--unseal=0041:3672", "--dry-run"}, {"0x0041, the device reset"}},
      {"the keys file's entry", kSealed40, {"--unseal"}, {"0x0041, the device reset", "(the keys file " + keys + ")"},
       {{"ZELLORA_KEYS", keys}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--yes");
    const RunResult r = run(args, scenario(c.pack), c.env);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    for (const std::string& reason : c.reasons) EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("nothing is sent"), std::string::npos) << r.err;
    EXPECT_EQ(action_writes(r.trace), std::vector<std::string>{}) << r.out;
    EXPECT_EQ(r.out.find("Waiting 4 s"), std::string::npos) << "checked after the wait";
  }
}

// The sub-commands the facts name, family by family, are all known to the
// key check; the published defaults are none of them and not below 0x0100.
TEST(ServiceKeys, TheFactsSubCommandsAreNamedAndTheDefaultsPass) {
  struct Case {
    Family family;
    std::vector<uint16_t> named;
    std::vector<uint16_t> defaults;  // the published key words
  };
  const Case cases[] = {
      {kBq20z,
       {0x0020, 0x0041, 0x0001, 0x0002, 0x0051, 0x0053, 0x0054, 0x0055, 0x0030, 0x0F00, 0x0010, 0x0011, 0x002D,
        0xF080, 0xF083, 0x0040, 0x0035, 0x0037, 0x0004},
       {0x0414, 0x3672, 0xFFFF, 0x2673, 0x1712}},
      {kBq40z50,
       {0x0030, 0x0041, 0x0028, 0x0029, 0x002A, 0x0001, 0x0002, 0x0005, 0x0008, 0x0009, 0x0051, 0x0053, 0x0054,
        0x0055, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0020, 0x0F00, 0x001D, 0x0010, 0x0011, 0x001E, 0x001F,
        0x0021, 0x0022, 0x0023, 0x0024, 0x002D, 0xF080, 0xF081, 0xF082, 0xF083, 0x0035, 0x0037},
       {0x0414, 0x3672, 0xFFFF}},
  };
  for (const Case& c : cases) {
    const ServiceTable& t = *kFamilies[c.family].service;
    for (uint16_t code : c.named) {
      SCOPED_TRACE(std::string(kFamilies[c.family].name) + " named " + std::to_string(code));
      EXPECT_NE(key_word_meaning(t, code).name, nullptr);
    }
    for (uint16_t word : c.defaults) {
      SCOPED_TRACE(std::string(kFamilies[c.family].name) + " default " + std::to_string(word));
      const KeyWord meaning = key_word_meaning(t, word);
      EXPECT_EQ(meaning.name, nullptr) << meaning.name;
      EXPECT_FALSE(meaning.low);
    }
  }
  // Below 0x0100 and named nowhere: possibly a command all the same.
  EXPECT_TRUE(key_word_meaning(*kFamilies[kBq40z50].service, 0x0042).low);
  EXPECT_FALSE(key_word_meaning(*kFamilies[kBq40z50].service, 0x0100).low);
  // The PF key clears SafetyStatus[PF] too: the bit the table names is the
  // one the bq20z report calls PF.
  const unsigned flag = kFamilies[kBq20z].service->safety_pf_flag;
  bool pf = false;
  for (const WordFlag& f : kFamilies[kBq20z].service->safety_word_flags) pf = pf || (f.mask == flag && f.name == std::string(" PF"));
  EXPECT_TRUE(pf) << flag;
}

// A word below 0x0100 that the family does not name needs its own answer on
// a terminal: --yes does not give it, so without a terminal it is refused,
// and the refusal keeps the word out (it may be a real key's).
TEST(ServiceKeys, ALowUnnamedWordIsRefusedWithoutATerminal) {
  const RunResult r = run({"--unseal=0414:0042", "--yes"}, scenario(kSealed20));
  EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("word 2 of the key is below 0x0100"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--yes does not answer this"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("0042"), std::string::npos) << r.err;
  EXPECT_EQ(action_writes(r.trace), std::vector<std::string>{}) << r.out;
  // A dry run sends nothing: it says that a real run asks.
  const RunResult dry = run({"--unseal=0414:0042", "--dry-run"}, scenario(kSealed20));
  EXPECT_EQ(dry.exit_code, 0) << dry.out << dry.err;
  EXPECT_NE(dry.out.find(" A real run asks about it on a terminal, whatever --yes says.\n"), std::string::npos);
  EXPECT_EQ(action_writes(dry.trace), std::vector<std::string>{});
}

// ---- verdicts that read what they claim -------------------------------------

// The accesses of a run in order: "W <bytes>" for a write (its data after
// the address), "R <command>" for a read.
std::vector<std::string> accesses(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& line : trace_events(trace, "HidSmbus_")) {
    const size_t data = line.find("data=");
    const size_t cmd = line.find(" cmd=");
    const size_t end = line.find(" -> ");
    if (line.rfind("HidSmbus_WriteRequest", 0) == 0 && data != std::string::npos && end != std::string::npos)
      out.push_back("W " + line.substr(data + 5, end - data - 5));
    else if (line.rfind("HidSmbus_AddressReadRequest", 0) == 0 && cmd != std::string::npos)
      out.push_back("R " + line.substr(cmd + 5, 2));
  }
  return out;
}

// BatteryStatus (0x16) is read right after every write a verdict judges,
// before any other access: on a gauge whose error code tells of the last
// access, that is the only read that can show AccessDenied. The words of a
// key follow each other; a bq30z55's challenge request is followed by the
// challenge's read (0x2F).
TEST(ServiceVerdicts, BatteryStatusIsReadRightAfterTheWriteItJudges) {
  const std::filesystem::path backups = std::filesystem::path(write_scenario("") + ".d");
  std::filesystem::create_directories(backups);
  struct Case {
    const char* name;
    std::string pack;
    std::vector<std::string> args;
    size_t judged;  // writes judged by a BatteryStatus read
  };
  const Case cases[] = {
      {"unseal bq20z", kSealed20, {"--unseal"}, 1},
      {"unseal bq40z50", kSealed40, {"--unseal"}, 1},
      {"full access bq40z50", kUnsealed40, {"--full-access"}, 1},
      {"unseal bq30z55", "gauge bq30z55\nseal sealed\n", {"--unseal"}, 1},
      {"seal bq20z", "gauge bq20z\n", {"--seal"}, 1},
      {"seal bq40z50", "gauge bq40z50\n", {"--seal"}, 1},
      {"clear PF bq20z", kPf20, {"--clear-pf"}, 1},
      {"PF data reset bq40z50", kPf40, {"--pf-data-reset"}, 2},
      {"lifetime reset bq40z50", kUnsealed40, {"--lifetime-reset"}, 1},
      {"reset bq40z50", "gauge bq40z50\n", {"--reset"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--yes");
    const RunResult r = run(args, scenario(c.pack), {{"ZELLORA_BACKUP_DIR", backups.string()}});
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> own = action_writes(r.trace);
    const std::vector<std::string> seen = accesses(r.trace);
    size_t judged = 0;
    for (size_t i = 0; i + 1 < seen.size(); ++i) {
      if (seen[i][0] != 'W' || std::find(own.begin(), own.end(), seen[i].substr(2)) == own.end()) continue;
      const std::string& next = seen[i + 1];
      if (next[0] == 'W' && std::find(own.begin(), own.end(), next.substr(2)) != own.end()) continue;  // a key's word 2
      if ((seen[i] == "W 00 31 00" || seen[i] == "W 00 32 00") && next == "R 2F") continue;  // the challenge
      EXPECT_EQ(next, "R 16") << "after " << seen[i];
      judged += next == "R 16";
    }
    EXPECT_EQ(judged, c.judged);
  }
  std::filesystem::remove_all(backups);
}

// The verdicts, worked out from the facts: BatteryStatus bits 3..0 hold the
// last access's error code, 4 being AccessDenied (a refused key); a wrong
// key locks keys out for 4 s; the bq20z PF key clears PFStatus and
// SafetyStatus[PF] (bit 0x0020), and PF latches again while its cause is
// there; 0x0029's effect on PFStatus is disputed; the bq30z55 challenge's
// byte order is not confirmed on that part. Exit codes: 0 done, 5 written
// but not confirmed.
TEST(ServiceVerdicts, EachVerdictNamesWhatItReadAndEveryPossibleCause) {
  const std::filesystem::path backups = std::filesystem::path(write_scenario("") + ".d");
  std::filesystem::create_directories(backups);
  const std::string running = "word 0x16 0x00C0\n";  // BatteryStatus INIT DSG, error code 0
  const std::string pf20 = kPf20 + running;
  struct Case {
    const char* name;
    std::string pack;
    std::vector<std::string> args;
    int exit_code;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"a wrong unseal key", kSealed20 + running, {"--unseal=0414:3673"}, 5,
       {" BatteryStatus (after):  00C4 Hex, error code 4 (AccessDenied)\n",
        " Not done: the gauge refused the key (BatteryStatus AccessDenied). A wrong key is the usual cause;\n"
        " the gauge now ignores key attempts for 4 s. No retry was made.\n"}},
      {"a wrong PF key", pf20, {"--clear-pf=2673:1713"}, 5,
       {" BatteryStatus (after):  00C4 Hex, error code 4 (AccessDenied)\n",
        " Not done: the gauge refused the key (BatteryStatus AccessDenied)."}},
      // The PF key clears SafetyStatus[PF]; another SafetyStatus bit left set is no failure to clear.
      {"SafetyStatus[PF] cleared, OCD2 left", pf20 + "sub 0x00 0x0051 word 0x0820\n", {"--clear-pf"}, 0,
       {" SafetyStatus (before):  0820 Hex, set: OCD2 PF\n", " SafetyStatus (after):   0800 Hex, set: OCD2\n",
        " Done: PFStatus and SafetyStatus[PF] read back clear.\n"}},
      // SafetyStatus[PF] alone is a failure to clear: the key goes out, and it must read back clear.
      {"SafetyStatus[PF] alone, cleared", "gauge bq20z\nseal unsealed\nsub 0x00 0x0051 word 0x0020\n",
       {"--clear-pf"}, 0, {" write word 0x00: 0x2673  (PF key, word 1)\n", " SafetyStatus (after):   0000 Hex, set: none\n",
        " Done: PFStatus and SafetyStatus[PF] read back clear.\n"}},
      {"SafetyStatus[PF] alone, latched again",
       "gauge bq20z\nseal unsealed\nsub 0x00 0x0051 word 0x0020\npf-cause present\n", {"--clear-pf"}, 5,
       {" write word 0x00: 0x2673  (PF key, word 1)\n", " SafetyStatus (after):   0020 Hex, set: PF\n",
        " Not done: PFStatus reads back clear, but SafetyStatus[PF] is still set; the PF key clears both.\n"}},
      {"PF latched again", pf20 + "pf-cause present\n", {"--clear-pf"}, 5,
       {" BatteryStatus (after):  00C0 Hex, error code 0 (OK)\n", " PFStatus (after):       0040 Hex, set: DFETF\n",
        " Not done: PFStatus still shows a permanent failure, and BatteryStatus shows no refusal: either the key was "
        "taken\n and the failure latched again because its cause is still there, or the key is wrong.\n"}},
      {"PF cleared", pf20, {"--clear-pf"}, 0, {" Done: PFStatus and SafetyStatus[PF] read back clear.\n"}},
      {"PF data reset, PF again", kPf40 + running + "pf-cause present\n", {"--pf-data-reset"}, 5,
       {" PFStatus (after):       00020000 Hex, set: DFETF\n",
        " Not done: PFStatus still shows a permanent failure after the reset: either its cause is still there\n"
        " and latched it again, or 0x0029 does not clear PFStatus on this gauge (disputed: see above).\n"}},
      {"bq30z55 wrong key", "gauge bq30z55\nseal sealed\nkey sha1 00112233445566778899AABBCCDDEEFF\n" + running,
       {"--unseal"}, 5,
       {" Not done: the gauge refused the answer to its challenge (BatteryStatus AccessDenied): a wrong key,\n"
        " or the byte order above, which is not confirmed on a bq30z55;\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--yes");
    const RunResult r = run(args, scenario(c.pack), {{"ZELLORA_BACKUP_DIR", backups.string()}});
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find(" Done:") != std::string::npos, c.exit_code == 0) << r.out;
  }
  std::filesystem::remove_all(backups);
}

// The facts marked unconfirmed that an action relies on are said in its own
// output: the seal-state bits on bq20z and bq30z55 (not on bq40z50, where
// two sources agree), and the bq20z full-access key (one source).
TEST(ServiceVerdicts, UnconfirmedFactsAreSaidByTheActionsThatRelyOnThem) {
  const std::string seal_bits = " Seal state read from:   ";
  struct Case {
    const char* name;
    std::string pack;
    std::vector<std::string> args;
    bool unconfirmed_bits;
  };
  const Case cases[] = {
      {"unseal bq20z", kSealed20, {"--unseal"}, true},
      {"full access bq20z", "gauge bq20z\nseal unsealed\n", {"--full-access"}, true},
      {"seal bq20z", "gauge bq20z\n", {"--seal"}, true},
      {"clear PF bq20z", kPf20, {"--clear-pf", "--dry-run"}, true},
      {"reset bq20z", "gauge bq20z\n", {"--reset"}, true},
      {"seal bq30z55", "gauge bq30z55\n", {"--seal"}, true},
      {"unseal bq30z55", "gauge bq30z55\nseal sealed\n", {"--unseal"}, true},
      {"seal bq40z50", "gauge bq40z50\n", {"--seal"}, false},
      {"unseal bq40z50", kSealed40, {"--unseal"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--yes");
    const RunResult r = run(args, scenario(c.pack));
    const size_t at = r.out.find(seal_bits);
    EXPECT_EQ(at != std::string::npos, c.unconfirmed_bits) << r.out;
    if (at != std::string::npos) {
      const std::string line = r.out.substr(at, r.out.find('\n', at) - at);
      EXPECT_NE(line.find("unconfirmed"), std::string::npos) << line;
    }
  }
  const RunResult full = run({"--full-access", "--yes"}, scenario("gauge bq20z\nseal unsealed\n"));
  EXPECT_NE(full.out.find(" The full-access key of a bq20z (one public source: checked by reading back).\n"),
            std::string::npos) << full.out;
}

// A read-back that fails once is tried again before the verdict: one
// transient time-out after a key that took gives the verdict of what
// then reads back; two give the stop that says the effect is unknown.
TEST(ServiceVerdicts, AReadBackThatTimesOutIsTriedOnceMore) {
  // Where the seal state's read after the key falls among the run's reads:
  // the reads up to the key's second word, and BatteryStatus after it.
  const RunResult clean = run({"--unseal", "--yes"}, scenario(kSealed20));
  ASSERT_EQ(clean.exit_code, 0) << clean.out;
  const std::vector<std::string> seen = accesses(clean.trace);
  size_t reads = 0;
  size_t i = 0;
  for (int words = 0; i < seen.size() && words < 2; ++i) {
    words += seen[i] == "W 00 ** **";
    reads += seen[i][0] == 'R';
  }
  ASSERT_LT(i + 2, seen.size());
  ASSERT_EQ(seen[i], "R 16");
  ASSERT_EQ(seen[i + 1], "W 00 54 00");  // OperationStatus: the seal state
  ASSERT_EQ(seen[i + 2], "R 00");
  const std::string rule = "fail HidSmbus_AddressReadRequest 0x12 after " + std::to_string(reads + 1) + " times ";
  struct Case {
    int failures;
    int exit_code;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {1, 0, {" Seal state (after):     unsealed\n", " Done: the pack is unsealed, as asked (read back).\n"}},
      {2, 5, {" Seal state (after):     unknown\n", " Stopped at \"reading the state after\": the gauge did not answer",
              " The gauge may be: changed or not: the key was sent, its effect could not be read back\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    const RunResult r = run({"--unseal", "--yes"}, scenario(kSealed20 + rule + std::to_string(c.failures) + "\n"));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    for (const std::string& line : c.lines) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find(" Seal state (after)"), r.out.rfind(" Seal state (after)"));  // one state shown
    EXPECT_EQ(trace_events(r.trace, "HidSmbus_AddressReadRequest addr=0x16 len=2 cmd=00 -> 0x12").size(),
              static_cast<size_t>(c.failures));
  }
}

TEST(ServiceActions, Bq40z50KeyFollows4sWithoutManufacturerAccessTraffic) {
  const RunResult r = run({"--unseal", "--yes"}, scenario(kSealed40));
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  // The last ManufacturerAccess traffic before the key, and the key's first word.
  const std::vector<std::string> writes = trace_events(r.trace, "HidSmbus_WriteRequest");
  long last_traffic = -1;
  long key = -1;
  for (const std::string& w : writes) {
    const long stamp = std::stol(r.trace.substr(r.trace.find("] " + w) - 5, 5));
    if (w.find("data=00 ** **") != std::string::npos) {
      key = stamp;
      break;
    }
    if (w.find("data=00 ") != std::string::npos || w.find("data=44 ") != std::string::npos) last_traffic = stamp;
  }
  ASSERT_GE(last_traffic, 0);
  ASSERT_GE(key, 0);
  EXPECT_GE(key - last_traffic, 4000);
}

TEST(ServiceActions, KeysStayOutOfTheRecordAndTheTrace) {
  const std::string log = write_scenario("") + ".log";
  const RunResult r = run({"--unseal=BEEF:0102", "--yes", "--log", log},
                          scenario(kSealed40 + "key unseal 0xBEEF 0x0102\n"), {{"ZELLORA_TRACE_HID", "1"}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string record = read_file(log);
  EXPECT_NE(record.find("(unseal key, word 1)"), std::string::npos) << record;  // the write is in the record
  for (const char* key : {"BEEF", "0102", "data=00 EF BE", "data=00 02 01"}) {
    EXPECT_EQ(record.find(key), std::string::npos) << key;
    EXPECT_EQ(r.trace.find(key), std::string::npos) << key;
  }
  EXPECT_NE(record.find("(hidden)"), std::string::npos);
  EXPECT_NE(r.out.find("0xBEEF"), std::string::npos);  // the technician sees it on the screen
  EXPECT_NE(r.trace.find("HidSmbus_WriteRequest addr=0x16 data=00 ** ** -> 0x00"), std::string::npos);
  EXPECT_NE(r.trace.find("  HID out 14: 14 16 03 00 ** **"), std::string::npos) << r.trace.substr(0, 3000);
}

TEST(ServiceActions, KeysFromTheKeysFileOrStandardInput) {
  const std::string keys = write_scenario("# FAMILY KIND KEY\nbq20z unseal 1111:2222\nbq40z50 unseal BEEF:0102\n");
  const std::string pack = scenario(kSealed40 + "key unseal 0xBEEF 0x0102\n");
  const RunResult from_file = run({"--unseal", "--yes"}, pack, {{"ZELLORA_KEYS", keys}});
  EXPECT_EQ(from_file.exit_code, 0) << from_file.out << from_file.err;
  EXPECT_NE(from_file.out.find("(from the keys file " + keys + ")"), std::string::npos) << from_file.out;
  // Given on the command line, the key wins over the file's.
  const RunResult given = run({"--unseal=0414:3672", "--yes"}, pack, {{"ZELLORA_KEYS", keys}});
  EXPECT_EQ(given.exit_code, 5);
  const RunResult piped = run_command({"--unseal=-", "--yes"}, pack, "BEEF:0102\n", false,
                                      {{"ZELLORA_KEYS", "/nonexistent/zellora/keys"}});
  EXPECT_EQ(piped.exit_code, 0) << piped.out << piped.err;
  EXPECT_NE(piped.out.find("(read from standard input)"), std::string::npos);
  const std::string bad = write_scenario("bq40z50 unseal 0414\n");
  const RunResult malformed = run({"--unseal", "--yes"}, pack, {{"ZELLORA_KEYS", bad}});
  EXPECT_EQ(malformed.exit_code, 2);
  EXPECT_NE(malformed.err.find(bad + ":1: "), std::string::npos) << malformed.err;
  EXPECT_EQ(action_writes(malformed.trace), std::vector<std::string>{});
}

TEST(ServiceActions, ABusFailureMidwayStopsAndSaysWhere) {
  // The key's second word fails to go out.
  const RunResult r = run({"--unseal", "--yes", "--show-keys"},
                          scenario(kSealed40 + "fail HidSmbus_WriteRequest 0x14 after 10 times 1\n"));
  // The second word's request is traced with its failure; nothing follows it.
  EXPECT_EQ(action_writes(r.trace), (std::vector<std::string>{"00 14 04", "00 72 36"}));
  EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
  EXPECT_NE(r.out.find(" Stopped at \"sending the key\": the bridge was lost (HidSmbus_WriteRequest, status 0x14).\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" The gauge may be: as it was, or with only the key's first word taken"), std::string::npos);
  EXPECT_NE(r.err.find("--unseal: the bridge was lost"), std::string::npos) << r.err;
}

TEST(ServiceActions, StateAsTextAndJson) {
  const std::string pack = kPf40 + "word 0x16 0x00C4\n";  // AccessDenied left from before
  const RunResult text = run({"--state"}, scenario(pack));
  EXPECT_EQ(text.exit_code, 0) << text.err;
  EXPECT_NE(text.out.find(" Seal state:             unsealed\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" PFStatus:               00020000 Hex, set: DFETF\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find(" BatteryStatus:          00C4 Hex, error code 4 (AccessDenied)\n"), std::string::npos);
  EXPECT_NE(text.out.find(" Voltage:                16480 mV\n"), std::string::npos);
  EXPECT_EQ(action_writes(text.trace), std::vector<std::string>{});
  const RunResult json = run({"--state", "--json"}, scenario(pack));
  EXPECT_EQ(json.exit_code, 0) << json.err;
  EXPECT_NE(json.out.find("\"seal_state\":\"unsealed\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"pf_status\":{\"raw\":\"00 00 02 00\",\"flags\":[\"DFETF\"]}"), std::string::npos);
  EXPECT_NE(json.out.find("\"battery_status\":{\"raw\":196,\"value\":\"AccessDenied\"}"), std::string::npos);
}

TEST(ServiceActions, StateOfAFamilyWithoutCommandsWritesNoSubCommand) {
  const RunResult r = run({"--state"}, "bq9000");
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(" Seal state:             not read: the pack maker's firmware has no published command set\n"),
            std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" BatteryStatus:          00C0 Hex, error code 0 (OK)\n"), std::string::npos);  // the model's
  EXPECT_NE(r.out.find(" Voltage:                14890 mV\n"), std::string::npos);
  // Only the identification's two sub-commands, on its three routes.
  for (const std::string& line : trace_events(r.trace, "HidSmbus_WriteRequest")) {
    const bool identification = line.find("data=00 01 00 ") != std::string::npos ||
                                line.find("data=00 02 00 ") != std::string::npos ||
                                line.find("data=44 02 01 00 ") != std::string::npos ||
                                line.find("data=44 02 02 00 ") != std::string::npos;
    EXPECT_TRUE(identification) << line;
  }
  const RunResult json = run({"--state", "--json"}, "bq9000");
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.out.find("\"pf_status\":{\"value\":\"not read: no published command set\"}"), std::string::npos)
      << json.out;
}

TEST(ServiceGuard, CodesReachOnlyTheirFamily) {
  struct Case {
    Family family;
    uint8_t command;
    std::vector<uint8_t> data;
    bool allowed;
  };
  const Case cases[] = {
      {kBq40z50, 0x00, {0x20, 0x00}, false},  // 0x0020: seal on bq20z, a FET toggle on bq40z
      {kBq20z, 0x00, {0x20, 0x00}, true},
      {kBq20z, 0x00, {0x30, 0x00}, false},  // not documented on bq20z
      {kBq40z50, 0x00, {0x30, 0x00}, true},
      {kBq30z55, 0x00, {0x1D, 0x00}, false},  // fuse toggle
      {kBq40z50, 0x00, {0x00, 0x0F}, false},  // ROM mode
      {kBq20z, 0x00, {0x11, 0x00}, false},  // sleep
      {kBq20z, 0x00, {0x04, 0x00}, false},  // writes data flash there
      {kBq40z50, 0x00, {0x35, 0x00}, false},  // key change
      {kBq40z50, 0x62, {0x00, 0x00}, false},  // the key store
      {kBq20z, 0x2F, std::vector<uint8_t>(20, 0), false},  // no challenge on bq20z
      {kBq30z55, 0x2F, std::vector<uint8_t>(20, 0), true},
      {kBq40z50, 0x44, {0x20, 0x40}, true},  // selects a data-flash row
      {kBq40z50, 0x44, {0x20, 0x00}, false},  // 0x0020 through 0x44 as well
      {kBq40z50, 0x44, std::vector<uint8_t>{0xE0, 0x5F, 1, 2, 3}, true},
      {kBq40z50, 0x44, std::vector<uint8_t>{0xF0, 0x5F, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, false},
      {kBq40z50, 0x44, std::vector<uint8_t>{0x00, 0x3F, 1, 2}, false},  // below the data flash
      {kBq30z55, 0x44, {0x20, 0x40}, false},  // no linear data flash there
      {kBq20z, 0x77, {0x52, 0x00}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(kFamilies[c.family].name) + " command " + std::to_string(c.command));
    ASSERT_NE(kFamilies[c.family].service, nullptr);
    EXPECT_EQ(write_allowed(*kFamilies[c.family].service, c.command, c.data.data(), c.data.size()), c.allowed);
  }
  EXPECT_EQ(kFamilies[kBq9000].service, nullptr);
}

// The exit codes' table (--help, the README, the manual), row by row: each
// way a service action can end, with the code the table gives it. A
// refusal sends nothing of the action's own.
TEST(ServiceExitCodes, EachRowOfTheTable) {
  struct Case {
    const char* row;
    std::string pack;
    std::vector<std::string> args;
    int exit_code;
    bool writes;  // the action's own writes reach the bus
  };
  const std::string unsealed = kUnsealed40;
  const std::vector<Case> cases = {
      {"0 done", unsealed, {"--seal", "--yes"}, 0, true},
      {"0 already so", kSealed40, {"--seal", "--yes"}, 0, false},
      {"0 a dry run", unsealed, {"--seal", "--dry-run"}, 0, false},
      {"2 the pack not in the state needed", kSealed40, {"--lifetime-reset", "--yes"}, 2, false},
      {"2 a key word that is a sub-command (0x0041, device reset)", kSealed40, {"--unseal=0041:0041", "--yes"}, 2, false},
      {"2 a malformed key", kSealed40, {"--unseal=0414-3672", "--yes"}, 2, false},
      {"2 no terminal to ask on", unsealed, {"--seal"}, 2, false},
      {"2 a folder that takes no file", unsealed, {"--backup=/nonexistent/zellora/backup.txt"}, 2, false},
      {"2 a log that cannot be written", unsealed, {"--seal", "--yes", "--log=/dev/full"}, 2, false},
      {"3 no bridge", "bridge absent\n", {"--state"}, 3, false},
      {"3 the bridge lost", kSealed40 + "fail HidSmbus_WriteRequest 0x14 after 10 times 1\n", {"--unseal", "--yes"}, 3,
       true},
      {"3 the gauge silent before any write", unsealed + "nack 0x16\n", {"--seal", "--yes"}, 3, false},
      {"4 a family that cannot be told", "word 0x0D 50\nword 0x00 0\n", {"--unseal", "--yes"}, 4, false},
      {"5 a key refused", kSealed40, {"--unseal=1111:2222", "--yes"}, 5, true},
#ifndef _WIN32
      {"6 a stop asked for", kSealed40 + "signal-after 5 TERM\n", {"--unseal", "--yes"}, 6, false},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    const RunResult r = run(c.args, scenario(c.pack));
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    EXPECT_EQ(!action_writes(r.trace).empty(), c.writes) << r.out << r.err;
  }
}

}  // namespace
}  // namespace zl::test
