// Links and other files that are not the run's own, met where a run writes: the stream's and
// the scene-change list's temporary files, the output's own name and its folders, the log. No
// run writes through a link or takes over a file it did not make; a link of the user's own to
// the output is followed as before.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/safety/safety.h"

namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

const std::string thesis = "my thesis, chapter 1\n";
const std::string earlier = "an earlier stream of the user's\n";

// Runs a command as the user nobody (uid and gid 65534) in dir: the other user of a shared
// folder. Needs root and setpriv.
bool asnobody(const std::string& dir, const args& command) {
  args a{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  a.insert(a.end(), command.begin(), command.end());
  return runcommand(a, dir).status == 0;
}

bool canbenobody() { return geteuid() == 0 && runcommand({"setpriv", "--version"}).status == 0; }

// The names of the files that differ between two snapshots of a folder (changed, made, gone).
std::vector<std::string> changed(const std::map<std::string, std::string>& before,
                                 const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, content] : before) {
    auto it = after.find(name);
    if (it == after.end()) names.push_back(name + " (gone)");
    else if (it->second != content) names.push_back(name + " (changed)");
  }
  for (const auto& [name, content] : after)
    if (!before.count(name)) names.push_back(name + " (made)");
  return names;
}

// The program folder of a case: the clip, the user's files (thesis.txt, keep/notes.txt, a
// private folder, an earlier stream out.m2v) and a folder every user may write to (shared/,
// sticky as /tmp), reachable by the other user.
void userfiles(const progfolder& pf) {
  pf.write("clip.avs", "TestPattern(length=30, width=64, height=64, fps=25, cut=12)\n");
  pf.write("thesis.txt", thesis);
  pf.write("out.m2v", earlier);
  for (const char* d : {"keep", "private", "sub", "shared"}) fs::create_directory(pf.path(d));
  pf.write("keep/notes.txt", thesis);
  pf.write("private/film.m2v", earlier);
  pf.write("secret.txt", thesis);
  chmod(pf.path("secret.txt").c_str(), 0600);
  chmod(pf.dir().c_str(), 0755);
  chmod(pf.path("shared").c_str(), 01777);
}

struct linkcase {
  const char* name;
  std::function<bool(const progfolder&)> make;  // plants what the case is about; false: could not
  args run;                                      // after -i clip.avs
  int code;                                      // 262 output, 263 log, 527 scene-change list
  const char* detail;                            // a piece of the line naming the file and why
  bool otheruser = false;                        // planted by nobody (needs root and setpriv)
};

const std::string m2vtext = "can't open m2v file", logtext = "can't open log file", scdtext = "error opening scd file";

// Each case is refused at start-up, exit status 1, with the start-up's text and a line that
// names the file and why; every file of the folder stays byte for byte (the link's target
// above all, and the link itself), and nothing new is left. Today the stream went into the
// link's target with exit 0 (also root's mode-600 file through a link another user planted in
// a shared folder), a hard link's other name took the stream, notes.txt was emptied through the
// list's temporary name, and the log was appended to the link's file.
TEST(links, nothingiswrittenthroughalink) {
  auto link = [](const char* to, const char* at) {
    return [=](const progfolder& pf) { return symlink(to, pf.path(at).c_str()) == 0; };
  };
  auto hard = [](const char* to, const char* at) {
    return [=](const progfolder& pf) { return ::link(pf.path(to).c_str(), pf.path(at).c_str()) == 0; };
  };
  auto fifo = [](const char* at) {
    return [=](const progfolder& pf) { return mkfifo(pf.path(at).c_str(), 0644) == 0; };
  };
  auto planted = [](const args& command) {
    return [=](const progfolder& pf) { return asnobody(pf.dir(), command); };
  };
  const args scd{"-ini", "scd.ini"};
  auto with = [](args a, const args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const args cq{"-o", "out.m2v", "-cq", "4"}, twopass{"-o", "out.m2v", "-b", "3000", "-maxbitrate", "6000"};
  const linkcase cases[] = {
      {"the stream's temporary name, a symbolic link beside it", link("thesis.txt", "out.m2v.partial"), cq, 262,
       "it is a symbolic link (to \"thesis.txt\"), and the run writes through no link"},
      {"the stream's temporary name, a symbolic link into another folder",
       link("../keep/notes.txt", "sub/out.m2v.partial"), {"-o", "sub/out.m2v", "-cq", "4"}, 262,
       "it is a symbolic link (to \"../keep/notes.txt\")"},
      {"the stream's temporary name, a hard link (two passes)", hard("thesis.txt", "out.m2v.partial"), twopass, 262,
       "it is one of 2 names of one file (a hard link), and the run writes through no link"},
      {"the stream's temporary name, a named pipe", fifo("out.m2v.partial"), cq, 262, "it is a named pipe (FIFO)"},
      {"the scene-change list's temporary name, a symbolic link", link("keep/notes.txt", "out_scd.txt.partial"),
       with(scd, cq), 527, "it is a symbolic link (to \"keep/notes.txt\")"},
      {"the scene-change list's temporary name, a hard link (two passes)",
       hard("keep/notes.txt", "out_scd.txt.partial"), with(scd, twopass), 527,
       "it is one of 2 names of one file (a hard link)"},
      {"the log, a symbolic link beside it", link("thesis.txt", "run.log"), with({"-log", "run.log"}, cq), 263,
       "log \"run.log\" is a symbolic link (to \"thesis.txt\"), and the run writes its log through no link"},
      {"the log, a symbolic link into another folder", link("../keep/notes.txt", "sub/run.log"),
       with({"-log", "sub/run.log"}, cq), 263, "is a symbolic link (to \"../keep/notes.txt\")"},
      {"the log, a hard link", hard("thesis.txt", "run.log"), with({"-log", "run.log"}, cq), 263,
       "log \"run.log\" is one of 2 names of one file (a hard link)"},
      {"the log, a named pipe", fifo("run.log"), with({"-log", "run.log"}, cq), 263,
       "log \"run.log\" is a named pipe (FIFO)"},
      {"the output's name, another user's link in a shared folder",
       planted({"ln", "-s", "../secret.txt", "shared/out.m2v"}), {"-o", "shared/out.m2v", "-cq", "4"}, 262,
       "belongs to another user (nobody, uid 65534) in the folder \"", true},
      {"a folder on the way, another user's link in a shared folder", planted({"ln", "-s", "../private", "shared/dvd"}),
       {"-o", "shared/dvd/film.m2v", "-cq", "4"}, 262, "the symbolic link \"", true},
      {"the stream's temporary name, another user's link in a shared folder",
       planted({"ln", "-s", "../secret.txt", "shared/out.m2v.partial"}), {"-o", "shared/out.m2v", "-cq", "4"}, 262,
       "it is a symbolic link (to \"../secret.txt\")", true},
      {"the stream's temporary name, another user's file in a shared folder",
       planted({"touch", "shared/out.m2v.partial"}), {"-o", "shared/out.m2v", "-cq", "4"}, 262,
       "it belongs to another user (uid 65534), no file of an earlier run of this user", true},
      {"the log, another user's link in a shared folder", planted({"ln", "-s", "../secret.txt", "shared/run.log"}),
       with({"-log", "shared/run.log"}, cq), 263,
       "log \"shared/run.log\": the symbolic link \"", true},
  };
  for (const linkcase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otheruser && !canbenobody()) {
      std::printf("(skipped \"%s\": needs root and setpriv to plant it as another user)\n", c.name);
      continue;
    }
    progfolder pf;
    userfiles(pf);
    pf.write("scd.ini", "*SCDFILE\n");
    ASSERT_TRUE(c.make(pf));
    const auto before = snapshot(pf.dir());
    args a{"-i", "clip.avs"};
    a.insert(a.end(), c.run.begin(), c.run.end());
    runresult r = pf.ostrel(a);
    EXPECT_EQ(r.status, 1) << described(r);
    // The start-up's text, and on the next line the file and why.
    const std::string error = "ostrel: ERROR, " + (c.code == 262 ? m2vtext : c.code == 263 ? logtext : scdtext) + "\n";
    const size_t at = r.err.find(error);
    ASSERT_NE(at, std::string::npos) << r.err;
    const std::string next = r.err.substr(at + error.size(), r.err.find('\n', at + error.size()) - at - error.size());
    EXPECT_EQ(next.rfind("ostrel: ", 0), 0u) << r.err;
    EXPECT_NE(next.find(c.detail), std::string::npos) << r.err;
    EXPECT_EQ(occurrences(r.err, "ERROR"), 1) << r.err;
    EXPECT_EQ(changed(before, snapshot(pf.dir())), std::vector<std::string>{});
    EXPECT_EQ(pf.read("secret.txt"), thesis);
  }
}

// Another user's symbolic link in a folder that others than its owner may write to, sticky or
// not (0777, 0775, 01775), is never followed, at the output's name, the scene-change list's, the
// log's or a folder on the way: the start-up stops with one error whose next line names the
// link, its owner and the folder; root's mode-600 file outside that folder, the link and every
// other file stay as they were (today the stream replaced it, or the list emptied it, exit 0,
// in every such folder without the sticky bit). The links are made by root and handed to the
// user nobody (lchown), as that user would have made them.
TEST(links, anotheruserslinkisneverfollowedwhereothersmaywrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a link to another user";
  struct rolecase {
    const char* name;
    const char* link;  // below the shared folder sh/
    const char* to;
    args run;          // after -i clip.avs
    const char* what;  // the file as the line names it
    const char* given;
    int code;
  };
  const std::string m2vtext = "can't open m2v file", logtext = "can't open log file", scdtext = "error opening scd file";
  const rolecase roles[] = {
      {"the output's name", "out.m2v", "../secret.txt", {"-o", "sh/out.m2v", "-cq", "4"}, "output", "sh/out.m2v",
       262},
      {"the scene-change list's name", "out_scd.txt", "../secret.txt", {"-ini", "scd.ini", "-o", "sh/out.m2v", "-cq", "4"},
       "scene-change list", "sh/out_scd.txt", 527},
      {"the log's name", "run.log", "../secret.txt", {"-o", "out.m2v", "-log", "sh/run.log", "-cq", "4"}, "log",
       "sh/run.log", 263},
      {"a folder on the way", "dvd", "../private", {"-o", "sh/dvd/film.m2v", "-log", "sh/dvd/run.log", "-cq", "4"},
       "output", "sh/dvd/film.m2v", 262},
  };
  for (mode_t mode : {mode_t(0777), mode_t(0775), mode_t(01775)}) {
    for (const rolecase& c : roles) {
      char octal[8];
      std::snprintf(octal, sizeof octal, "%04o", unsigned(mode));
      SCOPED_TRACE(std::string(c.name) + " in a folder of mode " + octal);
      progfolder pf;
      userfiles(pf);
      pf.write("scd.ini", "*SCDFILE\n");
      fs::create_directory(pf.path("sh"));
      ASSERT_EQ(chmod(pf.path("sh").c_str(), mode), 0);
      const std::string link = pf.path("sh/") + c.link;
      ASSERT_EQ(symlink(c.to, link.c_str()), 0);
      ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
      const auto before = snapshot(pf.dir());
      args a{"-i", "clip.avs"};
      a.insert(a.end(), c.run.begin(), c.run.end());
      runresult r = pf.ostrel(a);
      EXPECT_EQ(r.status, 1) << described(r);
      const std::string folder = fs::canonical(pf.path("sh")).string();
      const std::string text = c.code == 262 ? m2vtext : c.code == 263 ? logtext : scdtext;
      EXPECT_NE(r.err.find("ostrel: ERROR, " + text + "\nostrel: " + c.what + " \"" + c.given +
                           "\": the symbolic link \"" + folder + "/" + c.link +
                           "\" belongs to another user (nobody, uid 65534) in the folder \"" + folder +
                           "\", which other users may write to (mode " + octal + "); the run follows no such link\n"),
                std::string::npos)
          << r.err;
      EXPECT_EQ(occurrences(r.err, "ERROR"), 1) << r.err;
      EXPECT_EQ(changed(before, snapshot(pf.dir())), std::vector<std::string>{});
      EXPECT_EQ(pf.read("secret.txt"), thesis);
      EXPECT_EQ(pf.read("private/film.m2v"), earlier);
    }
  }
}

// A link of the user's own is followed as before: the output named by a link (into another
// folder, or one the user made in a shared folder) gets the stream in the link's file, the
// temporary file lying beside that file, and the link stays; so does a folder reached through a
// link. A regular leftover of an earlier run of the user is taken over.
TEST(links, theusersownlinksarefollowed) {
  struct owncase {
    const char* name;
    std::function<void(const progfolder&)> make;
    const char* output;  // -o
    const char* file;    // where the stream lands
    const char* link;    // stays a link (or nullptr)
  };
  const owncase cases[] = {
      {"the output a link into another folder",
       [](const progfolder& pf) { fs::create_symlink("keep/film.m2v", pf.path("alias.m2v")); }, "alias.m2v",
       "keep/film.m2v", "alias.m2v"},
      {"the output a link of the user's own in a shared folder",
       [](const progfolder& pf) { fs::create_symlink("../private/film.m2v", pf.path("shared/film.m2v")); },
       "shared/film.m2v", "private/film.m2v", "shared/film.m2v"},
      {"a folder on the way a link",
       [](const progfolder& pf) { fs::create_directory_symlink("private", pf.path("dvd")); }, "dvd/film.m2v",
       "private/film.m2v", "dvd"},
      {"a leftover of an earlier run that was killed",
       [](const progfolder& pf) {
         pf.write("long.avs", "TestPattern(length=100000, width=176, height=144, fps=25)\n");
         liverun run(pf, {"-i", "long.avs", "-o", "out.m2v", "-cq", "4"});
         ASSERT_TRUE(waitfor([&] { return filesize(pf.path("out.m2v.partial")) > 0; }, "the killed run's stream"));
         run.signal(SIGKILL);
         EXPECT_EQ(run.wait(), 128 + SIGKILL);
       },
       "out.m2v", "out.m2v", nullptr},
  };
  for (const owncase& c : cases) {
    SCOPED_TRACE(c.name);
    progfolder pf;
    userfiles(pf);
    c.make(pf);
    runresult r = pf.ostrel({"-i", "clip.avs", "-o", c.output, "-cq", "4"});
    EXPECT_EQ(r.status, 0) << described(r);
    std::string why;
    EXPECT_TRUE(decodesclean(pf.path(c.file), &why)) << why;
    EXPECT_EQ(probetypes(pf.path(c.file)).size(), 30u);
    if (c.link) {
      EXPECT_TRUE(fs::is_symlink(pf.path(c.link)));
    }
    EXPECT_FALSE(fs::exists(pf.path(c.file) + ".partial"));
    EXPECT_FALSE(fs::exists(pf.path(std::string(c.output) + ".partial")));
    EXPECT_EQ(pf.read("thesis.txt"), thesis);
  }
}

// A two-pass run through the user's own link, stopped in its first pass (it writes no stream
// there): every file of the folder stays byte for byte, the link and the earlier stream and list
// it leads to included; only the scratch file came and went.
TEST(links, astopinthefirstpasschangesnothing) {
  progfolder pf;
  userfiles(pf);
  pf.write("clip.avs", "TestPattern(length=100000, width=176, height=144, fps=25)\n");
  pf.write("KJ.ini", "*SCDFILE\n");
  pf.write("private/film_scd.txt", "      12\n");
  fs::create_directory_symlink("private", pf.path("dvd"));
  const auto before = snapshot(pf.dir());
  liverun run(pf, {"-i", "clip.avs", "-o", "dvd/film.m2v", "-b", "3000", "-maxbitrate", "6000"});
  ASSERT_TRUE(waitfor([&] { return filesize(pf.path("KJ01.dbs")) > 8192; }, "the first pass's statistics in KJ01.dbs"))
      << run.err();
  run.signal(SIGINT);
  EXPECT_EQ(run.wait(), 3) << run.err();
  EXPECT_EQ(changed(before, snapshot(pf.dir())), std::vector<std::string>{});
}

// A stream needs a file it can seek in: a named pipe, or standard output into a pipe, is refused
// at start-up with the reason (today the run fails in its first GOP with "Illegal seek").
TEST(links, apipetakesnostream) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=30, width=64, height=64, fps=25)\n");
  ASSERT_EQ(mkfifo(pf.path("out.m2v").c_str(), 0644), 0);
  for (const char* out : {"out.m2v", "/dev/stdout"}) {
    SCOPED_TRACE(out);
    // (The test's standard output of the run is a pipe.)
    runresult r = pf.ostrel({"-i", "clip.avs", "-o", out, "-cq", "4"});
    EXPECT_EQ(r.status, 1) << described(r);
    EXPECT_NE(r.err.find("ostrel: ERROR, can't open m2v file\nostrel: output \"" + std::string(out) +
                         "\" is a pipe: a stream is written by position and needs a file it can seek in (a file on "
                         "a disk; /dev/null to keep nothing)\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(occurrences(r.err, "ERROR"), 1) << r.err;
  }
}

}  // namespace
