// prompt.cpp - the grab holder's password prompt (Xft text on a plain X
// window inside the cover). Deliberately small: the saver's own prompt is
// the full dialog; this one only has to take a password once the saver is
// gone. The check is the password provider's (secret::CheckUnlockPassword).
#include "prompt.h"

#include <X11/Xft/Xft.h>
#include <X11/keysym.h>
#include <locale.h>
#include <string.h>
#include <time.h>

#include <string>

#include "cover.h"

namespace lockholder {
namespace {

// Size in pixels. Redraw keeps 12 pixels free at each side, so a line of the sentence may be 520 -
// 24 = 496 wide.
constexpr int kWidth = 520, kHeight = 130;
constexpr uint64_t kNoteMs = 1500;
constexpr const char* kAsk = "The screen saver has ended. The screen is locked: type your password to unlock it.";
constexpr const char* kAskUnlocked =
    "The screen saver has ended. The screen is NOT locked (the keyboard could not be grabbed). "
    "Type your password to remove this cover.";

// The colour is allocated in the screen's default colormap and belongs to the caller, who must
// free it with the same visual and colormap, as Redraw does at its end.
XftColor Color(Cover* c, unsigned short r, unsigned short g, unsigned short b) {
  XRenderColor rc{r, g, b, 0xffff};
  XftColor out{};
  XftColorAllocValue(c->dpy, DefaultVisual(c->dpy, c->screen), DefaultColormap(c->dpy, c->screen), &rc, &out);
  return out;
}

}  // namespace

// The monotonic clock doesn't jump when the system time is set, so a deadline built on it keeps
// its length. 2 s and 345678901 ns give 2345.
uint64_t NowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

Prompt::Prompt(Cover* cover) : cover_(cover) { check_ = secret::LoadUnlockCheck(); }

// Show creates these, so each may still be null. The input context goes before its input method
// and the draw before its window; the cover's display must still be open here.
Prompt::~Prompt() {
  if (ic_) XDestroyIC(ic_);
  if (im_) XCloseIM(im_);
  if (draw_) XftDrawDestroy(static_cast<XftDraw*>(draw_));
  if (font_) XftFontClose(cover_->dpy, static_cast<XftFont*>(font_));
  if (window_) XDestroyWindow(cover_->dpy, window_);
}

void Prompt::Show(bool locked) {
  Cover* c = cover_;
  locked_ = locked;
  int x = (c->width - kWidth) / 2, y = (c->height - kHeight) / 2;
  if (!window_) {
    XSetWindowAttributes attrs{};
    // A pixel value may have no bits above the screen's depth: at 24 the mask leaves 0xC0C0C0, at
    // 16 it leaves 0xC0C0.
    attrs.background_pixel = 0xC0C0C0 & ((1ul << DefaultDepth(c->dpy, c->screen)) - 1);
    attrs.border_pixel = WhitePixel(c->dpy, c->screen);
    attrs.event_mask = ExposureMask;
    window_ = XCreateWindow(c->dpy, c->window, x, y, kWidth, kHeight, 1, CopyFromParent, InputOutput,
                            CopyFromParent, CWBackPixel | CWBorderPixel | CWEventMask, &attrs);
    XMapRaised(c->dpy, window_);
    font_ = XftFontOpen(c->dpy, c->screen, XFT_FAMILY, XftTypeString, "sans-serif", XFT_PIXEL_SIZE, XftTypeDouble,
                        13.0, nullptr);
    draw_ = XftDrawCreate(c->dpy, window_, DefaultVisual(c->dpy, c->screen), DefaultColormap(c->dpy, c->screen));
    // Typed text in the user's character set; no input method server is
    // needed (or trusted) for a password.
    setlocale(LC_CTYPE, "");
    // Must follow setlocale and precede XOpenIM, which uses the locale and modifiers set by then.
    XSetLocaleModifiers("@im=none");
    im_ = XOpenIM(c->dpy, nullptr, nullptr, nullptr);
    // Without an input method ic_ stays null and Key falls back to XLookupString.
    if (im_)
      ic_ = XCreateIC(im_, XNInputStyle, XIMPreeditNothing | XIMStatusNothing, XNClientWindow, window_, nullptr);
  } else {
    XMoveWindow(c->dpy, window_, x, y);
    XRaiseWindow(c->dpy, window_);
  }
  Redraw();
}

void Prompt::Redraw() {
  if (!window_ || !font_ || !draw_) return;
  Cover* c = cover_;
  XftFont* font = static_cast<XftFont*>(font_);
  XftDraw* draw = static_cast<XftDraw*>(draw_);
  XClearWindow(c->dpy, window_);
  XftColor black = Color(c, 0, 0, 0), red = Color(c, 0x9000, 0, 0), white = Color(c, 0xffff, 0xffff, 0xffff);
  auto text = [&](int x, int y, const std::string& s, XftColor* col) {
    XftDrawStringUtf8(draw, col, font, x, y, reinterpret_cast<const FcChar8*>(s.data()), static_cast<int>(s.size()));
  };
  // The sentence, broken where it fits.
  std::string ask = locked_ ? kAsk : kAskUnlocked;
  int y = 12 + font->ascent;
  while (!ask.empty()) {
    // Starts with all that is left and steps back a space at a time until the piece fits. In "aa
    // bb cc" the cut goes from 8 to 5 to 2.
    size_t cut = ask.size();
    XGlyphInfo g;
    for (;;) {
      XftTextExtentsUtf8(c->dpy, font, reinterpret_cast<const FcChar8*>(ask.data()), static_cast<int>(cut), &g);
      if (g.xOff <= kWidth - 24) break;
      size_t space = ask.rfind(' ', cut - 1);
      // A single word too wide for the line is drawn whole; without this the loop would find no
      // smaller cut.
      if (space == std::string::npos || space == 0) break;
      cut = space;
    }
    text(12, y, ask.substr(0, cut), &black);
    // Drops the space at the break too: a cut at 2 in "aa bb cc" leaves "bb cc". The last piece
    // has no space after it.
    ask.erase(0, cut == ask.size() ? cut : cut + 1);
    y += font->height;
  }
  y += 8;
  text(12, y + font->ascent, "Password:", &black);
  XGlyphInfo label;
  XftTextExtentsUtf8(c->dpy, font, reinterpret_cast<const FcChar8*>("Password: "), 10, &label);
  int fx = 12 + label.xOff, fw = kWidth - fx - 12;
  XftDrawRect(draw, &white, fx, y, static_cast<unsigned>(fw), static_cast<unsigned>(font->height + 4));
  // One bullet a character typed, as many as fit.
  std::string bullets;
  // Past 48 characters the typing still counts but adds no bullet.
  for (size_t i = 0; i < line_.Chars() && i < 48; ++i) bullets += "\xE2\x80\xA2";
  text(fx + 4, y + 2 + font->ascent, bullets, &black);
  text(12, y + font->height + 12 + font->ascent, note_, &red);
  XftColorFree(c->dpy, DefaultVisual(c->dpy, c->screen), DefaultColormap(c->dpy, c->screen), &black);
  XftColorFree(c->dpy, DefaultVisual(c->dpy, c->screen), DefaultColormap(c->dpy, c->screen), &red);
  XftColorFree(c->dpy, DefaultVisual(c->dpy, c->screen), DefaultColormap(c->dpy, c->screen), &white);
  XFlush(c->dpy);
}

bool Prompt::Key(XKeyEvent* ev) {
  // A key sent by another client (XSendEvent) types nothing.
  if (ev->type != KeyPress || ev->send_event || noteUntil_) return false;
  char buf[64];
  KeySym sym = NoSymbol;
  int n = 0;
  if (ic_) {
    Status status = 0;
    n = Xutf8LookupString(ic_, ev, buf, sizeof buf, &sym, &status);
    // Only these two statuses mean buf holds text. On overflow n is the size needed, which may
    // exceed buf, so it must not reach line_.Key. sym is still passed on, so Escape or BackSpace
    // works without text.
    if (status != XLookupChars && status != XLookupBoth) n = 0;
  } else {
    n = XLookupString(ev, buf, sizeof buf, &sym, nullptr);
  }
  PasswordLine::Outcome r = line_.Key(static_cast<uint32_t>(sym), buf, n > 0 ? static_cast<size_t>(n) : 0, check_);
  if (r == PasswordLine::kRefused) {
    note_ = line_.refusal();
    // A refusal at 10000 holds until 11500. Keys are dropped until Tick sets this back to 0, not
    // merely until the time passes, so Tick has to be called regularly.
    noteUntil_ = NowMs() + kNoteMs;
  }
  const bool accepted = r == PasswordLine::kAccepted;
  // buf may hold part of the password; line_ has taken its own copy by now.
  secret::Wipe(buf, sizeof buf);
  if (!accepted) Redraw();
  return accepted;
}

// nowMs must come from the clock of NowMs, which set the deadline; 0 in noteUntil_ means no note
// is up.
void Prompt::Tick(uint64_t nowMs) {
  if (noteUntil_ && nowMs >= noteUntil_) {
    noteUntil_ = 0;
    note_ = "";
    Redraw();
  }
}

}  // namespace lockholder
