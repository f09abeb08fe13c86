/* A stand-in allocator that tests preload into a program (LD_PRELOAD) to run it short of memory
 * as when its address space runs out: every allocation from the N-th on fails, and keeps failing,
 * counted from the moment the program's main begins (what the C library and the loader allocate
 * before it is never failed). N comes from OSTREL_FAILALLOC (absent or 0: nothing fails).
 * malloc, calloc, realloc, reallocarray and the aligned ones fail with ENOMEM (operator new
 * calls malloc, so it throws std::bad_alloc); free always works.
 *
 * With OSTREL_ALLOCCOUNT naming a file, the count of allocations made since main began is
 * written there (a decimal number and a line end) when main returns, so a test can spread its
 * points over a whole run. The real allocator is glibc's own (__libc_malloc and friends). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t);
extern void* __libc_calloc(size_t, size_t);
extern void* __libc_realloc(void*, size_t);
extern void* __libc_memalign(size_t, size_t);
extern void __libc_free(void*);

static atomic_int armed;        /* main has begun */
static atomic_llong counted;    /* allocations since then */
static long long failfrom;      /* the first failing allocation (1-based), 0 never */

/* One more allocation: false when it fails. */
static int granted(void) {
  if (!atomic_load_explicit(&armed, memory_order_relaxed)) return 1;
  const long long n = atomic_fetch_add(&counted, 1) + 1;
  if (failfrom > 0 && n >= failfrom) {
    errno = ENOMEM;
    return 0;
  }
  return 1;
}

void* malloc(size_t size) { return granted() ? __libc_malloc(size) : NULL; }
void* calloc(size_t n, size_t size) { return granted() ? __libc_calloc(n, size) : NULL; }
void* realloc(void* p, size_t size) {
  /* (realloc(p, 0) frees: no allocation to fail.) */
  if (p && size == 0) return __libc_realloc(p, size);
  return granted() ? __libc_realloc(p, size) : NULL;
}
void* reallocarray(void* p, size_t n, size_t size) {
  if (size && n > SIZE_MAX / size) {
    errno = ENOMEM;
    return NULL;
  }
  return realloc(p, n * size);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t align, size_t size) { return granted() ? __libc_memalign(align, size) : NULL; }
void* aligned_alloc(size_t align, size_t size) { return memalign(align, size); }
void* valloc(size_t size) { return memalign((size_t)sysconf(_SC_PAGESIZE), size); }
void* pvalloc(size_t size) {
  const size_t page = (size_t)sysconf(_SC_PAGESIZE);
  return memalign(page, (size + page - 1) / page * page);
}
int posix_memalign(void** out, size_t align, size_t size) {
  if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
  void* p = memalign(align, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}

/* main, wrapped: the count starts with it. */
typedef int (*mainfn)(int, char**, char**);
static mainfn realmain;

static int countedmain(int argc, char** argv, char** env) {
  const char* from = getenv("OSTREL_FAILALLOC");
  failfrom = from ? atoll(from) : 0;
  const char* countto = getenv("OSTREL_ALLOCCOUNT");
  atomic_store(&armed, 1);
  const int r = realmain(argc, argv, env);
  if (countto) {
    char text[32];
    const int n = snprintf(text, sizeof text, "%lld\n", (long long)atomic_load(&counted));
    const int fd = open(countto, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (write(fd, text, (size_t)n) != n) { /* (the test sees a short file) */ }
      close(fd);
    }
  }
  return r;
}

typedef int (*startfn)(mainfn, int, char**, void (*)(void), void (*)(void), void (*)(void), void*);

int __libc_start_main(mainfn main, int argc, char** argv, void (*init)(void), void (*fini)(void),
                      void (*rtldfini)(void), void* stack) {
  const startfn next = (startfn)dlsym(RTLD_NEXT, "__libc_start_main");
  realmain = main;
  return next(countedmain, argc, argv, init, fini, rtldfini, stack);
}
