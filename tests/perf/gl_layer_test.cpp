// The graphics layer's skip decision, frame by frame. No context is current
// here, so the calls the layer carries out reach libGL's no-op dispatch; what
// is tested is the answer of BeforePresent: true (present) or false (the
// window already shows this picture).
#include <GL/gl.h>
#include <GL/glu.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "damage.h"
#include "gl_layer.h"
#include "gl_layer_hooks.h"

namespace {

HWND Window(uintptr_t id) { return reinterpret_cast<HWND>(id); }

// A frame of the usual shape: fresh matrices, a full clear, one primitive.
void PlainFrame(float x) {
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBegin(GL_QUADS);
  glVertex3f(x, 0.0f, 0.0f);
  glEnd();
}

struct Case {
  std::string name;
  std::function<void(int frame)> draw;    // draws frame number `frame`
  std::function<void(int frame)> before;  // what happens before that frame's present
  std::vector<bool> presents;             // BeforePresent's answers, frame by frame
};

class GlLayerTest : public ::testing::TestWithParam<Case> {};

TEST_P(GlLayerTest, PresentsExactlyTheFramesThatCouldDiffer) {
  const Case& c = GetParam();
  // A fresh context per case: its own state, nothing shown.
  static uintptr_t nextContext = 0x100;
  gl_layer::BeforeMakeCurrent(reinterpret_cast<HGLRC>(nextContext++));
  for (size_t i = 0; i < c.presents.size(); ++i) {
    c.draw(static_cast<int>(i));
    if (c.before) c.before(static_cast<int>(i));
    EXPECT_EQ(gl_layer::BeforePresent(Window(1)), c.presents[i]) << c.name << ", frame " << i;
  }
}

const Case kCases[] = {
    {"a repeated frame is skipped", [](int) { PlainFrame(1.0f); }, nullptr, {true, false, false, false}},
    {"a changed vertex is presented", [](int f) { PlainFrame(f == 2 ? 2.0f : 1.0f); }, nullptr,
     {true, false, true, true, false}},
    // Frame 2 is the start of frame 1, word for word, and frame 1 runs past
    // the end of frame 0: both are told apart from the frame on screen.
    {"a frame that stops short of the shown one or runs past it",
     [](int f) {
       PlainFrame(1.0f);
       if (f == 1) PlainFrame(2.0f);
     },
     nullptr, {true, true, true, false}},
    {"without a clear nothing is skipped",
     [](int) {
       glBegin(GL_QUADS);
       glVertex3f(1.0f, 0.0f, 0.0f);
       glEnd();
     },
     nullptr, {true, true, true}},
    {"a clear under the scissor is not a full clear",
     [](int) {
       glEnable(GL_SCISSOR_TEST);
       PlainFrame(1.0f);
       glDisable(GL_SCISSOR_TEST);
     },
     nullptr, {true, true, true}},
    {"a clear of colour alone leaves the depth buffer's history",
     [](int) {
       glClear(GL_COLOR_BUFFER_BIT);
       glBegin(GL_QUADS);
       glEnd();
     },
     nullptr, {true, true, true}},
    {"a transform that accumulates changes every frame",
     [](int) {
       glMatrixMode(GL_MODELVIEW);
       glTranslatef(1.0f, 0.0f, 0.0f);
       glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
       glBegin(GL_QUADS);
       glEnd();
     },
     nullptr, {true, true, true, true}},
    {"state left on is skipped once the start state repeats",
     [](int) {
       glEnable(GL_LIGHTING);
       PlainFrame(1.0f);
     },
     nullptr, {true, true, false, false}},
    {"a tracked colour is material state",
     [](int f) {
       glEnable(GL_COLOR_MATERIAL);
       PlainFrame(1.0f);
       glColor3f(f < 2 ? 1.0f : 0.5f, 0.0f, 0.0f);  // after the draw: only the next frame sees it
       glDisable(GL_COLOR_MATERIAL);
     },
     // Frame 1 starts from the red material frame 0 left behind; frame 3
     // from the darker one of frame 2: each is a new start, only frame 4
     // repeats one.
     nullptr, {true, true, true, true, false}},
    // The ground's way: the same colour before every vertex. Giving the
    // current colour again changes no pixel, so frame 1 repeats frame 0;
    // frame 2 changes a colour in the middle, frame 3 comes back to one
    // colour, and frame 4 ends on a colour the next frame starts from.
    {"a colour given again changes nothing, another one does",
     [](int f) {
       glMatrixMode(GL_MODELVIEW);
       glLoadIdentity();
       glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
       glBegin(GL_TRIANGLE_STRIP);
       for (int v = 0; v < 4; ++v) {
         for (int again = 0; again <= (f == 1 ? 2 : 0); ++again) glColor3f(v == 2 && f == 2 ? 0.5f : 1.0f, 1.0f, 1.0f);
         glVertex3f(static_cast<float>(v), 0.0f, 0.0f);
       }
       glEnd();
       if (f >= 4) glColor3f(0.25f, 1.0f, 1.0f);
     },
     nullptr, {true, false, true, true, true, true, false}},
    {"an exposed window is presented again", [](int) { PlainFrame(1.0f); },
     [](int f) {
       if (f == 2) gl_layer::ForgetShownFrame(Window(1));
     },
     {true, false, true, false}},
    {"a frame drawn but not presented joins the next one",
     [](int f) {
       PlainFrame(1.0f);
       if (f == 2) PlainFrame(1.0f);  // two frames' calls before one present
     },
     nullptr, {true, false, true, true, false}},
};

INSTANTIATE_TEST_SUITE_P(Frames, GlLayerTest, ::testing::ValuesIn(kCases), [](const auto& info) {
  std::string n;
  for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

TEST(GlLayer, AnotherWindowOrContextIsPresented) {
  gl_layer::BeforeMakeCurrent(reinterpret_cast<HGLRC>(0x900));
  PlainFrame(3.0f);
  EXPECT_TRUE(gl_layer::BeforePresent(Window(1)));
  PlainFrame(3.0f);
  EXPECT_TRUE(gl_layer::BeforePresent(Window(2))) << "the other window never showed it";
  PlainFrame(3.0f);
  EXPECT_FALSE(gl_layer::BeforePresent(Window(2)));
  gl_layer::BeforeMakeCurrent(reinterpret_cast<HGLRC>(0x900));  // made current again
  PlainFrame(3.0f);
  EXPECT_TRUE(gl_layer::BeforePresent(Window(2)));
  const gl_layer::Counters c = gl_layer::GetCounters();
  EXPECT_GE(c.skipped, 1u);
  EXPECT_GE(c.presented, 3u);
}

TEST(GlLayer, WaitsBeforeTheFirstPresentCarryOutTheCallsAndLaterOnesNothing) {
  gl_layer::BeforeMakeCurrent(reinterpret_cast<HGLRC>(0xa00));
  PlainFrame(4.0f);
  uint64_t replayed = gl_layer::GetCounters().replayedCalls;
  gl_layer::BeforeTimerWait();
  EXPECT_GT(gl_layer::GetCounters().replayedCalls, replayed) << "the frame is drawn while the program waits";
  replayed = gl_layer::GetCounters().replayedCalls;
  gl_layer::BeforeTimerWait();
  EXPECT_EQ(gl_layer::GetCounters().replayedCalls, replayed) << "nothing is drawn twice";
  PlainFrame(4.0f);
  EXPECT_TRUE(gl_layer::BeforePresent(Window(1))) << "the first present still shows the frame";
  PlainFrame(4.0f);
  replayed = gl_layer::GetCounters().replayedCalls;
  gl_layer::BeforeTimerWait();
  EXPECT_EQ(gl_layer::GetCounters().replayedCalls, replayed) << "after a present, frames wait for theirs";
  EXPECT_FALSE(gl_layer::BeforePresent(Window(1))) << "and the repeated one is still skipped";
  // A context that has not presented yet, made current after one that has.
  gl_layer::BeforeMakeCurrent(reinterpret_cast<HGLRC>(0xa01));
  PlainFrame(4.0f);
  replayed = gl_layer::GetCounters().replayedCalls;
  gl_layer::BeforeTimerWait();
  EXPECT_GT(gl_layer::GetCounters().replayedCalls, replayed);
}

// The damage tests' window: 100 x 100 pixels unless a test needs more.
int gViewSize = 100;

// ------------------------------------------------------------- damage
// A 100 x 100 viewport looking down -z with a 90 degree field: a vertex at
// (x, y, -1) lands on the window at ((x + 1) * 50, (y + 1) * 50).
void DamageView() {
  glViewport(0, 0, gViewSize, gViewSize);
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(90.0, 1.0, 0.5, 10.0);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

// A square from (x, y) to (x + 0.2, y + 0.2) at depth 1: ten pixels a side.
void Square(float x, float y, float z = -1.0f) {
  glBegin(GL_QUADS);
  glVertex3f(x, y, z);
  glVertex3f(x + 0.2f, y, z);
  glVertex3f(x + 0.2f, y + 0.2f, z);
  glVertex3f(x, y + 0.2f, z);
  glEnd();
}

// A frame of the storm's shape: view, clear, a ground of coloured vertices
// that never changes, then the squares (the bolts) at (x, ys[i] or 0).
void Storm(std::vector<float> xs, float clearGreen = 0.0f, std::vector<float> ys = {}) {
  DamageView();
  glClearColor(0.0f, clearGreen, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glBegin(GL_TRIANGLE_STRIP);
  for (int i = 0; i < 4; ++i) {
    glColor3f(1.0f, 0.5f, 0.5f);
    glVertex3f(-1.0f + static_cast<float>(i), -1.0f, -2.0f);
  }
  glEnd();
  glEnable(GL_LIGHTING);
  for (size_t i = 0; i < xs.size(); ++i) Square(xs[i], i < ys.size() ? ys[i] : 0.0f);
  glFlush();
  glDisable(GL_LIGHTING);
}

int gAge = 1;
int Age(HWND) { return gAge; }

struct DamageCase {
  std::string name;
  std::vector<std::function<void()>> frames;  // presented in turn; the last is checked
  int age;                                    // the back buffer's age at the last present
  bool whole;
  int x0, y0, x1, y1;  // pixels the last present must cover (when not whole)
  int draw[4];         // pixels the last frame must be drawn on, when more than those
  // Pixels its clear and ground must be drawn on again: x0 y0 x1 y1, or
  // all -1 for none; not checked when all 0.
  int redraw[4];
};

// `got` (x, y, width, height) covers [x0, x1) x [y0, y1) with no more than a
// few pixels to spare.
void ExpectCovers(const int got[4], int x0, int y0, int x1, int y1, const char* what) {
  EXPECT_LE(got[0], x0) << what;
  EXPECT_LE(got[1], y0) << what;
  EXPECT_GE(got[0] + got[2], x1) << what;
  EXPECT_GE(got[1] + got[3], y1) << what;
  EXPECT_GE(got[0], x0 - 4) << what;
  EXPECT_GE(got[1], y0 - 4) << what;
  EXPECT_LE(got[0] + got[2], x1 + 4) << what;
  EXPECT_LE(got[1] + got[3], y1 + 4) << what;
}

// The box around a present's rectangles.
gl_layer::Rect Bounds(const gl_layer::Present& p) {
  gl_layer::Rect b;
  for (int i = 0; i < p.count; ++i)
    b = gl_layer::Union(b, {p.rects[i].x, p.rects[i].y, p.rects[i].x + p.rects[i].width, p.rects[i].y + p.rects[i].height});
  return b;
}

class GlLayerDamageTest : public ::testing::TestWithParam<DamageCase> {};

TEST_P(GlLayerDamageTest, LimitsThePresentToWhatChanged) {
  const DamageCase& c = GetParam();
  static uintptr_t nextContext = 0x5000;
  gl_layer::BeforeMakeCurrent(reinterpret_cast<HGLRC>(nextContext++));
  gAge = 1;
  gl_layer::Present p{};
  // First a frame that leaves the state every later frame starts from
  // (the current colour the ground sets): presented whole, nothing being
  // on screen yet.
  Storm({});
  ASSERT_TRUE(gl_layer::BeforePresentDamaged(Window(7), Age, &p));
  EXPECT_TRUE(p.tracked);
  EXPECT_TRUE(p.whole);
  for (size_t i = 0; i < c.frames.size(); ++i) {
    c.frames[i]();
    if (i + 1 == c.frames.size()) gAge = c.age;
    ASSERT_TRUE(gl_layer::BeforePresentDamaged(Window(7), Age, &p)) << "frame " << i;
  }
  ASSERT_EQ(p.whole, c.whole);
  if (c.whole) return;
  if (c.x1 <= c.x0) {
    EXPECT_EQ(p.count, 0) << "no pixel changed";
    return;
  }
  const int presented[4] = {Bounds(p).x0, Bounds(p).y0, Bounds(p).x1 - Bounds(p).x0, Bounds(p).y1 - Bounds(p).y0};
  ExpectCovers(presented, c.x0, c.y0, c.x1, c.y1, "presented");
  int rects[gl_layer::kMaxRegionRects][4];
  const int n = gl_layer::LastDrawLimit(rects, gl_layer::kMaxRegionRects);
  ASSERT_GE(n, 1);
  gl_layer::Rect box;
  for (int i = 0; i < n; ++i) box = gl_layer::Union(box, {rects[i][0], rects[i][1], rects[i][0] + rects[i][2], rects[i][1] + rects[i][3]});
  const int drawn[4] = {box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0};
  if (c.draw[2] > c.draw[0]) {
    ExpectCovers(drawn, c.draw[0], c.draw[1], c.draw[2], c.draw[3], "drawn");
  } else {
    ExpectCovers(drawn, c.x0, c.y0, c.x1, c.y1, "drawn");
  }
  if (c.redraw[0] == 0 && c.redraw[2] == 0) return;
  const int m = gl_layer::LastRedrawLimit(rects, gl_layer::kMaxRegionRects);
  if (c.redraw[0] < 0) {
    EXPECT_EQ(m, 0) << "the back buffer already holds everything but the new primitives";
    return;
  }
  ASSERT_GE(m, 1);
  gl_layer::Rect again;
  for (int i = 0; i < m; ++i)
    again = gl_layer::Union(again, {rects[i][0], rects[i][1], rects[i][0] + rects[i][2], rects[i][1] + rects[i][3]});
  const int redrawn[4] = {again.x0, again.y0, again.x1 - again.x0, again.y1 - again.y0};
  ExpectCovers(redrawn, c.redraw[0], c.redraw[1], c.redraw[2], c.redraw[3], "redrawn");
}

const DamageCase kDamageCases[] = {
    // Over a back buffer that holds the frame on screen, a square that
    // comes is drawn alone; where one was, the clear and the ground are
    // drawn again first.
    {"a square that comes is presented where it lands", {[] { Storm({}); }, [] { Storm({0.0f}); }}, 1, false, 50,
     50, 60, 60, {}, {-1, -1, -1, -1}},
    {"a square that goes is presented where it was", {[] { Storm({-0.6f}); }, [] { Storm({}); }}, 1, false, 20, 50,
     30, 60, {}, {20, 50, 30, 60}},
    {"a square that moves covers both places", {[] { Storm({-0.6f}); }, [] { Storm({0.4f}); }}, 1, false, 20, 50, 80,
     60, {}, {20, 50, 30, 60}},
    // The back buffer shows the frame before the one on screen: drawn over
    // both squares, presented where the second one came.
    {"an older back buffer adds what the presents since changed",
     {[] { Storm({}); }, [] { Storm({-0.6f}); }, [] { Storm({-0.6f, 0.4f}); }}, 2, false, 70, 50, 80, 60,
     {20, 50, 80, 60}, {20, 50, 80, 60}},
    // Something after the squares that draws: the back buffer holds its
    // pixels too, so the frame is drawn from its clear wherever it changed.
    {"a primitive after the changed ones makes the whole frame drawn again",
     {[] {
        Storm({-0.6f});
        Square(0.0f, 0.5f);
      },
      [] {
        Storm({0.4f});
        Square(0.0f, 0.5f);
      }},
     1, false, 20, 50, 80, 60, {}, {20, 50, 80, 60}},
    {"frames drawn without a present count from the last clear",
     {[] { Storm({}); },
      [] {
        Storm({0.4f});
        Storm({0.0f});
      }},
     1, false, 50, 50, 60, 60},
    {"the same picture again changes no pixel",
     {[] { Storm({0.0f}); },
      [] {
        glEnable(GL_LIGHTING);  // a different start state: not skipped
        glDisable(GL_LIGHTING);
        Storm({0.0f});
      }},
     1, false, 0, 0, 0, 0},
    {"a back buffer of unknown age is drawn whole", {[] { Storm({}); }, [] { Storm({0.0f}); }}, 0, true},
    {"a back buffer older than the history kept is drawn whole",
     {[] { Storm({0.0f}); }, [] { Storm({}); }}, 9, true},
    {"a changed state call changes every pixel", {[] { Storm({0.0f}); }, [] { Storm({0.0f}, 0.5f); }}, 1, true},
    {"a changed primitive with colours of its own is drawn whole",
     {[] { Storm({}); },
      [] {
        Storm({});
        glBegin(GL_QUADS);
        glColor3f(1.0f, 0.0f, 0.0f);
        glVertex3f(0.0f, 0.0f, -1.0f);
        glEnd();
      }},
     1, true},
    {"a vertex behind the eye cannot be placed", {[] { Storm({}); },
                                                  [] {
                                                    Storm({});
                                                    Square(0.0f, 0.0f, 1.0f);
                                                  }},
     1, true},
    {"a program's own scissor is left alone",
     {[] { Storm({}); },
      [] {
        Storm({0.0f});
        glEnable(GL_SCISSOR_TEST);
        glDisable(GL_SCISSOR_TEST);
      }},
     1, true},
};

INSTANTIATE_TEST_SUITE_P(Damage, GlLayerDamageTest, ::testing::ValuesIn(kDamageCases), [](const auto& info) {
  std::string n;
  for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

// Whether two rectangles of a present share a pixel.
bool Meet(const gl_layer::PresentRect& a, const gl_layer::PresentRect& b) {
  return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}
bool Holds(const gl_layer::PresentRect& r, int x, int y) {
  return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

TEST(GlLayerDamage, SquaresFarApartAreDrawnApart) {
  // In a window of 400 x 400, squares in opposite corners (pixels 20-60
  // and 340-380 each way): one rectangle around both would be 80 % of the
  // window. The present may join them (a copy costs more than the pixels
  // between them), but must hold them both.
  gViewSize = 400;
  gl_layer::BeforeMakeCurrent(reinterpret_cast<HGLRC>(0x9800));
  gl_layer::Present p{};
  gAge = 1;
  for (int i = 0; i < 2; ++i) {
    Storm({});
    ASSERT_TRUE(gl_layer::BeforePresentDamaged(Window(10), Age, &p));
  }
  for (int frame = 0; frame < 2; ++frame) {  // they come, then they go
    if (frame == 0) Storm({-0.9f, 0.7f}, 0.0f, {-0.9f, 0.7f});
    else Storm({});
    ASSERT_TRUE(gl_layer::BeforePresentDamaged(Window(10), Age, &p));
    ASSERT_FALSE(p.whole);
    int drawn[gl_layer::kMaxRegionRects][4];
    int presented = 0;
    ASSERT_EQ(gl_layer::LastDrawLimit(drawn, gl_layer::kMaxRegionRects, &presented), 2) << "frame " << frame;
    EXPECT_EQ(presented, p.count);
    const gl_layer::PresentRect a{drawn[0][0], drawn[0][1], drawn[0][2], drawn[0][3]};
    const gl_layer::PresentRect b{drawn[1][0], drawn[1][1], drawn[1][2], drawn[1][3]};
    EXPECT_FALSE(Meet(a, b));
    for (int corner : {20, 59, 340, 379}) {
      EXPECT_TRUE(Holds(a, corner, corner) || Holds(b, corner, corner)) << corner;
      bool shown = false;
      for (int i = 0; i < p.count; ++i) shown = shown || Holds(p.rects[i], corner, corner);
      EXPECT_TRUE(shown) << corner;
    }
    EXPECT_FALSE(Holds(a, 200, 200) || Holds(b, 200, 200));
  }
  gViewSize = 100;
}

// Cover: the rectangles hold every box's pixels, share none, are no more
// than a region holds, and leave out most of a bolt's bounding box.
struct CoverCase {
  std::string name;
  std::vector<gl_layer::Rect> boxes;
  int maxRects;            // at most this many rectangles
  double maxOfBounds;      // covering at most this part of the boxes' bounding box
};

std::vector<gl_layer::Rect> Ribbon(int n, int dx, int dy, int w, int h) {
  std::vector<gl_layer::Rect> out;
  for (int i = 0; i < n; ++i) out.push_back({i * dx, i * dy, i * dx + w, i * dy + h});
  return out;
}

std::vector<gl_layer::Rect> Grid(int n, int step, int size) {
  std::vector<gl_layer::Rect> out;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) out.push_back({i * step, j * step, i * step + size, j * step + size});
  return out;
}

class CoverTest : public ::testing::TestWithParam<CoverCase> {};

TEST_P(CoverTest, HoldsEveryBoxInFewDisjointRectangles) {
  const CoverCase& c = GetParam();
  std::vector<gl_layer::Rect> work;
  gl_layer::Region r;
  gl_layer::Cover(c.boxes, work, &r);
  ASSERT_GE(r.count, 1);
  EXPECT_LE(r.count, c.maxRects);
  for (int i = 0; i < r.count; ++i)
    for (int j = i + 1; j < r.count; ++j) EXPECT_FALSE(gl_layer::Overlap(r.rects[i], r.rects[j])) << i << " " << j;
  for (const gl_layer::Rect& b : c.boxes) {
    int64_t held = 0;  // the rectangles are disjoint: their parts of b add up
    for (int i = 0; i < r.count; ++i) {
      const gl_layer::Rect& q = r.rects[i];
      held += gl_layer::Area({std::max(b.x0, q.x0), std::max(b.y0, q.y0), std::min(b.x1, q.x1), std::min(b.y1, q.y1)});
    }
    EXPECT_EQ(held, gl_layer::Area(b)) << b.x0 << "," << b.y0;
  }
  gl_layer::Rect bounds;
  for (const gl_layer::Rect& b : c.boxes) bounds = gl_layer::Union(bounds, b);
  EXPECT_LE(static_cast<double>(r.Area()), c.maxOfBounds * static_cast<double>(gl_layer::Area(bounds)));
}

const CoverCase kCoverCases[] = {
    {"one box is itself", {{10, 20, 30, 60}}, 1, 1.0},
    {"overlapping boxes join", {{0, 0, 50, 50}, {40, 40, 90, 90}, {45, 0, 60, 45}}, 3, 1.0},
    {"a diagonal bolt across a large window", Ribbon(100, 19, 11, 24, 15), gl_layer::kMaxRegionRects, 0.25},
    {"a steep bolt down a tall window", Ribbon(200, 3, -10, 12, 14), gl_layer::kMaxRegionRects, 0.45},
    {"boxes scattered past what a region holds", Grid(8, 200, 10), gl_layer::kMaxRegionRects, 1.0},
    {"an empty box is no pixel", {{5, 5, 5, 9}, {0, 0, 4, 4}}, 1, 1.0},
};

INSTANTIATE_TEST_SUITE_P(Damage, CoverTest, ::testing::ValuesIn(kCoverCases), [](const auto& info) {
  std::string n;
  for (char ch : info.param.name) n += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
  return n;
});

TEST(GlLayerDamage, ADifferentWindowIsPresentedWhole) {
  gl_layer::BeforeMakeCurrent(reinterpret_cast<HGLRC>(0x9900));
  gl_layer::Present p{};
  gAge = 1;
  for (int i = 0; i < 2; ++i) {
    Storm({});
    ASSERT_TRUE(gl_layer::BeforePresentDamaged(Window(8), Age, &p));
  }
  Storm({0.0f});
  ASSERT_TRUE(gl_layer::BeforePresentDamaged(Window(8), Age, &p));
  EXPECT_FALSE(p.whole);
  Storm({});
  ASSERT_TRUE(gl_layer::BeforePresentDamaged(Window(9), Age, &p));
  EXPECT_TRUE(p.whole);
  gl_layer::ForgetShownFrame(Window(9));  // exposed
  Storm({0.0f});
  ASSERT_TRUE(gl_layer::BeforePresentDamaged(Window(9), Age, &p));
  EXPECT_TRUE(p.whole);
}

}  // namespace
