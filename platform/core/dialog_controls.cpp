// dialog_controls.cpp - the dialog manager's controls: static (SS_LEFT,
// SS_CENTER, SS_RIGHT word-wrapped text with '&' mnemonics; SS_ICON with an
// optional SS_SUNKEN edge), push buttons (BS_PUSHBUTTON, BS_DEFPUSHBUTTON)
// and single-line edit fields (ES_PASSWORD masks with '*'; EM_LIMITTEXT
// bounds the contents, refusing what does not fit; the contents are wiped
// when the control is destroyed). Drawn with the backend's Xft text in the
// Windows grey with 3D edges.
#include <string.h>

#include "backend.h"
#include "dialog_internal.h"
#include "resources.h"
#include "window_table.h"

namespace core::dlg {

// ------------------------------------------------------------- SecureText

void SecureText::Reserve(size_t n) {
  // The extra byte is for the terminating NUL that Append writes, so cap_ must always exceed the
  // length. Growing doubles from 32: a request for 40 bytes gives a block of 64.
  if (n + 1 <= cap_) return;
  size_t cap = cap_ ? cap_ : 32;
  while (cap < n + 1) cap *= 2;
  char* grown = new char[cap];
  // The length is saved because Wipe resets len_ to 0. A plain reallocation would not do here: it
  // could leave a readable copy of the contents in freed memory.
  size_t len = len_;
  if (len) memcpy(grown, buf_, len);
  grown[len] = 0;
  Wipe();  // zeroes and frees the old block
  buf_ = grown;
  cap_ = cap;
  len_ = len;
}

// The source must not lie inside this buffer, since Reserve may free the block before the copy is
// made.
void SecureText::Append(const char* s, size_t n) {
  size_t keep = len_;
  Reserve(len_ + n);
  len_ = keep;
  memcpy(buf_ + len_, s, n);
  len_ += n;
  buf_[len_] = 0;
}

// Replaces the contents but keeps the block. All of cap_ is zeroed, not just the new length, so a
// shorter text leaves no tail of the longer one behind it. Because that happens before the copy, s
// must not point into this buffer.
void SecureText::Assign(const char* s, size_t n) {
  if (buf_) {
    explicit_bzero(buf_, cap_);
    len_ = 0;
  }
  Append(s, n);
}

// Removes one whole UTF-8 character: steps back over continuation bytes (10xxxxxx) to the lead
// byte. For C3 A9 at the end, n goes from the A9 to the C3 and both bytes are zeroed. The zeros
// also serve as the new terminator.
void SecureText::PopCharacter() {
  if (len_ == 0) return;
  size_t n = len_ - 1;
  while (n > 0 && (static_cast<unsigned char>(buf_[n]) & 0xC0) == 0x80) --n;
  explicit_bzero(buf_ + n, len_ - n);
  len_ = n;
}

void SecureText::Wipe() {
  if (buf_) {
    // explicit_bzero, because a plain memset just before delete[] may be optimised away as a dead
    // store.
    explicit_bzero(buf_, cap_);
    delete[] buf_;
  }
  buf_ = nullptr;
  len_ = cap_ = 0;
}

// ------------------------------------------------------------- text helpers

std::string StripMnemonic(const std::string& text, int* mnemonic) {
  // The mnemonic is reported as a byte index into the stripped text, -1 for none, so it can only
  // be used with the returned string. "Save && &Exit" gives "Save & Exit" and index 7.
  std::string out;
  *mnemonic = -1;
  for (size_t i = 0; i < text.size(); ++i) {
    // A lone '&' at the very end has nothing to mark and is kept as text. "&&" yields one '&' and
    // is no mnemonic, and of several marked characters the first counts.
    if (text[i] == '&' && i + 1 < text.size()) {
      ++i;
      if (text[i] != '&' && *mnemonic < 0) *mnemonic = static_cast<int>(out.size());
    }
    out.push_back(text[i]);
  }
  return out;
}

// The spans are byte offsets into text and leave out newlines and the blanks at a break; they are
// valid only for the exact string that was measured.
std::vector<Span> WrapText(void* font, const std::string& text, int width) {
  std::vector<Span> lines;
  auto w = [&](size_t start, size_t len) {
    return backend::NativeTextWidth(font, text.data() + start, static_cast<int>(len));
  };
  size_t pos = 0;
  // "<=" lets an empty text, or the empty part after a final newline, still produce one empty
  // line: "a" plus a newline gives two spans, the second of length 0.
  while (pos <= text.size()) {
    size_t lineEnd = text.find('\n', pos);
    if (lineEnd == std::string::npos) lineEnd = text.size();
    // Lay out [pos, lineEnd) in as many lines as it needs.
    size_t start = pos;
    while (true) {
      if (w(start, lineEnd - start) <= width) {
        lines.push_back({start, lineEnd - start});
        break;
      }
      // The last space that still lets the line fit.
      size_t cut = std::string::npos;
      // Greedy: each space is tried as the end of the line, measuring the text before it, and the
      // search stops at the first one that is too far right.
      for (size_t i = start; i < lineEnd; ++i) {
        if (text[i] == ' ') {
          if (w(start, i - start) <= width)
            cut = i;
          else
            break;
        }
      }
      // cut == start means the line begins with a blank; breaking there would give an empty line,
      // so it is broken between characters as well.
      if (cut == std::string::npos || cut == start) {
        // A word longer than the line: break it between characters.
        size_t end = start + 1;
        while (end < lineEnd && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
        // The first character is taken without measuring it. So a width smaller than one character
        // still moves start forward, and the loop ends.
        size_t next = end;
        while (next < lineEnd) {
          size_t after = next + 1;
          while (after < lineEnd && (static_cast<unsigned char>(text[after]) & 0xC0) == 0x80) ++after;
          if (w(start, after - start) > width) break;
          next = after;
        }
        end = next;
        lines.push_back({start, end - start});
        start = end;
      } else {
        size_t end = cut;
        while (end > start && text[end - 1] == ' ') --end;  // no trailing blanks
        lines.push_back({start, end - start});
        // The blanks at the break belong to neither line, so the next one starts flush with a
        // word.
        start = cut + 1;
        while (start < lineEnd && text[start] == ' ') ++start;
      }
      // Reached when the rest was used up or was only blanks; no empty line is added for them.
      if (start >= lineEnd) break;
    }
    pos = lineEnd + 1;
  }
  return lines;
}

// Draws left-aligned from the top of rc and returns the number of lines. Only left, top and right
// are used: text that needs more height runs on below rc.bottom.
int DrawWrappedText(HWND hwnd, void* font, const RECT& rc, const std::string& raw, bool noPrefix, COLORREF color) {
  int mnemonic = -1;
  std::string text = raw;
  // Stripped before wrapping, so that the '&' takes no width and the mnemonic's index matches the
  // offsets in the spans.
  if (!noPrefix) text = StripMnemonic(raw, &mnemonic);
  backend::FontMetrics fm = backend::NativeFontMetrics(font);
  int width = rc.right - rc.left;
  std::vector<Span> lines = WrapText(font, text, width);
  int y = rc.top;
  for (const Span& line : lines) {
    // Text is placed by its baseline, hence the ascent added to the top of the line.
    backend::DrawNativeText(hwnd, font, rc.left, y + fm.ascent, text.data() + line.start,
                            static_cast<int>(line.length), color);
    // The underline goes on the one line whose span holds the mnemonic; a mnemonic that falls in
    // blanks dropped at a break gets none.
    if (mnemonic >= 0 && static_cast<size_t>(mnemonic) >= line.start &&
        static_cast<size_t>(mnemonic) < line.start + line.length) {
      int x0 = rc.left + backend::NativeTextWidth(font, text.data() + line.start,
                                                  mnemonic - static_cast<int>(line.start));
      // The marked character may be several bytes long in UTF-8; the underline must span all of
      // them to have the right width.
      size_t clen = 1;
      while (static_cast<size_t>(mnemonic) + clen < text.size() &&
             (static_cast<unsigned char>(text[static_cast<size_t>(mnemonic) + clen]) & 0xC0) == 0x80)
        ++clen;
      int cw = backend::NativeTextWidth(font, text.data() + mnemonic, static_cast<int>(clen));
      FillBox(hwnd, x0, y + fm.ascent + 1, x0 + cw, y + fm.ascent + 2, color);
    }
    y += fm.height;
  }
  return static_cast<int>(lines.size());
}

// ------------------------------------------------------------- drawing

void FillBox(HWND hwnd, int left, int top, int right, int bottom, COLORREF color) {
  // Callers shrink rectangles without checking them, so in a very small control a box can end up
  // empty or inverted; it is skipped here.
  if (right <= left || bottom <= top) return;
  RECT rc{left, top, right, bottom};
  backend::FillNativeRect(hwnd, rc, color);
}

LRESULT EraseToFace(HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  FillBox(hwnd, rc.left, rc.top, rc.right, rc.bottom, kFace);
  // A nonzero answer to WM_ERASEBKGND says that the background has been erased.
  return 1;
}

void DrawEdge3D(HWND hwnd, RECT rc, COLORREF topLeft, COLORREF bottomRight) {
  // The top and left lines stop one pixel short, so the top right and bottom left corners take the
  // bottomRight colour.
  FillBox(hwnd, rc.left, rc.top, rc.right - 1, rc.top + 1, topLeft);
  FillBox(hwnd, rc.left, rc.top, rc.left + 1, rc.bottom - 1, topLeft);
  FillBox(hwnd, rc.left, rc.bottom - 1, rc.right, rc.bottom, bottomRight);
  FillBox(hwnd, rc.right - 1, rc.top, rc.right, rc.bottom, bottomRight);
}

void DrawFocusRect(HWND hwnd, RECT rc) {
  // Every other pixel, as the dotted focus rectangle is drawn.
  for (int x = rc.left; x < rc.right; x += 2) {
    FillBox(hwnd, x, rc.top, x + 1, rc.top + 1, kText);
    FillBox(hwnd, x, rc.bottom - 1, x + 1, rc.bottom, kText);
  }
  // Starts at top + 2 and stops before the last row, because the horizontal loop has already
  // dotted the corners.
  for (int y = rc.top + 2; y < rc.bottom - 1; y += 2) {
    FillBox(hwnd, rc.left, y, rc.left + 1, y + 1, kText);
    FillBox(hwnd, rc.right - 1, y, rc.right, y + 1, kText);
  }
}

namespace {

void InflateRect(RECT* rc, int dx, int dy) {
  rc->left -= dx;
  rc->top -= dy;
  rc->right += dx;
  rc->bottom += dy;
}

void OffsetRect(RECT* rc, int dx, int dy) {
  rc->left += dx;
  rc->right += dx;
  rc->top += dy;
  rc->bottom += dy;
}

// Null when the dialog is gone or has no font. The painters then draw their edges and background
// and leave out the text.
void* FontOf(Control* c) {
  Dialog* d = DialogOf(c->dialog);
  return d ? d->font : nullptr;
}

bool HasFocus(Control* c) {
  Dialog* d = DialogOf(c->dialog);
  return d && d->focus == c->hwnd;
}

// Called on WM_CREATE. The new Control belongs to the window record's user field until Detach
// deletes it on WM_NCDESTROY. On nullptr the callers answer -1, which makes the window's creation
// fail.
Control* Attach(HWND hwnd, LPARAM lParam, Control::Kind kind) {
  auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
  Window* w = FindWindowRecord(hwnd);
  if (w == nullptr) return nullptr;
  auto* c = new Control;
  c->kind = kind;
  c->hwnd = hwnd;
  c->dialog = cs->hwndParent;
  // For a child window the hMenu field carries the control's identifier, not a menu.
  c->id = static_cast<int>(reinterpret_cast<ULONG_PTR>(cs->hMenu));
  c->style = static_cast<DWORD>(cs->style);
  // An edit's initial text is not copied here: text is an ordinary string, while an edit's
  // contents belong in secret.
  if (kind != Control::kEdit && cs->lpszName) c->text = cs->lpszName;
  w->user = c;
  return c;
}

// Clearing fitChecked matters even when no smaller font was opened: it makes the next paint
// measure the text again.
void DropFitFont(Control* c) {
  if (c->fitFont) backend::CloseNativeFont(c->fitFont);
  c->fitFont = nullptr;
  c->fitChecked = false;
}

void Detach(HWND hwnd) {
  Window* w = FindWindowRecord(hwnd);
  if (w == nullptr) return;
  Control* c = static_cast<Control*>(w->user);
  if (c) DropFitFont(c);
  delete c;
  // With user cleared, ControlOf returns nullptr for messages that still arrive, and they go to
  // DefWindowProcA instead of to freed memory.
  w->user = nullptr;
}

bool Inside(HWND hwnd, LPARAM lParam) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  // The macros give signed coordinates, so a point left of or above the control, as in a drag,
  // comes out negative and counts as outside.
  int x = GET_X_LPARAM(lParam), y = GET_Y_LPARAM(lParam);
  return x >= rc.left && x < rc.right && y >= rc.top && y < rc.bottom;
}

// The dialog's procedure runs before this returns and may do anything, even destroy the control.
// Callers therefore update their state and invalidate first, notify last, and do not touch c
// afterwards.
void Notify(Control* c, WORD code) {
  SendMessageA(c->dialog, WM_COMMAND, MAKEWPARAM(c->id, code), reinterpret_cast<LPARAM>(c->hwnd));
}

LRESULT SetOwnText(Control* c, HWND hwnd, WPARAM wParam, LPARAM lParam) {
  c->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
  // The fitted font was chosen for the old text.
  DropFitFont(c);
  InvalidateRect(hwnd, nullptr, TRUE);
  return DefWindowProcA(hwnd, WM_SETTEXT, wParam, lParam);  // the core keeps the text for WM_GETTEXT
}

// The font a static text control draws with. Templates are laid out for the
// original face; the stand-in sans font is a little wider, so a text that
// just fits there can wrap onto a line the control cuts off. Such a text is
// drawn up to a quarter smaller, one pixel at a time, until it fits.
void* FitFont(Control* c, const std::string& text, const RECT& rc) {
  Dialog* d = DialogOf(c->dialog);
  if (d == nullptr || d->font == nullptr) return nullptr;
  // The search runs once per text. fitChecked with a null fitFont means that the dialog's own font
  // was settled on.
  if (c->fitChecked) return c->fitFont ? c->fitFont : d->font;
  c->fitChecked = true;
  auto fits = [&](void* font) {
    size_t lines = WrapText(font, text, rc.right - rc.left).size();
    // A single line is accepted whatever its height: a smaller font is only meant to undo unwanted
    // wrapping.
    return lines <= 1 || static_cast<int>(lines) * backend::NativeFontMetrics(font).height <= rc.bottom - rc.top;
  };
  if (fits(d->font)) return d->font;
  // With an 11-pixel font the lower bound is 11 * 3 / 4 = 8, so 10, 9 and 8 are tried.
  for (int px = d->fontPixels - 1; px >= d->fontPixels * 3 / 4 && px > 0; --px) {
    void* smaller = backend::OpenNativeFont(d->fontFace.c_str(), px, false);
    if (smaller == nullptr) break;
    if (fits(smaller)) {
      // The control now owns this font, and DropFitFont closes it. The sizes that did not fit are
      // closed in the loop.
      c->fitFont = smaller;
      return smaller;
    }
    backend::CloseNativeFont(smaller);
  }
  return d->font;  // nothing fits: clipped, as on Windows
}

// The icon resized for the display by pixel replication (nearest
// neighbour): a 16-colour image stays crisp, each pixel a whole square at
// 200 %, as Windows stretches an icon that has no larger image.
std::vector<uint32_t> ScaleImage(const res::IconImage& img, int width, int height) {
  std::vector<uint32_t> out(static_cast<size_t>(width) * static_cast<size_t>(height));
  for (int row = 0; row < height; ++row) {
    // Rounds down, so the source index stays below img.height. From 32 to 64 rows, rows 0 and 1
    // read source row 0 and row 63 reads row 31. Columns work the same way.
    int from = row * img.height / height;
    for (int col = 0; col < width; ++col)
      out[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)] =
          img.argb[static_cast<size_t>(from * img.width + col * img.width / width)];
  }
  return out;
}

void PaintStatic(Control* c, HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  if ((c->style & SS_TYPEMASK) == SS_ICON) {
    int inset = 0;
    if (c->style & SS_SUNKEN) {
      DrawEdge3D(hwnd, rc, kShadow, kHighlight);
      // Keeps the icon off the one-pixel sunken edge.
      inset = 1;
    }
    if (const res::IconImage* img = res::IconFromHandle(c->icon)) {
      Dialog* d = DialogOf(c->dialog);
      int dpi = d ? d->dpi : 96;
      int width = ScaleForDpi(img->width, dpi), height = ScaleForDpi(img->height, dpi);
      // At the icon's own size the pixels are drawn straight from the resource, without a scaled
      // copy.
      if (width == img->width && height == img->height) {
        backend::DrawNativeImage(hwnd, inset, inset, img->width, img->height, img->argb.data());
      } else if (width > 0 && height > 0) {
        std::vector<uint32_t> scaled = ScaleImage(*img, width, height);
        backend::DrawNativeImage(hwnd, inset, inset, width, height, scaled.data());
      }
    }
    return;
  }
  int unusedMnemonic = -1;
  // The fit is measured on the text as it will be drawn, without its '&' marks; the mnemonic's
  // position is not needed for that.
  void* font = FitFont(c, (c->style & SS_NOPREFIX) ? c->text : StripMnemonic(c->text, &unusedMnemonic), rc);
  if (font == nullptr) return;
  COLORREF color = IsWindowEnabled(hwnd) ? kText : kShadow;
  DWORD align = c->style & SS_TYPEMASK;
  // Centred and right-aligned text needs an x of its own for each line, which DrawWrappedText does
  // not offer. A client rectangle starts at 0, so rc.right serves as the width.
  if (align == SS_CENTER || align == SS_RIGHT) {
    int mnemonic = -1;
    std::string text = (c->style & SS_NOPREFIX) ? c->text : StripMnemonic(c->text, &mnemonic);
    backend::FontMetrics fm = backend::NativeFontMetrics(font);
    int y = 0;
    for (const Span& line : WrapText(font, text, rc.right)) {
      int lw = backend::NativeTextWidth(font, text.data() + line.start, static_cast<int>(line.length));
      int x = align == SS_CENTER ? (rc.right - lw) / 2 : rc.right - lw;
      backend::DrawNativeText(hwnd, font, x, y + fm.ascent, text.data() + line.start, static_cast<int>(line.length),
                              color);
      y += fm.height;
    }
    return;
  }
  DrawWrappedText(hwnd, font, rc, c->text, (c->style & SS_NOPREFIX) != 0, color);
}

void PaintButton(Control* c, HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  bool focused = HasFocus(c);
  // The button with the focus gets the dark default frame too, whatever its style says.
  bool isDefault = (c->style & 0x0F) == BS_DEFPUSHBUTTON || focused;
  FillBox(hwnd, rc.left, rc.top, rc.right, rc.bottom, kFace);
  RECT edge = rc;
  if (isDefault) {
    DrawEdge3D(hwnd, edge, kDarkShadow, kDarkShadow);
    // The frame takes the outermost pixel, and the 3D edge moves inside it.
    InflateRect(&edge, -1, -1);
  }
  if (c->pressed) {
    DrawEdge3D(hwnd, edge, kShadow, kShadow);
  } else {
    DrawEdge3D(hwnd, edge, kHighlight, kDarkShadow);
    RECT inner = edge;
    InflateRect(&inner, -1, -1);
    DrawEdge3D(hwnd, inner, kFace, kShadow);
  }
  void* font = FontOf(c);
  if (font != nullptr) {
    int mnemonic = -1;
    std::string text = StripMnemonic(c->text, &mnemonic);
    backend::FontMetrics fm = backend::NativeFontMetrics(font);
    int tw = backend::NativeTextWidth(font, text.data(), static_cast<int>(text.size()));
    int shift = c->pressed ? 1 : 0;
    RECT box{(rc.right - tw) / 2 + shift, (rc.bottom - fm.height) / 2 + shift, 0, 0};
    // One pixel wider than the measured label, so that WrapText inside DrawWrappedText finds that
    // it fits and does not break it at a space.
    box.right = box.left + tw + 1;
    box.bottom = box.top + fm.height;
    bool enabled = IsWindowEnabled(hwnd) != FALSE;
    // A disabled label looks etched: a white copy one pixel down and right, with the grey text
    // drawn over it. The white one must come first.
    if (!enabled) {
      RECT etched = box;
      OffsetRect(&etched, 1, 1);
      DrawWrappedText(hwnd, font, etched, c->text, false, kHighlight);
    }
    DrawWrappedText(hwnd, font, box, c->text, false, enabled ? kText : kShadow);
  }
  if (focused) {
    RECT f = rc;
    InflateRect(&f, -4, -4);
    DrawFocusRect(hwnd, f);
  }
}

void PaintEdit(Control* c, HWND hwnd) {
  RECT rc;
  GetClientRect(hwnd, &rc);
  DrawEdge3D(hwnd, rc, kShadow, kHighlight);
  RECT inner = rc;
  InflateRect(&inner, -1, -1);
  DrawEdge3D(hwnd, inner, kDarkShadow, kFace);
  InflateRect(&inner, -1, -1);
  bool enabled = IsWindowEnabled(hwnd) != FALSE;
  FillBox(hwnd, inner.left, inner.top, inner.right, inner.bottom, enabled ? kWindow : kFace);
  void* font = FontOf(c);
  if (font == nullptr) return;
  // What is shown: the text, or one mask character per character typed.
  SecureText shown;
  // Continuation bytes are skipped, so a character of several bytes shows a single '*'. Using
  // SecureText for the copy means that growing it wipes the old block.
  if (c->style & ES_PASSWORD) {
    for (size_t i = 0; i < c->secret.size(); ++i)
      if ((static_cast<unsigned char>(c->secret.data()[i]) & 0xC0) != 0x80) shown.Append("*", 1);
  } else {
    shown.Assign(c->secret.data(), c->secret.size());
  }
  backend::FontMetrics fm = backend::NativeFontMetrics(font);
  // Two pixels of margin on each side; x below starts after the left one.
  int room = inner.right - inner.left - 4;
  // Scroll to keep the end (where typing happens) in view.
  size_t start = 0;
  // Drops whole characters from the front until the rest fits, so that drawing never starts in the
  // middle of a UTF-8 sequence.
  while (start < shown.size() &&
         backend::NativeTextWidth(font, shown.data() + start, static_cast<int>(shown.size() - start)) > room) {
    ++start;
    while (start < shown.size() && (static_cast<unsigned char>(shown.data()[start]) & 0xC0) == 0x80) ++start;
  }
  int x = inner.left + 2;
  int top = inner.top + (inner.bottom - inner.top - fm.height) / 2;
  backend::DrawNativeText(hwnd, font, x, top + fm.ascent, shown.data() + start, static_cast<int>(shown.size() - start),
                          enabled ? kText : kShadow);
  // The caret stands after the last character because typing and backspace work only at the end of
  // the contents.
  if (HasFocus(c)) {
    int cx = x + backend::NativeTextWidth(font, shown.data() + start, static_cast<int>(shown.size() - start));
    FillBox(hwnd, cx, top, cx + 1, top + fm.height, kText);
  }
}

// The length of a UTF-8 character as its first byte declares it: 0xC3 gives 2, 0xE2 gives 3.
int SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;  // a stray byte counts for itself
}

// Handles one WM_CHAR. Values up to 0xFF are taken as single UTF-8 bytes, so a longer character
// arrives over several calls; larger values are whole code points and are encoded here.
void TypeCharacter(Control* c, HWND hwnd, WPARAM ch) {
  if (ch == 0x08) {
    c->skipContinuation = 0;
    // Nothing to delete: no repaint and no EN_CHANGE.
    if (c->secret.size() == 0) return;
    c->secret.PopCharacter();
    InvalidateRect(hwnd, nullptr, TRUE);
    Notify(c, EN_CHANGE);
    return;
  }
  if (ch < 0x20 || ch == 0x7F) return;  // Enter, Tab, Esc and other controls
  char bytes[4];
  size_t n = 1;
  if (ch > 0xFF) {
    // A whole code point: encode it.
    if (ch < 0x800) {
      bytes[0] = static_cast<char>(0xC0 | (ch >> 6));
      bytes[1] = static_cast<char>(0x80 | (ch & 0x3F));
      n = 2;
    } else if (ch < 0x10000) {
      // For example 0x20AC becomes E2 82 AC: the top 4 bits, then two groups of 6.
      bytes[0] = static_cast<char>(0xE0 | (ch >> 12));
      bytes[1] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | (ch & 0x3F));
      n = 3;
    } else {
      bytes[0] = static_cast<char>(0xF0 | ((ch >> 18) & 0x07));
      bytes[1] = static_cast<char>(0x80 | ((ch >> 12) & 0x3F));
      bytes[2] = static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      bytes[3] = static_cast<char>(0x80 | (ch & 0x3F));
      n = 4;
    }
  } else {
    unsigned char b = static_cast<unsigned char>(ch);
    bytes[0] = static_cast<char>(b);
    // Swallows the tail of a refused character without a second EN_MAXTEXT. With 9 bytes held and
    // a limit of 10, C3 needs 2 bytes and is refused, skipContinuation becomes 1, and the
    // following A9 is dropped here.
    if ((b & 0xC0) == 0x80 && c->skipContinuation > 0) {
      --c->skipContinuation;  // the rest of a character that did not fit
      return;
    }
    // Any other byte begins something new and ends the skipping, even if the refused character
    // never got all its bytes.
    c->skipContinuation = 0;
    if ((b & 0xC0) != 0x80) {
      // A lead byte reserves room for its whole character.
      size_t need = static_cast<size_t>(SequenceLength(b));
      if (c->secret.size() + need > c->limit) {
        // Set before Notify, since the handler may send further messages to this control or
        // destroy it.
        c->skipContinuation = static_cast<int>(need) - 1;
        Notify(c, EN_MAXTEXT);
        return;
      }
    }
  }
  // For a code point this is the only check and n is its full encoded length. For a single byte it
  // also covers continuation bytes that arrive without a checked lead byte.
  if (c->secret.size() + n > c->limit) {
    Notify(c, EN_MAXTEXT);  // refused whole: never cut short
    return;
  }
  c->secret.Append(bytes, n);
  InvalidateRect(hwnd, nullptr, TRUE);
  Notify(c, EN_CHANGE);
}

// What every control answers alike: painting (each kind its own way), the
// background, focus, enabling and the end of the window. Returns the control
// behind hwnd when msg is left to its class's own procedure; nullptr once
// msg has been answered (*result), also for a window that is no control.
Control* AnswerCommonMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, LRESULT* result) {
  Control* c = ControlOf(hwnd);
  // Also the path for messages that arrive before WM_CREATE has attached a Control or after Detach
  // has removed it.
  if (c == nullptr) {
    *result = DefWindowProcA(hwnd, msg, wParam, lParam);
    return nullptr;
  }
  *result = 0;
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint also validates the update region; without the pair Windows would keep sending
      // WM_PAINT.
      BeginPaint(hwnd, &ps);
      switch (c->kind) {
        case Control::kStatic:
          PaintStatic(c, hwnd);
          break;
        case Control::kButton:
          PaintButton(c, hwnd);
          break;
        case Control::kEdit:
          PaintEdit(c, hwnd);
          break;
      }
      EndPaint(hwnd, &ps);
      return nullptr;
    }
    case WM_ERASEBKGND:
      *result = EraseToFace(hwnd);
      return nullptr;
    case WM_SETFOCUS:
      // HasFocus reads this field when painting, so it must be set before the repaint is asked
      // for.
      if (Dialog* d = DialogOf(c->dialog)) d->focus = hwnd;
      InvalidateRect(hwnd, nullptr, TRUE);
      return nullptr;
    case WM_KILLFOCUS:
    case WM_ENABLE:
      // A repaint is enough: the painters look up the focus and the enabled state each time they
      // draw.
      InvalidateRect(hwnd, nullptr, TRUE);
      return nullptr;
    // The last message a window gets. Freeing the Control already on WM_DESTROY would take it away
    // from EditProc, which wipes the contents then.
    case WM_NCDESTROY:
      Detach(hwnd);
      return nullptr;
    default:
      return c;
  }
}

}  // namespace

Control* ControlOf(HWND hwnd) {
  Window* w = FindWindowRecord(hwnd);
  // The user field is cast to Control only if the window runs one of the three procedures here, as
  // another class may keep something else there. A window whose procedure has been replaced no
  // longer counts as a control.
  if (w == nullptr || (w->proc != StaticProc && w->proc != ButtonProc && w->proc != EditProc)) return nullptr;
  return static_cast<Control*>(w->user);
}

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    Control* c = Attach(hwnd, lParam, Control::kStatic);
    if (c == nullptr) return -1;
    // An icon control's text names its icon group ("#n" for an identifier).
    if ((c->style & SS_TYPEMASK) == SS_ICON && !c->text.empty()) c->icon = LoadIconA(cs->hInstance, c->text.c_str());
    return 0;
  }
  LRESULT answered;
  Control* c = AnswerCommonMessage(hwnd, msg, wParam, lParam, &answered);
  // nullptr means that the message has been dealt with, and c must not be used from here on; after
  // WM_NCDESTROY it is already deleted.
  if (c == nullptr) return answered;
  switch (msg) {
    case WM_SETTEXT:
      return SetOwnText(c, hwnd, wParam, lParam);
    case WM_GETDLGCODE:
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) return Attach(hwnd, lParam, Control::kButton) ? 0 : -1;
  LRESULT answered;
  Control* c = AnswerCommonMessage(hwnd, msg, wParam, lParam, &answered);
  if (c == nullptr) return answered;
  switch (msg) {
    case WM_LBUTTONDOWN:
      // mouseDown says that a press began on this button and lasts until release; pressed says
      // whether it is drawn sunken and follows the pointer in and out.
      c->mouseDown = c->pressed = true;
      if (Dialog* d = DialogOf(c->dialog)) FocusControl(d, hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      // Repaints only when the pointer crosses the button's border, not on each move.
      if (c->mouseDown && c->pressed != Inside(hwnd, lParam)) {
        c->pressed = !c->pressed;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONUP: {
      // A release whose press began elsewhere is no click.
      if (!c->mouseDown) return 0;
      c->mouseDown = c->pressed = false;
      InvalidateRect(hwnd, nullptr, TRUE);
      // The click may run application code that ends the dialog and frees c, so the state is reset
      // beforehand and c is not used after ClickControl.
      HWND dialog = c->dialog;
      // Released outside the button: no click.
      if (Inside(hwnd, lParam)) ClickControl(dialog, hwnd);
      return 0;
    }
    case BM_CLICK:
      ClickControl(c->dialog, hwnd);
      return 0;
    case WM_SETTEXT:
      return SetOwnText(c, hwnd, wParam, lParam);
    case WM_GETDLGCODE:
      return DLGC_BUTTON;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

LRESULT CALLBACK EditProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
    Control* c = Attach(hwnd, lParam, Control::kEdit);
    if (c == nullptr) return -1;
    // An initial text over the limit is left out whole, like any other text that does not fit.
    if (cs->lpszName && *cs->lpszName && strlen(cs->lpszName) <= c->limit)
      c->secret.Assign(cs->lpszName, strlen(cs->lpszName));
    // The core keeps window titles; an edit's contents are kept only here.
    if (Window* w = FindWindowRecord(hwnd)) {
      // Zeroed before clear(), which only sets the length and can leave the characters in the
      // string's buffer.
      if (!w->text.empty()) explicit_bzero(w->text.data(), w->text.size());
      w->text.clear();
    }
    return 0;
  }
  LRESULT answered;
  Control* c = AnswerCommonMessage(hwnd, msg, wParam, lParam, &answered);
  if (c == nullptr) return answered;
  switch (msg) {
    case WM_CHAR:
      TypeCharacter(c, hwnd, wParam);
      return 0;
    case WM_LBUTTONDOWN:
      if (Dialog* d = DialogOf(c->dialog)) FocusControl(d, hwnd);
      return 0;
    case EM_LIMITTEXT:
      // 0 asks for the largest limit. Contents already longer than a new limit are not cut; only
      // further input is refused.
      c->limit = wParam ? static_cast<size_t>(wParam) : 0x7FFFFFFEu;
      return 0;
    case EM_GETLIMITTEXT:
      return static_cast<LRESULT>(c->limit);
    case WM_SETTEXT: {
      const char* text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      size_t n = strlen(text);
      if (n > c->limit) return FALSE;  // refused: the contents stay as they were
      // The text is not passed on to DefWindowProcA as the other controls do, because the core
      // would then keep a copy of it.
      c->secret.Assign(text, n);
      c->skipContinuation = 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      Notify(c, EN_CHANGE);
      return TRUE;
    }
    case WM_GETTEXT: {
      // Besides having nowhere to write, a wParam of 0 would make the subtraction below wrap
      // around.
      if (lParam == 0 || wParam == 0) return 0;
      char* out = reinterpret_cast<char*>(lParam);
      size_t n = c->secret.size();
      // wParam counts the terminating NUL: with a buffer of 5, a text of 6 bytes is cut to 4 and 4
      // is returned.
      if (n > static_cast<size_t>(wParam) - 1) n = static_cast<size_t>(wParam) - 1;
      memcpy(out, c->secret.data(), n);
      out[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      // In bytes, not characters; a buffer for WM_GETTEXT needs one more for the NUL.
      return static_cast<LRESULT>(c->secret.size());
    case WM_GETDLGCODE:
      // Asks for character input, so that typed keys reach TypeCharacter as WM_CHAR.
      return DLGC_WANTCHARS;
    case WM_DESTROY:
      // WM_DESTROY comes before WM_NCDESTROY, so the Control still exists here; afterwards the
      // edit reads as empty until Detach deletes it.
      c->secret.Wipe();
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

}  // namespace core::dlg
