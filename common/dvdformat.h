// What a DVD takes of a video's picture size and frame rate, and the FFVideoSource arguments
// that give it in a script: the encoder names them in its warning that a stream is no DVD
// stream, the front end after "make DVD compliant" for what the pages cannot change. One text,
// so both programs say the same.
#pragma once

#include <string>

// The two television systems of a DVD, and neither.
enum dvdsystems : int {
  dvdeither = 0,  // a rate of neither system: both are named
  dvdpal = 1,     // 25 frames a second; 720x576, 704x576, 352x576, 352x288
  dvdntsc = 2,    // 29.97 (or 23.976 shown at 29.97 by pulldown); 720x480, 704x480, 352x480, 352x240
};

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

// FFVideoSource's arguments for a DVD picture: "width=720, height=576" (PAL), "width=720,
// height=480" (NTSC), "width=720, height=576 (PAL) or height=480 (NTSC)" (either).
std::string dvdsizearguments(int system);
// FFVideoSource's arguments for a DVD frame rate: "fpsnum=25, fpsden=1" (PAL),
// "fpsnum=30000, fpsden=1001" (NTSC), "fpsnum=25, fpsden=1 (PAL) or fpsnum=30000,
// fpsden=1001 (NTSC)" (either); for a source at 24 frames a second followed by ", or " and the
// film rate with pulldown ("fpsnum=24000, fpsden=1001 with " and pulldown, the caller's name
// for it: "-pulldown", the front end's "3:2 pulldown").
std::string dvdratearguments(int system, bool film24 = false, const std::string& pulldown = "");
// FFVideoSource's arguments for a film's 23.976 frames a second, which pulldown shows at 29.97.
constexpr const char* filmratearguments = "fpsnum=24000, fpsden=1001";
