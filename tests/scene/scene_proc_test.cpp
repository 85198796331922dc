// The scene's window procedure on the headless backend: creation, erase,
// the display counter tick by tick, destruction and the failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "core/inspect.h"
#include "headless/headless.h"
#include "scene_test_util.h"

namespace {

const char kClass[] = "KeraunelSceneTest";

struct Tick {
  int counterAtStart;
  bool drawn;
  bool strike;
  bool presented;
  int counterAtEnd;
};

bool Recorded(const char* line) {
  for (const std::string& l : glrec::Lines()) {
    if (l == line) {
      return true;
    }
  }
  return false;
}

class SceneProc : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::Reset();
    sceneState = SceneState{};
    SeedRandom(1);
    glrec::Clear();
    WNDCLASSA wc = {};
    wc.style = CS_OWNDC;
    wc.lpfnWndProc = StormSceneProc;
    wc.hInstance = GetModuleHandleA(NULL);
    wc.hbrBackground = (HBRUSH)GetStockObject(BLACK_BRUSH);
    wc.lpszClassName = kClass;
    ASSERT_NE(RegisterClassA(&wc), 0);
  }
  void TearDown() override {
    core::inspect::LogDefWindowProc(false);
    headless::Reset();
    sceneState = SceneState{};
  }

  HWND Create() {
    return CreateWindowExA(0, kClass, "Scene", WS_POPUP, 0, 0, 640, 480, NULL, NULL, GetModuleHandleA(NULL), NULL);
  }

  Tick RunTick(HWND hwnd, WPARAM timerId = 0) {
    Tick t{};
    t.counterAtStart = sceneState.displayCounter;
    const int swaps = headless::SwapCount(hwnd);
    glrec::Clear();
    EXPECT_EQ(SendMessageA(hwnd, WM_TIMER, timerId, 0), 0);
    t.drawn = Recorded("glDrawBuffer 1029");
    t.strike = Recorded("glBegin 7");
    t.presented = headless::SwapCount(hwnd) > swaps;
    t.counterAtEnd = sceneState.displayCounter;
    return t;
  }

  // Which of the next `ticks` ticks strike after seeding with seed (used only
  // to choose seeds; the tables below check the rest).
  std::vector<bool> Strikes(HWND hwnd, DWORD seed, int ticks) {
    SeedRandom(seed);
    sceneState.displayCounter = 0;
    std::vector<bool> strikes;
    for (int i = 0; i < ticks; ++i) {
      strikes.push_back(RunTick(hwnd).strike);
    }
    sceneState.displayCounter = 0;
    return strikes;
  }

  DWORD FindStrikeSeed(HWND hwnd, const std::vector<bool>& pattern) {
    int first = 0;
    while (!pattern[first]) {
      ++first;
    }
    for (DWORD seed = 0; seed < 2000000; ++seed) {
      // Cheap filter: without earlier strikes, tick k draws the k-th value.
      const std::vector<int> v = scenetest::ValuesAfter(seed, first + 1);
      bool candidate = v[first] % 50 == 0;
      for (int k = 0; k < first && candidate; ++k) {
        candidate = v[k] % 50 != 0;
      }
      if (candidate && Strikes(hwnd, seed, (int)pattern.size()) == pattern) {
        return seed;
      }
    }
    return 0xFFFFFFFFu;
  }

  // The first erase: seeds from the tick count.
  void EraseAt(HWND hwnd, DWORD now) {
    headless::SetNow(now);
    SendMessageA(hwnd, WM_ERASEBKGND, 0, 0);
  }

  void ExpectTicks(HWND hwnd, const std::vector<Tick>& table) {
    for (size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE("tick " + std::to_string(i + 1));
      const Tick got = RunTick(hwnd);
      const Tick& want = table[i];
      EXPECT_EQ(got.counterAtStart, want.counterAtStart);
      EXPECT_EQ(got.drawn, want.drawn);
      EXPECT_EQ(got.strike, want.strike);
      EXPECT_EQ(got.presented, want.presented);
      EXPECT_EQ(got.counterAtEnd, want.counterAtEnd);
    }
  }
};

TEST_F(SceneProc, CreationSetsUpGLAndComposesAFirstFrameThatNeverStrikes) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  EXPECT_NE(sceneState.deviceContext, nullptr);
  EXPECT_NE(sceneState.renderingContext, nullptr);
  EXPECT_EQ(headless::CurrentContext(), (void*)sceneState.renderingContext);
  EXPECT_EQ(headless::CurrentContextWindow(), hwnd);
  EXPECT_EQ(headless::ChoosePixelFormatCalls(), 1);
  EXPECT_EQ(headless::SetPixelFormatCalls(), 1);
  headless::NativeWindow native;
  ASSERT_TRUE(headless::GetNativeWindow(hwnd, &native));
  EXPECT_NE(native.pixelFormat, 0);

  // InitSceneState, then the viewport of the client area, the view and one
  // frame from the unseeded generator (first value 41: no strike).
  const std::vector<std::string> lines = glrec::Lines();
  ASSERT_GT(lines.size(), 13u);
  EXPECT_EQ(lines[0], "glEnable 2929");
  EXPECT_EQ(lines[11], "glEnable 2977");
  EXPECT_EQ(lines[12], "glViewport 0 0 640 480");
  EXPECT_TRUE(Recorded("glDrawBuffer 1029"));
  EXPECT_FALSE(Recorded("glBegin 7"));
  EXPECT_EQ(randomState, 2745024u);  // exactly one value drawn
  EXPECT_EQ(sceneState.displayCounter, 0);
  EXPECT_EQ(headless::SwapCount(hwnd), 0);  // never presented
  EXPECT_EQ(sceneState.frameTimerId, 0u);
  EXPECT_TRUE(core::inspect::Timers().empty());
}

TEST_F(SceneProc, PixelFormatRequestTakesTheDisplaysColourDepth) {
  // The colour depth follows the display; everything else is fixed, the
  // depth buffer asked for included.
  for (int bpp : {16, 32}) {
    SCOPED_TRACE(bpp);
    headless::SetBitsPerPixel(bpp);
    HWND hwnd = Create();
    ASSERT_NE(hwnd, nullptr);
    const PIXELFORMATDESCRIPTOR pfd = headless::LastRequestedPixelFormat();
    EXPECT_EQ(pfd.nSize, 40);
    EXPECT_EQ(pfd.nVersion, 1);
    EXPECT_EQ(pfd.dwFlags, 0x25u);
    EXPECT_EQ(pfd.iPixelType, PFD_TYPE_RGBA);
    EXPECT_EQ(pfd.cColorBits, bpp);
    EXPECT_EQ(pfd.cDepthBits, 32);
    EXPECT_EQ(pfd.cStencilBits, 0);
    EXPECT_EQ(pfd.cAccumBits, 0);
    EXPECT_EQ(pfd.iLayerType, PFD_MAIN_PLANE);
    DestroyWindow(hwnd);
  }
}

TEST_F(SceneProc, StartUpAndOneStrikeTickByTick) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  const DWORD seed = FindStrikeSeed(hwnd, {false, false, true, false, false, false, false});
  ASSERT_NE(seed, 0xFFFFFFFFu);
  EraseAt(hwnd, seed);
  ASSERT_EQ(randomState, GetTickCount());
  ASSERT_EQ(randomState, seed);
  const int swaps = headless::SwapCount(hwnd);
  ExpectTicks(hwnd, {
                        // start  drawn  strike presented end
                        {0, true, false, false, -1},   // first tick: drawn, not shown
                        {-1, true, false, true, -2},   // second tick: presented
                        {-2, true, true, true, 1},     // N: the strike frame
                        {1, false, false, false, 0},   // N+1: held, nothing drawn
                        {0, true, false, false, -1},   // N+2: ground only, not shown
                        {-1, true, false, true, -2},   // N+3: replaces the strike
                        {-2, true, false, true, -3},
                    });
  EXPECT_EQ(headless::SwapCount(hwnd), swaps + 4);
}

TEST_F(SceneProc, StrikeAgainTwoTicksLaterIsPresentedAtOnce) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  const DWORD seed = FindStrikeSeed(hwnd, {false, false, true, false, true, false, false, false});
  ASSERT_NE(seed, 0xFFFFFFFFu);
  EraseAt(hwnd, seed);
  ExpectTicks(hwnd, {
                        {0, true, false, false, -1},
                        {-1, true, false, true, -2},
                        {-2, true, true, true, 1},   // N
                        {1, false, false, false, 0},
                        {0, true, true, true, 1},    // N+2 strikes: shown at once, counter 1
                        {1, false, false, false, 0},
                        {0, true, false, false, -1},
                        {-1, true, false, true, -2},
                    });
}

TEST_F(SceneProc, HeldTickAppliesOnlyTheView) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  sceneState.displayCounter = 1;
  const DWORD before = randomState;
  const Tick t = RunTick(hwnd);
  const std::vector<std::string> held = glrec::Lines();
  EXPECT_FALSE(t.drawn);
  EXPECT_FALSE(t.presented);
  EXPECT_EQ(t.counterAtEnd, 0);
  EXPECT_EQ(randomState, before);
  glrec::Clear();
  ApplyView();
  EXPECT_EQ(held, glrec::Lines());
}

TEST_F(SceneProc, AnyTimerIdIsATickAndIsNotPassedOn) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  core::inspect::LogDefWindowProc(true);
  const DWORD seed = scenetest::FindSeed(4, [](const std::vector<int>& v) {
    return v[0] % 50 && v[1] % 50 && v[2] % 50 && v[3] % 50;  // no strike in four frames
  });
  SeedRandom(seed);
  sceneState.displayCounter = -1;
  int expected = -1;
  for (WPARAM id : {(WPARAM)0, (WPARAM)1, (WPARAM)77, (WPARAM)0xFFFFFFFFu}) {
    const Tick t = RunTick(hwnd, id);  // returns 0: checked inside
    EXPECT_TRUE(t.drawn) << id;
    EXPECT_EQ(t.counterAtEnd, --expected) << id;
  }
  for (const auto& call : core::inspect::DefWindowProcLog()) {
    EXPECT_NE(call.second, (UINT)WM_TIMER);
  }
}

TEST_F(SceneProc, EraseSeedsAndRestartsTheTimerEveryTime) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  core::inspect::LogDefWindowProc(true);
  headless::SetNow(1000);
  // Passed on: the default handling paints the background and answers 1.
  EXPECT_EQ(SendMessageA(hwnd, WM_ERASEBKGND, 0, 0), 1);
  EXPECT_EQ(randomState, GetTickCount());
  EXPECT_NE(sceneState.frameTimerId, 0u);
  std::vector<core::inspect::Timer> timers = core::inspect::Timers();
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_EQ(timers[0].hwnd, hwnd);
  EXPECT_EQ(timers[0].id, 0u);
  EXPECT_EQ(timers[0].periodMs, 50u);
  EXPECT_EQ(timers[0].dueMs, 1050u);
  bool passedOn = false;
  for (const auto& call : core::inspect::DefWindowProcLog()) {
    passedOn = passedOn || (call.first == hwnd && call.second == WM_ERASEBKGND);
  }
  EXPECT_TRUE(passedOn);

  RunTick(hwnd);
  RunTick(hwnd);
  const int counter = sceneState.displayCounter;
  headless::SetNow(2345);
  SendMessageA(hwnd, WM_ERASEBKGND, 0, 0);
  EXPECT_EQ(randomState, GetTickCount());
  EXPECT_EQ(randomState, 2345u);
  EXPECT_EQ(sceneState.displayCounter, counter);
  timers = core::inspect::Timers();
  ASSERT_EQ(timers.size(), 1u);  // replaced, not added
  EXPECT_EQ(timers[0].dueMs, 2395u);
}

TEST_F(SceneProc, DestructionReleasesContextDCAndTimer) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  SendMessageA(hwnd, WM_ERASEBKGND, 0, 0);
  ASSERT_EQ(headless::LiveContexts(), 1);
  ASSERT_EQ(core::inspect::Timers().size(), 1u);
  core::inspect::LogDefWindowProc(true);
  EXPECT_TRUE(DestroyWindow(hwnd));
  EXPECT_EQ(headless::LiveContexts(), 0);
  EXPECT_EQ(headless::CurrentContext(), nullptr);
  EXPECT_TRUE(core::inspect::Timers().empty());
  bool passedOn = false;
  for (const auto& call : core::inspect::DefWindowProcLog()) {
    passedOn = passedOn || (call.first == hwnd && call.second == WM_DESTROY);
  }
  EXPECT_TRUE(passedOn);
}

TEST_F(SceneProc, TickWithoutADeviceContextDrawsNothingButStillCounts) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  HWND notAWindow = (HWND)(uintptr_t)0x7FFF0001u;
  ASSERT_FALSE(IsWindow(notAWindow));
  ASSERT_EQ(GetDC(notAWindow), nullptr);

  glrec::Clear();
  DrawTick(notAWindow);
  EXPECT_TRUE(glrec::Calls().empty());

  // The tick's present decision and decrement still happen (presenting
  // goes through the scene's own DC).
  sceneState.displayCounter = -1;
  const int swaps = headless::SwapCount(hwnd);
  EXPECT_EQ(StormSceneProc(notAWindow, WM_TIMER, 0, 0), 0);
  EXPECT_TRUE(glrec::Calls().empty());
  EXPECT_EQ(headless::SwapCount(hwnd), swaps + 1);
  EXPECT_EQ(sceneState.displayCounter, -2);
}

TEST_F(SceneProc, CounterStopsAtTheBottomOfItsRange) {
  HWND hwnd = Create();
  ASSERT_NE(hwnd, nullptr);
  sceneState.displayCounter = -2147483647 - 1;
  const Tick t = RunTick(hwnd);
  EXPECT_TRUE(t.drawn);
  EXPECT_TRUE(t.presented);
  EXPECT_EQ(t.counterAtEnd, -2147483647 - 1);
}

// A pixel format the platform refuses: one message box, the quit request,
// and creation goes on.
TEST_F(SceneProc, RefusedPixelFormatShowsItsBoxPostsQuitAndCreationGoesOn) {
  struct Case {
    const char* text;
    bool noGL;
  } cases[] = {{"ChoosePixelFormat failed", true}, {"SetPixelFormat failed", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TearDown();
    SetUp();
    headless::SetGLAvailable(!c.noGL);
    headless::SetPixelFormatFails(!c.noGL);
    core::inspect::LogDefWindowProc(true);

    // The box runs its own modal loop inside creation; read it and press
    // Enter once it is up.
    struct Seen {
      int boxes = 0;
      std::string caption;
      std::vector<std::string> texts;
    } seen;
    std::function<void()> answer = [&] {
      for (HWND w : core::inspect::Windows()) {
        char title[128] = "";
        GetWindowTextA(w, title, sizeof title);
        if (GetParent(w) == NULL && std::string(title) == "Error") {
          ++seen.boxes;
          seen.caption = title;
          for (HWND child : core::inspect::Windows()) {
            if (GetParent(child) == w) {
              char text[128] = "";
              GetWindowTextA(child, text, sizeof text);
              seen.texts.push_back(text);
            }
          }
          headless::KeyDown(w, VK_RETURN);
          headless::KeyUp(w, VK_RETURN);
          return;
        }
      }
      headless::Schedule(10, answer);  // not up yet
    };
    headless::Schedule(0, answer);

    HWND hwnd = Create();
    ASSERT_NE(hwnd, nullptr);  // WM_CREATE answered with the default result
    EXPECT_EQ(seen.boxes, 1);
    EXPECT_EQ(seen.caption, "Error");
    EXPECT_NE(std::find(seen.texts.begin(), seen.texts.end(), c.text), seen.texts.end());
    EXPECT_EQ(headless::SetPixelFormatCalls(), c.noGL ? 0 : 1);

    bool createPassedOn = false;
    for (const auto& call : core::inspect::DefWindowProcLog()) {
      createPassedOn = createPassedOn || (call.first == hwnd && call.second == WM_CREATE);
    }
    EXPECT_TRUE(createPassedOn);
    // The rest of creation ran: the fixed state and a first frame.
    EXPECT_TRUE(Recorded("glEnable 2977"));
    EXPECT_TRUE(Recorded("glViewport 0 0 640 480"));

    MSG msg = {};
    ASSERT_TRUE(PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE));
    EXPECT_EQ(msg.message, (UINT)WM_QUIT);
    EXPECT_EQ(msg.wParam, 0u);
  }
}

}  // namespace

namespace {

std::vector<std::string> Viewports() {
  std::vector<std::string> out;
  for (const std::string& l : glrec::Lines())
    if (l.rfind("glViewport", 0) == 0) out.push_back(l);
  return out;
}

TEST_F(SceneProc, HostResizesTakeTheSceneToEachNewSizeAndTheNextFrameUsesTheLast) {
  HWND host = headless::CreateForeignWindow(400, 300);
  HWND hwnd = CreateWindowExA(0, kClass, "Preview", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, host, NULL,
                              GetModuleHandleA(NULL), NULL);
  ASSERT_NE(hwnd, nullptr);
  // The size message after creation repeats creation's size: one viewport.
  EXPECT_EQ(Viewports(), std::vector<std::string>{"glViewport 0 0 400 300"});

  // A dragged edge, each step while a strike is held on the screen: every
  // size is taken as creation takes it (viewport, view, a frame composed
  // from a counter of 0, not presented), so nothing of the old size is left
  // to present.
  for (auto [w, h] : {std::pair{800, 600}, {1, 1}, {1000, 700}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    sceneState.displayCounter = 1;
    glrec::Clear();
    headless::ResizeForeignWindow(host, w, h);
    EXPECT_EQ(Viewports(), std::vector<std::string>{"glViewport 0 0 " + std::to_string(w) + " " + std::to_string(h)});
    EXPECT_TRUE(Recorded("glDrawBuffer 1029"));
    EXPECT_EQ(sceneState.displayCounter, Recorded("glBegin 7") ? 2 : 0);
  }
  EXPECT_EQ(headless::SwapCount(hwnd), 0);

  // The next tick keeps the last viewport.
  glrec::Clear();
  RunTick(hwnd);
  EXPECT_TRUE(Viewports().empty());
  RECT rc;
  ASSERT_TRUE(GetClientRect(hwnd, &rc));
  EXPECT_EQ(rc.right, 1000);
  EXPECT_EQ(rc.bottom, 700);
}

}  // namespace
