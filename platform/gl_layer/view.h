// view.h - the graphics layer's own copy of where vertices land on the
// window: the modelview and projection matrices and the viewport, computed
// in double from the recorded calls (records.h) as GL computes them in
// float.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

#include "records.h"

namespace gl_layer {

// Column-major 4 x 4 matrices, as GL keeps them.
struct Matrix {
  double m[16];
  static Matrix Identity() {
    Matrix r{};
    r.m[0] = r.m[5] = r.m[10] = r.m[15] = 1.0;
    return r;
  }
  // this = this * b, as glMultMatrix does.
  void Multiply(const Matrix& b) {
    Matrix r{};
    for (int c = 0; c < 4; ++c)
      for (int row = 0; row < 4; ++row) {
        double s = 0;
        for (int k = 0; k < 4; ++k) s += m[k * 4 + row] * b.m[c * 4 + k];
        r.m[c * 4 + row] = s;
      }
    *this = r;
  }
};

struct View {
  bool known = true;
  uint32_t mode = GL_MODELVIEW;
  Matrix modelview = Matrix::Identity(), projection = Matrix::Identity();
  double viewport[4] = {0, 0, 0, 0};

  Matrix* Current() {
    if (mode == GL_MODELVIEW) return &modelview;
    if (mode == GL_PROJECTION) return &projection;
    return nullptr;  // the texture matrix: no part of where vertices land
  }

  // Applies a record if it is one of the view's; the rest change nothing here.
  void Apply(const uint32_t* p) {
    switch (p[0]) {
      case kMatrixMode:
        mode = p[1];
        if (mode != GL_MODELVIEW && mode != GL_PROJECTION && mode != GL_TEXTURE) known = false;
        break;
      case kLoadIdentity:
        if (Matrix* c = Current()) *c = Matrix::Identity();
        break;
      case kTranslatef:
        if (Matrix* c = Current()) {
          Matrix t = Matrix::Identity();
          t.m[12] = F(p[1]);
          t.m[13] = F(p[2]);
          t.m[14] = F(p[3]);
          c->Multiply(t);
        }
        break;
      case kRotated:
        if (Matrix* c = Current()) c->Multiply(Rotation(D(p + 1), D(p + 3), D(p + 5), D(p + 7)));
        break;
      case kPerspective:
        if (Matrix* c = Current()) {
          Matrix q;
          if (Perspective(D(p + 1), D(p + 3), D(p + 5), D(p + 7), &q)) c->Multiply(q);
        }
        break;
      case kViewport:
        for (int i = 0; i < 4; ++i) viewport[i] = static_cast<int32_t>(p[1 + i]);
        break;
      default: break;
    }
  }

  static Matrix Rotation(double angle, double x, double y, double z) {
    const double len = sqrt(x * x + y * y + z * z);
    if (len == 0.0) return Matrix::Identity();  // GL leaves the matrix as it is
    x /= len;
    y /= len;
    z /= len;
    const double a = angle * M_PI / 180.0, c = cos(a), s = sin(a), t = 1.0 - c;
    Matrix r = Matrix::Identity();
    r.m[0] = x * x * t + c;
    r.m[1] = y * x * t + z * s;
    r.m[2] = x * z * t - y * s;
    r.m[4] = x * y * t - z * s;
    r.m[5] = y * y * t + c;
    r.m[6] = y * z * t + x * s;
    r.m[8] = x * z * t + y * s;
    r.m[9] = y * z * t - x * s;
    r.m[10] = z * z * t + c;
    return r;
  }

  // gluPerspective's matrix; false where GLU leaves the matrix alone.
  static bool Perspective(double fovy, double aspect, double zNear, double zFar, Matrix* out) {
    const double half = fovy / 2.0 * M_PI / 180.0;
    const double dz = zFar - zNear, sine = sin(half);
    if (dz == 0.0 || sine == 0.0 || aspect == 0.0) return false;
    const double cot = cos(half) / sine;
    Matrix q{};
    q.m[0] = cot / aspect;
    q.m[5] = cot;
    q.m[10] = -(zFar + zNear) / dz;
    q.m[11] = -1.0;
    q.m[14] = -2.0 * zNear * zFar / dz;
    *out = q;
    return true;
  }
};

// The view of a state model snapshot: unknown, inside-begin, matrix mode,
// then each of the three matrices as its length and the calls made on it
// since its last glLoadIdentity; then the enabled capabilities (count and
// list), the parameters (count and list), the viewport, depth function,
// clear colour, draw buffer and colour.
inline bool ViewOf(const std::vector<uint32_t>& s, View* v) {
  if (s.size() < 3 || s[0] != 0 || s[1] != 0) return false;
  size_t i = 3;
  static const uint32_t kModes[3] = {GL_MODELVIEW, GL_PROJECTION, GL_TEXTURE};
  for (uint32_t mode : kModes) {
    if (i >= s.size()) return false;
    const size_t len = s[i++];
    if (i + len > s.size()) return false;
    v->mode = mode;
    for (size_t end = i + len; i < end; i += RecordLength(&s[i])) v->Apply(&s[i]);
  }
  v->mode = s[2];
  if (i >= s.size()) return false;
  const size_t enabled = s[i++];
  for (size_t k = 0; k < enabled; ++k)
    if (i + k >= s.size() || s[i + k] == GL_SCISSOR_TEST) return false;  // the layer's own scissor would clash
  i += enabled;
  if (i >= s.size()) return false;
  i += 1 + s[i];  // parameters
  if (i + 4 + 1 + 4 + 1 > s.size()) return false;
  for (int k = 0; k < 4; ++k) v->viewport[k] = static_cast<int32_t>(s[i + k]);
  if (s[i + 4 + 1 + 4] != GL_BACK) return false;  // draws elsewhere than the back buffer
  return v->known;
}

// Widens box (x0, y0, x1, y1) by the window positions of the glVertex3f
// records in [p, end) (other records are passed over); false for a vertex
// at or behind the eye, or one that lands nowhere representable.
inline bool AddVertices(const uint32_t* p, const uint32_t* end, const View& v, double box[4]) {
  // Projection times modelview once, and of the clip coordinates only x, y
  // and w: a third of the arithmetic of the two products per vertex (the
  // ground's strips are projected at every limited present). The change in
  // rounding is far inside the boxes' padding.
  Matrix clip = v.projection;
  clip.Multiply(v.modelview);
  const double* m = clip.m;
  for (; p < end; p += RecordLength(p)) {
    if (p[0] != kVertex3f) continue;
    const double x = F(p[1]), y = F(p[2]), z = F(p[3]);
    const double cx = m[0] * x + m[4] * y + m[8] * z + m[12];
    const double cy = m[1] * x + m[5] * y + m[9] * z + m[13];
    const double cw = m[3] * x + m[7] * y + m[11] * z + m[15];
    if (!(cw > 1e-9)) return false;
    const double wx = v.viewport[0] + (cx / cw + 1.0) * 0.5 * v.viewport[2];
    const double wy = v.viewport[1] + (cy / cw + 1.0) * 0.5 * v.viewport[3];
    if (!(fabs(wx) < 1e7 && fabs(wy) < 1e7)) return false;
    box[0] = std::min(box[0], wx);
    box[1] = std::min(box[1], wy);
    box[2] = std::max(box[2], wx);
    box[3] = std::max(box[3], wy);
  }
  return true;
}

}  // namespace gl_layer
