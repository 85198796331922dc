// gl_recorder.cpp - the recording GL (see gl_recorder.h). Implements exactly
// the gl*/glu* entry points the scene uses, with the signatures of the system
// <GL/gl.h> and <GL/glu.h>; a call the scene adds without a recorder entry
// point here is a link error, never a silent no-op.
// On Windows the recorder stands where opengl32 would: <wingdi.h> then
// declares the entry points for their implementation, not as imports.
#ifdef _WIN32
#define _GDI32_
#endif
#include "gl_recorder.h"

#include <stdio.h>

#include <map>

#include <GL/glu.h>

namespace glrec {

static std::vector<Call> calls;
static std::map<GLenum, int> primitivesByMode;
static int primitives = 0;
static int beginEndErrors = 0;
static bool inPrimitive = false;
static GLenum openMode = 0;

void Clear() {
  calls.clear();
  primitivesByMode.clear();
  primitives = 0;
  beginEndErrors = 0;
  inPrimitive = false;
  openMode = 0;
}

const std::vector<Call>& Calls() {
  return calls;
}

std::string Format(const Call& call) {
  std::string line = call.name;
  char buf[64];
  for (const Arg& a : call.args) {
    if (a.real) {
      snprintf(buf, sizeof buf, " %.9g", a.value);
    } else {
      snprintf(buf, sizeof buf, " %lld", a.integer);
    }
    line += buf;
  }
  return line;
}

std::vector<std::string> Lines() {
  std::vector<std::string> lines;
  lines.reserve(calls.size());
  for (const Call& c : calls) {
    lines.push_back(Format(c));
  }
  return lines;
}

int Primitives() {
  return primitives;
}

int Primitives(GLenum mode) {
  auto it = primitivesByMode.find(mode);
  return it == primitivesByMode.end() ? 0 : it->second;
}

int BeginEndErrors() {
  return beginEndErrors;
}

}  // namespace glrec

// ---------------------------------------------------------------- recording helpers
static glrec::Arg I(long long v) {
  return glrec::Arg{false, v, 0.0};
}
static glrec::Arg F(double v) {
  return glrec::Arg{true, 0, v};
}
static void Record(const char* name, std::vector<glrec::Arg> args) {
  glrec::calls.push_back(glrec::Call{name, std::move(args)});
}

// How many values a glLightfv/glLightModelfv/glMaterialfv array holds.
static int ParamCount(GLenum pname) {
  switch (pname) {
    case GL_AMBIENT:
    case GL_DIFFUSE:
    case GL_SPECULAR:
    case GL_POSITION:
    case GL_EMISSION:
    case GL_AMBIENT_AND_DIFFUSE:
    case GL_LIGHT_MODEL_AMBIENT:
      return 4;
    case GL_SPOT_DIRECTION:
    case GL_COLOR_INDEXES:
      return 3;
    default:
      // Scalars (GL_SHININESS, attenuations, GL_LIGHT_MODEL_TWO_SIDE, ...).
      return 1;
  }
}

// name, the leading enumerants, then the array's values.
static void RecordArray(const char* name, std::vector<glrec::Arg> args, GLenum pname, const GLfloat* params) {
  const int n = params == nullptr ? 0 : ParamCount(pname);
  for (int i = 0; i < n; ++i) {
    args.push_back(F(params[i]));
  }
  Record(name, std::move(args));
}

// ---------------------------------------------------------------- primitives
void GLAPIENTRY glBegin(GLenum mode) {
  if (glrec::inPrimitive) {
    ++glrec::beginEndErrors;
  }
  glrec::inPrimitive = true;
  glrec::openMode = mode;
  Record("glBegin", {I(mode)});
}
void GLAPIENTRY glEnd(void) {
  if (glrec::inPrimitive) {
    glrec::inPrimitive = false;
    ++glrec::primitives;
    ++glrec::primitivesByMode[glrec::openMode];
  } else {
    ++glrec::beginEndErrors;
  }
  Record("glEnd", {});
}
void GLAPIENTRY glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
  Record("glVertex3f", {F(x), F(y), F(z)});
}
void GLAPIENTRY glColor3f(GLfloat red, GLfloat green, GLfloat blue) {
  Record("glColor3f", {F(red), F(green), F(blue)});
}

// ---------------------------------------------------------------- state
void GLAPIENTRY glEnable(GLenum cap) {
  Record("glEnable", {I(cap)});
}
void GLAPIENTRY glDisable(GLenum cap) {
  Record("glDisable", {I(cap)});
}
void GLAPIENTRY glDepthFunc(GLenum func) {
  Record("glDepthFunc", {I(func)});
}
void GLAPIENTRY glLightfv(GLenum light, GLenum pname, const GLfloat* params) {
  RecordArray("glLightfv", {I(light), I(pname)}, pname, params);
}
void GLAPIENTRY glLightModelfv(GLenum pname, const GLfloat* params) {
  RecordArray("glLightModelfv", {I(pname)}, pname, params);
}
void GLAPIENTRY glMaterialfv(GLenum face, GLenum pname, const GLfloat* params) {
  RecordArray("glMaterialfv", {I(face), I(pname)}, pname, params);
}
void GLAPIENTRY glColorMaterial(GLenum face, GLenum mode) {
  Record("glColorMaterial", {I(face), I(mode)});
}

// ---------------------------------------------------------------- buffers
void GLAPIENTRY glClearColor(GLclampf red, GLclampf green, GLclampf blue, GLclampf alpha) {
  Record("glClearColor", {F(red), F(green), F(blue), F(alpha)});
}
void GLAPIENTRY glClear(GLbitfield mask) {
  Record("glClear", {I(mask)});
}
void GLAPIENTRY glDrawBuffer(GLenum mode) {
  Record("glDrawBuffer", {I(mode)});
}
void GLAPIENTRY glFlush(void) {
  Record("glFlush", {});
}

// ---------------------------------------------------------------- transforms
void GLAPIENTRY glViewport(GLint x, GLint y, GLsizei width, GLsizei height) {
  Record("glViewport", {I(x), I(y), I(width), I(height)});
}
void GLAPIENTRY glMatrixMode(GLenum mode) {
  Record("glMatrixMode", {I(mode)});
}
void GLAPIENTRY glLoadIdentity(void) {
  Record("glLoadIdentity", {});
}
void GLAPIENTRY glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  Record("glTranslatef", {F(x), F(y), F(z)});
}
void GLAPIENTRY glRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z) {
  Record("glRotated", {F(angle), F(x), F(y), F(z)});
}
void GLAPIENTRY gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar) {
  Record("gluPerspective", {F(fovy), F(aspect), F(zNear), F(zFar)});
}

#ifdef _WIN32
// The scene, compiled for opengl32, calls each GL entry point through its
// import pointer (32-bit: __imp__ and the stdcall name with its argument
// bytes; 64-bit: __imp_ and the plain name). These pointers lead those
// calls here; a GL call without one is a link error. GLU is not imported
// from a DLL by the headers: it needs none.
#ifdef _WIN64
#define RECORDER_IMPORT_NAME(name, bytes) "__imp_" #name
#else
#define RECORDER_IMPORT_NAME(name, bytes) "__imp__" #name "@" #bytes
#endif
#define RECORDER_IMPORT(name, bytes)                                                                  \
  extern "C" decltype(&name) const recorderImport_##name __asm__(RECORDER_IMPORT_NAME(name, bytes)); \
  decltype(&name) const recorderImport_##name = &name;
RECORDER_IMPORT(glBegin, 4)
RECORDER_IMPORT(glEnd, 0)
RECORDER_IMPORT(glVertex3f, 12)
RECORDER_IMPORT(glColor3f, 12)
RECORDER_IMPORT(glEnable, 4)
RECORDER_IMPORT(glDisable, 4)
RECORDER_IMPORT(glDepthFunc, 4)
RECORDER_IMPORT(glLightfv, 12)
RECORDER_IMPORT(glLightModelfv, 8)
RECORDER_IMPORT(glMaterialfv, 12)
RECORDER_IMPORT(glColorMaterial, 8)
RECORDER_IMPORT(glClearColor, 16)
RECORDER_IMPORT(glClear, 4)
RECORDER_IMPORT(glDrawBuffer, 4)
RECORDER_IMPORT(glFlush, 0)
RECORDER_IMPORT(glViewport, 16)
RECORDER_IMPORT(glMatrixMode, 4)
RECORDER_IMPORT(glLoadIdentity, 0)
RECORDER_IMPORT(glTranslatef, 12)
RECORDER_IMPORT(glRotated, 32)
#endif
