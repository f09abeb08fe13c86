// FFMS2 loaded on the first FFVideoSource, its calls bound, and the decoder's log taken.
#include "libs/avisynth/fflibrary.h"

#include <dlfcn.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <mutex>

#include "platform/threadlocals.h"

ffmslib ff;

namespace {

using avlogfn = void (*)(void*, int, const char*, va_list);
// libavutil's log under FFMS2 (found through it): its handler is set to ours, and put back to
// libavutil's own when this library is unloaded. Null when they are not found.
void (*setlog)(avlogfn) = nullptr;
avlogfn defaultlog = nullptr;
// FFMS2 is loaded once (its error, or none, stays for every later open). Not through
// std::call_once: memory that runs out while it loads must leave through our own code, not
// through the C library's pthread_once (which needs memory to pass an exception on).
std::mutex ffmsloadlock;
bool ffmsloaded = false;

std::atomic<unsigned> messages{0};

// The error resilience of libavcodec notes at information level where it hid damage in a
// picture; a picture that is merely cut short may say nothing else.
constexpr char concealnote[] = "concealing ";

void routelog(void*, int level, const char* format, va_list) {
  if (level <= AV_LOG_ERROR ||
      (level <= AV_LOG_INFO && format && std::strncmp(format, concealnote, sizeof concealnote - 1) == 0))
    messages.fetch_add(1, std::memory_order_relaxed);
}

// libavutil stays loaded with FFMS2 when this library goes: it must not call into us then.
struct logrestore {
  ~logrestore() {
    if (setlog && defaultlog) setlog(defaultlog);
  }
} restorelog;

}  // namespace

unsigned decodermessages() { return messages.load(); }

void routelogging() {
  if (setlog) setlog(routelog);
}

bool loadffms() {
  std::lock_guard<std::mutex> g(ffmsloadlock);
  if (ffmsloaded) return ff.error.empty();
  ff.error.clear();  // (a load that ran out of memory is tried again)
  [] {
    void* h = dlopen(FFMS2_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      const char* why = dlerror();
      ff.error = why ? why : "not found";
      return;
    }
    takethreadlocals();  // (see there: the libraries FFMS2 brings in end a process short of memory)
    bool all = true;
#define FFMSBIND(name)                                            \
  ff.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name)); \
  if (!ff.name) {                                                 \
    all = false;                                                  \
    ff.error = "no " #name;                                       \
  }
    FFMSCALLS(FFMSBIND)
#undef FFMSBIND
    if (!all) return;  // (the library stays loaded; nothing calls it)
    bool scaler = true;
#define SCALERBIND(name)                                          \
  ff.name = reinterpret_cast<decltype(&::name)>(dlsym(h, #name)); \
  scaler = scaler && ff.name;
    SCALERCALLS(SCALERBIND)
#undef SCALERBIND
    ff.scaler = scaler;
    setlog = reinterpret_cast<void (*)(avlogfn)>(dlsym(h, "av_log_set_callback"));
    defaultlog = reinterpret_cast<avlogfn>(dlsym(h, "av_log_default_callback"));
    ff.FFMS_Init(0, 0);
    ff.FFMS_SetLogLevel(FFMS_LOG_QUIET);
    routelogging();
  }();
  ffmsloaded = true;
  return ff.error.empty();
}
