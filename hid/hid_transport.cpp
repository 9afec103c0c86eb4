// The HID transport in use: the system's own (hidapi, or the Windows HID API
// in the Windows build) unless the simulator (or a test) installed another.
#include "hid/hid_transport.h"

#include <cstring>

#include "platform/text.h"

namespace zl {
namespace {

const HidTransport* g_transport = nullptr;

#ifdef _WIN32
const HidTransport& kSystemTransport = kWindowsHidTransport;
#else
const HidTransport& kSystemTransport = kHidapiTransport;
#endif

}  // namespace

bool fill_device_info(HidDeviceInfo& info, uint16_t vid, uint16_t pid, uint16_t release, const char* path,
                      const wchar_t* serial) {
  const size_t len = std::strlen(path);
  if (len >= sizeof info.path) return false;
  info.vid = vid;
  info.pid = pid;
  info.release = release;
  std::memset(info.path, 0, sizeof info.path);
  std::memcpy(info.path, path, len);
  printable_copy(serial, info.serial, sizeof info.serial);
  return true;
}

void hid_set_transport(const HidTransport* transport) { g_transport = transport; }

const HidTransport* hid_transport() { return g_transport ? g_transport : &kSystemTransport; }

}  // namespace zl
