// headless_text.cpp - the headless backend's dialog side: fonts with fixed
// metrics, and text, images and dialog frames logged for tests instead of
// drawn (see headless_text.h).
// Implements: backend::OpenNativeFont ... backend::SetNativeDialogFrame.
// Lacks: real glyphs and shaping; every code point has the same width.
// Needs: nothing but the standard library.
#include "headless_text.h"

#include "backend.h"

namespace headless {
namespace {

struct Log {
  std::vector<DrawnText> texts;
  std::vector<DrawnImage> images;
  std::vector<DialogFrame> frames;
  int openFonts = 0;
};
Log& L() {
  static Log log;
  return log;
}

int CodePoints(const char* s, int len) {
  int n = 0;
  for (int i = 0; i < len; ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// A font is only its size: metrics scale from 6 x (10 + 3) at 11 pixels.
struct Font {
  int pixels;
  int charWidth() const { return (kCharWidth * pixels + 5) / 11; }
  int ascent() const { return (kAscent * pixels + 5) / 11; }
  int descent() const { return (kDescent * pixels + 5) / 11; }
};

}  // namespace

const std::vector<DrawnText>& DrawnTexts() { return L().texts; }
const std::vector<DrawnImage>& DrawnImages() { return L().images; }
const std::vector<DialogFrame>& DialogFrames() { return L().frames; }
int OpenFonts() { return L().openFonts; }
void ClearDrawn() {
  L().texts.clear();
  L().images.clear();
  L().frames.clear();
}

KERAUNEL_DECLARE_BACKEND();

void* OpenNativeFont(const char* face, int pixelSize, bool bold) {
  (void)face;
  (void)bold;
  if (!Open()) return nullptr;
  ++headless::L().openFonts;
  return new headless::Font{pixelSize > 0 ? pixelSize : 11};
}

void CloseNativeFont(void* font) {
  if (font == nullptr) return;
  --headless::L().openFonts;
  delete static_cast<headless::Font*>(font);
}

FontMetrics NativeFontMetrics(void* font) {
  if (font == nullptr) return FontMetrics{0, 0, 0};
  const auto* f = static_cast<headless::Font*>(font);
  return FontMetrics{f->ascent(), f->descent(), f->ascent() + f->descent()};
}

int NativeTextWidth(void* font, const char* utf8, int len) {
  if (font == nullptr || utf8 == nullptr || len <= 0) return 0;
  return headless::CodePoints(utf8, len) * static_cast<headless::Font*>(font)->charWidth();
}

void DrawNativeText(HWND hwnd, void* font, int x, int y, const char* utf8, int len, COLORREF color) {
  if (font == nullptr || utf8 == nullptr || len <= 0) return;
  headless::L().texts.push_back(headless::DrawnText{hwnd, static_cast<headless::Font*>(font)->pixels, x, y, std::string(utf8, static_cast<size_t>(len)), color});
}

void DrawNativeImage(HWND hwnd, int x, int y, int width, int height, const uint32_t* argb) {
  if (argb == nullptr || width <= 0 || height <= 0) return;
  headless::L().images.push_back(
      headless::DrawnImage{hwnd, x, y, width, height, std::vector<uint32_t>(argb, argb + width * height)});
}

void SetNativeDialogFrame(HWND hwnd, HWND owner) { headless::L().frames.push_back(headless::DialogFrame{hwnd, owner}); }

}  // namespace headless
