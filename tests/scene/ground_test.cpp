// The ground grid: strips, their vertices and colours, and the table layout.
#include <gtest/gtest.h>

#include "scene_test_util.h"

namespace {

// One glBegin/glEnd run rebuilt from the recorded calls. The flag turns false as soon as a vertex
// arrives with no glColor3f since the vertex before it.
struct Strip {
  std::vector<scenetest::Vertex> vertices;
  int colours = 0;
  bool colourBeforeEachVertex = true;
};

// Replays the recorded calls in order, so glrec::Clear and the drawing must come first. Wrong
// modes, colours or calls are reported here through non-fatal checks, and the strips are still
// returned.
std::vector<Strip> Strips() {
  std::vector<Strip> strips;
  bool open = false;
  bool coloured = false;
  for (const glrec::Call& c : glrec::Calls()) {
    if (c.name == "glBegin") {
      EXPECT_EQ(c.args[0].integer, GL_TRIANGLE_STRIP);
      strips.emplace_back();
      open = true;
      // A colour set during an earlier strip does not count for the first vertex of this one.
      coloured = false;
    } else if (c.name == "glEnd") {
      open = false;
    } else if (c.name == "glColor3f") {
      EXPECT_TRUE(open);
      EXPECT_EQ(c.args[0].value, 255.0);
      EXPECT_EQ(c.args[1].value, 128.0);
      EXPECT_EQ(c.args[2].value, 128.0);
      ++strips.back().colours;
      coloured = true;
    } else if (c.name == "glVertex3f") {
      EXPECT_TRUE(open);
      strips.back().vertices.push_back({c.args[0].value, c.args[1].value, c.args[2].value});
      if (!coloured) {
        strips.back().colourBeforeEachVertex = false;
      }
      // Each vertex uses up its colour, so one glColor3f cannot serve two vertices.
      coloured = false;
    } else {
      ADD_FAILURE() << "unexpected call " << c.name;
    }
  }
  return strips;
}

TEST(DrawGround, StripsPerGridSize) {
  struct Case {
    int n;
    int strips;
    // Strips start at every even row below n, which rounds n / 2 up: n = 3 gives strips at rows 0
    // and 2, and the second reaches row 3 although the columns stop at 2. With no strips the value
    // is not checked.
    int lastRow;  // first row of the last strip
  } cases[] = {{-5, 0, 0}, {0, 0, 0}, {1, 1, 0}, {2, 1, 0}, {3, 2, 2}, {64, 32, 62}, {128, 64, 126}};
  for (const Case& c : cases) {
    SCOPED_TRACE("n = " + std::to_string(c.n));
    glrec::Clear();
    DrawGround(c.n);
    const std::vector<Strip> strips = Strips();
    ASSERT_EQ((int)strips.size(), c.strips);
    EXPECT_EQ(glrec::BeginEndErrors(), 0);
    for (size_t s = 0; s < strips.size(); ++s) {
      const Strip& strip = strips[s];
      const double row = 2.0 * s;
      ASSERT_EQ((int)strip.vertices.size(), 2 * c.n);
      EXPECT_EQ(strip.colours, 2 * c.n);
      EXPECT_TRUE(strip.colourBeforeEachVertex);
      // (j, i), (j, i + 1) for j = 0 .. n-1: the first triangle is
      // (0, i), (0, i + 1), (1, i).
      for (int j = 0; j < c.n; ++j) {
        const scenetest::Vertex& a = strip.vertices[2 * j];
        const scenetest::Vertex& b = strip.vertices[2 * j + 1];
        EXPECT_EQ(a.x, j);
        EXPECT_EQ(a.y, row);
        EXPECT_EQ(b.x, j);
        EXPECT_EQ(b.y, row + 1);
        // Flat ground is expected, so the height table must hold zeros when this test runs.
        EXPECT_EQ(a.z, 0.0);
        EXPECT_EQ(b.z, 0.0);
      }
    }
    if (c.strips > 0) {
      EXPECT_EQ(strips.back().vertices[0].y, c.lastRow);
    }
  }
}

TEST(DrawGround, ReadsTheHeightTableColumnByColumn) {
  // Element [j][i] (column j = x, row i = y) lives at j * 129 + i.
  sceneState.heightTable[5 * 129 + 2] = 7.5f;
  // Row 63 is odd, so this point comes from the second vertex of a pair, while row 2 comes from
  // the first. Swapped indices would show the 7.5 at (2, 5) and fail the zero check.
  sceneState.heightTable[63 * 129 + 63] = -3.0f;
  glrec::Clear();
  DrawGround(64);
  // The table is shared by all tests, so both entries are reset once the calls are recorded and
  // before any check.
  sceneState.heightTable[5 * 129 + 2] = 0.0f;
  sceneState.heightTable[63 * 129 + 63] = 0.0f;
  int marked = 0;
  for (const Strip& strip : Strips()) {
    for (const scenetest::Vertex& v : strip.vertices) {
      if (v.x == 5 && v.y == 2) {
        EXPECT_EQ(v.z, 7.5);
        ++marked;
      } else if (v.x == 63 && v.y == 63) {
        EXPECT_EQ(v.z, -3.0);
        ++marked;
      } else {
        EXPECT_EQ(v.z, 0.0) << v.x << ", " << v.y;
      }
    }
  }
  // Neighbouring strips share no row, so each marked point is drawn exactly once.
  EXPECT_EQ(marked, 2);
}

TEST(DrawGround, LargerGridsStopAtTheEdgeOfTheTable) {
  // Rows i + 1 beyond 128 do not exist; a larger size draws the whole table.
  glrec::Clear();
  DrawGround(128);
  const std::vector<std::string> whole = glrec::Lines();
  // 129 is the first size past the limit: a strip at row 128 would need row 129, and j * 129 + 129
  // is already the first entry of the next column.
  for (int n : {129, 1000}) {
    glrec::Clear();
    DrawGround(n);
    EXPECT_EQ(glrec::Lines(), whole) << n;
  }
}

}  // namespace
