// idle_loop - counts how often an idle message loop wakes up.
//
// One window, one 50 ms timer, GetMessageA/DispatchMessageA and nothing
// else: the ideal is one wake-up per tick, 20 per second. Wake-ups are the
// voluntary context switches of the thread (getrusage RUSAGE_THREAD),
// counted from the first tick to the last, so start-up is left out. The
// thread's CPU time over the same span, per tick, is what the loop itself
// (the waits, the timer, the looks at the connection) costs a tick.
//   bench_idle [seconds]   (needs $DISPLAY; run_idle.py starts an Xvfb)
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

#include "modules.h"
#include "win32.h"

namespace {

int gTicks = 0;
int gWanted = 0;
long gStartSwitches = 0;
double gStartTime = 0;
long gEndSwitches = 0;
double gEndTime = 0;
double gStartCpu = 0;
double gEndCpu = 0;

long Switches() {
  rusage ru{};
  getrusage(RUSAGE_THREAD, &ru);
  return ru.ru_nvcsw;
}

double Seconds(clockid_t clock = CLOCK_MONOTONIC) {
  timespec ts;
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_TIMER) {
    if (gTicks == 0) {
      gStartSwitches = Switches();
      gStartTime = Seconds();
      gStartCpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
    }
    if (++gTicks == gWanted + 1) {
      gEndSwitches = Switches();
      gEndTime = Seconds();
      gEndCpu = Seconds(CLOCK_THREAD_CPUTIME_ID);
      PostQuitMessage(0);
    }
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wp, lp);
}

}  // namespace

int main(int argc, char** argv) {
  modules::RegisterBuiltinModules();
  double seconds = argc > 1 ? atof(argv[1]) : 5.0;
  if (seconds <= 0) seconds = 5.0;
  gWanted = static_cast<int>(seconds * 20);
  WNDCLASSA wc{};
  wc.lpfnWndProc = Proc;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "KeraunelIdleBench";
  if (!RegisterClassA(&wc)) return 1;
  HWND hwnd = CreateWindowExA(0, "KeraunelIdleBench", "Idle", WS_POPUP | WS_VISIBLE, 0, 0, 64, 64, nullptr, nullptr,
                              nullptr, nullptr);
  if (!hwnd) {
    fprintf(stderr, "bench_idle: cannot create a window (is $DISPLAY set?)\n");
    return 1;
  }
  SetTimer(hwnd, 1, 50, nullptr);
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  double elapsed = gEndTime - gStartTime;
  long wakeups = gEndSwitches - gStartSwitches;
  printf("ticks %d in %.3f s, voluntary context switches %ld: %.1f wake-ups per second (target 20); "
         "thread CPU %.1f us a tick\n",
         gWanted, elapsed, wakeups, elapsed > 0 ? static_cast<double>(wakeups) / elapsed : 0.0,
         gWanted > 0 ? (gEndCpu - gStartCpu) * 1e6 / gWanted : 0.0);
  return 0;
}
