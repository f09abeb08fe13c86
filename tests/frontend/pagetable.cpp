/*
 * Drives tables of rows against the front end. The act and want builders pack each argument into
 * one record, with numbers as decimal text and flags as "1" or "0". perform replays one act on its
 * page's dialog, and run takes each row through a fresh front end: again, begin on the row's
 * source, the row's before hook, its acts, then each wanted property and finally the status line.
 * A word want is checked against guisettings, not against a control.
 */
#include "tests/frontend/pagetable.h"

#include <gtest/gtest.h>

#include "common/fmtfield.h"
#include "dialogs/dialogs.h"
#include "dialogs/driver.h"
#include "frontend/settings/settings.h"
#include "frontend/window/front.h"

act clickon(int page, int id) { return {act::click, page, id, ""}; }
act enteron(int page, int id, const std::string& text) { return {act::enter, page, id, text}; }
act typeon(int page, int id, const std::string& text) { return {act::type, page, id, text}; }
// The step count travels as decimal text; perform turns it back with std::stoi.
act spinon(int page, int id, int steps) { return {act::spin, page, id, std::to_string(steps)}; }
act pickon(int page, int id, int item) { return {act::pick, page, id, std::to_string(item)}; }
act focuson(int page, int id) { return {act::focus, page, id, ""}; }
act enterkeyon(int page, int id) { return {act::enterkey, page, id, ""}; }

want textof(int page, int id, const std::string& value) { return {want::text, page, id, value}; }
// "1" and "0" match how run renders dlggetflag, so a flag compares as text.
want tickof(int page, int id, bool on) { return {want::ticked, page, id, on ? "1" : "0"}; }
want enabledof(int page, int id, bool on) { return {want::enabled, page, id, on ? "1" : "0"}; }
want positionof(int page, int id, int value) { return {want::position, page, id, std::to_string(value)}; }
// Page and id are 0 and unused here; run splits the value at its first '=' to find the name.
want wordof(const std::string& name, const std::string& value) { return {want::word, 0, 0, name + "=" + value}; }

namespace {
// Looks the name up in the integer table first, then among the three fixed-point fields, formatted
// with fmtfixed at width 8 and left-adjusted and right-trimmed. An unknown name yields "no word "
// plus the name, so the mismatch names it.
std::string modelword(const std::string& name) {
  const guisettingsrec& g = guisettings;
  const struct {
    const char* name;
    int value;
  } ints[] = {{"avg", g.avgkbits},       {"max", g.maxkbits},          {"file", g.filekbytes},
              {"start", g.startframe},   {"end", g.endframe},          {"span", g.framespan},
              {"aspect", g.guiaspect},   {"top", g.guimask[0]},        {"bottom", g.guimask[1]},
              {"shift", g.guimask[2]},   {"hours", g.guitimecode[0]},  {"minutes", g.guitimecode[1]},
              {"seconds", g.guitimecode[2]}, {"frames", g.guitimecode[3]}, {"wait", g.guiwait},
              {"bias", g.guibias},       {"gain", g.guilumgain},       {"gop", g.guigoplength},
              {"bframes", g.guibframes}, {"matrix", g.matrixindex}};
  for (const auto& i : ints)
    if (name == i.name) return std::to_string(i.value);
  if (name == "cq") return trimright(adjustleft(fmtfixed(g.guicq, 8, 3)));
  if (name == "pfactor") return trimright(adjustleft(fmtfixed(g.guipfactor, 8, 2)));
  if (name == "bfactor") return trimright(adjustleft(fmtfixed(g.guibfactor, 8, 2)));
  return "no word " + name;
}

// source::none and any other unlisted value give nullptr, meaning the row starts with no input.
const char* scriptof(source on) {
  switch (on) {
    case source::pal: return "TestPattern(length=90000, width=32, height=16, fps=25)\n";
    case source::thousand: return "TestPattern(length=1000, width=32, height=16, fps=25)\n";
    case source::onesecond: return "TestPattern(length=25, width=32, height=16, fps=25)\n";
    case source::film: return "TestPattern(length=1000, width=32, height=16, fps=24000, fps_denominator=1001)\n";
    case source::hd: return "TestPattern(length=250, width=1920, height=1080, fps=25)\n";
    default: return nullptr;
  }
}
}  // namespace

void pagetable::begin(source on) {
  const char* s = scriptof(on);
  // With a source, the KJ.ini text holds only its *INFILE line; without one, it is empty.
  start(s ? "*INFILE " + script("clip.avs", s) + "\n" : "");
  // Movie info must be valid exactly when a source was given.
  ASSERT_EQ(movieinfovalid, s != nullptr);
  // The row's expected status is " (before)" when nothing the acts do rewrites the status line.
  showinfo(" (before)", false);
}

void pagetable::perform(const act& a) {
  dialogrecord& d = dlg(a.page);
  switch (a.how) {
    case act::click: userclick(d, a.id); break;
    case act::type: usertype(d, a.id, a.text); break;
    // Focus in, type, focus out, so edits that act only on losing the focus still see the text.
    case act::enter:
      userfocus(d, a.id, true);
      usertype(d, a.id, a.text);
      userfocus(d, a.id, false);
      break;
    case act::spin: userspin(d, a.id, std::stoi(a.text)); break;
    case act::focus: userfocus(d, a.id, true); break;
    case act::leave: userfocus(d, a.id, false); break;
    case act::pick: userselect(d, a.id, std::stoi(a.text)); break;
    case act::enterkey: userenter(d, a.id); break;
  }
}

std::string pagetable::status() {
  std::string s = text(dlgmain, statuscontrol);
  // Line breaks become blanks so a row can give the status as a single line.
  for (char& c : s)
    if (c == '\n') c = ' ';
  return s;
}

void pagetable::run(const std::vector<pagerow>& rows) {
  for (const pagerow& r : rows) {
    SCOPED_TRACE(r.name);
    // again precedes begin on every row, the first included.
    again();
    begin(r.on);
    if (r.before) r.before();
    for (const act& a : r.acts) perform(a);
    for (const want& w : r.wants) {
      dialogrecord& d = w.what == want::word ? dlg(dlgmain) : dlg(w.page);
      std::string got;
      switch (w.what) {
        case want::text: got = text(w.page, w.id); break;
        case want::ticked: got = dlggetflag(d, w.id) ? "1" : "0"; break;
        case want::enabled: got = dlggetflag(d, w.id, ixenabled) ? "1" : "0"; break;
        case want::position: got = std::to_string(dlggetint(d, w.id)); break;
        case want::word: {
          // For "gop=12" the name is "gop", and got becomes "gop=" plus the model's value, so the
          // whole text is compared.
          const size_t eq = w.value.find('=');
          got = w.value.substr(0, eq) + "=" + modelword(w.value.substr(0, eq));
          break;
        }
      }
      // Indexed by want::kind, so this list must keep the enum's order.
      const char* kinds[] = {"text", "ticked", "enabled", "position", "word"};
      EXPECT_EQ(got, w.value) << kinds[w.what] << " of " << w.page << ":" << w.id;
    }
    EXPECT_EQ(status(), r.status);
  }
}
