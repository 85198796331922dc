// prompt.h - the grab holder's own password prompt, shown on the cover
// once the saver is gone: a grey box with a line of text, the typed
// password as bullets, and a note. Keys come from the holder's grab.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>

#include "password_line.h"
#include "secret.h"

namespace lockholder {

struct Cover;

class Prompt {
 public:
  Prompt(Cover* cover);
  ~Prompt();
  Prompt(const Prompt&) = delete;
  Prompt& operator=(const Prompt&) = delete;

  // Shows (or re-centres and redraws) the prompt; locked tells which
  // sentence it shows.
  void Show(bool locked);
  void Redraw();
  // A key pressed while the prompt is up. True when the right password
  // was typed.
  bool Key(XKeyEvent* ev);
  // Ends the note of a refusal once its time is over (uint64 ms clock).
  void Tick(uint64_t nowMs);
  Window window() const { return window_; }

 private:
  Cover* cover_;
  Window window_ = 0;
  void* font_ = nullptr;  // XftFont
  void* draw_ = nullptr;  // XftDraw
  XIM im_ = nullptr;
  XIC ic_ = nullptr;
  bool locked_ = true;
  PasswordLine line_;
  uint64_t noteUntil_ = 0;  // a refusal's note is up until then; keys are ignored
  const char* note_ = "";
  secret::UnlockCheck check_;
};

uint64_t NowMs();

}  // namespace lockholder
