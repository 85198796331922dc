// gl_context.cpp - the window's pixel format, the fixed lighting and material
// state, and the fixed camera.
#include "scene.h"

BOOL SetupPixelFormat(HDC dc) {
  // Every bit count and shift not named here stays 0: the driver picks.
  PIXELFORMATDESCRIPTOR pfd = {};
  pfd.nSize = (WORD)sizeof(PIXELFORMATDESCRIPTOR);
  pfd.nVersion = 1;
  pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  pfd.iPixelType = PFD_TYPE_RGBA;
  pfd.cColorBits = (BYTE)GetDeviceCaps(dc, BITSPIXEL);
  pfd.cDepthBits = 32;
  pfd.cStencilBits = 0;
  pfd.cAuxBuffers = 0;
  pfd.iLayerType = PFD_MAIN_PLANE;

  const int format = ChoosePixelFormat(dc, &pfd);
  if (format == 0) {
    MessageBoxA(NULL, "ChoosePixelFormat failed", "Error", MB_OK);
    return FALSE;
  }
  if (!SetPixelFormat(dc, format, &pfd)) {
    MessageBoxA(NULL, "SetPixelFormat failed", "Error", MB_OK);
    return FALSE;
  }
  return TRUE;
}

void InitSceneState(void) {
  static const GLfloat lightDiffuse[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  static const GLfloat lightSpecular[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  // Ten per channel: with the default material ambient of 0.2 this alone is
  // 2.0, so every lit primitive clamps to white whatever its normal.
  static const GLfloat sceneAmbient[4] = {10.0f, 10.0f, 10.0f, 0.0f};
  static const GLfloat materialSpecular[4] = {1.0f, 1.0f, 1.0f, 1.0f};
  static const GLfloat materialShininess[1] = {50.0f};

  glEnable(GL_DEPTH_TEST);
  glDepthFunc(GL_LEQUAL);
  glLightfv(GL_LIGHT0, GL_DIFFUSE, lightDiffuse);
  glLightfv(GL_LIGHT0, GL_SPECULAR, lightSpecular);
  glLightModelfv(GL_LIGHT_MODEL_AMBIENT, sceneAmbient);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, materialSpecular);
  glMaterialfv(GL_FRONT_AND_BACK, GL_SHININESS, materialShininess);
  glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
  glEnable(GL_LIGHT0);
  glClearColor(0.0f, 0.0f, 0.0f, 0.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
  glEnable(GL_NORMALIZE);
  // Lighting and colour tracking stay off here; ComposeFrame switches them on
  // for the bolts only.
}

void ApplyView(void) {
  // The aspect stays 1.0 whatever the window's shape: the picture stretches
  // with the viewport.
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  gluPerspective(40.0, 1.0, 150.0, 450.0);

  // With the view fields at 0: x right, z up, y away; the eye 300 units in
  // front of the origin, in the ground plane.
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
  glTranslatef(0.0f, 0.0f, (float)((double)sceneState.viewDistance - 300.0));
  glRotated(0.0, 0.0, 0.0, 1.0);
  glRotated(-(90.0 - (double)sceneState.viewElevation), 1.0, 0.0, 0.0);
  glRotated(-(double)sceneState.viewAzimuth, 0.0, 0.0, 1.0);
}

void ResizeScene(int width, int height) {
  sceneState.viewportWidth = width;
  sceneState.viewportHeight = height;
  glViewport(0, 0, width, height);
  ApplyView();
  ComposeFrame();  // into the back buffer; presented by a later tick
}
