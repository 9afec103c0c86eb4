// Which gauge family answers on the bus, told from what the gauge says of
// itself: its DeviceType and firmware version (ManufacturerAccess
// sub-commands 0x0001 and 0x0002, read back as a word from 0x00, as
// ManufacturerData from 0x23, or through ManufacturerBlockAccess 0x44),
// and its standard name strings. The family names the menu item whose
// report fits it. Nothing is written to the gauge but those two
// sub-commands.
#pragma once
#include <cstdint>

#include "reports/families.h"
#include "reports/report.h"

namespace zl {

// The standard name strings.
enum IdName : int { kManufacturerName, kDeviceName, kDeviceChemistry, kIdNames };

struct IdAnswer {
  bool answered = false;  // the DeviceType read answered (and echoed, through 0x44)
  uint16_t device_type = 0;
  bool firmware_answered = false;
  uint16_t firmware = 0;  // as the reports show it: the version bytes, first one high
  ReadFailure type_failure, firmware_failure;
};


struct GaugeIdentity {
  int charge = -1;  // RelativeStateOfCharge as the presence reads gave it
  IdAnswer routes[kIdRoutes];
  bool name_answered[kIdNames] = {};
  char names[kIdNames][33] = {};          // printable ASCII, others shown as '?'
  uint8_t name_bytes[kIdNames][32] = {};  // as read (at most 32)
  int name_count[kIdNames] = {};
  ReadFailure name_failure[kIdNames];
  const FamilyDescriptor* family = nullptr;  // nullptr: cannot tell
  const char* part = nullptr;             // the part a known DeviceType names
  int told_by = -1;                       // an IdRoute, or kIdRoutes for the DeviceName
};

// Reads ManufacturerAccess and RelativeStateOfCharge, as the presence check
// does, up to `attempts` times one second apart, without a box or beep.
// True when RelativeStateOfCharge answered; its value lands in id.charge.
bool gauge_present(Gauge& g, GaugeIdentity& id, int attempts);

// The identification reads, then tell_family.
void identify_gauge(Gauge& g, GaugeIdentity& id);

// Tells the family from the answers alone: a DeviceType echoed through
// ManufacturerBlockAccess, then a known DeviceType as ManufacturerData,
// then a known DeviceType as a word, then the family in the DeviceName.
void tell_family(GaugeIdentity& id);

// The findings, one line each: the bridge (as the caller names it), then
// what the gauge answered, ending with the family and its menu item.
void print_identity(const GaugeIdentity& id, const char* bridge);

// The same findings as records, section "identification".
void record_identity(const GaugeIdentity& id, const RecordSink& sink);

}  // namespace zl
