// The message queue: retrieval order, timers, filters, sending, quitting.
#include <algorithm>

#include "events.h"
#include "fixture.h"

using core::inspect::BackendCall;

namespace {

// Drives the message queue the way an application's loop does, on a headless backend with a clock
// of its own. Advance moves that clock, and a GetMessageA that has to wait moves it on to the next
// timer or scripted input, so exact times can be compared. Drain retrieves and dispatches what is
// pending and returns the message numbers; tests call it first to clear what creation left and
// again to read the result. What reaches the window procedure lands in g_received, and g_hook may
// answer a message before the default handling does.
struct OrderCase {
  const char* name;
  // Which kinds of message are pending at once when the queue is drained.
  bool posted, quit, input, paint, timer;
  std::vector<UINT> expected;
};

class RetrievalOrder : public PlatformTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(RetrievalOrder, FollowsWindowsPriorities) {
  const OrderCase& c = GetParam();
  // Visible only when a paint is wanted, as a hidden window is never painted and a visible one
  // would add a WM_PAINT to the other cases.
  HWND hwnd = Make(WS_POPUP | (c.paint ? WS_VISIBLE : 0));
  ASSERT_NE(hwnd, nullptr);
  Drain();  // nothing from creation may linger except the paint under test
  if (c.paint) InvalidateRect(hwnd, nullptr, TRUE);
  if (c.timer) SetTimer(hwnd, 3, 20, nullptr);
  // Takes the clock past the 20 ms period, so the timer is already due before the first message is
  // retrieved and its last place is a matter of rank.
  headless::Advance(25);
  if (c.input) {
    headless::KeyDown(hwnd, 'A');
    headless::Deliver();
  }
  // Posted after the input arrived, still retrieved before it.
  if (c.posted) PostMessageA(hwnd, WM_USER, 0, 0);
  // Asked for last, yet WM_QUIT comes ahead of input, paint and timers; only posted messages go
  // before it.
  if (c.quit) PostQuitMessage(5);
  EXPECT_EQ(Drain(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RetrievalOrder,
    ::testing::Values(
        OrderCase{"all", true, true, true, true, true, {WM_USER, WM_QUIT, WM_KEYDOWN, WM_PAINT, WM_TIMER}},
        OrderCase{"inputBeforePaint", false, false, true, true, false, {WM_KEYDOWN, WM_PAINT}},
        OrderCase{"paintBeforeTimer", false, false, false, true, true, {WM_PAINT, WM_TIMER}},
        OrderCase{"postedBeforeInput", true, false, true, false, false, {WM_USER, WM_KEYDOWN}},
        OrderCase{"quitBeforeTimer", false, true, false, false, true, {WM_QUIT, WM_TIMER}}),
    [](const auto& info) { return std::string(info.param.name); });

// A paint still to come anywhere in a window's tree, for backends that
// show a window's drawing a frame at a time.
TEST_F(PlatformTest, APaintIsDueInATreeUntilEveryWindowInItIsPainted) {
  HWND top = Make();
  HWND child = Make(WS_CHILD | WS_VISIBLE, top);
  HWND grandchild = Make(WS_CHILD | WS_VISIBLE, child);
  HWND hidden = Make(WS_CHILD, top);
  HWND other = Make();
  // Clears the paints that creation left due in the visible windows, without which the first check
  // would find one.
  Drain();
  EXPECT_FALSE(core::PaintDueIn(top));
  InvalidateRect(hidden, nullptr, TRUE);  // never painted while hidden
  InvalidateRect(other, nullptr, TRUE);   // another tree
  EXPECT_FALSE(core::PaintDueIn(top));
  EXPECT_TRUE(core::PaintDueIn(other));
  // Only the grandchild of this tree is due now, so the answers for top and child must come from
  // looking down through their children, two levels in the first case.
  InvalidateRect(grandchild, nullptr, TRUE);
  EXPECT_TRUE(core::PaintDueIn(top));
  EXPECT_TRUE(core::PaintDueIn(child));
  Drain();
  EXPECT_FALSE(core::PaintDueIn(top));
  EXPECT_FALSE(core::PaintDueIn(other));
}

TEST_F(PlatformTest, PostedMessagesAreFifo) {
  HWND hwnd = Make(WS_POPUP);
  for (UINT i = 0; i < 5; ++i) PostMessageA(hwnd, WM_USER + i, i, 0);
  // Posted to no window, it comes out of Drain in its turn after the five window messages.
  PostMessageA(nullptr, WM_APP, 0, 0);  // a thread message keeps its place
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_USER, WM_USER + 1, WM_USER + 2, WM_USER + 3, WM_USER + 4, WM_APP}));
}

// A loop slower than the timer gets one WM_TIMER per timer, however many
// periods went by.
struct CoalesceCase {
  uint64_t elapsed;
  // The total over both timers, so 2 means one message each. At 5000 ms a hundred periods have
  // passed and it is still 2.
  size_t expected;
};
class TimerCoalescing : public PlatformTest, public ::testing::WithParamInterface<CoalesceCase> {};

TEST_P(TimerCoalescing, OneMessagePerDueTimer) {
  HWND a = Make(WS_POPUP);
  HWND b = Make(WS_POPUP);
  SetTimer(a, 1, 50, nullptr);
  SetTimer(b, 1, 50, nullptr);
  headless::Advance(GetParam().elapsed);
  std::vector<UINT> got = Drain();
  EXPECT_EQ(static_cast<size_t>(std::count(got.begin(), got.end(), WM_TIMER)), GetParam().expected);
  EXPECT_TRUE(Drain().empty());  // each fired timer starts a fresh period
}

// A tick taken late keeps the period's grid: the next one is due when it
// would have been, and a loop a whole period behind starts a fresh one.
TEST_F(PlatformTest, ALateTickKeepsThePeriodsGrid) {
  HWND hwnd = Make(WS_POPUP);
  SetTimer(hwnd, 1, 50, nullptr);  // due at 50, 100, ...
  headless::Advance(80);           // the first tick is taken 30 ms late
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_TIMER});
  ASSERT_EQ(core::inspect::Timers().size(), 1u);
  // Counted from the 50 at which the tick was due, not from the 80 at which it was taken, which
  // would give 130.
  EXPECT_EQ(core::inspect::Timers()[0].dueMs, 100u);
  headless::Advance(20);  // t = 100
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_TIMER});
  // The timer is due at 150 by now. One period more is 200, which has passed as well, so the next
  // tick is counted from the present: 270 + 50 = 320.
  headless::Advance(170);  // t = 270: more than a period behind
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_TIMER});
  EXPECT_EQ(core::inspect::Timers()[0].dueMs, 320u);
}

INSTANTIATE_TEST_SUITE_P(Elapsed, TimerCoalescing,
                         ::testing::Values(CoalesceCase{49, 0}, CoalesceCase{50, 2}, CoalesceCase{51, 2},
                                           CoalesceCase{5000, 2}));

TEST_F(PlatformTest, ReplacingATimerRestartsItsPeriod) {
  HWND hwnd = Make(WS_POPUP);
  SetTimer(hwnd, 9, 50, nullptr);
  headless::Advance(40);
  SetTimer(hwnd, 9, 50, nullptr);  // due again at 90, not 50
  headless::Advance(20);           // t = 60
  // The first SetTimer would have fired at 50, so an empty queue at 60 shows that its deadline is
  // gone.
  EXPECT_TRUE(Drain().empty());
  headless::Advance(30);  // t = 90
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_TIMER});
  // The same window and identifier replace the timer instead of adding a second one.
  ASSERT_EQ(core::inspect::Timers().size(), 1u);
  EXPECT_EQ(core::inspect::Timers()[0].dueMs, 140u);
}

TEST_F(PlatformTest, TimerIdZeroWorksAndKillTimerTakesTheReturnedValue) {
  HWND hwnd = Make(WS_POPUP);
  UINT_PTR id = SetTimer(hwnd, 0, 50, nullptr);
  // SetTimer returns 0 for failure, so a timer with identifier 0 is reported as 1. KillTimer
  // accepts that value, while the message below still carries 0.
  EXPECT_EQ(id, 1u);
  headless::Advance(50);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, hwnd, WM_TIMER, WM_TIMER, PM_REMOVE));
  EXPECT_EQ(msg.wParam, 0u);  // the message carries the real identifier
  EXPECT_TRUE(KillTimer(hwnd, id));
  EXPECT_TRUE(core::inspect::Timers().empty());
  EXPECT_FALSE(KillTimer(hwnd, id));
  // An identifier other than 0 comes back unchanged.
  EXPECT_EQ(SetTimer(hwnd, 77, 50, nullptr), 77u);
  EXPECT_EQ(SetTimer(reinterpret_cast<HWND>(0x12345), 1, 50, nullptr), 0u);  // not a window of ours
}

TEST_F(PlatformTest, TimersDieWithTheirWindow) {
  HWND hwnd = Make(WS_POPUP);
  HWND child = Make(WS_CHILD, hwnd);
  SetTimer(hwnd, 1, 50, nullptr);
  SetTimer(child, 2, 50, nullptr);
  // Only the parent is destroyed by name; the child goes with it, and the timers of both must be
  // gone.
  DestroyWindow(hwnd);
  EXPECT_TRUE(core::inspect::Timers().empty());
}

// Window a has no timer of its own, so what the filter finds can only come from its child.
TEST_F(PlatformTest, PeekWithWindowFilterRemovesOnlyThatWindowsTimers) {
  HWND a = Make(WS_POPUP);
  HWND child = Make(WS_CHILD, a);
  HWND b = Make(WS_POPUP);
  SetTimer(child, 1, 50, nullptr);
  SetTimer(b, 1, 50, nullptr);
  headless::Advance(60);
  MSG msg;
  // The filter takes the window and its children, as on Windows.
  ASSERT_TRUE(PeekMessageA(&msg, a, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD));
  EXPECT_EQ(msg.hwnd, child);
  EXPECT_FALSE(PeekMessageA(&msg, a, WM_TIMER, WM_TIMER, PM_REMOVE | PM_NOYIELD));
  // The filtered peek that found nothing must have left b's tick in place for this unfiltered one.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, b);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
}

TEST_F(PlatformTest, PeekRangeAndNoRemove) {
  HWND hwnd = Make(WS_POPUP);
  PostMessageA(hwnd, WM_USER, 0, 0);
  PostMessageA(hwnd, WM_APP, 0, 0);
  MSG msg;
  // The range reaches past the WM_USER that was posted first. PM_NOREMOVE leaves the message
  // queued, so the same peek with PM_REMOVE finds it again, and a third one finds nothing.
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP, PM_NOREMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_APP));
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, WM_APP, WM_APP, PM_REMOVE));
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_USER});
}

TEST_F(PlatformTest, SendMessageIsReentrant) {
  HWND hwnd = Make(WS_POPUP);
  std::vector<int> trace;
  // An empty optional lets the message go on to the default handling; a value becomes the result
  // of the message.
  g_hook = [&](HWND h, UINT msg, WPARAM w, LPARAM) -> std::optional<LRESULT> {
    if (msg < WM_USER || msg > WM_USER + 2) return std::nullopt;
    trace.push_back(static_cast<int>(msg - WM_USER));
    // Each level sends the next message from inside its own handler, and w grows with it: 0, 1,
    // then 2 at the innermost, which starts the result at 20.
    LRESULT inner = msg < WM_USER + 2 ? SendMessageA(h, msg + 1, w + 1, 0) : static_cast<LRESULT>(w * 10);
    // A minus marks the way out. The outermost message is 0 either way, so the trace begins and
    // ends with 0.
    trace.push_back(-static_cast<int>(msg - WM_USER));
    return inner + 1;
  };
  EXPECT_EQ(SendMessageA(hwnd, WM_USER, 0, 0), 23);  // 2 * 10 at the innermost, +1 at each of three levels
  EXPECT_EQ(trace, (std::vector<int>{0, 1, 2, -2, -1, 0}));
  EXPECT_TRUE(core::inspect::QueueSnapshot().empty());  // sending queues nothing
}

struct QuitCase {
  int code;
};
class QuitMessage : public PlatformTest, public ::testing::WithParamInterface<QuitCase> {};

// Quitting is held back until the posted messages are gone, so even the one posted after
// PostQuitMessage arrives before GetMessageA returns FALSE.
TEST_P(QuitMessage, EndsGetMessageAfterThePostedMessages) {
  HWND hwnd = Make(WS_POPUP);
  PostMessageA(hwnd, WM_USER, 0, 0);
  PostQuitMessage(GetParam().code);
  PostMessageA(hwnd, WM_USER + 1, 0, 0);
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER));
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_USER + 1));
  EXPECT_FALSE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  // wParam is unsigned, so the code -1 compares equal only after the cast back to int.
  EXPECT_EQ(static_cast<int>(msg.wParam), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Codes, QuitMessage, ::testing::Values(QuitCase{0}, QuitCase{42}, QuitCase{-1}));

TEST_F(PlatformTest, GetMessageSleepsUntilTheNextTimerWithoutPolling) {
  HWND hwnd = Make(WS_POPUP);
  Drain();
  SetTimer(hwnd, 1, 50, nullptr);
  // Clears the counts after the setup, so that only the waits of the loop below are counted.
  core::inspect::ResetCounters();
  MSG msg;
  for (int tick = 1; tick <= 3; ++tick) {
    ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
    EXPECT_EQ(msg.message, static_cast<UINT>(WM_TIMER));
    EXPECT_EQ(headless::Now(), static_cast<uint64_t>(50 * tick));
  }
  // One wait for each of the three ticks; a loop that polled would have needed more.
  EXPECT_EQ(core::inspect::BackendCalls(BackendCall::WaitForEvents), 3u);
}

TEST_F(PlatformTest, ScriptedInputWakesGetMessageAtItsTime) {
  HWND hwnd = Make(WS_POPUP);
  Drain();
  // The last argument is the time at which the key arrives. Nothing here calls Advance or Deliver,
  // so the wait inside GetMessageA has to bring the clock to 30 and the key into the queue.
  headless::KeyDown(hwnd, VK_ESCAPE, nullptr, 30);
  MSG msg;
  ASSERT_TRUE(GetMessageA(&msg, nullptr, 0, 0));
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_KEYDOWN));
  EXPECT_EQ(msg.wParam, static_cast<WPARAM>(VK_ESCAPE));
  EXPECT_EQ(headless::Now(), 30u);
  EXPECT_EQ(msg.time, 30u);
}

TEST_F(PlatformTest, LostConnectionDestroysOurWindowsAndEndsTheLoop) {
  HWND hwnd = Make(WS_POPUP);
  HWND child = Make(WS_CHILD | WS_VISIBLE, hwnd);
  Drain();
  g_hook = [](HWND, UINT msg, WPARAM, LPARAM) -> std::optional<LRESULT> {
    if (msg == WM_DESTROY) PostQuitMessage(0);
    return std::nullopt;
  };
  headless::LoseConnection();
  // Cleared after the loss and not before it, because the windows are destroyed inside the
  // GetMessageA below and the order is read from the messages sent there.
  g_received.clear();
  MSG msg;
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_FALSE(IsWindow(child));
  std::vector<UINT> destroys;
  // Handles become 1 for the parent and 2 for the child, so a wrong order is easy to read in a
  // failure.
  for (const Received& r : g_received)
    if (r.msg == WM_DESTROY) destroys.push_back(r.hwnd == hwnd ? 1 : 2);
  EXPECT_EQ(destroys, (std::vector<UINT>{1, 2}));  // parent first, then child
  EXPECT_EQ(GetMessageA(&msg, nullptr, 0, 0), FALSE);  // and it stays ended
}

TEST_F(PlatformTest, MouseMessagesAreAnnouncedWithSetCursor) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE);
  Drain();
  g_received.clear();
  headless::MouseMove(hwnd, 10, 20);
  headless::Deliver();
  // WM_SETCURSOR is missing here because it is sent straight to the window and not queued; it
  // shows up only in g_received, ahead of the move it announces.
  EXPECT_EQ(Drain(), std::vector<UINT>{WM_MOUSEMOVE});
  ASSERT_EQ(g_received.size(), 2u);
  EXPECT_EQ(g_received[0].msg, static_cast<UINT>(WM_SETCURSOR));
  EXPECT_EQ(g_received[0].wParam, reinterpret_cast<WPARAM>(hwnd));
  EXPECT_EQ(LOWORD(g_received[0].lParam), HTCLIENT);
  EXPECT_EQ(HIWORD(g_received[0].lParam), WM_MOUSEMOVE);
  EXPECT_EQ(g_received[1].msg, static_cast<UINT>(WM_MOUSEMOVE));
  EXPECT_EQ(g_received[1].lParam, MAKELPARAM(10, 20));
  POINT pt;
  ASSERT_TRUE(GetCursorPos(&pt));
  EXPECT_EQ(pt.x, 10);
  EXPECT_EQ(pt.y, 20);
}

TEST_F(PlatformTest, TranslateMessageMakesCharactersFromTypedText) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE);
  Drain();
  g_received.clear();
  headless::KeyDown(hwnd, 'E', "\xc3\xa9");  // two bytes of the UTF-8 code page
  headless::Deliver();
  // With Alt held, the same path from key to character yields the WM_SYS forms of both messages.
  headless::SetAltDown(true);
  headless::KeyDown(hwnd, 'X', "x");
  headless::Deliver();
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_KEYDOWN, WM_CHAR, WM_CHAR, WM_SYSKEYDOWN, WM_SYSCHAR}));
  std::vector<WPARAM> chars;
  for (const Received& r : g_received)
    if (r.msg == WM_CHAR || r.msg == WM_SYSCHAR) chars.push_back(r.wParam);
  // A character of two bytes arrives as two WM_CHAR messages, one byte in each, in the order of
  // the text.
  EXPECT_EQ(chars, (std::vector<WPARAM>{0xC3, 0xA9, 'x'}));
}

TEST_F(PlatformTest, ForeignPostsAndMessageNames) {
  HWND host = headless::CreateForeignWindow(300, 200);
  // A post to a window of another program goes out through the backend, where the headless one
  // records it for the checks below.
  EXPECT_TRUE(PostMessageA(host, WM_HELP, reinterpret_cast<WPARAM>(host), 7));
  ASSERT_EQ(headless::ForeignPosts().size(), 1u);
  EXPECT_EQ(headless::ForeignPosts()[0].msg, static_cast<UINT>(WM_HELP));
  EXPECT_EQ(headless::ForeignPosts()[0].lParam, 7);
  EXPECT_FALSE(PostMessageA(reinterpret_cast<HWND>(0x7777), WM_USER, 0, 0));  // no such window
  UINT a = RegisterWindowMessageA("QueryCancelAutoPlay");
  // Registered messages start at 0xC000, above the WM_USER and WM_APP ranges, so they cannot
  // collide with those.
  EXPECT_GE(a, 0xC000u);
  EXPECT_EQ(RegisterWindowMessageA("QueryCancelAutoPlay"), a);
  EXPECT_NE(RegisterWindowMessageA("Other"), a);
  EXPECT_EQ(RegisterWindowMessageA(""), 0u);
}

}  // namespace

namespace {

// A loop that would block for ever on a real display fails the test loudly
// instead of hanging it.
TEST_F(PlatformTest, WaitingWithNothingToWaitForAbortsTheTest) {
  // The threadsafe style starts the test program anew for the child process instead of only
  // forking it, which matters when other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Make(WS_POPUP);
  EXPECT_DEATH(
      {
        MSG msg;
        GetMessageA(&msg, nullptr, 0, 0);
      },
      "WaitForEvents with no timer deadline and nothing scripted");
}

}  // namespace

namespace {

// A timer procedure is a plain function pointer and cannot capture, so its calls are collected in
// a global that the test clears first.
std::vector<std::pair<HWND, UINT_PTR>> g_timerCalls;
void CALLBACK CountTick(HWND hwnd, UINT, UINT_PTR id, DWORD) { g_timerCalls.emplace_back(hwnd, id); }

TEST_F(PlatformTest, TimerProceduresRunFromDispatch) {
  g_timerCalls.clear();
  HWND hwnd = Make(WS_POPUP);
  SetTimer(hwnd, 4, 30, CountTick);
  // Without a window the system picks the identifier and returns it. Messages of this timer carry
  // a null window, so only dispatch can lead them to the procedure.
  UINT_PTR thread = SetTimer(nullptr, 0, 30, CountTick);
  EXPECT_NE(thread, 0u);
  headless::Advance(30);
  g_received.clear();
  EXPECT_EQ(Drain(), (std::vector<UINT>{WM_TIMER, WM_TIMER}));
  EXPECT_TRUE(MessagesOf(hwnd).empty());  // the procedure, not the window, gets the tick
  EXPECT_EQ(g_timerCalls, (std::vector<std::pair<HWND, UINT_PTR>>{{hwnd, 4}, {nullptr, thread}}));
  // A timer without a window is ended with a null window and the identifier that SetTimer
  // returned.
  EXPECT_TRUE(KillTimer(nullptr, thread));
}

}  // namespace
