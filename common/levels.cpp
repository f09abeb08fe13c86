/*
 * Picks an MPEG-2 level from the picture size, raises it when the sample rate or frame rate passes
 * the lower level's bound, and maps a level to its bitrate ceiling.
 */
#include "common/levels.h"

namespace {
// Largest luminance sample rates (samples/s) of the levels below High.
constexpr double mainlevelrate = 10368000.0;
constexpr double high1440rate = 47001600.0;
}  // namespace

int levelfor(int width, int height, double framerate) {
  int level;
  if (width > 1440) level = 3;
  else if (width <= 720 && height <= 576) level = 1;
  else if (height <= 1152) level = 2;
  else level = 3;
  double samples = double(width) * double(height) * framerate;
  // 720x576 at 25 gives exactly 10,368,000 and stays Main. At 50 it gives 20,736,000 and becomes
  // level 2.
  if (level == 1 && (samples > mainlevelrate || framerate > 30.0 + 0.01)) level = 2;
  if (level == 2 && samples > high1440rate) level = 3;
  return level;
}

int maxbitrateforlevel(int level) {
  switch (level) {
    case 1: return 15000000;
    case 2: return 60000000;
    // The default also catches any level other than 1 and 2.
    default: return 80000000;
  }
}
