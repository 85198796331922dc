// Microbenchmarks of the scene's hot paths, built three times: over the
// recording GL (bench_micro_recorder, what the unit tests see), over a null
// GL that drops every call (bench_micro_null, the scene's own arithmetic
// alone), and over the shipped graphics layer (bench_micro_layer: the
// layer records and compares as in keraunel; what it carries out reaches
// libGL with no context current, which drops it).
//   bench_micro_recorder [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <vector>

#include "headless.h"
#include "scene.h"
#include "shell.h"
#include "win32.h"

#if defined(MICRO_WITH_LAYER)
#include "gl_layer.h"
#endif

#if defined(MICRO_WITH_RECORDER)
#include "gl_recorder.h"
static void ClearSink() { glrec::Clear(); }
#else
static void ClearSink() {}
#endif

namespace {

// Seeds whose first drawn frame strikes (19) and does not (1: its first
// value is 41).
constexpr DWORD kStrikeSeed = 19;
constexpr DWORD kQuietSeed = 1;

void BM_NextRandom(benchmark::State& state) {
  SeedRandom(kQuietSeed);
  for (auto _ : state) benchmark::DoNotOptimize(NextRandom());
}
BENCHMARK(BM_NextRandom);

void BM_DrawBolt100(benchmark::State& state) {
  for (auto _ : state) {
    SeedRandom(kStrikeSeed);
    DrawBolt(0.0f, -50.0f, 100.0f, 0.02f, -0.03f, 100, 5.0f, 2.0f, 1.0f);
    ClearSink();
  }
}
BENCHMARK(BM_DrawBolt100);

void ComposeOnce(DWORD seed) {
  SeedRandom(seed);
  sceneState.displayCounter = 0;
  ComposeFrame();
  ClearSink();
}

void BM_ComposeFrameQuiet(benchmark::State& state) {
  for (auto _ : state) ComposeOnce(kQuietSeed);
}
BENCHMARK(BM_ComposeFrameQuiet);

void BM_ComposeFrameStrike(benchmark::State& state) {
  for (auto _ : state) ComposeOnce(kStrikeSeed);
}
BENCHMARK(BM_ComposeFrameStrike);

// One WM_TIMER through the whole chain (SaverWindowProc, StormSceneProc,
// SaverDefaultProc) on the headless backend: view, frame, present decision.
void BM_TickThroughChain(benchmark::State& state) {
  headless::Reset();
  saverState = SaverState{};
  saverState.isPreview = TRUE;
  sceneState.displayCounter = 0;
  WNDCLASSA wc = {};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = SaverWindowProc;
  wc.lpszClassName = "MicroTick";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "MicroTick", "Preview", WS_POPUP, 0, 0, 640, 480, NULL, NULL, NULL, NULL);
  SeedRandom(kQuietSeed);
  for (auto _ : state) {
    SendMessageA(hwnd, WM_TIMER, 0, 0);
    ClearSink();
  }
  DestroyWindow(hwnd);
}
BENCHMARK(BM_TickThroughChain);

#if defined(MICRO_WITH_LAYER)
// The tick between strikes as keraunel runs it: view, frame, and the
// layer's decision at SwapBuffers that the window already shows this
// picture. The generator is reseeded before every tick so that no tick
// strikes; the window's size (the arguments) reaches only the viewport.
void BM_TickBetweenStrikes(benchmark::State& state) {
  headless::Reset();
  saverState = SaverState{};
  saverState.isPreview = TRUE;
  sceneState.displayCounter = 0;
  WNDCLASSA wc = {};
  wc.style = CS_OWNDC;
  wc.lpfnWndProc = SaverWindowProc;
  wc.lpszClassName = "MicroQuietTick";
  RegisterClassA(&wc);
  HWND hwnd = CreateWindowExA(0, "MicroQuietTick", "Preview", WS_POPUP, 0, 0, static_cast<int>(state.range(0)),
                              static_cast<int>(state.range(1)), NULL, NULL, NULL, NULL);
  for (int i = 0; i < 10; ++i) {  // into the steady run: the first frames are presented
    SeedRandom(kQuietSeed);
    SendMessageA(hwnd, WM_TIMER, 0, 0);
  }
  const gl_layer::Counters before = gl_layer::GetCounters();
  // With a third argument, that many megabytes are written between ticks
  // (not timed), as the rest of a machine does in the 50 ms a real tick
  // waits: the tick then finds its data out of the caches.
  std::vector<char> evict(static_cast<size_t>(state.range(2)) << 20);
  // With a fourth argument the thread sleeps that many milliseconds between
  // ticks (not timed), as the saver waits for its timer: the tick then runs
  // on a core that has been idle or running other work meanwhile.
  const long sleepMs = state.range(3);
  for (auto _ : state) {
    if (!evict.empty() || sleepMs > 0) {
      state.PauseTiming();
      for (size_t i = 0; i < evict.size(); i += 64) evict[i] = static_cast<char>(evict[i] + 1);
      benchmark::ClobberMemory();
      if (sleepMs > 0) Sleep(static_cast<DWORD>(sleepMs));
      state.ResumeTiming();
    }
    SeedRandom(kQuietSeed);
    SendMessageA(hwnd, WM_TIMER, 0, 0);
  }
  const gl_layer::Counters after = gl_layer::GetCounters();
  // Every measured tick must have been skipped, or the figure is not the one named.
  state.counters["skipped_per_tick"] =
      static_cast<double>(after.skipped - before.skipped) / static_cast<double>(state.iterations());
  state.counters["presented"] = static_cast<double>(after.presented - before.presented);
  DestroyWindow(hwnd);
}
BENCHMARK(BM_TickBetweenStrikes)
    ->Args({640, 480, 0, 0})
    ->Args({1920, 1080, 0, 0})
    ->Args({3840, 2160, 0, 0})
    ->Args({1920, 1080, 32, 0});
// The same after the saver's 50 ms wait, for 10 s of ticks.
BENCHMARK(BM_TickBetweenStrikes)->Args({1920, 1080, 0, 50})->Iterations(200);
#endif

}  // namespace

BENCHMARK_MAIN();
