// frame.cpp - one composed frame: clear, ground, and the strike schedule that
// now and then draws one or two bolts and holds them on the screen.
#include "scene.h"

SceneState sceneState;

// One bolt's start point and drift, drawn in the order the generator's
// reproducibility depends on (the y bias before the x bias).
static void DrawStrikeBolt(double startYScale, double startYOffset) {
  const float startX = (float)(UniformRandom() * 200.0 - 100.0);
  const float startY = (float)(UniformRandom() * startYScale + startYOffset);
  (void)UniformRandom();  // drawn and not used
  const float yBias = (float)(UniformRandom() * 0.2 - 0.1);
  const float xBias = (float)(UniformRandom() * 0.2 - 0.1);
  DrawBolt(startX, startY, 100.0f, xBias, yBias, 100, 5.0f, 2.0f, 1.0f);
}

void ComposeFrame(void) {
  if (sceneState.displayCounter > 0) {
    return;  // a strike frame is being held on the screen
  }
  glDrawBuffer(GL_BACK);
  // The stencil bit is cleared too although the format asks for no stencil.
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  DrawGround(64);

  glEnable(GL_LIGHTING);
  glEnable(GL_COLOR_MATERIAL);
  // The bolts' diffuse colour; under the scene's lighting they clamp to white.
  glColor3f(200.0f, 200.0f, 255.0f);

  if (NextRandom() % 50 == 0) {
    DrawStrikeBolt(100.0, -100.0);  // main bolt: y from -100 to 0
    if (NextRandom() % 4 == 0) {
      DrawStrikeBolt(100.0, -50.0);  // second bolt: y from -50 to 50
    }
    sceneState.displayCounter = 2;
  }

  glFlush();
  glDisable(GL_LIGHTING);
  glDisable(GL_COLOR_MATERIAL);
}
