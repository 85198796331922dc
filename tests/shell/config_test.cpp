// config_test.cpp - the configuration dialog (what closes it, with what
// result) and the password change handed to "MPR.DLL".
#include <gtest/gtest.h>

#include <string>

#include "module_table.h"
#include "shell_fixture.h"

namespace {

// Runs the modal dialog through ShowConfigBox and the password change through StartPasswordChange,
// then checks what came back. ShowConfigBox returns only once the dialog is closed, so a test that
// opens it schedules its callbacks first: the one at 50 finds the window with Dialog() and acts on
// it, and in the table tests one at 100 closes a dialog that is still open. The password test
// instead registers a fake module whose function records its arguments in changeCalls.
class ConfigTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    saverState.instance = GetModuleHandleA(nullptr);
  }
  // The dialog, found while it runs: our first window (its controls follow).
  static HWND Dialog() {
    std::vector<HWND> windows = core::inspect::Windows();
    // Null means no window is left, which the callbacks at 100 read as closed. The dialog must
    // come first in the list, even when a test gives it an owner.
    return windows.empty() ? nullptr : windows.front();
  }
};

TEST_F(ConfigTest, OnlyOkAndExitCloseTheDialogWith42) {
  const struct {
    const char* what;
    // The low word holds the identifier and the high word the notification code. MAKEWPARAM(1019,
    // 0xABCD) closes because its low word is 1019; MAKEWPARAM(0, 1019) has low word 0 and does
    // not.
    WPARAM wParam;
    bool closes;
  } cases[] = {
      {"IDOK", IDOK, true},
      {"Exit button", 1019, true},
      {"Exit button, clicked", MAKEWPARAM(1019, BN_CLICKED), true},
      {"Exit button, any high word", MAKEWPARAM(1019, 0xABCD), true},
      {"IDOK, any high word", MAKEWPARAM(IDOK, 0x8000), true},
      {"IDCANCEL", IDCANCEL, false},
      {"another identifier", 1018, false},
      {"1019 in the high word only", MAKEWPARAM(0, 1019), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    saverState.instance = GetModuleHandleA(nullptr);
    // Static, so that the captureless lambdas can reach them. They outlive a row, hence the fresh
    // values for command and openAfter before each run.
    static bool openAfter;
    static INT_PTR answer;
    static WPARAM command;
    command = c.wParam;
    openAfter = false;
    headless::Schedule(50, [] {
      HWND dlg = Dialog();
      ASSERT_NE(dlg, nullptr);
      answer = ScreenSaverConfigureDialog(dlg, WM_COMMAND, command, 0);
      // The same command as the dialog manager delivers it.
      PostMessageA(dlg, WM_COMMAND, command, 0);
    });
    // Runs only while the dialog is still up; then ends it with Exit.
    headless::Schedule(100, [] {
      HWND dlg = Dialog();
      openAfter = dlg != nullptr;
      if (dlg) PostMessageA(dlg, WM_COMMAND, 1019, 0);
    });
    // Rows that leave the dialog open also end with 42, through the Exit command posted at 100, so
    // only openAfter tells the rows apart.
    EXPECT_EQ(ShowConfigBox(nullptr), 42);
    EXPECT_EQ(openAfter, !c.closes);
    // TRUE in the rows that do not close as well: the procedure claims every listed command.
    EXPECT_EQ(answer, TRUE);
  }
}

TEST_F(ConfigTest, KeysEnterAndAltXCloseEscDoesNot) {
  const struct {
    const char* what;
    WPARAM vk;
    bool alt;
    bool closes;
  } cases[] = {
      {"Enter", VK_RETURN, false, true},
      {"Alt+X", 'X', true, true},
      {"Esc", VK_ESCAPE, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh();
    saverState.instance = GetModuleHandleA(nullptr);
    static bool open;
    static WPARAM vk;
    static bool alt;
    vk = c.vk;
    alt = c.alt;
    headless::Schedule(50, [] {
      HWND dlg = Dialog();
      ASSERT_NE(dlg, nullptr);
      headless::SetAltDown(alt);
      headless::KeyDown(GetFocus() ? GetFocus() : dlg, vk, alt ? "x" : nullptr);
      headless::KeyUp(GetFocus() ? GetFocus() : dlg, vk);
    });
    headless::Schedule(100, [] {
      headless::SetAltDown(false);
      HWND dlg = Dialog();
      open = dlg != nullptr;
      if (dlg) PostMessageA(dlg, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(ShowConfigBox(nullptr), 42);
    EXPECT_EQ(open, !c.closes);
  }
}

TEST_F(ConfigTest, OtherMessagesAreNotTheDialogsToAnswer) {
  // IDOK goes along as wParam to show that the message number decides. FALSE leaves the message to
  // the dialog manager's own handling.
  for (UINT msg : {UINT(WM_INITDIALOG), UINT(WM_CLOSE), UINT(WM_PAINT), UINT(WM_TIMER)}) {
    EXPECT_EQ(ScreenSaverConfigureDialog(nullptr, msg, IDOK, 0), FALSE) << msg;
  }
}

TEST_F(ConfigTest, DialogWithAnOwnerShowsItsCaptionAndCloses) {
  HWND owner = headless::CreateForeignWindow(400, 300);
  headless::Schedule(50, [] {
    HWND dlg = Dialog();
    ASSERT_NE(dlg, nullptr);
    char caption[64] = {};
    GetWindowTextA(dlg, caption, sizeof caption);
    // EXPECT rather than ASSERT: a wrong caption must not skip the post below, or ShowConfigBox
    // would keep waiting.
    EXPECT_STREQ(caption, "Configure Screen Saver");
    PostMessageA(dlg, WM_COMMAND, IDOK, 0);
  });
  EXPECT_EQ(ShowConfigBox(owner), 42);
}

// A stand-in "MPR.DLL".
struct ChangeCall {
  std::string provider;
  HWND parent;
  DWORD reserved;
  LPVOID extra;
};
std::vector<ChangeCall> changeCalls;
DWORD WINAPI FakePwdChangePasswordA(LPCSTR provider, HWND parent, DWORD reserved, LPVOID extra) {
  changeCalls.push_back({provider ? provider : "", parent, reserved, extra});
  return 0xDEAD;  // a failure code: it must not reach the exit code
}

TEST_F(ConfigTest, PasswordChangeRunsTheChangerUnderTheRightWindow) {
  enum class Mpr { kMissing, kNoEntry, kWhole };
  const struct {
    const char* what;
    Mpr mpr;
    // Window handles exist only at run time, so the placeholders are replaced by decimal handle
    // values below. With a colon in front of the number the handle is not taken and the foreground
    // window is used.
    const char* text;  // {live}, {dead}
    bool foregroundIsNull;
    int calls;
    bool parentIsLive;  // else the foreground window
  } cases[] = {
      {"live handle", Mpr::kWhole, "{live}", false, 1, true},
      {"live handle and more text", Mpr::kWhole, "{live} x", false, 1, true},
      {"dead handle", Mpr::kWhole, "{dead}", false, 1, false},
      {"no handle", Mpr::kWhole, "", false, 1, false},
      {"colon first", Mpr::kWhole, ":{live}", false, 1, false},
      {"no handle, no foreground", Mpr::kWhole, "", true, 1, false},
      {"no MPR.DLL", Mpr::kMissing, "{live}", false, 0, true},
      {"no entry point", Mpr::kNoEntry, "{live}", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Fresh(true);
    changeCalls.clear();
    if (c.mpr != Mpr::kMissing) {
      core::ModuleExports exports;
      if (c.mpr == Mpr::kWhole)
        exports.push_back({"PwdChangePasswordA", AsFarProc(FakePwdChangePasswordA)});
      core::RegisterSystemModule("MPR.DLL", exports);
    }
    HWND live = headless::CreateForeignWindow(100, 100);
    HWND fg = headless::CreateForeignWindow(100, 100);
    // Created and destroyed again, so its value was a real handle once but no longer names a
    // window.
    HWND dead = headless::CreateForeignWindow(1, 1);
    headless::DestroyForeignWindow(dead);
    headless::SetForeground(c.foregroundIsNull ? nullptr : fg);
    std::string text = c.text;
    for (auto [key, w] : {std::pair{std::string("{live}"), live}, std::pair{std::string("{dead}"), dead}}) {
      size_t at = text.find(key);
      if (at != std::string::npos) text.replace(at, key.size(), std::to_string(reinterpret_cast<UINT_PTR>(w)));
    }

    // 0 in every row: with no module, with no entry point, and when the changer returns 0xDEAD.
    EXPECT_EQ(StartPasswordChange(text.c_str()), 0);

    ASSERT_EQ(static_cast<int>(changeCalls.size()), c.calls);
    if (c.calls) {
      EXPECT_EQ(changeCalls[0].provider, "SCRSAVE");
      EXPECT_EQ(changeCalls[0].parent, c.parentIsLive ? live : (c.foregroundIsNull ? nullptr : fg));
      EXPECT_EQ(changeCalls[0].reserved, 0u);
      EXPECT_EQ(changeCalls[0].extra, nullptr);
    }
    EXPECT_EQ(core::ModuleRefCount("MPR.DLL"), 0);  // loaded for the call only
  }
}

}  // namespace
