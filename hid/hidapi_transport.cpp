// Real HID devices through hidapi's hidraw backend. hidraw leaves the
// kernel's own CP2112 driver bound; every open handle gets its own copy of
// each input report.
#include <hidapi/hidapi.h>

#include <cerrno>
#include <cstring>

#include "hid/hid_transport.h"
#include "platform/text.h"

namespace zl {
namespace {

constexpr size_t kReportBufferSize = 64;  // the CP2112's input reports are 64 bytes

bool ensure_init() {
  static bool initialised = false;
  if (!initialised) initialised = hid_init() == 0;
  return initialised;
}

hid_device* as_device(void* dev) { return static_cast<hid_device*>(dev); }

char g_open_error[256];     // why the last hid_open_path failed
bool g_open_refused = false;  // ... and whether access was refused

int hidapi_enumerate(void*, uint16_t vid, uint16_t pid, HidDeviceInfo* out, int max) {
  if (!ensure_init()) return -1;
  hid_device_info* list = hid_enumerate(vid, pid);
  int count = 0;
  for (const hid_device_info* d = list; d; d = d->next) {
    HidDeviceInfo found{};
    if (!d->path ||
        !fill_device_info(found, d->vendor_id, d->product_id, d->release_number, d->path, d->serial_number))
      continue;
    if (out && count < max) out[count] = found;
    ++count;
  }
  hid_free_enumeration(list);
  return count;
}

void* hidapi_open(void*, const char* path) {
  g_open_error[0] = '\0';
  g_open_refused = false;
  if (!path || !ensure_init()) return nullptr;
  errno = 0;
  hid_device* dev = hid_open_path(path);
  if (!dev) {
    // The system's error where there is one (hidapi's own text repeats the
    // path around it), else hidapi's text.
    const int err = errno;
    g_open_refused = err == EACCES || err == EPERM;
    if (err != 0) {
      std::strncpy(g_open_error, std::strerror(err), sizeof g_open_error - 1);
    } else {
      printable_copy(hid_error(nullptr), g_open_error, sizeof g_open_error);
    }
  }
  return dev;
}

const char* hidapi_open_error(void*, bool* refused) {
  if (refused) *refused = g_open_refused;
  return g_open_error[0] ? g_open_error : nullptr;
}

void hidapi_close(void* dev) {
  if (dev) hid_close(as_device(dev));
}

int hidapi_get_feature(void* dev, uint8_t* buf, size_t len) {
  if (!dev || !buf) return -1;
  return hid_get_feature_report(as_device(dev), buf, len);
}

int hidapi_send_feature(void* dev, const uint8_t* buf, size_t len) {
  if (!dev || !buf) return -1;
  return hid_send_feature_report(as_device(dev), buf, len);
}

int hidapi_write(void* dev, const uint8_t* buf, size_t len) {
  if (!dev || !buf) return -1;
  return hid_write(as_device(dev), buf, len);
}

int hidapi_read(void* dev, uint8_t* buf, size_t len, int timeout_ms) {
  if (!dev || !buf) return -1;
  // Read whole reports, so a short caller buffer never splits one.
  uint8_t report[kReportBufferSize];
  int n = hid_read_timeout(as_device(dev), report, sizeof report, timeout_ms < 0 ? 0 : timeout_ms);
  if (n <= 0) return n < 0 ? -1 : 0;
  size_t copy = static_cast<size_t>(n) < len ? static_cast<size_t>(n) : len;
  std::memcpy(buf, report, copy);
  return static_cast<int>(copy);
}

}  // namespace

const HidTransport kHidapiTransport = {
    "hidapi",        hidapi_enumerate, hidapi_open,  hidapi_close,
    hidapi_get_feature, hidapi_send_feature, hidapi_write, hidapi_read, hidapi_open_error,
};

}  // namespace zl
