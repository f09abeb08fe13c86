// The library's exports: openMPEG2Source, getFrame, closeVideo.
//
// One video is open at a time. Its frames are numbered as they are shown: the coded frames
// in display order, or, where soft pulldown is applied, pairs of fields. getFrame(n) hands
// back the library's own frame block (valid until the next getFrame, openMPEG2Source or
// closeVideo): width x height luma bytes, then (width/2) x (height/2) Cb bytes, then as many
// Cr bytes, rows tightly packed. Frame numbers below 0 give frame 0, numbers past the end the
// last frame. A frame that cannot be decoded is reported on stderr and getFrame gives null
// for it (the caller keeps what it had: the bridge reports the frame as not delivered); null
// also when no video is open. A frame (or an open) that fails because memory ran out, in
// libavcodec, libavformat or here, is no damage of the video: nothing is said of it, and
// getFrame (openMPEG2Source) throws std::bad_alloc to its caller, whose error says memory once.
// sourceFile(i) names the video files of the open project, and sourceAspect the shape its first
// sequence header gives the pictures.
// frameDamaged() tells whether the decoder reported errors in the frame getFrame gave last
// (damaged data it concealed): by the decoded picture's error flags, or by an error message
// of libavcodec while it decoded the picture. libavcodec's messages go to a handler of ours,
// never to the terminal.
//
// Each decoder of libavcodec decodes on one thread: its slice threads conceal a damaged slice by
// their timing (a slice whose damage runs into the rows of another thread's slices), so a
// damaged video would give other pictures on every run. Frames asked for in order are decoded
// segment by segment instead (a segment begins at an I picture, where the video alone says),
// each segment's run of its decoder starting afresh there: the caller's thread decodes the
// rest of the segment it started in, and, when the process may use more than one thread
// (OSTREL_THREADS, else the processors it may run on), threads of the library's own decode the
// segments after it side by side, each with a decoder of its own, ahead of the caller. The same
// decoding calls in the same order make each segment whichever thread makes it, so every
// frame, its damage flag and every message (said when its frame is handed out) are the same at
// any count of threads. A frame asked for out of order stops those threads and is decoded on
// the caller's.
#include "dgdecode.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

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

// Coded frames in a segment at least: a segment ends at the first I picture this many frames
// after its start (see "segments" below).
constexpr int segmentframes = 48;

// The video record: width, height, frame-rate numerator, denominator, frame count, unused.
int32_t videorecord[6];

// One decoding of the video: a reader of its files, a decoder, and where its run stands. The
// caller's thread has one; each thread that decodes ahead has its own.
struct decoding {
  esreader reader;
  AVCodecContext* dec = nullptr;
  AVPacket* pkt = nullptr;
  AVFrame* frame = nullptr;
  int runstart = -1;    // unit the current decoding run began at, -1 none
  int runsegment = -1;  // the segment of the frame that run was started for
  int nextunit = 0;     // next unit to hand to the decoder
  int64_t lastout = -1;  // frame number of the decoder's latest output in this run
  bool drained = false;  // the decoder was told the stream ended
  int lastfed = -1;      // coded frame of the unit handed to the decoder last, -1 none
  std::vector<char> damaged;  // by coded frame: this decoder reported errors in it
};

// Frame memory left as it comes: a decoding writes every byte of a frame before it is read, so
// a ring of frames costs nothing to set up, and its pages are first touched by the thread that
// fills them.
template <typename T>
struct leftalone : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = leftalone<U>;
  };
  leftalone() = default;
  template <typename U>
  leftalone(const leftalone<U>&) noexcept {}
  template <typename U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};
using frameblock = std::vector<uint8_t, leftalone<uint8_t>>;

// A coded frame as a decoding made it (4:2:0 block): whether it decoded and whether the decoder
// reported it damaged; a thread that decodes ahead keeps the library's messages of the while
// it was made, said when the frame is taken.
struct codedpicture {
  frameblock block;
  int frame = -1;
  bool ok = false;
  bool damaged = false;
  bool nomemory = false;  // it failed because memory ran out
  std::string said;
};

struct decoderstate {
  bool open = false;
  picindex idx;
  // Where segments begin: coded frame numbers, the first 0 (see "segments" below).
  std::vector<int32_t> segstart;
  decoding main;  // the caller's
  std::vector<uint8_t> block;  // the woven frame getFrame makes on the caller's thread
  int blockframe = -1;         // frame number getFrame handed out last, -1 none or a stand-in
  const uint8_t* handed = nullptr;  // where that frame's block is
  bool handeddamaged = false;       // and what frameDamaged answers of it
  int lastasked = -1;               // the frame asked for last
  bool streaming = false;           // frames have been asked for in order since the last jump
  int shown = 0;               // frames the video shows
  // The frames in order: the next coded frame the caller's decoding makes, the segment it
  // decodes itself (the segments after it come from the threads that decode ahead, while they
  // run), its last two coded frames.
  int nextcoded = 0;
  int callersegment = 0;
  codedpicture slot[2];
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

// Memory is short now: a frame's bytes cannot be had. libavcodec reports a picture it found no
// memory for as one that failed (-1), not always as ENOMEM: its failure is then memory's.
bool memoryshort() {
  void* room = std::malloc(std::max<size_t>(dg.block.size(), size_t(1) << 20));
  std::free(room);
  return !room;
}

// Errors reported since `before` belong to the picture handed to the decoder last.
void noteerrors(decoding& d, unsigned before) {
  if (decodererrors != before && d.lastfed >= 0 && d.lastfed < static_cast<int>(d.damaged.size()))
    d.damaged[static_cast<size_t>(d.lastfed)] = 1;
}

void freedecoder(decoding& d) {
  if (d.frame) av_frame_free(&d.frame);
  if (d.pkt) av_packet_free(&d.pkt);
  if (d.dec) avcodec_free_context(&d.dec);
  esclose(d.reader);
}

void stopahead();
void freeahead();

void closeall() {
  stopahead();
  freeahead();
  freedecoder(dg.main);
  dg = decoderstate{};
}

// A decoder for d; its reader is opened by the caller.
bool opendecoder(decoding& d) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MPEG2VIDEO);
  if (!codec) {
    dglog("libavcodec has no MPEG-2 video decoder");
    return false;
  }
  d.dec = avcodec_alloc_context3(codec);
  d.pkt = av_packet_alloc();
  d.frame = av_frame_alloc();
  if (!d.dec || !d.pkt || !d.frame) {
    dgnomemory = true;
    return false;
  }
  // One thread: the same pictures on every run, damaged ones too (see the head of the file).
  d.dec->thread_count = 1;
  if (const int err = avcodec_open2(d.dec, codec, nullptr); err < 0) {
    if (err == AVERROR(ENOMEM)) dgnomemory = true;
    else dglog("can't open the MPEG-2 video decoder");
    return false;
  }
  d.damaged.assign(dg.idx.frames.size(), 0);
  return true;
}

// ---- segments ----
//
// The coded frames are cut into segments, each beginning at an I picture (with a sequence
// header in force) at least segmentframes frames after the one before: where they begin
// depends on the video alone. Frames asked for in order are decoded segment by segment, each
// segment's run of the decoder starting afresh at its I picture (the pictures shown before it
// come from the segment before), so that a segment decodes alike on whichever thread, and
// several segments on as many threads, side by side. An undamaged video decodes to the same
// pictures either way; a damaged one is concealed from the same pictures on every run.
void buildsegments() {
  dg.segstart.assign(1, 0);
  const int frames = static_cast<int>(dg.idx.frames.size());
  for (int c = 1; c < frames; c++) {
    if (c - dg.segstart.back() < segmentframes) continue;
    const int u = dg.idx.frames[static_cast<size_t>(c)];
    if (dg.idx.units[static_cast<size_t>(u)].type == 1 && dg.idx.lastintra[static_cast<size_t>(u)] == u)
      dg.segstart.push_back(c);
  }
}

int segmentof(int c) {
  return static_cast<int>(std::upper_bound(dg.segstart.begin(), dg.segstart.end(), c) - dg.segstart.begin()) - 1;
}

// The first coded frame after segment j.
int segmentend(int j) {
  return j + 1 < static_cast<int>(dg.segstart.size()) ? dg.segstart[static_cast<size_t>(j) + 1]
                                                       : static_cast<int>(dg.idx.frames.size());
}

// ---- one decoding ----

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
    // (Of odd sizes, the bytes past the plane's rows: zero, as in every frame.)
    const size_t rows = static_cast<size_t>(cw) * ch;
    if (rows < chromasize) std::memset(dst + rows, 0, chromasize - rows);
  }
  return true;
}

// Starts a decoding run at unit s, for a frame of segment `segment`.
bool startrun(decoding& d, int s, int segment) {
  avcodec_flush_buffers(d.dec);
  d.runstart = -1;
  d.drained = false;
  d.lastout = -1;
  if (!esseek(d.reader, dg.idx.units[s].loc)) {
    if (!dgnomemory) dglog("can't seek to picture %d", s);
    return false;
  }
  d.runstart = s;
  d.runsegment = segment;
  d.nextunit = s;
  return true;
}

// Hands the next unit to the decoder; the first unit of a run without a sequence header of
// its own gets the one in force put in front.
bool feedunit(decoding& d) {
  const picunit& u = dg.idx.units[d.nextunit];
  if (u.length > maxunitbytes) {
    // No coded frame is this large: damaged data without start codes. Step over it.
    dglog("picture %d: %lld bytes without a start code, skipped", d.nextunit,
          static_cast<long long>(u.length));
    d.nextunit++;
    if (d.nextunit < static_cast<int>(dg.idx.units.size()) &&
        !esseek(d.reader, dg.idx.units[d.nextunit].loc)) {
      d.runstart = -1;
      return false;
    }
    return true;
  }
  size_t extra = 0;
  const std::vector<uint8_t>* seq = nullptr;
  if (d.nextunit == d.runstart && !u.ownseq && u.seqid >= 0) {
    seq = &dg.idx.seqheaders[u.seqid];
    extra = seq->size();
  }
  if (av_new_packet(d.pkt, static_cast<int>(extra + u.length)) < 0) {
    dgnomemory = true;  // (its only failure)
    return false;
  }
  if (seq) std::memcpy(d.pkt->data, seq->data(), extra);
  size_t got = esread(d.reader, d.pkt->data + extra, static_cast<size_t>(u.length));
  d.nextunit++;
  if (got != static_cast<size_t>(u.length)) {
    if (!dgnomemory)
      dglog("picture %d: read %zu of %lld bytes", d.nextunit - 1, got, static_cast<long long>(u.length));
    av_packet_unref(d.pkt);
    d.runstart = -1;  // the reader lost its place
    return false;
  }
  d.pkt->pts = u.display >= 0 ? u.display : AV_NOPTS_VALUE;
  d.lastfed = u.display;
  const unsigned errors = decodererrors;
  int err = avcodec_send_packet(d.dec, d.pkt);
  noteerrors(d, errors);
  av_packet_unref(d.pkt);
  if (err == AVERROR(ENOMEM) || (err < 0 && err != AVERROR(EAGAIN) && memoryshort())) {
    dgnomemory = true;
    return false;
  }
  if (err < 0 && err != AVERROR(EAGAIN)) dglog("picture %d does not decode", d.nextunit - 1);
  return true;
}

// Decodes until coded frame n is in out; false when it does not come out. The run goes on
// from where it stands when it can reach n within n's segment, else starts afresh.
bool decodeto(decoding& d, int n, uint8_t* out) {
  int s = seekunit(dg.idx, n);
  int u = dg.idx.frames[n];
  const int segment = segmentof(n);
  bool carryon = d.runstart >= 0 && d.runsegment == segment && d.runstart <= s && s <= d.nextunit &&
                 n > d.lastout && !d.drained;
  if (!carryon && !startrun(d, s, segment)) return false;
  for (;;) {
    for (;;) {
      const unsigned errors = decodererrors;
      int err = avcodec_receive_frame(d.dec, d.frame);
      noteerrors(d, errors);
      if (err == AVERROR(EAGAIN)) break;
      if (err == AVERROR_EOF) return false;
      if (err == AVERROR(ENOMEM) || (err < 0 && memoryshort())) {
        dgnomemory = true;
        return false;
      }
      if (err < 0) {
        dglog("decoder error %d before frame %d", err, n);
        break;
      }
      int64_t pts = d.frame->pts;
      if (pts == AV_NOPTS_VALUE) {
        av_frame_unref(d.frame);
        continue;
      }
      d.lastout = pts;
      if ((d.frame->decode_error_flags != 0 || (d.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) && pts >= 0 &&
          pts < static_cast<int64_t>(d.damaged.size()))
        d.damaged[static_cast<size_t>(pts)] = 1;
      if (pts == n) {
        bool ok = convert(d.frame, out);
        av_frame_unref(d.frame);
        return ok;
      }
      av_frame_unref(d.frame);
      if (pts > n) return false;  // it was dropped
    }
    if (d.nextunit >= static_cast<int>(dg.idx.units.size())) {
      if (d.drained) return false;
      avcodec_send_packet(d.dec, nullptr);
      d.drained = true;
      continue;
    }
    // A frame is out at the latest when the next I or P picture after it is in; far past
    // that it will not come.
    if (d.nextunit > u + 64) return false;
    if (!feedunit(d)) return false;
  }
}

// Coded frame c made by decoding d into p; a frame that does not come out makes the next one
// start a run afresh.
void makecoded(decoding& d, int c, codedpicture& p) {
  p.frame = c;
  p.ok = p.nomemory = false;
  dgnomemory = false;
  p.ok = decodeto(d, c, p.block.data());
  if (!p.ok) d.runstart = -1;
  p.nomemory = !p.ok && dgnomemory;
  p.damaged = p.ok && d.damaged[static_cast<size_t>(c)] != 0;
}

// ---- decoding ahead ----
//
// While frames are asked for in order, the segments after the caller's own are decoded ahead
// on threads of the library's own (one to three, by the threads the process may use: see
// aheadthreads), each with a decoding of its own: thread k takes every count-th segment from
// the k-th after the caller's on, and keeps the coded frames it made in a ring of its own until
// the caller has taken them. The caller decodes the rest of its own segment itself, then takes
// every frame from the threads.

struct aheadthread {
  std::thread thread;
  decoding dec;
  bool opened = false;   // dec was set up (kept from one run of threads to the next)
  bool usable = false;   // and its decoder opened
  bool nomemory = false;  // not, for want of memory
  std::vector<codedpicture> ring;
  long made = 0;   // coded frames made (ring[i % size] holds the i-th)
  long used = 0;   // of those, the caller has taken
  long freed = 0;  // and has given back
  int first = 0;   // the first segment it decodes; it takes every count-th
};

struct aheadrec {
  std::mutex lock;
  std::condition_variable change;
  bool running = false;
  bool stop = false;
  int count = 0;
  int firstsegment = 0;  // the segment thread 0 starts at
  aheadthread threads[3];
};

aheadrec ahead;

// Threads that decode ahead: none when the process may use one thread (OSTREL_THREADS, else
// the processors it may run on), one up to five, two up to eleven, three from there. Their
// count changes how fast the frames come, never what they are.
int aheadthreads() {
  const int e = threadsfromenvironment(64);
  const int t = e > 0 ? e : threadsofsystem(64);
  return t <= 1 ? 0 : t < 6 ? 1 : t < 12 ? 2 : 3;
}

// Frames a thread keeps made ahead: about 40 MB of them, 4 at least, at most a segment's worth
// and some.
int ringframes() {
  const size_t bytes = std::max<size_t>(dg.block.size(), 1);
  return static_cast<int>(std::clamp<size_t>((size_t(40) << 20) / bytes, 4, segmentframes + 16));
}

void aheadloop(int k) {
  aheadthread& t = ahead.threads[k];
  if (!t.opened) {
    t.opened = true;
    // A decoder that cannot be had makes every frame of its segments undecodable (said; for
    // want of memory as memory, also when memory runs out in our own code here).
    dgnomemory = false;
    try {
      t.dec = decoding{};
      t.dec.reader.files = dg.main.reader.files;
      t.dec.reader.starts = dg.main.reader.starts;
      t.dec.reader.program = dg.main.reader.program;
      t.usable = opendecoder(t.dec);
    } catch (...) {
      t.usable = false;
      dgnomemory = true;
    }
    t.nomemory = !t.usable && dgnomemory;
    if (!t.usable) {
      freedecoder(t.dec);
      if (!t.nomemory) dglog("no decoder for the frames decoded ahead");
    }
  }
  const int segments = static_cast<int>(dg.segstart.size());
  for (int j = t.first; j < segments; j += ahead.count) {
    t.dec.runstart = -1;  // each segment afresh
    for (int c = dg.segstart[static_cast<size_t>(j)]; c < segmentend(j); c++) {
      std::unique_lock<std::mutex> g(ahead.lock);
      ahead.change.wait(g, [&] { return ahead.stop || t.made - t.freed < static_cast<long>(t.ring.size()); });
      if (ahead.stop) return;
      codedpicture& p = t.ring[static_cast<size_t>(t.made % static_cast<long>(t.ring.size()))];
      g.unlock();
      p.said.clear();
      dgcapture = &p.said;
      // (Nothing may leave the thread: memory that runs out while the frame is made, its
      // lines kept included, makes the frame one that failed for want of memory.)
      try {
        if (t.usable) {
          makecoded(t.dec, c, p);
        } else {
          p.frame = c;
          p.ok = p.damaged = false;
          p.nomemory = t.nomemory;
        }
      } catch (...) {
        p.frame = c;
        p.ok = p.damaged = false;
        p.nomemory = true;
        t.dec.runstart = -1;
      }
      dgcapture = nullptr;
      g.lock();
      t.made += 1;
      ahead.change.notify_all();
    }
  }
}

// The threads stop; their decodings and rings stay for the next time.
void stopahead() {
  if (!ahead.running) return;
  {
    std::lock_guard<std::mutex> g(ahead.lock);
    ahead.stop = true;
  }
  ahead.change.notify_all();
  for (int k = 0; k < ahead.count; k++)
    if (ahead.threads[k].thread.joinable()) ahead.threads[k].thread.join();
  ahead.running = false;
}

void freeahead() {
  for (aheadthread& t : ahead.threads) {
    freedecoder(t.dec);
    t = aheadthread{};
  }
  ahead.count = 0;
}

// Threads for the segments after the caller's, when there are any and the process may have
// them; false when none start (the caller decodes every frame).
bool startahead() {
  const int want = aheadthreads();
  const int segments = static_cast<int>(dg.segstart.size());
  if (want == 0 || dg.callersegment + 1 >= segments) return false;
  if (ahead.count != want) freeahead();
  try {
    const size_t frames = static_cast<size_t>(ringframes());
    for (int k = 0; k < want; k++) {
      aheadthread& t = ahead.threads[k];
      if (t.ring.size() != frames) t.ring.assign(frames, codedpicture{});
      for (codedpicture& p : t.ring) {
        p.block.resize(dg.block.size());
        p.frame = -1;
      }
      t.made = t.used = t.freed = 0;
      t.first = dg.callersegment + 1 + k;
    }
  } catch (...) {  // no memory: the caller decodes
    freeahead();
    return false;
  }
  ahead.count = want;
  ahead.stop = false;
  ahead.firstsegment = dg.callersegment + 1;
  int started = 0;
  for (int k = 0; k < want; k++) {
    try {
      ahead.threads[k].thread = std::thread(aheadloop, k);
      started += 1;
    } catch (...) {  // no thread
      break;
    }
  }
  ahead.running = started > 0;
  if (started < want) {  // the segments are dealt out by the count: all threads or none
    stopahead();
    freeahead();
    return false;
  }
  return true;
}

// The thread that decodes segment j.
aheadthread& threadof(int j) {
  return ahead.threads[(j - ahead.firstsegment) % ahead.count];
}

// Coded frame c from the thread that decodes its segment (frames are taken in order, a frame
// again while it is held; a frame made before c and not taken is passed over, its messages
// said).
const codedpicture& takeahead(int c) {
  aheadthread& t = threadof(segmentof(c));
  std::unique_lock<std::mutex> g(ahead.lock);
  // Taken before and still held (a coded frame that gives fields to two shown frames).
  for (long i = t.freed; i < t.used; i++) {
    codedpicture& p = t.ring[static_cast<size_t>(i % static_cast<long>(t.ring.size()))];
    if (p.frame == c) return p;
  }
  for (;;) {
    ahead.change.wait(g, [&] { return t.made > t.used; });
    codedpicture& p = t.ring[static_cast<size_t>(t.used % static_cast<long>(t.ring.size()))];
    t.used += 1;
    if (!p.said.empty()) std::fputs(p.said.c_str(), stderr);
    p.said.clear();
    if (p.frame == c) return p;
    if (p.frame > c) {  // (never: frames are taken in order) not made for the caller: none
      t.used -= 1;
      static const codedpicture none;
      return none;
    }
    if (t.freed == t.used - 1) {  // passed over, and nothing before it is held: given back
      t.freed = t.used;
      ahead.change.notify_all();
    }
  }
}

// The caller is done with every coded frame before c.
void releaseahead(int c) {
  std::lock_guard<std::mutex> g(ahead.lock);
  for (int k = 0; k < ahead.count; k++) {
    aheadthread& t = ahead.threads[k];
    while (t.freed < t.used && t.ring[static_cast<size_t>(t.freed % static_cast<long>(t.ring.size()))].frame < c)
      t.freed += 1;
  }
  ahead.change.notify_all();
}

// ---- frames in order ----

// Coded frame c, in order: from a slot when it is there, from the thread that decodes its
// segment, or made by the caller's decoding (with every coded frame since the last one it
// made, in order) in the slot that does not hold `keep`.
const codedpicture& codedframe(int c, int keep) {
  for (codedpicture& p : dg.slot)
    if (p.frame == c) return p;
  if (ahead.running && segmentof(c) >= ahead.firstsegment) return takeahead(c);
  const int i = dg.slot[0].frame == keep ? 1 : 0;
  codedpicture& p = dg.slot[i];
  if (dg.nextcoded > c) dg.nextcoded = c;  // (not in order: only at a start of the frames in order)
  while (dg.nextcoded <= c) {
    makecoded(dg.main, dg.nextcoded, p);
    dg.callersegment = segmentof(dg.nextcoded);
    dg.nextcoded += 1;
  }
  return p;
}

// The frames in order start at shown frame k: the caller's decoding goes on from where it
// stands only after jumps (a preview stepping on), never after frames asked for in order, so
// that what the frames are does not hang on how far threads that decoded ahead got.
void startinorder(int k, bool afterorder) {
  stopahead();
  for (codedpicture& p : dg.slot) p.frame = -1;
  if (afterorder) dg.main.runstart = -1;
  const int c = dg.idx.showtop.empty() ? k : std::min(dg.idx.showtop[k], dg.idx.showbottom[k]);
  dg.nextcoded = c;
  dg.callersegment = segmentof(c);
}

// Shown frame k, the next in order: one coded frame, or the top field of one woven with the
// bottom field of its neighbour (luma and chroma rows alike: even rows top, odd rows bottom).
// Null (said) when it cannot be decoded.
const uint8_t* showframe(int k, bool& damaged) {
  int top = k, bottom = k;
  if (!dg.idx.showtop.empty()) {
    top = dg.idx.showtop[k];
    bottom = dg.idx.showbottom[k];
  }
  const int first = std::min(top, bottom), second = std::max(top, bottom);
  if (ahead.running) releaseahead(first);
  const codedpicture& a = codedframe(first, -1);
  const codedpicture& b = second == first ? a : codedframe(second, first);
  damaged = false;
  if (a.nomemory || b.nomemory) throw std::bad_alloc();
  if (!a.ok || !b.ok) {
    dglog("frame %d can't be decoded", k);
    return nullptr;
  }
  damaged = a.damaged || b.damaged;
  if (top == bottom) return a.block.data();
  const uint8_t* t = (top == first ? a : b).block.data();
  const uint8_t* m = (top == first ? b : a).block.data();
  int w = dg.idx.width, h = dg.idx.height;
  size_t lumasize = static_cast<size_t>(w) * h, chromasize = lumasize / 4;
  auto weave = [](uint8_t* dst, const uint8_t* ts, const uint8_t* bs, int width, int rows) {
    for (int r = 0; r < rows; r++) {
      size_t o = static_cast<size_t>(r) * width;
      std::memcpy(dst + o, (r & 1 ? bs : ts) + o, width);
    }
  };
  uint8_t* out = dg.block.data();
  weave(out, t, m, w, h);
  weave(out + lumasize, t + lumasize, m + lumasize, w / 2, h / 2);
  weave(out + lumasize + chromasize, t + lumasize + chromasize, m + lumasize + chromasize, w / 2, h / 2);
  return out;
}

}  // namespace

DGEXPORT const int32_t* openMPEG2Source(const char* project) {
  std::lock_guard<std::mutex> hold(dglock);
  closeall();
  if (!project) return nullptr;
  av_log_set_callback(routelog);
  dgnomemory = false;
  // An open that failed for want of memory says so as memory (see the head of the file).
  const auto failed = []() -> const int32_t* {
    closeall();
    if (dgnomemory) throw std::bad_alloc();
    return nullptr;
  };

  d2vproject proj;
  std::string why;
  if (!readproject(project, proj, why)) {
    dglog("%s: %s", project, why.c_str());
    return nullptr;
  }
  if (!esopen(dg.main.reader, proj.files, why) || !buildindex(dg.main.reader, dg.idx, why)) {
    if (!dgnomemory) dglog("%s: %s", project, why.c_str());
    return failed();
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
  if (!opendecoder(dg.main)) return failed();
  buildsegments();
  std::string fieldop = proj.fieldoperation;
  if (fieldop.empty() || fieldop == "0") buildfieldmap(dg.idx);
  dg.shown = dg.idx.showtop.empty() ? static_cast<int>(dg.idx.frames.size())
                                    : static_cast<int>(dg.idx.showtop.size());
  size_t lumasize = static_cast<size_t>(dg.idx.width) * dg.idx.height;
  dg.block.assign(lumasize + 2 * (lumasize / 4), 0);
  for (codedpicture& p : dg.slot) p.block.assign(dg.block.size(), 0);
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
  // Frames asked for in order are decoded ahead from the second on; nothing is decoded ahead of
  // a preview that jumps about.
  const bool inorder = dg.lastasked >= 0 && n == dg.lastasked + 1;
  if (!inorder) startinorder(n, dg.streaming);
  dg.streaming = inorder;
  dg.lastasked = n;
  bool damaged = false;
  const uint8_t* p = nullptr;
  try {
    p = showframe(n, damaged);
  } catch (...) {  // (memory: the caller says it)
    dg.blockframe = -1;
    dg.handed = nullptr;
    throw;
  }
  if (inorder && !ahead.running && n + 1 < dg.shown) startahead();
  dg.blockframe = p ? n : -1;
  dg.handed = p;
  dg.handeddamaged = damaged;
  return p;
}

DGEXPORT const char* sourceFile(int i) {
  std::lock_guard<std::mutex> hold(dglock);
  if (!dg.open || i < 0 || i >= static_cast<int>(dg.main.reader.files.size())) return nullptr;
  return dg.main.reader.files[static_cast<size_t>(i)].c_str();
}

DGEXPORT int sourceAspect(int* num, int* den) {
  std::lock_guard<std::mutex> hold(dglock);
  int n = 0, d = 0;
  if (!dg.open || !num || !den || !streamshape(dg.idx, n, d)) return 0;
  *num = n;
  *den = d;
  return 1;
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
