#include "encoder/control/report.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <new>

#include "common/fmtfield.h"
#include "encoder/control/advisory.h"
#include "encoder/control/control.h"
#include "encoder/control/inireader.h"
#include "encoder/control/settings.h"
#include "encoder/control/switches.h"
#include "platform/clock.h"
#include "platform/queue.h"
#include "platform/statusout.h"
#include "platform/thread.h"

namespace {
struct codetext {
  int code;
  const char* text;
};
const codetext messages[] = {
    {1, "can't find Avisynth.dll"},
    {2, "can't load Avisynth CreateScriptEnvironment"},
    {3, "can't process AVS file, wait for Avisynth error message"},
    {4, "can't load movie"},
    {5, "wrong color space, add ConvertToYV12() to script"},
    {32, "width not a multiple of 16"},
    {33, "height not a multiple of 16"},
    {34, "width > 1920"},
    {35, "height > 1152"},
    {128, "can't find MPEG2 decoder"},
    {129, "can't free DGDecode.dll"},
    {130, "can't import routines from DGDecode.dll"},
    {131, "can't open d2v file"},
    {132, "can't load movie"},
    {133, "can't free Avisynth.dll"},
    {256, "input not complete, required input: input file, output file, maxbitrate"},
    {257, "input not complete, required input: input file, output file"},
    {258, "input not complete, required input: input file, output file, bitrate, maxbitrate"},
    {259, "can't find input file"},
    {260, "no avs or d2v input"},
    {261, "invalid MPEG2 framerate"},
    {262, "can't open m2v file"},
    {263, "can't open log file"},
    {264, "no MMX detected, aborting..."},
    {265, "can't process ini file"},
    {266, "can't open ini file"},
    {267, "no frames to encode"},
    {268, "can't open dbs file"},
    {269, "can't allocate memory"},
    {512, "can't process parameter -b"},
    {513, "can't process parameter -maxbitrate"},
    {514, "can't process parameter -bias"},
    {515, "can't process parameter -dc_prec"},
    {516, "can't process parameter -frames, can't read start frame"},
    {517, "can't process parameter -frames, can't read end frame"},
    {518, "error processing chapter file"},
    {519, "error opening chapter file"},
    {520, "can't find chapter file"},
    {521, "can't process parameter -gop, can't read length"},
    {522, "can't process parameter -gop, can't read # B-frames"},
    {523, "can't process parameter -cq, can't read CQ value"},
    {524, "can't process parameter -cq_maxbitrate, can't read CQ value"},
    {525, "can't process parameter -cq_pfactor, can't read value"},
    {526, "can't process parameter -cq_bfactor, can't read value"},
    {527, "error opening scd file"},
    // A path or keyword switch given without its value; the switch follows the text.
    {528, "can't process parameter"},
    {600, "adaptive matrix flagged but can't find matrix.dll"},
    {601, "adaptive matrix flagged, matrix.dll found but can't load EXTMATRIX"},
};

std::string cut(const std::string& message, int length) {
  return length >= 0 && (size_t)length < message.size() ? message.substr(0, (size_t)length) : message;
}
}  // namespace

const char* starttext(int code) {
  for (const auto& m : messages)
    if (m.code == code) return m.text;
  return nullptr;
}

std::string oneline(const std::string& text) {
  std::string r;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') i++;
      r += ' ';
    } else {
      r += c;
    }
  }
  size_t n = r.find_last_not_of(' ');
  return n == std::string::npos ? std::string() : r.substr(0, n + 1);
}

namespace {
// The last texts errorout wrote, newest last: a status text that repeats one of them is not
// printed again where stderr shows on the same terminal (headless.cpp). A start-up error's text,
// its detail and its countdown come within a few lines of each other.
constexpr size_t recentlines = 8;
std::mutex recentlock;
std::deque<std::string> recent;

// A text as both outputs word it: without the blanks around it, a leading "*** " and a leading
// "ERROR," (the status line's "ERROR, " before a detail that stderr gives bare).
std::string bare(const std::string& text) {
  std::string t = oneline(text);
  auto strip = [&](const char* head) {
    const size_t a = t.find_first_not_of(' ');
    if (a != std::string::npos && t.compare(a, std::strlen(head), head) == 0) t.erase(0, a + std::strlen(head));
  };
  strip("*** ");
  strip("ERROR,");
  const size_t a = t.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : t.substr(a);
}
}  // namespace

void errorout(const std::string& text) {
  statusbreak();  // stderr may share the terminal with a progress line
  const std::string said = oneline(text);
  {
    std::lock_guard<std::mutex> g(recentlock);
    recent.push_back(bare(said));
    if (recent.size() > recentlines) recent.pop_front();
  }
  std::string line = "ostrel: " + said + "\n";
  std::fputs(line.c_str(), stderr);
  std::fflush(stderr);
}

void erroroutready(const char* text) {
  // (What needs the heap is tried and given up when memory is short: the line itself does not.)
  try {
    statusbreak();
  } catch (const std::bad_alloc&) {
  }
  // One line as oneline makes it: line breaks become blanks, trailing blanks go.
  char line[1024] = "ostrel: ";
  size_t n = std::strlen(line);
  for (const char* c = text; *c && n < sizeof line - 2; ++c) {
    if (*c == '\r' && c[1] == '\n') continue;
    line[n++] = *c == '\r' || *c == '\n' ? ' ' : *c;
  }
  while (n > 8 && line[n - 1] == ' ') --n;
  line[n++] = '\n';
  line[n] = '\0';
  std::fputs(line, stderr);
  std::fflush(stderr);
  try {
    const std::string said = bare(std::string(line + 8, n - 9));
    std::lock_guard<std::mutex> g(recentlock);
    recent.push_back(said);
    if (recent.size() > recentlines) recent.pop_front();
  } catch (const std::bad_alloc&) {
  }
}

bool saidonstderr(const std::string& text) {
  const std::string t = bare(text);
  // Short texts say too little to be taken for a line of stderr.
  if (t.size() < 8) return false;
  std::lock_guard<std::mutex> g(recentlock);
  for (const std::string& s : recent)
    if (s.size() >= t.size() && (s.compare(0, t.size(), t) == 0 || s.compare(s.size() - t.size(), t.size(), t) == 0))
      return true;
  return false;
}

namespace {
// H:MM:SS of whole seconds, or with two decimals ("0:00:10.00").
std::string clocktext(double seconds, bool hundredths) {
  if (!(seconds > 0.0)) seconds = 0.0;
  const long long centis = std::llround(seconds * 100.0);
  const long long whole = hundredths ? centis / 100 : std::llround(seconds);
  char b[48];
  std::snprintf(b, sizeof b, "%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60);
  std::string t = b;
  if (hundredths) {
    std::snprintf(b, sizeof b, ".%02lld", centis % 100);
    t += b;
  }
  return t;
}
}  // namespace

std::string runsummary(const std::string& out, bool complete, int64_t bytes, int frames, int allframes,
                       double framerate, double seconds, const rangecut& cut) {
  const std::string took = "; the run took " + clocktext(seconds, false);
  if (frames <= 0) return "no new stream written" + took;
  const double playing = framerate > 0.0 ? frames / framerate : 0.0;
  const long long kbits = playing > 0.0 ? std::llround(double(bytes) * 8.0 / playing / 1000.0) : 0;
  const bool left = !cut.by.empty();
  const std::string counted =
      std::to_string(frames) +
      (left ? " of the source's " + std::to_string(cut.sourceframes)
            : frames < allframes ? " of " + std::to_string(allframes) : "") +
      (frames == 1 && allframes <= 1 && !left ? " frame" : " frames");
  return (complete ? "\"" + out + "\"" : std::string("the new stream")) + ": " + std::to_string(bytes) + " bytes, " +
         counted + " (" + clocktext(playing, true) + "), " + std::to_string(kbits) + " kbit/s on average" +
         (left ? ", the rest left out by " + cut.by : "") + took;
}

rangecut settingsfilecut() {
  const settingsrec& st = settings;
  rangecut cut;
  // The program folder's file, read beside the switches, gave the range and named an input.
  if (!st.iniused || st.inifilegiven || !switchgiven(slotinput) || switchgiven(slotfirstframe) ||
      !keygiven[keyframes] || !keygiven[keyinfile] || st.framecount <= 0 || st.framecount >= st.clipframes)
    return cut;
  // Its input as the line holds it: the key, then the path after the blanks.
  const std::string& line = keylines[keyinfile];
  const size_t at = line.find_first_not_of(' ', std::strlen(inikeys[keyinfile]));
  const std::string named = at == std::string::npos ? std::string() : trimright(line.substr(at));
  const std::string in = trimright(st.inpath);
  namespace fs = std::filesystem;
  std::error_code ec;
  const bool same = named == in || (fs::exists(named, ec) && fs::exists(in, ec) && fs::equivalent(named, in, ec)) ||
                    fs::absolute(named, ec).lexically_normal() == fs::absolute(in, ec).lexically_normal();
  if (same) return cut;
  cut.sourceframes = st.clipframes;
  cut.named = named;
  cut.by = "*FRAMES " + std::to_string(inivalues.firstframe) + " " + std::to_string(inivalues.lastframe) + " " +
           fromsettingsfile();
  return cut;
}

std::string rangecutwarning(const rangecut& cut, int frames) {
  if (cut.by.empty()) return "";
  const settingsrec& st = settings;
  return "WARNING, the stream holds " + std::to_string(frames) + " of the " + std::to_string(cut.sourceframes) +
         " frames of \"" + trimright(st.inpath) + "\": " + cut.by +
         " (the program folder's settings file, whose input is \"" + cut.named +
         "\"; the front end writes it at every encode) chose them; -frames 0 " + std::to_string(cut.sourceframes - 1) +
         " encodes every frame, -ini names another settings file";
}

void errorstamp(const std::string& message, int length) {
  runstate = 2;
  if (!showwindow) return;
  std::string text = " ( ) ERROR, " + cut(message, length);
  for (int d = 9; d >= 1; d--) {
    text[2] = (char)('0' + d);
    putstatus(text);
    statuspause(1000);
    if (onworker() && workerstopping()) return;  // the window was closed meanwhile
  }
}

void errorline(const std::string& message, int length) {
  runstate = 2;
  if (!showwindow) return;
  putstatus("ERROR, " + cut(message, length));
  statuspause(2000);
}

void reportinit(statusrec* status) {
  int code = status->code;
  if (code == 0) {
    poststep(steppass1);
    return;
  }
  const char* text = starttext(code);
  if (code == 3) {
    std::string server = oneline(status->message);
    errorout(std::string("ERROR, ") + text + ": " + server);
    errorline(text);
    errorstamp(server, 512);
  } else if (text) {
    // 265 carries the settings reader's context text (": *KEY") right after its text, 528
    // the switch (" -chapter").
    std::string full = std::string(text) + (code == 265 || code == 528 ? oneline(status->message) : "");
    std::string detail = oneline(status->detail);
    errorout("ERROR, " + full);
    // The file and the reason behind the fixed text: on stderr after it, and shown for two
    // seconds before the text's countdown.
    if (!detail.empty()) {
      errorout(detail);
      errorline(detail, 512);
    }
    errorstamp(full);
  } else {
    // A code without a text quits without showing anything; scripts still learn of it.
    errorout("ERROR, start-up failed with code " + std::to_string(code));
  }
  nextstep = 0;
  quitrun();
}
