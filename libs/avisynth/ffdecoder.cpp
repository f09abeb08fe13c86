#include "libs/avisynth/ffdecoder.h"

#include <dirent.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include "platform/threadcause.h"
#include "platform/threadcount.h"

namespace {

constexpr int maxdecodingthreads = 16;  // libavcodec's own ceiling for threads it picks itself
// Frames the single source makes without a report before the threads take over again.
constexpr int backtothreads = 250;
// How far a decoder on n threads can have decoded ahead of the frame it delivered: a picture
// per thread, the reordering of up to 16 pictures and two more.
int reachahead(int threads) { return threads + 18; }
// Source and delivered pictures in flight at most (bytes); two frames at least.
constexpr std::size_t inflightbytes = std::size_t(64) << 20;

int align64(int n) { return (n + 63) & ~63; }

// The calling thread's nice value.
int ownnice() {
  errno = 0;
  const int n = getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
  return errno == 0 ? n : 0;
}
// The calling thread takes on a nice value above its own (best effort; mine is what it has):
// true when it did.
bool lowerto(int nice, int& mine) {
  if (nice <= mine || setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), nice) != 0) return false;
  mine = nice;
  return true;
}

// The threads of this process by that name take on a nice value above their own (best effort).
void lowernamed(const char* name, int nice) {
  DIR* d = opendir("/proc/self/task");
  if (!d) return;
  const std::size_t length = std::strlen(name);
  while (const dirent* e = readdir(d)) {
    char path[300], comm[32] = {};
    std::snprintf(path, sizeof path, "/proc/self/task/%s/comm", e->d_name);
    FILE* f = std::fopen(path, "r");
    if (!f) continue;
    const bool named = std::fgets(comm, sizeof comm, f) && std::strncmp(comm, name, length) == 0 &&
                       (comm[length] == '\n' || comm[length] == 0);
    std::fclose(f);
    if (!named) continue;
    const id_t tid = id_t(std::strtoul(e->d_name, nullptr, 10));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && now < nice) setpriority(PRIO_PROCESS, tid, nice);
  }
  closedir(d);
}

// Copies rows of bytes between planes of different pitches.
void copyplane(uint8_t* to, int topitch, const uint8_t* from, int frompitch, int bytes, int rows) {
  for (int r = 0; r < rows; ++r)
    std::memcpy(to + std::ptrdiff_t(r) * topitch, from + std::ptrdiff_t(r) * frompitch, std::size_t(bytes));
}

// FFMS2's 8-bit 4:2:0 picture of w x h into the delivered frame.
void copypicture(const FFMS_Frame* f, fsframe* out, int w, int h) {
  uint8_t* d = out->buffer->data;
  copyplane(d + out->offset, out->pitch, f->Data[0], f->Linesize[0], w, h);
  copyplane(d + out->offsetu, out->pitchuv, f->Data[1], f->Linesize[1], w / 2, h / 2);
  copyplane(d + out->offsetv, out->pitchuv, f->Data[2], f->Linesize[2], w / 2, h / 2);
}

}  // namespace

int ffdecoder::threadsfor() {
  const int e = threadsfromenvironment(maxdecodingthreads);
  return e > 0 ? e : threadsofsystem(maxdecodingthreads);
}

bool ffdecoder::threadsafe(const std::string& codec, int seekmode) {
  // Checked frame for frame against one thread, in order and after seeks, at 2 to 16 threads.
  static const char* const frameaccurate[] = {"h264",  "hevc", "vp8",     "vp9",    "prores",
                                              "dvvideo", "mjpeg", "ffv1", "huffyuv", "theora"};
  for (const char* c : frameaccurate)
    if (codec == c) return true;
  // MPEG-1 and MPEG-2 video decode by slices: right in order, not after FFMS2's seeks.
  return (codec == "mpeg1video" || codec == "mpeg2video") && seekmode == FFMS_SEEK_LINEAR;
}

ffdecoder::ffdecoder(fsenvcore* env, const std::string& path, FFMS_Index* index, int track, int seekmode,
                     int decodethreads, int threads)
    : env_(env), path_(path), index_(index), track_(track), seekmode_(seekmode),
      decodethreads_(std::clamp(decodethreads, 1, maxdecodingthreads)), threads_(std::clamp(threads, 1, 64)) {}

ffdecoder::~ffdecoder() {
  stopthreads();
  for (slot& s : slots_) clear(s);
  dropthreaded();
  if (single_) ff.FFMS_DestroyVideoSource(single_);
  for (scaler& s : scalers_)
    if (s.context) ff.sws_freeContext(s.context);
  ff.FFMS_DestroyIndex(index_);
}

// ---- decoding ----

FFMS_VideoSource* ffdecoder::create(int threads, std::string& why) {
  fferror err;
  FFMS_VideoSource* s = nullptr;
  try {
    s = ff.FFMS_CreateVideoSource(path_.c_str(), track_, index_, threads, seekmode_, &err.info);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {  // (FFMS2 reports its own failures; anything else is a failure without words)
    s = nullptr;
  }
  // Memory that ran out under FFMS2 is said as memory, by whoever asked.
  if (!s && err.info.SubType == FFMS_ERROR_ALLOCATION_FAILED) throw std::bad_alloc();
  if (!s) {
    why = err.message();
    return nullptr;
  }
  int formats[2] = {AV_PIX_FMT_YUV420P, -1};
  if (outputset_ && ff.FFMS_SetOutputFormatV2(s, formats, want_.vi.width, want_.vi.height, want_.resizer,
                                               &err.info) != 0) {
    why = err.message();
    ff.FFMS_DestroyVideoSource(s);
    return nullptr;
  }
  return s;
}

// Output frame n: at a rate of our own the file's frame that starts closest to its time.
// Memory that runs out under FFMS2 comes out as std::bad_alloc: the frame's caller says memory.
const FFMS_Frame* ffdecoder::fetch(FFMS_VideoSource* source, int n, fferror& err) {
  const FFMS_Frame* f = nullptr;
  try {
    f = want_.fpsnum > 0
            ? ff.FFMS_GetFrameByTime(source, want_.firsttime + double(n) * want_.fpsden / want_.fpsnum, &err.info)
            : ff.FFMS_GetFrame(source, n, &err.info);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (...) {
    std::snprintf(err.text, sizeof err.text, "the decoder failed");
    return nullptr;
  }
  if (!f && err.info.SubType == FFMS_ERROR_ALLOCATION_FAILED) throw std::bad_alloc();
  return f;
}

// The single source made ready to go on to frame n as one thread reading the frames in order
// would: it decodes the whole GOP before the one of frame n, from that GOP's key frame on.
// libavcodec conceals a damaged picture from the pictures decoded before it, so a decoding that
// began at the key frame of frame n's own GOP conceals damage in it otherwise than one that came
// through the GOP before; and the frame at which the threads report damage (the n here) varies
// with their timing, so it may lie on either side of a key frame.
void ffdecoder::placesingle(int n) {
  FFMS_Track* track = ff.FFMS_GetTrackFromVideo(single_);
  const int frames = track ? ff.FFMS_GetNumFrames(track) : 0;
  if (frames <= 0) return;
  // The file's frame behind n: as FFMS2 finds it by time (the closest time), else n itself.
  int s = std::clamp(n, 0, frames - 1);
  const FFMS_TrackTimeBase* tb = ff.FFMS_GetTimeBase(track);
  if (want_.fpsnum > 0 && tb && tb->Num > 0 && tb->Den > 0) {
    const double t = want_.firsttime + double(n) * double(want_.fpsden) / double(want_.fpsnum);
    const int64_t pts = int64_t(t * 1000.0 * double(tb->Den) / double(tb->Num));
    int lo = 0, hi = frames - 1;
    while (lo < hi) {  // the first frame at or after pts
      const int mid = (lo + hi) / 2;
      if (ff.FFMS_GetFrameInfo(track, mid)->PTS < pts) lo = mid + 1;
      else hi = mid;
    }
    s = lo;
    if (s > 0 && pts - ff.FFMS_GetFrameInfo(track, s - 1)->PTS <= ff.FFMS_GetFrameInfo(track, s)->PTS - pts) --s;
  }
  auto keyat = [&](int f) {
    while (f > 0 && !ff.FFMS_GetFrameInfo(track, f)->KeyFrame) --f;
    return f;
  };
  const int key = keyat(s);
  const int before = key > 0 ? keyat(key - 1) : 0;
  fferror ignored;
  try {
    ff.FFMS_GetFrame(single_, before, &ignored.info);  // there by a seek (or on from where it is)
    // On to the frame before the key frame: FFMS2 decodes on to a frame whose key frame lies
    // within a few frames, so frame n then comes by decoding on from here, not by a seek.
    if (key > before) ff.FFMS_GetFrame(single_, key - 1, &ignored.info);
  } catch (...) {  // no memory: frame n's own fetch says so
  }
}

// The source on decodethreads_ threads. Making it FFMS2 decodes the file's first frames and
// starts again from the first: what the decoder says meanwhile was said of the first frame at
// the open, or is said again.
bool ffdecoder::makethreaded(std::string& why) {
  threaded_ = create(decodethreads_, why);
  heard_ = decodermessages();
  cleanrun_ = 0;
  return threaded_ != nullptr;
}

void ffdecoder::dropthreaded() {
  // Destroying it joins its threads: what they still had to say is said by then.
  if (threaded_) ff.FFMS_DestroyVideoSource(threaded_);
  threaded_ = nullptr;
}

const FFMS_Frame* ffdecoder::decode(int n, bool& reported, std::string& why) {
  routelogging();
  reported = false;
  // The threads take over again after a long run without reports.
  if (!threaded_ && decodethreads_ > 1 && !unexplained_ && cleanrun_ >= backtothreads) {
    std::string ignored;  // (without it the single source goes on)
    makethreaded(ignored);
  }
  if (threaded_) {
    fferror err;
    const FFMS_Frame* f = fetch(threaded_, n, err);
    const unsigned heard = decodermessages();
    if (f && heard == heard_) {
      lastfetched_ = n;
      return f;
    }
    // The decoder reported errors on one of its threads (or failed): which frame they belong
    // to only one thread tells, from here on.
    unexplained_ = unexplained_ || heard != heard_;
    dropthreaded();
    cleanrun_ = 0;
  }
  if (!single_) {
    single_ = create(1, why);
    if (!single_) return nullptr;
    singleat_ = -1;
  }
  // Placed where one thread reading the frames would stand: at the frame fetched before. What
  // decoding up to there reports belongs to frames the threads made without a report.
  if (singleat_ != lastfetched_ && lastfetched_ != n) {
    fferror ignored;
    placesingle(lastfetched_);
    fetch(single_, lastfetched_, ignored);
    singleat_ = lastfetched_;
  }
  const unsigned before = decodermessages();
  fferror err;
  const FFMS_Frame* f = fetch(single_, n, err);
  reported = decodermessages() != before;
  lastfetched_ = singleat_ = n;
  if (!f) {
    why = err.message();
    return nullptr;
  }
  if (reported) {
    unexplained_ = false;
    cleanrun_ = 0;
    return f;
  }
  ++cleanrun_;
  // What the threads reported and one thread has not met within their reach (or by the last
  // frame) is counted here: a damaged file is never taken as whole.
  const bool last = want_.vi.numframes > 0 && n >= want_.vi.numframes - 1;
  if (unexplained_ && (cleanrun_ >= reachahead(decodethreads_) || last)) {
    reported = true;
    unexplained_ = false;
    cleanrun_ = 0;
  }
  return f;
}

const FFMS_VideoProperties* ffdecoder::open(fffirst& first, bool& damaged, std::string& why) {
  routelogging();
  // On one decoding thread, as one thread reading the frames starts. What the decoder reports
  // while the source is made counts for the first frame too: FFMS2 decodes it then, and asked
  // for it again gives that picture without decoding it anew.
  const unsigned before = decodermessages();
  single_ = create(1, why);
  if (!single_) {
    why = "can't be decoded: " + why;
    return nullptr;
  }
  fferror err;
  const FFMS_Frame* f = fetch(single_, 0, err);
  damaged = decodermessages() != before;
  singleat_ = lastfetched_ = 0;
  if (!f) {
    why = "has no frame that decodes: " + err.message();
    return nullptr;
  }
  first.width = f->EncodedWidth;
  first.height = f->EncodedHeight;
  first.interlaced = f->InterlacedFrame != 0;
  first.topfirst = f->TopFieldFirst != 0;
  return ff.FFMS_GetVideoProperties(single_);
}

// ---- scaling ----

bool ffdecoder::sameinput(const FFMS_Frame* f) const {
  for (int p = 0; p < 4; ++p)
    if (inrows_[p] > 0 && (!f->Data[p] || f->Linesize[p] <= 0)) return false;
  return f->EncodedWidth == inwidth_ && f->EncodedHeight == inheight_ && f->EncodedPixelFormat == informat_ &&
         f->ColorRange == inrange_ && f->ColorSpace == inspace_;
}

bool ffdecoder::makescaler(scaler& s, std::string& why) {
  why = "no memory for a scaler from " + std::to_string(inwidth_) + "x" + std::to_string(inheight_) + " to " +
        std::to_string(want_.vi.width) + "x" + std::to_string(want_.vi.height);
  s.context = ff.sws_alloc_context();
  if (!s.context) return false;
  // FFMS2's settings for a YUV picture: the resizer with accurate rounding, the range kept.
  const bool full = inrange_ == FFMS_CR_JPEG;
  const std::pair<const char*, int64_t> options[] = {
      {"sws_flags", want_.resizer | SWS_ACCURATE_RND},
      {"srcw", inwidth_},
      {"srch", inheight_},
      {"src_format", informat_},
      {"dstw", want_.vi.width},
      {"dsth", want_.vi.height},
      {"dst_format", AV_PIX_FMT_YUV420P},
      {"src_range", full},
      {"dst_range", full},
  };
  for (const auto& [name, value] : options)
    if (ff.av_opt_set_int(s.context, name, value, 0) < 0) {
      why = std::string("the scaler takes no ") + name;
      return false;
    }
  if (ff.sws_init_context(s.context, nullptr, nullptr) < 0) return false;
  // Its own picture, each plane with room to spare: the delivered frame's rows end at the width.
  const int w = want_.vi.width, h = want_.vi.height;
  s.pitches[0] = align64(w) + 64;
  s.pitches[1] = s.pitches[2] = align64(w / 2) + 64;
  const std::size_t luma = std::size_t(s.pitches[0]) * std::size_t(h + 2);
  const std::size_t chroma = std::size_t(s.pitches[1]) * std::size_t(h / 2 + 2);
  try {
    s.picture.assign(luma + 2 * chroma + 64, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  uint8_t* base = s.picture.data() + (64 - reinterpret_cast<uintptr_t>(s.picture.data()) % 64) % 64;
  s.planes[0] = base;
  s.planes[1] = base + luma;
  s.planes[2] = base + luma + chroma;
  why.clear();
  return true;
}

void ffdecoder::scaleinto(scaler& s, const uint8_t* const planes[4], const int pitches[4], fsframe* out) {
  ff.sws_scale(s.context, planes, pitches, 0, inheight_, s.planes, s.pitches);
  const int w = want_.vi.width, h = want_.vi.height;
  uint8_t* d = out->buffer->data;
  copyplane(d + out->offset, out->pitch, s.planes[0], s.pitches[0], w, h);
  copyplane(d + out->offsetu, out->pitchuv, s.planes[1], s.pitches[1], w / 2, h / 2);
  copyplane(d + out->offsetv, out->pitchuv, s.planes[2], s.pitches[2], w / 2, h / 2);
}

// Our picture of the first frame against FFMS2's (whose output format is set): the route of
// our own when they are the same byte for byte. False with why when a scaler cannot be made.
bool ffdecoder::selfcheck(std::string& why) {
  FFMS_VideoSource* source = threaded_ ? threaded_ : single_;
  const videoinfo& vi = want_.vi;
  fferror err;
  const FFMS_Frame* f = fetch(source, 0, err);  // (kept by FFMS2: not decoded again)
  if (!f || f->ScaledWidth != vi.width || f->ScaledHeight != vi.height) return true;
  fsframe* theirs = env_->newframe(vi);
  fsframe* ours = env_->newframe(vi);
  copypicture(f, theirs, vi.width, vi.height);
  ff.FFMS_ResetOutputFormatV(source);
  f = fetch(source, 0, err);
  bool same = false;
  const AVPixFmtDescriptor* d = f ? ff.av_pix_fmt_desc_get(AVPixelFormat(f->EncodedPixelFormat)) : nullptr;
  const uint64_t notyuv = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BAYER |
                          AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT;
  if (d && (d->flags & AV_PIX_FMT_FLAG_PLANAR) && !(d->flags & notyuv) && d->nb_components >= 3 &&
      f->Linesize[0] > 0 && f->Linesize[1] > 0 && f->Linesize[2] > 0) {
    inwidth_ = f->EncodedWidth;
    inheight_ = f->EncodedHeight;
    informat_ = f->EncodedPixelFormat;
    inrange_ = f->ColorRange;
    inspace_ = f->ColorSpace;
    inbytes_ = 0;
    for (int p = 0; p < 4; ++p) {
      inrows_[p] = !f->Data[p] ? 0 : p == 1 || p == 2 ? -((-inheight_) >> d->log2_chroma_h) : inheight_;
      inbytes_ += std::size_t(std::max(f->Linesize[p], 0)) * std::size_t(inrows_[p]);
    }
    route_ = informat_ == AV_PIX_FMT_YUV420P && inwidth_ == vi.width && inheight_ == vi.height ? route::copy
                                                                                               : route::scaler;
    if (route_ == route::copy) {
      copypicture(f, ours, vi.width, vi.height);
    } else {
      scalers_.resize(1);
      if (!makescaler(scalers_[0], why)) {
        fsreleaseframe(theirs);
        fsreleaseframe(ours);
        return false;
      }
      scaleinto(scalers_[0], f->Data, f->Linesize, ours);
    }
    same = true;
    const uint8_t* a = theirs->buffer->data;
    const uint8_t* b = ours->buffer->data;
    for (int r = 0; same && r < vi.height; ++r)
      same = std::memcmp(a + theirs->offset + std::ptrdiff_t(r) * theirs->pitch,
                         b + ours->offset + std::ptrdiff_t(r) * ours->pitch, std::size_t(vi.width)) == 0;
    for (int r = 0; same && r < vi.height / 2; ++r) {
      const std::ptrdiff_t at = std::ptrdiff_t(r) * theirs->pitchuv;
      same = std::memcmp(a + theirs->offsetu + at, b + ours->offsetu + at, std::size_t(vi.width / 2)) == 0 &&
             std::memcmp(a + theirs->offsetv + at, b + ours->offsetv + at, std::size_t(vi.width / 2)) == 0;
    }
  }
  fsreleaseframe(theirs);
  fsreleaseframe(ours);
  if (same) {
    outputset_ = false;
    return true;
  }
  // FFMS2 scales, as it did for the check.
  route_ = route::ffms;
  for (scaler& s : scalers_)
    if (s.context) ff.sws_freeContext(s.context);
  scalers_.clear();
  int formats[2] = {AV_PIX_FMT_YUV420P, -1};
  if (ff.FFMS_SetOutputFormatV2(source, formats, vi.width, vi.height, want_.resizer, &err.info) != 0) {
    why = err.message();
    return false;
  }
  return true;
}

bool ffdecoder::deliver(const ffwant& want, std::string& why) {
  want_ = want;
  FFMS_VideoSource* source = threaded_ ? threaded_ : single_;
  fferror err;
  int formats[2] = {AV_PIX_FMT_YUV420P, -1};
  if (ff.FFMS_SetOutputFormatV2(source, formats, want_.vi.width, want_.vi.height, want_.resizer, &err.info) !=
      0) {
    why = "can't be converted to 8-bit 4:2:0 at " + std::to_string(want_.vi.width) + "x" +
          std::to_string(want_.vi.height) + ": " + err.message();
    return false;
  }
  outputset_ = true;
  route_ = route::ffms;
  if (threads_ == 1) return true;  // everything on the caller's thread, FFMS2 scaling

  if (ff.scaler && !selfcheck(why)) {
    why = "can't be scaled: " + why;
    return false;
  }
  const int scalethreads = route_ == route::scaler ? std::clamp(threads_ / 2, 1, 8) : 0;
  if (route_ == route::scaler) scalers_.resize(std::size_t(scalethreads));
  for (std::size_t k = 1; k < scalers_.size(); ++k)
    if (!makescaler(scalers_[k], why)) {
      why = "can't be scaled: " + why;
      return false;
    }
  // The pictures in flight: a delivered one each, and a source picture for a scaling thread.
  const std::size_t perframe =
      std::size_t(want_.vi.width) * std::size_t(want_.vi.height) * 3 / 2 + (route_ == route::scaler ? inbytes_ : 0);
  depth_ = int(std::clamp<std::size_t>(inflightbytes / perframe, 2, std::size_t(scalethreads + 3)));
  slots_.resize(std::size_t(depth_));
  try {
    feeder_ = std::thread([this] { feedloop(); });
    for (int k = 0; k < scalethreads; ++k) {
      scalethreads_.emplace_back([this, k] { scaleloop(k); });
      pthread_setname_np(scalethreads_.back().native_handle(), "ffscale");  // (as top -H shows it)
    }
  } catch (const std::system_error& e) {
    // A thread the system does not give: its stack is not to be had, or the limit of threads is
    // reached (both EAGAIN; told apart by what the system gives now, while those started run).
    const int error = e.code().value();
    const int left = (feeder_.joinable() ? 0 : 1) + scalethreads - int(scalethreads_.size());
    const int cause = threadstartcause(error, left);
    stopthreads();
    why = cause == causethreads
              ? "can't be decoded: the threads that read its pictures ahead can't be started, the limit of "
                "threads is reached (" + std::string(std::strerror(error)) + ")"
              : "can't be decoded: not enough memory for the threads that read its pictures ahead (" +
                    std::string(e.what()) + ")";
    return false;
  } catch (...) {
    stopthreads();
    throw;
  }
  // The feeding thread makes the source on several decoding threads first.
  std::unique_lock<std::mutex> g(lock_);
  change_.wait(g, [this] { return started_; });
  if (startfailed_ < 0) return true;
  g.unlock();
  stopthreads();
  // The file decodes on one thread (the open did that): decoding threads that cannot start lack
  // memory (their stacks, their pictures), or a limit of the system is reached; the decoding
  // library's own words for that ("Could not open video codec", "Insanity detected") would only
  // mislead.
  const std::string threads = "its " + std::to_string(decodethreads_) + " decoding threads";
  const char* one = "OSTREL_THREADS=1 decodes it on one";
  if (startfailed_ == causememory)
    why = "can't be decoded: not enough memory for " + threads + " (" + one + ")";
  else
    why = "can't be decoded: " + threads + " can't be started, " + threadcausetext(startfailed_) + " (" +
          std::strerror(startfailed_ == causethreads ? EAGAIN : EMFILE) + "; " + one + ")";
  return false;
}

// ---- the frames ----

// Frame s.frame into s: delivered (ready), or its source picture for a scaling thread (queued),
// or failed with why.
int ffdecoder::produce(slot& s, std::string& why) {
  bool reported = false;
  const FFMS_Frame* f = decode(s.frame, reported, why);
  if (!f) return failed;
  s.reported = reported;
  const videoinfo& vi = want_.vi;
  s.out = env_->newframe(vi);
  if (route_ != route::ffms && !sameinput(f)) {
    // A picture unlike the first (its size or format changed): FFMS2 scales this one.
    FFMS_VideoSource* source = threaded_ ? threaded_ : single_;
    fferror err;
    int formats[2] = {AV_PIX_FMT_YUV420P, -1};
    if (ff.FFMS_SetOutputFormatV2(source, formats, vi.width, vi.height, want_.resizer, &err.info) != 0) {
      why = err.message();
      return failed;
    }
    f = fetch(source, s.frame, err);  // (kept by FFMS2: not decoded again)
    ff.FFMS_ResetOutputFormatV(source);
    if (!f) {
      why = err.message();
      return failed;
    }
  } else if (route_ == route::scaler) {
    // Its planes, for a scaling thread: FFMS2 keeps them only until the next frame.
    std::size_t bytes = 0;
    for (int p = 0; p < 4; ++p)
      if (f->Data[p] && inrows_[p] > 0) bytes += std::size_t(f->Linesize[p]) * std::size_t(inrows_[p]);
    if (s.source.size() < bytes) s.source.resize(bytes);
    uint8_t* at = s.source.data();
    for (int p = 0; p < 4; ++p) {
      const bool plane = f->Data[p] && inrows_[p] > 0;
      s.planes[p] = plane ? at : nullptr;
      s.pitches[p] = plane ? f->Linesize[p] : 0;
      if (!plane) continue;
      std::memcpy(at, f->Data[p], std::size_t(f->Linesize[p]) * std::size_t(inrows_[p]));
      at += std::size_t(f->Linesize[p]) * std::size_t(inrows_[p]);
    }
    return queued;
  }
  if (f->ScaledWidth != vi.width || f->ScaledHeight != vi.height || !f->Data[0] || !f->Data[1] || !f->Data[2]) {
    if (route_ != route::copy || f->EncodedWidth != vi.width || f->EncodedHeight != vi.height) {
      why = "changes the picture size";
      return failed;
    }
  }
  copypicture(f, s.out, vi.width, vi.height);
  return ready;
}

void ffdecoder::clear(slot& s) {
  fsreleaseframe(s.out);
  s.out = nullptr;
  s.state = idle;
  s.frame = -1;
  s.reported = false;
  s.nomemory = false;
}

// A worker is done with slot s: its frame is kept when it is still wanted.
void ffdecoder::settle(slot& s, int state) {
  if (s.generation != generation_ || s.frame < base_)
    clear(s);
  else
    s.state = state;
  change_.notify_all();
}

void ffdecoder::feedloop() {
  // Named as top -H (and the tests) see it; the decoding threads it starts take on the name.
  pthread_setname_np(pthread_self(), "fffeed");
  int nice = ownnice();
  std::string why;
  // Why the source on several decoding threads could not be made (-1: it was, or none is
  // wanted), told here while the system still is as it was. (Nothing may leave the thread:
  // memory that runs out while it is made is its cause.)
  int cause = -1;
  if (decodethreads_ > 1) {
    try {
      if (!makethreaded(why)) cause = threadstartcause(0, decodethreads_);
    } catch (...) {
      cause = causememory;
    }
  }
  std::unique_lock<std::mutex> g(lock_);
  started_ = true;
  startfailed_ = cause;
  change_.notify_all();
  if (cause >= 0) return;
  for (;;) {
    change_.wait(g, [this] {
      return stop_ || (feednext_ < limit_ && slots_[std::size_t(feednext_ % depth_)].state == idle);
    });
    if (stop_) return;
    slot& s = slots_[std::size_t(feednext_ % depth_)];
    s.state = feeding;
    s.frame = feednext_++;
    s.generation = generation_;
    s.reported = false;
    g.unlock();
    if (lowerto(readernice_.load(), nice)) lowernamed("fffeed", nice);
    int state;
    try {
      state = produce(s, why);
    } catch (...) {  // (memory ran out: the caller of the frame says so)
      state = failed;
      s.nomemory = true;
    }
    g.lock();
    s.why.swap(why);  // (without the heap)
    why.clear();
    settle(s, state);
  }
}

void ffdecoder::scaleloop(int k) {
  int nice = ownnice();
  std::unique_lock<std::mutex> g(lock_);
  for (;;) {
    slot* pick = nullptr;
    change_.wait(g, [&] {
      for (slot& s : slots_)  // the earliest first: the caller waits for it
        if (s.state == queued && (!pick || s.frame < pick->frame)) pick = &s;
      return stop_ || pick;
    });
    if (stop_) return;
    pick->state = scaling;
    g.unlock();
    lowerto(readernice_.load(), nice);
    scaleinto(scalers_[std::size_t(k)], pick->planes, pick->pitches, pick->out);
    g.lock();
    settle(*pick, ready);
  }
}

// The frames in flight are dropped; reading goes on from frame n.
void ffdecoder::restart(int n) {
  ++generation_;
  for (slot& s : slots_)
    if (s.state == queued || s.state == ready || s.state == failed) clear(s);
  base_ = feednext_ = n;
}

void ffdecoder::stopthreads() {
  {
    std::lock_guard<std::mutex> g(lock_);
    stop_ = true;
  }
  change_.notify_all();
  if (feeder_.joinable()) feeder_.join();
  for (std::thread& t : scalethreads_)
    if (t.joinable()) t.join();
  scalethreads_.clear();
}

fsframe* ffdecoder::frame(int n, bool& reported, std::string& why) {
  reported = false;
  if (depth_ == 0) {  // one thread: made here
    slot s;
    s.frame = n;
    int state;
    try {
      state = produce(s, why);
    } catch (...) {  // (memory: the caller says it)
      clear(s);
      throw;
    }
    if (state != ready) {
      clear(s);
      return nullptr;
    }
    reported = s.reported;
    return s.out;
  }
  readernice_ = ownnice();
  std::unique_lock<std::mutex> g(lock_);
  if (n < base_ || n > feednext_) restart(n);
  base_ = n;  // the frames before n are not wanted any more
  for (slot& s : slots_)
    if (s.frame >= 0 && s.frame < n && (s.state == queued || s.state == ready || s.state == failed)) clear(s);
  // Frames asked for in order are read ahead; a frame asked for out of order comes alone.
  const bool inorder = n == lastasked_ + 1;
  lastasked_ = n;
  limit_ = std::min(want_.vi.numframes, inorder ? n + depth_ : n + 1);
  change_.notify_all();
  slot& s = slots_[std::size_t(n % depth_)];
  change_.wait(g, [&] {
    return s.frame == n && s.generation == generation_ && (s.state == ready || s.state == failed);
  });
  fsframe* out = nullptr;
  const bool nomemory = s.state == failed && s.nomemory;
  if (s.state == ready) {
    out = s.out;
    s.out = nullptr;
    reported = s.reported;
  } else {
    why.swap(s.why);
  }
  clear(s);
  base_ = n + 1;
  limit_ = std::min(want_.vi.numframes, inorder ? n + 1 + depth_ : n + 1);
  change_.notify_all();
  // A frame that failed for want of memory ends the run as memory, not as a frame lost.
  if (nomemory) throw std::bad_alloc();
  return out;
}
