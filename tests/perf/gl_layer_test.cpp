// The graphics layer's skip decision, frame by frame. No context is current
// here, so the calls the layer carries out reach libGL's no-op dispatch; what
// is tested is the answer of BeforePresent: true (present) or false (the
// window already shows this picture).
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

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

}  // namespace
