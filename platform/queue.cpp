#include "platform/queue.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

namespace {
// The queue takes its messages without the heap, so that a thread short of memory still posts
// the wake that lets the window thread end the run: a fixed ring, and wakes folded into one (a
// wake already waiting is taken after whatever the new one would announce). Only past the
// ring's room do messages wait in an overflow list, in order behind it; a message that finds no
// room there either (no memory) is dropped.
constexpr int ringroom = 256;

struct queuestate {
  std::mutex lock;
  std::condition_variable cond;
  message ring[ringroom];
  int first = 0, count = 0;                 // the ring's oldest message and how many it holds
  std::deque<message>* overflow = nullptr;  // made when the ring first runs full, never freed
  bool wakewaiting = false;                 // a wake is in the queue
};
// In static storage and never destroyed (no heap before main; the signal thread may post while
// static objects are being torn down at exit).
alignas(queuestate) unsigned char qstorage[sizeof(queuestate)];
queuestate& q = *new (qstorage) queuestate;
std::atomic<int> qcloses{0};  // close requests in the queue
std::atomic<void (*)(int)> qpump{nullptr};
std::atomic<void (*)()> qwake{nullptr};

bool queueempty() { return q.count == 0; }

// Appends m (the caller holds the lock); false when it was dropped.
bool append(const message& m) {
  if (q.count < ringroom && (!q.overflow || q.overflow->empty())) {
    q.ring[(q.first + q.count) % ringroom] = m;
    q.count += 1;
    return true;
  }
  try {
    if (!q.overflow) q.overflow = new std::deque<message>;
    q.overflow->push_back(m);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

// The front message leaves the queue (the caller holds the lock; the queue is not empty). The
// oldest message of the overflow takes the room it leaves.
message takefront() {
  const message m = q.ring[q.first];
  q.first = (q.first + 1) % ringroom;
  q.count -= 1;
  if (q.overflow && !q.overflow->empty()) {
    q.ring[(q.first + q.count) % ringroom] = q.overflow->front();
    q.overflow->pop_front();
    q.count += 1;
  }
  if (m.kind == msgclose) qcloses.fetch_sub(1);
  if (m.kind == msgwake) q.wakewaiting = false;
  return m;
}
}  // namespace

void postmsg(const message& m) {
  {
    std::lock_guard<std::mutex> g(q.lock);
    if (m.kind == msgwake) {
      if (!q.wakewaiting) q.wakewaiting = append(m);
    } else if (!append(m) && m.kind == msgclose) {
      qcloses.fetch_sub(1);
    }
  }
  q.cond.notify_all();
  if (auto w = qwake.load()) w();
}

void postwake() { postmsg(message{msgwake}); }
void postclose(int reason) {
  message m{msgclose};
  m.code = reason;
  qcloses.fetch_add(1);
  postmsg(m);
}

const std::atomic<int>& closepending() { return qcloses; }

void postquit(int code) {
  message m{msgquit};
  m.code = code;
  postmsg(m);
}

bool peekmsg(message& m) {
  std::lock_guard<std::mutex> g(q.lock);
  if (queueempty()) return false;
  m = takefront();
  return true;
}

bool getmsg(message& m) {
  for (;;) {
    if (auto p = qpump.load()) {
      if (peekmsg(m)) break;
      p(20);
      continue;
    }
    std::unique_lock<std::mutex> g(q.lock);
    q.cond.wait(g, [] { return !queueempty() || qpump.load() != nullptr; });
    if (queueempty()) continue;
    m = takefront();
    break;
  }
  return m.kind != msgquit;
}

void clearqueue() {
  std::lock_guard<std::mutex> g(q.lock);
  q.first = q.count = 0;
  if (q.overflow) q.overflow->clear();
  q.wakewaiting = false;
  qcloses = 0;
}

void setqueuepump(void (*pump)(int), void (*wake)()) {
  qwake = wake;
  qpump = pump;
  q.cond.notify_all();
}
