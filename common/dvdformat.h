// What a DVD takes of a video's picture size and frame rate, and what gives it in the terms of
// the script's source function: the encoder names it in its warning that a stream is no DVD
// stream, the front end as a source opens and after "make DVD compliant" for what the pages
// cannot change. One text, so both programs say the same.
#pragma once

#include <string>

// The two television systems of a DVD, and neither.
enum dvdsystems : int {
  dvdeither = 0,  // a rate of neither system: both are named
  dvdpal = 1,     // 25 frames a second; 720x576, 704x576, 352x576, 352x288
  dvdntsc = 2,    // 29.97 (or 23.976 shown at 29.97 by pulldown); 720x480, 704x480, 352x480, 352x240
};

// The peak a DVD carries for the video and the audio together, kbit/s.
constexpr int dvdmaxkbits = 9800;

bool dvdpalsize(int width, int height);
bool dvdntscsize(int width, int height);
// The picture sizes of a system as a list: "720x576, 704x576, 352x576 or 352x288" (PAL),
// "720x480, 704x480, 352x480 or 352x240" (NTSC).
const char* dvdsizes(int system);

// The system a source's frame rate belongs to (within 0.01): 25 and 50
// frames a second PAL; 23.976, 24, 29.97, 30, 59.94 and 60 NTSC; any other rate either.
int dvdsystemfor(double framerate);
// The same, but a rate of neither system gets the one whose rate (25 or 29.97, or twice that)
// lies closest: the front end names one system where the encoder's line has room for both.
int dvdsystemnear(double framerate);


// The function a script takes its pictures from: its first call of a source function (what
// follows '#' on a line skipped, an Import read in its place), with the file it names. The
// advice on a DVD picture is given in its terms.
enum sourcefunctions : int {
  sourceother = 0,  // none found (or no script: a D2V project): the advice names FFVideoSource
  sourcey4m,        // Y4MSource("clip.y4m"): the ffmpeg line that makes the y4m again
  sourceffms,       // FFVideoSource("film.mkv", ...): its width, height, fpsnum and fpsden
  sourcemade,       // BlankClip, TestPattern: their width, height, fps and fps_denominator
};
struct scriptsource {
  int function = sourceother;
  std::string name;  // the function as the advice names it: "Y4MSource", "TestPattern"
  std::string file;  // the file it names as the script writes it ("" for none)
};
// Of a script's text (Imports named relative to folder, which ends in '/' or is empty), and of
// a script file (a file that is no regular file, or cannot be read, gives sourceother).
scriptsource scriptsourcein(const std::string& text, const std::string& folder = "");
scriptsource scriptsourceof(const std::string& path);

// The DVD pictures a source can be brought to.
enum dvdways : int {
  waypal,   // 720x576 at 25 frames a second
  wayntsc,  // 720x480 at 29.97
  wayfilm,  // 720x480 at 23.976, which pulldown shows at 29.97
};
// What of the picture a remedy changes.
enum dvdchanges : int { changewidth = 1, changeheight = 2, changesize = 3, changerate = 4, changeall = 7 };
// What gives a DVD picture in the terms of the script's source function, the changes asked for:
//   FFVideoSource (and sourceother): "FFVideoSource width=720, height=576, fpsnum=25, fpsden=1"
//   BlankClip, TestPattern: "TestPattern width=720, height=576, fps=25" (fps=30000,
//     fps_denominator=1001 for 29.97)
//   Y4MSource: the y4m made again at the way's size and rate whatever is asked, "the y4m again:
//     ffmpeg -i VIDEO -vf scale=720:576,fps=25 -pix_fmt yuv420p -an clip.y4m" (VIDEO the video
//     it was made from); brief (the front end's status line): "clip.y4m again with ffmpeg -vf
//     scale=720:576,fps=25"
// The film way is followed by " with " and pulldown, the caller's name for it ("-pulldown",
// "3:2 pulldown"), when pulldown is given. named false: without the function's name (or the
// y4m's words), for a text that names it already.
std::string dvdremedy(const scriptsource& s, int way, int changes, const std::string& pulldown = "",
                      bool named = true, bool brief = false);
// The two ways of a source whose rate belongs to neither system (or whose picture neither
// takes): the PAL remedy, " (PAL) or ", the NTSC one without what the two share (FFVideoSource
// "width=720, height=576 (PAL) or height=480 (NTSC)"), " (NTSC)"; for a y4m "... clip.y4m
// (PAL), or -vf scale=720:480,fps=30000/1001 (NTSC)". film24: a source at 24 frames a second,
// followed by ", or " and the film way with pulldown.
std::string dvdbothremedies(const scriptsource& s, int changes, bool film24, const std::string& pulldown,
                            bool named = true, bool brief = false);
