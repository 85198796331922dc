// wayland_prompt.cpp - see wayland_prompt.h. Deliberately small, like the
// X11 holder's prompt: it only has to take a password once the saver is
// gone. The check is the password provider's (secret::CheckUnlockPassword).
#include "wayland_prompt.h"

#include <cairo.h>
#include <string.h>

#include <string>

#include "prompt.h"  // NowMs

namespace lockholder {
namespace {

constexpr int kWidth = 520, kHeight = 130;
constexpr double kFontPx = 13.0;
// How long a refusal stays up; Key drops typing for that time.
constexpr uint64_t kNoteMs = 1500;
constexpr const char* kAsk = "The screen saver has ended. The screen is locked: type your password to unlock it.";
constexpr const char* kAskUnlocked =
    "The screen saver has ended. The screen is NOT locked (the keyboard could not be taken). "
    "Type your password to remove this cover.";

}  // namespace

// The check is loaded once here and reused for each key, so a password set later is not seen by
// this prompt.
WaylandPrompt::WaylandPrompt() { check_ = secret::LoadUnlockCheck(); }

WaylandPrompt::~WaylandPrompt() = default;

void WaylandPrompt::Draw(uint32_t* pixels, int width, int height, int stride) const {
  // RGB24 is 32 bits a pixel with the top byte unused, which matches XRGB8888. The surface borrows
  // the caller's pixels, and stride counts bytes.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(pixels),
                                                                 CAIRO_FORMAT_RGB24, width, height, stride);
  cairo_t* cr = cairo_create(surface);
  // On a 1920x1080 output the box starts at 700, 475. On an output smaller than the box these go
  // negative and cairo clips the drawing.
  const int x0 = (width - kWidth) / 2, y0 = (height - kHeight) / 2;
  cairo_rectangle(cr, x0 - 1, y0 - 1, kWidth + 2, kHeight + 2);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  cairo_rectangle(cr, x0, y0, kWidth, kHeight);
  cairo_set_source_rgb(cr, 0xC0 / 255.0, 0xC0 / 255.0, 0xC0 / 255.0);
  cairo_fill(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, kFontPx);
  cairo_font_extents_t fe;
  cairo_font_extents(cr, &fe);
  auto text = [&](double x, double y, const std::string& s) {
    cairo_move_to(cr, x, y);
    cairo_show_text(cr, s.c_str());
  };
  // Measures with the font current on cr, so the font must be set before the first call.
  auto advance = [&](const std::string& s) {
    cairo_text_extents_t te;
    cairo_text_extents(cr, s.c_str(), &te);
    return te.x_advance;
  };
  // The sentence, broken where it fits.
  cairo_set_source_rgb(cr, 0, 0, 0);
  std::string ask = locked_ ? kAsk : kAskUnlocked;
  double y = y0 + 12 + fe.ascent;
  while (!ask.empty()) {
    size_t cut = ask.size();
    // Steps back one space at a time until the line fits in 496 pixels. A single word wider than
    // that is drawn whole, so cut never reaches 0 and the outer loop ends.
    while (advance(ask.substr(0, cut)) > kWidth - 24) {
      size_t space = ask.rfind(' ', cut - 1);
      if (space == std::string::npos || space == 0) break;
      cut = space;
    }
    text(x0 + 12, y, ask.substr(0, cut));
    // Also drops the space at the break, so the next line starts with a word.
    ask.erase(0, cut == ask.size() ? cut : cut + 1);
    y += fe.height;
  }
  // Turns y from the next baseline into the top of the password row.
  y += 8 - fe.ascent;
  text(x0 + 12, y + fe.ascent, "Password:");
  double fx = x0 + 12 + advance("Password: "), fw = x0 + kWidth - 12 - fx;
  cairo_rectangle(cr, fx, y, fw, fe.height + 4);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_fill(cr);
  // One bullet a character typed, as many as fit.
  std::string bullets;
  // Uses only the character count; the typed text never reaches the image.
  for (size_t i = 0; i < line_.Chars() && i < 48; ++i) bullets += "\xE2\x80\xA2";
  cairo_set_source_rgb(cr, 0, 0, 0);
  text(fx + 4, y + 2 + fe.ascent, bullets);
  cairo_set_source_rgb(cr, 0, 0, 0x80 / 255.0);  // dark blue: no red is ever drawn over a lock
  text(x0 + 12, y + fe.height + 12 + fe.ascent, note_);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
}

WaylandPrompt::Result WaylandPrompt::Key(uint32_t sym, const char* utf8) {
  // Keys stay ignored until Tick clears the note, even if its time has already passed.
  if (noteUntil_) return kNothing;
  switch (line_.Key(sym, utf8, utf8 ? strlen(utf8) : 0, check_)) {
    case PasswordLine::kAccepted:
      return kUnlocked;
    case PasswordLine::kRefused:
      note_ = line_.refusal();
      // Tick must be given the same clock: a refusal at 10000 ends at the first Tick with 11500 or
      // more.
      noteUntil_ = NowMs() + kNoteMs;
      return kRedraw;
    case PasswordLine::kEdited:
      return kRedraw;
    case PasswordLine::kIgnored:
      break;
  }
  return kNothing;
}

bool WaylandPrompt::Tick(uint64_t nowMs) {
  if (!noteUntil_ || nowMs < noteUntil_) return false;
  noteUntil_ = 0;
  note_ = "";
  return true;
}

}  // namespace lockholder
