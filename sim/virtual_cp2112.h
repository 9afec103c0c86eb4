// The virtual CP2112: a HID transport that speaks the chip's reports byte
// for byte, with the simulated gauge on its SMBus. One or more bridges (as
// the scenario says) share the one bus. Each VirtualBridges is a separate
// set of bridges and bus; a transport is bound to one.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hid/hid_transport.h"
#include "sim/gauge.h"
#include "sim/scenario.h"

namespace zl {

// Identity of every virtual bridge.
constexpr uint16_t kVirtualVid = 0x10C4;
constexpr uint16_t kVirtualPid = 0xEA90;
constexpr uint16_t kVirtualRelease = 0x0100;
constexpr uint8_t kVirtualVersion = 2;
// What the chip's customisation reports say (read-only: every field is
// programmed and locked): 100 mA from the bus, these strings.
constexpr uint8_t kVirtualLockByte = 0x00;
constexpr uint8_t kVirtualMaxPower = 50;  // 2 mA units
constexpr uint8_t kVirtualPowerMode = 0;  // bus-powered
constexpr const char kVirtualManufacturer[] = "Zellora";
constexpr const char kVirtualProduct[] = "Zellora virtual CP2112";
// Bridge i (from 0) is found at "virtual-cp2112:i" with the serial number
// "SIM" and i + 1 in four digits: SIM0001, SIM0002, ...

namespace vcp {

constexpr size_t kReportSize = 64;  // every input report
constexpr size_t kGpioConfigSize = 5;
constexpr size_t kVersionSize = 3;
constexpr size_t kSmbusConfigSize = 14;
constexpr size_t kLockByteSize = 2;
constexpr size_t kUsbConfigSize = 10;
constexpr size_t kStringReportSize = 64;  // manufacturer, product, serial number
constexpr size_t kMaxResponseData = 61;
constexpr uint16_t kMaxReadLength = 512;
constexpr uint8_t kMaxTargetLength = 16;
constexpr uint8_t kMaxWriteLength = 61;
constexpr int kQueueDepth = 64;  // like a hidraw handle's queue; newest dropped when full

}  // namespace vcp

struct VirtualBridges;

// One bridge chip: its configuration, the last transfer and the input
// reports waiting to be read.
struct VirtualChip {
  VirtualBridges* owner;
  uint8_t part;
  bool open;
  uint8_t gpio[vcp::kGpioConfigSize - 1];
  uint8_t gpio_latch;
  uint8_t smbus[vcp::kSmbusConfigSize - 1];
  // The last transfer: its status until reported once, and its read data
  // until forced out.
  uint8_t s0;
  uint8_t s1;
  uint16_t bytes_read;
  uint8_t data[vcp::kMaxReadLength];
  uint16_t data_len;
  uint16_t data_pos;
  bool data_error;  // the read's responses carry S0 = 3
  // Input reports waiting for read().
  uint8_t queue[vcp::kQueueDepth][vcp::kReportSize];
  int queue_head;
  int queue_count;
};

struct VirtualBridges {
  VirtualChip chips[kMaxBridges];
  int count;
  GaugeState gauge;
  const Scenario* scenario;
  uint32_t transactions;  // bus transactions started so far
  bool unplugged;
  uint64_t unplugged_at_ms;  // on the clock in use
  bool replugged;            // came back after the scenario's replug-after; stays plugged
};

// Resets every bridge to power-up state and puts the gauge of the scenario
// on the bus. The scenario must outlive its use.
void virtual_cp2112_setup(VirtualBridges& v, const Scenario* scenario);

// Bus transactions started so far (reads and writes that reached the bus).
uint32_t virtual_cp2112_transactions(const VirtualBridges& v);

// The HID transport that reaches the bridges of v.
HidTransport virtual_cp2112_transport(VirtualBridges& v);

}  // namespace zl
