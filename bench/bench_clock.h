/* The clock the library benchmarks' C programs time with. */
#pragma once
#include <time.h>
static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}
static double min(double a, double b) { return a < b ? a : b; }
