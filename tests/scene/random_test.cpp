// The scene's random generator: known sequences, seeds, and the range of
// UniformRandom at both ends.
#include <gtest/gtest.h>

#include "scene_test_util.h"

namespace {

// Checks the full state as well as the value, which is bits 16 to 30 of the new state: seed 1
// gives 214013 + 2531011 = 2745024, and 2745024 >> 16 = 41.
TEST(RandomGenerator, FromTheInitialStateGivesTheKnownSequence) {
  SeedRandom(1);
  const int expectedValues[] = {41, 18467, 6334, 26500, 19169};
  const DWORD expectedStates[] = {2745024u, 3357800067u, 415139642u, 3884216597u, 3403800452u};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(NextRandom(), expectedValues[i]) << "draw " << i;
    EXPECT_EQ(randomState, expectedStates[i]) << "draw " << i;
  }
}

TEST(RandomGenerator, FirstValueAfterSeeding) {
  struct Case {
    DWORD seed;
    int first;
  } cases[] = {{0, 38}, {19, 100}, {1, 41}};
  for (const Case& c : cases) {
    SeedRandom(c.seed);
    // The seed becomes the state unchanged; from 0 the first step leaves just 2531011, whose upper
    // bits give 38.
    EXPECT_EQ(randomState, c.seed);
    EXPECT_EQ(NextRandom(), c.first) << "seed " << c.seed;
  }
}

TEST(RandomGenerator, StateWrapsModulo2To32AndValuesKeep15Bits) {
  // The largest state: the product overflows 32 bits and must wrap.
  SeedRandom(0xFFFFFFFFu);
  const int v = NextRandom();
  // The 64-bit product holds the full result, and the cast keeps its low 32 bits: 2316998, so the
  // value is 35.
  EXPECT_EQ(randomState, (DWORD)(0xFFFFFFFFull * 214013ull + 2531011ull));
  EXPECT_EQ(v, (int)((randomState >> 16) & 0x7FFF));
  EXPECT_GE(v, 0);
  EXPECT_LE(v, 32767);
}

// The scale 1.0f / 32767.0f rounds to 2^-15 + 2^-30 as a float. Times 32767 that is 1 - 2^-30, so
// even the largest value stays below 1.
TEST(UniformRandom, EndsOfTheRangeAreExact) {
  struct Case {
    int value;
    double uniform;
  } cases[] = {{0, 0.0}, {32767, 1.0 - ldexp(1.0, -30)}, {1, ldexp(1.0, -15) + ldexp(1.0, -30)}};
  for (const Case& c : cases) {
    // FindSeed looks for a seed whose first value is the wanted one; 0xFFFFFFFF means none was
    // found.
    const DWORD seed = scenetest::FindSeed(1, [&](const std::vector<int>& v) { return v[0] == c.value; });
    ASSERT_NE(seed, 0xFFFFFFFFu) << "no seed gives " << c.value;
    SeedRandom(seed);
    const double u = UniformRandom();
    EXPECT_EQ(u, c.uniform) << "value " << c.value;
    EXPECT_LT(u, 1.0);
    EXPECT_EQ(scenetest::ConsumedSince(seed), 1);
  }
  EXPECT_EQ(1.0 - ldexp(1.0, -30), 0.99999999906867743);
}

}  // namespace
