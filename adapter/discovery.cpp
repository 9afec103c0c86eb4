// Adapter discovery: find the CP2112 among the bridges, open it, write the
// SMBus and GPIO configuration, learn its VID and PID; wait for a missing
// one over eleven search attempts. An i2c adapter named with --bus is
// opened instead, once.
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

// The i2c adapter named with --bus, as a search attempt: opened once and
// kept while its node is there. No waiting and no restart when it cannot
// be opened or has gone: the caller says why in one line (its node comes
// back, if at all, when the driver binds it again, often under another
// number).
bool i2c_search(Adapter& adapter, Bus& bus) {
  clear_screen();
  set_colour(Cyan);
  if (i2c_still_there(bus)) return adapter.found = true;
  if (adapter.found) {
    adapter.lost = true;  // it was open at the last search
    adapter.found = false;
  }
  adapter.i2c_open_error = i2c_open(bus, adapter.i2c_bus);
  if (adapter.i2c_open_error != 0) return false;
  i2c_adapter_name(adapter.i2c_bus, adapter.i2c_name, sizeof adapter.i2c_name);
  return adapter.found = true;
}

}  // namespace

bool adapter_discovery(Adapter& adapter, Bus& bus) {
  if (uses_i2c(adapter)) return i2c_search(adapter, bus);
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
  if (uses_i2c(adapter)) return i2c_search(adapter, bus);
  adapter.found = false;
  if (search_attempt(adapter, bus)) configure_adapter(adapter, bus);
  return adapter.found;
}

void adapter_close(Bus& bus) {
  cp2112_close(bus);  // each acts only on a bus of its own adapter
  i2c_close(bus);
}

void exit_program(Bus& bus) {
  set_colour(White);
  adapter_close(bus);
  end_program();
}

}  // namespace zl
