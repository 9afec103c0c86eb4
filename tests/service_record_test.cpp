// The records of the service actions: with --json each action gives one
// document on standard output (the pack, the state before and after, every
// write with keys hidden unless asked, the verdict and its exit code, the
// files written) and no page; the --log record keeps the refusals and the
// answer typed at the question. The writes expected are the documented
// codes and keys, low byte first after the command code.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/run.h"
#ifndef _WIN32
#include <sys/wait.h>

#include "tests/support/pty.h"
#endif

namespace zl::test {
namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

const std::string kSealed40 = "gauge bq40z50\nseal sealed\n";
const std::string kUnsealed40 = "gauge bq40z50\nseal unsealed\n";
const std::string kPf20 = "gauge bq20z\nseal unsealed\nsub 0x00 0x0053 word 0x0040\n";  // PFStatus DFETF

class ActionRecords : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(write_scenario("") + ".d");
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A run with no keys file of the user's, and the backups in the test's folder.
  RunResult run(const std::vector<std::string>& args, const std::string& pack) const {
    return run_command(args, write_scenario(pack), "", false,
                       {{"ZELLORA_KEYS", "/nonexistent/zellora/keys"}, {"ZELLORA_BACKUP_DIR", dir_.string()}});
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// The one document a run wrote: its output is that line and nothing else.
Json document(const RunResult& r) {
  EXPECT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  return Json::parse(r.out);  // throws, failing the test, on anything but JSON
}

// A write as "what=bytes/outcome".
std::vector<std::string> writes_of(const Json& doc) {
  std::vector<std::string> out;
  for (const Json& w : doc["writes"]) {
    EXPECT_EQ(w["command"], "0x00");
    EXPECT_EQ(w["kind"], "word");
    out.push_back(w["what"].get<std::string>() + "=" + w["bytes"].get<std::string>() + "/" +
                  w["outcome"].get<std::string>());
  }
  return out;
}

std::string seal_in(const Json& doc, const char* section) {
  const Json& sections = doc["sections"];
  if (!sections.contains(section) || !sections[section].contains("seal_state")) return "(none)";
  return sections[section]["seal_state"]["value"];
}

TEST_F(ActionRecords, EachActionGivesOneDocumentInsteadOfItsPage) {
  struct Case {
    const char* name;
    std::string pack;
    std::vector<std::string> args;
    int exit_code;
    const char* result;
    const char* verdict;  // the verdict's text begins so
    std::vector<std::string> writes;
    std::vector<std::string> files;  // their roles
    const char* before;  // the seal state read before the first write ("(none)": not read)
    const char* after;   // and after it
  };
  const Case cases[] = {
      {"unseal", kSealed40, {"--unseal", "--yes", "--show-keys"}, 0, "done", "Done: the pack is unsealed",
       {"unseal key, word 1=14 04/sent", "unseal key, word 2=72 36/sent"}, {}, "sealed", "unsealed"},
      {"unseal, the key hidden", kSealed40, {"--unseal", "--yes"}, 0, "done", "Done: the pack is unsealed",
       {"unseal key, word 1=(hidden)/sent", "unseal key, word 2=(hidden)/sent"}, {}, "sealed", "unsealed"},
      {"a wrong key", kSealed40, {"--unseal=1111:2222", "--yes", "--show-keys"}, 5, "not_done",
       "Not done: the gauge refused the key", {"unseal key, word 1=11 11/sent", "unseal key, word 2=22 22/sent"}, {},
       "sealed", "sealed"},
      {"seal, a dry run", kUnsealed40, {"--seal", "--dry-run"}, 0, "done",
       "Dry run: nothing was written (1 write shown).", {"seal=30 00/shown"}, {}, "unsealed", "(none)"},
      {"seal", kUnsealed40, {"--seal", "--yes"}, 0, "done", "Done: the pack is sealed", {"seal=30 00/sent"}, {},
       "unsealed", "sealed"},
      {"already sealed", kSealed40, {"--seal", "--yes"}, 0, "done", "The pack is already sealed", {}, {}, "sealed",
       "(none)"},
      {"full access from sealed", kSealed40, {"--full-access", "--yes"}, 2, "refused",
       "the pack is sealed: unseal it first", {}, {}, "sealed", "(none)"},
      {"PF key, bq20z", kPf20, {"--clear-pf", "--yes", "--show-keys"}, 0, "done", "Done: PFStatus and SafetyStatus[PF] read back clear",
       {"PF key, word 1=73 26/sent", "PF key, word 2=12 17/sent"}, {"readout"}, "unsealed", "(none)"},
      {"lifetime reset", kUnsealed40, {"--lifetime-reset", "--yes"}, 0, "done",
       "Done: the lifetime data read back cleared", {"lifetime data reset=28 00/sent"}, {"backup"}, "unsealed",
       "(none)"},
      {"a family that cannot be told", "word 0x0D 50\nword 0x00 0\n", {"--unseal", "--yes"}, 4, "refused",
       "the gauge family cannot be told", {}, {}, "(none)", "(none)"},
      {"the bridge lost at the key's second word", kSealed40 + "fail HidSmbus_WriteRequest 0x14 after 10 times 1\n",
       {"--unseal", "--yes", "--show-keys"}, 3, "stopped", "Stopped at \"sending the key\": the bridge was lost",
       {"unseal key, word 1=14 04/sent", "unseal key, word 2=72 36/failed"}, {}, "sealed", "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    const RunResult r = run(args, c.pack);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    const Json doc = document(r);
    EXPECT_EQ(doc["item"], args[0].substr(2, args[0].find('=') - 2));
    EXPECT_EQ(doc["dry_run"], c.name == std::string("seal, a dry run"));
    EXPECT_EQ(writes_of(doc), c.writes);
    std::vector<std::string> roles;
    for (const Json& f : doc["files"]) {
      roles.push_back(f["role"]);
      EXPECT_TRUE(fs::exists(f["path"].get<std::string>())) << f.dump();
    }
    EXPECT_EQ(roles, c.files);
    EXPECT_EQ(seal_in(doc, "before"), c.before);
    EXPECT_EQ(seal_in(doc, "after"), c.after);
    const Json& verdict = doc["verdict"];
    EXPECT_EQ(verdict["result"], c.result);
    EXPECT_EQ(verdict["exit_code"], c.exit_code);
    EXPECT_EQ(verdict["text"].get<std::string>().rfind(c.verdict, 0), 0u) << verdict.dump();
    // A refusal keeps its line on standard error, and is in the document.
    if (c.result == std::string("refused")) {
      ASSERT_EQ(doc["refusals"].size(), 1u);
      const std::string reason = doc["refusals"][0];
      EXPECT_NE(r.err.find(": refused: " + reason + "\n"), std::string::npos) << r.err;
    } else {
      EXPECT_EQ(doc["refusals"].size(), 0u);
    }
  }
}

// The pack and the state as read: the bq20z's PFStatus word before the PF
// key and after it (the key clears it), each part only where it was read.
TEST_F(ActionRecords, ThePackAndItsStateBeforeAndAfter) {
  const RunResult r = run({"--clear-pf", "--yes", "--json"}, kPf20);
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const Json doc = document(r);
  EXPECT_EQ(doc["family"], "bq20z");
  EXPECT_EQ(doc["pack"]["family"], "bq20z");
  const Json& before = doc["sections"]["before"];
  EXPECT_EQ(before["pf_status"]["raw"], 0x0040);
  EXPECT_EQ(before["pf_status"]["flags"], Json::array({"DFETF"}));
  EXPECT_TRUE(before.contains("battery_status"));
  const Json& after = doc["sections"]["after"];
  EXPECT_EQ(after["pf_status"]["raw"], 0);
  EXPECT_EQ(after["pf_status"]["flags"], Json::array());
  // After the key only PFStatus and SafetyStatus are read.
  EXPECT_FALSE(after.contains("seal_state"));
  EXPECT_FALSE(after.contains("battery_status"));

  const RunResult unseal = run({"--unseal", "--yes", "--json"}, kSealed40);
  const Json u = document(unseal);
  EXPECT_EQ(u["pack"]["device_name"], "PK4S1P-35");  // the model's DeviceName and SerialNumber
  EXPECT_EQ(u["pack"]["serial_number"], "1F3C");
  EXPECT_EQ(u["pack"]["part"], "bq40z50");
  EXPECT_EQ(u["bridge_serial"], "SIM0001");
  EXPECT_EQ(u["seal_state"], "unsealed");  // as last read
  // --state keeps its document: the state in its own section.
  const Json state = document(run({"--state", "--json"}, kSealed40));
  EXPECT_EQ(state["item"], "state");
  EXPECT_EQ(state["sections"]["state"]["seal_state"]["value"], "sealed");
  EXPECT_EQ(state["sections"]["state"]["voltage"]["unit"], "mV");
  EXPECT_FALSE(state["sections"].contains("before"));
  EXPECT_EQ(state["writes"], Json::array());
}

// A backup and a restore name the files they wrote; a restore writes a
// block per row (the address low byte first, then the row).
TEST_F(ActionRecords, BackupAndRestoreNameTheirFiles) {
  const std::string file = path("pack.txt");
  const Json backup = document(run({"--backup", file, "--json"}, kUnsealed40));
  ASSERT_EQ(backup["files"].size(), 1u);
  EXPECT_EQ(backup["files"][0]["role"], "backup");
  EXPECT_EQ(backup["files"][0]["path"], file);
  EXPECT_EQ(backup["verdict"]["text"].get<std::string>().rfind("Backup written: " + file, 0), 0u);
  // The same pack with its first row changed: that row is written back.
  const std::string changed = write_scenario(kUnsealed40 + "df 0x4000 5A\n");
  const RunResult r = run_command({"--restore", file, "--yes", "--json"}, changed, "", false,
                                  {{"ZELLORA_BACKUP_DIR", dir_.string()}});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  const Json restore = document(r);
  ASSERT_EQ(restore["writes"].size(), 1u);
  EXPECT_EQ(restore["writes"][0]["command"], "0x44");
  EXPECT_EQ(restore["writes"][0]["kind"], "block");
  EXPECT_EQ(restore["writes"][0]["what"], "row 4000");
  EXPECT_EQ(restore["writes"][0]["bytes"].get<std::string>().substr(0, 5), "00 40");
  ASSERT_EQ(restore["files"].size(), 1u);
  EXPECT_EQ(restore["files"][0]["role"], "as_it_was");
  EXPECT_EQ(fs::path(restore["files"][0]["path"].get<std::string>()).parent_path(), dir_);
  EXPECT_EQ(restore["verdict"]["result"], "done");
}

// The --log record keeps a refusal (standard error's line) on a line of
// its own, and with --json the page the output no longer shows.
TEST_F(ActionRecords, TheLogKeepsRefusalsAndThePage) {
  struct Case {
    std::string pack;
    std::vector<std::string> args;
    const char* line;
  };
  const Case cases[] = {
      {kSealed40, {"--full-access", "--yes"},
       "zellora: --full-access: refused: the pack is sealed: unseal it first (--unseal), then ask for full access\n"},
      {kUnsealed40, {"--seal"},  // standard input is no terminal
       "zellora: --seal: refused: no terminal to ask on: give --yes to run it without the question, or --dry-run to "
       "see its writes; nothing is sent\n"},
      {kSealed40, {"--lifetime-reset", "--yes"},
       "zellora: --lifetime-reset: refused: the lifetime data reset needs the pack unsealed, and it is sealed"},
      {"word 0x0D 50\nword 0x00 0\n", {"--reset", "--yes"},
       "zellora: --reset: refused: the gauge family cannot be told (see zellora --identify); nothing is sent\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const std::string log = path("record.txt");
    fs::remove(log);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--log", log});
    const RunResult r = run(args, c.pack);
    const std::string record = read_file(log);
    EXPECT_EQ(r.exit_code, c.args[0] == "--reset" ? 4 : 2) << r.err;
    EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    EXPECT_NE(record.find(std::string("\n") + c.line), std::string::npos) << record;
  }
  const std::string log = path("json.txt");
  const RunResult r = run({"--seal", "--yes", "--json", "--log", log}, kUnsealed40);
  const std::string record = read_file(log);
  EXPECT_NE(record.find("\n write word 0x00: 0x0030  (seal)\n"), std::string::npos) << record;
  EXPECT_NE(record.find("\n Done: the pack is sealed"), std::string::npos) << record;
  EXPECT_EQ(r.out.find(" Done:"), std::string::npos) << r.out;
  EXPECT_EQ(document(r)["verdict"]["result"], "done");
}

#ifndef _WIN32
// The answer typed at the question stands in the record after it, as the
// terminal showed it.
TEST_F(ActionRecords, TheLogKeepsTheAnswerTyped) {
  struct Case {
    const char* typed;
    int exit_code;
    const char* after;  // what the record holds after the question
  };
  const Case cases[] = {
      {"y\n", 0, "Type y and Enter to go on: y\n write word 0x00: 0x0030  (seal)\n"},
      {"no thanks\n", 2, "Type y and Enter to go on: no thanks\n Not done: nothing was written.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    const std::string log = path("answer.txt");
    fs::remove(log);
    PtyRun pty;
    ASSERT_TRUE(pty_start(pty, write_scenario(kUnsealed40), {{"ZELLORA_KEYS", "/nonexistent/zellora/keys"}},
                          {"--seal", "--log", log}));
    ASSERT_TRUE(pty_wait_for(pty, "Type y and Enter to go on: ")) << pty.out;
    pty_send(pty, c.typed);
    const int status = pty_wait_exit(pty);
    pty_finish(pty);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << pty.out;
    const std::string record = read_file(log);
    EXPECT_NE(record.find(" Seal the bq40z50 pack \"PK4S1P-35\"? " + std::string(c.after)), std::string::npos)
        << record;
  }
}
#endif

}  // namespace
}  // namespace zl::test
