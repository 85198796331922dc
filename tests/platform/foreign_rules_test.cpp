// Messages from other processes while the screen is locked: the close and
// harmless ones arrive, the ones that would end the saver without the
// password (or type into its prompt) do not.
#include "fixture.h"
#include "foreign_rules.h"

namespace {

// Empties the queue without dispatching: some of these messages carry a
// pointer (a timer procedure, a text) that no other process can give us.
void Discard() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
  }
}

struct ForeignCase {
  const char* name;
  UINT msg;
  WPARAM wParam;
  bool delivered;  // while locked
  bool unlocked = true;  // without a lock (lParam 7: an address for the messages that carry one)
};

class LockedForeignMessages : public PlatformTest, public ::testing::WithParamInterface<ForeignCase> {};

TEST_P(LockedForeignMessages, FollowTheTable) {
  const ForeignCase& c = GetParam();
  headless::SetScreenRect({0, 0, 800, 600});
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE, nullptr, 800, 600);
  Drain();
  // Unlocked, every foreign message arrives, as before, but for those whose
  // parameter would be an address in the sender.
  ::testing::internal::CaptureStderr();
  headless::ForeignMessage(hwnd, c.msg, c.wParam, 7);
  headless::Deliver();
  std::string unlockedErr = ::testing::internal::GetCapturedStderr();
  if (c.unlocked) {
    ASSERT_EQ(core::inspect::QueueSnapshot().size(), 1u);
    EXPECT_EQ(core::inspect::QueueSnapshot()[0].message, c.msg);
    EXPECT_EQ(unlockedErr, "");
  } else {
    EXPECT_TRUE(core::inspect::QueueSnapshot().empty());
    EXPECT_NE(unlockedErr.find("address"), std::string::npos) << unlockedErr;
  }
  Discard();

  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
  ::testing::internal::CaptureStderr();
  headless::ForeignMessage(hwnd, c.msg, c.wParam, 7);
  headless::Deliver();
  std::string err = ::testing::internal::GetCapturedStderr();
  std::vector<MSG> queued = core::inspect::QueueSnapshot();
  if (c.delivered) {
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].message, c.msg);
    EXPECT_EQ(queued[0].lParam, 7);
    EXPECT_EQ(err, "");
  } else {
    EXPECT_TRUE(queued.empty());
    // A kind refused without the lock was said then, and only then.
    if (c.unlocked) {
      EXPECT_NE(err.find("refused"), std::string::npos) << err;
    }
  }
  // A message of our own process is never filtered.
  PostMessageA(hwnd, c.msg, c.wParam, 0);
  EXPECT_EQ(core::inspect::QueueSnapshot().size(), queued.size() + 1);
  Discard();
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LockedForeignMessages,
    ::testing::Values(ForeignCase{"Quit", WM_QUIT, 0, false}, ForeignCase{"Destroy", WM_DESTROY, 0, false},
                      ForeignCase{"NcDestroy", WM_NCDESTROY, 0, false}, ForeignCase{"Timer", WM_TIMER, 1, false, false},
                      ForeignCase{"SetText", WM_SETTEXT, 0, false, false},
                      ForeignCase{"GetText", WM_GETTEXT, 16, false, false},
                      ForeignCase{"PosChanged", WM_WINDOWPOSCHANGED, 0, false, false}, ForeignCase{"Char", WM_CHAR, 'a', false},
                      ForeignCase{"KeyDown", WM_KEYDOWN, VK_RETURN, false},
                      ForeignCase{"ButtonDown", WM_LBUTTONDOWN, 0, false},
                      ForeignCase{"Command", WM_COMMAND, IDOK, false},
                      ForeignCase{"SysMinimize", WM_SYSCOMMAND, SC_MINIMIZE, false},
                      ForeignCase{"Close", WM_CLOSE, 0, true}, ForeignCase{"SysClose", WM_SYSCOMMAND, SC_CLOSE, true},
                      ForeignCase{"SysCloseLowBits", WM_SYSCOMMAND, SC_CLOSE | 2, true},
                      ForeignCase{"SysScreenSave", WM_SYSCOMMAND, SC_SCREENSAVE, true},
                      ForeignCase{"ActivateApp", WM_ACTIVATEAPP, 0, true},
                      ForeignCase{"Power", WM_POWER, PWR_CRITICALRESUME, true},
                      ForeignCase{"PowerBroadcast", WM_POWERBROADCAST, 0, true},
                      ForeignCase{"VerifyPassword", WM_APP, 0, true},
                      ForeignCase{"Registered", 0xC123, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformTest, ARefusalIsSaidOncePerKind) {
  HWND hwnd = Make(WS_POPUP | WS_VISIBLE);
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
  ::testing::internal::CaptureStderr();
  for (int i = 0; i < 3; ++i) headless::ForeignMessage(hwnd, WM_USER + 0x55, 0, 0);
  headless::Deliver();
  std::string err = ::testing::internal::GetCapturedStderr();
  size_t first = err.find("refused");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(err.find("refused", first + 1), std::string::npos) << err;
  EXPECT_TRUE(core::inspect::QueueSnapshot().empty());
  SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
}

// A timer procedure is called only for the timer SetTimer gave it to: a
// WM_TIMER whose lParam is some other address (posted by another process,
// say) calls nothing.
int g_madeUpCalls = 0;
void CALLBACK MadeUpProc(HWND, UINT, UINT_PTR, DWORD) { ++g_madeUpCalls; }
void CALLBACK OtherProc(HWND, UINT, UINT_PTR, DWORD) {}

TEST_F(PlatformTest, DispatchCallsOnlyTheTimersOwnProcedure) {
  g_madeUpCalls = 0;
  HWND hwnd = Make(WS_POPUP);
  Drain();
  MSG m{hwnd, WM_TIMER, 3, reinterpret_cast<LPARAM>(&MadeUpProc), 0, {0, 0}};
  DispatchMessageA(&m);  // no timer 3 at all
  SetTimer(hwnd, 3, 50, OtherProc);
  DispatchMessageA(&m);  // timer 3 has another procedure
  EXPECT_EQ(g_madeUpCalls, 0);
  SetTimer(hwnd, 3, 50, MadeUpProc);
  DispatchMessageA(&m);  // now it is the timer's own
  EXPECT_EQ(g_madeUpCalls, 1);
  KillTimer(hwnd, 3);
}

}  // namespace
