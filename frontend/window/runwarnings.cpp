#include "frontend/window/runwarnings.h"

#include <algorithm>

namespace {

// The place in a grouped kind's point where its GOP number goes (a byte no point holds).
const std::string gopmark = "\x01";

// A text without a kind line, cut to its head: the files it names as "...", without what is in
// brackets, up to its first colon or semicolon (when that leaves 10 characters or more).
std::string head(const std::string& text) {
  std::string t;
  // Quoted names become "...".
  for (size_t i = 0; i < text.size(); ++i) {
    const size_t end = text[i] == '"' ? text.find('"', i + 1) : std::string::npos;
    if (end == std::string::npos) {
      t += text[i];
      continue;
    }
    t += "\"...\"";
    i = end;
  }
  // " (...)" without brackets inside goes.
  for (size_t open; (open = t.find(" (")) != std::string::npos;) {
    const size_t close = t.find(')', open);
    const size_t inner = t.find('(', open + 2);
    if (close == std::string::npos || (inner != std::string::npos && inner < close)) break;
    t.erase(open, close - open + 1);
  }
  const size_t end = std::min(t.find(": "), t.find("; "));
  if (end != std::string::npos && end >= 10) t.resize(end);
  return t;
}

}  // namespace

warningpointrec pointof(const runwarning& w) {
  const warningform* form = w.known ? warningformof(w.rec.kind) : nullptr;
  if (!form) return {head(w.text), false};
  return {warningpoint(w.rec), form->stream};
}

std::vector<std::string> runpoints(const std::vector<runwarning>& warnings) {
  // Each point once; the warnings of a grouped kind whose points differ only in the GOP go to
  // the point where the first of them came.
  struct said {
    warningpointrec point;
    std::string before, after;         // a grouped point around its GOP number ("GOP ", " over ...")
    std::vector<std::string> numbers;  // the GOPs of a grouped point
  };
  std::vector<said> points;
  for (const runwarning& w : warnings) {
    const warningpointrec p = pointof(w);
    const warningform* form = w.known ? warningformof(w.rec.kind) : nullptr;
    std::string before, after;
    if (form && form->grouped) {
      warningrec marked = w.rec;
      for (warningfield& f : marked.fields)
        if (f.name == "gop") f.value = gopmark;
      const std::string m = warningpoint(marked);
      const size_t at = m.find(gopmark);
      if (at != std::string::npos) before = m.substr(0, at), after = m.substr(at + gopmark.size());
    }
    const bool grouped = !after.empty() || !before.empty();
    const auto same = std::find_if(points.begin(), points.end(), [&](const said& s) {
      return grouped ? s.before == before && s.after == after && !s.numbers.empty()
                     : s.numbers.empty() && s.point.text == p.text;
    });
    const size_t at = (size_t)(same - points.begin());
    if (at == points.size()) points.push_back({p, before, after, {}});
    if (grouped) points[at].numbers.push_back(w.rec.field("gop"));
  }
  std::stable_partition(points.begin(), points.end(), [](const said& s) { return s.point.stream; });
  std::vector<std::string> texts;
  for (const said& s : points) {
    const auto& n = s.numbers;
    if (n.size() <= 1) {
      texts.push_back(s.point.text);
      continue;
    }
    // "GOP " becomes "GOPs 3, 7 and 12", or "12 GOPs" for more than three.
    std::string which;
    if (n.size() > 3) {
      which = std::to_string(n.size()) + " GOPs";
    } else {
      which = "GOPs ";
      for (size_t i = 0; i < n.size(); ++i) which += (i == 0 ? "" : i + 1 == n.size() ? " and " : ", ") + n[i];
    }
    texts.push_back((s.before == "GOP " ? which : s.before + which) + s.after);
  }
  return texts;
}
