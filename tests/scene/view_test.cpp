// The fixed GL state and the camera: the exact call sequences, and what the
// recorded matrices do to points of the world when evaluated as GL would.
#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "scene_test_util.h"

namespace {

TEST(InitSceneState, IssuesTheFixedStateInOrder) {
  glrec::Clear();
  InitSceneState();
  const std::vector<std::string> expected = {
      "glEnable 2929",                   // GL_DEPTH_TEST
      "glDepthFunc 515",                 // GL_LEQUAL
      "glLightfv 16384 4609 1 1 1 0",    // light 0 diffuse
      "glLightfv 16384 4610 1 1 1 0",    // light 0 specular
      "glLightModelfv 2899 10 10 10 0",  // scene ambient, ten per channel
      "glMaterialfv 1032 4610 1 1 1 1",  // front and back specular
      "glMaterialfv 1032 5633 50",       // shininess
      "glColorMaterial 1032 4609",       // colour tracks diffuse
      "glEnable 16384",                  // GL_LIGHT0
      "glClearColor 0 0 0 0",
      "glClear 17664",
      "glEnable 2977",  // GL_NORMALIZE
  };
  EXPECT_EQ(glrec::Lines(), expected);
}

TEST(ApplyView, RebuildsBothMatricesFromIdentity) {
  glrec::Clear();
  ApplyView();
  const std::vector<std::string> expected = {
      "glMatrixMode 5889",  // GL_PROJECTION
      "glLoadIdentity",
      "gluPerspective 40 1 150 450",
      "glMatrixMode 5888",  // GL_MODELVIEW
      "glLoadIdentity",
      "glTranslatef 0 0 -300",
      "glRotated 0 0 0 1",
      "glRotated -90 1 0 0",
      "glRotated -0 0 0 1",
  };
  EXPECT_EQ(glrec::Lines(), expected);
}

TEST(ResizeScene, SetsTheViewportAppliesTheViewAndComposesUnpresented) {
  SeedRandom(1);  // the unseeded generator: first value 41, no strike
  sceneState.displayCounter = 0;
  glrec::Clear();
  ResizeScene(640, 480);
  const std::vector<std::string> lines = glrec::Lines();
  ASSERT_GT(lines.size(), 11u);
  EXPECT_EQ(lines[0], "glViewport 0 0 640 480");
  EXPECT_EQ(lines[1], "glMatrixMode 5889");
  EXPECT_EQ(lines[9], "glRotated -0 0 0 1");
  EXPECT_EQ(lines[10], "glDrawBuffer 1029");
  EXPECT_EQ(lines.back(), "glDisable 2903");
  EXPECT_EQ(glrec::Primitives(GL_QUADS), 0);
  EXPECT_EQ(sceneState.displayCounter, 0);
}

// ---------------------------------------------------------------- evaluating the recorded view
using Mat = std::array<double, 16>;  // column-major, as GL keeps it

Mat Identity() {
  Mat m{};
  m[0] = m[5] = m[10] = m[15] = 1;
  return m;
}

Mat Mul(const Mat& a, const Mat& b) {
  Mat r{};
  for (int c = 0; c < 4; ++c) {
    for (int row = 0; row < 4; ++row) {
      double s = 0;
      for (int k = 0; k < 4; ++k) {
        s += a[k * 4 + row] * b[c * 4 + k];
      }
      r[c * 4 + row] = s;
    }
  }
  return r;
}

struct View {
  Mat projection = Identity();
  Mat modelview = Identity();
};

// Replays the matrix calls of the recording with OpenGL 1.1's own matrix
// arithmetic.
View Replay() {
  View v;
  Mat* current = &v.modelview;
  for (const glrec::Call& c : glrec::Calls()) {
    const auto arg = [&](int i) { return c.args.at(i).value; };
    Mat m = Identity();
    if (c.name == "glMatrixMode") {
      current = c.args[0].integer == GL_PROJECTION ? &v.projection : &v.modelview;
      continue;
    } else if (c.name == "glLoadIdentity") {
      *current = Identity();
      continue;
    } else if (c.name == "gluPerspective") {
      const double f = 1.0 / tan(arg(0) * M_PI / 360.0);
      const double n = arg(2), fa = arg(3);
      m = Mat{};
      m[0] = f / arg(1);
      m[5] = f;
      m[10] = (fa + n) / (n - fa);
      m[11] = -1;
      m[14] = 2 * fa * n / (n - fa);
    } else if (c.name == "glTranslatef") {
      m[12] = arg(0);
      m[13] = arg(1);
      m[14] = arg(2);
    } else if (c.name == "glRotated") {
      const double a = arg(0) * M_PI / 180.0;
      double x = arg(1), y = arg(2), z = arg(3);
      const double len = sqrt(x * x + y * y + z * z);
      x /= len;
      y /= len;
      z /= len;
      const double co = cos(a), si = sin(a), t = 1 - co;
      m[0] = x * x * t + co;
      m[1] = y * x * t + z * si;
      m[2] = x * z * t - y * si;
      m[4] = x * y * t - z * si;
      m[5] = y * y * t + co;
      m[6] = y * z * t + x * si;
      m[8] = x * z * t + y * si;
      m[9] = y * z * t - x * si;
      m[10] = z * z * t + co;
    } else {
      continue;
    }
    *current = Mul(*current, m);
  }
  return v;
}

std::array<double, 4> Apply(const Mat& m, std::array<double, 4> p) {
  std::array<double, 4> r{};
  for (int row = 0; row < 4; ++row) {
    for (int k = 0; k < 4; ++k) {
      r[row] += m[k * 4 + row] * p[k];
    }
  }
  return r;
}

TEST(ApplyView, FixedCameraLooksAlongYWithZUp) {
  glrec::Clear();
  ApplyView();
  const View v = Replay();
  // World (x, y, z) -> eye (x, z, -y - 300).
  struct Eye {
    double x, y, z;
    double ex, ey, ez;
  } eyes[] = {{0, 0, 0, 0, 0, -300}, {10, 20, 30, 10, 30, -320}, {-5, -100, 7, -5, 7, -200}};
  for (const Eye& e : eyes) {
    const auto eye = Apply(v.modelview, {e.x, e.y, e.z, 1});
    EXPECT_NEAR(eye[0], e.ex, 1e-9);
    EXPECT_NEAR(eye[1], e.ey, 1e-9);
    EXPECT_NEAR(eye[2], e.ez, 1e-9);
  }

  const Mat pv = Mul(v.projection, v.modelview);
  const auto ndc = [&](double x, double y, double z) {
    const auto c = Apply(pv, {x, y, z, 1});
    return std::array<double, 3>{c[0] / c[3], c[1] / c[3], c[2] / c[3]};
  };
  const auto origin = ndc(0, 0, 0);
  EXPECT_NEAR(origin[0], 0, 1e-12);  // centre of the viewport
  EXPECT_NEAR(origin[1], 0, 1e-12);
  const auto above = ndc(0, 0, 100);
  EXPECT_NEAR(above[0], 0, 1e-12);  // straight above the centre
  EXPECT_GT(above[1], 0);
  EXPECT_LT(above[1], 1);
  EXPECT_GT(ndc(0, 200, 0)[2], 1);    // beyond the far plane
  EXPECT_LT(ndc(0, -200, 0)[2], -1);  // nearer than the near plane
  // About +-109.2 units across and up at the origin's depth.
  EXPECT_NEAR(ndc(109.19, 0, 0)[0], 1.0, 1e-3);
  EXPECT_NEAR(ndc(0, 0, 109.19)[1], 1.0, 1e-3);
  // The ground's far corner reaches about 0.58 of the half-width, on the
  // horizontal centre line.
  EXPECT_NEAR(ndc(63, 0, 0)[0], 0.577, 1e-3);
  EXPECT_NEAR(ndc(63, 0, 0)[1], 0.0, 1e-12);
}

}  // namespace
