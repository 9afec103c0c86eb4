// The four gauge reports, one per family (main menu items 1 to 4).
#pragma once

#include "reports/report.h"

namespace zl {

void bq20z_report(Gauge& g);    // item 1
void bq30z55_report(Gauge& g);  // item 2
void bq40z50_report(Gauge& g);  // item 3
void bq9000_report(Gauge& g);   // item 4

// The bq20zXX SafetyStatus (0x51), PFStatus (0x53) and OperationStatus
// (0x54) bits.
namespace bq20z {
extern const WordFlag kSafetyStatusFlags[16];
extern const WordFlag kPfStatusFlags[15];
extern const WordFlag kOperationStatusFlags[13];
}  // namespace bq20z

// Reads 0x0D and sets the device mode; prints the " BootRom" / " RW 0x0d" line.
void boot_rom_probe(Gauge& g);

}  // namespace zl
