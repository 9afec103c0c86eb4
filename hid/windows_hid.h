// Pieces of the Windows HID transport that need no device, for its tests:
// which system errors mean that the device has gone, and how a report is
// laid into a buffer of the length the device's capabilities give.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl::winhid {

// The largest report (ID byte included) the transport handles; a device
// whose capabilities give longer ones is not opened.
constexpr size_t kMaxReport = 256;

// True for the errors Windows gives for I/O on a device that was unplugged
// or whose driver stack was torn down (ERROR_DEVICE_NOT_CONNECTED and its
// kin); false for a single refused or failed request.
bool error_means_gone(unsigned long error);

// Copies a report of len bytes (report ID in byte 0) into stage and pads it
// with zeros to device_len, the length of the device's reports of that
// kind; returns device_len, or 0 when the report is empty or longer than
// device_len, or device_len is 0 or more than stage_size.
size_t stage_report(uint8_t* stage, size_t stage_size, size_t device_len, const uint8_t* report, size_t len);

// Whether a completed write of a staged report of `staged` bytes sent it:
// the system counts either the whole report or all of it but the report ID
// (wine does the latter, and its HID tests, which also run on Windows,
// expect it). Any other count, none included, is an I/O failure.
bool write_count_whole(size_t staged, unsigned long written);

}  // namespace zl::winhid
