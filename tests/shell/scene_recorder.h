// scene_recorder.h - a stand-in for StormSceneProc that records what the
// shell passes on, for tests of the shell's procedures alone.
#pragma once

#include <vector>

#include "win32.h"

struct SceneCall {
  HWND hwnd;
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};
extern std::vector<SceneCall> sceneCalls;

// What the recorder answers when it does not forward.
inline constexpr LRESULT kSceneResult = 0x5CE7E;
// true: forwards to SaverDefaultProc and returns its answer, as the real
// scene does for everything it does not handle itself.
extern bool sceneForwards;
