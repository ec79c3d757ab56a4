// Seconds on the system's steady high-resolution counter: for timing, never for the date.
#ifndef QV_HOST_PLATFORM_STEADY_CLOCK_H
#define QV_HOST_PLATFORM_STEADY_CLOCK_H

double SteadySeconds();

#endif
