#include "encoder/control/dvdrules.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/dvdformat.h"
#include "common/fmtfield.h"
#include "encoder/control/advisory.h"
#include "encoder/control/inireader.h"
#include "encoder/control/settings.h"
#include "encoder/control/switches.h"

namespace {

std::string quoted(const std::string& p) { return "\"" + p + "\""; }

std::string join(const std::vector<std::string>& items) {
  std::string all;
  for (const std::string& i : items) all += (all.empty() ? "" : "; ") + i;
  return all;
}

// Where a setting came from, as the user wrote it: "-gop 30 2" when the switch gave it,
// "*GOP 30 2 in "<file>"" when the settings file did; "" when neither did (a preset).
std::string origin(int slot, int key, const std::string& switchtext, const std::string& keytext) {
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
  if (num <= 0 || den <= 0) return 0;
  const double r = double(num) / den;
  if (std::fabs(r - 4.0 / 3.0) < 0.05) return 2;
  if (std::fabs(r - 16.0 / 9.0) < 0.05) return 3;
  return 0;
}

}  // namespace

std::string dvdproblems() {
  const settingsrec& st = settings;
  std::vector<std::string> broken;
  const int w = st.width, h = st.displayheight;
  const bool pal = st.frameratecode == 3;
  const bool film = st.frameratecode == 1 && st.pulldown;  // shown at 29.97
  const bool ntsc = st.frameratecode == 4 || film;
  const std::string size = std::to_string(w) + "x" + std::to_string(h);
  const bool palsize = dvdpalsize(w, h), ntscsize = dvdntscsize(w, h);

  // The frame rate shown: 25 (PAL) or 29.97 (NTSC); film at 23.976 only with pulldown.
  if (st.frameratecode == 1 && !st.pulldown)
    broken.push_back("frame rate 23.976 without pulldown (a DVD shows 25 or 29.97 frames a second): -pulldown shows "
                     "it at 29.97");
  else if (!pal && !ntsc)
    broken.push_back("frame rate " + ratetext(st.framerate) + " (a DVD takes 25 or 29.97 frames a second): FFVideoSource " +
                     dvdratearguments(dvdeither, st.frameratecode == 2, "-pulldown"));

  // The picture size of the system the rate makes.
  if (film && palsize)
    broken.push_back("-pulldown on a " + size + " picture (pulldown shows it at 29.97, NTSC, which takes " +
                     dvdsizes(dvdntsc) + "): FFVideoSource " + dvdsizearguments(dvdntsc) + " for NTSC, or " +
                     dvdratearguments(dvdpal) + " without -pulldown for PAL");
  else if (pal && !palsize)
    broken.push_back("picture " + size + " (a DVD at 25 frames a second takes " + dvdsizes(dvdpal) +
                     "): FFVideoSource " + dvdsizearguments(dvdpal));
  else if (ntsc && !ntscsize)
    broken.push_back("picture " + size + " (a DVD at 29.97 frames a second takes " + dvdsizes(dvdntsc) +
                     "): FFVideoSource " + dvdsizearguments(dvdntsc));
  else if (!pal && !ntsc && !palsize && !ntscsize)
    broken.push_back("picture " + size + " (a DVD takes " + dvdsizes(dvdpal) + " at 25 frames a second, " +
                     dvdsizes(dvdntsc) + " at 29.97): FFVideoSource " + dvdsizearguments(dvdeither));

  // Main Level, which a DVD size and rate give.
  static const char* const levels[4] = {"", "MP@ML", "MP@H-14", "MP@HL"};
  if (st.level != 1)
    broken.push_back(std::string("level ") + levels[st.level < 1 || st.level > 3 ? 3 : st.level] +
                     " (a DVD is MP@ML, Main Level, which a DVD picture size and frame rate give)");

  // The peak of the video: 9800 kbit/s with the audio.
  if (st.maxbitrate > 9800000) {
    const std::string kbits = std::to_string(st.maxbitrate / 1000);
    std::string from = origin(slotmaxbitrate, keymaxbitrate, "-maxbitrate " + switchvalue(slotmaxbitrate),
                              "*MAXBITRATE " + std::to_string(inivalues.maxbitrate));
    broken.push_back("maximum bitrate " + kbits + " kbit/s" + (from.empty() ? "" : " (" + from + ")") +
                     " (a DVD carries at most 9800 for the video and the audio together): -maxbitrate 9800 less "
                     "the audio's bitrate (9608 with 192 kbit/s audio)");
  }

  // The GOP: at most 36 fields shown (30 at 25 frames a second).
  const int longest = pal ? 15 : film ? 14 : ntsc ? 18 : 0;
  const int gop = st.autogop ? st.autogopmax : st.goplength;
  if (longest > 0 && gop > longest) {
    const std::string shown = pal ? "25 frames a second" : film ? "23.976 with pulldown" : "29.97 frames a second";
    if (st.autogop)
      broken.push_back("automatic GOPs of up to " + std::to_string(gop) + " pictures (*AUTOGOP " +
                       std::to_string(gop) + " " + fromsettingsfile() + "; a DVD at " + shown + " takes at most " +
                       std::to_string(longest) + "): *AUTOGOP " + std::to_string(longest));
    else {
      const std::string b = std::to_string(st.bframes);
      const std::string from =
          origin(slotgoplength, keygop, "-gop " + switchvalue(slotgoplength) + " " + switchvalue(slotgopb),
                 "*GOP " + std::to_string(inivalues.goplength) + " " + std::to_string(inivalues.bframes));
      broken.push_back("GOP of " + std::to_string(gop) + " pictures" + (from.empty() ? "" : " (" + from + ")") +
                       " (a DVD at " + shown + " takes at most " + std::to_string(longest) + "): -gop " +
                       std::to_string(longest) + " " + b);
    }
  }

  // The display shape: 4:3 or 16:9, 16:9 only on a full-width picture.
  if (st.aspect != 2 && st.aspect != 3)
    broken.push_back(std::string("aspect ") + aspectname(st.aspect) +
                     " (a DVD takes 4:3 or 16:9): -aspectratio 4:3 or -aspectratio 16:9");
  else if (st.aspect == 3 && w != 720 && w != 704 && (palsize || ntscsize))
    broken.push_back("aspect 16:9 on a picture " + std::to_string(w) +
                     " wide (a DVD takes 16:9 only 720 or 704 wide): -aspectratio 4:3, or FFVideoSource width=720");

  if (st.dcprec > 2)
    broken.push_back("DC precision " + std::to_string(st.dcprec + 8) + " bits (a DVD takes 8 to 10): -dc_prec 10");

  return broken.empty() ? "" : " WARNING, this stream is no DVD stream: " + join(broken);
}

std::string pulldownunfit(const std::string& in) {
  const settingsrec& st = settings;
  const std::string from = origin(slotpulldown, keypulldown, "-pulldown " + fromcommandline(), "*PULLDOWN");
  return " WARNING, " + (from.empty() ? std::string("pulldown") : from) + ": the source " + quoted(in) + " runs at " +
         ratetext(st.framerate) +
         " frames a second, and 3:2 pulldown takes 23.976 (film, shown at 29.97); no pulldown flags are written" +
         (st.frameratecode == 2 ? std::string(" (FFVideoSource ") + filmratearguments + " gives 23.976)" : "");
}

std::string shapemismatch(const std::string& in, int num, int den) {
  const settingsrec& st = settings;
  const int shape = shapeof(num, den);
  if (shape == 0 || (st.aspect != 2 && st.aspect != 3) || shape == st.aspect) return "";
  const std::string flag = aspectname(st.aspect), is = aspectname(shape);
  const std::string from = origin(slotaspect, keyaspect, "-aspectratio " + switchvalue(slotaspect),
                                  "*ASPECT " + flag);
  if (from.empty()) return "";
  return " WARNING, the source " + quoted(in) + " is a " + is + " picture but " + from + " flags it " + flag +
         " (players show it " + (shape == 3 ? "squeezed" : "stretched") + "); -aspectratio " + is + " flags it " +
         is;
}

std::string fieldmismatch(const std::string& in, int order) {
  const settingsrec& st = settings;
  if (order != 2 && order != 3) return "";
  const bool top = order == 2;
  const std::string fields = top ? "top field first" : "bottom field first";
  const std::string fix = top ? "-interlaced -tff" : "-interlaced -bff";
  if (!st.interlaced)
    return " WARNING, the source " + quoted(in) + " is interlaced (" + fields +
           ") but is coded progressive, its fields as one picture: " + fix + " codes its fields";
  if (top == st.tff) return "";
  return " WARNING, the source " + quoted(in) + " is interlaced " + fields + " but is coded " +
         (st.tff ? "top" : "bottom") + " field first (its motion jerks back and forth): " + fix +
         " codes it in its own order";
}

std::vector<std::string> factorsoutofrange() {
  const settingsrec& st = settings;
  std::vector<std::string> said;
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
    if (made >= 1.0f && made <= 31.0f) continue;
    // (The numbers as given, "2147483648", not "2.14748e+09"; their product of the decimals
    // written, "0.31", not the single-precision value's every digit.)
    const std::string f = fmtgiven(k.f), qtext = fmtgiven(q);
    const double product = std::strtod(qtext.c_str(), nullptr) * std::strtod(f.c_str(), nullptr);
    const std::string b = qtext + " x " + f + " = " + fmtgiven(product);
    std::string from = origin(k.slot, k.key, std::string(k.word) + " " + f + " " + fromcommandline(),
                              std::string(k.key_) + " " + f);
    if (from.empty()) from = std::string(k.word) + " " + f;
    said.push_back(" WARNING, " + from + " makes the " + k.pictures + " pictures' quantiser " + b +
                   ", out of range 1..31, " + (made < 1.0f ? "1" : "31") + " used");
  }
  return said;
}
