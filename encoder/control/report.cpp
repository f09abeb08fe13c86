#include "encoder/control/report.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <utility>

#include "common/fmtfield.h"
#include "common/warnings.h"
#include "encoder/control/advisory.h"
#include "encoder/control/control.h"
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

// A line errorout wrote (without "ostrel: ") among the recent ones.
void remember(const std::string& said) {
  std::string t = bare(said);
  std::lock_guard<std::mutex> g(recentlock);
  recent.push_back(std::move(t));
  if (recent.size() > recentlines) recent.pop_front();
}

// The front end asks for the kind lines (common/warnings.h).
bool kindlineswanted() {
  static const bool wanted = [] {
    const char* e = std::getenv(kindlinesvariable);
    return e && std::strcmp(e, "1") == 0;
  }();
  return wanted;
}

// The kind line of a catalogued text as errorout is given it (its marks " WARNING, ", "*** INFO, "
// in front), "" for any other text.
std::string kindlineof(const std::string& text) {
  size_t at = text.find_first_not_of(' ');
  if (at == std::string::npos) return "";
  for (const char* mark : {"*** ", "WARNING, ", "INFO, "})
    if (text.compare(at, std::strlen(mark), mark) == 0) at += std::strlen(mark);
  return kindlinefor(text.substr(at));
}
}  // namespace

void errorout(const std::string& text) {
  statusbreak();  // stderr may share the terminal with a progress line
  const std::string said = oneline(text);
  remember(said);
  std::string line = "ostrel: " + said + "\n";
  // Its kind line right behind it, in the same write: lines of other threads never come between.
  if (kindlineswanted())
    if (const std::string kind = kindlineof(text); !kind.empty()) line += kindlinemark + kind + "\n";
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
    remember(std::string(line + 8, n - 9));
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
                       double framerate, double seconds, const std::string& log) {
  const std::string took = clocktext(seconds, false);
  if (frames <= 0) return cataloguedtext(warningof(inostream, {{"log", log}, {"took", took}}));
  const double playing = framerate > 0.0 ? frames / framerate : 0.0;
  const long long kbits = playing > 0.0 ? std::llround(double(bytes) * 8.0 / playing / 1000.0) : 0;
  return cataloguedtext(warningof(isummary, {{"complete", complete ? "1" : ""},
                                             {"out", out},
                                             {"bytes", std::to_string(bytes)},
                                             {"frames", std::to_string(frames)},
                                             {"of", frames < allframes ? std::to_string(allframes) : ""},
                                             {"one", frames == 1 && allframes <= 1 ? "1" : ""},
                                             {"playing", clocktext(playing, true)},
                                             {"kbits", std::to_string(kbits)},
                                             {"log", log},
                                             {"took", took}}));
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
