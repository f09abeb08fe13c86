// What a DVD takes of a picture and a frame rate, and the script's arguments that give it.
#include "common/dvdformat.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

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

// The sizes of each system.
TEST(dvdformat, sizes) {
  EXPECT_TRUE(dvdpalsize(704, 576) && dvdpalsize(352, 288) && !dvdpalsize(352, 240) && !dvdpalsize(720, 480));
  EXPECT_TRUE(dvdntscsize(352, 480) && dvdntscsize(352, 240) && !dvdntscsize(704, 576) && !dvdntscsize(640, 480));
  EXPECT_EQ(dvdsizes(dvdpal), std::string("720x576, 704x576, 352x576 or 352x288"));
  EXPECT_EQ(dvdsizes(dvdntsc), std::string("720x480, 704x480, 352x480 or 352x240"));
}

// The source function of a script: its first call of one (in any case), with the file it names;
// what follows '#' and what is in quotes are no call; an Import is read in its place (relative
// to the script's folder).
TEST(dvdformat, thesourcefunctionofascript) {
  struct row {
    const char* text;
    int function;
    const char* name;
    const char* file;
  } rows[] = {
      {"Y4MSource(\"clip.y4m\")\n", sourcey4m, "Y4MSource", "clip.y4m"},
      {"# FFVideoSource(\"not.mkv\")\nc = \"TestPattern(\"\n  y4msource ( \"a b.y4m\" )\n", sourcey4m, "Y4MSource",
       "a b.y4m"},
      {"FFVideoSource(\"film.mkv\", width=720)", sourceffms, "FFVideoSource", "film.mkv"},
      {"BlankClip(length=10)", sourcemade, "BlankClip", ""},
      {"testpattern(length=10, fps=50)", sourcemade, "TestPattern", ""},
      {"Import(\"inner.avs\")\n", sourceffms, "FFVideoSource", "inner.mkv"},
      {"Import(\"gone.avs\")\nBlankClip()", sourcemade, "BlankClip", ""},
      {"", sourceother, "", ""},
      {"Y4MSourceX(\"x\")", sourceother, "", ""},
  };
  char folder[] = "/tmp/dvdformatXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = std::string(folder) + "/";
  {
    std::FILE* f = std::fopen((dir + "inner.avs").c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("FFVideoSource(\"inner.mkv\")\n", f);
    std::fclose(f);
  }
  for (const row& r : rows) {
    const scriptsource s = scriptsourcein(r.text, dir);
    EXPECT_EQ(s.function, r.function) << r.text;
    EXPECT_EQ(s.name, r.name) << r.text;
    EXPECT_EQ(s.file, r.file) << r.text;
  }
  EXPECT_EQ(scriptsourceof(dir + "inner.avs").file, "inner.mkv");
  EXPECT_EQ(scriptsourceof(dir + "none.avs").function, sourceother);
  EXPECT_EQ(scriptsourceof(dir).function, sourceother);  // a folder is no script
  std::remove((dir + "inner.avs").c_str());
  std::remove(folder);
}

// What gives a DVD picture in each function's terms: FFVideoSource's arguments (also for a source
// without a script), TestPattern's, and a y4m's ffmpeg line that makes the way's size and rate
// whatever is asked; both ways with what they share said once.
TEST(dvdformat, remediesinthetermsofthesourcefunction) {
  const scriptsource ffms{sourceffms, "FFVideoSource", "f.mkv"}, other{}, made{sourcemade, "TestPattern", ""},
      y4m{sourcey4m, "Y4MSource", "c.y4m"};
  EXPECT_EQ(dvdremedy(ffms, waypal, changeall), "FFVideoSource width=720, height=576, fpsnum=25, fpsden=1");
  EXPECT_EQ(dvdremedy(other, wayntsc, changesize), "FFVideoSource width=720, height=480");
  EXPECT_EQ(dvdremedy(ffms, wayfilm, changerate, "-pulldown", false), "fpsnum=24000, fpsden=1001 with -pulldown");
  EXPECT_EQ(dvdremedy(made, wayntsc, changerate), "TestPattern fps=30000, fps_denominator=1001");
  EXPECT_EQ(dvdremedy(made, waypal, changewidth), "TestPattern width=720");
  EXPECT_EQ(dvdremedy(y4m, waypal, changewidth),
            "the y4m again: ffmpeg -i VIDEO -vf scale=720:576,fps=25 -pix_fmt yuv420p -an c.y4m");
  EXPECT_EQ(dvdremedy(y4m, wayfilm, changesize, "3:2 pulldown", true, true),
            "c.y4m again with ffmpeg -vf scale=720:480,fps=24000/1001 with 3:2 pulldown");
  EXPECT_EQ(dvdremedy(y4m, wayntsc, changerate, "", false), "-vf scale=720:480,fps=30000/1001");
  EXPECT_EQ(dvdbothremedies(ffms, changesize, false, "-pulldown"),
            "FFVideoSource width=720, height=576 (PAL) or height=480 (NTSC)");
  EXPECT_EQ(dvdbothremedies(other, changerate, true, "-pulldown"),
            "FFVideoSource fpsnum=25, fpsden=1 (PAL) or fpsnum=30000, fpsden=1001 (NTSC), or fpsnum=24000, fpsden=1001 "
            "with -pulldown");
  EXPECT_EQ(dvdbothremedies(y4m, changerate, false, "-pulldown"),
            "the y4m again: ffmpeg -i VIDEO -vf scale=720:576,fps=25 -pix_fmt yuv420p -an c.y4m (PAL) or -vf "
            "scale=720:480,fps=30000/1001 (NTSC)");
  // A y4m whose name holds a blank is quoted in the line.
  EXPECT_EQ(dvdremedy({sourcey4m, "Y4MSource", "my clip.y4m"}, waypal, changeall),
            "the y4m again: ffmpeg -i VIDEO -vf scale=720:576,fps=25 -pix_fmt yuv420p -an \"my clip.y4m\"");
}
