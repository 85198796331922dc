// mode_recorders.h - records calls of RunSaverWindow, ShowConfigBox and
// StartPasswordChange in place of the real modes (see mode_recorders.cpp).
#pragma once

#include <string>
#include <vector>

#include "shell.h"

enum class Mode { kSaverWindow, kConfigBox, kPasswordChange };

struct ModeCall {
  Mode mode;
  HWND parent;       // RunSaverWindow and ShowConfigBox
  std::string text;  // StartPasswordChange
};

extern std::vector<ModeCall> modeCalls;

// When set, the recorded RunSaverWindow faults after recording its call.
enum class FaultKind { kNone, kBadWrite, kIllegalInstruction };
extern FaultKind faultInMode;
