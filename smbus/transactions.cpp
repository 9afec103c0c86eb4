// The read and write transactions: the only code that calls the bridge API
// for bus traffic. A failing call is reported in red with the names of the
// codes that call site knows; the transaction ends there and returns its
// status.
#include <cstring>

#include "platform/console.h"
#include "smbus/bus.h"
#include "smbus/call_failures.h"

namespace zl {
namespace {

constexpr size_t kChunk = 64;          // bytes one read response call may bring
constexpr size_t kClearedOnRead = 64;  // receive bytes cleared at the start of a read

// On failure prints the site's lines in red and sets white; true when failed.
bool failed(HID_SMBUS_STATUS status, CallSite site) {
  if (status == HID_SMBUS_SUCCESS) return false;
  set_colour(Red);
  print_call_failure(site, status);
  set_colour(White);
  return true;
}

// One transfer-status request and one response, not waited on or examined.
HID_SMBUS_STATUS transfer_status(Bus& bus) {
  HID_SMBUS_STATUS s = HidSmbus_TransferStatusRequest(bus.handle);
  if (failed(s, CallSite::TransferStatusRequest)) return s;
  set_colour(White);
  set_colour(Cyan);
  uint8_t s0 = 0;
  uint8_t s1 = 0;
  uint16_t retries = 0;
  uint16_t bytes_read = 0;
  s = HidSmbus_GetTransferStatusResponse(bus.handle, &s0, &s1, &retries, &bytes_read);
  failed(s, CallSite::TransferStatusResponse);
  return s;
}

// A read response with S0 = 3 ends the read; its status stays success, so
// the data read so far stand.
void s0_error_box() {
  set_colour(Red);
  print("-------------------------------------\n");
  print(" [0x03] HID_SMBUS_S0_ERROR\n");
  print("-------------------------------------\n");
  set_colour(White);
}

// A device I/O failure means the bridge has gone (unplugged): noted for
// the front-end, which tells it by its exit code.
HID_SMBUS_STATUS noted(Bus& bus, HID_SMBUS_STATUS status) {
  if (status == HID_SMBUS_DEVICE_IO_FAILED) bus.lost = true;
  return status;
}

HID_SMBUS_STATUS read_calls(Bus& bus, uint8_t command_count, uint16_t byte_count) {
  set_colour(White);
  HID_SMBUS_STATUS s = HidSmbus_AddressReadRequest(bus.handle, kBatteryAddress, byte_count, command_count,
                                                   bus.command);
  if (failed(s, CallSite::AddressReadRequest)) return s;
  set_colour(White);
  if ((s = transfer_status(bus)) != HID_SMBUS_SUCCESS) return s;
  if (bus.force_read == 1) {
    s = HidSmbus_ForceReadResponse(bus.handle, byte_count);
    if (failed(s, CallSite::ForceReadResponse)) return s;
    set_colour(Yellow);
  }

  std::memset(bus.receive, 0, kClearedOnRead);
  size_t total = 0;
  // The data may come in several responses; never past the byte count or
  // the receive buffer.
  const size_t wanted = byte_count < sizeof bus.receive ? byte_count : sizeof bus.receive;
  for (;;) {
    uint8_t chunk[kChunk] = {};
    uint8_t s0 = 0;
    uint8_t received = 0;
    s = HidSmbus_GetReadResponse(bus.handle, &s0, chunk, static_cast<uint8_t>(kChunk), &received);
    if (failed(s, CallSite::ReadResponse)) return s;
    if (s0 == HID_SMBUS_S0_ERROR) {
      s0_error_box();
      return HID_SMBUS_SUCCESS;
    }
    size_t n = received < kChunk ? received : kChunk;
    if (n > wanted - total) n = wanted - total;  // an over-long response ends the read
    std::memcpy(bus.receive + total, chunk, n);
    total += received;
    if (total >= wanted) return HID_SMBUS_SUCCESS;
  }
}

HID_SMBUS_STATUS write_calls(Bus& bus, uint8_t byte_count) {
  set_colour(White);
  // More than the write buffer holds is more than the bridge takes in one
  // write: refused as the bridge refuses it, without reading past the buffer.
  HID_SMBUS_STATUS s = byte_count > sizeof bus.write
                           ? HID_SMBUS_INVALID_REQUEST_LENGTH
                           : HidSmbus_WriteRequest(bus.handle, kBatteryAddress, bus.write, byte_count);
  if (failed(s, CallSite::WriteRequest)) return s;
  return transfer_status(bus);
}

}  // namespace

HID_SMBUS_STATUS read_transaction(Bus& bus, uint8_t command_count, uint16_t byte_count) {
  return noted(bus, read_calls(bus, command_count, byte_count));
}

HID_SMBUS_STATUS write_transaction(Bus& bus, uint8_t byte_count) { return noted(bus, write_calls(bus, byte_count)); }

}  // namespace zl
