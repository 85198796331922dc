// password_line.cpp - see password_line.h.
#include "password_line.h"

#include <string.h>
#include <xkbcommon/xkbcommon-keysyms.h>

namespace lockholder {

void PasswordLine::Clear() {
  typed_.Clear();
  length_ = 0;
  overlong_ = false;
}

size_t PasswordLine::Chars() const {
  size_t chars = 0;
  for (size_t i = 0; i < length_; ++i)
    if ((static_cast<unsigned char>(typed_.c_str()[i]) & 0xC0) != 0x80) ++chars;  // not a continuation byte
  return chars;
}

PasswordLine::Outcome PasswordLine::Key(uint32_t sym, const char* text, size_t n, const secret::UnlockCheck& check) {
  if (sym == XKB_KEY_Return || sym == XKB_KEY_KP_Enter) {
    // Too long: more bytes than a password may have, kept (the one byte
    // more there is room for) or not.
    const bool tooLong = overlong_ || length_ > secret::kMaxPasswordBytes;
    const bool ok = !tooLong && typed_.Accept(length_) && secret::CheckUnlockPassword(check, typed_);
    if (!ok) refusal_ = tooLong ? "Password too long" : (check.CanCheck() ? "Wrong password" : "No password can be checked.");
    Clear();
    return ok ? kAccepted : kRefused;
  }
  if (sym == XKB_KEY_Escape) {
    Clear();
    return kEdited;
  }
  if (sym == XKB_KEY_BackSpace) {
    while (length_ > 0) {
      char b = typed_.data()[--length_];
      typed_.data()[length_] = 0;
      if ((static_cast<unsigned char>(b) & 0xC0) != 0x80) break;  // the character's first byte
    }
    return kEdited;
  }
  if (n == 0 || !text || static_cast<unsigned char>(text[0]) < 0x20 || text[0] == 0x7f) return kIgnored;
  // Room for one byte more than a password may have: an overlong entry is
  // refused, never cut.
  if (length_ + n <= static_cast<size_t>(secret::Buffer::Capacity() - 1)) {
    memcpy(typed_.data() + length_, text, n);
    length_ += n;
    typed_.data()[length_] = 0;
  } else {
    overlong_ = true;
  }
  return kEdited;
}

}  // namespace lockholder
