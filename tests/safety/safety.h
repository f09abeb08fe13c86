// Helpers of the tests that treat the encoder as a hostile user would: runs watched while they
// go (signals, a reader of standard output that goes away, files changed under the run),
// generated clips, and snapshots of a folder's files.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/blackbox.h"

// The encoder running in its program folder (also its working folder), headless with the time
// scale 0. Its standard output is a pipe the test reads (or /dev/null), stderr is collected.
class liverun {
 public:
  liverun(const progfolder& pf, const std::vector<std::string>& args, bool readout = false,
          const std::vector<std::string>& env = {});
  ~liverun();  // a run still going is killed
  liverun(const liverun&) = delete;
  liverun& operator=(const liverun&) = delete;

  pid_t pid() const { return pid_; }
  // The next line of standard output (without its line end); false at its end or after ms.
  bool readline(std::string& line, int ms = waitbound);
  // The test stops reading: the read end of the pipe is closed.
  void closeout();
  void signal(int sig);
  // Stops the run (SIGSTOP) and returns once it has stopped; resume lets it go on.
  void pause();
  void resume();
  // The exit status (128 + the signal when one ended it). A run that has not ended after secs
  // fails the test, saying so, and gives -1.
  int wait(int secs = runbound);
  // Sends sig and waits for the end: the seconds from the signal to the end, the exit status
  // into status.
  double stopin(int sig, int& status);
  // Everything the run wrote to stderr (complete once wait returned).
  std::string err();

 private:
  pid_t pid_ = -1;
  int out_ = -1, errfd_ = -1;
  std::string pending_, err_;
  int status_ = -1;
};

// The size of a file, -1 when there is none.
long long filesize(const std::string& path);
// The run has the file open (one of its descriptors leads to it).
bool hasopen(pid_t pid, const std::string& path);
// How far the run has read the file: the largest offset of its descriptors that lead to it
// (-1 when none does).
long long fileoffset(pid_t pid, const std::string& path);

// Holds the run, cuts the file at path (which the run reads) halfway between where the run has
// read it to and its end, and lets the run go on; fails the test when the run has read half of
// it already.
void cutaheadofrun(liverun& run, const std::string& path);

// A YUV4MPEG2 clip of a moving picture with detail, 25 frames a second; y4mframe gives where
// frame k begins (its "FRAME" line).
std::string y4mclip(int width, int height, int frames);
long long y4mframe(int width, int height, int k);

// Every regular file below dir (names relative to it) with its content; links and folders are
// named with a mark instead.
std::map<std::string, std::string> snapshot(const std::string& dir);

// The count in a line such as "ostrel: ERROR, 12 frames of clip.avs could not ..." ("" when
// there is no such line): the number in front of " frame" after prefix.
int countafter(const std::string& text, const std::string& prefix);

// How often piece occurs in text.
int occurrences(const std::string& text, const std::string& piece);

// An MPEG-2 video of 100 frames (352x288, I, P and B pictures) made by ffmpeg in the container
// its name asks for; with flips, that many bits past its first 2,000 bytes flipped at places a
// seeded generator picks (the same damage on every run).
void makedamaged(const progfolder& pf, const std::string& name, int flips);

// Flips bits in one picture of the video file `name` (six bytes of its packet, a third of the
// way in): the first picture that is no key picture, of more than 600 bytes, shown from frame
// `from` on (its packet found by ffprobe). Its number in display order; -1 (the test failed,
// saying why) when there is none within 40 frames.
int damagepicture(const progfolder& pf, const std::string& name, int from);

// What a run said of the damaged pictures: the count and the frame numbers of its one
// " WARNING, N frames of ... came from the source damaged" line on stderr (checked: the same line
// in the log, the numbers listed in order, at most ten of them and how many more); -1 when
// there is no such line.
int damagedframes(const runresult& r, const std::string& log, const std::string& input, std::vector<int>& frames);

// A file system of its own (mount's type and options) on the folder `at`, made for it; unmounted
// when it goes. Mounting needs root: where it fails, mounted() is false and why() says why.
class scratchmount {
 public:
  scratchmount(const std::string& at, const char* type, const char* options);
  ~scratchmount();
  scratchmount(const scratchmount&) = delete;
  scratchmount& operator=(const scratchmount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }
  const std::string& path() const { return at_; }

 private:
  std::string at_, why_;
  bool mounted_ = false;
};
