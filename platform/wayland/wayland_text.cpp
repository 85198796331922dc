// wayland_text.cpp - fonts, text, images and fills for dialogs on Wayland.
//
// Implements: DisplayDpi (96: output scales are not followed yet), OpenNativeFont, CloseNativeFont, NativeFontMetrics,
// NativeTextWidth, DrawNativeText (cairo over cairo-ft, fontconfig and
// FreeType), DrawNativeImage, FillNativeRect (into a dialog's canvas).
// Lacks: right-to-left text, bitmap fonts, subpixel (LCD) antialiasing.
// Needs: a sans font (fonts-dejavu-core), as the X11 backend does.
//
// The font is found as the X11 backend's Xft finds it (the template's face,
// then sans-serif, at an em of pixelSize pixels, medium or bold, roman,
// antialiased) and measured the way Xft measures: ascent and descent are
// the FreeType size's, rounded to whole pixels; a text's width is the sum
// of its glyphs' hinted whole-pixel advances. The same font and pixel size
// then give the same dialog units, layout and clipping on both.
// Drawing is clipped to the window's visible rectangles (DialogDrawTarget),
// so a control never paints over the controls above it or its children.
#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <math.h>

#include "font_pattern.h"
#include "wayland_dialog.h"
#include "wayland_internal.h"

namespace wayland {
namespace {

struct Font {
  cairo_font_face_t* face = nullptr;
  cairo_scaled_font_t* scaled = nullptr;
  FontMetrics metrics{};
};

FcPattern* MatchFont(const char* face, int pixelSize, bool bold) {
  FcPattern* pattern = core::NewDialogFontPattern(face, pixelSize, bold);
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  return match;
}

void SetSource(cairo_t* cr, COLORREF color) {
  cairo_set_source_rgb(cr, (color & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, ((color >> 16) & 0xFF) / 255.0);
}

uint32_t Pixel(COLORREF color) {
  return 0xFF000000u | ((color & 0xFF) << 16) | (color & 0xFF00) | ((color >> 16) & 0xFF);
}

}  // namespace

// Output scales are not followed yet: dialogs are laid out at 100 %.
int DisplayDpi() { return 96; }

void* OpenNativeFont(const char* face, int pixelSize, bool bold) {
  if (!Open() || !Ready()) return nullptr;
  FcPattern* match = MatchFont(face, pixelSize, bold);
  if (!match) return nullptr;
  double px = pixelSize > 0 ? pixelSize : 11;
  FcPatternGetDouble(match, FC_PIXEL_SIZE, 0, &px);
  auto* f = new Font;
  f->face = cairo_ft_font_face_create_for_pattern(match);  // keeps its own reference
  FcPatternDestroy(match);
  cairo_matrix_t size, identity;
  cairo_matrix_init_scale(&size, px, px);
  cairo_matrix_init_identity(&identity);
  cairo_font_options_t* options = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_ON);  // whole-pixel advances
  cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
  f->scaled = cairo_scaled_font_create(f->face, &size, &identity, options);
  cairo_font_options_destroy(options);
  if (cairo_scaled_font_status(f->scaled) != CAIRO_STATUS_SUCCESS) {
    CloseNativeFont(f);
    return nullptr;
  }
  if (FT_Face ft = cairo_ft_scaled_font_lock_face(f->scaled)) {
    // 26.6 fixed point, rounded to pixels.
    f->metrics.ascent = static_cast<int>((ft->size->metrics.ascender + 32) >> 6);
    f->metrics.descent = static_cast<int>((-ft->size->metrics.descender + 32) >> 6);
    cairo_ft_scaled_font_unlock_face(f->scaled);
  } else {
    cairo_font_extents_t e;
    cairo_scaled_font_extents(f->scaled, &e);
    f->metrics.ascent = static_cast<int>(lround(e.ascent));
    f->metrics.descent = static_cast<int>(lround(e.descent));
  }
  f->metrics.height = f->metrics.ascent + f->metrics.descent;
  return f;
}

void CloseNativeFont(void* font) {
  Font* f = static_cast<Font*>(font);
  if (!f) return;
  if (f->scaled) cairo_scaled_font_destroy(f->scaled);
  if (f->face) cairo_font_face_destroy(f->face);
  delete f;
}

FontMetrics NativeFontMetrics(void* font) { return font ? static_cast<Font*>(font)->metrics : FontMetrics{0, 0, 0}; }

int NativeTextWidth(void* font, const char* utf8, int len) {
  Font* f = static_cast<Font*>(font);
  if (!f || !utf8 || len <= 0) return 0;
  std::string text(utf8, static_cast<size_t>(len));
  cairo_text_extents_t e;
  cairo_scaled_font_text_extents(f->scaled, text.c_str(), &e);
  return static_cast<int>(lround(e.x_advance));
}

void DrawNativeText(HWND hwnd, void* font, int x, int y, const char* utf8, int len, COLORREF color) {
  Font* f = static_cast<Font*>(font);
  DrawTarget t;
  if (!f || !utf8 || len <= 0 || !DialogDrawTarget(hwnd, &t) || t.visible.empty()) return;
  cairo_surface_t* surface = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(t.pixels),
                                                                 CAIRO_FORMAT_RGB24, t.width, t.height, t.stride * 4);
  cairo_t* cr = cairo_create(surface);
  for (const RECT& r : t.visible) cairo_rectangle(cr, r.left, r.top, r.right - r.left, r.bottom - r.top);
  cairo_clip(cr);
  cairo_set_scaled_font(cr, f->scaled);
  SetSource(cr, color);
  cairo_move_to(cr, t.origin.x + x, t.origin.y + y);
  std::string text(utf8, static_cast<size_t>(len));
  cairo_show_text(cr, text.c_str());
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  DialogDrawn(hwnd);
}

// Pixels with alpha 0 keep what is under them; any other alpha is drawn
// opaque, as the X11 backend's XPutImage runs are.
void DrawNativeImage(HWND hwnd, int x, int y, int width, int height, const uint32_t* argb) {
  DrawTarget t;
  if (!argb || width <= 0 || height <= 0 || !DialogDrawTarget(hwnd, &t)) return;
  for (const RECT& r : t.visible) {
    for (int row = 0; row < height; ++row) {
      int cy = t.origin.y + y + row;
      if (cy < r.top || cy >= r.bottom) continue;
      for (int col = 0; col < width; ++col) {
        int cx = t.origin.x + x + col;
        uint32_t p = argb[row * width + col];
        if (cx < r.left || cx >= r.right || (p >> 24) == 0) continue;
        t.pixels[cy * t.stride + cx] = 0xFF000000u | (p & 0xFFFFFFu);
      }
    }
  }
  DialogDrawn(hwnd);
}

// Dialog windows only: the saver's surfaces are the GL frame's, black
// until the first one.
void FillNativeRect(HWND hwnd, const RECT& rc, COLORREF color) {
  DrawTarget t;
  if (!DialogDrawTarget(hwnd, &t)) return;
  RECT fill{t.origin.x + rc.left, t.origin.y + rc.top, t.origin.x + rc.right, t.origin.y + rc.bottom};
  uint32_t px = Pixel(color);
  for (const RECT& r : t.visible) {
    LONG left = std::max(fill.left, r.left), right = std::min(fill.right, r.right);
    LONG top = std::max(fill.top, r.top), bottom = std::min(fill.bottom, r.bottom);
    for (LONG row = top; row < bottom; ++row)
      std::fill(t.pixels + row * t.stride + left, t.pixels + row * t.stride + std::max(left, right), px);
  }
  DialogDrawn(hwnd);
}

}  // namespace wayland
