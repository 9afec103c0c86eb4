#include "app/menu.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "adapter/adapter.h"
#include "platform/console.h"
#include "reports/reports.h"
#include "sweeps/sweeps.h"

namespace zl {

MenuKeyState menu_keys;

void reset_menu_state() { menu_keys = MenuKeyState{}; }

void print_pieces(const Piece* pieces, size_t n, const unsigned* values) {
  for (size_t i = 0; i < n; ++i) {
    const Piece& p = pieces[i];
    set_colour(p.colour);
    if (!p.text) continue;
    if (p.value < 0 || !values) {
      print("%s", p.text);
    } else {
      print(p.text, values[p.value]);
    }
  }
}

// ---- the menu key read ------------------------------------------------------

int input_char() {
  if (menu_keys.holding) {
    menu_keys.holding = false;
    return menu_keys.held;
  }
  return read_char();
}

void input_hold(int c) {
  menu_keys.holding = true;
  menu_keys.held = c;
}

int menu_key_read() {
  if (menu_keys.count > 0) {
    // Drop the rest of the line behind the previous key or value; stop at
    // the end of input instead of waiting for a newline that never comes.
    int c = 0;
    do {
      c = input_char();
    } while (c != EOF && c != '\n');
    menu_keys.count = 0;
  }
  ++menu_keys.count;
  const int key = input_char();
  if (key == EOF) exit_program();  // a piped key script ends like item 0
  return key;
}

// ---- leaving the program ----------------------------------------------------

void end_program() {
  console_flush();
  std::exit(0);
}

void exit_program() {
  set_colour(White);
  HidSmbus_Close(bridge.handle);  // status not examined
  end_program();
}

// ---- the main menu page -----------------------------------------------------

namespace {

// Values of the header row.
enum HeaderValue : int { kVid, kPid, kClockKhz, kVersion, kHeaderValues };

constexpr Piece kMainMenu[] = {
    {Magenta, kLine39},
    {Green, "         Zellora\n\n"},
    {Yellow, " VID "}, {White, "0x%04X", kVid}, {Yellow, " PID "}, {White, "0x%04X", kPid},
    {Cyan, " SMB "}, {White, "%u kHz", kClockKhz}, {Cyan, " Ver "}, {White, "%u\n\n", kVersion},
    {Magenta, kLine39},
    {Yellow, "            SELECT AN ACTION\n"},
    {Magenta, kLine39x2},
    {Yellow, "   1. "}, {Green, "READ "}, {Yellow, "bq20zXXX "}, {Cyan, "Info\n\n"},
    {White, "   2. "}, {Green, "READ "}, {White, "bq30zXXX "}, {Cyan, "Info\n\n"},
    {Yellow, "   3. "}, {Green, "READ "}, {Yellow, "bq40zXXX "}, {Cyan, "Info\n\n"},
    {White, "   4. "}, {Green, "READ "}, {White, "bq9000/8050/8055/8030/\n\n"},
    {White, "      /m37512... "}, {Yellow, "and other "}, {Cyan, "Info\n\n"},
    {Magenta, kLine39x2},
    {Yellow, "   5. "}, {White, "Force Read "}, {Green, "1 = ON\n\n"},
    {Yellow, "   6. "}, {White, "Force Read "}, {Red, "0 = OFF\n\n"},
    {Magenta, kLine39x2},
    {White, "   Z. "}, {Yellow, "TEST "}, {Green, "Read WORD "}, {Cyan, "from 0x00 to 0xFF\n\n"},
    {Yellow, "   Y. "}, {Green, "Read WORD Reg[00] : \n\n"},
    {Red, "   Write"}, {Yellow, "[00WW] => [00]:"}, {Cyan, "WW = 0x00 to 0xFF\n\n"},
    {Magenta, kLine40x2},
    {White, "   X. "}, {Yellow, "TEST "}, {White, "Read BLOCK "}, {Cyan, "from 0x00 to 0xFF\n\n"},
    {Yellow, "   B. "}, {Green, "Read Block Reg[23] : \n\n"},
    {Red, "  Write"}, {Yellow, "[00WW] => [00]:"}, {Cyan, "WW = 0x00 to 0xFF\n\n"},
    {Magenta, kLine40x2},
    {White, "   F. "}, {Red, "Chenge "}, {Yellow, "Freq "}, {White, "SMB\n\n"},
    {White, "   0. "}, {Yellow, "EXIT\n\n"},
    {Magenta, kLine40x2},
    {Yellow, "        YOUR CHOICE: "},
    {White, nullptr},  // the typed key echoes in white
};

// The Force Read box of items 5 and 6; the state piece sits between.
constexpr Piece kForceReadBoxHead[] = {
    {Magenta, kLine40x2},
    {Cyan, "        SMB "},
    {Yellow, "Force-Read :"},
};
constexpr Piece kForceReadOn = {Green, "1 / ON "};
constexpr Piece kForceReadOff = {Red, "0 / OFF "};
constexpr Piece kForceReadBoxTail[] = {
    {White, "DONE !!!\n\n"},
    {Magenta, kLine40x2},
};

// What a menu item does.
enum class Action : uint8_t { Screen, ForceReadOn, ForceReadOff, ClockMenu, Exit };

struct MenuItem {
  char key;
  char other_case;
  Action action;
  void (*screen)();
};

constexpr MenuItem kMenuItems[] = {
    {'1', '1', Action::Screen, bq20z_report},
    {'2', '2', Action::Screen, bq30z55_report},
    {'3', '3', Action::Screen, bq40z50_report},
    {'4', '4', Action::Screen, bq9000_report},
    {'5', '5', Action::ForceReadOn, nullptr},
    {'6', '6', Action::ForceReadOff, nullptr},
    {'Z', 'z', Action::Screen, word_read_sweep},
    {'Y', 'y', Action::Screen, write_read_word_sweep},
    {'X', 'x', Action::Screen, block_read_sweep},
    {'B', 'b', Action::Screen, block23_sweep},
    {'F', 'f', Action::ClockMenu, nullptr},
    {'0', '0', Action::Exit, nullptr},
};

void red_pause() {
  set_colour(Red);
  pause_prompt();
}

// A report or sweep: fresh screen, adapter and gauge checked again, the
// screen itself, then the red pause.
void run_screen(void (*screen)()) {
  clear_screen();
  adapter_discovery();
  if (!bridge.found) end_program();
  battery_presence_check();
  screen();
  red_pause();
}

void set_force_read(uint32_t on) {
  clear_screen();
  bridge.force_read = on;
  apply_force_read();
  sleep_ms(10);
  print_pieces(kForceReadBoxHead);
  const Piece& state = on ? kForceReadOn : kForceReadOff;
  print_pieces(&state, 1);
  print_pieces(kForceReadBoxTail);
  red_pause();
}

// The header queries: statuses land in last status and are not examined;
// a failed query leaves the values of the last good one.
void query_header() {
  SmbusConfig c = bridge.config;
  bridge.last_status = 0;
  bridge.last_status = HidSmbus_GetSmbusConfig(bridge.handle, &c.bit_rate, &c.address, &c.auto_read_respond,
                                               &c.write_timeout, &c.read_timeout, &c.scl_low_timeout,
                                               &c.transfer_retries);
  if (bridge.last_status == HID_SMBUS_SUCCESS) bridge.config = c;

  uint8_t part = bridge.part_number;
  uint8_t version = bridge.version;
  bridge.last_status = 0;
  bridge.last_status = HidSmbus_GetPartNumber(bridge.handle, &part, &version);
  if (bridge.last_status == HID_SMBUS_SUCCESS) {
    bridge.part_number = part;
    bridge.version = version;
  }
}

}  // namespace

void print_main_menu() {
  unsigned values[kHeaderValues] = {};
  values[kVid] = bridge.vid;
  values[kPid] = bridge.pid;
  values[kClockKhz] = bridge.config.bit_rate / 1000;
  values[kVersion] = bridge.version;
  print_pieces(kMainMenu, values);
}

void dispatch(int key) {
  for (const MenuItem& item : kMenuItems) {
    if (key != item.key && key != item.other_case) continue;
    switch (item.action) {
      case Action::Screen: run_screen(item.screen); break;
      case Action::ForceReadOn: set_force_read(1); break;
      case Action::ForceReadOff: set_force_read(0); break;
      case Action::ClockMenu:
        clear_screen();
        smbus_clock_menu();
        break;
      case Action::Exit: exit_program();
    }
    return;
  }
}

void menu_pass() {
  adapter_discovery();
  if (!bridge.found) end_program();
  battery_presence_check();
  apply_force_read();
  sleep_ms(1);
  clear_screen();
  set_colour(Cyan);
  print(" Force Read = %u\n", bridge.force_read);
  query_header();
  print_main_menu();
  dispatch(menu_key_read());
}

void menu_loop() {
  for (;;) menu_pass();
}

}  // namespace zl
