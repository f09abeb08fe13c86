// What a DVD takes of a video stream, held against the stream a run writes, and the source
// held against the switches that code it. The run codes what it was asked for either way; these
// texts are its warnings (the start-up shows them on stderr, in the status line and the log).
// Each names the rule and the switch or settings-file key that keeps it, or what the script's
// source function takes to give a DVD picture (common/dvdformat.h); common/warnings.h has the texts.
#pragma once

#include <string>
#include <vector>

// " WARNING, this stream is no DVD stream: " and each DVD rule the settings break, "; "
// between them: the picture size for the frame rate (PAL 720x576, 704x576, 352x576, 352x288
// at 25 frames a second; NTSC 720x480, 704x480, 352x480, 352x240 at 29.97, or 23.976 with
// pulldown), the frame rate, Main Level, a maximum bitrate above 9800 kbit/s, a GOP longer
// than 0.6 seconds shown (15 pictures at 25, 18 at 29.97, 14 at 23.976 with pulldown: 36
// fields), an aspect other than 4:3 and 16:9 (16:9 only 720 or 704 wide), an 11-bit DC
// precision. "" for a DVD stream. Reads the settings as the start-up left them (after the
// level and the headers).
std::string dvdproblems();

// The source's frame rate cannot take the pulldown asked for (only 23.976 can): the warning,
// before the start-up drops the flags. in is the source's name.
std::string pulldownunfit(const std::string& in);

// The shape the source says it is shown at (num:den) against the aspect flagged by a switch
// or the settings file: a 16:9 picture flagged 4:3, or a 4:3 picture flagged 16:9; "" when
// they agree, the shape is neither, or no aspect was given (the start-up says that case).
std::string shapemismatch(const std::string& in, int num, int den);

// The field order the source says (1 progressive, 2 top field first, 3 bottom field first)
// against the coding: an interlaced source coded progressive, or interlaced with the other
// field first; "" otherwise.
std::string fieldmismatch(const std::string& in, int order);

// The P and B quantisers of a constant-quantiser pass (and of the first pass of two) are the
// constant quantiser times "-cq_pfactor" and "-cq_bfactor", brought into 1..31 where the
// product lies outside: one warning for each factor that makes it so.
std::vector<std::string> factorsoutofrange();
