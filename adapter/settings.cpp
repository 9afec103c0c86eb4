// The bridge settings that change while the program runs: the SMBus clock
// (menu item F) and Force Read (items 5 and 6, and every menu pass).
#include <cstdint>

#include "adapter/adapter.h"
#include "app/menu.h"
#include "platform/console.h"

namespace zl {
namespace {

constexpr uint32_t kClockStep = 10000;
constexpr uint32_t kClockHighest = 100000;
constexpr uint32_t kClockLowest = 40000;

enum PageValue : int { kClockKhz };

constexpr Piece kClockMenu[] = {
    {Magenta, kLine39},
    {Green, "         Zellora\n\n"},
    {Cyan, "        Frequency SMBus "}, {White, "%u kHz\n\n", kClockKhz},
    {Magenta, kLine39},
    {Yellow, "           SELECT AN ACTION\n"},
    {Magenta, kLine39x2},
    {White, "   1. "}, {Red, "Change "}, {Yellow, "Freq "}, {White, "SMB "}, {Cyan, "+ 10 kHz\n\n"},
    {White, "   2. "}, {Red, "Change "}, {Yellow, "Freq "}, {White, "SMB "}, {Cyan, "- 10 kHz\n\n"},
    {Magenta, kLine39x2},
    {White, "   0. "}, {Magenta, "EXIT TO THE MAIN MENU\n\n"},
    {Magenta, kLine39x2},
    {White, "        YOUR CHOICE: "},
    {Yellow, nullptr},  // the typed key echoes in yellow
};

constexpr int kConfigNames[] = {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER,
                                HID_SMBUS_DEVICE_IO_FAILED};

// Reads the bridge's SMBus configuration into the program-wide one; a
// failed read leaves the program-wide values as they were.
void read_smbus_config() {
  SmbusConfig c = bridge.config;
  bridge.last_status = 0;
  bridge.last_status = HidSmbus_GetSmbusConfig(bridge.handle, &c.bit_rate, &c.address, &c.auto_read_respond,
                                               &c.write_timeout, &c.read_timeout, &c.scl_low_timeout,
                                               &c.transfer_retries);
  if (bridge.last_status == HID_SMBUS_SUCCESS) bridge.config = c;
}

// Writes the program-wide configuration with the given bit rate.
void write_smbus_config(uint32_t bit_rate) {
  const SmbusConfig& c = bridge.config;
  bridge.last_status = 0;
  bridge.last_status = HidSmbus_SetSmbusConfig(bridge.handle, bit_rate, c.address, c.auto_read_respond,
                                               c.write_timeout, c.read_timeout, c.scl_low_timeout,
                                               c.transfer_retries);
}

// Automatic read response is on exactly when Force Read is not.
int auto_read_response() { return bridge.force_read == 1 ? 0 : 1; }

void get_config_error() {
  set_colour(Red);
  print(" HidSmbus_GetSmbusConfig error: 0x%02X\n", static_cast<unsigned>(bridge.last_status));
  print_status_names(bridge.last_status, kConfigNames);
}

void set_config_error() {
  print("  HidSmbus_SetSmbusConfig error: 0x%02X\n", static_cast<unsigned>(bridge.last_status));
  print_status_names(bridge.last_status, kConfigNames);
}

}  // namespace

void smbus_clock_menu() {
  for (;;) {
    read_smbus_config();  // status not examined: the page shows the last known clock
    const unsigned values[] = {bridge.config.bit_rate / 1000};
    print_pieces(kClockMenu, values);
    const int key = menu_key_read();
    if (key == '0') return;
    if (key == '1' || key == '2') {
      // The step is kept in the program-wide bit rate (unsigned, as the
      // bridge holds it) until the next read; only a result inside the
      // limits is written. The limits are checked on the true sum, so a
      // step can never wrap around into the range.
      const uint32_t old_rate = bridge.config.bit_rate;
      bool in_range = false;
      if (key == '1') {
        bridge.config.bit_rate = old_rate + kClockStep;
        in_range = old_rate <= kClockHighest - kClockStep;
      } else {
        bridge.config.bit_rate = old_rate - kClockStep;
        in_range = old_rate >= kClockLowest + kClockStep;
      }
      if (in_range) set_smbus_clock(bridge.config.bit_rate);
      clear_screen();
    }
    // any other key: the page is printed again under the old one
  }
}

void set_smbus_clock(uint32_t bit_rate) {
  read_smbus_config();
  if (bridge.last_status != HID_SMBUS_SUCCESS) {
    get_config_error();
    return;  // the colour is left red
  }
  bridge.config.auto_read_respond = auto_read_response();
  write_smbus_config(bit_rate);
  if (bridge.last_status != HID_SMBUS_SUCCESS) set_config_error();  // in the colour in force
}

void apply_force_read() {
  set_colour(White);
  read_smbus_config();
  if (bridge.last_status != HID_SMBUS_SUCCESS) {
    get_config_error();
    set_colour(White);
    return;
  }
  bridge.config.auto_read_respond = auto_read_response();
  write_smbus_config(bridge.config.bit_rate);
  if (bridge.last_status != HID_SMBUS_SUCCESS) {
    set_colour(Red);
    set_config_error();
    set_colour(White);
  }
}

}  // namespace zl
