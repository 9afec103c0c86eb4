/*
 * Reports a failed bridge call on the console from two constant tables. print_call_failure takes
 * the row of kCallSites at the site's numeric value, prints its error line with the status, then
 * walks the codes listed in that row; on a match, status_line finds the text in kStatusNames. A
 * code is therefore named only when the row lists it and the name table holds it. A new call site
 * needs a row at its enumerator's position, and a newly listed code needs an entry in
 * kStatusNames.
 */
#include "smbus/call_failures.h"

#include <iterator>

#include "bridge/hid_smbus.h"
#include "platform/console.h"

namespace zl {
namespace {

// The status codes that some call site knows, with the line printed for each.
struct StatusName {
  int code;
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

// The longest list in kCallSites; a row with more codes does not compile.
constexpr int kMaxNamed = 4;
// Short rows need not write it: aggregate initialisation fills their unused slots with 0. A row of
// four codes has no end mark and stops with the array.
constexpr int kEnd = 0;  // ends a site's list of known codes

// A call site: its error line (takes the status) and the codes it names, in order.
struct CallSiteLines {
  // Read only by the order check below; the lookup goes by position.
  CallSite site;
  const char* line;
  int named[kMaxNamed];
};

// By site, in the order of the CallSite enumeration.
constexpr CallSiteLines kCallSites[] = {
    {CallSite::AddressReadRequest, " HidSmbus_AddressReadRequest error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_INVALID_REQUEST_LENGTH,
      HID_SMBUS_DEVICE_IO_FAILED}},
    {CallSite::TransferStatusRequest, " Transfer Status Request error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_DEVICE_IO_FAILED}},
    {CallSite::TransferStatusResponse, " Get Transfer Status Response error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_READ_TIMED_OUT,
      HID_SMBUS_READ_ERROR}},
    {CallSite::ForceReadResponse, " HidSmbus_ForceReadResponse error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_REQUEST_LENGTH, HID_SMBUS_DEVICE_IO_FAILED}},
    {CallSite::ReadResponse, " Get Read Response error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_READ_TIMED_OUT,
      HID_SMBUS_READ_ERROR}},
    {CallSite::WriteRequest, " Write Request error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_INVALID_REQUEST_LENGTH,
      HID_SMBUS_DEVICE_IO_FAILED}},
    {CallSite::OpenSmbusConfig, "  HidSmbus_SetSmbusConfig error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_DEVICE_IO_FAILED}},
    {CallSite::OpenGpioConfig, "  Set Gpio Config error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_DEVICE_IO_FAILED}},
    // The opened device's attributes: the line names the opening call.
    {CallSite::OpenAttributes, "  HidSmbus_Open error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_DEVICE_ACCESS_ERROR}},
    {CallSite::GetSmbusConfig, " HidSmbus_GetSmbusConfig error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_DEVICE_IO_FAILED}},
    {CallSite::SetSmbusConfig, "  HidSmbus_SetSmbusConfig error: 0x%02X\n",
     {HID_SMBUS_INVALID_DEVICE_OBJECT, HID_SMBUS_INVALID_PARAMETER, HID_SMBUS_DEVICE_IO_FAILED}},
};

// Lets print_call_failure index without a search: a row out of enumeration order stops the build.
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

// Example: TransferStatusRequest with HID_SMBUS_READ_TIMED_OUT prints just the error line, as its
// row lists two other codes; with HID_SMBUS_DEVICE_IO_FAILED the name follows on a second line.
void print_call_failure(CallSite site, int status) {
  const CallSiteLines& s = kCallSites[static_cast<size_t>(site)];
  print(s.line, static_cast<unsigned>(status));
  for (int code : s.named) {
    // Tested before the comparison, so a status of 0 cannot match an unused slot.
    if (code == kEnd) break;
    if (code != status) continue;
    if (const char* line = status_line(code)) print("%s", line);
  }
}

}  // namespace zl
