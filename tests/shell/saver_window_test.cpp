// saver_window_test.cpp - RunSaverWindow with the real procedures and scene
// on the headless platform (recording GL): both window kinds, the class,
// the single-instance rule, the provider bracket, the AutoPlay number and
// the message loop's result.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "module_table.h"
#include "registry_store.h"
#include "shell_fixture.h"
#include "window_table.h"

namespace {

// Drives RunSaverWindow from start to return and checks what it did to the platform. The call
// holds the test's thread in the message loop, so anything that should happen during a run is
// scheduled beforehand as a timed callback. Callbacks see the live window through saverState and
// hand findings back in captured locals, which the test checks after the return. Start comes first
// because it resets both the platform and saverState. RefusingProvider answers FALSE to a password
// prompt, so under it a key cannot end a guarded run.
BOOL WINAPI RefusingProvider(HWND) { return FALSE; }

class SaverWindowTest : public ShellTest {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's directory.
    configHome = std::filesystem::temp_directory_path() / ("keraunel-window-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(configHome);
    // Set before the base set-up, so that whatever looks up the configuration directory from here
    // on finds the test's own and not the user's.
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ShellTest::SetUp();
  }
  void TearDown() override {
    ShellTest::TearDown();
    std::filesystem::remove_all(configHome);
  }

  // Starts as SaverMain would: instance and family first.
  void Start(bool win9x) {
    Fresh(win9x);
    // Must follow Fresh, which replaces saverState as a whole and would wipe the instance.
    saverState.instance = GetModuleHandleA(nullptr);
  }

  // Call after Start, which resets the platform. A failing ASSERT_TRUE here returns from this
  // helper only; the test itself goes on.
  void GuardWithPassword() {
    core::RegisterSystemModule("PASSWORD.CPL",
                               {{"VerifyScreenSavePwd", AsFarProc(RefusingProvider)}});
    // The four bytes are the DWORD 1 in little-endian order.
    registry::Result r =
        registry::SetValue("Control Panel\\Desktop", "ScreenSaveUsePassword", REG_DWORD, {1, 0, 0, 0}, true);
    ASSERT_TRUE(r.ok()) << r.message;
  }

  // Runs fn once the loop is running, then presses a key in the saver window.
  void WhileRunning(std::function<void()> fn, bool endWithKey = true) {
    // fn is copied into the callback because it runs after WhileRunning has returned. Locals that
    // fn captures by reference must live until RunSaverWindow returns.
    headless::Schedule(100, [fn, endWithKey] {
      fn();
      // An ASSERT that fails in fn leaves fn alone, so the key is still pressed and the loop still
      // ends.
      if (endWithKey && saverState.saverWindow) headless::KeyDown(saverState.saverWindow, 'A');
    });
  }

  std::filesystem::path configHome;
};

TEST_F(SaverWindowTest, FullScreenWindowCoversTheClipBoxTopMostUntilAKey) {
  // The second screen starts at (100, 50) and measures 800x600, so a window placed at (0, 0), or
  // one that takes right and bottom for its size, fails.
  for (RECT screen : {RECT{0, 0, 1024, 768}, RECT{100, 50, 900, 650}}) {
    SCOPED_TRACE(testing::Message() << screen.left << "," << screen.top << " " << screen.right << "x" << screen.bottom);
    Start(false);
    headless::SetScreenRect(screen);
    bool checked = false;
    WhileRunning([&] {
      HWND w = saverState.saverWindow;
      ASSERT_NE(w, nullptr);
      // WS_POPUP, WS_VISIBLE, WS_CLIPSIBLINGS and WS_CLIPCHILDREN: 0x80000000 + 0x10000000 +
      // 0x04000000 + 0x02000000.
      EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)), 0x96000000u);
      EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_EXSTYLE)) & WS_EX_TOPMOST, DWORD(WS_EX_TOPMOST));
      headless::NativeWindow native;
      ASSERT_TRUE(headless::GetNativeWindow(w, &native));
      EXPECT_EQ(native.className, "WindowsScreenSaverClass");
      EXPECT_EQ(native.title, "Screen Saver");
      EXPECT_EQ(native.parent, nullptr);
      EXPECT_TRUE(native.topmost);
      EXPECT_TRUE(native.visible);
      EXPECT_EQ(native.rect.left, screen.left);
      EXPECT_EQ(native.rect.top, screen.top);
      EXPECT_EQ(native.rect.right, screen.right);
      EXPECT_EQ(native.rect.bottom, screen.bottom);
      EXPECT_EQ(headless::Foreground(), w);
      EXPECT_FALSE(saverState.isPreview);
      checked = true;
    });
    EXPECT_EQ(RunSaverWindow(nullptr), 0);
    // Still false if the callback never ran or an ASSERT cut it short.
    EXPECT_TRUE(checked);
    EXPECT_FALSE(IsWindow(saverState.saverWindow));
  }
}

// The dead zone's origin is where the pointer was at creation; when its
// position could not be read then (a Wayland compositor tells it only as
// the pointer enters the saver), the first position learnt is the origin.
TEST_F(SaverWindowTest, TheDeadZoneCountsFromTheFirstPositionLearnt) {
  const struct {
    const char* what;
    bool knownAtStart;
    uint64_t closedBy;  // the scripted move that ends it (ms)
  } cases[] = {
      {"known at creation: the first move is far from it", true, 100},
      {"learnt later: moves count from there", false, 400},
  };
  // Distance is the sum of both axes. From (10, 10) the move to (300, 200) is 290 + 190 and closes
  // at once. With no known start, (300, 200) becomes the origin: (303, 201) is 4 away and stays,
  // (303, 202) is 5 away and closes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Start(false);
    headless::SetCursorPos(10, 10);
    if (!c.knownAtStart) headless::ForgetCursorPos();
    bool aliveAfterFour = false;
    headless::Schedule(100, [] { headless::MouseMove(saverState.saverWindow, 300, 200); });
    headless::Schedule(200, [] { headless::MouseMove(saverState.saverWindow, 301, 200); });
    headless::Schedule(300, [] { headless::MouseMove(saverState.saverWindow, 303, 201); });  // 3 + 1
    headless::Schedule(350, [&] { aliveAfterFour = IsWindow(saverState.saverWindow) != 0; });
    headless::Schedule(400, [] { headless::MouseMove(saverState.saverWindow, 303, 202); });  // 3 + 2
    // A fallback: if no move closes the window, this key does, and the test fails on the time
    // instead of hanging.
    headless::Schedule(5000, [] {
      if (IsWindow(saverState.saverWindow)) headless::KeyDown(saverState.saverWindow, 'A');
    });
    uint64_t start = headless::Now();
    EXPECT_EQ(RunSaverWindow(nullptr), 0);
    uint64_t ended = headless::Now() - start;
    EXPECT_GE(ended, c.closedBy);
    // The 50 ms margin is shorter than the gap between moves, so it pins down which move ended the
    // run.
    EXPECT_LT(ended, c.closedBy + 50);
    EXPECT_EQ(aliveAfterFour, !c.knownAtStart);
  }
}

TEST_F(SaverWindowTest, TheClassIsRegisteredAsTheSaversOwn) {
  Start(false);
  WhileRunning([] {
    auto cls = core::FindWindowClass("WindowsScreenSaverClass");
    ASSERT_TRUE(cls);
    // CS_VREDRAW, CS_HREDRAW, CS_DBLCLKS and CS_OWNDC: 1 + 2 + 8 + 0x20.
    EXPECT_EQ(cls->style, 0x2Bu);
    EXPECT_EQ(cls->proc, &SaverWindowProc);
    EXPECT_EQ(cls->instance, GetModuleHandleA(nullptr));
    EXPECT_EQ(cls->cursor, nullptr);
    EXPECT_EQ(cls->background, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
  });
  EXPECT_EQ(RunSaverWindow(nullptr), 0);
}

TEST_F(SaverWindowTest, PreviewFillsTheHostsClientAreaAndEndsWithTheHostWindow) {
  struct Size {
    int cx, cy;
  };
  for (Size size : {Size{320, 240}, Size{1, 1}, Size{0, 0}}) {
    SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
    Start(false);
    HWND host = headless::CreateForeignWindow(size.cx, size.cy);
    // A third window holds the foreground, so a preview that activated itself or its host would
    // show.
    HWND foregroundBefore = headless::CreateForeignWindow(50, 50);
    headless::SetForeground(foregroundBefore);
    bool checked = false;
    headless::Schedule(100, [&] {
      HWND w = saverState.saverWindow;
      ASSERT_NE(w, nullptr);
      EXPECT_TRUE(saverState.isPreview);
      // WS_CHILD, WS_VISIBLE and WS_CLIPCHILDREN: 0x40000000 + 0x10000000 + 0x02000000.
      EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_STYLE)), 0x52000000u);
      EXPECT_EQ(static_cast<DWORD>(GetWindowLongA(w, GWL_EXSTYLE)), 0u);
      EXPECT_EQ(GetParent(w), host);
      headless::NativeWindow native;
      ASSERT_TRUE(headless::GetNativeWindow(w, &native));
      EXPECT_EQ(native.title, "Preview");
      EXPECT_EQ(native.className, "WindowsScreenSaverClass");
      EXPECT_EQ(native.rect.left, 0);
      EXPECT_EQ(native.rect.top, 0);
      EXPECT_EQ(native.rect.right, size.cx);
      EXPECT_EQ(native.rect.bottom, size.cy);
      EXPECT_EQ(headless::Foreground(), foregroundBefore);
      // Input does not end a preview.
      headless::KeyDown(w, 'A');
      headless::MouseButton(w, WM_LBUTTONDOWN, 5, 5);
      checked = true;
    });
    // Must stay later than the checks at 100 ms, which need the host alive.
    headless::Schedule(200, [host] { headless::DestroyForeignWindow(host); });
    EXPECT_EQ(RunSaverWindow(host), 0);
    EXPECT_TRUE(checked);
  }
}

TEST_F(SaverWindowTest, ARunningFullScreenSaverIsBroughtToTheFrontInstead) {
  Start(true);
  GuardWithPassword();
  // The same class and title as a full-screen saver's window; the two together identify a running
  // one.
  HWND existing = headless::CreateForeignWindow(1024, 768, nullptr, "WindowsScreenSaverClass", "Screen Saver");
  HWND other = headless::CreateForeignWindow(10, 10);
  headless::SetForeground(other);

  // Nothing is scheduled to end a loop, so this returns only because no run starts.
  EXPECT_EQ(RunSaverWindow(nullptr), 0);

  EXPECT_EQ(headless::Foreground(), existing);
  // The early return leaves no trace: no window, class, provider reference, running state or
  // AutoPlay number.
  EXPECT_TRUE(core::inspect::Windows().empty());
  EXPECT_FALSE(core::FindWindowClass("WindowsScreenSaverClass"));
  EXPECT_EQ(core::ModuleRefCount("PASSWORD.CPL"), 0);
  EXPECT_FALSE(core::inspect::ScreenSaverRunning());
  EXPECT_EQ(saverState.saverWindow, nullptr);
  EXPECT_EQ(saverState.autoPlayMessage, 0u);
}

TEST_F(SaverWindowTest, OtherSaverWindowsDoNotBlockAFullScreenRun) {
  // Each entry matches a full-screen saver in only one of class and title.
  const struct {
    const char* className;
    const char* title;
  } others[] = {
      {"WindowsScreenSaverClass", "Preview"},
      {"SomethingElse", "Screen Saver"},
  };
  for (const auto& o : others) {
    SCOPED_TRACE(testing::Message() << o.className << " / " << o.title);
    Start(false);
    headless::CreateForeignWindow(200, 100, nullptr, o.className, o.title);
    bool ran = false;
    WhileRunning([&] { ran = saverState.saverWindow != nullptr; });
    EXPECT_EQ(RunSaverWindow(nullptr), 0);
    EXPECT_TRUE(ran);
  }
}

TEST_F(SaverWindowTest, AFullScreenSaverDoesNotBlockAPreview) {
  Start(false);
  headless::CreateForeignWindow(1024, 768, nullptr, "WindowsScreenSaverClass", "Screen Saver");
  HWND host = headless::CreateForeignWindow(200, 100);
  bool ran = false;
  headless::Schedule(100, [&] {
    ran = saverState.saverWindow != nullptr;
    headless::DestroyForeignWindow(host);
  });
  EXPECT_EQ(RunSaverWindow(host), 0);
  EXPECT_TRUE(ran);
}

TEST_F(SaverWindowTest, AutoPlayNumberIsRegisteredOnlyOn9x) {
  for (bool win9x : {false, true}) {
    SCOPED_TRACE(win9x ? "95/98" : "NT");
    Start(win9x);
    UINT during = 0;
    WhileRunning([&] { during = saverState.autoPlayMessage; });
    EXPECT_EQ(RunSaverWindow(nullptr), 0);
    if (win9x) {
      // Registered message numbers lie from 0xC000 to 0xFFFF, and registering the same string
      // again gives the same number.
      EXPECT_GE(during, 0xC000u);
      EXPECT_EQ(during, RegisterWindowMessageA("QueryCancelAutoPlay"));
    } else {
      EXPECT_EQ(during, 0u);
    }
  }
}

TEST_F(SaverWindowTest, FullScreenOn9xHoldsTheProviderForTheWholeRun) {
  Start(true);
  GuardWithPassword();
  bool loadedDuring = false, runningDuring = false;
  WhileRunning(
      [&] {
        // Sampled inside the loop, since the reference is gone again after the return.
        loadedDuring = saverState.verifyPassword != nullptr && core::ModuleRefCount("PASSWORD.CPL") == 1;
        runningDuring = core::inspect::ScreenSaverRunning();
      },
      false);
  // The provider refuses every prompt, so the window is ended from outside.
  headless::Schedule(400, [] { DestroyWindow(saverState.saverWindow); });
  EXPECT_EQ(RunSaverWindow(nullptr), 0);
  EXPECT_TRUE(loadedDuring);
  EXPECT_TRUE(runningDuring);
  EXPECT_EQ(core::ModuleRefCount("PASSWORD.CPL"), 0);
  EXPECT_FALSE(core::inspect::ScreenSaverRunning());
}

TEST_F(SaverWindowTest, PreviewNeverLoadsTheProvider) {
  // The same family and password setting that make a full-screen run load the provider, so only
  // the preview mode accounts for its absence.
  Start(true);
  GuardWithPassword();
  HWND host = headless::CreateForeignWindow(200, 100);
  // Starts at -1 so that a callback that never ran is not mistaken for a count of 0.
  int refs = -1;
  headless::Schedule(100, [&] {
    refs = core::ModuleRefCount("PASSWORD.CPL");
    headless::DestroyForeignWindow(host);
  });
  EXPECT_EQ(RunSaverWindow(host), 0);
  EXPECT_EQ(refs, 0);
  EXPECT_FALSE(core::inspect::ScreenSaverRunning());
}

TEST_F(SaverWindowTest, NoWindowMeansNoLoopAndTheProviderIsReleased) {
  Start(true);
  GuardWithPassword();
  headless::SetDisplayAvailable(false);
  // -1 tells a window that could not be created from a loop that ended, which gives 0.
  EXPECT_EQ(RunSaverWindow(nullptr), -1);
  EXPECT_EQ(saverState.saverWindow, nullptr);
  EXPECT_EQ(core::ModuleRefCount("PASSWORD.CPL"), 0);
  EXPECT_FALSE(core::inspect::ScreenSaverRunning());
}

TEST_F(SaverWindowTest, LosingTheDisplayEndsTheRunAndReleasesTheProvider) {
  Start(true);
  GuardWithPassword();
  bool loaded = false;
  WhileRunning(
      [&] {
        loaded = core::ModuleRefCount("PASSWORD.CPL") == 1;
        // Ends the loop without a key or a DestroyWindow call from the test; the provider must be
        // released on this path too.
        headless::LoseConnection();
      },
      false);
  EXPECT_EQ(RunSaverWindow(nullptr), 0);
  EXPECT_TRUE(loaded);
  EXPECT_EQ(core::ModuleRefCount("PASSWORD.CPL"), 0);
  EXPECT_FALSE(core::inspect::ScreenSaverRunning());
}

}  // namespace
