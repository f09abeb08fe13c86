// Why threads that were to start did not, told after the fact from what the system gives now:
// the limit of open files (a library that starts its threads opens a file again), the limit of
// threads (RLIMIT_NPROC, the system's threads or process ids), or memory (their stacks, their
// pictures). Header-only, so that the frame server, which is built apart from the programs,
// tells it as they would.
#pragma once

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

enum threadcauses : int {
  causememory = 0,  // not enough memory
  causethreads,     // the limit of threads is reached (EAGAIN for threads that need little)
  causefiles,       // the limit of open files is reached (EMFILE, ENFILE)
};

// The cause as the programs' messages say it: "the limit of threads is reached", "the limit of
// open files is reached", "not enough memory".
inline const char* threadcausetext(int cause) {
  return cause == causethreads ? "the limit of threads is reached"
         : cause == causefiles ? "the limit of open files is reached"
                               : "not enough memory";
}

// error: what the failed start said, when it said anything (EMFILE, EAGAIN, ...; 0 when not);
// threads: how many threads were still to start (a library that failed to start its threads has
// ended those it had, so the probe asks for as many). Called while the threads that did start
// still run.
inline int threadstartcause(int error, int threads) {
  if (error == EMFILE || error == ENFILE) return causefiles;
  const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE)) return causefiles;
  if (fd >= 0) ::close(fd);
  // Room the probe's threads take and a megabyte more that the process cannot have: memory.
  void* room = std::malloc((std::size_t(std::clamp(threads, 1, 64)) * 128 + 1024) << 10);
  if (!room) return causememory;
  std::free(room);
  // As many threads of a small stack, all held until the last is made: one refused is the limit
  // of threads; all given, what the threads lacked was memory (stacks of megabytes).
  struct gate {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t open = PTHREAD_COND_INITIALIZER;
    bool released = false;
  } g;
  pthread_attr_t small;
  if (pthread_attr_init(&small) != 0) return causememory;
  pthread_attr_setstacksize(&small, std::size_t(64) << 10);
  pthread_t made[64];
  int count = 0, refused = 0;
  for (const int want = std::clamp(threads, 1, 64); count < want; ++count) {
    refused = pthread_create(&made[count], &small, [](void* arg) -> void* {
      gate& g = *static_cast<gate*>(arg);
      pthread_mutex_lock(&g.lock);
      while (!g.released) pthread_cond_wait(&g.open, &g.lock);
      pthread_mutex_unlock(&g.lock);
      return nullptr;
    }, &g);
    if (refused != 0) break;
  }
  pthread_attr_destroy(&small);
  pthread_mutex_lock(&g.lock);
  g.released = true;
  pthread_cond_broadcast(&g.open);
  pthread_mutex_unlock(&g.lock);
  for (int k = 0; k < count; ++k) pthread_join(made[k], nullptr);
  if (refused == EAGAIN) return causethreads;
  // All given now: the shortage has passed (threads that ended between the failed start and the
  // probe). A thread's stack of the usual size that can still not be mapped is memory; else a
  // user held to a number of tasks (root is not) was most likely at that number.
  pthread_attr_t usual;
  std::size_t stack = std::size_t(8) << 20;
  if (pthread_attr_init(&usual) == 0) {
    pthread_attr_getstacksize(&usual, &stack);
    pthread_attr_destroy(&usual);
  }
  void* map = ::mmap(nullptr, stack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (map == MAP_FAILED) return causememory;
  ::munmap(map, stack);
  rlimit tasks;
  return error == EAGAIN && ::geteuid() != 0 && ::getrlimit(RLIMIT_NPROC, &tasks) == 0 &&
                 tasks.rlim_cur != RLIM_INFINITY
             ? causethreads
             : causememory;
}
