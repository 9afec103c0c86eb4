#include "screen/call_failures.h"

#include <cstring>
#include <iterator>

#include "platform/console.h"

namespace zl {
namespace {

// The status codes that some call site knows, with the line printed for each.
struct StatusName {
  int code;
  const char* line;
};

constexpr StatusName kStatusNames[] = {
    {bus_status::InvalidDeviceObject, " HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
    {bus_status::InvalidParameter, " HID_SMBUS_INVALID_PARAMETER\n"},
    {bus_status::InvalidRequestLength, " HID_SMBUS_INVALID_REQUEST_LENGTH\n"},
    {bus_status::ReadError, " HID_SMBUS_READ_ERROR\n"},
    {bus_status::ReadTimedOut, " HID_SMBUS_READ_TIMED_OUT\n"},
    {bus_status::DeviceIoFailed, " HID_SMBUS_DEVICE_IO_FAILED\n"},
    {bus_status::DeviceAccessError, " HID_SMBUS_DEVICE_ACCESS_ERROR\n"},
};

constexpr int kMaxNamed = 4;
constexpr int kEnd = 0;  // ends a site's list of known codes

// A call site: its error line (takes the status) and the codes it names, in order.
struct CallSiteLines {
  CallSite site;
  const char* line;
  int named[kMaxNamed];
};

// By site, in the order of the CallSite enumeration.
constexpr CallSiteLines kCallSites[] = {
    {CallSite::AddressReadRequest, " HidSmbus_AddressReadRequest error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::InvalidParameter, bus_status::InvalidRequestLength,
      bus_status::DeviceIoFailed}},
    {CallSite::TransferStatusRequest, " Transfer Status Request error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::DeviceIoFailed}},
    {CallSite::TransferStatusResponse, " Get Transfer Status Response error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::InvalidParameter, bus_status::ReadTimedOut,
      bus_status::ReadError}},
    {CallSite::ForceReadResponse, " HidSmbus_ForceReadResponse error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::InvalidRequestLength, bus_status::DeviceIoFailed}},
    {CallSite::ReadResponse, " Get Read Response error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::InvalidParameter, bus_status::ReadTimedOut,
      bus_status::ReadError}},
    {CallSite::WriteRequest, " Write Request error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::InvalidParameter, bus_status::InvalidRequestLength,
      bus_status::DeviceIoFailed}},
    {CallSite::OpenSmbusConfig, "  HidSmbus_SetSmbusConfig error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::InvalidParameter, bus_status::DeviceIoFailed}},
    {CallSite::OpenGpioConfig, "  Set Gpio Config error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::DeviceIoFailed}},
    // The opened device's attributes: the line names the opening call.
    {CallSite::OpenAttributes, "  HidSmbus_Open error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::InvalidParameter, bus_status::DeviceAccessError}},
    {CallSite::GetSmbusConfig, " HidSmbus_GetSmbusConfig error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::InvalidParameter, bus_status::DeviceIoFailed}},
    {CallSite::SetSmbusConfig, "  HidSmbus_SetSmbusConfig error: 0x%02X\n",
     {bus_status::InvalidDeviceObject, bus_status::InvalidParameter, bus_status::DeviceIoFailed}},
};

static_assert([] {
  for (size_t i = 0; i < std::size(kCallSites); ++i)
    if (static_cast<size_t>(kCallSites[i].site) != i) return false;
  return true;
}(), "kCallSites is indexed by CallSite");

const char* status_line(int code) {
  for (const StatusName& s : kStatusNames)
    if (s.code == code) return s.line;
  return nullptr;
}

}  // namespace

void print_call_failure(CallSite site, int status) {
  const CallSiteLines& s = kCallSites[static_cast<size_t>(site)];
  print(s.line, static_cast<unsigned>(status));
  for (int code : s.named) {
    if (code == kEnd) break;
    if (code != status) continue;
    if (const char* line = status_line(code)) print("%s", line);
  }
}

}  // namespace zl

namespace zl {
namespace {

// An i2c-dev call's line: the ioctl and the system's reason; before the
// first block refused for its length, why blocks are limited.
void i2c_failure(const Outcome& o) {
  if (o.block_limit_first) print(" This i2c adapter has no plain I2C: its SMBus calls carry 32 bytes at most.\n");
  print(" %s error: %s\n", call_site_name(o.site), o.error ? std::strerror(o.error) : "short transfer");
}

// A failing call's lines in red; white after them.
void failure_lines(const Outcome& o) {
  set_colour(Red);
  if (i2c_site(o.site)) {
    i2c_failure(o);
  } else {
    print_call_failure(o.site, o.status);
  }
  set_colour(White);
}

// Whether a failure stands where the request does (the adapter refused it
// or is gone, before any bus traffic), or else where the bus's answer does.
bool failed_at_request(const Outcome& o) {
  if (o.site == CallSite::AddressReadRequest || o.site == CallSite::WriteRequest) return true;
  return i2c_site(o.site) && (o.status == bus_status::DeviceIoFailed || o.status == bus_status::InvalidRequestLength ||
                              o.status == bus_status::InvalidParameter);
}

// A read response with S0 = 3 ended the read; its status stays success, so
// the data read so far stand.
void s0_error_box() {
  set_colour(Red);
  print("-------------------------------------\n");
  print(" [0x03] HID_SMBUS_S0_ERROR\n");
  print("-------------------------------------\n");
  set_colour(White);
}

// The transfer status steps, which both transactions end with: false when
// the outcome failed at one of them (its lines printed). An i2c write's bus
// fault stands where the transfer status tells the bridge's.
bool transfer_status_steps(const Outcome& o) {
  if (!o.ok() && o.site == CallSite::TransferStatusRequest) return failure_lines(o), false;
  set_colour(White);
  set_colour(Cyan);
  if (!o.ok() && o.site == CallSite::TransferStatusResponse) return failure_lines(o), false;
  if (!o.ok() && o.transfer == Transfer::Write && i2c_site(o.site)) return failure_lines(o), false;
  return true;
}

// The record (--log) says where the bridge was lost, once, before the
// failure lines: what follows in it was not read.
void page_seen(const Outcome& o, void*) {
  static bool loss_told = false;
  if (o.device_lost() && !loss_told) {
    static constexpr char kLostHere[] =
        "== The bridge was lost here (a device I/O failure): no value below was read ==\n";
    console_record_text(kLostHere, sizeof kLostHere - 1, true);
  }
  if (o.device_lost()) loss_told = true;
  else if (o.ok()) loss_told = false;  // a bridge found again
  render_outcome(o);
}

}  // namespace

void render_outcome(const Outcome& o) {
  // White before the first call; each later step leaves its colour: cyan
  // after the transfer status, yellow after a force-read request.
  set_colour(White);
  if (o.transfer == Transfer::Write) {
    if (!o.ok() && failed_at_request(o)) return failure_lines(o);
    transfer_status_steps(o);
    return;
  }
  if (!o.ok() && failed_at_request(o)) return failure_lines(o);
  set_colour(White);
  if (!transfer_status_steps(o)) return;
  if (o.forced) {
    if (!o.ok() && o.site == CallSite::ForceReadResponse) return failure_lines(o);
    set_colour(Yellow);
  }
  if (!o.ok()) return failure_lines(o);  // the read response
  if (o.s0_error) s0_error_box();
}

BusObserver page_observer() { return BusObserver{page_seen, nullptr}; }

}  // namespace zl
