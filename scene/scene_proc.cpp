// scene_proc.cpp - the scene's window procedure and the timer tick: creation
// and destruction of the GL context, the frame timer, and the display counter
// that decides which ticks draw and which present.
#include "scene.h"

#include "../shell/shell.h"

// The counter keeps falling between strikes; it stops at the bottom of its
// range instead of wrapping to a value that would hold the screen for years.
static const int displayCounterFloor = -2147483647 - 1;

void DrawTick(HWND hwnd) {
  // Only a guard: drawing goes through the current context and presenting
  // through the window's own DC.
  HDC dc = GetDC(hwnd);
  if (dc == NULL) {
    return;
  }
  ApplyView();
  ComposeFrame();
  ReleaseDC(hwnd, dc);
}

LRESULT CALLBACK StormSceneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      sceneState.deviceContext = GetDC(hwnd);
      if (!SetupPixelFormat(sceneState.deviceContext)) {
        // The window lives on until the loop reads the quit request.
        PostQuitMessage(0);
      }
      sceneState.renderingContext = wglCreateContext(sceneState.deviceContext);
      wglMakeCurrent(sceneState.deviceContext, sceneState.renderingContext);
      RECT client = {0, 0, 0, 0};
      GetClientRect(hwnd, &client);
      InitSceneState();
      ResizeScene(client.right, client.bottom);
      break;
    }
    case WM_DESTROY:
      if (sceneState.renderingContext != NULL) {
        wglDeleteContext(sceneState.renderingContext);
      }
      if (sceneState.deviceContext != NULL) {
        ReleaseDC(hwnd, sceneState.deviceContext);
      }
      if (sceneState.frameTimerId != 0) {
        KillTimer(hwnd, sceneState.frameTimerId);
      }
      break;
    case WM_ERASEBKGND:
      // Every erase reseeds and restarts the one frame timer (identifier 0).
      SeedRandom(GetTickCount());
      sceneState.frameTimerId = SetTimer(hwnd, 0, 50, NULL);
      break;
    case WM_SIZE:
      // A host that resizes its window takes the preview with it: the scene
      // then starts over at the new size as creation does, counter included,
      // so a strike held from the old size is never presented at the new
      // one. The size message that follows creation repeats creation's size
      // and changes nothing.
      if (LOWORD(lParam) != sceneState.viewportWidth || HIWORD(lParam) != sceneState.viewportHeight) {
        sceneState.displayCounter = 0;
        ResizeScene(LOWORD(lParam), HIWORD(lParam));
      }
      break;
    case WM_TIMER:
      // Any timer identifier is a tick.
      DrawTick(hwnd);
      // 2: this tick struck; below 0: normal running.
      if (sceneState.displayCounter == 2 || sceneState.displayCounter < 0) {
        SwapBuffers(sceneState.deviceContext);
      }
      if (sceneState.displayCounter > displayCounterFloor) {
        --sceneState.displayCounter;
      }
      return 0;
    default:
      break;
  }
  return SaverDefaultProc(hwnd, msg, wParam, lParam);
}
