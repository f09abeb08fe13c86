/*
 * Turns the pass counters and timing values into what the user sees: the dialog's fields after
 * each GOP, the VBV bar, and the log's boxed sections and statistics. passfiguresnow copies the
 * globals into one passfigures value, which showgopprogress, statslines, cqratewarning and
 * passreport then read, so one display or report uses a single set of numbers. Dialog writes
 * happen only while the window is shown and the main dialog exists. Log lines go to logsink when
 * it is set, otherwise to logline. passreport closes a pass: it logs the pass and stream figures,
 * shows the CPU time, and tells a constant-quantiser stream's rate or buffer warning.
 */
#include "encoder/passes/progress.h"

#include <algorithm>
#include <cmath>

#include "dialogs/dialogs.h"
#include "encoder/coding/headers.h"
#include "encoder/control/control.h"
#include "encoder/control/echo.h"
#include "encoder/control/report.h"
#include "encoder/control/startup.h"
#include "common/fmtfield.h"
#include "common/texttime.h"
#include "common/warnings.h"
#include "encoder/control/units.h"
#include "encoder/passes/framering.h"
#include "encoder/passes/pass1.h"
#include "encoder/passes/vbvcheck.h"

namespace {

// Put ahead of each of the three box lines so the titled boxes stand indented in the log.
const std::string boxindent(14, ' ');

// Control ids of dialog 101 that the passes write.
enum : int {
  idbar = 1008,          // progress bar, 0..100
  idpass = 1013,         // pass label
  idratenow = 1014,      // bitrate of the GOP, kbit/s
  idratemin = 1015,
  idratemax = 1016,
  idrateavg = 1017,
  idgroup = 1018,        // group box caption
  idtimeleft = 1019,
  idtimeused = 1020,
  idpass1time = 1021,
  idfpsnow = 1027,
  idframes = 1028,
  idiframes = 1029,
  idpframes = 1030,
  idbframes = 1031,
  idframetotal = 1059,
  idtotaltime = 1060,
  idfpsavg = 1061,
  idgopn = 1062,
  idgopnb = 1063,
  idgopclosed = 1064,
  idpercent = 1065,
  idvbvbar = 1074,       // VBV fullness, 0..100
  idshowbuffer = 1075,
  idquants = 1076,
};

bool windowon() { return showwindow && maindialog != nullptr; }

void puttext(int id, const std::string& text) { dlgputtext(*maindialog, id, text); }

// When logsink is set it takes every line in place of logline, including the lines of logall and
// loglines.
void logtext(const std::string& line) {
  if (logsink) logsink(line);
  else logline(line);
}

void logall(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) logtext(l);
}

// An empty line, the three box lines, an empty line.
void addbox(std::vector<std::string>& out, const std::string& rule, const std::string& title) {
  out.push_back("");
  out.push_back(boxindent + rule);
  out.push_back(boxindent + title);
  out.push_back(boxindent + rule);
  out.push_back("");
}

int64_t nint(double v) { return std::llround(v); }

// hh:mm:ss, two blanks, "(", the seconds text, " s)".
std::string timeandseconds(int64_t whole, const std::string& seconds) {
  return hmsfield(whole) + "  (" + seconds + " s)";
}

}  // namespace

// gopsoverlimit is copied only for CQ-with-MBR runs or the second pass. Otherwise it keeps the
// value passfigures starts with, and statslines prints the over-limits line only when the value is
// 0 or more.
passfigures passfiguresnow(int n, int nb, float qi, float qp, float qb) {
  passfigures f;
  f.n = n;
  f.nb = nb;
  f.closedflag = ringcounters.closedflag;
  f.gopframe = settings.gopframe;
  f.framesleft = ringcounters.framesleft;
  f.icount = icount;
  f.pcount = pcount;
  f.bcount = bcount;
  f.gopbpics = gopbpics;
  f.gopcount = gopcount;
  f.gopbitrate = gopbitrate;
  f.gopratemin = gopratemin;
  f.gopratemax = gopratemax;
  f.gopratesum = gopratesum;
  f.totalbits = totalbits;
  f.qsum = qsum;
  f.qi = qi;
  f.qp = qp;
  f.qb = qb;
  f.passtime = passclock.passtime;
  f.currentfps = passclock.currentfps;
  f.timeleft = passclock.timeleft;
  if (settings.cqmbrmode || settings.passno == 2) f.gopsoverlimit = gopsoverlimit;
  return f;
}

// A zero or negative frame count gives 0 rather than a division. Example: 250 frames with 100 left
// gives 100 × 150 / 250 = 60.
int progresspercent(int framecount, int framesleft) {
  if (framecount <= 0) return 0;
  return int(std::lround(100.0f * float(framecount - framesleft) / float(framecount)));
}

// Zero, negative or NaN seconds fail the test and give 0. Example: 500 frames in 20 s gives 25.
int64_t averagefps(int frames, double seconds) {
  if (!(seconds > 0.0)) return 0;
  return nint(double(frames) / seconds);
}

// ratesum is the sum of the GOPs' bits, so bits × frame rate / frames is the bit rate, shown in
// kbit/s. Example: 10,000,000 bits at 25 fps over 50 frames gives 5000.
int64_t averagekbits(int64_t ratesum, double framerate, int frames) {
  if (frames <= 0) return 0;
  return nint(double(ratesum) * framerate / (double(frames) * 1000.0));
}

// With no GOP rated, gopratemin still holds its preset gopratenone, above gopratemax's preset 0.
// That case shows 0 instead of the preset divided by 1000.
int64_t lowestkbits(const passfigures& f) {
  return f.gopratemin > f.gopratemax ? 0 : f.gopratemin / 1000;
}

std::string i8text(int64_t v) { return trimright(adjustleft(fmtint(v, 8))); }

// Negative seconds show as 0. From 100 hours on, the hours are written in full. Example: 360,005 s
// gives fmttime(5) = "00:00:05", whose text after its first two characters is ":00:05", so the
// result is "100:00:05".
std::string hmstext(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  if (seconds < 100 * 3600) return fmttime(int(seconds));
  // fmttime's two hour columns would show asterisks: the hours in full, then ":mm:ss".
  std::string rest = fmttime(int(seconds % 3600));
  return std::to_string(seconds / 3600) + rest.substr(2);
}

std::string hmsfield(int64_t seconds) { return adjustleft(hmstext(seconds)); }

std::string percenttext(int p) { return trimright(adjustleft(fmtint(p, 3) + "%")); }

std::string quantisertext(float qi, float qp, float qb) {
  return "Q:   I" + fmtfixed(qi, 5, 2) + "   P" + fmtfixed(qp, 5, 2) + "   B" + fmtfixed(qb, 5, 2);
}

// The CQ-with-MBR flag wins over passmode. A run of two or more passes labels its first pass "pass
// 1", and anything else is plain "CQ".
std::string passlabel(const settingsrec& s) {
  if (s.cqmbrmode) return "CQ, MBR";
  if (s.passmode >= 2) return "pass 1";
  return "CQ";
}

// The buffer box is disabled and cleared unless the run is CQ with MBR and the VBV check is on.
void showpassstart() {
  if (!windowon()) return;
  const std::string label = passlabel();
  puttext(idpass, label);
  puttext(idgroup, " encoding statistics pass 1");
  puttext(idframetotal, trimright(adjustleft(fmtint(settings.framecount, 8) + "  frames")));
  if (label != "CQ, MBR" || settings.novbv) {
    dlgputflag(*maindialog, idshowbuffer, false, ixenabled);
    dlgputflag(*maindialog, idshowbuffer, false);
    showbuffer = false;  // the box raises no event when set from here; the word follows it
  }
}

// The B count shows "-" for a GOP with no B pictures. The rate and quantiser fields are written
// only when the pass writes a stream or runs CQ with MBR; otherwise they keep what they showed.
void showgopprogress(const passfigures& f) {
  if (!windowon()) return;
  const settingsrec& s = settings;
  puttext(idtimeleft, trimright(hmsfield(f.timeleft)));
  puttext(idtimeused, trimright(hmsfield(nint(f.passtime))));
  puttext(idfpsnow, i8text(f.currentfps));
  puttext(idfpsavg, i8text(averagefps(f.gopframe, f.passtime)));
  puttext(idframes, i8text(int64_t(f.icount) + f.pcount + f.bcount));
  puttext(idiframes, i8text(f.icount));
  puttext(idpframes, i8text(f.pcount));
  puttext(idbframes, i8text(f.bcount));
  puttext(idgopn, i8text(f.n));
  puttext(idgopnb, f.gopbpics == 0 ? std::string("-") : i8text(f.nb));
  puttext(idgopclosed, f.closedflag != 0 ? "closed" : "open");
  const int p = progresspercent(s.framecount, f.framesleft);
  dlgputint(*maindialog, idbar, p);
  puttext(idpercent, percenttext(p));
  if (!s.streamout && !s.cqmbrmode) return;
  puttext(idratenow, i8text(f.gopbitrate / 1000));
  puttext(idratemin, i8text(lowestkbits(f)));
  puttext(idratemax, i8text(f.gopratemax / 1000));
  puttext(idrateavg, i8text(averagekbits(f.gopratesum, s.framerate, f.gopframe)));
  puttext(idquants, quantisertext(f.qi, f.qp, f.qb));
}

// The bar shows vbvchain as a percentage of the level's vbvtable size, for levels 1..3 only. It is
// skipped for a size of 0 or less and clamped to 0..100. Example: 500,000 against a size of
// 2,000,000 gives 25.
void showvbvbar() {
  const settingsrec& s = settings;
  if (!showbuffer || s.novbv || maindialog == nullptr || s.level < 1 || s.level > 3) return;
  const int32_t size = vbvtable[s.level];
  if (size <= 0) return;
  const long p = std::lround(100.0f * float(vbvchain) / float(size));
  dlgputint(*maindialog, idvbvbar, int(std::clamp(p, 0L, 100L)));
}

void showpassend(double passtime) {
  if (!windowon()) return;
  puttext(idpass1time, trimright(hmsfield(nint(passtime))));
}

void showtotaltime(double cpuseconds) {
  if (!windowon()) return;
  puttext(idtotaltime, trimright(hmsfield(nint(cpuseconds))));
}

std::vector<std::string> titlelines() {
  // It opens the run's part of the log (the start-up has written its separator and warnings
  // before it), so no empty line goes ahead of it.
  // The three lines are drawn from one inner width, so they always line up.
  const std::string name = "  Ostrel 0.21, MPEG-2 video encoder";
  // The name is padded with blanks up to this width, so the middle line's closing bar sits under
  // the rules' corners. The trailing empty string leaves a blank line after the box.
  const size_t inner = 42;
  const std::string rule = " +" + std::string(inner, '-') + "+";
  return {rule, " |" + name + std::string(inner - name.size(), ' ') + "|", rule, ""};
}

std::vector<std::string> sourcelines(const settingsrec& s) {
  std::vector<std::string> out;
  addbox(out, "------------------", "|  source stats  |");
  out.push_back("nr. of frames in source:        " + fmtint(s.clipframes, 8));
  out.push_back("width*height:                   " +
                trimright(adjustleft(fmtint(s.width, 4) + "x" + fmtint(s.displayheight, 4))));
  out.push_back("fps:                            " + fmtfixed(s.framerate, 8, 2));
  out.push_back("nr. of frames to encode:        " + fmtint(s.framecount, 8));
  out.push_back("frames to encode:               " + fmtint(s.firstframe, 8) + " - " +
                fmtint(s.lastframe, 8));
  return out;
}

std::vector<std::string> passlines(double passtime, const settingsrec& s) {
  std::vector<std::string> out;
  addbox(out, "---------------------", "| encoding - pass 1 |");
  const int64_t secs = nint(passtime);
  out.push_back("pass1 encoding time:            " + timeandseconds(secs, std::to_string(secs)));
  const double fps = passtime > 0.0 ? double(s.framecount) / passtime : 0.0;
  out.push_back("fps:                            " + fmtfixed(fps, 8, 1));
  return out;
}

// Fixed matrices are printed row-major as eight rows of eight four-column entries. With the
// adaptive matrix or a positive lumgain the matrices change during the run, so only their names
// are logged.
std::vector<std::string> statslines(const passfigures& f, double cpuseconds,
                                    double elapsedseconds, const settingsrec& s,
                                    const matrixpair& m) {
  std::vector<std::string> out;
  addbox(out, "------------------", "| encoding stats |");
  const int64_t cpu = nint(cpuseconds);
  out.push_back("total CPU time:                 " + timeandseconds(cpu, std::to_string(cpu)));
  if (!s.adaptivematrix && s.lumgain <= 0) {
    auto matrixrows = [&out](const int16_t* w) {
      for (int r = 0; r < 8; ++r) {
        std::string row;
        for (int c = 0; c < 8; ++c) row += fmtint(w[8 * r + c], 4);
        out.push_back(row);
      }
    };
    out.push_back("intra matrix used");
    matrixrows(m.intra);
    out.push_back("non-intra matrix used");
    matrixrows(m.nonintra);
  } else {
    out.push_back("adapted intra matrix used");
    out.push_back("adapted non-intra matrix used");
  }
  out.push_back("nr. of gops:                " + fmtint(f.gopcount, 12));
  out.push_back("nr. of frames:              " + fmtint(s.framecount, 12));
  out.push_back("nr. of I-frames:            " + fmtint(f.icount, 12));
  out.push_back("nr. of P-frames:            " + fmtint(f.pcount, 12));
  out.push_back("nr. of B-frames:            " + fmtint(f.bcount, 12));
  out.push_back("average bitrate:            " +
                fmtint(averagekbits(f.gopratesum, s.framerate, s.framecount), 12));
  out.push_back("minimum bitrate:            " + fmtint(lowestkbits(f), 12));
  out.push_back("maximum bitrate:            " + fmtint(f.gopratemax / 1000, 12));
  if (f.gopsoverlimit >= 0)
    out.push_back("GOPs accepted over limits:  " + fmtint(f.gopsoverlimit, 12));
  out.push_back("");
  // The stream's own size: the counted header and picture bits and the sequence end code
  // that the writer's last call adds.
  const int64_t streambits = f.totalbits + (s.seqendcode ? 32 : 0);
  out.push_back("bytes in bitstream:         " + fmtint(streambits / 8, 12));
  out.push_back("bits in bitstream:          " + fmtint(streambits, 12));
  out.push_back("");
  // The average quantiser is qsum over all frames to encode, and 0 when there are none.
  const double q = s.framecount > 0 ? f.qsum / double(s.framecount) : 0.0;
  out.push_back("average Quantizer:          " + fmtfixed(q, 8, 3));
  out.push_back("");
  // A negative elapsed time is shown as 0.
  const double wall = elapsedseconds > 0.0 ? elapsedseconds : 0.0;
  out.push_back("total elapsed time:             " +
                timeandseconds(nint(wall), trimright(adjustleft(fmtfixed(wall, 8, 2)))));
  return out;
}

// The result is truncated toward zero, and a GOP without frames gives 0. Example: 2,400,000 bits
// over 12 frames at 25 fps gives 5,000,000 bit/s.
int32_t gopratefor(int64_t bits, int frames, double framerate) {
  if (frames <= 0) return 0;
  return int32_t(double(bits) * framerate / frames);
}

// GOPs 1..gops are taken from gopstats, never past maxgopcount, and only a rate strictly above the
// limit counts.
int gopsabove(int gops, int64_t limit, double framerate) {
  int above = 0;
  for (int g = 1; g <= gops && g <= maxgopcount; ++g)
    above += gopratefor(gopstats.bits[g], gopstats.frames[g], framerate) > limit;
  return above;
}

std::string cqratewarning(const passfigures& f, const settingsrec& s, const bufferbreaks& b) {
  if (!s.cqmode || s.cqmbrmode || !s.streamout) return "";
  // MPEG-2 codes bit_rate_value in units of 400 bit/s. For example, 20,000 declares 8,000,000
  // bit/s.
  const int64_t declared = 400 * int64_t(seqfields.bit_rate_value);
  const int above = gopsabove(f.gopcount, declared, s.framerate);
  const std::string gops = std::to_string(above) + " of " + std::to_string(f.gopcount) +
                           " GOPs above the maximum bitrate the stream declares (" +
                           std::to_string(declared / 1000) + " Kb/s), the highest at " +
                           std::to_string(f.gopratemax / 1000) + " Kb/s";
  // A broken buffer takes precedence over the plain rate note; the note follows only when some GOP
  // lies above the declared rate.
  if (b.broken > 0)
    return warningline(wvbvbroken, {{"broken", std::to_string(b.broken)},
                                    {"pictures", std::to_string(b.pictures)},
                                    {"first", std::to_string(b.firstframe)},
                                    {"above", std::to_string(above)},
                                    {"gops", std::to_string(f.gopcount)},
                                    {"declared", std::to_string(declared / 1000)},
                                    {"highest", std::to_string(f.gopratemax / 1000)}});
  if (above == 0) return "";
  // Example: a highest GOP at 9,000,000 bit/s against 8,000,000 declared is 12.5 % over. A zero
  // declared rate gives 0 rather than a division.
  const double over = declared > 0 ? 100.0 * (double(f.gopratemax) / double(declared) - 1.0) : 0.0;
  return " *** INFO, " + gops + ", " + trimright(adjustleft(fmtfixed(over, 8, 1))) +
         " % over; the stream keeps the VBV buffer it declares";
}

// The settings go to logsink when it is set; otherwise they are written straight into the log
// unit's file, and only when that file is open.
void logopening() {
  if (!settings.logfileon) return;
  logall(titlelines());
  if (logsink) echosettings();
  else if (std::FILE* f = unitfile(unitlog)) echosettings(f);
  logall(sourcelines());
}

// The stream statistics follow only when the pass wrote a stream, so the first pass of two logs
// just its time and frame rate.
void logpassstats(const passfigures& f, double passtime, double cpuseconds,
                  double elapsedseconds) {
  if (!settings.logfileon) return;
  logall(passlines(passtime));
  if (settings.streamout) logall(statslines(f, cpuseconds, elapsedseconds));
}

void logencodingstats(const passfigures& f, double cpuseconds, double elapsedseconds) {
  if (!settings.logfileon) return;
  logall(statslines(f, cpuseconds, elapsedseconds));
}

void passreport(const passfigures& f, double passtime) {
  // CPU and wall times are measured from the run's start (cpustart, clockstart), not from the
  // pass's start.
  const double cpu = cputime() - cpustart;
  const double wall = elapsed(clockstart);
  logpassstats(f, passtime, cpu, wall);
  if (settings.streamout) showtotaltime(cpu);
  const std::string warning = cqratewarning(f);
  if (warning.empty()) return;
  // A stream that breaks the buffer its headers declare is not what it says: the GOPs that hold
  // the pictures the buffer could not deliver count as GOPs over a limit, and the run's exit
  // status tells it. GOPs above the declared rate alone, whose average the buffer evens out,
  // are only told.
  gopsoverlimit += cqbufferbreaks().gops;
  if (settings.logfileon) logtext(warning);
  // substr(1) drops the warning's leading blank, which is kept in the log and status line.
  errorout(warning.substr(1));
  if (showwindow) {
    putstatus(warning);
    statuspause(2000);
  }
}

std::vector<std::string> boxlines(const std::string& rule, const std::string& title) {
  std::vector<std::string> out;
  addbox(out, rule, title);
  return out;
}

void loglines(const std::vector<std::string>& lines) { logall(lines); }
