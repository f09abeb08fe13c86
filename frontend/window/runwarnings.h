// What the encoder said of a run, in the words of the front end's status line: each warning's
// point (what is wrong and what a DVD or the run takes instead, short), the points about the
// stream the run wrote first, and the encoder's line on the average it reached against the one
// asked. The whole lines stay in the run's log and on standard error.
#pragma once

#include <string>
#include <vector>

// The point of one warning of the encoder (its text after "WARNING, "): "no DVD stream: maximum
// 13000, a DVD takes 9800", "the source is 4:3, flagged 16:9", "GOP 3 over the VBV buffer"; a
// warning of no known form is cut to its head (without the files it names, what is in
// brackets, and what follows its first colon). stream: the point is about the stream the run
// wrote (no DVD stream, its VBV buffer, a GOP over a limit, frames the source gave damaged).
struct warningpoint {
  std::string text;
  bool stream = false;
};
warningpoint pointof(const std::string& warning);

// The points of a run's warnings (each warning once, in the order said): the stream's first,
// then the others; the GOPs over one limit as one point ("GOPs 3 and 7 over the VBV buffer",
// "12 GOPs over the maximum bitrate of 9800 kbit/s").
std::vector<std::string> runpoints(const std::vector<std::string>& warnings);

// The encoder's INFO on the average a run reached against the one asked ("average bitrate 9728
// kb/s, -25.17 % off the specified bitrate of 13000 kb/s; ..."): "25 % under the 13000 asked"
// (or "over"; whole percent); "" for any other text.
std::string averagepoint(const std::string& info);
