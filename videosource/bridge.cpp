#include "videosource/bridge.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "libs/avisynth/frameserver.h"
#include "platform/dynload.h"
#include "videosource/d2vdecoder.h"

namespace {

struct bridgestate {
  // frame server
  void* avsmodule = nullptr;       // avisynth.dll
  fsenv* avsenv = nullptr;         // its script environment
  fsclip** avsclip = nullptr;      // cell holding the current clip reference (or null)
  int avswidth = 0, avsheight = 0;  // the current clip's picture: the callers' planes are this big
  // The current clip as its open left it (no frame asked of it since), the script it came from
  // and every file the environment had read by then, as it was: an open of that script while
  // none of them changed keeps the clip (see avsopen). avsread holds each file that could be
  // looked at (sourcechanged compares those); avsreadwhole, that none was missed.
  bool avsuntouched = false;
  std::string avsscript;
  std::vector<std::pair<std::string, struct stat>> avsread;
  bool avsreadwhole = false;
  // decoder library
  void* d2vmodule = nullptr;
  int d2vloaded = 0;
  int d2vresolved = 0;
  d2vopenfn d2vopenentry = nullptr;
  d2vframefn d2vframeentry = nullptr;
  d2vclosefn d2vcloseentry = nullptr;
  d2vfilefn d2vfileentry = nullptr;  // optional
  d2vdamagedfn d2vdamagedentry = nullptr;  // optional
  bool d2vdamagedlooked = false;           // looked up since the library was loaded
  const int32_t* d2vinfo = nullptr;  // the decoder's video record of the open project
  std::string d2vname;               // that project as the caller named it
  struct stat d2vid {};              // and the file it was (st_ino 0: not looked at)
  int d2vlumasize = 0, d2vchromasize = 0;
  // The open project and the video files it lists, as they were when it was opened.
  std::vector<std::pair<std::string, struct stat>> d2vread;
};

bridgestate bridge;
const std::atomic<int>* stopword = nullptr;  // see avswatchstop
// Every operation runs alone: the front end fetches frames from two threads, and a frame server
// or decoder library owes us no more than one call at a time.
std::mutex bridgelock;

// Drops the current clip reference and frees its cell.
void releaseclip() {
  bridge.avsuntouched = false;
  bridge.avsread.clear();
  bridge.avsreadwhole = false;
  if (bridge.avsclip) {
    fsrelease(*bridge.avsclip);
    delete bridge.avsclip;
    bridge.avsclip = nullptr;
  }
  bridge.avswidth = bridge.avsheight = 0;
}

// The frame server's text into a blank-padded field of len characters.
void copymessage(const char* text, char* msg, int msglen) {
  if (!msg || msglen <= 0) return;
  int n = 0;
  if (text)
    for (; n < msglen && text[n]; n++) msg[n] = text[n];
  std::memset(msg + n, ' ', (size_t)(msglen - n));
}

}  // namespace

int avsload() {
  std::lock_guard<std::mutex> g(bridgelock);
  if (!bridge.avsmodule) bridge.avsmodule = dynload("avisynth.dll");
  if (!bridge.avsmodule) return 1;
  if (bridge.avsenv) return 0;
  auto create = (createenvfn)dynentry(bridge.avsmodule, "CreateScriptEnvironment");
  if (!create) return 2;
  bridge.avsenv = create(fsinterface);
  return bridge.avsenv ? 0 : 2;
}

namespace {
// The same file, unchanged: the same inode with the same size and times (to the nanosecond).
bool samefile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The current clip is the one an import of script gives now: it was opened from that script,
// has delivered no frame since, and every file read by then is still there, unchanged. (A
// video file's open costs a good part of a second: the encoder opens its script at start-up
// and again before the first pass.)
bool keepsclip(const char* script) {
  if (!bridge.avsuntouched || !bridge.avsclip || !*bridge.avsclip || !script || bridge.avsscript != script ||
      !bridge.avsreadwhole || bridge.avsread.empty())
    return false;
  for (const auto& [name, was] : bridge.avsread) {
    struct stat now;
    if (::stat(name.c_str(), &now) != 0 || !samefile(now, was)) return false;
  }
  return true;
}

// The figures of a clip for avsopen's outputs.
void clipfigures(const videoinfo& vi, int& width, int& height, int& frames, int& fpsnum, int& fpsden,
                 int* pixeltype) {
  width = vi.width;
  height = vi.height;
  frames = vi.numframes;
  fpsnum = vi.fpsnum;
  fpsden = vi.fpsden;
  if (pixeltype) *pixeltype = vi.pixeltype;
}

// Notes the files the environment has read by the open of script, as they were before it read
// them (a file changed while the open read it is not taken for unchanged). A file that could
// not be looked at then cannot be judged unchanged: the clip is not kept for a later open, and
// the others are still compared by sourcechanged.
void noteuntouched(const char* script) {
  bridge.avsread.clear();
  bridge.avsreadwhole = true;
  bridge.avsscript = script ? script : "";
  for (int i = 0;; i++) {
    const char* n = bridge.avsenv->fileread(i);
    if (!n) break;
    struct stat st;
    if (bridge.avsenv->fileidentity(i, st)) bridge.avsread.emplace_back(n, st);
    else bridge.avsreadwhole = false;
  }
  bridge.avsuntouched = true;
}
}  // namespace

int avsopen(const char* script, int& width, int& height, int& frames, int& fpsnum, int& fpsden,
            char* msg, int msglen, int* pixeltype) {
  std::lock_guard<std::mutex> g(bridgelock);
  if (!bridge.avsmodule) return 1;
  if (bridge.avsenv && keepsclip(script)) {
    clipfigures((*bridge.avsclip)->getvideoinfo(), width, height, frames, fpsnum, fpsden, pixeltype);
    return 0;
  }
  releaseclip();
  if (!bridge.avsenv) return 2;  // the library loaded but gave no environment
  bridge.avsenv->watchstop(stopword);
  try {
    bridge.avsclip = new fsclip*(nullptr);
    fsvalue name(script ? script : "");
    fsvalue args(&name, 1);
    fsvalue result = bridge.avsenv->invoke("Import", args, nullptr);
    if (fsclip* c = result.asclip()) {
      fsaddref(c);
      *bridge.avsclip = c;
    }
  } catch (const AvisynthError& e) {
    releaseclip();
    copymessage(e.msg, msg, msglen);
    return 3;
  } catch (const std::bad_alloc&) {
    releaseclip();
    copymessage("not enough memory to open the script", msg, msglen);
    return 3;
  } catch (...) {
    releaseclip();
    copymessage("the frame server failed without a message", msg, msglen);
    return 3;
  }
  // A script whose result is no clip has no video to deliver; a failed open keeps no clip, so
  // a later frame request cannot read a picture the caller did not size its planes for.
  if (!*bridge.avsclip) {
    releaseclip();
    return 4;
  }
  const videoinfo vi = (*bridge.avsclip)->getvideoinfo();
  if (vi.width == 0) {
    releaseclip();
    return 4;
  }
  // Exactly the two 8-bit 4:2:0 layouts: a wider sample format would overflow the planes.
  if (vi.pixeltype != pixyv12 && vi.pixeltype != pixi420) {
    releaseclip();
    return 5;
  }
  clipfigures(vi, width, height, frames, fpsnum, fpsden, pixeltype);
  bridge.avswidth = vi.width;
  bridge.avsheight = vi.height;
  noteuntouched(script);
  return 0;
}

int avsgetframe(int n, int lumapitch, int chromapitch, uint8_t* y, uint8_t* u, uint8_t* v, bool* damaged) {
  std::lock_guard<std::mutex> g(bridgelock);
  if (damaged) *damaged = false;
  if (!bridge.avsenv || !bridge.avsclip || !*bridge.avsclip) return 6;
  bridge.avsuntouched = false;
  fsclip* clip = *bridge.avsclip;
  fsframe* f = nullptr;
  try {
    f = clip->getframe(n, bridge.avsenv);
    if (!f) return 6;
    const uint8_t* data = f->buffer->data;
    // Never more than the caller's planes hold: the opened picture size, and no row longer
    // than the caller's pitch.
    int rowsize = std::min({f->rowsize, bridge.avswidth, lumapitch});
    int rows = std::min(f->height, bridge.avsheight);
    if (rowsize > 0 && rows > 0)
      bridge.avsenv->bitblt(y, lumapitch, data + f->offset, f->pitch, rowsize, rows);
    int crow = 0, crows = 0;
    if (f->pitchuv != 0) {
      crow = std::min({f->rowsize / 2, bridge.avswidth / 2, chromapitch});
      crows = std::min(f->height / 2, bridge.avsheight / 2);
    }
    if (crow > 0 && crows > 0) {
      bridge.avsenv->bitblt(u, chromapitch, data + f->offsetu, f->pitchuv, crow, crows);
      bridge.avsenv->bitblt(v, chromapitch, data + f->offsetv, f->pitchuv, crow, crows);
    }
    if (damaged) *damaged = f->damaged;
    fsreleaseframe(f);
    return 0;
  } catch (const std::bad_alloc&) {
    fsreleaseframe(f);
    return 8;
  } catch (...) {
    fsreleaseframe(f);
    return 6;
  }
}

int avsclose() {
  std::lock_guard<std::mutex> g(bridgelock);
  releaseclip();
  delete bridge.avsenv;
  bridge.avsenv = nullptr;
  if (bridge.avsmodule) {
    if (!dynfree(bridge.avsmodule)) return 7;
    // Forget the freed library: a later open answers 1 instead of calling into it.
    bridge.avsmodule = nullptr;
  }
  return 0;
}

int d2vload(const char* library) {
  std::lock_guard<std::mutex> g(bridgelock);
  bridge.d2vinfo = nullptr;
  bridge.d2vresolved = 0;
  bridge.d2vloaded = 0;
  bridge.d2vfileentry = nullptr;
  bridge.d2vdamagedentry = nullptr;
  bridge.d2vdamagedlooked = false;
  bridge.d2vmodule = dynload(library);
  if (!bridge.d2vmodule) return 128;
  bridge.d2vloaded = 1;
  return 0;
}

int d2vopen(const char* project, int& width, int& height, int& frames, int& fpsnum, int& fpsden,
            int* sixth) {
  std::lock_guard<std::mutex> g(bridgelock);
  if (!bridge.d2vmodule) return 128;
  if (!bridge.d2vresolved) {
    bridge.d2vopenentry = (d2vopenfn)dynentry(bridge.d2vmodule, "openMPEG2Source");
    bridge.d2vframeentry = (d2vframefn)dynentry(bridge.d2vmodule, "getFrame");
    bridge.d2vcloseentry = (d2vclosefn)dynentry(bridge.d2vmodule, "closeVideo");
    if (!bridge.d2vopenentry || !bridge.d2vframeentry || !bridge.d2vcloseentry) return 130;
    bridge.d2vresolved = 1;
  }
  bridge.d2vinfo = nullptr;
  bridge.d2vread.clear();
  bridge.d2vname.clear();
  bridge.d2vid = {};
  struct stat was;
  const bool seen = project && ::stat(project, &was) == 0;  // (before the library reads it)
  const int32_t* info = bridge.d2vopenentry(project ? project : "");
  if (!info) return 131;
  width = info[0];
  height = info[1];
  fpsnum = info[2];
  fpsden = info[3];
  frames = info[4];
  if (sixth) *sixth = info[5];
  if (width == 0 || height == 0 || frames == 0 || fpsnum == 0 || fpsden == 0) return 132;
  bridge.d2vinfo = info;
  bridge.d2vlumasize = width * height;
  bridge.d2vchromasize = bridge.d2vlumasize >> 2;
  bridge.d2vname = project ? project : "";
  if (seen) {
    bridge.d2vread.emplace_back(project, was);
    bridge.d2vid = was;
  }
  if (auto named = (d2vfilefn)dynentry(bridge.d2vmodule, "sourceFile"))
    for (int i = 0; const char* n = named(i); i++) {
      struct stat st;
      if (::stat(n, &st) == 0) bridge.d2vread.emplace_back(n, st);
    }
  return 0;
}

int d2vgetframe(int n, uint8_t* y, uint8_t* u, uint8_t* v, bool* damaged) {
  std::lock_guard<std::mutex> g(bridgelock);
  if (damaged) *damaged = false;
  if (!bridge.d2vinfo || !bridge.d2vframeentry) return 6;
  const uint8_t* p = nullptr;
  try {
    p = bridge.d2vframeentry(n);
  } catch (const std::bad_alloc&) {
    return 8;
  }
  if (!p) return 6;
  if (damaged) {
    if (!bridge.d2vdamagedlooked) {
      bridge.d2vdamagedentry = (d2vdamagedfn)dynentry(bridge.d2vmodule, "frameDamaged");
      bridge.d2vdamagedlooked = true;
    }
    *damaged = bridge.d2vdamagedentry && bridge.d2vdamagedentry() != 0;
  }
  std::memcpy(y, p, (size_t)bridge.d2vlumasize);
  std::memcpy(u, p + bridge.d2vlumasize, (size_t)bridge.d2vchromasize);
  std::memcpy(v, p + bridge.d2vlumasize + bridge.d2vchromasize, (size_t)bridge.d2vchromasize);
  return 0;
}

namespace {
// The first file of the open source that is not as it was when it was opened; with byname
// false only one still under its name (the same inode) with another size or time: written
// over in place.
std::string firstchanged(bool byname) {
  for (const auto& [name, was] : bridge.d2vinfo ? bridge.d2vread : bridge.avsread) {
    struct stat now;
    const bool there = ::stat(name.c_str(), &now) == 0;
    if (byname ? !there || !samefile(now, was)
               : there && now.st_dev == was.st_dev && now.st_ino == was.st_ino && !samefile(now, was))
      return name;
  }
  return "";
}
}  // namespace

std::string sourcechanged() {
  std::lock_guard<std::mutex> g(bridgelock);
  return firstchanged(true);
}

std::string sourcereadchanged() {
  std::lock_guard<std::mutex> g(bridgelock);
  // The decoder library opens a project's video files by name again as it seeks.
  return firstchanged(bridge.d2vinfo != nullptr);
}

bool avsaspect(int& num, int& den) {
  std::lock_guard<std::mutex> g(bridgelock);
  if (!bridge.avsclip || !*bridge.avsclip) return false;
  const videoinfo vi = (*bridge.avsclip)->getvideoinfo();
  if (vi.darnum <= 0 || vi.darden <= 0) return false;
  num = vi.darnum;
  den = vi.darden;
  return true;
}

bool avsfieldorder(int& order) {
  std::lock_guard<std::mutex> g(bridgelock);
  if (!bridge.avsclip || !*bridge.avsclip) return false;
  const int f = (*bridge.avsclip)->getvideoinfo().fieldorder;
  if (f < 1 || f > 3) return false;
  order = f;
  return true;
}

namespace {
// The shape the project's "Aspect_Ratio=" line gives; false without a readable one.
bool projectaspect(const std::string& project, int& num, int& den) {
  std::FILE* f = std::fopen(project.c_str(), "rb");
  if (!f) return false;
  // The settings stand in the project's head, before the index lines.
  char line[256];
  bool found = false;
  for (int n = 0; n < 4096 && !found && std::fgets(line, sizeof line, f); ++n) {
    if (std::strncmp(line, "Aspect_Ratio=", 13) != 0) continue;
    double a = 0, b = 0;
    if (std::sscanf(line + 13, "%lf:%lf", &a, &b) != 2 || a <= 0 || b <= 0 || a > 100 || b > 100) break;
    // Two decimals are enough for every shape an MPEG source can flag (2.21:1).
    int an = int(std::lround(a * 100)), ad = int(std::lround(b * 100));
    const int g = std::gcd(an, ad);
    num = an / g;
    den = ad / g;
    found = true;
  }
  std::fclose(f);
  return found;
}

// The open project is the one named: by its name, or as the same file.
bool isopenproject(const std::string& project) {
  if (!bridge.d2vinfo) return false;
  if (project == bridge.d2vname) return true;
  struct stat st;
  return bridge.d2vid.st_ino != 0 && ::stat(project.c_str(), &st) == 0 && st.st_dev == bridge.d2vid.st_dev &&
         st.st_ino == bridge.d2vid.st_ino;
}
}  // namespace

bool d2vaspect(const std::string& project, int& num, int& den) {
  if (projectaspect(project, num, den)) return true;
  // No line: the shape the video itself gives, when the library can say it.
  std::lock_guard<std::mutex> g(bridgelock);
  if (!isopenproject(project) || !bridge.d2vmodule) return false;
  auto shape = (d2vshapefn)dynentry(bridge.d2vmodule, "sourceAspect");
  int n = 0, d = 0;
  if (!shape || shape(&n, &d) != 1 || n <= 0 || d <= 0) return false;
  num = n;
  den = d;
  return true;
}

std::vector<std::string> avsfiles() {
  std::lock_guard<std::mutex> g(bridgelock);
  std::vector<std::string> names;
  if (!bridge.avsenv) return names;
  for (int i = 0;; i++) {
    const char* n = bridge.avsenv->fileread(i);
    if (!n) break;
    names.emplace_back(n);
  }
  return names;
}

std::vector<std::string> d2vfiles() {
  std::lock_guard<std::mutex> g(bridgelock);
  std::vector<std::string> names;
  if (!bridge.d2vinfo || !bridge.d2vmodule) return names;
  if (!bridge.d2vfileentry)
    bridge.d2vfileentry = (d2vfilefn)dynentry(bridge.d2vmodule, "sourceFile");
  if (!bridge.d2vfileentry) return names;
  for (int i = 0;; i++) {
    const char* n = bridge.d2vfileentry(i);
    if (!n) break;
    names.emplace_back(n);
  }
  return names;
}

void avswatchstop(const std::atomic<int>* word) {
  std::lock_guard<std::mutex> g(bridgelock);
  stopword = word;
  if (bridge.avsenv) bridge.avsenv->watchstop(word);
}

int d2vfree() {
  std::lock_guard<std::mutex> g(bridgelock);
  if (!bridge.d2vloaded) return 0;
  if (!dynfree(bridge.d2vmodule)) return 129;
  // Forget the freed library and its entries: a second free, or an open without a new load,
  // must not reach into a library that is gone.
  bridge.d2vmodule = nullptr;
  bridge.d2vloaded = 0;
  bridge.d2vresolved = 0;
  bridge.d2vopenentry = nullptr;
  bridge.d2vframeentry = nullptr;
  bridge.d2vcloseentry = nullptr;
  bridge.d2vfileentry = nullptr;
  bridge.d2vdamagedentry = nullptr;
  bridge.d2vdamagedlooked = false;
  bridge.d2vinfo = nullptr;
  bridge.d2vread.clear();
  bridge.d2vname.clear();
  bridge.d2vid = {};
  return 0;
}
