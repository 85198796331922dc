// scene_recorder.cpp - see scene_recorder.h.
#include "scene_recorder.h"

#include "scene.h"
#include "shell.h"

// Records each message before answering it, so calls nested inside SaverDefaultProc follow their
// cause; both globals keep their values between tests.
std::vector<SceneCall> sceneCalls;
bool sceneForwards = false;

LRESULT CALLBACK StormSceneProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  sceneCalls.push_back({hwnd, msg, wParam, lParam});
  return sceneForwards ? SaverDefaultProc(hwnd, msg, wParam, lParam) : kSceneResult;
}
