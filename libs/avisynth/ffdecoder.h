// The pictures of one video file through FFMS2, for FFVideoSource: decoded on every processor,
// scaled and converted to the clip's 8-bit 4:2:0 picture on several, read ahead while the
// caller goes through the frames in order, and the decoder's reports of damage tied to the
// frame that one decoding thread would tie them to.
//
// Decoding. The file opens on one decoding thread (the first frame). With more than one thread
// (OSTREL_THREADS, else the processors the process may run on; at most 16) a second FFMS2
// source, which the feeding thread makes when the frames are set up (a decoding thread that
// cannot be started is the open's error), decodes with that many threads, where FFMS2's frames
// stay the same at any count, in order and after seeks (threadsafe: H.264, HEVC, VP8, VP9,
// Theora and intra-only codecs; MPEG-1 and MPEG-2 read onwards, in program, transport and
// elementary streams); other codecs (AV1, MPEG-4 part 2, MPEG-2 elsewhere, ...) decode on one.
// A decoder on several threads reports damage from its own threads and ahead of the frame it
// belongs to, so its first report hands the decoding back to the source on one thread, placed
// at the frame fetched before: from there every frame is decoded and judged as one thread
// judges it, and after 250 frames without a report the threads take over again. Damage the
// threads heard that one thread does not find within the frames they can have decoded ahead of
// it is counted at the frame where that search ends, so that a damaged file never passes as
// whole. (A picture the decoder concealed depends on where its decoding started, as after a
// seek on one thread: such pictures, and those predicted from them, may differ with the count.)
// With one thread everything runs on the caller's thread, through one FFMS2 source, as
// FFVideoSource always did.
//
// Scaling. FFMS2 scales with libswscale (its output format): bicubic or the script's resizer,
// accurate rounding, the file's colour range kept. With more than one thread and a planar YUV
// source the same scaler with the same settings runs on threads of our own, one picture each,
// after a check at open that it gives FFMS2's own picture of the first frame byte for byte;
// any other source (RGB, ...), a failed check, and a frame whose size or format differs from
// the first are scaled by FFMS2 itself.
//
// Read-ahead. With more than one thread, a feeding thread asks FFMS2 for the frames in order
// and one to eight scaling threads (half the threads) scale them; while the caller asks for
// frame after frame, up to `depth` of them (the scaling threads and three more, at most 64 MB of
// source and delivered pictures) are in flight ahead of it. A frame asked for out of order is
// decoded alone first: nothing is read ahead of a preview that jumps about. These threads, and
// the decoding threads the feeding thread starts, run at the priority of the thread that asks
// for the frames.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "libs/avisynth/fflibrary.h"
#include "libs/avisynth/fsinternal.h"

// The file's first picture.
struct fffirst {
  int width = 0, height = 0;  // pixels, as coded
  bool interlaced = false, topfirst = false;
};

// How the frames are wanted (FFVideoSource's arguments).
struct ffwant {
  videoinfo vi;                    // size, frame count; pixel type YV12
  int resizer = FFMS_RESIZER_BICUBIC;
  long long fpsnum = 0, fpsden = 1;  // a constant rate of our own, or fpsnum 0
  double firsttime = 0.0;          // seconds: the file's first frame
};

class ffdecoder {
 public:
  // The index (kept until the decoder goes), the video track and FFMS2's seek mode; FFMS2's
  // decoding threads (1: one, for every frame) and the threads the machine gives us (1:
  // everything on the caller's thread, FFMS2 scaling).
  ffdecoder(fsenvcore* env, const std::string& path, FFMS_Index* index, int track, int seekmode,
            int decodethreads, int threads);
  ~ffdecoder();
  ffdecoder(const ffdecoder&) = delete;
  ffdecoder& operator=(const ffdecoder&) = delete;

  // Opens FFMS2's source on one decoding thread and decodes the first frame: its properties
  // (valid until the next call), or null with why. damaged: the decoder reported errors while
  // the source was made and the first frame delivered.
  const FFMS_VideoProperties* open(fffirst& first, bool& damaged, std::string& why);
  // Sets up the pictures to deliver and starts the threads: false with why when a scaler, a
  // thread or the decoding threads cannot be made.
  bool deliver(const ffwant& want, std::string& why);
  // Frame n (0..frames-1) with one reference for the caller, or null with why. reported: the
  // decoder reported errors while it made this frame.
  fsframe* frame(int n, bool& reported, std::string& why);

  // Threads for a new decoder: OSTREL_THREADS or the processors, at most 16.
  static int threadsfor();
  // Whether FFMS2 gives the same frames with more than one decoding thread for the codec (its
  // decoder's name) and seek mode: not for decoders that thread by slices or that hold frames
  // back themselves, whose frames after a seek (or even in order) shift with the count.
  static bool threadsafe(const std::string& codec, int seekmode);

 private:
  enum class route { ffms, copy, scaler };  // who makes the delivered picture
  enum slotstate : int { idle, feeding, queued, scaling, ready, failed };
  struct slot {
    int state = idle;
    int frame = -1;
    unsigned generation = 0;
    bool reported = false;
    bool nomemory = false;  // failed: memory ran out
    std::string why;
    fsframe* out = nullptr;        // the delivered picture, one reference of ours
    std::vector<uint8_t> source;   // the decoded picture's planes, for a scaling thread
    const uint8_t* planes[4] = {};
    int pitches[4] = {};
  };
  struct scaler {
    SwsContext* context = nullptr;
    std::vector<uint8_t> picture;  // what it scales into: rows of the padded pitches
    uint8_t* planes[4] = {};
    int pitches[4] = {};
  };

  FFMS_VideoSource* create(int threads, std::string& why);
  const FFMS_Frame* fetch(FFMS_VideoSource* source, int n, fferror& err);
  const FFMS_Frame* decode(int n, bool& reported, std::string& why);
  void placesingle(int n);
  bool makethreaded(std::string& why);
  void dropthreaded();
  bool sameinput(const FFMS_Frame* f) const;
  bool makescaler(scaler& s, std::string& why);
  void scaleinto(scaler& s, const uint8_t* const planes[4], const int pitches[4], fsframe* out);
  int produce(slot& s, std::string& why);
  bool selfcheck(std::string& why);
  void feedloop();
  void scaleloop(int k);
  void settle(slot& s, int state);
  void clear(slot& s);
  void restart(int n);
  void stopthreads();

  fsenvcore* env_;
  std::string path_;
  FFMS_Index* index_;
  int track_, seekmode_, decodethreads_, threads_;
  ffwant want_;
  route route_ = route::ffms;
  bool outputset_ = false;  // FFMS2's output format is the clip's (route ffms)

  // The decoding side: only one thread at a time (the feeding thread once it runs).
  FFMS_VideoSource* threaded_ = nullptr;  // decodethreads_ decoding threads, while trusted
  FFMS_VideoSource* single_ = nullptr;    // one decoding thread: the open, and after reports
  unsigned heard_ = 0;         // decoder messages counted when the threads were checked last
  int lastfetched_ = 0;        // the frame fetched last
  int singleat_ = -1;          // the frame the single source fetched last
  int cleanrun_ = 0;           // frames the single source made since a report
  bool unexplained_ = false;   // the threads reported what the single source has not found yet
  // The picture the scalers are made for (the first frame's).
  int inwidth_ = 0, inheight_ = 0, informat_ = -1, inrange_ = 0, inspace_ = 0;
  int inrows_[4] = {};           // rows of each of its planes (0: no such plane)
  std::size_t inbytes_ = 0;      // its planes' bytes
  std::vector<scaler> scalers_;  // one per scaling thread (the first also serves the check)

  // The read-ahead, under lock_.
  std::mutex lock_;
  std::condition_variable change_;
  std::vector<slot> slots_;  // frame f in slot f mod depth
  int depth_ = 0;
  bool stop_ = false;
  unsigned generation_ = 0;  // raised when the frames in flight are dropped
  int base_ = 0;             // the first frame still wanted
  int feednext_ = 0;         // the next frame the feeding thread takes
  int limit_ = 0;            // it takes frames below this one
  int lastasked_ = -2;       // the frame asked for last
  bool started_ = false;     // the feeding thread has made the threaded source, or failed to
  int startfailed_ = -1;     // why it failed (threadcauses), -1 it did not
  std::thread feeder_;
  std::vector<std::thread> scalethreads_;
  // The nice value of the thread that asks for the frames: the feeding and scaling threads (and
  // the decoding threads the feeding thread starts) take it on, so a reader at low priority gets
  // its frames at low priority (they start at their maker's, which may be higher).
  std::atomic<int> readernice_{0};
};
