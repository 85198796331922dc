// bolt.cpp - the lightning bolt: a ribbon of quads that comes down in fixed
// steps of height, wanders at random in x and y, and now and then forks into a
// narrower branch that is drawn whole before the parent goes on.
//
// Precision matters for reproducibility: every expression is evaluated in
// double, and every coordinate, edge, bias and width is rounded to float and
// stored before it is used again.
#include "scene.h"

void DrawBolt(float startX, float startY, float startZ, float xBias, float yBias, int segmentCount, float stepLength,
              float dropPerSegment, float halfWidth) {
  if (segmentCount <= 0) {
    return;
  }
  int remaining = segmentCount - 1;  // segments still to come after the current one
  float x = startX;
  float y = startY;
  float z = startZ;
  float t = (float)((double)x + (double)halfWidth);  // right edge
  float r = (float)((double)x - (double)halfWidth);  // left edge
  const double halfStep = (double)stepLength * 0.5;

  for (int segment = 0; segment < segmentCount; ++segment) {
    glBegin(GL_QUADS);
    glVertex3f(t, y, z);
    glVertex3f(r, y, z);
    const double u = UniformRandom();
    x = (float)(((u - (double)xBias) * (double)stepLength + (double)x) - halfStep);
    const double v = UniformRandom();
    y = (float)(((v - (double)yBias) * (double)stepLength + (double)y) - halfStep);
    z = (float)((double)z - (double)dropPerSegment);
    r = (float)((double)x - (double)halfWidth);
    glVertex3f(r, y, z);
    t = (float)((double)x + (double)halfWidth);
    glVertex3f(t, y, z);
    glEnd();

    // The test value is drawn for every segment, branch or not.
    const int test = NextRandom();
    if (test % 20 == 0 && remaining > 5) {
      const int sign = NextRandom();  // even: biases +0.2, odd: -0.2
      const double d = UniformRandom();
      const float branchHalfWidth = (float)(((d + 1.0) * 0.25) * (double)halfWidth);
      const int branchCount = NextRandom() % remaining;
      const double shift = (sign % 2 == 0) ? 0.2 : -0.2;
      const float branchXBias = (float)((double)xBias + shift);
      const float branchYBias = (float)((double)yBias + shift);
      DrawBolt(x, y, z, branchXBias, branchYBias, branchCount, stepLength, dropPerSegment, branchHalfWidth);
    }
    --remaining;
  }
}
