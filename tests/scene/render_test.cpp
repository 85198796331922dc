// The scene rendered by Mesa in a real X window (run under a private Xvfb by
// test_render.py): the seed-19 strike's bolt comes out white on black where
// its vertices project, and the stretched aspect makes a square 4/3 as wide.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <vector>

#include "scene.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

const int kWidth = 640;
const int kHeight = 480;

struct Image {
  std::vector<unsigned char> rgb;
  const unsigned char* At(int x, int y) const {  // y from the bottom, as GL reads
    return &rgb[(size_t)(y * kWidth + x) * 3];
  }
  bool White(int x, int y) const {
    const unsigned char* p = At(x, y);
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
  }
  bool Black(int x, int y) const {
    const unsigned char* p = At(x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
  }
};

Image Read(GLenum buffer) {
  Image img;
  img.rgb.resize((size_t)kWidth * kHeight * 3);
  glFinish();
  glReadBuffer(buffer);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kWidth, kHeight, GL_RGB, GL_UNSIGNED_BYTE, img.rgb.data());
  return img;
}

// Where the fixed camera puts a world point, in window pixels: eye
// coordinates (x, z, -y - 300), a 40 degree field of view, aspect 1, and a
// viewport of the whole window.
void Project(double x, double y, double z, double* px, double* py) {
  const double f = 1.0 / tan(20.0 * M_PI / 180.0);
  const double w = y + 300.0;
  *px = (f * x / w + 1.0) / 2.0 * kWidth;
  *py = (f * z / w + 1.0) / 2.0 * kHeight;
}

class Render : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WNDCLASSA wc = {};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = StormSceneProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    wc.lpszClassName = "KeraunelRenderTest";
    ASSERT_NE(RegisterClassA(&wc), 0);
    window = CreateWindowExA(0, "KeraunelRenderTest", "Keraunel render test", WS_POPUP | WS_VISIBLE, 0, 0, kWidth,
                             kHeight, NULL, NULL, GetModuleHandleA(NULL), NULL);
    ASSERT_NE(window, nullptr);
    // Let the window be mapped, painted and erased (which also starts the
    // frame timer) before anything is presented on it.
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 300) {
      MSG msg;
      while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        DispatchMessageA(&msg);
      }
      Sleep(10);
    }
  }
  void SetUp() override {
    ASSERT_NE(window, nullptr);
    ASSERT_NE(wglGetCurrentContext(), nullptr) << "no GL context: is the X server's GLX working?";
  }
  static HWND window;
};
HWND Render::window = nullptr;

TEST_F(Render, Seed19StrikeIsWhiteOnBlack) {
  SeedRandom(19);
  sceneState.displayCounter = 0;
  ApplyView();
  ComposeFrame();
  ASSERT_EQ(sceneState.displayCounter, 2);  // it struck
  const Image back = Read(GL_BACK);

  int white = 0, other = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (back.White(x, y)) {
        ++white;
      } else if (!back.Black(x, y)) {
        ++other;
      }
    }
  }
  EXPECT_EQ(other, 0) << "every pixel is black background or white lightning";
  EXPECT_GT(white, 500);
  EXPECT_LT(white, kWidth * kHeight / 10);

  // The first branch leaves the main bolt at (-21.97928, -96.88834, -30), on
  // a ribbon 2 units (about 8 pixels) wide.
  double px, py;
  Project(-21.97928, -96.88834, -30, &px, &py);
  EXPECT_TRUE(back.White((int)px, (int)py)) << "at " << px << ", " << py;
  // Straight across the screen from it, far from any bolt: black.
  EXPECT_TRUE(back.Black(kWidth - 20, (int)py));
  EXPECT_TRUE(back.Black(10, 10));
  EXPECT_TRUE(back.Black(kWidth - 10, kHeight - 10));

  // Presented, the same picture is on the screen: read back from the X
  // server (the window handle is the X window id).
  SwapBuffers(sceneState.deviceContext);
  glFinish();
  Display* dpy = XOpenDisplay(NULL);
  ASSERT_NE(dpy, nullptr);
  XImage* shot = XGetImage(dpy, (Window)(uintptr_t)window, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
  ASSERT_NE(shot, nullptr);
  int differ = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const unsigned long p = XGetPixel(shot, x, kHeight - 1 - y);  // X rows run downwards
      const bool white = (p & 0xFFFFFF) == 0xFFFFFF;
      const bool black = (p & 0xFFFFFF) == 0;
      differ += !(back.White(x, y) ? white : black);
    }
  }
  XDestroyImage(shot);
  XCloseDisplay(dpy);
  EXPECT_EQ(differ, 0);
}

TEST_F(Render, SquareInTheWorldIsFourThirdsAsWideAsHigh) {
  ApplyView();
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glColor3f(1.0f, 1.0f, 1.0f);
  // 100 x 100 units, facing the camera at the origin's depth.
  glBegin(GL_QUADS);
  glVertex3f(-50.0f, 0.0f, -50.0f);
  glVertex3f(50.0f, 0.0f, -50.0f);
  glVertex3f(50.0f, 0.0f, 50.0f);
  glVertex3f(-50.0f, 0.0f, 50.0f);
  glEnd();
  const Image img = Read(GL_BACK);
  int minX = kWidth, maxX = -1, minY = kHeight, maxY = -1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      if (img.White(x, y)) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
      }
    }
  }
  ASSERT_GE(maxX, 0) << "nothing drawn";
  const double w = maxX - minX + 1;
  const double h = maxY - minY + 1;
  EXPECT_NEAR(w / h, 4.0 / 3.0, 0.02) << w << " x " << h;
  // Centred: the origin projects to the middle of the viewport.
  EXPECT_NEAR((minX + maxX + 1) / 2.0, kWidth / 2.0, 1.0);
  EXPECT_NEAR((minY + maxY + 1) / 2.0, kHeight / 2.0, 1.0);
}

}  // namespace
