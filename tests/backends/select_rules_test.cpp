// The start-up choice of window system from $KERAUNEL_BACKEND and the
// saver's command line.
#include <gtest/gtest.h>

#include "select_rules.h"

namespace {

using select_rules::Decide;
using select_rules::Pick;

struct Case {
  const char* forced;  // $KERAUNEL_BACKEND
  const char* tail;    // the saver's command line; null: not the saver
  Pick pick;
  bool isForced;
};

class DecideTable : public ::testing::TestWithParam<Case> {};

TEST_P(DecideTable, PicksTheBackend) {
  const Case& c = GetParam();
  select_rules::Decision d = Decide(c.forced, c.tail);
  EXPECT_TRUE(d.error.empty()) << d.error;
  EXPECT_EQ(d.pick, c.pick);
  EXPECT_EQ(d.forced, c.isForced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecideTable,
    ::testing::Values(
        Case{nullptr, "/s", Pick::kAuto, false},           // the full-screen saver follows the session
        Case{"", "-S", Pick::kAuto, false},                // an empty setting is no setting
        Case{"x11", "/s", Pick::kX11, true},
        Case{"wayland", "/s", Pick::kWayland, true},
        Case{nullptr, "/p 4194314", Pick::kX11, false},    // a preview host's window is an X window
        Case{"wayland", "/l 12", Pick::kX11, false},       // whatever the setting
        Case{nullptr, "/c", Pick::kAuto, false},           // dialogs are native on both
        Case{nullptr, "", Pick::kAuto, false},             // no arguments: the configuration dialog
        Case{nullptr, "/a 12", Pick::kAuto, false},        // the password change
        Case{"wayland", "/c:5", Pick::kWayland, true},
        Case{"x11", "/c", Pick::kX11, true},
        Case{nullptr, nullptr, Pick::kAuto, false},        // keraunel-msg and tools
        Case{"x11", nullptr, Pick::kX11, true},
        Case{nullptr, "  /x", Pick::kAuto, false}));       // a refused tail is the saver's to refuse

TEST(Decide, AnUnknownSettingIsAnError) {
  for (const char* bad : {"X11", "wl", "wayland "}) {
    select_rules::Decision d = Decide(bad, "/s");
    EXPECT_NE(d.error.find(bad), std::string::npos) << d.error;
    EXPECT_EQ(d.error.find('\n'), std::string::npos);  // one line
  }
}

}  // namespace
