// The forms of the block kernels this host can run, for the tests and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "encoder/coding/transform.h"

struct kernelform {
  std::string name;
  int32_t level;  // dctlevel set before each call (0: left alone)
  intrakernel intra;
  interkernel inter;
  bool wide = false;  // with level: the AVX2 path allowed
  // Sets the level word (and the entry points' path) for the form; done() puts it back.
  void select() const {
    if (level) setdctmode(level, wide);
  }
  static void done() { setdctmode(0); }
};

// Levels 1 to 4 as simdlevel; 5 stands for AVX2 (with the system's support for its registers).
inline bool hostruns(int level) {
  __builtin_cpu_init();
  switch (level) {
    case 1: return __builtin_cpu_supports("mmx") && __builtin_cpu_supports("sse");
    case 2: return __builtin_cpu_supports("sse2");
    case 3: return __builtin_cpu_supports("sse3");
    case 4: return __builtin_cpu_supports("ssse3");
    case 5: return __builtin_cpu_supports("avx2");
  }
  return false;
}

// Every path on its own, then the two entry points at every level word the host runs (level 4
// also with the AVX2 path allowed).
inline std::vector<kernelform> hostforms() {
  std::vector<kernelform> f;
  if (hostruns(1)) f.push_back({"mmx", 0, intrablock_mmx, interblock_mmx});
  if (hostruns(2)) f.push_back({"sse2", 0, intrablock_sse2, interblock_sse2});
  if (hostruns(4)) f.push_back({"ssse3", 0, intrablock_ssse3, interblock_ssse3});
  if (hostruns(5)) f.push_back({"avx2", 0, intrablock_avx2, interblock_avx2});
  for (int level = 1; level <= 4; level++) {
    if (!hostruns(level)) continue;
    f.push_back({"intrablockmmx/interblockmmx@" + std::to_string(level), level, intrablockmmx,
                 interblockmmx});
    if (level >= 2)
      f.push_back({"intrablock/interblock@" + std::to_string(level), level, intrablock,
                   interblock});
    if (level == 4 && hostruns(5))
      f.push_back({"intrablock/interblock@4+avx2", level, intrablock, interblock, true});
  }
  return f;
}

struct idctform {
  std::string name;
  idctkernel idct;
};

inline std::vector<idctform> hostidcts() {
  std::vector<idctform> f{{"c", idctblock_c}};
  if (hostruns(1)) f.push_back({"mmx", idctblock_mmx});
  if (hostruns(2)) f.push_back({"sse2", idctblock_sse2});
  if (hostruns(5)) f.push_back({"avx2", idctblock_avx2});
  return f;
}
