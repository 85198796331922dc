// ground.cpp - the striped ground grid: one triangle strip over every other
// band of rows of the height table, drawn unlit.
#include "scene.h"

// The table has 129 rows and columns; a strip reads rows i and i + 1, so a
// grid of more than 128 would read past its end.
static const int maxGroundSize = 128;

void DrawGround(int n) {
  if (n > maxGroundSize) {
    n = maxGroundSize;
  }
  // Strips start two rows apart, which leaves every other band empty.
  for (int i = 0; i < n; i += 2) {
    glBegin(GL_TRIANGLE_STRIP);
    for (int j = 0; j < n; ++j) {
      // Far above 1.0 on purpose: the pipeline clamps, and the ground is white.
      glColor3f(255.0f, 128.0f, 128.0f);
      glVertex3f((float)j, (float)i, sceneState.heightTable[j * 129 + i]);
      glColor3f(255.0f, 128.0f, 128.0f);
      glVertex3f((float)j, (float)(i + 1), sceneState.heightTable[j * 129 + i + 1]);
    }
    glEnd();
  }
}
