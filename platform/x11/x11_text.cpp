// x11_text.cpp - fonts, text and images for dialogs and message boxes.
// Implements: backend::DisplayDpi (the Xft.dpi X resource, through Xrm),
//   OpenNativeFont, CloseNativeFont, NativeFontMetrics, NativeTextWidth,
//   DrawNativeText (Xft over fontconfig), DrawNativeImage (XPutImage on
//   TrueColor visuals).
// Lacks: bitmap fonts, right-to-left text, images on non-TrueColor visuals.
// Needs: libXft, fontconfig, a sans font (fonts-dejavu-core).
#include <X11/Xft/Xft.h>
#include <X11/Xresource.h>
#include <fontconfig/fontconfig.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "font_pattern.h"
#include "x11_internal.h"

namespace {

// Measures and draws text, draws ARGB images into the backend's own windows, and reads the font
// resolution from the X resources. A font is opened as an opaque pointer, which the measuring and
// drawing calls take until it is closed. Both drawing calls need a window record and take the
// visual and colormap from this pair, because pixel values only make sense for the visual they
// were computed for. The X objects a drawing call makes are freed before it returns.
struct Target {
  Visual* visual;
  Colormap colormap;
};

// Starts from the screen's defaults and overrides them from the window's record. The colormap is
// replaced only together with the visual, so a recorded colormap without a visual is ignored.
Target TargetOf(Window w) {
  x11::State& s = x11::S();
  x11::WindowRec* rec = x11::Find(w);
  Target t{DefaultVisual(s.dpy, s.screen), DefaultColormap(s.dpy, s.screen)};
  if (rec != nullptr && rec->visual != nullptr) {
    t.visual = rec->visual;
    if (rec->colormap != 0) t.colormap = rec->colormap;
  }
  return t;
}

// Counts the zero bits below the mask: 0xFF0000 gives 16. The test for zero ends the loop for an
// empty mask, which gives 0.
int Shift(unsigned long mask) {
  int s = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++s;
  }
  return s;
}

}  // namespace

namespace x11 {

int DisplayDpi() {
  constexpr int kDefault = 96;
  if (!Open() || !x11::Ready()) return kDefault;
  // The resources as the server held them when the connection opened (what
  // `xrdb` wrote into RESOURCE_MANAGER); Xft reads its own setting there.
  const char* resources = XResourceManagerString(x11::S().dpy);
  // The server has no RESOURCE_MANAGER property when nobody has set one.
  if (resources == nullptr) return kDefault;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (db == nullptr) return kDefault;
  int dpi = kDefault;
  char* type = nullptr;
  XrmValue value{};
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr != nullptr) {
    char* end = nullptr;
    double v = strtod(value.addr, &end);
    while (end != nullptr && (*end == ' ' || *end == '\t')) ++end;
    // The whole value must be a number, trailing blanks aside: "120.4" gives 120, "96dpi" is
    // refused. The range is tested before rounding, so 47.9 is refused too. A blank value parses
    // as 0 and fails the range.
    if (end != value.addr && end != nullptr && *end == '\0' && v >= 48 && v <= 960) {
      dpi = static_cast<int>(lround(v));
    } else {
      // One warning per process, however often the resolution is asked for.
      static bool warned = false;
      if (!warned) fprintf(stderr, "keraunel: Xft.dpi \"%s\" is not a resolution from 48 to 960; using 96\n", value.addr);
      warned = true;
    }
  }
  // value.addr points into the database, so it must stay alive until the parsing and the warning
  // are done.
  XrmDestroyDatabase(db);
  return dpi;
}

void* OpenNativeFont(const char* face, int pixelSize, bool bold) {
  if (!Open() || !x11::Ready()) return nullptr;
  x11::State& s = x11::S();
  FcPattern* pattern = core::NewDialogFontPattern(face, pixelSize, bold);
  FcResult result;
  FcPattern* match = XftFontMatch(s.dpy, s.screen, pattern, &result);
  // The match is a pattern of its own, so the request can go before the font is opened.
  FcPatternDestroy(pattern);
  if (match == nullptr) return nullptr;
  XftFont* font = XftFontOpenPattern(s.dpy, match);  // owns match on success
  if (font == nullptr) FcPatternDestroy(match);
  return font;
}

void CloseNativeFont(void* font) {
  if (font == nullptr || !x11::Ready()) return;
  XftFontClose(x11::S().dpy, static_cast<XftFont*>(font));
}

FontMetrics NativeFontMetrics(void* font) {
  if (font == nullptr) return FontMetrics{0, 0, 0};
  XftFont* f = static_cast<XftFont*>(font);
  // The height is ascent plus descent; the font's own line height, which may add a gap, is not
  // used.
  return FontMetrics{f->ascent, f->descent, f->ascent + f->descent};
}

int NativeTextWidth(void* font, const char* utf8, int len) {
  if (font == nullptr || utf8 == nullptr || len <= 0 || !x11::Ready()) return 0;
  XGlyphInfo info;
  XftTextExtentsUtf8(x11::S().dpy, static_cast<XftFont*>(font), reinterpret_cast<const FcChar8*>(utf8), len, &info);
  // The advance, not the width of the ink: trailing spaces count, so the next string can start at
  // x plus this. len is in bytes, not characters.
  return info.xOff;
}

// y is the baseline, not the top of the text: a caller with a top edge adds the font's ascent.
void DrawNativeText(HWND hwnd, void* font, int x, int y, const char* utf8, int len, COLORREF color) {
  if (font == nullptr || utf8 == nullptr || len <= 0 || !x11::Ready()) return;
  x11::State& s = x11::S();
  Window w = x11::ToWindow(hwnd);
  if (x11::Find(w) == nullptr) return;  // only our own windows are drawn in
  Target t = TargetOf(w);
  XftDraw* draw = XftDrawCreate(s.dpy, w, t.visual, t.colormap);
  if (draw == nullptr) return;
  XRenderColor rc;
  // COLORREF keeps red in the lowest byte. Multiplying by 257 spreads 8 bits over 16 exactly: 0x80
  // becomes 0x8080 and 0xFF becomes 0xFFFF.
  rc.red = static_cast<unsigned short>((color & 0xFF) * 257);
  rc.green = static_cast<unsigned short>(((color >> 8) & 0xFF) * 257);
  rc.blue = static_cast<unsigned short>(((color >> 16) & 0xFF) * 257);
  rc.alpha = 0xFFFF;
  XftColor xc;
  if (XftColorAllocValue(s.dpy, t.visual, t.colormap, &rc, &xc)) {
    XftDrawStringUtf8(draw, &xc, static_cast<XftFont*>(font), x, y, reinterpret_cast<const FcChar8*>(utf8), len);
    XftColorFree(s.dpy, t.visual, t.colormap, &xc);
  }
  XftDrawDestroy(draw);
}

// Alpha acts as a switch, with no blending: a pixel of alpha 0 is skipped, one of any other alpha
// is drawn in its full colour. argb holds width * height pixels, rows from the top without
// padding.
void DrawNativeImage(HWND hwnd, int x, int y, int width, int height, const uint32_t* argb) {
  if (argb == nullptr || width <= 0 || height <= 0 || !x11::Ready()) return;
  x11::State& s = x11::S();
  Window w = x11::ToWindow(hwnd);
  x11::WindowRec* rec = x11::Find(w);
  if (rec == nullptr) return;
  Target t = TargetOf(w);
  if (t.visual->c_class != TrueColor) return;
  int depth = rec->depth ? rec->depth : DefaultDepth(s.dpy, s.screen);
  // With 0 bytes per line Xlib works out the row size from the depth and the 32-bit padding; the
  // allocation below relies on that result.
  XImage* image = XCreateImage(s.dpy, t.visual, static_cast<unsigned>(depth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (image == nullptr) return;
  // Must come from the malloc family, since XDestroyImage releases it with free.
  image->data = static_cast<char*>(calloc(static_cast<size_t>(image->bytes_per_line) * height, 1));
  if (image->data == nullptr) {
    XDestroyImage(image);
    return;
  }
  // A mask shifted down by its own offset is the channel's largest value. For a red mask of 0xF800
  // the shift is 11 and the maximum 31, so a channel of 128 becomes 128 * 31 / 255 = 15, stored as
  // 0x7800.
  int rs = Shift(t.visual->red_mask), gs = Shift(t.visual->green_mask), bs = Shift(t.visual->blue_mask);
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      uint32_t p = argb[row * width + col];
      // Scale each 8-bit channel to the visual's mask width.
      unsigned long r = ((p >> 16) & 0xFF) * (t.visual->red_mask >> rs) / 255;
      unsigned long g = ((p >> 8) & 0xFF) * (t.visual->green_mask >> gs) / 255;
      unsigned long b = (p & 0xFF) * (t.visual->blue_mask >> bs) / 255;
      XPutPixel(image, col, row, (r << rs) | (g << gs) | (b << bs));
    }
  }
  GC gc = XCreateGC(s.dpy, w, 0, nullptr);
  // Opaque runs only, so transparent pixels keep what is under them.
  for (int row = 0; row < height; ++row) {
    // Each pass skips a transparent run, then measures a drawn one. Alphas 0, 255, 255, 0 put two
    // pixels from column 1; the next pass reaches the row's end with nothing to put.
    int col = 0;
    while (col < width) {
      while (col < width && (argb[row * width + col] >> 24) == 0) ++col;
      int start = col;
      while (col < width && (argb[row * width + col] >> 24) != 0) ++col;
      // Equal when the row ends in transparent pixels.
      if (col > start)
        XPutImage(s.dpy, w, gc, image, start, row, x + start, y + row, static_cast<unsigned>(col - start), 1);
    }
  }
  XFreeGC(s.dpy, gc);
  XDestroyImage(image);  // frees data too
}

}  // namespace x11
