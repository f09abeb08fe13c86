// The count of threads the environment or the system gives this process: OSTREL_THREADS when it
// holds a whole number from 1 on (capped at most), else the processors the system lets the
// process run on. Header-only, so that the frame server, which is built apart from the
// programs, counts exactly as the coding threads do.
#pragma once

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

// OSTREL_THREADS as a count (1..most), or 0 when it is unset or not a count.
inline int threadsfromenvironment(int most) {
  const char* e = std::getenv("OSTREL_THREADS");
  if (!e || !*e) return 0;
  char* end = nullptr;
  const long v = std::strtol(e, &end, 10);
  if (!end || *end != 0 || v < 1) return 0;  // not a count: the system's
  return int(std::min<long>(v, most));
}

// The processors this process may run on, 1..most.
inline int threadsofsystem(int most) {
  cpu_set_t set;
  CPU_ZERO(&set);
  int n = 0;
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n < 1) n = int(std::thread::hardware_concurrency());
  return std::clamp(n, 1, most);
}
