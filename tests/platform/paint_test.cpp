// Update regions, BeginPaint/EndPaint with and without erase, DCs and WGL.
#include "fixture.h"

namespace {

// One way of invalidating and answering the erase, with what must follow. expectFErase is the flag
// BeginPaint leaves for the painter, TRUE when the background still needs erasing; expectFills
// counts the fills made by the platform.
struct PaintCase {
  const char* name;
  BOOL invalidateErase;
  bool eraseHandledByDefault;  // false: the procedure returns 0 for WM_ERASEBKGND
  bool expectEraseMessage;
  BOOL expectFErase;
  size_t expectFills;
};

class Painting : public PlatformTest, public ::testing::WithParamInterface<PaintCase> {};

TEST_P(Painting, BeginPaintErasesAsAsked) {
  const PaintCase& c = GetParam();
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, nullptr, 200, 100);
  Drain();  // the first paint of a shown window
  g_received.clear();
  // The first paint may already have filled the window, so the test compares counts before and
  // after.
  size_t fillsBefore = headless::Fills().size();
  PAINTSTRUCT ps{};
  // BeginPaint sends WM_ERASEBKGND from inside the WM_PAINT branch, so this hook is entered again
  // before that call returns. Returning 0 there refuses the erase; an empty result passes it to
  // DefWindowProcA, which fills with the class brush.
  g_hook = [&](HWND h, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (msg == WM_ERASEBKGND && !c.eraseHandledByDefault) return 0;
    if (msg == WM_PAINT) {
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    return std::nullopt;
  };
  RECT part{10, 10, 50, 40};
  InvalidateRect(hwnd, &part, c.invalidateErase);
  // Drain sees just the queued WM_PAINT. The erase is sent directly to the procedure, so it shows
  // up in the recorded list alone, after the WM_PAINT that caused it.
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_PAINT});
  EXPECT_EQ(MessagesOf(hwnd), c.expectEraseMessage ? (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND})
                                                   : std::vector<UINT>{WM_PAINT});
  EXPECT_EQ(ps.fErase, c.expectFErase);
  EXPECT_EQ(ps.rcPaint.left, 10);
  EXPECT_EQ(ps.rcPaint.bottom, 40);
  ASSERT_EQ(headless::Fills().size() - fillsBefore, c.expectFills);
  if (c.expectFills) {
    const headless::Fill& f = headless::Fills().back();
    EXPECT_EQ(f.hwnd, hwnd);
    EXPECT_EQ(f.color, RGB(0, 0, 0));  // the class's black brush
    EXPECT_EQ(f.rc.right, 50);         // only the update area
  }
  RECT rc;
  EXPECT_FALSE(GetUpdateRect(hwnd, &rc, FALSE));  // validated
  EXPECT_TRUE(Drain().empty());
}

// With eraseRefused the message is sent but answered with 0, so nothing is filled and fErase stays
// TRUE. With noErase no erase was asked for, so there is neither message nor fill and fErase is
// FALSE.
INSTANTIATE_TEST_SUITE_P(Cases, Painting,
                         ::testing::Values(PaintCase{"eraseByDefault", TRUE, true, true, FALSE, 1},
                                           PaintCase{"eraseRefused", TRUE, false, true, TRUE, 0},
                                           PaintCase{"noErase", FALSE, true, false, FALSE, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformTest, ShownWindowsArePaintedOnceWithErase) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, nullptr, 64, 32);
  RECT rc;
  ASSERT_TRUE(GetUpdateRect(hwnd, &rc, FALSE));
  EXPECT_EQ(rc.right, 64);
  EXPECT_EQ(rc.bottom, 32);
  // Drops what creating the window recorded, so the list below holds the paint's messages alone.
  g_received.clear();
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_PAINT});  // DefWindowProcA painted and validated
  EXPECT_EQ(MessagesOf(hwnd), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));
  HWND hidden = Make(WS_POPUP);
  // A window made without WS_VISIBLE has nothing to paint yet.
  EXPECT_FALSE(GetUpdateRect(hidden, &rc, FALSE));
}

TEST_F(PlatformTest, ExposeAddsToTheUpdateRegion) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, nullptr, 200, 100);
  Drain();
  headless::Expose(hwnd, {0, 0, 20, 20});
  headless::Expose(hwnd, {100, 50, 120, 60});
  headless::Deliver();
  RECT rc;
  ASSERT_TRUE(GetUpdateRect(hwnd, &rc, FALSE));
  // The two exposed areas are reported as one bounding rectangle, from 0,0 to 120,60.
  EXPECT_EQ(rc.left, 0);
  EXPECT_EQ(rc.right, 120);
  EXPECT_EQ(rc.bottom, 60);
  RECT strip{0, 0, 200, 30};
  ValidateRect(hwnd, &strip);  // a whole top strip shrinks the bounds
  ASSERT_TRUE(GetUpdateRect(hwnd, &rc, FALSE));
  // The region is kept as its bounds: cutting rows 0 to 30 off 0..60 leaves a top of 30. Were the
  // two areas kept apart, the top would be 50, where the second one starts.
  EXPECT_EQ(rc.top, 30);
  ValidateRect(hwnd, nullptr);
  EXPECT_FALSE(GetUpdateRect(hwnd, &rc, FALSE));
}

TEST_F(PlatformTest, OwnDCWindowsKeepOneDCAndAreCreatedForGL) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, nullptr, 200, 100, true);
  HDC dc = GetDC(hwnd);
  ASSERT_NE(dc, nullptr);
  EXPECT_EQ(ReleaseDC(hwnd, dc), 1);
  // ReleaseDC reports success for an own DC, yet the window keeps it and hands out the same handle
  // again.
  EXPECT_EQ(GetDC(hwnd), dc);
  EXPECT_EQ(WindowFromDC(dc), hwnd);
  headless::NativeWindow native;
  ASSERT_TRUE(headless::GetNativeWindow(hwnd, &native));
  EXPECT_TRUE(native.glCapable);

  HWND plain = Make(WS_POPUP, nullptr, 10, 10);
  HDC a = GetDC(plain);
  HDC b = GetDC(plain);
  // Without CS_OWNDC, two DCs held at once are distinct, and each can be released once.
  EXPECT_NE(a, b);
  EXPECT_EQ(ReleaseDC(plain, a), 1);
  EXPECT_EQ(ReleaseDC(plain, a), 0);  // already released
  ASSERT_TRUE(headless::GetNativeWindow(plain, &native));
  EXPECT_FALSE(native.glCapable);
}

TEST_F(PlatformTest, ScreenDCReportsTheScreen) {
  headless::SetScreenRect({-100, 0, 1180, 1024});
  headless::SetBitsPerPixel(16);
  HDC screen = GetDC(nullptr);
  ASSERT_NE(screen, nullptr);
  RECT rc;
  EXPECT_EQ(GetClipBox(screen, &rc), SIMPLEREGION);
  // The screen DC answers in screen coordinates, so a desktop reaching left of the origin keeps
  // its negative edge; the window DC further down starts at zero and gives the window's own size.
  EXPECT_EQ(rc.left, -100);
  EXPECT_EQ(rc.right, 1180);
  EXPECT_EQ(GetDeviceCaps(screen, BITSPIXEL), 16);
  EXPECT_EQ(ReleaseDC(nullptr, screen), 1);
  HWND hwnd = Make(WS_POPUP, nullptr, 30, 40);
  HDC dc = GetDC(hwnd);
  EXPECT_EQ(GetClipBox(dc, &rc), SIMPLEREGION);
  EXPECT_EQ(rc.right, 30);
  EXPECT_EQ(rc.bottom, 40);
}

PIXELFORMATDESCRIPTOR DoubleBuffered() {
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof(pfd);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.cColorBits = 24;
  return pfd;
}

// Walks the order WGL needs: choose and set a format, create a context, make it current, swap,
// delete. Creating a context before the format is set must fail.
TEST_F(PlatformTest, WglLifecycle) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, nullptr, 200, 100, true);
  HDC dc = GetDC(hwnd);
  PIXELFORMATDESCRIPTOR pfd = DoubleBuffered();
  EXPECT_EQ(wglCreateContext(dc), nullptr);  // no pixel format yet
  int format = ChoosePixelFormat(dc, &pfd);
  ASSERT_GT(format, 0);
  ASSERT_TRUE(SetPixelFormat(dc, format, &pfd));
  PIXELFORMATDESCRIPTOR described{};
  // The return value is the highest format index on offer, not a mere success flag.
  EXPECT_EQ(DescribePixelFormat(dc, format, sizeof(described), &described), 2);
  EXPECT_TRUE(described.dwFlags & PFD_DOUBLEBUFFER);
  HGLRC rc = wglCreateContext(dc);
  ASSERT_NE(rc, nullptr);
  ASSERT_TRUE(wglMakeCurrent(dc, rc));
  EXPECT_EQ(wglGetCurrentContext(), rc);
  EXPECT_EQ(headless::CurrentContextWindow(), hwnd);
  EXPECT_TRUE(SwapBuffers(dc));
  EXPECT_TRUE(SwapBuffers(dc));
  EXPECT_EQ(headless::SwapCount(hwnd), 2);
  EXPECT_TRUE(wglDeleteContext(rc));  // deleting the current context releases it
  EXPECT_EQ(wglGetCurrentContext(), nullptr);
  EXPECT_EQ(headless::CurrentContext(), nullptr);
  EXPECT_EQ(headless::LiveContexts(), 0);
  // The handle died with the first delete, so a second one is refused.
  EXPECT_FALSE(wglDeleteContext(rc));
}

TEST_F(PlatformTest, PixelFormatFailures) {
  HWND hwnd = Make(WS_POPUP, nullptr, 200, 100, true);
  HDC dc = GetDC(hwnd);
  PIXELFORMATDESCRIPTOR pfd = DoubleBuffered();
  headless::SetGLAvailable(false);
  EXPECT_EQ(ChoosePixelFormat(dc, &pfd), 0);
  // GL is available again, so a format can be chosen and the failure below comes from
  // SetPixelFormat itself.
  headless::SetGLAvailable(true);
  headless::SetPixelFormatFails(true);
  int format = ChoosePixelFormat(dc, &pfd);
  EXPECT_FALSE(SetPixelFormat(dc, format, &pfd));
  // Failed calls count as well: ChoosePixelFormat ran once without GL and once with it.
  EXPECT_EQ(headless::ChoosePixelFormatCalls(), 2);
  EXPECT_EQ(headless::SetPixelFormatCalls(), 1);
  // A window not made for GL (no CS_OWNDC) cannot take a format.
  headless::SetPixelFormatFails(false);
  HDC plain = GetDC(Make(WS_POPUP));
  // The forced failure is off by now, so the refusal is due to the window's class.
  EXPECT_FALSE(SetPixelFormat(plain, format, &pfd));
}

}  // namespace
