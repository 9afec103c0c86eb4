// Scenario text: every directive, every kind of bad line, the built-in
// models and installing the simulator.
#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <memory>
#include <string>

#include "hid/hid_transport.h"
#include "sim/faults.h"
#include "sim/scenario.h"
#include "sim/sim.h"
#include "sim/virtual_cp2112.h"
#include "tests/support/run.h"

namespace zl {
namespace {

// Outcome of one parse. The scenario sits on the heap, so a Parsed is cheap to return by value,
// and pointers from find_sub stay good for as long as the Parsed they came from lives.
struct Parsed {
  std::unique_ptr<Scenario> s = std::make_unique<Scenario>();
  bool ok = false;
  std::string err;
};

// Resets the scenario to its defaults, then parses the text under the made-up name "t.scn". That
// name is why the expected messages below begin with "t.scn:LINE:". The message is copied out of
// the local buffer before it goes out of scope.
Parsed parse(const std::string& text) {
  Parsed p;
  scenario_reset(*p.s);
  char err[256];
  p.ok = parse_scenario_text("t.scn", text.c_str(), *p.s, err, sizeof err);
  p.err = err;
  return p;
}

// Prints an answer's bytes in stored order as two-digit hex with single spaces, so a word of 85
// gives "55 00". A word counts as two bytes whatever its length field says; other kinds go by
// length, so an empty block gives an empty string.
std::string bytes_of(const Answer& a) {
  std::string out;
  char hex[4];
  for (int i = 0; i < (a.kind == AnswerKind::kWord ? 2 : a.length); ++i) {
    snprintf(hex, sizeof hex, i ? " %02X" : "%02X", a.bytes[i]);
    out += hex;
  }
  return out;
}

// Looks an answer up by the pair of command and sub-command, since the same sub-command can stand
// under several commands. Returns a pointer into the scenario, or nullptr when the pair has no
// entry. An entry of kind kNack is still found, which SubNackTakesOneSubAnswerAway relies on.
const SubAnswer* find_sub(const Scenario& s, uint8_t command, uint16_t sub) {
  for (int i = 0; i < s.sub_count; ++i) {
    if (s.subs[i].command == command && s.subs[i].sub == sub) return &s.subs[i];
  }
  return nullptr;
}

// Comment lines, empty lines and lines of blanks must parse without changing anything, so what is
// checked here is the state scenario_reset leaves behind.
TEST(Scenario, DefaultsAreOneBridgeNoGaugeNoFaults) {
  Parsed p = parse("# nothing but a comment\n\n   \n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_FALSE(p.s->has_gauge);
  EXPECT_EQ(p.s->bridge_count, 1);
  EXPECT_EQ(p.s->bridge_parts[0], 0x0C);
  EXPECT_EQ(p.s->fault_count, 0);
  EXPECT_EQ(p.s->sub_count, 0);
  EXPECT_FALSE(p.s->unplug);
  for (const Answer& a : p.s->plain) EXPECT_EQ(a.kind, AnswerKind::kNack);
}

// Codes and values may be decimal or hex, with the x in either case. Negative values are stored in
// two's complement: -200 becomes 65536 - 200 = 65336 = 0xFF38, and -32768 becomes 0x8000. Signed
// and unsigned spellings share the 16 bits, hence the accepted range of -32768 to 65535.
TEST(Scenario, WordValuesLowByteFirst) {
  struct Case {
    const char* line;
    uint8_t code;
    const char* bytes;
  };
  const Case cases[] = {
      {"word 0x0D 85", 0x0D, "55 00"},
      {"word 13 0x1234", 0x0D, "34 12"},
      {"word 0x0A -200", 0x0A, "38 FF"},  // 0xFF38
      {"word 0x0A -32768", 0x0A, "00 80"},
      {"word 0xff 65535", 0xFF, "FF FF"},
      {"word 0 0X0", 0x00, "00 00"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.line);
    ASSERT_TRUE(p.ok) << c.line << ": " << p.err;
    EXPECT_TRUE(p.s->has_gauge);
    EXPECT_EQ(p.s->plain[c.code].kind, AnswerKind::kWord) << c.line;
    EXPECT_EQ(bytes_of(p.s->plain[c.code]), c.bytes) << c.line;
  }
}

// Bytes are bare hex pairs without 0x, in either letter case. A hash starts a comment outside
// quotes and is plain data inside them. The empty string must give a block of length 0, which
// differs from a nack: the gauge answers, with a count of zero.
TEST(Scenario, BlockAsHexBytesOrString) {
  Parsed p = parse(
      "block 0x20 \"SMP\"       # a string\n"
      "block 0x23 0A 0b 0C\n"
      "block 0x22 \"\"\n"
      "block 0x21 \"a # b\"   # the hash inside quotes is data\n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.s->plain[0x20].kind, AnswerKind::kBlock);
  EXPECT_EQ(bytes_of(p.s->plain[0x20]), "53 4D 50");
  EXPECT_EQ(bytes_of(p.s->plain[0x23]), "0A 0B 0C");
  EXPECT_EQ(p.s->plain[0x22].kind, AnswerKind::kBlock);
  EXPECT_EQ(p.s->plain[0x22].length, 0);
  EXPECT_EQ(bytes_of(p.s->plain[0x21]), "61 20 23 20 62");
}

// A block goes out behind a one-byte count, so 255 is the most it can announce. The line is built
// exactly at the limit, then the same line with one more byte has to be refused.
TEST(Scenario, LongestBlockIs255Bytes) {
  std::string line = "block 0x30";
  for (int i = 0; i < 255; ++i) line += " 5A";
  Parsed p = parse(line);
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.s->plain[0x30].length, 255);
  EXPECT_EQ(p.s->plain[0x30].bytes[254], 0x5A);
  Parsed longer = parse(line + " 5A");
  EXPECT_FALSE(longer.ok);
  EXPECT_EQ(longer.err, "t.scn:1: block longer than 255 bytes");
}

// The last line for a code decides both the kind and the bytes. The pairs cover a word replaced by
// a nack, a word by a block, a block by a word, and a word that comes back after a nack.
TEST(Scenario, LaterLinesOverride) {
  Parsed p = parse(
      "word 0x0D 85\n"
      "nack 0x0D\n"
      "word 0x20 7\n"
      "block 0x20 \"X\"\n"
      "block 0x21 \"Y\"\n"
      "word 0x21 9\n"
      "word 0x3C 1\n"
      "nack 0x3C\n"
      "word 0x3C 2\n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.s->plain[0x0D].kind, AnswerKind::kNack);
  EXPECT_EQ(p.s->plain[0x20].kind, AnswerKind::kBlock);
  EXPECT_EQ(p.s->plain[0x21].kind, AnswerKind::kWord);
  EXPECT_EQ(bytes_of(p.s->plain[0x3C]), "02 00");
}

// These three lines describe how something fails to answer, and none of them supplies an answer.
// has_gauge must stay false, so a scenario made of them alone is an empty bus.
TEST(Scenario, NackAloneMakesNoGauge) {
  Parsed p = parse("nack 0x3C\ns0error 0x16\nabsent-for 2\n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_FALSE(p.s->has_gauge);
}

// Sub-command 0x0054 appears under 0x00, 0x23 and 0x44 with different data, which shows that
// entries are kept apart by command. Command 0x00 takes either a word or bytes.
TEST(Scenario, SubAnswersOfEverySelector) {
  Parsed p = parse(
      "sub 0x00 0x0054 word 0x6000\n"
      "sub 0x00 0x0002 01 02 03\n"
      "sub 0x23 0x0054 00 03 00 00\n"
      "sub 0x2F 0x0116 \"QM\"\n"
      "sub 0x44 0x0054 00 03\n"
      "sub 0x78 0x0052 11 22\n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_TRUE(p.s->has_gauge);
  EXPECT_EQ(p.s->sub_count, 6);
  const SubAnswer* w = find_sub(*p.s, 0x00, 0x0054);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->answer.kind, AnswerKind::kWord);
  EXPECT_EQ(bytes_of(w->answer), "00 60");
  const SubAnswer* b = find_sub(*p.s, 0x00, 0x0002);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->answer.kind, AnswerKind::kBlock);
  EXPECT_EQ(bytes_of(b->answer), "01 02 03");
  EXPECT_EQ(bytes_of(find_sub(*p.s, 0x23, 0x0054)->answer), "00 03 00 00");
  EXPECT_EQ(bytes_of(find_sub(*p.s, 0x2F, 0x0116)->answer), "51 4D");
  EXPECT_EQ(bytes_of(find_sub(*p.s, 0x44, 0x0054)->answer), "00 03");  // the echo is added when answering
  EXPECT_EQ(bytes_of(find_sub(*p.s, 0x78, 0x0052)->answer), "11 22");
  // The plain answers stay untouched.
  EXPECT_EQ(p.s->plain[0x00].kind, AnswerKind::kNack);
}

// The first two lines share one entry, the third and fourth add two more, and `nack 0x23` removes
// both entries of 0x23 but leaves the one of 0x2F. The last line then adds 0x0056, which makes two
// entries. A nack therefore acts on the lines before it and does not block later ones.
TEST(Scenario, SubLineReplacesTheSameSubAndNackDropsThem) {
  Parsed p = parse(
      "sub 0x23 0x0054 01\n"
      "sub 0x23 0x0054 02\n"
      "sub 0x23 0x0055 03\n"
      "sub 0x2F 0x0054 04\n"
      "nack 0x23\n"
      "sub 0x23 0x0056 05\n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(find_sub(*p.s, 0x23, 0x0054), nullptr);
  EXPECT_EQ(find_sub(*p.s, 0x23, 0x0055), nullptr);
  ASSERT_NE(find_sub(*p.s, 0x2F, 0x0054), nullptr);
  ASSERT_NE(find_sub(*p.s, 0x23, 0x0056), nullptr);
  EXPECT_EQ(p.s->sub_count, 2);

  // Without a nack in between, the second line must overwrite the entry in place. A second entry
  // for the same pair would use up table space and leave the answer to the search order.
  Parsed again = parse("sub 0x23 0x0054 01\nsub 0x23 0x0054 02\n");
  ASSERT_TRUE(again.ok) << again.err;
  EXPECT_EQ(again.s->sub_count, 1);
  EXPECT_EQ(bytes_of(again.s->subs[0].answer), "02");
}

// Unlike `nack 0x44`, which drops entries, `sub ... nack` keeps the entry and changes its kind to
// kNack. A sub-command that is refused can thus be told from one the scenario does not mention.
TEST(Scenario, SubNackTakesOneSubAnswerAway) {
  Parsed p = parse("gauge bq40z50\nsub 0x44 0x0053 nack\n");
  ASSERT_TRUE(p.ok) << p.err;
  const SubAnswer* pf = find_sub(*p.s, 0x44, 0x0053);
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(pf->answer.kind, AnswerKind::kNack);
  ASSERT_NE(find_sub(*p.s, 0x44, 0x0054), nullptr);  // the others stay
  EXPECT_EQ(find_sub(*p.s, 0x44, 0x0054)->answer.kind, AnswerKind::kBlock);
}

// A `seal` line is part of the scenario: it sets the seal bits of the
// OperationStatus answer (bq20z: SS bit 13 and FAS bit 14, both set when
// sealed, FAS alone when unsealed; the others: SEC1 SEC0, bits 9..8 = 11
// sealed, 10 unsealed, 01 full access), wherever the line stands, and
// leaves every other bit as the answer has it.
TEST(Scenario, SealLineSetsTheOperationStatusSealBits) {
  struct Case {
    std::string text;
    uint8_t command;
    const char* status;  // OperationStatus as parsed, bytes low first
  };
  // Worked through for bq20z: 0x8443 with bits 13 and 14 set is 0xE443, stored as 43 E4; with bit
  // 14 alone it is 0xC443. For the four-byte answers the seal bits lie in the second byte: 01
  // becomes 02 for unsealed, and FF becomes FD for full access, as bit 9 is cleared and bit 8
  // kept. Two rows put the seal line ahead of the answer it changes, so setting the bits at the
  // moment the line is read would not be enough.
  const Case cases[] = {
      {"gauge bq20z\nseal sealed\n", 0x00, "43 E4"},  // the model's 0x8443
      {"gauge bq20z\nseal unsealed\n", 0x00, "43 C4"},
      {"seal full-access\nsub 0x00 0x0054 word 0xE443\n", 0x00, "43 84"},
      {"gauge bq30z55\nseal unsealed\n", 0x23, "07 02 00 00"},  // the model's 07 01 00 00
      {"gauge bq40z50\nseal sealed\n", 0x44, "07 03 00 00"},
      {"seal full-access\ngauge bq40z50\nsub 0x44 0x0054 FF FF FF FF\n", 0x44, "FF FD FF FF"},
      {"gauge bq40z50\n", 0x44, "07 01 00 00"},  // no line: as the model has it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Parsed p = parse(c.text);
    ASSERT_TRUE(p.ok) << p.err;
    const SubAnswer* status = find_sub(*p.s, c.command, 0x0054);
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(bytes_of(status->answer), c.status);
  }
  // Without an OperationStatus answer there is no seal state to set.
  Parsed none = parse("gauge bq9000\nseal sealed\n");
  // The seal line is accepted even so, and it must not invent a status entry that the model lacks.
  ASSERT_TRUE(none.ok) << none.err;
  EXPECT_EQ(find_sub(*none.s, 0x00, 0x0054), nullptr);
}

// Gives the command whose write chooses the sub-command for a read. 0x00, 0x23 and 0x2F share the
// selector 0x00, so one write there steers all three; 0x44 is its own selector, and 0x78 follows
// writes to 0x77. The result is -1 for a command without a selector, because 0 is a real one. 0x77
// itself gives -1: it selects but has no sub answers of its own.
TEST(Scenario, SubSelectors) {
  EXPECT_EQ(sub_selector(0x00), 0x00);
  EXPECT_EQ(sub_selector(0x23), 0x00);
  EXPECT_EQ(sub_selector(0x2F), 0x00);
  EXPECT_EQ(sub_selector(0x44), 0x44);
  EXPECT_EQ(sub_selector(0x78), 0x77);
  EXPECT_EQ(sub_selector(0x77), -1);
  EXPECT_EQ(sub_selector(0x0D), -1);
}

TEST(Scenario, BridgeLines) {
  Parsed absent = parse("bridge absent\n");
  ASSERT_TRUE(absent.ok) << absent.err;
  EXPECT_EQ(absent.s->bridge_count, 0);

  // The later line replaces the earlier one, so three bridges come back after "absent". The part
  // numbers mix bases: 12 and 0x0C are the same part, and the order of the list is the order of
  // the devices.
  Parsed parts = parse("bridge absent\nbridge parts 0x0D 12 0x0C\n");
  ASSERT_TRUE(parts.ok) << parts.err;
  ASSERT_EQ(parts.s->bridge_count, 3);
  EXPECT_EQ(parts.s->bridge_parts[0], 0x0D);
  EXPECT_EQ(parts.s->bridge_parts[1], 0x0C);
  EXPECT_EQ(parts.s->bridge_parts[2], 0x0C);
}

TEST(Scenario, CountsAndS0Error) {
  // Counts accept hex, so 0x28 is 40. The two s0error lines name the same command, 0x16 and 22,
  // and marking it twice is no error.
  Parsed p = parse("absent-for 3\nunplug-after 0x28\ns0error 0x16\ns0error 22\n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(p.s->absent_for, 3u);
  EXPECT_TRUE(p.s->unplug);
  EXPECT_EQ(p.s->unplug_after, 40u);
  EXPECT_TRUE(p.s->s0error[0x16]);
  EXPECT_FALSE(p.s->s0error[0x17]);

  // Zero is a real count here, so the wish to unplug is held in its own flag and not read from
  // unplug_after being nonzero.
  Parsed zero = parse("unplug-after 0\n");
  ASSERT_TRUE(zero.ok) << zero.err;
  EXPECT_TRUE(zero.s->unplug);
  EXPECT_EQ(zero.s->unplug_after, 0u);
}

TEST(Scenario, FailRules) {
  Parsed p = parse(
      "fail HidSmbus_WriteRequest 0x04\n"
      "fail HidSmbus_GetReadResponse 0x12 after 3\n"
      "fail HidSmbus_Open 1 times 2\n"
      "fail HidSmbus_AddressReadRequest 5 times 1 after 7\n"
      "fail HidSmbus_AddressReadRequest 0x14 after 20\n");
  ASSERT_TRUE(p.ok) << p.err;
  ASSERT_EQ(p.s->fault_count, 5);
  // The fields stand as call, status, after, times. The fourth text line gives "times 1 after 7"
  // and must still land as 7 then 1, since the options may come in either order; an option left
  // out is stored as 0. Rules stay in the order of the lines, and two rules for the same call are
  // kept side by side.
  const FaultRule expected[] = {
      {kWriteRequest, 0x04, 0, 0},
      {kGetReadResponse, 0x12, 3, 0},
      {kOpen, 1, 0, 2},
      {kAddressReadRequest, 5, 7, 1},
      {kAddressReadRequest, 0x14, 20, 0},
  };
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(p.s->faults[i].call, expected[i].call) << i;
    EXPECT_EQ(p.s->faults[i].status, expected[i].status) << i;
    EXPECT_EQ(p.s->faults[i].after, expected[i].after) << i;
    EXPECT_EQ(p.s->faults[i].times, expected[i].times) << i;
  }
}

// The gauge line loads the model's whole set of answers, and the lines after it change single
// codes: 12 is stored as 0C 00, while the block at 0x20 is left as loaded.
TEST(Scenario, GaugeLineStartsFromTheModel) {
  Parsed p = parse("gauge bq40z50\nword 0x0D 12\n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_TRUE(p.s->has_gauge);
  EXPECT_EQ(bytes_of(p.s->plain[0x0D]), "0C 00");        // overridden
  EXPECT_EQ(p.s->plain[0x20].kind, AnswerKind::kBlock);  // from the model
}

// The carriage return has to be dropped with the line end. Left in place, it would make "85\r" a
// bad number and would count as text right after the closing quote in the block line.
TEST(Scenario, CrLfLineEndingsAndTabs) {
  Parsed p = parse("word\t0x0D\t85\r\nblock 0x20 \"AB\"\r\n# note\r\n");
  ASSERT_TRUE(p.ok) << p.err;
  EXPECT_EQ(bytes_of(p.s->plain[0x0D]), "55 00");
  EXPECT_EQ(bytes_of(p.s->plain[0x20]), "41 42");
}

TEST(Scenario, BadLinesNameFileLineAndProblem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Some neighbouring rows separate similar faults. "1FF" is readable hex but too large, so it is
  // out of range, whereas "A" and "0x0A" are not two hex digits. The twenty-digit value is too big
  // for 64 bits and must be reported as out of range, not wrapped into something acceptable.
  const Case cases[] = {
      {"wrd 1 2", "t.scn:1: unknown directive 'wrd'"},
      {"\n# c\nword 0x0D zz", "t.scn:3: bad number 'zz'"},
      {"word 0x0D 0x", "t.scn:1: bad number '0x'"},
      {"word 0x0D 12a", "t.scn:1: bad number '12a'"},
      {"word 0x0D --1", "t.scn:1: bad number '--1'"},
      {"word 0x100 1", "t.scn:1: command code out of range (0..255): 0x100"},
      {"word -1 1", "t.scn:1: command code out of range (0..255): -1"},
      {"word 1 65536", "t.scn:1: word value out of range (-32768..65535): 65536"},
      {"word 1 -32769", "t.scn:1: word value out of range (-32768..65535): -32769"},
      {"word 1 99999999999999999999", "t.scn:1: word value out of range (-32768..65535): 99999999999999999999"},
      {"word 0x0D", "t.scn:1: missing argument: word CODE VALUE"},
      {"word 1 2 3", "t.scn:1: too many arguments: word CODE VALUE"},
      {"word \"1\" 2", "t.scn:1: command code expected, found a string"},
      {"block 0x23 1FF", "t.scn:1: byte out of range: 1FF"},
      {"block 0x23 0A G0", "t.scn:1: bad byte 'G0' (two hex digits expected)"},
      {"block 0x23 A", "t.scn:1: bad byte 'A' (two hex digits expected)"},
      {"block 0x23 0x0A", "t.scn:1: bad byte '0x0A' (two hex digits expected)"},
      {"block 0x20 \"SMP", "t.scn:1: unterminated string"},
      {"block 0x20 \"SMP\"x", "t.scn:1: text right after the closing quote"},
      {"block 0x20 \"a\" \"b\"", "t.scn:1: text after the string"},
      {"block 0x20 0A \"b\"", "t.scn:1: a string cannot follow hex bytes"},
      {"block 0x20", "t.scn:1: missing argument: block CODE BYTES or block CODE \"TEXT\""},
      {"nack", "t.scn:1: missing argument: nack CODE"},
      {"gauge bq99", "t.scn:1: unknown model 'bq99' (built-in: bq20z, bq30z55, bq40z50, bq40z50-cycle, bq9000)"},
      {"gauge", "t.scn:1: missing argument: gauge MODEL"},
      {"sub 0x09 1 word 2",
       "t.scn:1: sub: command 0x09 has no sub-command selector (0x00, 0x23, 0x2F, 0x44, 0x78)"},
      {"sub 0x44 0x54 word 1", "t.scn:1: sub 0x44 answers a block (bytes after the echo), not a word"},
      {"sub 0x00 0x10000 word 1", "t.scn:1: sub-command out of range (0..65535): 0x10000"},
      {"sub 0x00 0x54 word",
       "t.scn:1: missing argument: "
       "sub CODE SUBCOMMAND word VALUE, sub CODE SUBCOMMAND BYTES, or sub CODE SUBCOMMAND nack"},
      {"sub 0x00 0x54",
       "t.scn:1: missing argument: "
       "sub CODE SUBCOMMAND word VALUE, sub CODE SUBCOMMAND BYTES, or sub CODE SUBCOMMAND nack"},
      {"sub 0x44 0x54 nack 01",
       "t.scn:1: too many arguments: "
       "sub CODE SUBCOMMAND word VALUE, sub CODE SUBCOMMAND BYTES, or sub CODE SUBCOMMAND nack"},
      {"bridge", "t.scn:1: missing argument: bridge absent, or bridge parts PART..."},
      {"bridge sideways", "t.scn:1: unknown bridge form 'sideways' (bridge absent, or bridge parts PART...)"},
      {"bridge parts", "t.scn:1: missing argument: bridge absent, or bridge parts PART..."},
      {"bridge absent 1", "t.scn:1: too many arguments: bridge absent, or bridge parts PART..."},
      {"bridge parts 1 2 3 4 5 6 7 8 9", "t.scn:1: too many bridges (at most 8)"},
      {"bridge parts 0x10C", "t.scn:1: part number out of range (0..255): 0x10C"},
      {"absent-for -1", "t.scn:1: attempt count out of range (0..4294967295): -1"},
      {"unplug-after", "t.scn:1: missing argument: unplug-after N"},
      {"unplug-after 0x100000000", "t.scn:1: transaction count out of range (0..4294967295): 0x100000000"},
      {"s0error 256", "t.scn:1: command code out of range (0..255): 256"},
      {"fail HidSmbus_Nope 4", "t.scn:1: unknown bridge call 'HidSmbus_Nope'"},
      {"fail HidSmbus_Open 0x100", "t.scn:1: status out of range (1..255): 0x100"},
      {"fail HidSmbus_Open 0", "t.scn:1: status out of range (1..255): 0"},
      {"fail HidSmbus_Open", "t.scn:1: missing argument: fail NAME STATUS [after N] [times M]"},
      {"fail HidSmbus_Open 4 after", "t.scn:1: missing argument: fail NAME STATUS [after N] [times M]"},
      {"fail HidSmbus_Open 4 later 2", "t.scn:1: unknown fail option 'later' (fail NAME STATUS [after N] [times M])"},
      {"fail HidSmbus_Open 4 after 1 after 2", "t.scn:1: 'after' given twice"},
      {"fail HidSmbus_Open 4 times x", "t.scn:1: bad number 'x'"},
      {"\"word\" 1 2", "t.scn:1: a line cannot start with a string"},
  };
  for (const Case& c : cases) {
    Parsed p = parse(c.text);
    EXPECT_FALSE(p.ok) << c.text;
    EXPECT_EQ(p.err, c.message) << c.text;
  }
}

// A 0x44 answer begins with the two sub-command bytes, and the one-byte count covers them as well.
// That leaves 255 - 2 = 253 bytes for the scenario to supply.
TEST(Scenario, SubOf0x44LeavesRoomForTheEcho) {
  std::string line = "sub 0x44 0x0054";
  for (int i = 0; i < 253; ++i) line += " 01";
  Parsed p = parse(line);
  ASSERT_TRUE(p.ok) << p.err;
  Parsed longer = parse(line + " 01");
  EXPECT_FALSE(longer.ok);
  EXPECT_EQ(longer.err, "t.scn:1: block longer than 253 bytes");
}

TEST(Scenario, TablesAreBounded) {
  std::string subs;
  for (int i = 0; i <= kMaxSubAnswers; ++i) subs += "sub 0x23 " + std::to_string(i) + " 01\n";
  Parsed p = parse(subs);
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err, "t.scn:257: too many sub answers (at most 256)");

  std::string fails;
  for (int i = 0; i <= kMaxFaultRules; ++i) fails += "fail HidSmbus_Open 1 after " + std::to_string(i) + "\n";
  Parsed f = parse(fails);
  EXPECT_FALSE(f.ok);
  EXPECT_EQ(f.err, "t.scn:33: too many fail lines (at most 32)");

  // With 300 bytes on one line more than one limit may be hit, so the check is just that the line
  // is refused under its own number, whichever limit speaks first.
  std::string many = "block 0x20";
  for (int i = 0; i < 300; ++i) many += " 00";
  Parsed m = parse(many);
  EXPECT_FALSE(m.ok);
  EXPECT_EQ(m.err.rfind("t.scn:1: ", 0), 0u) << m.err;
}

// A scenario file in the test's temporary directory.
class ScenarioFile : public ::testing::Test {
 protected:
  // GoogleTest runs this after a failed ASSERT too, so the file does not outlive the test. One
  // path is remembered, so a test should call write once.
  void TearDown() override {
    if (!path_.empty()) std::remove(path_.c_str());
  }
  std::string write(const std::string& text) {
    path_ = zl::test::write_scenario(text);
    return path_;
  }
  std::string path_;
};

TEST_F(ScenarioFile, ErrorsNameThePathAndLine) {
  std::string path = write("gauge bq20z\nword 0x0D 85\nblok 0x20 \"x\"\n");
  // No scenario_reset is needed before a file is parsed: parse_scenario_file starts from the
  // defaults itself, as StartsFromDefaults checks.
  auto s = std::make_unique<Scenario>();
  char err[256];
  EXPECT_FALSE(parse_scenario_file(path.c_str(), *s, err, sizeof err));
  EXPECT_EQ(std::string(err), path + ":3: unknown directive 'blok'");
}

TEST_F(ScenarioFile, MissingFile) {
  auto s = std::make_unique<Scenario>();
  char err[256];
  // A file that cannot be opened has no line to blame, so the message carries the path and the
  // system's error text without a line number.
  EXPECT_FALSE(parse_scenario_file("/nonexistent/x.scn", *s, err, sizeof err));
  EXPECT_EQ(std::string(err), "/nonexistent/x.scn: cannot open: No such file or directory");
}

TEST_F(ScenarioFile, StartsFromDefaults) {
  std::string path = write("word 0x0D 85\n");
  auto s = std::make_unique<Scenario>();
  scenario_reset(*s);
  // Leaves marks that a reset must wipe: no bridge, and a word at 0x20 that the file does not
  // mention. If the parser kept either, one scenario would leak into the next when an object is
  // reused, as AllParse does.
  s->bridge_count = 0;
  s->plain[0x20].kind = AnswerKind::kWord;
  char err[256];
  ASSERT_TRUE(parse_scenario_file(path.c_str(), *s, err, sizeof err)) << err;
  EXPECT_EQ(s->bridge_count, 1);
  EXPECT_EQ(s->plain[0x20].kind, AnswerKind::kNack);
  EXPECT_EQ(bytes_of(s->plain[0x0D]), "55 00");
}

TEST_F(ScenarioFile, NulByteIsRefused) {
  // The length 19 is given because a string built from the literal alone would end at the NUL: 9
  // bytes for the first line and 10 for the second, NUL included. Adjust it if the text changes.
  std::string path = write(std::string("word 1 2\nword 3\0 4\n", 19));
  auto s = std::make_unique<Scenario>();
  char err[256];
  EXPECT_FALSE(parse_scenario_file(path.c_str(), *s, err, sizeof err));
  EXPECT_EQ(std::string(err), path + ":2: NUL byte in the file");
}

TEST_F(ScenarioFile, ErrorMessagesAreCutToTheBuffer) {
  std::string path = write("nonsense\n");
  auto s = std::make_unique<Scenario>();
  char err[8];
  EXPECT_FALSE(parse_scenario_file(path.c_str(), *s, err, sizeof err));
  // A buffer of 8 takes 7 characters and the terminator. The message begins with the path, so its
  // first 7 characters are what remains.
  EXPECT_EQ(std::string(err), path.substr(0, 7));
}

// Every scenario kept with the tests parses, so a fixture cannot rot.
TEST(ScenarioFixtures, AllParse) {
  std::string dir = std::string(ZELLORA_SOURCE_DIR) + "/tests/scenarios";
  DIR* d = opendir(dir.c_str());
  ASSERT_NE(d, nullptr) << dir;
  int files = 0;
  auto s = std::make_unique<Scenario>();
  while (dirent* e = readdir(d)) {
    std::string name = e->d_name;
    // The length test must come first. For a short name such as "." the subtraction would wrap
    // around to a huge position, and compare would throw. It also skips the directory's own
    // entries.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".scn") != 0) continue;
    ++files;
    char err[256];
    // EXPECT rather than ASSERT, so that one run reports every broken fixture and still reaches
    // closedir.
    EXPECT_TRUE(parse_scenario_file((dir + "/" + name).c_str(), *s, err, sizeof err)) << err;
  }
  closedir(d);
  // Without this, a directory with no scenario files would pass with nothing tested.
  EXPECT_GT(files, 0);
}

// Ties values in the fixture to what they parse to, so an edit of that file has to be matched
// here. Checks of the model's own word at 0x09 and of the overridden 0x0A show both layers at
// work.
TEST(ScenarioFixtures, EveryDirectiveExample) {
  std::string path = std::string(ZELLORA_SOURCE_DIR) + "/tests/scenarios/sim_every_directive.scn";
  auto s = std::make_unique<Scenario>();
  char err[256];
  ASSERT_TRUE(parse_scenario_file(path.c_str(), *s, err, sizeof err)) << err;
  EXPECT_TRUE(s->has_gauge);
  EXPECT_EQ(bytes_of(s->plain[0x0A]), "38 FF");
  EXPECT_EQ(s->plain[0x22].kind, AnswerKind::kBlock);
  EXPECT_EQ(s->plain[0x22].length, 0);
  EXPECT_EQ(s->plain[0x3C].kind, AnswerKind::kNack);
  EXPECT_EQ(s->plain[0x09].kind, AnswerKind::kWord);  // from the model
  EXPECT_NE(find_sub(*s, 0x44, 0x0054), nullptr);
  EXPECT_EQ(s->bridge_count, 2);
  EXPECT_EQ(s->absent_for, 3u);
  EXPECT_EQ(s->unplug_after, 400u);
  EXPECT_TRUE(s->s0error[0x16]);
  ASSERT_EQ(s->fault_count, 1);
  EXPECT_EQ(s->faults[0].after, 2u);
  EXPECT_EQ(s->faults[0].times, 1u);
}

// ---- built-in models ----

uint16_t word_of(const Scenario& s, uint8_t code) {
  // Joins the two stored bytes, low one first: 55 00 gives 85. The kind is not looked at, so
  // callers should know that the code holds a word.
  return static_cast<uint16_t>(s.plain[code].bytes[0] | s.plain[code].bytes[1] << 8);
}

TEST(Models, EachIsAPlausiblePack) {
  const char* names[] = {"bq20z", "bq30z55", "bq40z50", "bq9000"};
  const uint8_t words[] = {0x00, 0x03, 0x08, 0x09, 0x0A, 0x0C, 0x0D, 0x0E, 0x0F, 0x10, 0x14, 0x15,
                           0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x3C, 0x3D, 0x3E, 0x3F};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const char* text = model_text(name);
    ASSERT_NE(text, nullptr);
    Parsed p = parse(text);
    ASSERT_TRUE(p.ok) << p.err;
    const Scenario& s = *p.s;
    EXPECT_TRUE(s.has_gauge);
    // Comes before the value checks because word_of would read the bytes of any kind of answer
    // without complaint.
    for (uint8_t code : words) EXPECT_EQ(s.plain[code].kind, AnswerKind::kWord) << std::hex << int(code);
    for (uint8_t code : {uint8_t{0x20}, uint8_t{0x21}, uint8_t{0x22}}) {
      EXPECT_EQ(s.plain[code].kind, AnswerKind::kBlock);
      EXPECT_GT(s.plain[code].length, 0);
    }
    EXPECT_LE(word_of(s, 0x0D), 100);                     // RSOC
    EXPECT_LE(word_of(s, 0x0F), word_of(s, 0x10));        // remaining <= full charge
    EXPECT_LE(word_of(s, 0x10), word_of(s, 0x18));        // full charge <= design
    // Temperatures are in tenths of a kelvin: 2731 is 273.1 K, or 0 C, and 50 C adds 500 to give
    // 3231.
    EXPECT_GT(word_of(s, 0x08), 2731);                    // above 0 C
    EXPECT_LT(word_of(s, 0x08), 3231);                    // below 50 C
    EXPECT_EQ(word_of(s, 0x03) & 0x8000, 0);              // capacities in mAh
    // The cells run backwards, with cell 1 at 0x3F and cell 4 at 0x3C. Their sum may differ from
    // the pack voltage by less than 60 mV. The sum is an int, so four cells near 4200 mV add up
    // without wrapping.
    int cells = word_of(s, 0x3F) + word_of(s, 0x3E) + word_of(s, 0x3D) + word_of(s, 0x3C);
    int volts = word_of(s, 0x09);
    EXPECT_LT(cells > volts ? cells - volts : volts - cells, 60) << cells << " vs " << volts;
    // The date is packed as years since 1980 in bits 15..9, month in 8..5 and day in 4..0. For
    // example 0x4A6F is 19055: shifted right by 9 it gives 37, so 2017; the month bits give 3 and
    // the day bits 15.
    int year = (word_of(s, 0x1B) >> 9) + 1980;
    int month = (word_of(s, 0x1B) >> 5) & 0x0F;
    int day = word_of(s, 0x1B) & 0x1F;
    EXPECT_GE(year, 2005);
    EXPECT_LE(year, 2025);
    EXPECT_GE(month, 1);
    EXPECT_LE(month, 12);
    EXPECT_GE(day, 1);
    EXPECT_LE(day, 31);
  }
}

TEST(Models, CellCountsAndCurrentSigns) {
  struct Case {
    const char* name;
    int cells;
  };
  for (const Case& c : {Case{"bq20z", 3}, Case{"bq30z55", 3}, Case{"bq40z50", 4}, Case{"bq9000", 4}}) {
    Parsed p = parse(model_text(c.name));
    ASSERT_TRUE(p.ok) << p.err;
    int present = 0;
    // Each comparison adds 1 or 0, so this counts the cells reading above 2500 mV. In the
    // three-cell models one of the four words has to lie at or below that.
    for (uint8_t code : {uint8_t{0x3C}, uint8_t{0x3D}, uint8_t{0x3E}, uint8_t{0x3F}}) present += word_of(*p.s, code) > 2500;
    EXPECT_EQ(present, c.cells) << c.name;
    EXPECT_NE(word_of(*p.s, 0x3F), 0) << c.name;  // cell 1 always there
  }
  // Discharging packs carry negative current in two's complement.
  Parsed p = parse(model_text("bq20z"));
  // The cast brings the sign back: -1250 is stored as 0xFB1E, which word_of returns as 64286.
  EXPECT_EQ(static_cast<int16_t>(word_of(*p.s, 0x0A)), -1250);
}

TEST(Models, NamesInAnyCaseAndUnknownNames) {
  // Both sides are const char pointers, so this compares addresses: either spelling must return
  // the very same text, not a copy of it. The names below that are one character short or long
  // show that a partial match is not accepted.
  EXPECT_EQ(model_text("BQ40Z50"), model_text("bq40z50"));
  EXPECT_EQ(model_text("Bq9000"), model_text("bq9000"));
  EXPECT_EQ(model_text("bq40z"), nullptr);
  EXPECT_EQ(model_text("bq40z500"), nullptr);
  EXPECT_EQ(model_text(""), nullptr);
  EXPECT_EQ(model_text(nullptr), nullptr);
}

// ---- installing ----

TEST(SimInstall, ModelInstallsTheVirtualBridgeAndClearsFaults) {
  // Stands for a rule left over from earlier use. The rules are shared by the whole process, so
  // installing a simulator has to clear them, which the faults_check below confirms.
  faults_add(kOpen, 1, 0, 0);
  char err[256];
  // Static because the process-wide transport points into this object. A failed ASSERT leaves the
  // test before the transport is reset, and a local object would then be gone while still
  // installed.
  static Simulator sim;
  ASSERT_TRUE(sim_install(sim, "bq30z55", err, sizeof err)) << err;
  EXPECT_EQ(hid_transport(), &sim.transport);
  EXPECT_EQ(faults_check(kOpen), 0);
  HidDeviceInfo info[2];
  EXPECT_EQ(hid_transport()->enumerate(hid_transport()->self, 0x10C4, 0xEA90, info, 2), 1);
  // Takes the simulator out again, so that tests run later in the same process do not talk to it.
  hid_set_transport(nullptr);
}

TEST_F(ScenarioFile, InstallSetsTheFaultRules) {
  std::string path = write("gauge bq9000\nfail HidSmbus_WriteRequest 0x04 after 1 times 1\n");
  char err[256];
  static Simulator sim;
  ASSERT_TRUE(sim_install(sim, path.c_str(), err, sizeof err)) << err;
  // Each check counts as one call and moves the rule along. With "after 1 times 1" the first call
  // passes, the second fails with 0x04, and the third passes because the rule is used up.
  EXPECT_EQ(faults_check(kWriteRequest), 0);
  EXPECT_EQ(faults_check(kWriteRequest), 0x04);
  EXPECT_EQ(faults_check(kWriteRequest), 0);
  faults_clear();
  hid_set_transport(nullptr);
}

TEST_F(ScenarioFile, BadScenarioInstallsNothing) {
  hid_set_transport(nullptr);
  const HidTransport* before = hid_transport();
  // The first line is valid and the second is not, so a parse that gets partway must still leave
  // the installed transport as it was.
  std::string path = write("gauge bq9000\nword 0x0D\n");
  char err[256];
  static Simulator sim;
  EXPECT_FALSE(sim_install(sim, path.c_str(), err, sizeof err));
  EXPECT_EQ(std::string(err), path + ":2: missing argument: word CODE VALUE");
  EXPECT_EQ(hid_transport(), before);
}

TEST(SimInstall, UnknownNameListsTheModels) {
  char err[256];
  static Simulator sim;
  // A name that matches no model is tried as a file path, which is why the message joins the open
  // error with the list of models. A new model changes this text and the "unknown model" row in
  // BadLinesNameFileLineAndProblem.
  EXPECT_FALSE(sim_install(sim, "bq40z", err, sizeof err));
  EXPECT_EQ(std::string(err),
            "bq40z: cannot open: No such file or directory (built-in models: bq20z, bq30z55, bq40z50, bq40z50-cycle, bq9000)");
  EXPECT_FALSE(sim_install(sim, "", err, sizeof err));
}

}  // namespace
}  // namespace zl
