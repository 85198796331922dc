// headless.cpp - the test backend: implements backend.h in memory.
//
// Implements: windows (ours and scripted "foreign" ones) as records, a clock
// that only tests and the message loop's waits move, scripted input, GL as
// counters (two pixel formats), fills and flushes as logs, focus and grabs
// as state. Lacks: any drawing, any real GL context, any other process.
// Needs: nothing but the core; linked into unit tests only.
#include "headless.h"

#include <stdio.h>
#include <stdlib.h>
#include <strings.h>

#include <algorithm>
#include <map>
#include <set>

#include "backend.h"
#include "events.h"
#include "state.h"

namespace headless {

namespace {

// Simulates a window system in one heap-allocated Backend record that test controls and the
// backend functions both read and write through B(). Tests queue closures with Schedule, each
// stamped with an absolute due time. WaitForEvents moves the simulated clock to the next due time
// or the caller's deadline, and DeliverDue then runs what is due, which calls into the core as
// real events would. Calls coming back from the core change window, focus, grab and GL records, or
// add to counts and logs, which a test reads afterwards. Reset starts over with a fresh record.
struct Scripted {
  uint64_t dueMs;
  // Breaks ties between equal due times: two actions scheduled with delay 0 at time 100 are both
  // due at 100 and run in the order they were scheduled.
  uint64_t seq;
  std::function<void()> fn;
};

struct Backend {
  uint64_t now = 0;
  uint64_t seq = 0;
  std::vector<Scripted> script;

  bool displayAvailable = true;
  std::string openError = "no display";
  bool connectionLost = false;
  RECT screen{0, 0, 1024, 768};
  int bpp = 24;
  int dpi = 96;

  std::map<HWND, NativeWindow> windows;
  // Holds the same handles as windows, in creation order. The two must be changed together,
  // because SetInputMethodOpen looks up each handle here without checking for null.
  std::vector<HWND> order;
  // Shared by our own and foreign windows and only ever counted up, so until Reset a stale handle
  // finds no window rather than a newer one.
  uintptr_t nextId = 0x200001;

  bool glAvailable = true;
  bool pixelFormatFails = false;
  bool contextFails = false;
  int chooseCalls = 0;
  PIXELFORMATDESCRIPTOR lastRequest{};  // the descriptor of the latest ChooseNativePixelFormat
  int setCalls = 0;
  // Entries stay when a window is destroyed, so its swaps can still be counted afterwards.
  std::map<HWND, int> swaps;
  // Ids of contexts created and not yet deleted. They are tokens handed out as pointers and are
  // never dereferenced.
  std::set<uintptr_t> contexts;
  uintptr_t nextContext = 0x6C000001;
  void* current = nullptr;
  HWND currentWindow = nullptr;

  std::vector<Fill> fills;
  int flushes = 0;
  std::map<HWND, bool> cursorHidden;
  std::vector<ForeignPost> posts;
  std::map<std::string, UINT> names;

  HWND foreground = nullptr;
  HWND focused = nullptr;
  bool grabFails = false;
  const char* noLockReason = nullptr;
  HWND grab = nullptr;
  int grabCalls = 0;
  int releaseCalls = 0;
  bool alt = false;
  POINT pointer{0, 0};
  bool pointerKnown = true;  // false: CursorPos fails until the pointer is seen

  bool inputMethod = false;
  void* imContext = nullptr;  // what new windows get while the input method is open
  std::map<HWND, void*> inputContexts;
};

Backend* g_backend = nullptr;

Backend& B() {
  if (!g_backend) g_backend = new Backend();  // lives as long as the process
  return *g_backend;
}

// The pointer leads into the map, so it stays valid while other windows come and go, but not past
// the removal of hwnd itself. A null or unknown handle gives null.
NativeWindow* Find(HWND hwnd) {
  auto it = B().windows.find(hwnd);
  return it == B().windows.end() ? nullptr : &it->second;
}

// Each rect is relative to its parent, so the screen position is the sum up the parent chain: a
// child at (10, 20) in a parent at (100, 50) starts at (110, 70). An unknown handle gives (0, 0).
POINT Origin(HWND hwnd) {
  POINT p{0, 0};
  for (NativeWindow* w = Find(hwnd); w; w = Find(w->parent)) {
    p.x += w->rect.left;
    p.y += w->rect.top;
  }
  return p;
}

// Forgets hwnd and everything below it; returns them parent first.
std::vector<HWND> Forget(HWND hwnd) {
  Backend& b = B();
  std::vector<HWND> gone{hwnd};
  // The list grows while it is walked, so children found in one round are searched for their own
  // children later. It goes by index because push_back may move the elements.
  for (size_t i = 0; i < gone.size(); ++i)
    for (HWND h : b.order)
      if (NativeWindow* w = Find(h); w && w->parent == gone[i]) gone.push_back(h);
  for (HWND h : gone) {
    b.windows.erase(h);
    b.order.erase(std::remove(b.order.begin(), b.order.end(), h), b.order.end());
    b.cursorHidden.erase(h);
    b.inputContexts.erase(h);
    if (b.foreground == h) b.foreground = nullptr;
    if (b.focused == h) b.focused = nullptr;
    if (b.grab == h) b.grab = nullptr;
    // Only the binding goes with the window. The context's id stays in contexts, so LiveContexts
    // counts it until DeleteNativeGLContext.
    if (b.currentWindow == h) {
      b.current = nullptr;
      b.currentWindow = nullptr;
    }
  }
  return gone;
}

void DeliverDue() {
  Backend& b = B();
  for (;;) {
    // Searches afresh on every round, since the action just run may have scheduled others. One
    // added with delay 0 therefore runs within this same call.
    auto it = std::min_element(b.script.begin(), b.script.end(), [](const Scripted& x, const Scripted& y) {
      return x.dueMs != y.dueMs ? x.dueMs < y.dueMs : x.seq < y.seq;
    });
    if (it == b.script.end() || it->dueMs > b.now) return;
    // The action is moved out and erased before it runs: it may call Schedule, which can
    // reallocate script and would leave the iterator dangling.
    std::function<void()> fn = std::move(it->fn);
    b.script.erase(it);
    fn();
  }
}

uint64_t NextScripted() {
  // Stands for an empty script; WaitForEvents relies on this value to tell that nothing is coming.
  uint64_t next = UINT64_MAX;
  for (const Scripted& s : B().script) next = std::min(next, s.dueMs);
  return next;
}

bool Alt() { return B().alt; }

LPARAM KeyLParam(bool up, bool alt) {
  DWORD l = 1;  // repeat count
  if (alt) l |= 1u << 29;
  // A release reports the key as previously down (bit 30) and now going up (bit 31). With Alt held
  // (bit 29) the result is 0xE0000001; a plain press gives 1.
  if (up) l |= (1u << 30) | (1u << 31);
  return static_cast<LPARAM>(l);
}

}  // namespace

void Reset() {
  // The core goes first, so that any backend call it makes while resetting still meets the old
  // records. References obtained from Fills or ForeignPosts do not survive the delete that
  // follows.
  core::ResetState();
  delete g_backend;
  g_backend = new Backend();
}

// ------------------------------------------------------------- clock
uint64_t Now() { return B().now; }
void SetNow(uint64_t ms) { B().now = ms; }
// Moves only the clock. Actions that become due wait for Deliver, PollEvents or WaitForEvents.
void Advance(uint64_t ms) { B().now += ms; }

// ------------------------------------------------------------- script
void Schedule(uint64_t delayMs, std::function<void()> fn) {
  Backend& b = B();
  // The due time is fixed from the clock at this moment: a delay of 30 given at time 100 means
  // 130, however the clock is moved later.
  b.script.push_back({b.now + delayMs, b.seq++, std::move(fn)});
}
void Deliver() { DeliverDue(); }
size_t PendingScripted() { return B().script.size(); }

// ------------------------------------------------------------- input
void MouseMove(HWND hwnd, int x, int y, WPARAM buttons, uint64_t delayMs) {
  Schedule(delayMs, [=] {
    // Worked out at delivery, so a window moved in the meantime gets the right screen point. The
    // message carries client coordinates in lParam and screen coordinates in pt.
    POINT o = Origin(hwnd);
    POINT pt{o.x + x, o.y + y};
    // Set before the core is called, so that a handler asking for the cursor position gets the
    // point of this very event.
    B().pointer = pt;
    B().pointerKnown = true;
    core::OnInput(hwnd, WM_MOUSEMOVE, buttons, MAKELPARAM(x, y), pt);
  });
}

void MouseButton(HWND hwnd, UINT msg, int x, int y, uint64_t delayMs) {
  Schedule(delayMs, [=] {
    POINT o = Origin(hwnd);
    POINT pt{o.x + x, o.y + y};
    B().pointer = pt;
    B().pointerKnown = true;
    // Only the three button-down messages report a held button, and only their own; releases and
    // other messages pass 0.
    WPARAM held = 0;
    if (msg == WM_LBUTTONDOWN) held = MK_LBUTTON;
    if (msg == WM_RBUTTONDOWN) held = MK_RBUTTON;
    if (msg == WM_MBUTTONDOWN) held = MK_MBUTTON;
    core::OnInput(hwnd, msg, held, MAKELPARAM(x, y), pt);
  });
}

void KeyDown(HWND hwnd, WPARAM vk, const char* text, uint64_t delayMs) {
  // Copied because the action runs later, when the caller's buffer may be gone. Null becomes
  // empty, and then no text follows the key message.
  std::string t = text ? text : "";
  Schedule(delayMs, [=] {
    // Alt is read at delivery, so SetAltDown, which acts at once, also turns key events already
    // queued into their WM_SYSKEY forms.
    bool alt = Alt();
    core::OnInput(hwnd, alt ? WM_SYSKEYDOWN : WM_KEYDOWN, vk, KeyLParam(false, alt), B().pointer);
    if (!t.empty()) core::OnText(hwnd, t.c_str());
  });
}

void KeyUp(HWND hwnd, WPARAM vk, uint64_t delayMs) {
  Schedule(delayMs, [=] {
    bool alt = Alt();
    core::OnInput(hwnd, alt ? WM_SYSKEYUP : WM_KEYUP, vk, KeyLParam(true, alt), B().pointer);
  });
}

void Input(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t delayMs) {
  Schedule(delayMs, [=] { core::OnInput(hwnd, msg, wParam, lParam, B().pointer); });
}

void Text(HWND hwnd, const char* utf8, uint64_t delayMs) {
  std::string t = utf8 ? utf8 : "";
  Schedule(delayMs, [=] { core::OnText(hwnd, t.c_str()); });
}

void FocusLost(HWND hwnd, uint64_t delayMs) {
  Schedule(delayMs, [=] { core::OnFocusLost(hwnd); });
}

void FocusGained(HWND hwnd, uint64_t delayMs) {
  Schedule(delayMs, [=] { core::OnFocusGained(hwnd); });
}

void ForeignMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, uint64_t delayMs) {
  Schedule(delayMs, [=] { core::OnForeignMessage(hwnd, msg, wParam, lParam); });
}

void Expose(HWND hwnd, const RECT& rc, uint64_t delayMs) {
  Schedule(delayMs, [=] { core::OnExpose(hwnd, rc); });
}

void SetAltDown(bool down) { B().alt = down; }
void SetCursorPos(int x, int y) {
  B().pointer = {x, y};
  B().pointerKnown = true;
}
// Makes only the backend's CursorPos(POINT*) fail. The test's own CursorPos() still returns the
// last point, and the next mouse event or SetCursorPos makes the pointer known again.
void ForgetCursorPos() { B().pointerKnown = false; }
POINT CursorPos() { return B().pointer; }

// ------------------------------------------------------------- windows
HWND CreateForeignWindow(int width, int height, HWND parent, const char* className, const char* title) {
  Backend& b = B();
  HWND hwnd = reinterpret_cast<HWND>(b.nextId++);
  NativeWindow w{};
  w.hwnd = hwnd;
  w.parent = parent;
  w.rect = {0, 0, width, height};
  w.visible = true;
  w.foreign = true;
  w.className = className ? className : "";
  w.title = title ? title : "";
  b.windows[hwnd] = w;
  b.order.push_back(hwnd);
  return hwnd;
}

void DestroyForeignWindow(HWND hwnd) {
  // The records go before the core hears of it, so a handler that asks about one of these windows
  // finds it already gone.
  std::vector<HWND> gone = Forget(hwnd);
  // The native windows are gone; tell the core about ours among them, the
  // way a window system reports each destroyed window.
  for (HWND h : gone)
    if (core::FindWindowRecord(h)) core::OnNativeDestroyed(h);
  // Reported even when the core holds no record of hwnd, a case the loop passes over.
  core::OnNativeDestroyed(hwnd);
}

void ResizeForeignWindow(HWND hwnd, int width, int height) {
  NativeWindow* w = Find(hwnd);
  if (!w) return;
  // The upper left corner stays. The record is changed before OnResized so that NativeClientRect
  // already gives the new size inside the core's handler.
  w->rect.right = w->rect.left + width;
  w->rect.bottom = w->rect.top + height;
  core::OnResized(hwnd, width, height);
}

bool GetNativeWindow(HWND hwnd, NativeWindow* out) {
  NativeWindow* w = Find(hwnd);
  if (!w) return false;
  if (out) *out = *w;
  return true;
}

std::vector<HWND> NativeWindows() { return B().order; }

// ------------------------------------------------------------- display
void SetDisplayAvailable(bool available, const char* reason) {
  B().displayAvailable = available;
  B().openError = reason ? reason : "";
}
// Lasts until Reset. WaitForEvents then returns false before it looks at the script, while
// PollEvents still delivers.
void LoseConnection() { B().connectionLost = true; }
void SetScreenRect(const RECT& rc) { B().screen = rc; }
void SetBitsPerPixel(int bpp) { B().bpp = bpp; }
void SetDisplayDpi(int dpi) { B().dpi = dpi; }

// ------------------------------------------------------------- GL
void SetGLAvailable(bool available) { B().glAvailable = available; }
void SetPixelFormatFails(bool fails) { B().pixelFormatFails = fails; }
void SetContextCreationFails(bool fails) { B().contextFails = fails; }
int SwapCount(HWND hwnd) {
  auto it = B().swaps.find(hwnd);
  return it == B().swaps.end() ? 0 : it->second;
}
int ChoosePixelFormatCalls() { return B().chooseCalls; }
PIXELFORMATDESCRIPTOR LastRequestedPixelFormat() { return B().lastRequest; }
int SetPixelFormatCalls() { return B().setCalls; }
void* CurrentContext() { return B().current; }
HWND CurrentContextWindow() { return B().currentWindow; }
int LiveContexts() { return static_cast<int>(B().contexts.size()); }

// ------------------------------------------------------------- drawing, cursor, posts
const std::vector<Fill>& Fills() { return B().fills; }
int FlushCount() { return B().flushes; }
bool CursorHidden(HWND hwnd) {
  auto it = B().cursorHidden.find(hwnd);
  return it != B().cursorHidden.end() && it->second;
}
const std::vector<ForeignPost>& ForeignPosts() { return B().posts; }
void ClearForeignPosts() { B().posts.clear(); }

// ------------------------------------------------------------- input method
void SetInputMethodOpen(bool open, void* context) {
  Backend& b = B();
  b.inputMethod = open;
  b.imContext = open ? context : nullptr;
  // Opening and closing both discard the contexts set window by window. Opening then gives our own
  // windows the one shared context and leaves foreign windows without.
  b.inputContexts.clear();
  if (open)
    for (HWND h : b.order)
      if (!Find(h)->foreign) b.inputContexts[h] = context;
}
void* InputContext(HWND hwnd) {
  auto it = B().inputContexts.find(hwnd);
  return it == B().inputContexts.end() ? nullptr : it->second;
}

// ------------------------------------------------------------- focus and grab
HWND Foreground() { return B().foreground; }
// Changes the foreground alone, whereas SetForegroundNativeWindow also moves the focus; a test can
// thus set the two apart. The core is not told.
void SetForeground(HWND hwnd) { B().foreground = hwnd; }
HWND Focused() { return B().focused; }
void SetGrabFails(bool fails) { B().grabFails = fails; }
// Keeps the pointer, not a copy, so the string must outlive its use here. A reason other than null
// also makes GrabInput fail.
void SetNoLockReason(const char* reason) { B().noLockReason = reason; }
HWND GrabWindow() { return B().grab; }
int GrabCalls() { return B().grabCalls; }
int ReleaseCalls() { return B().releaseCalls; }

}  // namespace headless

// ================================================================ backend.h

namespace headless {

KERAUNEL_DECLARE_BACKEND();

bool Open() { return B().displayAvailable; }
const char* OpenError() { return B().openError.c_str(); }

uint64_t NowMs() { return B().now; }

// Returns false only for a lost connection. Work already due is delivered without moving the
// clock; otherwise time jumps to the earlier of the next action and the deadline. At time 100 with
// an action due at 130, a deadline of 150 moves the clock to 130 and runs it, while a deadline of
// 120 stops at 120 and runs nothing.
bool WaitForEvents(uint64_t deadlineMs) {
  auto& b = B();
  if (b.connectionLost) return false;
  uint64_t next = headless::NextScripted();
  if (next <= b.now) {
    headless::DeliverDue();
    return true;
  }
  // UINT64_MAX as the deadline means no timer. With an empty script as well, nothing could ever
  // end the wait, so the test aborts with a message instead of hanging.
  if (next == UINT64_MAX && deadlineMs == UINT64_MAX) {
    fprintf(stderr,
            "headless: WaitForEvents with no timer deadline and nothing scripted at t=%llu ms: "
            "a real program would block here for ever\n",
            static_cast<unsigned long long>(b.now));
    abort();
  }
  if (next <= deadlineMs) {
    b.now = next;
    headless::DeliverDue();
  } else {
    // A deadline already past must not turn the clock back: at time 100 a deadline of 90 leaves it
    // at 100.
    b.now = std::max(b.now, deadlineMs);
  }
  return true;
}

void PollEvents() { headless::DeliverDue(); }

HWND CreateNativeWindow(const NativeWindowParams& params) {
  auto& b = B();
  if (!b.displayAvailable) return nullptr;
  // A parent must exist, whether ours or foreign; no parent makes a top-level window.
  if (params.parent && !Find(params.parent)) return nullptr;
  HWND hwnd = reinterpret_cast<HWND>(b.nextId++);
  NativeWindow w{};
  w.hwnd = hwnd;
  w.parent = params.parent;
  w.rect = {params.x, params.y, params.x + params.width, params.y + params.height};
  w.glCapable = params.glCapable;
  w.topmost = (params.exStyle & WS_EX_TOPMOST) != 0;
  w.className = params.className ? params.className : "";
  w.title = params.title ? params.title : "";
  b.windows[hwnd] = w;
  b.order.push_back(hwnd);
  if (b.inputMethod) b.inputContexts[hwnd] = b.imContext;
  return hwnd;
}

// Takes the child windows along. Unlike DestroyForeignWindow it sends no OnNativeDestroyed.
void DestroyNativeWindow(HWND hwnd) { headless::Forget(hwnd); }

void ShowNativeWindow(HWND hwnd, bool visible) {
  if (NativeWindow* w = Find(hwnd)) w->visible = visible;
}

void SetNativeTitle(HWND hwnd, const char* title) {
  if (NativeWindow* w = Find(hwnd)) w->title = title ? title : "";
}

void MoveNativeWindow(HWND hwnd, int x, int y, int width, int height) {
  // x and y are relative to the parent, as Origin expects. The core gets no OnResized from here.
  if (NativeWindow* w = Find(hwnd)) w->rect = {x, y, x + width, y + height};
}

// Stacking is not modelled: order stays the order of creation, so raising a window does not change
// which one FindNativeWindow returns.
void RaiseNativeWindow(HWND) {}

bool IsNativeWindow(HWND hwnd) { return Find(hwnd) != nullptr; }

HWND NativeParent(HWND hwnd) {
  NativeWindow* w = Find(hwnd);
  return w ? w->parent : nullptr;
}

bool NativeClientRect(HWND hwnd, RECT* rc) {
  NativeWindow* w = Find(hwnd);
  if (!w || !rc) return false;
  *rc = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
  return true;
}

bool NativeScreenRect(HWND hwnd, RECT* rc) {
  NativeWindow* w = Find(hwnd);
  if (!w || !rc) return false;
  POINT o = headless::Origin(hwnd);
  *rc = {o.x, o.y, o.x + (w->rect.right - w->rect.left), o.y + (w->rect.bottom - w->rect.top)};
  return true;
}

// Looks at top-level windows only and returns the oldest match. A null argument matches anything;
// class names are compared without regard to case, titles exactly.
HWND FindNativeWindow(const char* className, const char* title) {
  for (HWND h : B().order) {
    NativeWindow* w = Find(h);
    if (!w || w->parent) continue;
    if (className && strcasecmp(w->className.c_str(), className) != 0) continue;
    if (title && w->title != title) continue;
    return h;
  }
  return nullptr;
}

HWND ForegroundNativeWindow() { return B().foreground; }
void SetForegroundNativeWindow(HWND hwnd) {
  B().foreground = hwnd;
  B().focused = hwnd;
}
void FocusNativeWindow(HWND hwnd) { B().focused = hwnd; }

bool PostForeignMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!Find(hwnd)) return false;
  B().posts.push_back({hwnd, msg, wParam, lParam});
  return true;
}

UINT RegisterMessageName(const char* name) {
  auto& names = B().names;
  std::string key;
  for (const char* p = name; *p; ++p) key.push_back(static_cast<char>(tolower(static_cast<unsigned char>(*p))));
  auto it = names.find(key);
  if (it != names.end()) return it->second;
  // Names are never removed, so the map's size is the next free number: the first name gets
  // 0xC000, the second 0xC001. Keys are lower case, so spellings differing only in case share a
  // number.
  UINT n = 0xC000 + static_cast<UINT>(names.size());
  names[key] = n;
  return n;
}

bool CursorPos(POINT* pt) {
  if (!pt || !B().displayAvailable || !B().pointerKnown) return false;
  *pt = B().pointer;
  return true;
}

void SetCursorHidden(HWND hwnd, bool hidden) { B().cursorHidden[hwnd] = hidden; }

bool GrabInput(HWND hwnd) {
  auto& b = B();
  // Counted before the checks, so GrabCalls includes failed attempts. A failure leaves an earlier
  // grab in place.
  ++b.grabCalls;
  if (b.grabFails || b.noLockReason || !Find(hwnd)) return false;
  b.grab = hwnd;
  return true;
}

const char* NoLockReason() { return B().noLockReason; }

void ReleaseInput() {
  ++B().releaseCalls;
  B().grab = nullptr;
}

bool AltDown() { return B().alt; }

bool InputMethodOpen() { return B().inputMethod; }
void* NativeInputContext(HWND hwnd) { return headless::InputContext(hwnd); }
void* SetNativeInputContext(HWND hwnd, void* ctx) {
  auto& b = B();
  // Null is returned both for an unknown window and for one that had no context before.
  if (!Find(hwnd)) return nullptr;
  void* previous = headless::InputContext(hwnd);
  b.inputContexts[hwnd] = ctx;
  return previous;
}

RECT ScreenRect() { return B().screen; }
int ScreenBitsPerPixel() { return B().bpp; }
int DisplayDpi() { return B().dpi; }

void FillNativeRect(HWND hwnd, const RECT& rc, COLORREF color) { B().fills.push_back({hwnd, rc, color}); }
void FlushNative() { ++B().flushes; }

// Two formats: 1 double-buffered, 2 single-buffered; both RGBA, 24-bit
// colour, 16-bit depth.
int ChooseNativePixelFormat(const PIXELFORMATDESCRIPTOR* pfd) {
  auto& b = B();
  // The count and the descriptor are recorded before the availability check, so a test can see
  // what was asked for even when the answer is 0, meaning no format.
  ++b.chooseCalls;
  if (pfd) b.lastRequest = *pfd;
  if (!b.glAvailable || !pfd) return 0;
  return (pfd->dwFlags & PFD_DOUBLEBUFFER) ? 1 : 2;
}

bool DescribeNativePixelFormat(int format, PIXELFORMATDESCRIPTOR* pfd) {
  if (!B().glAvailable || format < 1 || format > 2 || !pfd) return false;
  *pfd = PIXELFORMATDESCRIPTOR{};
  pfd->nSize = sizeof(PIXELFORMATDESCRIPTOR);
  pfd->nVersion = 1;
  pfd->dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | (format == 1 ? PFD_DOUBLEBUFFER : 0);
  pfd->iPixelType = PFD_TYPE_RGBA;
  pfd->cColorBits = 24;
  pfd->cDepthBits = 16;
  pfd->iLayerType = PFD_MAIN_PLANE;
  return true;
}

// A window's GL visual is fixed when it is created, as on X: only windows
// created glCapable (CS_OWNDC classes) take a pixel format.
bool SetNativePixelFormat(HWND hwnd, int format) {
  auto& b = B();
  ++b.setCalls;
  NativeWindow* w = Find(hwnd);
  if (b.pixelFormatFails || !b.glAvailable || !w || !w->glCapable || format < 1 || format > 2) return false;
  w->pixelFormat = format;
  return true;
}

void* CreateNativeGLContext(HWND hwnd) {
  auto& b = B();
  NativeWindow* w = Find(hwnd);
  // A pixelFormat of 0 means none was set, so SetNativePixelFormat has to succeed on the window
  // first.
  if (b.contextFails || !w || !w->pixelFormat) return nullptr;
  uintptr_t id = b.nextContext++;
  b.contexts.insert(id);
  return reinterpret_cast<void*>(id);
}

bool MakeNativeGLCurrent(HWND hwnd, void* ctx) {
  auto& b = B();
  // Only both arguments null release the context. With just one null the call fails below, as no
  // window or context has that value, and the current binding stays.
  if (!hwnd && !ctx) {
    b.current = nullptr;
    b.currentWindow = nullptr;
    return true;
  }
  NativeWindow* w = Find(hwnd);
  // A context may be made current on any window that has a pixel format, not just the one it was
  // created for.
  if (!w || !w->pixelFormat || !b.contexts.count(reinterpret_cast<uintptr_t>(ctx))) return false;
  b.current = ctx;
  b.currentWindow = hwnd;
  return true;
}

void DeleteNativeGLContext(void* ctx) {
  auto& b = B();
  b.contexts.erase(reinterpret_cast<uintptr_t>(ctx));
  if (b.current == ctx) {
    b.current = nullptr;
    b.currentWindow = nullptr;
  }
}

// The rectangles are ignored, so a present limited to part of the window counts as one swap, like
// a whole one. No context needs to be current.
bool SwapNativeBuffers(HWND hwnd, const RECT*, int) {
  if (!Find(hwnd)) return false;
  ++B().swaps[hwnd];
  return true;
}

int NativeBackBufferAge(HWND) { return 0; }  // no pixels: nothing to keep

KERAUNEL_DEFINE_BACKEND_TABLE("headless");

}  // namespace headless

// A test program has no choice to make: the headless backend is the one.
namespace backend {

const Table* active = &headless::kTable;

}  // namespace backend
