// Classes, windows, destruction, foreign windows, DefWindowProcA.
#include "events.h"
#include "fixture.h"

namespace {

// Follows windows from class registration through creation, input and resizing to destruction, and
// compares the messages their procedure receives, in order and often by position. RecordingProc
// notes each message in g_received, and a g_hook set by a test can watch, change or answer it. The
// backend's view is read back through headless::GetNativeWindow, so both sides of a change can be
// checked. Foreign windows stand for those of another program, such as the host of a preview.
// Because whole sequences are compared, a message sent additionally or in another place makes
// these tests fail.
TEST_F(PlatformTest, RegisteringAClassTwiceFails) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordingProc;
  wc.lpszClassName = "testclass";  // names compare without case
  SetLastError(0);
  EXPECT_EQ(RegisterClassA(&wc), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
}

TEST_F(PlatformTest, VisibleCreationSendsCreateSizeShowAndActivation) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, nullptr, 320, 240);
  ASSERT_NE(hwnd, nullptr);
  // The indexes below follow this order: 1 is WM_SIZE, 3 WM_SHOWWINDOW, 4 WM_ACTIVATEAPP and 5
  // WM_ACTIVATE.
  EXPECT_EQ(MessagesOf(hwnd), (std::vector<UINT>{WM_CREATE, WM_SIZE, WM_MOVE, WM_SHOWWINDOW, WM_ACTIVATEAPP,
                                                  WM_ACTIVATE, WM_SETFOCUS}));
  EXPECT_EQ(g_received[1].lParam, MAKELPARAM(320, 240));
  EXPECT_EQ(g_received[3].wParam, static_cast<WPARAM>(TRUE));
  EXPECT_EQ(g_received[4].wParam, static_cast<WPARAM>(TRUE));
  EXPECT_EQ(LOWORD(g_received[5].wParam), WA_ACTIVE);
  EXPECT_TRUE(IsWindowVisible(hwnd));
  EXPECT_EQ(GetFocus(), hwnd);
  EXPECT_TRUE(GetWindowLongA(hwnd, GWL_STYLE) & WS_VISIBLE);
  // The backend's own record must agree with what the window calls report.
  headless::NativeWindow native;
  ASSERT_TRUE(headless::GetNativeWindow(hwnd, &native));
  EXPECT_TRUE(native.visible);
  EXPECT_EQ(native.title, "test");
  EXPECT_EQ(native.className, "TestClass");
}

TEST_F(PlatformTest, CreateStructCarriesTheArguments) {
  int param = 5;
  CREATESTRUCTA seen{};
  g_hook = [&](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    // The structure is copied, as the pointer in lParam is good only while WM_CREATE is being
    // handled.
    if (msg == WM_CREATE) seen = *reinterpret_cast<const CREATESTRUCTA*>(l);
    return std::nullopt;
  };
  HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, "TestClass", "Screen Saver", WS_POPUP, 10, 20, 300, 200, nullptr,
                              nullptr, GetModuleHandleA(nullptr), &param);
  ASSERT_NE(hwnd, nullptr);
  EXPECT_EQ(seen.lpCreateParams, &param);
  EXPECT_EQ(seen.x, 10);
  EXPECT_EQ(seen.y, 20);
  EXPECT_EQ(seen.cx, 300);
  EXPECT_EQ(seen.cy, 200);
  EXPECT_EQ(seen.dwExStyle, static_cast<DWORD>(WS_EX_TOPMOST));
  EXPECT_STREQ(seen.lpszClass, "TestClass");
  RECT rc;
  ASSERT_TRUE(GetWindowRect(hwnd, &rc));
  EXPECT_EQ(rc.left, 10);
  // The rectangle holds edges and not sizes: top 20 plus height 200 is 220.
  EXPECT_EQ(rc.bottom, 220);
  EXPECT_FALSE(IsWindowVisible(hwnd));
}

TEST_F(PlatformTest, CreateReturningMinusOneFailsCreation) {
  g_hook = [](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // A result of -1 refuses the window. It is taken down at once, so no WM_SIZE or WM_SHOWWINDOW
    // follows although a visible window was asked for, and the caller gets null.
    if (msg == WM_CREATE) return -1;
    return std::nullopt;
  };
  EXPECT_EQ(Make(WS_POPUP | WS_VISIBLE), nullptr);
  EXPECT_EQ(MessagesOf(), (std::vector<UINT>{WM_CREATE, WM_DESTROY, WM_NCDESTROY}));
  // The refused window must not stay behind on the backend's side either.
  EXPECT_TRUE(headless::NativeWindows().empty());
  EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
            nullptr);
}

TEST_F(PlatformTest, CloseThroughDefWindowProcDestroysParentThenChildren) {
  HWND parent = Make(WS_POPUP | WS_VISIBLE);
  HWND child = Make(WS_CHILD | WS_VISIBLE, parent);
  g_received.clear();
  // Nothing answers WM_CLOSE here, so the default handling destroys the window before SendMessageA
  // returns.
  SendMessageA(parent, WM_CLOSE, 0, 0);
  EXPECT_FALSE(IsWindow(parent));
  EXPECT_FALSE(IsWindow(child));
  std::vector<std::pair<HWND, UINT>> got;
  for (const Received& r : g_received)
    if (r.msg == WM_DESTROY || r.msg == WM_NCDESTROY) got.emplace_back(r.hwnd, r.msg);
  // WM_DESTROY goes down from the parent to the child, and WM_NCDESTROY comes back up, so the
  // parent is the last to finish.
  EXPECT_EQ(got, (std::vector<std::pair<HWND, UINT>>{
                     {parent, WM_DESTROY}, {child, WM_DESTROY}, {child, WM_NCDESTROY}, {parent, WM_NCDESTROY}}));
  EXPECT_TRUE(headless::NativeWindows().empty());
  EXPECT_FALSE(DestroyWindow(parent));
}

TEST_F(PlatformTest, AltF4BecomesCloseThroughTheSystemCommand) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE);
  Drain();
  headless::SetAltDown(true);
  headless::KeyDown(hwnd, VK_F4);
  headless::Deliver();
  // WM_SYSCOMMAND is retrieved by Drain, so the default handling of the key posts it. Everything
  // after that, up to the destruction, happens while it is dispatched.
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSCOMMAND}));
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(PlatformTest, SystemCommandCloseIgnoresTheLowFourBits) {
  HWND hwnd = Make(WS_POPUP);
  // Windows uses the low four bits of the command for itself, so they have to be masked off before
  // the comparison with SC_CLOSE.
  SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE | 0x3, 0);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(PlatformTest, RightButtonUpMakesContextMenuAtTheScreenPoint) {
  HWND parent = CreateWindowExA(0, "TestClass", "", WS_POPUP | WS_VISIBLE, 100, 50, 400, 300, nullptr, nullptr,
                                nullptr, nullptr);
  HWND child = CreateWindowExA(0, "TestClass", "", WS_CHILD | WS_VISIBLE, 10, 5, 50, 50, parent, nullptr, nullptr,
                               nullptr);
  g_received.clear();
  // The point is relative to the child's client area. WM_CONTEXTMENU wants screen coordinates: 100
  // + 10 + 3 = 113 across and 50 + 5 + 4 = 59 down.
  SendMessageA(child, WM_RBUTTONUP, 0, MAKELPARAM(3, 4));
  // The child's WM_CONTEXTMENU goes on up to its parent.
  ASSERT_EQ(MessagesOf(), (std::vector<UINT>{WM_RBUTTONUP, WM_CONTEXTMENU, WM_CONTEXTMENU}));
  EXPECT_EQ(g_received[1].hwnd, child);
  EXPECT_EQ(g_received[1].wParam, reinterpret_cast<WPARAM>(child));
  EXPECT_EQ(g_received[1].lParam, MAKELPARAM(113, 59));
  EXPECT_EQ(g_received[2].hwnd, parent);
}

TEST_F(PlatformTest, F1MakesHelpThatAChildPassesUp) {
  HWND parent = Make(WS_POPUP | WS_VISIBLE);
  HWND child = Make(WS_CHILD | WS_VISIBLE, parent);
  g_received.clear();
  SendMessageA(child, WM_KEYDOWN, VK_F1, 0);
  std::vector<std::pair<HWND, UINT>> got;
  for (const Received& r : g_received) got.emplace_back(r.hwnd, r.msg);
  // The default handling turns the key into WM_HELP for the same window, and a child's default
  // handling of that hands it to the parent, where it ends as there is no window above.
  EXPECT_EQ(got, (std::vector<std::pair<HWND, UINT>>{{child, WM_KEYDOWN}, {child, WM_HELP}, {parent, WM_HELP}}));
}

TEST_F(PlatformTest, TitlesGoThroughSetTextAndGetText) {
  HWND hwnd = Make(WS_POPUP);
  EXPECT_TRUE(SetWindowTextA(hwnd, "Preview"));
  char buf[5];
  // Five bytes hold four characters and the terminator, which the returned length leaves out.
  EXPECT_EQ(GetWindowTextA(hwnd, buf, sizeof(buf)), 4);
  EXPECT_STREQ(buf, "Prev");  // cut to the buffer
  headless::NativeWindow native;
  ASSERT_TRUE(headless::GetNativeWindow(hwnd, &native));
  EXPECT_EQ(native.title, "Preview");
  // A procedure that refuses WM_SETTEXT keeps its title.
  g_hook = [](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    // The title is stored by the default handling of WM_SETTEXT. Answering here keeps that from
    // running, and the 0 becomes the failure that SetWindowTextA returns.
    if (msg == WM_SETTEXT) return 0;
    return std::nullopt;
  };
  EXPECT_FALSE(SetWindowTextA(hwnd, "Other"));
  char full[32];
  GetWindowTextA(hwnd, full, sizeof(full));
  EXPECT_STREQ(full, "Preview");
}

TEST_F(PlatformTest, ForeignWindowsAnswerThroughTheBackend) {
  HWND host = headless::CreateForeignWindow(320, 240);
  // Placed inside host, so that GetParent has an answer to fetch from the backend.
  HWND inner = headless::CreateForeignWindow(100, 80, host);
  EXPECT_TRUE(IsWindow(host));
  EXPECT_EQ(GetParent(inner), host);
  EXPECT_EQ(GetParent(host), nullptr);
  RECT rc;
  ASSERT_TRUE(GetClientRect(inner, &rc));
  EXPECT_EQ(rc.right, 100);
  EXPECT_EQ(rc.bottom, 80);
  // This handle belongs neither to us nor to the backend, so the calls must fail instead of
  // answering with made-up values.
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(0x424242)));
  EXPECT_FALSE(GetClientRect(reinterpret_cast<HWND>(0x424242), &rc));
}

TEST_F(PlatformTest, HostDestroyingItsWindowDestroysOurChild) {
  HWND host = headless::CreateForeignWindow(320, 240);
  HWND preview = Make(WS_CHILD | WS_VISIBLE, host, 320, 240);
  HWND inner = Make(WS_CHILD | WS_VISIBLE, preview);
  ASSERT_NE(preview, nullptr);
  EXPECT_EQ(GetParent(preview), host);
  g_received.clear();
  // No Deliver or Drain follows: our windows in the host are destroyed within this call, the outer
  // one first and then the one inside it.
  headless::DestroyForeignWindow(host);
  EXPECT_FALSE(IsWindow(preview));
  EXPECT_FALSE(IsWindow(inner));
  std::vector<HWND> destroyed;
  for (const Received& r : g_received)
    if (r.msg == WM_DESTROY) destroyed.push_back(r.hwnd);
  EXPECT_EQ(destroyed, (std::vector<HWND>{preview, inner}));
}

TEST_F(PlatformTest, FocusLossDeactivatesTheApplication) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE);
  Drain();
  g_received.clear();
  headless::FocusLost(hwnd);
  headless::Deliver();
  std::vector<std::pair<UINT, WPARAM>> got;
  for (const Received& r : g_received) got.emplace_back(r.msg, r.wParam);
  // The window is deactivated before the application, the reverse of the order on creation.
  // WM_KILLFOCUS carries 0 because no window of ours takes the focus over.
  EXPECT_EQ(got, (std::vector<std::pair<UINT, WPARAM>>{
                     {WM_ACTIVATE, WA_INACTIVE}, {WM_ACTIVATEAPP, FALSE}, {WM_KILLFOCUS, 0}}));
}

TEST_F(PlatformTest, FindWindowMatchesClassAndTitle) {
  HWND mine = CreateWindowExA(0, "TestClass", "Screen Saver", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                              nullptr);
  // Has the same title as the window above, so only the class can tell the two apart.
  HWND other = headless::CreateForeignWindow(10, 10, nullptr, "OtherClass", "Screen Saver");
  EXPECT_EQ(FindWindowA("testclass", "Screen Saver"), mine);
  EXPECT_EQ(FindWindowA("OtherClass", "Screen Saver"), other);
  // The class alone is not enough; a title that is given has to match too.
  EXPECT_EQ(FindWindowA("TestClass", "Preview"), nullptr);
}

TEST_F(PlatformTest, DisabledWindowsGetNoInput) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE);
  // Takes the first paint out of the queue, or the empty result below would prove nothing about
  // the key.
  Drain();
  EXPECT_FALSE(EnableWindow(hwnd, FALSE));  // was enabled
  EXPECT_FALSE(IsWindowEnabled(hwnd));
  headless::KeyDown(hwnd, 'A');
  headless::Deliver();
  EXPECT_TRUE(Drain().empty());
  EXPECT_TRUE(EnableWindow(hwnd, TRUE));  // was disabled
}

TEST_F(PlatformTest, CursorHidingReachesTheBackendOncePerChange) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE);
  core::inspect::ResetCounters();
  SetCursor(nullptr);
  SetCursor(nullptr);
  EXPECT_TRUE(headless::CursorHidden(hwnd));
  // The second SetCursor changes nothing and must not reach the backend again.
  EXPECT_EQ(core::inspect::BackendCalls(core::inspect::BackendCall::SetCursorHidden), 1u);
  // The hidden state belongs to the application and not to one window, so it has to be applied to
  // windows made later as well.
  HWND later = Make(WS_POPUP | WS_VISIBLE);  // created while hidden
  EXPECT_TRUE(headless::CursorHidden(later));
  SetCursor(reinterpret_cast<HCURSOR>(1));
  EXPECT_FALSE(headless::CursorHidden(hwnd));
}

TEST_F(PlatformTest, ScreenSaverRunningGrabsForTheFullScreenWindow) {
  headless::SetScreenRect({0, 0, 800, 600});
  // Starts as TRUE, so that the FALSE checked below can only have been written by the call.
  BOOL previous = TRUE;
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &previous, 0));
  EXPECT_FALSE(previous);
  EXPECT_TRUE(core::inspect::ScreenSaverRunning());
  EXPECT_EQ(headless::GrabWindow(), nullptr);  // no window yet
  Make(WS_POPUP | WS_VISIBLE, nullptr, 200, 100);  // not full screen: no grab
  EXPECT_EQ(headless::GrabWindow(), nullptr);
  // Fills the 800 x 600 screen exactly. The setting is already on, so the grab is taken when the
  // window is created, without another call.
  HWND full = Make(WS_POPUP | WS_VISIBLE, nullptr, 800, 600);
  EXPECT_EQ(headless::GrabWindow(), full);
  EXPECT_TRUE(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, &previous, 0));
  EXPECT_TRUE(previous);
  // Turning the setting off gives up the grab although the window still exists.
  EXPECT_EQ(headless::GrabWindow(), nullptr);
  EXPECT_FALSE(core::inspect::ScreenSaverRunning());
  EXPECT_FALSE(SystemParametersInfoA(0x1234, 0, nullptr, 0));
}

TEST_F(PlatformTest, NoDisplayMeansNoWindowsAndNoForeground) {
  // Without a display each of the calls below has to fail quietly with its usual result instead of
  // relying on a connection.
  headless::SetDisplayAvailable(false);
  EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(0x200001)));
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  EXPECT_EQ(Make(WS_POPUP), nullptr);
}

}  // namespace

namespace {

TEST_F(PlatformTest, NativeResizeSendsSizeAndRepaints) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, nullptr, 200, 100);
  Drain();
  g_received.clear();
  // A size reported this way yields WM_SIZE alone, without the WM_WINDOWPOSCHANGING round that
  // MoveWindow goes through below.
  core::OnResized(hwnd, 300, 150);
  core::OnResized(hwnd, 300, 150);  // no change: nothing more
  EXPECT_EQ(MessagesOf(hwnd), std::vector<UINT>{WM_SIZE});
  EXPECT_EQ(g_received[0].lParam, MAKELPARAM(300, 150));
  RECT rc;
  ASSERT_TRUE(GetClientRect(hwnd, &rc));
  EXPECT_EQ(rc.right, 300);
  // Both reports together leave one repaint, as the second brought no new size.
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_PAINT});
}

}  // namespace

namespace {

TEST_F(PlatformTest, ChildOfAForeignWindowFollowsItsSizeWithTheMessagesOfAResize) {
  HWND host = headless::CreateForeignWindow(400, 300);
  HWND preview = Make(WS_CHILD | WS_VISIBLE, host, 400, 300);
  HWND top = Make(WS_POPUP | WS_VISIBLE, nullptr, 400, 300);  // not a child: stays as it is
  Drain();
  WINDOWPOS changing{}, changed{};
  RECT calcNew{}, calcOld{};
  // The hook only watches: it copies the structures while their pointers are good and lets each
  // message go on.
  g_hook = [&](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    if (msg == WM_WINDOWPOSCHANGING) changing = *reinterpret_cast<const WINDOWPOS*>(l);
    if (msg == WM_WINDOWPOSCHANGED) changed = *reinterpret_cast<const WINDOWPOS*>(l);
    if (msg == WM_NCCALCSIZE) {
      // On entry the first rectangle is the proposed one and the second the present one, which
      // gives right edges of 800 and 400.
      calcNew = reinterpret_cast<const NCCALCSIZE_PARAMS*>(l)->rgrc[0];
      calcOld = reinterpret_cast<const NCCALCSIZE_PARAMS*>(l)->rgrc[1];
    }
    return std::nullopt;
  };
  g_received.clear();
  headless::ResizeForeignWindow(host, 800, 600);
  EXPECT_EQ(MessagesOf(), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_SIZE}));
  EXPECT_EQ(g_received[0].hwnd, preview);
  EXPECT_EQ(g_received[3].lParam, MAKELPARAM(800, 600));
  // Only the size changes, so the flags must say that place, stacking order and activation stay as
  // they are.
  const UINT flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
  EXPECT_EQ(changing.flags, flags);
  EXPECT_EQ(changed.flags, flags);
  EXPECT_EQ(changed.cx, 800);
  EXPECT_EQ(changed.cy, 600);
  EXPECT_EQ(calcNew.right, 800);
  EXPECT_EQ(calcOld.right, 400);
  RECT rc;
  ASSERT_TRUE(GetClientRect(preview, &rc));
  EXPECT_EQ(rc.right, 800);
  EXPECT_EQ(rc.bottom, 600);
  // The child's native window has to be resized along with our own record of it, or the two would
  // disagree.
  headless::NativeWindow native;
  ASSERT_TRUE(headless::GetNativeWindow(preview, &native));
  EXPECT_EQ(native.rect.right, 800);
  EXPECT_EQ(native.rect.bottom, 600);
  // The whole window is repainted with erase, as for any resize.
  g_received.clear();
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_PAINT});
  // WM_ERASEBKGND is sent while WM_PAINT is being handled, so it comes second and does not appear
  // in what Drain retrieved.
  EXPECT_EQ(MessagesOf(preview), (std::vector<UINT>{WM_PAINT, WM_ERASEBKGND}));

  // The host moved without changing size: nothing to do. Down to 1 x 1
  // and back works like any other size.
  g_received.clear();
  headless::ResizeForeignWindow(host, 800, 600);
  EXPECT_TRUE(MessagesOf().empty());
  headless::ResizeForeignWindow(host, 1, 1);
  headless::ResizeForeignWindow(host, 640, 480);
  std::vector<LPARAM> sizes;
  for (const Received& r : g_received)
    if (r.msg == WM_SIZE) sizes.push_back(r.lParam);
  EXPECT_EQ(sizes, (std::vector<LPARAM>{MAKELPARAM(1, 1), MAKELPARAM(640, 480)}));
  // The top-level window was never inside the host and keeps its 400 through all of these resizes.
  ASSERT_TRUE(GetClientRect(top, &rc));
  EXPECT_EQ(rc.right, 400);
}

TEST_F(PlatformTest, ResizeAdjustedWhileChangingIsTheOneCarriedOut) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, nullptr, 200, 100);
  g_hook = [&](HWND, UINT msg, WPARAM, LPARAM l) -> std::optional<LRESULT> {
    // Writes into the structure itself and still lets the message pass, so the width asked for as
    // 300 becomes 150 while the height of 120 stands.
    if (msg == WM_WINDOWPOSCHANGING) reinterpret_cast<WINDOWPOS*>(l)->cx = 150;
    return std::nullopt;
  };
  // Takes the first paint away, so that the empty queue at the end speaks for the move alone.
  Drain();
  g_received.clear();
  ASSERT_TRUE(MoveWindow(hwnd, 5, 6, 300, 120, FALSE));
  // Place and size both change here, so WM_MOVE comes at index 3 and WM_SIZE at 4, the latter with
  // the adjusted width.
  EXPECT_EQ(MessagesOf(hwnd), (std::vector<UINT>{WM_WINDOWPOSCHANGING, WM_NCCALCSIZE, WM_WINDOWPOSCHANGED, WM_MOVE,
                                                  WM_SIZE}));
  EXPECT_EQ(g_received[3].lParam, MAKELPARAM(5, 6));
  EXPECT_EQ(g_received[4].lParam, MAKELPARAM(150, 120));
  EXPECT_TRUE(Drain().empty());  // SWP_NOREDRAW: no repaint
}

}  // namespace
