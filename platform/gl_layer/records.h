// records.h - how the graphics layer writes a GL call down: one opcode word
// followed by its arguments, each float as its 32-bit pattern and each
// double as two words, so that equal words mean equal calls bit for bit.
#pragma once

#include <GL/gl.h>
#include <stdint.h>
#include <string.h>

namespace gl_layer {

enum Op : uint32_t {
  kViewport = 1,
  kMatrixMode,
  kLoadIdentity,
  kTranslatef,
  kRotated,
  kPerspective,
  kEnable,
  kDisable,
  kDepthFunc,
  kLightfv,
  kLightModelfv,
  kMaterialfv,
  kColorMaterial,
  kClearColor,
  kClear,
  kDrawBuffer,
  kFlush,
  kBegin,
  kEnd,
  kVertex3f,
  kColor3f,
  kTrackedColor,  // only in the state model: the colour a tracked material took
};

inline uint32_t W(float f) {
  uint32_t w;
  memcpy(&w, &f, sizeof w);
  return w;
}
inline float F(uint32_t w) {
  float f;
  memcpy(&f, &w, sizeof f);
  return f;
}
inline double D(const uint32_t* w) {
  double d;
  memcpy(&d, w, sizeof d);
  return d;
}

// How many values a parameter array holds, by parameter name.
inline int LightCount(GLenum pname) {
  switch (pname) {
    case GL_AMBIENT: case GL_DIFFUSE: case GL_SPECULAR: case GL_POSITION: return 4;
    case GL_SPOT_DIRECTION: return 3;
    default: return 1;
  }
}
inline int LightModelCount(GLenum pname) { return pname == GL_LIGHT_MODEL_AMBIENT ? 4 : 1; }
inline int MaterialCount(GLenum pname) {
  switch (pname) {
    case GL_AMBIENT: case GL_DIFFUSE: case GL_SPECULAR: case GL_EMISSION: case GL_AMBIENT_AND_DIFFUSE: return 4;
    case GL_COLOR_INDEXES: return 3;
    default: return 1;
  }
}

// The number of words of the record at p.
inline size_t RecordLength(const uint32_t* p) {
  switch (p[0]) {
    case kViewport: case kClearColor: return 5;
    case kTranslatef: case kVertex3f: case kColor3f: return 4;
    case kRotated: case kPerspective: return 9;
    case kLoadIdentity: case kFlush: case kEnd: return 1;
    case kLightfv: return 3 + static_cast<size_t>(LightCount(p[2]));
    case kLightModelfv: return 2 + static_cast<size_t>(LightModelCount(p[1]));
    case kMaterialfv: return 3 + static_cast<size_t>(MaterialCount(p[2]));
    case kColorMaterial: return 3;
    default: return 2;  // matrix mode, enable, disable, depth func, clear, draw buffer, begin
  }
}

}  // namespace gl_layer
