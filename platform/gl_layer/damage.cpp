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

// The padded box of a primitive's vertices in window positions, clipped to
// the viewport (no fragment lands outside it); false when a vertex cannot
// be placed. An empty box for a primitive without vertices.
bool PrimitiveBox(const Frame& f, const Token& t, const View& v, Rect* out) {
  double box[4] = {1e300, 1e300, -1e300, -1e300};
  if (!AddVertices(f.words + t.at, f.words + t.at + t.length, v, box)) return false;
  *out = Rect{};
  if (box[0] > box[2]) return true;
  const int pad = DamagePad();
  Rect r{static_cast<int>(floor(box[0])) - pad, static_cast<int>(floor(box[1])) - pad,
         static_cast<int>(ceil(box[2])) + 1 + pad, static_cast<int>(ceil(box[3])) + 1 + pad};
  const int vx = static_cast<int>(v.viewport[0]), vy = static_cast<int>(v.viewport[1]);
  const int vw = static_cast<int>(v.viewport[2]), vh = static_cast<int>(v.viewport[3]);
  r.x0 = std::max(r.x0, vx - pad);
  r.y0 = std::max(r.y0, vy - pad);
  r.x1 = std::min(r.x1, vx + vw + pad);
  r.y1 = std::min(r.y1, vy + vh + pad);
  if (!r.Empty()) *out = r;
  return true;
}

// Pixels a join of a and b adds to them (they are disjoint).
int64_t JoinCost(const Rect& a, const Rect& b) { return Area(Union(a, b)) - Area(a) - Area(b); }

}  // namespace

Rect Union(const Rect& a, const Rect& b) {
  if (a.Empty()) return b;
  if (b.Empty()) return a;
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

namespace {
int damagePad = kDamagePad;
}  // namespace
int DamagePad() { return damagePad; }
void SetDamagePad(int pixels) { damagePad = pixels; }

Rect Region::Bounds() const {
  Rect b;
  for (int i = 0; i < count; ++i) b = Union(b, rects[i]);
  return b;
}

int64_t Region::Area() const {
  int64_t a = 0;
  for (int i = 0; i < count; ++i) a += gl_layer::Area(rects[i]);
  return a;
}

bool FrameDamage(const Frame& shown, const Frame& next, DamageScratch& scratch) {
  scratch.boxes.clear();
  scratch.shownBoxes.clear();
  scratch.nextDiffersAt = 0;
  scratch.tailDrawsNothing = false;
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
  Rect box;
  for (size_t k = sc + head; k < a.size() - tail; ++k) {
    if (!a[k].vertexOnly || !PrimitiveBox(shown, a[k], view, &box)) return false;
    if (!box.Empty()) {
      scratch.boxes.push_back(box);
      scratch.shownBoxes.push_back(box);
    }
  }
  for (size_t k = nc + head; k < b.size() - tail; ++k) {
    if (!b[k].vertexOnly || !PrimitiveBox(next, b[k], view, &box)) return false;
    if (!box.Empty()) scratch.boxes.push_back(box);
  }
  scratch.nextDiffersAt = nc + head < b.size() ? b[nc + head].at : next.size;
  bool inert = true;
  for (size_t k = b.size() - tail; k < b.size() && inert; ++k)
    inert = next.words[b[k].at] != kBegin && next.words[b[k].at] != kClear;
  scratch.tailDrawsNothing = inert;
  return true;
}

void Cover(const std::vector<Rect>& boxes, std::vector<Rect>& work, Region* out, int64_t rectCost, int maxRects) {
  out->count = 0;
  work.clear();
  maxRects = std::max(1, std::min(maxRects, kMaxRegionRects));
  Rect bounds;
  for (const Rect& b : boxes) bounds = Union(bounds, b);
  if (bounds.Empty()) return;
  // Bands: each box's part in a band, sorted along x; parts that overlap,
  // or whose gap would add fewer pixels than another rectangle costs, are
  // joined. The rectangles of a band are disjoint in x, those of different
  // bands in y.
  constexpr int kBands = 32, kMinBand = 16;
  const int height = bounds.y1 - bounds.y0;
  const int band = std::max(kMinBand, (height + kBands - 1) / kBands);
  for (int y = bounds.y0; y < bounds.y1; y += band) {
    const size_t first = work.size();
    for (const Rect& b : boxes) {
      const Rect part{b.x0, std::max(b.y0, y), b.x1, std::min(b.y1, y + band)};
      if (!part.Empty()) work.push_back(part);
    }
    std::sort(work.begin() + static_cast<long>(first), work.end(),
              [](const Rect& p, const Rect& q) { return p.x0 < q.x0; });
    size_t kept = first;
    for (size_t i = first; i < work.size(); ++i) {
      if (kept > first) {
        Rect& last = work[kept - 1];
        const Rect joined = Union(last, work[i]);
        if (work[i].x0 < last.x1 || Area(joined) - Area(last) - Area(work[i]) < rectCost) {
          last = joined;
          continue;
        }
      }
      work[kept++] = work[i];
    }
    work.resize(kept);
  }
  // Joins, cheapest first, of two rectangles whose union meets no other
  // (the rectangles stay disjoint): while one adds fewer pixels than a
  // rectangle costs, or there are more than a region holds.
  for (;;) {
    const size_t n = work.size();
    int64_t best = INT64_MAX;
    size_t bi = 0, bj = 0;
    for (size_t i = 0; i < n; ++i)
      for (size_t j = i + 1; j < n; ++j) {
        const int64_t cost = JoinCost(work[i], work[j]);
        if (cost >= best) continue;
        const Rect u = Union(work[i], work[j]);
        bool clear = true;
        for (size_t k = 0; k < n && clear; ++k) clear = k == i || k == j || !Overlap(u, work[k]);
        if (clear) {
          best = cost;
          bi = i;
          bj = j;
        }
      }
    const bool tooMany = n > static_cast<size_t>(maxRects);
    if (best < rectCost || (tooMany && best != INT64_MAX)) {
      work[bi] = Union(work[bi], work[bj]);
      work.erase(work.begin() + static_cast<long>(bj));
      continue;
    }
    if (!tooMany) break;
    // No join keeps them disjoint: the first two are joined, with every
    // rectangle their union meets, until none is met.
    Rect u = Union(work[0], work[1]);
    work.erase(work.begin(), work.begin() + 2);
    for (bool grew = true; grew;) {
      grew = false;
      for (size_t k = 0; k < work.size();) {
        if (Overlap(u, work[k])) {
          u = Union(u, work[k]);
          work.erase(work.begin() + static_cast<long>(k));
          grew = true;
        } else {
          ++k;
        }
      }
    }
    work.push_back(u);
  }
  out->count = static_cast<int>(work.size());
  for (size_t i = 0; i < work.size(); ++i) out->rects[i] = work[i];
}

}  // namespace gl_layer
