// startup_test.cpp - the command line: which mode a tail selects, with what
// window or text, and the exit code; reading window handles; the fault guard.
//
// startup.cpp is linked with recorders in place of the three modes, so the
// scan is seen exactly: one call (or none) and the code SaverMain returns.
#include <gtest/gtest.h>

#include <string>

#include "headless.h"
#include "inspect.h"
#include "mode_recorders.h"
#include "process.h"
#include "platform_test_support.h"
#include "shell.h"

namespace {

enum class Family { kNT, k9x };
enum class Parent { kNone, kNull, kLive, kForeground };

struct ScanCase {
  const char* commandLine;  // {live}, {dead}: decimal handles of a live and a dead window
  Family family;
  bool called;              // false: no mode runs
  Mode mode;
  Parent parent;            // the window handed to RunSaverWindow or ShowConfigBox
  const char* text;         // the text handed to StartPasswordChange
  INT exitCode;
};

const Family NT = Family::kNT;
const Family W9x = Family::k9x;
const Mode WINDOW = Mode::kSaverWindow;
const Mode CONFIG = Mode::kConfigBox;
const Mode PASSWORD = Mode::kPasswordChange;

const ScanCase kScanCases[] = {
    // Empty tail, separators only: the dialog without an owner.
    {"keraunel", NT, true, CONFIG, Parent::kNull, "", 42},
    {"keraunel /", NT, true, CONFIG, Parent::kNull, "", 42},
    {"keraunel - -", NT, true, CONFIG, Parent::kNull, "", 42},
    {"keraunel   ", NT, true, CONFIG, Parent::kNull, "", 42},
    {"keraunel -/ -/", NT, true, CONFIG, Parent::kNull, "", 42},
    // S in every spelling; the first letter wins.
    {"keraunel /s", NT, true, WINDOW, Parent::kNull, "", 0},
    {"keraunel -s", NT, true, WINDOW, Parent::kNull, "", 0},
    {"keraunel s", NT, true, WINDOW, Parent::kNull, "", 0},
    {"keraunel /S", NT, true, WINDOW, Parent::kNull, "", 0},
    {"keraunel - /s", NT, true, WINDOW, Parent::kNull, "", 0},
    {"keraunel /s /p {live}", NT, true, WINDOW, Parent::kNull, "", 0},
    {"keraunel /sx", NT, true, WINDOW, Parent::kNull, "", 0},
    {"keraunel /s", W9x, true, WINDOW, Parent::kNull, "", 0},
    // P and L: spaces only between the letter and the number.
    {"keraunel /p {live}", NT, true, WINDOW, Parent::kLive, "", 0},
    {"keraunel /P {live}", NT, true, WINDOW, Parent::kLive, "", 0},
    {"keraunel /p{live}", NT, true, WINDOW, Parent::kLive, "", 0},
    {"keraunel /p     {live}", NT, true, WINDOW, Parent::kLive, "", 0},
    {"keraunel /p {live} junk", NT, true, WINDOW, Parent::kLive, "", 0},
    {"keraunel /l {live}", NT, true, WINDOW, Parent::kLive, "", 0},
    {"keraunel /L{live}", NT, true, WINDOW, Parent::kLive, "", 0},
    {"keraunel p {live}", NT, true, WINDOW, Parent::kLive, "", 0},
    {"keraunel /p\t{live}", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /p", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /p 0", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /p:{live}", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /p {dead}", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /l {dead}", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /p -{live}", NT, false, WINDOW, Parent::kNone, "", -1},
    // C: the handle only directly after a colon, else the foreground window.
    {"keraunel /c", NT, true, CONFIG, Parent::kForeground, "", 42},
    {"keraunel /C", NT, true, CONFIG, Parent::kForeground, "", 42},
    {"keraunel c", NT, true, CONFIG, Parent::kForeground, "", 42},
    {"keraunel /c {live}", NT, true, CONFIG, Parent::kForeground, "", 42},
    {"keraunel /c{live}", NT, true, CONFIG, Parent::kForeground, "", 42},
    {"keraunel /c:{live}", NT, true, CONFIG, Parent::kLive, "", 42},
    {"keraunel /C:{live}", NT, true, CONFIG, Parent::kLive, "", 42},
    {"keraunel /c:{dead}", NT, true, CONFIG, Parent::kForeground, "", 42},
    {"keraunel /c:", NT, true, CONFIG, Parent::kForeground, "", 42},
    {"keraunel /c:0", NT, true, CONFIG, Parent::kForeground, "", 42},
    {"keraunel /c: {live}", NT, true, CONFIG, Parent::kForeground, "", 42},
    // A by family: spaces after the letter are skipped, the rest is its text.
    {"keraunel /a", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /a {live}", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /a", W9x, true, PASSWORD, Parent::kNone, "", 0},
    {"keraunel /A {live}", W9x, true, PASSWORD, Parent::kNone, "{live}", 0},
    {"keraunel /a   {live}", W9x, true, PASSWORD, Parent::kNone, "{live}", 0},
    {"keraunel /a:{live}", W9x, true, PASSWORD, Parent::kNone, ":{live}", 0},
    {"keraunel /a\t{live}", W9x, true, PASSWORD, Parent::kNone, "\t{live}", 0},
    // Anything else: -1, nothing runs.
    {"keraunel /x", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /?", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /1", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel :s", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /\ts", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /\x01s", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel /\xC3\xA9s", NT, false, WINDOW, Parent::kNone, "", -1},
    {"keraunel +s", NT, false, WINDOW, Parent::kNone, "", -1},
    // Blanks of any kind between the name and the first option are dropped.
    {"keraunel\t/s", NT, true, WINDOW, Parent::kNull, "", 0},
    {"keraunel \t \x01\x1f/s", NT, true, WINDOW, Parent::kNull, "", 0},
    {"keraunel\t\t", NT, true, CONFIG, Parent::kNull, "", 42},
    // A line that starts with a blank has no name to skip.
    {" /s", NT, true, WINDOW, Parent::kNull, "", 0},
    {"\t/p {live}", NT, true, WINDOW, Parent::kLive, "", 0},
    // Whatever comes first is the program's name, even an option.
    {"/c:{live}", NT, true, CONFIG, Parent::kNull, "", 42},
    {"/s /p {live}", NT, true, WINDOW, Parent::kLive, "", 0},
    {"", NT, true, CONFIG, Parent::kNull, "", 42},
    // An unquoted name runs to the first blank, whatever its characters.
    {"keraunel/s", NT, true, CONFIG, Parent::kNull, "", 42},
    {"k\xC3\xA9raunel\xE2\x9A\xA1.scr /s", NT, true, WINDOW, Parent::kNull, "", 0},
    // Quoted names: spaces inside, nothing needed after the closing quote.
    {"\"C:\\Program Files\\Keraunel.scr\" /s", NT, true, WINDOW, Parent::kNull, "", 0},
    {"\"C:\\Program Files\\Keraunel.scr\"/p {live}", NT, true, WINDOW, Parent::kLive, "", 0},
    {"\"/s\" /c:{live}", NT, true, CONFIG, Parent::kLive, "", 42},
    {"\"\" /s", NT, true, WINDOW, Parent::kNull, "", 0},
    {"\"K\xC3\xA9raunel \xE2\x9A\xA1\\saver.scr\" /p {live}", NT, true, WINDOW, Parent::kLive, "", 0},
    // An unclosed quote consumes the whole line: the dialog without an owner.
    {"\"C:\\Program Files\\Keraunel.scr /s", NT, true, CONFIG, Parent::kNull, "", 42},
    {"\"", NT, true, CONFIG, Parent::kNull, "", 42},
};

std::string Substitute(std::string text, const std::string& key, const std::string& value) {
  for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  return text;
}

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    saverState = SaverState{};
    modeCalls.clear();
    faultInMode = FaultKind::kNone;
    live = headless::CreateForeignWindow(320, 240);
    foreground = headless::CreateForeignWindow(640, 480);
    HWND gone = headless::CreateForeignWindow(10, 10);
    headless::DestroyForeignWindow(gone);
    dead = gone;
    headless::SetForeground(foreground);
  }
  void TearDown() override { SetPlatformFamily9x(false); }

  std::string Expand(const char* text) const {
    std::string s = Substitute(text, "{live}", std::to_string(reinterpret_cast<UINT_PTR>(live)));
    return Substitute(s, "{dead}", std::to_string(reinterpret_cast<UINT_PTR>(dead)));
  }

  HWND live = nullptr, foreground = nullptr, dead = nullptr;
};

TEST_F(StartupTest, EveryTailSelectsItsModeAndExitCode) {
  for (const ScanCase& c : kScanCases) {
    SCOPED_TRACE(testing::Message() << "command line [" << c.commandLine << "] on "
                                    << (c.family == W9x ? "95/98" : "NT"));
    saverState = SaverState{};
    modeCalls.clear();
    SetPlatformFamily9x(c.family == W9x);
    ASSERT_FALSE(IsWindow(dead));

    std::string line = Expand(c.commandLine);
    LPCSTR tail = CommandTail(line.c_str());
    // The tail points into the command line itself; it is never a copy.
    ASSERT_GE(tail, line.c_str());
    ASSERT_LE(tail, line.c_str() + line.size());

    HINSTANCE instance = GetModuleHandleA(nullptr);
    INT code = SaverMain(instance, tail);
    EXPECT_EQ(code, c.exitCode);
    EXPECT_EQ(saverState.instance, instance);
    EXPECT_EQ(saverState.isWin9x != 0, c.family == W9x);
    if (!c.called) {
      EXPECT_TRUE(modeCalls.empty());
      continue;
    }
    ASSERT_EQ(modeCalls.size(), 1u);
    EXPECT_EQ(modeCalls[0].mode, c.mode);
    HWND expected = c.parent == Parent::kLive         ? live
                    : c.parent == Parent::kForeground ? foreground
                                                      : nullptr;
    if (c.mode != PASSWORD) {
      EXPECT_EQ(modeCalls[0].parent, expected);
    }
    if (c.mode == PASSWORD) {
      EXPECT_EQ(modeCalls[0].text, Expand(c.text));
    }
  }
}

TEST_F(StartupTest, ConfigFallsBackToANullForegroundWindow) {
  headless::SetForeground(nullptr);
  std::string line = Expand("keraunel /c:{dead}");
  EXPECT_EQ(SaverMain(nullptr, CommandTail(line.c_str())), 42);
  ASSERT_EQ(modeCalls.size(), 1u);
  EXPECT_EQ(modeCalls[0].mode, CONFIG);
  EXPECT_EQ(modeCalls[0].parent, nullptr);
}

TEST(ParseWindowHandle, ReadsLeadingDecimalDigitsModulo2To32) {
  const struct {
    const char* text;
    DWORD value;
  } cases[] = {
      {"123", 123},        {"4294967295", 0xFFFFFFFFu}, {"4294967296", 0}, {"4294967297", 1},
      {"12ab", 12},        {"123:4", 123},              {"7 8", 7},        {"0042", 42},
      {"", 0},             {"ab", 0},                   {" 5", 0},         {"-5", 0},
      {"+5", 0},           {"0x10", 0},                 {":5", 0},         {"\xC2\xB9", 0},
      {"99999999999999999999", 1661992959u},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseWindowHandle(c.text), c.value) << "text [" << c.text << "]";
  }
}

// The guard: a processor fault inside the mode reaches the handler, which
// tells the system that no saver runs any more and ends the run with 70.
TEST(FaultGuardDeathTest, AFaultInsideTheModeEndsWith70AndClearsTheRunningState) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (FaultKind kind : {FaultKind::kBadWrite, FaultKind::kIllegalInstruction}) {
    SCOPED_TRACE(static_cast<int>(kind));
    EXPECT_EXIT(
        {
          headless::Reset();
          SetPlatformFamily9x(true);
          modeCalls.clear();
          saverState = SaverState{};
          saverState.isWin9x = TRUE;
          SetSaverRunning(TRUE);
          if (!core::inspect::ScreenSaverRunning()) ExitProcess(2);
          faultInMode = kind;
          INT code = SaverMain(GetModuleHandleA(nullptr), "/s");
          // Reached only through the guard's handler.
          if (modeCalls.size() != 1) ExitProcess(3);
          if (core::inspect::ScreenSaverRunning()) ExitProcess(4);
          ExitProcess(static_cast<UINT>(code));
        },
        ::testing::ExitedWithCode(70), "");
  }
}

// Without a fault the guard is invisible: the mode's own result comes back,
// and the previous top-level filter is in place again.
TEST(FaultGuard, ANormalRunReturnsTheModesResultAndRestoresTheFilter) {
  headless::Reset();
  saverState = SaverState{};
  modeCalls.clear();
  faultInMode = FaultKind::kNone;
  LPTOP_LEVEL_EXCEPTION_FILTER mine = [](EXCEPTION_POINTERS*) -> LONG { return EXCEPTION_CONTINUE_SEARCH; };
  LPTOP_LEVEL_EXCEPTION_FILTER before = SetUnhandledExceptionFilter(mine);
  EXPECT_EQ(SaverMain(nullptr, "/c"), 42);
  EXPECT_EQ(SetUnhandledExceptionFilter(before), mine);
}

// The whole process path: the platform's command line, the tail, the mode
// and ExitProcess with the low 8 bits of the result.
TEST(RunSaverProcessDeathTest, EndsTheProcessWithTheModesCode) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    std::vector<const char*> argv;
    int status;
  } cases[] = {
      {{"keraunel", "/x"}, 255},
      {{"keraunel", "/p", "0"}, 255},
      {{"keraunel"}, 42},
      {{"keraunel", "/c"}, 42},
      {{"/opt/Ker aunel/keraunel", "-s"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argv.back());
    EXPECT_EXIT(
        {
          headless::Reset();
          saverState = SaverState{};
          core::SetCommandLineArgs(static_cast<int>(c.argv.size()), c.argv.data());
          RunSaverProcess();
        },
        ::testing::ExitedWithCode(c.status), "");
  }
}

}  // namespace
