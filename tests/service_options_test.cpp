// The service actions on the command line: what each option sets, the
// key after a space, and the combinations refused with one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/options.h"

namespace zl::test {
namespace {

struct Parsed {
  bool ok;
  Options options;
  std::string err;
};

Parsed parse(const std::vector<std::string>& args) {
  std::vector<const char*> argv = {"zellora"};
  for (const auto& a : args) argv.push_back(a.c_str());
  Parsed p{};
  char err[256] = "untouched";
  p.ok = parse_options(static_cast<int>(argv.size()), argv.data(), p.options, err, sizeof err);
  p.err = err;
  return p;
}

std::string text(const char* s) { return s ? s : "(none)"; }

TEST(ServiceOptions, WhatEachSets) {
  struct Case {
    std::vector<std::string> args;
    ServiceAction action;
    const char* key;
    const char* file;
    bool dry_run, yes, other_pack;
  };
  const Case cases[] = {
      {{"--state"}, ServiceAction::kState, nullptr, nullptr, false, false, false},
      {{"--state", "--json"}, ServiceAction::kState, nullptr, nullptr, false, false, false},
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

TEST(ServiceOptions, RefusedCombinations) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--seal", "--unseal"}, "--seal and --unseal cannot be used together"},
      {{"--identify", "--reset"}, "--identify and --reset cannot be used together"},
      {{"--yes"}, "--yes goes with a service action"},
      {{"--run", "3", "--dry-run"}, "--dry-run goes with a service action"},
      {{"--seal", "--other-pack"}, "--other-pack goes with --restore"},
      {{"--state", "--dry-run"}, "--dry-run goes with an action that writes to the gauge"},
      {{"--backup=x.txt", "--dry-run"}, "--dry-run goes with an action that writes to the gauge"},
      {{"--seal", "--json"}, "--json goes with --run, --identify or --state"},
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
