// A hostile sweep over the files of a run, kept out of CI (a thousand runs and more): it runs
// only with OSTREL_SWEEP=1, best with the sanitizer build (build-asan). Every kind of thing
// planted where a run writes (links of the user and of another user, hard links, pipes, folders,
// other users' files, the user's own files and another run's finished stream at the temporary
// names) at every file a run writes, other users' links and files in shared folders of every
// kind (0777, 0775, 01775, 01777), in runs of one and of two passes that go to their end, are
// stopped, or are killed and followed by the next run; temporary files and outputs replaced,
// removed or moved away while the run goes; runs started with standard descriptors closed; and
// the statistics file altered while the first pass writes it. It counts the cases, crashes,
// sanitizer reports, runs that exit 0 with damage (a stream that does not decode whole, another
// stream than the unaltered file gives, a file outside the run's own changed) and runs that
// change a file outside their own, and fails on any of them.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Where things are planted, by the file a run writes there (all in the shared folder).
enum roles { rstreamtemp, rlisttemp, rlistaside, routput, rlist, rlog, rfolder, rolecount };
const char* rolenames[] = {"stream's .partial", "list's .partial", "list's .earlier", "output", "scene-change list",
                           "log", "folder on the way"};
enum kinds {
  knothing, kbeside, kacross, kdangling, khard, kpipe, kdir, kown, kothers, kothersfile, kuserfile, kfinished,
  kindcount
};
const char* kindnames[] = {"nothing",    "link beside", "link across",       "dangling link",     "hard link",
                           "named pipe", "folder",      "own link",          "other user's link", "other user's file",
                           "user's file", "a finished stream"};
const std::string othersfile = "another user's file\n";
const std::string usersfile = "a file of the user's that has a temporary name\n";
// The shared folder's modes: others may write to it, sticky or not. Kinds whose fate depends on
// who owns a link (the user's, another user's) are tried in each; the rest in the first.
const mode_t sharedmodes[] = {01777, 0777, 0775, 01775};
bool bymode(int kind) { return kind == knothing || kind == kown || kind == kothers || kind == kothersfile; }
bool temporaryrole(int role) { return role == rstreamtemp || role == rlisttemp || role == rlistaside; }
enum stops { send, sint, skill, stopcount };
const char* stopnames[] = {"to its end", "stopped", "killed, then the next run"};

// The name planted for a role, from the program folder.
std::string plantedname(int role) {
  switch (role) {
    case rstreamtemp: return "shared/out.m2v.partial";
    case rlisttemp: return "shared/out_scd.txt.partial";
    case rlistaside: return "shared/out_scd.txt.earlier";
    case routput: return "shared/out.m2v";
    case rlist: return "shared/out_scd.txt";
    case rlog: return "shared/run.log";
    default: return "shared/dvd";
  }
}

// Plants kind at the role's name; false when the case does not exist (or cannot be made here).
// Another user's link or file is made by root and handed to the user nobody, as that user would
// have made it (in a folder of any mode).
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
      return root && symlink(folder ? "../private" : "../secret.txt", full.c_str()) == 0 &&
             lchown(full.c_str(), 65534, 65534) == 0;
    case kothersfile:
      if (!root || folder) return false;
      writefile(full, othersfile);
      return chown(full.c_str(), 65534, 65534) == 0;
    case kuserfile: writefile(full, usersfile); return true;
    case kfinished: {
      // Another run's finished stream, written by a run given that name as its output.
      if (!temporaryrole(role)) return false;
      runresult r = pf.ostrel({"-i", "clip.avs", "-o", at, "-cq", "4"});
      return r.status == 0 && fs::exists(full);
    }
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
// "" for a file that must not come to be). A file planted at a temporary name that no run made
// there (the user's, another user's, another run's finished stream) is guarded too.
std::map<std::string, std::string> guarded(const progfolder& pf, int role, int kind) {
  std::map<std::string, std::string> g{{"thesis.txt", mine}, {"secret.txt", mine}, {"keep/notes.txt", mine}};
  if (temporaryrole(role) && (kind == kuserfile || kind == kothersfile || kind == kfinished))
    g[plantedname(role)] = readfile(pf.path(plantedname(role)));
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
  const bool made = !bytes.empty() && bytes != earlierstream && bytes != mine && bytes != usersfile &&
                    bytes != othersfile;
  if (made && !decodesclean(at, &why)) t.fault(t.broken, name + ": the stream left does not decode: " + why);
  if (status == 0) {
    const bool whole = made && why.empty() && probetypes(at).size() == 30;
    if (!whole || changed)
      t.fault(t.zerodamage, name + ": exit 0 with " + (changed ? "a file changed" : "no whole stream"));
  }
}

// Links, pipes, folders, other users' files and the user's own files at every file a run
// writes, in shared folders of each kind.
void linksweep(tally& t, bool root) {
  for (int role = 0; role < rolecount; ++role)
    for (int kind = 0; kind < kindcount; ++kind)
      for (mode_t mode : sharedmodes)
      for (int twopass = 0; twopass < 2; ++twopass)
        for (int stop = 0; stop < stopcount; ++stop) {
          if (mode != sharedmodes[0] && !bymode(kind)) continue;
          progfolder pf;
          userfiles(pf);
          chmod(pf.path("shared").c_str(), mode);
          pf.write("shared/out.m2v", earlierstream);
          if (!plant(pf, role, kind, root)) {
            if (!fs::exists(fs::symlink_status(pf.path(plantedname(role))))) continue;
          }
          char octal[8];
          std::snprintf(octal, sizeof octal, "%04o", unsigned(mode));
          const std::string name = std::string(rolenames[role]) + ", " + kindnames[kind] + ", folder " + octal + ", " +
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
            // The stream's temporary file lies beside the file a link leads to (a file planted at a
            // temporary name is not it).
            const std::string planted = pf.path(plantedname(role));
            const auto started = [&] {
              for (const auto& e : fs::recursive_directory_iterator(pf.dir()))
                if (e.path().extension() == ".partial" && e.path() != planted && filesize(e.path().string()) > 4096)
                  return true;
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

// The new stream's or its list's temporary file, or the output, changed while the run goes (the
// run held, the name changed, the run let go), in runs of one and of two passes: a run never
// exits 0 unless the stream is whole in its place, no file that took a name is changed or
// reported as the stream, an earlier stream and list stay unless the run moved its own onto
// them, and a line that says where the new stream is kept is true (that file decodes whole).
void changesweep(tally& t) {
  enum targets { tstream, tlist, toutput, targetcount };
  const char* targetnames[] = {"stream's .partial", "list's .partial", "output"};
  enum changes { creplace, cremove, cmove, changecount };
  const char* changenames[] = {"replaced", "removed", "moved away"};
  for (int target = 0; target < targetcount; ++target)
    for (int change = 0; change < changecount; ++change)
      for (int earlier = 0; earlier < 2; ++earlier)
        for (int twopass = 0; twopass < 2; ++twopass) {
          if (target == toutput && change != creplace && !earlier) continue;  // nothing there to change
          const std::string name = std::string("changed: the ") + targetnames[target] + " " + changenames[change] +
                                   (earlier ? ", an earlier pair" : ", no earlier pair") +
                                   (twopass ? ", two passes" : ", one pass");
          progfolder pf;
          userfiles(pf);
          pf.write("mid.avs", "TestPattern(length=600, width=176, height=144, fps=25)\n");
          if (earlier) {
            pf.write("shared/out.m2v", earlierstream);
            pf.write("shared/out_scd.txt", mine);
          }
          const std::string at = target == tstream   ? "shared/out.m2v.partial"
                                  : target == tlist ? "shared/out_scd.txt.partial"
                                                    : "shared/out.m2v";
          args a{"-ini", "scd.ini", "-i", "mid.avs", "-o", "shared/out.m2v", "-log", "shared/run.log"};
          if (twopass) a.insert(a.end(), {"-b", "3000", "-maxbitrate", "6000"});
          else a.insert(a.end(), {"-cq", "4"});
          auto g = guarded(pf, rstreamtemp, knothing);
          t.cases++;
          liverun run(pf, a);
          waitfor([&] { return ended(run.pid()) || filesize(pf.path("shared/out.m2v.partial")) > 0; },
                  "the stream's first bytes", waitbound, 200);
          run.pause();
          if (ended(run.pid())) {
            run.resume();
            run.wait();
            t.missed++;
            continue;
          }
          const std::string full = pf.path(at);
          std::string other;  // what a file that took the name holds
          if (change == cmove) {
            fs::rename(full, pf.path("shared/away"));
          } else {
            fs::remove(full);
            if (change == creplace) writefile(full, other = "a file that took the name\n");
          }
          run.resume();
          const int status = run.wait();
          const std::string err = run.err();
          t.statuses[status]++;
          if (status >= 128) t.fault(t.crashes, name + ": status " + std::to_string(status));
          if (sanitizerreport(err)) t.fault(t.sanitizer, name + ": " + err.substr(0, 400));
          bool changed = false;
          for (const auto& [file, text] : g)
            if (fs::exists(fs::symlink_status(pf.path(file))) != !text.empty() ||
                (!text.empty() && readfile(pf.path(file)) != text))
              changed = true;
          if (!other.empty() && readfile(full) != other) changed = true;
          // Only an earlier output that was removed frees the place: the run then moves in.
          const bool movesin = target == toutput && change != creplace;
          if (earlier && !movesin && target != toutput && readfile(pf.path("shared/out.m2v")) != earlierstream)
            changed = true;
          if (earlier && !movesin && readfile(pf.path("shared/out_scd.txt")) != mine) changed = true;
          if (changed) t.fault(t.outside, name + ": a file outside the run's own changed");
          if (status == 0) {
            std::string why;
            const bool whole = movesin && decodesclean(pf.path("shared/out.m2v"), &why) &&
                               probetypes(pf.path("shared/out.m2v")).size() == 600;
            if (!whole || changed) t.fault(t.zerodamage, name + ": exit 0 (" + why + ")");
            continue;
          }
          // Where the line says the new stream is, it is, whole.
          const std::string kept = "the new stream is kept as \"";
          const size_t k = err.find(kept);
          if (movesin || k == std::string::npos) {
            t.fault(t.zerodamage, name + ": status " + std::to_string(status) + " without the stream's place: " +
                                      err.substr(0, 600));
            continue;
          }
          const std::string file = err.substr(k + kept.size(), err.find('"', k + kept.size()) - k - kept.size());
          std::string why;
          if (!decodesclean(file, &why) || probetypes(file).size() != 600)
            t.fault(t.broken, name + ": the stream kept as " + file + " is not whole: " + why);
        }
}

// Runs started with standard input, output or error closed (each of the seven ways), of one
// and of two passes with a log and a scene-change list: each ends 0 with the stream and list of
// the same run with them open, and nothing of the console lands in its files. Sanitizer reports
// go to files of their own (standard error may be closed).
void fdsweep(tally& t) {
  progfolder pf;
  pf.write("clip.avs", "TestPattern(length=60, width=176, height=144, fps=25)\n");
  pf.write("KJ.ini", "*SCDFILE\n");
  const std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") + std::string(":") : "";
  const std::string ubsan = std::getenv("UBSAN_OPTIONS") ? std::getenv("UBSAN_OPTIONS") + std::string(":") : "";
  const std::vector<std::string> env{"OSTREL_TIMESCALE=0", "OSTREL_HEADLESS=1",
                                     "ASAN_OPTIONS=" + asan + "log_path=" + pf.path("san"),
                                     "UBSAN_OPTIONS=" + ubsan + "log_path=" + pf.path("san")};
  for (int twopass = 0; twopass < 2; ++twopass) {
    const std::string mode = twopass ? " -b 3000 -maxbitrate 6000" : " -cq 4";
    runresult ref = runcommand({"sh", "-c", "exec ./ostrel -i clip.avs -o open.m2v -log open.log" + mode}, pf.dir(), env);
    if (ref.status != 0) {
      t.faults.push_back(std::string("closed descriptors: the reference run failed: ") + described(ref));
      continue;
    }
    for (int closed = 1; closed < 8; ++closed) {
      std::string redirections;
      if (closed & 1) redirections += " <&-";
      if (closed & 2) redirections += " >&-";
      if (closed & 4) redirections += " 2>&-";
      const std::string name = "closed descriptors:" + redirections + (twopass ? ", two passes" : ", one pass");
      for (const char* f : {"closed.m2v", "closed_scd.txt", "closed.log"}) std::remove(pf.path(f).c_str());
      t.cases++;
      runresult r = runcommand({"sh", "-c", "exec ./ostrel -i clip.avs -o closed.m2v -log closed.log" + mode +
                                                redirections},
                               pf.dir(), env);
      t.statuses[r.status]++;
      if (r.status >= 128) t.fault(t.crashes, name + ": status " + std::to_string(r.status));
      for (const auto& e : fs::directory_iterator(pf.dir()))
        if (e.path().filename().string().rfind("san.", 0) == 0) {
          t.fault(t.sanitizer, name + ": " + readfile(e.path().string()).substr(0, 400));
          fs::remove(e.path());
        }
      const bool same = pf.read("closed.m2v") == pf.read("open.m2v") && pf.read("closed_scd.txt") == pf.read("open_scd.txt");
      const std::string log = pf.read("closed.log");
      const bool clean = log.find("ostrel:") == std::string::npos && log.find(" pass 1, picture") == std::string::npos;
      if (r.status != 0 || !same || !clean)
        t.fault(t.zerodamage, name + ": status " + std::to_string(r.status) + (same ? "" : ", another stream or list") +
                                  (clean ? "" : ", console text in the log"));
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
  const bool root = geteuid() == 0;
  if (!root) std::printf("(the other user's links and files are left out: they need root)\n");
  tally t;
  linksweep(t, root);
  changesweep(t);
  fdsweep(t);
  const int flips = std::getenv("OSTREL_SWEEP_FLIPS") ? std::atoi(std::getenv("OSTREL_SWEEP_FLIPS")) : 150;
  statsweep(t, flips);
  std::printf("sweep: %d cases (%d changes the run ended before), %d crashes, %d sanitizer reports, "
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
