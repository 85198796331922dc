// The lock channel's parser on the Wayland channel: each record the holder
// and the saver send there, accepted as sent, and what no sender makes
// (a field out of its source's range, a descriptor on the wrong record, a
// kind in the wrong direction) refused with a reason.
#include <gtest/gtest.h>

#include "lock_records.h"

namespace {

using namespace lockchannel;

// Arguments left out stay zero, so a case names just the fields it sets. Their meaning depends on
// the kind: in the frame cases detail is the width, state the height, and press and time are the
// first row and the end row.
Message M(uint32_t kind, uint32_t held = 0, uint32_t detail = 0, uint32_t press = 0, uint32_t state = 0,
          uint32_t time = 0, int32_t x = 0, int32_t y = 0) {
  Message m{};
  m.kind = kind;
  m.held = held;
  m.detail = detail;
  m.press = press;
  m.state = state;
  m.time = time;
  m.xRoot = x;
  m.yRoot = y;
  return m;
}

// One record and the verdict expected for it. withFd is just a flag handed to the parser, so no
// real descriptor is opened.
struct Case {
  const char* what;
  Direction dir;
  bool withFd;
  Message m;
  bool accepted;
};

constexpr Direction kSaver = Direction::kToSaver, kHolder = Direction::kToHolder;

TEST(LockRecordsTest, WaylandChannel) {
  // Cases sit on both sides of a limit. Key codes are evdev codes plus 8, so 7 is too low, 0x2ff +
  // 8 = 775 is the last one accepted and 776 is refused. Buttons carry the bare evdev code: 0x110
  // passes, while 30, a key's code, does not. A motion to 40000 exceeds the signed 16-bit maximum
  // of 32767. For frames, an end row of 240 fits a height of 240, and 241 does not.
  const Case cases[] = {
      {"ready under the session lock", kSaver, false, M(kReady, kKeyboard | kPointer | kSessionLock), true},
      {"ready with grab bits that do not exist", kSaver, false, M(kReady, 8), false},
      {"released", kSaver, false, M(kReleased), true},
      {"a key (evdev KEY_A + 8)", kSaver, false, M(kKey, 0, 38, 1, 0, 1234), true},
      {"a key above X11's 255", kSaver, false, M(kKey, 0, 0x2ff + 8, 0), true},
      {"a key past the evdev codes", kSaver, false, M(kKey, 0, 0x2ff + 9, 1), false},
      {"a key below 8", kSaver, false, M(kKey, 0, 7, 1), false},
      {"a key pressed twice over", kSaver, false, M(kKey, 0, 38, 2), false},
      {"BTN_LEFT", kSaver, false, M(kButton, 0, 0x110, 1), true},
      {"a button that is a key", kSaver, false, M(kButton, 0, 30, 1), false},
      {"a motion", kSaver, false, M(kMotion, 0, 0, 0, 0, 5, -20, 700), true},
      {"a motion past 16 bits", kSaver, false, M(kMotion, 0, 0, 0, 0, 0, 40000, 0), false},
      {"a motion with a button", kSaver, false, M(kMotion, 0, 0x110), false},
      {"modifiers (any masks)", kSaver, false, M(kModifiers, 0, 0xffffffff, 3, 0xffffffff, 0xffffffff), true},
      {"modifiers with a position", kSaver, false, M(kModifiers, 0, 1, 0, 0, 0, 1, 0), false},
      {"a keymap with its descriptor", kSaver, true, M(kKeymap, 0, 48000), true},
      {"a keymap without it", kSaver, false, M(kKeymap, 0, 48000), false},
      {"a keymap of no size", kSaver, true, M(kKeymap, 0, 0), false},
      {"a wheel step", kSaver, false, M(kWheel, 0, 0, 1, 0, 7), true},
      {"a key with a descriptor", kSaver, true, M(kKey, 0, 38, 1), false},
      {"unlock to the saver", kSaver, false, M(kUnlock), false},
      {"a frame to the saver", kSaver, true, M(kFrame, 0, 320, 0, 240), false},
      {"unlock", kHolder, false, M(kUnlock), true},
      {"unlock with a field set", kHolder, false, M(kUnlock, 0, 0, 0, 0, 1), false},
      {"shown", kHolder, false, M(kShown), true},
      {"a frame with its descriptor", kHolder, true, M(kFrame, 0, 320, 10, 240, 200, 320, 0), true},
      {"a whole frame", kHolder, true, M(kFrame, 0, 320, 0, 240, 240), true},
      {"a frame without it", kHolder, false, M(kFrame, 0, 320, 0, 240, 240), false},
      {"a frame's rows past its height", kHolder, true, M(kFrame, 0, 320, 0, 240, 241), false},
      {"a frame's rows the wrong way round", kHolder, true, M(kFrame, 0, 320, 20, 240, 10), false},
      {"a frame of no width", kHolder, true, M(kFrame, 0, 0, 0, 240, 240), false},
      {"a key to the holder", kHolder, false, M(kKey, 0, 38, 1), false},
  };
  // EXPECT checks let the loop go on after a mismatch, and the case's text in the message tells
  // which record failed.
  for (const Case& c : cases) {
    Message out{};
    const char* why = "";
    const bool ok = ParseRecord(&c.m, sizeof c.m, c.dir, &out, &why, WindowSystem::kWayland, c.withFd);
    // A record refused by mistake also prints the parser's reason.
    EXPECT_EQ(ok, c.accepted) << c.what << (ok ? "" : ": ") << (ok ? "" : why);
    if (ok) {
      // The parser must hand an accepted record on unchanged, byte for byte, including fields such
      // as the modifier masks.
      EXPECT_EQ(memcmp(&out, &c.m, sizeof out), 0) << c.what;
    } else {
      // why starts out empty for each case, so this holds only if the parser itself set a reason.
      EXPECT_STRNE(why, "") << c.what;
    }
  }
}

TEST(LockRecordsTest, TheX11ChannelCarriesNoDescriptor) {
  const Message unlock = M(kUnlock);
  Message out{};
  const char* why = "";
  // The shorter call uses the default channel. The same unlock record is then refused once a
  // descriptor is said to come with it, so the descriptor is what makes the difference.
  EXPECT_TRUE(ParseRecord(&unlock, sizeof unlock, kHolder, &out, &why));
  EXPECT_FALSE(ParseRecord(&unlock, sizeof unlock, kHolder, &out, &why, WindowSystem::kX11, true));
  // Wayland's kinds are not X11's.
  const Message shown = M(kShown);
  // The Wayland table above accepts this very record in the same direction; here the channel
  // decides.
  EXPECT_FALSE(ParseRecord(&shown, sizeof shown, kHolder, &out, &why));
}

TEST(LockRecordsTest, ARecordOfTheWrongSizeIsRefused) {
  const Message m = M(kShown);
  Message out{};
  const char* why = "";
  // The record is one byte short but otherwise acceptable on this channel, so its size is the one
  // thing to refuse.
  EXPECT_FALSE(ParseRecord(&m, sizeof m - 1, kHolder, &out, &why, WindowSystem::kWayland));
  EXPECT_STREQ(why, "a record of the wrong size");
}

}  // namespace
