// The output stream's file (and the scene-change list, the same way under its own unit): the new
// stream is written beside the output under a temporary name and moved into place only when the
// run has a whole stream to put there, so that a run stopped or failed before that leaves an
// earlier stream at the output path as it was.
//
// The temporary name is the output's name followed by ".partial", in the output's folder (the
// folder of the file a link leads to); a leftover of a killed run is taken over by the next
// run on the same output. While the run goes, it holds a lock on the temporary file and on an
// existing output, so a second encoder given the same output by any name is refused. Devices
// and FIFOs ("/dev/null") are written in place. An output whose folder cannot take the
// temporary file is refused: written in place, an earlier stream would be gone at once.
// Window thread only.
#pragma once

#include <string>

#include "encoder/control/units.h"

// Opens the file the stream goes to as unit 21 (unitstream; another unit for another file the
// same way, named in messages by name), locked. 0 when it is open; 1 it cannot be opened or
// created (nor its temporary file); 2 another encoder writes this output. why names the file
// and the reason for 1 and 2; it is empty for 0. An existing output is not changed.
int outputopen(const std::string& out, std::string& why, int unit = unitstream, const char* name = "output");
// The temporary name for the output out (every name of one file gives the same).
std::string partialname(const std::string& out);
// The temporary file being written ("" when the output is written in place or nothing is open).
const std::string& outputtemporary(int unit = unitstream);
// The output held a file (an earlier stream, a device) when outputopen opened it.
bool outputearlier(int unit = unitstream);

// How outputsettle ends the new file.
enum settleways : int {
  settledrop = 0,    // removed: the run has nothing to put at the output
  settlemove = 1,    // moved into the output's place
  settlebeside = 2,  // kept under its temporary name; the output keeps what it held
};
// Ends the output of the run, once: closes the unit and, for a temporary file, settles it the
// way how says; then the locks go. A file written in place is only closed. False, with why,
// when the move failed (the new stream then stays under its temporary name) or the file did
// not close cleanly.
bool outputsettle(int how, std::string& why, int unit = unitstream);
