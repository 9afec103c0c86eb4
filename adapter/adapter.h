// The adapter layer: finding, opening and configuring the CP2112, the SMBus
// clock menu and Force Read, and the check that a gauge answers.
#pragma once
#include <cstdint>

#include "screen/keys.h"
#include "smbus/bus.h"
#include "smbus/cp2112.h"
#include "smbus/i2c_dev.h"

namespace zl {

// What discovery learns of the adapter and the settings it writes to it.
// The open device itself is the Bus's handle.
struct Adapter {
  bool found = false;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint32_t device_count = 0;
  uint8_t part_number = 0;
  uint8_t version = 0;
  bool lost = false;  // a bridge that was open had gone at a later search
  SmbusConfig config;
  char own_file_name[550] = {};
  // --bus: the i2c adapter to use instead of a CP2112 (-1: none), its name
  // from sysfs once open, and why the last open failed (0: it did not).
  int i2c_bus = -1;
  char i2c_name[64] = {};
  int i2c_open_error = 0;
};

// Whether the adapter in use is an i2c adapter (--bus), which has none of
// the CP2112's settings.
inline bool uses_i2c(const Adapter& adapter) { return adapter.i2c_bus >= 0; }

// Own file name: base name of the running executable.
void compute_own_file_name(Adapter& adapter);

// Writes to standard error, once per device, why a bridge found could not
// be opened (the bridge calls only note it).
void tell_open_failures();

// Finds and opens the CP2112 (closing or restarting for one that was open),
// writes the SMBus and GPIO configuration and learns its IDs; up to eleven
// search attempts. Returns adapter.found.
bool adapter_discovery(Adapter& adapter, Bus& bus);

// One search attempt and, when it finds a CP2112, the configuration as
// above; no box, beep or wait. For the commands that must not wait for a
// bridge (identifying the gauge). Returns adapter.found.
bool adapter_open_once(Adapter& adapter, Bus& bus);

// Menu items 5, 6 and F on an i2c adapter: the one line saying it has no
// such setting.
void no_i2c_setting(bool clock);

// Main menu item F: raises or lowers the SMBus clock until 0 is chosen.
void smbus_clock_menu(Adapter& adapter, Bus& bus, KeyInput& keys);
void set_smbus_clock(Adapter& adapter, Bus& bus, uint32_t bit_rate);

// The main menu header's queries: the SMBus configuration and the part
// number; statuses not examined, a failed query leaves the values of the
// last good one.
void query_bridge_header(Adapter& adapter, Bus& bus);

// Sets the bridge's automatic read response to the opposite of Force Read.
void apply_force_read(Adapter& adapter, Bus& bus);

// One attempt of the presence check: reads ManufacturerAccess, then
// RelativeStateOfCharge, each followed by 1 ms; returns the charge (-1: no
// answer) and the first value in *first (when not null).
int presence_reads(Bus& bus, int* first);

// The wait between two attempts of the presence check.
constexpr unsigned kPresenceAttemptWaitMs = 1000;

// Reads ManufacturerAccess and RelativeStateOfCharge until the latter
// answers: true then; false after 61 attempts (the red pause shown).
bool battery_presence_check(Bus& bus);

// The presence check's attempts for commands that must not wait long for
// a gauge: this many, a presence wait apart, without box, beep or pause.
// The first attempt is the presence check's own (the page cleared, then the
// reads), so a gauge that answers gives the same screen and bus traffic;
// the later ones write nothing.
constexpr int kQuietPresenceAttempts = 3;
bool quiet_presence_check(Bus& bus, int attempts);

// Closes the adapter in use, a CP2112 or an i2c adapter; statuses not examined.
void adapter_close(Bus& bus);

// Main menu item 0 (and the end of input at a menu): white, the adapter
// closed, exit code 0.
[[noreturn]] void exit_program(Bus& bus);

}  // namespace zl
