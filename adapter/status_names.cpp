/*
 * Prints a status by its symbolic name, but only when the caller's own code list contains it and
 * the table here has a line for it.
 */
#include <cstddef>

#include "adapter/adapter.h"
#include "platform/console.h"

namespace zl {
namespace {

// The status codes a call site knows by name, with the line printed for each.
struct StatusName {
  int code;
  // Holds its own leading space and newline, because it is printed unchanged.
  const char* line;
};

constexpr StatusName kStatusNames[] = {
    {HID_SMBUS_INVALID_DEVICE_OBJECT, " HID_SMBUS_INVALID_DEVICE_OBJECT\n"},
    {HID_SMBUS_INVALID_PARAMETER, " HID_SMBUS_INVALID_PARAMETER\n"},
    {HID_SMBUS_INVALID_REQUEST_LENGTH, " HID_SMBUS_INVALID_REQUEST_LENGTH\n"},
    {HID_SMBUS_READ_ERROR, " HID_SMBUS_READ_ERROR\n"},
    {HID_SMBUS_READ_TIMED_OUT, " HID_SMBUS_READ_TIMED_OUT\n"},
    {HID_SMBUS_DEVICE_IO_FAILED, " HID_SMBUS_DEVICE_IO_FAILED\n"},
    {HID_SMBUS_DEVICE_ACCESS_ERROR, " HID_SMBUS_DEVICE_ACCESS_ERROR\n"},
};

// Gives null for a code the table lacks, so callers must test the result.
const char* status_line(int code) {
  for (const StatusName& s : kStatusNames) {
    if (s.code == code) return s.line;
  }
  return nullptr;
}

}  // namespace

void print_status_names(int status, const int* codes, int n) {
  for (int i = 0; i < n; ++i) {
    // No early exit: a status listed twice in codes prints twice.
    if (codes[i] != status) continue;
    if (const char* line = status_line(codes[i])) print("%s", line);
  }
}

}  // namespace zl
