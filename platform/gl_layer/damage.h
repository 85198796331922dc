// damage.h - which pixels a frame changes against the frame on screen, found
// from the two frames' recorded calls (records.h).
//
// A frame's picture is made by its last full clear (colour and depth, no
// scissor) and the calls after it, from the GL state the clear found;
// whatever came before only set state. Two frames whose clears found the
// same state and whose calls after them differ only in primitives that set
// nothing but vertices (the bolts; the ground and every state call are the
// same) make the same pixels everywhere except where those primitives
// reach: at any other pixel the same fragments arrive in the same order
// under the same state. Those pixels lie inside the screen rectangle that
// bounds the primitives' vertices projected through the view both frames
// share there (the layer's own copy of the modelview and projection
// matrices and the viewport, computed in double from the recorded calls),
// padded for rasterisation rules and the float arithmetic of the driver.
// Each differing primitive gives its own box (a bolt is a ribbon of small
// quads), and the boxes are covered by a few disjoint rectangles (Cover):
// a bolt that comes down the whole view and wanders across it is a
// diagonal band of pixels, which one bounding rectangle would multiply.
// Anything else (a changed state call, a vertex at or behind the eye, the
// scissor or another draw buffer in use) answers "the whole window".
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace gl_layer {

// [x0, x1) x [y0, y1) in GL window coordinates (origin at the lower left).
struct Rect {
  int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool Empty() const { return x1 <= x0 || y1 <= y0; }
};
Rect Union(const Rect& a, const Rect& b);
inline bool Overlap(const Rect& a, const Rect& b) {
  return a.x0 < b.x1 && b.x0 < a.x1 && a.y0 < b.y1 && b.y0 < a.y1;
}
inline int64_t Area(const Rect& r) { return r.Empty() ? 0 : int64_t{r.x1 - r.x0} * (r.y1 - r.y0); }

// A few disjoint rectangles. Disjoint, so that a replay can draw each
// primitive under the scissor of every rectangle it reaches and still send
// each pixel the fragments of a whole frame exactly once, in order. Few,
// because each change of the scissor makes Mesa draw what it has collected
// and take a new vertex buffer (tick_probe costs at 1920 x 1080: 8 cost the
// main thread 0.48 s over 3,000 ticks against 0.66 s for 32, at the same
// CPU in all; 4 cost 15 % more CPU in all).
constexpr int kMaxRegionRects = 8;
struct Region {
  int count = 0;
  Rect rects[kMaxRegionRects];
  Rect Bounds() const;
  int64_t Area() const;
};

constexpr size_t kNoClear = SIZE_MAX;

// One recorded frame.
struct Frame {
  const uint32_t* words = nullptr;
  size_t size = 0;
  size_t clearAt = kNoClear;                         // where its last full clear's record starts
  const std::vector<uint32_t>* clearState = nullptr;  // the state model's snapshot at that clear
};

// A call, or a whole primitive from glBegin to glEnd, within a frame.
struct Token {
  uint32_t at, length;
  bool vertexOnly;  // a primitive of nothing but vertices
};

// Work space kept from frame to frame (a steady run allocates nothing),
// and what FrameDamage found besides the boxes.
struct DamageScratch {
  std::vector<Token> shown, next;
  std::vector<Rect> boxes, work;
  // The boxes of the shown frame's own differing primitives (also in
  // boxes): the only pixels where a back buffer holding the shown frame
  // has anything the next frame's calls before its differing part would
  // not also leave there.
  std::vector<Rect> shownBoxes;
  // Where in `next` its differing part begins (its first differing
  // primitive, or the calls both frames end with when it has none).
  size_t nextDiffersAt = 0;
  // Whether the calls both frames end with neither draw nor clear: then
  // the shown frame's picture outside shownBoxes is what the next frame
  // has made when it reaches nextDiffersAt.
  bool tailDrawsNothing = false;
};

// Pixels of the rectangle's border: the driver's float arithmetic against
// the layer's double, and the rasteriser's rules for edges and lines.
constexpr int kDamagePad = 2;
// The pad in use: kDamagePad, unless a test has set another (a pad too
// small must show in the pixels; gl_layer.h).
int DamagePad();
void SetDamagePad(int pixels);

// What one more rectangle costs a drawn frame, in pixels: a join that adds
// fewer pixels than this is taken. A rectangle is a change of the scissor
// more for each primitive it shares, and Mesa then draws what it has and
// takes a new vertex buffer (tick_probe costs, 3,000 ticks: at 640 x 480
// 64 x 64 pixels cost the main thread 0.44 s against 0.38 s for 128 x 128
// and 0.33 s drawing whole frames, at 1920 x 1080 the same CPU in all).
constexpr int64_t kRectCost = 128 * 128;
// What one more rectangle costs a present: a copy to the window of its
// own, through GLX on X11 a round trip to the server that wakes the main
// thread (measured with tick_probe costs: 32 copies a present woke the
// process some 9 times more per present than one, at the same CPU). A
// software renderer's limited frames go to an X window without them, as
// the drawn rectangles (platform/x11/x11_shm_present.cpp).
constexpr int64_t kPresentRectCost = 256 * 256;

// True with scratch.boxes holding the padded screen boxes (none: the same
// picture) outside which `next` draws the same pixels as `shown`, each
// clipped to the viewport; false when that is not known.
bool FrameDamage(const Frame& shown, const Frame& next, DamageScratch& scratch);

// Covers `boxes` with at most maxRects (up to kMaxRegionRects) disjoint
// rectangles: the boxes cut into horizontal bands (a bolt comes down the
// view), the pieces in a band joined where the gap adds fewer pixels than
// rectCost, and then neighbours joined greedily, cheapest first, while a
// join adds fewer pixels than rectCost or there are too many. `work` is
// scratch.
void Cover(const std::vector<Rect>& boxes, std::vector<Rect>& work, Region* out, int64_t rectCost = kRectCost,
           int maxRects = kMaxRegionRects);

}  // namespace gl_layer
