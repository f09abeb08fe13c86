// The library's exports: openMPEG2Source, getFrame, closeVideo.
//
// One video is open at a time. Its frames are numbered as they are shown: the coded frames
// in display order, or, where soft pulldown is applied, pairs of fields. getFrame(n) hands
// back the library's own frame block (valid until the next getFrame, openMPEG2Source or
// closeVideo): width x height luma bytes, then (width/2) x (height/2) Cb bytes, then as many
// Cr bytes, rows tightly packed. Frame numbers below 0 give frame 0, numbers past the end the
// last frame. A frame that cannot be decoded is reported on stderr and getFrame gives null
// for it (the caller keeps what it had: the bridge reports the frame as not delivered); null
// also when no video is open. sourceFile(i) names the video files of the open project.
// frameDamaged() tells whether the decoder reported errors in the frame getFrame gave last
// (damaged data it concealed): by the decoded picture's error flags, or by an error message
// of libavcodec while it decoded the picture. libavcodec's messages go to a handler of ours,
// never to the terminal.
//
// libavcodec decodes on one thread: its slice threads conceal a damaged slice by their timing
// (a slice whose damage runs into the rows of another thread's slices), so a damaged video
// would give other pictures on every run. Frames asked for in order are decoded ahead instead,
// on a thread of the library's own, when the process may use more than one (OSTREL_THREADS,
// else the processors it may run on): the same decoding calls in the same order as on the
// caller's thread, a few frames ahead of it, so every frame, its damage flag and every message
// (said when its frame is handed out) are those of one thread. A frame asked for out of order
// stops that thread and is decoded on the caller's.
#include "dgdecode.h"

#include <algorithm>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/threadcount.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#define DGEXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Largest unit handed to the decoder, bytes: far above any coded MPEG-2 frame (a 4:2:2
// 1920x1088 intra frame at the highest quality stays below 8 MB).
constexpr int64_t maxunitbytes = 32 << 20;

// The video record: width, height, frame-rate numerator, denominator, frame count, unused.
int32_t videorecord[6];

struct decoderstate {
  bool open = false;
  esreader reader;
  picindex idx;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int runstart = -1;  // unit the current decoding run began at, -1 none
  int nextunit = 0;   // next unit to hand to the decoder
  int64_t lastout = -1;  // frame number of the decoder's latest output in this run
  bool drained = false;  // the decoder was told the stream ended
  std::vector<uint8_t> block;  // the frame block getFrame makes on the caller's thread
  int blockframe = -1;         // frame number getFrame handed out last, -1 none or a stand-in
  const uint8_t* handed = nullptr;  // where that frame's block is
  bool handeddamaged = false;       // and what frameDamaged answers of it
  int lastasked = -1;               // the frame asked for last
  int shown = 0;               // frames the video shows
  // The last two coded frames decoded (4:2:0 blocks); a shown frame of a pulldown video
  // weaves the fields of two neighbours.
  std::vector<uint8_t> slot[2];
  int slotframe[2] = {-1, -1};
  std::vector<char> damaged;   // by coded frame: the decoder reported errors in it
  int lastfed = -1;            // coded frame of the unit handed to the decoder last, -1 none
  bool lastdamaged = false;    // the frame showframe made last was damaged
};

decoderstate dg;
std::mutex dglock;

// Messages of error level (or worse) from libavcodec so far, on this thread: libavcodec logs
// on the thread that decodes, and the other libraries of the program (the frame server's video
// source) may log on others meanwhile. (Initial-exec: a block of its own, allocated at the
// first use on each thread, is what the leak checker of our sanitizer build misreads in a
// loaded library.)
thread_local unsigned decodererrors __attribute__((tls_model("initial-exec"))) = 0;

void routelog(void*, int level, const char*, va_list) {
  if (level <= AV_LOG_ERROR) decodererrors += 1;
}

// Errors reported since `before` belong to the picture handed to the decoder last.
void noteerrors(unsigned before) {
  if (decodererrors != before && dg.lastfed >= 0 && dg.lastfed < static_cast<int>(dg.damaged.size()))
    dg.damaged[static_cast<size_t>(dg.lastfed)] = 1;
}

void freedecoder() {
  if (dg.frame) av_frame_free(&dg.frame);
  if (dg.pkt) av_packet_free(&dg.pkt);
  if (dg.dec) avcodec_free_context(&dg.dec);
}

void stopahead();

void closeall() {
  stopahead();
  freedecoder();
  esclose(dg.reader);
  dg = decoderstate{};
}

bool opendecoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) {
    dglog("libavcodec has no MPEG-2 video decoder");
    return false;
  }
  dg.dec = avcodec_alloc_context3(codec);
  dg.pkt = av_packet_alloc();
  dg.frame = av_frame_alloc();
  if (!dg.dec || !dg.pkt || !dg.frame) return false;
  // One thread: the same pictures on every run, damaged ones too (see the head of the file).
  dg.dec->thread_count = 1;
  if (avcodec_open2(dg.dec, codec, nullptr) < 0) {
    dglog("can't open the MPEG-2 video decoder");
    return false;
  }
  return true;
}

// Copies a decoded picture into dst as 8-bit 4:2:0. Chroma of 4:2:2 pictures is the
// rounded mean of each pair of rows, of 4:4:4 pictures the mean of each 2x2 square.
bool convert(const AVFrame* f, uint8_t* out) {
  int w = dg.idx.width, h = dg.idx.height;
  if (f->width != w || f->height != h) {
    dglog("picture of %dx%d in a video of %dx%d", f->width, f->height, w, h);
    return false;
  }
  if (f->format != AV_PIX_FMT_YUV420P && f->format != AV_PIX_FMT_YUV422P &&
      f->format != AV_PIX_FMT_YUV444P) {
    dglog("pixel format %d is not MPEG-2 4:2:0, 4:2:2 or 4:4:4", f->format);
    return false;
  }
  int cw = w / 2, ch = h / 2;
  size_t lumasize = static_cast<size_t>(w) * h, chromasize = lumasize / 4;
  uint8_t* y = out;
  for (int r = 0; r < h; r++) std::memcpy(y + static_cast<size_t>(r) * w, f->data[0] + static_cast<ptrdiff_t>(r) * f->linesize[0], w);
  for (int plane = 1; plane <= 2; plane++) {
    uint8_t* dst = out + lumasize + (plane - 1) * chromasize;
    const uint8_t* src = f->data[plane];
    ptrdiff_t ls = f->linesize[plane];
    for (int r = 0; r < ch; r++) {
      uint8_t* d = dst + static_cast<size_t>(r) * cw;
      switch (f->format) {
        case AV_PIX_FMT_YUV420P:
          std::memcpy(d, src + r * ls, cw);
          break;
        case AV_PIX_FMT_YUV422P: {
          const uint8_t* a = src + 2 * r * ls;
          const uint8_t* b = a + ls;
          for (int x = 0; x < cw; x++) d[x] = static_cast<uint8_t>((a[x] + b[x] + 1) >> 1);
          break;
        }
        case AV_PIX_FMT_YUV444P: {
          const uint8_t* a = src + 2 * r * ls;
          const uint8_t* b = a + ls;
          for (int x = 0; x < cw; x++)
            d[x] = static_cast<uint8_t>((a[2 * x] + a[2 * x + 1] + b[2 * x] + b[2 * x + 1] + 2) >> 2);
          break;
        }
        default:
          break;
      }
    }
  }
  return true;
}

// Starts a decoding run at unit s.
bool startrun(int s) {
  avcodec_flush_buffers(dg.dec);
  dg.runstart = -1;
  dg.drained = false;
  dg.lastout = -1;
  if (!esseek(dg.reader, dg.idx.units[s].loc)) {
    dglog("can't seek to picture %d", s);
    return false;
  }
  dg.runstart = s;
  dg.nextunit = s;
  return true;
}

// Hands the next unit to the decoder; the first unit of a run without a sequence header of
// its own gets the one in force put in front.
bool feedunit() {
  const picunit& u = dg.idx.units[dg.nextunit];
  if (u.length > maxunitbytes) {
    // No coded frame is this large: damaged data without start codes. Step over it.
    dglog("picture %d: %lld bytes without a start code, skipped", dg.nextunit,
          static_cast<long long>(u.length));
    dg.nextunit++;
    if (dg.nextunit < static_cast<int>(dg.idx.units.size()) &&
        !esseek(dg.reader, dg.idx.units[dg.nextunit].loc)) {
      dg.runstart = -1;
      return false;
    }
    return true;
  }
  size_t extra = 0;
  const std::vector<uint8_t>* seq = nullptr;
  if (dg.nextunit == dg.runstart && !u.ownseq && u.seqid >= 0) {
    seq = &dg.idx.seqheaders[u.seqid];
    extra = seq->size();
  }
  if (av_new_packet(dg.pkt, static_cast<int>(extra + u.length)) < 0) return false;
  if (seq) std::memcpy(dg.pkt->data, seq->data(), extra);
  size_t got = esread(dg.reader, dg.pkt->data + extra, static_cast<size_t>(u.length));
  dg.nextunit++;
  if (got != static_cast<size_t>(u.length)) {
    dglog("picture %d: read %zu of %lld bytes", dg.nextunit - 1, got,
          static_cast<long long>(u.length));
    av_packet_unref(dg.pkt);
    dg.runstart = -1;  // the reader lost its place
    return false;
  }
  dg.pkt->pts = u.display >= 0 ? u.display : AV_NOPTS_VALUE;
  dg.lastfed = u.display;
  const unsigned errors = decodererrors;
  int err = avcodec_send_packet(dg.dec, dg.pkt);
  noteerrors(errors);
  av_packet_unref(dg.pkt);
  if (err < 0 && err != AVERROR(EAGAIN)) dglog("picture %d does not decode", dg.nextunit - 1);
  return true;
}

// Decodes until coded frame n is in out; false when it does not come out.
bool decodeto(int n, uint8_t* out) {
  int s = seekunit(dg.idx, n);
  int u = dg.idx.frames[n];
  bool carryon = dg.runstart >= 0 && dg.runstart <= s && s <= dg.nextunit && n > dg.lastout &&
                 !dg.drained;
  if (!carryon && !startrun(s)) return false;
  for (;;) {
    for (;;) {
      const unsigned errors = decodererrors;
      int err = avcodec_receive_frame(dg.dec, dg.frame);
      noteerrors(errors);
      if (err == AVERROR(EAGAIN)) break;
      if (err == AVERROR_EOF) return false;
      if (err < 0) {
        dglog("decoder error %d before frame %d", err, n);
        break;
      }
      int64_t pts = dg.frame->pts;
      if (pts == AV_NOPTS_VALUE) {
        av_frame_unref(dg.frame);
        continue;
      }
      dg.lastout = pts;
      if ((dg.frame->decode_error_flags != 0 || (dg.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) && pts >= 0 &&
          pts < static_cast<int64_t>(dg.damaged.size()))
        dg.damaged[static_cast<size_t>(pts)] = 1;
      if (pts == n) {
        bool ok = convert(dg.frame, out);
        av_frame_unref(dg.frame);
        return ok;
      }
      av_frame_unref(dg.frame);
      if (pts > n) return false;  // it was dropped
    }
    if (dg.nextunit >= static_cast<int>(dg.idx.units.size())) {
      if (dg.drained) return false;
      avcodec_send_packet(dg.dec, nullptr);
      dg.drained = true;
      continue;
    }
    // A frame is out at the latest when the next I or P picture after it is in; far past
    // that it will not come.
    if (dg.nextunit > u + 64) return false;
    if (!feedunit()) return false;
  }
}

void fillblack() {
  size_t lumasize = static_cast<size_t>(dg.idx.width) * dg.idx.height;
  std::fill(dg.block.begin(), dg.block.begin() + lumasize, 16);
  std::fill(dg.block.begin() + lumasize, dg.block.end(), 128);
}

// Coded frame n in a slot, decoding it when neither slot holds it; the slot `keep` is not
// overwritten. The slot's number, or -1 when the frame does not decode.
int codedframe(int n, int keep) {
  for (int i = 0; i < 2; i++)
    if (dg.slotframe[i] == n) return i;
  int i = keep == 0 ? 1 : 0;
  dg.slotframe[i] = -1;
  if (!decodeto(n, dg.slot[i].data())) {
    dg.runstart = -1;  // start afresh next time
    return -1;
  }
  dg.slotframe[i] = n;
  return i;
}

// Shown frame k into out (a frame block): one coded frame, or the top field of one woven with
// the bottom field of its neighbour (luma and chroma rows alike: even rows top, odd rows
// bottom).
bool showframe(int k, uint8_t* out) {
  int top = k, bottom = k;
  if (!dg.idx.showtop.empty()) {
    top = dg.idx.showtop[k];
    bottom = dg.idx.showbottom[k];
  }
  int first = std::min(top, bottom), second = std::max(top, bottom);
  int a = codedframe(first, -1);
  if (a < 0) return false;
  int b = second == first ? a : codedframe(second, a);
  if (b < 0) return false;
  dg.lastdamaged = dg.damaged[static_cast<size_t>(top)] || dg.damaged[static_cast<size_t>(bottom)];
  if (top == bottom) {
    std::memcpy(out, dg.slot[a].data(), dg.slot[a].size());
    return true;
  }
  const uint8_t* t = dg.slot[top == first ? a : b].data();
  const uint8_t* m = dg.slot[top == first ? b : a].data();
  int w = dg.idx.width, h = dg.idx.height;
  size_t lumasize = static_cast<size_t>(w) * h, chromasize = lumasize / 4;
  auto weave = [](uint8_t* dst, const uint8_t* ts, const uint8_t* bs, int width, int rows) {
    for (int r = 0; r < rows; r++) {
      size_t o = static_cast<size_t>(r) * width;
      std::memcpy(dst + o, (r & 1 ? bs : ts) + o, width);
    }
  };
  weave(out, t, m, w, h);
  weave(out + lumasize, t + lumasize, m + lumasize, w / 2, h / 2);
  weave(out + lumasize + chromasize, t + lumasize + chromasize, m + lumasize + chromasize, w / 2, h / 2);
  return true;
}

// Shown frame k into out, as getFrame makes it: false (said, and the next frame decoded
// afresh) when it cannot be decoded. damaged: the decoder reported errors in it.
bool makeframe(int k, uint8_t* out, bool& damaged) {
  dg.lastdamaged = false;
  const bool ok = showframe(k, out);
  damaged = ok && dg.lastdamaged;
  if (!ok) {
    dglog("frame %d can't be decoded", k);
    dg.runstart = -1;  // start afresh next time
  }
  return ok;
}

// ---- decoding ahead ----

// Frames decoded ahead of the caller (the frame handed out last keeps its block until the next
// call, so depth - 1 are made ahead).
constexpr int aheaddepth = 4;

struct aheadframe {
  std::vector<uint8_t> block;
  int frame = -1;
  bool ready = false;  // made (or found undecodable)
  bool ok = false;
  bool damaged = false;
  std::string said;  // the library's messages while it was made, said when it is handed out
};

// While the thread runs it alone touches the decoding state (dg's decoder, reader, index
// caches and damage marks); the caller, under dglock, only the frames handed out.
struct aheadrec {
  std::thread thread;
  std::mutex lock;
  std::condition_variable change;
  bool running = false;
  bool stop = false;
  int next = 0;   // the frame the thread makes next
  int held = -1;  // the frame handed out last: its block stays as it is
  aheadframe frames[aheaddepth];
};

aheadrec ahead;

// A thread of its own when the process may use more than one (OSTREL_THREADS, else the
// processors it may run on).
bool aheadwanted() {
  const int e = threadsfromenvironment(64);
  return (e > 0 ? e : threadsofsystem(64)) > 1;
}

void aheadloop() {
  std::unique_lock<std::mutex> g(ahead.lock);
  for (;;) {
    ahead.change.wait(g, [] { return ahead.stop || (ahead.next < ahead.held + aheaddepth && ahead.next < dg.shown); });
    if (ahead.stop) return;
    const int f = ahead.next;
    aheadframe& a = ahead.frames[f % aheaddepth];
    a.frame = f;
    a.ready = false;
    g.unlock();
    a.said.clear();
    dgcapture = &a.said;
    a.ok = makeframe(f, a.block.data(), a.damaged);
    dgcapture = nullptr;
    g.lock();
    a.ready = true;
    ahead.next = f + 1;
    ahead.change.notify_all();
  }
}

// The thread stops; the decoding state is the caller's again (as the thread left it).
void stopahead() {
  if (!ahead.running) return;
  {
    std::lock_guard<std::mutex> g(ahead.lock);
    ahead.stop = true;
  }
  ahead.change.notify_all();
  ahead.thread.join();
  ahead.running = false;
}

// Starts the thread at frame `from`, frame `held` handed out (its block kept). False when no
// thread can be had: the caller's thread decodes.
bool startahead(int from, int held) {
  try {
    for (aheadframe& a : ahead.frames) {
      if (a.block.size() != dg.block.size()) a.block.assign(dg.block.size(), 0);
      a.frame = -1;
      a.ready = false;
    }
    ahead.stop = false;
    ahead.next = from;
    ahead.held = held;
    ahead.thread = std::thread(aheadloop);
  } catch (...) {  // (no memory, no thread)
    return false;
  }
  ahead.running = true;
  return true;
}

// Frame n from the thread (the frame after the one handed out last): its block, or null when
// it cannot be decoded; its messages are said now.
const uint8_t* takeahead(int n, bool& damaged) {
  std::unique_lock<std::mutex> g(ahead.lock);
  ahead.held = n;
  ahead.change.notify_all();
  aheadframe& a = ahead.frames[n % aheaddepth];
  ahead.change.wait(g, [&] { return a.frame == n && a.ready; });
  if (!a.said.empty()) std::fputs(a.said.c_str(), stderr);
  damaged = a.damaged;
  return a.ok ? a.block.data() : nullptr;
}

}  // namespace

DGEXPORT const int32_t* openMPEG2Source(const char* project) {
  std::lock_guard<std::mutex> hold(dglock);
  closeall();
  if (!project) return nullptr;
  av_log_set_callback(routelog);

  d2vproject proj;
  std::string why;
  if (!readproject(project, proj, why)) {
    dglog("%s: %s", project, why.c_str());
    return nullptr;
  }
  if (!esopen(dg.reader, proj.files, why) || !buildindex(dg.reader, dg.idx, why)) {
    dglog("%s: %s", project, why.c_str());
    closeall();
    return nullptr;
  }
  int pw = 0, ph = 0;
  if (!proj.picturesize.empty() && parsepicturesize(proj.picturesize, pw, ph) &&
      (pw != dg.idx.width || ph != dg.idx.height))
    dglog("%s: Picture_Size %dx%d, the video is %dx%d; using the video's", project, pw, ph,
          dg.idx.width, dg.idx.height);
  int num = dg.idx.ratenum, den = dg.idx.rateden;
  if (!proj.framerate.empty() && !parseframerate(proj.framerate, num, den)) {
    dglog("%s: Frame_Rate \"%s\" unreadable; using the video's", project, proj.framerate.c_str());
    num = dg.idx.ratenum;
    den = dg.idx.rateden;
  }
  if (!opendecoder()) {
    closeall();
    return nullptr;
  }
  std::string fieldop = proj.fieldoperation;
  if (fieldop.empty() || fieldop == "0") buildfieldmap(dg.idx);
  dg.shown = dg.idx.showtop.empty() ? static_cast<int>(dg.idx.frames.size())
                                    : static_cast<int>(dg.idx.showtop.size());
  size_t lumasize = static_cast<size_t>(dg.idx.width) * dg.idx.height;
  dg.block.assign(lumasize + 2 * (lumasize / 4), 0);
  fillblack();
  dg.slot[0] = dg.slot[1] = dg.block;
  dg.damaged.assign(dg.idx.frames.size(), 0);
  dg.open = true;
  videorecord[0] = dg.idx.width;
  videorecord[1] = dg.idx.height;
  videorecord[2] = num;
  videorecord[3] = den;
  videorecord[4] = dg.shown;
  videorecord[5] = 0;
  return videorecord;
}

DGEXPORT const uint8_t* getFrame(int n) {
  std::lock_guard<std::mutex> hold(dglock);
  if (!dg.open) return nullptr;
  // Another library of the program (the frame server's video source) may have taken the log.
  av_log_set_callback(routelog);
  n = std::clamp(n, 0, dg.shown - 1);
  if (dg.blockframe == n) return dg.handed;
  const bool inorder = n == dg.lastasked + 1;
  dg.lastasked = n;
  bool damaged = false;
  const uint8_t* p = nullptr;
  if (ahead.running && n == ahead.held + 1) {
    p = takeahead(n, damaged);
  } else {
    stopahead();
    if (makeframe(n, dg.block.data(), damaged)) p = dg.block.data();
    // Frames asked for in order are decoded ahead from here on; nothing is decoded ahead of a
    // preview that jumps about.
    if (inorder && n + 1 < dg.shown && aheadwanted()) startahead(n + 1, n);
  }
  dg.blockframe = p ? n : -1;
  dg.handed = p;
  dg.handeddamaged = damaged;
  return p;
}

DGEXPORT const char* sourceFile(int i) {
  std::lock_guard<std::mutex> hold(dglock);
  if (!dg.open || i < 0 || i >= static_cast<int>(dg.reader.files.size())) return nullptr;
  return dg.reader.files[static_cast<size_t>(i)].c_str();
}

DGEXPORT int frameDamaged() {
  std::lock_guard<std::mutex> hold(dglock);
  return dg.open && dg.handed && dg.handeddamaged ? 1 : 0;
}

DGEXPORT void closeVideo() {
  std::lock_guard<std::mutex> hold(dglock);
  closeall();
}

// The programs never call closeVideo: they unload the library with its project still open.
// Unloading must not leave the decoder, the demuxer and the frame block behind. Defined after
// the decoder state, so it is destroyed first, while that state still stands.
namespace {
struct unloader {
  ~unloader() {
    closeall();
    // libavutil may stay loaded (the frame server's video source uses it): the log must not
    // lead into a library that is gone.
    av_log_set_callback(av_log_default_callback);
  }
} unloadvideo;
}  // namespace
