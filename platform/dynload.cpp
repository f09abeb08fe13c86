#include "platform/dynload.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include "platform/threadlocals.h"

int (*dynreleaser)(void* handle) = dlclose;

namespace {

std::mutex dynlock;
// (A text of its own, not a std::string: a thread_local with a destructor needs memory the
// first time a thread uses it, and the process ends when there is none.)
thread_local char lasterror[4096];

void seterror(const std::string& text) {
  text.copy(lasterror, sizeof lasterror - 1);
  lasterror[std::min(text.size(), sizeof lasterror - 1)] = '\0';
}

std::string loadererror() {
  const char* e = dlerror();
  return e ? e : "unknown reason";
}
// Handles handed out by dynload and not yet released; dlopen counts references and gives the
// same handle for a second load of one file, so each load is one entry.
std::multiset<void*> dynhandles;

// The folder of the running program file, with a trailing '/'; empty when unknown.
std::string dynprogdir() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string p(buf, (size_t)n);
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? std::string() : p.substr(0, slash + 1);
}

bool isfile(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void* dynload(const char* name) {
  lasterror[0] = '\0';
  if (!name || !*name) {
    seterror("no library name");
    return nullptr;
  }
  void* h = nullptr;
  if (std::strchr(name, '/')) {
    h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!h) seterror(loadererror());
  } else {
    std::string local = dynprogdir() + name;
    if (isfile(local)) {
      h = dlopen(local.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h) seterror(loadererror());
    }
    if (!h) {
      h = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (h) lasterror[0] = '\0';
      else if (!lasterror[0]) seterror(loadererror());
    }
  }
  if (h) {
    std::lock_guard<std::mutex> g(dynlock);
    dynhandles.insert(h);
  }
  // (The loading thread is the one that ends the process: its blocks of the new modules' thread-
  // local data are made while there is memory, not first in their destructors at the end.)
  if (h) takethreadlocals();
  return h;
}

std::string dynerror() { return lasterror; }

bool dynexists(const char* name) {
  if (!name || !*name) return false;
  return std::strchr(name, '/') ? isfile(name) : isfile(dynprogdir() + name);
}

void* dynentry(void* module, const char* name) {
  if (!module || !name) return nullptr;
  return dlsym(module, name);
}

bool dynfree(void* module) {
  std::lock_guard<std::mutex> g(dynlock);
  auto it = dynhandles.find(module);
  if (!module || it == dynhandles.end()) return false;
  if (dynreleaser(module) != 0) return false;
  dynhandles.erase(it);  // one entry only
  return true;
}
