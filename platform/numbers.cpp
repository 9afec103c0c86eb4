/*
 * Strict parsing of decimal numbers and durations. The duration parser tries the same text with
 * one unit after another and scales the first match to milliseconds. Both parsers write their
 * result only on success.
 */
#include "platform/numbers.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zl {

bool parse_decimal(const char* text, size_t length, const char* unit, double lo, double hi, double& out) {
  char copy[40];
  if (length == 0 || length >= sizeof copy) return false;
  std::memcpy(copy, text, length);
  copy[length] = '\0';
  // Digits, one point and a leading minus only: strtod alone would also
  // take hex, exponents, "inf" and the locale's decimal comma.
  const char* c = copy;
  if (*c == '-') ++c;
  const char* digits = c;
  int points = 0;
  for (; (*c >= '0' && *c <= '9') || *c == '.'; ++c) points += *c == '.';
  // Turns down "", "-", "." and "1.2.3"; the whole rest must equal the unit, so "20mA" fails for
  // "m".
  if (c == digits || points > 1 || (c - digits == 1 && points == 1) || std::strcmp(c, unit) != 0) return false;
  char* end = nullptr;
  const double v = std::strtod(copy, &end);
  // Where the locale has a decimal comma, strtod stops at the point: end != c then refuses "1.5"
  // rather than giving 1.
  if (end != c || !std::isfinite(v) || v < lo || v > hi) return false;
  out = v;
  return true;
}

bool parse_duration_ms(const char* text, size_t length, uint64_t& out) {
  constexpr struct {
    const char* unit;
    double ms;
  } kUnits[] = {{"", 1000}, {"s", 1000}, {"m", 60000}, {"h", 3600000}};
  constexpr double kLongest = 1000.0 * 3600000.0;
  for (const auto& u : kUnits) {
    double v = 0;
    if (parse_decimal(text, length, u.unit, 0, 1e9, v)) {
      const double ms = v * u.ms;
      if (ms < 1 || ms > kLongest) return false;
      out = static_cast<uint64_t>(std::llround(ms));
      return true;
    }
  }
  return false;
}

}  // namespace zl
