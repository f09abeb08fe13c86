// The status line without a window: countdowns that need not wait, and what the headless
// output prints of the status line (the progress line, a countdown as one line, the shutdown's
// banner a countdown too, nothing for a warning or an error that stderr has shown on the same
// terminal). A file of its own: tests that stand in for the dialog layer link
// control.cpp without the layer.
#include <cctype>
#include <cstdio>
#include <mutex>

#include "common/fmtfield.h"
#include "dialogs/dialogs.h"
#include "dialogs/window.h"
#include "encoder/control/control.h"
#include "encoder/control/report.h"
#include "encoder/passes/progress.h"
#include "platform/clock.h"
#include "platform/system.h"
#include "platform/thread.h"

void statuspause(int ms) {
  if (windowactive()) clocksleep(ms);
  else if (onworker()) workergate();
}

namespace {
// The window's figures after a GOP (1027 current fps, 1019 time left) still hold the previous
// pass's values when a pass begins; they count for this pass once they have changed.
std::mutex figurelock;
int figurepass = 0;
std::string stalefps, staleleft;
bool figuresfresh = false;

// " ( 5) encoding finished...", " (9) ERROR, ...": a count of one or two digits (a blank in
// front of a single digit of two columns) in the text's first brackets.
bool iscountdown(const std::string& status) {
  if (status.compare(0, 2, " (") != 0) return false;
  const size_t close = status.find(") ", 2);
  if (close != 3 && close != 4) return false;
  auto digit = [&](size_t k) { return std::isdigit((unsigned char)status[k]) != 0; };
  return digit(close - 1) && (close == 3 || status[2] == ' ' || digit(2));
}

// The shutdown's banner, " ---------> shutdown in 295 s <---------" wherever it stands in the
// line: its seconds (-1: no banner).
int shutdownleft(const std::string& status) {
  const std::string head = shutdownhead;
  const size_t k = status.find(head);
  if (k == std::string::npos) return -1;
  int left = -1, used = -1;
  const std::string format = std::string("%d") + shutdowntail + "%n";
  if (std::sscanf(status.c_str() + k + head.size(), format.c_str(), &left, &used) != 1 || used < 0) return -1;
  return left;
}
}  // namespace

dlgheadlessline headlessprogress(dialogrecord& dlg) {
  const std::string status = trimright(dlggettext(dlg, 1053));
  // A warning or an error (or an error's countdown) that stderr has just shown on the same
  // terminal is not shown again.
  auto said = [](const std::string& text) { return stderronstdout() && saidonstderr(text); };
  if (iscountdown(status)) {
    if (said(status.substr(status.find(") ") + 2))) return {dlgheadlessline::said, ""};
    return {dlgheadlessline::countdown, status};
  }
  // The banner moves along the window's line each second; a console gets its words and count.
  if (const int left = shutdownleft(status); left >= 0)
    return {dlgheadlessline::countdown, " shutdown in " + std::to_string(left) + " s"};
  int pass = 0, n = 0, total = 0, used = -1;
  if (std::sscanf(status.c_str(), " pass %d, picture %d of %d%n", &pass, &n, &total, &used) != 3 ||
      used != (int)status.size() || total <= 0)
    return status.empty() || !said(status) ? dlgheadlessline{} : dlgheadlessline{dlgheadlessline::said, ""};
  std::string line = status + ", " + std::to_string(progresspercent(total, total - n)) + "%";
  const std::string fps = trimright(dlggettext(dlg, 1027, 64));
  const std::string left = trimright(dlggettext(dlg, 1019, 64));
  std::lock_guard<std::mutex> g(figurelock);
  if (pass != figurepass) {
    figurepass = pass;
    stalefps = fps;
    staleleft = left;
    figuresfresh = false;
  }
  figuresfresh = figuresfresh || fps != stalefps || left != staleleft;
  if (figuresfresh && !fps.empty() && fps != "-") line += ", " + fps + " fps";
  if (figuresfresh && !left.empty() && left != "-") line += ", " + left + " left";
  return {dlgheadlessline::progress, line};
}
