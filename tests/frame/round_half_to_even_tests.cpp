// The float-to-integer stores of both scenes and of image placement.
#include "round_half_to_even.h"

#include <gtest/gtest.h>

#include <cfenv>

namespace {

TEST(RoundHalfToEven, HalvesGoToTheEvenNeighbourInEveryRoundingMode) {
  const struct {
    double value;
    int32_t expected;
  } cases[] = {
      {0.0, 0},   {0.5, 0},    {1.5, 2},    {2.5, 2},     {3.5, 4},    {-0.5, 0},        {-1.5, -2},
      {-2.5, -2}, {0.49, 0},   {0.51, 1},   {2.4999, 2},  {-2.51, -3}, {1e9 + 0.5, 1000000000},
      {255.0, 255}, {-7.0, -7}, {4096.5, 4096}, {4097.5, 4098},
  };
  // The player may leave any mode set; none of them may move a result.
  const int modes[] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};
  const int saved = std::fegetround();
  for (int mode : modes) {
    ASSERT_EQ(std::fesetround(mode), 0);
    for (const auto& c : cases) {
      EXPECT_EQ(RoundHalfToEven(c.value), c.expected) << "value " << c.value << ", rounding mode " << mode;
    }
  }
  std::fesetround(saved);
}

}  // namespace
