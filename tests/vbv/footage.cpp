/*
 * Makes test clips with ffmpeg as name.y4m in a program folder, each followed by a one-line
 * name.avs script that reads it. makepan and makecuts both draw on one still, panstill.png, which
 * makestill renders the first time a folder needs it. makecuts joins a pan segment with three
 * synthetic lavfi sources. Every maker asserts that ffmpeg exited with 0 before it writes the
 * script.
 */
#include "tests/vbv/footage.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The still under the pan, once per folder.
void makestill(const progfolder& pf) {
  // The still is shared by every pan and cut made in the same folder, so it is rendered only once.
  if (pf.exists("panstill.png")) return;
  // The fractal tiles 5x4 to 1400x660, which matches the cellular pattern so the two can blend.
  // Stacked under the 1400x400 gradient, they give the 1400x1060 still.
  const runresult r = runcommand(
      {"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
       "gradients=s=1400x400:c0=0x3a6fd0:c1=0xcfe3f5:x0=0:y0=0:x1=0:y1=400:nb_colors=2:seed=1,"
       "format=yuv420p",
       "-f", "lavfi", "-i",
       "mandelbrot=size=280x165:start_scale=0.006:start_x=-0.743643887037151:"
       "start_y=0.13182590420533:maxiter=800,tile=5x4,format=yuv420p",
       "-f", "lavfi", "-i",
       "cellauto=size=1400x660:rule=30:random_fill_ratio=0.5:seed=1:scroll=0,format=yuv420p",
       "-filter_complex",
       "[1][2]blend=all_mode=overlay:all_opacity=0.5,noise=alls=35:allf=u[g];[0][g]vstack,"
       "format=yuv420p",
       "-frames:v", "1", pf.path("panstill.png")});
  ASSERT_EQ(r.status, 0) << r.err;
}

// The pan as a filter over the still (input 0): cropped in RGB, so every step is a whole pixel
// of luma and chroma alike.
const char* const pangraph = "crop=720:576:x='40+1.5*n':y='180+0.5*n',format=yuv420p";

void writescript(const progfolder& pf, const std::string& name) {
  pf.write(name + ".avs", "Y4MSource(\"" + name + ".y4m\")\n");
}

}  // namespace

void makelavfi(const progfolder& pf, const std::string& name, const std::string& filter,
               int frames) {
  const runresult r = runcommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                  filter, "-frames:v", std::to_string(frames), "-pix_fmt",
                                  "yuv420p", "-f", "yuv4mpegpipe", pf.path(name + ".y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  writescript(pf, name);
}

void makepan(const progfolder& pf, const std::string& name, int frames) {
  makestill(pf);
  // The crop's x is 40+1.5n, so the 720-wide window stays inside the 1400 width up to frame 426;
  // at frame 100 it sits at (190, 230).
  const runresult r =
      runcommand({"ffmpeg", "-nostdin", "-v", "error", "-y", "-loop", "1", "-framerate", "25",
                  "-i", pf.path("panstill.png"), "-vf", pangraph, "-frames:v",
                  std::to_string(frames), "-f", "yuv4mpegpipe", pf.path(name + ".y4m")});
  ASSERT_EQ(r.status, 0) << r.err;
  writescript(pf, name);
}

void makecuts(const progfolder& pf, const std::string& name, int frames) {
  makestill(pf);
  // The pan takes the remainder: for 50 frames, part is 12, so the pan gets 14 frames and the
  // others 12 each.
  const int part = frames / 4;
  auto trimmed = [](const std::string& in, const std::string& graph, int length,
                    const std::string& out) {
    // Resetting timestamps after the trim lets concat place the segments back to back.
    return "[" + in + "]" + graph + ",format=yuv420p,trim=end_frame=" + std::to_string(length) +
           ",setpts=PTS-STARTPTS[" + out + "];";
  };
  const std::string graph =
      trimmed("0", pangraph, frames - 3 * part, "a") +
      trimmed("1", "noise=alls=40:allf=t+u", part, "b") +
      trimmed("2", "noise=alls=12:allf=t", part, "c") + trimmed("3", "null", part, "d") +
      "[a][b][c][d]concat=n=4:v=1";
  const std::vector<std::string> argv = {
      "ffmpeg", "-nostdin", "-v", "error", "-y", "-loop", "1", "-framerate", "25", "-i",
      pf.path("panstill.png"), "-f", "lavfi", "-i", "smptebars=s=720x576:r=25", "-f", "lavfi",
      "-i", "mandelbrot=size=720x576:rate=25", "-f", "lavfi", "-i",
      "cellauto=s=720x576:r=25:rule=110:seed=1", "-filter_complex", graph, "-frames:v",
      std::to_string(frames), "-f", "yuv4mpegpipe", pf.path(name + ".y4m")};
  const runresult r = runcommand(argv);
  ASSERT_EQ(r.status, 0) << r.err;
  writescript(pf, name);
}
