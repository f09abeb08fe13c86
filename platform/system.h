// Program folder, power-off, signals and the standard descriptors.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Opens each of the descriptors 0, 1 and 2 that is closed on /dev/null (read for 0, write for 1
// and 2; without /dev/null on a descriptor that takes no byte), so that no file, socket or pipe
// the program opens later gets one of those numbers and receives console text meant for them.
// Call first thing in main, before any other file is opened.
void openstandardfiles();

// The program file's full path (/proc/self/exe) and its folder with the trailing '/'. Case
// and spelling are kept exactly.
std::string programpath();
std::string programdir();

// The local calendar date a file was created (its birth time; the time of its last change
// where the file system keeps no birth time); false when the file does not exist.
bool filedate(const std::string& path, int& year, int& month, int& day);

// Powers the computer off: runs the power-off command with /bin/sh (environment
// OSTREL_SHUTDOWN_CMD, else setshutdowncommand's, else "systemctl poweroff"). True when the
// command ran and exited 0; otherwise why says what went wrong.
bool poweroff(std::string& why);
// Replaces the power-off command (tests; an empty text goes back to the default).
void setshutdowncommand(const std::string& command);

// Signals become the window's close request (a msgclose in the queue): SIGINT and SIGTERM as
// the user's request (closeasked), SIGHUP (the terminal closed) as closehangup and SIGPIPE (a
// write to a pipe nobody reads any more, such as standard output into "| head -1") as
// closepipe, SIGQUIT as closequit; the write itself then fails and is ignored. SIGUSR1, SIGUSR2
// and SIGXFSZ are ignored (a write past the file size limit fails like one to a full disk).
// Call once on the main thread before any other thread starts: SIGINT, SIGTERM, SIGHUP and
// SIGQUIT are blocked in every thread and one small thread waits for them; SIGPIPE is caught
// where it arises and handed to that thread. False when that thread cannot start (no memory):
// the signals then keep their usual actions, and why (when given) says what the system said.
bool closeonsignals(std::string* why = nullptr);

// One file, whatever name it goes by: its device and inode.
struct fileid {
  uint64_t dev = 0, ino = 0;
  bool operator==(const fileid& o) const { return dev == o.dev && ino == o.ino; }
};
// The file a path names, links followed; false when there is none.
bool fileidof(const std::string& path, fileid& id);
// Two names of one file: both lead to one file (links followed), or, where either does not
// exist (yet), both name one place (made absolute, links and dots resolved). False when either
// name is empty or its place cannot be told.
bool samefile(const std::string& a, const std::string& b);
// Every file mapped into this process: the program itself and each library it has loaded.
std::vector<fileid> mappedfiles();
// The names of the entries of a folder ("." and ".." left out), in the order the system gives
// them; none when it cannot be read. Memory that runs out while they are listed comes out as
// std::bad_alloc from here (the standard library's folder walk would end the process instead).
std::vector<std::string> foldernames(const std::string& dir);
// Opening the file may block (a FIFO, a device): anything that is not a regular file or a
// link to one. False also when the path does not exist.
bool isregularfile(const std::string& path);

// Standard error is a terminal (where a user reads what a program writes there).
bool stderrterminal();
// Standard output and standard error are the same file: one terminal, or one file or pipe
// for both.
bool stderronstdout();

// Files by name in one folder, the folder given as an open descriptor (dirfd, O_PATH will do)
// and each name as a name in it. 0, or -1 with errno, unless said otherwise.
//
// Moves from onto to, never onto a file that is there (EEXIST). A file system that cannot say so
// in the move itself is asked first, which leaves a moment between the look and the move.
int renamenoreplace(int dirfd, const std::string& from, const std::string& to);
// Swaps the files of the names a and b in one step; both must exist (ENOENT). A file system
// that swaps no names gives EINVAL (ENOSYS on an older kernel).
int renameexchange(int dirfd, const std::string& a, const std::string& b);
// A new regular file in the folder that has no name yet, open for reading and writing, with the
// mode less the umask; -1 with errno where the system or the file system makes none (EOPNOTSUPP,
// EISDIR, EINVAL). It goes with its last descriptor unless nameunnamed gives it a name.
int unnamedfile(int dirfd, unsigned mode);
// Gives the file fd made by unnamedfile the name leaf in dirfd (EEXIST when a file has it).
int nameunnamed(int fd, int dirfd, const std::string& leaf);

// A user's extended attribute ("user.*") of an open file. settag sets it (false with errno; a
// file system that keeps none gives ENOTSUP); gettag reads it, at most 4,096 bytes (false with
// errno: ENODATA when the file has none, ENOTSUP as above); droptag removes it.
bool settag(int fd, const char* name, const std::string& value);
bool gettag(int fd, const char* name, std::string& value);
void droptag(int fd, const char* name);

// The run's own process number.
int processnumber();
// Stops the whole process as SIGSTOP does, until a SIGCONT (tests hold a run at a chosen point
// this way, then change files under it or kill it).
void stopself();
