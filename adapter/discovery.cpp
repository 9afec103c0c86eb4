// Adapter discovery: find the CP2112 among the bridges, open it, write the
// SMBus and GPIO configuration, learn its VID and PID; wait for a missing
// one over eleven search attempts.
#include <cstdint>
#include <cstdio>

#include "adapter/adapter.h"
#include "platform/process.h"
#include "screen/pieces.h"
#include "screen/call_failures.h"

namespace zl {

void compute_own_file_name(Adapter& adapter) {
  own_executable_name(adapter.own_file_name, sizeof adapter.own_file_name);
}

void tell_open_failures() {
  char line[512];
  while (cp2112_take_open_failure(line, sizeof line)) std::fprintf(stderr, "%s\n", line);
}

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
    {Magenta, kDash56x2},
    {Cyan, "             Adapter "}, {White, "CP2112 "}, {Red, "NOT in SYSTEM !!!\n\n"},
    {Yellow, "             Please Connect Adapter CP2112...\n\n"},
    {Magenta, kDash56x2},
    {Cyan, "          NUMBER %u  ", kAttempt}, {Red, "Search Adapter CP2112...\n\n"},
    {Magenta, kDash56x2},
};

// Reports a failed configuration step and closes the adapter again; the
// colour left is white, or red after the attributes query.
void give_up_adapter(Adapter& adapter, Bus& bus, CallSite site, int status, int colour_after) {
  set_colour(Red);
  print_call_failure(site, status);
  set_colour(colour_after);
  adapter.found = false;
  cp2112_close(bus);
}

// Writes the configuration to the opened bridge and learns its IDs.
void configure_adapter(Adapter& adapter, Bus& bus) {
  adapter.found = true;
  int s = cp2112_set_config(bus, adapter.config);
  if (s != bus_status::Success) return give_up_adapter(adapter, bus, CallSite::OpenSmbusConfig, s, White);

  s = cp2112_set_gpio(bus, kGpioDirection, kGpioMode, kGpioSpecial, kGpioClockDivider);
  if (s != bus_status::Success) return give_up_adapter(adapter, bus, CallSite::OpenGpioConfig, s, White);

  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t release = 0;
  s = cp2112_opened_attributes(bus, &vid, &pid, &release);
  if (s != bus_status::Success) return give_up_adapter(adapter, bus, CallSite::OpenAttributes, s, Red);
  adapter.vid = vid;
  adapter.pid = pid;
}

// One search attempt; true when a CP2112 is open (not yet configured).
bool search_attempt(Adapter& adapter, Bus& bus) {
  // Count the bridges with the IDs of the adapter opened last time.
  cp2112_count(&adapter.device_count, adapter.vid, adapter.pid);
  clear_screen();
  set_colour(Cyan);
  if (adapter.vid != 0 && adapter.pid != 0) {
    if (adapter.device_count == 0) {
      adapter.lost = true;
      run_restart_command(adapter.own_file_name);  // the adapter has gone; its handle is not closed
    } else {
      cp2112_close(bus);
    }
  }
  adapter.vid = 0;
  adapter.pid = 0;

  cp2112_count(&adapter.device_count, 0, 0);
  for (uint32_t index = 0; index < adapter.device_count; ++index) {
    cp2112_open(bus, index);
    tell_open_failures();
    // Status not examined: the device is taken by the part number byte as
    // it stands after the query, which a failed query leaves unchanged.
    cp2112_part_number(bus, &adapter.part_number, &adapter.version);
    if (adapter.part_number == kCp2112PartNumber) return true;
    cp2112_close(bus);
  }
  return false;
}

}  // namespace

bool adapter_discovery(Adapter& adapter, Bus& bus) {
  for (int attempt = kFirstAttempt;;) {
    if (search_attempt(adapter, bus)) {
      configure_adapter(adapter, bus);
      return adapter.found;
    }
    const unsigned values[] = {static_cast<unsigned>(attempt)};
    print_pieces(kNotFoundBox, values);
    --attempt;
    beep(kSearchBeepHz, kSearchBeepMs);
    sleep_ms(kSearchWaitMs);
    if (attempt < 0) break;
  }
  red_pause();
  adapter.found = false;
  return false;
}

bool adapter_open_once(Adapter& adapter, Bus& bus) {
  adapter.found = false;
  if (search_attempt(adapter, bus)) configure_adapter(adapter, bus);
  return adapter.found;
}

void exit_program(Bus& bus) {
  set_colour(White);
  cp2112_close(bus);  // status not examined
  end_program();
}

}  // namespace zl
