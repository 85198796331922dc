// scene.h - the storm scene: its state and the procedures other folders call.
#pragma once

#include "win32.h"

// The scene's process-wide state; zero at process start.
struct SceneState {
  HDC deviceContext;
  HGLRC renderingContext;
  UINT_PTR frameTimerId;
  int displayCounter;
  float viewAzimuth;
  float viewElevation;
  float viewDistance;
  float heightTable[129 * 129];
  // The size ResizeScene last set the viewport to.
  int viewportWidth;
  int viewportHeight;
};
extern SceneState sceneState;

// The scene's window procedure: the middle of the saver window's chain.
LRESULT CALLBACK StormSceneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

// ---------------------------------------------------------------- frame driver
// One timer tick's drawing: takes the window's DC as a guard, applies the
// view and composes a frame (presenting is the caller's decision).
void DrawTick(HWND hwnd);
// Draws one whole frame into the back buffer unless the display counter
// holds the screen (counter above 0).
void ComposeFrame(void);

// ---------------------------------------------------------------- random generator
// The generator's state; 1 at process start.
extern DWORD randomState;
void SeedRandom(DWORD seed);
// 0 to 32767.
int NextRandom(void);
// NextRandom scaled into [0, 1 - 2^-30].
double UniformRandom(void);

// ---------------------------------------------------------------- geometry
// One bolt and, recursively, its branches, as quads in the current colour.
void DrawBolt(float startX, float startY, float startZ, float xBias, float yBias, int segmentCount, float stepLength,
              float dropPerSegment, float halfWidth);
// The striped ground grid over heightTable, n columns and rows (at most 128).
void DrawGround(int n);

// ---------------------------------------------------------------- GL context and view
// Gives the DC a double-buffered RGBA format with a depth buffer; FALSE after
// showing an error box.
BOOL SetupPixelFormat(HDC dc);
// The fixed GL state every frame relies on: depth test, light, material.
void InitSceneState(void);
// Resets the projection and model-view matrices to the fixed camera.
void ApplyView(void);
// Viewport, view and a first composed frame (not presented).
void ResizeScene(int width, int height);
