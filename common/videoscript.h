// The script that takes a video file through our frame server: both programs offer it when the
// input given is a file that is neither a script (".avs") nor a D2V project (".d2v").
#pragma once

#include <string>

// The script's one line for the video at a PAL DVD's picture size and frame rate, the video
// named as a script beside it names it (its file name alone): "clips/film.mp4" gives
// FFVideoSource("film.mp4", width=720, height=576, fpsnum=25, fpsden=1).
std::string dvdsourceline(const std::string& video);
// The arguments that size it for an NTSC DVD instead.
constexpr const char* ntscsizing = "height=480, fpsnum=30000, fpsden=1001";
// The script beside the video: its path less the extension of its file name (all of it when the
// name has none), then ".avs": "clips/film.mp4" gives "clips/film.avs".
std::string scriptbeside(const std::string& video);
