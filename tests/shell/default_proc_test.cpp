// default_proc_test.cpp - the last shell link of the chain: dismissal rules
// in full-screen mode, what preview mode, an allowed close and a running
// prompt suspend, the verify-password message, the mouse dead zone and the
// AutoPlay answer.
#include <gtest/gtest.h>

#include "shell_fixture.h"

namespace {

// Calls SaverDefaultProc with one message at a time and reads the effects from outside: WM_CLOSE
// posted to the window, the cursor hidden, the message passed to DefWindowProcA, and the returned
// value. Setup() has to come first, since it rebuilds the shell state and the window for a mode;
// tests then change saverState or the cursor on top of that. The table covers single messages per
// mode, and the tests after it cover what depends on the cursor origin, a password provider or the
// AutoPlay number.
enum class Mode { kFull, kPreview, kAllowed, kVerifying };

struct DismissRow {
  Mode mode;
  bool win9x;
  UINT msg;
  WPARAM wParam;
  // Stands for a WM_CLOSE posted to the queue, not one handled, so the window still exists after
  // the call.
  bool closeRequest;
  bool hidesCursor;
  bool toDefProc;   // else answered here with `answer`
  // Compared only when toDefProc is false; in the other rows the 0 is a filler.
  LRESULT answer;
};

const Mode FULL = Mode::kFull;
const Mode PREVIEW = Mode::kPreview;
const Mode ALLOWED = Mode::kAllowed;
const Mode VERIFYING = Mode::kVerifying;

// The first row reads: on NT in full screen, WM_SHOWWINDOW with wParam 1 requests no close, hides
// the cursor and still goes on to DefWindowProcA. The mode outranks the Windows family: WM_APP on
// 95/98 is answered 1 in full screen but goes on in preview and once closing is allowed. WM_CLOSE
// is swallowed only in the verifying row, which keeps the window alive.
const DismissRow kRows[] = {
    // Full screen: the dismissal rules.
    {FULL, false, WM_SHOWWINDOW, 1, false, true, true, 0},
    {FULL, false, WM_SHOWWINDOW, 0, false, false, true, 0},
    {FULL, false, WM_ACTIVATEAPP, 0, true, false, true, 0},
    {FULL, false, WM_ACTIVATEAPP, 1, false, false, true, 0},
    {FULL, false, WM_SETCURSOR, 0, false, true, false, 1},
    {FULL, false, WM_POWER, PWR_SUSPENDREQUEST, false, false, true, 0},
    {FULL, false, WM_POWER, PWR_SUSPENDRESUME, false, false, true, 0},
    {FULL, false, WM_POWER, PWR_CRITICALRESUME, true, false, true, 0},
    {FULL, false, WM_KEYDOWN, 'A', true, false, true, 0},
    {FULL, false, WM_SYSKEYDOWN, VK_MENU, true, false, true, 0},
    {FULL, false, WM_LBUTTONDOWN, MK_LBUTTON, true, false, true, 0},
    {FULL, false, WM_RBUTTONDOWN, MK_RBUTTON, true, false, true, 0},
    {FULL, false, WM_MBUTTONDOWN, MK_MBUTTON, true, false, true, 0},
    {FULL, false, WM_POWERBROADCAST, 0, true, false, true, 0},
    {FULL, false, WM_POWERBROADCAST, 0x12, true, false, true, 0},
    {FULL, false, WM_MOUSEMOVE, 0, false, false, true, 0},  // the cursor has not moved
    {FULL, false, WM_KEYUP, 'A', false, false, true, 0},
    {FULL, false, WM_LBUTTONUP, 0, false, false, true, 0},
    {FULL, false, WM_TIMER, 1, false, false, true, 0},
    {FULL, true, WM_KEYDOWN, 'A', true, false, true, 0},
    {FULL, true, WM_SETCURSOR, 0, false, true, false, 1},
    // The NT family has no verification: close and WM_APP go on.
    {FULL, false, WM_CLOSE, 0, false, false, true, 0},
    {FULL, false, WM_APP, 0, false, false, true, 0},
    // 95/98 without a provider: WM_APP says yes, WM_CLOSE is allowed.
    {FULL, true, WM_APP, 0, false, false, false, 1},
    {FULL, true, WM_CLOSE, 0, false, false, true, 0},
    // Preview: nothing dismisses, the cursor is left alone.
    {PREVIEW, false, WM_KEYDOWN, 'A', false, false, true, 0},
    {PREVIEW, false, WM_LBUTTONDOWN, 0, false, false, true, 0},
    {PREVIEW, false, WM_ACTIVATEAPP, 0, false, false, true, 0},
    {PREVIEW, false, WM_POWER, PWR_CRITICALRESUME, false, false, true, 0},
    {PREVIEW, false, WM_POWERBROADCAST, 0, false, false, true, 0},
    {PREVIEW, false, WM_SETCURSOR, 0, false, false, true, 0},
    {PREVIEW, false, WM_SHOWWINDOW, 1, false, false, true, 0},
    {PREVIEW, true, WM_CLOSE, 0, false, false, true, 0},
    {PREVIEW, true, WM_APP, 0, false, false, true, 0},
    // Once closing is allowed, everything goes on.
    {ALLOWED, true, WM_KEYDOWN, 'A', false, false, true, 0},
    {ALLOWED, true, WM_SETCURSOR, 0, false, false, true, 0},
    {ALLOWED, true, WM_APP, 0, false, false, true, 0},
    {ALLOWED, true, WM_CLOSE, 0, false, false, true, 0},
    // While the prompt is up the rules are suspended.
    {VERIFYING, true, WM_KEYDOWN, 'A', false, false, true, 0},
    {VERIFYING, true, WM_SYSKEYDOWN, 'A', false, false, true, 0},
    {VERIFYING, true, WM_LBUTTONDOWN, 0, false, false, true, 0},
    {VERIFYING, true, WM_ACTIVATEAPP, 0, false, false, true, 0},
    {VERIFYING, true, WM_POWERBROADCAST, 0, false, false, true, 0},
    {VERIFYING, true, WM_SETCURSOR, 0, false, false, true, 0},
    {VERIFYING, true, WM_SHOWWINDOW, 1, false, false, true, 0},
    {VERIFYING, true, WM_CLOSE, 0, false, false, false, 0},
};

const char* ModeName(Mode m) {
  switch (m) {
    case Mode::kFull: return "full screen";
    case Mode::kPreview: return "preview";
    case Mode::kAllowed: return "close allowed";
    case Mode::kVerifying: return "verifying";
  }
  return "?";
}

class DefaultProcTest : public ShellTest {
 protected:
  HWND Setup(Mode mode, bool win9x) {
    Fresh(win9x);
    HWND host = headless::CreateForeignWindow(300, 200);
    HWND hwnd = MakeWindow(mode == Mode::kPreview ? host : nullptr);
    // At most one of the three flags is set; full screen is the mode with none.
    saverState.isPreview = mode == Mode::kPreview;
    saverState.closeAllowed = mode == Mode::kAllowed;
    saverState.verifying = mode == Mode::kVerifying;
    headless::SetCursorPos(100, 100);
    // Origin and cursor start equal, so a mouse message without a cursor move has distance 0 and
    // requests no close.
    saverState.savedCursor = {100, 100};
    saverState.savedCursorKnown = TRUE;
    // The cursor must be visible beforehand, or a hidden one could not be put down to the message
    // under test.
    ShowArrow();
    // Cleared last, so messages from creating the window do not count.
    ClearDefProcLog();
    return hwnd;
  }
};

TEST_F(DefaultProcTest, EachMessageFollowsItsRow) {
  for (const DismissRow& row : kRows) {
    SCOPED_TRACE(testing::Message() << ModeName(row.mode) << (row.win9x ? " 95/98" : " NT") << " message 0x"
                                    << std::hex << row.msg << " wParam 0x" << row.wParam);
    HWND hwnd = Setup(row.mode, row.win9x);
    LRESULT result = SaverDefaultProc(hwnd, row.msg, row.wParam, 0);
    EXPECT_EQ(Posted(hwnd, WM_CLOSE), row.closeRequest ? 1 : 0);
    // A WM_CLOSE that reached DefWindowProcA has destroyed the window, leaving no cursor state to
    // ask for.
    if (IsWindow(hwnd)) {
      EXPECT_EQ(headless::CursorHidden(hwnd), row.hidesCursor);
    }
    EXPECT_EQ(DefProcCalls(hwnd, row.msg), row.toDefProc ? 1 : 0);
    if (!row.toDefProc) {
      EXPECT_EQ(result, row.answer);
    }
    // WM_CLOSE reaching DefWindowProcA destroys the window; nothing else does.
    EXPECT_EQ(IsWindow(hwnd) != 0, !(row.msg == WM_CLOSE && row.toDefProc));
  }
}

TEST_F(DefaultProcTest, AllowedCloseOn9xWithoutProviderSetsCloseAllowed) {
  HWND hwnd = Setup(FULL, true);
  SaverDefaultProc(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(saverState.closeAllowed, 1);
  EXPECT_FALSE(IsWindow(hwnd));
}

TEST_F(DefaultProcTest, RefusedCloseTakesTheCursorAsTheNewOrigin) {
  HWND hwnd = Setup(VERIFYING, true);
  // The cursor is now 40 + 10 = 50 from the origin at 100, 100. If the refusal kept the old
  // origin, the first mouse move after the prompt would be far outside the dead zone and request
  // another close.
  headless::SetCursorPos(140, 90);
  EXPECT_EQ(SaverDefaultProc(hwnd, WM_CLOSE, 0, 0), 0);
  EXPECT_EQ(saverState.savedCursor.x, 140);
  EXPECT_EQ(saverState.savedCursor.y, 90);
  EXPECT_TRUE(IsWindow(hwnd));
}

TEST_F(DefaultProcTest, MouseDeadZoneIsFourPixelsSummedAgainstAFixedOrigin) {
  const struct {
    const char* what;
    std::vector<POINT> positions;  // cursor offsets from the origin, one WM_MOUSEMOVE each
    // Running totals, as nothing removes posted messages within a case. In the case where the
    // origin follows a close, offset 5 is beyond 4, so one close is queued and the origin moves to
    // 5; offset 8 is only 3 away; offset 10 is 5 away, which makes two.
    std::vector<int> closesAfter;  // close requests queued after each move
    POINT finalOrigin;             // offset of savedCursor at the end
  } cases[] = {
      {"3 right 1 down is 4", {{3, 1}}, {0}, {0, 0}},
      {"3 right 2 down is 5", {{3, 2}}, {1}, {3, 2}},
      {"left and up count alike", {{-3, -2}}, {1}, {-3, -2}},
      {"4 straight up stays", {{0, -4}}, {0}, {0, 0}},
      {"small moves add up", {{1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}}, {0, 0, 0, 0, 1}, {5, 0}},
      {"the origin follows a close", {{5, 0}, {8, 0}, {10, 0}}, {1, 1, 2}, {10, 0}},
      {"back and forth inside the zone", {{4, 0}, {-4, 0}, {0, 4}, {2, 3}}, {0, 0, 0, 1}, {2, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND hwnd = Setup(FULL, false);
    for (size_t i = 0; i < c.positions.size(); ++i) {
      headless::SetCursorPos(100 + c.positions[i].x, 100 + c.positions[i].y);
      // lParam carries client coordinates far away: only GetCursorPos counts.
      SaverDefaultProc(hwnd, WM_MOUSEMOVE, 0, MAKELPARAM(900, 700));
      EXPECT_EQ(Posted(hwnd, WM_CLOSE), c.closesAfter[i]) << "after move " << i;
    }
    EXPECT_EQ(saverState.savedCursor.x, 100 + c.finalOrigin.x);
    EXPECT_EQ(saverState.savedCursor.y, 100 + c.finalOrigin.y);
  }
}

TEST_F(DefaultProcTest, AutoPlayQueryClosesAndAnswersWhetherAProviderGuards) {
  const UINT kAutoPlay = 0xC123;
  const struct {
    Mode mode;
    bool provider;
    // 1 exactly when a provider is set, whatever the mode. The close request is expected in every
    // row, preview included, unlike the dismissal rules.
    LRESULT answer;
  } cases[] = {
      {FULL, false, 0}, {FULL, true, 1}, {PREVIEW, false, 0}, {ALLOWED, true, 1}, {VERIFYING, true, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << ModeName(c.mode) << (c.provider ? " with provider" : " without provider"));
    HWND hwnd = Setup(c.mode, true);
    saverState.autoPlayMessage = kAutoPlay;
    // This provider refuses every password, yet the answer is 1: having a provider counts, not its
    // verdict.
    if (c.provider) saverState.verifyPassword = [](HWND) -> BOOL { return FALSE; };
    EXPECT_EQ(SaverDefaultProc(hwnd, kAutoPlay, 0, 0), c.answer);
    EXPECT_EQ(Posted(hwnd, WM_CLOSE), 1);
    EXPECT_EQ(DefProcCalls(hwnd, kAutoPlay), 0);
  }
}

TEST_F(DefaultProcTest, WithoutAnAutoPlayNumberMessageZeroIsNotTheQuery) {
  HWND hwnd = Setup(FULL, false);
  ASSERT_EQ(saverState.autoPlayMessage, 0u);
  // WM_NULL is message 0, equal to the unset autoPlayMessage. A bare comparison of the two would
  // take it for the query and post a close.
  SaverDefaultProc(hwnd, WM_NULL, 0, 0);
  EXPECT_EQ(Posted(hwnd, WM_CLOSE), 0);
  EXPECT_EQ(DefProcCalls(hwnd, WM_NULL), 1);
}

TEST_F(DefaultProcTest, VerifyPasswordMessageReturnsTheProvidersAnswer) {
  static int calls;
  static HWND asked;
  // 7 shows that the value comes back as given and is not reduced to 1.
  for (BOOL answer : {BOOL(0), BOOL(1), BOOL(7)}) {
    HWND hwnd = Setup(FULL, true);
    calls = 0;
    // Static, so that the captureless lambda can read it.
    static BOOL scripted;
    scripted = answer;
    saverState.verifyPassword = [](HWND w) -> BOOL {
      ++calls;
      asked = w;
      return scripted;
    };
    EXPECT_EQ(SaverDefaultProc(hwnd, WM_APP, 0, 0), answer);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(asked, hwnd);
    EXPECT_EQ(saverState.closeAllowed, 0);  // only VerifyBeforeClose sets it
  }
}

}  // namespace
