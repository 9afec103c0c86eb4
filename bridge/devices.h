// Beyond the fourteen calls: which bridges discovery considers (all, or the
// one the user named), what is known of each, for listing them and for the
// record of a session, and closing every open device at once.
#pragma once
#include "bridge/hid_smbus.h"
#include "hid/hid_transport.h"

namespace zl {

// From now on the bridge calls see only the device whose hidraw path or
// USB serial number (in any case) is path_or_serial; nullptr or "" gives
// every bridge back.
void hidsmbus_select(const char* path_or_serial);

// The bridges as HidSmbus_GetNumDevices counts them and HidSmbus_Open
// numbers them (VID:PID 10C4:EA90, the selection applied): up to max
// entries; returns the count, or -1 when the transport cannot enumerate.
int hidsmbus_devices(HidDeviceInfo* out, int max);

// What the transport told of the device behind an open handle; false when
// the handle is no open device.
bool hidsmbus_device_info(HID_SMBUS_DEVICE device, HidDeviceInfo* out);

// The open devices live in a small fixed pool. Tests (and a switch of HID
// transport) close them all at once; every handle given out before becomes
// invalid.
void hidsmbus_close_all();

// A bridge found that could not be opened, and the system's reason.
struct OpenFailure {
  char path[sizeof(HidDeviceInfo::path)];
  char reason[256];
  bool refused;  // access refused (permissions)
};

// The next open failure not yet taken, each device's first one only: false
// when none is waiting. The bridge calls never print; their caller tells.
bool hidsmbus_take_open_failure(OpenFailure* out);

// What to do about a bridge that the system refuses to open, in the
// system's own terms (the udev rule; on Windows, the program holding it).
extern const char kAccessHint[];

}  // namespace zl
