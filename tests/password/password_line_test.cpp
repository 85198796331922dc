// The line the holder's prompts (X11 and Wayland) type a password into: a
// table of key sequences, each with what its last key gives and what is
// left on the line. The stored password is checked against a hash, as the
// holder checks it.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include <string>
#include <vector>

#include "password_line.h"

namespace {

using lockholder::PasswordLine;

// Feeds key presses to a PasswordLine and checks what the last key returned, how many characters
// are left and, where a row names one, the refusal text. Typed turns text into keys and Seq joins
// groups of keys into one run, which the table test plays into a new line object against a fixed
// hash. A second test types the same password with a default UnlockCheck and expects Enter to be
// refused.
constexpr const char* kPassword = "Storm 42!";
// yescrypt of kPassword with a fixed salt (libcrypt's crypt(3)), as the lock tests store it.
constexpr const char* kHash = "$y$j9T$KeraunelLockTest$.WpVS9GzEedTwY9bDkL9iLJcsXnX4bepnxxGndEyaL4";

// The text is what the key types, in UTF-8; it is empty for a key such as kShift.
struct Key {
  uint32_t sym;
  std::string text;
};

// Text typed as keys: one key a UTF-8 character.
std::vector<Key> Typed(const std::string& s) {
  std::vector<Key> keys;
  for (size_t i = 0; i < s.size();) {
    // Bytes of the form 10xxxxxx continue a character, so n grows over them: for E2 82 AC it goes
    // from 1 to 3, and the three bytes become one key.
    size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    keys.push_back({'x', s.substr(i, n)});  // the keysym does not matter for text
    i += n;
  }
  return keys;
}

// Enter, Escape and BackSpace carry a control character as text, as xkbcommon reports them, so the
// line gets both a keysym and a byte for them.
const Key kEnter{XKB_KEY_Return, "\r"}, kKpEnter{XKB_KEY_KP_Enter, "\r"}, kEscape{XKB_KEY_Escape, "\x1b"},
    kBackSpace{XKB_KEY_BackSpace, "\b"}, kShift{XKB_KEY_Shift_L, ""};

std::vector<Key> Seq(std::initializer_list<std::vector<Key>> parts) {
  std::vector<Key> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Case {
  const char* what;
  std::vector<Key> keys;
  PasswordLine::Outcome last;
  size_t charsLeft;
  // Null means that the refusal text is not compared.
  const char* refusal;  // after kRefused
};

TEST(PasswordLineTest, Keys) {
  secret::UnlockCheck check;
  check.useHash = true;
  check.hash = kHash;
  // Exactly at the limit: this length is still checked and refused as wrong, while one byte more
  // is refused as too long.
  const std::string longest(secret::kMaxPasswordBytes, 'a');
  const Case cases[] = {
      {"the password", Seq({Typed(kPassword), {kEnter}}), PasswordLine::kAccepted, 0, nullptr},
      {"the keypad's Enter", Seq({Typed(kPassword), {kKpEnter}}), PasswordLine::kAccepted, 0, nullptr},
      {"a wrong one", Seq({Typed("Storm 42"), {kEnter}}), PasswordLine::kRefused, 0, "Wrong password"},
      {"Escape clears", Seq({Typed("junk"), {kEscape}, Typed(kPassword), {kEnter}}), PasswordLine::kAccepted, 0,
       nullptr},
      {"BackSpace takes one byte", Seq({Typed("Storm 42!x"), {kBackSpace}, {kEnter}}), PasswordLine::kAccepted, 0,
       nullptr},
      {"BackSpace takes a whole two-byte character", Seq({Typed("Storm 42!\xC3\xA9"), {kBackSpace}, {kEnter}}),
       PasswordLine::kAccepted, 0, nullptr},
      {"BackSpace takes a whole three-byte character", Seq({Typed("Storm 42!\xE2\x82\xAC"), {kBackSpace}, {kEnter}}),
       PasswordLine::kAccepted, 0, nullptr},
      {"BackSpace on an empty line", Seq({{kBackSpace}, {kBackSpace}}), PasswordLine::kEdited, 0, nullptr},
      {"characters, not bytes, counted", Typed("a\xC3\xA9\xE2\x82\xAC"), PasswordLine::kEdited, 3, nullptr},
      {"a control character types nothing", Seq({Typed("ab"), {{'x', "\x01"}}}), PasswordLine::kIgnored, 2, nullptr},
      {"Delete types nothing", Seq({Typed("ab"), {{XKB_KEY_Delete, "\x7f"}}}), PasswordLine::kIgnored, 2, nullptr},
      {"a modifier types nothing", Seq({Typed("ab"), {kShift}}), PasswordLine::kIgnored, 2, nullptr},
      {"the longest a password may be", Seq({Typed(longest), {kEnter}}), PasswordLine::kRefused, 0, "Wrong password"},
      {"one byte more", Seq({Typed(longest + "a"), {kEnter}}), PasswordLine::kRefused, 0, "Password too long"},
      {"many more, refused not cut", Seq({Typed(longest + kPassword), {kEnter}}), PasswordLine::kRefused, 0,
       "Password too long"},
      {"a refusal clears the line", Seq({Typed(longest + "aa"), {kEnter}, Typed(kPassword), {kEnter}}),
       PasswordLine::kAccepted, 0, nullptr},
  };
  for (const Case& c : cases) {
    PasswordLine line;
    // Overwritten by each key, so the comparison sees the last key's outcome alone.
    PasswordLine::Outcome got = PasswordLine::kIgnored;
    for (const Key& k : c.keys) got = line.Key(k.sym, k.text.c_str(), k.text.size(), check);
    EXPECT_EQ(got, c.last) << c.what;
    EXPECT_EQ(line.Chars(), c.charsLeft) << c.what;
    if (c.refusal) {
      EXPECT_STREQ(line.refusal(), c.refusal) << c.what;
    }
  }
}

TEST(PasswordLineTest, NothingToCheckAgainst) {
  PasswordLine line;
  const secret::UnlockCheck none;
  for (const Key& k : Typed(kPassword)) line.Key(k.sym, k.text.c_str(), k.text.size(), none);
  // The 1 is the length of Enter's text, "\r".
  EXPECT_EQ(line.Key(kEnter.sym, kEnter.text.c_str(), 1, none), PasswordLine::kRefused);
  EXPECT_STREQ(line.refusal(), "No password can be checked.");
}

}  // namespace
