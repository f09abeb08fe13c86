// The bridge's result codes, each from a real case, its decoder side with a test-only decoder
// library, and two threads fetching at once.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/dynload.h"
#include "tests/videosource/fakes.h"
#include "tests/videosource/vstest.h"

namespace {

uint32_t hash(const std::vector<uint8_t>& p) {
  uint32_t h = 2166136261u;
  for (uint8_t b : p) h = (h ^ b) * 16777619u;
  return h;
}

// The probe's printed lines, run from a program folder holding only the probe and the given
// libraries under their program-folder names.
std::vector<std::string> probe(const tempfolder& folder, const std::vector<std::string>& ops) {
  folder.copy(BRIDGEPROBE, "bridgeprobe");
  std::vector<std::string> argv{folder.path("bridgeprobe")};
  argv.insert(argv.end(), ops.begin(), ops.end());
  runresult r = runcommand(argv, folder.dir(), {}, 60);
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

std::string fakeframehashes(int n, int w, int h) {
  std::vector<uint8_t> y((size_t)w * h), u((size_t)w * h / 4), v((size_t)w * h / 4);
  for (size_t i = 0; i < y.size(); i++) y[i] = fakeluma(n, (int)i);
  for (size_t i = 0; i < u.size(); i++) {
    u[i] = fakecb(n, (int)i);
    v[i] = fakecr(n, (int)i);
  }
  char b[64];
  std::snprintf(b, sizeof b, "%08x %08x %08x", hash(y), hash(u), hash(v));
  return b;
}

std::string untouchedhashes(int w, int h) {
  std::vector<uint8_t> y((size_t)w * h, 0x55), c((size_t)w * h / 4, 0x55);
  char b[64];
  std::snprintf(b, sizeof b, "%08x %08x %08x", hash(y), hash(c), hash(c));
  return b;
}

int failingrelease(void*) { return -1; }

}  // namespace

TEST(bridgecodes, nothingInTheProgramFolder) {
  tempfolder f;
  f.write("p.d2v", "FAKE 64 32 25 1 10 0\n");
  auto out = probe(f, {"avsopen", "x.avs", "avsload", "avsopen", "x.avs", "avsgetframe", "0", "avsclose",
                       "d2vfree", "d2vload", "DGDecode.dll", "d2vopen", "p.d2v", "d2vgetframe", "0", "d2vfree"});
  std::vector<std::string> want{"avsopen 1 -1 -1 -1 -1 -1",  // before avsload
                                "avsload 1",
                                "avsopen 1 -1 -1 -1 -1 -1",
                                "avsgetframe 6 " + untouchedhashes(64, 64),
                                "avsclose 0",
                                "d2vfree 0",  // nothing loaded
                                "d2vload 128",
                                "d2vopen 128 -1 -1 -1 -1 -1 -1",
                                "d2vgetframe " + untouchedhashes(64, 64),
                                "d2vfree 0"};
  EXPECT_EQ(out, want);
}

TEST(bridgecodes, frameServerWithoutEnvironment) {
  // Without the export, and with an export that gives no environment: 2, and avsopen passes
  // its first test but answers 2 instead of calling through a missing environment.
  for (const char* lib : {FAKEAVS_NOENTRY, FAKEAVS_NULLENV}) {
    SCOPED_TRACE(lib);
    tempfolder f;
    f.copy(lib, "avisynth.dll");
    f.write("x.avs", "BlankClip()\n");
    auto out = probe(f, {"avsload", "avsopen", "x.avs", "avsgetframe", "0", "avsload", "avsclose"});
    std::vector<std::string> want{"avsload 2", "avsopen 2 -1 -1 -1 -1 -1", "avsgetframe 6 " + untouchedhashes(64, 64),
                                  "avsload 2", "avsclose 0"};
    EXPECT_EQ(out, want);
  }
}

TEST(bridgecodes, frameServerFromTheProgramFolder) {
  // Our frame server found by its bare name beside the program, not in the working folder.
  tempfolder f, work;
  f.copy(std::string(OSTREL_PROGDIR) + "/avisynth.dll", "avisynth.dll");
  std::string s = f.write("x.avs", "BlankClip(length=5, width=32, height=16, color_yuv=$102030)\n");
  f.copy(BRIDGEPROBE, "bridgeprobe");
  runresult r = runcommand({f.path("bridgeprobe"), "avsload", "avsopen", s, "avsclose"}, work.dir(), {}, 60);
  EXPECT_EQ(r.out, "avsload 0\navsopen 0 32 16 5 25 1\navsclose 0\n") << r.err;
}

TEST(bridgecodes, decoderLibraryByItsBareName) {
  tempfolder f;
  f.copy(FAKEDGDECODE, "DGDecode.dll");
  f.write("good.d2v", "FAKE 48 32 30000 1001 20 77\n");
  f.write("null.d2v", "not a project\n");
  f.write("zero.d2v", "FAKE 48 32 25 1 0 5\n");
  auto out = probe(f, {"d2vload", "DGDecode.dll", "d2vopen", "null.d2v", "d2vopen", "zero.d2v", "d2vgetframe", "1",
                       "d2vopen", "good.d2v", "d2vgetframe", "3", "d2vgetframe", "666", "d2vfree", "d2vfree",
                       "d2vopen", "good.d2v"});
  std::vector<std::string> want{
      "d2vload 0",
      "d2vopen 131 -1 -1 -1 -1 -1 -1",  // openMPEG2Source gave null
      "d2vopen 132 48 32 0 25 1 5",     // frame count 0: the outputs already hold the record
      "d2vgetframe " + untouchedhashes(64, 64),  // the project was forgotten
      "d2vopen 0 48 32 20 30000 1001 77",
      "d2vgetframe " + fakeframehashes(3, 48, 32),
      "d2vgetframe " + untouchedhashes(48, 32),  // the decoder gave no frame
      "d2vfree 0",
      "d2vfree 0",                        // a second free does not free again
      "d2vopen 128 -1 -1 -1 -1 -1 -1"};   // no library after the free
  EXPECT_EQ(out, want);
}

TEST(bridgecodes, decoderLibraryWithoutAnExport) {
  tempfolder f;
  f.copy(FAKEDGDECODE_NOCLOSE, "DGDecode.dll");
  f.write("good.d2v", "FAKE 48 32 25 1 20 0\n");
  auto out = probe(f, {"d2vload", "DGDecode.dll", "d2vopen", "good.d2v", "d2vopen", "good.d2v", "d2vfree"});
  std::vector<std::string> want{"d2vload 0", "d2vopen 130 -1 -1 -1 -1 -1 -1", "d2vopen 130 -1 -1 -1 -1 -1 -1",
                                "d2vfree 0"};
  EXPECT_EQ(out, want);
}

TEST(bridgecodes, zeroFieldsOfTheVideoRecord) {
  tempfolder f;
  ASSERT_EQ(d2vload(FAKEDGDECODE), 0);
  const char* cases[] = {"FAKE 0 32 25 1 9 0", "FAKE 48 0 25 1 9 0", "FAKE 48 32 0 1 9 0", "FAKE 48 32 25 0 9 0",
                         "FAKE 48 32 25 1 0 0"};
  for (const char* c : cases) {
    int w, h, n, a, b;
    EXPECT_EQ(d2vopen(f.write("z.d2v", c).c_str(), w, h, n, a, b), 132) << c;
  }
  EXPECT_EQ(d2vfree(), 0);
}

TEST(bridgecodes, releaseFailures) {
  // A library that cannot be freed: 7 and 129, and it stays usable and can be freed later.
  ASSERT_EQ(avsload(), 0);
  ASSERT_EQ(d2vload(FAKEDGDECODE), 0);
  dynreleaser = failingrelease;
  EXPECT_EQ(avsclose(), 7);
  EXPECT_EQ(d2vfree(), 129);
  dynreleaser = dlclose;
  tempfolder f;
  int w, h, n, a, b;
  EXPECT_EQ(d2vopen(f.write("p.d2v", "FAKE 16 16 25 1 3 0").c_str(), w, h, n, a, b), 0);
  EXPECT_EQ(d2vfree(), 0);
  EXPECT_EQ(avsclose(), 0);
  EXPECT_EQ(avsload(), 0);
  EXPECT_EQ(avsclose(), 0);
}

TEST(bridgecodes, closedFrameServerAnswersOne) {
  ASSERT_EQ(avsload(), 0);
  EXPECT_EQ(avsclose(), 0);
  EXPECT_EQ(avsclose(), 0);  // nothing left to free
  tempfolder f;
  EXPECT_EQ(openscript(f.write("x.avs", "BlankClip()")).code, 1);
}

TEST(dynload, programFolderThenNormalSearch) {
  void* m = dynload("libm.so.6");  // not in the program folder: the normal search finds it
  ASSERT_NE(m, nullptr);
  EXPECT_NE(dynentry(m, "cos"), nullptr);
  EXPECT_EQ(dynentry(m, "no_such_export"), nullptr);
  EXPECT_TRUE(dynfree(m));
  EXPECT_FALSE(dynfree(m));  // released already: refused, not passed to the system
  EXPECT_FALSE(dynfree(nullptr));
  EXPECT_EQ(dynload("no-such-library.dll"), nullptr);
  EXPECT_EQ(dynload(""), nullptr);
  void* a = dynload("avisynth.dll");  // beside this test program
  ASSERT_NE(a, nullptr);
  EXPECT_NE(dynentry(a, "CreateScriptEnvironment"), nullptr);
  EXPECT_TRUE(dynfree(a));
}

// An open of the script whose clip has delivered no frame since its own open, while every file
// read by then is unchanged, keeps that clip: it reads nothing again, so a stop asked meanwhile
// (which ends every read of a script) does not end it, and it gives the same figures and
// pictures. Once a frame was fetched, or the script was written again (even with the same
// text), the script is read again.
TEST(bridgereopen, anuntouchedclipofunchangedfilesiskept) {
  tempfolder f;
  ASSERT_EQ(avsload(), 0);
  const std::string script = f.write("p.avs", "TestPattern(length=40, width=96, height=64)");
  const std::atomic<int> stop{1};
  struct step {
    const char* what;
    bool fetch;        // a frame is fetched before the open
    const char* text;  // the script is written again with this text first (null: left alone)
    int code;          // the open's result with the stop asked for
  };
  const step steps[] = {
      {"kept", false, nullptr, 0},
      {"kept again", false, nullptr, 0},
      {"after a frame", true, nullptr, 3},
      {"script written with the same text", false, "TestPattern(length=40, width=96, height=64)", 3},
      {"script changed", false, "TestPattern(length=30, width=96, height=64)", 3},
  };
  opened o = openscript(script);
  ASSERT_EQ(o.code, 0) << o.msg;
  planes first(96, 64);
  ASSERT_EQ(first.get(7), 0);
  o = openscript(script);  // a clip that has delivered nothing
  ASSERT_EQ(o.code, 0) << o.msg;
  for (const step& k : steps) {
    SCOPED_TRACE(k.what);
    if (k.fetch) {
      planes p(96, 64);
      ASSERT_EQ(p.get(3), 0);
    }
    if (k.text) {
      usleep(20000);  // (a later time stamp, however coarse the file system's clock)
      f.write("p.avs", k.text);
    }
    avswatchstop(&stop);
    const opened r = openscript(script);
    avswatchstop(nullptr);
    EXPECT_EQ(r.code, k.code) << r.msg;
    if (r.code == 0) {
      EXPECT_EQ(r.frames, 40);
      EXPECT_EQ(r.width, 96);
      planes p(96, 64);
      ASSERT_EQ(p.get(7), 0);
      EXPECT_TRUE(p == first);
      ASSERT_EQ(openscript(script).code, 0);  // untouched again: the fetch opened it anew
    } else {
      const opened again = openscript(script);
      ASSERT_EQ(again.code, 0) << again.msg;
      EXPECT_EQ(again.frames, k.text && std::strstr(k.text, "length=30") ? 30 : 40);
    }
  }
  EXPECT_EQ(avsclose(), 0);
}

// A file changed while the open reads it (a clip of many small pictures, whose open reads each
// picture's header: a thread of the test changes the file's time as soon as the open has the
// file open) is not taken for unchanged: the open after it reads the script again (the stop
// asked meanwhile ends that read: code 3; today the clip was kept, 0). The files of the clip as
// they were then are what sourcechanged compares: it names the clip's file at once.
TEST(bridgereopen, afilechangedduringtheopenisseen) {
  tempfolder f;
  ASSERT_EQ(avsload(), 0);
  const std::string clip = f.path("many.y4m");
  for (int frames = 50000; frames <= 800000; frames *= 4) {
    SCOPED_TRACE(std::to_string(frames) + " pictures");
    {
      std::string y4m = "YUV4MPEG2 W16 H16 F25:1 C420jpeg\n";
      const std::string picture = "FRAME\n" + std::string(384, '\x80');
      y4m.reserve(y4m.size() + picture.size() * size_t(frames));
      for (int k = 0; k < frames; ++k) y4m += picture;
      writefile(clip, y4m);
    }
    const std::string script = f.write("many.avs", "Y4MSource(\"many.y4m\")\n");
    // The watcher: once a descriptor of this process leads to the clip, its time changes.
    using clock = std::chrono::steady_clock;
    std::atomic<bool> done{false};
    std::atomic<clock::rep> touchedat{0};
    std::thread watcher([&] {
      while (!done) {
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd", ec))
          if (std::filesystem::read_symlink(e.path(), ec) == clip) {
            const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
            if (utimensat(AT_FDCWD, clip.c_str(), times, 0) == 0) touchedat = clock::now().time_since_epoch().count();
            return;
          }
      }
    });
    const opened o = openscript(script);
    const clock::rep openended = clock::now().time_since_epoch().count();
    done = true;
    watcher.join();
    const bool during = touchedat != 0 && touchedat < openended;  // the change came before the open ended
    ASSERT_EQ(o.code, 0) << o.msg;
    if (!during) continue;  // (the open was done before the watcher saw it: a longer clip)
    EXPECT_EQ(sourcechanged(), clip);
    const std::atomic<int> stop{1};
    avswatchstop(&stop);
    const opened again = openscript(script);
    avswatchstop(nullptr);
    EXPECT_EQ(again.code, 3) << "the clip was kept: " << again.msg;
    const opened fresh = openscript(script);
    ASSERT_EQ(fresh.code, 0) << fresh.msg;
    EXPECT_EQ(sourcechanged(), "");
    EXPECT_EQ(avsclose(), 0);
    return;
  }
  EXPECT_EQ(avsclose(), 0);
  GTEST_SKIP() << "every open was done before the watcher saw the clip open";
}

// What the two looks at the open source's files name, for each way a file of it changes after
// the open (a frame fetched meanwhile): sourcechanged, whose next open reads by name, names each
// change; sourcereadchanged, what the frames came from, names a ".y4m" written over in place or
// given another time, not one moved away or replaced under its name (the source reads the file
// it opened: the frame after the change is the one of the file as it was), and for a D2V
// project (whose decoder library opens its files by name again) each change as sourcechanged.
TEST(bridgereopen, thefilesthesourcereadsandthoseanopenwouldread) {
  tempfolder f;
  ASSERT_EQ(avsload(), 0);
  ASSERT_EQ(d2vload(FAKEDGDECODE), 0);
  const std::string clip = f.path("c.y4m"), project = f.path("p.d2v");
  std::string y4m = "YUV4MPEG2 W16 H16 F25:1 C420jpeg\n";
  for (int k = 0; k < 4; ++k) y4m += "FRAME\n" + std::string(384, char(0x40 + 0x20 * k));
  const std::string script = f.write("c.avs", "Y4MSource(\"c.y4m\")\n");
  struct changecase {
    const char* what;
    std::function<void(const std::string&)> change;
    bool read;  // sourcereadchanged names a ".y4m" so changed
  };
  const changecase cases[] = {
      {"left alone", [](const std::string&) {}, false},
      {"written over in place",
       [](const std::string& p) {
         const int fd = ::open(p.c_str(), O_WRONLY | O_CLOEXEC);
         EXPECT_EQ(::pwrite(fd, "\x10\x10", 2, 200), 2);
         ::close(fd);
       },
       true},
      {"given another time",
       [](const std::string& p) {
         const timespec times[2] = {{0, UTIME_OMIT}, {12345, 0}};
         EXPECT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
       },
       true},
      {"moved away", [](const std::string& p) { EXPECT_EQ(std::rename(p.c_str(), (p + ".away").c_str()), 0); }, false},
      {"replaced under its name",
       [](const std::string& p) {  // (the same size, another second picture)
         std::string other = readfile(p);
         std::replace(other.begin(), other.end(), '\x60', '\x10');
         writefile(p + ".new", other);
         EXPECT_EQ(std::rename((p + ".new").c_str(), p.c_str()), 0);
       },
       false},
  };
  for (const changecase& c : cases) {
    SCOPED_TRACE(c.what);
    const bool changes = std::strcmp(c.what, "left alone") != 0;
    writefile(clip, y4m);
    const opened o = openscript(script);
    ASSERT_EQ(o.code, 0) << o.msg;
    std::vector<uint8_t> y(256), u(64), v(64);
    ASSERT_EQ(avsgetframe(0, 16, 8, y.data(), u.data(), v.data()), 0);
    c.change(clip);
    EXPECT_EQ(sourcechanged(), changes ? clip : "");
    EXPECT_EQ(sourcereadchanged(), c.read ? clip : "");
    if (changes && !c.read) {  // the frame is that of the file the source opened
      ASSERT_EQ(avsgetframe(1, 16, 8, y.data(), u.data(), v.data()), 0);
      EXPECT_EQ(y[0], 0x60);
    }
    std::remove((clip + ".away").c_str());

    f.write("p.d2v", "FAKE 16 16 25 1 3 0");
    int w = 0, h = 0, n = 0, a = 0, b = 0;
    ASSERT_EQ(d2vopen(project.c_str(), w, h, n, a, b), 0);
    c.change(project);
    EXPECT_EQ(sourcechanged(), changes ? project : "");
    EXPECT_EQ(sourcereadchanged(), changes ? project : "");
    std::remove((project + ".away").c_str());
    EXPECT_EQ(d2vfree(), 0);
    ASSERT_EQ(d2vload(FAKEDGDECODE), 0);
  }
  EXPECT_EQ(d2vfree(), 0);
  EXPECT_EQ(avsclose(), 0);
}

// The front end fetches from its window thread and its scan thread at once; each must get
// exactly the frames it asked for, from a frame-server clip and from a D2V project.
TEST(bridgethreads, twoThreadsFetchFrames) {
  tempfolder f;
  ASSERT_EQ(avsload(), 0);
  opened o = openscript(f.write("p.avs", "TestPattern(length=40, width=96, height=64)"));
  ASSERT_EQ(o.code, 0) << o.msg;
  std::vector<planes> want;
  for (int n = 0; n < 40; n++) {
    want.emplace_back(96, 64);
    ASSERT_EQ(want.back().get(n), 0);
  }
  ASSERT_EQ(d2vload(FAKEDGDECODE), 0);
  int w, h, n, a, b;
  ASSERT_EQ(d2vopen(f.write("p.d2v", "FAKE 32 16 25 1 50 0").c_str(), w, h, n, a, b), 0);

  std::atomic<int> bad{0};
  auto worker = [&](int seed) {
    planes p(96, 64);
    std::vector<uint8_t> y(512), u(128), v(128);
    for (int i = 0; i < 300; i++) {
      int k = (i * 7 + seed * 13) % 40;
      if (p.get(k) != 0 || !(p == want[k])) bad++;
      d2vgetframe(k, y.data(), u.data(), v.data());
      for (int j = 0; j < 512; j++)
        if (y[j] != fakeluma(k, j)) bad++;
      for (int j = 0; j < 128; j++)
        if (u[j] != fakecb(k, j) || v[j] != fakecr(k, j)) bad++;
    }
  };
  std::thread t1(worker, 1), t2(worker, 2);
  t1.join();
  t2.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(d2vfree(), 0);
  EXPECT_EQ(avsclose(), 0);
}
