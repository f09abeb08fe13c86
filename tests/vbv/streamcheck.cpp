/*
 * Reads a finished MPEG-2 video stream from outside and runs the outside tools the tests judge it
 * with. Each stream function takes the whole byte vector, walks the start codes that startcodes
 * finds and reads header fields with bitsat. buffermodel first collects the pictures (where each
 * picture's data begins, its type and its field flags) and the sequence figures, then replays the
 * decoder's buffer over them. framepsnr, makeaudio and dvdmux start ffmpeg or mplex through
 * runcommand and judge their exit status, files and messages.
 */
#include "tests/vbv/streamcheck.h"

#include <algorithm>
#include <cctype>
#include <regex>
#include <sstream>

#include "tests/icoder/fixture.h"
#include "tests/support/blackbox.h"

namespace {

// Bits most significant first from a byte offset of the stream.
class bitsat {
 public:
  // The position counts bits, not bytes, and the reader keeps a reference, so the vector must
  // outlive it.
  bitsat(const std::vector<uint8_t>& s, size_t offset) : s_(s), pos_(8 * offset) {}
  uint32_t get(int n) {
    uint32_t v = 0;
    for (int k = 0; k < n; ++k, ++pos_) {
      const size_t byte = pos_ / 8;
      // Bits past the end read as 0, so a header cut off by the stream's end yields zero fields
      // instead of a read out of range.
      const uint32_t bit = byte < s_.size() ? (s_[byte] >> (7 - pos_ % 8)) & 1 : 0;
      v = (v << 1) | bit;
    }
    return v;
  }

 private:
  const std::vector<uint8_t>& s_;
  size_t pos_;
};

struct picture {
  size_t start = 0;  // of its data: the headers in front of it, or its own start code
  int type = 0;
  bool rff = false, tff = false;
};

}  // namespace

buffercheck buffermodel(const std::vector<uint8_t>& s) {
  buffercheck r;
  std::vector<picture> pics;
  int frcode = 0;
  int64_t brvalue = -1, vbvvalue = -1;
  bool progressive = false;
  int seqextensions = 0;  // the first sequence header and extension give the figures
  bool headers = false;  // a sequence or GOP header since the last picture
  size_t headerstart = 0;
  // Only the first sequence header sets the figures (brvalue < 0); later sequence and GOP headers
  // only mark where the next picture's data begins.
  for (const streamitem& it : startcodes(s)) {
    const size_t body = it.offset + 4;
    if (it.code == 0xB3 || it.code == 0xB8) {
      // headerstart stays at the first of a run of headers, so a picture's data takes in the
      // sequence header, its extension and the GOP header together.
      if (!headers) headerstart = it.offset;
      headers = true;
      if (it.code == 0xB3 && brvalue < 0) {
        bitsat b(s, body);
        b.get(24);  // horizontal and vertical size
        b.get(4);   // aspect ratio
        frcode = int(b.get(4));
        // These are the low 18 bits of the bit rate and the low 10 bits of the buffer size; the
        // sequence extension adds the high bits.
        const int64_t br = b.get(18);
        b.get(1);
        const int64_t vbv = b.get(10);
        brvalue = br;
        vbvvalue = vbv;
      }
    } else if (it.code == 0x00) {
      picture p;
      p.start = headers ? headerstart : it.offset;
      headers = false;
      bitsat b(s, body);
      b.get(10);
      p.type = int(b.get(3));
      r.notffff += b.get(16) != 0xFFFF;
      pics.push_back(p);
    } else if (it.code == 0xB5) {
      bitsat b(s, body);
      const uint32_t id = b.get(4);
      // Only the first sequence extension counts, and only after a sequence header has been read.
      if (id == 1 && brvalue >= 0 && seqextensions++ == 0) {  // sequence extension
        b.get(8);
        progressive = b.get(1) != 0;
        b.get(2 + 2 + 2);
        // With bit_rate_value 20,000 and an extension of 0, the rate is 20,000 x 400 = 8,000,000
        // bit/s.
        brvalue += int64_t(b.get(12)) << 18;
        b.get(1);
        vbvvalue += int64_t(b.get(8)) << 10;
      } else if (id == 8 && !pics.empty()) {  // picture coding extension
        b.get(16 + 2 + 2);  // f_codes, intra_dc_precision, picture_structure
        pics.back().tff = b.get(1) != 0;
        b.get(5);  // frame_pred_frame_dct ... alternate_scan
        pics.back().rff = b.get(1) != 0;
      }
    }
  }
  // Frame rate by frame_rate_code as nums / dens: code 3 is 25, code 4 is 30000 / 1001.
  static const int64_t nums[9] = {0, 24000, 24, 25, 30000, 30, 50, 60000, 60};
  static const int64_t dens[9] = {1, 1001, 1, 1, 1001, 1, 1, 1001, 1};
  if (pics.empty() || frcode < 1 || frcode > 8 || brvalue <= 0 || vbvvalue <= 0) {
    r.fault = "no pictures, no sequence header or a frame rate, bit rate or buffer of 0";
    return r;
  }
  // The model starts full at byte 0, so bytes in front of the first headers would be charged to no
  // picture.
  if (pics.front().start != 0) {
    r.fault = "data in front of the first picture's headers";
    return r;
  }
  r.pictures = int(pics.size());
  // For example, 112 x 16,384 = 1,835,008 bits.
  r.buffer = vbvvalue * 16384;
  r.rate = brvalue * 400;
  // Displayed fields of a picture: a repeated first field adds one, or in a progressive
  // sequence two or four more fields (the frame shown twice or three times).
  auto fields = [progressive](const picture& p) {
    if (!p.rff) return int64_t(2);
    return progressive ? (p.tff ? int64_t(6) : int64_t(4)) : int64_t(3);
  };
  double level = double(r.buffer);
  r.lowest = level;
  const picture* anchor = nullptr;  // the newest I or P picture decoded
  for (size_t n = 0; n < pics.size(); ++n) {
    // A picture's bytes run up to the next picture's data, with that picture's headers excluded,
    // or to the stream's end, so the last picture carries the end code.
    const size_t end = n + 1 < pics.size() ? pics[n + 1].start : s.size();
    const double bits = 8.0 * double(end - pics[n].start);
    const double after = level - bits;
    r.lowest = std::min(r.lowest, after);
    if (after < 0.0) {
      if (r.underflows++ == 0) r.firstunderflow = int(n);
    }
    const picture* shown = &pics[n];
    if (pics[n].type != 3) {
      if (anchor) shown = anchor;
      anchor = &pics[n];
    }
    // At code 3, 8,000,000 x 2 x 1 / (2 x 25) = 320,000 bits arrive over an interval of two
    // fields.
    const double in = double(r.rate * fields(*shown) * dens[frcode]) / double(2 * nums[frcode]);
    // A negative level is raised to 0 before the fill is added, so one underflow does not carry
    // into the next picture; the level is capped at the buffer size because a full buffer takes no
    // more data.
    level = std::min(std::max(after, 0.0) + in, double(r.buffer));
  }
  return r;
}

std::vector<gopsize> gopsizes(const std::vector<uint8_t>& s) {
  std::vector<gopsize> gops;
  size_t picstart = 0;
  bool inpicture = false;
  for (const streamitem& it : startcodes(s)) {
    // Slices and extensions stay inside a picture's data; headers and the end code close it.
    const bool ends = it.code == 0x00 || it.code == 0xB3 || it.code == 0xB8 || it.code == 0xB7;
    if (inpicture && ends) {
      gops.back().picturebytes += int64_t(it.offset - picstart);
      inpicture = false;
    }
    // Pictures that come before the first GOP header belong to no GOP and are not counted.
    if (it.code == 0xB8) gops.push_back({});
    if (it.code == 0x00 && !gops.empty()) {
      gops.back().pictures += 1;
      picstart = it.offset;
      inpicture = true;
    }
  }
  if (inpicture) gops.back().picturebytes += int64_t(s.size() - picstart);
  return gops;
}

int64_t goprate(const gopsize& g, double framerate) {
  if (g.pictures <= 0) return 0;
  // 1,500 bytes over 2 pictures at 25 frames a second gives 8 x 1,500 x 25 / 2 = 150,000 bit/s.
  return int64_t(double(8 * g.picturebytes) * framerate / g.pictures);
}

int64_t firstpicturebytes(const std::vector<uint8_t>& s) {
  int pictures = 0;
  for (const streamitem& it : startcodes(s))
    if (it.code == 0x00 && ++pictures == 2) return int64_t(it.offset);
  return int64_t(s.size());
}

std::vector<picturequant> picturequants(const std::vector<uint8_t>& s) {
  // quantiser_scale by quantiser_scale_code with q_scale_type 1
  static const int nonlinear[32] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10, 12,
                                    14, 16, 18, 20, 22, 24, 28, 32, 36, 40, 44,
                                    48, 52, 56, 64, 72, 80, 88, 96, 104, 112};
  std::vector<picturequant> pics;
  std::vector<int> codes;
  bool nonlinearscale = false;
  int gop = -1;
  // A picture without slices keeps qscale 0; finish runs at each new picture and once after the
  // loop, so the last picture is averaged too.
  auto finish = [&] {
    if (pics.empty() || codes.empty()) return;
    double sum = 0.0;
    // The scale type used is that of the newest picture coding extension, which lies between a
    // picture's header and its slices.
    for (int c : codes) sum += nonlinearscale ? nonlinear[c] : 2 * c;
    pics.back().qscale = sum / double(codes.size());
    codes.clear();
  };
  for (const streamitem& it : startcodes(s)) {
    const size_t body = it.offset + 4;
    if (it.code == 0xB8) {
      gop += 1;
    } else if (it.code == 0x00) {
      finish();
      bitsat b(s, body);
      b.get(10);
      pics.push_back({int(b.get(3)), gop, 0.0});
    } else if (it.code == 0xB5 && !pics.empty()) {
      bitsat b(s, body);
      if (b.get(4) == 8) {  // picture coding extension
        b.get(16 + 2 + 2 + 3);  // f_codes ... concealment_motion_vectors
        nonlinearscale = b.get(1) != 0;
      }
    } else if (it.code >= 0x01 && it.code <= 0xAF && !pics.empty() && body < s.size()) {
      codes.push_back(s[body] >> 3);  // quantiser_scale_code
    }
  }
  finish();
  return pics;
}

std::vector<double> framepsnr(const std::string& m2v, const std::string& y4m,
                              const std::string& statsfile) {
  // setpts=N/TB renumbers the frames of both inputs, so the psnr filter pairs them by index rather
  // than by their timestamps.
  const runresult r = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-i", m2v, "-i", y4m,
                                  "-lavfi",
                                  "[0:v]setpts=N/TB[a];[1:v]setpts=N/TB[b];[a][b]psnr=stats_file=" +
                                      statsfile,
                                  "-f", "null", "-"});
  std::vector<double> v;
  if (r.status != 0) return v;
  std::istringstream in(readfile(statsfile));
  static const std::regex y(R"(psnr_y:([0-9.]+|inf))");
  std::smatch m;
  for (std::string line; std::getline(in, line);)
    if (std::regex_search(line, m, y)) v.push_back(m[1] == "inf" ? 99.0 : std::stod(m[1]));
  return v;
}

bool makeaudio(const std::string& path, double seconds) {
  runresult r = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=" +
                                std::to_string(seconds),
                            "-c:a", "mp2", "-b:a", "192k", "-f", "mp2", path});
  return r.status == 0;
}

bool dvdmux(const std::string& dir, const std::string& video, const std::string& audio,
            std::string* log) {
  runresult r = runcommand(
      {"mplex", "-f", "8", "-o", dir + "/dvd.mpg", video, audio}, dir);
  const std::string all = r.out + r.err;
  if (log) *log = all;
  std::string lower = all;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return char(std::tolower(c)); });
  // Any of these phrases fails the mux even if mplex exits 0. Success also requires the explicit
  // "no under-runs detected." line.
  for (const char* bad : {"under-runs detected!", "underflow", "too late", "frame drop"})
    if (lower.find(bad) != std::string::npos) return false;
  return r.status == 0 && lower.find("mux status: no under-runs detected.") != std::string::npos;
}
