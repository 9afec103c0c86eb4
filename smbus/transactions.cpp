// The read and write transactions: the only code that calls the bridge API
// for bus traffic. Each reports a failing call in red with the names of
// the codes that call site knows, and leaves its status in last status.
#include <cstring>

#include "adapter/adapter.h"
#include "platform/console.h"
#include "smbus/smbus.h"

namespace zl {

TransactionBuffers txn;

void reset_transaction_buffers() { txn = TransactionBuffers{}; }

namespace {

constexpr size_t kChunk = 64;          // bytes one read response call may bring
constexpr size_t kClearedOnRead = 64;  // receive bytes cleared at the start of a read

// A call site: its error line and the codes it names, in order.
struct CallSite {
  const char* line;
  const int* codes;
  int n;
};

constexpr int kRequestCodes[] = {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER,
                                 HID_SMBUS_INVALID_REQUEST_LENGTH, HID_SMBUS_DEVICE_IO_FAILED};
constexpr int kStatusRequestCodes[] = {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_DEVICE_IO_FAILED};
constexpr int kResponseCodes[] = {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER,
                                  HID_SMBUS_READ_TIMED_OUT, HID_SMBUS_READ_ERROR};
constexpr int kForceReadCodes[] = {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_REQUEST_LENGTH,
                                   HID_SMBUS_DEVICE_IO_FAILED};

constexpr CallSite kAddressRead = {" HidSmbus_AddressReadRequest error: 0x%02X\n", kRequestCodes, 4};
constexpr CallSite kStatusRequest = {" Transfer Status Request error: 0x%02X\n", kStatusRequestCodes, 2};
constexpr CallSite kStatusResponse = {" Get Transfer Status Response error: 0x%02X\n", kResponseCodes, 4};
constexpr CallSite kForceRead = {" HidSmbus_ForceReadResponse error: 0x%02X\n", kForceReadCodes, 3};
constexpr CallSite kReadResponse = {" Get Read Response error: 0x%02X\n", kResponseCodes, 4};
constexpr CallSite kWriteRequest = {" Write Request error: 0x%02X\n", kRequestCodes, 4};

// Takes a call's status into last status; on failure prints the site's
// lines in red, sets white and returns true.
bool failed(HID_SMBUS_STATUS status, const CallSite& site) {
  bridge.last_status = status;
  if (status == HID_SMBUS_SUCCESS) return false;
  set_colour(Red);
  print(site.line, static_cast<unsigned>(status));
  print_status_names(status, site.codes, site.n);
  set_colour(White);
  return true;
}

// One transfer-status request and one response, not waited on or examined.
bool transfer_status_failed() {
  bridge.last_status = 0;
  if (failed(HidSmbus_TransferStatusRequest(bridge.handle), kStatusRequest)) return true;
  set_colour(White);
  set_colour(Cyan);
  uint8_t s0 = 0;
  uint8_t s1 = 0;
  uint16_t retries = 0;
  uint16_t bytes_read = 0;
  bridge.last_status = 0;
  return failed(HidSmbus_GetTransferStatusResponse(bridge.handle, &s0, &s1, &retries, &bytes_read),
                kStatusResponse);
}

void s0_error_box() {
  set_colour(Red);
  print("-------------------------------------\n");
  print(" [0x03] HID_SMBUS_S0_ERROR\n");
  print("-------------------------------------\n");
  set_colour(White);
}

}  // namespace

void read_transaction(uint8_t command_count, uint16_t byte_count) {
  set_colour(White);
  bridge.last_status = 0;
  if (failed(HidSmbus_AddressReadRequest(bridge.handle, kBatteryAddress, byte_count, command_count, txn.command),
             kAddressRead)) {
    return;
  }
  set_colour(White);
  if (transfer_status_failed()) return;
  if (bridge.force_read == 1) {
    bridge.last_status = 0;
    if (failed(HidSmbus_ForceReadResponse(bridge.handle, byte_count), kForceRead)) return;
    set_colour(Yellow);
  }

  std::memset(txn.receive, 0, kClearedOnRead);
  size_t total = 0;
  // The data may come in several responses; never past the byte count or
  // the receive buffer.
  const size_t wanted = byte_count < sizeof txn.receive ? byte_count : sizeof txn.receive;
  for (;;) {
    uint8_t chunk[kChunk] = {};
    uint8_t s0 = 0;
    uint8_t received = 0;
    bridge.last_status = 0;
    if (failed(HidSmbus_GetReadResponse(bridge.handle, &s0, chunk, static_cast<uint8_t>(kChunk), &received),
               kReadResponse)) {
      return;
    }
    if (s0 == HID_SMBUS_S0_ERROR) {
      s0_error_box();
      return;
    }
    size_t n = received < kChunk ? received : kChunk;
    if (n > wanted - total) n = wanted - total;  // an over-long response ends the read
    std::memcpy(txn.receive + total, chunk, n);
    total += received;
    if (total >= wanted) return;
  }
}

void write_transaction(uint8_t byte_count) {
  set_colour(White);
  bridge.last_status = 0;
  // More than the write buffer holds is more than the bridge takes in one
  // write: refused as the bridge refuses it, without reading past the buffer.
  if (byte_count > sizeof txn.write) {
    failed(HID_SMBUS_INVALID_REQUEST_LENGTH, kWriteRequest);
    return;
  }
  if (failed(HidSmbus_WriteRequest(bridge.handle, kBatteryAddress, txn.write, byte_count), kWriteRequest)) return;
  transfer_status_failed();
}

}  // namespace zl
