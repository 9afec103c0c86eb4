// Data-flash backup and restore on the simulated bq40z50: the file's
// format (its sha256 of every line above it), a round trip, a restore that
// writes exactly the rows changed and reads each back, the refusals of a
// wrong or damaged file (a header line edited as well as a row), older
// files whose sha256 covers the rows alone, and a restore cut by an unplug
// at every row.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <cctype>
#include <sstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

namespace fs = std::filesystem;

const std::string kPack = "gauge bq40z50\nseal unsealed\ndf 0x4000 11 22 33\ndf 0x5FE0 AA BB\n";

class Backup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(write_scenario("") + ".d");
    fs::create_directories(dir_);
    pack_ = write_scenario(kPack);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  RunResult run(std::vector<std::string> args, const std::string& pack = {}) const {
    return run_command(args, pack.empty() ? pack_ : pack, "");
  }
  std::vector<fs::path> files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path());
    return out;
  }
  fs::path dir_;
  std::string pack_;
};

struct Parsed {
  std::vector<std::string> header;  // "name: value" lines
  std::vector<std::vector<uint8_t>> rows;
  std::string sha256;
  std::string covered;  // every line before the sha256 line, each with its line feed
};

bool upper_hex(const std::string& s, size_t at, size_t n) {
  for (size_t i = at; i < at + n; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(s[i])) || std::islower(static_cast<unsigned char>(s[i]))) return false;
  return true;
}

// A row line as written: "XXXX:" and 32 times " XX", upper-case hex.
bool is_row(const std::string& line) {
  if (line.size() != 5 + 3 * 32 || !upper_hex(line, 0, 4) || line[4] != ':') return false;
  for (size_t i = 0; i < 32; ++i)
    if (line[5 + 3 * i] != ' ' || !upper_hex(line, 6 + 3 * i, 2)) return false;
  return true;
}

Parsed parse(const std::string& text) {
  Parsed p;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (is_row(line)) {
      std::vector<uint8_t> bytes;
      for (size_t i = 0; i < 32; ++i) bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(6 + 3 * i, 2), nullptr, 16)));
      EXPECT_EQ(std::stoul(line.substr(0, 4), nullptr, 16), 0x4000u + 32 * p.rows.size()) << line;
      p.rows.push_back(bytes);
    } else if (line.rfind("sha256: ", 0) == 0) {
      p.sha256 = line.substr(8);
      continue;
    } else {
      p.header.push_back(line);
    }
    if (p.sha256.empty()) p.covered += line + "\n";
  }
  return p;
}

std::string sha256_hex(const std::vector<uint8_t>& bytes) {
  uint8_t d[kSha256Size];
  const DigestPart part{bytes.data(), bytes.size()};
  EXPECT_TRUE(sha256(&part, 1, d));
  char hex[65];
  for (size_t i = 0; i < kSha256Size; ++i) std::snprintf(hex + 2 * i, 3, "%02x", d[i]);
  return hex;
}

// The checksum of a file: of its text above the sha256 line.
std::string sha256_hex(const std::string& text) { return sha256_hex(std::vector<uint8_t>(text.begin(), text.end())); }

// The older files' checksum: of the 8192 bytes in address order.
std::string rows_sha256(const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> all;
  for (const auto& r : rows) all.insert(all.end(), r.begin(), r.end());
  return sha256_hex(all);
}

// The text of a file without its sha256 line.
std::string body_of(const Parsed& p) {
  std::string out;
  for (const std::string& h : p.header) out += h + "\n";
  char line[8];
  for (size_t r = 0; r < p.rows.size(); ++r) {
    std::snprintf(line, sizeof line, "%04zX:", 0x4000 + 32 * r);
    out += line;
    for (uint8_t b : p.rows[r]) {
      std::snprintf(line, sizeof line, " %02X", b);
      out += line;
    }
    out += "\n";
  }
  return out;
}

// A file as written now: its lines, then the checksum of them.
std::string text_of(const Parsed& p) {
  const std::string body = body_of(p);
  return body + "sha256: " + sha256_hex(body) + "\n";
}

// A file as older versions wrote it: the checksum of the rows alone.
std::string old_text_of(const Parsed& p) { return body_of(p) + "sha256: " + rows_sha256(p.rows) + "\n"; }

// A file's text with its checksum made again for what it now holds.
std::string resummed(const std::string& text) { return text_of(parse(text)); }

void write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// The action's block writes to 0x44 with a row.
std::vector<std::string> row_writes(const std::string& trace) {
  std::vector<std::string> out;
  for (const std::string& line : trace_events(trace, "HidSmbus_WriteRequest")) {
    const size_t at = line.find("data=44 22 ");
    if (at != std::string::npos) out.push_back(line.substr(at + 5, line.find(" -> ") - at - 5));
  }
  return out;
}

// A row write as the trace shows it: 0x44, count 0x22, the address low
// byte first, the 32 bytes.
std::string row_write(unsigned at, const std::vector<uint8_t>& row) {
  char head[16];
  std::snprintf(head, sizeof head, "44 22 %02X %02X", at & 0xFF, at >> 8);
  std::string out = head;
  for (uint8_t b : row) {
    char hex[4];
    std::snprintf(hex, sizeof hex, " %02X", b);
    out += hex;
  }
  return out;
}

TEST_F(Backup, FileFormatAndRoundTrip) {
  const std::string file = path("pack.txt");
  const RunResult r = run({"--backup", file});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  const std::string text = read_file(file);
  const Parsed p = parse(text);
  ASSERT_EQ(p.rows.size(), 256u);
  EXPECT_EQ(std::vector<uint8_t>(p.rows[0].begin(), p.rows[0].begin() + 3), (std::vector<uint8_t>{0x11, 0x22, 0x33}));
  EXPECT_EQ(p.rows[255][0], 0xAA);
  EXPECT_EQ(p.rows[255][1], 0xBB);
  // The checksum covers every byte above its line: the header as well as the rows.
  EXPECT_EQ(p.sha256, sha256_hex(text.substr(0, text.find("sha256: "))));
  EXPECT_EQ(p.covered, text.substr(0, text.find("sha256: ")));
  EXPECT_EQ(p.header[0], "# Zellora data-flash backup");
  for (const char* line : {"family: bq40z50", "device_type: 4500", "firmware: 0109", "serial_number: 1F3C",
                           "device_name: PK4S1P-35", "bridge_serial: SIM0001"})
    EXPECT_NE(std::find(p.header.begin(), p.header.end(), line), p.header.end()) << line;
  for (const char* name : {"tool: zellora ", "utc: ", "signature_static: ", "signature_static_chemistry: ",
                           "signature_all: "}) {
    bool found = false;
    for (const std::string& h : p.header) found = found || h.rfind(name, 0) == 0;
    EXPECT_TRUE(found) << name;
  }
  EXPECT_EQ(text.find('\r'), std::string::npos);
  // The same pack again: nothing differs, nothing is written, no new file.
  const RunResult again = run({"--restore", file, "--yes"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find(" 0 rows of 256 differ\n"), std::string::npos) << again.out;
  EXPECT_EQ(row_writes(again.trace), std::vector<std::string>{});
  EXPECT_EQ(files().size(), 1u);
  // A backup is never written over.
  const RunResult over = run({"--backup", file});
  EXPECT_EQ(over.exit_code, 2);
  EXPECT_EQ(read_file(file), text);
}

TEST_F(Backup, RestoreWritesExactlyTheChangedRowsAndReadsThemBack) {
  const std::string file = path("pack.txt");
  ASSERT_EQ(run({"--backup", file}).exit_code, 0);
  const std::string original = read_file(file);
  Parsed p = parse(original);
  p.rows[1][0] ^= 0xFF;    // 0x4020
  p.rows[128][31] ^= 0x01;  // 0x5000
  const std::string changed = path("changed.txt");
  write(changed, text_of(p));
  // A dry run shows the two writes, makes none and keeps no backup.
  const RunResult dry = run({"--restore", changed, "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.out << dry.err;
  EXPECT_EQ(row_writes(dry.trace), std::vector<std::string>{});
  EXPECT_NE(dry.out.find(" would write block 0x44: count 0x22, 20 40 "), std::string::npos) << dry.out;
  EXPECT_NE(dry.out.find(" would write block 0x44: count 0x22, 00 50 "), std::string::npos);
  EXPECT_EQ(files().size(), 2u);
  const RunResult r = run({"--restore", changed, "--yes"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(row_writes(r.trace), (std::vector<std::string>{row_write(0x4020, p.rows[1]), row_write(0x5000, p.rows[128])}));
  EXPECT_NE(r.out.find(" 2 rows of 256 differ: 4020 5000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 2 rows written, 2 read back equal.\n"), std::string::npos) << r.out;
  // The pack as it was, saved next to the file before the first write.
  std::vector<fs::path> saved;
  for (const fs::path& f : files())
    if (f.filename().string().rfind("zellora-1F3C-", 0) == 0) saved.push_back(f);
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(parse(read_file(saved[0].string())).rows, parse(original).rows);
  EXPECT_LT(r.trace.find("HidSmbus_WriteRequest addr=0x16 data=44 22"), r.trace.size());
}

TEST_F(Backup, RowsThatDoNotTakeAreReported) {
  const std::string readonly = write_scenario(kPack + "df-read-only 0x5FE0\n");
  const std::string low = write_scenario(kPack + "df-update-voltage 17000\n");
  const std::string file = path("pack.txt");
  ASSERT_EQ(run({"--backup", file}).exit_code, 0);
  Parsed p = parse(read_file(file));
  p.rows[1][0] ^= 0xFF;
  p.rows[255][0] ^= 0xFF;
  write(file, text_of(p));
  const RunResult tail = run({"--restore", file, "--yes"}, readonly);
  EXPECT_EQ(tail.exit_code, 5) << tail.out;
  EXPECT_NE(tail.out.find(" Not taken: 5FE0\n"), std::string::npos) << tail.out;
  const RunResult under = run({"--restore", file, "--yes"}, low);
  EXPECT_EQ(under.exit_code, 5) << under.out;
  EXPECT_NE(under.out.find(" Not taken: 4020 5FE0\n"), std::string::npos) << under.out;
}

TEST_F(Backup, AWrongOrDamagedFileIsRefused) {
  const std::string file = path("pack.txt");
  ASSERT_EQ(run({"--backup", file}).exit_code, 0);
  const std::string good = read_file(file);
  auto replaced = [&](const std::string& from, const std::string& to) {
    std::string t = good;
    const size_t at = t.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return t.replace(at, from.size(), to);
  };
  struct Case {
    const char* name;
    std::string text;
    std::string pack;
    const char* reason;
  };
  const std::string row = good.substr(good.find("\n4020:") + 1, 5 + 96);
  const Case cases[] = {
      {"a malformed row", replaced("\n4020: ", "\n4020: 0"), "", "32 bytes as two hex digits"},
      {"a row changed, the checksum not", replaced(row, row.substr(0, 6) + "00" + row.substr(8)), "",
       "checksum fails"},
      {"a row missing", replaced(row + "\n", ""), "", "row 4040 out of place (4020 expected)"},
      {"the last rows missing", good.substr(0, good.find("\n5000:") + 1) + good.substr(good.find("\nsha256") + 1), "",
       "128 rows of 256"},
      // A header line edited, its checksum left: refused as an edited row is.
      {"the serial number changed, the checksum not", replaced("serial_number: 1F3C", "serial_number: 2A01"), "",
       "checksum fails"},
      {"the family changed, the checksum not", replaced("family: bq40z50", "family: bq20z"), "", "checksum fails"},
      {"the firmware changed, the checksum not", replaced("firmware: 0109", "firmware: 0110"), "", "checksum fails"},
      {"the device name changed, the checksum not", replaced("device_name: PK4S1P-35", "device_name: PK4S1P-36"), "",
       "checksum fails"},
      {"a line added, the checksum not", replaced("firmware: 0109\n", "firmware: 0109\nnote: fine\n"), "",
       "checksum fails"},
      // Files of another pack, whole.
      {"another pack", resummed(replaced("serial_number: 1F3C", "serial_number: 2A01")), "", "--other-pack"},
      {"another family", resummed(replaced("family: bq40z50", "family: bq20z")), "", "family is bq20z"},
      {"another DeviceType", resummed(replaced("device_type: 4500", "device_type: 4550")), "", "DeviceType is 4550"},
      {"another firmware", resummed(replaced("firmware: 0109", "firmware: 0110")), "", "firmware version is 0110"},
      {"not a backup", "hello\n", "", "not a Zellora data-flash backup"},
      {"a sealed pack", good, write_scenario("gauge bq40z50\nseal sealed\n"), "sealed"},
      {"a pack in permanent failure", good, write_scenario(kPack + "sub 0x44 0x0053 00 00 02 00\n"),
       "permanent failure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(path("restore.txt"), c.text);
    const RunResult r = run({"--restore", path("restore.txt"), "--yes"}, c.pack);
    EXPECT_EQ(r.exit_code, 2) << r.out << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(row_writes(r.trace), std::vector<std::string>{});
  }
  EXPECT_EQ(files().size(), 2u);  // no backup taken for a refused restore
  // Another pack's backup goes on with --other-pack, and a warning.
  write(path("other.txt"), resummed(replaced("serial_number: 1F3C", "serial_number: 2A01")));
  const RunResult other = run({"--restore", path("other.txt"), "--yes", "--other-pack"});
  EXPECT_EQ(other.exit_code, 0) << other.out << other.err;
  EXPECT_NE(other.out.find("its calibration and its history move with the image"), std::string::npos);
}

// A file written before the checksum covered the header (its sha256 of the
// 8192 bytes alone) still reads, with a warning that its header is
// unchecked; its rows are checked as before. A file whose line ends a text
// editor made CR LF reads as written.
TEST_F(Backup, OlderFilesReadWithTheirHeaderUnchecked) {
  const std::string file = path("pack.txt");
  ASSERT_EQ(run({"--backup", file}).exit_code, 0);
  Parsed p = parse(read_file(file));
  p.rows[1][0] ^= 0xFF;  // 0x4020: one row to restore
  const char* unchecked = "its header (family, DeviceType, firmware, serial number) is unchecked";
  write(path("old.txt"), old_text_of(p));
  const RunResult old = run({"--restore", path("old.txt"), "--yes"});
  EXPECT_EQ(old.exit_code, 0) << old.out << old.err;
  EXPECT_NE(old.out.find(" Warning: " + path("old.txt") + " is in the older format"), std::string::npos) << old.out;
  EXPECT_NE(old.out.find(unchecked), std::string::npos) << old.out;
  EXPECT_EQ(row_writes(old.trace), std::vector<std::string>{row_write(0x4020, p.rows[1])});
  // Its header still has to fit the pack.
  Parsed other = p;
  for (std::string& h : other.header)
    if (h == "serial_number: 1F3C") h = "serial_number: 2A01";
  write(path("old-other.txt"), old_text_of(other));
  const RunResult refused = run({"--restore", path("old-other.txt"), "--yes"});
  EXPECT_EQ(refused.exit_code, 2) << refused.out;
  EXPECT_NE(refused.err.find("--other-pack"), std::string::npos) << refused.err;
  // A row edited after the older checksum was made.
  std::string edited = old_text_of(p);
  const size_t row = edited.find("\n4040: ") + 7;
  edited[row] = edited[row] == '0' ? '1' : '0';
  write(path("old-edited.txt"), edited);
  const RunResult damaged = run({"--restore", path("old-edited.txt"), "--yes"});
  EXPECT_EQ(damaged.exit_code, 2) << damaged.out;
  EXPECT_NE(damaged.err.find("checksum fails"), std::string::npos) << damaged.err;
  EXPECT_EQ(row_writes(damaged.trace), std::vector<std::string>{});
  // A file of today saved with CR LF line ends: whole, and no warning.
  std::string crlf;
  for (char c : text_of(p)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  write(path("crlf.txt"), crlf);
  const RunResult windows = run({"--restore", path("crlf.txt"), "--yes"});
  EXPECT_EQ(windows.exit_code, 0) << windows.out << windows.err;
  EXPECT_EQ(windows.out.find("Warning"), std::string::npos) << windows.out;
  EXPECT_EQ(row_writes(windows.trace), std::vector<std::string>{row_write(0x4020, p.rows[1])});
}

TEST_F(Backup, RestoreCutByAnUnplugAtEveryRow) {
  const std::string file = path("pack.txt");
  ASSERT_EQ(run({"--backup", file}).exit_code, 0);
  Parsed p = parse(read_file(file));
  for (size_t r : {1, 100, 200}) p.rows[r][5] ^= 0x5A;
  const std::string changed = path("changed.txt");
  const std::string changed_text = text_of(p);
  write(changed, changed_text);
  // The bus transactions of a whole restore, and where the row writes start.
  const RunResult whole = run({"--restore", changed, "--yes"});
  ASSERT_EQ(whole.exit_code, 0) << whole.out;
  std::vector<std::string> transactions;
  std::istringstream in(whole.trace);
  for (std::string line; std::getline(in, line);)
    if (line.find("HidSmbus_WriteRequest") != std::string::npos ||
        line.find("HidSmbus_AddressReadRequest") != std::string::npos)
      transactions.push_back(line);
  size_t first = 0;
  while (first < transactions.size() && transactions[first].find("data=44 22") == std::string::npos) ++first;
  size_t last = transactions.size();
  while (last > first && transactions[last - 1].find("data=44 22") == std::string::npos &&
         transactions[last - 1].find("data=44 02") == std::string::npos && last > first + 1)
    --last;
  ASSERT_LT(first, transactions.size());
  for (fs::path f : files())
    if (f.filename().string().rfind("zellora-", 0) == 0) fs::remove(f);
  std::set<std::string> rows_named;
  for (size_t n = first; n < transactions.size(); ++n) {
    SCOPED_TRACE(n);
    const RunResult r = run({"--restore", changed, "--yes"}, write_scenario(kPack + "unplug-after " + std::to_string(n) + "\n"));
    EXPECT_EQ(r.exit_code, 3) << r.out << r.err;
    const size_t stop = r.out.find(" Stopped at \"");
    ASSERT_NE(stop, std::string::npos) << r.out;
    const std::string step = r.out.substr(stop, r.out.find('\n', stop) - stop);
    EXPECT_NE(step.find("data-flash row "), std::string::npos) << step;
    rows_named.insert(step.substr(step.find("row ") + 4, 4));
    EXPECT_NE(r.out.find("\n The backup of the pack as it was: "), std::string::npos) << r.out;
    EXPECT_EQ(read_file(changed), changed_text);  // the file restored from stays as it was
    // The backup taken before the first write is whole and checks.
    std::vector<fs::path> saved;
    for (const fs::path& f : files())
      if (f.filename().string().rfind("zellora-", 0) == 0) saved.push_back(f);
    ASSERT_EQ(saved.size(), 1u);
    const Parsed before = parse(read_file(saved[0].string()));
    EXPECT_EQ(before.rows.size(), 256u);
    EXPECT_EQ(before.sha256, sha256_hex(before.covered));
    fs::remove(saved[0]);
  }
  EXPECT_EQ(rows_named, (std::set<std::string>{"4020", "4C80", "5900"}));
}

}  // namespace
}  // namespace zl::test
