// The copy of the source pictures that the first of two passes reads: the second pass reads
// them back from it instead of decoding the source a second time.
//
// The copy is an unnamed file (O_TMPFILE, mode 0600) in the folder of the run's scratch file,
// else in the output's folder: it has no name, so a killed run leaves nothing behind, no link
// can lead it anywhere and no file of the user's is touched; it is gone when its descriptor
// closes. Record k holds source frame firstframe + k as the source delivered it: the lines the
// source writes (displayheight lines of Y, half as many of U and V, the whole width), so a
// record read back gives a picture exactly what the source writes into it. Beside the file,
// in memory, per frame: whether the record is there, the source's result and whether its
// decoder reported the picture damaged; the second pass takes those as the source's answer, so
// it reports and substitutes the frames the source did not deliver, and counts the damaged
// ones, as it would reading the source.
//
// The copy is kept only where it makes the run faster: the first pass times the source's
// fetch of 24 pictures (after the first, whose fetch includes the source's start), the copy's
// write of each (with one sync of the 24 at the end: the disk's pace, not the system cache's)
// and its read back, and drops the copy when the source delivers a picture in less time than
// the copy takes to write one and read it back. OSTREL_FRAMECOPY=0 never keeps a copy, =1
// always (tests). Tests make the copy fail: OSTREL_FRAMECOPYFAIL=wN makes its N-th write
// fail as a full disk would, rN its N-th read as a failing disk would.
//
// The copy never takes the room that the run or another program needs: it is made only where
// its size, the stream's expected size and a spare gigabyte (OSTREL_FRAMECOPYSPARE=MB for
// tests) are free; while it is written, and while the second pass reads it, the free room of
// its disk is looked at every few records, and the copy is closed (its room comes back at once:
// the file has no name) when that room falls below what the rest of the copy, the stream and the
// spare room need (first pass) or below the spare room (second pass); and a write of the run
// that finds no room on the copy's disk closes it too and is made again (framecopygiveroom).
// The second pass then reads the source from the frame it was at, and says so.
//
// The frame fetch calls framecopyfetch and framecopykeep on whichever thread reads the source
// (one at a time, in frame order); the pass worker calls the rest between the passes' readers.
#pragma once

#include <cstdint>

// The first of two passes begins: makes the copy when the run may use one (a two-pass run
// with a frame store and frames to code) and it is wanted. The reason there is none is said
// when the second pass begins.
void framecopystart();

// The second pass begins (after the first pass's reader ended): decides whether the pass reads
// the copy and says so in one log line ("*** INFO"); on stderr too when no folder had room for
// it, or a write failed for lack of room. A copy it does not use is closed.
void framecopypass2();

// Second pass: frame `frame` from the copy into the planes (pitches width and chromawidth),
// with the source's result (0 delivered) and damage flag of the first pass. False when the
// copy is not read (then nothing was written): the caller asks the source. A record that cannot
// be read ends the copy for the rest of the pass (the source is asked from that frame on).
bool framecopyfetch(int frame, uint8_t* y, uint8_t* u, uint8_t* v, int& result, bool& damaged);

// First pass: what the source delivered for `frame` (result 0: the planes hold its lines) and
// the seconds its fetch took. A write that fails drops the copy; the run goes on.
void framecopykeep(int frame, const uint8_t* y, const uint8_t* u, const uint8_t* v, int result, bool damaged,
                   double seconds);

// The frame at which the second pass's source took over from the copy (its first frame that the
// copy did not give after it had given the ones before), -1 while the copy gives every frame or
// when the pass did not read it. Every frame before it came from the copy, as the first pass
// judged it.
int framecopytakeover();

// Says (log, and stderr where framecopypass2 would) what ended the copy during the second
// pass; the pass worker calls it after each fill.
void framecopyreport();

// Closes the copy (its space is given back) and forgets it; nothing without one.
void framecopyend();

// The first pass left a whole copy that the second pass will read: the second pass needs no
// source unless the copy is given up during it. (The window thread, between the passes.)
bool framecopyheld();

// A write of the run into fd found no room: when the copy lies on fd's file system it is closed
// (its room comes back; the second pass reads the source from the frame it is at, and the
// reason is said) and true says that the write may be made again. Any thread.
bool framecopygiveroom(int fd);

// The bytes of one record for the sizes in settings: 622,080 for a PAL picture.
int64_t framecopyrecordbytes();
