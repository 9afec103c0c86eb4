// The command line: what each option sets (the service actions too), the
// usage errors with their one-line messages, and the program's answer to
// --help, --version and a bad command line (exit codes, which stream, no
// bridge touched).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"
#include "tests/shell_pages.h"
#include "tests/support/pattern.h"
#include "tests/support/run.h"

namespace zl::test {
namespace {

// Checks the command line at two levels: parse() calls parse_options in the test process and the
// tests compare the options or the message it leaves, while run_command yields an exit code, both
// output streams and a trace for a whole run. The table in error_cases() serves both levels: the
// bare message is expected from the parser, and the same message with the program name in front
// and a hint line behind it from the program. Trace events whose names begin with HidSmbus_ are
// the measure of bridge traffic, so an empty list means that none was recorded. What differs by
// system is chosen with _WIN32 at compile time.
struct Parsed {
  bool ok;
  Options options;  // points into the arguments given to parse()
  // A copy of the message, so it stays readable after the arguments are gone, unlike the pointers
  // in options.
  std::string err;
};

// Puts the program name in front, as main() would receive it, so that the options start at index
// 1. No null pointer follows the last argument, so parse_options has to go by the count alone.
Parsed parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"zellora"};
  for (const auto& a : args) argv.push_back(a.c_str());
  Parsed p{};
  // Filled beforehand so that a parser which leaves the buffer alone is noticed: a successful
  // parse is expected to give an empty message, not this word.
  char err[256] = "untouched";
  p.ok = parse_options(static_cast<int>(argv.size()), argv.data(), p.options, err, sizeof err);
  p.err = err;
  return p;
}

// Each row is parsed from scratch and compared in every listed field, so a row also shows that an
// option leaves the others at their defaults.
TEST(Options, WhatEachOptionSets) {
  struct Case {
    std::vector<std::string> args;
    Command command;
    const char* bridge;  // nullptr: none
    const char* log;
    // The --run items, each ended by a newline, commas gone: "6,3,5" becomes "6\n3\n5\n". It is an
    // empty string, not null, when --run is not given.
    const char* run_input;
  };
  const Case cases[] = {
      {{}, Command::Menu, nullptr, nullptr, ""},
      {{"-h"}, Command::Help, nullptr, nullptr, ""},
      {{"--help"}, Command::Help, nullptr, nullptr, ""},
      {{"--he"}, Command::Help, nullptr, nullptr, ""},  // an unambiguous beginning
      {{"--version"}, Command::Version, nullptr, nullptr, ""},
      {{"--v"}, Command::Version, nullptr, nullptr, ""},
      {{"--list"}, Command::List, nullptr, nullptr, ""},
      {{"--identify", "--bridge", "/dev/hidraw3"}, Command::Identify, "/dev/hidraw3", nullptr, ""},
      {{"--bridge=0001A2B3"}, Command::Menu, "0001A2B3", nullptr, ""},
      {{"--bridge", "a", "--bridge", "b"}, Command::Menu, "b", nullptr, ""},  // the last one counts
      {{"--log", "pack.txt"}, Command::Menu, nullptr, "pack.txt", ""},
      {{"--log=--run"}, Command::Menu, nullptr, "--run", ""},
      {{"--run", "3"}, Command::Run, nullptr, nullptr, "3\n"},
      {{"--run=3", "--log", "x"}, Command::Run, nullptr, "x", "3\n"},
      {{"--run", "Z20"}, Command::Run, nullptr, nullptr, "Z20\n"},
      {{"--run", "z,ff,3"}, Command::Run, nullptr, nullptr, "z\nff\n3\n"},  // a bare sweep key's value
      {{"--run", "6,3,5"}, Command::Run, nullptr, nullptr, "6\n3\n5\n"},
      {{"--run", "f,1,1,2,0,4"}, Command::Run, nullptr, nullptr, "f\n1\n1\n2\n0\n4\n"},
      {{"--run", "B 1F"}, Command::Run, nullptr, nullptr, "B 1F\n"},
      {{"--run", "0"}, Command::Run, nullptr, nullptr, "0\n"},
      {{"--run", "3", "--run", "4"}, Command::Run, nullptr, nullptr, "4\n"},
      {{"--help", "--version"}, Command::Help, nullptr, nullptr, ""},
      // --help wins over any error but its conflict with an action.
      {{"-hx"}, Command::Help, nullptr, nullptr, ""},
      {{"--bogus", "--help"}, Command::Help, nullptr, nullptr, ""},
      {{"pack.txt", "--he"}, Command::Help, nullptr, nullptr, ""},
      {{"--log=", "--version", "-h"}, Command::Help, nullptr, nullptr, ""},
      {{"--show-keys", "--sh"}, Command::Menu, nullptr, nullptr, ""},
      {{"--version", "--bridge", "x", "--log", "y"}, Command::Version, "x", "y", ""},  // no action
      {{"--run", "F,0,3"}, Command::Run, nullptr, nullptr, "F\n0\n3\n"},  // the clock menu's 0 ends no run
      {{"--run", "Z,0,3"}, Command::Run, nullptr, nullptr, "Z\n0\n3\n"},  // nor does a start value 0
      {{"--"}, Command::Menu, nullptr, nullptr, ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Parsed p = parse(c.args);
    // A failed ASSERT leaves the whole test, so the rows after a refused one are not tried.
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.err, "");
    EXPECT_EQ(p.options.command, c.command);
    // Null becomes "(none)" on both sides, because a std::string must not be made from a null
    // pointer and the texts, not the addresses, are to be compared.
    EXPECT_EQ(p.options.bridge ? std::string(p.options.bridge) : "(none)", c.bridge ? c.bridge : "(none)");
    EXPECT_EQ(p.options.log ? std::string(p.options.log) : "(none)", c.log ? c.log : "(none)");
    EXPECT_STREQ(p.options.run_input, c.run_input);
  }
  // The argument strings made here live until the end of the full expression, which is long enough
  // to read the flag. The shortened --show-k counts as --show-keys.
  EXPECT_TRUE(parse({"--run", "1", "--show-k"}).options.show_keys);
  EXPECT_FALSE(parse({"--run", "1"}).options.show_keys);
}

// The usage errors: the message each gives (without the program name).
struct ErrorCase {
  std::vector<std::string> args;
  // The whole message, compared for equality, so a changed word or quote mark in the parser must
  // be changed here too.
  const char* message;
};

// Built on the first call and shared by the parser test and the program test, so a new row is
// checked at both levels. In "Z20,F,1,x" the Z item carries its own value, F opens the clock menu,
// 1 is an item of it, and x is still judged by that menu, hence the clock menu's message.
const std::vector<ErrorCase>& error_cases() {
  static const std::vector<ErrorCase> cases = {
      {{"--bogus"}, "unrecognized option '--bogus'"},
      {{"--lists"}, "unrecognized option '--lists'"},
      {{"--l"}, "option '--l' is ambiguous; possibilities: '--list' '--log' '--lifetime-reset'"},
      {{"-x"}, "invalid option -- 'x'"},
      {{"-xy"}, "invalid option -- 'x'"},  // the first error is told
      {{"pack.txt"}, "unexpected argument 'pack.txt'"},
      {{"-"}, "unexpected argument '-'"},
      {{"--", "--help"}, "unexpected argument '--help'"},  // after "--" nothing is an option
      {{"--list=yes"}, "option '--list' doesn't allow an argument"},
      {{"--run"}, "option '--run' requires an argument"},
      {{"--log"}, "option '--log' requires an argument"},
      {{"--bridge"}, "option '--bridge' requires an argument"},
      {{"--bridge="}, "--bridge needs a hidraw path or a serial number"},
      {{"--bridge", std::string(256, 'b')}, "--bridge: longer than any hidraw path or serial number"},
      {{"--log="}, "--log needs a file name"},
      {{"--list", "--identify"}, "--list and --identify cannot be used together"},
      {{"--run", "3", "--list"}, "--run and --list cannot be used together"},
      {{"--version", "--list"}, "--version and --list cannot be used together"},
      {{"--identify", "--version"}, "--identify and --version cannot be used together"},
      {{"--run", "3", "--help"}, "--run and --help cannot be used together"},
      {{"--help", "--identify"}, "--help and --identify cannot be used together"},
      // --help's conflict is told before any other error.
      {{"--run", "7", "--help"}, "--run and --help cannot be used together"},
      {{"--bogus", "--list", "-h"}, "--list and --help cannot be used together"},
      {{"--run", "3,0,4"}, "--run: '4' follows item 0, which ends the run"},
      {{"--run", "0,3"}, "--run: '3' follows item 0, which ends the run"},
      {{"--run", "Z,0,0,3"}, "--run: '3' follows item 0, which ends the run"},  // the start value 0, then item 0
      {{"--show-keys=yes"}, "option '--show-keys' doesn't allow an argument"},
      {{"--run="}, "--run needs menu keys, as in --run 3"},
      {{"--run", "7"}, "--run: '7' is no menu item (1 to 6, Z, Y, X, B, F, 0)"},
      {{"--run", "q"}, "--run: 'q' is no menu item (1 to 6, Z, Y, X, B, F, 0)"},
      {{"--run", " 3"}, "--run: ' 3' is no menu item (1 to 6, Z, Y, X, B, F, 0)"},
      {{"--run", "34"}, "--run: '34': nothing may follow the key 3 in its item"},
      {{"--run", "3,,4"}, "--run: an empty item in '3,,4'"},
      {{"--run", "3,"}, "--run: an empty item in '3,'"},
      {{"--run", "F,3"}, "--run: '3' is no item of the SMBus clock menu (1, 2, 0)"},
      {{"--run", "F,10"}, "--run: '10' is no item of the SMBus clock menu (1, 2, 0)"},
      {{"--run", "3\n4"}, "--run: a control character in an item"},
      {{"--run", "Z20,F,1,x"}, "--run: 'x' is no item of the SMBus clock menu (1, 2, 0)"},
  };
  return cases;
}

TEST(Options, UsageErrorsSayWhatIsWrongInOneLine) {
  for (const ErrorCase& c : error_cases()) {
    std::string shown;
    // Cut to 20 characters so that the 256-character --bridge value does not flood the failure
    // label; the full argument still goes to parse().
    for (const auto& a : c.args) shown += a.substr(0, 20) + " ";
    SCOPED_TRACE(shown);
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, c.message);
  }
}

// --bus names an i2c-dev node by its number and nothing else (no other
// path is ever opened); --address takes the 7-bit address of a device on
// an SMBus (0x08 to 0x77, hex with 0x or decimal) and keeps it as the bus
// uses it, shifted left. Windows has no i2c-dev: --bus is refused there.
TEST(Options, BusAndAddress) {
  struct Good {
    std::vector<std::string> args;
    // The number at the end of the node's name, or -1 when no --bus is given; 0 is a real adapter,
    // so it cannot mean "none".
    int bus;
    // The 7-bit value as it stands in Options: 0x0B is expected as 0x0B, and "119" as 0x77 (7 * 16
    // + 7). The doubled form appears in the bridge trace, where 0x0C shows as 0x18.
    int address;
  };
  // The accepted range is tried at both ends, 8 and 0x77, and both prefixes 0x and 0X are taken.
  // The --bus rows are left out on Windows, where the option is refused.
  const Good good[] = {
      {{}, -1, 0x0B},
      {{"--address", "0x0B"}, -1, 0x0B},
      {{"--address=0x0c"}, -1, 0x0C},
      {{"--address", "0X77"}, -1, 0x77},
      {{"--address", "8"}, -1, 0x08},
      {{"--address", "119"}, -1, 0x77},
      {{"--address", "0x0B", "--address", "0x10"}, -1, 0x10},  // the last one counts
#ifndef _WIN32
      {{"--bus", "/dev/i2c-1"}, 1, 0x0B},
      {{"--bus=i2c-0"}, 0, 0x0B},
      {{"--bus", "i2c-20", "--address", "0x0b", "--run", "3"}, 20, 0x0B},
      {{"--list", "--bus", "i2c-3"}, 3, 0x0B},
#endif
  };
  for (const Good& c : good) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.options.i2c_bus, c.bus);
    EXPECT_EQ(p.options.address, c.address);
  }
  // The part of the message after the quoted value; it begins with the closing quote, so the value
  // is put directly in front of it.
  const std::string no_address = "' is no 7-bit SMBus address from 0x08 to 0x77 (the gauge's is 0x0B)";
  // 0x07 and 0x78 lie just outside the range, as do 7 and 120 in decimal. 0x000B is refused
  // although its value is 11, so the number of digits counts too. 2147483659 is 2^31 + 11: a
  // conversion that lost the top bit would take it for the valid 11.
  for (const char* bad : {"0x07", "0x78", "0x16a", "0x", "", "0b", "x0B", "0x0G", "-11", "+11", " 11", "11 ", "1e1",
                          "0x0B,", "7", "120", "0x000B", "2147483659"}) {
    SCOPED_TRACE(bad);
    // The temporary arguments are gone after this statement, so only ok and the copied message may
    // be read from p below.
    const Parsed p = parse({"--address", bad});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, std::string("--address: '") + bad + no_address);
  }
#ifdef _WIN32
  const Parsed p = parse({"--bus", "i2c-1"});
  EXPECT_FALSE(p.ok);
  EXPECT_EQ(p.err, "--bus: Windows has no i2c-dev adapters; use a CP2112 bridge");
#else
  // The name has to match as a whole: a good beginning followed by a space, a semicolon or more
  // path is refused, and so is any folder but /dev. i2c-01 fails on its leading zero, while i2c-0
  // is accepted above.
  for (const char* bad : {"/dev/hidraw0", "/tmp/i2c-1", "/dev/i2c-1/../hidraw0", "i2c-", "i2c-01", "i2c-x", "1",
                          "/dev/i2c-1 ", "./i2c-1", "~/i2c-1", "i2c-1;reboot"}) {
    SCOPED_TRACE(bad);
    const Parsed p = parse({"--bus", bad});
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, std::string("--bus: '") + bad + "' is no i2c adapter; give /dev/i2c-N or i2c-N");
  }
  // The two ways to choose an adapter do not combine, told in the order given.
  EXPECT_EQ(parse({"--bus", "i2c-1", "--bridge", "x"}).err, "--bus and --bridge cannot be used together");
  // With the order turned round the names in the message turn round too, and the "=value" part is
  // not repeated in it.
  EXPECT_EQ(parse({"--bridge=x", "--bus=i2c-1"}).err, "--bridge and --bus cannot be used together");
#endif
}

// Tries --run on both sides of the buffer's limit. The lengths come from kRunInputSize, so the
// test follows when that constant changes.
TEST(Options, RunKeysLongerThanTheInputBufferAreRefused) {
  std::string keys = "3";
  while (keys.size() < kRunInputSize) keys += ",3";
  // Each ",3" adds two characters, so the text has just reached or passed kRunInputSize here. With
  // a size of 256 it would grow 1, 3, 5 and so on up to 257.
  const Parsed p = parse({"--run", keys});
  EXPECT_FALSE(p.ok);
  // The two bytes taken off are the newline after the last item and the terminating zero; the
  // commas cost nothing extra, as each turns into a newline.
  EXPECT_EQ(p.err, "--run: more than " + std::to_string(kRunInputSize - 2) + " keys");
  // Just under the limit: every item a line.
  keys = "3";
  while (keys.size() + 4 <= kRunInputSize - 2) keys += ",3";
  // The loop stops a little under the limit: for a size of 256 the limit is 254 and the text ends
  // at 251 characters, which is 126 keys.
  const Parsed fits = parse({"--run", keys});
  ASSERT_TRUE(fits.ok) << fits.err;
  // One character more than was given: every comma has become a newline and the last item has
  // gained one. The arguments no longer exist here, so run_input has to hold its text without
  // them.
  EXPECT_EQ(std::string(fits.options.run_input).size(), keys.size() + 1);
}

// ---- the program's answers ---------------------------------------------

constexpr char kHint[] = "Try 'zellora --help' for more information.\n";

// Runs the shared error table through the program itself, where exit code, both streams and the
// trace can be seen together.
TEST(CommandLine, BadCommandLinesEndWithCodeTwoBeforeAnyBridgeCall) {
  for (const ErrorCase& c : error_cases()) {
    std::string shown;
    for (const auto& a : c.args) shown += a.substr(0, 20) + " ";
    SCOPED_TRACE(shown);
    // The input "0\n" is enough to end the menu, as the run without options shows, so a bad line
    // wrongly accepted as a menu start would end and fail the checks instead of waiting for keys.
    const RunResult r = run_command(c.args, "bq40z50", "0\n");
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // Compared as a whole, so a second error line or a missing hint fails the test.
    EXPECT_EQ(r.err, std::string("zellora: ") + c.message + "\n" + kHint);
    EXPECT_TRUE(trace_events(r.trace, "HidSmbus_").empty());
  }
}

TEST(CommandLine, HelpGoesToStandardOutputAndNamesEveryOptionAndExitCode) {
  for (const char* option : {"--help", "-h", "--hel"}) {
    SCOPED_TRACE(option);
    const RunResult r = run_command({option}, "bq40z50", "0\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    // rfind with position 0 can only match at the very start, so this asks whether the help begins
    // with the usage line; a match further down gives npos.
    EXPECT_EQ(r.out.rfind("Usage: zellora [OPTION]...\n", 0), 0u) << r.out;
    // --bus is not among these names because the Windows help must not mention it; the next test
    // looks for it on the other systems.
    for (const char* name : {"-h, --help", "--version", "--list", "--bridge=DEVICE", "--identify", "--run=KEYS",
                             "--log=FILE", "--show-keys", "--address=ADDR", "--watch[=SECONDS]", "--for=DURATION", "--csv=FILE",
                             "--chart=FILE.svg", "--from=FILE.csv", "ZELLORA_SIM", "ZELLORA_TRACE"})
      EXPECT_NE(r.out.find(name), std::string::npos) << name;
    // Every exit code of the table, in order (the text read with its line ends as spaces).
    std::string text = r.out;
    // A phrase broken over two lines then matches as if written on one, provided the next line has
    // no indent.
    for (char& c : text)
      if (c == '\n') c = ' ';
    // If the heading is missing, at is npos and every search below fails as well, so the fault
    // shows in each code.
    size_t at = text.find("Exit status: ");
    for (const char* code : {"0 done (a service action: done, already so, or shown in a dry run)",
                             "; 2 a bad command line", "or a service action refused before any write",
                             "; 3 no bridge or no gauge answered", "the bridge was lost during --run or a service action",
                             "; 4 the gauge family cannot be told", "; 5 a service action wrote, but its effect did not read back",
                             "; 6 a service action stopped at a safe point: "}) {
      // The search starts at the previous hit, which is what enforces the order: a code listed too
      // early is not found.
      const size_t next = text.find(code, at);
      EXPECT_NE(next, std::string::npos) << code;
      // After a miss the old position is kept, so the remaining codes are still looked for from
      // the last good place.
      if (next != std::string::npos) at = next;
    }
    EXPECT_TRUE(trace_events(r.trace, "HidSmbus_").empty());
  }
}

// Looks for words that must be in the help and for words that belong to the other system's help,
// so text shared by mistake is caught from both sides.
TEST(CommandLine, HelpSpeaksTheLanguageOfItsSystem) {
  struct Words {
    std::vector<const char*> present;
    std::vector<const char*> absent;
  };
#ifdef _WIN32
  // Bridges as the Windows HID interface names them, cmd.exe's way of
  // setting a variable, the zip's guide; no hidraw, udev or manual page.
  const Words words = {{"-h, --help, /?", "\\\\?\\hid#vid_10c4&pid_ea90#", "set ZELLORA_SIM=bq40z50 (",
                        "and then run zellora", "README.txt beside zellora.exe", "set ZELLORA_TRACE=FILE"},
                       {"/dev/", "hidraw", "udev", "man zellora", "ZELLORA_SIM=bq40z50 zellora", "--bus", "i2c"}};
  const RunResult slash = run_command({"/?"}, "bq40z50", "");
  EXPECT_EQ(slash.exit_code, 0);
  EXPECT_EQ(slash.err, "");
  // /? has to give the very text of --help, not a shorter one.
  EXPECT_EQ(slash.out, run_command({"--help"}, "bq40z50", "").out);
#else
  const Words words = {{"its hidraw path (/dev/hidraw3)", "needs the udev rule", "man zellora",
                        "ZELLORA_SIM=bq40z50 (or", "--bus=i2c-N", "bridges and i2c adapters found",
                        "i2c adapter the i2c group"},
                       {"/?", "README.txt", "set ZELLORA_SIM", "hid#vid"}};
  // Outside Windows /? is no option but an ordinary argument, and ends as any other stray one
  // does, with code 2 and the hint.
  const RunResult slash = run_command({"/?"}, "bq40z50", "");
  EXPECT_EQ(slash.exit_code, 2);
  EXPECT_EQ(slash.err, std::string("zellora: unexpected argument '/?'\n") + kHint);
#endif
  const RunResult r = run_command({"--help"}, "bq40z50", "");
  for (const char* word : words.present) EXPECT_NE(r.out.find(word), std::string::npos) << word;
  for (const char* word : words.absent) EXPECT_EQ(r.out.find(word), std::string::npos) << word;
}

// --address moves every bus transaction of the CP2112 too: the simulated
// gauge answers at 0x0B (0x16) alone, so at 0x0C nobody answers and the
// line says where Zellora looked; 0x0B given is the default's run.
TEST(CommandLine, AddressAppliesToTheBridge) {
  // 0x0C is valid, so the parser accepts it and the run gets as far as the bus; the failure is
  // code 3, no gauge, and not the usage code 2.
  const RunResult moved = run_command({"--address", "0x0C", "--run", "3"}, "bq40z50", "");
  EXPECT_EQ(moved.exit_code, 3);
  EXPECT_NE(moved.err.find("no gauge answers at SMBus address 0x18 on "), std::string::npos) << moved.err;
  const auto reads = trace_events(moved.trace, "HidSmbus_AddressReadRequest");
  // Without this check a run that sent no read at all would pass the loop below, which would have
  // nothing to compare.
  ASSERT_FALSE(reads.empty());
  for (const std::string& r : reads) EXPECT_NE(r.find(" addr=0x18 "), std::string::npos) << r;
  // Decimal 11 is 0x0B, the default address, so the output must equal that of the run without
  // --address.
  const RunResult given = run_command({"--address", "11", "--run", "3"}, "bq40z50", "");
  const RunResult by_default = run_command({"--run", "3"}, "bq40z50", "");
  EXPECT_EQ(given.exit_code, 0);
  EXPECT_EQ(given.out, by_default.out);
  // Two empty outputs would be equal too; a known line shows that the gauge's page was really
  // printed.
  EXPECT_NE(given.out.find("Design Capacity"), std::string::npos);
}

#ifndef _WIN32
// The simulator is a CP2112: --bus, which names a real i2c adapter, does
// not go with it.
TEST(CommandLine, BusIsRefusedBesideTheSimulator) {
  const RunResult r = run_command({"--bus", "i2c-1", "--run", "3"}, "bq40z50", "");
  EXPECT_EQ(r.exit_code, 2);
  // No hint line follows, unlike after a usage error: the parser accepts --bus i2c-1, and the
  // refusal comes from its meeting ZELLORA_SIM.
  EXPECT_EQ(r.err, "zellora: --bus names a real i2c adapter; ZELLORA_SIM's simulated bridge is a CP2112\n");
  EXPECT_EQ(r.out, "");
}
#endif

TEST(CommandLine, VersionNamesTheVersionAndTheBuild) {
  const RunResult r = run_command({"--version"}, "bq40z50", "");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  // The numbers and the build vary, so only their form is checked. A text such as "zellora 1.2.3"
  // followed by "build: no commit known, Release, GNU 13.2" would fit, each on its own line.
  EXPECT_TRUE(test::full_match(r.out,
                               "zellora [0-9]+\\.[0-9]+\\.[0-9]+\n"
                               "build: (commit [0-9a-f]+(-dirty)?|no commit known), "
                               "[A-Za-z]+, [A-Za-z]+ [0-9.]+\n"))
      << r.out;
  EXPECT_TRUE(trace_events(r.trace, "HidSmbus_").empty());
}

TEST(CommandLine, WithoutOptionsTheMenuRunsAsBefore) {
  // The menu's own page, and the same page and bus traffic with "--" alone.
  const RunResult none = run_command({}, "bq40z50", "0\n", true);
  const RunResult dashes = run_command({"--"}, "bq40z50", "0\n", true);
  EXPECT_EQ(none.exit_code, 0);
  Page p;
  menu_pass(p, 1, 70);
  EXPECT_EQ(styled(none.out), p.end(W));
  EXPECT_EQ(dashes.out, none.out);
  // Equal pages could still come from different bus calls, so the recorded calls are compared as
  // well.
  EXPECT_EQ(trace_events(dashes.trace, "HidSmbus_"), trace_events(none.trace, "HidSmbus_"));
}

TEST(CommandLine, FilesThatCannotBeOpenedEndWithCodeTwoBeforeAnyScreen) {
  // A name beside a scenario file that exists, with a suffix added; it is then used as a folder,
  // so opening anything below it fails with "No such file or directory".
  const std::string missing_dir = write_scenario("") + ".none";
  const std::string a_dir = "/";
  // What the system says of a folder opened as a file.
#ifdef _WIN32
  const std::string folder_reason = "Permission denied";
#else
  const std::string folder_reason = "Is a directory";
#endif
  struct Case {
    const char* label;
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    // A std::string, not a const char* as in the other tables, because the messages contain the
    // path made at run time.
    std::string message;
  };
  const Case cases[] = {
      {"log in a missing folder", {"--log", missing_dir + "/pack.txt"}, {},
       "cannot open the log file " + missing_dir + "/pack.txt: No such file or directory"},
      {"log is a folder", {"--run", "3", "--log", a_dir}, {}, "cannot open the log file /: " + folder_reason},
      {"trace in a missing folder", {}, {{"ZELLORA_TRACE", missing_dir + "/t.trace"}},
       "cannot open the trace file " + missing_dir + "/t.trace: No such file or directory"},
      {"trace is a folder", {"--identify"}, {{"ZELLORA_TRACE", a_dir}}, "cannot open the trace file /: " + folder_reason},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const RunResult r = run_command(c.args, "bq40z50", "0\n", true, c.env);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    // The line stands without the usage hint: the options themselves were right, and only the
    // opening failed.
    EXPECT_EQ(r.err, "zellora: " + c.message + "\n");
  }
}

TEST(CommandLine, ModelNamesAreTakenInAnyCase) {
  const RunResult lower = run_command({"--run", "3"}, "bq40z50", "");
  // The lower-case run is the yardstick for all the others, so the test stops if it failed; equal
  // failures would prove nothing.
  ASSERT_EQ(lower.exit_code, 0);
  for (const char* name : {"BQ40Z50", "Bq40Z50", "bQ40z50"}) {
    SCOPED_TRACE(name);
    const RunResult r = run_command({"--run", "3"}, name, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, lower.out);
  }
  // A scenario starting from a model in capitals; an unknown one still fails.
  const RunResult based = run_command({"--run", "3"}, write_scenario("gauge BQ40Z50\n"), "");
  EXPECT_EQ(based.out, lower.out);
  // One character short of a built-in name. Unlike option names, model names are not completed
  // from their beginning: what matches no model is taken as a file to open, hence the wording of
  // the error below.
  const RunResult unknown = run_command({"--run", "3"}, "BQ40Z5", "");
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_EQ(unknown.err,
            "zellora: BQ40Z5: cannot open: No such file or directory (built-in models: bq20z, bq30z55, bq40z50, "
            "bq40z50-cycle, bq9000)\n");
}

// ---- the service actions ----

std::string text(const char* s) { return s ? s : "(none)"; }

// Every action is expected to give Command::Service, with the action itself and its details in
// options.service. A row's flags are all compared, so a flag set by the wrong option shows.
TEST(ServiceOptions, WhatEachSets) {
  struct Case {
    std::vector<std::string> args;
    ServiceAction action;
    // The key text as given, null when left out. --unseal takes it after "=" or as the next
    // argument, but a following option such as --yes is not taken as the key. A lone "-" is kept
    // as it stands.
    const char* key;
    const char* file;
    // yes and dry_run are independent and may both be set, as in the --seal row. --json has no
    // column; its rows show only that it is accepted and changes none of these fields.
    bool dry_run, yes, other_pack;
  };
  const Case cases[] = {
      {{"--state"}, ServiceAction::kState, nullptr, nullptr, false, false, false},
      {{"--state", "--json"}, ServiceAction::kState, nullptr, nullptr, false, false, false},
      {{"--backup=x.txt", "--json"}, ServiceAction::kBackup, nullptr, "x.txt", false, false, false},
      {{"--seal", "--json", "--yes"}, ServiceAction::kSeal, nullptr, nullptr, false, true, false},
      {{"--unseal", "--json", "--dry-run"}, ServiceAction::kUnseal, nullptr, nullptr, true, false, false},
      {{"--unseal"}, ServiceAction::kUnseal, nullptr, nullptr, false, false, false},
      {{"--unseal=0414:3672"}, ServiceAction::kUnseal, "0414:3672", nullptr, false, false, false},
      {{"--unseal", "0414:3672", "--yes"}, ServiceAction::kUnseal, "0414:3672", nullptr, false, true, false},
      {{"--unseal", "--yes"}, ServiceAction::kUnseal, nullptr, nullptr, false, true, false},
      {{"--unseal=-"}, ServiceAction::kUnseal, "-", nullptr, false, false, false},
      {{"--full-access", "FFFF:FFFF", "--dry-run"}, ServiceAction::kFullAccess, "FFFF:FFFF", nullptr, true, false,
       false},
      {{"--seal", "--dry-run", "--yes"}, ServiceAction::kSeal, nullptr, nullptr, true, true, false},
      {{"--clear-pf=2673:1712"}, ServiceAction::kClearPf, "2673:1712", nullptr, false, false, false},
      {{"--pf-data-reset"}, ServiceAction::kPfDataReset, nullptr, nullptr, false, false, false},
      {{"--lifetime-reset"}, ServiceAction::kLifetimeReset, nullptr, nullptr, false, false, false},
      {{"--reset"}, ServiceAction::kReset, nullptr, nullptr, false, false, false},
      {{"--backup", "pack.txt"}, ServiceAction::kBackup, nullptr, "pack.txt", false, false, false},
      {{"--restore=pack.txt", "--other-pack", "--yes"}, ServiceAction::kRestore, nullptr, "pack.txt", false, true,
       true},
  };
  for (const Case& c : cases) {
    // Only the first argument labels the row, so every row here needs at least one.
    SCOPED_TRACE(c.args[0]);
    const Parsed p = parse(c.args);
    ASSERT_TRUE(p.ok) << p.err;
    EXPECT_EQ(p.options.command, Command::Service);
    const ServiceRequest& r = p.options.service;
    EXPECT_EQ(r.action, c.action);
    EXPECT_EQ(text(r.key), text(c.key));
    EXPECT_EQ(text(r.file), text(c.file));
    EXPECT_EQ(r.dry_run, c.dry_run);
    EXPECT_EQ(r.yes, c.yes);
    EXPECT_EQ(r.other_pack, c.other_pack);
  }
}

// Covers flags without their action, two actions at once, and values where none is allowed.
TEST(ServiceOptions, RefusedCombinations) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // A flag's message depends on what it meets: --dry-run is refused without a service action in
  // one wording and beside the reading actions --state and --backup in another. In "--unseal a b"
  // the first word is taken as the key and only b is left over.
  const Case cases[] = {
      {{"--seal", "--unseal"}, "--seal and --unseal cannot be used together"},
      {{"--identify", "--reset"}, "--identify and --reset cannot be used together"},
      {{"--yes"}, "--yes goes with a service action"},
      {{"--run", "3", "--dry-run"}, "--dry-run goes with a service action"},
      {{"--seal", "--other-pack"}, "--other-pack goes with --restore"},
      {{"--state", "--dry-run"}, "--dry-run goes with an action that writes to the gauge"},
      {{"--backup=x.txt", "--dry-run"}, "--dry-run goes with an action that writes to the gauge"},
      {{"--seal", "--json"}, "--json with --seal needs --yes (or --dry-run): no question is asked without the page"},
      {{"--restore=x.txt", "--json"},
       "--json with --restore needs --yes (or --dry-run): no question is asked without the page"},
      {{"--backup="}, "--backup needs a file name"},
      {{"--restore"}, "option '--restore' requires an argument"},
      {{"--seal=now"}, "option '--seal' doesn't allow an argument"},
      {{"--seal", "0414:3672"}, "unexpected argument '0414:3672'"},  // only a key-taking action takes one
      {{"--unseal", "a", "b"}, "unexpected argument 'b'"},
      {{"--re"}, "option '--re' is ambiguous; possibilities: '--reset' '--restore'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const Parsed p = parse(c.args);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.err, c.message);
  }
}

}  // namespace
}  // namespace zl::test
