// cadence.h - the floor's clock, the same for bench_floor (X11) and
// bench_floor_wayland: a 50 ms tick on a fixed grid, and a present on 19 of
// 20 ticks, the first of every 20 presenting nothing (as the saver's first
// tick does). Also the stop flag that SIGTERM and SIGINT set.
#pragma once

#include <signal.h>
#include <time.h>

namespace floor_cadence {

inline volatile sig_atomic_t gStop = 0;

inline void OnSignal(int) { gStop = 1; }

inline void StopOnSignals() {
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
}

inline long long NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

class Cadence {
 public:
  // Milliseconds until the next tick is due (0 or less: due now).
  long long WaitMs() const { return next_ - NowMs(); }

  // Takes the tick if it is due; true when this tick presents.
  bool TickPresents() {
    if (NowMs() < next_) return false;
    // Deadlines stay on the 50 ms grid; a late tick does not pile up others.
    next_ += 50;
    if (next_ <= NowMs()) next_ = NowMs() + 50;
    return tick_++ % 20 != 0;
  }

 private:
  long long next_ = NowMs() + 50;
  unsigned tick_ = 0;
};

}  // namespace floor_cadence
