// password_test.cpp - password protection: which settings and modules give a
// loaded provider, the running-state notice, and the check before close
// (throttle, tick wrap, nested close requests, the answer kept as given).
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "module_table.h"
#include "registry_store.h"
#include "scene_recorder.h"
#include "shell_fixture.h"

namespace {

// ------------------------------------------------------------ a fake provider
std::vector<DWORD> promptTicks;  // GetTickCount at the start of each prompt
// The answer goes back unchanged, so a test can hand in any BOOL, such as 2 or -1, as well as TRUE
// and FALSE.
BOOL providerAnswer;
uint64_t promptMs;  // how long the user takes
std::function<void(HWND)> duringPrompt;

// Plays the user at the password prompt. The order matters: the start tick is recorded and
// duringPrompt runs before the clock moves, so code in the callback still sees the starting time.
// With the clock at 5 and promptMs at 1000, promptTicks gets 5 and the prompt returns at 1005.
BOOL WINAPI FakeVerifyScreenSavePwd(HWND hwnd) {
  promptTicks.push_back(GetTickCount());
  if (duringPrompt) duringPrompt(hwnd);
  headless::Advance(promptMs);
  return providerAnswer;
}

// Without the entry the module is still registered, but with an empty export list. That separates
// a library that lacks the function from a library that is missing.
void RegisterProvider(bool withEntry) {
  core::ModuleExports exports;
  if (withEntry) exports.push_back({"VerifyScreenSavePwd", AsFarProc(FakeVerifyScreenSavePwd)});
  core::RegisterSystemModule("PASSWORD.CPL", exports);
}

class PasswordTest : public ShellTest {
 protected:
  void SetUp() override {
    // The process id and the test name keep test programs running side by side, and the tests
    // within one of them, out of each other's settings.
    configHome = std::filesystem::temp_directory_path() /
                 ("keraunel-shell-test-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids come round again, so a directory left by an aborted run could otherwise supply
    // an old password option.
    std::filesystem::remove_all(configHome);
    std::filesystem::create_directories(configHome);
    // This comes before the base set-up, so the settings directory is already in place when the
    // rest of the fixture starts.
    setenv("XDG_CONFIG_HOME", configHome.c_str(), 1);
    ShellTest::SetUp();
    // The provider's state is global and outlives a test. The defaults describe a user who takes
    // one second and then fails the check, so a test that needs a successful answer must set it.
    promptTicks.clear();
    providerAnswer = FALSE;
    promptMs = 1000;
    duringPrompt = nullptr;
    sceneCalls.clear();
    sceneForwards = true;
  }
  void TearDown() override {
    ShellTest::TearDown();
    std::filesystem::remove_all(configHome);
  }

  // ASSERT_TRUE returns from this helper only. A failed write marks the test as failed, but the
  // calling test carries on.
  void SetPasswordOption(uint32_t type, std::vector<uint8_t> data) {
    registry::Result r = registry::SetValue("Control Panel\\Desktop", "ScreenSaveUsePassword", type, data, true);
    ASSERT_TRUE(r.ok()) << r.message;
  }

  // A 95/98 full-screen saver window with the real shell procedures (and
  // a recording scene that passes everything on) and a loaded provider.
  HWND GuardedSaver() {
    Fresh(true);
    // Some tests call this once per table row, and each row counts its prompts from zero.
    promptTicks.clear();
    RegisterProvider(true);
    SetPasswordOption(REG_DWORD, {1, 0, 0, 0});
    LoadPasswordProvider();
    EXPECT_NE(saverState.verifyPassword, nullptr);
    HWND hwnd = MakeWindow(nullptr, SaverWindowProc);
    saverState.saverWindow = hwnd;
    return hwnd;
  }

  // A close request as the loop would deliver it.
  static LRESULT Close(HWND hwnd) { return SendMessageA(hwnd, WM_CLOSE, 0, 0); }

  std::filesystem::path configHome;
};

TEST_F(PasswordTest, ProviderIsLoadedOnlyWithTheOptionOnAndAWholeProvider) {
  enum class Module { kMissing, kNoEntry, kWhole };
  // The option counts as on when any of its bytes is non-zero, whatever its registry type. {0, 0,
  // 0, 0x80} is 0x80000000 when read as a little-endian number, so a check of the low byte alone
  // would miss it. The string "0" is stored as the bytes 0x30 and 0x00, which also counts as on.
  const struct {
    const char* what;
    bool writeValue;
    uint32_t type;
    std::vector<uint8_t> data;
    Module module;
    bool loaded;
  } cases[] = {
      {"no key", false, 0, {}, Module::kWhole, false},
      {"dword 1", true, REG_DWORD, {1, 0, 0, 0}, Module::kWhole, true},
      {"dword 0", true, REG_DWORD, {0, 0, 0, 0}, Module::kWhole, false},
      {"high byte only", true, REG_DWORD, {0, 0, 0, 0x80}, Module::kWhole, true},
      {"any type, raw bytes", true, REG_BINARY, {0, 2, 0, 0}, Module::kWhole, true},
      {"the string \"0\" is not zero", true, REG_SZ, {'0', 0}, Module::kWhole, true},
      {"the empty string", true, REG_SZ, {0}, Module::kWhole, false},
      {"short value, non-zero", true, REG_BINARY, {0, 1}, Module::kWhole, true},
      {"more than 4 bytes fails the query", true, REG_BINARY, {1, 0, 0, 0, 0}, Module::kWhole, false},
      {"library missing", true, REG_DWORD, {1, 0, 0, 0}, Module::kMissing, false},
      {"entry point missing", true, REG_DWORD, {1, 0, 0, 0}, Module::kNoEntry, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The store keeps its values on disk, so the previous row's option would still be there for a
    // row that writes none.
    std::filesystem::remove_all(configHome / "keraunel");
    Fresh(true);
    // For kMissing nothing is registered, so the row relies on Fresh having dropped the module of
    // the row before.
    if (c.module != Module::kMissing) RegisterProvider(c.module == Module::kWhole);
    if (c.writeValue) SetPasswordOption(c.type, c.data);
    // The system is told "no saver" only by a provider that was loaded:
    // start from "running" so that a stray notice would show.
    BOOL on = TRUE;
    if (!c.loaded) SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, &on, 0);

    LoadPasswordProvider();

    EXPECT_EQ(saverState.passwordModule != nullptr, c.loaded);
    EXPECT_EQ(saverState.verifyPassword != nullptr, c.loaded);
    EXPECT_EQ(core::ModuleRefCount("PASSWORD.CPL"), c.loaded ? 1 : 0);
    // This holds for every row, but for different reasons: loading a provider sends the notice,
    // while in the other rows the flag is still the one set by hand above.
    EXPECT_TRUE(core::inspect::ScreenSaverRunning());

    UnloadPasswordProvider();
    EXPECT_EQ(saverState.passwordModule, nullptr);
    EXPECT_EQ(saverState.verifyPassword, nullptr);
    EXPECT_EQ(core::ModuleRefCount("PASSWORD.CPL"), 0);
    // Unloading withdraws the notice only if a provider had been loaded. In the other rows the
    // hand-set flag must survive.
    EXPECT_EQ(core::inspect::ScreenSaverRunning(), !c.loaded);
  }
}

// A second reference would outlast a single UnloadPasswordProvider and keep the module in the
// process.
TEST_F(PasswordTest, LoadingTwiceKeepsOneReference) {
  Fresh(true);
  RegisterProvider(true);
  SetPasswordOption(REG_DWORD, {1, 0, 0, 0});
  LoadPasswordProvider();
  LoadPasswordProvider();
  EXPECT_EQ(core::ModuleRefCount("PASSWORD.CPL"), 1);
  EXPECT_TRUE(core::inspect::ScreenSaverRunning());
}

// Counts opens of anything in a directory while fn runs.
int OpensDuring(const std::filesystem::path& dir, const std::function<void()>& fn) {
  // Non-blocking, so that read fails once the queue is empty and ends the loop below instead of
  // waiting for more events.
  int fd = inotify_init1(IN_NONBLOCK);
  EXPECT_GE(fd, 0);
  // The directory must already exist, or the watch cannot be added. Reads are counted as well as
  // opens, so the total is only good for comparing with zero.
  EXPECT_GE(inotify_add_watch(fd, dir.c_str(), IN_OPEN | IN_ACCESS), 0);
  fn();
  int events = 0;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
    // Events vary in size: a 16-byte header is followed by len bytes of padded file name. With len
    // 16 the next event starts 32 bytes on. A read returns whole events only, so none is split
    // between two buffers.
    for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len) {
      ++events;
    }
  }
  close(fd);
  return events;
}

TEST_F(PasswordTest, NTFamilyDoesNothingAndNeverReadsTheRegistry) {
  Fresh(false);
  RegisterProvider(true);
  SetPasswordOption(REG_DWORD, {1, 0, 0, 0});
  std::filesystem::path dir = configHome / "keraunel";
  int opens = OpensDuring(dir, [] {
    LoadPasswordProvider();
    SetSaverRunning(TRUE);
    UnloadPasswordProvider();
  });
  EXPECT_EQ(opens, 0);
  EXPECT_EQ(saverState.passwordModule, nullptr);
  EXPECT_EQ(core::ModuleRefCount("PASSWORD.CPL"), 0);
  EXPECT_FALSE(core::inspect::ScreenSaverRunning());
  EXPECT_EQ(headless::GrabCalls(), 0);
  EXPECT_EQ(headless::ReleaseCalls(), 0);

  // The same steps on the 95/98 family do read it, so the watch can see.
  Fresh(true);
  // The module has to be registered again after Fresh, but the option has not: it is still on disk
  // from the first half.
  RegisterProvider(true);
  EXPECT_GT(OpensDuring(dir, [] { LoadPasswordProvider(); }), 0);
  EXPECT_TRUE(core::inspect::ScreenSaverRunning());
}

// No provider is loaded here, which shows that the notice itself depends on the family and not on
// a loaded module.
TEST_F(PasswordTest, SetSaverRunningTellsTheSystemOn9x) {
  Fresh(true);
  SetSaverRunning(TRUE);
  EXPECT_TRUE(core::inspect::ScreenSaverRunning());
  SetSaverRunning(FALSE);
  EXPECT_FALSE(core::inspect::ScreenSaverRunning());
}

TEST_F(PasswordTest, FirstCloseAlwaysPromptsAndARefusalKeepsTheSaver) {
  HWND hwnd = GuardedSaver();
  // Five milliseconds after tick zero. If a starting value of 0 counted as an earlier prompt, 5 -
  // 0 would fall inside the 200 ms throttle and the first request would be refused unasked.
  headless::SetNow(5);
  duringPrompt = [](HWND) {
    EXPECT_EQ(saverState.verifying, 1);
    ShowArrow();  // the prompt shows the pointer
  };
  EXPECT_EQ(Close(hwnd), 0);
  EXPECT_EQ(promptTicks.size(), 1u);
  EXPECT_TRUE(IsWindow(hwnd));
  EXPECT_EQ(saverState.verifying, 0);
  EXPECT_EQ(saverState.closeAllowed, 0);
  // The tick is taken when the prompt ends, 5 + 1000, and not when it starts. A slow user
  // therefore does not use up the throttle time while typing.
  EXPECT_EQ(saverState.lastVerifyTick, 1005u);
  EXPECT_TRUE(headless::CursorHidden(hwnd));
}

TEST_F(PasswordTest, ThrottleRefusesWithoutPromptFor200MsAfterAPrompt) {
  // Clock values are 64-bit and ticks are their low 32 bits. From 0x100000000 - 256 to 0x100000000
  // + 16 the tick goes from 0xFFFFFF00 to 0x10, which is 272 ms and prompts. In the last row only
  // 1 ms passes, yet it prompts, because 0xFFFFFFFF as the stored tick means that no throttle
  // applies.
  const struct {
    const char* what;
    uint64_t promptEnds;  // clock when the first prompt ends
    uint64_t nextClose;   // clock of the next close request
    bool prompts;
  } cases[] = {
      {"199 ms later", 10000, 10199, false},
      {"200 ms later", 10000, 10200, true},
      {"at once", 10000, 10000, false},
      {"across the wrap, 272 ms", 0x100000000ull - 256, 0x100000000ull + 16, true},
      {"across the wrap, 100 ms", 0x100000000ull - 50, 0x100000000ull + 50, false},
      {"a prompt ending at 0xFFFFFFFF leaves no throttle", 0xFFFFFFFFull, 0x100000000ull, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HWND hwnd = GuardedSaver();
    promptTicks.clear();
    // Starts the prompt early enough for the fake's own delay to end it on time: for promptEnds
    // 10000 it starts at 9000.
    headless::SetNow(c.promptEnds - promptMs);
    EXPECT_EQ(Close(hwnd), 0);
    ASSERT_EQ(promptTicks.size(), 1u);
    EXPECT_EQ(saverState.lastVerifyTick, static_cast<DWORD>(c.promptEnds));
    headless::SetNow(c.nextClose);
    EXPECT_EQ(Close(hwnd), 0);
    EXPECT_EQ(promptTicks.size(), c.prompts ? 2u : 1u);
    if (!c.prompts) {
      // A throttled request must leave the tick alone. If it moved the tick, a stream of close
      // requests would keep pushing the next prompt away.
      EXPECT_EQ(saverState.lastVerifyTick, static_cast<DWORD>(c.promptEnds));
    }
    EXPECT_TRUE(IsWindow(hwnd));
  }
}

// The earlier tick comes first. Unsigned subtraction gives 0x10 - 0xFFFFFF00 = 0x110, while
// swapped times give a huge value, 5 - 10 = 0xFFFFFFFB, and not a negative one.
TEST_F(PasswordTest, ElapsedTicksIsModulo2To32) {
  EXPECT_EQ(ElapsedTicks(0xFFFFFF00u, 0x10u), 0x110u);
  EXPECT_EQ(ElapsedTicks(10, 5), 0xFFFFFFFBu);
  EXPECT_EQ(ElapsedTicks(7, 7), 0u);
}

TEST_F(PasswordTest, NestedCloseDuringThePromptIsRefusedWithoutASecondPrompt) {
  HWND hwnd = GuardedSaver();
  headless::SetNow(50000);
  // Static, so the callback needs no captures. It stays in duringPrompt after the test returns and
  // must not refer to a stack frame that is gone.
  static LRESULT nested;
  static DWORD tickDuring;
  static int postedDuring;
  duringPrompt = [](HWND w) {
    // Sent, not posted, so it runs inside the outer request. If it led to a second prompt, the
    // fake would run this callback again and the calls would nest without end.
    nested = SendMessageA(w, WM_CLOSE, 0, 0);
    tickDuring = saverState.lastVerifyTick;
    // Input while the prompt is up makes no close request.
    SendMessageA(w, WM_KEYDOWN, 'A', 0);
    SendMessageA(w, WM_LBUTTONDOWN, 0, 0);
    postedDuring = Posted(w, WM_CLOSE);
  };
  providerAnswer = TRUE;
  EXPECT_EQ(Close(hwnd), 0);  // allowed: DefWindowProcA destroys, answering 0
  EXPECT_EQ(nested, 0);
  EXPECT_EQ(tickDuring, 0xFFFFFFFFu);
  EXPECT_EQ(promptTicks.size(), 1u);
  EXPECT_FALSE(IsWindow(hwnd));
  EXPECT_EQ(postedDuring, 0);
}

// Values such as 2 and -1 show that the answer is tested for non-zero and stored as it is, not
// turned into TRUE.
TEST_F(PasswordTest, AnyNonZeroAnswerIsKeptAsGivenAndCloses) {
  for (BOOL answer : {BOOL(1), BOOL(2), BOOL(-1), BOOL(0x7FFFFFFF)}) {
    SCOPED_TRACE(answer);
    HWND hwnd = GuardedSaver();
    providerAnswer = answer;
    Close(hwnd);
    EXPECT_EQ(saverState.closeAllowed, answer);
    EXPECT_FALSE(IsWindow(hwnd));
    // Once allowed, further requests are answered without a prompt.
    EXPECT_EQ(VerifyBeforeClose(hwnd), 0);
    EXPECT_EQ(promptTicks.size(), 1u);
  }
}

TEST_F(PasswordTest, ProviderIsAskedThroughTheWindowChainWithTheSaverWindow) {
  HWND hwnd = GuardedSaver();
  static HWND asked;
  duringPrompt = [](HWND w) { asked = w; };
  // Drops the messages recorded while the window was being made, so what is found below comes from
  // the close request.
  sceneCalls.clear();
  Close(hwnd);
  EXPECT_EQ(asked, hwnd);
  bool sawVerifyMessage = false;
  // The close request itself also passes through the scene, so the whole log is searched for the
  // WM_APP message with both parameters zero instead of looking at a fixed position.
  for (const SceneCall& call : sceneCalls) sawVerifyMessage |= call.msg == WM_APP && call.wParam == 0 && call.lParam == 0;
  EXPECT_TRUE(sawVerifyMessage);
}

}  // namespace
