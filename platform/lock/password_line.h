// password_line.h - the line a holder's prompt types a password into, the
// same for the X11 and the Wayland prompt: printable text appended, Escape
// clears, BackSpace takes back one whole UTF-8 character, Enter checks it
// with the password provider's check (secret::CheckUnlockPassword). An
// entry longer than a password may be is refused at Enter, never cut. Keys
// come as keysyms (X11's and xkbcommon's are the same numbers) with the
// text they type. The typed bytes live in a secret::Buffer, wiped as they
// go.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "secret.h"

namespace lockholder {

class PasswordLine {
 public:
  enum Outcome {
    kIgnored,   // no key of the line's: nothing changed
    kEdited,    // the line changed
    kRefused,   // Enter with a wrong or overlong entry: refusal() says which; the line is cleared
    kAccepted,  // Enter with the right password; the line is cleared
  };

  PasswordLine() = default;
  ~PasswordLine() { Clear(); }
  PasswordLine(const PasswordLine&) = delete;
  PasswordLine& operator=(const PasswordLine&) = delete;

  // A key pressed: its keysym and the n bytes of text it types.
  Outcome Key(uint32_t keysym, const char* text, size_t n, const secret::UnlockCheck& check);
  // The characters typed (each shown as one bullet).
  size_t Chars() const;
  // The note for the last refusal.
  const char* refusal() const { return refusal_; }

 private:
  void Clear();

  secret::Buffer typed_;
  size_t length_ = 0;
  bool overlong_ = false;
  const char* refusal_ = "";
};

}  // namespace lockholder
