/*
 * Divides the performance counter's ticks by its frequency to get seconds.
 */
#include "steady_clock.h"

#include <windows.h>

double SteadySeconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return double(now.QuadPart) / double(frequency.QuadPart);
}
