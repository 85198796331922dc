// "PASSWORD.CPL" and "MPR.DLL" over the headless backend: the prompt and
// the change dialog driven by scripted keys, as the saver and the A option
// call them.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <string>

#include "headless.h"
#include "headless_text.h"
#include "modules.h"
#include "registry_store.h"
#include "secret.h"
#include "test_files.h"
#include "win32.h"

namespace {

using VerifyFn = BOOL(WINAPI*)(HWND);
using ChangeFn = DWORD(WINAPI*)(LPCSTR, HWND, DWORD, LPVOID);

constexpr DWORD kErrorCancelled = 1223;

// Scripted input, one step after another, each delivered to whatever has
// the focus when its turn comes (inside the dialog's modal loop).
class Script {
 public:
  Script& Type(const std::string& text) {
    return Step([text] { headless::Text(GetFocus(), text.c_str()); });
  }
  Script& Key(WPARAM vk) {
    return Step([vk] { headless::KeyDown(GetFocus(), vk); });
  }
  Script& Do(std::function<void()> fn) { return Step(std::move(fn)); }

 private:
  Script& Step(std::function<void()> fn) {
    at_ += 10;
    headless::Schedule(at_, std::move(fn));
    return *this;
  }
  uint64_t at_ = 0;
};

std::string AllDrawnText() {
  std::string all;
  for (const headless::DrawnText& t : headless::DrawnTexts()) all += t.text + " ";
  return all;
}

LRESULT CALLBACK SaverProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class PasswordModules : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    headless::ClearDrawn();
    modules::RegisterBuiltinModules();
    changer_ = LoadLibraryA("Mpr.dll");
    ASSERT_NE(changer_, nullptr);
    change_ = reinterpret_cast<ChangeFn>(reinterpret_cast<void (*)()>(GetProcAddress(changer_, "PwdChangePasswordA")));
    ASSERT_NE(change_, nullptr);
  }

  // The provider loads only once a password can be checked (after
  // SetPassword here, as no PAM service is installed for the tests).
  void LoadProvider() {
    provider_ = LoadLibraryA("password.cpl");
    ASSERT_NE(provider_, nullptr);
    verify_ = reinterpret_cast<VerifyFn>(reinterpret_cast<void (*)()>(GetProcAddress(provider_, "VerifyScreenSavePwd")));
    ASSERT_NE(verify_, nullptr);
  }
  void TearDown() override {
    if (saver_) DestroyWindow(saver_);
    if (provider_) FreeLibrary(provider_);
    if (changer_) FreeLibrary(changer_);
  }

  // The full-screen saver, running and (unless the grab fails) locked.
  void StartSaver() {
    LoadProvider();
    WNDCLASSA wc{};
    wc.lpfnWndProc = SaverProc;
    wc.lpszClassName = "WindowsScreenSaverClass";
    RegisterClassA(&wc);
    saver_ = CreateWindowExA(WS_EX_TOPMOST, "WindowsScreenSaverClass", "Screen Saver", WS_POPUP | WS_VISIBLE, 0, 0,
                             1024, 768, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(saver_, nullptr);
    BOOL old = FALSE;
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &old, 0);
  }

  void SetPassword(const char* password) {
    std::string hash, error;
    ASSERT_TRUE(secret::HashPassword(password, &hash));
    ASSERT_TRUE(secret::StoreHash(hash, &error)) << error;
  }

  testfiles::ConfigHome home_;
  HMODULE provider_ = nullptr, changer_ = nullptr;
  VerifyFn verify_ = nullptr;
  ChangeFn change_ = nullptr;
  HWND saver_ = nullptr;
};

TEST_F(PasswordModules, PromptAnswersOnlyForTheRightPassword) {
  const std::string longest(secret::kMaxPasswordBytes, 'y');
  struct Case {
    const char* what;
    std::string stored;
    std::function<void(Script&)> script;
    BOOL answer;
    const char* note;  // shown on the prompt, or null
  } cases[] = {
      {"right", "Storm 42!", [](Script& s) { s.Type("Storm 42!").Key(VK_RETURN); }, TRUE, nullptr},
      {"wrong", "Storm 42!", [](Script& s) { s.Type("Storm 42?").Key(VK_RETURN); }, FALSE, "Wrong password"},
      {"empty", "Storm 42!", [](Script& s) { s.Key(VK_RETURN); }, FALSE, "Wrong password"},
      {"Esc", "Storm 42!", [](Script& s) { s.Type("Storm 42!").Key(VK_ESCAPE); }, FALSE, nullptr},
      {"left alone", "Storm 42!", [](Script&) {}, FALSE, nullptr},
      {"longest password", longest, [&](Script& s) { s.Type(longest).Key(VK_RETURN); }, TRUE, nullptr},
      // One byte over: refused, not cut down to the stored password.
      {"overlong", longest, [&](Script& s) { s.Type(longest + "yyyy").Key(VK_RETURN); }, FALSE, "Password too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    headless::Reset();
    headless::ClearDrawn();
    modules::RegisterBuiltinModules();
    SetPassword(c.stored.c_str());
    StartSaver();
    ASSERT_EQ(headless::GrabWindow(), saver_);
    Script s;
    c.script(s);
    EXPECT_EQ(verify_(saver_), c.answer);
    std::string drawn = AllDrawnText();
    EXPECT_NE(drawn.find("The screen is locked"), std::string::npos) << drawn;
    if (c.note) {
      EXPECT_NE(drawn.find(c.note), std::string::npos) << drawn;
    }
    // Only a wrong password earns the note.
    bool wrongNote = c.note && std::string(c.note) == "Wrong password";
    EXPECT_EQ(drawn.find("Wrong password") != std::string::npos, wrongNote) << drawn;
    EXPECT_EQ(drawn.find(c.stored), std::string::npos) << "the password was drawn";
    EXPECT_EQ(headless::GrabWindow(), saver_);  // the lock holds through the prompt
    DestroyWindow(saver_);
    saver_ = nullptr;
  }
}

TEST_F(PasswordModules, WithoutTheGrabThePromptSaysSoAndStillNeedsThePassword) {
  SetPassword("pw");
  headless::SetGrabFails(true);
  StartSaver();
  ASSERT_EQ(headless::GrabWindow(), nullptr);
  Script().Type("nope").Key(VK_RETURN);
  EXPECT_FALSE(verify_(saver_));
  EXPECT_NE(AllDrawnText().find("NOT locked"), std::string::npos) << AllDrawnText();
  // Once the grab can be had again, the next prompt takes it.
  headless::SetGrabFails(false);
  headless::ClearDrawn();
  Script().Type("pw").Key(VK_RETURN);
  EXPECT_TRUE(verify_(saver_));
  EXPECT_EQ(headless::GrabWindow(), saver_);
  EXPECT_NE(AllDrawnText().find("The screen is locked"), std::string::npos);
}

TEST_F(PasswordModules, WhereNoGrabCanLockThePromptNamesWhyAndStillNeedsThePassword) {
  SetPassword("pw");
  headless::SetNoLockReason("XWayland cannot lock a Wayland session");
  StartSaver();
  ASSERT_EQ(headless::GrabWindow(), nullptr);
  Script().Type("nope").Key(VK_RETURN);
  EXPECT_FALSE(verify_(saver_));
  const std::string drawn = AllDrawnText();
  EXPECT_NE(drawn.find("The screen is NOT locked (XWayland cannot lock a Wayland session)"), std::string::npos)
      << drawn;
  EXPECT_EQ(drawn.find("could not be grabbed"), std::string::npos) << drawn;
  Script().Type("pw").Key(VK_RETURN);
  EXPECT_TRUE(verify_(saver_));
  EXPECT_EQ(headless::GrabWindow(), nullptr);
}

TEST_F(PasswordModules, NestedRequestWhileThePromptIsUpIsRefused) {
  SetPassword("pw");
  StartSaver();
  BOOL nested = TRUE;
  Script().Do([&] { nested = verify_(saver_); }).Type("pw").Key(VK_RETURN);
  EXPECT_TRUE(verify_(saver_));
  EXPECT_FALSE(nested);
}

TEST_F(PasswordModules, NoPasswordAndNoPamServiceNeverLocksNorUnlocks) {
  struct stat st;
  if (stat("/etc/pam.d/keraunel", &st) == 0) GTEST_SKIP() << "this machine has the PAM service installed";
  // Nothing could open a lock: the provider does not load, and says why.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(LoadLibraryA("password.cpl"), nullptr);
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("no password can be checked"), std::string::npos);
  // The password gone while the provider is loaded: the prompt says that
  // none can be checked, and never unlocks.
  SetPassword("pw");
  StartSaver();
  ASSERT_EQ(remove(home_.file().c_str()), 0);
  Script().Type("anything").Key(VK_RETURN);
  EXPECT_FALSE(verify_(saver_));
  EXPECT_NE(AllDrawnText().find("No password can be checked"), std::string::npos) << AllDrawnText();
}

TEST_F(PasswordModules, ChangerIgnoresOtherProviders) {
  EXPECT_EQ(change_("NETWORK", nullptr, 0, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(change_(nullptr, nullptr, 0, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(headless::NativeWindows().empty());  // nothing was shown
  EXPECT_FALSE(testfiles::Exists(home_.file()));
}

TEST_F(PasswordModules, ChangeSetsChecksOldAndRefusesMismatch) {
  // First password: no old-password field; focus starts in "New password".
  Script().Type("first").Key(VK_TAB).Type("first").Key(VK_RETURN).Key(VK_RETURN);
  EXPECT_EQ(change_("SCRSAVE", nullptr, 0, nullptr), 0u);
  std::string hash, error;
  ASSERT_EQ(secret::ReadStoredHash(&hash, &error), secret::StoredHash::kSet);
  EXPECT_TRUE(secret::VerifyHash("first", hash));
  EXPECT_NE(AllDrawnText().find("has been changed"), std::string::npos);
  const std::string before = testfiles::Slurp(home_.file());

  struct Refusal {
    const char* what;
    const char* old;
    const char* fresh;
    const char* confirm;
    const char* says;
  } refusals[] = {
      {"wrong old password", "frist", "second", "second", "old password is not correct"},
      {"mismatch", "first", "second", "secnod", "do not match"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    headless::ClearDrawn();
    // The message box, then Esc on the change dialog, which stayed open.
    Script()
        .Type(r.old).Key(VK_TAB).Type(r.fresh).Key(VK_TAB).Type(r.confirm).Key(VK_RETURN)
        .Key(VK_RETURN)
        .Key(VK_ESCAPE);
    EXPECT_EQ(change_("scrsave", nullptr, 0, nullptr), kErrorCancelled);
    EXPECT_NE(AllDrawnText().find(r.says), std::string::npos) << AllDrawnText();
    EXPECT_EQ(testfiles::Slurp(home_.file()), before);
  }

  // The right old password changes it.
  Script().Type("first").Key(VK_TAB).Type("second").Key(VK_TAB).Type("second").Key(VK_RETURN).Key(VK_RETURN);
  EXPECT_EQ(change_("SCRSAVE", nullptr, 0, nullptr), 0u);
  ASSERT_EQ(secret::ReadStoredHash(&hash, &error), secret::StoredHash::kSet);
  EXPECT_TRUE(secret::VerifyHash("second", hash));
  EXPECT_FALSE(secret::VerifyHash("first", hash));

  // An empty new password removes it: the login password applies again.
  Script().Type("second").Key(VK_TAB).Key(VK_TAB).Key(VK_RETURN).Key(VK_RETURN);
  EXPECT_EQ(change_("SCRSAVE", nullptr, 0, nullptr), 0u);
  EXPECT_EQ(secret::ReadStoredHash(&hash, &error), secret::StoredHash::kNone);
}

TEST_F(PasswordModules, ChangeOnADamagedRegistrySaysSoAndKeepsIt) {
  home_.Write("keraunel-registry 1\n[Control Panel\\Desktop]\n");
  Script().Key(VK_RETURN);  // the message box
  EXPECT_EQ(change_("SCRSAVE", nullptr, 0, nullptr), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_NE(AllDrawnText().find("cannot be changed"), std::string::npos) << AllDrawnText();
  EXPECT_EQ(testfiles::Slurp(home_.file()), "keraunel-registry 1\n[Control Panel\\Desktop]\n");
}

}  // namespace
