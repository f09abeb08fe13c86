// The encode button: with a stand-in launcher, the order of its steps (the decoder library
// staged, KJ.ini written, the encoder started in the program folder while the window is hidden,
// the library removed after it ended) and each refusal with its text; and once for real, the
// encoder of a program folder started on a generated clip.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "common/fmtfield.h"
#include "dialogs/dialogs.h"
#include "dialogs/driver.h"
#include "dialogs/layer.h"
#include "frontend/settings/settings.h"
#include "frontend/window/front.h"
#include "frontend/window/guimain.h"
#include "frontend/window/runwarnings.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "tests/frontend/clips.h"
#include "tests/frontend/echo.h"
#include "tests/frontend/fixture.h"
#include "tests/frontend/pagestates.h"
#include "tests/support/blackbox.h"

namespace fs = std::filesystem;

namespace {
// The status line as one line: its breaks (a blank from column 101 on) are blanks again.
std::string flatstatus() {
  std::string s = statustext;
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

// What happens to KJ.ini and DGDecode.dll in a folder, in order, as the kernel reports it.
class folderwatch {
 public:
  explicit folderwatch(const std::string& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    inotify_add_watch(fd_, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE);
  }
  ~folderwatch() { close(fd_); }
  // The events so far, as "KJ.ini written", "DGDecode.dll set aside" ...
  void take(std::vector<std::string>& into) {
    alignas(inotify_event) char buf[8192];
    for (ssize_t n; (n = read(fd_, buf, sizeof buf)) > 0;) {
      for (char* p = buf; p < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(p);
        p += sizeof(inotify_event) + e->len;
        std::string name = e->len ? e->name : "";
        if (name != "KJ.ini" && name != "DGDecode.dll") continue;
        const char* what = e->mask & IN_CLOSE_WRITE ? "written"
                           : e->mask & IN_MOVED_TO  ? (name == "KJ.ini" ? "written" : "back")
                           : e->mask & IN_MOVED_FROM ? "set aside"
                                                     : "removed";
        into.push_back(name + " " + what);
      }
    }
  }

 private:
  int fd_;
};

// The program folder of a front end whose input is a version 16 D2V project: the encoder (a
// stand-in file), the library built beside the programs, and the versioned one in DGDecode/.
class encode : public frontfixture {
 protected:
  void SetUp() override {
    frontfixture::SetUp();
    events.clear();
    started.clear();
    status = 0;
    says.clear();
    run = nullptr;
    start("");
    writefile(dir + "ostrel", "the encoder");
    writefile(dir + "DGDecode.dll", "built library");
    fs::create_directories(dir + "DGDecode");
    writefile(dir + "DGDecode/DGDecode16.dll", "library 16");
    writefile(dir + "v.m2v", "video");
    writefile(dir + "p.d2v", "DGIndexProjectFile16\n1\n" + dir + "v.m2v\n");
    choose(dir + "p.d2v");
    outputpath = dir + "out.m2v";
    iniseen[keyoutfile] = outputset = true;
    setlauncher([this](const std::string& path, const std::string& folder, std::string& why, const errorlines& lines) {
      return launch(path, folder, why, lines);
    });
    watch = std::make_unique<folderwatch>(dir);
  }
  void TearDown() override {
    watch.reset();
    setlauncher(nullptr);
    setmsgboxhook(nullptr);
    frontfixture::TearDown();
  }
  // An input as the file button leaves it; the encode button enabled.
  void choose(const std::string& input) {
    inputpath = input;
    pickdecoder();
    iniseen[keyinfile] = movieinfovalid = true;
    dlgputflag(dlg(dlgmain), 1012, true, ixenabled);
  }
  // The stand-in encoder: what it finds when it starts, what it says on standard error, and its
  // exit status.
  int launch(const std::string& path, const std::string& folder, std::string& why, const errorlines& lines) {
    watch->take(events);
    events.push_back("start");
    started.push_back(path + " in " + folder);
    hidden = !dlgvisible(dlg(dlgmain));
    stagedatstart = fs::exists(dir + "DGDecode.dll") ? readfile(dir + "DGDecode.dll") : "";
    iniatstart = fs::exists(dir + "KJ.ini") ? readfile(dir + "KJ.ini") : "";
    if (run) run();
    for (const std::string& l : says) lines(l);
    events.push_back("end");
    if (status < 0) why = "no such program";
    return status;
  }
  void press() {
    userclick(dlg(dlgmain), 1012);
    watch->take(events);
  }
  // Only the library built beside the programs is left, as before the press.
  void expectunstaged() {
    EXPECT_EQ(readfile(dir + "DGDecode.dll"), "built library");
    EXPECT_FALSE(fs::exists(dir + "DGDecode.dll.staged"));
    EXPECT_FALSE(fs::exists(dir + "DGDecode.dll.kept"));
  }
  std::unique_ptr<folderwatch> watch;
  std::vector<std::string> events, started;
  bool hidden = false;
  std::string stagedatstart, iniatstart;
  int status = 0;
  std::vector<std::string> says;  // the stand-in's lines on standard error
  std::function<void()> run;      // what else the stand-in does (writes a log)
};
}  // namespace

// A D2V project: the library of its version staged, KJ.ini written, the encoder started in the
// program folder with the window hidden, waited for, the window back and the library gone.
TEST_F(encode, stagewritestartwaitremoveinthisorder) {
  press();
  EXPECT_EQ(events, (std::vector<std::string>{"DGDecode.dll set aside", "DGDecode.dll written", "KJ.ini written",
                                              "start", "end", "DGDecode.dll removed", "DGDecode.dll back"}));
  EXPECT_EQ(started, (std::vector<std::string>{dir + "ostrel in " + dir}));
  EXPECT_TRUE(hidden);
  EXPECT_EQ(stagedatstart, "library 16");
  EXPECT_EQ(iniatstart.rfind(kv("*INFILE", dir + "p.d2v") + "\n" + kv("*OUTFILE", dir + "out.m2v") + "\n", 0), 0u)
      << iniatstart;
  EXPECT_TRUE(dlgvisible(dlg(dlgmain)));
  EXPECT_EQ(statustext, " encoding finished");
  expectunstaged();
  // KJ.ini stays as written.
  EXPECT_EQ(readfile(dir + "KJ.ini"), iniatstart);
}

// A script: nothing staged, the library beside the programs untouched.
TEST_F(encode, ascriptstagesnothing) {
  choose(script("clip.avs", smallclip));
  press();
  EXPECT_EQ(events, (std::vector<std::string>{"KJ.ini written", "start", "end"}));
  EXPECT_EQ(stagedatstart, "built library");
  EXPECT_EQ(statustext, " encoding finished");
}

// Each refusal: its status line, no encoder started, the staged library gone again.
TEST_F(encode, refusals) {
  struct row {
    const char* name;
    std::function<void()> set;
    std::string line;
    bool kjini;  // KJ.ini was written (and stays)
  };
  std::atomic<bool> scanning{false};
  // The question whether to overwrite the output must not come.
  auto neverasked = [] {
    setmsgboxhook([](const std::string& text, const std::string&, int) {
      ADD_FAILURE() << "asked: " << text;
      return (int)idno;
    });
  };
  const row rows[] = {
      {"a scan runs",
       [&] {
         startscan([&] {
           scanning = true;
           while (!scanstopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
         });
         ASSERT_TRUE(waitfor([&] { return scanning.load(); }, "the scan to start"));
       },
       " can't start encode while scene change detection scan is running", false},
      // Before the question whether to overwrite it (which is never asked): by its name, and by
      // another name of the same file.
      {"the output is the input",
       [&] {
         outputpath = inputpath;
         neverasked();
       },
       " output file \"%dirp.d2v\" is the input file, please choose another output file", false},
      {"the output is the input by a relative name",
       [&] {
         outputpath = "./p.d2v";
         neverasked();
       },
       " output file \"./p.d2v\" is the input file, please choose another output file", false},
      {"the output exists, the answer is no",
       [this] {
         writefile(dir + "out.m2v", "hours of work");
         setmsgboxhook([](const std::string&, const std::string&, int) { return (int)idno; });
       },
       " please rename outputfile", false},
      {"the settings cannot be written", [] { settext(pagemain, 1087, ""); },
       " KJ.ini write aborted, invalid average bitrate, not a number, can't start encode...", false},
      {"the encoder is missing", [this] { fs::remove(dir + "ostrel"); }, " encoder %dirostrel NOT found",
       true},
  };
  for (const row& r : rows) {
    if (&r != rows) {
      TearDown();
      SetUp();
    }
    r.set();
    press();
    SCOPED_TRACE(r.name);
    std::string line = r.line;
    if (size_t k = line.find("%dir"); k != std::string::npos) line.replace(k, 4, dir);
    EXPECT_EQ(statustext, line);
    EXPECT_TRUE(started.empty());
    EXPECT_EQ(fs::exists(dir + "KJ.ini"), r.kjini);
    expectunstaged();
    EXPECT_TRUE(dlgvisible(dlg(dlgmain)));
    stopscan();
  }
}

// The output exists: the question, and on yes the encode goes on. A relative name is the file in
// the program folder, where the encoder writes it.
TEST_F(encode, anexistingoutputisaskedfor) {
  std::vector<std::string> asked;
  setmsgboxhook([&](const std::string& text, const std::string& caption, int flags) {
    asked.push_back(text + " | " + caption + " | " + std::to_string(flags));
    return (int)idyes;
  });
  outputpath = "rel.m2v";
  writefile(dir + "rel.m2v", "an earlier stream");
  press();
  EXPECT_EQ(asked, (std::vector<std::string>{"m2v output file already exists, OVERWRITE ? | KJ message | " +
                                             std::to_string(mbyesno + mbiconwarning + mbsetforeground)}));
  EXPECT_EQ(started.size(), 1u);
  EXPECT_EQ(statustext, " encoding finished");
}

// The log the front end names when none is named follows each encode's output: an encode to
// another output names its own log beside that output (the first one left to its run), an
// encode back to the first output its log again (the front end named it, so the encoder may add
// to it); a log the user named stays whatever the output. KJ.ini carries the log of each encode.
TEST_F(encode, thedefaultlogisnamedaftereachencodesoutput) {
  auto encodeto = [&](const std::string& output) {
    outputpath = output;
    press();
    // The encoder of the stand-in writes the log named.
    if (iniseen[keylogfile] && !fs::exists(asencoder(logpath))) writefile(asencoder(logpath), "a run's log\n");
    return iniseen[keylogfile] ? logpath : std::string("(none)");
  };
  struct step {
    std::string output, log;
  } steps[] = {
      {dir + "first.m2v", dir + "first.log"},
      {dir + "second.m2v", dir + "second.log"},
      {dir + "first.m2v", dir + "first.log"},
      {"third.m2v", "third.log"},
  };
  for (const step& st : steps) {
    SCOPED_TRACE(st.output);
    EXPECT_EQ(encodeto(st.output), st.log);
    EXPECT_NE(iniatstart.find(kv("*LOGFILE", st.log) + "\n"), std::string::npos) << iniatstart;
    EXPECT_EQ(text(pagemain, 1030), "log: " + shortpath(st.log));
  }
  // A file of the new log's name that the front end did not name is not taken: no log.
  writefile(dir + "fourth.log", "the user's notes\n");
  EXPECT_EQ(encodeto(dir + "fourth.m2v"), "(none)");
  EXPECT_EQ(iniatstart.find("*LOGFILE"), std::string::npos) << iniatstart;
  EXPECT_EQ(text(pagemain, 1030), "log file name (not set)");
  EXPECT_EQ(readfile(dir + "fourth.log"), "the user's notes\n");
  // A log the user named stays for every output.
  logpath = dir + "mine.log";
  iniseen[keylogfile] = true;
  EXPECT_EQ(encodeto(dir + "fifth.m2v"), dir + "mine.log");
  EXPECT_EQ(encodeto(dir + "first.m2v"), dir + "mine.log");
}

// The encoder cannot be started, or ends on an error: the status line says so, the library goes.
TEST_F(encode, afailedstartandafailedrun) {
  status = -1;
  press();
  EXPECT_EQ(statustext, " failed to start encoding, can't create process");
  EXPECT_TRUE(dlgvisible(dlg(dlgmain)));
  expectunstaged();
  status = 3;
  press();
  EXPECT_EQ(statustext, " encoding finished, ERROR, the encoder ended with exit status 3");
  expectunstaged();
}

// A run that failed: the status line gives the encoder's own reason, its lines on standard error
// that are no warning, and points to the log by its name only when this run wrote it (standard
// error, captured here, is no terminal to point to). Every line the encoder
// wrote goes on to the front end's standard error as it was.
TEST_F(encode, afailedrunsayswhyandpointsonlytoalogitwrote) {
  struct row {
    const char* name;
    int status;
    std::vector<std::string> says;
    int log;  // 0 no log named, 1 an earlier log left as it was, 2 the run writes the log
    std::string line;
  };
  const std::string head = " encoding finished, ERROR, the encoder ended with exit status ";
  const std::string longpath = "/" + std::string(150, 'p') + "/out.m2v";
  const row rows[] = {
      {"a start-up error after a warning, an earlier log", 1,
       {"ostrel: WARNING, bias clamped to 100", "ostrel: ERROR, adaptive matrix flagged but can't find matrix.dll"}, 1,
       head + "1: adaptive matrix flagged but can't find matrix.dll"},
      {"an error with the line that names its file", 1,
       {"ostrel: ERROR, can't open m2v file", "ostrel: /x/out.m2v: Permission denied"}, 0,
       head + "1: can't open m2v file, /x/out.m2v: Permission denied"},
      {"lines of others are passed on, not shown", 1,
       {"[ffms2] a library's own line", "ostrel: ERROR, can't load movie"}, 0, head + "1: can't load movie"},
      {"an INFO line before the error is no reason", 1,
       {"ostrel: *** INFO, the scratch file is \"/tmp/KJ01.dbs\" (the program folder is read-only)",
        "ostrel: ERROR, can't open m2v file"},
       0, head + "1: can't open m2v file"},
      {"a run error that the run's log tells", 2, {"ostrel: ERROR, can't write to output file, aborting..."}, 2,
       head + "2: can't write to output file, aborting..., see \"run.log\""},
      {"a stop without an error line", 3, {"ostrel: encoding stopped by the user"}, 2,
       head + "3: encoding stopped by the user, see \"run.log\""},
      {"a long reason is cut, the log still named", 1, {"ostrel: ERROR, can't open m2v file", "ostrel: " + longpath}, 2,
       ""},  // (checked below)
      {"nothing said, no log", 137, {}, 1, head + "137"},
      {"a failed run's warnings are no reason", 6, {"ostrel: WARNING, something", "ostrel: ERROR, over"}, 0,
       head + "6: over"},
  };
  for (const row& r : rows) {
    if (&r != rows) {
      TearDown();
      SetUp();
    }
    SCOPED_TRACE(r.name);
    status = r.status;
    says = r.says;
    if (r.log) {
      logpath = "run.log";
      iniseen[keylogfile] = true;
      writefile(dir + "run.log", "an earlier run's report\n");
    }
    if (r.log == 2) run = [this] { writefile(dir + "run.log", "this run's report, longer than the last\n"); };
    testing::internal::CaptureStderr();
    press();
    const std::string passed = testing::internal::GetCapturedStderr();
    std::string all;
    for (const std::string& l : r.says) all += l + "\n";
    EXPECT_EQ(passed, all);
    if (!r.line.empty()) {
      EXPECT_EQ(flatstatus(), r.line);
    } else {
      const std::string flat = flatstatus();
      EXPECT_EQ(flat.size(), statuslength);
      EXPECT_EQ(flat.rfind(head + "1: can't open m2v file, /ppp", 0), 0u) << flat;
      EXPECT_EQ(flat.substr(flat.size() - 15), ", see \"run.log\"");
    }
    if (r.log == 1) {
      EXPECT_EQ(readfile(dir + "run.log"), "an earlier run's report\n");
    }
  }
}

// The lines the encoder writes on standard error for a text of the catalogue when the front end
// started it: "ostrel: ", the mark and the text, then its kind line.
std::vector<std::string> writes(const std::string& mark, const std::string& text) {
  std::vector<std::string> l = {"ostrel: " + mark + text};
  if (const std::string k = kindlinefor(text); !k.empty()) l.push_back(kindlinemark + k);
  return l;
}
std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
  std::vector<std::string> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// A run that ended well: " encoding finished", then the point of each of the encoder's warnings
// (each once, the stream's first, the GOPs over one limit together), made of its kind line,
// where their whole lines are (the log this run wrote, by its name alone beside the output;
// standard error, captured here, is no terminal to point to), and the encoder's last line with
// the output named as its button names it and the point of its INFO on the average reached, in
// 200 characters: what does not fit goes, the run's time first, then the playing time, the size;
// then the warnings that do not fit are counted. Other INFO lines and the lines of others stay
// out; the kind lines are not passed on to standard error.
TEST_F(encode, arunthatendedwellsayswhatitwarnedofanditslastline) {
  const std::string summary = ": 1129870 bytes, 50 frames (0:00:02.00), 4519 kbit/s on average; the run took 0:00:00";
  auto lastof = [](const std::string& out) {
    return cataloguedtext(warningof(isummary, {{"complete", "1"},
                                               {"out", out},
                                               {"bytes", "1129870"},
                                               {"frames", "50"},
                                               {"playing", "0:00:02.00"},
                                               {"kbits", "4519"},
                                               {"took", "0:00:00"}}));
  };
  const std::string last = lastof("out.m2v");
  ASSERT_EQ(last, "\"out.m2v\"" + summary);
  const std::string deep = dir + std::string(50, 'f') + "/out.m2v";
  const std::string nodvd = cataloguedtext(warningof(
      wnodvd, {}, {warningof(rmaximum, {{"kbits", "12000"}, {"from", "*MAXBITRATE 12000 in \"/p/KJ.ini\""}})}));
  const std::string shape = cataloguedtext(warningof(wshapenotgiven, {{"in", "clip.avs"}}));
  const std::string off = cataloguedtext(warningof(iaverage, {{"rate", "3390"},
                                                              {"off", "-25.17"},
                                                              {"asked", "4530"},
                                                              {"coarsest", "0"},
                                                              {"finest", "1"},
                                                              {"buffer", "0"},
                                                              {"atmax", "0"},
                                                              {"percent", "25"},
                                                              {"under", "1"}}));
  auto gop = [](int n, bool maximum, bool vbv) {
    return writes("WARNING, ", cataloguedtext(warningof(wgopover, {{"gop", std::to_string(n)},
                                                                   {"first", "0"},
                                                                   {"last", "14"},
                                                                   {"rate", "9900 Kb/s"},
                                                                   {"codings", "3"},
                                                                   {"maximum", maximum ? "9800 Kb/s" : ""},
                                                                   {"vbv", vbv ? "1" : ""}})));
  };
  struct row {
    const char* name;
    std::string output;
    std::vector<std::string> says;
    bool log;  // the run writes the log named
    std::string line;
  };
  const row rows[] = {
      {"no warning: the last line", "out.m2v",
       joined({{"ostrel: *** INFO, the scratch file is \"/tmp/KJ01.dbs\""}, writes("", last)}), false,
       " encoding finished, " + last},
      {"a warning, said twice, and lines of others; no log", "out.m2v",
       joined({{"[ffms2] a library's own line"}, writes("WARNING, ", nodvd), writes("WARNING, ", nodvd),
               writes("", last)}),
       false, " encoding finished, WARNING, no DVD stream: maximum 12000, a DVD takes 9800, " + last},
      {"the stream's warning first; the log this run wrote", "out.m2v",
       joined({writes("WARNING, ", shape), writes("WARNING, ", nodvd), writes("", last)}), true,
       " encoding finished, WARNING, no DVD stream: maximum 12000, a DVD takes 9800; the source is 4:3, flagged 16:9, "
       "see \"run.log\", \"out.m2v\": 1129870 bytes, 50 frames (0:00:02.00), 4519 kbit/s on average"},
      {"the average reached against the one asked: before the size", "out.m2v",
       joined({writes("WARNING, ", shape), writes("WARNING, ", nodvd), writes("*** INFO, ", off), writes("", last)}),
       true,
       " encoding finished, WARNING, no DVD stream: maximum 12000, a DVD takes 9800; the source is 4:3, flagged 16:9, "
       "see \"run.log\", \"out.m2v\": 50 frames, 4519 kbit/s on average, 25 % under the 4530 asked"},
      {"the average reached alone", "out.m2v", joined({writes("*** INFO, ", off), writes("", last)}), false,
       " encoding finished, \"out.m2v\": 1129870 bytes, 50 frames (0:00:02.00), 4519 kbit/s on average, 25 % under "
       "the 4530 asked; the run took 0:00:00"},
      {"GOPs over one limit together", "out.m2v",
       joined({gop(3, false, true), gop(7, false, true), gop(9, true, false), gop(12, false, true), writes("", last)}),
       false,
       " encoding finished, WARNING, GOPs 3, 7 and 12 over the VBV buffer; GOP 9 over the maximum bitrate of 9800 Kb/s, " +
           last.substr(0, last.find("; the run took"))},
      {"more warnings than the line holds: counted; a warning without a kind line by its head", "out.m2v",
       joined({writes("WARNING, ", nodvd), writes("WARNING, ", shape), {"ostrel: WARNING, " + std::string(15, 'a')},
               {"ostrel: WARNING, " + std::string(15, 'b') + " \"/x/y\": its remedy"}, writes("", last)}),
       true,
       " encoding finished, WARNING, no DVD stream: maximum 12000, a DVD takes 9800; the source is 4:3, flagged 16:9; " +
           std::string(15, 'a') + " and 1 more, see \"run.log\", \"out.m2v\": 50 frames, 4519 kbit/s on average"},
      {"a long output path is named as its button names it", deep, writes("", lastof(deep)), false,
       " encoding finished, \"" + shortpath(deep) + "\"" + summary},
  };
  for (const row& r : rows) {
    if (&r != rows) {
      TearDown();
      SetUp();
    }
    SCOPED_TRACE(r.name);
    says = r.says;
    outputpath = r.output;
    if (r.log) {
      logpath = "run.log";
      iniseen[keylogfile] = true;
      run = [this] { writefile(dir + "run.log", "this run's report\n"); };
    }
    testing::internal::CaptureStderr();
    press();
    const std::string passed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(flatstatus(), r.line);
    EXPECT_LE(flatstatus().size(), statuslength);
    EXPECT_EQ(passed.find(kindlinemark), std::string::npos) << passed;
  }
}

// A warning reworded in the catalogue both programs share shows in the front end's point without
// another change: the stand-in encoder writes the run's warnings as the encoder does, each line
// made from its row and followed by its kind line. A line in other words entirely leaves the
// point as it was (the point is not read from the line); a point reworded is the status line's
// at once, its fields filled from the kind line.
TEST_F(encode, arewordedwarningshowsinitspointwithoutanotherchange) {
  warningform& shape = *warningformof(wshapenotgiven);
  warningform& maximum = *warningformof(rmaximum);
  const warningform shapewas = shape, maximumwas = maximum;
  auto encodeonce = [&] {
    const warningrec shapewarning = warningof(wshapenotgiven, {{"in", "clip.avs"}, {"shown", "15:11"}});
    const warningrec nodvd = warningof(wnodvd, {}, {warningof(rmaximum, {{"kbits", "13000"}})});
    says = joined({writes("WARNING, ", cataloguedtext(shapewarning)), writes("WARNING, ", cataloguedtext(nodvd)),
                   writes("", cataloguedtext(warningof(isummary, {{"complete", "1"}, {"out", "out.m2v"}, {"bytes", "9"},
                                                                  {"frames", "5"}, {"playing", "0:00:00.20"},
                                                                  {"kbits", "4"}, {"took", "0:00:00"}})))});
    testing::internal::CaptureStderr();
    press();
    const std::string passed = testing::internal::GetCapturedStderr();
    std::string flat = flatstatus();
    return std::make_pair(passed, flat);
  };
  shape.line = "Quelle \"{in}\" (Seitenverh\xC3\xA4ltnis {shown}) ohne -aspectratio: als 16:9 markiert";
  maximum.line = "peak {kbits} kb/s beyond what a disc holds";
  auto [passed, flat] = encodeonce();
  EXPECT_NE(passed.find("ostrel: WARNING, Quelle \"clip.avs\" (Seitenverh\xC3\xA4ltnis 15:11) ohne"), std::string::npos)
      << passed;
  EXPECT_NE(passed.find("no DVD stream: peak 13000 kb/s beyond"), std::string::npos) << passed;
  EXPECT_EQ(flat.rfind(" encoding finished, WARNING, no DVD stream: maximum 13000, a DVD takes 9800; the source is "
                       "4:3, flagged 16:9, \"out.m2v\": ",
                       0),
            0u)
      << flat;
  shape.point = "shown at {shown}, flagged 16:9 ({in/})";
  maximum.point = "peak {kbits} over 9800";
  std::tie(passed, flat) = encodeonce();
  EXPECT_EQ(flat.rfind(" encoding finished, WARNING, no DVD stream: peak 13000 over 9800; shown at 15:11, flagged 16:9 "
                       "(clip.avs), \"out.m2v\": ",
                       0),
            0u)
      << flat;
  shape = shapewas;
  maximum = maximumwas;
}

// For real: the front end started on a program folder with a generated clip writes KJ.ini and
// starts the folder's encoder there (the test runs in another folder, and the output and log are
// named relative to the program folder); the stream decodes and the settings echo in the log
// is the pages' settings.
struct realencode : frontfixture {
  // The small clip in the program folder, a GOP of 6 with 2 B pictures, the output and the log
  // named relative to it; the front end started there.
  void startonsmallclip(const progfolder& pf) {
    pf.write("clip.avs", smallclip);
    pf.write("KJ.ini", kv("*INFILE", "clip.avs") + "\n" + kv("*OUTFILE", "out.m2v") + "\n" +
                           kv("*LOGFILE", "out.log") + "\n" + kv("*GOP", "6 2") + "\n");
    ASSERT_TRUE(guistart(1, pf.dir() + "/"));
    started = true;
    ASSERT_TRUE(movieinfovalid) << statustext;
  }
};
TEST_F(realencode, theencoderofthefolderencodesthepagessettings) {
  progfolder pf;
  ASSERT_NE(fs::current_path(), fs::path(pf.dir()));
  pf.write("clip.avs", filmclip);
  pf.write("KJ.ini", kv("*INFILE", pf.path("clip.avs")) + "\n" + kv("*OUTFILE", "out.m2v") + "\n" +
                         kv("*LOGFILE", "out.log") + "\n" + kv("*GOP", "6 2") + "\n");
  ASSERT_TRUE(guistart(1, pf.dir() + "/"));
  started = true;
  ASSERT_TRUE(movieinfovalid) << statustext;
  ASSERT_TRUE(dlggetflag(dlg(dlgmain), 1012, ixenabled));
  const std::vector<std::string> want = echofor(pagesview());
  const bool cpu = echocpu(pagesview());
  userclick(dlg(dlgmain), 1012);
  ASSERT_TRUE(pf.exists("out.m2v"));
  EXPECT_TRUE(finishedwith(statustext, pf.path("out.m2v"), "out.m2v", clipframes));
  EXPECT_EQ(echoof(pf.read("out.log"), cpu), want);
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
  EXPECT_EQ(probetypes(pf.path("out.m2v")).size(), (size_t)clipframes);
}

// For real: a value typed and not yet confirmed when a button is clicked is read back first, as
// the click takes the focus from the edit. A maximum typed, then the file-length mode clicked; a
// length typed (500 kbytes over 30 frames at 25 frames/s: 3413 kbit/s), then "encode" clicked:
// KJ.ini and the encoder's log have the average the typed length gives and the typed maximum,
// not the ones shown before.
TEST_F(realencode, avaluestilltypedwhenabuttonisclickedisreadfirst) {
  progfolder pf;
  ASSERT_NO_FATAL_FAILURE(startonsmallclip(pf));
  dialogrecord& p = dlg(pagemain);
  userfocus(p, 1018, true);
  usertype(p, 1018, "6000");
  userclick(p, 1033);
  userfocus(p, 1086, true);
  usertype(p, 1086, "500");
  userclick(dlg(dlgmain), 1012);
  ASSERT_TRUE(finishedwith(statustext, pf.path("out.m2v"), "out.m2v", 30));
  EXPECT_EQ(text(pagemain, 1087), "3413");
  const std::string ini = pf.read("KJ.ini"), log = pf.read("out.log");
  EXPECT_NE(ini.find("\n*BITRATE          3413\n"), std::string::npos) << ini;
  EXPECT_NE(ini.find("\n*MAXBITRATE       6000\n"), std::string::npos) << ini;
  EXPECT_NE(log.find("\nbitrate Kb/s:             3413\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\nmax. bitrate Kb/s:        6000\n"), std::string::npos) << log;
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
}

// For real: the encoder of the folder stops at start-up (the adaptive matrix without a
// matrix.dll), with its window and silent. The status line gives the encoder's own reason and
// does not point to the log, which the run did not write: the earlier run's log is left as it
// was. No stream is written.
TEST_F(realencode, anencoderthatstopsatstartupsayswhyinthestatusline) {
  for (bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "with its window");
    progfolder pf;
    std::filesystem::remove(pf.path("matrix.dll"));
    pf.write("clip.avs", smallclip);
    pf.write("KJ.ini", kv("*INFILE", "clip.avs") + "\n" + kv("*OUTFILE", "out.m2v") + "\n" +
                           kv("*LOGFILE", "out.log") + "\n" + "*ADAPTIVEMATRIX\n" + (silent ? "*SILENT\n" : ""));
    pf.write("out.log", "an earlier run's report\n");
    ASSERT_TRUE(guistart(1, pf.dir() + "/"));
    started = true;
    ASSERT_TRUE(movieinfovalid) << statustext;
    ASSERT_TRUE(dlggetflag(dlg(pagematrix), 1025));
    ASSERT_EQ(dlggetflag(dlg(pagesettings2), 2022), silent);
    testing::internal::CaptureStderr();
    userclick(dlg(dlgmain), 1012);
    const std::string passed = testing::internal::GetCapturedStderr();
    EXPECT_EQ(flatstatus(),
              " encoding finished, ERROR, the encoder ended with exit status 1: adaptive matrix flagged but can't find "
              "matrix.dll");
    EXPECT_NE(passed.find("ostrel: ERROR, adaptive matrix flagged but can't find matrix.dll\n"), std::string::npos)
        << passed;
    EXPECT_EQ(pf.read("out.log"), "an earlier run's report\n");
    EXPECT_FALSE(pf.exists("out.m2v"));
    guiend();
    started = false;
  }
}

// For real, a run that warns twice: a 4:3 source (a 720x576 picture of pixel aspect 16:15) left
// at the pages' 16:9, at an average and a maximum of 13000 kbit/s. The status line gives the
// point of each warning, the stream's first ("no DVD stream: maximum 13000, a DVD takes 9800",
// "the source is 4:3, flagged 16:9"), and names the run's log, which the encode named beside the
// output (no log was named) and which holds the whole lines; it does not send the user to
// standard error. A file of the log's name that is there already is not taken: no log, and the
// file is left as it was.
TEST_F(realencode, arunthatwarnedtwicesayswhatandwherethewholelinesare) {
  for (bool there : {false, true}) {
    SCOPED_TRACE(there ? "a file of the log's name is there" : "no log named");
    progfolder pf;
    std::vector<yuvframe> frames;
    for (int f = 0; f < 10; f++) frames.push_back(sceneframe(720, 576, f, {}));
    pf.write("clip.y4m", y4m(frames, "16:15"));
    pf.write("clip.avs", "Y4MSource(\"clip.y4m\")\n");
    pf.write("KJ.ini", kv("*INFILE", "clip.avs") + "\n" + kv("*OUTFILE", "out.m2v") + "\n" + kv("*BITRATE", "13000") +
                           "\n" + kv("*MAXBITRATE", "13000") + "\n");
    if (there) pf.write("out.log", "the user's notes\n");
    ASSERT_TRUE(guistart(1, pf.dir() + "/"));
    started = true;
    ASSERT_TRUE(movieinfovalid) << statustext;
    testing::internal::CaptureStderr();
    userclick(dlg(dlgmain), 1012);
    const std::string passed = testing::internal::GetCapturedStderr();
    const std::string flat = flatstatus();
    const std::string points =
        " encoding finished, WARNING, no DVD stream: maximum 13000, a DVD takes 9800; the source is 4:3, flagged 16:9";
    EXPECT_EQ(flat.rfind(points + (there ? ", " : ", see \"out.log\", ") + "\"out.m2v\": ", 0), 0u) << flat;
    EXPECT_TRUE(finishedwith(statustext, pf.path("out.m2v"), "out.m2v", 10));
    EXPECT_EQ(flat.find("standard error"), std::string::npos) << flat;
    EXPECT_NE(passed.find("ostrel: WARNING, this stream is no DVD stream: maximum bitrate 13000"), std::string::npos)
        << passed;
    const std::string ini = pf.read("KJ.ini"), log = pf.read("out.log");
    if (there) {
      EXPECT_EQ(log, "the user's notes\n");
      EXPECT_EQ(ini.find("*LOGFILE"), std::string::npos) << ini;
    } else {
      EXPECT_NE(ini.find(kv("*LOGFILE", "out.log") + "\n"), std::string::npos) << ini;
      EXPECT_EQ(text(pagemain, 1030), "log: out.log");
      // The whole lines, with what the encoder names to fix them.
      EXPECT_NE(log.find(" WARNING, the source \"clip.avs\" is a 4:3 picture but no aspect was given"), std::string::npos)
          << log;
      EXPECT_NE(log.find(" WARNING, this stream is no DVD stream: maximum bitrate 13000 kbit/s (*MAXBITRATE 13000"),
                std::string::npos)
          << log;
    }
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
    guiend();
    started = false;
  }
}

// The file length with the average held at the maximum (a file length typed in file-length
// mode that the maximum cannot give) is the encoder's own estimate of the stream: the log's
// "est. outfile length", kbytes of 1,024 bytes (5000 kbit/s over 30 frames at 25 frames/s:
// 732 kbytes; kbytes of 1,000 bytes would give 750).
TEST_F(realencode, thecappedfilelengthistheencodersestimate) {
  progfolder pf;
  ASSERT_NO_FATAL_FAILURE(startonsmallclip(pf));
  dialogrecord& p = dlg(pagemain);
  auto enter = [&](int id, const std::string& text) {
    userfocus(p, id, true);
    usertype(p, id, text);
    userfocus(p, id, false);
  };
  enter(1018, "5000");
  userclick(p, 1033);
  enter(1086, "100000");
  EXPECT_EQ(text(pagemain, 1087), "5000");
  EXPECT_EQ(text(pagemain, 1086), "732");
  userclick(dlg(dlgmain), 1012);
  ASSERT_TRUE(finishedwith(statustext, pf.path("out.m2v"), "out.m2v", 30));
  const std::string log = pf.read("out.log");
  const size_t at = log.find("est. outfile length:");
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(trimright(log.substr(at, log.find('\n', at) - at)), "est. outfile length:                 732 kB");
  std::string why;
  EXPECT_TRUE(decodesclean(pf.path("out.m2v"), &why)) << why;
}

// The points of the encoder's warnings as the status line gives them: what is wrong and what a
// DVD or the run takes, in the words of the front end, made of each warning's kind and fields
// (whatever its line says); a text without a kind line cut to its head.
TEST(runwarnings, eachwarningspoint) {
  struct row {
    warningrec warning;
    const char* point;
    bool stream;
  } rows[] = {
      {warningof(wnodvd, {},
                 {warningof(rrate, {{"rate", "50.000"}, {"advice", "FFVideoSource fpsnum=25, fpsden=1"}}),
                  warningof(rsizeeither, {{"size", "1280x720"}, {"pal", "720x576"}, {"ntsc", "720x480"}}),
                  warningof(rlevel, {{"level", "MP@H-14"}})}),
       "no DVD stream: rate 50.000, a DVD takes 25 or 29.97; picture 1280x720, a DVD takes 720x576 or 720x480; level "
       "MP@H-14, a DVD is MP@ML",
       true},
      {warningof(wnodvd, {},
                 {warningof(rfilm, {{"advice", "-pulldown shows it at 29.97"}}),
                  warningof(rsize, {{"size", "640x480"}, {"shown", "29.97"}, {"dvd", "720x480"}})}),
       "no DVD stream: 23.976 without pulldown; picture 640x480, a DVD takes 720x480", true},
      {warningof(wnodvd, {},
                 {warningof(rautogop, {{"gop", "18"}, {"longest", "15"}}), warningof(rnarrow, {{"width", "352"}}),
                  warningof(rdcprecision, {{"bits", "11"}})}),
       "no DVD stream: GOP 18, a DVD takes 15; 16:9 on 352 wide, a DVD takes 4:3; dc precision 11, a DVD takes 8 to 10",
       true},
      {warningof(wnodvd, {}, {warningof(rpulldownpal, {{"size", "720x576"}}), warningof(raspect, {{"aspect", "1:1"}})}),
       "no DVD stream: pulldown on 720x576, NTSC takes 720x480; aspect 1:1, a DVD takes 4:3 or 16:9", true},
      {warningof(wvbvbroken, {{"broken", "4"}, {"pictures", "250"}, {"first", "17"}}),
       "the stream breaks its VBV buffer in 4 of 250 pictures", true},
      {warningof(wgoptries, {{"gop", "3"}, {"first", "30"}, {"last", "44"}, {"codings", "9"}}),
       "GOP 3: the VBV buffer or the maximum bitrate may be exceeded", true},
      {warningof(wdamaged, {{"count", "3"}, {"in", "clip.d2v"}, {"frames", "4, 5, 9"}}),
       "3 frames came from the source damaged", true},
      {warningof(wdamaged, {{"count", "1"}, {"in", "clip.d2v"}, {"frames", "4"}}),
       "1 frame came from the source damaged", true},
      {warningof(wshapenotgiven, {{"in", "c.avs"}, {"shown", "15:11"}}), "the source is 4:3, flagged 16:9", false},
      {warningof(wshapemismatch,
                 {{"in", "w.avs"}, {"is", "16:9"}, {"from", "*ASPECT 4:3"}, {"flag", "4:3"}, {"wide", "1"}}),
       "the source is 16:9, flagged 4:3", false},
      {warningof(wcodedprogressive, {{"in", "i.avs"}, {"order", "top"}, {"fix", "tff"}}),
       "the source is interlaced (top field first), coded progressive", false},
      {warningof(wfieldorder, {{"in", "i.avs"}, {"order", "bottom"}, {"coded", "top"}, {"fix", "bff"}}),
       "the source is bottom field first, coded top field first", false},
      {warningof(wpulldownunfit, {{"from", "*PULLDOWN"}, {"in", "p.avs"}, {"rate", "25.000"}}),
       "no pulldown: the source runs at 25.000, pulldown takes 23.976", false},
      {warningof(wplanmissed, {{"padded", "    3950"}, {"kbits", "3950"}, {"bias", "1"}}),
       "bitrate set to 3950, different from specified bitrate, maybe caused by high bias setting", false},
      {warningof(wclamped, {{"word", "*BIAS"},
                            {"value", "500"},
                            {"from", "in \"/p/KJ.ini\""},
                            {"lo", "0"},
                            {"hi", "100"},
                            {"used", "100"}}),
       "*BIAS 500 out of range 0..100, 100 used", false},
      {warningof(wunknownword, {{"word", "*PROFILE"}, {"text", "turbo"}, {"known", "fast"}, {"used", "normal"}}),
       "*PROFILE \"turbo\" unknown, normal used", false},
      {warningof(wchapternegative, {{"file", "/p/ch.txt"}, {"count", "2"}, {"first", "line 3"}}),
       "chapter file: 2 negative frame numbers skipped", false},
      {warningof(wfirstframe, {{"range", "*FRAMES 5000 6000 in \"/p/KJ.ini\""}, {"first", "5000"}, {"last", "999"},
                               {"used", "999"}}),
       "first frame 5000 is past the clip's last frame 999, 999 used", false},
      {warningof(wsourcechanged, {{"file", "/p/clip.y4m"}}), "\"clip.y4m\" changed after the run opened it", true},
  };
  for (const row& r : rows) {
    const std::string line = warningtext(r.warning);
    // The point whatever the line: the kind line is what counts.
    for (const std::string& text : {line, std::string("another wording")}) {
      const warningpointrec p = pointof({text, r.warning, true});
      EXPECT_EQ(p.text, r.point) << line;
      EXPECT_EQ(p.stream, r.stream) << line;
    }
    // The kind line carries the warning whole.
    warningrec back;
    ASSERT_TRUE(readkindline(kindline(r.warning), back)) << line;
    EXPECT_EQ(warningpoint(back), r.point);
    EXPECT_EQ(warningtext(back), line);
  }
  // Without a kind line: the head, without its files, brackets and what follows its first colon.
  EXPECT_EQ(pointof({"something new about \"/a/file\" (with a reason): and its remedy", {}, false}).text,
            "something new about \"...\"");
  EXPECT_FALSE(pointof({"the stream is cut", {}, false}).stream);
}
