// The virtual CP2112 as a Linux uhid device: the kernel's HID core sees a
// USB HID device 10C4:EA90 with the chip's report descriptor; hidraw (and
// so hidapi and Zellora) and the kernel's own hid-cp2112 driver reach it
// like a real bridge. Here is the part that needs no /dev/uhid: the
// descriptor, the creation request and the answer to each kernel event.
#pragma once
#include <linux/uhid.h>

#include <cstddef>
#include <cstdint>

#include "bridge/hid_trace.h"
#include "hid/hid_transport.h"
#include "sim/virtual_cp2112.h"

namespace zl::uhid {

// How a report is declared in the descriptor.
enum class ReportKind : uint8_t { kFeature, kOutput, kInput };

struct ReportDecl {
  uint8_t id;
  ReportKind kind;
  uint8_t size;  // bytes including the report ID
};

// The reports the virtual chip serves, as the real chip's descriptor
// declares them: feature 0x01..0x06 and the customisation reports
// 0x20..0x24, output 0x10..0x12, 0x14, 0x15, 0x17, input 0x13 and 0x16
// (64 bytes each).
extern const ReportDecl kCp2112Reports[];
extern const size_t kCp2112ReportCount;

// Writes the report descriptor for the table (vendor page 0xFF00, one
// application collection, 8-bit fields, Report Count = size - 1 per ID);
// returns its length, 0 when out is too small.
size_t report_descriptor(const ReportDecl* reports, size_t count, uint8_t* out, size_t size);

// HID reports one device exchanged, as the device sees them.
struct ReportCounts {
  uint32_t get;  // feature reports asked for
  uint32_t set;  // feature reports received
  uint32_t out;  // output reports received
  uint32_t in;   // input reports sent
  uint32_t host() const { return get + set + out; }
  uint32_t total() const { return get + set + out + in; }
};

// One virtual chip served as a uhid device: the transport of its
// VirtualBridges and the chip as the transport's open gave it.
struct Device {
  const VirtualBridges* bridges;
  const HidTransport* transport;
  void* chip;
  int index;  // among the bridges of the scenario
  ReportCounts counts;
  bool gone;  // the bridges were unplugged (scenario unplug-after)
};

// Fills ev with a UHID_CREATE2 request for device index with the virtual
// bridge's identity (VID, PID, release, serial number as the uniq string),
// bus USB and the descriptor of kCp2112Reports.
void fill_create(uhid_event& ev, int index, const HidDeviceInfo& info);

// Called with each report as the device handles it (for a log); may be null.
using ReportHook = void (*)(const Device& d, HidKind kind, const uint8_t* bytes, size_t n, int result);
void set_report_hook(ReportHook hook);

// Handles one event from the kernel. The events to write back, in order
// (the reply to a get or set report, then every input report the chip has
// queued), go to out; returns how many (at most max). Sets d.gone when the
// chip vanished (the scenario's unplug): the device must then be destroyed.
int serve(Device& d, const uhid_event& in, uhid_event* out, int max);

}  // namespace zl::uhid
