// wayland_present_probe - drives the saver's scene tick by tick in a
// full-screen saver window on Wayland (the shipped stack: layer shell, EGL,
// Mesa, the graphics layer), for a test that photographs each present.
//
//   wayland_present_probe TICKS SEED
//   wayland_present_probe costs TICKS SEED
//
// Builds the window as the full-screen saver does, lets its first configure
// and erases pass without ticks, pins the generator to SEED at every erase
// and sends TICKS ticks straight to the procedure chain. After each tick
// that presented a frame it waits until the compositor has taken the commit
// (a round trip), prints "frame N AGE" (the back buffer's age as EGL gave it
// before the tick, 0 for unknown) and reads one line from stdin before it
// goes on: the test takes the output's pixels in between. Then it prints
// what EGL offers for damage ("egl_buffer_age 0|1", "egl_swap_with_damage
// 0|1") and the layer's counters. Damage follows KERAUNEL_DAMAGE as in the
// shipped program. With "costs" it runs the saver's own message loop
// instead (GetMessage waiting on the compositor and the 50 ms timer), and
// after a warm-up prints the heap allocations between one tick's dispatch
// and the next, as allocations_median, _mean and _max, and the main
// thread's looks at its descriptors in the same span: polls_median and
// reads_median (recv, recvfrom, recvmsg), and its CPU time (cpu_us_median,
// for the benchmarks: a tick between strikes; nothing checks it).
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <dlfcn.h>
#include <poll.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "alloc_count.h"

#include "gl_layer.h"
#include "scene.h"
#include "shell.h"
#include "wayland_internal.h"
#include "win32.h"

// The main thread's polls and socket reads, whoever makes them (our loop,
// libwayland, Mesa): these definitions stand over glibc's and pass each
// call on. Left out under the sanitizers, which intercept them themselves.
static std::atomic<long> gPolls{0}, gReads{0};
static pthread_t gMainThread;

#if PROBE_COUNTS_ALLOCATIONS
namespace {
template <class Fn>
Fn Next(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
void CountOn(std::atomic<long>& counter) {
  if (pthread_equal(pthread_self(), gMainThread)) counter.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace
extern "C" {
int poll(pollfd* fds, nfds_t n, int timeout) {
  static auto next = Next<int (*)(pollfd*, nfds_t, int)>("poll");
  CountOn(gPolls);
  return next(fds, n, timeout);
}
ssize_t recv(int fd, void* buf, size_t n, int flags) {
  static auto next = Next<ssize_t (*)(int, void*, size_t, int)>("recv");
  CountOn(gReads);
  return next(fd, buf, n, flags);
}
ssize_t recvfrom(int fd, void* buf, size_t n, int flags, sockaddr* from, socklen_t* len) {
  static auto next = Next<ssize_t (*)(int, void*, size_t, int, sockaddr*, socklen_t*)>("recvfrom");
  CountOn(gReads);
  return next(fd, buf, n, flags, from, len);
}
ssize_t recvmsg(int fd, msghdr* msg, int flags) {
  static auto next = Next<ssize_t (*)(int, msghdr*, int)>("recvmsg");
  CountOn(gReads);
  return next(fd, msg, flags);
}
}
#endif

namespace {

DWORD gSeed = 1;

LRESULT CALLBACK ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = StormSceneProc(hwnd, msg, wParam, lParam);
  if (msg == WM_ERASEBKGND) SeedRandom(gSeed);  // the scene seeds it from the clock there
  return r;
}

// Dispatches what is queued, except ticks.
void PumpOnce() {
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message != WM_TIMER) DispatchMessageA(&msg);
  }
}

bool Offers(const char* name) {
  EGLDisplay d = eglGetCurrentDisplay();
  const char* ext = d == EGL_NO_DISPLAY ? nullptr : eglQueryString(d, EGL_EXTENSIONS);
  const size_t n = strlen(name);
  for (const char* p = ext ? strstr(ext, name) : nullptr; p; p = strstr(p + 1, name))
    if ((p == ext || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

}  // namespace

// The saver's loop for `ticks` timer ticks after `warmup`: the allocations
// from each tick's dispatch to the next one's.
int Costs(int ticks) {
  constexpr int kWarmup = 20;
  std::vector<long> per, polls, reads, cpu;
  per.reserve(static_cast<size_t>(ticks));
  polls.reserve(static_cast<size_t>(ticks));
  reads.reserve(static_cast<size_t>(ticks));
  cpu.reserve(static_cast<size_t>(ticks));
  auto threadNs = [] {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<long>(ts.tv_sec) * 1000000000L + ts.tv_nsec;
  };
  long last = 0, lastPolls = 0, lastReads = 0, lastNs = 0;
  int seen = 0;
  MSG msg;
  while (seen < kWarmup + ticks && GetMessageA(&msg, nullptr, 0, 0) > 0) {
    if (msg.message == WM_TIMER) {
      const long now = gAllocations.load(), nowPolls = gPolls.load(), nowReads = gReads.load();
      const long nowNs = threadNs();
      if (seen > kWarmup) {
        per.push_back(now - last);
        polls.push_back(nowPolls - lastPolls);
        reads.push_back(nowReads - lastReads);
        cpu.push_back(nowNs - lastNs);
      }
      last = now;
      lastPolls = nowPolls;
      lastReads = nowReads;
      lastNs = nowNs;
      ++seen;
    }
    DispatchMessageA(&msg);
  }
  if (per.empty()) return 1;
  long sum = 0;
  for (long v : per) sum += v;
  std::sort(per.begin(), per.end());
  std::sort(polls.begin(), polls.end());
  std::sort(reads.begin(), reads.end());
  std::sort(cpu.begin(), cpu.end());
  printf("allocations_median %ld\nallocations_mean %.3f\nallocations_max %ld\n", per[per.size() / 2],
         static_cast<double>(sum) / static_cast<double>(per.size()), per.back());
  printf("polls_median %ld\nreads_median %ld\ncpu_us_median %.1f\n", polls[polls.size() / 2],
         reads[reads.size() / 2], static_cast<double>(cpu[cpu.size() / 2]) / 1000.0);
  return 0;
}

int main(int argc, char** argv) {
  const bool costs = argc == 4 && strcmp(argv[1], "costs") == 0;
  if (costs) ++argv, --argc;
  const int ticks = argc == 3 ? atoi(argv[1]) : 0;
  if (ticks <= 0) {
    fprintf(stderr, "usage: wayland_present_probe [costs] TICKS SEED\n");
    return 2;
  }
  gSeed = static_cast<DWORD>(strtoul(argv[2], nullptr, 10));
  gMainThread = pthread_self();
  saverState.isPreview = TRUE;  // no dismissal rules: nothing here is input
  WNDCLASSA wc = {};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = ProbeProc;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "WindowsScreenSaverClass";
  if (!RegisterClassA(&wc)) return 1;
  RECT screen = {};
  HDC dc = GetDC(nullptr);
  GetClipBox(dc, &screen);
  ReleaseDC(nullptr, dc);
  HWND hwnd = CreateWindowExA(WS_EX_TOPMOST, "WindowsScreenSaverClass", "Screen Saver",
                              WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, screen.left, screen.top,
                              screen.right - screen.left, screen.bottom - screen.top, nullptr, nullptr, nullptr,
                              nullptr);
  if (!hwnd || !wayland::Ready()) {
    fprintf(stderr, "wayland_present_probe: no saver window on Wayland\n");
    return 1;
  }
  UpdateWindow(hwnd);
  // The first configure and the erases it brings, before any tick.
  for (int i = 0; i < 100; ++i) {
    PumpOnce();
    Sleep(5);
  }
  if (costs) {
    const int r = Costs(ticks);
    DestroyWindow(hwnd);
    return r;
  }
  wl_display* display = wayland::S().display;
  char line[64];
  for (int i = 0; i < ticks; ++i) {
    const uint64_t before = gl_layer::GetCounters().presented;
    // The age EGL gives the back buffer the frame will be drawn into.
    EGLint age = 0;
    if (eglGetCurrentSurface(EGL_DRAW) != EGL_NO_SURFACE && Offers("EGL_EXT_buffer_age"))
      eglQuerySurface(eglGetCurrentDisplay(), eglGetCurrentSurface(EGL_DRAW), EGL_BUFFER_AGE_EXT, &age);
    SendMessageA(hwnd, WM_TIMER, 0, 0);
    PumpOnce();
    if (gl_layer::GetCounters().presented == before) continue;
    if (wl_display_roundtrip(display) < 0) return 1;
    PumpOnce();
    printf("frame %d %d\n", i, age);
    fflush(stdout);
    if (!fgets(line, sizeof line, stdin)) return 1;
  }
  printf("egl_buffer_age %d\negl_swap_with_damage %d\n", Offers("EGL_EXT_buffer_age"),
         Offers("EGL_KHR_swap_buffers_with_damage") || Offers("EGL_EXT_swap_buffers_with_damage"));
  const gl_layer::Counters c = gl_layer::GetCounters();
  printf("presented %llu\nlimited %llu\naged %llu\n", static_cast<unsigned long long>(c.presented),
         static_cast<unsigned long long>(c.limited), static_cast<unsigned long long>(c.aged));
  DestroyWindow(hwnd);
  return 0;
}
