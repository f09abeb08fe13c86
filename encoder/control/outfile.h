// The files a run writes: the output stream (and the scene-change list, the same way under its
// own unit) and the log. The new stream is written beside the output under a temporary name
// and moved into place only when the run has a whole stream to put there, so that a run
// stopped or failed before that leaves an earlier stream at the output path as it was.
//
// The temporary name is the output's name followed by ".partial", in the output's folder (the
// folder of the file a link leads to). No file is written through a link: the temporary file
// is made new (O_EXCL, O_NOFOLLOW). The run marks each temporary file it makes (an extended
// attribute that names the name it was made under, set together with the file's permissions
// before the file has that name where the system allows) and keeps the mark until the file is
// in the output's place (while it moves, the mark says so); only a marked file of this user
// with one name, that no encoder holds, is taken for a leftover of an earlier run and removed
// (said in an INFO line). Anything else at a temporary name (a user's
// file, a finished stream, a link, a hard link, a folder, a pipe, another user's file, any file
// on a file system that keeps no such marks) is refused with its name. A symbolic link on the
// way to a file (the output's own name, a folder) is followed only when it may be trusted: in
// a folder that others than its owner may write to (group- or world-writable, sticky or not)
// only a link of this user, or of the folder's owner in a sticky folder. Before each move the
// temporary name must still lead to the file the run wrote and the output's name to the file
// it held when the run began, its bytes as they were (or to none); otherwise nothing moves and
// the new file is kept under a name that is said. The last look at the output's name and the
// move are one step: the new file is swapped with the earlier one, and what came back must be
// that earlier file, else the two are swapped back. While the run goes, it holds a lock on the temporary file and on
// an existing output, so a second encoder given the same output by any name is refused.
// Devices ("/dev/null") are written in place; a pipe is refused (a stream is written by
// position). Window thread only, apart from the hook.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "encoder/control/units.h"

// Opens the file the stream goes to as unit 21 (unitstream; another unit for another file the
// same way, named in messages by name), locked. 0 when it is open; 1 it cannot be opened or
// created (nor its temporary file), or a file the run did not make holds its temporary name
// (for the scene-change list also the name its earlier list is set aside under); 2 another
// encoder writes this output. why names the file and the reason for 1 and 2; it is empty for
// 0. An existing output is not changed. A leftover of an earlier run at the temporary name is
// removed, one line in done (when given) saying so.
int outputopen(const std::string& out, std::string& why, int unit = unitstream, const char* name = "output",
               std::vector<std::string>* done = nullptr);
// The temporary name for the output out (every name of one file gives the same).
std::string partialname(const std::string& out);
// The temporary file being written ("" when the output is written in place or nothing is open).
const std::string& outputtemporary(int unit = unitstream);
// The output held a file (an earlier stream, a device) when outputopen opened it.
bool outputearlier(int unit = unitstream);
// The output's name still leads to the file it held when the run began, as it was then (the
// same size and time of its last change).
bool outputearlierasitwas(int unit = unitstream);
// The file the output's stream is moved to (a link's file), as an absolute name; "" when
// nothing is open.
const std::string& outputtarget(int unit = unitstream);

// How outputsettle ends the new file.
enum settleways : int {
  settledrop = 0,    // removed: the run has nothing to put at the output
  settlemove = 1,    // moved into the output's place
  settlebeside = 2,  // kept under its temporary name; the output keeps what it held
};
// Ends the output of the run, once: closes the unit and, for a temporary file, settles it the
// way how says; then the locks go. A file written in place is only closed. False, with why,
// when the move failed (the new stream then stays under its temporary name), the file did not
// close cleanly, or its temporary name (for a move also the output's name) no longer leads to
// the file the run wrote (or held): the new file is then made again from the run's open file
// under its temporary name when that is free, else as "<output>.kept" ("<output>.kept2" ...
// ".kept9"), else under a name with the run's number ("<output>.kept-4711", then one with random
// letters too), else under those names in the folder of the scratch files, and why says where,
// or why it is lost (no folder takes it); a file that took a name is left as it is.
bool outputsettle(int how, std::string& why, int unit = unitstream);
// Where the unit's new file lies once settled: the output's name, its temporary name, a kept
// copy's name; "" when it was dropped, lost or written in place.
const std::string& outputsettledat(int unit = unitstream);

// Ends the stream (unit 21) and its scene-change list (unit 29, when open) together. Both are
// on the disk before either moves; a file that cannot be made whole there is kept under its
// temporary name with the other one, and the earlier pair stays. The move never shows a
// stream beside a list that is not its own: both are marked as being moved, tied by one token
// of the run (the stream's mark names the earlier stream too), an earlier list is set aside as
// "<list>.earlier" (marked with the token and the earlier stream), then the stream moves, then
// its list, then the earlier list goes and the marks come off. A run killed at any step leaves
// marks from which the next run on that output puts the pair together again (outputrecover).
// Nothing moves unless every name involved still leads to the file the run wrote or found (see
// outputsettle). Each failure is one line in whys (what failed, with the file, and where each
// file now is; the earlier stream said to be as it was only when it is); true when there was
// none. streamat: where the new stream now lies (the output's own name, its temporary name, a
// kept copy), "" when it was dropped or lost.
bool outputsettlepair(int how, std::vector<std::string>& whys, std::string& streamat);
// Test seams: outputmovehook is called between the stages of a pair's move (0 both files whole
// on the disk, 1 the earlier list set aside, 2 the stream moved, 3 its list moved; then the
// earlier list goes), outputstephook before each step that changes a name or a mark, counted
// from 1 (with an earlier pair: the list's mark, the stream's mark, the earlier list's mark, the
// earlier list aside, the swap of the streams, the earlier stream removed, the list moved, the
// earlier list removed, the list's mark off, the stream's mark off). OSTREL_MOVESTOP=K in the
// environment (tests from outside) makes the run stop itself (SIGSTOP) before step K.
extern std::function<void(int step)> outputmovehook;
extern std::function<void(int step)> outputstephook;

// Before the output is opened: the moves of a stream and its list (out and scd, the list's
// name) that a killed run left half done are finished or undone, as the run's marks say. A
// stream in place that still carries its mark of a move had moved: the earlier stream it was
// swapped with goes, its own list (the one with its token) follows, the earlier list goes, the
// marks come off. Otherwise the stream had not moved: an earlier list set aside comes back
// beside the stream it belongs to, or goes when that stream is no longer in place. Only files
// that carry the run's mark are moved or removed, and only onto free names; files of an encoder
// still running are not touched. The scene-change list's leftover temporary file is removed when
// the run writes no list (listtoo false); the run takes it over otherwise. Each thing done is
// one line in done.
void outputrecover(const std::string& out, const std::string& scd, bool listtoo, std::vector<std::string>& done);

// The run ends at once, short of memory (nothing here takes memory from the heap): the temporary
// files it still holds are removed where their names still lead to them, unless the end moves
// have begun (a file moved, an earlier list set aside), which are left as a run killed there
// leaves them, for the next run to put right; only an earlier stream that the new one has
// already replaced is removed, as the moves' next step would. Earlier files stay as they are
// otherwise. The name of the new stream when it has taken the output's place already, else null.
const char* outputabandon();

// Opens the log as unit 24 for appending (created when missing), locked. 0 when it is open;
// 1 it cannot be opened, or it is a link (symbolic or hard), a pipe, a socket or a block
// device, none of which a log is written through; 2 another encoder writes it. created tells
// whether the run made the file. why names the file and the reason.
int logopen(const std::string& log, std::string& why, bool& created);
