// The virtual CP2112: a HID transport that speaks the chip's reports byte
// for byte, with the simulated gauge on its SMBus. One or more bridges (as
// the scenario says) share the one bus.
#pragma once
#include <cstdint>

#include "hid/hid_transport.h"
#include "sim/scenario.h"

namespace zl {

// Identity of every virtual bridge.
constexpr uint16_t kVirtualVid = 0x10C4;
constexpr uint16_t kVirtualPid = 0xEA90;
constexpr uint16_t kVirtualRelease = 0x0100;
constexpr uint8_t kVirtualVersion = 2;

// Resets every bridge to power-up state and puts the gauge of the scenario
// on the bus. The scenario must outlive its use by the transport.
void virtual_cp2112_setup(const Scenario* scenario);

// Bus transactions started so far (reads and writes that reached the bus).
uint32_t virtual_cp2112_transactions();

extern const HidTransport kVirtualCp2112Transport;

}  // namespace zl
