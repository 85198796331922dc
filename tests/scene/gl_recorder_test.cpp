// The recording GL itself: formatting, exact floats, arrays, primitives.
#include <gtest/gtest.h>

#include <cmath>

#include <GL/glu.h>

#include "gl_recorder.h"

namespace {

// Nine significant digits are enough to tell any two floats apart, so 0.1f shows as 0.100000001.
// The clear mask is the decimal sum 16384 + 1024 + 256 = 17664, and negative zero keeps its sign
// as -0.
TEST(GlRecorder, FormatsIntegersDecimalAndFloatsWithNineDigits) {
  glrec::Clear();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glVertex3f(-5.42414618f, 0.1f, 100.0f);
  glRotated(-0.0, 1.0, 0.0, 0.0);
  gluPerspective(40.0, 1.0 / 3.0, 150.0, 450.0);
  glViewport(0, -1, 640, 480);
  glLoadIdentity();
  const std::vector<std::string> expected = {
      "glClear 17664",
      "glVertex3f -5.42414618 0.100000001 100",
      "glRotated -0 1 0 0",
      "gluPerspective 40 0.333333333 150 450",
      "glViewport 0 -1 640 480",
      "glLoadIdentity",
  };
  EXPECT_EQ(glrec::Lines(), expected);
}

TEST(GlRecorder, KeepsArgumentsExactly) {
  glrec::Clear();
  // Widening a float to double loses nothing, so the stored value can be compared with ==. The
  // nine-digit text would not do for d, because 0.333333333 is not the double 1.0 / 3.0.
  const float f = 0.1f;
  const double d = 1.0 / 3.0;
  glColor3f(f, 255.0f, -0.0f);
  glRotated(d, 0.0, 0.0, 1.0);
  ASSERT_EQ(glrec::Calls().size(), 2u);
  const glrec::Call& c = glrec::Calls()[0];
  EXPECT_EQ(c.name, "glColor3f");
  ASSERT_EQ(c.args.size(), 3u);
  EXPECT_TRUE(c.args[0].real);
  EXPECT_EQ(c.args[0].value, (double)f);
  // -0.0 == 0.0 is true, so an equality check would miss a lost sign.
  EXPECT_TRUE(std::signbit(c.args[2].value));
  EXPECT_EQ(glrec::Calls()[1].args[0].value, d);
}

TEST(GlRecorder, RecordsArraysByTheirParameterName) {
  glrec::Clear();
  const GLfloat four[4] = {1, 2, 3, 4};
  const GLfloat one[4] = {50, -1, -1, -1};  // only the first belongs to GL_SHININESS
  glLightfv(GL_LIGHT0, GL_DIFFUSE, four);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, four);
  // Reading four values here, as for the light calls, would put the -1 entries into the recorded
  // line.
  glMaterialfv(GL_FRONT_AND_BACK, GL_SHININESS, one);
  glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
  const std::vector<std::string> expected = {
      "glLightfv 16384 4609 1 2 3 4",
      "glLightModelfv 2899 1 2 3 4",
      "glMaterialfv 1032 5633 50",
      "glColorMaterial 1032 4609",
  };
  EXPECT_EQ(glrec::Lines(), expected);
}

TEST(GlRecorder, CountsPrimitivesAndMisplacedBeginEnd) {
  glrec::Clear();
  glBegin(GL_QUADS);
  glEnd();
  glBegin(GL_TRIANGLE_STRIP);
  glEnd();
  glBegin(GL_QUADS);
  glEnd();
  EXPECT_EQ(glrec::Primitives(), 3);
  EXPECT_EQ(glrec::Primitives(GL_QUADS), 2);
  EXPECT_EQ(glrec::Primitives(GL_TRIANGLE_STRIP), 1);
  EXPECT_EQ(glrec::Primitives(GL_LINES), 0);
  EXPECT_EQ(glrec::BeginEndErrors(), 0);

  glEnd();             // nothing open
  glBegin(GL_QUADS);
  glBegin(GL_QUADS);   // nested
  glEnd();
  // The stray glEnd is one error and the nested glBegin the other; the last glEnd closes an open
  // primitive and adds none. The two glBegin calls raise the total only from 3 to 4.
  EXPECT_EQ(glrec::BeginEndErrors(), 2);
  EXPECT_EQ(glrec::Primitives(), 4);

  glrec::Clear();
  EXPECT_TRUE(glrec::Calls().empty());
  EXPECT_EQ(glrec::Primitives(), 0);
  EXPECT_EQ(glrec::BeginEndErrors(), 0);
}

}  // namespace
