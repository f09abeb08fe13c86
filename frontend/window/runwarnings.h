// What the encoder said of a run, in the words of the front end's status line: each warning's
// point (what is wrong and what a DVD or the run takes instead, short), the points about the
// stream the run wrote first, and the point on the average it reached against the one asked.
// The points come from the catalogue both programs share (common/warnings.h): the encoder,
// started by the front end, follows each warning with its kind line, the kind and its fields,
// and the point is made of those through the catalogue. The whole lines stay in the run's log
// and on standard error.
#pragma once

#include <string>
#include <vector>

#include "common/warnings.h"

// One warning as the encoder said it: its text (after "WARNING, ") and, when its kind line
// came, its kind and fields. (The front end keeps the encoder's other lines so too.)
struct runwarning {
  std::string text;
  warningrec rec;
  bool known = false;  // the kind line came
};

// The point of one warning: of its kind and fields through the catalogue ("no DVD stream:
// maximum 13000, a DVD takes 9800", "the source is 4:3, flagged 16:9"); a warning without a
// kind line is cut to its head (without the files it names, what is in brackets, and what
// follows its first colon or semicolon). stream: the point is about the stream the run wrote.
struct warningpointrec {
  std::string text;
  bool stream = false;
};
warningpointrec pointof(const runwarning& warning);

// The points of a run's warnings (each warning once, in the order said): the stream's first,
// then the others; the warnings of a grouped kind that differ only in their GOP as one point
// ("GOPs 3 and 7 over the VBV buffer", "12 GOPs over the maximum bitrate of 9800 Kb/s").
std::vector<std::string> runpoints(const std::vector<runwarning>& warnings);
