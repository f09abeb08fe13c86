// The three buttons of the main dialog: "about KJ", "encode" and "exit".
//
// The encode hands over to the encoder: KJ.ini in the program folder, the decoder library a D2V
// project needs staged there as "DGDecode.dll", and the encoder program started in the program
// folder with no arguments. The front end hides its window and waits for the encoder however
// long it runs; the results come back as files (the stream and the log), and as the exit status
// and the encoder's lines on standard error, which tell the status line why a run failed, or
// what a run that ended well warned of and what it wrote.
#include <algorithm>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/fmtfield.h"
#include "common/warnings.h"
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
// as before, except the kind lines it writes for us behind its warnings (common/warnings.h);
// its own lines ("ostrel: ...") that are no warning or INFO, from the first on, are the reason
// a failed run gives (the error and the line that names its file and cause), and the last of
// them is the last line of a run that got past its start-up (the stream's size, frames,
// average and the run's time). Its warnings are kept apart, each once, and its INFO on the
// average it reached against the one asked.
struct encoderlines {
  using line = runwarning;  // a line with its kind line, as a warning is kept
  std::vector<line> said;
  std::vector<runwarning> warnings;  // the texts after "WARNING, ", in the order said
  warningrec average;                // that INFO's kind and fields (kind -1 when none came)
  // What the next kind line belongs to: the line said last, when it may have one.
  enum { tonone, towarning, toaverage, tosaid } next = tonone;
  void take(const std::string& l) {
    if (l.compare(0, std::strlen(kindlinemark), kindlinemark) == 0) {
      warningrec rec;
      if (!readkindline(l.substr(std::strlen(kindlinemark)), rec)) return;
      if (next == towarning) warnings.back().rec = rec, warnings.back().known = true;
      if (next == toaverage && rec.kind == iaverage) average = rec;
      if (next == tosaid) said.back().rec = rec, said.back().known = true;
      next = tonone;
      return;
    }
    next = tonone;
    std::fputs((l + "\n").c_str(), stderr);
    static const std::string mark = "ostrel: ";
    if (l.compare(0, mark.size(), mark) != 0) return;
    std::string text = trimright(l.substr(mark.size()));
    // Advisories are no reason: " WARNING, ..." and " *** INFO, ..." reach stderr without their
    // leading blank.
    const size_t word = text.find_first_not_of("* ");
    if (word == std::string::npos) return;
    if (text.compare(word, 6, "INFO, ") == 0) {
      if (average.kind < 0) next = toaverage;
      return;
    }
    if (text.compare(word, 9, "WARNING, ") == 0) {
      text.erase(0, word + 9);
      const auto same =
          std::find_if(warnings.begin(), warnings.end(), [&](const runwarning& w) { return w.text == text; });
      if (same == warnings.end()) {
        warnings.push_back({text, {}, false});
        next = towarning;
      }
      return;
    }
    said.push_back({text, {}, false});
    next = tosaid;
  }
  // The lines joined by ", ", without the "ERROR, " the status line says already.
  std::string reason() const {
    std::string r;
    for (const line& l : said) r += (r.empty() ? "" : ", ") + l.text;
    if (r.rfind("ERROR, ", 0) == 0) r.erase(0, 7);
    return r;
  }
};

// A file as the status line may name it, the longest form first: as the output button names it,
// then its name alone; a log beside the output by its name alone.
std::vector<std::string> nameforms(const std::string& path, bool alone) {
  const std::string p = trimright(path);
  const std::string name = p.substr(p.find_last_of('/') + 1);
  if (alone || shortpath(p) == name) return {name};
  return {shortpath(p), name};
}

// Where the encoder's whole lines are for the user: the log this run wrote, named as short as
// the line needs (the name alone when it lies beside the output), else standard error when a
// terminal shows it, else nowhere the status line can name.
struct wholelines {
  std::vector<std::string> names;  // the log's forms, or one text ("" or "standard error")
  bool logged = false;
  std::string text(size_t form) const {
    if (!logged) return names[0].empty() ? "" : ", see " + names[0];
    return ", see \"" + names[std::min(form, names.size() - 1)] + "\"";
  }
};
wholelines wherewhole(bool logwritten) {
  if (!logwritten) return {{stderrterminal() ? "standard error" : ""}, false};
  const bool beside = pathdir(asencoder(trimright(logpath))) == pathdir(asencoder(trimright(outputpath)));
  return {nameforms(logpath, beside), true};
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

// The encoder's last line as the status line gives it, from its kind and fields: the output
// named as asked, the parts asked for (the frames and the average always), the point on the
// average reached after it. A last line without its kind line is given as it is.
struct lastline {
  const encoderlines::line* said = nullptr;
  explicit lastline(const encoderlines& e) {
    if (!e.said.empty()) said = &e.said.back();
  }
  std::string text(const std::string& name, bool withbytes, bool withplaying, bool withtook,
                   const std::string& reached) const {
    if (!said) return "";
    if (!said->known) return said->text;
    warningrec r = said->rec;
    for (warningfield& f : r.fields) {
      if ((f.name == "bytes" && !withbytes) || (f.name == "playing" && !withplaying) || (f.name == "took" && !withtook))
        f.value.clear();
    }
    r.fields.push_back({"name", name});
    r.fields.push_back({"reached", reached});
    return warningpoint(r);
  }
};

// The status line after a run that ended well, for the room left (a note in front takes its
// part): " encoding finished", the points of the encoder's warnings (each once, the stream's
// first), where their whole lines are, and its last line with the point on the average it
// reached; the first form that fits the status line's box. What does not fit goes, in this
// order: the run's time, the playing time, the stream's bytes; then the file names are named by
// their names alone; then (unless complete: fitted false then) the points that do not fit whole
// are counted ("and 2 more"); the point on the average last. Nothing is cut inside a word;
// fitted is false for a line that had to be cut at a word.
std::string finishedrun(const encoderlines& said, const wholelines& whole, size_t room,
                        const std::function<bool(const std::string&)>& fits, bool complete, bool& fitted) {
  fitted = true;
  const std::string head = " encoding finished";
  const lastline last(said);
  const std::vector<std::string> points = runpoints(said.warnings);
  const std::string reached = said.average.kind == iaverage ? warningpoint(said.average) : "";
  // The stream where the encoder says it is (a copy kept under another name, say).
  const std::string stream = last.said && last.said->known ? last.said->rec.field("out") : "";
  const std::vector<std::string> outnames = nameforms(stream.empty() ? outputpath : stream, false);
  const size_t forms = std::max(outnames.size(), whole.names.size());
  auto line = [&](const std::string& notes, const std::string& tail) {
    return head + notes + (tail.empty() ? "" : ", " + tail);
  };
  auto ok = [&](const std::string& text) { return text.size() <= room && fits(text); };
  auto warned = [&](size_t form) {
    std::string w;
    for (const std::string& p : points) w += (w.empty() ? ", WARNING, " : "; ") + p;
    return w.empty() ? w : w + whole.text(form);
  };
  for (size_t form = 0; form < forms; ++form) {
    const std::string out = outnames[std::min(form, outnames.size() - 1)];
    for (int drop = 0; drop < 4; ++drop) {
      const std::string text = line(warned(form), last.text(out, drop < 3, drop < 2, drop < 1, reached));
      if (ok(text)) return text;
    }
  }
  // Only every point with the average reached asked for: none fits.
  if (complete) {
    fitted = false;
    return "";
  }
  // The points that fit whole, and how many more; without the point on the average when even
  // one point and the count do not fit beside it.
  const size_t form = forms - 1;
  const std::string out = outnames.back();
  for (const std::string& r : {reached, std::string()}) {
    const std::string tail = last.text(out, false, false, false, r);
    for (size_t shown = points.size(); shown >= 1; --shown) {
      std::string notes;
      for (size_t i = 0; i < shown; ++i) notes += (i ? "; " : ", WARNING, ") + points[i];
      if (shown < points.size()) notes += " and " + std::to_string(points.size() - shown) + " more";
      notes += whole.text(form);
      if (ok(line(notes, tail))) return line(notes, tail);
    }
  }
  // A line that fits no form: up to the last blank or comma that keeps it in the room.
  fitted = false;
  std::string text = line(warned(form), last.text(out, false, false, false, ""));
  while (!ok(text)) {
    const size_t cut = text.find_last_of(" ,", text.size() - 1);
    if (cut == std::string::npos || cut == 0) break;
    text = trimright(text.substr(0, cut));
    while (!text.empty() && (text.back() == ',' || text.back() == ';')) text.pop_back();
  }
  return text;
}

// The log the front end named after an output (namedefaultlog) and that output: an encode to
// another output names the log after it instead, as a log the user named stays. The logs it
// named this way are its own: named again for their output though they are there now.
struct defaultlogrec {
  std::string log, output;
  std::vector<std::string> made;
} defaultlog;

void namelogafteroutput() {
  const std::string out = trimright(outputpath);
  if (iniseen[keylogfile] && !defaultlog.log.empty() && trimright(logpath) == defaultlog.log &&
      out != defaultlog.output) {
    iniseen[keylogfile] = false;
    logpath.clear();
    // No log until one is named (a file of the new name may be there already).
    dlgputtext(dlgof(pagemain), 1030, "log file name (not set)");
  }
  if (iniseen[keylogfile] || !outputset || out.empty()) return;
  // (A log there that the front end named so itself is named again.)
  if (!namedefaultlog(defaultlog.made)) return;
  defaultlog.log = trimright(logpath);
  defaultlog.output = out;
  const auto& made = defaultlog.made;
  if (std::find(made.begin(), made.end(), defaultlog.log) == made.end()) defaultlog.made.push_back(defaultlog.log);
}

void encode(dialogrecord& main) {
  if (scanrunning) {
    showinfo(" can't start encode while scene change detection scan is running", false);
    return;
  }
  // The input is never the output: refused before the question whether to overwrite it.
  if (samefile(asencoder(trimright(outputpath)), asencoder(trimright(inputpath)))) {
    showinfo(" output file \"" + shortpath(outputpath) + "\" is the input file, please choose another output file",
             false);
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
  // The run's log, named beside the output when the user named none (after this encode's output,
  // when the front end named it after another): where the encoder's whole lines are kept for a
  // user without a terminal.
  namelogafteroutput();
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
  // The encoder follows each warning with its kind line for us.
  setenv(kindlinesvariable, "1", 1);
  dlgshowwindow(main, 0);
  std::string why;
  const int status = runprogram(encoderpath, progdir, why, [&](const std::string& l) { said.take(l); });
  dlgshowwindow(main, showrestored);
  if (status < 0) {
    showinfo(" failed to start encoding, can't create process", false);
  } else {
    dlgsetfocus(main, 0);
    // A silent run has no window of its own: the status line is where a failed run says why.
    // What the click on "encode" took from an edit stays in front (showinfo); where the run's
    // line does not fit beside it, without its warnings (the encoder's points say them), else
    // without it.
    const std::string note = carriednote();
    const wholelines whole = wherewhole(filestate(log).differs(logbefore));
    std::vector<std::string> notes = {note};
    if (const size_t w = note.find(", WARNING, "); w != std::string::npos) notes.push_back(note.substr(0, w));
    if (!note.empty()) notes.push_back("");
    for (const std::string& n : notes) {
      const size_t room = statuslength - std::min(statuslength, n.empty() ? 0 : n.size() + 1);
      auto fits = [&](const std::string& t) { return statusfits(n.empty() ? t : n + "," + trimright(t)); };
      // Every point and the average reached before the note; without it the line as it fits.
      bool fitted = false;
      const std::string line = status == 0 ? finishedrun(said, whole, room, fits, !n.empty(), fitted)
                                           : failedrun(status, said.reason(), whole.text(0), room);
      if (status != 0 || fitted || &n == &notes.back()) {
        if (n != note) shortennote(n);
        showinfo(line, false);
        break;
      }
    }
  }
  removestageddecoder();
}
}  // namespace

void adoptdefaultlog() {
  const std::string out = trimright(outputpath), log = trimright(logpath);
  defaultlog = {};
  if (iniseen[keylogfile] && outputset && !out.empty() && log == logbeside(out)) defaultlog = {log, out, {log}};
}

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
