/*
 * Detects the processor's SIMD level, stores it in settings and the probed words, and maps a level
 * to each kernel family's code path; the path choosers read only their arguments, with level 0 or
 * below always giving the C path.
 */
#include "encoder/motion/cpu.h"

#include "encoder/control/settings.h"

cpuidwords cpuwords;
int32_t kernellevel = 0;

void getcpulevelfrom(const cpuidwords& rec, int& code) {
  cpuwords = rec;
  settings.simdlevel = cpulevelof(rec);
  code = settings.simdlevel == 0 ? 264 : 0;
}

void getcpulevel(int& code) {
  cpuidwords rec;
  cpuinfo(&rec);
  getcpulevelfrom(rec, code);
}

int cappedcpulevel(int choice, int detected) {
  // A choice of 0 or 5 keeps the detected level; choice 2 with detected 4 gives 2, and choice 4
  // with detected 3 gives 3.
  if (choice < 1 || choice > 4) return detected;
  return choice < detected ? choice : detected;
}

bool avx2usable() {
  // The feature data must be initialised before __builtin_cpu_supports reads it.
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

bool widetransform(int level, bool forced, bool avx2) { return level == 4 && !forced && avx2; }

void setcpumode(int level) { kernellevel = level; }

kernelpath pathaligned(int level, const void* source) {
  if (level <= 0) return pathc;
  if (level == 1) return pathmmx;
  if ((reinterpret_cast<uintptr_t>(source) & 15) == 0) return pathsse2a;
  if (level >= 3) return pathsse3;
  return pathsse2;
}

kernelpath pathsad(int level) {
  if (level <= 0) return pathc;
  if (level >= 3) return pathsse3;
  if (level == 1) return pathmmx;
  return pathsse2;
}

kernelpath pathtwo(int level) {
  if (level <= 0) return pathc;
  return level == 1 ? pathmmx : pathsse2;
}

kernelpath pathmmxonly(int level) { return level <= 0 ? pathc : pathmmx; }

kernelpath pathgrid(int level) {
  if (level <= 0) return pathc;
  if (level == 1) return pathmmx;
  return level == 2 ? pathsse2 : pathsse3;
}
