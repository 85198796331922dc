// state.cpp - the core's state, its reset, and the inspection views.
#include "state.h"

#include <ctype.h>

#include "module_table.h"

namespace core {

namespace {
State* g_state = nullptr;
}

State& St() {
  if (!g_state) g_state = new State();  // never freed: lives as long as the process
  return *g_state;
}

// The old object is deleted, not cleared, so a State reference or Window pointer taken before this
// call dangles afterwards. The last error is set back to 0 once the fresh state stands.
void ResetState() {
  UnregisterSystemModules();
  ResetFaultFilter();
  delete g_state;
  g_state = new State();
  SetLastErrorCode(0);
}

// displayTried is set before the attempt, so a failed open is remembered and not repeated on each
// call. A lost connection also turns the answer to false, although displayOpen stays true.
bool EnsureDisplay() {
  State& s = St();
  if (!s.displayTried) {
    s.displayTried = true;
    s.displayOpen = BACKEND(Open)();
  }
  return s.displayOpen && !s.connectionLost;
}

// kind is used directly as an array index, so Count_, which gives the array its size, must not be
// passed.
void CountBackendCall(inspect::BackendCall kind) { ++St().backendCalls[static_cast<int>(kind)]; }

std::string Lower(const std::string& s) {
  std::string out(s);
  // tolower is undefined for negative values, which a plain char above 0x7F can be; hence the
  // detour through unsigned char.
  for (char& c : out) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return out;
}

bool IsOurs(HWND hwnd) { return FindWindowRecord(hwnd) != nullptr; }

}  // namespace core

namespace core::inspect {

bool ScreenSaverRunning() { return St().saverRunning; }
int SleepCalls() { return St().sleepCalls; }
DWORD LastSleepMs() { return St().lastSleepMs; }
int GetCursorPosCalls() { return St().cursorPosCalls; }

// The log is emptied on switching off as well as on, so read it before turning logging off.
void LogDefWindowProc(bool on) {
  St().logDefProc = on;
  St().defProcLog.clear();
}
std::vector<std::pair<HWND, UINT>> DefWindowProcLog() { return St().defProcLog; }

std::vector<Timer> Timers() {
  std::vector<Timer> out;
  uint64_t now = ::backend::NowMs();  // not counted: inspection is no core work
  // A timer counts as due from its exact time on: dueMs 500 is due when now is 500, not yet at
  // 499.
  for (const TimerRecord& t : St().timers) out.push_back({t.hwnd, t.id, t.periodMs, t.dueMs, t.dueMs <= now});
  return out;
}

std::vector<MSG> QueueSnapshot() {
  std::vector<MSG> out;
  for (const QueuedMessage& q : St().posted) out.push_back(q.msg);
  for (const QueuedMessage& q : St().input) out.push_back(q.msg);
  return out;
}

std::vector<HWND> Windows() { return AllWindows(); }

uint64_t BackendCalls(BackendCall kind) { return St().backendCalls[static_cast<int>(kind)]; }

uint64_t TotalBackendCalls() {
  uint64_t total = 0;
  for (uint64_t n : St().backendCalls) total += n;
  return total;
}

void ResetCounters() {
  State& s = St();
  for (uint64_t& n : s.backendCalls) n = 0;
  s.sleepCalls = 0;
  s.cursorPosCalls = 0;
}

}  // namespace core::inspect
