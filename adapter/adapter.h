// The adapter layer: program-wide bridge settings, discovery and opening,
// the SMBus clock menu, Force Read and the battery presence check.
#pragma once
#include <cstdint>

#include "adapter/hid_smbus.h"

namespace zl {

// The seven SMBus configuration values, in the order of the library call.
struct SmbusConfig {
  uint32_t bit_rate = 70000;
  uint8_t address = 0x02;
  int auto_read_respond = 0;
  uint16_t write_timeout = 100;
  uint16_t read_timeout = 100;
  int scl_low_timeout = 0;
  uint16_t transfer_retries = 1;
};

// Program-wide bridge settings (one instance, `bridge`).
struct BridgeSettings {
  HID_SMBUS_DEVICE handle = nullptr;
  int found = 0;
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint32_t device_count = 0;
  uint8_t part_number = 0;
  uint8_t version = 0;
  SmbusConfig config;
  uint32_t force_read = 1;
  int last_status = 0;
  char own_file_name[550] = {};
};

extern BridgeSettings bridge;

void reset_bridge_settings();

// Own file name: base name of the running executable.
void compute_own_file_name();

// Adapter discovery; outcome in bridge.found.
void adapter_discovery();

// SMBus clock menu (main menu item F), set SMBus clock, apply Force Read.
void smbus_clock_menu();
void set_smbus_clock(uint32_t bit_rate);
void apply_force_read();

// Battery presence check: returns when the gauge answers 0x0D, else ends
// the program after 61 attempts.
void battery_presence_check();

// Prints the name line of each listed status code that equals status.
void print_status_names(int status, const int* codes, int n);

template <int N>
void print_status_names(int status, const int (&codes)[N]) {
  print_status_names(status, codes, N);
}

}  // namespace zl
