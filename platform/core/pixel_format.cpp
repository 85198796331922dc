// pixel_format.cpp - see pixel_format.h.
#include "pixel_format.h"

#include <vector>

namespace core {

// Translates a backend's pixel format into the Windows descriptor and picks the best format for a
// wanted descriptor. The backend supplies the costs as functions of a zero-based index; the choice
// comes back counted from 1, with 0 for none. The longer chooser narrows the costs and then hands
// over to the shorter one, so both follow the same rules.
PIXELFORMATDESCRIPTOR DescribeRgbaFormat(const PixelFormatBits& f) {
  PIXELFORMATDESCRIPTOR pfd{};
  pfd.nSize = sizeof(PIXELFORMATDESCRIPTOR);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | (f.doubleBuffer ? PFD_DOUBLEBUFFER : 0) |
                (f.stereo ? PFD_STEREO : 0);
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = static_cast<BYTE>(f.colorBits);
  pfd.cRedBits = static_cast<BYTE>(f.red);
  pfd.cGreenBits = static_cast<BYTE>(f.green);
  pfd.cBlueBits = static_cast<BYTE>(f.blue);
  pfd.cAlphaBits = static_cast<BYTE>(f.alpha);
  pfd.cRedShift = static_cast<BYTE>(f.redShift);
  pfd.cGreenShift = static_cast<BYTE>(f.greenShift);
  pfd.cBlueShift = static_cast<BYTE>(f.blueShift);
  pfd.cAlphaShift = f.alpha ? static_cast<BYTE>(f.red + f.green + f.blue) : 0;
  pfd.cAccumRedBits = static_cast<BYTE>(f.accumRed);
  pfd.cAccumGreenBits = static_cast<BYTE>(f.accumGreen);
  pfd.cAccumBlueBits = static_cast<BYTE>(f.accumBlue);
  pfd.cAccumAlphaBits = static_cast<BYTE>(f.accumAlpha);
  pfd.cAccumBits = static_cast<BYTE>(f.accumRed + f.accumGreen + f.accumBlue + f.accumAlpha);
  pfd.cDepthBits = static_cast<BYTE>(f.depth);
  pfd.cStencilBits = static_cast<BYTE>(f.stencil);
  pfd.cAuxBuffers = static_cast<BYTE>(f.aux);
  pfd.iLayerType = PFD_MAIN_PLANE;
  return pfd;
}

int ChooseCheapestFormat(const PIXELFORMATDESCRIPTOR& want, size_t count, const std::function<long(size_t)>& cost) {
  if (want.iPixelType != PFD_TYPE_RGBA) return 0;
  int best = 0;
  long bestCost = 0;
  for (size_t i = 0; i < count; ++i) {
    long c = cost(i);
    // A negative cost marks a format that can't be used.
    if (c < 0) continue;
    // !best lets the first usable format in; the strict comparison then keeps the earlier of two
    // equal ones.
    if (!best || c < bestCost) {
      best = static_cast<int>(i) + 1;
      bestCost = c;
    }
  }
  return best;
}

// Avoids calling `rest` where it can't matter. It must return 0 to mostRest: with a cheapest key
// of 10 and mostRest 5, a key of 16 already loses to a total of at most 15.
int ChooseCheapestFormat(const PIXELFORMATDESCRIPTOR& want, size_t count, const std::function<long(size_t)>& key,
                         const std::function<long(size_t)>& rest, long mostRest) {
  if (want.iPixelType != PFD_TYPE_RGBA) return 0;
  std::vector<long> keys(count);
  long cheapest = -1;
  for (size_t i = 0; i < count; ++i) {
    keys[i] = key(i);
    if (keys[i] >= 0 && (cheapest < 0 || keys[i] < cheapest)) cheapest = keys[i];
  }
  return ChooseCheapestFormat(want, count, [&](size_t i) -> long {
    if (keys[i] < 0) return -1;
    // Its key alone is above the whole cost of the cheapest key's format.
    if (keys[i] > cheapest + mostRest) return keys[i];
    return keys[i] + rest(i);
  });
}

}  // namespace core
