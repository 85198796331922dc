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

// Work space kept from frame to frame: a steady run allocates nothing.
struct DamageScratch {
  std::vector<Token> shown, next;
};

// Pixels of the rectangle's border: the driver's float arithmetic against
// the layer's double, and the rasteriser's rules for edges and lines.
constexpr int kDamagePad = 2;

// True with *out the rectangle (possibly empty) outside which `next` draws
// the same pixels as `shown`; false when that is not known.
bool FrameDamage(const Frame& shown, const Frame& next, DamageScratch& scratch, Rect* out);

}  // namespace gl_layer
