// Why threads did not start, as the system's limits tell it: each limit set in a child process
// of its own, so that the test process keeps its descriptors and threads.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/threadcause.h"

namespace {

// The cause told in a child process after limit() (which returns false when the limit cannot be
// set there: 99 then), or -1 when the child did not end by itself.
int causein(const std::function<bool()>& limit, int error, int threads) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!limit()) _exit(99);
    _exit(threadstartcause(error, threads));
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace

// No limit in the way: what the threads lacked was memory (for a user held to a number of tasks,
// most likely that number). A start that said EMFILE, and a process that cannot open one more
// file, is the limit of open files; a user who may run no more threads (RLIMIT_NPROC of a user
// that is not root) the limit of threads, also for a single thread.
TEST(threadcause, tellsthelimitofthreadsoffilesandmemoryapart) {
  const auto none = [] { return true; };
  EXPECT_EQ(causein(none, 0, 16), causememory);
  // (A user held to a number of tasks, as most are but root, who is not: that number.)
  rlimit tasks{};
  const bool held = geteuid() != 0 && getrlimit(RLIMIT_NPROC, &tasks) == 0 && tasks.rlim_cur != RLIM_INFINITY;
  EXPECT_EQ(causein(none, EAGAIN, 1), held ? causethreads : causememory);
  EXPECT_EQ(causein(none, EMFILE, 4), causefiles);
  // (The soft limit at the lowest free descriptor: no file more.)
  EXPECT_EQ(causein(
                [] {
                  const int lowest = dup(0);
                  if (lowest < 0) return false;
                  close(lowest);
                  rlimit files{rlim_t(lowest), rlim_t(lowest)};
                  return setrlimit(RLIMIT_NOFILE, &files) == 0;
                },
                0, 16),
            causefiles);
  if (geteuid() != 0) GTEST_SKIP() << "the limit of threads needs a user of its own (root to become one)";
  for (int threads : {1, 16}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    // A user of its own (no process of it runs but this one), with room for two more tasks: 16
    // are refused, 1 is given (the shortage passed), but the user is held to a number of tasks.
    EXPECT_EQ(causein(
                  [] {
                    rlimit tasks{3, 3};
                    return setrlimit(RLIMIT_NPROC, &tasks) == 0 && setgid(54321) == 0 && setuid(54321) == 0;
                  },
                  EAGAIN, threads),
              causethreads);
  }
}
