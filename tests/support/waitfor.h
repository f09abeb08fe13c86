// Waiting in tests for what another thread or process does. The suite must pass on a machine
// busy with other work (a build beside it, a shared CI runner: load five times the cores and
// more), so a test never sleeps a fixed time to let something happen: it polls for the thing
// itself, with a bound far above what a quiet machine needs, and a wait that gives up says what
// it waited for.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

// The bound of a wait, in milliseconds: what the tests wait on (a worker parking, a status
// line, a window showing, a run's stream growing past a few GOPs) comes within a few seconds
// on a quiet machine, the sanitizer build included; five minutes is fifty times that and more,
// and only a failing test ever waits so long.
constexpr int waitbound = 300000;
// The bound of a program run's end, in seconds: the longest single run of the tests (130,000
// GOPs through two passes, 2,000 frames in the sanitizer build) takes half a minute on a quiet
// machine; fifteen minutes is thirty times that. CTest's own limit of a test lies above it.
constexpr int runbound = 900;

// Asks pred every pollus microseconds until it holds (success) or ms milliseconds have passed
// (failure: "waited N ms for " what).
template <class F>
::testing::AssertionResult waitfor(F pred, const std::string& what, int ms = waitbound, int pollus = 1000) {
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::milliseconds(ms);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end)
      return ::testing::AssertionFailure() << "waited " << ms << " ms for " << what;
    std::this_thread::sleep_for(std::chrono::microseconds(pollus));
  }
  return ::testing::AssertionSuccess();
}

// Seconds since t0, for tests that bound a wall time.
inline double secondssince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}
