/*
 * Collects the start-up advisories into one shared list and builds the warning texts about
 * settings-file keys and two-pass switches. clampnoted and unknownword append to that list, each
 * entry tagged with the switch slot that would override it. settingsfileineffect and
 * twopassswitchesunused return their texts instead of storing them. Both read the global settings,
 * keygiven and the switch state, so they must run after the switches were converted.
 */
#include "encoder/control/advisory.h"

#include <algorithm>
#include <cstdio>

#include "common/fmtfield.h"
#include "common/warnings.h"
#include "encoder/control/inireader.h"
#include "encoder/control/settings.h"
#include "encoder/control/switches.h"

// Entries stay in call order; a reader can drop an entry whose overriddenby switch was given.
std::vector<advisory> advisories;

namespace {
// As given: "2147483648", not "2.14748e+09".
std::string realtext(float v) { return fmtgiven(v); }

void note(const std::string& line, int overriddenby) { advisories.push_back({line, overriddenby}); }
}  // namespace

const char* aspectname(int aspect) {
  static const char* const names[] = {"1:1", "4:3", "16:9", "2.21:1"};
  // Codes below 1 read as "1:1" and codes above 4 as "2.21:1", so the index always stays 0..3;
  // aspect 7 gives names[3].
  return names[std::clamp(aspect, 1, 4) - 1];
}

std::string fromcommandline() { return "on the command line"; }
std::string fromsettingsfile() { return "in \"" + settings.inifile + "\""; }

int clampnoted(int v, int lo, int hi, const std::string& word, const std::string& from, int overriddenby,
               const char* unit) {
  // Only a value that actually changed gives an advisory: 40 against 1..31 gives 31 and one line,
  // while 20 gives none.
  const int used = std::clamp(v, lo, hi);
  if (used != v)
    note(warningline(wclamped, {{"word", word},
                                {"value", std::to_string(v)},
                                {"from", from},
                                {"lo", std::to_string(lo)},
                                {"hi", std::to_string(hi)},
                                {"unit", unit},
                                {"used", std::to_string(used)}}),
         overriddenby);
  return used;
}

float clampnoted(float v, float lo, float hi, const std::string& word, const std::string& from,
                 int overriddenby) {
  // The float form carries no unit field and prints every number as given rather than in exponent
  // form.
  const float used = std::clamp(v, lo, hi);
  if (used != v)
    note(warningline(wclamped, {{"word", word},
                                {"value", realtext(v)},
                                {"from", from},
                                {"lo", realtext(lo)},
                                {"hi", realtext(hi)},
                                {"used", realtext(used)}}),
         overriddenby);
  return used;
}

void unknownword(const std::string& word, const std::string& text, const std::string& from,
                 const char* known, const std::string& used, int overriddenby) {
  note(warningline(wunknownword, {{"word", word}, {"text", text}, {"from", from}, {"known", known}, {"used", used}}),
       overriddenby);
}

std::string settingsfileineffect() {
  const settingsrec& st = settings;
  // Nothing is reported when no settings file was read, when the user named it with -ini, or when
  // the command line held nothing beyond the program name.
  if (!st.iniused || st.inifilegiven || st.argcount <= 1) return "";
  // The switches that override a key (a key without one always takes effect).
  struct override {
    int key, slot1, slot2;
  };
  // Each key names up to two switch slots, and -1 marks no second one. The TFF and BFF keys are
  // each overridden by either field-order switch, and the gop and autogop keys share one slot.
  static constexpr override overrides[] = {
      {keyinfile, slotinput, -1},        {keyoutfile, slotoutput, -1},
      {keyframes, slotfirstframe, -1},   {keybitrate, slotbitrate, -1},
      {keymaxbitrate, slotmaxbitrate, -1}, {keyprofile, slotprofile, -1},
      {keyaspect, slotaspect, -1},       {keycqmaxbitrate, slotcqmbr, -1},
      {keycqpfactor, slotcqpfactor, -1}, {keycqbfactor, slotcqbfactor, -1},
      {keycq, slotcq, -1},               {keylogfile, slotlog, -1},
      {keypulldown, slotpulldown, -1},   {keygop, slotgoplength, -1},
      {keyautogop, slotgoplength, -1},   {keydcprec, slotdcprec, -1},
      {keymatrix, slotmatrix, -1},       {keycustommatrix, slotmatrix, -1},
      {keybias, slotbias, -1},           {keynoscd, slotscene, -1},
      {keyinterlaced, slotinterlaced, -1}, {keytff, slottff, slotbff},
      {keybff, slottff, slotbff},
  };
  // A key absent from the table is never overridden, so it is reported whenever the file gave it.
  auto overridden = [](int key) {
    for (const override& o : overrides)
      if (o.key == key) return switchgiven(o.slot1) || (o.slot2 >= 0 && switchgiven(o.slot2));
    return false;
  };
  // The file's quantiser factors count only with its own constant-quantiser mode.
  const bool filecq = keygiven[keycq] || keygiven[keycqmaxbitrate];
  std::string used;
  // filecq asks only whether the file gave a mode key, overridden or not. Keys are joined in key
  // order from keylines with ", ", so two keys give "A, B".
  for (int k = 0; k < inikeycount; ++k)
    if (keygiven[k] && !overridden(k) && (filecq || (k != keycqpfactor && k != keycqbfactor)))
      used += (used.empty() ? "" : ", ") + keylines[k];
  if (used.empty()) return "";
  // The mode is the surprise that matters most: the file's quantiser replaces two passes.
  const bool filemode = ((keygiven[keycq] && !overridden(keycq)) ||
                         (keygiven[keycqmaxbitrate] && !overridden(keycqmaxbitrate))) &&
                        !switchgiven(slotcq) && !switchgiven(slotcqmbr);
  return warningline(
      winifileineffect,
      {{"file", st.inifile}, {"keys", used}, {"cq", filemode ? "1" : ""}, {"b", switchgiven(slotbitrate) ? "1" : ""}});
}

std::vector<std::string> twopassswitchesunused() {
  const settingsrec& st = settings;
  std::vector<std::string> said;
  // A run that is in neither constant-quantiser mode has no such switches to report.
  if (!st.cqmode && !st.cqmbrmode) return said;
  // The switch or key that made the run one at a constant quantiser, and where a key was.
  const bool cqswitch = switchgiven(st.cqmbrmode ? slotcqmbr : slotcq);
  const std::string mode = st.cqmbrmode ? (cqswitch ? "-cq_maxbitrate" : "*CQ_MAXBITRATE") : (cqswitch ? "-cq" : "*CQ");
  const std::string modefrom = cqswitch ? "" : fromsettingsfile();
  const std::string cmd = fromcommandline();
  if (switchgiven(slotbitrate))
    said.push_back(warningline(
        wbnoaverage, {{"b", switchvalue(slotbitrate)}, {"from", cmd}, {"mode", mode}, {"modefrom", modefrom}}));
  if (switchgiven(slotbias))
    said.push_back(warningline(
        wbiasnoeffect, {{"bias", switchvalue(slotbias)}, {"from", cmd}, {"mode", mode}, {"modefrom", modefrom}}));
  return said;
}
