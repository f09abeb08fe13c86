// The blocks of thread-local data that a library loaded at run time keeps for each thread are
// made by the C library the first time that thread touches them, from the heap, and a thread
// that finds no memory then ends the process at once (status 127, "cannot allocate memory for
// thread-local data: ABORT"), even in a library's destructor at the very end of a run whose
// stream is complete and in its place (GnuTLS, which the decoding libraries bring in, is such
// a library). takethreadlocals makes the calling thread's blocks of every module loaded so far
// now, while there is memory. When a first allocation of their size fails it makes none (the
// caller's next allocation finds the shortage and says it). Header-only, so that the frame
// server, which is built apart from the programs, does as they do.
#pragma once

#include <link.h>

#include <cstddef>
#include <cstdlib>

// The C library's own entry that every access to a module's thread-local data goes through (the
// x86-64 ABI's; its argument is the module's number and an offset in its block).
extern "C" void* __tls_get_addr(void* index);

inline void takethreadlocals() noexcept {
  struct pending {
    std::size_t modules[256];
    int count = 0;
    std::size_t bytes = 0;
  } p;
  // (The modules are listed first and their blocks made after the walk: the walk holds the
  // loader's lock.)
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) -> int {
        pending& p = *static_cast<pending*>(data);
        if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr || p.count == 256) return 0;
        for (int k = 0; k < info->dlpi_phnum; ++k)
          if (info->dlpi_phdr[k].p_type == PT_TLS)
            p.bytes += std::size_t(info->dlpi_phdr[k].p_memsz + info->dlpi_phdr[k].p_align);
        p.modules[p.count++] = info->dlpi_tls_modid;
        return 0;
      },
      &p);
  if (p.count == 0) return;
  void* room = std::malloc(p.bytes + (std::size_t(64) << 10));
  if (!room) return;
  std::free(room);
  for (int k = 0; k < p.count; ++k) {
    std::size_t index[2] = {p.modules[k], 0};
    __tls_get_addr(index);
  }
}
