/*
 * Checks the encoder's settings against the DVD video rules and builds warning texts whose
 * remedies are phrased in the terms of the input script's source function. dvdproblems gathers
 * every broken rule into one combined warning. pulldownunfit, shapemismatch, fieldmismatch and
 * factorsoutofrange each judge one matter against what the source reports or against the quantiser
 * settings. All of them read the global settings and the switch and key state. origin quotes a
 * setting as the user wrote it, so each text points back to where it can be changed.
 */
#include "encoder/control/dvdrules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/dvdformat.h"
#include "common/fmtfield.h"
#include "common/warnings.h"
#include "encoder/control/advisory.h"
#include "encoder/control/inireader.h"
#include "encoder/control/settings.h"
#include "encoder/control/switches.h"

namespace {

// The source function of the input script (none for a D2V project), for the advice.
scriptsource sourceofinput() { return settings.avsinput ? scriptsourceof(trimright(settings.inpath)) : scriptsource{}; }

// Where a setting came from, as the user wrote it: "-gop 30 2" when the switch gave it,
// "*GOP 30 2 in "<file>"" when the settings file did; "" when neither did (a preset).
std::string origin(int slot, int key, const std::string& switchtext, const std::string& keytext) {
  // A given switch wins over a settings-file key for the same setting.
  if (slot >= 0 && switchgiven(slot)) return switchtext;
  if (key >= 0 && keygiven[key]) return keytext + " " + fromsettingsfile();
  return "";
}

std::string ratetext(double r) {
  char b[32];
  std::snprintf(b, sizeof b, "%.3f", r);
  return b;
}

// 4:3 or 16:9 (within 0.05 of the ratio), else 0.
int shapeof(int num, int den) {
  // shapeof(4, 3) gives 1.333 and code 2. A ratio of 1.85 is 0.072 away from 16/9 (1.778), so it
  // gives 0. The codes 2 and 3 match the aspect codes that aspectname names.
  if (num <= 0 || den <= 0) return 0;
  const double r = double(num) / den;
  if (std::fabs(r - 4.0 / 3.0) < 0.05) return 2;
  if (std::fabs(r - 16.0 / 9.0) < 0.05) return 3;
  return 0;
}

}  // namespace

std::string dvdproblems() {
  const settingsrec& st = settings;
  std::vector<warningrec> broken;
  const int w = st.width, h = st.displayheight;
  // Film with pulldown is counted as NTSC, since it is shown at 29.97; the size, GOP and width
  // checks below follow these three flags.
  const bool pal = st.frameratecode == 3;
  const bool film = st.frameratecode == 1 && st.pulldown;  // shown at 29.97
  const bool ntsc = st.frameratecode == 4 || film;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const bool palsize = dvdpalsize(w, h), ntscsize = dvdntscsize(w, h);
  // The advice in the terms of the script's source function. A y4m's ffmpeg line makes its size
  // and rate at once: it is given once.
  const scriptsource source = sourceofinput();
  const std::string pulldown = "-pulldown";
  bool linegiven = false;
  // For a y4m source, the first advice is given in full and every later one as "the same ffmpeg
  // line"; other sources always get the full text. The rate check runs before the size check, so
  // the full line goes to the first rule broken.
  auto advice = [&](const std::string& text) {
    if (source.function != sourcey4m) return text;
    if (linegiven) return std::string("the same ffmpeg line");
    linegiven = true;
    return text;
  };

  // The frame rate shown: 25 (PAL) or 29.97 (NTSC); film at 23.976 only with pulldown, on an
  // NTSC picture, or made PAL at 25.
  if (st.frameratecode == 1 && !st.pulldown) {
    // On an NTSC-sized picture, the one remedy is -pulldown, and it bypasses advice. Otherwise
    // both PAL and NTSC film remedies are offered, the PAL one changing only the rate when the
    // size is already PAL-sized.
    const std::string film = ntscsize ? "-pulldown shows it at 29.97"
                                      : dvdremedy(source, waypal, palsize ? changerate : changeall) + " (PAL), or " +
                                            dvdremedy(source, wayfilm, changesize, pulldown, false) + " (NTSC)";
    broken.push_back(warningof(rfilm, {{"advice", ntscsize ? film : advice(film)}}));
  } else if (!pal && !ntsc) {
    broken.push_back(
        warningof(rrate, {{"rate", ratetext(st.framerate)},
                          {"advice", advice(dvdbothremedies(source, changerate, st.frameratecode == 2, pulldown))}}));
  }

  // The picture size of the system the rate makes.
  if (film && palsize)
    broken.push_back(warningof(
        rpulldownpal,
        {{"size", size},
         {"sizes", dvdsizes(dvdntsc)},
         {"advice", advice(dvdremedy(source, wayfilm, changesize) + " for NTSC, or " +
                           dvdremedy(source, waypal, changerate, "", false) + " without -pulldown for PAL")}}));
  else if (pal && !palsize)
    broken.push_back(warningof(rsize, {{"size", size},
                                       {"shown", "25"},
                                       {"sizes", dvdsizes(dvdpal)},
                                       {"dvd", "720x576"},
                                       {"advice", advice(dvdremedy(source, waypal, changesize))}}));
  else if (ntsc && !ntscsize)
    broken.push_back(warningof(rsize, {{"size", size},
                                       {"shown", "29.97"},
                                       {"sizes", dvdsizes(dvdntsc)},
                                       {"dvd", "720x480"},
                                       {"advice", advice(dvdremedy(source, film ? wayfilm : wayntsc, changesize))}}));
  else if (!pal && !ntsc && !palsize && !ntscsize)
    broken.push_back(
        warningof(rsizeeither, {{"size", size},
                                {"pal", dvdsizes(dvdpal)},
                                {"ntsc", dvdsizes(dvdntsc)},
                                {"advice", advice(dvdbothremedies(source, changesize, false, pulldown))}}));

  // Main Level, which a DVD size and rate give.
  static const char* const levels[4] = {"", "MP@ML", "MP@H-14", "MP@HL"};
  // A level outside 1..3 is shown as "MP@HL".
  if (st.level != 1)
    broken.push_back(warningof(rlevel, {{"level", levels[st.level < 1 || st.level > 3 ? 3 : st.level]}}));

  // The peak of the video: 9800 kbit/s with the audio.
  if (st.maxbitrate > 9800000)
    broken.push_back(warningof(
        rmaximum, {{"kbits", std::to_string(st.maxbitrate / 1000)},
                   {"from", origin(slotmaxbitrate, keymaxbitrate, "-maxbitrate " + switchvalue(slotmaxbitrate),
                                   "*MAXBITRATE " + std::to_string(inivalues.maxbitrate))}}));

  // The GOP: at most 36 fields shown (30 at 25 frames a second).
  const int longest = pal ? 15 : film ? 14 : ntsc ? 18 : 0;
  // longest is 15 for PAL, 14 for film and 18 for NTSC; at any other rate it is 0, and no GOP
  // check is made. With autogop, the cap autogopmax is the GOP judged, and the text names the
  // settings file.
  const int gop = st.autogop ? st.autogopmax : st.goplength;
  if (longest > 0 && gop > longest) {
    const std::string shown = pal ? "25 frames a second" : film ? "23.976 with pulldown" : "29.97 frames a second";
    if (st.autogop)
      broken.push_back(warningof(rautogop, {{"gop", std::to_string(gop)},
                                            {"from", fromsettingsfile()},
                                            {"shown", shown},
                                            {"longest", std::to_string(longest)}}));
    else
      broken.push_back(warningof(
          rgop,
          {{"gop", std::to_string(gop)},
           {"from", origin(slotgoplength, keygop, "-gop " + switchvalue(slotgoplength) + " " + switchvalue(slotgopb),
                           "*GOP " + std::to_string(inivalues.goplength) + " " + std::to_string(inivalues.bframes))},
           {"shown", shown},
           {"longest", std::to_string(longest)},
           {"b", std::to_string(st.bframes)}}));
  }

  // The display shape: 4:3 or 16:9, 16:9 only on a full-width picture.
  if (st.aspect != 2 && st.aspect != 3)
    broken.push_back(warningof(raspect, {{"aspect", aspectname(st.aspect)}}));
  else if (st.aspect == 3 && w != 720 && w != 704 && (palsize || ntscsize))
    broken.push_back(warningof(rnarrow, {{"width", std::to_string(w)},
                                         {"advice", advice(dvdremedy(source,
                                                                     palsize ? waypal
                                                                     : film  ? wayfilm
                                                                             : wayntsc,
                                                                     changewidth))}}));

  // dcprec counts bits above 8, so dcprec 3 is reported as 11 bits.
  if (st.dcprec > 2) broken.push_back(warningof(rdcprecision, {{"bits", std::to_string(st.dcprec + 8)}}));

  // Every broken rule goes into one wnodvd line; the result is "" when none was broken.
  return broken.empty() ? "" : warningline(wnodvd, {}, broken);
}

std::string pulldownunfit(const std::string& in) {
  const settingsrec& st = settings;
  // When neither a switch nor a key set pulldown (a preset), the text says just "pulldown"; a rate
  // remedy is offered only when frameratecode is 2.
  const std::string from = origin(slotpulldown, keypulldown, "-pulldown " + fromcommandline(), "*PULLDOWN");
  // At 24 frames a second the script's source function can give the film rate.
  return warningline(wpulldownunfit,
                     {{"from", from.empty() ? std::string("pulldown") : from},
                      {"in", in},
                      {"rate", ratetext(st.framerate)},
                      {"advice", st.frameratecode == 2 ? dvdremedy(sourceofinput(), wayfilm, changerate) : ""}});
}

std::string shapemismatch(const std::string& in, int num, int den) {
  const settingsrec& st = settings;
  const int shape = shapeof(num, den);
  // The result is "" when the source's shape is not recognised, when the coded aspect is neither
  // 4:3 nor 16:9, or when the two agree.
  if (shape == 0 || (st.aspect != 2 && st.aspect != 3) || shape == st.aspect) return "";
  const std::string flag = aspectname(st.aspect), is = aspectname(shape);
  const std::string from = origin(slotaspect, keyaspect, "-aspectratio " + switchvalue(slotaspect),
                                  "*ASPECT " + flag);
  // An aspect that came from neither a switch nor a key (a preset) is not reported.
  if (from.empty()) return "";
  return warningline(wshapemismatch,
                     {{"in", in}, {"is", is}, {"from", from}, {"flag", flag}, {"wide", shape == 3 ? "1" : ""}});
}

std::string fieldmismatch(const std::string& in, int order) {
  const settingsrec& st = settings;
  // Order 2 means top field first and 3 bottom field first; any other order is treated as unknown
  // and reported as nothing.
  if (order != 2 && order != 3) return "";
  const bool top = order == 2;
  const std::string fields = top ? "top" : "bottom", fix = top ? "tff" : "bff";
  // Coding progressively is warned about whichever field order the source has; the order is
  // compared only for interlaced coding.
  if (!st.interlaced) return warningline(wcodedprogressive, {{"in", in}, {"order", fields}, {"fix", fix}});
  if (top == st.tff) return "";
  return warningline(wfieldorder, {{"in", in}, {"order", fields}, {"coded", st.tff ? "top" : "bottom"}, {"fix", fix}});
}

std::vector<std::string> factorsoutofrange() {
  const settingsrec& st = settings;
  std::vector<std::string> said;
  // q is the active mode's quantiser, and each factor multiplies it for its picture type.
  const float q = st.cqmbrmode ? st.cqmbrvalue : st.cqvalue;
  struct factor {
    float f;
    int slot, key;
    const char* word;
    const char* key_;
    const char* pictures;
  } factors[] = {{st.cqpfactor, slotcqpfactor, keycqpfactor, "-cq_pfactor", "*CQ_PFACTOR", "P"},
                 {st.cqbfactor, slotcqbfactor, keycqbfactor, "-cq_bfactor", "*CQ_BFACTOR", "B"}};
  for (const factor& k : factors) {
    const float made = q * k.f;
    // The P and B factors are judged separately, so both can be reported. With q 8, a factor of
    // 4.5 gives 36, which is reported with 31 used.
    if (made >= 1.0f && made <= 31.0f) continue;
    // (The numbers as given, "2147483648", not "2.14748e+09"; their product of the decimals
    // written, "0.31", not the single-precision value's every digit.)
    const std::string f = fmtgiven(k.f), qtext = fmtgiven(q);
    const double product = std::strtod(qtext.c_str(), nullptr) * std::strtod(f.c_str(), nullptr);
    std::string from = origin(k.slot, k.key, std::string(k.word) + " " + f + " " + fromcommandline(),
                              std::string(k.key_) + " " + f);
    // When neither a switch nor a key gave the factor, the text quotes the switch form without a
    // place.
    if (from.empty()) from = std::string(k.word) + " " + f;
    said.push_back(warningline(wfactorrange, {{"from", from},
                                              {"pictures", k.pictures},
                                              {"q", qtext},
                                              {"f", f},
                                              {"product", fmtgiven(product)},
                                              {"used", made < 1.0f ? "1" : "31"}}));
  }
  return said;
}
