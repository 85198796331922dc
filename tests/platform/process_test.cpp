// Process services: CharNextA, GetCommandLineA, GetVersionExA, GetTickCount.
#include <stdlib.h>

#include <string>

#include "fixture.h"
#include "process.h"

namespace {

// Checks the process calls with tables of cases: stepping through UTF-8 text, rebuilding a command
// line from its arguments, reporting a Windows version and counting ticks. Version and tick cases
// pass their setting through an environment variable and unset it afterwards, so that it does not
// leak into later tests in the same process. The tests after the tables cover sleeping, the module
// handle and exit codes.
struct StepCase {
  const char* name;
  std::string bytes;
  // Counted in bytes. It is 0 at the terminator, the length of a well-formed sequence, and 1 for a
  // malformed one, so a walk over bad bytes still moves on.
  size_t expectedStep;
};

class CharNext : public ::testing::TestWithParam<StepCase> {};

TEST_P(CharNext, StepsOneCharacter) {
  const StepCase& c = GetParam();
  const char* p = c.bytes.c_str();
  EXPECT_EQ(static_cast<size_t>(CharNextA(p) - p), c.expectedStep);
}

INSTANTIATE_TEST_SUITE_P(
    Utf8, CharNext,
    ::testing::Values(StepCase{"ascii", "ab", 1}, StepCase{"end", "", 0}, StepCase{"twoBytes", "\xc3\xa9z", 2},
                      StepCase{"threeBytes", "\xe2\x82\xac", 3}, StepCase{"fourBytes", "\xf0\x9f\x98\x80", 4},
                      StepCase{"loneContinuation", "\x80x", 1}, StepCase{"overlongLead", "\xc0\xafx", 1},
                      StepCase{"overlongThree", "\xe0\x80\xaf", 1}, StepCase{"surrogate", "\xed\xa0\x80", 1},
                      StepCase{"aboveMax", "\xf4\x90\x80\x80", 1}, StepCase{"invalidLead", "\xffx", 1},
                      StepCase{"truncatedAtEnd", "\xe2\x82", 1}, StepCase{"truncatedByAscii", "\xe2x", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CharNextWalk, NeverPassesTheTerminator) {
  // The steps take 1, 2 and 1 bytes. The last lead byte announces three, and a step of that length
  // would jump over the terminator and read beyond the string.
  const char* text = "a\xc3\xa9\xe2";  // a, e-acute, then a cut-off sequence
  const char* p = text;
  int steps = 0;
  while (*p) {
    p = CharNextA(p);
    ++steps;
  }
  EXPECT_EQ(steps, 3);
  EXPECT_EQ(CharNextA(p), p);
}

struct CommandLineCase {
  const char* name;
  std::vector<const char*> argv;
  const char* line;
  // What follows the program name and the space after it, still quoted as in the whole line; empty
  // without arguments.
  const char* tail;
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, RebuiltTheWindowsWay) {
  const CommandLineCase& c = GetParam();
  core::SetCommandLineArgs(static_cast<int>(c.argv.size()), c.argv.data());
  EXPECT_STREQ(GetCommandLineA(), c.line);
  EXPECT_STREQ(core::CommandLineTail(), c.tail);
}

INSTANTIATE_TEST_SUITE_P(
    Quoting, CommandLine,
    ::testing::Values(
        CommandLineCase{"plain", {"keraunel", "/s"}, "keraunel /s", "/s"},
        CommandLineCase{"programOnly", {"keraunel"}, "keraunel", ""},
        CommandLineCase{"spaces", {"/opt/my saver/keraunel", "/p", "123"}, "\"/opt/my saver/keraunel\" /p 123",
                        "/p 123"},
        CommandLineCase{"empty", {"k", ""}, "k \"\"", "\"\""},
        CommandLineCase{"tab", {"k", "a\tb"}, "k \"a\tb\"", "\"a\tb\""},
        CommandLineCase{"quote", {"k", "say \"hi\""}, "k \"say \\\"hi\\\"\"", "\"say \\\"hi\\\"\""},
        CommandLineCase{"backslashesAlone", {"k", "C:\\dir\\"}, "k C:\\dir\\", "C:\\dir\\"},
        CommandLineCase{"backslashBeforeClosingQuote", {"k", "a b\\"}, "k \"a b\\\\\"", "\"a b\\\\\""},
        CommandLineCase{"backslashBeforeQuote", {"k", "a\\\"b"}, "k \"a\\\\\\\"b\"", "\"a\\\\\\\"b\""}),
    [](const auto& info) { return std::string(info.param.name); });

struct VersionCase {
  const char* name;
  const char* family;  // null: unset
  // Goes into dwOSVersionInfoSize, which the caller must fill in before the call: 148 is accepted,
  // 147 and 0 are refused.
  DWORD size;
  BOOL ok;
  // This and the two version numbers are compared only when the call succeeds, so the zeros in the
  // failing cases are mere fillers.
  DWORD platform;
  DWORD major, minor;
};

class Version : public PlatformTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(Version, FamilyFromTheSetting) {
  const VersionCase& c = GetParam();
  if (c.family)
    setenv("KERAUNEL_FAMILY", c.family, 1);
  else
    unsetenv("KERAUNEL_FAMILY");
  OSVERSIONINFOA info{};
  info.dwOSVersionInfoSize = c.size;
  ::testing::internal::CaptureStderr();
  BOOL ok = GetVersionExA(&info);
  std::string err = ::testing::internal::GetCapturedStderr();
  unsetenv("KERAUNEL_FAMILY");
  EXPECT_EQ(ok, c.ok);
  if (ok) {
    EXPECT_EQ(info.dwPlatformId, c.platform);
    EXPECT_EQ(info.dwMajorVersion, c.major);
    EXPECT_EQ(info.dwMinorVersion, c.minor);
  }
  // Of the six cases only "xp" makes this true. The message must then name the setting, and in the
  // other cases stderr must not mention it.
  bool bogus = c.family && std::string(c.family) != "9x" && std::string(c.family) != "nt" && c.ok;
  EXPECT_EQ(err.find("KERAUNEL_FAMILY") != std::string::npos, bogus) << err;
}

INSTANTIATE_TEST_SUITE_P(
    Families, Version,
    ::testing::Values(VersionCase{"unset", nullptr, 148, TRUE, VER_PLATFORM_WIN32_NT, 5, 1},
                      VersionCase{"nt", "nt", 148, TRUE, VER_PLATFORM_WIN32_NT, 5, 1},
                      VersionCase{"win9x", "9x", 148, TRUE, VER_PLATFORM_WIN32_WINDOWS, 4, 10},
                      VersionCase{"bogus", "xp", 148, TRUE, VER_PLATFORM_WIN32_NT, 5, 1},
                      VersionCase{"smallSize", "9x", 147, FALSE, 0, 0, 0},
                      VersionCase{"zeroSize", nullptr, 0, FALSE, 0, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Five DWORDs make 20 bytes and the service pack text 128 more.
TEST_F(PlatformTest, VersionStructIsTheWindowsSize) { EXPECT_EQ(sizeof(OSVERSIONINFOA), 148u); }

struct TickCase {
  const char* name;
  const char* offset;
  uint64_t now;
  // The sum cut to 32 bits: 4294967040 + 272 is 4294967312, and less 4294967296 that leaves 16. An
  // offset that is not wholly a number counts as none, so "12ms" at 5 gives 5 and not 17.
  DWORD expected;
};

class Ticks : public PlatformTest, public ::testing::WithParamInterface<TickCase> {};

TEST_P(Ticks, ClockPlusOffsetModulo32Bits) {
  const TickCase& c = GetParam();
  if (c.offset)
    setenv("KERAUNEL_TICK_OFFSET", c.offset, 1);
  else
    unsetenv("KERAUNEL_TICK_OFFSET");
  headless::Reset();  // the setting is read once per process (here: per reset)
  headless::SetNow(c.now);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(GetTickCount(), c.expected);
  ::testing::internal::GetCapturedStderr();
  unsetenv("KERAUNEL_TICK_OFFSET");
}

INSTANTIATE_TEST_SUITE_P(Offsets, Ticks,
                         ::testing::Values(TickCase{"none", nullptr, 1234, 1234},
                                           TickCase{"beforeWrap", "4294967040", 240, 0xFFFFFFF0u},
                                           TickCase{"acrossWrap", "4294967040", 272, 16},
                                           TickCase{"negative", "-100", 1000, 900},
                                           TickCase{"garbageIsIgnored", "12ms", 5, 5}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformTest, SleepIsCountedAndInstanceIsFixed) {
  Sleep(0);
  Sleep(1);
  EXPECT_EQ(core::inspect::SleepCalls(), 2);
  EXPECT_EQ(core::inspect::LastSleepMs(), 1u);
  EXPECT_NE(GetModuleHandleA(nullptr), nullptr);
  EXPECT_EQ(GetModuleHandleA(nullptr), GetModuleHandleA(nullptr));
}

// EXPECT_EXIT runs its statement in a child process, so ExitProcess does not end the test program.
// The system keeps one byte of the code: -1 arrives as 255 and 256 as 0.
TEST_F(PlatformTest, ExitProcessKeepsTheLowEightBits) {
  EXPECT_EXIT(ExitProcess(static_cast<UINT>(-1)), ::testing::ExitedWithCode(255), "");
  EXPECT_EXIT(ExitProcess(42), ::testing::ExitedWithCode(42), "");
  EXPECT_EXIT(ExitProcess(256), ::testing::ExitedWithCode(0), "");
}

}  // namespace
