// Cycles per call of every path of the block kernels and the inverse transform, by the time
// stamp counter (reference cycles). Run by hand: bench_transform [calls]
#include <x86intrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "tests/transform/kernelpaths.h"

namespace {

// Runs call(i) for i = 0 to calls - 1 in five timed passes and keeps the lowest average per call,
// so a pass slowed by an interrupt or a cold cache does not set the figure.
template <class F>
double cyclespercall(F call, int calls) {
  double best = 1e30;
  for (int rep = 0; rep < 5; rep++) {
    uint64_t t0 = __rdtsc();
    for (int i = 0; i < calls; i++) call(i);
    uint64_t t1 = __rdtsc();
    best = std::min(best, double(t1 - t0) / calls);
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int calls = argc > 1 ? std::atoi(argv[1]) : 20000;
  constexpr int stride = 64, rows = 64;
  std::mt19937 rng(12345);
  std::vector<uint8_t> src(stride * rows), plane(stride * rows);
  // The residual plane starts 16-byte aligned, as the 16-byte forms need.
  alignas(16) static int16_t resid[stride * rows];
  for (auto& s : src) s = uint8_t(rng() % 256);
  for (auto& r : resid) r = int16_t(int(rng() % 61) - 30);
  alignas(16) int16_t weights[64], levels[64];
  alignas(16) uint16_t recip[64];
  alignas(16) uint8_t block[64];
  for (int i = 0; i < 64; i++) {
    // Weights run 16 to 47 and each reciprocal is floor(65536 / w), the start-up rule: w = 16
    // gives 4096, and w = 47 (i = 63) gives 1394.
    weights[i] = int16_t(16 + i / 2);
    recip[i] = uint16_t(65536 / weights[i]);
  }
  uint8_t pattern = 0;
  struct path {
    const char* name;
    int32_t level;
    intrakernel intra;
    interkernel inter;
  };
  // The C reference first, then only the forms with level 0, each path on its own, so the table
  // has one row per instruction set.
  std::vector<path> paths{{"c", 0, intrablock_c, interblock_c}};
  auto forms = hostforms();  // owns the names
  auto idcts = hostidcts();
  for (const auto& f : forms)
    if (f.level == 0) paths.push_back({f.name.c_str(), 0, f.intra, f.inter});

  std::printf("cycles per call (time stamp counter), %d calls, best of 5\n", calls);
  std::printf("%-8s %10s %10s %10s %10s %10s %10s\n", "path", "intra m0", "intra m1",
              "intra m2", "inter m0", "inter m1", "idct");
  for (const auto& p : paths) {
    // Block origins cycle over a 7 by 7 grid of 8-aligned positions, e.g. i = 8 gives (8, 8). The
    // largest is 48, so every 8x8 block stays inside the 64 by 64 plane.
    auto pos = [](int i) { return std::pair<int, int>(8 * (i % 7), 8 * ((i / 7) % 7)); };
    // Mode 0 leaves the destination untouched, mode 1 writes the separate 8x8 block and mode 2
    // writes into the plane at (x, y).
    double im0 = cyclespercall([&](int i) {
      auto [x, y] = pos(i);
      p.intra(src.data(), x, y, stride, levels, weights, recip, 8, 0, plane.data(), 0);
    }, calls);
    double im1 = cyclespercall([&](int i) {
      auto [x, y] = pos(i);
      p.intra(src.data(), x, y, stride, levels, weights, recip, 8, 0, block, 1);
    }, calls);
    double im2 = cyclespercall([&](int i) {
      auto [x, y] = pos(i);
      p.intra(src.data(), x, y, stride, levels, weights, recip, 8, 0, plane.data(), 2);
    }, calls);
    double nm0 = cyclespercall([&](int i) {
      auto [x, y] = pos(i);
      // i % 6 cycles the pattern bit through 0 to 5. One pattern byte is shared by every call.
      p.inter(resid, src.data(), x, y, stride, levels, weights, recip, 4, i % 6, &pattern,
              block, 0);
    }, calls);
    double nm1 = cyclespercall([&](int i) {
      auto [x, y] = pos(i);
      p.inter(resid, src.data(), x, y, stride, levels, weights, recip, 4, i % 6, &pattern,
              block, 1);
    }, calls);
    // The inverse transform of the path's instruction set (the SSSE3 path shares SSE2's).
    idctkernel idct = nullptr;
    for (const auto& d : idcts)
      if (d.name == p.name || (d.name == "sse2" && std::string(p.name) == "ssse3")) idct = d.idct;
    alignas(16) int16_t coef[64];
    // coef is refilled on each call because the transform works on it in place, so the refill is
    // part of the timed figure. A path with no matching inverse transform reports 0.
    double id = idct ? cyclespercall([&](int i) {
      for (int k = 0; k < 64; k++) coef[k] = int16_t((k * 37 + i) % 64 - 32);
      idct(coef);
    }, calls) : 0;
    std::printf("%-8s %10.0f %10.0f %10.0f %10.0f %10.0f %10.0f\n", p.name, im0, im1, im2, nm0,
                nm1, id);
  }
  return 0;
}
