// damage.cpp - the changed pixels of a frame against the frame on screen
// (see damage.h).
#include "damage.h"

#include <math.h>

#include <algorithm>

#include "records.h"
#include "view.h"

namespace gl_layer {
namespace {

// ------------------------------------------------------------- tokens
// Splits a frame into calls and whole primitives; false when the frame
// does something the damage cannot follow: switches the scissor (the layer
// replays under its own), draws into another buffer than the back one.
bool Tokenize(const Frame& f, std::vector<Token>& out, size_t* clearToken) {
  out.clear();
  *clearToken = SIZE_MAX;
  const uint32_t* w = f.words;
  size_t p = 0;
  while (p < f.size) {
    const uint32_t op = w[p];
    if (p == f.clearAt) *clearToken = out.size();
    if ((op == kEnable || op == kDisable) && w[p + 1] == GL_SCISSOR_TEST) return false;
    if (op == kDrawBuffer && w[p + 1] != GL_BACK) return false;
    if (op != kBegin) {
      const size_t n = RecordLength(w + p);
      out.push_back({static_cast<uint32_t>(p), static_cast<uint32_t>(n), false});
      p += n;
      continue;
    }
    // A primitive, up to and with its glEnd (or the frame's end).
    const size_t start = p;
    bool vertexOnly = true;
    p += RecordLength(w + p);
    while (p < f.size && w[p] != kEnd) {
      if (w[p] != kVertex3f) {
        vertexOnly = false;
        if ((w[p] == kEnable || w[p] == kDisable) && w[p + 1] == GL_SCISSOR_TEST) return false;
      }
      p += RecordLength(w + p);
    }
    if (p < f.size) {
      p += 1;  // glEnd
    } else {
      vertexOnly = false;  // never ended
    }
    out.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(p - start), vertexOnly});
  }
  return *clearToken != SIZE_MAX;
}

bool SameToken(const Frame& a, const Token& ta, const Frame& b, const Token& tb) {
  return ta.length == tb.length && memcmp(a.words + ta.at, b.words + tb.at, ta.length * sizeof(uint32_t)) == 0;
}

// Widens *box by the window positions of a primitive's vertices.
bool AddPrimitive(const Frame& f, const Token& t, const View& v, double box[4]) {
  return AddVertices(f.words + t.at, f.words + t.at + t.length, v, box);
}

}  // namespace

Rect Union(const Rect& a, const Rect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

bool FrameDamage(const Frame& shown, const Frame& next, DamageScratch& scratch, Rect* out) {
  if (shown.clearAt == kNoClear || next.clearAt == kNoClear || !shown.clearState || !next.clearState) return false;
  if (*shown.clearState != *next.clearState) return false;  // the clears found different states
  View view;
  if (!ViewOf(*next.clearState, &view)) return false;
  size_t sc = 0, nc = 0;
  if (!Tokenize(shown, scratch.shown, &sc) || !Tokenize(next, scratch.next, &nc)) return false;
  const std::vector<Token>& a = scratch.shown;
  const std::vector<Token>& b = scratch.next;
  // The calls both pictures share at their start and at their end.
  const size_t la = a.size() - sc, lb = b.size() - nc;
  size_t head = 0;
  while (head < la && head < lb && SameToken(shown, a[sc + head], next, b[nc + head])) ++head;
  size_t tail = 0;
  while (tail < la - head && tail < lb - head && SameToken(shown, a[a.size() - 1 - tail], next, b[b.size() - 1 - tail]))
    ++tail;
  // The view the differing primitives are drawn with.
  for (size_t k = nc; k < nc + head; ++k)
    if (!b[k].vertexOnly) view.Apply(next.words + b[k].at);
  if (!view.known) return false;
  double box[4] = {1e300, 1e300, -1e300, -1e300};
  for (size_t k = sc + head; k < a.size() - tail; ++k)
    if (!a[k].vertexOnly || !AddPrimitive(shown, a[k], view, box)) return false;
  for (size_t k = nc + head; k < b.size() - tail; ++k)
    if (!b[k].vertexOnly || !AddPrimitive(next, b[k], view, box)) return false;
  if (box[0] > box[2]) {
    *out = Rect{};  // the same picture
    return true;
  }
  out->x0 = static_cast<int>(floor(box[0])) - kDamagePad;
  out->y0 = static_cast<int>(floor(box[1])) - kDamagePad;
  out->x1 = static_cast<int>(ceil(box[2])) + 1 + kDamagePad;
  out->y1 = static_cast<int>(ceil(box[3])) + 1 + kDamagePad;
  return true;
}

}  // namespace gl_layer
