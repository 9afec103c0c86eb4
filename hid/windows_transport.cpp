// Real HID devices through the Windows HID API: SetupAPI lists the HID
// interfaces, hid.dll tells each one's IDs, serial number and report
// lengths; output and input reports are overlapped WriteFile and ReadFile
// on the device, feature reports overlapped I/O controls, each with a
// time-out after which it is cancelled.
// Windows wants every report in a buffer of the length the device's
// capabilities give, report ID in byte 0: reports are staged into such a
// buffer, and every length is checked against it. A device that Windows
// says has gone is not touched again: every later call fails at once.
#include <windows.h>
#include <setupapi.h>
#include <winioctl.h>

extern "C" {
#include <hidclass.h>
#include <hidsdi.h>
}

#include <cstdio>
#include <cstring>

#include "hid/hid_transport.h"
#include "hid/windows_hid.h"
#include "platform/text.h"

namespace zl {
namespace winhid {

bool error_means_gone(unsigned long error) {
  switch (error) {
    case ERROR_DEVICE_NOT_CONNECTED:  // I/O on a device that was unplugged
    case ERROR_DEVICE_REMOVED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_FILE_NOT_FOUND:        // the device interface is gone
    case ERROR_BAD_COMMAND:           // the HID class driver's answer once its device has left
    case ERROR_INVALID_HANDLE:
    case ERROR_OPERATION_ABORTED:     // I/O dropped by the system, not cancelled by us
      return true;
    default:
      return false;
  }
}

size_t stage_report(uint8_t* stage, size_t stage_size, size_t device_len, const uint8_t* report, size_t len) {
  if (!stage || !report || len == 0 || device_len == 0 || device_len > stage_size || len > device_len) return 0;
  std::memcpy(stage, report, len);
  std::memset(stage + len, 0, device_len - len);
  return device_len;
}

bool write_count_whole(size_t staged, unsigned long written) {
  return written > 0 && (written == staged || written + 1 == staged);
}

}  // namespace winhid

namespace {

using winhid::kMaxReport;

constexpr int kMaxOpen = kMaxOpenHidDevices;
// An output or feature report the device does not take or answer in a
// second: failed.
constexpr DWORD kTransferTimeoutMs = 1000;
constexpr size_t kPathSize = sizeof(HidDeviceInfo::path);

struct WinDevice {
  bool used = false;
  bool gone = false;  // Windows said the device is no longer there
  HANDLE handle = INVALID_HANDLE_VALUE;
  HANDLE read_done = nullptr;   // events of the overlapped read, and of the
  HANDLE write_done = nullptr;  // output and feature reports (one at a time)
  size_t input_len = 0;  // report lengths from the capabilities, ID byte included
  size_t output_len = 0;
  size_t feature_len = 0;
  uint8_t input[kMaxReport];
  uint8_t staged[kMaxReport];  // output and feature reports
};

// Open devices: a fixed pool, as discovery opens a device before every screen.
WinDevice g_devices[kMaxOpen];
char g_open_error[256];        // why the last open failed
DWORD g_open_system_error = 0;  // ... and the system's code for it, if any

WinDevice* as_device(void* dev) { return static_cast<WinDevice*>(dev); }

// A call that failed: -1, and the device marked gone when the error says so.
int failed(WinDevice& d, DWORD error) {
  if (winhid::error_means_gone(error)) d.gone = true;
  return -1;
}

// The system's words for an error, in ASCII ('?' for other characters),
// without the line end.
void describe(DWORD error, const char* what) {
  g_open_system_error = error;
  char text[200] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text,
                           sizeof text, nullptr);
  while (n > 0 && (text[n - 1] == '\r' || text[n - 1] == '\n' || text[n - 1] == ' ')) text[--n] = '\0';
  printable_copy(text, text, sizeof text);
  if (n == 0) {
    std::snprintf(g_open_error, sizeof g_open_error, "%s: error %lu", what, static_cast<unsigned long>(error));
  } else {
    std::snprintf(g_open_error, sizeof g_open_error, "%s: %s", what, text);
  }
}

// A device path in the narrow form the seam carries: ASCII that fits, as
// Windows' HID interface paths are; false for any other.
bool narrow_path(const wchar_t* wide, char* out, size_t size) {
  size_t n = 0;
  for (; wide[n] != L'\0'; ++n) {
    if (n + 1 >= size || wide[n] >= 0x80) return false;
    out[n] = static_cast<char>(wide[n]);
  }
  out[n] = '\0';
  return n > 0;
}

bool wide_path(const char* narrow, wchar_t* out, size_t size) {
  size_t n = 0;
  for (; narrow[n] != '\0'; ++n) {
    if (n + 1 >= size || static_cast<unsigned char>(narrow[n]) >= 0x80) return false;
    out[n] = static_cast<wchar_t>(narrow[n]);
  }
  out[n] = L'\0';
  return n > 0;
}

// The interface detail: its path, in a buffer of our own (no heap).
union InterfaceDetail {
  SP_DEVICE_INTERFACE_DETAIL_DATA_W data;
  BYTE bytes[sizeof(DWORD) + 512 * sizeof(WCHAR)];
};

int win_enumerate(void*, uint16_t vid, uint16_t pid, HidDeviceInfo* out, int max) {
  GUID hid_class{};
  HidD_GetHidGuid(&hid_class);
  HDEVINFO set = SetupDiGetClassDevsW(&hid_class, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  if (set == INVALID_HANDLE_VALUE) return -1;
  int count = 0;
  for (DWORD index = 0;; ++index) {
    SP_DEVICE_INTERFACE_DATA itf{};
    itf.cbSize = sizeof itf;
    if (!SetupDiEnumDeviceInterfaces(set, nullptr, &hid_class, index, &itf)) break;  // no more
    InterfaceDetail detail{};
    detail.data.cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!SetupDiGetDeviceInterfaceDetailW(set, &itf, &detail.data, sizeof detail, nullptr, nullptr)) continue;
    // A path that does not fit could not be opened again: leave it out.
    char path[kPathSize];
    if (!narrow_path(detail.data.DevicePath, path, sizeof path)) continue;
    // No access asked: enough for the attributes, even of a device that
    // another program (or the system, for keyboards) holds.
    HANDLE h = CreateFileW(detail.data.DevicePath, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           0, nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    HIDD_ATTRIBUTES attributes{};
    attributes.Size = sizeof attributes;
    const bool known = HidD_GetAttributes(h, &attributes) != FALSE;
    if (known && (vid == 0 || attributes.VendorID == vid) && (pid == 0 || attributes.ProductID == pid)) {
      // The USB serial number; empty when the device has none. A string
      // descriptor holds at most 126 characters.
      wchar_t serial[127] = {};
      if (!HidD_GetSerialNumberString(h, serial, sizeof serial - sizeof serial[0])) serial[0] = L'\0';
      HidDeviceInfo found{};
      fill_device_info(found, attributes.VendorID, attributes.ProductID, attributes.VersionNumber, path, serial);
      if (out && count < max) out[count] = found;
      ++count;
    }
    CloseHandle(h);
  }
  SetupDiDestroyDeviceInfoList(set);
  return count;
}

void release(WinDevice& d) {
  if (d.handle != INVALID_HANDLE_VALUE) {
    CancelIo(d.handle);
    CloseHandle(d.handle);
  }
  if (d.read_done) CloseHandle(d.read_done);
  if (d.write_done) CloseHandle(d.write_done);
  d = WinDevice{};
}

// The report lengths from the device's capabilities; the system's error
// when they cannot be read (0: read). HidP_GetCaps leaves the last error
// alone, so its failure is told as invalid data.
DWORD read_capabilities(WinDevice& d) {
  PHIDP_PREPARSED_DATA preparsed = nullptr;
  if (!HidD_GetPreparsedData(d.handle, &preparsed)) return GetLastError();
  HIDP_CAPS caps{};
  const bool ok = HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS;
  HidD_FreePreparsedData(preparsed);
  d.input_len = caps.InputReportByteLength;
  d.output_len = caps.OutputReportByteLength;
  d.feature_len = caps.FeatureReportByteLength;
  return ok ? 0 : ERROR_INVALID_DATA;
}

void* win_open(void*, const char* path) {
  g_open_error[0] = '\0';
  g_open_system_error = 0;
  wchar_t wide[kPathSize];
  if (!path || !wide_path(path, wide, kPathSize)) {
    std::snprintf(g_open_error, sizeof g_open_error, "not a HID device path");
    return nullptr;
  }
  WinDevice* d = nullptr;
  for (WinDevice& slot : g_devices) {
    if (!slot.used) {
      d = &slot;
      break;
    }
  }
  if (!d) {
    std::snprintf(g_open_error, sizeof g_open_error, "more than %d HID devices open", kMaxOpen);
    return nullptr;
  }
  d->handle = CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (d->handle == INVALID_HANDLE_VALUE) {
    describe(GetLastError(), "cannot open");
    return nullptr;
  }
  d->used = true;
  if (const DWORD error = read_capabilities(*d)) {
    describe(error, "cannot read the HID capabilities");
    release(*d);
    return nullptr;
  }
  if (d->input_len > kMaxReport || d->output_len > kMaxReport || d->feature_len > kMaxReport) {
    std::snprintf(g_open_error, sizeof g_open_error, "reports longer than %u bytes", static_cast<unsigned>(kMaxReport));
    release(*d);
    return nullptr;
  }
  d->read_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  d->write_done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!d->read_done || !d->write_done) {
    describe(GetLastError(), "cannot make an event");
    release(*d);
    return nullptr;
  }
  return d;
}

const char* win_open_error(void*, bool* refused) {
  if (refused) *refused = g_open_system_error == ERROR_ACCESS_DENIED;
  return g_open_error[0] ? g_open_error : nullptr;
}

void win_close(void* dev) {
  if (WinDevice* d = as_device(dev)) release(*d);
}

// Waits for an overlapped transfer for at most timeout_ms, then cancels it
// and waits for the system to give it back (the buffers stay in use until
// then). A transfer that completed before the cancel keeps its result.
// Returns kDone with the bytes moved, kTimedOut, or kFailed (the device
// marked when the error says it has gone).
enum Outcome { kFailed, kTimedOut, kDone };

Outcome finish(WinDevice& d, OVERLAPPED& ov, DWORD timeout_ms, DWORD& moved) {
  bool cancelled = false;
  if (WaitForSingleObject(ov.hEvent, timeout_ms) != WAIT_OBJECT_0) {
    CancelIo(d.handle);
    cancelled = true;
  }
  moved = 0;
  if (!GetOverlappedResult(d.handle, &ov, &moved, TRUE)) {
    const DWORD error = GetLastError();
    if (cancelled && error == ERROR_OPERATION_ABORTED) return kTimedOut;
    failed(d, error);
    return kFailed;
  }
  return kDone;
}

// Starts an overlapped transfer; false with the device marked when it failed at once.
bool started(WinDevice& d, BOOL result) {
  if (result) return true;  // finished at once; the event is set
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) return true;
  failed(d, error);
  return false;
}

// One overlapped transfer to or from the device on event `done`:
// start(ov) begins it, then it is waited for as above.
template <typename Start>
Outcome transfer(WinDevice& d, HANDLE done, DWORD timeout_ms, DWORD& moved, Start start) {
  OVERLAPPED ov{};
  ov.hEvent = done;
  ResetEvent(done);
  moved = 0;
  if (!started(d, start(ov))) return kFailed;
  return finish(d, ov, timeout_ms, moved);
}

// Feature reports are device I/O controls, overlapped like the other
// transfers so that a device that never answers cannot hold the program:
// the report ID in byte 0 of a buffer of the device's feature length.
int win_get_feature(void* dev, uint8_t* buf, size_t len) {
  WinDevice* d = as_device(dev);
  if (!d || !buf || len == 0 || d->gone || d->feature_len == 0) return -1;
  std::memset(d->staged, 0, d->feature_len);
  d->staged[0] = buf[0];
  const DWORD size = static_cast<DWORD>(d->feature_len);
  DWORD moved = 0;
  const Outcome got = transfer(*d, d->write_done, kTransferTimeoutMs, moved, [&](OVERLAPPED& ov) {
    return DeviceIoControl(d->handle, IOCTL_HID_GET_FEATURE, d->staged, size, d->staged, size, nullptr, &ov);
  });
  if (got != kDone) return -1;
  const size_t n = len < d->feature_len ? len : d->feature_len;
  std::memcpy(buf, d->staged, n);
  return static_cast<int>(n);
}

int win_send_feature(void* dev, const uint8_t* buf, size_t len) {
  WinDevice* d = as_device(dev);
  if (!d || d->gone) return -1;
  const size_t staged = winhid::stage_report(d->staged, sizeof d->staged, d->feature_len, buf, len);
  if (staged == 0) return -1;
  DWORD moved = 0;
  const Outcome sent = transfer(*d, d->write_done, kTransferTimeoutMs, moved, [&](OVERLAPPED& ov) {
    return DeviceIoControl(d->handle, IOCTL_HID_SET_FEATURE, d->staged, static_cast<DWORD>(staged), nullptr, 0,
                           nullptr, &ov);
  });
  return sent == kDone ? static_cast<int>(len) : -1;
}

int win_write(void* dev, const uint8_t* buf, size_t len) {
  WinDevice* d = as_device(dev);
  if (!d || d->gone) return -1;
  const size_t staged = winhid::stage_report(d->staged, sizeof d->staged, d->output_len, buf, len);
  if (staged == 0) return -1;
  DWORD moved = 0;
  const Outcome sent = transfer(*d, d->write_done, kTransferTimeoutMs, moved, [&](OVERLAPPED& ov) {
    return WriteFile(d->handle, d->staged, static_cast<DWORD>(staged), nullptr, &ov);
  });
  if (sent != kDone) return -1;  // refused, or not taken in time
  return winhid::write_count_whole(staged, moved) ? static_cast<int>(len) : -1;
}

int win_read(void* dev, uint8_t* buf, size_t len, int timeout_ms) {
  WinDevice* d = as_device(dev);
  if (!d || !buf || len == 0 || d->gone || d->input_len == 0) return -1;
  DWORD got = 0;
  const Outcome read = transfer(*d, d->read_done, timeout_ms < 0 ? 0 : static_cast<DWORD>(timeout_ms), got,
                                [&](OVERLAPPED& ov) {
                                  return ReadFile(d->handle, d->input, static_cast<DWORD>(d->input_len), nullptr, &ov);
                                });
  if (read == kTimedOut) return 0;
  if (read == kFailed || got == 0) return -1;
  // Whole reports only: a caller's short buffer gets the report's start.
  const size_t n = got < len ? got : len;
  std::memcpy(buf, d->input, n);
  return static_cast<int>(n);
}

}  // namespace

const HidTransport kWindowsHidTransport = {
    "Windows HID",   win_enumerate,    win_open,  win_close,
    win_get_feature, win_send_feature, win_write, win_read,  win_open_error,
};

}  // namespace zl
