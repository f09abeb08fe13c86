// MPEG-2 levels of Main Profile and the bitrate each allows. The encoder declares the level in
// its headers and bounds the maximum bitrate by it; the front end brings a maximum typed into
// the same bound.
#pragma once

// MPEG-2 level for a coded picture size and frame rate: 1 Main Level, 2 High-1440, 3 High.
// The size rule (width above 1440: High; up to 720x576: Main; else High-1440) is raised when
// the luminance sample rate width x height x rate passes the level's bound (10,368,000 Main,
// 47,001,600 High-1440) or the rate passes 30 frames/s at Main Level. Called with the rate the
// stream declares (29.97 with pulldown).
int levelfor(int width, int height, double framerate);

// The largest bitrate a level allows, bit/s: 15, 60 and 80 Mbit/s.
int maxbitrateforlevel(int level);
