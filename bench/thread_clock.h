// The calling thread's CPU time in seconds.  Benchmarks time their code and
// its reference with it, so that their ratio stays meaningful on a machine
// shared with other work (wall time would count every preemption).
#pragma once

#include <ctime>

inline double thread_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
}
