// pixel_format.h - a native pixel format as DescribePixelFormat reports it,
// for every backend with OpenGL.
#pragma once

#include <stddef.h>

#include <functional>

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

// ChoosePixelFormat over a backend's formats 1..count: the one whose cost
// against the request is lowest, ties to the lower index (a backend lists
// the format its windows are made with first). A negative cost marks a
// format the backend cannot give. 0 when the request is not RGBA (no
// colour-index formats are offered) or nothing can be given.
int ChooseCheapestFormat(const PIXELFORMATDESCRIPTOR& want, size_t count, const std::function<long(size_t)>& cost);

// The same choice with each cost in two parts, for a backend whose format
// attributes are dear to read: key(i) (negative: cannot be given) and
// rest(i), between 0 and mostRest. rest is asked only of formats whose key
// is at most the cheapest key plus mostRest: any other costs more than the
// format with the cheapest key, whatever its rest.
int ChooseCheapestFormat(const PIXELFORMATDESCRIPTOR& want, size_t count, const std::function<long(size_t)>& key,
                         const std::function<long(size_t)>& rest, long mostRest);

}  // namespace core
