// Float-to-integer stores as the plug-ins make them: to the nearest integer, a half to the even
// neighbour, whatever rounding mode the player left set.
#ifndef QV_FRAME_ROUND_HALF_TO_EVEN_H
#define QV_FRAME_ROUND_HALF_TO_EVEN_H

#include <cstdint>

int32_t RoundHalfToEven(double value);

#endif
