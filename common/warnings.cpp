/*
 * Holds the catalogue rows in a fixed array indexed by kind, and turns a warningrec into text in
 * three ways: its line and its front-end point, by expanding the row's templates over its fields,
 * and its kind line, by writing the kind name and fields tab-separated with a few bytes
 * percent-escaped. readkindline parses a kind line back, looking kinds up by the same row names,
 * so a row's name is what both directions agree on. cataloguedtext and kindlinefor share a
 * mutex-guarded map from a line's text to its latest kind line, so the kind line can be found
 * again when the text is written, from any thread.
 */
#include "common/warnings.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <mutex>

namespace {

// The rows, in the order of warningkinds.
warningform forms[warningkindcount] = {
    {"clamped", "{word} {value} {from} is out of range {lo}..{hi}{unit}, {used} used",
     "{word} {value} out of range {lo}..{hi}{unit}, {used} used", false, false},
    {"unknownword", "{word} \"{text}\" {from} is none of {known}; {used} used",
     "{word} \"{text}\" unknown, {used} used", false, false},
    {"clampedrest", "{key}: {count} more values {from} out of range, brought into it",
     "{key}: {count} more values out of range", false, false},
    {"maskvalue", "{word} {value} {from} is out of range -128..255, {used} (its low byte) used",
     "{word} {value} out of range -128..255, {used} used", false, false},
    {"cpuabove", "*CPU {asked} {from} is above what this processor has, {used} used",
     "*CPU {asked} above what this processor has, {used} used", false, false},
    {"noswitch", "\"{word}\" {from} is no switch{!dash: and no switch's value} (ostrel -h lists them), ignored",
     "\"{word}\" is no switch, ignored", false, false},
    {"nosetting",
     "settings file \"{file}\"{?given: (-ini)} holds no setting (no line is a key with its value, such as *BITRATE "
     "5000){?given:; -ini names a settings file, -i the input}; the presets and the switches make the run",
     "settings file \"{file/}\" holds no setting", false, false},
    {"inifileineffect",
     "settings file \"{file}\" (the program folder's; the front end writes it at every encode) was read with the "
     "switches; in effect from it: {keys}{?cq:; so this is one pass at a constant quantiser{?b:, not two passes to "
     "-b}} (-ini names another settings file)",
     "settings file \"{file/}\" read with the switches{?cq:, one pass at a constant quantiser}", false, false},
    {"otherinput",
     "settings file \"{file}\" (the program folder's; the front end writes it at every encode) names another input, "
     "\"{named}\", than -i \"{input}\": its lines for that input are left out: {lines} (-ini \"{file}\" takes them)",
     "settings file \"{file/}\" names another input: {lines} left out", false, false},
    {"bnoaverage",
     "-b {b} {from} sets no average beside {mode}{?modefrom: {modefrom}}: a run at a constant quantiser takes its size "
     "from the quantiser (the average only steers a few coding choices); two passes to an average are -b and "
     "-maxbitrate without -cq or -cq_maxbitrate",
     "-b sets no average beside {mode}", false, false},
    {"biasnoeffect",
     "-bias {bias} {from} has no effect beside {mode}{?modefrom: {modefrom}}: it shapes the bits of a two-pass run (-b "
     "and -maxbitrate without -cq or -cq_maxbitrate)",
     "-bias has no effect beside {mode}", false, false},
    {"vbvsizeclamped", "*VBVSIZE {given} out of range, {used} bits used", "*VBVSIZE {given} out of range, {used} used",
     false, false},
    {"matrixclamped", "custom matrix: {count} {#count:entry|entries} outside 1..255, clamped",
     "custom matrix: {count} {#count:entry|entries} outside 1..255, clamped", false, false},
    {"factorrange",
     "{from} makes the {pictures} pictures' quantiser {q} x {f} = {product}, out of range 1..31, {used} used",
     "{pictures} pictures' quantiser {q} x {f} out of range 1..31, {used} used", false, false},
    {"maxabovelevel", "{word} {asked} {from} is above the {used} kbit/s of {level}, {used} used",
     "maximum {asked} above the {used} of {level}, {used} used", false, false},
    {"vbvabovelevel",
     "*VBVSIZE {size} {from} is above the {limit}-bit VBV buffer of {level} that the stream declares: the VBV check "
     "holds {size} bits, more than a decoder of the stream is asked to hold",
     "*VBVSIZE {size} above the {limit} bits of {level}", false, false},

    {"shapenotgiven",
     "the source \"{in}\" is a 4:3 picture{?shown: (shown at {shown})} but no aspect was given: flagged 16:9, the "
     "default; -aspectratio 4:3 flags it 4:3",
     "the source is 4:3, flagged 16:9", false, false},
    {"shapemismatch",
     "the source \"{in}\" is a {is} picture but {from} flags it {flag} (players show it "
     "{?wide:squeezed}{!wide:stretched}); -aspectratio {is} flags it {is}",
     "the source is {is}, flagged {flag}", false, false},
    {"codedprogressive",
     "the source \"{in}\" is interlaced ({order} field first) but is coded progressive, its fields as one picture: "
     "-interlaced -{fix} codes its fields",
     "the source is interlaced ({order} field first), coded progressive", false, false},
    {"fieldorder",
     "the source \"{in}\" is interlaced {order} field first but is coded {coded} field first (its motion jerks back "
     "and "
     "forth): -interlaced -{fix} codes it in its own order",
     "the source is {order} field first, coded {coded} field first", false, false},
    {"pulldownunfit",
     "{from}: the source \"{in}\" runs at {rate} frames a second, and 3:2 pulldown takes 23.976 (film, shown at "
     "29.97); "
     "no pulldown flags are written{?advice: ({advice} gives 23.976)}",
     "no pulldown: the source runs at {rate}, pulldown takes 23.976", false, false},
    {"chapternegative",
     "chapter file \"{file}\": {count} negative frame {#count:number|numbers} skipped (the first on {first})",
     "chapter file: {count} negative frame {#count:number|numbers} skipped", false, false},
    {"chapterabove",
     "chapter file \"{file}\": {count} frame {#count:number|numbers} above {last} counted as {last} (the first on "
     "{first})",
     "chapter file: {count} frame {#count:number|numbers} above {last} counted as {last}", false, false},
    {"clipover", "the clip has {frames} frames, frames from {limit} on are not encoded",
     "frames from {limit} on left out", true, false},
    {"firstframe",
     "{range}: the first frame {first} {?below:is below 0}{!below:is past the clip's last frame {last}}, {used} used",
     "first frame {first} {?below:is below 0}{!below:is past the clip's last frame {last}}, {used} used", false, false},

    {"nodvd", "this stream is no DVD stream: {parts}", "no DVD stream: {parts}", true, false},
    {"vbvbroken",
     "the stream breaks the VBV buffer it declares: {broken} of {pictures} pictures not wholly in it at their decoding "
     "time (the first at frame {first}){?above:; {above} of {gops} GOPs above the maximum bitrate the stream declares "
     "({declared} Kb/s), the highest at {highest} Kb/s}; -cq_maxbitrate holds the maximum and the buffer",
     "the stream breaks its VBV buffer in {broken} of {pictures} pictures", true, false},
    {"gopover",
     "GOP {gop} (frames {first} - {last}) accepted at {rate} after {codings} {#codings:coding|codings}, over "
     "{?maximum:the maximum bitrate of {maximum}}{?maximum:{?vbv: and }}{?vbv:the VBV buffer}",
     "GOP {gop} over {?maximum:the maximum bitrate of {maximum}}{?maximum:{?vbv: and }}{?vbv:the VBV buffer}", true,
     true},
    {"goptries",
     "GOP {gop} (frames {first} - {last}) accepted after {codings} codings, the VBV buffer or the maximum bitrate may "
     "be exceeded",
     "GOP {gop}: the VBV buffer or the maximum bitrate may be exceeded", true, true},
    {"damaged",
     "{count} {#count:frame|frames} of {in} came from the source damaged (its decoder reported errors and concealed "
     "them): {#count:frame|frames} {frames}",
     "{count} {#count:frame|frames} came from the source damaged", true, false},
    {"sourcechanged",
     "\"{file}\" was changed after the run opened it (its inode, size or times are not those of then)"
     "{?reader:, while {reader} read it: the stream may hold pictures of the file as it was, as it is now, or garbled "
     "by the change (a count of damaged frames does not cover those)}{!reader:: pass 2 reads it as it is now, so the "
     "stream may hold other pictures than pass 1 measured}",
     "\"{file/}\" changed after the run opened it", true, false},
    {"planmissed",
     "bitrate set to  {padded}, different from specified bitrate{?bias:, maybe caused by high bias setting}",
     "bitrate set to {kbits}, different from specified bitrate{?bias:, maybe caused by high bias setting}", false,
     false},
    {"pass2stopped", "pass 2 stopped: the stream holds the first {coded} of {frames} frames, in whole GOPs",
     "pass 2 stopped after {coded} of {frames} frames", true, false},
    {"pass2empty", "pass 2 stopped before its first GOP: the stream is empty", "pass 2 stopped before its first GOP",
     true, false},
    {"scdcut", "can't cut the scene-change list \"{file}\" back to the stream's frames ({why})",
     "can't cut the scene-change list \"{file/}\"", false, false},
    {"countdown", "can't start the thread of the end countdown ({why}), the run ends at once",
     "no end countdown, the run ended at once", false, false},

    {"rfilm", "frame rate 23.976 without pulldown (a DVD shows 25 or 29.97 frames a second): {advice}",
     "23.976 without pulldown", false, false},
    {"rrate", "frame rate {rate} (a DVD takes 25 or 29.97 frames a second): {advice}",
     "rate {rate}, a DVD takes 25 or 29.97", false, false},
    {"rpulldownpal", "-pulldown on a {size} picture (pulldown shows it at 29.97, NTSC, which takes {sizes}): {advice}",
     "pulldown on {size}, NTSC takes 720x480", false, false},
    {"rsize", "picture {size} (a DVD at {shown} frames a second takes {sizes}): {advice}",
     "picture {size}, a DVD takes {dvd}", false, false},
    {"rsizeeither", "picture {size} (a DVD takes {pal} at 25 frames a second, {ntsc} at 29.97): {advice}",
     "picture {size}, a DVD takes 720x576 or 720x480", false, false},
    {"rlevel", "level {level} (a DVD is MP@ML, Main Level, which a DVD picture size and frame rate give)",
     "level {level}, a DVD is MP@ML", false, false},
    {"rmaximum",
     "maximum bitrate {kbits} kbit/s{?from: ({from})} (a DVD carries at most 9800 for the video and the audio "
     "together): -maxbitrate 9800 less the audio's bitrate (9608 with 192 kbit/s audio)",
     "maximum {kbits}, a DVD takes 9800", false, false},
    {"rautogop",
     "automatic GOPs of up to {gop} pictures (*AUTOGOP {gop} {from}; a DVD at {shown} takes at most {longest}): "
     "*AUTOGOP {longest}",
     "GOP {gop}, a DVD takes {longest}", false, false},
    {"rgop", "GOP of {gop} pictures{?from: ({from})} (a DVD at {shown} takes at most {longest}): -gop {longest} {b}",
     "GOP {gop}, a DVD takes {longest}", false, false},
    {"raspect", "aspect {aspect} (a DVD takes 4:3 or 16:9): -aspectratio 4:3 or -aspectratio 16:9",
     "aspect {aspect}, a DVD takes 4:3 or 16:9", false, false},
    {"rnarrow",
     "aspect 16:9 on a picture {width} wide (a DVD takes 16:9 only 720 or 704 wide): -aspectratio 4:3, or {advice}",
     "16:9 on {width} wide, a DVD takes 4:3", false, false},
    {"rdcprecision", "DC precision {bits} bits (a DVD takes 8 to 10): -dc_prec 10",
     "dc precision {bits}, a DVD takes 8 to 10", false, false},

    {"average",
     "average bitrate {rate} kb/s, {off} % off the specified bitrate of {asked} kb/s; GOPs at quantiser 31 over their "
     "part: {coarsest}, at quantiser 1 under it: {finest}, held under it by the buffer: {buffer}, at the maximum "
     "bitrate: {atmax}",
     "{percent} % {?under:under}{!under:over} the {asked} asked", false, false},
    // The point of the last line is the front end's whole form of it: the output as it names it
    // (name), the point of the average reached (reached); bytes, playing and took as given.
    // (The front end names the log in a point of its own: the points leave it out.)
    {"summary",
     "{?complete:\"{out}\"}{!complete:the new stream}: {bytes} bytes, {frames}{?of: of {of}}{?one: frame}{!one: "
     "frames} ({playing}), {kbits} kbit/s on average{?log:; log \"{log}\"}; the run took {took}",
     "{?complete:\"{name}\"}{!complete:the new stream}: {?bytes:{bytes} bytes, }{frames}{?of: of {of}}{?one: "
     "frame}{!one: frames}{?playing: ({playing})}, {kbits} kbit/s on average{?reached:, {reached}}{?took:; the run "
     "took {took}}",
     false, false},
    {"nostream", "no new stream written{?log:; log \"{log}\"}; the run took {took}",
     "no new stream written{?took:; the run took {took}}", false, false},
};

// The end of the brace that opens at from (depth counted), or npos.
size_t closing(const std::string& t, size_t from) {
  // Depth starts at 0 and the character at from is expected to be the '{' itself, which raises it
  // to 1; the '}' that brings it back to 0 closes it. For "{?a:{b}}" from 0, depth goes 1, 2, back
  // to 1 at index 6, and index 7 is returned.
  int depth = 0;
  for (size_t i = from; i < t.size(); ++i) {
    if (t[i] == '{')
      depth++;
    else if (t[i] == '}' && --depth == 0)
      return i;
  }
  // No balancing brace: warningexpand then copies the rest of the template unchanged.
  return std::string::npos;
}

// The test behind {?name:...} and {!name:...}: a missing field reads as "" through
// warningrec::field, so missing, empty and "0" all count as unset, while "00" counts as set.
bool set(const std::string& v) { return !v.empty() && v != "0"; }

// The bytes a value of a kind line holds escaped, and their escapes.
struct escape {
  char c;
  const char* code;
};
// Each code is three characters long, which unescaped relies on when it steps past a match. '%' is
// escaped too, so a literal "%09" in a value comes back as "%09" and not as a tab; tab separates
// the items of a kind line, and CR and LF would break it over lines.
constexpr escape escapes[] = {{'%', "%25"}, {'\t', "%09"}, {'\r', "%0D"}, {'\n', "%0A"}};

// Each byte found in escapes is replaced by its code and every other byte is copied as is: "a\tb%"
// gives "a%09b%25".
std::string escaped(const std::string& v) {
  std::string r;
  for (char c : v) {
    const escape* e = std::find_if(std::begin(escapes), std::end(escapes), [c](const escape& x) { return x.c == c; });
    if (e == std::end(escapes)) r += c;
    else r += e->code;
  }
  return r;
}
// Wherever one of the four codes starts, its byte is emitted and the code's other two characters
// are skipped; any other '%' sequence, such as "%41", is copied unchanged. "a%09b%25" gives
// "a\tb%", and "%2509" gives "%09".
std::string unescaped(const std::string& v) {
  std::string r;
  for (size_t i = 0; i < v.size(); ++i) {
    const escape* e = std::find_if(std::begin(escapes), std::end(escapes),
                                   [&](const escape& x) { return v.compare(i, 3, x.code) == 0; });
    if (e == std::end(escapes)) {
      r += v[i];
    } else {
      r += e->c;
      i += 2;
    }
  }
  return r;
}

// Linear search of the rows by name; -1 when no row has that name, which makes readkindline reject
// the line.
int kindnamed(const std::string& name) {
  for (int k = 0; k < warningkindcount; ++k)
    if (name == forms[k].kind) return k;
  return -1;
}

// The texts made lately and their kind lines. Texts are few (a warning each, and each GOP over
// a limit), so none is dropped.
std::mutex saidlock;
// Keyed by the expanded text, so two warnings with the same text share one entry and the later
// kind line replaces the earlier one.
std::map<std::string, std::string> said;

// Adds a tab and name=value for each field with a non-empty value; the value is escaped, the name
// is written as is.
void fieldsline(std::string& line, const std::vector<warningfield>& fields) {
  // (A field left out reads as empty.)
  for (const warningfield& f : fields)
    if (!f.value.empty()) line += "\t" + f.name + "=" + escaped(f.value);
}

}  // namespace

// Bounds-checked index into forms: a kind below 0 or at or above warningkindcount, including the
// -1 of a default warningrec, gives null, and the text functions then return an empty string.
warningform* warningformof(int kind) { return kind >= 0 && kind < warningkindcount ? &forms[kind] : nullptr; }

// When a name is repeated, the first field with it wins; the result is also "" when no field has
// the name, so absent and empty look alike to templates.
std::string warningrec::field(const std::string& name) const {
  for (const warningfield& f : fields)
    if (f.name == name) return f.value;
  return "";
}

// Copies the template character by character and replaces each balanced {...} group, tried in this
// order: the literal "parts", the ?, ! and # conditionals, a name ending in '/', and otherwise a
// plain field lookup. points chooses warningpoint over warningtext for {parts} and is passed on
// into nested templates.
std::string warningexpand(const std::string& t, const warningrec& w, bool points) {
  std::string r;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '{') {
      r += t[i];
      continue;
    }
    const size_t end = closing(t, i);
    // An unbalanced '{' starts no template: it and everything after it go out unchanged.
    if (end == std::string::npos) {
      r += t.substr(i);
      break;
    }
    const std::string inner = t.substr(i + 1, end - i - 1);
    // Jumps to the closing brace; the loop's ++i then resumes just past it.
    i = end;
    if (inner == "parts") {
      bool first = true;
      for (const warningrec& p : w.parts) {
        // "; " goes only between parts, so a warning with no parts expands {parts} to nothing.
        r += (first ? "" : "; ") + (points ? warningpoint(p) : warningtext(p));
        first = false;
      }
      continue;
    }
    const char c = inner.empty() ? '\0' : inner[0];
    const size_t colon = inner.find(':');
    // A leading ?, ! or # without a colon, such as "{?x}", is no conditional and falls through to
    // a lookup of the whole name "?x".
    if ((c == '?' || c == '!' || c == '#') && colon != std::string::npos) {
      // The name runs from after the marker to the first colon, so the body may hold further
      // colons and templates: in "{?b:, not two passes to -b}" the name is "b".
      const std::string value = w.field(inner.substr(1, colon - 1));
      const std::string body = inner.substr(colon + 1);
      if (c == '#') {
        const size_t bar = body.find('|');
        // Only the exact value "1" picks the text before '|'; "0", "" and "2" pick the text after
        // it, and with no '|' the whole body is used either way. The chosen text is copied without
        // expansion: "{#count:entry|entries}" with count "1" gives "entry".
        r += value == "1" ? body.substr(0, bar) : bar == std::string::npos ? body : body.substr(bar + 1);
      } else if (set(value) == (c == '?')) {
        r += warningexpand(body, w, points);
      }
      continue;
    }
    if (!inner.empty() && inner.back() == '/') {
      const std::string v = w.field(inner.substr(0, inner.size() - 1));
      // find_last_of gives npos when there is no '/', and npos + 1 wraps to 0, so a bare name or
      // an empty field comes out whole; "out/film.m2v" gives "film.m2v".
      r += v.substr(v.find_last_of('/') + 1);
      continue;
    }
    // Anything else is a field name; a name the warning lacks expands to nothing, so one template
    // may name fields that only some warnings carry.
    r += w.field(inner);
  }
  return r;
}

// Empty for a kind with no row; the line template is expanded with points off.
std::string warningtext(const warningrec& w) {
  const warningform* f = warningformof(w.kind);
  return f ? warningexpand(f->line, w) : "";
}

// The point template is expanded with points on, so {parts} lists the parts' points rather than
// their lines.
std::string warningpoint(const warningrec& w) {
  const warningform* f = warningformof(w.kind);
  return f ? warningexpand(f->point, w, true) : "";
}

// Empty when the top kind has no row, so such a warning gets no kind line at all.
std::string kindline(const warningrec& w) {
  const warningform* f = warningformof(w.kind);
  if (!f) return "";
  std::string line = f->kind;
  fieldsline(line, w.fields);
  for (const warningrec& p : w.parts) {
    const warningform* pf = warningformof(p.kind);
    // A part whose kind has no row is left out together with its fields, so readkindline never
    // meets it.
    if (!pf) continue;
    // The '+' marks the start of a part; each field item after it belongs to that part until the
    // next '+'.
    line += "\t+" + std::string(pf->kind);
    fieldsline(line, p.fields);
  }
  return line;
}

// Splits the line at tabs and walks the items in order: the first names the top kind, an item
// starting with '+' starts a new part, and any other item is a name=value field added to the
// warning or to the latest part. An unknown kind or a field item without '=' rejects the line:
// "clamped\tword=*CPU\tvalue=9" gives kind wclamped with two fields.
bool readkindline(const std::string& line, warningrec& w) {
  // Cleared first, so after a rejected line w holds only what was read before the failure, none of
  // the caller's earlier contents.
  w = warningrec{};
  warningrec* into = &w;
  size_t from = 0;
  bool first = true;
  for (;;) {
    const size_t tab = line.find('\t', from);
    // With no tab left, substr to npos takes the rest of the line, so the last item needs no
    // trailing tab.
    const std::string item = line.substr(from, tab == std::string::npos ? std::string::npos : tab - from);
    // The first item is always read as a bare kind name; after it, only a leading '+' makes an
    // item a kind.
    if (first || (!item.empty() && item[0] == '+')) {
      const int kind = kindnamed(first ? item : item.substr(1));
      if (kind < 0) return false;
      if (first) {
        w.kind = kind;
      } else {
        w.parts.push_back({kind, {}, {}});
        // into is taken after push_back, since growing parts may move its elements.
        into = &w.parts.back();
      }
      first = false;
    } else {
      const size_t eq = item.find('=');
      // An item without '=', including the empty item between two tabs in a row, makes the whole
      // line unreadable.
      if (eq == std::string::npos) return false;
      // Split at the first '=', so a value may itself hold '='; the value is unescaped, the name
      // is not.
      into->fields.push_back({item.substr(0, eq), unescaped(item.substr(eq + 1))});
    }
    if (tab == std::string::npos) break;
    from = tab + 1;
  }
  return true;
}

// The text is built before the lock is taken, so only the map update is serialised, not the
// template expansion.
std::string cataloguedtext(const warningrec& w) {
  std::string text = warningtext(w);
  std::lock_guard<std::mutex> g(saidlock);
  said[text] = kindline(w);
  return text;
}

// The lookup is by the exact text cataloguedtext returned, without the " WARNING, " that
// warningline puts in front; any other string gives an empty kind line.
std::string kindlinefor(const std::string& text) {
  std::lock_guard<std::mutex> g(saidlock);
  const auto it = said.find(text);
  return it == said.end() ? std::string() : it->second;
}

// Only builds the record: unlike warningline, it puts nothing into the catalogue.
warningrec warningof(int kind, std::vector<warningfield> fields, std::vector<warningrec> parts) {
  return {kind, std::move(fields), std::move(parts)};
}

// Catalogues the warning on the way, so kindlinefor later finds its kind line from the text after
// the mark.
std::string warningline(int kind, std::vector<warningfield> fields, std::vector<warningrec> parts) {
  return " WARNING, " + cataloguedtext(warningof(kind, std::move(fields), std::move(parts)));
}
