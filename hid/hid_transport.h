// The narrow HID transport under the bridge layer: enumerate, open, close,
// feature reports, output reports and input reports with a time-out.
// One implementation talks to real devices through hidapi (on Windows: the
// Windows HID API), the other is the virtual CP2112 of sim/.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl {

// How many devices the bridge layer keeps open at once; a transport with a
// pool of its own sizes it by this.
constexpr int kMaxOpenHidDevices = 8;

struct HidDeviceInfo {
  uint16_t vid;
  uint16_t pid;
  uint16_t release;  // bcdDevice
  char path[128];
  char serial[64];   // the USB serial number as text ('?' for characters outside printable ASCII); may be empty
};

// A transport is a table of functions; `self` is handed to enumerate and
// open (the device an open returns carries what the others need).
struct HidTransport {
  const char* name;
  // Fills up to max entries with the devices matching vid/pid (0 = any);
  // returns how many were found (may exceed max), or -1 on error.
  int (*enumerate)(void* self, uint16_t vid, uint16_t pid, HidDeviceInfo* out, int max);
  void* (*open)(void* self, const char* path);  // nullptr on failure
  void (*close)(void* dev);
  // buf[0] holds the report ID on entry; returns the bytes read including
  // the ID, or -1 (device gone or report refused).
  int (*get_feature)(void* dev, uint8_t* buf, size_t len);
  int (*send_feature)(void* dev, const uint8_t* buf, size_t len);  // bytes sent or -1
  int (*write)(void* dev, const uint8_t* buf, size_t len);         // output report; bytes or -1
  // One input report: bytes read, 0 when none came within timeout_ms, -1 on error.
  int (*read)(void* dev, uint8_t* buf, size_t len, int timeout_ms);
  // Why the last open failed, in the system's words; nullptr when the
  // transport cannot tell. *refused is set when the system refused access
  // (permissions), told by its error code, not by the words.
  const char* (*open_error)(void* self, bool* refused) = nullptr;
  void* self = nullptr;
};

// An entry as the system's enumeration found it; false (entry untouched)
// when the path does not fit, since it could not be opened again.
bool fill_device_info(HidDeviceInfo& info, uint16_t vid, uint16_t pid, uint16_t release, const char* path,
                      const wchar_t* serial);

void hid_set_transport(const HidTransport* transport);
const HidTransport* hid_transport();

// Real devices through hidapi (the hidraw backend).
extern const HidTransport kHidapiTransport;

// Real devices through the Windows HID API (SetupAPI and hid.dll); the
// default in the Windows build.
extern const HidTransport kWindowsHidTransport;

}  // namespace zl
