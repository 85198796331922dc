// pixel_format.h - a native pixel format as DescribePixelFormat reports it,
// for every backend with OpenGL.
#pragma once

#include "win32.h"

namespace core {

// What a backend knows of one of its RGBA window formats.
struct PixelFormatBits {
  bool doubleBuffer, stereo;
  int colorBits;  // storage bits, as GetDeviceCaps(BITSPIXEL) counts them
  int red, green, blue, alpha;
  int redShift, greenShift, blueShift;
  int accumRed, accumGreen, accumBlue, accumAlpha;
  int depth, stencil, aux;
};

// The descriptor of an RGBA format that draws to windows with OpenGL, main
// plane; the alpha channel sits above the colour channels.
PIXELFORMATDESCRIPTOR DescribeRgbaFormat(const PixelFormatBits& f);

}  // namespace core
