#include "encoder/passes/passhooks.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "encoder/control/control.h"
#include "platform/clock.h"
#include "platform/thread.h"

std::function<void(int pass, int picture)> passprobe;
std::function<void(int pass, int picture, const pictargs& args)> passafter;
std::function<void(int gop, bool lasttry)> gopretryprobe;
std::atomic<int> passpictures{0};

namespace {
constexpr int placeholderlength = 5;  // pictures of a pass without a frame store

// OSTREL_PASSTRACE=file (tests, from outside): before each picture is coded, a line "pass
// picture" is appended to the file, so a test of the program counts how often a GOP was coded
// (the progress line counts only the GOPs accepted). Set once, before any pass.
struct passtrace {
  passtrace() {
    const char* name = std::getenv("OSTREL_PASSTRACE");
    if (!name || !*name) return;
    std::FILE* f = std::fopen(name, "ae");
    if (!f) return;
    passprobe = [f](int pass, int picture) {
      std::fprintf(f, "%d %d\n", pass, picture);
      std::fflush(f);
    };
  }
} tracefromenvironment;
}

bool placeholderpass(int pass) {
  for (int k = 1; k <= placeholderlength; k++) {
    workergate();
    if (!keeprunning) return false;
    if (passprobe) passprobe(pass, k);
    workergate();
    if (!keeprunning) return false;
    passpictures++;
    if (showwindow)
      putstatus(" pass " + std::to_string(pass) + ", picture " + std::to_string(k) + " of " +
                std::to_string(placeholderlength));
    clocksleep(10);
  }
  return true;
}
