// What a DVD takes of a picture and a frame rate, and the script's arguments that give it.
#include "common/dvdformat.h"

#include <gtest/gtest.h>

// The system of a rate: the DVD rates and the rates that convert to them by whole frames; a
// rate of neither is either, or the system whose rate lies closest.
TEST(dvdformat, thesystemofarate) {
  struct row {
    double rate;
    int system, near;
  } rows[] = {
      {25.0, dvdpal, dvdpal},          {50.0, dvdpal, dvdpal},          {25.009, dvdpal, dvdpal},
      {30000.0 / 1001.0, dvdntsc, dvdntsc}, {24000.0 / 1001.0, dvdntsc, dvdntsc}, {24.0, dvdntsc, dvdntsc},
      {60.0, dvdntsc, dvdntsc},        {15.0, dvdeither, dvdpal},       {28.0, dvdeither, dvdntsc},
      {45.0, dvdeither, dvdpal},       {25.011, dvdeither, dvdpal},
  };
  for (const row& r : rows) {
    EXPECT_EQ(dvdsystemfor(r.rate), r.system) << r.rate;
    EXPECT_EQ(dvdsystemnear(r.rate), r.near) << r.rate;
  }
}

// The sizes of each system, and the arguments in the encoder's words.
TEST(dvdformat, sizesandarguments) {
  EXPECT_TRUE(dvdpalsize(704, 576) && dvdpalsize(352, 288) && !dvdpalsize(352, 240) && !dvdpalsize(720, 480));
  EXPECT_TRUE(dvdntscsize(352, 480) && dvdntscsize(352, 240) && !dvdntscsize(704, 576) && !dvdntscsize(640, 480));
  EXPECT_EQ(dvdsizes(dvdpal), std::string("720x576, 704x576, 352x576 or 352x288"));
  EXPECT_EQ(dvdsizearguments(dvdntsc), "width=720, height=480");
  EXPECT_EQ(dvdsizearguments(dvdeither), "width=720, height=576 (PAL) or height=480 (NTSC)");
  EXPECT_EQ(dvdratearguments(dvdpal), "fpsnum=25, fpsden=1");
  EXPECT_EQ(dvdratearguments(dvdeither, true, "-pulldown"),
            "fpsnum=25, fpsden=1 (PAL) or fpsnum=30000, fpsden=1001 (NTSC), or fpsnum=24000, fpsden=1001 with -pulldown");
}
