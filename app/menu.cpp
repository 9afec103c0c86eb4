#include "app/menu.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/commands.h"
#include "app/options.h"
#include "platform/process.h"
#include "reports/families.h"
#include "reports/reports.h"
#include "screen/pieces.h"
#include "sweeps/sweeps.h"

namespace zl {

// ---- the main menu page -----------------------------------------------------

namespace {

// Values of the header row.
enum HeaderValue : int { kVid, kPid, kClockKhz, kVersion, kBus, kHeaderValues };

constexpr Piece kMainMenuTitle[] = {
    {Magenta, kDash39},
    {Green, "         Zellora\n\n"},
};

// The header row: the CP2112's IDs, clock and version, or an i2c adapter's
// number (its name follows).
constexpr Piece kBridgeHeader[] = {
    {Yellow, " VID "}, {White, "0x%04X", kVid}, {Yellow, " PID "}, {White, "0x%04X", kPid},
    {Cyan, " SMB "}, {White, "%u kHz", kClockKhz}, {Cyan, " Ver "}, {White, "%u\n\n", kVersion},
};
constexpr Piece kI2cHeader[] = {
    {Yellow, " i2c-%u ", kBus},
};

constexpr Piece kMainMenu[] = {
    {Magenta, kDash39},
    {Yellow, "            SELECT AN ACTION\n"},
    {Magenta, kDash39x2},
    {Yellow, "   1. "}, {Green, "READ "}, {Yellow, "bq20zXXX "}, {Cyan, "Info\n\n"},
    {White, "   2. "}, {Green, "READ "}, {White, "bq30zXXX "}, {Cyan, "Info\n\n"},
    {Yellow, "   3. "}, {Green, "READ "}, {Yellow, "bq40zXXX "}, {Cyan, "Info\n\n"},
    {White, "   4. "}, {Green, "READ "}, {White, "bq9000/8050/8055/8030/\n\n"},
    {White, "      /m37512... "}, {Yellow, "and other "}, {Cyan, "Info\n\n"},
    {Magenta, kDash39x2},
    {Yellow, "   5. "}, {White, "Force Read "}, {Green, "1 = ON\n\n"},
    {Yellow, "   6. "}, {White, "Force Read "}, {Red, "0 = OFF\n\n"},
    {Magenta, kDash39x2},
    {White, "   Z. "}, {Yellow, "TEST "}, {Green, "Read WORD "}, {Cyan, "from 0x00 to 0xFF\n\n"},
    {Yellow, "   Y. "}, {Green, "Read WORD Reg[00] : \n\n"},
    {Red, "   Write"}, {Yellow, "[00WW] => [00]:"}, {Cyan, "WW = 0x00 to 0xFF\n\n"},
    {Magenta, kDash40x2},
    {White, "   X. "}, {Yellow, "TEST "}, {White, "Read BLOCK "}, {Cyan, "from 0x00 to 0xFF\n\n"},
    {Yellow, "   B. "}, {Green, "Read Block Reg[23] : \n\n"},
    {Red, "  Write"}, {Yellow, "[00WW] => [00]:"}, {Cyan, "WW = 0x00 to 0xFF\n\n"},
    {Magenta, kDash40x2},
    {White, "   F. "}, {Red, "Chenge "}, {Yellow, "Freq "}, {White, "SMB\n\n"},
    {White, "   0. "}, {Yellow, "EXIT\n\n"},
    {Magenta, kDash40x2},
    {Yellow, "        YOUR CHOICE: "},
    {White, nullptr},  // the typed key echoes in white
};

// The Force Read box of items 5 and 6; the state piece sits between.
constexpr Piece kForceReadBoxHead[] = {
    {Magenta, kDash40x2},
    {Cyan, "        SMB "},
    {Yellow, "Force-Read :"},
};
constexpr Piece kForceReadOn = {Green, "1 / ON "};
constexpr Piece kForceReadOff = {Red, "0 / OFF "};
constexpr Piece kForceReadBoxTail[] = {
    {White, "DONE !!!\n\n"},
    {Magenta, kDash40x2},
};

// What a menu item does.
enum class Action : uint8_t { Report, Screen, ForceReadOn, ForceReadOff, ClockMenu, Exit };

using Screen = void (*)(Session&);

struct MenuItem {
  char key;
  char other_case;
  Action action;
  Screen screen;
  ItemReads reads = ItemReads::Nothing;
};

constexpr ItemReads kStartValue = ItemReads::StartValue;

// Where each item's screen lives: reports/ (1 to 4), sweeps/ (Z Y X B),
// adapter/settings.cpp (F).
constexpr MenuItem kMenuItems[] = {
    {'5', '5', Action::ForceReadOn, nullptr},
    {'6', '6', Action::ForceReadOff, nullptr},
    {'Z', 'z', Action::Screen, [](Session& s) { Gauge g = s.gauge(); word_read_sweep(g, s.keys); }, kStartValue},
    {'Y', 'y', Action::Screen, [](Session& s) { Gauge g = s.gauge(); write_read_word_sweep(g, s.keys); },
     kStartValue},
    {'X', 'x', Action::Screen, [](Session& s) { Gauge g = s.gauge(); block_read_sweep(g, s.keys); }, kStartValue},
    {'B', 'b', Action::Screen, [](Session& s) { Gauge g = s.gauge(); block23_sweep(g, s.keys); }, kStartValue},
    {'F', 'f', Action::ClockMenu, nullptr, ItemReads::ClockMenuKeys},
    {'0', '0', Action::Exit, nullptr},
};

// The item a key chooses (either case of a letter); nullptr for none. The
// reports' items are their families' (reports/families.cpp).
const MenuItem* find_item(int key) {
  static constexpr MenuItem kReportItem = {0, 0, Action::Report, nullptr};
  if (family_of_key(key)) return &kReportItem;
  for (const MenuItem& item : kMenuItems) {
    if (key == item.key || key == item.other_case) return &item;
  }
  return nullptr;
}

constexpr char kRun[] = "--run";

// No bridge or no gauge: a line on standard error says which, with hints;
// the interactive program ends with exit code 0, items run from the command
// line with 3 (and tell a bridge lost during the run as such).
[[noreturn]] void give_up(const Session& s, bool bridge) {
  const char* who = s.front.command_line_items ? kRun : nullptr;
  console_finish();
  if (who && (s.bus.lost || s.adapter.lost)) {
    tell_lost(s, who);
  } else if (bridge) {
    tell_no_bridge(s, who);
  } else {
    tell_no_gauge(s, who);
  }
  std::exit(s.front.command_line_items ? kExitUnreachable : kExitOk);
}

// Discovery and the presence check, as every pass and every screen begins;
// the program ends when either gives up. Items run from the command line
// do not wait: one search, and the presence check's first few attempts
// without their boxes.
void adapter_and_gauge(Session& s) {
  if (s.front.command_line_items) {
    if (!adapter_open_once(s.adapter, s.bus)) give_up(s, true);
    if (!quiet_presence_check(s.bus, kQuietPresenceAttempts)) give_up(s, false);
    return;
  }
  if (!adapter_discovery(s.adapter, s.bus)) give_up(s, true);
  if (!battery_presence_check(s.bus)) give_up(s, false);
}

// The exit code of items run from the command line, at their end: 3 when
// the bridge was lost during the run (a device I/O failure, or an unplug
// a later search found), with a line on standard error.
int run_exit_code(void* session) {
  const Session& s = *static_cast<const Session*>(session);
  if (!s.bus.lost && !s.adapter.lost) return kExitOk;
  tell_lost(s, kRun);
  return kExitUnreachable;
}

// The start of a pass: the adapter and gauge checked, Force Read applied.
void start_pass(Session& s) {
  adapter_and_gauge(s);
  apply_force_read(s.adapter, s.bus);
  sleep_ms(1);
}

// A report or sweep: fresh screen, adapter and gauge checked again, the
// screen itself, then the red pause.
template <typename Body>
void run_screen(Session& s, Body body) {
  clear_screen();
  adapter_and_gauge(s);
  body();
  red_pause();
}

// Items 5, 6 and F on an i2c adapter: the line saying it has no such
// setting, and the pause. Items run from the command line give the SMBus
// clock menu's keys after F: they go unused.
void no_setting(Session& s, bool clock) {
  clear_screen();
  no_i2c_setting(clock);
  if (clock && s.front.command_line_items) {
    for (int key = menu_key_read(s.keys); key != EOF && key != '0';) key = menu_key_read(s.keys);
  }
  red_pause();
}

void set_force_read(Session& s, uint32_t on) {
  if (uses_i2c(s.adapter)) return no_setting(s, false);
  clear_screen();
  s.bus.force_read = on;
  apply_force_read(s.adapter, s.bus);
  sleep_ms(10);
  print_pieces(kForceReadBoxHead);
  const Piece& state = on ? kForceReadOn : kForceReadOff;
  print_pieces(&state, 1);
  print_pieces(kForceReadBoxTail);
  red_pause();
}

}  // namespace

void print_main_menu(const Session& s) {
  unsigned values[kHeaderValues] = {};
  values[kVid] = s.adapter.vid;
  values[kPid] = s.adapter.pid;
  values[kClockKhz] = s.adapter.config.bit_rate / 1000;
  values[kVersion] = s.adapter.version;
  values[kBus] = static_cast<unsigned>(s.adapter.i2c_bus);
  print_pieces(kMainMenuTitle);
  if (uses_i2c(s.adapter)) {
    print_pieces(kI2cHeader, values);
    set_colour(White);
    print("%s\n\n", s.adapter.i2c_name[0] ? s.adapter.i2c_name : "(no name)");
  } else {
    print_pieces(kBridgeHeader, values);
  }
  print_pieces(kMainMenu, values);
}

void dispatch(Session& s, int key) {
  if (key == EOF) exit_program(s.bus);  // a piped key script ends like item 0
  const MenuItem* item = find_item(key);
  if (item == nullptr) return;
  switch (item->action) {
    case Action::Report:
      run_screen(s, [&s, key] {
        Gauge g = s.gauge();
        family_of_key(key)->report(g);
      });
      break;
    case Action::Screen: run_screen(s, [&s, item] { item->screen(s); }); break;
    case Action::ForceReadOn: set_force_read(s, 1); break;
    case Action::ForceReadOff: set_force_read(s, 0); break;
    case Action::ClockMenu:
      if (uses_i2c(s.adapter)) return no_setting(s, true);
      clear_screen();
      smbus_clock_menu(s.adapter, s.bus, s.keys);
      break;
    case Action::Exit: exit_program(s.bus);
  }
}

const char* item_family(int key) {
  const FamilyDescriptor* family = family_of_key(key);
  return family ? family->name : nullptr;
}

bool menu_item(int key, ItemReads* reads) {
  const MenuItem* item = find_item(key);
  if (item != nullptr && reads != nullptr) *reads = item->reads;
  return item != nullptr;
}

void menu_pass(Session& s) {
  start_pass(s);
  clear_screen();
  force_read_line(s.bus.force_read);
  query_bridge_header(s.adapter, s.bus);
  print_main_menu(s);
  dispatch(s, menu_key_read(s.keys));
}

void menu_loop(Session& s) {
  for (;;) menu_pass(s);
}

void run_items(Session& s) {
  s.front.command_line_items = true;
  console_on_end(run_exit_code, &s);
  // Each item from the start of a pass, as the menu runs it; the end of the
  // keys ends the run as item 0 does, without another pass over the bus.
  for (;;) {
    const int key = menu_key_read(s.keys);
    if (key == EOF) exit_program(s.bus);
    if (s.front.item_begins) s.front.item_begins(s, key);
    start_pass(s);
    dispatch(s, key);
    if (s.front.item_ends) s.front.item_ends(s, key);
  }
}

}  // namespace zl
