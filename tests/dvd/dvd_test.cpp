// The README's quick start, its "Making a DVD", its ".y4m" line and its "From the stream to a DVD":
// their commands, taken from the README as they stand, on a short generated clip with 44.1 kHz
// sound for each of the four discs (PAL, NTSC, NTSC from film with pulldown, PAL from interlaced
// 1080i that keeps its fields) and a PAL disc from a film at 23.976, with chapters every second,
// for the quick start's PAL disc, and on a film at 23.976 and a 44.1 kHz wav for the ".y4m" line
// and the stream's two discs. What dvdauthor says of the folder it made (its chapters, TV
// standard, aspect and picture size) and lsdvd's view of it, where lsdvd is installed, must be
// the disc the recipe promises; the video stream must decode cleanly, mplex must find no
// under-run, and neither the encoder, mplex nor dvdauthor may warn (a 44.1 kHz sound left at its
// rate makes dvdauthor's "WARN: Discontinuity").
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

namespace fs = std::filesystem;

namespace {

// The code lines of the README after the marker "<!-- dvd-recipe: name -->": up to the next
// marker, or for "steps" to the end of the section. Code lines of the numbered steps are indented
// seven blanks, those of the quick start at the top four.
std::string recipe(const std::string& name, size_t indent = 7) {
  const std::string blanks(indent, ' ');
  std::istringstream in(readfile(OSTREL_README));
  std::string line, code;
  bool on = false;
  for (; std::getline(in, line);) {
    if (line.find("<!-- dvd-recipe: ") != std::string::npos) {
      if (on && name != "steps") break;
      on = line.find("<!-- dvd-recipe: " + name + " -->") != std::string::npos;
      continue;
    }
    if (on && line.rfind("## ", 0) == 0) break;
    if (on && line.rfind(blanks, 0) == 0) code += line.substr(indent) + "\n";
  }
  return code;
}

bool haveprogram(const std::string& name) {
  return runcommand({"sh", "-c", "command -v " + name}).status == 0;
}

// A short clip with sound as the recipes take it: ffmpeg's generated video (source), a tone at
// 44.1 kHz (a CD's rate, not a DVD's), and the coding switches given.
::testing::AssertionResult makeclip(const std::string& path, const std::string& source,
                                    const std::vector<std::string>& coding = {}) {
  std::vector<std::string> make = {"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", source, "-f", "lavfi",
                                   "-i", "sine=f=440:d=3:sample_rate=44100", "-c:v", "libx264", "-preset", "ultrafast",
                                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"};
  make.insert(make.end(), coding.begin(), coding.end());
  make.push_back(path);
  const runresult made = runcommand(make);
  if (made.status != 0) return ::testing::AssertionFailure() << made.err;
  return ::testing::AssertionSuccess();
}

// Runs a recipe's script in the folder work with the programs of pf on the path.
runresult runrecipe(const progfolder& pf, const std::string& work, const std::string& script) {
  const char* path = std::getenv("PATH");
  return runcommand({"bash", "-c", "set -eu\n" + script}, work,
                    {"PATH=" + pf.dir() + ":" + (path ? path : "/usr/bin:/bin")}, 600);
}

// What mplex and dvdauthor warn of ("**WARN: [mplex] ...", "WARN: Discontinuity ..."), one line
// each; "" when nothing.
std::string warnings(const std::string& said) {
  std::istringstream in(said);
  std::string found;
  for (std::string l; std::getline(in, l);)
    if (l.find("WARN") != std::string::npos || l.find("Discontinuity") != std::string::npos) found += l + "\n";
  return found;
}

struct disc {
  const char* recipe;
  const char* clip;  // the clip the recipe takes, and how ffmpeg makes it
  const char* source;
  std::vector<std::string> coding;  // ffmpeg's switches for its video (interlaced coding)
  const char* standard, *aspect, *resolution;  // as dvdauthor says them
  const char* lsdvdformat, *lsdvdaspect, *lsdvdfps;
};

}  // namespace

TEST(makingadvd, theReadmesCommandsMakeEachDisc) {
  const disc discs[] = {
      {"pal", "holiday.mp4", "testsrc2=s=1280x720:r=30:d=3", {}, "pal", "16:9", "720x576", "PAL", "16/9", "25.00"},
      // Every recipe as written takes a 16:9 camera file: the NTSC one flags its picture 16:9 too.
      {"ntsc", "holiday.mp4", "testsrc2=s=1280x720:r=30:d=3", {}, "ntsc", "16:9", "720x480", "NTSC", "16/9", "29.97"},
      {"film", "holiday.mkv", "testsrc2=s=640x360:r=24000/1001:d=3", {}, "ntsc", "16:9", "720x480", "NTSC", "16/9",
       "29.97"},
      // A film to a PAL disc: the script's rate makes 25 frames a second of it.
      {"pal", "holiday.mp4", "testsrc2=s=640x360:r=24000/1001:d=3", {}, "pal", "16:9", "720x576", "PAL", "16/9",
       "25.00"},
      {"interlaced", "holiday.mts", "testsrc2=s=1920x1080:r=25:d=3", {"-flags", "+ildct+ilme", "-top", "1"}, "pal",
       "16:9", "720x576", "PAL", "16/9", "25.00"},
  };
  const std::string steps = recipe("steps");
  ASSERT_NE(steps.find("EVERY=300\n"), std::string::npos) << steps;
  const bool lsdvd = haveprogram("lsdvd");
  for (const disc& d : discs) {
    // The sanitizer build checks the encoder's part once; the other discs differ in what ffmpeg,
    // mplex and dvdauthor do.
    if (sanitizerbuild && &d != discs) continue;
    SCOPED_TRACE(std::string(d.recipe) + " from " + d.source);
    progfolder pf;  // the programs; the work folder is a folder of its own beside them
    const std::string work = pf.path("work");
    fs::create_directory(work);
    ASSERT_TRUE(makeclip(work + "/" + d.clip, d.source, d.coding));
    std::string script = recipe(d.recipe);
    ASSERT_FALSE(script.empty());
    // Chapters every second on the 3-second clip; lsdvd only where it is installed.
    std::string run = steps;
    run.replace(run.find("EVERY=300\n"), 10, "EVERY=1\n");
    if (!lsdvd) run.replace(run.find("lsdvd -x dvd"), 12, "true");
    const std::string all = script + run;
    runresult r = runrecipe(pf, work, all);
    ASSERT_EQ(r.status, 0) << all << described(r);
    const std::string said = r.out + r.err;
    EXPECT_NE(said.find("MUX STATUS: no under-runs detected."), std::string::npos) << said;
    // Chapters at 0, 1 and 2 seconds (the last at least half a second before the end), on the frames
    // the encoder started closed GOPs at.
    const std::string recipe = d.recipe;
    EXPECT_EQ(readfile(work + "/chapters.txt"), recipe == "ntsc" ? "30\n60\n" : recipe == "film" ? "24\n48\n" : "25\n50\n");
    for (const char* at : {"CHAPTERS: VTS[1/1] 0.000\n", "CHAPTERS: VTS[1/1] 1.0", "CHAPTERS: VTS[1/1] 2.0"})
      EXPECT_NE(said.find(at), std::string::npos) << at << "\n" << said;
    EXPECT_EQ(said.find("CHAPTERS: VTS[1/1] 3."), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("INFO: TV standard: ") + d.standard + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("INFO: Aspect ratio: ") + d.aspect + "\n"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("INFO: Resolution: ") + d.resolution + "\n"), std::string::npos) << said;
    EXPECT_EQ(said.find("ERR:"), std::string::npos) << said;
    EXPECT_EQ(warnings(said), "") << said;
    EXPECT_TRUE(fs::exists(work + "/dvd/VIDEO_TS/VIDEO_TS.IFO"));
    EXPECT_TRUE(fs::exists(work + "/dvd/VIDEO_TS/VTS_01_1.VOB"));
    if (lsdvd) {
      EXPECT_NE(said.find("Chapters: 03,"), std::string::npos) << said;
      EXPECT_NE(said.find(std::string("FPS: ") + d.lsdvdfps + ", Format: " + d.lsdvdformat + ", Aspect ratio: " +
                          d.lsdvdaspect),
                std::string::npos)
          << said;
    }
    // A DVD stream, as the encoder sees it, and its source coded as it is (no other warning).
    EXPECT_EQ(said.find("ostrel: WARNING"), std::string::npos) << said;
    EXPECT_NE(said.find("ostrel: \"holiday.m2v\": "), std::string::npos) << said;
    std::string why;
    EXPECT_TRUE(decodesclean(work + "/holiday.m2v", &why)) << why;
    if (!d.coding.empty()) {
      // Every picture coded interlaced, top field first.
      runresult fields = runcommand({"ffprobe", "-v", "error", "-show_frames", "-show_entries",
                                     "frame=interlaced_frame,top_field_first", "-of", "csv=p=0", work + "/holiday.m2v"});
      ASSERT_EQ(fields.status, 0) << fields.err;
      int pictures = 0;
      std::istringstream lines(fields.out);
      for (std::string l; std::getline(lines, l);) {
        if (l.rfind("1,1", 0) == 0) pictures++;
        else if (!l.empty() && std::isdigit(static_cast<unsigned char>(l[0]))) ADD_FAILURE() << l;
      }
      EXPECT_EQ(pictures, 75);
    }
    // The encoder counted the chapter frames it was given.
    EXPECT_NE(readfile(work + "/holiday.log").find("chapter frames:              2\n"), std::string::npos);
  }
}

// The quick start at the top, as it stands: a 16:9 video with sound to an authored PAL DVD
// folder, a DVD stream without a warning that mplex takes without an under-run.
TEST(makingadvd, theQuickStartMakesAPalDisc) {
  const std::string script = recipe("quick", 4);
  ASSERT_NE(script.find("ostrel -i holiday.avs"), std::string::npos) << script;
  ASSERT_LE(std::count(script.begin(), script.end(), '\n'), 6) << script;
  progfolder pf;
  const std::string work = pf.path("work");
  fs::create_directory(work);
  ASSERT_TRUE(makeclip(work + "/holiday.mp4", "testsrc2=s=1280x720:r=30:d=3"));
  const runresult r = runrecipe(pf, work, script);
  ASSERT_EQ(r.status, 0) << script << described(r);
  const std::string said = r.out + r.err;
  EXPECT_NE(said.find("MUX STATUS: no under-runs detected."), std::string::npos) << said;
  for (const char* info : {"INFO: TV standard: pal\n", "INFO: Aspect ratio: 16:9\n", "INFO: Resolution: 720x576\n"})
    EXPECT_NE(said.find(info), std::string::npos) << info << said;
  EXPECT_EQ(said.find("ERR:"), std::string::npos) << said;
  EXPECT_EQ(warnings(said), "") << said;
  EXPECT_EQ(said.find("ostrel: WARNING"), std::string::npos) << said;
  EXPECT_NE(said.find("ostrel: \"holiday.m2v\": "), std::string::npos) << said;
  EXPECT_TRUE(fs::exists(work + "/dvd/VIDEO_TS/VIDEO_TS.IFO"));
  EXPECT_TRUE(fs::exists(work + "/dvd/VIDEO_TS/VTS_01_1.VOB"));
  std::string why;
  EXPECT_TRUE(decodesclean(work + "/holiday.m2v", &why)) << why;
}

// A film at 23.976 and a 44.1 kHz wav through the README's lines as they stand: the ".y4m" line of
// "Sources" makes a PAL disc's rate of the film, the film recipe's script an NTSC one with
// pulldown, and "From the stream to a DVD" takes each stream with the wav: the encoder says no
// word, mplex finds no under-run, dvdauthor makes the disc without a warning, the sound at 48 kHz.
TEST(makingadvd, aFilmAndA44kWavThroughTheStreamToADvd) {
  std::string y4mline, y4mscript;
  std::istringstream y4m(recipe("y4m", 4));
  for (std::string l; std::getline(y4m, l);) {
    if (l.rfind("ffmpeg ", 0) == 0) y4mline = l;
    if (l.rfind("Y4MSource(", 0) == 0) y4mscript = l;
  }
  ASSERT_NE(y4mline, "");
  ASSERT_NE(y4mscript, "");
  const std::string film = recipe("film");
  const std::string filmscript = film.substr(0, film.find('\n') + 1);
  ASSERT_EQ(filmscript.rfind("echo 'FFVideoSource(\"holiday.mkv\"", 0), 0u) << film;
  struct row {
    const char* name;
    std::string script;    // makes holiday.avs
    const char* switches;  // the encoder's besides the two passes and the shape
    const char* block;     // of "From the stream to a DVD"
    const char* standard;  // dvdauthor's
    const char* rate;      // the stream's, ffprobe's ("" not asked: pulldown's fields confuse its guess)
  } rows[] = {
      {"PAL through the .y4m line", y4mline + "\necho '" + y4mscript + "' > holiday.avs\n", "", "stream-pal", "pal",
       "25/1"},
      {"NTSC with pulldown", filmscript, "-pulldown", "stream-ntsc", "ntsc", ""},
  };
  for (const row& r : rows) {
    if (sanitizerbuild && &r != rows) continue;
    SCOPED_TRACE(r.name);
    const std::string block = recipe(r.block, 4);
    ASSERT_NE(block.find("dvdauthor -o dvd -T"), std::string::npos) << block;
    progfolder pf;
    const std::string work = pf.path("work");
    fs::create_directory(work);
    ASSERT_TRUE(makeclip(work + "/holiday.mkv", "testsrc2=s=640x360:r=24000/1001:d=3"));
    const runresult wav = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                      "sine=f=440:d=3:sample_rate=44100", "-ac", "2", work + "/sound.wav"});
    ASSERT_EQ(wav.status, 0) << wav.err;
    const std::string all = r.script + "ostrel -i holiday.avs -o movie.m2v -b 5000 -maxbitrate 8000 -aspectratio 16:9 " +
                            r.switches + "\n" + block;
    const runresult run = runrecipe(pf, work, all);
    ASSERT_EQ(run.status, 0) << all << described(run);
    const std::string said = run.out + run.err;
    EXPECT_EQ(said.find("ostrel: WARNING"), std::string::npos) << said;
    EXPECT_NE(said.find("MUX STATUS: no under-runs detected."), std::string::npos) << said;
    EXPECT_EQ(warnings(said), "") << said;
    EXPECT_EQ(said.find("ERR:"), std::string::npos) << said;
    EXPECT_NE(said.find(std::string("INFO: TV standard: ") + r.standard + "\n"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(work + "/dvd/VIDEO_TS/VTS_01_1.VOB"));
    std::string why;
    EXPECT_TRUE(decodesclean(work + "/movie.m2v", &why)) << why;
    const runresult rate = runcommand({"ffprobe", "-v", "error", "-show_entries", "stream=r_frame_rate", "-of",
                                       "default=nw=1:nk=1", work + "/movie.m2v"});
    if (*r.rate) {
      EXPECT_EQ(rate.out, std::string(r.rate) + "\n");
    }
    const runresult sound = runcommand({"ffprobe", "-v", "error", "-show_entries", "stream=sample_rate", "-of",
                                        "default=nw=1:nk=1", work + "/sound.mp2"});
    EXPECT_EQ(sound.out, "48000\n");
  }
}
