// Motion estimation of whole P and B pictures: a full-pel phase in the first pass (search of
// every macroblock, the forced-intra decision) and a half-pel phase with the f_codes in every
// pass. Macroblocks go in raster order: index 1..mbcount, x by 16 along a row.
//
// The rows of a picture run on the coding threads as a wavefront: the full-pel candidates of a
// macroblock are the vectors of its left, top-left, top and top-right neighbours, so a row
// searches macroblock c only once the row above has searched macroblock c + 1, and every
// macroblock then sees exactly the neighbours a search in raster order gives it. The
// refinement of a macroblock needs only its own full-pel vector and follows its search at
// once; the forced-intra decision and the f_codes are taken from the rows' sums and maxima
// when every row is done.
#include "encoder/motion/motionest.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>

#include "encoder/coding/picslot.h"
#include "encoder/control/settings.h"
#include "encoder/motion/kernels.h"
#include "encoder/motion/search.h"
#include "platform/pool.h"

namespace {

using searchfunc = int32_t (*)(const uint8_t*, int, const uint8_t*, int, const mvcands&, int&, int&,
                               int32_t, int32_t, int32_t);
inline searchfunc searchvariant() { return settings.profile == 1 ? mesearch1 : mesearch2; }

// The full-pel vector of a best position, kept within the search's reach.
inline void storefull(int16_t* v, int bx, int by, int x, int y) {
  v[0] = static_cast<int16_t>(std::clamp(bx - x, -searchreachx, searchreachx));
  v[1] = static_cast<int16_t>(std::clamp(by - y, -searchreachy, searchreachy));
}

// Forced intra when the mean best cost per luma sample, truncated, exceeds 35.
inline int32_t costflag(int64_t sum) { return sum / settings.lumasize > 35 ? -1 : 0; }

inline void raise(int& m, int v) { m = std::max(m, std::abs(v)); }

constexpr int maxrows = maxheight / 16;

// What each row hands to the picture: its summed best costs and the largest vector components
// (P: halfmv x, y, statmv x, y; B: halfmv then statmv, four components each).
struct alignas(64) rowresult {  // (rows side by side write their own)
  int64_t cost = 0;
  int most[8] = {};
};
rowresult rowresults[maxrows];
partprogress rowsearched[maxrows];  // macroblocks of each row with their full-pel vector

int searchrows() { return std::min(settings.mbrows, maxrows); }

void resetrows() {
  for (int k = 0; k < searchrows(); ++k) {
    rowresults[k] = rowresult{};
    progressreset(rowsearched[k]);
  }
}

// The rows' results combined: costs summed, maxima taken.
rowresult combinedrows() {
  rowresult all;
  for (int k = 0; k < searchrows(); ++k) {
    all.cost += rowresults[k].cost;
    for (int n = 0; n < 8; ++n) all.most[n] = std::max(all.most[n], rowresults[k].most[n]);
  }
  return all;
}

// Macroblocks between two publications of a row's progress. A row below waits for the row
// above to be two macroblocks ahead: publishing every 2 lets it start after 2 to 3 where every 4
// made it wait for 4 to 6, and the wavefront fills the threads that much sooner (two passes of
// 2,000 PAL frames on 8 threads took 5 % less time than with 4; publishing every macroblock was
// no better).
constexpr int publishevery = 2;

// Runs the macroblocks of row k (first index i0): search(c, x, i) for each, in order, when
// the pass searches, then refine(c, x, i) for each. The search of macroblock c waits until the
// row above has searched up to c + 1 (or to its end); while it waits, the row refines (and
// predicts) what it has searched so far, as that needs nothing from any other macroblock.
template <typename S, typename R>
void rowwave(int k, int i0, bool searching, S&& search, R&& refine) {
  const int cols = settings.mbcols;
  int refined = 0;
  auto refinenext = [&] {
    refine(refined, 16 * refined, i0 + refined);
    ++refined;
  };
  // What the row above was last seen to have searched: looked at again only when that is not
  // enough (each look at a count that the row above keeps writing costs both rows time).
  int above = k > 0 ? 0 : cols;
  if (searching)
    for (int c = 0; c < cols; ++c) {
      const int need = std::min(c + 2, cols);
      while (above < need) {
        if (progressreached(rowsearched[k - 1], need)) {
          above = progresscount(rowsearched[k - 1]);
        } else if (refined < c) {
          refinenext();
        } else {
          progresswait(rowsearched[k - 1], need);
          above = progresscount(rowsearched[k - 1]);
        }
      }
      search(c, 16 * c, i0 + c);
      // Published every few macroblocks (and at the row's end): each look of the row below at a
      // count this row has just written moves its cache line from one processor to the other.
      if ((c + 1) % publishevery == 0 || c + 1 == cols) progressset(rowsearched[k], c + 1);
    }
  while (refined < cols) refinenext();
}

alignas(16) thread_local uint8_t ownscratch[256 + 768];

}  // namespace

pictargs threadargs(const pictargs& args) {
  pictargs a = args;
  if (poolworker()) {
    a.mescratch = ownscratch;
    a.predscratch = ownscratch + 256;
  }
  return a;
}

namespace {

// Row k of P picture args (0-based): full-pel search in the first pass, then refinement, and with
// predict each macroblock's prediction once it is refined.
void prow(const pictargs& args, bool predict, int k) {
  picslot& slot = picslots[args.curslot];
  const bool first = settings.passno == 1;
  const searchfunc search = searchvariant();
  const pictargs a = threadargs(args);
  const int y = 16 * k, i0 = k * settings.mbcols + 1;
  rowresult& out = rowresults[k];
  searchpictype = 2;
  auto fullpel = [&](int, int x, int i) {
    copy16blk(a.cury, x, y, a.ypitch, a.mescratch);
    mepred1(a.curslot, a.fwdslot, i, x, y, pcands);
    int bx = x, by = y;
    out.cost +=
        search(a.fwdy, a.ypitch, a.mescratch, i, pcands, bx, by, pthresh0, pthresh1, pthresh7);
    storefull(slot.mbs[i].fullmv, bx, by, x, y);
  };
  auto halfpel = [&](int, int x, int i) {
    mbrecord& mb = slot.mbs[i];
    mehalfpel1(a, x, y, i);
    mb.mbdirflags[0] = (mb.halfmv[0] != 0 || mb.halfmv[1] != 0) ? -1 : 0;
    raise(out.most[0], mb.halfmv[0]);
    raise(out.most[1], mb.halfmv[1]);
    raise(out.most[2], mb.statmv[0]);
    raise(out.most[3], mb.statmv[1]);
    if (predict) predictpmb(a, i, x, y);
  };
  rowwave(k, i0, first, fullpel, halfpel);
  searchpictype = 0;
}

// The forced-intra flag (first pass) and the f_codes of P picture args from its rows.
void pend(const pictargs& args) {
  picslot& slot = picslots[args.curslot];
  const rowresult r = combinedrows();
  if (settings.passno == 1) slot.mecostflag = costflag(r.cost);
  slot.fcodes[0] = fcodeforrange(r.most[0]);
  slot.fcodes[1] = fcodeforrange(r.most[1]);
  slot.fcodes[2] = slot.fcodes[3] = 15;
  slot.fcodes[4] = fcodeforrange(r.most[2]);
  slot.fcodes[5] = fcodeforrange(r.most[3]);
  slot.fcodes[6] = slot.fcodes[7] = 15;
}

// Row k of B picture args, as prow.
void brow(const pictargs& args, bool predict, int k) {
  picslot& slot = picslots[args.curslot];
  const bool first = settings.passno == 1;
  const searchfunc search = searchvariant();
  const pictargs a = threadargs(args);
  const int y = 16 * k, i0 = k * settings.mbcols + 1;
  rowresult& out = rowresults[k];
  searchpictype = 3;
  if (first)  // the row's vectors and directions start from nothing
    for (int c = 0; c < settings.mbcols; ++c) {
      mbrecord& mb = slot.mbs[i0 + c];
      std::fill(mb.fullmv, mb.fullmv + 4, int16_t{0});
      std::fill(mb.mbdirflags, mb.mbdirflags + 3, int8_t{0});
    }
  auto fullpel = [&](int, int x, int i) {
    mbrecord& mb = slot.mbs[i];
    copy16blk(a.cury, x, y, a.ypitch, a.mescratch);
    mepred2(a.fwdslot, a.bwdslot, a.curslot, i, x, y, fcands, bcands);
    int fx = x, fy = y, bx = x, by = y;
    const int32_t sf =
        search(a.fwdy, a.ypitch, a.mescratch, i, fcands, fx, fy, bthresh0, bthresh1, bthresh7);
    storefull(mb.fullmv, fx, fy, x, y);
    const int32_t sb =
        search(a.bwdy, a.ypitch, a.mescratch, i, bcands, bx, by, bthresh0, bthresh1, bthresh7);
    storefull(mb.fullmv + 2, bx, by, x, y);
    out.cost += std::min(sf, sb);
  };
  auto halfpel = [&](int, int x, int i) {
    const mbrecord& mb = slot.mbs[i];
    mehalfpel2(a, x, y, i);
    for (int n = 0; n < 4; ++n) {
      raise(out.most[n], mb.halfmv[n]);
      raise(out.most[n + 4], mb.statmv[n]);
    }
    if (predict) predictbmb(a, i, x, y);
  };
  rowwave(k, i0, first, fullpel, halfpel);
  searchpictype = 0;
}

void bend(const pictargs& args) {
  picslot& slot = picslots[args.curslot];
  const rowresult r = combinedrows();
  if (settings.passno == 1) slot.mecostflag = costflag(r.cost);
  for (int n = 0; n < 8; ++n) slot.fcodes[n] = fcodeforrange(r.most[n]);
}

// picmotionest (type 2) or bmotionest (3), and with predict the prediction of every macroblock
// and row as well.
void motion(const pictargs& args, int type, bool predict) {
  assert((type == 2 || args.fwdslot != args.bwdslot) &&
         "a B picture needs two different references");
  if (picslots[args.curslot].mecostflag & 1) {
    if (predict) (type == 2 ? predictpic : predictbpic)(args);
    return;
  }
  resetrows();
  poolrun(searchrows(), [&](int k) { (type == 2 ? prow : brow)(args, predict, k); });
  (type == 2 ? pend : bend)(args);
}

// The search of the picture after a B picture, made beside the B picture's coding (aheadbegin,
// aheadrow, aheadend) and kept for that picture's coder (aheadtaken).
struct aheadrec {
  enum { none, searching, searched } state = none;
  pictargs args;
  int type = 0;
  int maker = 0;            // the slot of the B picture whose coding made it
  int32_t mecostflag = 0;   // the flag the search set (the picture's start clears it)
};
aheadrec ahead;

bool samejob(const pictargs& a, const pictargs& b) {
  return a.curframe == b.curframe && a.curslot == b.curslot && a.fwdslot == b.fwdslot &&
         a.bwdslot == b.bwdslot;
}

}  // namespace

void picmotionest(const pictargs& args) { motion(args, 2, false); }
void picmotionpredict(const pictargs& args) { motion(args, 2, true); }
void bmotionest(const pictargs& args) { motion(args, 3, false); }
void bmotionpredict(const pictargs& args) { motion(args, 3, true); }

void aheadsettle(const pictargs& args, int type) {
  if (ahead.state == aheadrec::none) return;
  const bool keep = (type == ahead.type && samejob(args, ahead.args)) ||
                    (type == 3 && args.curslot == ahead.maker);
  if (!keep) ahead.state = aheadrec::none;
}

int aheadbegin(const pictargs& args, int type, int maker) {
  if (type != 2 && type != 3) return 0;
  if (ahead.state != aheadrec::none) {
    // Made already by an earlier coding of the same B picture: searching again would see its own
    // vectors of the first search in the second pass, where one search comes before each coding.
    if (ahead.maker == maker && ahead.type == type && samejob(args, ahead.args)) return 0;
    ahead.state = aheadrec::none;
  }
  if (args.curslot == maker || args.fwdslot == maker || args.bwdslot == maker ||
      args.curslot == args.fwdslot || (type == 3 && args.fwdslot == args.bwdslot))
    return 0;
  picslots[args.curslot].mecostflag = 0;  // as the picture's start leaves it
  ahead = {aheadrec::searching, args, type, maker, 0};
  resetrows();
  return searchrows();
}

void aheadrow(int k) { (ahead.type == 2 ? prow : brow)(ahead.args, false, k); }

void aheadend() {
  if (ahead.state != aheadrec::searching) return;
  (ahead.type == 2 ? pend : bend)(ahead.args);
  ahead.mecostflag = picslots[ahead.args.curslot].mecostflag;
  ahead.state = aheadrec::searched;
}

void aheaddrop() { ahead.state = aheadrec::none; }

bool aheadtaken(const pictargs& args, int type) {
  if (ahead.state != aheadrec::searched || type != ahead.type || !samejob(args, ahead.args))
    return false;
  picslots[args.curslot].mecostflag = ahead.mecostflag;
  ahead.state = aheadrec::none;
  return true;
}

void predictrow(const pictargs& args, int type, int k) {
  const pictargs a = threadargs(args);
  const int y = 16 * k;
  int i = k * settings.mbcols + 1;
  for (int x = 0; x < settings.width; x += 16, ++i)
    (type == 2 ? predictpmb : predictbmb)(a, i, x, y);
}
