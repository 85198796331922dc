// wayland_prompt.h - the holder's own password prompt on Wayland, once the
// saver is gone: a grey box with a sentence, the typed password as bullets
// and a note, drawn with cairo into the holder's buffers on every output.
// Keys come from the holder's keyboard, translated by its xkb state.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "password_line.h"
#include "secret.h"

namespace lockholder {

class WaylandPrompt {
 public:
  enum Result { kNothing, kRedraw, kUnlocked };

  WaylandPrompt();
  ~WaylandPrompt();
  WaylandPrompt(const WaylandPrompt&) = delete;
  WaylandPrompt& operator=(const WaylandPrompt&) = delete;

  // locked tells which sentence it shows.
  void SetLocked(bool locked) { locked_ = locked; }
  // Draws the box centred on an XRGB8888 image (the rest is left as it is).
  void Draw(uint32_t* pixels, int width, int height, int stride) const;
  // A key pressed: its keysym and the text it types (may be empty).
  Result Key(uint32_t keysym, const char* text);
  // Ends the note of a refusal once its time is over (true: draw again).
  bool Tick(uint64_t nowMs);

 private:
  bool locked_ = true;
  PasswordLine line_;
  uint64_t noteUntil_ = 0;  // a refusal's note is up until then; keys are ignored
  const char* note_ = "";
  secret::UnlockCheck check_;
};

}  // namespace lockholder
