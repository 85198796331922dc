// random.cpp - the scene's random generator: a linear congruential generator
// modulo 2^32 that hands out 15 bits per draw. Fully deterministic, so a seed
// always yields the same strikes and bolts, vertex for vertex.
#include "scene.h"

DWORD randomState = 1;

void SeedRandom(DWORD seed) {
  randomState = seed;
}

int NextRandom(void) {
  // Unsigned 32-bit arithmetic wraps, which is the modulo 2^32 we want.
  randomState = (DWORD)(randomState * 214013u + 2531011u);
  return (int)((randomState >> 16) & 0x7FFFu);
}

double UniformRandom(void) {
  // The single-precision number nearest 1/32767 (2^-15 + 2^-30): the product
  // with a 15-bit value is exact in double and 32767 gives 1 - 2^-30, so the
  // result never reaches 1.0.
  static const float scale = 1.0f / 32767.0f;
  return (double)NextRandom() * (double)scale;
}
