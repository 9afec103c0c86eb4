// The standard Smart Battery rows every report prints, in one table whose
// columns say how each gauge family shows them, and the BatteryStatus and
// BatteryMode rows with their bit names.
#pragma once

#include "reports/report.h"

namespace zl {

// The gauge families, one report each.
enum Family : int { kBq20z, kBq30z55, kBq40z50, kBq9000, kFamilyCount };

// DesignCapacity down to RemainingCapacity, the first block of every report.
void print_standard_rows(Gauge& g, Family family);

// SpecificationInfo (0x1A); the bq20zXX report has no such row.
void print_specification_info(Gauge& g, Family family);

// MaxError (0x0C).
void print_max_error(Gauge& g, Family family);

// BatteryStatus's bit names as the family's report shows them (the bq9000
// family's error code bits left out), high to low.
std::span<const WordFlag> battery_status_flags(Family family);

// BatteryStatus (0x16) and the names of its set bits, then "\n". The bq9000
// family keeps an error code in bits 0..3, which its report decodes below.
void print_battery_status(Gauge& g, Family family);

// BatteryMode (0x03) and the names of its set bits, then "\n"; the bq30z55
// report has no such row.
void print_battery_mode(Gauge& g, Family family);

}  // namespace zl
