// FFVideoSource("file"): any video file through the FFMS2 library, frame-accurate, as YV12 at
// the file's own size and frame rate, or with FFMS2's named arguments at another: width and
// height (pixels; 0 or less keeps the file's), resizer (FFMS2's scaler names), fpsnum and fpsden
// (a constant frame rate; fpsnum 0 or less keeps the file's frames). The picture is scaled and
// converted as FFMS2's output format does it; the constant rate follows FFMS2's own
// frame-server plug-in:
// the clip lasts as long as the file's frames (the span from the first frame's time to the
// last's, and one average frame duration more), output frame n is the file's frame that starts
// closest to the first frame's time plus n * fpsden / fpsnum seconds, so frames are repeated
// or dropped as the rates differ. The index FFMS2 needs is kept beside the file
// ("file.ffindex") or, when that folder cannot be written, in the user's cache folder
// ($XDG_CACHE_HOME/ostrel, else ~/.cache/ostrel), so a second open does not index again. An
// index is read only from a regular file that is no link, and written into a new file that is
// then renamed into place: a link planted under the index's name never leads the write
// elsewhere.
//
// The pictures come through ffdecoder (ffdecoder.h): decoded on every processor where the
// codec allows, scaled on several, read ahead. A message of error level from the decoder while a frame is made (a
// damaged picture that the decoder conceals) marks that frame damaged (fsframe::damaged), as
// one decoding thread would tie it: the decoder reports a picture while it decodes it, so where
// it holds pictures back to put them in display order (an I or P picture behind B pictures),
// while it delivers a frame a little before it; the first frame's report includes what the
// decoder said while FFMS2 made the source (it decodes the first frame then).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <numeric>
#include <set>
#include <strings.h>

#include "libs/avisynth/ffdecoder.h"
#include "libs/avisynth/fflibrary.h"
#include "libs/avisynth/fsinternal.h"

namespace {

constexpr long long maxindexbytes = 1LL << 30;  // far above the index of any real video

// The user's cache folder for indexes, made (private to the user) when missing; "" when there
// is none that is a real folder of this user.
std::string cachefolder() {
  std::string base;
  if (const char* x = std::getenv("XDG_CACHE_HOME"); x && x[0] == '/') {
    base = x;
  } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
    base = std::string(h) + "/.cache";
  } else {
    return "";
  }
  std::string dir = base + "/ostrel";
  ::mkdir(base.c_str(), 0700);
  ::mkdir(dir.c_str(), 0700);
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return "";
  return dir;
}

// The index file names to try, in order: beside the video, then in the cache folder.
std::vector<std::string> indexnames(const std::string& path) {
  std::vector<std::string> names{path + ".ffindex"};
  std::string cache = cachefolder();
  if (cache.empty()) return names;
  std::error_code ec;
  std::string abs = std::filesystem::absolute(path, ec).string();
  size_t h = std::hash<std::string>{}(abs);
  char b[32];
  std::snprintf(b, sizeof b, "%016zx", h);
  names.push_back(cache + "/" + b + ".ffindex");
  return names;
}

// An index from a regular file that is no link (null otherwise, or when it is no index).
FFMS_Index* readindexfile(const std::string& name) {
  int fd = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat st;
  std::vector<uint8_t> data;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            st.st_size <= maxindexbytes;
  if (ok) {
    data.resize((size_t)st.st_size);
    size_t got = 0;
    while (ok && got < data.size()) {
      ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) got += (size_t)n;
    }
  }
  ::close(fd);
  if (!ok) return nullptr;
  fferror err;
  return ff.FFMS_ReadIndexFromBuffer(data.data(), data.size(), &err.info);
}

// Writes the index into a new file beside name and renames it to name; whatever stood under
// name (a link included) is replaced, never written through. False when it cannot be kept
// there (nothing is left behind then).
bool writeindexfile(const std::string& name, FFMS_Index* index) {
  uint8_t* buffer = nullptr;
  size_t size = 0;
  fferror err;
  if (ff.FFMS_WriteIndexToBuffer(&buffer, &size, index, &err.info) != 0 || !buffer) return false;
  std::string temp = name + ".XXXXXX";
  int fd = ::mkstemp(temp.data());  // a new file: O_CREAT | O_EXCL, no link followed
  bool ok = fd >= 0;
  size_t put = 0;
  while (ok && put < size) {
    ssize_t n = ::write(fd, buffer + put, size - put);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) put += (size_t)n;
  }
  ff.FFMS_FreeIndexBuffer(&buffer);
  if (fd >= 0) {
    ::fchmod(fd, 0644);
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.c_str(), name.c_str()) == 0;
    if (!ok) ::unlink(temp.c_str());
  }
  return ok;
}

// FFMS2 asks this while it indexes; non-zero stops the indexing.
int FFMS_CC indexprogress(int64_t, int64_t, void* env) {
  return static_cast<fsenvcore*>(env)->stopasked() ? 1 : 0;
}

class ffclip : public fsclip {
 public:
  const videoinfo& getvideoinfo() override { return vi_; }

  fsframe* getframe(int n, fsenv*) override {
    n = n < 0 ? 0 : (n >= vi_.numframes ? vi_.numframes - 1 : n);
    std::lock_guard<std::mutex> g(lock_);
    bool reported = false;
    std::string why;
    fsframe* f = decoder_->frame(n, reported, why);
    if (!f) env_->fail("FFVideoSource: frame " + std::to_string(n) + " of \"" + name_ + "\": " + why);
    // At a rate of our own a file frame may come again, given without being decoded anew: as
    // damaged as the frame before, when it is that picture.
    const uint8_t* luma = f->buffer->data + f->offset;
    bool again = want_.fpsnum > 0 && !lastdamaged_.empty();
    for (int r = 0; again && r < vi_.height; ++r)
      again = std::memcmp(luma + (size_t)r * f->pitch, lastdamaged_.data() + (size_t)r * vi_.width, vi_.width) == 0;
    if (reported || again) damaged_.insert(n);
    f->damaged = damaged_.count(n) != 0;
    lastdamaged_.clear();
    if (f->damaged && want_.fpsnum > 0)
      for (int r = 0; r < vi_.height; ++r)
        lastdamaged_.insert(lastdamaged_.end(), luma + (size_t)r * f->pitch, luma + (size_t)r * f->pitch + vi_.width);
    return f;
  }

  // The output the script asks for: width and height 0 keep the file's size, fpsnum 0 its
  // frames; resizer is one of FFMS2's FFMS_RESIZER_ values.
  struct output {
    int width = 0, height = 0, resizer = FFMS_RESIZER_BICUBIC;
    long long fpsnum = 0, fpsden = 1;
  };

  void open(fsenvcore* env, const std::string& path, const fswhere& at, const output& want) {
    env_ = env;
    name_ = path;
    auto fail = [&](const std::string& what) { env->fail("FFVideoSource: \"" + path + "\" " + what + at.text()); };
    if (!loadffms()) fail("can't be read: the FFMS2 library can't be loaded (" + ff.error + ")");
    // A FIFO would block until something writes into it.
    const std::string kind = notregular(path);
    if (!kind.empty()) fail("is " + kind + ", not a video file");
    if (access(path.c_str(), R_OK) != 0) fail("can't be opened: " + std::string(std::strerror(errno)));
    env->noteread(path);

    // The container decides how frames are found: MPEG program and transport streams carry
    // time stamps that do not let FFMS2 seek to the exact frame, and an MPEG-1 or MPEG-2
    // elementary stream carries none (after a seek FFMS2 gives a neighbouring frame), so they
    // are decoded onwards from the last key frame reached in order (slower for random access,
    // always right).
    fferror perr;
    FFMS_Indexer* indexer = ff.FFMS_CreateIndexer(path.c_str(), &perr.info);
    if (!indexer) fail("can't be read: " + perr.message());
    std::string format = ff.FFMS_GetFormatNameI(indexer) ? ff.FFMS_GetFormatNameI(indexer) : "";
    int seekmode =
        (format == "mpeg" || format == "mpegts" || format == "mpegvideo") ? FFMS_SEEK_LINEAR : FFMS_SEEK_NORMAL;
    // The decoder of the first video track: whether it may decode on several threads.
    std::string codec;
    for (int t = 0, n = ff.FFMS_GetNumTracksI(indexer); t < n && codec.empty(); ++t)
      if (ff.FFMS_GetTrackTypeI(indexer, t) == FFMS_TYPE_VIDEO)
        codec = ff.FFMS_GetCodecNameI(indexer, t) ? ff.FFMS_GetCodecNameI(indexer, t) : "?";

    // An index from an earlier open, when it belongs to this file as it is now.
    FFMS_Index* index = nullptr;
    std::vector<std::string> names = indexnames(path);
    for (const auto& name : names) {
      FFMS_Index* i = readindexfile(name);
      if (!i) continue;
      fferror err;
      if (ff.FFMS_IndexBelongsToFile(i, path.c_str(), &err.info) == 0) {
        index = i;
        env->noteread(name);
        break;
      }
      ff.FFMS_DestroyIndex(i);
    }
    if (index) {
      ff.FFMS_CancelIndexing(indexer);
    } else {
      fferror err;
      ff.FFMS_SetProgressCallback(indexer, indexprogress, env);
      index = ff.FFMS_DoIndexing2(indexer, FFMS_IEH_ABORT, &err.info);  // frees the indexer
      if (!index && env->stopasked()) fail("not indexed: the run was stopped");
      if (!index) fail("can't be indexed: " + err.message());
      for (const auto& name : names)
        if (writeindexfile(name, index)) {
          env->noteread(name);
          break;
        }
    }

    fferror err;
    int track = ff.FFMS_GetFirstTrackOfType(index, FFMS_TYPE_VIDEO, &err.info);
    if (track < 0) {
      ff.FFMS_DestroyIndex(index);
      fail("has no video track");
    }
    const int threads = ffdecoder::threadsfor();
    decoder_ = std::make_unique<ffdecoder>(env, path, index, track, seekmode,
                                           ffdecoder::threadsafe(codec, seekmode) ? threads : 1, threads);
    fffirst first;
    bool damaged = false;
    std::string why;
    const FFMS_VideoProperties* props = decoder_->open(first, damaged, why);
    if (!props) fail(why);
    if (damaged) damaged_.insert(0);  // the first frame, at any rate
    if (props->NumFrames <= 0) fail("has no frame that decodes: unknown error");
    int w = first.width, h = first.height;
    if (w <= 0 || h <= 0) fail("has no picture size");
    // How the pictures were taken, as the first one says.
    vi_.fieldorder = first.interlaced ? (first.topfirst ? 2 : 3) : 1;
    const int fromw = w, fromh = h;
    if (want.width > 0) w = want.width;
    if (want.height > 0) h = want.height;
    if (w % 2 || h % 2) fail("has an odd picture size " + std::to_string(w) + "x" + std::to_string(h) +
                             "; 4:2:0 needs an even width and height");
    long long num = props->FPSNumerator, den = props->FPSDenominator;
    int frames = props->NumFrames;
    ffwant out;
    out.resizer = want.resizer;
    if (want.fpsnum > 0) {
      // The file's length at the new rate, at least one frame.
      num = want.fpsnum;
      den = want.fpsden;
      double seconds = 0.0;
      if (props->NumFrames > 1)
        seconds = (props->LastTime - props->FirstTime) * (1.0 + 1.0 / (props->NumFrames - 1));
      double n = seconds * (double)num / (double)den + 0.5;
      if (!(n < 1e9)) fail("is too long at " + std::to_string(num) + "/" + std::to_string(den) + " frames a second");
      frames = std::max(1, (int)n);
      out.fpsnum = num;
      out.fpsden = den;
      out.firsttime = props->FirstTime;
    }
    if (num <= 0 || den <= 0) fail("has no frame rate");
    long long g = std::gcd(num, den);
    vi_.width = w;
    vi_.height = h;
    vi_.fpsnum = (int)(num / g);
    vi_.fpsden = (int)(den / g);
    vi_.numframes = frames;
    vi_.pixeltype = pixyv12;
    // The picture's shape as the file shows it (its sample aspect over its own size); a new
    // size stretches the picture to that shape.
    if (props->SARNum > 0 && props->SARDen > 0) {
      long long an = (long long)fromw * props->SARNum, ad = (long long)fromh * props->SARDen;
      long long ag = std::gcd(an, ad);
      if (an / ag <= INT_MAX && ad / ag <= INT_MAX) {
        vi_.darnum = (int)(an / ag);
        vi_.darden = (int)(ad / ag);
      }
    }
    out.vi = vi_;
    want_ = out;
    if (!decoder_->deliver(out, why)) fail(why);
  }

 private:
  videoinfo vi_;
  ffwant want_;
  std::string name_;
  fsenvcore* env_ = nullptr;
  std::unique_ptr<ffdecoder> decoder_;
  std::set<int> damaged_;              // frames delivered while the decoder reported errors
  std::vector<uint8_t> lastdamaged_;   // at a rate of our own: the luma of the frame delivered
                                       // last when it was damaged (rows of width), else empty
  std::mutex lock_;
};

// FFMS2's scaler names (as its frame-server plug-in takes them, in any case).
int resizernamed(const std::string& name) {
  static const std::pair<const char*, int> names[] = {
      {"FAST_BILINEAR", FFMS_RESIZER_FAST_BILINEAR}, {"BILINEAR", FFMS_RESIZER_BILINEAR},
      {"BICUBIC", FFMS_RESIZER_BICUBIC}, {"X", FFMS_RESIZER_X}, {"POINT", FFMS_RESIZER_POINT},
      {"AREA", FFMS_RESIZER_AREA}, {"BICUBLIN", FFMS_RESIZER_BICUBLIN}, {"GAUSS", FFMS_RESIZER_GAUSS},
      {"SINC", FFMS_RESIZER_SINC}, {"LANCZOS", FFMS_RESIZER_LANCZOS}, {"SPLINE", FFMS_RESIZER_SPLINE}};
  for (const auto& [n, v] : names)
    if (strcasecmp(n, name.c_str()) == 0) return v;
  return -1;
}

}  // namespace

fsvalue ffvideosource(fsenvcore* env, const std::vector<fsarg>& a, const fswhere& at,
                      const std::string& scriptdir) {
  if (!a[0].given) env->fail("Script error: FFVideoSource needs the file name" + at.text());
  std::string path = a[0].value.asstring();
  if (!path.empty() && path[0] != '/') path = scriptdir + path;
  // The output asked for, in FFMS2's ranges: a size up to 8192 pixels (0 or less keeps the
  // file's), a rate of at most 1000 frames a second (fpsnum 0 or less keeps the file's frames).
  ffclip::output want;
  auto bad = [&](const std::string& what) {
    env->fail("Script error: FFVideoSource: " + what + at.text());
  };
  const char* const sizes[2] = {"width", "height"};
  for (int i = 0; i < 2; i++) {
    if (!a[1 + i].given) continue;
    int v = a[1 + i].value.asint();
    if (v > 8192 || (v > 0 && v % 2))
      bad(std::string("argument \"") + sizes[i] + "\" is " + std::to_string(v) +
          ": an even number of pixels up to 8192 (0 or less keeps the file's)");
    (i == 0 ? want.width : want.height) = std::max(v, 0);
  }
  if (a[3].given) {
    std::string name = a[3].value.asstring();
    want.resizer = resizernamed(name);
    if (want.resizer < 0)
      bad("argument \"resizer\" is \"" + name +
          "\": one of FAST_BILINEAR, BILINEAR, BICUBIC, X, POINT, AREA, BICUBLIN, GAUSS, SINC, "
          "LANCZOS, SPLINE");
  }
  if (a[4].given) want.fpsnum = std::max(a[4].value.asint(), 0);
  if (a[5].given) want.fpsden = a[5].value.asint();
  if (want.fpsnum > 0 && (want.fpsden < 1 || want.fpsnum > 1000LL * want.fpsden))
    bad("fpsnum=" + std::to_string(want.fpsnum) + ", fpsden=" + std::to_string(want.fpsden) +
        " is no frame rate: fpsden at least 1 and at most 1000 frames a second");
  if (a[5].given && !a[4].given) bad("argument \"fpsden\" needs \"fpsnum\" beside it");
  auto* c = new ffclip;
  fsvalue v(c);  // owns the clip: a failed open deletes it
  c->open(env, path, at, want);
  return v;
}
