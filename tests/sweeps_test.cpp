// The four register sweeps (menu items Z, Y, X, B) run end to end: whole
// pages against a gauge that answers only some command codes, the boot-ROM
// mode block, failed writes, and the bus traffic and pauses of a sweep from
// 0x00 read from the trace.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/run.h"

namespace zl {
namespace {

using test::RunResult;

const std::string kPartialPack = ZELLORA_SOURCE_DIR "/tests/scenarios/sweep_partial.scn";
const std::string kBootRomPack = ZELLORA_SOURCE_DIR "/tests/scenarios/bq9000_bootrom.scn";

const std::string D49(49, '-');
const std::string D51(51, '-');


// A read the gauge does not acknowledge times out in the read response.
constexpr char kNack[] = " Get Read Response error: 0x12\n HID_SMBUS_READ_TIMED_OUT\n";

std::string sweep_page(const RunResult& r) { return test::last_screen(r); }

std::string fmt(const char* f, unsigned v) {
  char buf[96];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// Expected styled text, piece by piece: a marker goes wherever the colour
// of the printed text changes, as styled() renders it.
class Page {
 public:
  Page& operator()(char colour, const std::string& text) {
    if (colour != colour_) {
      out_ += std::string("{") + colour + "}";
      colour_ = colour;
    }
    out_ += text;
    return *this;
  }
  // Text printed with no colour change before it.
  Page& same(const std::string& text) {
    out_ += text;
    return *this;
  }
  // The red of the pause that follows every sweep.
  std::string then_red_pause() const { return colour_ == 'R' ? out_ : out_ + "{R}"; }

 private:
  std::string out_;
  char colour_ = 0;
};

enum class Sweep { Word, WriteReadWord, Block, Block23 };

struct Title {
  char colour;
  const char* text;
};

struct SweepText {
  Title title[3];
  std::string separator;
  const char* done;
};

SweepText text_of(Sweep s) {
  switch (s) {
    case Sweep::Word:
      return {{{'W', "     Test "}, {'Y', "READ-WORD "}, {'W', "from 0x00 to 0xFF registr\n"}},
              D49,
              "  Test READ-WORD from 0x%02X to 0xFF registr Done!\n"};
    case Sweep::WriteReadWord:
      return {{{'Y', " READ-WORD "}, {'C', "After RegXX => WR[00] "}, {'W', "0x00 to 0xFF\n"}},
              D49,
              "  Test READ-WORD from 0x%02X to 0xFF registr Done!\n"};
    case Sweep::Block:
      return {{{'W', "     Test "}, {'Y', "READ-BLOCK "}, {'W', "from 0x00 to 0xFF registr\n"}},
              D51,
              "  Test READ-BLOCK from 0x%02X to 0xFF registr Done!\n"};
    case Sweep::Block23:
      return {{{'W', "   Test "}, {'Y', "READ-BLOCK [23] "}, {'W', "from 0x00 to 0xFF registr\n"}},
              D51,
              "  READ-BLOCK[23] from 0x%02X to 0xFF registr Done!\n"};
  }
  return {};
}

// Banner, title, probe line, mode block, prompt; the typed start code is
// not echoed (standard input is not a terminal).
void head(Page& p, Sweep s, const std::string& probe_line, bool normal) {
  const SweepText t = text_of(s);
  p('C', " Force Read = 1\n")('M', D49 + "\n")('G', "                Zellora Register Test\n");
  for (const Title& piece : t.title) p(piece.colour, piece.text);
  p('M', D49 + "\n");
  p(normal ? 'W' : 'Y', probe_line);
  p('W', D49 + "\n");
  p('R', normal ? "          DEVICE starting in " : "           DEVICE starting in ");
  p('Y', normal ? "Normal-mode\n" : "BOOT-mode\n");
  p('W', D49 + "\n");
  p('M', "        Enter First Registr to read in HEX\n\n")('Y', "               Format in HEX : 23\n");
  p('G', "            Enter your value : ")('C', D49 + "\n");
}

void close(Page& p, Sweep s, unsigned start) {
  const SweepText t = text_of(s);
  p('W', t.separator + "\n")('G', fmt(t.done, start))('W', t.separator + "\n\n");
}

// ---- the gauge of tests/scenarios/sweep_partial.scn, codes 0x23 and up ----------------

// Read Word of a code. A block answer read as a word gives its count byte
// and first data byte; after an empty block the bus is idle (FF).
const std::map<int, unsigned> kWords = {{0x2C, 0x3301}, {0x50, 0xFF00}, {0xFF, 0x7701}};
// Block Read of a code. A word answer read as a block gives its low byte
// as the count and its high byte as the one data byte.
const std::map<int, std::vector<unsigned>> kBlocks = {{0x2C, {0x33}}, {0x50, {}}, {0xFF, {0x77}}};
// Read Word 0x00 and Block Read 0x23 after Write Word 0x00 = r.
const std::map<int, unsigned> kSub00 = {{0x24, 0x0102}, {0xFF, 0xC0DE}};
const std::map<int, std::vector<unsigned>> kSub23 = {{0x23, {0x11, 0x22, 0x33}}, {0x51, {}}, {0xFF, {0x5A}}};

void word_line(Page& p, int r, unsigned v) {
  p('C', " Read-WORD From ")('W', fmt("0x%02x = ", r))('Y', fmt("%04X\n\n", v));
}

void block_bytes(Page& p, const std::vector<unsigned>& bytes) {
  p('G', " Block:");
  for (unsigned b : bytes) p('W', fmt(" %02X", b));
}

// What one code of a sweep prints against the partial gauge.
void step(Page& p, Sweep s, int r) {
  switch (s) {
    case Sweep::Word:
      if (auto it = kWords.find(r); it != kWords.end())
        word_line(p, r, it->second);
      else
        p('R', kNack);
      break;
    case Sweep::WriteReadWord:
      if (auto it = kSub00.find(r); it != kSub00.end())
        word_line(p, r, it->second);
      else
        p('R', kNack);
      break;
    case Sweep::Block:
      if (auto it = kBlocks.find(r); it != kBlocks.end()) {
        p('C', " Read-BLOCK from ")('R', fmt("0x%02x : ", r))('C', fmt("%u byte\n", static_cast<unsigned>(it->second.size())));
        block_bytes(p, it->second);
        p.same("\n");
      } else {
        p('R', kNack)('Y', "Not Read").same("\n");
      }
      break;
    case Sweep::Block23:
      if (auto it = kSub23.find(r); it != kSub23.end()) {
        p('C', " Read-BLOCK from ")('Y', fmt("0x%04x : ", r))('C', fmt("%u byte\n", static_cast<unsigned>(it->second.size())));
        block_bytes(p, it->second);
        p.same("\n\n");
      } else {
        p('R', kNack)('C', " Read-BLOCK from ")('W', fmt("0x%04x : ", r))('Y', "Not Read\n\n").same("\n\n");
      }
      break;
  }
}

// The whole screen against the partial gauge. The presence check before it
// reads 0x00, which has no plain answer, so its red lines come first.
std::string partial_page(Sweep s, unsigned start) {
  Page p;
  p('R', kNack);
  head(p, s, " RW 0x0d = 0040\n", true);
  for (int r = static_cast<int>(start); r <= 0xFF; ++r) step(p, s, r);
  close(p, s, start);
  return p.then_red_pause();
}

// ---- whole screens against the partial gauge --------------------------------------------

struct SweepCase {
  const char* name;
  Sweep sweep;
  const char* keys;  // menu key and start code, then item 0
  unsigned start;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

class SweepScreen : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepScreen, Page) {
  const SweepCase& c = GetParam();
  RunResult r = test::run_zellora(kPartialPack, c.keys);
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(sweep_page(r), partial_page(c.sweep, c.start));
}

// Start code 23 sweeps 221 codes, FF exactly one, a typed 5 starts at 0x50.
// The code is typed behind the key on the menu line or on a line of its own.
INSTANTIATE_TEST_SUITE_P(
    Starts, SweepScreen,
    ::testing::Values(SweepCase{"Word23", Sweep::Word, "z23\n0\n", 0x23},
                      SweepCase{"WordFF", Sweep::Word, "Z\nFF\n0\n", 0xFF},
                      SweepCase{"Word5", Sweep::Word, "z5\n0\n", 0x50},
                      SweepCase{"WriteReadWord23", Sweep::WriteReadWord, "y\n23\n0\n", 0x23},
                      SweepCase{"WriteReadWordFF", Sweep::WriteReadWord, "Yff\n0\n", 0xFF},
                      SweepCase{"WriteReadWord5", Sweep::WriteReadWord, "y 5\n0\n", 0x50},
                      SweepCase{"Block23", Sweep::Block, "x23\n0\n", 0x23},
                      SweepCase{"BlockFF", Sweep::Block, "X\nfF\n0\n", 0xFF},
                      SweepCase{"Block5", Sweep::Block, "x\n5\n0\n", 0x50},
                      SweepCase{"Block23Sweep23", Sweep::Block23, "B\n23\n0\n", 0x23},
                      SweepCase{"Block23SweepFF", Sweep::Block23, "bFF\n0\n", 0xFF},
                      SweepCase{"Block23Sweep5", Sweep::Block23, "b5\n0\n", 0x50}),
    [](const ::testing::TestParamInfo<SweepCase>& tc) { return std::string(tc.param.name); });

// ---- single screens written out ------------------------------------------------------------

std::string partial_head(const std::string& title) {
  return "{R}" + std::string(kNack) + "{C} Force Read = 1\n{M}" + D49 + "\n{G}                Zellora Register Test\n" +
         title + "{M}" + D49 + "\n{W} RW 0x0d = 0040\n" + D49 + "\n{R}          DEVICE starting in {Y}Normal-mode\n{W}" +
         D49 + "\n{M}        Enter First Registr to read in HEX\n\n{Y}               Format in HEX : 23\n" +
         "{G}            Enter your value : {C}" + D49 + "\n";
}

TEST(Sweeps, WordSweepOfTheLastCode) {
  RunResult r = test::run_zellora(kPartialPack, "zff\n0\n");
  EXPECT_EQ(sweep_page(r), partial_head("{W}     Test {Y}READ-WORD {W}from 0x00 to 0xFF registr\n") +
                               " Read-WORD From {W}0xff = {Y}7701\n\n"
                               "{W}" + D49 + "\n{G}  Test READ-WORD from 0xFF to 0xFF registr Done!\n{W}" + D49 +
                               "\n\n{R}");
}

// FE has no answer: the four line ends after Not Read; FF answers one byte.
TEST(Sweeps, Block23SweepShowsFourDigitCodes) {
  RunResult r = test::run_zellora(kPartialPack, "bfe\n0\n");
  EXPECT_EQ(sweep_page(r), partial_head("{W}   Test {Y}READ-BLOCK [23] {W}from 0x00 to 0xFF registr\n") +
                               "{R}" + kNack + "{C} Read-BLOCK from {W}0x00fe : {Y}Not Read\n\n\n\n"
                               "{C} Read-BLOCK from {Y}0x00ff : {C}1 byte\n{G} Block:{W} 5A\n\n" + D51 + "\n{G}  READ-BLOCK[23] from 0xFE to 0xFF registr Done!\n{W}" + D51 +
                               "\n\n{R}");
}

// A block of count 0: the count on the first line, " Block:" alone on the second.
TEST(Sweeps, EmptyBlockShowsBlockAlone) {
  std::string x = sweep_page(test::run_zellora(kPartialPack, "x4f\n0\n"));
  EXPECT_NE(x.find("{R}" + std::string(kNack) + "{Y}Not Read\n{C} Read-BLOCK from {R}0x50 : {C}0 byte\n{G} Block:\n{R}"),
            std::string::npos)
      << x;
  std::string b = sweep_page(test::run_zellora(kPartialPack, "b51\n0\n"));
  EXPECT_NE(b.find(" Read-BLOCK from {Y}0x0051 : {C}0 byte\n{G} Block:\n\n{R}"), std::string::npos) << b;
}

// In boot ROM the probe line is yellow, the mode block says so, and the
// sweep still runs.
TEST(Sweeps, BootModeBlockAndTheSweepGoesOn) {
  RunResult r = test::run_zellora(kBootRomPack, "z\nff\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  EXPECT_EQ(sweep_page(r), "{C} Force Read = 1\n{M}" + D49 + "\n{G}                Zellora Register Test\n" +
                               "{W}     Test {Y}READ-WORD {W}from 0x00 to 0xFF registr\n{M}" + D49 +
                               "\n{Y} BootRom = 0302\n{W}" + D49 + "\n{R}           DEVICE starting in {Y}BOOT-mode\n{W}" +
                               D49 + "\n{M}        Enter First Registr to read in HEX\n\n" +
                               "{Y}               Format in HEX : 23\n{G}            Enter your value : {C}" + D49 +
                               "\n{R}" + kNack + "{W}" + D49 +
                               "\n{G}  Test READ-WORD from 0xFF to 0xFF registr Done!\n{W}" + D49 + "\n\n{R}");
}

// A failed write: the block-23 sweep says so and goes on to the next code;
// the write-read-word sweep shows only the write's own red lines. The
// second write of the run fails (the sweeps write nothing else).
TEST(Sweeps, FailedWriteDoesNotStopTheSweep) {
  const std::string pack = test::write_scenario("gauge bq9000\nfail HidSmbus_WriteRequest 0x04 after 1 times 1\n");
  const std::string kWriteFailed = " Write Request error: 0x04\n HID_SMBUS_INVALID_PARAMETER\n";

  std::string b = sweep_page(test::run_zellora(pack, "bfd\n0\n"));
  EXPECT_NE(b.find("{C}" + D49 + "\n Read-BLOCK from {Y}0x00fd : {C}8 byte\n"
                   "{G} Block:{W} 30 38 30 33 12 05 0C 2D\n\n"
                   "{R}" + kWriteFailed + " NOT Write {W}0x00fe : {C}Registr\n\n"
                   " Read-BLOCK from {Y}0x00ff : {C}8 byte\n"),
            std::string::npos)
      << b;

  std::string y = sweep_page(test::run_zellora(pack, "yfd\n0\n"));
  EXPECT_NE(y.find(" Read-WORD From {W}0xfd = {Y}C000\n\n{R}" + kWriteFailed +
                   "{C} Read-WORD From {W}0xff = {Y}C000\n\n{W}" + D49),
            std::string::npos)
      << y;
}

// ---- bus traffic and pauses ------------------------------------------------------------------

// The trace as short tokens: "R<len>:<cmd>" for an address read request,
// "W:<bytes>" for a write request, "S<ms>" for a sleep; other calls left out.
std::string bus_tokens(const std::string& trace) {
  std::istringstream in(trace);
  std::string line;
  std::string out;
  while (std::getline(in, line)) {
    size_t close = line.find("] ");
    if (close == std::string::npos) continue;
    std::string ev = line.substr(close + 2);
    auto field = [&](const std::string& key) {
      size_t a = ev.find(key);
      if (a == std::string::npos) return std::string();
      a += key.size();
      return ev.substr(a, ev.find(" -> ", a) - a);
    };
    if (ev.rfind("HidSmbus_AddressReadRequest", 0) == 0) {
      std::string len = field("len=");
      out += "R" + len.substr(0, len.find(' ')) + ":" + field("cmd=") + " ";
    } else if (ev.rfind("HidSmbus_WriteRequest", 0) == 0) {
      out += "W:" + field("data=") + " ";
    } else if (ev.rfind("Sleep ", 0) == 0) {
      out += "S" + ev.substr(6) + " ";
    }
  }
  return out;
}

// Plain text, so a line can be matched whole.
const std::vector<std::pair<std::string, std::string>> kNoColour = {{"NO_COLOR", "1"}};

// The codes the page shows as answered, from the given line start.
std::map<int, unsigned> answered(const std::string& out, const char* before, const char* after) {
  std::map<int, unsigned> codes;
  for (size_t at = out.find(before); at != std::string::npos; at = out.find(before, at + 1)) {
    unsigned r = 0;
    unsigned v = 0;
    const std::string pattern = std::string(before) + "%x" + after + "%u";
    if (std::sscanf(out.c_str() + at, pattern.c_str(), &r, &v) >= 1) codes[static_cast<int>(r)] = v;
  }
  return codes;
}

// 256 word reads, 00 to FF in order, each followed by the primitive's pause
// when it was answered and by the sweep's own 1 ms in every case; nothing
// else on the bus in between.
TEST(SweepTraffic, WordSweepFromZero) {
  RunResult r = test::run_zellora("bq9000", "z00\n0\n", kNoColour);
  ASSERT_EQ(r.exit_code, 0);
  auto ok = answered(r.out, " Read-WORD From 0x", " = ");
  ASSERT_FALSE(ok.empty());
  std::string expected;
  for (int c = 0; c <= 0xFF; ++c) expected += fmt("R2:%02X ", c) + (ok.count(c) ? "S1 S1 " : "S1 ");
  EXPECT_NE(bus_tokens(r.trace).find(expected), std::string::npos);
}

// 256 writes of 00 r 00 into ManufacturerAccess, each followed by a read of
// 0x00; 1 ms after the write and after the read on top of the primitives'.
TEST(SweepTraffic, WriteReadWordSweepFromZero) {
  RunResult r = test::run_zellora("bq9000", "y00\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  std::string expected;
  for (int c = 0; c <= 0xFF; ++c) expected += fmt("W:00 %02X 00 S1 S1 R2:00 S1 S1 ", c);
  EXPECT_NE(bus_tokens(r.trace).find(expected), std::string::npos);
}

// 256 writes and 256 block reads of 0x23 (count, then count and 8 bytes);
// 10 ms after each block.
TEST(SweepTraffic, Block23SweepFromZero) {
  RunResult r = test::run_zellora("bq9000", "b00\n0\n");
  ASSERT_EQ(r.exit_code, 0);
  std::string expected;
  for (int c = 0; c <= 0xFF; ++c) expected += fmt("W:00 %02X 00 S1 S1 R1:23 S1 R9:23 S3 S10 ", c);
  EXPECT_NE(bus_tokens(r.trace).find(expected), std::string::npos);
}

// 256 block reads, 00 to FF: the count byte, then count and data when it
// answered; 20 ms after each.
TEST(SweepTraffic, BlockSweepFromZero) {
  RunResult r = test::run_zellora("bq9000", "x00\n0\n", kNoColour);
  ASSERT_EQ(r.exit_code, 0);
  auto counts = answered(r.out, " Read-BLOCK from 0x", " : ");
  ASSERT_FALSE(counts.empty());
  std::string expected;
  for (int c = 0; c <= 0xFF; ++c) {
    auto it = counts.find(c);
    expected += fmt("R1:%02X S1 ", c);
    if (it != counts.end()) expected += fmt("R%u:", it->second + 1) + fmt("%02X S3 ", c);
    expected += "S20 ";
  }
  EXPECT_NE(bus_tokens(r.trace).find(expected), std::string::npos);
}

}  // namespace
}  // namespace zl
