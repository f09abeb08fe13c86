// Entry of the encoder program: everything happens in winmain, unless the command line asks for
// the usage text or the release (printed on stdout, exit 0, no window, no settings file read).
// The file carries its version.
#include <cstdio>
#include <string>

#include "common/fileversion.h"
#include "encoder/control/control.h"
#include "encoder/control/lastresort.h"
#include "encoder/control/settings.h"
#include "encoder/control/switches.h"
#include "encoder/control/usage.h"
#include "platform/system.h"

int winmain(int argc, char** argv);

int main(int argc, char** argv) {
  // Descriptors 0-2 closed by the caller ("2>&-") would be the next files the run opens (the
  // plug-in helper's socket, the stream, the log) and take its console text.
  openstandardfiles();
  // The window thread's last resort when memory runs out outside the start-up and the passes
  // (which end the run themselves), or on the run's own way to its end: a named error and
  // status 2 (1 before the first pass began), never an abort. An earlier stream stays as it
  // was, as the new one is moved onto it only when whole; the run's temporary files go.
  try {
    if (int asked = helpasked(argc, argv)) {
      const std::string text = asked == 1 ? usagetext() : versiontext();
      return std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
    }
    return winmain(argc, argv);
  } catch (...) {
    lastresortfor(settings.passno == 0 ? exitstartup : exitrunerror);
  }
}
