#include "frontend/window/runwarnings.h"

#include <algorithm>
#include <cmath>
#include <regex>

namespace {

// One form of the encoder's texts and its point ($1 ... the parts the pattern takes).
struct form {
  const char* pattern;
  const char* point;
};

// The rules a stream that is no DVD stream breaks (dvdrules of the encoder), each as its point.
const form dvdrules[] = {
    {"^frame rate 23\\.976 without pulldown", "23.976 without pulldown"},
    {"^frame rate ([0-9.]+) \\(", "rate $1, a DVD takes 25 or 29.97"},
    {"^-pulldown on a ([0-9]+x[0-9]+) picture", "pulldown on $1, NTSC takes 720x480"},
    {"^picture ([0-9]+x[0-9]+) \\(a DVD at [^)]* takes ([0-9]+x[0-9]+)", "picture $1, a DVD takes $2"},
    {"^picture ([0-9]+x[0-9]+) \\(a DVD takes ([0-9]+x[0-9]+)[^)]* frames a second, ([0-9]+x[0-9]+)",
     "picture $1, a DVD takes $2 or $3"},
    {"^level (\\S+) ", "level $1, a DVD is MP@ML"},
    {"^maximum bitrate ([0-9]+) kbit/s.*at most ([0-9]+) ", "maximum $1, a DVD takes $2"},
    {"^automatic GOPs of up to ([0-9]+) pictures.* takes at most ([0-9]+)\\)", "GOP $1, a DVD takes $2"},
    {"^GOP of ([0-9]+) pictures.* takes at most ([0-9]+)\\)", "GOP $1, a DVD takes $2"},
    {"^aspect 16:9 on a picture ([0-9]+) wide", "16:9 on $1 wide, a DVD takes 4:3"},
    {"^aspect (\\S+) \\(a DVD takes ([^)]*)\\)", "aspect $1, a DVD takes $2"},
    {"^DC precision ([0-9]+) bits \\(a DVD takes ([^)]*)\\)", "dc precision $1, a DVD takes $2"},
};

// The other warnings: about the stream first, then the source and the settings.
const form streamforms[] = {
    {"^the stream breaks the VBV buffer it declares: ([0-9]+ of [0-9]+) pictures",
     "the stream breaks its VBV buffer in $1 pictures"},
    {"^GOP ([0-9]+) \\(frames [^)]*\\) accepted at .* codings?, over (.*)$", "GOP $1 over $2"},
    {"^GOP ([0-9]+) \\(frames [^)]*\\) accepted after [0-9]+ codings, (.*)$", "GOP $1: $2"},
    {"^([0-9]+ frames?) of .* came from the source damaged", "$1 came from the source damaged"},
    {"^the clip has ([0-9]+) frames, frames from ([0-9]+) on are not encoded", "frames from $2 on left out"},
};
const form otherforms[] = {
    {"^the source \"[^\"]*\" is a (\\S+) picture(?: \\([^)]*\\))? but no aspect was given: flagged ([0-9.]+:[0-9]+)",
     "the source is $1, flagged $2"},
    {"^the source \"[^\"]*\" is a (\\S+) picture but .* flags it (\\S+) \\(", "the source is $1, flagged $2"},
    {"^the source \"[^\"]*\" is interlaced \\(([^)]*)\\) but is coded progressive",
     "the source is interlaced ($1), coded progressive"},
    {"^the source \"[^\"]*\" is interlaced (\\S+ field first) but is coded (\\S+ field first)",
     "the source is $1, coded $2"},
    {"^.*: the source \"[^\"]*\" runs at ([0-9.]+) frames a second, and 3:2 pulldown takes ([0-9.]+)",
     "no pulldown: the source runs at $1, pulldown takes $2"},
    {"^bitrate set to +([0-9]+), (different from specified bitrate.*)$", "bitrate set to $1, $2"},
    {"^(.+?) (?:in \"[^\"]*\"|on the command line) is out of range ([^,]+), (.+) used$", "$1 out of range $2, $3 used"},
    {"^(.+?) \"([^\"]*)\" (?:in \"[^\"]*\"|on the command line) is none of .*; (.+) used$", "$1 \"$2\" unknown, $3 used"},
    {"^chapter file \"[^\"]*\": ([^(]*[^ (])", "chapter file: $1"},
    {"^(\\S+ \\S+ \\S+) (?:in \"[^\"]*\"|on the command line): the first frame (.*)$", "$1: first frame $2"},
};

bool takes(const form* first, const form* last, const std::string& text, std::string& point) {
  for (const form* f = first; f != last; ++f) {
    std::smatch m;
    if (std::regex_search(text, m, std::regex(f->pattern))) {
      point = m.format(f->point);
      return true;
    }
  }
  return false;
}

// A text of no known form cut to its head: the files it names as "...", without what is in
// brackets, up to its first colon or semicolon.
std::string head(const std::string& text) {
  std::string t = std::regex_replace(text, std::regex("\"[^\"]*\""), "\"...\"");
  t = std::regex_replace(t, std::regex(" \\([^()]*\\)"), "");
  const size_t end = std::min(t.find(": "), t.find("; "));
  if (end != std::string::npos && end >= 10) t.resize(end);
  return t;
}

// The parts of a stream's list of broken rules: "; " between them, but not inside brackets.
std::vector<std::string> rules(const std::string& list) {
  std::vector<std::string> parts;
  int depth = 0;
  size_t from = 0;
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i] == '(') depth++;
    else if (list[i] == ')') depth = std::max(0, depth - 1);
    else if (depth == 0 && list.compare(i, 2, "; ") == 0) {
      parts.push_back(list.substr(from, i - from));
      from = i + 2;
    }
  }
  parts.push_back(list.substr(from));
  return parts;
}

}  // namespace

warningpoint pointof(const std::string& warning) {
  static const std::string nodvd = "this stream is no DVD stream: ";
  warningpoint p;
  if (warning.rfind(nodvd, 0) == 0) {
    p.stream = true;
    p.text = "no DVD stream: ";
    bool first = true;
    for (const std::string& rule : rules(warning.substr(nodvd.size()))) {
      std::string point;
      if (!takes(std::begin(dvdrules), std::end(dvdrules), rule, point)) point = head(rule);
      p.text += (first ? "" : "; ") + point;
      first = false;
    }
    return p;
  }
  if (takes(std::begin(streamforms), std::end(streamforms), warning, p.text)) {
    p.stream = true;
    return p;
  }
  if (!takes(std::begin(otherforms), std::end(otherforms), warning, p.text)) p.text = head(warning);
  return p;
}

std::vector<std::string> runpoints(const std::vector<std::string>& warnings) {
  // Each point once; a GOP over a limit goes to the point of that limit, where the first came.
  struct said {
    warningpoint point;
    std::string limit;                 // the GOPs' limit (" over the VBV buffer"), "" for others
    std::vector<std::string> numbers;  // their numbers
  };
  std::vector<said> points;
  static const std::regex gop("^GOP ([0-9]+)( over |: )(.*)$");
  for (const std::string& w : warnings) {
    const warningpoint p = pointof(w);
    std::smatch m;
    const bool over = p.stream && std::regex_match(p.text, m, gop);
    const std::string limit = over ? m[2].str() + m[3].str() : "";
    const auto same = std::find_if(points.begin(), points.end(), [&](const said& s) {
      return over ? s.limit == limit : s.limit.empty() && s.point.text == p.text;
    });
    const size_t at = (size_t)(same - points.begin());
    if (at == points.size()) points.push_back({p, limit, {}});
    if (over) points[at].numbers.push_back(m[1].str());
  }
  std::stable_partition(points.begin(), points.end(), [](const said& s) { return s.point.stream; });
  std::vector<std::string> texts;
  for (const said& s : points) {
    if (s.limit.empty()) {
      texts.push_back(s.point.text);
      continue;
    }
    const auto& n = s.numbers;
    std::string which = n.size() == 1 ? "GOP " + n[0] : n.size() > 3 ? std::to_string(n.size()) + " GOPs" : "GOPs ";
    if (n.size() > 1 && n.size() <= 3)
      for (size_t i = 0; i < n.size(); ++i) which += (i == 0 ? "" : i + 1 == n.size() ? " and " : ", ") + n[i];
    texts.push_back(which + s.limit);
  }
  return texts;
}

std::string averagepoint(const std::string& info) {
  static const std::regex form("^average bitrate [0-9]+ kb/s, (-?)([0-9.]+) % off the specified bitrate of ([0-9]+) kb/s");
  std::smatch m;
  if (!std::regex_search(info, m, form)) return "";
  // Whole percent: the log has the figures.
  return std::to_string(std::lround(std::stod(m[2].str()))) + " % " + (m[1].length() ? "under" : "over") + " the " +
         m[3].str() + " asked";
}
