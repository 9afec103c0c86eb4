// The CP2112 bus adapter: the transactions as sequences of bridge calls,
// and the bridge's own settings and identity in this layer's terms.
#include "smbus/cp2112.h"

#include <cstring>
#include <iterator>

#include "bridge/devices.h"
#include "bridge/hid_smbus.h"
#include "hid/hid_transport.h"
#include "platform/console.h"

namespace zl {

// The header spells these numbers out so that its users need no bridge header; a difference
// between the two stops the build.
static_assert(kCp2112Vid == CP2112_DEFAULT_VID && kCp2112Pid == CP2112_DEFAULT_PID &&
              kCp2112PartNumber == CP2112_PART_NUMBER);
// The transactions below put bridge statuses into Outcome unconverted, so callers comparing with
// bus_status rely on these values being equal.
static_assert(bus_status::Success == HID_SMBUS_SUCCESS && bus_status::DeviceIoFailed == HID_SMBUS_DEVICE_IO_FAILED &&
              bus_status::InvalidRequestLength == HID_SMBUS_INVALID_REQUEST_LENGTH &&
              bus_status::ReadTimedOut == HID_SMBUS_READ_TIMED_OUT);

namespace {

// Passed to the bridge as a uint8_t, so it must stay at or below 255.
constexpr size_t kChunk = 64;          // bytes one read response call may bring
constexpr size_t kClearedOnRead = 64;  // receive bytes cleared at the start of a read

// Works on a copy of the outcome so far, so the transfer kind and flags already set, such as
// forced, survive into the failure.
Outcome failed_at(Outcome o, CallSite site, int status) {
  o.site = site;
  o.status = status;
  return o;
}

// One transfer-status request and one response, not waited on or examined.
Outcome transfer_status(Bus& bus, Outcome o) {
  HID_SMBUS_STATUS s = HidSmbus_TransferStatusRequest(bus.handle);
  if (s != HID_SMBUS_SUCCESS) return failed_at(o, CallSite::TransferStatusRequest, s);
  uint8_t s0 = 0;
  uint8_t s1 = 0;
  uint16_t retries = 0;
  uint16_t bytes_read = 0;
  // The call needs all four outputs, but they are dropped: an ok outcome from here means that both
  // calls succeeded, not that the bus transfer has finished.
  s = HidSmbus_GetTransferStatusResponse(bus.handle, &s0, &s1, &retries, &bytes_read);
  if (s != HID_SMBUS_SUCCESS) return failed_at(o, CallSite::TransferStatusResponse, s);
  return o;
}

// Sends the address and command, makes one status exchange, asks for the data if forced, then
// collects responses until the wanted bytes are in. The first failing call ends the read and is
// named in the outcome.
Outcome cp2112_read(Bus& bus, uint8_t command_count, uint16_t byte_count) {
  Outcome o{.transfer = Transfer::Read};
  HID_SMBUS_STATUS s = HidSmbus_AddressReadRequest(bus.handle, bus.address, byte_count, command_count, bus.command);
  if (s != HID_SMBUS_SUCCESS) return failed_at(o, CallSite::AddressReadRequest, s);
  o = transfer_status(bus, o);
  if (!o.ok()) return o;
  if (bus.force_read == 1) {
    // Set before the call, so that a failed force request is also reported as forced.
    o.forced = true;
    s = HidSmbus_ForceReadResponse(bus.handle, byte_count);
    if (s != HID_SMBUS_SUCCESS) return failed_at(o, CallSite::ForceReadResponse, s);
  }

  // Comes after the requests: a failure before this point leaves the previous read's bytes in
  // place. Bytes past the cleared part keep their old contents unless this read reaches them.
  std::memset(bus.receive, 0, kClearedOnRead);
  size_t total = 0;
  // The data may come in several responses; never past the byte count or
  // the receive buffer.
  const size_t wanted = byte_count < sizeof bus.receive ? byte_count : sizeof bus.receive;
  // Example with 100 bytes wanted and responses of 61 bytes each: the first is copied whole, the
  // second gives only its first 39, and total becomes 122, which ends the read. With a byte count
  // of 0 one response is still fetched and nothing is copied. An empty response while bytes are
  // wanted leads to another call.
  for (;;) {
    uint8_t chunk[kChunk] = {};
    uint8_t s0 = 0;
    uint8_t received = 0;
    s = HidSmbus_GetReadResponse(bus.handle, &s0, chunk, static_cast<uint8_t>(kChunk), &received);
    if (s != HID_SMBUS_SUCCESS) return failed_at(o, CallSite::ReadResponse, s);
    // Checked before the copy, so bytes arriving with the error are not stored. The status remains
    // a success; callers must look at s0_error as well.
    if (s0 == HID_SMBUS_S0_ERROR) {  // ends the read; the data read so far stand
      o.s0_error = true;
      return o;
    }
    // received can hold up to 255, more than chunk has. The subtraction below cannot wrap, because
    // the loop returns as soon as total reaches wanted.
    size_t n = received < kChunk ? received : kChunk;
    if (n > wanted - total) n = wanted - total;  // an over-long response ends the read
    std::memcpy(bus.receive + total, chunk, n);
    total += received;
    if (total >= wanted) return o;
  }
}

Outcome cp2112_write(Bus& bus, uint8_t byte_count) {
  Outcome o{.transfer = Transfer::Write};
  // More than the write buffer holds is more than the bridge takes in one
  // write: refused as the bridge refuses it, without reading past the buffer.
  const HID_SMBUS_STATUS s = byte_count > sizeof bus.write
                                 ? HID_SMBUS_INVALID_REQUEST_LENGTH
                                 : HidSmbus_WriteRequest(bus.handle, bus.address, bus.write, byte_count);
  if (s != HID_SMBUS_SUCCESS) return failed_at(o, CallSite::WriteRequest, s);
  return transfer_status(bus, o);
}

// Copies the two character arrays whole, terminators included, which is why their sizes must match
// exactly.
void copy_info(const HidDeviceInfo& from, BridgeInfo* to) {
  to->vid = from.vid;
  to->pid = from.pid;
  to->release = from.release;
  static_assert(sizeof to->path == sizeof from.path && sizeof to->serial == sizeof from.serial);
  std::memcpy(to->path, from.path, sizeof to->path);
  std::memcpy(to->serial, from.serial, sizeof to->serial);
}

}  // namespace

const BusAdapter kCp2112Adapter = {"CP2112", cp2112_read, cp2112_write};

int cp2112_count(uint32_t* count, uint16_t vid, uint16_t pid) { return HidSmbus_GetNumDevices(count, vid, pid); }
// The bridge calls act only on a bus whose adapter is the CP2112: another
// adapter's handle is no bridge device.
namespace {
// Compares addresses, not names: the one kCp2112Adapter object is the identity of this adapter.
bool bridge_bus(const Bus& bus) { return bus.adapter == &kCp2112Adapter; }
}  // namespace

// The adapter is set before the open and stays set if the open fails, so the returned status, not
// bus.adapter, tells whether a device is open.
int cp2112_open(Bus& bus, uint32_t index) {
  bus.adapter = &kCp2112Adapter;
  return HidSmbus_Open(&bus.handle, index, 0, 0);
}

int cp2112_close(Bus& bus) {
  return bridge_bus(bus) ? HidSmbus_Close(bus.handle) : HID_SMBUS_INVALID_DEVICE_OBJECT;
}

int cp2112_part_number(const Bus& bus, uint8_t* part, uint8_t* version) {
  return bridge_bus(bus) ? HidSmbus_GetPartNumber(bus.handle, part, version) : HID_SMBUS_INVALID_DEVICE_OBJECT;
}

int cp2112_opened_attributes(const Bus& bus, uint16_t* vid, uint16_t* pid, uint16_t* release) {
  return bridge_bus(bus) ? HidSmbus_GetOpenedAttributes(bus.handle, vid, pid, release)
                         : HID_SMBUS_INVALID_DEVICE_OBJECT;
}

// The values go to the bridge without a range check here. Their order matters: several are of
// integer types that convert to each other, so a swap would still compile.
int cp2112_set_config(const Bus& bus, const SmbusConfig& c) {
  if (!bridge_bus(bus)) return HID_SMBUS_INVALID_DEVICE_OBJECT;
  return HidSmbus_SetSmbusConfig(bus.handle, c.bit_rate, c.address, c.auto_read_respond, c.write_timeout,
                                 c.read_timeout, c.scl_low_timeout, c.transfer_retries);
}

int cp2112_get_config(const Bus& bus, SmbusConfig* c) {
  if (!bridge_bus(bus)) return HID_SMBUS_INVALID_DEVICE_OBJECT;
  return HidSmbus_GetSmbusConfig(bus.handle, &c->bit_rate, &c->address, &c->auto_read_respond, &c->write_timeout,
                                 &c->read_timeout, &c->scl_low_timeout, &c->transfer_retries);
}

int cp2112_set_gpio(const Bus& bus, uint8_t direction, uint8_t mode, uint8_t special, uint8_t clock_divider) {
  return bridge_bus(bus) ? HidSmbus_SetGpioConfig(bus.handle, direction, mode, special, clock_divider)
                         : HID_SMBUS_INVALID_DEVICE_OBJECT;
}

void cp2112_select(const char* path_or_serial) { hidsmbus_select(path_or_serial); }

// Lists through a local array, so at most that array's size is filled even for a larger max. A
// result of -1 skips the copy loop and is passed on.
int cp2112_list(BridgeInfo* out, int max) {
  HidDeviceInfo devices[kMaxOpenHidDevices * 2];
  const int limit = max < static_cast<int>(std::size(devices)) ? max : static_cast<int>(std::size(devices));
  const int n = hidsmbus_devices(devices, limit);
  for (int i = 0; i < n && i < limit; ++i) copy_info(devices[i], &out[i]);
  return n;
}

// The adapter test comes first, so another adapter's handle does not reach the bridge layer. On
// false, *out is untouched.
bool cp2112_opened_info(const Bus& bus, BridgeInfo* out) {
  HidDeviceInfo info{};
  if (!bridge_bus(bus) || !hidsmbus_device_info(bus.handle, &info)) return false;
  copy_info(info, out);
  return true;
}

// Uses its own handle rather than a Bus, with the same open arguments as cp2112_open, so an index
// means the same bridge in both.
int cp2112_probe(uint32_t index, uint8_t* part, uint8_t* version, bool* no_part, char* why, size_t why_size) {
  HID_SMBUS_DEVICE device = nullptr;
  const HID_SMBUS_STATUS status = HidSmbus_Open(&device, index, 0, 0);
  if (why_size) why[0] = '\0';
  if (status != HID_SMBUS_SUCCESS) {
    // The open_error hook is optional for a transport; without it, or without a reason from it,
    // why stays empty.
    const HidTransport* t = hid_transport();
    const char* reason = t->open_error ? t->open_error(t->self, nullptr) : nullptr;
    if (reason) format_to(why, why_size, "%s", reason);
    return status;
  }
  *no_part = HidSmbus_GetPartNumber(device, part, version) != HID_SMBUS_SUCCESS;
  // Closed even when the part number could not be read; the result is still the open's success,
  // and no_part carries the difference.
  HidSmbus_Close(device);
  return status;
}

const char* bridge_access_hint() { return kAccessHint; }

// Call it repeatedly until it returns false to drain the waiting failures; line is written only on
// true.
bool cp2112_take_open_failure(char* line, size_t size) {
  OpenFailure f;
  if (!hidsmbus_take_open_failure(&f)) return false;
  // The last three arguments add the hint in brackets when access was refused, giving "path:
  // reason (hint)"; otherwise they are empty and the line ends at the reason.
  format_to(line, size, "zellora: cannot open the bridge at %s: %s%s%s%s", f.path, f.reason,
            f.refused ? " (" : "", f.refused ? kAccessHint : "", f.refused ? ")" : "");
  return true;
}

}  // namespace zl
