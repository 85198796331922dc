// frame_trace.cpp - prints the graphics calls of one composed frame.
//
//   frame-trace SEED
//
// Seeds the scene's generator with SEED (a decimal number from 0 to
// 4294967295), composes one frame with the display counter at 0 and prints
// each call on its own line: the name, then the arguments separated by single
// spaces, integers and enumerants in decimal, floating-point as %.9g. Nothing
// else goes to stdout. A bad SEED is reported on stderr with exit status 2.
// The Windows build (32-bit, x87 arithmetic) prints the same bytes, lines
// ending in "\n" too, so the two builds' traces compare as they are.
#include <stdio.h>
#include <string.h>
#include <errno.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "gl_recorder.h"
#include "scene.h"

static bool ParseSeed(const char* text, DWORD* seed) {
  if (text[0] == '\0') {
    return false;
  }
  unsigned long long value = 0;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p < '0' || *p > '9') {
      return false;
    }
    value = value * 10 + (unsigned long long)(*p - '0');
    if (value > 0xFFFFFFFFull) {
      return false;
    }
  }
  *seed = (DWORD)value;
  return true;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: frame-trace SEED\n");
    return 2;
  }
  DWORD seed = 0;
  if (!ParseSeed(argv[1], &seed)) {
    fprintf(stderr, "frame-trace: bad seed '%s': expected a decimal number from 0 to 4294967295\n", argv[1]);
    return 2;
  }

#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  SeedRandom(seed);
  sceneState.displayCounter = 0;
  glrec::Clear();
  ComposeFrame();

  for (const std::string& line : glrec::Lines()) {
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
  }
  if (fflush(stdout) != 0 || ferror(stdout)) {
    fprintf(stderr, "frame-trace: cannot write the trace: %s\n", strerror(errno));
    return 1;
  }
  return 0;
}
