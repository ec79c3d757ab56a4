#include "round_half_to_even.h"

int32_t RoundHalfToEven(double value) {
  // Truncation and comparisons only: neither depends on the FPU's rounding mode.
  const double whole = static_cast<double>(static_cast<int64_t>(value));
  const double fraction = value - whole;
  int64_t rounded = static_cast<int64_t>(whole);
  if (fraction > 0.5 || (fraction == 0.5 && (rounded % 2) != 0)) ++rounded;
  if (fraction < -0.5 || (fraction == -0.5 && (rounded % 2) != 0)) --rounded;
  return static_cast<int32_t>(rounded);
}
