/*
 * Builds the help text, the release line and the one-line help for a single switch. One constant
 * table, one record per switch or pair of switches, feeds both texts. usagetext writes every
 * record as a padded usage line between a fixed header and worked examples. switchhelp finds one
 * record by its switch word for the messages about a bad switch value. withform joins a record's
 * switch words and value form the same way for both.
 */
#include "encoder/control/usage.h"

#include <cstring>

#include "common/fileversion.h"

namespace {

// Each switch of the encoder, as the usage text shows it and as an error about its value
// names what it takes: the words (two switches that share a line are "-a, -b"), the form of
// the value, what it is.
struct switchhelprec {
  const char* words;
  // Empty for switches that take no value; withform then adds no blank after the words.
  const char* form;
  const char* text;
};
// Table order is the order of the usage lines and of the search in switchhelp.
constexpr switchhelprec switchhelps[] = {
    {"-i", "FILE", "input: a script (.avs) for our frame server or a D2V project (.d2v)"},
    {"-o", "FILE", "output: the MPEG-2 video stream (.m2v)"},
    {"-log", "FILE", "log file, appended to when it exists"},
    {"-ini", "FILE", "settings file read before the switches (instead of KJ.ini)"},
    {"-b", "KBITS", "average bitrate of a two-pass run, kbit/s, 50 to 2147483"},
    {"-maxbitrate", "KBITS", "maximum bitrate, kbit/s, at most 15000 at Main Level (a DVD: 9800)"},
    {"-aspectratio", "RATIO", "display shape: 1:1, 4:3, 16:9 (the default) or 2.21:1"},
    {"-gop", "LENGTH BFRAMES", "fixed GOP of 1 to 36 pictures with 0 to 2 B pictures (default automatic)"},
    {"-profile", "NAME", "speed profile: fast, normal (the default) or best"},
    {"-scene, -noscene", "", "scene-change detection on (the default) or off"},
    {"-interlaced", "", "interlaced coding (fields, alternate scan)"},
    {"-nointerlaced", "", "progressive coding (the default)"},
    {"-tff, -bff", "", "top or bottom field first, for interlaced coding"},
    {"-pulldown", "", "3:2 pulldown flags: a 23.976 frames/s source shown at 29.97 (NTSC film)"},
    {"-matrix", "NAME",
     "quantiser matrices: mpeg (default), mpegstd, kj, kjlow, notch, tgn, mirdo1cd, tolv1, hvsgood, hvsbetter, "
     "hvsbest, zelmat6, zelmat7, kiv1, kiv2, kiv3"},
    {"-bias", "PERCENT", "two-pass bias of the peaks towards the average, 0 to 100 (default 0)"},
    {"-dc_prec", "BITS", "intra DC precision, 8 to 11 bits (default 9; a DVD takes 8 to 10)"},
    {"-frames", "FIRST LAST", "encode frames FIRST to LAST, both included"},
    {"-chapter", "FILE", "chapter file: frame numbers, each the first frame of a closed GOP"},
    {"-cq", "Q", "one pass at constant quantiser Q, 1 to 31 (no -b, no -maxbitrate)"},
    {"-cq_maxbitrate", "Q", "one pass at constant quantiser Q, held under -maxbitrate"},
    {"-cq_pfactor", "F", "P-picture quantiser factor of a constant-quantiser pass (default 1.0)"},
    {"-cq_bfactor", "F", "B-picture quantiser factor of a constant-quantiser pass (default 1.0)"},
    {"-h, --help", "", "this text"},
    {"--version", "", "the release"},
};

// "-b KBITS": the switch with the form of its value.
std::string withform(const switchhelprec& h) { return std::string(h.words) + (*h.form ? " " : "") + h.form; }

}  // namespace

std::string switchhelp(const std::string& word) {
  // A plain linear scan with an exact, case-sensitive comparison against the whole words text; the
  // first equal record wins.
  for (const switchhelprec& h : switchhelps)
    if (word == h.words) return withform(h) + ": " + h.text;
  // No record matched, so the caller gets an empty text to test against.
  return "";
}

std::string usagetext() {
  std::string text =
      "Ostrel 0.21, an MPEG-2 video encoder for DVD authoring\n"
      "\n"
      "usage: ostrel -i INPUT -o OUTPUT.m2v [switch ...]\n"
      "       ostrel -h | --help | --version\n"
      "\n"
      "KJ.ini in the program folder (or the file of -ini) is read first when it is there; the\n"
      "switches override it. Bitrates are kbit/s, frames count from 0, names keep their case.\n"
      "\n";
  // The switch and its form in 22 columns, then what it is.
  for (const switchhelprec& h : switchhelps) {
    std::string head = withform(h);
    // Pads the head to 22 columns so the descriptions line up: "-b KBITS" (8 characters) gets 14
    // blanks. A head of 22 characters or more is not cut and gets no blank before its text.
    if (head.size() < 22) head.resize(22, ' ');
    text += "  " + head + h.text + "\n";
  }
  return text +
         "\n"
         "A PAL DVD (720x576 at 25 frames/s, 16:9), two passes, chapters from a file:\n"
         "  ostrel -i film.avs -o film.m2v -b 5000 -maxbitrate 8000 -aspectratio 16:9 -chapter chapters.txt\n"
         "An NTSC DVD (720x480 at 29.97 frames/s, 4:3):\n"
         "  ostrel -i film.avs -o film.m2v -b 5000 -maxbitrate 8000 -aspectratio 4:3 -log film.log\n"
         "NTSC from film (a 23.976 frames/s script) with 3:2 pulldown:\n"
         "  ostrel -i film.avs -o film.m2v -b 5000 -maxbitrate 8000 -aspectratio 16:9 -pulldown\n"
         "README.md, \"Making a DVD\", goes from a video file to an authored DVD folder.\n";
}

// The release joins with OSTREL_FILE_VERSION at compile time, so that macro must expand to a
// string literal.
std::string versiontext() { return "Ostrel 0.21 (file version " OSTREL_FILE_VERSION ")\n"; }
