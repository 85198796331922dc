// tick_probe - drives the saver's scene tick by tick in a real X window
// (X11 backend, Mesa, the graphics layer), and reports what each tick cost
// and what the window showed. Ticks are sent straight to the procedure
// chain, so nothing here waits for the timer.
//
//   tick_probe costs TICKS SEED    after a warm-up, per steady tick: the X
//                                  requests (XNextRequest deltas), also per
//                                  rectangle of the ticks that presented and
//                                  beyond one per rectangle (of the present's
//                                  or the drawn ones, whichever are more;
//                                  with the number presented), the XSync
//                                  calls of a present (Mesa's among them:
//                                  tick_probe's XSync counts them), the sleeps of the thread
//                                  in a presenting tick (voluntary context
//                                  switches: measured, never a limit), and
//                                  the heap allocations (malloc hook) of the
//                                  process
//   tick_probe frames TICKS SEED   after each tick, a hash of the window's
//                                  pixels (XGetImage)
//   tick_probe presents TICKS SEED after each tick that presented a frame, its
//                                  number and a hash of the window's pixels,
//                                  and, when it was not drawn whole, the
//                                  rectangles it was drawn in: "drawn" with
//                                  their number, their pixels, how many
//                                  rectangles the present was given, and
//                                  each drawn one as x y width height;
//                                  then "redrawn" with the number and the
//                                  pixels of the rectangles the calls before
//                                  the differing primitives were drawn on
//   ... tilted                     the view raised 50 degrees so that the
//                                  ground's strips show (from the default
//                                  view the ground is seen edge-on and
//                                  covers no pixel)
//   ... WxH                        the scene window's size (320x240)
//   ... child                      the scene window as a preview: a child of
//                                  a window of the probe's, offset inside it
//   ... pad=N                      N pixels of border around each changed
//                                  primitive instead of the layer's own (a
//                                  border too thin must show in the pixels)
// All end with the layer's counters. Frame skipping and damage follow
// KERAUNEL_FRAME_SKIP and KERAUNEL_DAMAGE as in the shipped program.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <vector>

#include "gl_layer.h"
#include "scene.h"
#include "shell.h"
#include "win32.h"
#include "x11_internal.h"

#include "alloc_count.h"

// XSync calls of the whole process, Mesa's among them (its software GLX
// waits with one for the server after every image it puts): each is a
// round trip that puts the thread to sleep until the server answers.
std::atomic<long> gSyncs{0};

extern "C" int XSync(Display* dpy, Bool discard) {
  using Fn = int (*)(Display*, Bool);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "XSync"));
  ++gSyncs;
  return real ? real(dpy, discard) : 0;
}

namespace {

int kWidth = 320, kHeight = 240;
constexpr int kWarmupTicks = 40;

DWORD gSeed = 1;
int gErases = 0;

// The scene's chain, with the generator pinned to the probe's seed at every
// erase (the scene seeds it from the tick count there), so that two runs
// draw the same storm.
LRESULT CALLBACK ProbeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT r = StormSceneProc(hwnd, msg, wParam, lParam);
  if (msg == WM_ERASEBKGND) {
    SeedRandom(gSeed);
    ++gErases;
  }
  return r;
}

HWND CreateSceneWindow(bool child) {
  WNDCLASSA wc = {};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = ProbeProc;
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  wc.lpszClassName = "TickProbe";
  if (!RegisterClassA(&wc)) return nullptr;
  HWND parent = nullptr;
  if (child) {
    WNDCLASSA host = {};
    host.lpfnWndProc = DefWindowProcA;
    host.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
    host.lpszClassName = "TickProbeHost";
    if (!RegisterClassA(&host)) return nullptr;
    parent = CreateWindowExA(0, "TickProbeHost", "tick probe host", WS_POPUP | WS_VISIBLE, 0, 0, kWidth + 40,
                             kHeight + 30, nullptr, nullptr, nullptr, nullptr);
    if (!parent) return nullptr;
  }
  HWND hwnd = CreateWindowExA(0, "TickProbe", "tick probe", (child ? WS_CHILD : WS_POPUP) | WS_VISIBLE,
                              child ? 17 : 0, child ? 11 : 0, kWidth, kHeight, parent, nullptr, nullptr, nullptr);
  if (!hwnd) return nullptr;
  UpdateWindow(hwnd);  // the first erase: seeds the generator, starts the timer
  // The X server's exposure of the newly mapped window brings a second
  // erase; ticks start after it, so that it falls at the same point in
  // every run (a bounded wait: without it the run goes on regardless).
  for (int i = 0; i < 400 && gErases < 2; ++i) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message != WM_TIMER) DispatchMessageA(&msg);
    }
    if (gErases < 2) Sleep(5);
  }
  return hwnd;
}

void Tick(HWND hwnd) {
  SendMessageA(hwnd, WM_TIMER, 0, 0);
  // What the loop would see between ticks (exposures, configure events),
  // without the timer's own ticks.
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message != WM_TIMER) DispatchMessageA(&msg);
  }
}

unsigned long long WindowHash(Display* dpy, HWND hwnd) {
  XSync(dpy, False);
  XImage* img = XGetImage(dpy, static_cast<Window>(reinterpret_cast<uintptr_t>(hwnd)), 0, 0, kWidth, kHeight,
                          AllPlanes, ZPixmap);
  if (!img) return 0;
  unsigned long long h = 1469598103934665603ULL;  // FNV-1a over the pixel values
  const bool direct = img->bits_per_pixel == 32;  // read in place: XGetPixel is slow on big windows
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      unsigned long p;
      if (direct) {
        uint32_t v;
        memcpy(&v, img->data + static_cast<size_t>(y) * static_cast<size_t>(img->bytes_per_line) + 4 * x, 4);
        p = v & 0xFFFFFF;
      } else {
        p = XGetPixel(img, x, y) & 0xFFFFFF;
      }
      for (int b = 0; b < 3; ++b) {
        h ^= (p >> (8 * b)) & 0xFF;
        h *= 1099511628211ULL;
      }
    }
  XDestroyImage(img);
  return h;
}

// The calling thread's voluntary context switches so far: each is a sleep,
// a wait for the X server's reply among them. Read without stdio, which
// would allocate inside the ticks' count of allocations.
long VoluntarySwitches() {
  const int fd = open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  const char* at = strstr(text, "\nvoluntary_ctxt_switches:");
  return at ? strtol(at + strlen("\nvoluntary_ctxt_switches:"), nullptr, 10) : 0;
}

// Median, mean and maximum of one figure over the measured ticks.
void Report(const char* name, std::vector<long> v) {
  long sum = 0;
  for (long x : v) sum += x;
  std::sort(v.begin(), v.end());
  printf("%s_median %ld\n%s_mean %.3f\n%s_max %ld\n", name, v[v.size() / 2], name,
         static_cast<double>(sum) / static_cast<double>(v.size()), name, v.back());
}

int Usage() {
  fprintf(stderr, "usage: tick_probe costs|frames|presents TICKS SEED [tilted] [WxH] [child] [pad=N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return Usage();
  const bool costs = strcmp(argv[1], "costs") == 0;
  const bool presents = strcmp(argv[1], "presents") == 0;
  if (!costs && !presents && strcmp(argv[1], "frames") != 0) return Usage();
  const int ticks = atoi(argv[2]);
  if (ticks <= 0) return Usage();
  gSeed = static_cast<DWORD>(strtoul(argv[3], nullptr, 10));
  bool child = false;
  for (int i = 4; i < argc; ++i) {
    int w = 0, h = 0;
    char tail = 0;
    if (strcmp(argv[i], "tilted") == 0) {
      sceneState.viewElevation = 50.0f;  // read by every tick's ApplyView
    } else if (strcmp(argv[i], "child") == 0) {
      child = true;
    } else if (strncmp(argv[i], "pad=", 4) == 0) {
      gl_layer::SetDamagePadForTesting(atoi(argv[i] + 4));
    } else if (sscanf(argv[i], "%dx%d%c", &w, &h, &tail) == 2 && w > 0 && h > 0) {
      kWidth = w;
      kHeight = h;
    } else {
      return Usage();
    }
  }

  saverState.isPreview = TRUE;  // no dismissal rules: nothing here is input
  HWND hwnd = CreateSceneWindow(child);
  if (!hwnd || !x11::Ready()) {
    fprintf(stderr, "tick_probe: no scene window (is there an X server with GLX?)\n");
    return 1;
  }
  Display* dpy = x11::S().dpy;

  if (costs) {
    for (int i = 0; i < kWarmupTicks; ++i) Tick(hwnd);
    std::vector<long> requests, allocations;
    requests.reserve(static_cast<size_t>(ticks));
    allocations.reserve(static_cast<size_t>(ticks));
    // A limited present copies each of its rectangles to the window: its
    // requests are also given per rectangle (a whole present is one).
    std::vector<long> perRectangle, beyondRectangles, rectangles, switches, syncs;
    for (int i = 0; i < ticks; ++i) {
      const unsigned long r0 = XNextRequest(dpy);
      const long a0 = gAllocations.load();
      const uint64_t presented = gl_layer::GetCounters().presented;
      const long s0 = VoluntarySwitches(), x0 = gSyncs.load();
      Tick(hwnd);
      const long slept = VoluntarySwitches() - s0, synced = gSyncs.load() - x0;
      const long n = static_cast<long>(XNextRequest(dpy) - r0);
      requests.push_back(n);
      allocations.push_back(gAllocations.load() - a0);
      if (gl_layer::GetCounters().presented != presented) {
        int rects[64][4], presentedRects = 1;
        int drawnRects = gl_layer::LastDrawLimit(rects, 64, &presentedRects);
        if (drawnRects < 0) presentedRects = drawnRects = 1;  // whole
        // A present may put the drawn rectangles instead of its own.
        const long count = std::max(1, presentedRects), put = std::max<long>(count, drawnRects);
        perRectangle.push_back((n + put - 1) / put);
        beyondRectangles.push_back(n - put);
        rectangles.push_back(count);
        switches.push_back(slept);
        syncs.push_back(synced);
      }
    }
    Report("x_requests", requests);
    if (!perRectangle.empty()) Report("x_requests_per_rectangle", perRectangle);
    if (!beyondRectangles.empty()) {
      Report("x_requests_beyond_rectangles", beyondRectangles);
      Report("rectangles_presented", rectangles);
      Report("sleeps_per_present", switches);
      Report("x_syncs_per_present", syncs);
    }
    if (PROBE_COUNTS_ALLOCATIONS) Report("allocations", allocations);
  } else if (presents) {
    for (int i = 0; i < ticks; ++i) {
      const uint64_t before = gl_layer::GetCounters().presented;
      Tick(hwnd);
      if (gl_layer::GetCounters().presented == before) continue;
      printf("frame %d %016llx\n", i, WindowHash(dpy, hwnd));
      int rects[64][4], presentedRects = 0;  // more than the layer ever makes
      const int n = std::min(64, gl_layer::LastDrawLimit(rects, 64, &presentedRects));
      if (n < 0) continue;
      long pixels = 0;
      for (int k = 0; k < n; ++k) pixels += static_cast<long>(rects[k][2]) * rects[k][3];
      printf("drawn %d %ld %d", n, pixels, presentedRects);
      for (int k = 0; k < n; ++k) printf(" %d %d %d %d", rects[k][0], rects[k][1], rects[k][2], rects[k][3]);
      printf("\n");
      const int m = std::min(64, gl_layer::LastRedrawLimit(rects, 64));
      long redrawn = 0;
      for (int k = 0; k < m; ++k) redrawn += static_cast<long>(rects[k][2]) * rects[k][3];
      printf("redrawn %d %ld\n", m, redrawn);
    }
  } else {
    for (int i = 0; i < ticks; ++i) {
      Tick(hwnd);
      printf("frame %d %016llx\n", i, WindowHash(dpy, hwnd));
    }
  }
  const gl_layer::Counters c = gl_layer::GetCounters();
  printf("presented %llu\nskipped %llu\nlimited %llu\nculled %llu\n", static_cast<unsigned long long>(c.presented),
         static_cast<unsigned long long>(c.skipped), static_cast<unsigned long long>(c.limited),
         static_cast<unsigned long long>(c.culled));
  DestroyWindow(hwnd);
  return 0;
}
