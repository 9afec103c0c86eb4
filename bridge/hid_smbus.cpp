// The fourteen HidSmbus_ calls over the HID transport in use.
//
// Every call first asks the fault table (an injected status is returned at
// once and the call does nothing), then checks its handle and arguments,
// then talks to the bridge, and ends with one trace line.
//
// Staying in step: nothing in a CP2112 input report ties it to its request,
// so stale input reports are drained before each new transfer (address read,
// write). Data reports (0x13) that arrive before the status response of the
// current transfer (automatic read response on) are kept in a small queue
// for the next GetReadResponse; the drain before a status request keeps them
// too, as they already belong to the transfer in progress. A status request
// that comes straight after its transfer's request, which has just drained,
// does not drain again: only a report that came in the one write between
// them could be there, and one coming just after a drain is no more
// stale than that.
#include "bridge/hid_smbus.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "hid/hid_transport.h"
#include "bridge/cp2112_reports.h"
#include "bridge/devices.h"
#include "bridge/faults.h"
#include "bridge/hid_trace.h"
#include "platform/text.h"
#include "platform/trace.h"

namespace zl {

#ifdef _WIN32
const char kAccessHint[] = "another program may have it open: close that program and try again";
#else
const char kAccessHint[] = "the udev rule gives access: see \"Access without root (udev)\" in the README";
#endif

namespace {

namespace r = cp2112;

constexpr int kMaxOpenDevices = kMaxOpenHidDevices;
constexpr int kMaxListedDevices = 16;
constexpr int kPendingCapacity = 16;     // a 512-byte read comes as 9 reports
constexpr int kMaxReportsPerWait = 128;  // bounds a wait flooded with other reports
constexpr int kMaxDrained = 128;         // hidraw keeps 64 reports per handle

struct InputReport {
  uint8_t bytes[r::kInputReportSize];
  size_t len;
};

struct Device {
  bool open;
  uint32_t generation;            // part of the handle: a closed handle stays invalid
  const HidTransport* transport;  // the one it was opened through
  void* hid;
  HidDeviceInfo info;
  InputReport pending[kPendingCapacity];  // data reports kept for GetReadResponse
  int pending_head;
  int pending_count;
  // Calls made on the device, and the one that last drained its input and
  // sent a request (address read or write) that went out whole.
  uint32_t calls;
  uint32_t drained_request;
};

struct DevicePool {
  Device devices[kMaxOpenDevices];
  uint32_t next_generation;
};

DevicePool g_pool;

// The one bridge the user chose by path or serial number; empty: all.
// A name longer than any path or serial number matches no device.
struct Selection {
  char text[sizeof(HidDeviceInfo::path) + 1];
  bool none;
};
Selection g_selection;

// A handle is (generation << 8) | (slot + 1): never null, and a handle of a
// closed or reopened slot no longer matches.
constexpr uintptr_t kGenerationMask = 0xFFFFFF;

HID_SMBUS_DEVICE make_handle(int slot, uint32_t generation) {
  const uintptr_t value = (static_cast<uintptr_t>(generation) & kGenerationMask) << 8 |
                          static_cast<uintptr_t>(slot + 1);
  return reinterpret_cast<HID_SMBUS_DEVICE>(value);
}

Device* find_device(HID_SMBUS_DEVICE handle) {
  const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
  const uintptr_t slot = value & 0xFF;
  if (slot == 0 || slot > static_cast<uintptr_t>(kMaxOpenDevices)) return nullptr;
  Device& d = g_pool.devices[slot - 1];
  if (!d.open || (value >> 8) != (d.generation & kGenerationMask)) return nullptr;
  return &d;
}

void close_device(Device& d) {
  if (d.open && d.transport && d.transport->close) d.transport->close(d.hid);
  d = Device{};
}

// --- Pending data reports -------------------------------------------------

void clear_pending(Device& d) {
  d.pending_head = 0;
  d.pending_count = 0;
}

void push_pending(Device& d, const InputReport& report) {
  if (d.pending_count >= kPendingCapacity) return;  // more than any transfer yields: dropped
  d.pending[(d.pending_head + d.pending_count) % kPendingCapacity] = report;
  ++d.pending_count;
}

bool pop_pending(Device& d, InputReport* out) {
  if (d.pending_count == 0) return false;
  *out = d.pending[d.pending_head];
  d.pending_head = (d.pending_head + 1) % kPendingCapacity;
  --d.pending_count;
  return true;
}

// --- Transport steps --------------------------------------------------------

// Every report goes through these four, which hand it to the HID trace.
int hid_write(Device& d, const uint8_t* report, size_t len) {
  const int n = d.transport->write(d.hid, report, len);
  hid_trace_report(HidKind::kOut, report, len, n);
  return n;
}

int hid_send_feature(Device& d, const uint8_t* report, size_t len) {
  const int n = d.transport->send_feature(d.hid, report, len);
  hid_trace_report(HidKind::kSet, report, len, n);
  return n;
}

int hid_get_feature(Device& d, uint8_t* report, size_t len) {
  const int n = d.transport->get_feature(d.hid, report, len);
  hid_trace_report(HidKind::kGet, report, n < 0 ? 1 : static_cast<size_t>(n), n);
  return n;
}

int hid_read(Device& d, uint8_t* report, size_t len, int timeout_ms) {
  const int n = d.transport->read(d.hid, report, len, timeout_ms);
  if (n != 0) hid_trace_report(HidKind::kIn, report, n < 0 ? 0 : static_cast<size_t>(n), n);  // 0: none came
  return n;
}

HID_SMBUS_STATUS send_output(Device& d, const uint8_t* report, size_t len) {
  if (len == 0) return HID_SMBUS_INVALID_PARAMETER;
  const int n = hid_write(d, report, len);
  if (n < 0) return HID_SMBUS_DEVICE_IO_FAILED;
  return static_cast<size_t>(n) == len ? HID_SMBUS_SUCCESS : HID_SMBUS_WRITE_ERROR;
}

HID_SMBUS_STATUS send_feature(Device& d, const uint8_t* report, size_t len) {
  if (len == 0) return HID_SMBUS_INVALID_PARAMETER;
  const int n = hid_send_feature(d, report, len);
  if (n < 0) return HID_SMBUS_DEVICE_IO_FAILED;
  return static_cast<size_t>(n) == len ? HID_SMBUS_SUCCESS : HID_SMBUS_WRITE_ERROR;
}

// report holds the ID in byte 0; *got receives the bytes returned.
HID_SMBUS_STATUS get_feature(Device& d, uint8_t* report, size_t len, size_t* got) {
  if (len == 0) return HID_SMBUS_INVALID_PARAMETER;
  const int n = hid_get_feature(d, report, len);
  if (n < 0) return HID_SMBUS_DEVICE_IO_FAILED;
  *got = static_cast<size_t>(n);
  return HID_SMBUS_SUCCESS;
}

// Reads every input report already waiting. Data reports are kept when
// keep_data is set; everything else is stale and dropped.
HID_SMBUS_STATUS drain(Device& d, bool keep_data) {
  for (int i = 0; i < kMaxDrained; ++i) {
    InputReport report{};
    const int n = hid_read(d, report.bytes, sizeof report.bytes, 0);
    if (n < 0) return HID_SMBUS_DEVICE_IO_FAILED;
    if (n == 0) return HID_SMBUS_SUCCESS;
    report.len = static_cast<size_t>(n);
    if (keep_data && report.bytes[0] == r::kReadResponseId) push_pending(d, report);
  }
  return HID_SMBUS_SUCCESS;
}

// Waits up to the response time-out for an input report with this ID.
// While a status response is awaited, data reports are queued; any other
// report that comes in the meantime is stale and dropped.
HID_SMBUS_STATUS await_report(Device& d, uint8_t id, InputReport* out) {
  // The clock is read once more only when another report came first.
  const uint64_t deadline = clock_now_ms() + static_cast<uint64_t>(HID_SMBUS_RESPONSE_TIMEOUT_MS);
  for (int i = 0; i < kMaxReportsPerWait; ++i) {
    const uint64_t now = i == 0 ? deadline - HID_SMBUS_RESPONSE_TIMEOUT_MS : clock_now_ms();
    const int wait = now >= deadline ? 0 : static_cast<int>(deadline - now);
    InputReport report{};
    const int n = hid_read(d, report.bytes, sizeof report.bytes, wait);
    if (n < 0) return HID_SMBUS_DEVICE_IO_FAILED;
    if (n == 0) return HID_SMBUS_READ_TIMED_OUT;  // the transport waited the time given
    report.len = static_cast<size_t>(n);
    if (report.bytes[0] == id) {
      *out = report;
      return HID_SMBUS_SUCCESS;
    }
    if (id == r::kStatusResponseId && report.bytes[0] == r::kReadResponseId) push_pending(d, report);
  }
  return HID_SMBUS_READ_TIMED_OUT;
}

bool selected(const HidDeviceInfo& d) {
  if (g_selection.none) return false;
  const char* name = g_selection.text;
  if (name[0] == '\0') return true;
  return std::strcmp(d.path, name) == 0 || (d.serial[0] != '\0' && same_text_any_case(d.serial, name));
}

// Devices matching vid/pid and the selection; 0, 0 stands for the CP2112's
// default IDs.
int list_devices(uint16_t vid, uint16_t pid, HidDeviceInfo* list) {
  if (vid == 0 && pid == 0) {
    vid = CP2112_DEFAULT_VID;
    pid = CP2112_DEFAULT_PID;
  }
  const HidTransport* t = hid_transport();
  const int n = t->enumerate(t->self, vid, pid, list, kMaxListedDevices);
  if (n < 0) return -1;
  const int listed = n < kMaxListedDevices ? n : kMaxListedDevices;  // Open can reach only those listed
  int kept = 0;
  for (int i = 0; i < listed; ++i) {
    if (selected(list[i])) list[kept++] = list[i];
  }
  return kept;
}

// A slot for a new device: the one already holding this path (its old
// handle is abandoned, e.g. after an unplug, and two readers must never
// share a node), else a free one.
Device* take_slot(const HidTransport* transport, const char* path, int* slot) {
  for (int i = 0; i < kMaxOpenDevices; ++i) {
    Device& d = g_pool.devices[i];
    if (d.open && d.transport == transport && std::strcmp(d.info.path, path) == 0) {
      close_device(d);
      *slot = i;
      return &d;
    }
  }
  for (int i = 0; i < kMaxOpenDevices; ++i) {
    if (!g_pool.devices[i].open) {
      *slot = i;
      return &g_pool.devices[i];
    }
  }
  return nullptr;
}

// --- Why a device found cannot be opened -----------------------------------

// Devices whose open failure was already found (once per device, not once
// per search attempt), with the reason; when the list is full, further
// devices go unnoted. Those not yet taken by the caller are waiting to be told.
struct OpenFailures {
  OpenFailure found[kMaxListedDevices];
  int count;
  int told;
};

OpenFailures g_open_failures;

// Notes the system's reason for the caller to tell, and writes it under the
// call's line in the trace; for access refused, points to the udev rule.
void note_why_not_opened(const HidTransport* transport, const char* path) {
  for (int i = 0; i < g_open_failures.count; ++i)
    if (std::strcmp(g_open_failures.found[i].path, path) == 0) return;
  if (g_open_failures.count >= kMaxListedDevices) return;
  OpenFailure& f = g_open_failures.found[g_open_failures.count++];
  std::snprintf(f.path, sizeof f.path, "%s", path);
  f.refused = false;
  const char* reason = transport->open_error ? transport->open_error(transport->self, &f.refused) : nullptr;
  if (!reason || !*reason) reason = "no reason given";
  std::snprintf(f.reason, sizeof f.reason, "%s", reason);
  char hint[sizeof kAccessHint + 3] = "";
  if (f.refused) std::snprintf(hint, sizeof hint, " (%s)", kAccessHint);
  follow_call_line("  cannot open %s: %s%s", path, reason, hint);
}

// --- The calls --------------------------------------------------------------

HID_SMBUS_STATUS get_num_devices(uint32_t* num_devices, uint16_t vid, uint16_t pid) {
  if (!num_devices) return HID_SMBUS_INVALID_PARAMETER;
  HidDeviceInfo list[kMaxListedDevices];
  const int n = list_devices(vid, pid, list);
  *num_devices = n < 0 ? 0 : static_cast<uint32_t>(n);
  return n < 0 ? HID_SMBUS_DEVICE_IO_FAILED : HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS open_device(HID_SMBUS_DEVICE* device, uint32_t index, uint16_t vid, uint16_t pid) {
  if (!device) return HID_SMBUS_INVALID_PARAMETER;
  HidDeviceInfo list[kMaxListedDevices];
  const int n = list_devices(vid, pid, list);
  if (n <= 0 || index >= static_cast<uint32_t>(n)) return HID_SMBUS_DEVICE_NOT_FOUND;
  const HidDeviceInfo& info = list[index];
  const HidTransport* transport = hid_transport();
  int slot = 0;
  Device* d = take_slot(transport, info.path, &slot);
  if (!d) return HID_SMBUS_DEVICE_ACCESS_ERROR;
  void* hid = transport->open(transport->self, info.path);
  if (!hid) {
    note_why_not_opened(transport, info.path);
    return HID_SMBUS_DEVICE_ACCESS_ERROR;
  }
  *d = Device{};
  d->open = true;
  d->generation = ++g_pool.next_generation;
  d->transport = transport;
  d->hid = hid;
  d->info = info;
  d->info.path[sizeof d->info.path - 1] = '\0';
  // Reports queued before we opened belong to nobody. A failure here shows
  // again on the first real request.
  drain(*d, false);
  *device = make_handle(slot, d->generation);
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS get_part_number(Device& d, uint8_t* part, uint8_t* version) {
  if (!part || !version) return HID_SMBUS_INVALID_PARAMETER;
  uint8_t report[r::kVersionSize];
  const size_t len = r::build_version_request(report, sizeof report);
  size_t got = 0;
  if (HID_SMBUS_STATUS s = get_feature(d, report, len, &got)) return s;
  r::VersionInfo info{};
  if (!r::parse_version(report, got, &info)) return HID_SMBUS_READ_ERROR;
  *part = info.part_number;
  *version = info.version;
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS get_opened_attributes(Device& d, uint16_t* vid, uint16_t* pid, uint16_t* release) {
  if (!vid || !pid || !release) return HID_SMBUS_INVALID_PARAMETER;
  *vid = d.info.vid;
  *pid = d.info.pid;
  *release = d.info.release;
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS set_smbus_config(Device& d, const r::SmbusConfigFields& fields) {
  if (fields.clock_hz == 0) return HID_SMBUS_INVALID_PARAMETER;
  uint8_t report[r::kSmbusConfigSize];
  const size_t len = r::build_smbus_config(report, sizeof report, fields);
  if (!len) return HID_SMBUS_INVALID_PARAMETER;  // a time-out or retry count out of range
  return send_feature(d, report, len);
}

HID_SMBUS_STATUS get_smbus_config(Device& d, r::SmbusConfigFields* fields) {
  uint8_t report[r::kSmbusConfigSize];
  const size_t len = r::build_smbus_config_request(report, sizeof report);
  size_t got = 0;
  if (HID_SMBUS_STATUS s = get_feature(d, report, len, &got)) return s;
  return r::parse_smbus_config(report, got, fields) ? HID_SMBUS_SUCCESS : HID_SMBUS_READ_ERROR;
}

HID_SMBUS_STATUS set_gpio_config(Device& d, const r::GpioConfig& config) {
  uint8_t report[r::kGpioConfigSize];
  return send_feature(d, report, r::build_gpio_config(report, sizeof report, config));
}

// Notes a request that went out whole after its drain.
HID_SMBUS_STATUS sent_request(Device& d, HID_SMBUS_STATUS s) {
  if (s == HID_SMBUS_SUCCESS) d.drained_request = d.calls;
  return s;
}

HID_SMBUS_STATUS address_read_request(Device& d, uint8_t slave, uint16_t length, uint8_t target_length,
                                      const uint8_t* target) {
  if (!r::valid_slave_address(slave)) return HID_SMBUS_INVALID_PARAMETER;
  if (length < 1 || length > HID_SMBUS_MAX_READ_REQUEST || target_length < 1 ||
      target_length > HID_SMBUS_MAX_TARGET_ADDRESS)
    return HID_SMBUS_INVALID_REQUEST_LENGTH;
  if (!target) return HID_SMBUS_INVALID_PARAMETER;
  uint8_t report[r::kAddressReadHeaderSize + r::kMaxTargetAddressLength];
  const size_t len = r::build_address_read_request(report, sizeof report, slave, length, target, target_length);
  clear_pending(d);
  if (HID_SMBUS_STATUS s = drain(d, false)) return s;
  return sent_request(d, send_output(d, report, len));
}

HID_SMBUS_STATUS force_read_response(Device& d, uint16_t length) {
  if (length < 1 || length > HID_SMBUS_MAX_READ_REQUEST) return HID_SMBUS_INVALID_REQUEST_LENGTH;
  uint8_t report[r::kForceSendSize];
  return send_output(d, report, r::build_force_send(report, sizeof report, length));
}

HID_SMBUS_STATUS get_read_response(Device& d, uint8_t* status, uint8_t* buffer, uint8_t buffer_size,
                                   uint8_t* num_read) {
  if (!status || !buffer || !num_read) return HID_SMBUS_INVALID_PARAMETER;
  if (buffer_size < HID_SMBUS_MIN_READ_RESPONSE_BUFFER) return HID_SMBUS_INVALID_REQUEST_LENGTH;
  InputReport report{};
  if (!pop_pending(d, &report)) {
    if (HID_SMBUS_STATUS s = await_report(d, r::kReadResponseId, &report)) return s;
  }
  r::ReadResponse response{};
  if (!r::parse_read_response(report.bytes, report.len, &response)) return HID_SMBUS_READ_ERROR;
  *status = response.status;
  std::memcpy(buffer, response.data, response.length);  // length <= 61 <= buffer_size
  *num_read = response.length;
  return HID_SMBUS_SUCCESS;
}

HID_SMBUS_STATUS write_request(Device& d, uint8_t slave, const uint8_t* data, uint8_t length) {
  if (!r::valid_slave_address(slave) || !data) return HID_SMBUS_INVALID_PARAMETER;
  if (length < 1 || length > HID_SMBUS_MAX_WRITE_REQUEST) return HID_SMBUS_INVALID_REQUEST_LENGTH;
  uint8_t report[r::kWriteHeaderSize + r::kMaxWriteLength];
  const size_t len = r::build_write(report, sizeof report, slave, data, length);
  clear_pending(d);
  if (HID_SMBUS_STATUS s = drain(d, false)) return s;
  return sent_request(d, send_output(d, report, len));
}

HID_SMBUS_STATUS transfer_status_request(Device& d) {
  uint8_t report[r::kStatusRequestSize];
  const size_t len = r::build_status_request(report, sizeof report);
  // Old status responses are stale; data reports are the current transfer's.
  const bool right_after_request = d.drained_request != 0 && d.drained_request + 1 == d.calls;
  if (!right_after_request) {
    if (HID_SMBUS_STATUS s = drain(d, true)) return s;
  }
  return send_output(d, report, len);
}

HID_SMBUS_STATUS get_transfer_status_response(Device& d, r::TransferStatus* status) {
  InputReport report{};
  if (HID_SMBUS_STATUS s = await_report(d, r::kStatusResponseId, &report)) return s;
  return r::parse_status_response(report.bytes, report.len, status) ? HID_SMBUS_SUCCESS : HID_SMBUS_READ_ERROR;
}

// Runs call on the device behind handle, or says the handle is no device.
template <typename F>
HID_SMBUS_STATUS with_device(HID_SMBUS_DEVICE handle, F call) {
  Device* d = find_device(handle);
  if (!d) return HID_SMBUS_INVALID_DEVICE_OBJECT;
  ++d->calls;
  return call(*d);
}

}  // namespace

void hidsmbus_close_all() {
  for (Device& d : g_pool.devices) close_device(d);
  g_open_failures = {};
}

bool hidsmbus_take_open_failure(OpenFailure* out) {
  if (g_open_failures.told >= g_open_failures.count) return false;
  *out = g_open_failures.found[g_open_failures.told++];
  return true;
}

void hidsmbus_select(const char* path_or_serial) {
  const char* name = path_or_serial ? path_or_serial : "";
  const size_t len = std::strlen(name);
  g_selection = Selection{};
  g_selection.none = len >= sizeof g_selection.text;
  if (!g_selection.none) std::memcpy(g_selection.text, name, len);
}

int hidsmbus_devices(HidDeviceInfo* out, int max) {
  HidDeviceInfo list[kMaxListedDevices];
  const int n = list_devices(0, 0, list);
  for (int i = 0; i < n && i < max; ++i) out[i] = list[i];
  return n;
}

bool hidsmbus_device_info(HID_SMBUS_DEVICE device, HidDeviceInfo* out) {
  const Device* d = find_device(device);
  if (!d || !out) return false;
  *out = d->info;
  return true;
}

}  // namespace zl

using zl::hidsmbus_injected;
using zl::trace;

namespace {

// Declared first in each call: when the call returns, after its own trace
// line, the lines of what happened inside it follow (bridge/hid_trace.h).
struct FollowingLines {
  FollowingLines() = default;
  FollowingLines(const FollowingLines&) = delete;
  FollowingLines& operator=(const FollowingLines&) = delete;
  ~FollowingLines() { zl::flush_call_lines(); }
};

}  // namespace

HID_SMBUS_STATUS HidSmbus_GetNumDevices(uint32_t* numDevices, uint16_t vid, uint16_t pid) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kGetNumDevices);
  if (!s) s = zl::get_num_devices(numDevices, vid, pid);
  if (s == HID_SMBUS_SUCCESS)
    trace("HidSmbus_GetNumDevices vid=0x%04X pid=0x%04X -> 0x%02X count=%u", vid, pid, s, *numDevices);
  else
    trace("HidSmbus_GetNumDevices vid=0x%04X pid=0x%04X -> 0x%02X", vid, pid, s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_Open(HID_SMBUS_DEVICE* device, uint32_t deviceNum, uint16_t vid, uint16_t pid) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kOpen);
  if (!s) s = zl::open_device(device, deviceNum, vid, pid);
  trace("HidSmbus_Open index=%u -> 0x%02X", deviceNum, s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_Close(HID_SMBUS_DEVICE device) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kClose);
  if (!s) s = zl::with_device(device, [](zl::Device& d) {
    zl::close_device(d);
    return HID_SMBUS_SUCCESS;
  });
  trace("HidSmbus_Close -> 0x%02X", s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_GetPartNumber(HID_SMBUS_DEVICE device, uint8_t* partNumber, uint8_t* version) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kGetPartNumber);
  if (!s) s = zl::with_device(device, [&](zl::Device& d) { return zl::get_part_number(d, partNumber, version); });
  if (s == HID_SMBUS_SUCCESS)
    trace("HidSmbus_GetPartNumber -> 0x%02X part=0x%02X version=%u", s, *partNumber, *version);
  else
    trace("HidSmbus_GetPartNumber -> 0x%02X", s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_GetOpenedAttributes(HID_SMBUS_DEVICE device, uint16_t* vid, uint16_t* pid,
                                              uint16_t* releaseNumber) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kGetOpenedAttributes);
  if (!s)
    s = zl::with_device(device,
                        [&](zl::Device& d) { return zl::get_opened_attributes(d, vid, pid, releaseNumber); });
  if (s == HID_SMBUS_SUCCESS)
    trace("HidSmbus_GetOpenedAttributes -> 0x%02X vid=0x%04X pid=0x%04X release=0x%04X", s, *vid, *pid,
          *releaseNumber);
  else
    trace("HidSmbus_GetOpenedAttributes -> 0x%02X", s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_SetSmbusConfig(HID_SMBUS_DEVICE device, uint32_t bitRate, uint8_t address,
                                         int autoReadRespond, uint16_t writeTimeout, uint16_t readTimeout,
                                         int sclLowTimeout, uint16_t transferRetries) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kSetSmbusConfig);
  if (!s) {
    const zl::cp2112::SmbusConfigFields fields{bitRate,     address,
                                               static_cast<uint8_t>(autoReadRespond ? 1 : 0),
                                               writeTimeout, readTimeout,
                                               static_cast<uint8_t>(sclLowTimeout ? 1 : 0),
                                               transferRetries};
    s = zl::with_device(device, [&](zl::Device& d) { return zl::set_smbus_config(d, fields); });
  }
  trace("HidSmbus_SetSmbusConfig bitRate=%u address=0x%02X autoReadRespond=%d writeTimeout=%u readTimeout=%u "
        "sclLowTimeout=%d retries=%u -> 0x%02X",
        bitRate, address, autoReadRespond, writeTimeout, readTimeout, sclLowTimeout, transferRetries, s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_GetSmbusConfig(HID_SMBUS_DEVICE device, uint32_t* bitRate, uint8_t* address,
                                         int* autoReadRespond, uint16_t* writeTimeout, uint16_t* readTimeout,
                                         int* sclLowTimeout, uint16_t* transferRetries) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kGetSmbusConfig);
  zl::cp2112::SmbusConfigFields f{};
  if (!s)
    s = zl::with_device(device, [&](zl::Device& d) {
      if (!bitRate || !address || !autoReadRespond || !writeTimeout || !readTimeout || !sclLowTimeout ||
          !transferRetries)
        return HID_SMBUS_INVALID_PARAMETER;
      return zl::get_smbus_config(d, &f);
    });
  if (s != HID_SMBUS_SUCCESS) {
    trace("HidSmbus_GetSmbusConfig -> 0x%02X", s);
    return s;
  }
  *bitRate = f.clock_hz;
  *address = f.own_address;
  *autoReadRespond = f.auto_send_read;
  *writeTimeout = f.write_timeout;
  *readTimeout = f.read_timeout;
  *sclLowTimeout = f.scl_low_timeout;
  *transferRetries = f.retries;
  trace("HidSmbus_GetSmbusConfig -> 0x%02X bitRate=%u address=0x%02X autoReadRespond=%d writeTimeout=%u "
        "readTimeout=%u sclLowTimeout=%d retries=%u",
        s, *bitRate, *address, *autoReadRespond, *writeTimeout, *readTimeout, *sclLowTimeout, *transferRetries);
  return s;
}

HID_SMBUS_STATUS HidSmbus_SetGpioConfig(HID_SMBUS_DEVICE device, uint8_t direction, uint8_t mode, uint8_t special,
                                        uint8_t clkDiv) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kSetGpioConfig);
  if (!s)
    s = zl::with_device(device, [&](zl::Device& d) {
      return zl::set_gpio_config(d, zl::cp2112::GpioConfig{direction, mode, special, clkDiv});
    });
  trace("HidSmbus_SetGpioConfig direction=0x%02X mode=0x%02X special=0x%02X clkDiv=0x%02X -> 0x%02X", direction,
        mode, special, clkDiv, s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_AddressReadRequest(HID_SMBUS_DEVICE device, uint8_t slaveAddress, uint16_t numBytesToRead,
                                             uint8_t targetAddressSize, const uint8_t targetAddress[16]) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kAddressReadRequest);
  if (!s)
    s = zl::with_device(device, [&](zl::Device& d) {
      return zl::address_read_request(d, slaveAddress, numBytesToRead, targetAddressSize, targetAddress);
    });
  if (zl::trace_enabled()) {
    const size_t shown = targetAddressSize < HID_SMBUS_MAX_TARGET_ADDRESS ? targetAddressSize
                                                                          : HID_SMBUS_MAX_TARGET_ADDRESS;
    trace("HidSmbus_AddressReadRequest addr=0x%02X len=%u cmd=%s -> 0x%02X", slaveAddress, numBytesToRead,
          zl::hex_bytes(targetAddress, shown).text, s);
  }
  return s;
}

HID_SMBUS_STATUS HidSmbus_ForceReadResponse(HID_SMBUS_DEVICE device, uint16_t numBytesToRead) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kForceReadResponse);
  if (!s) s = zl::with_device(device, [&](zl::Device& d) { return zl::force_read_response(d, numBytesToRead); });
  trace("HidSmbus_ForceReadResponse len=%u -> 0x%02X", numBytesToRead, s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_GetReadResponse(HID_SMBUS_DEVICE device, uint8_t* status, uint8_t* buffer,
                                          uint8_t bufferSize, uint8_t* numBytesRead) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kGetReadResponse);
  if (!s)
    s = zl::with_device(device, [&](zl::Device& d) {
      return zl::get_read_response(d, status, buffer, bufferSize, numBytesRead);
    });
  if (s == HID_SMBUS_SUCCESS && zl::trace_enabled())
    trace("HidSmbus_GetReadResponse -> 0x%02X s0=%u data=%s", s, *status,
          zl::hex_bytes(buffer, *numBytesRead).text);
  else if (s != HID_SMBUS_SUCCESS)
    trace("HidSmbus_GetReadResponse -> 0x%02X", s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_WriteRequest(HID_SMBUS_DEVICE device, uint8_t slaveAddress, const uint8_t* buffer,
                                       uint8_t numBytesToWrite) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kWriteRequest);
  if (!s)
    s = zl::with_device(device,
                        [&](zl::Device& d) { return zl::write_request(d, slaveAddress, buffer, numBytesToWrite); });
  if (zl::trace_enabled()) {
    const size_t shown = numBytesToWrite < HID_SMBUS_MAX_WRITE_REQUEST ? numBytesToWrite
                                                                      : HID_SMBUS_MAX_WRITE_REQUEST;
    // A key being written shows as "**" after its command code.
    const size_t hidden_from = zl::trace_written_data_hidden() ? 1 : SIZE_MAX;
    trace("HidSmbus_WriteRequest addr=0x%02X data=%s -> 0x%02X", slaveAddress,
          zl::hex_bytes(buffer, shown, hidden_from).text, s);
  }
  return s;
}

HID_SMBUS_STATUS HidSmbus_TransferStatusRequest(HID_SMBUS_DEVICE device) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kTransferStatusRequest);
  if (!s) s = zl::with_device(device, [](zl::Device& d) { return zl::transfer_status_request(d); });
  trace("HidSmbus_TransferStatusRequest -> 0x%02X", s);
  return s;
}

HID_SMBUS_STATUS HidSmbus_GetTransferStatusResponse(HID_SMBUS_DEVICE device, uint8_t* status,
                                                    uint8_t* detailedStatus, uint16_t* numRetries,
                                                    uint16_t* bytesRead) {
  const FollowingLines following;
  HID_SMBUS_STATUS s = hidsmbus_injected(zl::kGetTransferStatusResponse);
  zl::cp2112::TransferStatus t{};
  if (!s)
    s = zl::with_device(device, [&](zl::Device& d) {
      if (!status || !detailedStatus || !numRetries || !bytesRead) return HID_SMBUS_INVALID_PARAMETER;
      return zl::get_transfer_status_response(d, &t);
    });
  if (s != HID_SMBUS_SUCCESS) {
    trace("HidSmbus_GetTransferStatusResponse -> 0x%02X", s);
    return s;
  }
  *status = t.status0;
  *detailedStatus = t.status1;
  *numRetries = t.retries;
  *bytesRead = t.bytes_read;
  trace("HidSmbus_GetTransferStatusResponse -> 0x%02X s0=%u s1=%u retries=%u bytesRead=%u", s, t.status0,
        t.status1, t.retries, t.bytes_read);
  return s;
}
