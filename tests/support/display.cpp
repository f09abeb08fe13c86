#include "tests/support/display.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#if OSTREL_WINDOW
#include <FL/Fl.H>
#include <FL/x.H>
#endif

#include "tests/support/blackbox.h"

bool inner() {
  const char* e = std::getenv("OSTREL_WINDOW_INNER");
  return e && std::strcmp(e, "1") == 0;
}

bool haveprogram(const std::string& name) {
  return runcommand({"sh", "-c", "command -v " + name}, "", {}, 20).status == 0;
}

namespace {
// A free X server number for xvfb-run to start its search at (tests run in parallel).
std::string servernum() { return std::to_string(200 + getpid() % 700); }
}  // namespace

// The server never resets: by default it does when its last client goes, and a program that
// connects in that moment (while a script's xdotool polls come and go) finds no display.
std::vector<std::string> xvfb(const std::vector<std::string>& command) {
  std::vector<std::string> v{"xvfb-run", "-a", "-n", servernum(), "-s", "-screen 0 800x600x24 -noreset"};
  v.insert(v.end(), command.begin(), command.end());
  return v;
}

// The font library's caches live until the process ends; the sanitizer build is told so.
std::string lsanoptions() {
  const char* e = std::getenv("LSAN_OPTIONS");
  std::string o = e && *e ? std::string(e) + ":" : std::string();
  return "LSAN_OPTIONS=" + o + "suppressions=" OSTREL_LSANSUPP;
}

// Outside: runs this very test again under a virtual display. Inside: false (run the body).
bool runoutside() {
  if (inner()) return false;
  if (!haveprogram("xvfb-run")) return true;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string filter = std::string(info->test_suite_name()) + "." + info->name();
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) {
    ADD_FAILURE() << "no path of the test program";
    return true;
  }
  self[n] = 0;
  runresult r = runcommand(xvfb({self, "--gtest_filter=" + filter}), "",
                           {"OSTREL_WINDOW_INNER=1", "OSTREL_HEADLESS=0", lsanoptions()}, 2 * runbound);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
  return true;
}

::testing::AssertionResult pumpuntil(const std::function<bool()>& done, const std::string& what, double secs) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(secs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return ::testing::AssertionFailure() << "waited " << secs << " s for " << what;
    windowpump(20);
  }
  return ::testing::AssertionSuccess();
}
::testing::AssertionResult untilshows(dialogrecord& d, int id, const std::string& text) {
  auto r = pumpuntil([&] { return windowtext(d, id) == text; },
                     "control " + std::to_string(id) + " to show \"" + text + "\"");
  if (!r) r << " (it shows \"" << windowtext(d, id) << "\")";
  return r;
}
void pumpfor(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) windowpump(10);
}

void settle() {
#if OSTREL_WINDOW
  if (!fl_display) return;
  // A round trip makes the server send every event it made before it; the pump then handles
  // them and the wakes of the tables. What that handling asks of the server in turn (a page
  // shown, the focus moved) is settled by a second round.
  for (int round = 0; round < 2; round++) {
    XSync(fl_display, False);
    windowpump(0);
    for (int more = 0; more < 1000 && Fl::ready(); more++) windowpump(0);
  }
#endif
}

namespace {
// Runs work on a thread while the window thread pumps; false (the test fails, saying what it
// waited for) when it has not ended within the wait bound. The thread is then left running.
bool pumpwhile(const std::function<void()>& work, const std::string& what) {
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([done, work] {
    work();
    *done = true;
  });
  const auto ended = pumpuntil([&] { return done->load(); }, what);
  if (!ended) {
    ADD_FAILURE() << ended.message();
    t.detach();
    return false;
  }
  t.join();
  return true;
}
}  // namespace

int withinput(const std::string& cmd) {
  auto status = std::make_shared<std::atomic<int>>(-1);
  if (!pumpwhile([status, cmd] { *status = std::system(cmd.c_str()); }, "the input \"" + cmd + "\" to be sent"))
    return -1;
  settle();
  return *status;
}

std::string windownamed(const std::string& pattern) {
  auto r = std::make_shared<runresult>();
  if (!pumpwhile([r, pattern] { *r = runcommand({"xdotool", "search", "--sync", "--onlyvisible", "--name", pattern}, "", {}, waitbound / 1000); },
                 "a window named " + pattern))
    return "";
  std::istringstream s(r->out);
  std::string id;
  s >> id;
  if (id.empty()) ADD_FAILURE() << "waited " << waitbound / 1000 << " s for a window named " << pattern << ": none";
  return id;
}

// The messages the user's input put into the main loop's queue.
std::vector<message> drain() {
  std::vector<message> v;
  for (message m; peekmsg(m);) v.push_back(m);
  return v;
}
bool hasevent(const std::vector<message>& v, int id, int event) {
  for (auto& m : v)
    if (m.kind == msgevent && m.id == id && m.event == event) return true;
  return false;
}
bool hasclose(const std::vector<message>& v) {
  for (auto& m : v)
    if (m.kind == msgclose) return true;
  return false;
}

::testing::AssertionResult colour(const image& im, int x, int y, int r, int g, int b, int tol) {
  if (im.is(x, y, r, g, b, tol)) return ::testing::AssertionSuccess();
  const uint8_t* p = im.at(x, y);
  return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << (int)p[0] << ", "
                                       << (int)p[1] << ", " << (int)p[2] << "), wanted (" << r << ", "
                                       << g << ", " << b << ")";
}

image snap(dialogrecord& d) {
  image im;
  EXPECT_TRUE(windowsnapshot(d, im.rgb, im.w, im.h));
  return im;
}

bool readppm(const std::string& path, image& im) {
  std::ifstream f(path, std::ios::binary);
  std::string magic;
  int maxval;
  if (!(f >> magic >> im.w >> im.h >> maxval) || magic != "P6" || maxval != 255) return false;
  f.get();
  im.rgb.resize((size_t)3 * im.w * im.h);
  return (bool)f.read(reinterpret_cast<char*>(im.rgb.data()), (std::streamsize)im.rgb.size());
}
