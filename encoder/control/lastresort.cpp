#include "encoder/control/lastresort.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <system_error>

#include "encoder/coding/codingerror.h"
#include "encoder/control/outfile.h"
#include "encoder/control/report.h"
#include "encoder/control/settings.h"
#include "encoder/control/units.h"

namespace {
// A line on stderr and in the log (there with loghead in front), from a text that is ready.
void sayready(const char* text, const char* loghead) {
  erroroutready(text);
  if (!settings.logfileon) return;
  char line[1024];
  std::snprintf(line, sizeof line, "%s%s", loghead, text);
  loglineready(line);
}
}  // namespace

void lastresort(const char* text, int status) noexcept {
  // One thread ends the process; another that comes here meanwhile waits for that.
  static std::atomic<bool> ending{false};
  if (ending.exchange(true))
    for (;;) ::pause();
  if (text) sayready(text, " *** ");
  const char* placed = outputabandon();
  deletescratch();
  if (placed) {
    // (The stream took its place before memory ran out: it is whole.)
    char line[1024];
    std::snprintf(line, sizeof line, "*** INFO, the new stream \"%s\" is complete and in its place", placed);
    sayready(line, " ");
  }
  std::_Exit(status);
}

void lastresortfor(int status) noexcept {
  char text[512];
  try {
    throw;
  } catch (const std::bad_alloc&) {
    // A run ending on an error it has told (a pass short of memory) says nothing more.
    if (codingfailed()) lastresort(nullptr, status);
    std::snprintf(text, sizeof text, "ERROR, not enough memory, aborting...");
  } catch (const std::system_error& e) {
    std::snprintf(text, sizeof text, "ERROR, can't start a thread, aborting... (%s)", std::strerror(e.code().value()));
  } catch (const std::exception& e) {
    std::snprintf(text, sizeof text, "ERROR, %s, aborting...", e.what());
  } catch (...) {
    std::snprintf(text, sizeof text, "ERROR, an unknown failure, aborting...");
  }
  lastresort(text, status);
}
