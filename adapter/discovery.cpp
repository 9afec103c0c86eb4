// Adapter discovery: find the CP2112 among the bridges, open it, write the
// program-wide SMBus and GPIO configuration, learn its VID and PID; wait
// for a missing one over eleven search attempts.
#include <cstdint>

#include "adapter/adapter.h"
#include "app/menu.h"
#include "platform/console.h"
#include "platform/process.h"

namespace zl {

BridgeSettings bridge;

void reset_bridge_settings() { bridge = BridgeSettings{}; }

void compute_own_file_name() { own_executable_name(bridge.own_file_name, sizeof bridge.own_file_name); }

namespace {

constexpr int kFirstAttempt = 10;  // attempts are counted 10 down to 0
constexpr unsigned kSearchBeepHz = 380;
constexpr unsigned kSearchBeepMs = 500;
constexpr unsigned kSearchWaitMs = 1000;

// GPIO configuration written after the SMBus configuration.
constexpr uint8_t kGpioDirection = 0x08;
constexpr uint8_t kGpioMode = 0x08;
constexpr uint8_t kGpioSpecial = 0x06;
constexpr uint8_t kGpioClockDivider = 0x00;

enum BoxValue : int { kAttempt };

constexpr Piece kNotFoundBox[] = {
    {Magenta, kLine56x2},
    {Cyan, "             Adapter "}, {White, "CP2112 "}, {Red, "NOT in SYSTEM !!!\n\n"},
    {Yellow, "             Please Connect Adapter CP2112...\n\n"},
    {Magenta, kLine56x2},
    {Cyan, "          NUMBER %u  ", kAttempt}, {Red, "Search Adapter CP2112...\n\n"},
    {Magenta, kLine56x2},
};

constexpr int kSmbusConfigNames[] = {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER,
                                     HID_SMBUS_DEVICE_IO_FAILED};
constexpr int kGpioConfigNames[] = {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_DEVICE_IO_FAILED};
constexpr int kAttributesNames[] = {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER,
                                    HID_SMBUS_DEVICE_ACCESS_ERROR};

// Closes the adapter after a failed configuration step.
void give_up_adapter() {
  bridge.found = 0;
  HidSmbus_Close(bridge.handle);
}

// Writes the configuration to the opened bridge and learns its IDs.
void configure_adapter() {
  bridge.found = 1;
  const SmbusConfig& c = bridge.config;
  bridge.last_status = 0;
  bridge.last_status = HidSmbus_SetSmbusConfig(bridge.handle, c.bit_rate, c.address, c.auto_read_respond,
                                               c.write_timeout, c.read_timeout, c.scl_low_timeout,
                                               c.transfer_retries);
  if (bridge.last_status != HID_SMBUS_SUCCESS) {
    set_colour(Red);
    print("  HidSmbus_SetSmbusConfig error: 0x%02X\n", static_cast<unsigned>(bridge.last_status));
    print_status_names(bridge.last_status, kSmbusConfigNames);
    set_colour(White);
    give_up_adapter();
    return;
  }

  bridge.last_status = 0;
  bridge.last_status =
      HidSmbus_SetGpioConfig(bridge.handle, kGpioDirection, kGpioMode, kGpioSpecial, kGpioClockDivider);
  if (bridge.last_status != HID_SMBUS_SUCCESS) {
    set_colour(Red);
    print("  Set Gpio Config error: 0x%02X\n", static_cast<unsigned>(bridge.last_status));
    print_status_names(bridge.last_status, kGpioConfigNames);
    set_colour(White);
    give_up_adapter();
    return;
  }

  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t release = 0;
  bridge.last_status = 0;
  bridge.last_status = HidSmbus_GetOpenedAttributes(bridge.handle, &vid, &pid, &release);
  if (bridge.last_status != HID_SMBUS_SUCCESS) {
    set_colour(Red);
    print("  HidSmbus_Open error: 0x%02X\n", static_cast<unsigned>(bridge.last_status));
    print_status_names(bridge.last_status, kAttributesNames);
    set_colour(Red);
    give_up_adapter();
    return;
  }
  bridge.vid = vid;
  bridge.pid = pid;
}

// One search attempt; true when a CP2112 is open (not yet configured).
bool search_attempt() {
  // Count the bridges with the IDs of the adapter opened last time.
  bridge.last_status = 0;
  bridge.last_status = HidSmbus_GetNumDevices(&bridge.device_count, bridge.vid, bridge.pid);
  clear_screen();
  set_colour(Cyan);
  if (bridge.vid != 0 && bridge.pid != 0) {
    if (bridge.device_count == 0) {
      run_restart_command(bridge.own_file_name);  // the adapter has gone; its handle is not closed
    } else {
      HidSmbus_Close(bridge.handle);
    }
  }
  bridge.vid = 0;
  bridge.pid = 0;

  bridge.last_status = 0;
  bridge.last_status = HidSmbus_GetNumDevices(&bridge.device_count, 0, 0);
  for (uint32_t index = 0; index < bridge.device_count; ++index) {
    bridge.last_status = 0;
    bridge.last_status = HidSmbus_Open(&bridge.handle, index, 0, 0);
    bridge.last_status = 0;
    // Status not examined: the device is taken by the part number byte as
    // it stands after the query, which a failed query leaves unchanged.
    bridge.last_status = HidSmbus_GetPartNumber(bridge.handle, &bridge.part_number, &bridge.version);
    if (bridge.part_number == CP2112_PART_NUMBER) return true;
    HidSmbus_Close(bridge.handle);
  }
  return false;
}

}  // namespace

void adapter_discovery() {
  for (int attempt = kFirstAttempt;;) {
    if (search_attempt()) {
      configure_adapter();
      return;
    }
    const unsigned values[] = {static_cast<unsigned>(attempt)};
    print_pieces(kNotFoundBox, values);
    --attempt;
    beep(kSearchBeepHz, kSearchBeepMs);
    sleep_ms(kSearchWaitMs);
    if (attempt < 0) break;
  }
  set_colour(Red);
  pause_prompt();
  bridge.found = 0;
}

}  // namespace zl
