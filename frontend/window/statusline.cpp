// The status line of the main dialog and the start-up paths.
#include <algorithm>
#include <filesystem>
#include <mutex>

#include "common/fmtfield.h"
#include "dialogs/dialogs.h"
#include "dialogs/window.h"
#include "frontend/settings/settings.h"
#include "frontend/window/front.h"
#include "platform/system.h"

std::string statustext;
std::string progdir, decoderdir, matrixdir, inifilepath, encoderpath, avsdllpath, avsdlldate;
bool inifileexisted = false;
bool avsdatematch = false;

namespace {
// The scan thread reports in the status line too: one writer at a time.
std::mutex statuslock;
constexpr size_t breakcolumn = 101;  // a line breaks at its first blank from this column on

std::string cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

// What an edit's lose-focus handler said (a value read back, brought into range, or one that
// moved with it), and the user's action it was said in. The rest of the action that took the
// focus away (the next edit gaining the focus, a tab chosen, a button clicked, Enter) does not
// clear the note, and what it says comes after it.
struct standingnote {
  std::string text;  // the status line after the note, without its line breaks
  unsigned long number = 0;
} note;

bool carries(unsigned long number) { return number != 0 && !note.text.empty() && number == note.number; }

// The standing note stands in the user's event running now (the caller holds statuslock).
bool carriednow() {
  int event = 0;
  const unsigned long number = dlgactionnumber(&event);
  return event != evlosefocus && carries(number);
}

// The line breaks of the status line over a text without them: the first blank at column 101
// or later of a line becomes a line feed.
std::string brokenlines(std::string s) {
  size_t column = 1;
  for (char& c : s) {
    if (c == ' ' && column >= breakcolumn) {
      c = '\n';
      column = 1;
      continue;
    }
    column++;
  }
  return s;
}

// The status line's box: a sunken frame 3 pixels wide around lines of the dialog font, whose
// cell is 13 pixels high.
constexpr int boxmargin = 3, lineheight = 13;
}  // namespace

bool statusfits(const std::string& text) {
  if (text.size() > statuslength) return false;
  dialogrecord* d = frontdialog(dlgmain);
  int x = 0, y = 0, w = 0, h = 0;
  // Without a window there is no box: the length is the bound.
  if (!d || !dlgcontrolrect(*d, statuscontrol, x, y, w, h) || windowtextwidth("M", false) <= 0) return true;
  const int room = w - 2 * boxmargin, most = std::max(1, (h - 2 * boxmargin) / lineheight);
  const std::string lines = brokenlines(text);
  int count = 0;
  for (size_t a = 0; a <= lines.size(); ++count) {
    size_t b = lines.find('\n', a);
    if (b == std::string::npos) b = lines.size();
    if (windowtextwidth(lines.substr(a, b - a), false) > room) return false;
    a = b + 1;
  }
  return count <= most;
}

std::string carriednote() {
  std::lock_guard<std::mutex> g(statuslock);
  return carriednow() ? note.text : "";
}

void shortennote(const std::string& text) {
  std::lock_guard<std::mutex> g(statuslock);
  if (carriednow()) note.text = text;
}

void showinfo(const std::string& text, bool append) {
  std::lock_guard<std::mutex> g(statuslock);
  int event = 0;
  const unsigned long number = dlgactionnumber(&event);
  const bool noting = number != 0 && event == evlosefocus;
  std::string t = trimright(text);
  // A message replacing the line of a note that stands comes after it, as an append would.
  if (!append && !noting && carries(number)) t = note.text + "," + t;
  std::string s = append ? trimright(statustext) + t : t;
  s = cut(s, statuslength);
  // Line breaks anew over the whole text: the old ones become blanks first.
  for (char& c : s)
    if (c == '\n') c = ' ';
  if (noting) note = {s, number};
  statustext = brokenlines(s);
  if (dialogrecord* d = frontdialog(dlgmain)) dlgputtext(*d, statuscontrol, statustext);
}

void clearinfo() {
  std::lock_guard<std::mutex> g(statuslock);
  int event = 0;
  const unsigned long number = dlgactionnumber(&event);
  if (number != 0 && event == evlosefocus) note.text.clear();
  else if (carries(number)) return;  // the note stays up
  if (dialogrecord* d = frontdialog(dlgmain)) dlgputtext(*d, statuscontrol, "");
}

std::string shortpath(const std::string& path) {
  std::string p = trimright(path);
  if (p.size() <= 40) return p;
  return p.substr(0, 5) + "..." + p.substr(p.size() - 32);
}

std::string pathdir(const std::string& path) {
  size_t k = path.rfind('/');
  return k == std::string::npos ? std::string() : path.substr(0, k + 1);
}

std::string asencoder(const std::string& path) {
  if (path.empty() || path.front() == '/') return path;
  return progdir + path;
}

void initpaths(const std::string& folder) {
  progdir = cut(folder.empty() ? pathdir(programpath()) : folder, pathlength);
  decoderdir = cut(progdir + "DGDecode/", pathlength);
  matrixdir = cut(progdir + "matrix/", pathlength);
  inifilepath = cut(progdir + "KJ.ini", pathlength);
  std::error_code ec;
  inifileexisted = std::filesystem::is_regular_file(inifilepath, ec);
  encoderpath = cut(progdir + "ostrel", pathlength);
  removestageddecoder();
  // Our frame server lives in the program folder, where the bridge loads it from first.
  avsdllpath = cut(progdir + "avisynth.dll", pathlength);
  avsdlldate.clear();
  avsdatematch = false;
  avsdllstamp();
}

bool avsdllstamp() {
  int year, month, day;
  if (!filedate(avsdllpath, year, month, day)) return false;
  avsdlldate = fmtint(day, 2) + "-" + fmtint(month, 2) + "-" + fmtint(year, 4);
  avsdatematch = year == 2005 && month == 10 && day == 28;
  return true;
}
