// Entry of the encoder program: everything happens in winmain, unless the command line asks for
// the usage text or the release (printed on stdout, exit 0, no window, no settings file read).
// The file carries its version.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <system_error>

#include "common/fileversion.h"
#include "encoder/control/switches.h"
#include "encoder/control/usage.h"
#include "platform/system.h"

int winmain(int argc, char** argv);

int main(int argc, char** argv) {
  // Descriptors 0-2 closed by the caller ("2>&-") would be the next files the run opens (the
  // plug-in helper's socket, the stream, the log) and take its console text.
  openstandardfiles();
  if (int asked = helpasked(argc, argv)) {
    const std::string text = asked == 1 ? usagetext() : versiontext();
    return std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0 ? 1 : 0;
  }
  // The window thread's last resort when memory runs out outside the start-up and the passes
  // (which end the run themselves): a named error and status 2, never an abort. An earlier
  // stream stays as it was, as the new one is moved onto it only when whole.
  try {
    return winmain(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fputs("ostrel: ERROR, not enough memory, aborting...\n", stderr);
  } catch (const std::system_error& e) {
    std::fputs("ostrel: ERROR, can't start a thread, aborting... (", stderr);
    std::fputs(e.what(), stderr);
    std::fputs(")\n", stderr);
  }
  // (Without the destructors of the process, which would end it on the worker still running.)
  std::_Exit(2);
}
