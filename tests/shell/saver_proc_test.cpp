// saver_proc_test.cpp - the saver window class's procedure, row by row:
// what it answers itself, what goes to DefWindowProcA, what reaches the
// scene, and its side effects (input method, cursor, help to the host,
// quit message, yielding).
#include <gtest/gtest.h>

#include "scene_recorder.h"
#include "shell_fixture.h"
#include "module_table.h"

namespace {

// The three outcomes exclude one another: the scene gets the message, DefWindowProcA gets it
// directly, or the procedure answers by itself and neither of them sees it.
enum class Goes { kScene, kDefProc, kAnswer };

// One call of the procedure: the message, the two state flags that are set before it, and the
// expected outcome.
struct ProcRow {
  UINT msg;
  WPARAM wParam;
  bool preview;
  bool closeAllowed;
  Goes goes;
  LRESULT answer;  // kAnswer only
};

// Each row gets a fresh state and window, so the order of rows does not matter. The system command
// is compared without masking its low four bits: SC_SCREENSAVE is 0xF140 and is swallowed in full
// screen, while 0xF141 goes to the scene. Once closing is allowed, painting, key presses, button
// presses and mouse moves bypass the scene, and timer ticks are answered with 0.
const ProcRow kRows[] = {
    {WM_CREATE, 0, false, false, Goes::kScene, 0},
    {WM_CREATE, 0, true, false, Goes::kScene, 0},
    {WM_DESTROY, 0, false, false, Goes::kScene, 0},
    {WM_DESTROY, 0, true, true, Goes::kScene, 0},
    // Title changes are refused in both modes.
    {WM_SETTEXT, 0, false, false, Goes::kAnswer, 0},
    {WM_SETTEXT, 0, true, false, Goes::kAnswer, 0},
    {WM_SETTEXT, 0, false, true, Goes::kAnswer, 0},
    {WM_PAINT, 0, false, false, Goes::kScene, 0},
    {WM_PAINT, 0, true, false, Goes::kScene, 0},
    {WM_PAINT, 0, false, true, Goes::kDefProc, 0},
    {WM_HELP, 0, true, false, Goes::kAnswer, 1},
    {WM_HELP, 0, false, false, Goes::kScene, 0},
    {WM_CONTEXTMENU, 0, true, false, Goes::kAnswer, 1},
    {WM_CONTEXTMENU, 0, false, false, Goes::kScene, 0},
    // Input goes straight to DefWindowProcA once closing is allowed.
    {WM_KEYDOWN, 'A', false, false, Goes::kScene, 0},
    {WM_KEYDOWN, 'A', false, true, Goes::kDefProc, 0},
    {WM_SYSKEYDOWN, 'A', false, false, Goes::kScene, 0},
    {WM_SYSKEYDOWN, 'A', false, true, Goes::kDefProc, 0},
    {WM_MOUSEMOVE, 0, false, false, Goes::kScene, 0},
    {WM_MOUSEMOVE, 0, false, true, Goes::kDefProc, 0},
    {WM_MOUSEMOVE, 0, true, true, Goes::kDefProc, 0},
    {WM_LBUTTONDOWN, 0, false, false, Goes::kScene, 0},
    {WM_LBUTTONDOWN, 0, false, true, Goes::kDefProc, 0},
    {WM_RBUTTONDOWN, 0, false, false, Goes::kScene, 0},
    {WM_RBUTTONDOWN, 0, false, true, Goes::kDefProc, 0},
    {WM_MBUTTONDOWN, 0, false, false, Goes::kScene, 0},
    {WM_MBUTTONDOWN, 0, false, true, Goes::kDefProc, 0},
    // Button releases and key releases are not short-cut.
    {WM_LBUTTONUP, 0, false, true, Goes::kScene, 0},
    {WM_KEYUP, 'A', false, true, Goes::kScene, 0},
    // Task switching and the screen-saver command: exactly these values,
    // full screen only.
    {WM_SYSCOMMAND, SC_NEXTWINDOW, false, false, Goes::kAnswer, 0},
    {WM_SYSCOMMAND, SC_PREVWINDOW, false, false, Goes::kAnswer, 0},
    {WM_SYSCOMMAND, SC_SCREENSAVE, false, false, Goes::kAnswer, 0},
    {WM_SYSCOMMAND, SC_SCREENSAVE, false, true, Goes::kAnswer, 0},
    {WM_SYSCOMMAND, SC_SCREENSAVE | 1, false, false, Goes::kScene, 0},
    {WM_SYSCOMMAND, SC_SCREENSAVE | 0xF, false, false, Goes::kScene, 0},
    {WM_SYSCOMMAND, SC_NEXTWINDOW | 2, false, false, Goes::kScene, 0},
    {WM_SYSCOMMAND, SC_CLOSE, false, false, Goes::kScene, 0},
    {WM_SYSCOMMAND, SC_SCREENSAVE, true, false, Goes::kScene, 0},
    {WM_SYSCOMMAND, SC_NEXTWINDOW, true, false, Goes::kScene, 0},
    {WM_TIMER, 1, false, false, Goes::kScene, 0},
    {WM_TIMER, 1, true, false, Goes::kScene, 0},
    {WM_TIMER, 1, false, true, Goes::kAnswer, 0},
    // Everything else is the scene's.
    {WM_CLOSE, 0, false, false, Goes::kScene, 0},
    {WM_ERASEBKGND, 0, false, true, Goes::kScene, 0},
    {WM_SETCURSOR, 0, false, false, Goes::kScene, 0},
    {WM_APP, 0, false, false, Goes::kScene, 0},
};

class SaverProcTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    sceneCalls.clear();
    // The scene records and answers with kSceneResult but passes nothing on. If it forwarded, a
    // message that reached DefWindowProcA through the scene could not be told from one sent there
    // directly.
    sceneForwards = false;
  }
};

TEST_F(SaverProcTest, EachMessageGoesWhereItsRowSays) {
  for (const ProcRow& row : kRows) {
    SCOPED_TRACE(testing::Message() << "message 0x" << std::hex << row.msg << " wParam 0x" << row.wParam
                                    << (row.preview ? " preview" : " full screen")
                                    << (row.closeAllowed ? " closeAllowed" : ""));
    Fresh();
    // Cleared before the window is made, so the count of one below also requires that making the
    // window sends nothing to the scene.
    sceneCalls.clear();
    HWND host = headless::CreateForeignWindow(200, 150);
    HWND hwnd = MakeWindow(row.preview ? host : nullptr);
    // The flags are set by hand after the window exists, so a row can describe any combination
    // without going through the start-up code or a password check.
    saverState.isPreview = row.preview;
    saverState.closeAllowed = row.closeAllowed;
    // Making the window may itself cause default processing and other counted calls, so both logs
    // start from zero just before the call under test.
    ClearDefProcLog();
    core::inspect::ResetCounters();
    const char* title = "new title";
    // WM_SETTEXT carries a real string. If the message were wrongly passed on, DefWindowProcA
    // would read valid memory and the row would fail by its counts instead of crashing.
    LPARAM lParam = row.msg == WM_SETTEXT ? reinterpret_cast<LPARAM>(title) : 0;

    // Called directly, not through SendMessageA, so the return value and the logs belong to this
    // one message.
    LRESULT result = SaverWindowProc(hwnd, row.msg, row.wParam, lParam);

    switch (row.goes) {
      case Goes::kScene:
        // An assertion, because the checks that follow index the first entry. On failure it ends
        // the test, so later rows do not run.
        ASSERT_EQ(sceneCalls.size(), 1u);
        EXPECT_EQ(sceneCalls[0].hwnd, hwnd);
        EXPECT_EQ(sceneCalls[0].msg, row.msg);
        EXPECT_EQ(sceneCalls[0].wParam, row.wParam);
        EXPECT_EQ(sceneCalls[0].lParam, lParam);
        EXPECT_EQ(result, kSceneResult);
        EXPECT_EQ(DefProcCalls(hwnd, row.msg), 0);
        break;
      case Goes::kDefProc:
        EXPECT_TRUE(sceneCalls.empty());
        // Only the single pass to DefWindowProcA is checked. Its result is left open, since it
        // belongs to the system and not to this procedure.
        EXPECT_EQ(DefProcCalls(hwnd, row.msg), 1);
        break;
      case Goes::kAnswer:
        EXPECT_TRUE(sceneCalls.empty());
        EXPECT_EQ(result, row.answer);
        EXPECT_EQ(DefProcCalls(hwnd, row.msg), 0);
        break;
    }
    // A frame tick yields the time slice once before the scene draws, and
    // not at all once closing is allowed.
    bool yields = row.msg == WM_TIMER && !row.closeAllowed;
    EXPECT_EQ(core::inspect::SleepCalls(), yields ? 1 : 0);
    if (yields) {
      EXPECT_EQ(core::inspect::LastSleepMs(), 0u);
    }
  }
}

// The table only checks the answer to WM_SETTEXT. This test reads the text back, so an answer of 0
// that still changed the title would fail.
TEST_F(SaverProcTest, TitleChangesAreRefusedInBothModes) {
  for (bool preview : {false, true}) {
    Fresh();
    HWND host = headless::CreateForeignWindow(200, 150);
    HWND hwnd = MakeWindow(preview ? host : nullptr);
    saverState.isPreview = preview;
    char title[32];
    // The title is read first and compared later, so the test does not depend on the name that
    // MakeWindow gives its window.
    GetWindowTextA(hwnd, title, sizeof title);
    EXPECT_EQ(SaverWindowProc(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>("changed")), 0);
    char after[32];
    GetWindowTextA(hwnd, after, sizeof after);
    EXPECT_STREQ(after, title);
  }
}

TEST_F(SaverProcTest, CreationRecordsTheCursorAndHidesItOnlyFullScreen) {
  for (bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview" : "full screen");
    Fresh();
    sceneCalls.clear();
    HWND host = headless::CreateForeignWindow(200, 150);
    HWND hwnd = MakeWindow(preview ? host : nullptr);
    saverState.isPreview = preview;
    // The negative y is a position above the primary monitor, so the saved coordinates must keep
    // their sign.
    headless::SetCursorPos(321, -45);
    ShowArrow();
    // Proves the starting state. Without it, a cursor already hidden by something else would make
    // the full-screen check pass by itself.
    ASSERT_FALSE(headless::CursorHidden(hwnd));
    // The message is sent without a CREATESTRUCT, so the procedure has to handle WM_CREATE without
    // reading lParam.
    SaverWindowProc(hwnd, WM_CREATE, 0, 0);
    EXPECT_EQ(saverState.savedCursor.x, 321);
    EXPECT_EQ(saverState.savedCursor.y, -45);
    EXPECT_EQ(headless::CursorHidden(hwnd), !preview);
    // Recording and hiding the cursor happen in addition to the scene's own handling, in preview
    // too, and do not replace it.
    EXPECT_EQ(sceneCalls.size(), 1u);
  }
}

TEST_F(SaverProcTest, PaintHidesTheCursorAgainFullScreenOnly) {
  for (bool preview : {false, true}) {
    SCOPED_TRACE(preview ? "preview" : "full screen");
    Fresh();
    HWND host = headless::CreateForeignWindow(200, 150);
    HWND hwnd = MakeWindow(preview ? host : nullptr);
    saverState.isPreview = preview;
    // Makes the pointer visible first, so that a hidden pointer afterwards can only be the work of
    // WM_PAINT.
    ShowArrow();
    SaverWindowProc(hwnd, WM_PAINT, 0, 0);
    EXPECT_EQ(headless::CursorHidden(hwnd), !preview);
  }
}

// The saver's own handle goes in as wParam and the host's handle comes out, while lParam passes
// through unchanged. The host thus sees a request about its own window and not about one that it
// did not create.
TEST_F(SaverProcTest, HelpInPreviewIsPostedToTheHostWithTheHostsHandle) {
  for (UINT msg : {UINT(WM_HELP), UINT(WM_CONTEXTMENU)}) {
    SCOPED_TRACE(msg);
    Fresh();
    HWND host = headless::CreateForeignWindow(200, 150);
    HWND hwnd = MakeWindow(host);
    saverState.isPreview = TRUE;
    headless::ClearForeignPosts();
    EXPECT_EQ(SaverWindowProc(hwnd, msg, reinterpret_cast<WPARAM>(hwnd), 0x1234), 1);
    // Exactly one post is required before the reference to the first entry is taken.
    ASSERT_EQ(headless::ForeignPosts().size(), 1u);
    const headless::ForeignPost& post = headless::ForeignPosts()[0];
    EXPECT_EQ(post.hwnd, host);
    EXPECT_EQ(post.msg, msg);
    EXPECT_EQ(post.wParam, reinterpret_cast<WPARAM>(host));
    EXPECT_EQ(post.lParam, 0x1234);
  }
}

TEST_F(SaverProcTest, HelpInPreviewWithoutALiveParentPostsNothing) {
  HWND hwnd = MakeWindow();  // top-level: GetParent gives null
  saverState.isPreview = TRUE;
  headless::ClearForeignPosts();
  // The answer is still 1, as with a live host, so the request ends here and does not fall through
  // to the scene or to DefWindowProcA.
  EXPECT_EQ(SaverWindowProc(hwnd, WM_HELP, 0, 0), 1);
  EXPECT_TRUE(headless::ForeignPosts().empty());
  EXPECT_EQ(Posted(hwnd, WM_HELP), 0);
  EXPECT_TRUE(sceneCalls.empty());
}

TEST_F(SaverProcTest, DestructionPostsQuitWithZero) {
  HWND hwnd = MakeWindow();
  SaverWindowProc(hwnd, WM_DESTROY, 0, 0);
  MSG msg = {};
  // No filter is given, and WM_QUIT is delivered only when no other posted message is waiting. An
  // extra message posted during destruction would therefore be taken first and fail the next
  // check.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  // The wParam of WM_QUIT is the program's exit code.
  EXPECT_EQ(msg.wParam, 0u);
}

// A stand-in "IMM32.DLL": records every ImmAssociateContext call.
struct ImeCall {
  HWND hwnd;
  HIMC context;
};
std::vector<ImeCall> imeCalls;
HIMC imeAnswer;
// Like the real function, it returns the context that the window had before. The caller needs that
// value to put the context back later.
HIMC WINAPI FakeImmAssociateContext(HWND hwnd, HIMC context) {
  imeCalls.push_back({hwnd, context});
  return imeAnswer;
}

// In the last row, creation calls with a null context and gets kContext back, and destruction
// calls again with kContext, which makes two calls. When the previous context was null there is
// nothing to restore, so destruction adds none.
TEST_F(SaverProcTest, InputMethodIsDetachedForTheWindowsLifeOnlyWhenAlreadyLoaded) {
  // Any non-null value will do, because it is only passed around and compared, never dereferenced.
  const HIMC kContext = reinterpret_cast<HIMC>(static_cast<UINT_PTR>(0x1C0));
  const struct {
    const char* what;
    bool registered;
    bool loaded;
    bool hasEntry;
    HIMC previous;  // what detaching answers
    // callsAtDestroy counts only the calls added by WM_DESTROY, so the total checked after it is
    // the sum of both fields.
    int callsAtCreate;
    int callsAtDestroy;
  } cases[] = {
      {"not loaded by the process", true, false, true, kContext, 0, 0},
      {"not present at all", false, false, true, kContext, 0, 0},
      {"loaded without the entry point", true, true, false, kContext, 0, 0},
      {"loaded, window had no context", true, true, true, nullptr, 1, 0},
      {"loaded, window had a context", true, true, true, kContext, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    sceneCalls.clear();
    imeCalls.clear();
    imeAnswer = c.previous;
    if (c.registered) {
      core::ModuleExports exports;
      // Without the entry the library still loads, so this row tests the failed function lookup
      // and not a missing module.
      if (c.hasEntry) exports.push_back({"ImmAssociateContext", AsFarProc(FakeImmAssociateContext)});
      core::RegisterSystemModule("IMM32.DLL", exports);
    }
    // The test itself holds the reference, playing the part of a process that already uses the
    // library. It is kept until after WM_DESTROY, so the function stays available for the
    // restoring call.
    HMODULE held = c.loaded ? LoadLibraryA("IMM32.DLL") : nullptr;
    if (c.loaded) {
      ASSERT_NE(held, nullptr);
    }
    HWND hwnd = MakeWindow();

    SaverWindowProc(hwnd, WM_CREATE, 0, 0);
    ASSERT_EQ(static_cast<int>(imeCalls.size()), c.callsAtCreate);
    if (c.callsAtCreate) {
      EXPECT_EQ(imeCalls[0].hwnd, hwnd);
      EXPECT_EQ(imeCalls[0].context, nullptr);
    }
    // Looked up, never loaded.
    if (!c.loaded && c.registered) {
      EXPECT_EQ(core::ModuleRefCount("IMM32.DLL"), 0);
    }

    SaverWindowProc(hwnd, WM_DESTROY, 0, 0);
    ASSERT_EQ(static_cast<int>(imeCalls.size()), c.callsAtCreate + c.callsAtDestroy);
    if (c.callsAtDestroy) {
      EXPECT_EQ(imeCalls.back().hwnd, hwnd);
      EXPECT_EQ(imeCalls.back().context, kContext);
    }
    // Both messages still reach the scene, and the quit message is posted.
    EXPECT_EQ(sceneCalls.size(), 2u);
    MSG quit = {};
    // The message is removed as it is read, so this row's quit message cannot satisfy the same
    // check in the next row.
    EXPECT_TRUE(PeekMessageA(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.message, static_cast<UINT>(WM_QUIT));
    if (held) FreeLibrary(held);
  }
}

}  // namespace
