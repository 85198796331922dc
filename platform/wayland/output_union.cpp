// output_union.cpp - see output_union.h.
#include "output_union.h"

#include <algorithm>

namespace wayland {

RECT UnionOf(const std::vector<RECT>& rects) {
  RECT u{0, 0, 0, 0};
  // A flag rather than the zero rectangle marks "nothing yet": a lone output starting at x = 1920
  // would otherwise be stretched back to 0.
  bool any = false;
  for (const RECT& r : rects) {
    if (r.right <= r.left || r.bottom <= r.top) continue;
    if (!any) {
      u = r;
      any = true;
      continue;
    }
    u.left = std::min(u.left, r.left);
    u.top = std::min(u.top, r.top);
    u.right = std::max(u.right, r.right);
    u.bottom = std::max(u.bottom, r.bottom);
  }
  return u;
}

RECT PartWithin(const RECT& frame, const RECT& part) {
  LONG l = std::max(frame.left, part.left), t = std::max(frame.top, part.top);
  LONG r = std::min(frame.right, part.right), b = std::min(frame.bottom, part.bottom);
  // Rectangles that only share an edge do not meet: a frame ending at 1920 and a part starting
  // there give l == r.
  if (r <= l || b <= t) return RECT{0, 0, 0, 0};
  return RECT{l - frame.left, t - frame.top, r - frame.left, b - frame.top};
}

}  // namespace wayland
