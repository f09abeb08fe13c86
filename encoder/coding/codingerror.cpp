#include "encoder/coding/codingerror.h"

#include <atomic>
#include <cstring>
#include <mutex>

namespace {
std::atomic<codingerrorhook> hookfn{nullptr};
std::atomic<bool> failed{false};
std::atomic<bool> told{false};  // the recorded error was handed out to be told
std::mutex textlock;  // the text is read by the window thread for its message
// (Kept without the heap: the error may be that memory ran out. A longer text is cut.)
char firsttext[1024];
}  // namespace

void setcodingerrorhook(codingerrorhook hook) { hookfn.store(hook); }

void codingerror(const char* text) {
  {
    // (The text is there before anyone sees the error.)
    std::lock_guard<std::mutex> g(textlock);
    if (failed.load()) return;
    std::strncpy(firsttext, text, sizeof firsttext - 1);
    firsttext[sizeof firsttext - 1] = '\0';
    failed.store(true);
  }
  if (codingerrorhook h = hookfn.load()) h(text);
}

bool codingfailed() { return failed.load(); }

std::string codingerrortext() {
  std::lock_guard<std::mutex> g(textlock);
  return firsttext;
}

bool codingerrortotell(char* to, std::size_t size) {
  std::lock_guard<std::mutex> g(textlock);
  if (!failed.load() || size == 0 || told.exchange(true)) return false;
  std::strncpy(to, firsttext, size - 1);
  to[size - 1] = '\0';
  return true;
}

void clearcodingerror() {
  std::lock_guard<std::mutex> g(textlock);
  firsttext[0] = '\0';
  failed.store(false);
  told.store(false);
}
