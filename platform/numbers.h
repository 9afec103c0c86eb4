// Decimal quantities as the command line and scenario files write them: a
// plain decimal number (a fraction allowed, no exponent or hex) right
// before its unit ("2000mA", "0.25"), and durations ("90s", "20m", "3h").
#pragma once
#include <cstddef>
#include <cstdint>

namespace zl {

// The number in text[0..length) followed by exactly `unit` ("" for none),
// within [lo, hi].
bool parse_decimal(const char* text, size_t length, const char* unit, double lo, double hi, double& out);

// "90s", "20m", "3h", "1.5h" or plain seconds, into milliseconds; false when
// it is none of these, under a millisecond or longer than 1000 hours.
bool parse_duration_ms(const char* text, size_t length, uint64_t& out);

}  // namespace zl
