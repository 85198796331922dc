// gl_recorder.h - the recording GL: defines the gl*/glu* functions the scene
// calls and records every call, in order, instead of drawing.
//
// Linked into unit tests and the frame-trace tool in place of libGL, so a
// test compares whole call streams, vertex for vertex. Floating-point
// arguments are kept exactly (a float widens to double without loss). Array
// arguments (glLightfv and friends) are recorded as their values, as many as
// the parameter name says the array holds.
#pragma once

#include <string>
#include <vector>

#ifdef _WIN32
// MinGW's <GL/gl.h> declares opengl32's entry points with the Windows
// calling convention and import linkage from <windows.h>.
#include <windows.h>
#endif
#include <GL/gl.h>
#ifndef GLAPIENTRY
#define GLAPIENTRY APIENTRY
#endif

namespace glrec {

struct Arg {
  bool real;          // floating-point (GLfloat, GLdouble); otherwise integer or enumerant
  long long integer;  // when !real
  double value;       // when real
};

struct Call {
  std::string name;
  std::vector<Arg> args;
};

// Forgets every recorded call and primitive count.
void Clear();
const std::vector<Call>& Calls();

// "name arg arg ...": integers and enumerants in decimal, floating-point with
// printf "%.9g", separated by single spaces.
std::string Format(const Call& call);
// Every recorded call, formatted, in order.
std::vector<std::string> Lines();

// Primitives closed by glEnd after a glBegin, all modes or one mode.
int Primitives();
int Primitives(GLenum mode);
// glBegin inside an open primitive, or glEnd without one: both GL errors.
int BeginEndErrors();

}  // namespace glrec
