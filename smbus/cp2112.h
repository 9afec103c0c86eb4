// The CP2112 bus adapter's own side: finding and opening the bridge, its
// SMBus and GPIO configuration, its identity, and what the system tells of
// each bridge. Statuses are the bridge calls' (smbus/outcome.h names the
// ones the screens examine); the bridge API itself stays below this layer.
#pragma once
#include <cstddef>
#include <cstdint>

#include "smbus/bus.h"

namespace zl {

constexpr uint16_t kCp2112Vid = 0x10C4;
constexpr uint16_t kCp2112Pid = 0xEA90;
constexpr uint8_t kCp2112PartNumber = 0x0C;

// The seven SMBus configuration values, in the order of the bridge call.
struct SmbusConfig {
  uint32_t bit_rate = 70000;
  uint8_t address = 0x02;
  int auto_read_respond = 0;
  uint16_t write_timeout = 100;
  uint16_t read_timeout = 100;
  int scl_low_timeout = 0;
  uint16_t transfer_retries = 1;
};

// What the system tells of a bridge.
struct BridgeInfo {
  uint16_t vid;
  uint16_t pid;
  uint16_t release;
  char path[128];
  char serial[64];  // printable ASCII; may be empty
};

// The bridge calls, each returning its status; a Bus's handle is the open device.
int cp2112_count(uint32_t* count, uint16_t vid, uint16_t pid);
int cp2112_open(Bus& bus, uint32_t index);
int cp2112_close(Bus& bus);
int cp2112_part_number(const Bus& bus, uint8_t* part, uint8_t* version);
int cp2112_opened_attributes(const Bus& bus, uint16_t* vid, uint16_t* pid, uint16_t* release);
int cp2112_set_config(const Bus& bus, const SmbusConfig& config);
int cp2112_get_config(const Bus& bus, SmbusConfig* config);
int cp2112_set_gpio(const Bus& bus, uint8_t direction, uint8_t mode, uint8_t special, uint8_t clock_divider);

// From now on only the bridge whose device path or USB serial number (any
// case) is path_or_serial is seen; nullptr or "" gives every bridge back.
void cp2112_select(const char* path_or_serial);

// The bridges as cp2112_count counts and cp2112_open numbers them (the
// selection applied): up to max entries; the count, or -1 when the system
// cannot list its devices.
int cp2112_list(BridgeInfo* out, int max);

// What the system told of the device behind the bus's handle; false when none is open.
bool cp2112_opened_info(const Bus& bus, BridgeInfo* out);

// Opens bridge `index` once to tell what it is. Returns the open's status;
// on success *part and *version (or *no_part when it tells none), on
// failure the system's reason in `why` ("" when it cannot tell).
int cp2112_probe(uint32_t index, uint8_t* part, uint8_t* version, bool* no_part, char* why, size_t why_size);

// Where a bridge that the system refuses to open gets its access rights.
const char* bridge_access_hint();

// Each bridge found that could not be opened, once: its path and the
// system's reason, with the access hint when access was refused, as one
// line for standard error (without the line end). False when none is waiting.
bool cp2112_take_open_failure(char* line, size_t size);

}  // namespace zl
