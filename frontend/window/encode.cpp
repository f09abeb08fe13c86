// The three buttons of the main dialog: "about KJ", "encode" and "exit".
//
// The encode hands over to the encoder: KJ.ini in the program folder, the decoder library a D2V
// project needs staged there as "DGDecode.dll", and the encoder program started in the program
// folder with no arguments. The front end hides its window and waits for the encoder however
// long it runs; the results come back as files (the stream and the log), and as the exit status
// and the encoder's lines on standard error, which tell the status line why a run failed, or
// what a run that ended well warned of and what it wrote.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "common/fmtfield.h"
#include "dialogs/dialogs.h"
#include "frontend/settings/settings.h"
#include "frontend/window/front.h"
#include "frontend/window/runwarnings.h"
#include "platform/clock.h"
#include "platform/msgbox.h"
#include "platform/process.h"
#include "platform/queue.h"
#include "platform/system.h"

namespace {
constexpr int showrestored = 9;  // shown again, restored from an icon too

bool fileexists(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::exists(path, ec);
}

// A file as it stands: whether the run wrote it is told by comparing the states before and
// after (a start-up failure leaves an earlier log as it was, and a run's log may replace it).
struct filestate {
  bool exists = false;
  fileid id;
  uintmax_t size = 0;
  std::filesystem::file_time_type time;
  explicit filestate(const std::string& path) {
    std::error_code ec;
    if (path.empty() || !fileidof(path, id)) return;
    size = std::filesystem::file_size(path, ec);
    time = std::filesystem::last_write_time(path, ec);
    exists = !ec;
  }
  bool differs(const filestate& o) const {
    return exists != o.exists || !(id == o.id) || size != o.size || time != o.time;
  }
};

// What the encoder says on standard error. Every line goes on to ours, so a terminal shows them
// as before; its own lines ("ostrel: ...") that are no warning or INFO, from the first on, are
// the reason a failed run gives (the error and the line that names its file and cause), and the
// last of them is the last line of a run that got past its start-up (the stream's size, frames,
// average and the run's time). Its warnings are kept apart, each once, and its INFO on the
// average it reached against the one asked.
struct encoderlines {
  std::vector<std::string> said;
  std::vector<std::string> warnings;  // the texts after "WARNING, ", in the order said
  std::string average;                // that INFO's point
  void take(const std::string& line) {
    std::fputs((line + "\n").c_str(), stderr);
    static const std::string mark = "ostrel: ";
    if (line.compare(0, mark.size(), mark) != 0) return;
    std::string text = trimright(line.substr(mark.size()));
    // Advisories are no reason: " WARNING, ..." and " *** INFO, ..." reach stderr without their
    // leading blank.
    const size_t word = text.find_first_not_of("* ");
    if (word == std::string::npos) return;
    if (text.compare(word, 6, "INFO, ") == 0) {
      if (average.empty()) average = averagepoint(text.substr(word + 6));
      return;
    }
    if (text.compare(word, 9, "WARNING, ") == 0) {
      text.erase(0, word + 9);
      if (std::find(warnings.begin(), warnings.end(), text) == warnings.end()) warnings.push_back(text);
      return;
    }
    said.push_back(text);
  }
  // The lines joined by ", ", without the "ERROR, " the status line says already.
  std::string reason() const {
    std::string r;
    for (const std::string& l : said) r += (r.empty() ? "" : ", ") + l;
    if (r.rfind("ERROR, ", 0) == 0) r.erase(0, 7);
    return r;
  }
};

// Where the encoder's whole lines are for the user: the log this run wrote (named as its button
// names it), else standard error when a terminal shows it, else nowhere the status line can name.
std::string wholelines(bool logwritten) {
  if (logwritten) return ", see \"" + shortpath(logpath) + "\"";
  return stderrterminal() ? ", see standard error" : "";
}

// The status line after a run that did not end well: the exit status, the encoder's reason and
// where its whole lines are; the reason is cut where the line would overflow.
std::string failedrun(int status, const std::string& reason, const std::string& whole, size_t room) {
  std::string head = " encoding finished, ERROR, the encoder ended with exit status " + std::to_string(status);
  std::string why = reason.empty() ? "" : ": " + reason;
  if (head.size() + why.size() + whole.size() > room)
    why.resize(room > head.size() + whole.size() ? room - head.size() - whole.size() : 0);
  return head + why + whole;
}

// The encoder's last line in parts, the output named as its button names it: ""clip.m2v": 995338
// bytes, 50 frames (0:00:02.00), 3981 kbit/s on average; the run took 0:00:01".
struct lastline {
  std::string name, bytes, frames, playing, average, rest, took;
  bool parsed = false;
  explicit lastline(const std::string& line) {
    static const std::regex form(
        "^(.*?): ([0-9]+ bytes), (.+?) (\\([0-9:.]+\\)), ([0-9]+ kbit/s on average)(.*?)(; the run took [0-9:]+)?$");
    std::smatch m;
    if (!std::regex_match(line, m, form)) {
      name = line;
      return;
    }
    parsed = true;
    name = m[1].str(), bytes = m[2].str(), frames = m[3].str(), playing = m[4].str(), average = m[5].str();
    rest = m[6].str(), took = m[7].str();
    const std::string out = "\"" + trimright(outputpath) + "\"";
    if (name == out) name = "\"" + shortpath(outputpath) + "\"";
  }
  // The line with the parts asked for (the name, frames and average always) and the point on
  // the average reached after it.
  std::string text(bool withbytes, bool withplaying, bool withtook, const std::string& point) const {
    if (!parsed) return name;
    return name + ": " + (withbytes ? bytes + ", " : "") + frames + (withplaying ? " " + playing : "") + ", " +
           average + (point.empty() ? "" : ", " + point) + rest + (withtook ? took : "");
  }
};

// The status line after a run that ended well, in room characters: " encoding finished", the
// points of the encoder's warnings (each once, the stream's first), where their whole lines are,
// and its last line with the point on the average it reached. What does not fit goes, in this
// order: the run's time, the playing time, the stream's bytes, the point on the average; then
// the points that do not fit whole are counted ("and 2 more").
std::string finishedrun(const encoderlines& said, const std::string& whole, size_t room) {
  const std::string head = " encoding finished";
  const lastline last(said.said.empty() ? "" : said.said.back());
  const std::vector<std::string> points = runpoints(said.warnings);
  std::string warned;
  for (const std::string& p : points) warned += (warned.empty() ? ", WARNING, " : "; ") + p;
  if (!warned.empty()) warned += whole;
  auto with = [&](const std::string& notes, const std::string& tail) {
    return head + notes + (tail.empty() ? "" : ", " + tail);
  };
  const std::string none;
  const std::string tails[] = {last.text(true, true, true, said.average), last.text(true, true, false, said.average),
                               last.text(true, false, false, said.average), last.text(false, false, false, said.average),
                               last.text(false, false, false, none)};
  for (const std::string& tail : tails)
    if (with(warned, tail).size() <= room) return with(warned, tail);
  // The points that fit whole, and how many more.
  const std::string tail = tails[4];
  std::string notes;
  for (size_t i = 0; i < points.size(); ++i) {
    const std::string next = (i ? "; " : ", WARNING, ") + points[i];
    const std::string more = i + 1 < points.size() ? " and " + std::to_string(points.size() - i - 1) + " more" : "";
    if (i > 0 && with(notes + next + more + whole, tail).size() > room) {
      notes += " and " + std::to_string(points.size() - i) + " more";
      break;
    }
    notes += next;
  }
  std::string line = with(notes + whole, tail);
  if (line.size() > room) line.resize(room);
  return line;
}

void encode(dialogrecord& main) {
  if (scanrunning) {
    showinfo(" can't start encode while scene change detection scan is running", false);
    return;
  }
  if (fileexists(asencoder(trimright(outputpath))) &&
      msgbox("m2v output file already exists, OVERWRITE ?", "KJ message", mbyesno + mbiconwarning + mbsetforeground) ==
          idno) {
    showinfo(" please rename outputfile", false);
    return;
  }
  // A D2V project's library; a failed copy is not reported, the encode goes on (the encoder
  // then says whether it has a decoder library).
  if (d2vinput && d2vversion > 0 && !d2vlibpath.empty()) {
    stagedecoder(d2vlibpath);
    clocksleep(500);
  }
  // The run's log, named beside the output when the user named none: where the encoder's whole
  // lines are kept for a user without a terminal.
  namedefaultlog();
  saveini(1);
  // Every refusal from here on takes the staged library away again.
  if (!settingsvalid) {
    showinfo(", can't start encode...", true);
    removestageddecoder();
    return;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(encoderpath, ec)) {
    showinfo(" encoder " + trimright(encoderpath) + " NOT found", false);
    removestageddecoder();
    return;
  }
  // The window is hidden while the encoder runs; this thread does nothing else meanwhile.
  const std::string log = iniseen[keylogfile] ? asencoder(trimright(logpath)) : "";
  const filestate logbefore(log);
  encoderlines said;
  dlgshowwindow(main, 0);
  std::string why;
  const int status = runprogram(encoderpath, progdir, why, [&](const std::string& l) { said.take(l); });
  dlgshowwindow(main, showrestored);
  if (status < 0) {
    showinfo(" failed to start encoding, can't create process", false);
  } else {
    dlgsetfocus(main, 0);
    // A silent run has no window of its own: the status line is where a failed run says why.
    // What the click on "encode" took from an edit stays in front (showinfo).
    const std::string note = carriednote();
    const size_t room = statuslength - std::min(statuslength, note.empty() ? 0 : note.size() + 1);
    const std::string whole = wholelines(filestate(log).differs(logbefore));
    if (status == 0) showinfo(finishedrun(said, whole, room), false);
    else showinfo(failedrun(status, said.reason(), whole, room), false);
  }
  removestageddecoder();
}
}  // namespace

void mainbutton(dialogrecord& dlg, int id, int event) {
  switch (id) {
    case 1011:
      msgbox("Ostrelfront 0.21, the front end of the Ostrel MPEG-2 encoder for DVD authoring",
             "Ostrelfront 021", mbok + mbiconinformation + mbsetforeground);
      break;
    case 1013:
      // A running scan is asked to stop and waited for before the program ends.
      stopscan();
      postquit(0);
      break;
    case 1012:
      encode(dlg);
      break;
    default:
      break;
  }
}
