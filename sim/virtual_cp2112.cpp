// The virtual CP2112. Requests run against the gauge at once; what the chip
// would send back (transfer status, read data) goes into a fixed queue of
// 64-byte input reports that read() hands out one at a time. Nothing here
// allocates.
#include "sim/virtual_cp2112.h"

#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/clock.h"
#include "sim/gauge.h"

namespace zl {

namespace {

using namespace vcp;
using Chip = VirtualChip;

// Report IDs (byte 0 of every report).
constexpr uint8_t kReset = 0x01;           // feature set
constexpr uint8_t kGpioConfig = 0x02;      // feature get/set: direction, push-pull, special, clock divider
constexpr uint8_t kGpioGet = 0x03;         // feature get: latch
constexpr uint8_t kGpioSet = 0x04;         // feature set: values, mask
constexpr uint8_t kVersion = 0x05;         // feature get: part number, device version
constexpr uint8_t kSmbusConfig = 0x06;     // feature get/set: 13 bytes, see below
constexpr uint8_t kLockByte = 0x20;        // feature get: one bit per field, 1 = programmable
constexpr uint8_t kUsbConfig = 0x21;       // feature get: VID, PID (LE16), power, mode, release, mask
constexpr uint8_t kManufacturer = 0x22;    // feature get: USB string descriptor
constexpr uint8_t kProduct = 0x23;
constexpr uint8_t kSerial = 0x24;
constexpr uint8_t kReadRequest = 0x10;     // addr, length BE16
constexpr uint8_t kAddressRead = 0x11;     // addr, length BE16, target length, target
constexpr uint8_t kForceSend = 0x12;       // length BE16
constexpr uint8_t kReadResponse = 0x13;    // status, length, data[61]
constexpr uint8_t kWrite = 0x14;           // addr, length, data
constexpr uint8_t kStatusRequest = 0x15;   // 0x01
constexpr uint8_t kStatusResponse = 0x16;  // S0, S1, retries BE16, bytes read BE16
constexpr uint8_t kCancel = 0x17;          // 0x01

// Transfer status bytes.
constexpr uint8_t kS0Idle = 0;
constexpr uint8_t kS0Complete = 2;
constexpr uint8_t kS0Error = 3;
constexpr uint8_t kS1Succeeded = 5;
constexpr uint8_t kS1NackTimeout = 0;

// Report 0x06 bytes 1..13 at power-up: 100 kHz, own address 0x02, auto send
// read off, no time-outs, SCL-low time-out off, no retry limit.
constexpr uint8_t kSmbusDefaults[kSmbusConfigSize - 1] = {0x00, 0x01, 0x86, 0xA0, 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
constexpr int kAutoSendByte = 5;  // index into Chip::smbus (report byte 6)

void chip_power_up(Chip& c) {
  uint8_t part = c.part;
  VirtualBridges* owner = c.owner;
  memset(&c, 0, sizeof c);
  c.part = part;
  c.owner = owner;
  memcpy(c.smbus, kSmbusDefaults, sizeof c.smbus);
}

void queue_clear(Chip& c) {
  c.queue_head = 0;
  c.queue_count = 0;
}

// A fresh zeroed slot at the tail, or nullptr when the queue is full.
uint8_t* queue_push(Chip& c) {
  if (c.queue_count == kQueueDepth) return nullptr;
  uint8_t* r = c.queue[(c.queue_head + c.queue_count) % kQueueDepth];
  ++c.queue_count;
  memset(r, 0, kReportSize);
  return r;
}

// The chip behind a device pointer that open() gave out, if still open.
Chip* chip_of(void* dev) {
  Chip* c = static_cast<Chip*>(dev);
  return c != nullptr && c->open ? c : nullptr;
}

// An unplugged bridge comes back (powered up, every handle closed) once
// the scenario's replug-after has passed on the clock in use.
void replug_when_due(VirtualBridges& v) {
  const Scenario* s = v.scenario;
  if (!v.unplugged || s == nullptr || !s->replug || clock_now_ms() - v.unplugged_at_ms < s->replug_after_ms) return;
  v.unplugged = false;
  v.replugged = true;
  for (int i = 0; i < v.count; ++i) {
    v.chips[i].open = false;
    chip_power_up(v.chips[i]);
  }
}

Chip* usable(void* dev) {
  Chip* c = chip_of(dev);
  if (c == nullptr) return nullptr;
  replug_when_due(*c->owner);
  return c->open && !c->owner->unplugged ? c : nullptr;
}

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

void put_be16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v & 0xFF);
}

bool valid_address(uint8_t address) { return (address & 1) == 0; }

// Counts a transfer that reaches the bus; the bridge vanishes instead when
// the scenario's count is used up.
bool bus_transaction(VirtualBridges& v) {
  const Scenario* s = v.scenario;
  if (s != nullptr && s->unplug && !v.replugged && v.transactions >= s->unplug_after) {
    v.unplugged = true;
    v.unplugged_at_ms = clock_now_ms();
    return false;
  }
  ++v.transactions;
  if (s != nullptr && s->signal_number != 0 && v.transactions == s->signal_after) std::raise(s->signal_number);
  return true;
}

void finish(Chip& c, bool acknowledged, uint16_t bytes_read) {
  c.s0 = acknowledged ? kS0Complete : kS0Error;
  c.s1 = acknowledged ? kS1Succeeded : kS1NackTimeout;
  c.bytes_read = acknowledged ? bytes_read : 0;
}

// Sends up to n buffered bytes as 0x13 reports of at most 61 bytes. A read
// flagged s0error answers one report with S0 = 3 and drops the rest.
void send_data(Chip& c, uint16_t n) {
  uint16_t left = static_cast<uint16_t>(c.data_len - c.data_pos);
  if (n > left) n = left;
  while (n > 0) {
    uint8_t* r = queue_push(c);
    if (r == nullptr) break;
    uint8_t chunk = static_cast<uint8_t>(n < kMaxResponseData ? n : kMaxResponseData);
    r[0] = kReadResponse;
    r[1] = c.data_error ? kS0Error : kS0Complete;
    r[2] = chunk;
    memcpy(r + 3, c.data + c.data_pos, chunk);
    c.data_pos = static_cast<uint16_t>(c.data_pos + chunk);
    n = static_cast<uint16_t>(n - chunk);
    if (c.data_error) {
      c.data_pos = c.data_len;
      break;
    }
  }
}

// A read of length bytes; command < 0 for a plain read (no command sent).
void run_read(Chip& c, uint8_t address, uint16_t length, int command) {
  c.data_len = 0;
  c.data_pos = 0;
  c.data_error = false;
  bool ok = false;
  if (address == kGaugeAddress) {
    ok = command >= 0 ? gauge_read(c.owner->gauge, static_cast<uint8_t>(command), c.data, length)
                      : gauge_read_current(c.owner->gauge, c.data, length);
  }
  finish(c, ok, length);
  if (!ok) return;
  c.data_len = length;
  uint8_t code = command >= 0 ? static_cast<uint8_t>(command) : c.owner->gauge.pointer;
  c.data_error = gauge_s0error(c.owner->gauge, code);
  if (c.smbus[kAutoSendByte] != 0) send_data(c, length);
}

void run_write(Chip& c, uint8_t address, const uint8_t* bytes, uint8_t length) {
  c.data_len = 0;
  c.data_pos = 0;
  bool ok = address == kGaugeAddress && gauge_write(c.owner->gauge, bytes, length);
  finish(c, ok, 0);
}

void queue_status(Chip& c) {
  uint8_t* r = queue_push(c);
  if (r != nullptr) {
    r[0] = kStatusResponse;
    r[1] = c.s0;
    r[2] = c.s1;
    put_be16(r + 3, 0);  // retries
    put_be16(r + 5, c.bytes_read);
  }
  // A completed transfer is reported once; then the chip is idle.
  c.s0 = kS0Idle;
  c.s1 = 0;
  c.bytes_read = 0;
}

// Bridge index's serial number: SIM0001, SIM0002, ...
void serial_number(int index, char* out, size_t size) { snprintf(out, size, "SIM%04d", index + 1); }

// A string report: its length in bytes after the report ID (2 + 2 per
// character), 0x03 (a string descriptor), then the text as UTF-16LE, at
// most 30 characters. Returns the report's size.
size_t string_report(uint8_t* r, const char* text) {
  constexpr size_t kMaxChars = (kStringReportSize - 3) / 2;
  size_t chars = strlen(text);
  if (chars > kMaxChars) chars = kMaxChars;
  r[1] = static_cast<uint8_t>(2 + 2 * chars);
  r[2] = 0x03;
  for (size_t i = 0; i < chars; ++i) {
    r[3 + 2 * i] = static_cast<uint8_t>(text[i]);
    r[4 + 2 * i] = 0;
  }
  return kStringReportSize;
}

// ---- transport ----

int v_enumerate(void* self, uint16_t vid, uint16_t pid, HidDeviceInfo* out, int max) {
  VirtualBridges& v = *static_cast<VirtualBridges*>(self);
  replug_when_due(v);
  if (v.unplugged) return 0;
  if ((vid != 0 && vid != kVirtualVid) || (pid != 0 && pid != kVirtualPid)) return 0;
  for (int i = 0; i < v.count && i < max; ++i) {
    HidDeviceInfo& d = out[i];
    memset(&d, 0, sizeof d);
    d.vid = kVirtualVid;
    d.pid = kVirtualPid;
    d.release = kVirtualRelease;
    snprintf(d.path, sizeof d.path, "virtual-cp2112:%d", i);
    serial_number(i, d.serial, sizeof d.serial);
  }
  return v.count;
}

void* v_open(void* self, const char* path) {
  VirtualBridges& v = *static_cast<VirtualBridges*>(self);
  replug_when_due(v);
  if (v.unplugged || path == nullptr) return nullptr;
  for (int i = 0; i < v.count; ++i) {
    char name[32];
    snprintf(name, sizeof name, "virtual-cp2112:%d", i);
    if (strcmp(path, name) == 0) {
      Chip& c = v.chips[i];
      c.open = true;
      queue_clear(c);  // a new handle sees only reports sent after it opened
      return &c;
    }
  }
  return nullptr;
}

void v_close(void* dev) {
  Chip* c = chip_of(dev);
  if (c == nullptr) return;
  c->open = false;
  queue_clear(*c);
}

int v_get_feature(void* dev, uint8_t* buf, size_t len) {
  Chip* c = usable(dev);
  if (c == nullptr || buf == nullptr || len == 0) return -1;
  uint8_t report[kStringReportSize] = {buf[0]};
  size_t size = 0;
  char serial[16];
  switch (buf[0]) {
    case kGpioConfig:
      memcpy(report + 1, c->gpio, sizeof c->gpio);
      size = kGpioConfigSize;
      break;
    case kGpioGet:
      report[1] = c->gpio_latch;
      size = 2;
      break;
    case kVersion:
      report[1] = c->part;
      report[2] = kVirtualVersion;
      size = kVersionSize;
      break;
    case kSmbusConfig:
      memcpy(report + 1, c->smbus, sizeof c->smbus);
      size = kSmbusConfigSize;
      break;
    case kLockByte:
      report[1] = kVirtualLockByte;
      size = kLockByteSize;
      break;
    case kUsbConfig:
      report[1] = kVirtualVid & 0xFF;
      report[2] = kVirtualVid >> 8;
      report[3] = kVirtualPid & 0xFF;
      report[4] = kVirtualPid >> 8;
      report[5] = kVirtualMaxPower;
      report[6] = kVirtualPowerMode;
      report[7] = kVirtualRelease >> 8;
      report[8] = kVirtualRelease & 0xFF;
      report[9] = 0;  // the mask of the fields a set programs
      size = kUsbConfigSize;
      break;
    case kManufacturer:
      size = string_report(report, kVirtualManufacturer);
      break;
    case kProduct:
      size = string_report(report, kVirtualProduct);
      break;
    case kSerial:
      serial_number(static_cast<int>(c - c->owner->chips), serial, sizeof serial);
      size = string_report(report, serial);
      break;
    default:
      return -1;  // the chip stalls an unknown get
  }
  if (len < size) size = len;
  memcpy(buf, report, size);
  return static_cast<int>(size);
}

int v_send_feature(void* dev, const uint8_t* buf, size_t len) {
  Chip* c = usable(dev);
  if (c == nullptr || buf == nullptr || len == 0) return -1;
  switch (buf[0]) {
    case kReset:
      chip_power_up(*c);
      c->open = true;
      return static_cast<int>(len);
    case kGpioConfig:
      if (len < kGpioConfigSize) return -1;
      memcpy(c->gpio, buf + 1, sizeof c->gpio);
      return static_cast<int>(len);
    case kGpioSet:
      if (len < 3) return -1;
      c->gpio_latch = static_cast<uint8_t>((c->gpio_latch & ~buf[2]) | (buf[1] & buf[2]));
      return static_cast<int>(len);
    case kSmbusConfig: {
      if (len < kSmbusConfigSize) return -1;
      uint8_t clock[4];
      memcpy(clock, c->smbus, sizeof clock);
      memcpy(c->smbus, buf + 1, sizeof c->smbus);
      if (buf[1] == 0 && buf[2] == 0 && buf[3] == 0 && buf[4] == 0) memcpy(c->smbus, clock, sizeof clock);
      return static_cast<int>(len);
    }
    default:
      return -1;  // the customisation reports among them: every field is locked
  }
}

int v_write(void* dev, const uint8_t* buf, size_t len) {
  Chip* c = usable(dev);
  if (c == nullptr || buf == nullptr || len == 0) return -1;
  int sent = static_cast<int>(len);
  // Requests out of the chip's ranges are ignored: no transfer starts.
  switch (buf[0]) {
    case kReadRequest: {
      if (len < 4 || !valid_address(buf[1])) return sent;
      uint16_t n = be16(buf + 2);
      if (n == 0 || n > kMaxReadLength) return sent;
      if (!bus_transaction(*c->owner)) return -1;
      run_read(*c, buf[1], n, -1);
      return sent;
    }
    case kAddressRead: {
      if (len < 5 || !valid_address(buf[1])) return sent;
      uint16_t n = be16(buf + 2);
      uint8_t target = buf[4];
      if (n == 0 || n > kMaxReadLength || target == 0 || target > kMaxTargetLength || len < 5u + target) return sent;
      if (!bus_transaction(*c->owner)) return -1;
      run_read(*c, buf[1], n, buf[5]);
      return sent;
    }
    case kForceSend: {
      if (len < 3) return sent;
      uint16_t n = be16(buf + 1);
      if (n == 0 || n > kMaxReadLength) return sent;
      if (c->smbus[kAutoSendByte] == 0) send_data(*c, n);  // auto send has sent it already
      return sent;
    }
    case kWrite: {
      if (len < 3 || !valid_address(buf[1])) return sent;
      uint8_t n = buf[2];
      if (n == 0 || n > kMaxWriteLength || len < 3u + n) return sent;
      if (!bus_transaction(*c->owner)) return -1;
      run_write(*c, buf[1], buf + 3, n);
      return sent;
    }
    case kStatusRequest:
      if (len >= 2 && buf[1] == 0x01) queue_status(*c);
      return sent;
    case kCancel:
      if (len >= 2 && buf[1] == 0x01) {
        c->s0 = kS0Idle;
        c->s1 = 0;
        c->bytes_read = 0;
        c->data_len = 0;
        c->data_pos = 0;
      }
      return sent;
    default:
      return -1;
  }
}

int v_read(void* dev, uint8_t* buf, size_t len, int timeout_ms) {
  Chip* c = usable(dev);
  if (c == nullptr || buf == nullptr) return -1;
  if (c->queue_count == 0) {
    if (timeout_ms > 0) clock_wait_ms(static_cast<unsigned>(timeout_ms));
    return 0;
  }
  const uint8_t* r = c->queue[c->queue_head];
  c->queue_head = (c->queue_head + 1) % kQueueDepth;
  --c->queue_count;
  size_t n = len < kReportSize ? len : kReportSize;
  memcpy(buf, r, n);
  return static_cast<int>(n);
}

}  // namespace

void virtual_cp2112_setup(VirtualBridges& v, const Scenario* scenario) {
  memset(&v, 0, sizeof v);
  v.scenario = scenario;
  v.count = scenario != nullptr ? scenario->bridge_count : 1;
  if (v.count > kMaxBridges) v.count = kMaxBridges;
  for (int i = 0; i < v.count; ++i) {
    v.chips[i].owner = &v;
    v.chips[i].part = scenario != nullptr ? scenario->bridge_parts[i] : 0x0C;
    chip_power_up(v.chips[i]);
  }
  gauge_reset(v.gauge, scenario);
}

uint32_t virtual_cp2112_transactions(const VirtualBridges& v) { return v.transactions; }

HidTransport virtual_cp2112_transport(VirtualBridges& v) {
  HidTransport t = {"virtual CP2112", v_enumerate, v_open, v_close, v_get_feature, v_send_feature, v_write, v_read};
  t.self = &v;
  return t;
}

}  // namespace zl
