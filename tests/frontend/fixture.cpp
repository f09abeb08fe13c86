/*
 * Gives each test a headless front end with its own temporary program folder, collects the lines
 * the layer prints in `printed`, and empties the event queue and scripted file answers before and
 * after. `start` must run before anything that needs the window chain; `TearDown` ends it only
 * when `start` succeeded. `again` chains `TearDown` and `SetUp` for table-driven cases.
 * `finishedwith` checks the status line of a successful encode against the real size of the
 * written stream.
 */
#include "tests/frontend/fixture.h"

#include <stdlib.h>

#include <filesystem>

#include "common/fmtfield.h"
#include "dialogs/dialogs.h"
#include "dialogs/driver.h"
#include "dialogs/layer.h"
#include "frontend/settings/settings.h"
#include "frontend/window/front.h"
#include "frontend/window/guimain.h"
#include "platform/queue.h"
#include "tests/support/blackbox.h"

void frontfixture::SetUp() {
  // `mkdtemp` overwrites the six X's in place, so `t` then names the folder it created.
  char t[] = "/tmp/ostrelfrontXXXXXX";
  ASSERT_NE(mkdtemp(t), nullptr);
  dir = std::string(t) + "/";
  dlgsetheadlessout([this](const std::string& s) { printed.push_back(s); });
  dlgdirectevents(true);
  clearqueue();
  userfileanswersclear();  // (a file answer scripted by an earlier test never carries over)
  statustext.clear();
}

void frontfixture::TearDown() {
  stopscan();
  if (started) guiend();
  started = false;
  dlgdirectevents(false);
  dlgsetheadlessout(nullptr);
  clearqueue();
  userfileanswersclear();
  std::error_code ec;
  // The `error_code` overload keeps a failed removal from throwing out of `TearDown`.
  std::filesystem::remove_all(dir, ec);
}

void frontfixture::again() {
  TearDown();
  started = false;
  printed.clear();
  SetUp();
}

void frontfixture::start(const std::string& kjini) {
  if (!kjini.empty()) writefile(dir + "KJ.ini", kjini);
  ASSERT_TRUE(guistart(1, dir));
  started = true;
}

std::string frontfixture::script(const std::string& name, const std::string& text) {
  writefile(dir + name, text);
  return dir + name;
}

void frontfixture::namefiles() {
  inputpath = script("My Clip.avs", smallclip);
  outputpath = dir + "Out Put.M2V";
  logpath = dir + "Run.log";
  // The three keys are marked as if a KJ.ini had named the files.
  iniseen[keyinfile] = iniseen[keyoutfile] = iniseen[keylogfile] = true;
}

dialogrecord& frontfixture::dlg(int id) { return dlgof(id); }

std::string frontfixture::text(int dialog, int id) { return trimright(dlggettext(dlgof(dialog), id)); }

::testing::AssertionResult finishedwith(const std::string& status, const std::string& m2v, const std::string& name,
                                        int frames) {
  std::string flat = status;
  for (char& c : flat)
    if (c == '\n') c = ' ';
  std::error_code ec;
  const auto bytes = std::filesystem::file_size(m2v, ec);
  // The stream's real size is needed to build the expected text, so a missing file fails at once.
  if (ec) return ::testing::AssertionFailure() << "no stream " << m2v;
  const std::string named = ", \"" + name + "\": ", counted = std::to_string(frames) + " frames";
  const std::string sized = named + std::to_string(bytes) + " bytes, " + counted;
  const std::string last = sized + " (";
  size_t at = flat.find(last);
  // Without the playing time, then without the size too, only after warnings.
  if (at == std::string::npos && flat.find(", WARNING, ") != std::string::npos) {
    at = flat.find(sized + ", ");
    // The fallbacks apply only after warnings: first without the playing time, then without the
    // size.
    if (at == std::string::npos) at = flat.find(named + counted + ", ");
  }
  // " encoding finished" first, or after what a click on "encode" took from an edit (", ").
  const size_t begins = flat.find(" encoding finished");
  // " encoding finished" must open the line or follow a comma, as in "x, encoding finished".
  if ((begins != 0 && (begins == std::string::npos || flat[begins - 1] != ',')) || at == std::string::npos ||
      flat.find(" kbit/s on average", at) == std::string::npos)
    return ::testing::AssertionFailure() << "the status line \"" << flat << "\" does not end with \"" << last
                                         << "...\"";
  return ::testing::AssertionSuccess();
}
