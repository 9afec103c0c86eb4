// --identify: the family told on every built-in pack and on packs that
// answer one way only, or not at all; the exit codes; nothing written to
// the gauge but the two sub-commands; and the order in which the answers
// count, on the findings alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>

#include <string>
#include <vector>

#include "reports/identify.h"
#include "sim/scenario.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

// One line of the findings: the label padded to 29 characters.
std::string line(std::string label, const std::string& text) {
  // Padding to 29 columns lines the values up. resize() would also cut a longer label, so a new
  // label must stay below 29 characters to appear whole.
  label.resize(29, ' ');
  return " " + label + text + "\n";
}

// Distinct from an empty answer: a name block read as "" leaves its line blank after the label, as
// the maker does in the m37512 case below.
const std::string kNoAnswer = "no answer";

// The cases fill this by position and each member is a string, so two values swapped in a case
// still compile. Keep the order in step with the initialisers: charge, the three DeviceType
// routes, the three names, then the verdict and its report.
struct Findings {
  std::string charge, word, data, block, maker, device, chemistry, family, report;
};

// Builds the whole expected output, not a part of it. The tests compare it for equality, so an
// extra, missing or reordered line fails them.
std::string page(const std::string& bridge, const Findings& f) {
  return line("Bridge:", bridge) + line("RelativeStateOfCharge:", f.charge) +
         line("DeviceType, word 0x00:", f.word) + line("DeviceType, block 0x23:", f.data) +
         line("DeviceType, block 0x44:", f.block) + line("ManufacturerName:", f.maker) +
         line("DeviceName:", f.device) + line("DeviceChemistry:", f.chemistry) + line("Family:", f.family) +
         line("Report:", f.report);
}

// These endings start with ", " because they are joined straight onto the family text, as in
// "bq20zXXX (bq20z45)" + kByWord.
const std::string kByWord = ", told by the DeviceType read as a word from 0x00";
const std::string kByData = ", told by the DeviceType read as ManufacturerData (0x23)";
const std::string kByBlock = ", told by the DeviceType read through ManufacturerBlockAccess (0x44)";
const std::string kByName = ", told by the DeviceName";
const std::string kItem1 = "menu item 1, READ bq20zXXX Info (zellora --run 1)";
const std::string kItem2 = "menu item 2, READ bq30zXXX Info (zellora --run 2)";
const std::string kItem3 = "menu item 3, READ bq40zXXX Info (zellora --run 3)";
const std::string kItem4 = "menu item 4, READ bq9000/8050/8055/8030/m37512... and other Info (zellora --run 4)";
const std::string kCannotTell = "cannot tell: no DeviceType of a known family, and no family in the DeviceName";

// The simulator is named in the output just as it was given to the run: a built-in model's name,
// or the path of a scenario file.
std::string bridge_of(const std::string& sim) { return "virtual-cp2112:0, serial SIM0001, simulated: " + sim; }

// The built-in packs, as their scenario text describes them.
TEST(Identify, EveryBuiltInPackIsToldWithItsReport) {
  struct Case {
    const char* model;
    Findings f;
  };
  // DeviceType is read low byte first, the firmware version high byte first. The bq9000 block
  // "0803" is the bytes 30 38 30 33: its first two give 3830 Hex, its last two 3033 Hex. No family
  // is known for 3830 on that route, so the word 8030 tells it.
  const Case cases[] = {
      {"bq20z",
       {"76 %", "0450 Hex, firmware 0107 Hex", kNoAnswer, kNoAnswer, "SMP", "PK3S2P-44", "LION",
        "bq20zXXX (bq20z45)" + kByWord, kItem1}},
      // Its ManufacturerAccess word stays 0x0000 whatever is written to it.
      {"bq30z55",
       {"58 %", "0000 Hex, firmware 0000 Hex", "0550 Hex, firmware 0201 Hex", kNoAnswer, "SANYO", "PK3S2P-52", "LION",
        "bq30zXXX (bq30z55)" + kByData, kItem2}},
      {"bq40z50",
       {"93 %", "0000 Hex, firmware 0000 Hex", kNoAnswer, "4500 Hex, firmware 0109 Hex", "LGC", "PK4S1P-35", "LION",
        "bq40zXXX (bq40z50)" + kByBlock, kItem3}},
      // Its ManufacturerData block answers whatever was written: "0803"...
      {"bq9000",
       {"41 %", "8030 Hex, firmware 0121 Hex", "3830 Hex, firmware 3033 Hex", kNoAnswer, "SONY", "PK4S2P-48", "LION",
        "bq9000/8050/8055/8030/m37512 (bq8030)" + kByWord, kItem4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    const RunResult r = run_command({"--identify"}, c.model, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, page(bridge_of(c.model), c.f));
  }
}

// Each scenario answers 0x0D, the charge, because that read decides whether a gauge is present at
// all; without it the run would end with code 3 before any route is tried.
TEST(Identify, PacksThatAnswerOneWayOnly) {
  struct Case {
    const char* label;
    const char* scenario;
    // 0 when a family was told, 4 when a gauge answers but its family cannot be told. In both
    // cases the full page goes to standard output and the error output stays empty.
    int exit_code;
    Findings f;
  };
  const Case cases[] = {
      {"DeviceType as a word only", "word 0x0D 50\nsub 0x00 0x0001 word 0x0750\n", 0,
       {"50 %", "0750 Hex, firmware: no answer", kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer,
        "bq20zXXX (bq20z75)" + kByWord, kItem1}},
      {"DeviceType as ManufacturerData only", "word 0x0D 50\nsub 0x23 0x0001 50 05\n", 0,
       {"50 %", kNoAnswer, "0550 Hex, firmware: no answer", kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer,
        "bq30zXXX (bq30z55)" + kByData, kItem2}},
      {"DeviceType through ManufacturerBlockAccess only",
       "word 0x0D 50\nsub 0x44 0x0001 00 45\nsub 0x44 0x0002 45 00 02 03\n", 0,
       {"50 %", kNoAnswer, kNoAnswer, "4500 Hex, firmware 0203 Hex", kNoAnswer, kNoAnswer, kNoAnswer,
        "bq40zXXX (bq40z50)" + kByBlock, kItem3}},
      {"an echoed DeviceType of no known part", "word 0x0D 50\nsub 0x44 0x0001 80 9D\n", 0,
       {"50 %", kNoAnswer, kNoAnswer, "9D80 Hex, firmware: no answer", kNoAnswer, kNoAnswer, kNoAnswer,
        "bq40zXXX" + kByBlock, kItem3}},
      {"the DeviceName only", "word 0x0D 50\nblock 0x21 \"BQ20Z45 EVM\"\n", 0,
       {"50 %", kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, "BQ20Z45 EVM", kNoAnswer, "bq20zXXX" + kByName, kItem1}},
      {"a bq9000-group DeviceName", "word 0x0D 50\nblock 0x21 \"m37512 pack\"\nblock 0x20 \"\"\n", 0,
       {"50 %", kNoAnswer, kNoAnswer, kNoAnswer, "", "m37512 pack", kNoAnswer,
        "bq9000/8050/8055/8030/m37512" + kByName, kItem4}},
      {"the block access wins over a word", "word 0x0D 50\nsub 0x00 0x0001 word 0x0450\nsub 0x44 0x0001 00 45\n", 0,
       {"50 %", "0450 Hex, firmware: no answer", kNoAnswer, "4500 Hex, firmware: no answer", kNoAnswer, kNoAnswer,
        kNoAnswer, "bq40zXXX (bq40z50)" + kByBlock, kItem3}},
      {"a known DeviceType wins over the DeviceName", "word 0x0D 50\nsub 0x00 0x0001 word 0x0900\nblock 0x21 \"bq40z50\"\n",
       0,
       {"50 %", "0900 Hex, firmware: no answer", kNoAnswer, kNoAnswer, kNoAnswer, "bq40z50", kNoAnswer,
        "bq20zXXX (bq20z90)" + kByWord, kItem1}},
      {"only the charge answers", "word 0x0D 50\n", 4,
       {"50 %", kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, kCannotTell, "none known to fit"}},
      {"a block 0x44 that does not echo", "word 0x0D 50\nblock 0x44 01 02 03 04\n", 4,
       {"50 %", kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, kCannotTell, "none known to fit"}},
      {"an unknown DeviceType and a plain name",
       "word 0x0D 50\nsub 0x00 0x0001 word 0x1234\nsub 0x00 0x0002 word 0x0101\nblock 0x21 \"Laptop\"\n", 4,
       {"50 %", "1234 Hex, firmware 0101 Hex", kNoAnswer, kNoAnswer, kNoAnswer, "Laptop", kNoAnswer, kCannotTell,
        "none known to fit"}},
      {"a name with bytes outside ASCII", "word 0x0D 50\nblock 0x21 62 71 34 30 7A 01 FF\n", 0,
       {"50 %", kNoAnswer, kNoAnswer, kNoAnswer, kNoAnswer, "bq40z??", kNoAnswer, "bq40zXXX" + kByName, kItem3}},
      {"a charge above 100", "word 0x0D 101\nsub 0x00 0x0001 word 0x0900\n", 0,
       {"101, above 100 %: the gauge may be in boot ROM", "0900 Hex, firmware: no answer", kNoAnswer, kNoAnswer,
        kNoAnswer, kNoAnswer, kNoAnswer, "bq20zXXX (bq20z90)" + kByWord, kItem1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The path is kept because the expected bridge line contains it and the file has to be removed
    // afterwards.
    const std::string scn = write_scenario(c.scenario);
    const RunResult r = run_command({"--identify"}, scn, "");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, page(bridge_of(scn), c.f));
    // The checks above are EXPECT, not ASSERT, so a failed comparison still reaches this clean-up.
    std::remove(scn.c_str());
  }
}

TEST(Identify, NoBridgeOrNoGaugeEndsWithCodeThreeAndAMessage) {
  const std::string absent = write_scenario("bridge absent\n");
  RunResult r = run_command({"--identify"}, absent, "");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, std::string("zellora: --identify: no CP2112 bridge could be opened (USB ID 10C4:EA90); plug one in and see "
                        "zellora --list, or try Zellora without one: ") + kTrySimulator + "\n");

  // A scenario holding only a comment still opens a bridge, so this run gets past discovery and
  // fails at the presence check instead. The two messages tell these cases apart, though both end
  // with code 3.
  const std::string no_gauge = write_scenario("# a bridge, and nothing on its bus\n");
  r = run_command({"--identify"}, no_gauge, "");
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zellora: --identify: no gauge answers at SMBus address 0x16 on " + bridge_of(no_gauge) +
                       "; check the wires to the pack's SMBus pins and that its gauge is awake\n");
  // Three presence attempts, a second apart, and no box or beep.
  EXPECT_EQ(trace_events(r.trace, "Sleep 1000").size(), 2u);
  EXPECT_TRUE(trace_events(r.trace, "Beep").empty());

  // A bridge that is no CP2112 is passed over as discovery does.
  r = run_command({"--identify"}, write_scenario("gauge bq40z50\nbridge parts 0x0D\n"), "");
  // The scenario does have a gauge that would answer, so code 3 here comes from refusing the
  // bridge.
  EXPECT_EQ(r.exit_code, 3);
}

TEST(Identify, AGaugeThatWakesWithinThreeAttemptsIsToldAfterIt) {
  struct Case {
    int absent_for;  // reads of 0x0D not answered first
    int exit_code;
  };
  // With 2 reads unanswered, the third attempt succeeds after two waits. With 3, the attempts run
  // out, also after two waits, since none follows the last attempt.
  for (const Case c : {Case{0, 0}, Case{2, 0}, Case{3, 3}}) {
    SCOPED_TRACE(c.absent_for);
    const std::string scn = write_scenario("gauge bq40z50\nabsent-for " + std::to_string(c.absent_for) + "\n");
    const RunResult r = run_command({"--identify"}, scn, "");
    EXPECT_EQ(r.exit_code, c.exit_code);
    // The number of waits equals the unanswered reads, capped at 2: 0, 2 and 2 for the three
    // cases.
    const size_t waits = static_cast<size_t>(c.absent_for < 3 ? c.absent_for : 2);
    EXPECT_EQ(trace_events(r.trace, "Sleep 1000").size(), waits);
  }
}

TEST(Identify, WritesNothingButTheTwoSubCommands) {
  for (const char* model : {"bq20z", "bq30z55", "bq40z50", "bq9000"}) {
    SCOPED_TRACE(model);
    const RunResult r = run_command({"--identify"}, model, "");
    std::vector<std::string> writes;
    for (const std::string& e : trace_events(r.trace, "HidSmbus_WriteRequest")) {
      // Skips the 5 characters of "data=", so the bytes start here and run up to " ->". The 9
      // characters taken from "addr=" cover "addr=0x16", giving entries such as "addr=0x16 00 01
      // 00".
      const size_t data = e.find("data=") + 5;
      writes.push_back(e.substr(e.find("addr="), 9) + " " + e.substr(data, e.find(" ->") - data));
    }
    // DeviceType and firmware version read back as a word, as
    // ManufacturerData, then through ManufacturerBlockAccess.
    const std::vector<std::string> expected = {"addr=0x16 00 01 00",    "addr=0x16 00 02 00",
                                               "addr=0x16 00 01 00",    "addr=0x16 00 02 00",
                                               "addr=0x16 44 02 01 00", "addr=0x16 44 02 02 00"};
    // Compares order and count too. The list is the same for all four models, so each route is
    // asked even when an earlier one has already given a known DeviceType. Writes to 0x00 carry
    // the sub-command low byte first; those to 0x44 put the byte count 02 before it.
    EXPECT_EQ(writes, expected);
    // The bridge is closed at the end.
    const std::vector<std::string> calls = trace_events(r.trace, "HidSmbus_");
    // Has to stop the test here, since back() on an empty vector is undefined.
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().rfind("HidSmbus_Close", 0), 0u);
  }
}

// Makes a route's answer with a DeviceType only; the other fields keep their defaults.
IdAnswer ans(uint16_t type) {
  IdAnswer a;
  a.answered = true;
  a.device_type = type;
  return a;
}

// Sets the answered flag along with the text, so an empty name can be tested as one that was read.
// A name too long for its buffer is cut and still ended.
void nm(GaugeIdentity& id, const char* name) {
  id.name_answered[kDeviceName] = true;
  std::snprintf(id.names[kDeviceName], sizeof id.names[kDeviceName], "%s", name);
}

// The order in which answers count, on findings alone.
TEST(TellFamily, TheAnswersCountInTheirOrder) {
  struct Case {
    const char* label;
    // A plain function pointer, so the lambdas in the table must not capture anything.
    void (*setup)(GaugeIdentity&);
    char menu_key;  // 0: cannot tell
    // The route's index, kIdRoutes when the DeviceName told the family, or -1 when nothing did.
    int told_by;
    const char* part;
  };
  // The same number counts on one route and not on another: 0x0550 tells bq30z55 as
  // ManufacturerData but nothing as a word.
  const Case cases[] = {
      {"nothing", [](GaugeIdentity&) {}, 0, -1, nullptr},
      {"word 0x0800", [](GaugeIdentity& id) { id.routes[kRouteWord] = ans(0x0800); }, '1', kRouteWord, "bq20z80"},
      {"word 0x9000", [](GaugeIdentity& id) { id.routes[kRouteWord] = ans(0x9000); }, '4', kRouteWord, "bq9000"},
      {"word 0x0550 is no bq20z",
       [](GaugeIdentity& id) { id.routes[kRouteWord] = ans(0x0550); }, 0, -1, nullptr},
      {"data 0x0450 is no bq30z",
       [](GaugeIdentity& id) { id.routes[kRouteManufacturerData] = ans(0x0450); }, 0, -1, nullptr},
      {"data before word",
       [](GaugeIdentity& id) {
         id.routes[kRouteWord] = ans(0x8050);
         id.routes[kRouteManufacturerData] = ans(0x0550);
       },
       '2', kRouteManufacturerData, "bq30z55"},
      {"block before data",
       [](GaugeIdentity& id) {
         id.routes[kRouteManufacturerData] = ans(0x0550);
         // 0x0000 names no part, yet an answer on this route is enough for bq40z and outranks the
         // known 0x0550, so the part stays null.
         id.routes[kRouteBlockAccess] = ans(0x0000);
       },
       '3', kRouteBlockAccess, nullptr},
      {"a word answer not known lets the name tell",
       [](GaugeIdentity& id) {
         // The word did answer, but with no known type, so it must not block the name. A family
         // told by name leaves the part null, even for "bq30z554".
         id.routes[kRouteWord] = ans(0x0000);
         nm(id, "bq30z554");
       },
       '2', kIdRoutes, nullptr},
      {"the name must begin with the family",
       [](GaugeIdentity& id) { nm(id, "pack bq20z45"); }, 0, -1, nullptr},
      {"a name read as empty", [](GaugeIdentity& id) { nm(id, ""); }, 0, -1, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    GaugeIdentity id;
    c.setup(id);
    tell_family(id);
    EXPECT_EQ(id.family ? id.family->menu_key : 0, c.menu_key);
    EXPECT_EQ(id.told_by, c.told_by);
    // Building a std::string from a null pointer is undefined, so both sides replace null with
    // "(none)".
    EXPECT_EQ(id.part ? std::string(id.part) : "(none)", c.part ? c.part : "(none)");
  }
}

}  // namespace
}  // namespace zl::test

namespace zl::test {
namespace {

// Every family has its built-in simulated pack under its own name, the
// simulator lists those, and a family's menu key runs its report. Any
// other built-in pack (one with a cycle) starts from a family's pack.
TEST(FamilyDescriptors, EachFamilyHasItsPackAndItsMenuKey) {
  std::set<std::string> listed;
  const std::string all = model_names();
  // Splits the list at ", ": each name ends at the comma and the next starts 2 characters on. The
  // last name has no separator, so the rest is taken and the loop ends.
  for (size_t at = 0; at < all.size();) {
    const size_t end = all.find(", ", at);
    listed.insert(all.substr(at, end == std::string::npos ? std::string::npos : end - at));
    at = end == std::string::npos ? all.size() : end + 2;
  }
  for (const FamilyDescriptor& f : kFamilies) {
    EXPECT_NE(model_text(f.name), nullptr) << f.name;
    // Compares addresses: the lookup has to return the entry of kFamilies itself, not an equal
    // copy.
    EXPECT_EQ(family_of_key(f.menu_key), &f) << f.name;
    EXPECT_EQ(family_named(f.name), &f) << f.name;
    // erase() returns 1 only if the name was listed. It also removes it, so what is left for the
    // next loop is the packs that are not families.
    EXPECT_EQ(listed.erase(f.name), 1u) << f.name;
  }
  for (const std::string& other : listed) {
    const char* text = model_text(other.c_str());
    ASSERT_NE(text, nullptr) << other;
    bool based = false;
    for (const FamilyDescriptor& f : kFamilies) {
      // The newlines on both sides make this match a whole line, so a longer gauge name that
      // merely begins with a family's name does not count.
      based = based || std::strstr(text, (std::string("\ngauge ") + f.name + "\n").c_str()) != nullptr;
    }
    EXPECT_TRUE(based) << other;
  }
}

// The families' names as --help and the manual pages list them: in the
// order of the descriptors, one left out when asked, and cut to the buffer
// (ended there) when it is too small.
TEST(FamilyDescriptors, NamesJoinedInOrderCutToTheirBuffer) {
  std::string all;
  for (const FamilyDescriptor& f : kFamilies) all += (all.empty() ? "" : "; ") + std::string(f.name);
  char out[128];
  EXPECT_EQ(join_family_names(out, sizeof out, "; "), all.size());
  EXPECT_EQ(std::string(out), all);
  for (const FamilyDescriptor& left : kFamilies) {
    // Leaving out the first or last family also checks that no separator is left dangling at
    // either end.
    join_family_names(out, sizeof out, "; ", left.family);
    std::string others;
    for (const FamilyDescriptor& f : kFamilies)
      if (&f != &left) others += (others.empty() ? "" : "; ") + std::string(f.name);
    EXPECT_EQ(std::string(out), others) << left.name;
  }
  // Size 1 has room for the ending null alone, 4 for three characters, all.size() loses the last
  // character, and one more fits the whole text.
  for (size_t size : {size_t{1}, size_t{4}, all.size(), all.size() + 1}) {
    // One extra byte beyond the size passed on stands guard; it must still be '#' afterwards.
    std::vector<char> small(size + 1, '#');
    const size_t n = join_family_names(small.data(), size, "; ");
    // The result is the number of characters written, not the length the full text would need, so
    // it differs from snprintf when the text is cut.
    EXPECT_EQ(n, std::min(all.size(), size - 1)) << size;
    EXPECT_EQ(std::string(small.data()), all.substr(0, size - 1)) << size;
    EXPECT_EQ(small[size], '#') << size;  // nothing past the buffer
  }
}

}  // namespace
}  // namespace zl::test
