// What a bus transaction tells: the status of the call that failed and
// where, or success; for a read, whether the data were asked for with a
// force-read request and whether a response carried the S0 error. The bus
// reports outcomes and never prints them; the page layer shows them.
#pragma once
#include <cstdint>

namespace zl {

// Statuses as the bus adapters report them, numbered as the bridge library
// numbers its status codes (the failure lines show the number).
namespace bus_status {
constexpr int Success = 0x00;
constexpr int InvalidDeviceObject = 0x03;
constexpr int InvalidParameter = 0x04;
constexpr int InvalidRequestLength = 0x05;
constexpr int ReadError = 0x10;
constexpr int ReadTimedOut = 0x12;
constexpr int DeviceIoFailed = 0x14;
constexpr int DeviceAccessError = 0x15;
}  // namespace bus_status

// The bridge calls whose status is examined, in order of the steps.
enum class CallSite : uint8_t {
  // The read and write transactions.
  AddressReadRequest,
  TransferStatusRequest,
  TransferStatusResponse,
  ForceReadResponse,
  ReadResponse,
  WriteRequest,
  // Opening the adapter.
  OpenSmbusConfig,
  OpenGpioConfig,
  OpenAttributes,
  // The SMBus clock and Force Read settings.
  GetSmbusConfig,
  SetSmbusConfig,
  // The i2c-dev adapter's system calls: a plain I2C transfer, the claim of
  // the gauge's address for the SMBus calls, an SMBus call.
  I2cRdwr,
  I2cSlave,
  I2cSmbus,
};

// The call a site names: the bridge call as the trace names it
// (HidSmbus_...), or the i2c-dev ioctl (I2C_RDWR, ...).
const char* call_site_name(CallSite site);

// Whether the site is one of the i2c-dev adapter's calls.
constexpr bool i2c_site(CallSite site) { return site >= CallSite::I2cRdwr; }

enum class Transfer : uint8_t { Read, Write };

struct Outcome {
  Transfer transfer = Transfer::Read;
  int status = bus_status::Success;            // the failing call's status
  CallSite site = CallSite::AddressReadRequest;  // the call that failed (when status is not success)
  bool forced = false;    // read: the data were asked for with a force-read request
  bool s0_error = false;  // read: a response carried S0 = 3; the read ended there with success
  // i2c-dev: the system's error number of the failing call (0 with a
  // failure: the adapter moved fewer bytes or messages than asked).
  int error = 0;
  // i2c-dev without plain I2C: a block longer than its SMBus calls carry
  // was refused, and this is the first time (the page says so once).
  bool block_limit_first = false;
  bool ok() const { return status == bus_status::Success; }
  // The device did not take part: gone or unusable, not a gauge's no-answer.
  bool device_lost() const { return status == bus_status::DeviceIoFailed; }
};

// Who hears of every transaction's outcome as it ends (the page, a record);
// nobody when `seen` is null.
struct BusObserver {
  void (*seen)(const Outcome& outcome, void* ctx) = nullptr;
  void* ctx = nullptr;
};

}  // namespace zl
