// Start-up error codes, their texts, and the two ways an error is shown in the status line.
#pragma once

#include <cstdint>
#include <string>

struct statusrec;

// The fixed text of a start-up code, or null for 0 and for a code outside the table.
const char* starttext(int code);

// The reporter thread (first worker): code 0 goes on to step 11; any other code shows its
// message (and writes it to stderr as one line), then asks the loop to quit.
void reportinit(statusrec* status);

// Shows " (d) ERROR, " and the message in the status line nine times, d = 9 down to 1, one
// second apart in a window and at once without one (statuspause); only when the window is
// visible. Sets runstate 2 first. The message is cut at length characters when length >= 0.
void errorstamp(const std::string& message, int length = -1);
// Shows "ERROR, " and the message once, for two seconds in a window (only when the window is
// visible); sets runstate 2 first. The stream and statistics writers use it for their fatal
// errors.
void errorline(const std::string& message, int length = -1);

// A text on one line: every line break (CR, LF, CR LF) becomes one blank, trailing blanks go.
std::string oneline(const std::string& text);
// Writes "ostrel: " and the text as one line to stderr (seen under "*SILENT" and by scripts),
// after ending a progress line that the headless output may have drawn on the terminal.
void errorout(const std::string& text);
// errorout of a text that is ready (a line of at most 1,000 characters; longer ones are cut):
// nothing is taken from the heap, so that a thread that ran out of memory can say so.
void erroroutready(const char* text);
// Whether a status text says again what errorout wrote lately: one of its last lines, or the
// head or the tail of one (a detail the status line shows alone, an error cut to its field),
// compared without the blanks around them, a leading "*** " or "ERROR,".
bool saidonstderr(const std::string& text);

// The last line a run that got past its start-up writes on stderr: the stream's size, its
// frames and playing time, its average bitrate (the whole file's bits over its playing time),
// the log the run wrote (log given) and the run's time: ""film.m2v": 3456789 bytes, 250 frames
// (0:00:10.00), 2765 kbit/s on average; log "film.log"; the run took 0:00:07". The stream of a
// run that ended on an error (complete false: its own error line says where the stream is) is
// "the new stream"; "F of N frames" when it holds fewer than the run was to code; without a
// stream (frames 0), "no new stream written; the run took ..." (with the log before the time).
std::string runsummary(const std::string& out, bool complete, int64_t bytes, int frames, int allframes,
                       double framerate, double seconds, const std::string& log = "");
