// The files of a run, addressed by fixed unit numbers.
//
// One small registry shared by the start-up (which opens them), the stream and statistics
// writers and the passes (which write them) and the step machine (which closes them after the
// worker has stopped). Closing a unit that is not open does nothing. Safe from any thread; a
// unit is written by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

enum units : int {
  unitstream = 21,    // the output stream (.m2v), 8192-byte records
  unitstats = 23,     // the statistics scratch file (settings.dbspath), 8192-byte records
  unitlog = 24,       // the log, text
  unitsettings = 26,  // the settings file, text, read
  unitchapter = 28,   // the chapter file, text, read
  unitscd = 29,       // the scene-change list, text
  unitsilent = 30,    // the silent probe of the settings file
};

enum unitmodes : int {
  unitread = 1,      // an existing file, read only
  unitnew = 2,       // created, or an existing one emptied; read and write
  unitappend = 3,    // text appended at the end (created when missing)
  unitupdate = 4,    // an existing file, read and write, from the start
};

// Opens path as the unit (a unit still open is closed first); false when it cannot be opened.
bool unitopen(int unit, const std::string& path, int mode);

// Takes as the unit a file this process has opened itself (fd, which the unit then owns; closed
// on a failure) and, when it is a regular file, takes an exclusive lock on it that lasts until
// the unit is closed: two encoders never write one file. 0; 1 no file; 2 another process holds
// the lock (nothing was changed). With append, every write goes to the end of the file (a text
// file such as the log). Files are opened by their callers so that no link is followed.
int unitadopt(int unit, int fd, bool append = false);
bool unitisopen(int unit);
// The unit's file while it is open, else null. Use it only on the thread that writes the unit.
std::FILE* unitfile(int unit);
// Writes bytes at the current position; false on a write error or when the unit is not open.
bool unitwrite(int unit, const void* data, std::size_t size);
// Writes record recno (1-based) of recsize bytes (direct access); false on error.
bool unitwriterecord(int unit, long recno, const void* data, std::size_t recsize);
// Record recno of recsize bytes (direct access), its first size bytes (fewer than recsize for
// the last, short one), then the file's buffer flushed. A write that finds no room on its disk
// (ENOSPC, EDQUOT) asks the room hook: when it gave room back there, the bytes are written once
// more, whole, in the same place. False with errno set when they could not be written.
bool unitputrecord(int unit, long recno, const void* data, std::size_t size, std::size_t recsize);
// Text at the unit's current place (at its end for a file opened to append), then flushed; a
// write that finds no room as above, what it wrote of the text cut off first.
bool unitputtext(int unit, const std::string& text);
// The room hook: given the descriptor of a file whose write found no room, gives room back on
// its disk when it can (true). Null: none.
void setroomhook(bool (*hook)(int fd));
// Reads record recno (1-based); false when it is not there whole.
bool unitreadrecord(int unit, long recno, void* data, std::size_t recsize);
// The unit's records begin this many bytes into its file, behind a header of the file's own
// (the scratch file's); 0 after every open.
void unitsetorigin(int unit, long bytes);
// Closes the unit; a unit that is not open: nothing. False when the close reported an error.
bool unitclose(int unit);
// Closes units 21, 23, 24 and 29, the files of a run.
void closerununits();

// Writes one line into the log (unit 24) when it is open: the text without trailing blanks
// and a line end (unitputtext). False on a write error or when the log is not open. After a failed write
// the log takes no more lines until it is opened again, and the failure hook (when one is set)
// hears of the failure once, with the system's error number (a full disk fails every line;
// the user is told once).
bool logline(const std::string& text);
// logline of a text that is ready (at most 1,023 characters; longer ones are cut): nothing is
// taken from the heap, so that a thread that ran out of memory can say so.
bool loglineready(const char* text);
void setlogfailure(void (*hook)(int error));

// Deletes the statistics scratch file named by settings.dbspath (nothing when the name is
// empty or the file is gone), without taking memory from the heap. Once scratchmade has named the file the run made, only that
// file: a name that leads elsewhere by now is left alone.
void deletescratch();
// The scratch file the run made and holds open as fd (forgotten with a negative fd).
void scratchmade(int fd);
