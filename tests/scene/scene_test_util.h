// scene_test_util.h - small helpers shared by the scene's unit tests.
#pragma once

#include <math.h>

#include <functional>
#include <vector>

#include "gl_recorder.h"
#include "scene.h"

namespace scenetest {

struct Vertex {
  double x, y, z;
};
using Quad = std::vector<Vertex>;

// The vertices of every glBegin(mode) ... glEnd in the recording, in order.
inline std::vector<Quad> Primitives(GLenum mode) {
  std::vector<Quad> out;
  bool open = false;
  for (const glrec::Call& c : glrec::Calls()) {
    if (c.name == "glBegin") {
      open = c.args.at(0).integer == (long long)mode;
      if (open) {
        out.emplace_back();
      }
    } else if (c.name == "glEnd") {
      open = false;
    } else if (open && c.name == "glVertex3f") {
      out.back().push_back(Vertex{c.args[0].value, c.args[1].value, c.args[2].value});
    }
  }
  return out;
}

// How many generator values were drawn since the generator stood at seed
// (found by stepping a fresh copy until it reaches the current state).
inline int ConsumedSince(DWORD seed) {
  const DWORD now = randomState;
  SeedRandom(seed);
  for (int n = 0; n < 1000000; ++n) {
    if (randomState == now) {
      return n;
    }
    NextRandom();
  }
  return -1;
}

// The values the generator will hand out after seed, without disturbing it.
inline std::vector<int> ValuesAfter(DWORD seed, int count) {
  const DWORD saved = randomState;
  SeedRandom(seed);
  std::vector<int> values;
  for (int i = 0; i < count; ++i) {
    values.push_back(NextRandom());
  }
  randomState = saved;
  return values;
}

// The first seed from 0 up whose next values satisfy pred.
inline DWORD FindSeed(int count, const std::function<bool(const std::vector<int>&)>& pred) {
  for (DWORD seed = 0; seed < 10000000; ++seed) {
    if (pred(ValuesAfter(seed, count))) {
      return seed;
    }
  }
  return 0xFFFFFFFFu;
}

// A value printed with 7 significant digits matches the float it stands for.
inline bool Matches7(double printed, double actual) {
  return fabs(printed - actual) <= 6e-7 * fabs(printed) + 1e-12;
}

}  // namespace scenetest
