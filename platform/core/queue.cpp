// queue.cpp - the message queue, timers, and the backend's event callbacks.
//
// Retrieval order, as Windows does it: posted messages (FIFO), then the quit
// message, then input (FIFO), then WM_PAINT for a window with an update
// region, then WM_TIMER for a due timer. WM_PAINT and WM_TIMER are made at
// retrieval, never stored, so a slow loop sees at most one WM_TIMER per
// timer however many periods went by.
#include <stdio.h>

#include <algorithm>

#include "events.h"
#include "foreign_rules.h"
#include "gl_layer/gl_layer_hooks.h"
#include "state.h"

namespace core {

namespace {

constexpr UINT kMinTimerMs = 10;  // USER_TIMER_MINIMUM
const HWND kThreadOnly = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-1));

bool IsMouseMessage(UINT m) { return m >= WM_MOUSEMOVE && m <= WM_MBUTTONDBLCLK; }
bool IsKeyMessage(UINT m) { return m >= WM_KEYDOWN && m <= WM_SYSKEYUP; }

bool RangeMatches(UINT msg, UINT lo, UINT hi) { return (lo == 0 && hi == 0) || (msg >= lo && msg <= hi); }

bool WindowMatches(HWND msgHwnd, HWND filter) {
  if (!filter) return true;
  if (filter == kThreadOnly) return msgHwnd == nullptr;
  return msgHwnd && IsSelfOrDescendant(msgHwnd, filter);
}

MSG MakeMsg(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  MSG m{};
  m.hwnd = hwnd;
  m.message = message;
  m.wParam = wParam;
  m.lParam = lParam;
  m.time = TickNow();
  m.pt = St().lastPointer;
  return m;
}

// Takes the first matching message of q. Mouse input sends WM_SETCURSOR the
// first time it is looked at, as Windows does just before handing it out.
bool TakeFrom(std::deque<QueuedMessage>& q, MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  for (size_t i = 0; i < q.size(); ++i) {
    QueuedMessage& e = q[i];
    if (!WindowMatches(e.msg.hwnd, filter) || !RangeMatches(e.msg.message, lo, hi)) continue;
    if (IsMouseMessage(e.msg.message) && !e.setCursorSent) {
      e.setCursorSent = true;
      HWND h = e.msg.hwnd;
      UINT m = e.msg.message;
      if (IsOurs(h)) SendMessageA(h, WM_SETCURSOR, reinterpret_cast<WPARAM>(h), MAKELPARAM(HTCLIENT, m));
      // The procedure may have changed the queue; start over.
      return TakeFrom(q, out, filter, lo, hi, remove);
    }
    *out = e.msg;
    if (IsKeyMessage(e.msg.message) && remove) {
      State& s = St();
      s.lastKey = e.msg;
      s.lastKeyText = e.text;
      s.lastKeyValid = true;
    }
    if (remove) q.erase(q.begin() + static_cast<long>(i));
    return true;
  }
  return false;
}

bool TakePaint(MSG* out, HWND filter, UINT lo, UINT hi) {
  if (!RangeMatches(WM_PAINT, lo, hi)) return false;
  // Read in place: nothing here changes the window list, and a copy would
  // be an allocation on every look at the queue.
  for (HWND h : St().order) {
    Window* w = FindWindowRecord(h);
    if (!w || !w->updatePending || w->destroying || !WindowMatches(h, filter) || !IsWindowVisible(h)) continue;
    *out = MakeMsg(h, WM_PAINT, 0, 0);
    return true;
  }
  return false;
}

}  // namespace

bool PaintDueIn(HWND top) {
  for (HWND h : St().order) {
    const Window* w = FindWindowRecord(h);
    if (!w || !w->updatePending || w->destroying || !IsWindowVisible(h)) continue;
    for (const Window* at = w; at; at = at->parentIsOurs ? FindWindowRecord(at->parent) : nullptr)
      if (at->hwnd == top) return true;
  }
  return false;
}

namespace {

bool TakeTimer(MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  if (!RangeMatches(WM_TIMER, lo, hi)) return false;
  State& s = St();
  if (s.timers.empty()) return false;
  uint64_t now = BACKEND(NowMs)();
  TimerRecord* best = nullptr;
  for (TimerRecord& t : s.timers) {
    if (t.dueMs > now || !WindowMatches(t.hwnd, filter)) continue;
    if (!best || t.dueMs < best->dueMs) best = &t;
  }
  if (!best) return false;
  *out = MakeMsg(best->hwnd, WM_TIMER, best->id, reinterpret_cast<LPARAM>(best->proc));
  if (remove) {
    // The period keeps its grid, as a system timer's does: a tick taken
    // late (a first frame that took long to draw) is followed by the next
    // one when it was due, not a whole period after the late one. A loop
    // more than a period behind gets one message and a fresh period.
    best->dueMs += best->periodMs;
    if (best->dueMs <= now) best->dueMs = now + best->periodMs;
  }
  return true;
}

// One look at the queue in retrieval order. withSynthesized: also WM_PAINT
// and WM_TIMER (only once the native events have been polled).
bool Retrieve(MSG* out, HWND filter, UINT lo, UINT hi, bool remove, bool withSynthesized) {
  State& s = St();
  if (TakeFrom(s.posted, out, filter, lo, hi, remove)) return true;
  if (s.quitPosted) {
    *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<LONG_PTR>(s.quitCode)), 0);
    if (remove) s.quitPosted = false;
    return true;
  }
  if (TakeFrom(s.input, out, filter, lo, hi, remove)) return true;
  if (!withSynthesized) return false;
  if (TakePaint(out, filter, lo, hi)) return true;
  return TakeTimer(out, filter, lo, hi, remove);
}

bool PeekImpl(MSG* out, HWND filter, UINT lo, UINT hi, bool remove) {
  if (Retrieve(out, filter, lo, hi, remove, false)) return true;
  if (EnsureDisplay()) BACKEND(PollEvents)();
  return Retrieve(out, filter, lo, hi, remove, true);
}

// A WM_PAINT or a due WM_TIMER could be handed out now (nothing changes).
bool SynthesizedReady(HWND filter, UINT lo, UINT hi) {
  MSG m;
  return TakePaint(&m, filter, lo, hi) || TakeTimer(&m, filter, lo, hi, false);
}

uint64_t NextDeadline(HWND filter) {
  uint64_t deadline = UINT64_MAX;
  for (const TimerRecord& t : St().timers)
    if (WindowMatches(t.hwnd, filter)) deadline = std::min(deadline, t.dueMs);
  return deadline;
}

// The X server went away: our native windows are gone with it. Every window
// of ours gets its WM_DESTROY (so the program releases what it holds) and
// GetMessageA then reports the quit message, ending the loop.
void ConnectionLost(MSG* out) {
  State& s = St();
  s.connectionLost = true;
  for (HWND h : AllWindows()) {
    Window* w = FindWindowRecord(h);
    if (w && !w->parentIsOurs && !w->destroying) DestroyTree(h, true);
  }
  int code = s.quitPosted ? s.quitCode : 0;
  s.quitPosted = false;
  s.posted.clear();
  s.input.clear();
  *out = MakeMsg(nullptr, WM_QUIT, static_cast<WPARAM>(static_cast<LONG_PTR>(code)), 0);
}

void QueueInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, POINT pt, const std::string& text) {
  State& s = St();
  QueuedMessage q;
  q.msg = MakeMsg(hwnd, msg, wParam, lParam);
  q.msg.pt = pt;
  q.text = text;
  // Consecutive moves over the same window collapse into the latest one.
  if (msg == WM_MOUSEMOVE && !s.input.empty()) {
    QueuedMessage& last = s.input.back();
    if (last.msg.message == WM_MOUSEMOVE && last.msg.hwnd == hwnd && last.msg.wParam == wParam) {
      last = q;
      return;
    }
  }
  s.input.push_back(q);
}

void PostChars(HWND hwnd, UINT charMsg, const std::string& text, LPARAM lParam) {
  // The ANSI code page is UTF-8: one WM_CHAR per byte, as for DBCS.
  for (unsigned char c : text) PostMessageA(hwnd, charMsg, c, lParam);
}

}  // namespace

void DropWindowState(HWND hwnd) {
  State& s = St();
  auto drop = [hwnd](std::deque<QueuedMessage>& q) {
    q.erase(std::remove_if(q.begin(), q.end(), [hwnd](const QueuedMessage& m) { return m.msg.hwnd == hwnd; }),
            q.end());
  };
  drop(s.posted);
  drop(s.input);
  s.timers.erase(std::remove_if(s.timers.begin(), s.timers.end(), [hwnd](const TimerRecord& t) { return t.hwnd == hwnd; }),
                 s.timers.end());
  for (auto it = s.dcs.begin(); it != s.dcs.end();) {
    if (it->second.hwnd == hwnd) {
      if (s.currentDC == it->first) s.currentDC = nullptr;
      it = s.dcs.erase(it);
    } else {
      ++it;
    }
  }
  if (s.lastKeyValid && s.lastKey.hwnd == hwnd) s.lastKeyValid = false;
}

// ------------------------------------------------------------- events.h

void OnInput(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, POINT pt) {
  State& s = St();
  Window* w = FindWindowRecord(hwnd);
  if (!w || w->destroying) return;
  if (IsMouseMessage(msg) || msg == WM_MOUSEWHEEL) s.lastPointer = pt;
  if (IsKeyMessage(msg) && s.focus && TopLevelOf(s.focus) == TopLevelOf(hwnd)) {
    hwnd = s.focus;  // keys go to the focus window of that top-level window
    w = FindWindowRecord(hwnd);
  }
  // A disabled window (or one inside a disabled window) gets no input.
  for (Window* p = w; p; p = p->parentIsOurs ? FindWindowRecord(p->parent) : nullptr)
    if (!p->enabled) return;
  QueueInput(hwnd, msg, wParam, lParam, pt, std::string());
}

void OnText(HWND hwnd, const char* utf8) {
  State& s = St();
  if (!utf8 || !*utf8 || !IsOurs(hwnd)) return;
  // Attach to the key press it came with, if that is still queued.
  if (!s.input.empty()) {
    QueuedMessage& last = s.input.back();
    if ((last.msg.message == WM_KEYDOWN || last.msg.message == WM_SYSKEYDOWN) && last.text.empty() &&
        TopLevelOf(last.msg.hwnd) == TopLevelOf(hwnd)) {
      last.text = utf8;
      return;
    }
  }
  HWND target = s.focus && TopLevelOf(s.focus) == TopLevelOf(hwnd) ? s.focus : hwnd;
  PostChars(target, WM_CHAR, utf8, 1);
}

void OnExpose(HWND hwnd, const RECT& rc) {
  if (Window* w = FindWindowRecord(hwnd)) Invalidate(*w, &rc, true);
}

void OnResized(HWND hwnd, int width, int height) {
  if (!IsOurs(hwnd)) {
    FitChildrenToForeignParent(hwnd, width, height);
    return;
  }
  Window* w = FindWindowRecord(hwnd);
  if (!w || w->destroying) return;
  if (w->rect.right - w->rect.left == width && w->rect.bottom - w->rect.top == height) return;
  w->rect.right = w->rect.left + width;
  w->rect.bottom = w->rect.top + height;
  SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  if ((w = FindWindowRecord(hwnd))) Invalidate(*w, nullptr, true);
}

void OnNativeDestroyed(HWND hwnd) {
  if (IsOurs(hwnd)) {
    // Destroy from the highest of our ancestors whose native window is gone
    // too, so parents get WM_DESTROY before their children whatever order
    // the notifications come in.
    HWND root = hwnd;
    for (;;) {
      Window* w = FindWindowRecord(root);
      if (!w->parentIsOurs) break;
      Window* p = FindWindowRecord(w->parent);
      if (!p || p->destroying || BACKEND(IsNativeWindow)(p->hwnd)) break;
      root = p->hwnd;
    }
    DestroyTree(root, true);
    return;
  }
  for (HWND child : ChildWindows(hwnd)) DestroyTree(child, true);
}

void OnFocusLost(HWND) { Deactivate(); }

void OnInputGrabLost() { St().grabWindow = nullptr; }

void OnFocusGained(HWND hwnd) {
  HWND top = TopLevelOf(hwnd);
  if (top) Activate(top);
}

void OnForeignMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (IsOurs(hwnd) && AdmitForeignMessage(msg, wParam, lParam)) PostMessageA(hwnd, msg, wParam, lParam);
}

}  // namespace core

using namespace core;

// ------------------------------------------------------------- retrieval

extern "C" BOOL WINAPI PeekMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi, UINT flags) {
  if (!msg) return FALSE;
  return PeekImpl(msg, hwnd, lo, hi, (flags & PM_REMOVE) != 0) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI GetMessageA(LPMSG msg, HWND hwnd, UINT lo, UINT hi) {
  if (!msg) return FALSE;
  if (hwnd && hwnd != kThreadOnly && !IsOurs(hwnd)) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return -1;
  }
  State& s = St();
  for (;;) {
    // Native events are read before a paint or a timer is made; when
    // neither could be (a tick between two timer periods), the wait below
    // reads them first anyway, so the loop goes to sleep without a look of
    // its own.
    if (Retrieve(msg, hwnd, lo, hi, true, false)) return msg->message == WM_QUIT ? FALSE : TRUE;
    if (SynthesizedReady(hwnd, lo, hi) && PeekImpl(msg, hwnd, lo, hi, true))
      return msg->message == WM_QUIT ? FALSE : TRUE;
    if (s.connectionLost || !EnsureDisplay()) {
      // Nothing can arrive any more: end the loop rather than block forever.
      ConnectionLost(msg);
      return FALSE;
    }
    // Sleep until a native event or the next timer deadline: no polling.
    const uint64_t deadline = NextDeadline(hwnd);
    if (deadline != UINT64_MAX) gl_layer::HookBeforeTimerWait();
    if (!BACKEND(WaitForEvents)(deadline)) {
      ConnectionLost(msg);
      return FALSE;
    }
  }
}

extern "C" BOOL WINAPI TranslateMessage(const MSG* msg) {
  if (!msg) return FALSE;
  UINT m = msg->message;
  if (m != WM_KEYDOWN && m != WM_SYSKEYDOWN) return IsKeyMessage(m) ? TRUE : FALSE;
  State& s = St();
  std::string text;
  if (s.lastKeyValid && s.lastKey.hwnd == msg->hwnd && s.lastKey.message == m && s.lastKey.wParam == msg->wParam &&
      s.lastKey.lParam == msg->lParam && s.lastKey.time == msg->time) {
    text = s.lastKeyText;
    s.lastKeyValid = false;
  }
  if (text.empty()) {
    // Keys whose character Windows always makes, whatever the backend said.
    switch (msg->wParam) {
      case VK_RETURN: text = "\r"; break;
      case VK_BACK: text = "\b"; break;
      case VK_TAB: text = "\t"; break;
      case VK_ESCAPE: text = "\x1b"; break;
      default: break;
    }
  }
  if (text.empty()) return FALSE;
  PostChars(msg->hwnd, m == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, text, msg->lParam);
  return TRUE;
}

extern "C" LRESULT WINAPI DispatchMessageA(const MSG* msg) {
  if (!msg) return 0;
  if (msg->message == WM_TIMER && msg->lParam) {
    // Only the procedure SetTimer was given for this timer is called: any
    // other value (a message posted with a made-up address) is dropped.
    for (const TimerRecord& t : St().timers) {
      if (t.hwnd == msg->hwnd && t.id == msg->wParam && reinterpret_cast<LPARAM>(t.proc) == msg->lParam) {
        t.proc(msg->hwnd, WM_TIMER, msg->wParam, TickNow());
        return 0;
      }
    }
    return 0;
  }
  Window* w = FindWindowRecord(msg->hwnd);
  if (!w || !w->proc) return 0;
  return w->proc(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

extern "C" BOOL WINAPI PostMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  State& s = St();
  if (!hwnd || IsOurs(hwnd)) {
    QueuedMessage q;
    q.msg = MakeMsg(hwnd, message, wParam, lParam);
    s.posted.push_back(q);
    return TRUE;
  }
  if (EnsureDisplay() && BACKEND(PostForeignMessage)(hwnd, message, wParam, lParam)) return TRUE;
  SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

extern "C" LRESULT WINAPI SendMessageA(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  Window* w = FindWindowRecord(hwnd);
  if (w) return w->proc ? w->proc(hwnd, message, wParam, lParam) : 0;
  // Another process's window: it travels like a posted message; the answer
  // cannot be waited for, so the result is 0.
  if (hwnd && EnsureDisplay()) {
    BACKEND(PostForeignMessage)(hwnd, message, wParam, lParam);
    return 0;
  }
  SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

extern "C" void WINAPI PostQuitMessage(int code) {
  State& s = St();
  s.quitPosted = true;
  s.quitCode = code;
}

extern "C" UINT WINAPI RegisterWindowMessageA(LPCSTR name) {
  if (!name || !*name) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  State& s = St();
  auto it = s.messageNames.find(name);
  if (it != s.messageNames.end()) return it->second;
  if (!EnsureDisplay()) return 0;
  UINT n = BACKEND(RegisterMessageName)(name);
  if (n) s.messageNames[name] = n;
  return n;
}

// ------------------------------------------------------------- timers

// A window timer is keyed by (window, id); any id, 0 included, works. The
// result is the id, or 1 for id 0 (so that it is non-zero), and KillTimer
// with that 1 also kills the (window, 0) timer when there is no (window, 1)
// timer. Thread timers (no window) get a fresh id unless id names one.
extern "C" UINT_PTR WINAPI SetTimer(HWND hwnd, UINT_PTR id, UINT elapse, TIMERPROC proc) {
  State& s = St();
  if (hwnd && !IsOurs(hwnd)) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  elapse = std::max(elapse, kMinTimerMs);
  uint64_t due = BACKEND(NowMs)() + elapse;
  TimerRecord* found = nullptr;
  for (TimerRecord& t : s.timers)
    if (t.hwnd == hwnd && t.id == id) found = &t;
  if (!hwnd && !found) id = s.nextThreadTimer++;
  if (!found) {
    s.timers.push_back({hwnd, id, elapse, due, proc});
  } else {
    found->periodMs = elapse;
    found->dueMs = due;  // replacing restarts the period
    found->proc = proc;
  }
  if (!hwnd) return id;
  return id != 0 ? id : 1;
}

extern "C" BOOL WINAPI KillTimer(HWND hwnd, UINT_PTR id) {
  State& s = St();
  auto kill = [&](UINT_PTR which) {
    for (auto it = s.timers.begin(); it != s.timers.end(); ++it) {
      if (it->hwnd == hwnd && it->id == which) {
        s.timers.erase(it);
        return true;
      }
    }
    return false;
  };
  if (kill(id) || (hwnd && id == 1 && kill(0))) return TRUE;
  SetLastErrorCode(ERROR_INVALID_PARAMETER);
  return FALSE;
}
