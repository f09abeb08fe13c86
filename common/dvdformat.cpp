/*
 * Decides which DVD television system a frame rate or picture size belongs to, finds the source
 * function a script takes its pictures from, and words the advice that brings that source to a DVD
 * picture in the function's own terms. scan walks a script's text once, skipping '#' comments and
 * quoted strings and following Import calls into other scripts up to a fixed depth. It returns the
 * first known source call together with the quoted file it names. dvdremedy and dvdbothremedies
 * take that scriptsource, look up the target size and rate through pictureof, and write either an
 * ffmpeg line that makes a y4m again or a comma-joined list of the function's arguments.
 */
#include "common/dvdformat.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <utility>
#include <vector>

#include "platform/system.h"

// A size passes only at exactly the listed width and height pairs: 704x576 is PAL, but 720x288 is
// neither system.
bool dvdpalsize(int w, int h) { return (h == 576 && (w == 720 || w == 704 || w == 352)) || (h == 288 && w == 352); }
bool dvdntscsize(int w, int h) { return (h == 480 && (w == 720 || w == 704 || w == 352)) || (h == 240 && w == 352); }

const char* dvdsizes(int system) {
  return system == dvdpal ? "720x576, 704x576, 352x576 or 352x288" : "720x480, 704x480, 352x480 or 352x240";
}

int dvdsystemfor(double r) {
  // Each rate is matched within 0.01, and PAL is tried first. For example, 29.97 lies 0.00003 from
  // 30000/1001 and is NTSC, 25.005 is PAL, and 27 matches nothing and gives dvdeither.
  auto near = [r](double rate) { return std::fabs(r - rate) < 0.01; };
  if (near(25.0) || near(50.0)) return dvdpal;
  for (double rate : {24000.0 / 1001.0, 24.0, 30000.0 / 1001.0, 30.0, 60000.0 / 1001.0, 60.0})
    if (near(rate)) return dvdntsc;
  return dvdeither;
}

int dvdsystemnear(double r) {
  if (const int system = dvdsystemfor(r); system != dvdeither) return system;
  int best = dvdpal;
  // A distance of -1 marks that nothing has been chosen yet, so the first entry is always taken. A
  // later entry replaces it only when strictly closer. For example, 27 is 2 from 25 and 2.97 from
  // 29.97, so it gives PAL. 40 is 10 from 50 but 10.03 from 29.97, so it also gives PAL.
  double distance = -1.0;
  for (const auto& [rate, system] : {std::pair{25.0, dvdpal}, std::pair{50.0, dvdpal},
                                     std::pair{30000.0 / 1001.0, dvdntsc}, std::pair{60000.0 / 1001.0, dvdntsc}})
    if (distance < 0.0 || std::fabs(r - rate) < distance) distance = std::fabs(r - rate), best = system;
  return best;
}

namespace {
// The source functions by the names a script may call them (in any case).
struct sourcename {
  const char* name;
  int function;
};
// Names are matched with strcasecmp. BlankClip and TestPattern share sourcemade, so the name
// returned in the scriptsource is what tells them apart.
constexpr sourcename sourcenames[] = {
    {"Y4MSource", sourcey4m}, {"FFVideoSource", sourceffms}, {"BlankClip", sourcemade}, {"TestPattern", sourcemade}};
// The depth bound stops a script that imports itself, directly or through others, from recursing
// without end.
constexpr int deepestimport = 16;                   // scripts importing scripts
constexpr std::streamsize longestscript = 1 << 20;  // bytes of a script read

bool identstart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool identchar(char c) { return identstart(c) || (c >= '0' && c <= '9'); }

// Gives "" for a path that is no regular file, and "" scans to sourceotherary. Only the first
// longestscript bytes are read, and the text is cut to what was actually read.
std::string readscript(const std::string& path) {
  if (!isregularfile(path)) return "";
  std::ifstream in(path, std::ios::binary);
  std::string text(static_cast<size_t>(longestscript), '\0');
  in.read(text.data(), longestscript);
  text.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return text;
}

// Returns at the first call of a source function, or at the first Import whose script yields one.
// Any other character is passed over one at a time.
scriptsource scan(const std::string& text, const std::string& folder, int depth) {
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r')) i++;
  };
  while (i < text.size()) {
    const char c = text[i];
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') i++;
    } else if (c == '"') {
      const size_t end = text.find('"', i + 1);
      i = end == std::string::npos ? text.size() : end + 1;
    } else if (identstart(c)) {
      const size_t from = i;
      while (i < text.size() && identchar(text[i])) i++;
      const std::string word = text.substr(from, i - from);
      blanks();
      // A word that is not followed (after blanks) by '(' is no call. The scan goes on from the
      // character after the blanks.
      if (i >= text.size() || text[i] != '(') continue;
      i++;
      blanks();
      std::string file;
      // A file is taken only when the first argument is a quoted string. An unclosed quote leaves
      // file empty. i is not moved past the string here; the next pass of the loop skips it as a
      // string.
      if (i < text.size() && text[i] == '"') {
        const size_t end = text.find('"', i + 1);
        if (end != std::string::npos) file = text.substr(i + 1, end - i - 1);
      }
      if (strcasecmp(word.c_str(), "Import") == 0 && !file.empty() && depth < deepestimport) {
        // A relative Import is resolved against the importing script's folder, and the imported
        // script's own folder passes on to its imports. For example, folder "/v/" and
        // Import("sub/a.avs") read "/v/sub/a.avs", whose imports are resolved against "/v/sub/".
        const std::string path = file[0] == '/' ? file : folder + file;
        const size_t slash = path.rfind('/');
        const scriptsource s =
            scan(readscript(path), slash == std::string::npos ? "" : path.substr(0, slash + 1), depth + 1);
        // An imported script without a source call lets the scan go on in the script that imported
        // it.
        if (s.function != sourceother) return s;
        continue;
      }
      for (const sourcename& n : sourcenames)
        if (strcasecmp(word.c_str(), n.name) == 0) return {n.function, n.name, n.function == sourcemade ? "" : file};
    } else {
      i++;
    }
  }
  return {};
}

// The DVD picture of each way, in each function's terms.
struct waypicture {
  const char* height;
  std::vector<const char*> ffmsrate, maderate;
  const char* ffmpegrate;
};
// The entries stand in the order waypal, wayntsc, wayfilm. A way outside that range gets PAL.
const waypicture& pictureof(int way) {
  static const waypicture pictures[3] = {
      {"576", {"fpsnum=25", "fpsden=1"}, {"fps=25"}, "25"},
      {"480", {"fpsnum=30000", "fpsden=1001"}, {"fps=30000", "fps_denominator=1001"}, "30000/1001"},
      {"480", {"fpsnum=24000", "fpsden=1001"}, {"fps=24000", "fps_denominator=1001"}, "24000/1001"},
  };
  return pictures[way < waypal || way > wayfilm ? waypal : way];
}

// changes is a bit mask: changesize (3) gives width and height, and changeall gives all four. For
// example, FFVideoSource with wayntsc and changeall gives width=720, height=480, fpsnum=30000,
// fpsden=1001. The width is 720 for every way.
std::vector<std::string> argumentsof(const scriptsource& s, int way, int changes) {
  const waypicture& p = pictureof(way);
  std::vector<std::string> a;
  if (changes & changewidth) a.push_back("width=720");
  if (changes & changeheight) a.push_back(std::string("height=") + p.height);
  if (changes & changerate)
    for (const char* r : s.function == sourcemade ? p.maderate : p.ffmsrate) a.push_back(r);
  return a;
}

std::string joined(const std::vector<std::string>& items) {
  std::string r;
  for (const std::string& i : items) r += (r.empty() ? "" : ", ") + i;
  return r;
}

std::string functionname(const scriptsource& s) {
  // sourceotherary and sourceffms are both advised as FFVideoSource, and so is a made clip with an
  // empty name.
  return s.function == sourcemade && !s.name.empty() ? s.name : "FFVideoSource";
}

// The y4m as the ffmpeg line names it: its name as the script writes it, quoted when it holds a
// blank.
std::string y4mname(const scriptsource& s) {
  // An empty file falls back to "clip.y4m". A single quote, like a blank or a tab, also causes the
  // name to be wrapped in double quotes.
  const std::string f = s.file.empty() ? "clip.y4m" : s.file;
  return f.find_first_of(" \t'") == std::string::npos ? f : "\"" + f + "\"";
}
}  // namespace

scriptsource scriptsourcein(const std::string& text, const std::string& folder) { return scan(text, folder, 0); }

scriptsource scriptsourceof(const std::string& path) {
  // The folder keeps the trailing slash, so the script's Imports resolve next to the script.
  const size_t slash = path.rfind('/');
  return scan(readscript(path), slash == std::string::npos ? "" : path.substr(0, slash + 1), 0);
}

std::string dvdremedy(const scriptsource& s, int way, int changes, const std::string& pulldown, bool named,
                      bool brief) {
  std::string r;
  // For a y4m, changes is ignored: the ffmpeg line always sets both the scale and the fps.
  if (s.function == sourcey4m) {
    const waypicture& p = pictureof(way);
    const std::string vf = std::string("-vf scale=720:") + p.height + ",fps=" + p.ffmpegrate;
    if (!named)
      r = vf;
    else if (brief)
      r = s.file.substr(s.file.find_last_of('/') + 1) + " again with ffmpeg " + vf;
    else
      r = "the y4m again: ffmpeg -i VIDEO " + vf + " -pix_fmt yuv420p -an " + y4mname(s);
  } else {
    r = joined(argumentsof(s, way, changes));
    if (named) r = functionname(s) + " " + r;
  }
  // The pulldown note is added only for the film way.
  if (way == wayfilm && !pulldown.empty()) r += " with " + pulldown;
  return r;
}

std::string dvdbothremedies(const scriptsource& s, int changes, bool film24, const std::string& pulldown, bool named,
                            bool brief) {
  std::string r;
  if (s.function == sourcey4m) {
    // The NTSC half is called with named false, so the y4m words appear once. It also keeps brief
    // at its default.
    r = dvdremedy(s, waypal, changes, "", named, brief) + " (PAL) or " + dvdremedy(s, wayntsc, changes, "", false) +
        " (NTSC)";
  } else {
    const std::vector<std::string> pal = argumentsof(s, waypal, changes);
    std::vector<std::string> ntsc;
    // NTSC arguments equal to a PAL one are dropped. With changeall, width=720 is dropped, but
    // fpsden=1001 stays because it differs from fpsden=1.
    for (const std::string& a : argumentsof(s, wayntsc, changes))
      if (std::find(pal.begin(), pal.end(), a) == pal.end()) ntsc.push_back(a);
    r = (named ? functionname(s) + " " : std::string()) + joined(pal) + " (PAL) or " + joined(ntsc) + " (NTSC)";
  }
  // Outside a y4m, the film way passes only changerate, because its 480 height is already named in
  // the NTSC part. This gives, for example, ", or fpsnum=24000, fpsden=1001 with 3:2 pulldown".
  if (film24) r += ", or " + dvdremedy(s, wayfilm, s.function == sourcey4m ? changes : changerate, pulldown, false);
  return r;
}
