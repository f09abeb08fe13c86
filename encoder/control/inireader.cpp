#include "encoder/control/inireader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <type_traits>
#include <vector>

#include "encoder/control/advisory.h"
#include "encoder/control/control.h"
#include "common/inifile.h"
#include "common/listread.h"
#include "common/matrices.h"
#include "common/warnings.h"
#include "encoder/control/settings.h"
#include "encoder/control/switches.h"
#include "platform/system.h"

inivaluesrec inivalues;
bool keygiven[inikeycount];
std::string keycontext;
std::string keylines[inikeycount];
inicontentrec inicontent;
std::vector<int> otherinputkeys;

namespace {

constexpr size_t linelength = inilinelength;
constexpr size_t listlinelength = inilistlinelength;
constexpr int lastchapterframe = maxframes - 1;

void setpresets() {
  inivalues = inivaluesrec{};
  const builtinpair* mpeg = builtinmatrix(1);
  for (int i = 0; i < 64; ++i) {
    inivalues.customintra[i] = mpeg->intra[i];
    inivalues.customnonintra[i] = mpeg->nonintra[i];
  }
  std::fill(std::begin(chapterflags), std::end(chapterflags), uint8_t{0});
  std::fill(std::begin(zonefactors), std::end(zonefactors), 1.0f);
  std::fill(std::begin(keygiven), std::end(keygiven), false);
  for (std::string& l : keylines) l.clear();
  keycontext.clear();
  advisories.clear();
}

// A line as the advisories quote it: blanks and tabs run together, at most 60 characters.
std::string quotedline(const std::string& raw) {
  std::string q;
  for (char c : raw) {
    if (c == '\r' || c == '\n') break;
    if (c == ' ' || c == '\t') {
      if (!q.empty() && q.back() != ' ') q += ' ';
    } else {
      q += c;
    }
  }
  while (!q.empty() && q.back() == ' ') q.pop_back();
  if (q.size() > 60) q = q.substr(0, 57) + "...";
  return q;
}

// The keyword part of a key's line, for an advisory on a word the key does not know.
std::string wordof(const std::string& raw, int key) {
  std::string line = quotedline(raw);
  const size_t n = std::char_traits<char>::length(inikeys[key]);
  return line.size() > n + 1 ? line.substr(n + 1) : "";
}

// Zones as read, in file order; applied once the whole file has been read (applyzones).
struct zone {
  int frame;
  float factor;
};
std::vector<zone> zones;

// zonefactors from the zones: each frame takes the factor of the zone read last among those
// that start at or before it, so later zones override earlier ones from their frame on. One
// walk over the zones and one over the frames, however many zones there are.
void applyzones() {
  if (zones.empty()) return;
  std::vector<int> last(maxframes, -1);  // per frame: the last zone (file order) starting there
  for (size_t i = 0; i < zones.size(); ++i) last[zones[i].frame] = static_cast<int>(i);
  int current = -1;
  for (int f = 0; f < maxframes; ++f) {
    current = std::max(current, last[f]);
    if (current >= 0) zonefactors[f] = zones[current].factor;
  }
  zones.clear();
}

// List values brought into range are said one by one up to this many a key, the rest in one
// line (a list can hold 640,000 of them).
constexpr int notedperlist = 5;

// Reads the value of one key line; false on an unreadable or missing value (keycontext names
// the key then, and refusal(key) what was wrong and what the key takes).
class linereader {
 public:
  explicit linereader(std::FILE* f)
      : list_([this, f](std::string& line) {
          bool cut = false;
          int r = readline(f, line, listlinelength, &cut);
          if (r > 0) lines += 1;
          if (r > 0 && cut) {
            why = "a line of its list is longer than " + std::to_string(listlinelength) +
                  " characters";
            return -1;
          }
          return r;
        }) {}

  bool apply(int key, const std::string& raw, const std::string& upper);
  // What was wrong with the value of key and what the key takes.
  std::string refusal(int key) const;
  // Values of the lists brought into range beyond the first notedperlist of a key, said once.
  void noteclampedrest() const;
  std::string why;
  int lines = 0;  // lines of the file read so far

 private:
  // Numbers from the line as read (case does not change a number; a refused one is named as
  // written). The last may not go on with a comma and a digit: "*CQ 2,9" is a decimal comma,
  // not 2.
  bool ints(const std::string& raw, int col, int* v, int n) {
    integer_ = true;
    inlist_ = false;
    return readints(inicolumns(raw, col, ininumberlastcol), v, n, &failed_, true) == listok;
  }
  bool real(const std::string& raw, int col, float& v) {
    integer_ = false;
    inlist_ = false;
    return readreals(inicolumns(raw, col, ininumberlastcol), &v, 1, &failed_, true) == listok;
  }
  // One value of the list on the following lines: an int or a float.
  template <typename T>
  bool listvalue(T& v) {
    integer_ = std::is_integral_v<T>;
    inlist_ = true;
    bool ok = false;
    if constexpr (std::is_integral_v<T>) ok = list_.getint(v) == listok;
    else ok = list_.getreal(v) == listok;
    failed_ = list_.lasttoken();
    return ok;
  }
  // A read of the list ends on its last value: one that goes on with a comma and a digit
  // ("0 1,5" of a zone) is a decimal comma, not a value and the rest of the line dropped.
  bool readdone() {
    const std::string c = list_.commanumber();
    if (c.empty()) return true;
    failed_ = c;
    return false;
  }
  bool list64(int32_t* out) {
    int v[64];
    list_.beginread();
    for (int i = 0; i < 64; ++i)
      if (!listvalue(v[i])) return false;
    if (!readdone()) return false;
    std::copy(v, v + 64, out);
    return true;
  }
  // v brought into lo..hi, said as clampnoted says it for the first values of a key's list.
  template <typename T>
  T listclamp(int key, T v, T lo, T hi, const std::string& word) {
    if (v >= lo && v <= hi) return v;
    if (++clamped_[key] <= notedperlist) return clampnoted(v, lo, hi, word, fromsettingsfile());
    return std::clamp(v, lo, hi);
  }
  listreader list_;
  std::string failed_;  // the value text refused last ("" when the values ran out)
  bool integer_ = true;
  bool inlist_ = false;  // the value refused was one of the list on the following lines
  int clamped_[inikeycount] = {};
};

std::string linereader::refusal(int key) const {
  if (!why.empty()) return why;
  // What each key with numbers takes.
  static const std::pair<int, const char*> forms[] = {
      {keyframes, "FIRST LAST, two whole numbers: frames from 0"},
      {keybitrate, "KBITS, a whole number: kbit/s"},
      {keymaxbitrate, "KBITS, a whole number: kbit/s"},
      {keycqmaxbitrate, "Q, a number from 1 to 31"},
      {keycqpfactor, "F, a number"},
      {keycqbfactor, "F, a number"},
      {keycq, "Q, a number from 1 to 31"},
      {keymaskshift, "TOP BOTTOM SHIFT, three whole numbers: lines"},
      {keymaskvalue, "Y U V, three whole numbers"},
      {keygop, "LENGTH BFRAMES, two whole numbers"},
      {keydcprec, "BITS, a whole number from 8 to 11"},
      {keytimecode, "HOURS MINUTES SECONDS FRAMES, four whole numbers"},
      {keycustommatrix, "64 whole numbers on the lines after it (intra), then 64 more (non-intra)"},
      {keyintramatrix, "64 whole numbers on the lines after it"},
      {keyintermatrix, "64 whole numbers on the lines after it"},
      {keybias, "PERCENT, a whole number from 0 to 100"},
      {keychapter, "COUNT, a whole number, then as many frame numbers on the lines after it"},
      {keywait, "SECONDS, a whole number"},
      {keyzone, "COUNT, a whole number, then a frame number and a factor (0.5 to 2.0) a line, COUNT lines"},
      {keylumgain, "LEVEL, a whole number from 0 to 4"},
      {keyvbvsize, "BITS, a whole number"},
  };
  const std::string k = inikeys[key];
  std::string text = !failed_.empty() ? k + " \"" + failed_ + "\" " + whynonumber(failed_, integer_)
                     : inlist_       ? k + ": the file ends before its list does"
                                     : k + " lacks a value";
  for (const auto& [fk, form] : forms)
    if (fk == key) text += "; it takes " + k + " " + form;
  return text;
}

void linereader::noteclampedrest() const {
  for (int k = 0; k < inikeycount; ++k)
    if (clamped_[k] > notedperlist)
      advisories.push_back({warningline(wclampedrest, {{"key", inikeys[k]},
                                                       {"count", std::to_string(clamped_[k] - notedperlist)},
                                                       {"from", fromsettingsfile()}}),
                            -1});
}

bool linereader::apply(int key, const std::string& raw, const std::string& upper) {
  inivaluesrec& iv = inivalues;
  const int n = static_cast<int>(std::char_traits<char>::length(inikeys[key]));
  const int c = inivaluecolumn(inikeys[key]);  // one character after the key is skipped
  // A path is at most 500 characters: one that goes on beyond them is refused, never cut; so is
  // one holding a NUL byte, which would end it there for the system.
  auto path = [&](std::string& p) {
    if (!inipath(raw, static_cast<size_t>(n), p)) {
      why = std::string(inikeys[key]) + ": the path is longer than 500 characters";
      return false;
    }
    if (p.find('\0') != std::string::npos) {
      why = std::string(inikeys[key]) + ": the path holds a NUL byte (the file is no text file, or is damaged)";
      return false;
    }
    return true;
  };
  int v[4] = {0, 0, 0, 0};
  float r = 0.0f;
  int w = -1;
  switch (key) {
    case keyinfile:
      if (!path(settings.inpath)) return false;
      settings.inputgiven = true;
      iv.infile = settings.inpath;
      break;
    case keyoutfile:
      if (!path(settings.outpath)) return false;
      settings.outputgiven = true;
      break;
    case keylogfile:
      if (!path(settings.logpath)) return false;
      settings.logfileon = true;
      break;
    case keyframes:
      if (!ints(raw, c, v, 2)) return false;
      iv.firstframe = v[0];
      iv.lastframe = v[1];
      break;
    case keybitrate:
      if (!ints(raw, c, v, 1)) return false;
      iv.bitrate = v[0];
      settings.bitrategiven = true;
      break;
    case keymaxbitrate:
      if (!ints(raw, c, v, 1)) return false;
      iv.maxbitrate = v[0];
      settings.maxbitrategiven = true;
      break;
    case keypreview: iv.preview = true; break;
    case keyprofile:
      if ((w = iniwordvalue(upper, iniprofile)) >= 0) iv.profile = w;
      else
        unknownword("*PROFILE", wordof(raw, key), fromsettingsfile(), "FAST, NORMAL, GOOD, BEST",
                    iv.profile == 1 ? "fast" : iv.profile == 4 ? "best" : "normal", slotprofile);
      break;
    case keyaspect:
      if ((w = iniwordvalue(upper, iniaspect)) >= 0) iv.aspect = w;
      else
        unknownword("*ASPECT", wordof(raw, key), fromsettingsfile(), "1:1, 4:3, 16:9, 2.21:1",
                    aspectname(iv.aspect), slotaspect);
      break;
    case keycqmaxbitrate:
      if (!real(raw, c, r)) return false;
      iv.cqmaxbitrate = r;
      iv.passmode = 1;
      break;
    case keycqpfactor:
      if (!real(raw, c, r)) return false;
      iv.cqpfactor = r;
      break;
    case keycqbfactor:
      if (!real(raw, c, r)) return false;
      iv.cqbfactor = r;
      break;
    case keycq:
      if (!real(raw, c, r)) return false;
      iv.cq = r;
      iv.passmode = 1;
      break;
    case keylastiframe: iv.lastiframe = true; break;
    case keyadaptivematrix: iv.adaptivematrix = true; break;
    case keypulldown: iv.pulldown = true; break;
    case keymaskshift:
      if (!ints(raw, c, v, 3)) return false;
      std::copy(v, v + 3, iv.maskshift);
      iv.maskon = true;
      break;
    case keymaskvalue:
      if (!ints(raw, c, v, 3)) return false;
      std::copy(v, v + 3, iv.maskvalue);
      break;
    case keycpu:
      if ((w = iniwordvalue(upper, inicpu)) >= 0) iv.cpu = w;
      break;
    case keygop:
      if (!ints(raw, c, v, 2)) return false;
      iv.goplength = v[0];
      iv.bframes = v[1];
      iv.autogop = false;
      break;
    case keydcprec:
      if (!ints(raw, c, v, 1)) return false;
      iv.dcprec = v[0];
      break;
    case keyscanmethod:
      if ((w = iniwordvalue(upper, iniscan)) < 0) return true;  // not given
      iv.scanmethod = w;
      break;
    case keytimecode:
      if (!ints(raw, c, v, 4)) return false;
      std::copy(v, v + 4, iv.timecode);
      break;
    case keymatrix:
      iv.matrixno = 1;
      if ((w = iniwordvalue(upper, inimatrix)) >= 0) iv.matrixno = w;
      else
        unknownword("*MATRIX", wordof(raw, key), fromsettingsfile(), "the built-in matrices (ostrel -h)", "MPEG",
                    slotmatrix);
      break;
    case keycustommatrix:
      if (!list64(iv.customintra)) return false;
      if (!list64(iv.customnonintra)) return false;
      iv.matrixno = 0;
      break;
    case keyintramatrix:
      if (!list64(iv.customintra)) return false;
      break;
    case keyintermatrix:
      if (!list64(iv.customnonintra)) return false;
      break;
    case keybias:
      if (!ints(raw, c, v, 1)) return false;
      iv.bias = v[0];
      break;
    case keyclosedgops: iv.closedgops = true; break;
    case keynovbv: iv.novbv = true; break;
    case keynoscd: iv.noscd = true; break;
    case keychapter: {
      if (!ints(raw, c, v, 1)) return false;
      iv.chaptercount = v[0];
      for (int i = 0; i < iv.chaptercount; ++i) {
        int f = 0;
        list_.beginread();
        if (!listvalue(f) || !readdone()) return false;
        chapterflags[listclamp(key, f, 0, lastchapterframe, "*CHAPTER frame")] = 1;
      }
      break;
    }
    case keyinterlaced: iv.interlaced = true; break;
    case keyautogop:
      if (!ints(raw, c, v, 1)) return true;  // lenient: a line without a number is skipped
      iv.autogopmax = v[0];
      break;
    case keytff: iv.tff = true; iv.bff = false; break;
    case keybff: iv.bff = true; iv.tff = false; break;
    case keywait:
      if (!ints(raw, c, v, 1)) return false;
      iv.wait = v[0];
      break;
    case keynoseqendcode: iv.seqendcode = false; break;
    case keyshutdown: iv.shutdown = true; break;
    case keyzone: {
      if (!ints(raw, c, v, 1)) return false;
      iv.zonecount = v[0];
      for (int i = 0; i < iv.zonecount; ++i) {
        int f = 0;
        float z = 0.0f;
        list_.beginread();
        if (!listvalue(f) || !listvalue(z) || !readdone()) return false;
        f = listclamp(key, f, 0, lastchapterframe, "*ZONE frame");
        zones.push_back({f, listclamp(key, z, 0.5f, 2.0f, "*ZONE at frame " + std::to_string(f) + ": factor")});
      }
      break;
    }
    case keylumgain:
      if (!ints(raw, c, v, 1)) return false;
      iv.lumgain = v[0];
      break;
    case keyvbvsize:
      if (!ints(raw, c, v, 1)) return false;
      iv.vbvsize = v[0];
      iv.vbvsizegiven = true;
      break;
    case keyscdfile: iv.scdfile = true; break;
    default: return true;
  }
  keygiven[key] = true;
  keylines[key] = quotedline(raw);
  return true;
}

}  // namespace

int readini(std::string& errtext, std::string* why) {
  errtext.clear();
  if (why) why->clear();
  setpresets();
  zones.clear();
  inicontent = inicontentrec{};
  // A missing file is no error: presets and switches make the settings then.
  std::error_code ec;
  auto st = std::filesystem::status(settings.inifile, ec);
  if (settings.inifile.empty() || !std::filesystem::exists(st)) return 0;
  if (std::filesystem::is_directory(st)) return 266;
  std::FILE* f = std::fopen(settings.inifile.c_str(), "rb");
  if (!f) return 266;
  settings.iniused = true;
  linereader values(f);
  std::string raw;
  bool first = true;
  // Read whole (bounded) so that a path going on past its columns is seen, then taken as the
  // 512-character record.
  auto finish = [&](int code) {
    std::fclose(f);
    applyzones();
    return code;
  };
  for (;;) {
    keycontext.clear();
    int r = readline(f, raw, listlinelength);
    if (r == 0) break;
    if (r < 0) {
      if (why) *why = "settings file \"" + settings.inifile + "\" cannot be read: " + std::strerror(errno);
      return finish(265);
    }
    values.lines += 1;
    inicontent.lines += 1;
    if (raw.find('\0') != std::string::npos) inicontent.nul = true;
    // A byte-order mark (a UTF-8 file from some editors) is no part of the first line.
    if (first && raw.compare(0, 3, "\xEF\xBB\xBF") == 0) raw.erase(0, 3);
    first = false;
    std::string upper = raw;
    upper.resize(linelength, ' ');
    for (char& ch : upper)
      if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    int key = inifilekey(upper);
    if (key < 0 && upper.compare(0, 7, "*SILENT") == 0) inicontent.settinglines += 1;
    if (key < 0) continue;
    inicontent.settinglines += 1;
    keycontext = std::string(": ") + inikeys[key];
    values.why.clear();
    if (!values.apply(key, raw, upper)) {
      errtext = keycontext;
      if (why)
        *why = values.refusal(key) + " (line " + std::to_string(values.lines) + " of settings file \"" +
               settings.inifile + "\")";
      return finish(265);
    }
  }
  keycontext.clear();
  values.noteclampedrest();
  return finish(0);
}

namespace {

// The keys of a settings file that name frames or files of the input it names: the stream and
// the log of its run, its frame range, its chapter and zone lists, its scene-change list. Each
// with the switch that replaces it on the command line (-1 none).
struct inputkey {
  int key, slot;
};
constexpr inputkey inputkeys[] = {
    {keyoutfile, slotoutput}, {keyframes, slotfirstframe}, {keylogfile, slotlog},
    {keychapter, -1},         {keyzone, -1},               {keyscdfile, -1},
};

// A program folder's settings file that names another input than -i: the keys of that input
// go back to their presets and one warning names them (see checkini in the header).
void leaveotherinput() {
  otherinputkeys.clear();
  const settingsrec& st = settings;
  inivaluesrec& iv = inivalues;
  if (!st.iniused || st.inifilegiven || !keygiven[keyinfile] || !switchgiven(slotinput)) return;
  const std::string input = switchvalue(slotinput);
  if (samefile(iv.infile, input)) return;
  std::string lines;
  for (const inputkey& k : inputkeys) {
    if (!keygiven[k.key]) continue;
    otherinputkeys.push_back(k.key);
    // A key the command line replaces is the switch's anyway: not said. Paths whole.
    const std::string line = k.key == keyoutfile   ? std::string(inikeys[k.key]) + " " + settings.outpath
                             : k.key == keylogfile ? std::string(inikeys[k.key]) + " " + settings.logpath
                                                   : keylines[k.key];
    if (k.slot < 0 || !switchgiven(k.slot)) lines += (lines.empty() ? "" : ", ") + line;
    keygiven[k.key] = false;
    keylines[k.key].clear();
    // What the key brought in range goes unsaid with it ("*ZONE frame ...", "*CHAPTER: 3 more ...").
    const std::string said = std::string(" WARNING, ") + inikeys[k.key];
    std::erase_if(advisories, [&said](const advisory& a) {
      return a.text.compare(0, said.size(), said) == 0 &&
             (a.text.size() == said.size() || a.text[said.size()] == ' ' || a.text[said.size()] == ':');
    });
  }
  const inivaluesrec presets{};
  for (int key : otherinputkeys) {
    switch (key) {
      case keyoutfile:
        settings.outpath.clear();
        settings.outputgiven = false;
        break;
      case keyframes:
        iv.firstframe = presets.firstframe;
        iv.lastframe = presets.lastframe;
        break;
      case keylogfile:
        settings.logpath.clear();
        settings.logfileon = false;
        break;
      case keychapter:
        std::fill(std::begin(chapterflags), std::end(chapterflags), uint8_t{0});
        iv.chaptercount = 0;
        break;
      case keyzone:
        std::fill(std::begin(zonefactors), std::end(zonefactors), 1.0f);
        iv.zonecount = 0;
        break;
      case keyscdfile:
        iv.scdfile = false;
        break;
      default:
        break;
    }
  }
  if (!lines.empty())
    advisories.push_back(
        {warningline(wotherinput, {{"file", st.inifile}, {"named", iv.infile}, {"input", input}, {"lines", lines}}), -1});
}

}  // namespace

void checkini() {
  inivaluesrec& iv = inivalues;
  leaveotherinput();
  // 1. Pass mode: one constant-quantiser pass when either CQ key was given.
  iv.passmode = keygiven[keycq] || keygiven[keycqmaxbitrate] ? 1 : 2;

  // 2. Clamps. The bitrates also stay where their bit/s value fits an int32 (and the maximum
  // never below the floor of the average, so the average stays under it).
  // Each clamp of a value the file gave is said (the presets are all in range).
  const std::string file = fromsettingsfile();
  iv.dcprec = clampnoted(iv.dcprec, 8, 11, "*DC_PREC", file, slotdcprec, " bits");
  iv.cq = clampnoted(iv.cq, 1.0f, 31.0f, "*CQ", file, slotcq);
  iv.cqmaxbitrate = clampnoted(iv.cqmaxbitrate, 1.0f, 31.0f, "*CQ_MAXBITRATE", file, slotcqmbr);
  iv.autogopmax = clampnoted(iv.autogopmax, 12, 18, "*AUTOGOP", file, slotgoplength, " pictures");
  iv.goplength = clampnoted(iv.goplength, 1, maxgoplength, "*GOP length", file, slotgoplength, " pictures");
  iv.bframes = clampnoted(iv.bframes, 0, 2, "*GOP B pictures", file, slotgopb);
  iv.maxbitrate = clampnoted(iv.maxbitrate, 50, maxkbitrate, "*MAXBITRATE", file, slotmaxbitrate, " kbit/s");
  // (The preset average follows a low *MAXBITRATE unsaid: the file has no *BITRATE line to name,
  // and the *MAXBITRATE line that lowers it is said when it is out of range itself.)
  if (keygiven[keybitrate])
    iv.bitrate = clampnoted(iv.bitrate, 50, std::max(iv.maxbitrate, 50), "*BITRATE", file, slotbitrate,
                            " kbit/s (at most the maximum bitrate)");
  else
    iv.bitrate = std::clamp(iv.bitrate, 50, std::max(iv.maxbitrate, 50));
  iv.bias = clampnoted(iv.bias, 0, 100, "*BIAS", file, slotbias, " percent");
  iv.timecode[0] = clampnoted(iv.timecode[0], 0, 23, "*TIMECODE hours", file);
  static const char* const tcparts[4] = {"", "*TIMECODE minutes", "*TIMECODE seconds", "*TIMECODE frames"};
  for (int i = 1; i < 4; ++i) iv.timecode[i] = clampnoted(iv.timecode[i], 0, 59, tcparts[i], file);
  iv.wait = clampnoted(iv.wait, 0, 100, "*WAIT", file, -1, " seconds");
  iv.lumgain = clampnoted(iv.lumgain, 0, 4, "*LUMGAIN", file);
  // Masked lines and the vertical shift never exceed the tallest picture; a VBV size is at
  // least one unit of vbv_buffer_size (16,384 bits), as the rate control divides by it.
  iv.maskshift[0] = clampnoted(iv.maskshift[0], 0, maxheight, "*MASK_SHIFT top", file, -1, " lines");
  iv.maskshift[1] = clampnoted(iv.maskshift[1], 0, maxheight, "*MASK_SHIFT bottom", file, -1, " lines");
  iv.maskshift[2] = clampnoted(iv.maskshift[2], -maxheight, maxheight, "*MASK_SHIFT shift", file, -1, " lines");
  // A fill value is taken by its low byte (-128 is 128, the preset's form); one outside a byte
  // either way is said with the value its low byte gives.
  static const char* const fills[3] = {"*MASK_VALUE Y", "*MASK_VALUE U", "*MASK_VALUE V"};
  for (int i = 0; i < 3; ++i)
    if (iv.maskvalue[i] < -128 || iv.maskvalue[i] > 255)
      advisories.push_back({warningline(wmaskvalue, {{"word", fills[i]},
                                                     {"value", std::to_string(iv.maskvalue[i])},
                                                     {"from", file},
                                                     {"used", std::to_string(iv.maskvalue[i] & 0xff)}}),
                            -1});
  if (iv.vbvsizegiven) iv.vbvsize = std::max(iv.vbvsize, 16384);

  // 3. Pass mode, matrix, processor level (forced down only: a level above the processor's
  // would run instructions it does not have).
  settings.passmode = iv.passmode;
  settings.matrixno = iv.matrixno;
  if (iv.cpu >= 1 && iv.cpu <= 4) {
    static const char* const levels[5] = {"none", "MMX", "SSE2", "SSE3", "SSSE3"};
    if (iv.cpu > settings.simdlevel && settings.simdlevel >= 0 && settings.simdlevel <= 4)
      advisories.push_back(
          {warningline(wcpuabove, {{"asked", levels[iv.cpu]}, {"from", file}, {"used", levels[settings.simdlevel]}}),
           -1});
    settings.simdlevel = std::min(iv.cpu, settings.simdlevel);
  }
  settings.simdforced = iv.cpu >= 1 && iv.cpu <= 4;

  // 4. Constant quantiser; with both CQ keys the one under a maximum bitrate wins.
  settings.cqmode = settings.cqmbrmode = false;
  settings.cqvalue = 4.0f;
  if (iv.passmode == 1) {
    if (keygiven[keycq]) {
      settings.cqmode = true;
      settings.cqvalue = iv.cq;
    }
    if (keygiven[keycqmaxbitrate]) {
      settings.cqmbrmode = true;
      settings.cqmbrvalue = iv.cqmaxbitrate;
    }
    if (settings.cqmode && settings.cqmbrmode) {
      settings.cqmode = false;
      keygiven[keycq] = false;
    }
  }

  // 5. Copies.
  settings.firstframe = iv.firstframe;
  settings.lastframe = iv.lastframe;
  settings.bitrate = iv.bitrate * 1000;
  settings.maxbitrate = iv.maxbitrate * 1000;
  settings.profile = iv.profile;
  settings.goplength = iv.goplength;
  settings.bframes = iv.bframes;
  settings.aspect = iv.aspect;
  settings.closedgops = iv.closedgops;
  settings.dcprec = iv.dcprec - 8;
  settings.autogop = iv.autogop;
  settings.autogopmax = iv.autogopmax;
  settings.noscd = iv.noscd;
  settings.scdfile = iv.scdfile && !iv.noscd;
  settings.novbv = iv.novbv;
  settings.seqendcode = iv.seqendcode;
  settings.interlaced = iv.interlaced;
  settings.maskon = iv.maskon;
  settings.tchours = iv.timecode[0];
  settings.tcminutes = iv.timecode[1];
  settings.tcseconds = iv.timecode[2];
  settings.tcframes = iv.timecode[3];
  settings.waitsecs = showwindow.load() ? iv.wait : 0;
  settings.lumgain = iv.lumgain;
  shutdownflag.store(iv.shutdown);
  settings.lastiframe = iv.lastiframe;
  settings.previewini = iv.preview;
  settings.adaptivematrix = iv.adaptivematrix && iv.lumgain == 0;
  settings.pulldown = iv.pulldown;

  // 6. Quantiser factors only in the constant-quantiser modes.
  bool cq = settings.cqmode || settings.cqmbrmode;
  settings.cqpfactor = cq ? iv.cqpfactor : 1.0f;
  settings.cqbfactor = cq ? iv.cqbfactor : 1.0f;

  // 7. Bias, mask.
  settings.bias = iv.bias;
  for (int i = 0; i < 3; ++i) {
    settings.maskshift[i] = iv.maskshift[i];
    settings.fillbytes[i] = static_cast<uint8_t>(iv.maskvalue[i] & 0xff);
  }

  // 8. Field order; a scan method named in the file is applied with the switches.
  settings.altscan = false;
  if (iv.interlaced) {
    settings.tff = iv.tff;
    settings.bff = iv.bff;
    settings.altscan = !keygiven[keyscanmethod];
  } else {
    settings.tff = false;
    settings.bff = true;
  }
}
