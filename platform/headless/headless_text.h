// headless_text.h - the test side of the headless backend's text, image and
// dialog-frame functions (headless_text.cpp).
//
// Metrics are fixed so layouts are exact in tests: at 11 pixels (8 points)
// every character (UTF-8 code point) is 6 pixels wide, the ascent is 10 and
// the descent 3, whatever the face; other sizes scale these (rounded). What
// is drawn is logged, not rendered.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "win32.h"

namespace headless {

constexpr int kCharWidth = 6;
constexpr int kAscent = 10;
constexpr int kDescent = 3;

struct DrawnText {
  HWND hwnd;
  int pixels;  // the font's size
  int x, y;  // left edge, baseline
  std::string text;
  COLORREF color;
};
struct DrawnImage {
  HWND hwnd;
  int x, y, width, height;
  std::vector<uint32_t> argb;
};
struct DialogFrame {
  HWND hwnd;
  HWND owner;
};

const std::vector<DrawnText>& DrawnTexts();
const std::vector<DrawnImage>& DrawnImages();
const std::vector<DialogFrame>& DialogFrames();
// Fonts opened and not closed.
int OpenFonts();
void ClearDrawn();

}  // namespace headless
