#include "common/dvdformat.h"

#include <cmath>
#include <utility>

bool dvdpalsize(int w, int h) { return (h == 576 && (w == 720 || w == 704 || w == 352)) || (h == 288 && w == 352); }
bool dvdntscsize(int w, int h) { return (h == 480 && (w == 720 || w == 704 || w == 352)) || (h == 240 && w == 352); }

const char* dvdsizes(int system) {
  return system == dvdpal ? "720x576, 704x576, 352x576 or 352x288" : "720x480, 704x480, 352x480 or 352x240";
}

int dvdsystemfor(double r) {
  auto near = [r](double rate) { return std::fabs(r - rate) < 0.01; };
  if (near(25.0) || near(50.0)) return dvdpal;
  for (double rate : {24000.0 / 1001.0, 24.0, 30000.0 / 1001.0, 30.0, 60000.0 / 1001.0, 60.0})
    if (near(rate)) return dvdntsc;
  return dvdeither;
}

int dvdsystemnear(double r) {
  if (const int system = dvdsystemfor(r); system != dvdeither) return system;
  int best = dvdpal;
  double distance = -1.0;
  for (const auto& [rate, system] : {std::pair{25.0, dvdpal}, std::pair{50.0, dvdpal},
                                     std::pair{30000.0 / 1001.0, dvdntsc}, std::pair{60000.0 / 1001.0, dvdntsc}})
    if (distance < 0.0 || std::fabs(r - rate) < distance) distance = std::fabs(r - rate), best = system;
  return best;
}

std::string dvdsizearguments(int system) {
  if (system == dvdpal) return "width=720, height=576";
  if (system == dvdntsc) return "width=720, height=480";
  return "width=720, height=576 (PAL) or height=480 (NTSC)";
}

std::string dvdratearguments(int system, bool film24, const std::string& pulldown) {
  std::string r = system == dvdpal    ? "fpsnum=25, fpsden=1"
                  : system == dvdntsc ? "fpsnum=30000, fpsden=1001"
                                      : "fpsnum=25, fpsden=1 (PAL) or fpsnum=30000, fpsden=1001 (NTSC)";
  if (film24) r += std::string(", or ") + filmratearguments + " with " + pulldown;
  return r;
}
