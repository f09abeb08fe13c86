// A hostile sweep over the files of a run, kept out of CI (a few hundred runs): it runs only with
// OSTREL_SWEEP=1, best with the sanitizer build (build-asan). Every kind of thing planted where a
// run writes (links of the user and of another user, hard links, pipes, folders, other users'
// files) at every file a run writes, in runs of one and of two passes that go to their end, are
// stopped, or are killed and followed by the next run; and the statistics file altered while the
// first pass writes it. It counts the cases, crashes, sanitizer reports, runs that exit 0 with
// damage (a stream that does not decode whole, another stream than the unaltered file gives, a
// file outside the run's own changed) and runs that change a file outside their own, and fails
// on any of them.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/safety/safety.h"

namespace fs = std::filesystem;

namespace {

using args = std::vector<std::string>;

const std::string mine = "the user's own words\n";
const std::string earlierstream = "an earlier stream\n";

struct tally {
  int cases = 0, crashes = 0, sanitizer = 0, zerodamage = 0, outside = 0, broken = 0, missed = 0;
  std::map<int, int> statuses;
  std::vector<std::string> faults;
  void fault(int& counter, const std::string& what) {
    counter++;
    if (faults.size() < 40) faults.push_back(what);
  }
};

bool sanitizerreport(const std::string& err) {
  return err.find("AddressSanitizer") != std::string::npos || err.find("LeakSanitizer") != std::string::npos ||
         err.find("runtime error:") != std::string::npos;
}

// The run has ended (a zombie, not yet waited for) or is gone.
bool ended(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const size_t at = s.rfind(") ");
  return at == std::string::npos || s[at + 2] == 'Z' || s[at + 2] == 'X';
}

bool asnobody(const std::string& dir, const args& command) {
  args a{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  a.insert(a.end(), command.begin(), command.end());
  return runcommand(a, dir).status == 0;
}

// Where things are planted, by the file a run writes there (all in the shared, sticky folder).
enum roles { rstreamtemp, rlisttemp, routput, rlist, rlog, rfolder, rolecount };
const char* rolenames[] = {"stream's .partial", "list's .partial", "output", "scene-change list", "log",
                           "folder on the way"};
enum kinds { knothing, kbeside, kacross, kdangling, khard, kpipe, kdir, kown, kothers, kothersfile, kindcount };
const char* kindnames[] = {"nothing",   "link beside", "link across", "dangling link", "hard link",
                           "named pipe", "folder",      "own link",    "other user's link", "other user's file"};
enum stops { send, sint, skill, stopcount };
const char* stopnames[] = {"to its end", "stopped", "killed, then the next run"};

// The name planted for a role, from the program folder.
std::string plantedname(int role) {
  switch (role) {
    case rstreamtemp: return "shared/out.m2v.partial";
    case rlisttemp: return "shared/out_scd.txt.partial";
    case routput: return "shared/out.m2v";
    case rlist: return "shared/out_scd.txt";
    case rlog: return "shared/run.log";
    default: return "shared/dvd";
  }
}

// Plants kind at the role's name; false when the case does not exist (or cannot be made here).
bool plant(const progfolder& pf, int role, int kind, bool root) {
  const std::string at = plantedname(role), full = pf.path(at);
  const bool folder = role == rfolder;
  if (kind != knothing) fs::remove(full);  // the earlier stream gives way at the output's name
  switch (kind) {
    case knothing: return true;
    case kbeside: return !folder && symlink("../thesis.txt", full.c_str()) == 0;
    case kacross: return symlink(folder ? "../keep" : "../keep/notes.txt", full.c_str()) == 0;
    case kdangling: return symlink(folder ? "../keep/missing" : "../keep/missing.txt", full.c_str()) == 0;
    case khard: return !folder && link(pf.path("thesis.txt").c_str(), full.c_str()) == 0;
    case kpipe: return mkfifo(full.c_str(), 0644) == 0;
    case kdir: return fs::create_directory(full);
    case kown: return symlink(folder ? "../private" : "../private/film.m2v", full.c_str()) == 0;
    case kothers:
      return root && asnobody(pf.dir(), {"ln", "-s", folder ? "../private" : "../secret.txt", at});
    case kothersfile: return root && !folder && asnobody(pf.dir(), {"touch", at});
  }
  return false;
}

// The folder of a case: the clips, the user's files that no run may change, an earlier stream
// and list, the shared folder.
void userfiles(const progfolder& pf) {
  pf.write("clip.avs", "TestPattern(length=30, width=64, height=64, fps=25, cut=12)\n");
  pf.write("long.avs", "TestPattern(length=100000, width=176, height=144, fps=25)\n");
  pf.write("scd.ini", "*SCDFILE\n");
  pf.write("thesis.txt", mine);
  pf.write("secret.txt", mine);
  chmod(pf.path("secret.txt").c_str(), 0600);
  for (const char* d : {"keep", "private", "shared"}) fs::create_directory(pf.path(d));
  pf.write("keep/notes.txt", mine);
  pf.write("private/film.m2v", mine);
  chmod(pf.dir().c_str(), 0755);
  chmod(pf.path("shared").c_str(), 01777);
}

// The files a case's runs may not change (names from the program folder, with their contents;
// "" for a file that must not come to be).
std::map<std::string, std::string> guarded(const progfolder& pf, int role, int kind) {
  std::map<std::string, std::string> g{{"thesis.txt", mine}, {"secret.txt", mine}, {"keep/notes.txt", mine}};
  // A link of the user's own to the output, the list or a folder on the way is followed: its
  // file is the run's to write.
  const bool own = kind == kbeside || kind == kacross || kind == kdangling || kind == kown;
  if (own && (role == routput || role == rlist || role == rfolder)) {
    const char* target = kind == kbeside ? "thesis.txt" : kind == kacross ? "keep/notes.txt" : "private/film.m2v";
    if (role != rfolder) g.erase(target);
    return g;
  }
  g["private/film.m2v"] = mine;
  g["keep/missing.txt"] = "";
  g["keep/missing"] = "";
  (void)pf;
  return g;
}

// Checks a run against the guarded files and what its status promises.
void judge(tally& t, const std::string& name, const progfolder& pf, int status, const std::string& err,
           const std::map<std::string, std::string>& g, const std::string& output, bool killed) {
  t.statuses[status]++;
  if (status >= 128 && !killed) t.fault(t.crashes, name + ": status " + std::to_string(status));
  if (sanitizerreport(err)) t.fault(t.sanitizer, name + ": " + err.substr(0, 400));
  bool changed = false;
  for (const auto& [file, text] : g) {
    const bool there = fs::exists(fs::symlink_status(pf.path(file)));
    if (text.empty() ? there : (!there || readfile(pf.path(file)) != text)) {
      changed = true;
      t.fault(t.outside, name + ": " + file + " changed");
    }
  }
  std::string why;
  const std::string at = pf.path(output);
  const std::string bytes = fs::is_regular_file(at) ? readfile(at) : std::string();
  const bool made = !bytes.empty() && bytes != earlierstream && bytes != mine;
  if (made && !decodesclean(at, &why)) t.fault(t.broken, name + ": the stream left does not decode: " + why);
  if (status == 0) {
    const bool whole = made && why.empty() && probetypes(at).size() == 30;
    if (!whole || changed)
      t.fault(t.zerodamage, name + ": exit 0 with " + (changed ? "a file changed" : "no whole stream"));
  }
}

// Links, pipes, folders and other users' files at every file a run writes.
void linksweep(tally& t, bool root) {
  for (int role = 0; role < rolecount; ++role)
    for (int kind = 0; kind < kindcount; ++kind)
      for (int twopass = 0; twopass < 2; ++twopass)
        for (int stop = 0; stop < stopcount; ++stop) {
          progfolder pf;
          userfiles(pf);
          pf.write("shared/out.m2v", earlierstream);
          if (!plant(pf, role, kind, root)) {
            if (!pf.exists(plantedname(role))) continue;
          }
          const std::string name = std::string(rolenames[role]) + ", " + kindnames[kind] + ", " +
                                   (twopass ? "two passes" : "one pass") + ", " + stopnames[stop];
          const std::string output = role == rfolder ? "shared/dvd/out.m2v" : "shared/out.m2v";
          args a{"-ini", "scd.ini", "-i", stop == send ? "clip.avs" : "long.avs",
                 "-o", output, "-log", "shared/run.log"};
          if (twopass) a.insert(a.end(), {"-b", "3000", "-maxbitrate", "6000"});
          else a.insert(a.end(), {"-cq", "4"});
          const auto g = guarded(pf, role, kind);
          t.cases++;
          liverun run(pf, a);
          if (stop != send) {
            const std::string dbs = pf.path("KJ01.dbs");
            // The stream's temporary file lies beside the file a link leads to.
            const auto started = [&] {
              for (const auto& e : fs::recursive_directory_iterator(pf.dir()))
                if (e.path().extension() == ".partial" && filesize(e.path().string()) > 4096) return true;
              return filesize(dbs) > 16384;
            };
            waitfor([&] { return ended(run.pid()) || started(); }, "the run's first bytes", waitbound, 200);
            run.signal(stop == sint ? SIGINT : SIGKILL);
          }
          const int status = run.wait();
          judge(t, name, pf, status, run.err(), g, output, stop == skill);
          if (stop == skill) {
            // The next run on that output, to its end.
            t.cases++;
            args b = a;
            b[3] = "clip.avs";
            runresult r = pf.ostrel(b);
            judge(t, name + ", the next run", pf, r.status, r.err, g, output, false);
          }
        }
}

// The statistics file altered while the first pass writes it (the run held, the file changed in
// records the pass has written, the run let go): every change of a record is refused; a change
// outside the records (the header, bytes after the last) gives the stream of the unaltered file.
void statsweep(tally& t, int flips) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=600, width=176, height=144, fps=25, cut=300)\n");
  const args a{"-i", "clip.avs", "-o", "out.m2v", "-b", "2000", "-maxbitrate", "5000"};
  runresult ref = pf.ostrel(a);
  ASSERT_EQ(ref.status, 0) << described(ref);
  const std::string reference = pf.read("out.m2v");
  std::mt19937 pick(5901);
  enum changes { cflip, cheader, ctruncate, cappend, czeros, creplace, changecount };
  const char* changenames[] = {"a bit flipped in a record", "a bit flipped in the header", "cut after one record",
                               "8 KB appended", "a record zeroed", "the file replaced by an altered copy"};
  for (int k = 0; k < flips + 5 * 8; ++k) {
    const int change = k < flips ? cflip : 1 + (k - flips) / 8;
    if (change >= changecount) break;
    std::remove(pf.path("out.m2v").c_str());
    const std::string dbs = pf.path("KJ01.dbs");
    const long long header = 8192;
    const int records = 1 + int(pick() % 8);  // whole records in the file when it is changed
    const std::string name = std::string("statistics: ") + changenames[change] + " (case " + std::to_string(k) + ")";
    t.cases++;
    liverun run(pf, a);
    waitfor([&] { return ended(run.pid()) || filesize(dbs) >= header + (records + 1) * 8192LL; },
            "the first pass's records", waitbound, 0);
    run.pause();
    bool altered = false;
    const long long size = filesize(dbs);
    if (!ended(run.pid()) && size >= header + (records + 1) * 8192LL) {
      std::string bytes = readfile(dbs);
      const size_t inrecords = size_t(records) * 8192;
      switch (change) {
        case cflip: {
          const size_t at = size_t(header) + pick() % inrecords;
          bytes[at] = char(bytes[at] ^ (1 << (pick() % 8)));
          break;
        }
        case cheader: {
          const size_t at = pick() % size_t(header);
          bytes[at] = char(bytes[at] ^ (1 << (pick() % 8)));
          break;
        }
        case ctruncate: bytes.resize(size_t(header) + 8192); break;
        case cappend: bytes += std::string(8192, '\x5a'); break;
        case czeros: bytes.replace(size_t(header) + 8192 * (pick() % records), 8192, std::string(8192, '\0')); break;
        case creplace: bytes[size_t(header) + pick() % inrecords] ^= 0x10; break;
      }
      if (change == creplace) {
        std::remove(dbs.c_str());
        writefile(dbs, bytes);
      } else {
        // In place, as another program would: the run's own descriptor sees the change.
        std::fstream f(dbs, std::ios::in | std::ios::out | std::ios::binary);
        f.write(bytes.data(), std::streamsize(std::min<size_t>(bytes.size(), size_t(size))));
        if (bytes.size() > size_t(size)) f.write(bytes.data() + size, std::streamsize(bytes.size() - size_t(size)));
        f.close();
        if (change == ctruncate) truncate(dbs.c_str(), (long)bytes.size());
      }
      altered = true;
    }
    run.resume();
    const int status = run.wait();
    const std::string err = run.err();
    t.statuses[status]++;
    if (!altered) {
      t.missed++;
      continue;
    }
    if (status >= 128) t.fault(t.crashes, name + ": status " + std::to_string(status));
    if (sanitizerreport(err)) t.fault(t.sanitizer, name + ": " + err.substr(0, 400));
    const bool refused = change == cflip || change == ctruncate || change == czeros;
    if (status == 0 && pf.read("out.m2v") != reference)
      t.fault(t.zerodamage, name + ": exit 0 with another stream");
    if (refused && (status != 2 || err.find("can't read from dbs file") == std::string::npos))
      t.fault(t.zerodamage, name + ": not refused (status " + std::to_string(status) + ")");
    if (!refused && status != 0) t.faults.push_back(name + ": status " + std::to_string(status) + " (not counted)");
    for (int n = 1; n <= 8; ++n) std::remove(pf.path("KJ0" + std::to_string(n) + ".dbs").c_str());
  }
}

TEST(sweep, hostile) {
  if (!std::getenv("OSTREL_SWEEP")) GTEST_SKIP() << "the hostile sweep runs with OSTREL_SWEEP=1 (a few hundred runs)";
  const bool root = geteuid() == 0 && runcommand({"setpriv", "--version"}).status == 0;
  if (!root) std::printf("(the other user's links and files are left out: they need root and setpriv)\n");
  tally t;
  linksweep(t, root);
  const int flips = std::getenv("OSTREL_SWEEP_FLIPS") ? std::atoi(std::getenv("OSTREL_SWEEP_FLIPS")) : 150;
  statsweep(t, flips);
  std::printf("sweep: %d cases (%d statistics changes the run ended before), %d crashes, %d sanitizer reports, "
              "%d runs that exit 0 with damage, %d files outside the run's own changed, %d streams left that do not "
              "decode\n",
              t.cases, t.missed, t.crashes, t.sanitizer, t.zerodamage, t.outside, t.broken);
  std::printf("exit statuses:");
  for (const auto& [status, n] : t.statuses) std::printf(" %d x %d", n, status);
  std::printf("\n");
  for (const std::string& f : t.faults) std::printf("  %s\n", f.c_str());
  EXPECT_EQ(t.crashes + t.sanitizer + t.zerodamage + t.outside + t.broken, 0);
}

}  // namespace
