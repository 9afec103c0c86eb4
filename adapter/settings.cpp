// The bridge settings that change while the program runs: the SMBus clock
// (menu item F) and Force Read (items 5 and 6, and every menu pass). An
// i2c adapter has neither.
#include <cstdint>

#include "adapter/adapter.h"
#include "screen/pieces.h"
#include "screen/call_failures.h"

namespace zl {
namespace {

constexpr uint32_t kClockStep = 10000;
constexpr uint32_t kClockHighest = 100000;
constexpr uint32_t kClockLowest = 40000;

enum PageValue : int { kClockKhz };

constexpr Piece kClockMenu[] = {
    {Magenta, kDash39},
    {Green, "         Zellora\n\n"},
    {Cyan, "        Frequency SMBus "}, {White, "%u kHz\n\n", kClockKhz},
    {Magenta, kDash39},
    {Yellow, "           SELECT AN ACTION\n"},
    {Magenta, kDash39x2},
    {White, "   1. "}, {Red, "Change "}, {Yellow, "Freq "}, {White, "SMB "}, {Cyan, "+ 10 kHz\n\n"},
    {White, "   2. "}, {Red, "Change "}, {Yellow, "Freq "}, {White, "SMB "}, {Cyan, "- 10 kHz\n\n"},
    {Magenta, kDash39x2},
    {White, "   0. "}, {Magenta, "EXIT TO THE MAIN MENU\n\n"},
    {Magenta, kDash39x2},
    {White, "        YOUR CHOICE: "},
    {Yellow, nullptr},  // the typed key echoes in yellow
};

// Reads the bridge's SMBus configuration into the adapter's; a failed read
// leaves the adapter's values as they were.
int read_smbus_config(Adapter& adapter, Bus& bus) {
  SmbusConfig c = adapter.config;
  const int s = cp2112_get_config(bus, &c);
  if (s == bus_status::Success) adapter.config = c;
  return s;
}

// Writes the adapter's configuration with the given bit rate.
int write_smbus_config(const Adapter& adapter, Bus& bus, uint32_t bit_rate) {
  SmbusConfig c = adapter.config;
  c.bit_rate = bit_rate;
  return cp2112_set_config(bus, c);
}

// Automatic read response is on exactly when Force Read is not.
int auto_read_response(const Bus& bus) { return bus.force_read == 1 ? 0 : 1; }

}  // namespace

void smbus_clock_menu(Adapter& adapter, Bus& bus, KeyInput& keys) {
  for (;;) {
    read_smbus_config(adapter, bus);  // status not examined: the page shows the last known clock
    const unsigned values[] = {adapter.config.bit_rate / 1000};
    print_pieces(kClockMenu, values);
    const int key = menu_key_read(keys);
    if (key == EOF) exit_program(bus);
    if (key == '0') return;
    if (key == '1' || key == '2') {
      // The step is kept in the adapter's bit rate (unsigned, as the bridge
      // holds it) until the next read; only a result inside the limits is
      // written. The limits are checked on the true sum, so a step can
      // never wrap around into the range.
      const uint32_t old_rate = adapter.config.bit_rate;
      bool in_range = false;
      if (key == '1') {
        adapter.config.bit_rate = old_rate + kClockStep;
        in_range = old_rate <= kClockHighest - kClockStep;
      } else {
        adapter.config.bit_rate = old_rate - kClockStep;
        in_range = old_rate >= kClockLowest + kClockStep;
      }
      if (in_range) set_smbus_clock(adapter, bus, adapter.config.bit_rate);
      clear_screen();
    }
    // any other key: the page is printed again under the old one
  }
}

void set_smbus_clock(Adapter& adapter, Bus& bus, uint32_t bit_rate) {
  int s = read_smbus_config(adapter, bus);
  if (s != bus_status::Success) {
    set_colour(Red);
    print_call_failure(CallSite::GetSmbusConfig, s);
    return;  // the colour is left red
  }
  adapter.config.auto_read_respond = auto_read_response(bus);
  s = write_smbus_config(adapter, bus, bit_rate);
  if (s != bus_status::Success) print_call_failure(CallSite::SetSmbusConfig, s);  // in the colour in force
}

void no_i2c_setting(bool clock) {
  set_colour(Yellow);
  if (clock) {
    print(" An i2c adapter has no SMBus clock setting here: its driver or device tree sets the bus clock.\n");
  } else {
    print(" An i2c adapter has no Force Read setting: it reads in one transfer.\n");
  }
  set_colour(White);
}

void apply_force_read(Adapter& adapter, Bus& bus) {
  set_colour(White);
  if (uses_i2c(adapter)) return;
  int s = read_smbus_config(adapter, bus);
  if (s != bus_status::Success) {
    set_colour(Red);
    print_call_failure(CallSite::GetSmbusConfig, s);
    set_colour(White);
    return;
  }
  adapter.config.auto_read_respond = auto_read_response(bus);
  s = write_smbus_config(adapter, bus, adapter.config.bit_rate);
  if (s != bus_status::Success) {
    set_colour(Red);
    print_call_failure(CallSite::SetSmbusConfig, s);
    set_colour(White);
  }
}

void query_bridge_header(Adapter& adapter, Bus& bus) {
  if (uses_i2c(adapter)) return;  // its name was read at the open
  read_smbus_config(adapter, bus);
  uint8_t part = adapter.part_number;
  uint8_t version = adapter.version;
  if (cp2112_part_number(bus, &part, &version) == bus_status::Success) {
    adapter.part_number = part;
    adapter.version = version;
  }
}

}  // namespace zl
