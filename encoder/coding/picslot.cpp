/*
 * Manages the growable bit buffers of picture slots and of row lanes. startlane (or
 * startslotpicture) resets a lane's cursors, kept error and recorded room, and clears the first
 * bytes. Before each macroblock, laneroom makes sure a worst-case macroblock still fits, growing
 * both buffers by doubling and copying what is already written. When growth fails, the no-memory
 * error is raised, or kept for a row lane. The cursors then return to byte 0, so further writes
 * land in the existing buffers.
 */
#include "encoder/coding/picslot.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "encoder/coding/codingerror.h"

picslot picslots[maxslots + 1];
int32_t streambitslimit = 16 * 1048576;
int32_t statbitslimit = 1048576;

namespace {

// Makes sure b has at least `need` usable bytes, keeping the first `keep` bytes.
bool growbuffer(bitbuffer& b, int64_t need, int32_t keep, int32_t limit) {
  if (b.capacity >= need) return true;
  if (need > limit) return false;
  // The max with 1 lets an empty buffer double from 1. For example, capacity 0 and need 2,097,152
  // go 1, 2, 4 and so on up to exactly 2,097,152. need is at most limit, so clamping never drops
  // cap below need.
  int64_t cap = std::max<int64_t>(b.capacity, 1);
  while (cap < need) cap *= 2;
  cap = std::min<int64_t>(cap, limit);
  uint8_t* p = new (std::nothrow) uint8_t[cap + bitspare];
  if (!p) return false;
  // Only the kept bytes plus the spare bytes are copied; the min stops a keep larger than the old
  // buffer.
  if (b.storage) std::memcpy(p, b.data(), size_t(std::min(keep, b.capacity)) + bitspare);
  b.storage.reset(p);
  b.capacity = int32_t(cap);
  return true;
}

// The no-memory coding error: raised, and the lane's bits thrown away.
void lanenomemory(bitlane& ln) {
  laneerror(ln, " *** ERROR, not enough memory for the bits of a picture, aborting...");
  ln.streamcursor = {};
  ln.statcursor = {};
}

}  // namespace

bool startlane(bitlane& ln, int32_t streambytes, int32_t statbytes) {
  ln.streamcursor = {};
  ln.statcursor = {};
  ln.error = nullptr;
  ln.roomstream = ln.roomstatbits = 0;
  bool ok = growbuffer(ln.streambits, streambytes, 0, streambitslimit) &&
            growbuffer(ln.statbits, statbytes, 0, statbitslimit);
  if (!ok) {
    lanenomemory(ln);
    return false;
  }
  // The writer keeps everything past the cursor zero; a reused lane starts clean at byte 0.
  std::memset(ln.streambits.data(), 0, bitspare + 1);
  std::memset(ln.statbits.data(), 0, bitspare + 1);
  return true;
}

bool reserveslots(int count) {
  for (int s = 1; s <= count && s <= maxslots; ++s) {
    bitlane& ln = picslots[s];
    if (!growbuffer(ln.streambits, streambitsbytes, 0, streambitslimit) ||
        !growbuffer(ln.statbits, statbitsbytes, 0, statbitslimit))
      return false;
  }
  return true;
}

bool startslotpicture(int s) { return startlane(picslots[s], streambitsbytes, statbitsbytes); }

bool laneroom(bitlane& ln) {
  // Stream room is kept as a byte count: a cursor at byte 100 asks for 100 + 1 + 1280 = 1381.
  ln.roomstream = std::max(ln.roomstream, int64_t(ln.streamcursor.bytepos) + 1 + mbstreamworst);
  ln.roomstatbits = std::max(ln.roomstatbits, bitposition(ln.statcursor));
  return laneextra(ln, mbstreamworst, mbstatworst);
}

bool laneextra(bitlane& ln, int64_t streambytes, int64_t statbytes) {
  return lanegrow(ln, int64_t(ln.streamcursor.bytepos) + 1 + streambytes,
                  int64_t(ln.statcursor.bytepos) + 1 + statbytes);
}

bool lanegrow(bitlane& ln, int64_t needstream, int64_t needstat) {
  if (ln.streambits.capacity >= needstream && ln.statbits.capacity >= needstat) return true;
  // keep is bytepos + 1 so the partly written byte survives the copy.
  bool ok = growbuffer(ln.streambits, needstream, ln.streamcursor.bytepos + 1, streambitslimit) &&
            growbuffer(ln.statbits, needstat, ln.statcursor.bytepos + 1, statbitslimit);
  if (!ok) {
    lanenomemory(ln);
    return false;
  }
  return true;
}

bool slotroom(int s) { return laneroom(picslots[s]); }

void laneerror(bitlane& ln, const char* text) {
  // A row lane keeps only its first error; later ones are dropped.
  if (!ln.deferserrors) codingerror(text);
  else if (!ln.error) ln.error = text;
}

void laneslicestart(bitlane& ln, int pictype) {
  std::fill(std::begin(ln.dcpred), std::end(ln.dcpred), 0);
  if (pictype == 2 || pictype == 3) {
    std::fill(std::begin(ln.pmv), std::end(ln.pmv), 0);
    std::fill(std::begin(ln.statpmv), std::end(ln.statpmv), 0);
  }
}

void slotslicestart(int s) { laneslicestart(picslots[s], picslots[s].pictype); }
