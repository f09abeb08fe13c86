// Clips for the tests that run the encoder from outside, made with ffmpeg into name.y4m in a
// program folder, each with the script name.avs that reads it. All at 25 frames a second.
#pragma once

#include <string>

#include "tests/support/blackbox.h"

// A clip of ffmpeg's lavfi filter graph, `frames` long.
void makelavfi(const progfolder& pf, const std::string& name, const std::string& filter,
               int frames);

// A slow pan, 1.5 pixels a frame across and 0.5 down, at 720x576 over a detailed still of
// 1400x1060 (made once, panstill.png): a smooth sky gradient over fine texture (a tiled fractal
// under a cellular pattern with fixed grain), the kind of first picture a DVD multiplexer's
// start-up cannot carry whole at the quantisers of 3000 to 8000 kbit/s.
void makepan(const progfolder& pf, const std::string& name, int frames);

// That pan cut to heavy grain over colour bars, then a fractal with grain, then a cellular
// automaton, in four nearly equal parts.
void makecuts(const progfolder& pf, const std::string& name, int frames);
