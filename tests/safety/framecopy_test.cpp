// The copy of the pictures that the first of two passes keeps for the second (a file without a
// name beside the scratch file): the second pass reads it instead of the source and codes the
// same stream; a copy that fails while it is written or read hands the frames back to the
// source and the run still ends well; what the source did not deliver, or delivered damaged,
// is said as it is without the copy; a killed run leaves nothing of it; a stop in the second
// pass ends the run at once; a disk that another program fills gets the copy's room back.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tests/safety/safety.h"

namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

const args twopass = {"-b", "3000", "-maxbitrate", "6000", "-log", "run.log"};

args with(args a, const args& more) {
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

// The frame numbers of the log's lines " pass N, <server> error in frame  F", in order.
std::vector<int> errorframes(const std::string& log, int pass) {
  std::vector<int> frames;
  const std::string lead = " pass " + std::to_string(pass) + ", ";
  std::istringstream lines(log);
  for (std::string l; std::getline(lines, l);)
    if (l.rfind(lead, 0) == 0 && l.find(" error in frame ") != std::string::npos)
      frames.push_back(std::stoi(l.substr(l.find(" error in frame ") + 16)));
  return frames;
}

// A descriptor of the run that leads to a file without a name in dir (how the system shows a
// file made with O_TMPFILE: "dir/#inode (deleted)").
bool holdsunnamed(pid_t pid, const std::string& dir) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string to = fs::read_symlink(e.path(), ec).string();
    if (!ec && to.rfind(dir + "/#", 0) == 0 && to.size() > 10 && to.substr(to.size() - 10) == " (deleted)") return true;
  }
  return false;
}

// Three sources, each coded in two passes by one coding thread (the pass reads its frames
// itself) and by eight (a reader thread reads them ahead): with the copy and without it, with
// the copy's 5th write failing (a full disk: the second pass decodes the source and stderr says
// why) and with its 5th read failing (the source from that frame on): one stream, exit status
// 0, the log saying which way the second pass went. The sources: a video file scaled and
// retimed by the frame server; a 1080-line clip (coded as 1088 lines, 8 the source never
// writes) masked with a shift down that moves picture lines into those 8; a D2V project.
TEST(framecopy, thesecondpasscodesthesamestreamfromthecopy) {
  progfolder pf;
  runresult made = makevideo(pf.path("clip.mp4"), "testsrc2=size=320x240:rate=24000/1001", 40);
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("video.avs", "FFVideoSource(\"clip.mp4\", width=352, height=288, fpsnum=25, fpsden=1)\n");
  pf.write("tall.y4m", y4mclip(32, 1080, 30));
  pf.write("tall.avs", "Y4MSource(\"tall.y4m\")\n");
  pf.write("tall.ini", "*MASK_SHIFT 0 0 -3\n");
  made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25",
                     "-frames:v", "40", "-c:v", "mpeg2video", "-g", "12", "-b:v", "2M", pf.path("title.m2v")});
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("movie.d2v", "DGIndexProjectFile16\n1\ntitle.m2v\n\nFrame_Rate=25000 (25/1)\n");
  pf.write("plain.ini", "");

  struct modecase {
    const char* name;
    args env;
    std::string logline;  // in the log
    std::string errline;  // on stderr too ("" none)
  };
  const std::string writefailed = "pass 2 decodes the source again: writing the copy of the pictures failed at "
                                  "frame 4 (No space left on device)\n";
  const modecase modes[] = {
      {"without", {"OSTREL_FRAMECOPY=0"}, " *** INFO, pass 2 decodes the source again: OSTREL_FRAMECOPY=0\n", ""},
      {"with",
       {"OSTREL_FRAMECOPY=1"},
       " *** INFO, pass 2 reads the pictures of pass 1 from their copy, a file without a name in ",
       ""},
      {"write fails", {"OSTREL_FRAMECOPY=1", "OSTREL_FRAMECOPYFAIL=w5"}, " *** INFO, " + writefailed,
       "ostrel: *** INFO, " + writefailed},
      {"read fails",
       {"OSTREL_FRAMECOPY=1", "OSTREL_FRAMECOPYFAIL=r5"},
       " *** INFO, pass 2 decodes the source from frame 4 on: reading the copy of the pictures failed "
       "(Input/output error)\n",
       ""},
  };
  struct sourcecase {
    const char* input;
    const char* ini;
  };
  for (const sourcecase& s : {sourcecase{"video.avs", "plain.ini"}, sourcecase{"tall.avs", "tall.ini"},
                              sourcecase{"movie.d2v", "plain.ini"}}) {
    std::string first;
    for (const char* threads : {"1", "8"}) {
      for (const modecase& m : modes) {
        SCOPED_TRACE(std::string(s.input) + ", " + threads + " threads, " + m.name);
        std::remove(pf.path("run.log").c_str());
        runresult r = pf.ostrel(with({"-ini", s.ini, "-i", s.input, "-o", "out.m2v"}, twopass),
                                with(m.env, {std::string("OSTREL_THREADS=") + threads}));
        ASSERT_EQ(r.status, 0) << described(r);
        const std::string log = pf.read("run.log");
        EXPECT_NE(log.find(m.logline), std::string::npos) << log;
        if (!m.errline.empty()) {
          EXPECT_NE(r.err.find(m.errline), std::string::npos) << r.err;
        } else {
          EXPECT_EQ(r.err.find("INFO, pass 2"), std::string::npos) << r.err;
        }
        const std::string stream = pf.read("out.m2v");
        if (first.empty()) {
          first = stream;
          std::string why;
          EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
        } else {
          EXPECT_TRUE(stream == first) << "the stream differs from the first one of this source";
        }
      }
    }
  }
}

// A limit on the size of the files the run may write (ulimit -f) far below the copy's size: the
// write that reaches it fails (the encoder ignores SIGXFSZ), the copy goes, stderr says why, and
// the second pass decodes the source: the same stream as without the copy, exit status 0.
TEST(framecopy, afilesizelimitendsthecopynottherun) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=100, width=176, height=144, fps=25)\n");
  runresult r = pf.ostrel(with({"-i", "clip.avs", "-o", "ref.m2v"}, twopass), {"OSTREL_FRAMECOPY=0"});
  ASSERT_EQ(r.status, 0) << described(r);
  // 3,000 KB: the stream (about 1.5 MB), the log and the scratch file fit, 100 pictures of
  // 38,016 bytes do not.
  r = runcommand(
      {"bash", "-c", "ulimit -f 3000 && exec ./ostrel -i clip.avs -o out.m2v -b 3000 -maxbitrate 6000 -log run.log"},
      pf.dir(), {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1", "OSTREL_FRAMECOPY=1"});
  ASSERT_EQ(r.status, 0) << described(r);
  EXPECT_NE(r.err.find("ostrel: *** INFO, pass 2 decodes the source again: writing the copy of the pictures "
                       "failed at frame "),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find(" (File too large)\n"), std::string::npos) << r.err;
  EXPECT_TRUE(pf.read("out.m2v") == pf.read("ref.m2v")) << "the stream differs from the one without the copy";
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
}

// Frames the source delivered damaged (a transport stream with flipped bits behind
// FFVideoSource) are said by the second pass as without the copy: the same WARNING line, the
// same exit status 5 and the same stream, with one coding thread and with four.
TEST(framecopy, damagedframesaresaidaswithoutthecopy) {
  progfolder pf;
  makedamaged(pf, "hurt.ts", 30);
  pf.write("hurt.avs", "FFVideoSource(\"hurt.ts\")\n");
  for (const char* threads : {"1", "4"}) {
    std::string stream;
    std::vector<int> said;
    for (const char* copy : {"0", "1"}) {
      SCOPED_TRACE(std::string("threads ") + threads + ", OSTREL_FRAMECOPY=" + copy);
      std::remove(pf.path("run.log").c_str());
      runresult r = pf.ostrel(with({"-i", "hurt.avs", "-o", "out.m2v"}, twopass),
                              {std::string("OSTREL_THREADS=") + threads, std::string("OSTREL_FRAMECOPY=") + copy});
      EXPECT_EQ(r.status, 5) << described(r);
      std::vector<int> frames;
      EXPECT_GT(damagedframes(r, pf.read("run.log"), "hurt.avs", frames), 0) << r.err;
      std::string why;
      EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
      if (stream.empty()) {
        stream = pf.read("out.m2v");
        said = frames;
      } else {
        EXPECT_TRUE(pf.read("out.m2v") == stream) << "the stream differs from the one without the copy";
        EXPECT_EQ(frames, said);
      }
    }
  }
}

// Where the copy of the pictures hands the second pass back to the source (its read failing at
// a chosen frame), the frames named damaged are those the run names without the copy: an H.264
// video with B pictures behind FFVideoSource, two of its pictures damaged, taken over at the
// first frame named damaged, at the frame after it (the damaged picture within the decoder's
// reach: today that intact frame is named too, for what the decoder reports on its way there),
// at the damaged picture itself and a few frames before the second one; the same count, the
// same frames and the same stream, at one decoding thread and at four.
TEST(framecopy, ahandovernamesthedamagedframesaswithoutthecopy) {
  progfolder pf;
  const runresult made = makevideo(pf.path("b.mkv"), "testsrc2=size=352x288:rate=25", 300, {"-c:v", "libx264", "-bf", "3"});
  ASSERT_EQ(made.status, 0) << made.err;
  const int first = damagepicture(pf, "b.mkv", 100), second = damagepicture(pf, "b.mkv", 200);
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  pf.write("b.avs", "FFVideoSource(\"b.mkv\")\n");
  for (const char* threads : {"1", "4"}) {
    const std::string count = std::string("OSTREL_THREADS=") + threads;
    std::remove(pf.path("run.log").c_str());
    runresult r = pf.ostrel(with({"-i", "b.avs", "-o", "out.m2v"}, twopass), {count, "OSTREL_FRAMECOPY=0"});
    EXPECT_EQ(r.status, 5) << described(r);
    std::vector<int> said;
    const int n = damagedframes(r, pf.read("run.log"), "b.avs", said);
    ASSERT_GE(n, 2) << r.err;
    const std::string stream = pf.read("out.m2v");
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    for (const int from : {said.front(), said.front() + 1, first, second - 4}) {
      SCOPED_TRACE(std::string("threads ") + threads + ", the source from frame " + std::to_string(from) + " on");
      std::remove(pf.path("run.log").c_str());
      // (The copy's N-th read in the second pass is frame N - 1.)
      r = pf.ostrel(with({"-i", "b.avs", "-o", "out.m2v"}, twopass),
                    {count, "OSTREL_FRAMECOPY=1", "OSTREL_FRAMECOPYFAIL=r" + std::to_string(from + 1)});
      EXPECT_EQ(r.status, 5) << described(r);
      const std::string log = pf.read("run.log");
      EXPECT_NE(log.find(" *** INFO, pass 2 decodes the source from frame " + std::to_string(from) +
                         " on: reading the copy of the pictures failed"),
                std::string::npos)
          << log;
      std::vector<int> frames;
      EXPECT_EQ(damagedframes(r, log, "b.avs", frames), n) << r.err;
      EXPECT_EQ(frames, said) << r.err;
      EXPECT_TRUE(pf.read("out.m2v") == stream) << "the stream differs from the one without the copy";
    }
  }
}

// Frames the source could not deliver (a D2V project's video cut short during the first pass,
// the run held meanwhile) are reported by the second pass at the same frames as by the first,
// and counted once on stderr, with the copy and without it: exit status 5.
TEST(framecopy, framesnotdeliveredaresaidaswithoutthecopy) {
  for (const char* copy : {"1", "0"}) {
    SCOPED_TRACE(std::string("OSTREL_FRAMECOPY=") + copy);
    progfolder pf;
    runresult made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                                 "testsrc=size=176x144:rate=25", "-frames:v", "1000", "-c:v", "mpeg2video", "-g", "12",
                                 "-b:v", "3M", pf.path("title.m2v")});
    ASSERT_EQ(made.status, 0) << made.err;
    pf.write("movie.d2v", "DGIndexProjectFile16\n1\ntitle.m2v\n\nFrame_Rate=25000 (25/1)\n");
    liverun run(pf, with({"-i", "movie.d2v", "-o", "out.m2v"}, twopass), false,
                {std::string("OSTREL_FRAMECOPY=") + copy});
    // (The scratch file's header is 8,192 bytes; the first GOP's record follows.)
    ASSERT_TRUE(waitfor([&] { return filesize(pf.path("KJ01.dbs")) > 8192; },
                        "the first pass's first statistics record in KJ01.dbs"))
        << run.err();
    cutaheadofrun(run, pf.path("title.m2v"));
    if (HasFatalFailure()) return;
    EXPECT_EQ(run.wait(), 5) << run.err();
    const std::string log = pf.read("run.log");
    const std::vector<int> first = errorframes(log, 1), second = errorframes(log, 2);
    EXPECT_FALSE(first.empty()) << log;
    EXPECT_EQ(second, first) << log;
    EXPECT_NE(run.err().find("ostrel: ERROR, " + std::to_string(second.size()) +
                             " frames of movie.d2v could not be read from the source"),
              std::string::npos)
        << run.err();
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), 1000u);
  }
}

// A run killed while it holds the copy (in the program folder, where its scratch file is) leaves
// nothing of it: beside what was there only the files the run named (its scratch file, the
// stream's temporary file, the log).
TEST(framecopy, akilledrunleavesnothingofit) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=20000, width=176, height=144, fps=25)\n");
  const auto before = snapshot(pf.dir());
  liverun run(pf, with({"-i", "clip.avs", "-o", "out.m2v"}, twopass), false, {"OSTREL_FRAMECOPY=1"});
  ASSERT_TRUE(waitfor([&] { return holdsunnamed(run.pid(), pf.dir()); },
                      "the run to hold a file without a name in its program folder"))
      << run.err();
  run.signal(SIGKILL);
  EXPECT_EQ(run.wait(), 128 + SIGKILL);
  auto after = snapshot(pf.dir());
  for (const char* made : {"KJ01.dbs", "out.m2v.partial", "run.log"}) after.erase(made);
  std::string left;
  for (const auto& [name, content] : after)
    if (!before.count(name)) left += " " + name;
  EXPECT_TRUE(after == before) << "left in the program folder:" << left;
}

// A stop while the second pass reads the copy ends the run within seconds (exit status 3) with
// a stream of whole GOPs that decodes.
TEST(framecopy, astopinthesecondpassendspromptly) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=1500, width=352, height=288, fps=25)\n");
  liverun run(pf, with({"-i", "clip.avs", "-o", "out.m2v"}, twopass), false,
              {"OSTREL_FRAMECOPY=1", "OSTREL_THREADS=2"});
  ASSERT_TRUE(waitfor(
      [&] {
        return pf.read("run.log").find("pass 2 reads the pictures of pass 1") != std::string::npos &&
               filesize(pf.path("out.m2v.partial")) > 20000;
      },
      "the second pass reading the copy, its stream past 20,000 bytes"))
      << run.err();
  int status = -1;
  EXPECT_LT(run.stopin(SIGINT, status), 5.0);
  EXPECT_EQ(status, 3) << run.err();
  std::string why;
  ASSERT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  const size_t frames = probetypes(pf.path("out.m2v")).size();
  EXPECT_GT(frames, 0u);
  EXPECT_LT(frames, 1500u);
}

// Another program writes into the disk of the copy until it has `leave` bytes free (0: until
// the disk is full); how many bytes it wrote.
long long fillto(const std::string& dir, long long leave) {
  const int fd = ::open((dir + "/filler").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  static const std::string chunk(1 << 16, 'f');
  long long written = 0;
  for (;;) {
    struct statvfs fs;
    if (::statvfs(dir.c_str(), &fs) != 0) break;
    const long long free = (long long)fs.f_bavail * (long long)fs.f_frsize;
    if (leave > 0 && free <= leave) break;
    const size_t n = leave > 0 ? size_t(std::min<long long>((long long)chunk.size(), free - leave)) : chunk.size();
    const ssize_t w = ::write(fd, chunk.data(), n);
    if (w <= 0) break;  // (full: ENOSPC)
    written += w;
  }
  ::close(fd);
  return written;
}

// A disk that another program fills while the run holds its copy of the pictures there (a
// tmpfs that holds the output, the scratch file and so the copy; the program folder's eight
// scratch names are taken by files of the user's): the copy gives its room back, the second
// pass reads the source from the frame it was at, the run ends well with the stream it codes
// without the copy, byte for byte, and an INFO line says why on stderr and in the log. The run
// is held (SIGSTOP) while the other program writes. In the second pass: the disk filled to the
// last byte, with no room kept free (OSTREL_FRAMECOPYSPARE=0): the stream's write that finds no
// room is made again once the copy is gone (today: exit 2, "No space left on device"); less
// free than the copy keeps (16 MB here): the copy goes at its next look at the room, before
// any write fails. In the first pass: less free than the rest of the copy, the stream and the
// spare room need. Mounting needs root; without it the case is skipped.
TEST(framecopy, adiskthatanotherprogramfillsgetsthecopysroomback) {
  progfolder pf;
  // 600 pictures of 352x288: a copy of 91 MB, a stream of about 9 MB.
  scratchmount disk(pf.path("disk"), "tmpfs", "size=160m");
  if (!disk.mounted()) GTEST_SKIP() << "can't mount a tmpfs here: " << disk.why();
  pf.write("clip.avs", "TestPattern(length=600, width=352, height=288, fps=25)\n");
  for (int k = 1; k <= 8; ++k) pf.write("KJ0" + std::to_string(k) + ".dbs", "the user's own file\n");
  const args run = with({"-i", "clip.avs", "-o", "disk/out.m2v"}, twopass);
  runresult r = pf.ostrel(with({"-i", "clip.avs", "-o", "ref.m2v"}, twopass), {"OSTREL_FRAMECOPY=0"});
  ASSERT_EQ(r.status, 0) << described(r);
  const std::string ref = pf.read("ref.m2v");

  struct fillcase {
    const char* name;
    const char* spare;         // OSTREL_FRAMECOPYSPARE, MB
    std::string when;          // the run is held once its log holds this
    long long leave;           // bytes the other program leaves free (0: none)
    std::string said;          // on stderr and in the log
  };
  const fillcase cases[] = {
      {"pass 2, the disk full", "0", "pass 2 reads the pictures of pass 1 from their copy", 0,
       "*** INFO, pass 2 decodes the source from frame "},
      // (8 MB: pass 2 gives back the room of each 32 records it has read, 4.9 MB here, and one
      // such return between the fill and the copy's next look must not lift the room over 16.)
      {"pass 2, less free than the copy keeps", "16", "pass 2 reads the pictures of pass 1 from their copy",
       8ll << 20, "*** INFO, pass 2 decodes the source from frame "},
      {"pass 1, less free than the copy needs", "16", "| encoder settings |", 12ll << 20,
       "*** INFO, pass 2 decodes the source again: the disk of the copy of the pictures has "},
  };
  const std::string because[] = {
      " on: a write of the run found no room on the disk of the copy of the pictures (No space left on device): "
      "the copy gave its room back\n",
      " MB free, less than the 16 MB the copy keeps free: the copy gave its room back\n",
      " MB kept free beside them need ("};
  for (size_t c = 0; c < std::size(cases); ++c) {
    const fillcase& k = cases[c];
    SCOPED_TRACE(k.name);
    std::remove(pf.path("run.log").c_str());
    std::remove((disk.path() + "/filler").c_str());
    // (One coding thread: the passes take long enough to be held in.)
    liverun live(pf, run, false,
                 {"OSTREL_FRAMECOPY=1", "OSTREL_THREADS=1", std::string("OSTREL_FRAMECOPYSPARE=") + k.spare});
    // (In the first pass: once some of the copy is written, the scratch file's first record.)
    ASSERT_TRUE(waitfor(
        [&] {
          return pf.read("run.log").find(k.when) != std::string::npos &&
                 (c < 2 || filesize(disk.path() + "/KJ01.dbs") > 8192);
        },
        "the run's log to hold \"" + k.when + "\""))
        << live.err();
    live.pause();
    EXPECT_GT(fillto(disk.path(), k.leave), 0);
    live.resume();
    EXPECT_EQ(live.wait(), 0) << live.err();
    const std::string err = live.err(), log = pf.read("run.log");
    for (const std::string& text : {err, log}) {
      const size_t at = text.find(k.said);
      ASSERT_NE(at, std::string::npos) << text;
      EXPECT_NE(text.find(because[c], at), std::string::npos) << text;
    }
    EXPECT_TRUE(pf.read("disk/out.m2v") == ref) << "the stream differs from the one without the copy";
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("disk/out.m2v"), &why)) << why;
    EXPECT_FALSE(fs::exists(disk.path() + "/KJ01.dbs"));
  }
}

// A source changed in place while the run holds it (the run held in the first pass, after its
// first frames: a picture of a ".y4m" written over with other bytes, the video of a D2V project
// given another time): before the second pass reads it again one WARNING line names the file,
// on stderr and in the log, and the run exits 5 (today: exit 0, nothing said); so without the
// copy (the script's open before the pass, the project's first frame) and with a copy whose
// read fails (the source from that frame on). A copy that serves the whole second pass reads
// nothing of the source, so its stream is that of the unchanged source (the picture changed
// was read before the change); the change came while the first pass read the file, and the end
// of that pass says it all the same (exit 5).
TEST(framecopy, asourcechangedbetweenthepassesissaid) {
  progfolder pf;
  pf.write("clip.y4m", y4mclip(176, 144, 300));
  pf.write("clip.avs", "Y4MSource(\"clip.y4m\")\n");
  runresult made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25",
                               "-frames:v", "300", "-c:v", "mpeg2video", "-g", "12", "-b:v", "2M", pf.path("title.m2v")});
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("movie.d2v", "DGIndexProjectFile16\n1\ntitle.m2v\n\nFrame_Rate=25000 (25/1)\n");
  const std::string y4m = pf.read("clip.y4m"), m2v = pf.read("title.m2v");
  struct sourcecase {
    const char* input;
    const char* file;                      // the file changed
    std::function<void()> change;
  };
  const sourcecase sources[] = {
      {"clip.avs", "clip.y4m",
       [&] {
         const int fd = ::open(pf.path("clip.y4m").c_str(), O_WRONLY | O_CLOEXEC);
         const std::string grey(176 * 144, '\x40');
         EXPECT_EQ(::pwrite(fd, grey.data(), grey.size(), off_t(y4mframe(176, 144, 0) + 6)), ssize_t(grey.size()));
         ::close(fd);
       }},
      {"movie.d2v", "title.m2v",
       [&] {
         const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         EXPECT_EQ(utimensat(AT_FDCWD, pf.path("title.m2v").c_str(), times, 0), 0);
       }},
  };
  struct copycase {
    const char* name;
    args env;
    bool served;  // the copy serves the whole second pass
  };
  const copycase copies[] = {
      {"without the copy", {"OSTREL_FRAMECOPY=0"}, false},
      {"a copy whose 5th read fails", {"OSTREL_FRAMECOPY=1", "OSTREL_FRAMECOPYFAIL=r5"}, false},
      {"a copy that serves the pass", {"OSTREL_FRAMECOPY=1"}, true},
  };
  for (const sourcecase& src : sources) {
    pf.write("clip.y4m", y4m);
    pf.write("title.m2v", m2v);
    runresult r = pf.ostrel(with({"-i", src.input, "-o", "ref.m2v"}, twopass), {"OSTREL_FRAMECOPY=0"});
    ASSERT_EQ(r.status, 0) << described(r);
    const std::string ref = pf.read("ref.m2v");
    for (const copycase& c : copies) {
      SCOPED_TRACE(std::string(src.input) + ", " + c.name);
      pf.write("clip.y4m", y4m);
      pf.write("title.m2v", m2v);
      std::remove(pf.path("run.log").c_str());
      liverun live(pf, with({"-i", src.input, "-o", "out.m2v"}, twopass), false, with(c.env, {"OSTREL_THREADS=1"}));
      ASSERT_TRUE(waitfor([&] { return filesize(pf.path("KJ01.dbs")) > 8192; },
                          "the first pass's first statistics record in KJ01.dbs"))
          << live.err();
      live.pause();
      src.change();
      live.resume();
      EXPECT_EQ(live.wait(), 5) << live.err();
      const std::string said = std::string(src.file) + "\" was changed after the run opened it";
      const std::string err = live.err(), log = pf.read("run.log");
      EXPECT_EQ(occurrences(err, said), 1) << err;
      EXPECT_NE(err.find("ostrel: WARNING, \""), std::string::npos) << err;
      EXPECT_EQ(occurrences(log, said), 1) << log;
      if (c.served) {
        EXPECT_NE(err.find(said + " (its inode, size or times are not those of then), while pass 1 read it: "),
                  std::string::npos)
            << err;
        EXPECT_TRUE(pf.read("out.m2v") == ref) << "the stream differs from the unchanged source's";
      }
      std::string why;
      EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    }
  }
}

// The pass and picture of the last line of the run's pass trace (OSTREL_PASSTRACE): "2 15" is
// pass 2 about to code its picture 15; {0, 0} before the first.
std::pair<int, int> tracedat(const std::string& trace) {
  std::pair<int, int> at{0, 0};
  std::istringstream lines(trace);
  for (std::string l; std::getline(lines, l);) std::sscanf(l.c_str(), "%d %d", &at.first, &at.second);
  return at;
}

// A source changed while a pass reads it, with the run held in the middle of that pass: at the
// pass's end one WARNING line names the file and says which read it, on stderr and in the log,
// and the run exits 5 (today: exit 0, nothing said). A ".y4m" written over in the second pass
// (no copy of the pictures: the pass decodes it) and in a one-pass run; the video of a D2V
// project given another time in the second pass, its project in a one-pass run; a video file
// behind FFVideoSource written over in place with another video in a one-pass run (today: exit
// 5 for the frames its decoder reported, and no word of the change). What the pass did not read
// is no change of what it read (exit 0, nothing said, the stream of the unchanged source): a
// ".y4m" in a second pass that a copy of the pictures serves whole, and one replaced under its
// name by other pictures in a one-pass run (the source reads the file it opened).
TEST(framecopy, asourcechangedwhileapassreadsitissaid) {
  progfolder pf;
  const int frames = 600;
  const std::string y4m = y4mclip(176, 144, frames);
  pf.write("clip.avs", "Y4MSource(\"clip.y4m\")\n");
  runresult made = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=176x144:rate=25",
                               "-frames:v", std::to_string(frames), "-c:v", "mpeg2video", "-g", "12", "-b:v", "2M",
                               pf.path("title.m2v")});
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string project = "DGIndexProjectFile16\n1\ntitle.m2v\n\nFrame_Rate=25000 (25/1)\n";
  made = makevideo(pf.path("video.mp4"), "testsrc2=size=352x288:rate=25", frames);
  ASSERT_EQ(made.status, 0) << made.err;
  made = makevideo(pf.path("other.mp4"), "mandelbrot=size=352x288:rate=25", frames);
  ASSERT_EQ(made.status, 0) << made.err;
  const std::string mp4 = pf.read("video.mp4"), other = pf.read("other.mp4");
  pf.write("video.avs", "FFVideoSource(\"video.mp4\")\n");

  const auto scribble = [&] {  // a picture of the .y4m written over, in place
    const int fd = ::open(pf.path("clip.y4m").c_str(), O_WRONLY | O_CLOEXEC);
    const std::string grey(176 * 144, '\x40');
    EXPECT_EQ(::pwrite(fd, grey.data(), grey.size(), off_t(y4mframe(176, 144, frames - 20) + 6)), ssize_t(grey.size()));
    ::close(fd);
  };
  const auto retime = [&](const char* name) {
    const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
    EXPECT_EQ(utimensat(AT_FDCWD, pf.path(name).c_str(), times, 0), 0);
  };
  const auto replace = [&] {  // other pictures under its name, the file it was moved away
    const std::string later = y4mclip(176, 144, frames + 1);  // (its pictures from the second on)
    pf.write("new.y4m", later.substr(0, size_t(y4mframe(176, 144, 0))) + later.substr(size_t(y4mframe(176, 144, 1))));
    fs::rename(pf.path("clip.y4m"), pf.path("away.y4m"));
    fs::rename(pf.path("new.y4m"), pf.path("clip.y4m"));
  };
  const auto rewrite = [&] {  // another video into the same file
    const int fd = ::open(pf.path("video.mp4").c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    EXPECT_EQ(::write(fd, other.data(), other.size()), ssize_t(other.size()));
    ::close(fd);
  };
  const args onepass = {"-cq", "4", "-log", "run.log"};
  struct changecase {
    const char* name;
    const char* input;
    const char* file;  // the file changed
    args passes;
    args env;
    int pass;  // the pass it is changed in
    std::function<void()> change;
    const char* reader;  // who the WARNING says read it ("" none: nothing said, exit 0)
  };
  const changecase cases[] = {
      {"a .y4m in the second pass", "clip.avs", "clip.y4m", twopass, {"OSTREL_FRAMECOPY=0"}, 2, scribble, "pass 2"},
      {"a .y4m in a one-pass run", "clip.avs", "clip.y4m", onepass, {}, 1, scribble, "the run"},
      {"a D2V project's video in the second pass", "movie.d2v", "title.m2v", twopass, {"OSTREL_FRAMECOPY=0"}, 2,
       [&] { retime("title.m2v"); }, "pass 2"},
      {"a D2V project in a one-pass run", "movie.d2v", "movie.d2v", onepass, {}, 1, [&] { retime("movie.d2v"); },
       "the run"},
      {"a video file written over in a one-pass run", "video.avs", "video.mp4", onepass, {}, 1, rewrite, "the run"},
      {"a .y4m in a second pass that the copy serves", "clip.avs", "clip.y4m", twopass, {"OSTREL_FRAMECOPY=1"}, 2,
       scribble, ""},
      {"a .y4m replaced under its name in a one-pass run", "clip.avs", "clip.y4m", onepass, {}, 1, replace, ""},
  };
  // The streams of the unchanged clip.
  pf.write("clip.y4m", y4m);
  std::map<args, std::string> refs;
  for (const args& passes : {twopass, onepass}) {
    runresult r = pf.ostrel(with({"-i", "clip.avs", "-o", "ref.m2v"}, passes), {"OSTREL_FRAMECOPY=0"});
    ASSERT_EQ(r.status, 0) << described(r);
    refs[passes] = pf.read("ref.m2v");
    std::remove(pf.path("run.log").c_str());
  }
  for (const changecase& c : cases) {
    SCOPED_TRACE(c.name);
    pf.write("clip.y4m", y4m);
    pf.write("movie.d2v", project);
    pf.write("video.mp4", mp4);
    for (const char* name : {"run.log", "trace.txt"}) std::remove(pf.path(name).c_str());
    // (One coding thread: the passes take long enough to be held in.)
    liverun live(pf, with({"-i", c.input, "-o", "out.m2v"}, c.passes), false,
                 with(c.env, {"OSTREL_THREADS=1", "OSTREL_PASSTRACE=" + pf.path("trace.txt")}));
    ASSERT_TRUE(waitfor(
        [&] {
          const auto [pass, picture] = tracedat(pf.read("trace.txt"));
          return pass > c.pass || (pass == c.pass && picture >= 20);
        },
        "pass " + std::to_string(c.pass) + " to be at its picture 20"))
        << live.err();
    live.pause();
    const auto [pass, picture] = tracedat(pf.read("trace.txt"));
    ASSERT_TRUE(pass == c.pass && picture < frames) << "the run was past pass " << c.pass
                                                    << " before the test could hold it: " << pass << " " << picture;
    c.change();
    live.resume();
    const std::string said = "\"" + std::string(c.file) + "\" was changed after the run opened it";
    if (*c.reader) {
      EXPECT_EQ(live.wait(), 5) << live.err();
      const std::string line = "WARNING, " + said + " (its inode, size or times are not those of then), while " +
                               c.reader + " read it: the stream may hold pictures of the file as it was, as it is "
                               "now, or garbled by the change (a count of damaged frames does not cover those)\n";
      EXPECT_EQ(occurrences(live.err(), said), 1) << live.err();
      EXPECT_NE(live.err().find("ostrel: " + line), std::string::npos) << live.err();
      EXPECT_EQ(occurrences(pf.read("run.log"), said), 1) << pf.read("run.log");
      EXPECT_NE(pf.read("run.log").find(" " + line), std::string::npos) << pf.read("run.log");
    } else {
      EXPECT_EQ(live.wait(), 0) << live.err();
      EXPECT_EQ(live.err().find(said), std::string::npos) << live.err();
      EXPECT_TRUE(pf.read("out.m2v") == refs[c.passes]) << "the stream differs from the unchanged source's";
    }
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  }
}

// A copy that serves the whole second pass opens no source for it: behind FFVideoSource, with
// the video file moved away while the run is held in the first pass, the run ends well with the
// stream of the untouched file (today the open before the pass fails: exit 2); so the copy never
// turns a run that ends well without it into a failed one under a limit of open files (today at
// "ulimit -n 15": 0 without the copy, 2 with it, "can't be read: Failed to open"), from the
// lowest limit at which the run without the copy ends well three times.
TEST(framecopy, asecondpassfromthecopyopensnosource) {
  progfolder pf;
  runresult made = makevideo(pf.path("clip.mp4"), "testsrc2=size=352x288:rate=25", 300);
  ASSERT_EQ(made.status, 0) << made.err;
  pf.write("video.avs", "FFVideoSource(\"clip.mp4\")\n");
  runresult r = pf.ostrel(with({"-i", "video.avs", "-o", "ref.m2v"}, twopass), {"OSTREL_FRAMECOPY=0"});
  ASSERT_EQ(r.status, 0) << described(r);
  const std::string ref = pf.read("ref.m2v");
  {
    liverun live(pf, with({"-i", "video.avs", "-o", "out.m2v"}, twopass), false,
                 {"OSTREL_FRAMECOPY=1", "OSTREL_THREADS=1"});
    ASSERT_TRUE(waitfor([&] { return filesize(pf.path("KJ01.dbs")) > 8192; },
                        "the first pass's first statistics record in KJ01.dbs"))
        << live.err();
    live.pause();
    fs::rename(pf.path("clip.mp4"), pf.path("away.mp4"));
    live.resume();
    EXPECT_EQ(live.wait(), 0) << live.err();
    EXPECT_TRUE(pf.read("out.m2v") == ref) << "the stream differs from the one without the copy";
    fs::rename(pf.path("away.mp4"), pf.path("clip.mp4"));
  }

  // (The sanitizers' runtime opens descriptors of its own as threads start: a limit at the edge
  // says nothing there.)
  if (sanitizerbuild) return;
  auto under = [&](int files, const char* copy) {
    std::remove(pf.path("run.log").c_str());
    return runcommand({"bash", "-c",
                       "ulimit -n " + std::to_string(files) +
                           " && exec ./ostrel -i video.avs -o out.m2v -b 3000 -maxbitrate 6000 -log run.log"},
                      pf.dir(), {"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1", std::string("OSTREL_FRAMECOPY=") + copy});
  };
  int lowest = 0;
  for (int files = 8; files <= 64 && lowest == 0; ++files)
    if (under(files, "0").status == 0 && under(files, "0").status == 0 && under(files, "0").status == 0)
      lowest = files;
  ASSERT_GT(lowest, 0) << "no limit up to 64 files lets the run end well";
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE("ulimit -n " + std::to_string(lowest) + ", run " + std::to_string(k + 1));
    r = under(lowest, "1");
    EXPECT_EQ(r.status, 0) << described(r);
    EXPECT_TRUE(pf.read("out.m2v") == ref) << "the stream differs from the one without the copy";
  }
}

}  // namespace
