// Cycles per block of the block counters and writers against the ones that went through every
// scan position (acreference.h), and of the magnitude kernel's paths, on sparse, middling and
// dense blocks. Run by hand: bench_vlc [blocks]
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "encoder/coding/picslot.h"
#include "encoder/coding/vlc.h"
#include "tests/coding/acreference.h"
#include "tests/motion/harness.h"

// Times each counter, writer and magnitude kernel on three block densities and prints one row of
// cycles per block for each; the block count comes from the first argument, 4096 by default.
int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 4096;
  constexpr int s = 1;
  // The slot's picture must be started before any of its counters or writers are timed; if it
  // cannot be, the bench stops with 1.
  if (!startslotpicture(s)) return 1;
  // Output of the reference writer, at 200 bytes per block plus 64; with 4096 blocks that is
  // 819264 bytes.
  std::vector<uint8_t> ref(size_t(blocks) * 200 + 64);
  std::printf("cycles per block (time stamp counter), %d blocks, median of 5\n", blocks);
  std::printf("%-10s %9s %9s %9s %9s %9s %9s %9s %9s\n", "levels", "inter old", "inter new",
              "intra old", "intra new", "write old", "write new", "mags c", "mags sse2");
  for (int nonzero : {3, 12, 48}) {
    // The seed depends on the density, so each row times the same blocks on every run.
    std::mt19937 rng(12345u + unsigned(nonzero));
    std::vector<int16_t> lv(size_t(blocks) * 64, 0);
    // Positions can repeat and a level can be 0, so a block may hold fewer nonzero levels than its
    // row says.
    for (int b = 0; b < blocks; ++b)
      for (int n = 0; n < nonzero; ++n)
        lv[size_t(b) * 64 + rng() % 64] = int16_t(int(rng() % 11) - 5);
    // Taking i modulo blocks maps any index the timer passes onto one of the blocks.
    auto block = [&](int i) { return lv.data() + size_t(i % blocks) * 64; };
    // Storing each result in a volatile keeps the timed calls from being optimised away.
    volatile int sink = 0;
    uint8_t mags[64];
    const double oldinter = cyclespercall(blocks, [&](int i) { sink = refinterblk(block(i), false, nullptr, nullptr); });
    const double newinter = cyclespercall(blocks, [&](int i) { sink = bitsinterblk(s, block(i)); });
    const double oldintra = cyclespercall(blocks, [&](int i) { sink = refintraac(block(i), 0, false); });
    const double newintra = cyclespercall(blocks, [&](int i) { sink = bitsintraac(s, block(i)); });
    bitcursor rc;
    const double oldwrite = cyclespercall(blocks, [&](int i) {
      // Resetting the cursor at the first block makes each pass write from the start of ref again.
      if (i == 0) rc = {};
      refinterblk(block(i), false, ref.data(), &rc);
    });
    picslot& sl = picslots[s];
    const double newwrite = cyclespercall(blocks, [&](int i) {
      // Each pass also restarts the slot's stream from its beginning.
      if (i == 0) sl.streamcursor = {};
      putinterblk(s, block(i));
    });
    const double magsc = cyclespercall(blocks, [&](int i) { sink = int(levelmags_c(block(i), mags)); });
    const double magssse2 = cyclespercall(blocks, [&](int i) { sink = int(levelmags_sse2(block(i), mags)); });
    std::printf("%2d of 64   %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f\n", nonzero, oldinter,
                newinter, oldintra, newintra, oldwrite, newwrite, magsc, magssse2);
  }
  return 0;
}
