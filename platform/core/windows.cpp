// windows.cpp - window classes, windows, activation and focus, DefWindowProcA.
#include <string.h>

#include <algorithm>

#include "state.h"

namespace core {

namespace {

constexpr DWORD kErrorCannotFindClass = 1407;  // ERROR_CANNOT_FIND_WND_CLASS
constexpr DWORD kErrorNoParent = 1406;         // ERROR_TLW_WITH_WSCHILD
constexpr int kDefaultWidth = 640;
constexpr int kDefaultHeight = 480;

LRESULT Send(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) { return SendMessageA(hwnd, msg, wParam, lParam); }

// A WS_CHILD window inside a foreign parent is not top-level here, although TopLevelOf returns it
// as the end of its own chain.
bool IsTopLevel(const Window& w) { return !w.parentIsOurs && !(w.style & WS_CHILD); }

// Common path of CreateWindowExA and CreateWindowWithProc: check the parent, create the native
// window, register the record, then send the creation messages. A null procOverride means the
// class's procedure. Each message may destroy the window, so the result is checked again up to the
// return.
HWND CreateWindowImpl(WNDPROC procOverride, std::shared_ptr<const WindowClass> cls, DWORD exStyle, LPCSTR title,
                      DWORD style, int x, int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                      LPVOID param) {
  State& s = St();
  if (!EnsureDisplay()) {
    SetLastErrorCode(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  bool parentIsOurs = false;
  if (parent) {
    parentIsOurs = IsOurs(parent);
    // A parent we have no record of must at least exist on the display.
    if (!parentIsOurs && !BACKEND(IsNativeWindow)(parent)) {
      SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
  } else if (style & WS_CHILD) {
    SetLastErrorCode(kErrorNoParent);
    return nullptr;
  }
  // CW_USEDEFAULT in x discards y too, and in width discards height: a request of CW_USEDEFAULT by
  // 200 becomes 640 by 480.
  if (x == CW_USEDEFAULT) x = y = 0;
  if (width == CW_USEDEFAULT) {
    width = kDefaultWidth;
    height = kDefaultHeight;
  }
  width = std::max(width, 0);
  height = std::max(height, 0);

  backend::NativeWindowParams params{};
  params.parent = parent;
  params.x = x;
  params.y = y;
  params.width = width;
  params.height = height;
  params.style = style;
  params.exStyle = exStyle;
  params.className = cls->name.c_str();
  params.title = title ? title : "";
  // CS_OWNDC in the class style is what asks the backend for a window that can carry GL.
  params.glCapable = (cls->style & CS_OWNDC) != 0;
  HWND hwnd = BACKEND(CreateNativeWindow)(params);
  if (!hwnd) {
    SetLastErrorCode(ERROR_INVALID_HANDLE);
    return nullptr;
  }

  auto rec = std::make_unique<Window>();
  // The reference stays good when rec is moved into the map below, because only the owning pointer
  // moves, not the Window.
  Window& w = *rec;
  w.hwnd = hwnd;
  w.parent = parent;
  w.parentIsOurs = parentIsOurs;
  w.cls = cls;
  w.proc = procOverride ? procOverride : cls->proc;
  // The record starts hidden whatever the caller asked for; SetVisible adds the bit at the end.
  // Were it already marked visible, SetVisible would see no change and never show the window.
  w.style = style & ~static_cast<DWORD>(WS_VISIBLE);
  w.exStyle = exStyle;
  w.rect = {x, y, x + width, y + height};
  w.text = title ? title : "";
  w.menu = menu;
  w.enabled = !(style & WS_DISABLED);
  // Registration has to come before WM_CREATE, since SendMessageA and the window procedure work
  // with the handle and need to find its record.
  s.windows[hwnd] = std::move(rec);
  s.order.push_back(hwnd);
  if (cls->style & CS_OWNDC) {
    // The DC handle is just the next number of a counter, not a pointer; it gets its meaning from
    // the entry in dcs.
    HDC dc = reinterpret_cast<HDC>(s.nextDC++);
    s.dcs[dc] = {hwnd, true};
    w.ownDC = dc;
  }
  if (s.cursorHidden) ApplyCursorTo(w);

  CREATESTRUCTA cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = parent;
  cs.cy = height;
  cs.cx = width;
  cs.y = y;
  cs.x = x;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = title;
  cs.lpszClass = cls->name.c_str();
  cs.dwExStyle = exStyle;
  LRESULT created = Send(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs));
  // w may dangle after WM_CREATE. A record still present but marked destroying means that its
  // destruction has begun further up the call stack.
  Window* live = FindWindowRecord(hwnd);
  if (!live || live->destroying) {  // the procedure destroyed its own window
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // A result of -1 refuses the window. The destruction sends its own messages, so the error code
  // is set after it, where they can't overwrite it.
  if (created == -1) {
    DestroyWindow(hwnd);
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // The first size and position are sent directly, as the record already holds them and
  // ChangeWindowPos would find nothing changed.
  Send(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(width, height));
  if (IsOurs(hwnd)) Send(hwnd, WM_MOVE, 0, MAKELPARAM(x, y));
  if ((style & WS_VISIBLE) && IsOurs(hwnd)) SetVisible(hwnd, true, true);
  return IsOurs(hwnd) ? hwnd : nullptr;
}

// Marks what a position change leaves as it was, as Windows reports it.
UINT UnchangedFlags(const RECT& old, int x, int y, int width, int height) {
  // With old at 10,10 and 100 by 50, a request for 10,10 and 100 by 80 yields SWP_NOMOVE alone.
  UINT flags = 0;
  if (old.left == x && old.top == y) flags |= SWP_NOMOVE;
  if (old.right - old.left == width && old.bottom - old.top == height) flags |= SWP_NOSIZE;
  return flags;
}

// A move or resize with the messages Windows sends for it:
// WM_WINDOWPOSCHANGING (the procedure may still change the rectangle),
// WM_NCCALCSIZE when the size changes (our windows have no non-client area,
// so the client area is the whole window), the native change, then
// WM_WINDOWPOSCHANGED, from which DefWindowProcA makes WM_MOVE and WM_SIZE.
// Unless SWP_NOREDRAW, the whole window is invalidated with erase.
void ChangeWindowPos(HWND hwnd, int x, int y, int width, int height, UINT flags) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) return;
  // old is a copy because w has to be looked up again after each message, while the old rectangle
  // is needed to the end.
  RECT old = w->rect;
  WINDOWPOS pos{hwnd, nullptr, x, y, width, height, flags | UnchangedFlags(old, x, y, width, height)};
  Send(hwnd, WM_WINDOWPOSCHANGING, 0, reinterpret_cast<LPARAM>(&pos));
  if (!(w = FindWindowRecord(hwnd))) return;
  // A no-move or no-size flag wins over coordinates the procedure may have edited, so the old
  // values are put back.
  if (pos.flags & SWP_NOMOVE) pos.x = old.left, pos.y = old.top;
  if (pos.flags & SWP_NOSIZE) pos.cx = old.right - old.left, pos.cy = old.bottom - old.top;
  pos.cx = std::max(pos.cx, 0);
  pos.cy = std::max(pos.cy, 0);
  // The two flags are worked out anew from the final rectangle. If a move from 0,0 to 5,5 was
  // turned back to 0,0 by the procedure, SWP_NOMOVE is set again and DefWindowProcA sends no
  // WM_MOVE.
  pos.flags = (pos.flags & ~static_cast<UINT>(SWP_NOMOVE | SWP_NOSIZE)) |
              UnchangedFlags(old, pos.x, pos.y, pos.cx, pos.cy);
  RECT next{pos.x, pos.y, pos.x + pos.cx, pos.y + pos.cy};
  if (!(pos.flags & SWP_NOSIZE)) {
    // The rectangles in nc are copies and are not read back; next stays the new window rectangle.
    NCCALCSIZE_PARAMS nc{{next, old, old}, &pos};
    Send(hwnd, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&nc));
    if (!(w = FindWindowRecord(hwnd))) return;
  }
  // The record must hold the new rectangle before WM_WINDOWPOSCHANGED, because DefWindowProcA
  // takes the values for WM_MOVE and WM_SIZE from it.
  w->rect = next;
  if (!w->nativeGone && EnsureDisplay()) BACKEND(MoveNativeWindow)(hwnd, pos.x, pos.y, pos.cx, pos.cy);
  Send(hwnd, WM_WINDOWPOSCHANGED, 0, reinterpret_cast<LPARAM>(&pos));
  if (!(pos.flags & SWP_NOREDRAW) && (w = FindWindowRecord(hwnd))) Invalidate(*w, nullptr, true);
}

// Appends depth-first with each parent ahead of its children: A with children B and C, and D
// inside B, gives A, B, D, C.
void CollectTree(HWND hwnd, std::vector<HWND>* out) {
  out->push_back(hwnd);
  for (HWND child : ChildWindows(hwnd)) CollectTree(child, out);
}

}  // namespace

// ------------------------------------------------------------- records

Window* FindWindowRecord(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto& m = St().windows;
  // A window under destruction is still found here until DestroyTree erases it, so callers that
  // care must test destroying.
  auto it = m.find(hwnd);
  return it == m.end() ? nullptr : it->second.get();
}

std::shared_ptr<const WindowClass> FindWindowClass(LPCSTR name) {
  if (!name) return nullptr;
  State& s = St();
  // Atoms arrive as small integers in the pointer argument and must be told apart first; reading
  // such a value as a string would touch an invalid address.
  if (IS_INTRESOURCE(name)) {  // an atom
    ATOM atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(name));
    for (auto& c : s.classes)
      if (c->atom == atom) return c;
    return nullptr;
  }
  std::string lower = Lower(name);
  for (auto& c : s.classes)
    if (Lower(c->name) == lower) return c;
  return nullptr;
}

// The result is a copy, so callers may send messages while walking it, but must look up each
// handle again. The test of parent keeps null from matching the top-level windows.
std::vector<HWND> ChildWindows(HWND parent) {
  std::vector<HWND> out;
  for (HWND h : St().order) {
    Window* w = FindWindowRecord(h);
    if (w && w->parent == parent && parent) out.push_back(h);
  }
  return out;
}

std::vector<HWND> AllWindows() { return St().order; }

// Climbs through parents of ours and stops below a foreign one, so the result is a window of ours.
HWND TopLevelOf(HWND hwnd) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  while (w->parentIsOurs) {
    Window* p = FindWindowRecord(w->parent);
    if (!p) break;
    w = p;
  }
  return w->hwnd;
}

bool IsSelfOrDescendant(HWND hwnd, HWND ancestor) {
  for (Window* w = FindWindowRecord(hwnd); w; w = w->parentIsOurs ? FindWindowRecord(w->parent) : nullptr) {
    if (w->hwnd == ancestor) return true;
    // At the top of our chain the parent is foreign or null. A foreign ancestor matches if it is
    // this direct parent; the second test keeps a null ancestor from matching a top-level window.
    if (!w->parentIsOurs) return w->parent == ancestor && ancestor;
  }
  return false;
}

HWND CreateWindowWithProc(WNDPROC proc, DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                          int width, int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  std::shared_ptr<const WindowClass> cls = FindWindowClass(className);
  if (!cls) {
    // This class is not added to the registered ones: it has atom 0, FindWindowClass does not see
    // it, and it lives as long as a window shares it.
    auto c = std::make_shared<WindowClass>();
    c->name = className && !IS_INTRESOURCE(className) ? className : "";
    c->proc = proc;
    c->instance = instance;
    cls = c;
  }
  return CreateWindowImpl(proc, cls, exStyle, title, style, x, y, width, height, parent, menu, instance, param);
}

WNDPROC SetWindowProc(HWND hwnd, WNDPROC proc) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) return nullptr;
  WNDPROC old = w->proc;
  w->proc = proc;
  return old;
}

void FitChildrenToForeignParent(HWND parent, int width, int height) {
  // On Windows a parent's procedure sizes its children; a foreign parent's
  // does not know ours, so the platform does it for them.
  for (HWND child : ChildWindows(parent)) {
    Window* w = FindWindowRecord(child);
    // Moving one child runs procedures that may destroy the next, so each is looked up afresh and
    // dying ones are passed over.
    if (!w || w->destroying || w->nativeGone || w->parentIsOurs || !(w->style & WS_CHILD)) continue;
    // The host only moved its window: ours has nothing to change.
    if (w->rect.left == 0 && w->rect.top == 0 && w->rect.right == width && w->rect.bottom == height) continue;
    MoveWindow(child, 0, 0, width, height, TRUE);
  }
}

// ------------------------------------------------------------- destruction

void DestroyTree(HWND hwnd, bool nativeGone) {
  Window* root = FindWindowRecord(hwnd);
  // The destroying mark makes a nested call for the same window return here, so its messages are
  // not sent twice.
  if (!root || root->destroying) return;
  State& s = St();
  std::vector<HWND> tree;
  CollectTree(hwnd, &tree);  // parent first, then children depth-first
  // The whole tree is marked before the first message goes out. A procedure that calls
  // DestroyWindow on a child from WM_DESTROY then gets TRUE without starting a second run.
  for (HWND h : tree) {
    Window* w = FindWindowRecord(h);
    if (!w) continue;
    w->destroying = true;
    if (nativeGone) w->nativeGone = true;
  }
  if (s.focus && std::find(tree.begin(), tree.end(), s.focus) != tree.end()) s.focus = nullptr;
  if (s.active == hwnd) s.active = nullptr;
  for (HWND h : tree) {
    if (!FindWindowRecord(h)) continue;
    Send(h, WM_DESTROY, 0, 0);
  }
  // Walking the list backwards puts children before parents: A, B, D, C gets WM_NCDESTROY in the
  // order C, D, B, A.
  for (auto it = tree.rbegin(); it != tree.rend(); ++it) {
    if (!FindWindowRecord(*it)) continue;
    Send(*it, WM_NCDESTROY, 0, 0);
  }
  // Looked up again, since the native window may have been marked gone while the messages ran.
  Window* top = FindWindowRecord(hwnd);
  bool nativeAlive = top && !top->nativeGone;
  // The lock is let go through the backend only if the root's native window still exists;
  // otherwise just our note of the grab is cleared.
  if (s.grabWindow && std::find(tree.begin(), tree.end(), s.grabWindow) != tree.end()) {
    s.grabWindow = nullptr;
    if (nativeAlive) ReleaseLock();
  }
  // Queue entries, timers and DCs go while the records still exist, and before the native window
  // is destroyed.
  for (HWND h : tree) DropWindowState(h);
  // One backend call for the root covers the tree; the children get none of their own.
  if (nativeAlive && EnsureDisplay()) BACKEND(DestroyNativeWindow)(hwnd);
  for (HWND h : tree) {
    s.windows.erase(h);
    s.order.erase(std::remove(s.order.begin(), s.order.end(), h), s.order.end());
    // Cleared a second time because a procedure may have moved focus or activation back to a dying
    // window during the messages above.
    if (s.focus == h) s.focus = nullptr;
    if (s.active == h) s.active = nullptr;
  }
}

// ------------------------------------------------------------- show, activation

void SetVisible(HWND hwnd, bool visible, bool activate) {
  Window* w = FindWindowRecord(hwnd);
  // No change means no messages, so showing a visible window neither repaints nor activates it.
  if (!w || w->visible == visible) return;
  Send(hwnd, WM_SHOWWINDOW, visible ? TRUE : FALSE, 0);
  w = FindWindowRecord(hwnd);
  if (!w) return;
  w->visible = visible;
  if (visible)
    w->style |= WS_VISIBLE;
  else
    w->style &= ~static_cast<DWORD>(WS_VISIBLE);
  if (!w->nativeGone && EnsureDisplay()) BACKEND(ShowNativeWindow)(hwnd, visible);
  if (visible) {
    Invalidate(*w, nullptr, true);
    // Worked out before Activate, whose messages may destroy the window and leave w dangling.
    bool top = IsTopLevel(*w);
    if (top && activate) Activate(hwnd);
    if (top) TryGrab();
  } else {
    // A hidden window needs no pending update, as showing it again invalidates its whole area.
    w->updatePending = w->erasePending = false;
    if (St().active == hwnd) Deactivate();
  }
}

void Activate(HWND top) {
  State& s = St();
  if (!IsOurs(top)) return;
  // Both tests are needed: Deactivate leaves s.active in place, so returning to the same window
  // must still send the activation messages.
  if (s.appActive && s.active == top) return;
  if (!s.appActive) {
    // Set before the broadcast, so that a procedure calling Activate from WM_ACTIVATEAPP does not
    // start the broadcast again.
    s.appActive = true;
    for (HWND h : AllWindows()) {
      Window* w = FindWindowRecord(h);
      if (w && IsTopLevel(*w) && !w->destroying) Send(h, WM_ACTIVATEAPP, TRUE, 0);
    }
  }
  HWND old = s.active;
  if (old && old != top && IsOurs(old)) Send(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(top));
  s.active = top;
  if (IsOurs(top)) Send(top, WM_ACTIVATE, WA_ACTIVE, reinterpret_cast<LPARAM>(old));
  // Focus already inside the window stays there, for example on a control the procedure focused
  // while handling WM_ACTIVATE.
  if (IsOurs(top) && !IsSelfOrDescendant(s.focus, top)) SetFocus(top);
}

void Deactivate() {
  State& s = St();
  if (!s.appActive) return;
  // s.active is not cleared, here or below; appActive alone records that the program lost
  // activation.
  HWND old = s.active;
  if (old && IsOurs(old)) Send(old, WM_ACTIVATE, WA_INACTIVE, 0);
  s.appActive = false;
  for (HWND h : AllWindows()) {
    Window* w = FindWindowRecord(h);
    if (w && IsTopLevel(*w) && !w->destroying) Send(h, WM_ACTIVATEAPP, FALSE, 0);
  }
  if (s.focus && IsOurs(s.focus)) {
    HWND f = s.focus;
    // Cleared before the message, so that GetFocus inside the WM_KILLFOCUS handler already returns
    // null.
    s.focus = nullptr;
    Send(f, WM_KILLFOCUS, 0, 0);
  }
}

// If the window's rectangle can't be had, the point comes back unchanged.
POINT ClientToScreenPoint(HWND hwnd, POINT pt) {
  RECT rc;
  if (GetWindowRect(hwnd, &rc)) {
    pt.x += rc.left;
    pt.y += rc.top;
  }
  return pt;
}

}  // namespace core

using namespace core;

// ------------------------------------------------------------- classes

extern "C" ATOM WINAPI RegisterClassA(const WNDCLASSA* wc) {
  if (!wc || !wc->lpszClassName || IS_INTRESOURCE(wc->lpszClassName) || !*wc->lpszClassName || !wc->lpfnWndProc) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The comparison ignores case, so "MAIN" is refused once "Main" is registered.
  if (FindWindowClass(wc->lpszClassName)) {
    SetLastErrorCode(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  State& s = St();
  auto c = std::make_shared<WindowClass>();
  c->name = wc->lpszClassName;
  c->style = wc->style;
  c->proc = wc->lpfnWndProc;
  c->instance = wc->hInstance;
  c->icon = wc->hIcon;
  c->cursor = wc->hCursor;
  c->background = wc->hbrBackground;
  // Atoms count up from 0xC000, which keeps them nonzero and in the range that FindWindowClass
  // recognises as an atom rather than a string.
  c->atom = s.nextAtom++;
  s.classes.push_back(c);
  return c->atom;
}

// ------------------------------------------------------------- windows

extern "C" HWND WINAPI CreateWindowExA(DWORD exStyle, LPCSTR className, LPCSTR title, DWORD style, int x, int y,
                                       int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                                       LPVOID param) {
  std::shared_ptr<const WindowClass> cls = FindWindowClass(className);
  if (!cls) {
    SetLastErrorCode(kErrorCannotFindClass);
    return nullptr;
  }
  return CreateWindowImpl(nullptr, cls, exStyle, title, style, x, y, width, height, parent, menu, instance, param);
}

extern "C" BOOL WINAPI DestroyWindow(HWND hwnd) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // A window already on its way out is left to the running DestroyTree, and the caller still gets
  // TRUE.
  if (!w->destroying) DestroyTree(hwnd, false);
  return TRUE;
}

extern "C" BOOL WINAPI IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  if (IsOurs(hwnd)) return TRUE;
  if (!EnsureDisplay()) return FALSE;
  return BACKEND(IsNativeWindow)(hwnd) ? TRUE : FALSE;
}

extern "C" BOOL WINAPI IsWindowVisible(HWND hwnd) {
  // Each ancestor of ours must be visible too. A foreign parent ends the walk and its own
  // visibility is not asked for.
  for (Window* w = FindWindowRecord(hwnd); w; w = w->parentIsOurs ? FindWindowRecord(w->parent) : nullptr) {
    if (!w->visible) return FALSE;
    if (!w->parentIsOurs) return TRUE;
  }
  return FALSE;
}

extern "C" BOOL WINAPI ShowWindow(HWND hwnd, int cmd) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Read before SetVisible, after which w may dangle. Commands other than SW_HIDE are treated
  // alike, as a plain show with activation.
  BOOL was = w->visible ? TRUE : FALSE;
  SetVisible(hwnd, cmd != SW_HIDE, true);
  return was;
}

extern "C" BOOL WINAPI UpdateWindow(HWND hwnd) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  // WM_PAINT is sent straight to the procedure, past the queue. Under a hidden ancestor the update
  // stays pending instead.
  if (w->updatePending && IsWindowVisible(hwnd)) SendMessageA(hwnd, WM_PAINT, 0, 0);
  return TRUE;
}

extern "C" HWND WINAPI GetParent(HWND hwnd) {
  if (Window* w = FindWindowRecord(hwnd)) return w->parent;
  if (!hwnd || !EnsureDisplay()) return nullptr;
  return BACKEND(NativeParent)(hwnd);
}

extern "C" BOOL WINAPI GetClientRect(HWND hwnd, LPRECT rc) {
  if (!rc) return FALSE;
  // The client area is the whole window moved to the origin: a record of 10,20 to 110,70 gives 0,0
  // to 100,50.
  if (Window* w = FindWindowRecord(hwnd)) {
    *rc = {0, 0, w->rect.right - w->rect.left, w->rect.bottom - w->rect.top};
    return TRUE;
  }
  if (hwnd && EnsureDisplay() && BACKEND(NativeClientRect)(hwnd, rc)) return TRUE;
  SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
  return FALSE;
}

extern "C" BOOL WINAPI GetWindowRect(HWND hwnd, LPRECT rc) {
  if (!rc) return FALSE;
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    if (hwnd && EnsureDisplay() && BACKEND(NativeScreenRect)(hwnd, rc)) return TRUE;
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // Records are relative to their parent, so the recursion adds up the offsets to the screen. A
  // child at 5,5 in a parent at 100,200 ends up at 105,205.
  RECT r = w->rect;
  if (w->parent) {
    RECT p{};
    if (GetWindowRect(w->parent, &p)) {
      r.left += p.left;
      r.right += p.left;
      r.top += p.top;
      r.bottom += p.top;
    }
  }
  *rc = r;
  return TRUE;
}

extern "C" BOOL WINAPI MoveWindow(HWND hwnd, int x, int y, int width, int height, BOOL repaint) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  ChangeWindowPos(hwnd, x, y, std::max(width, 0), std::max(height, 0),
                  SWP_NOZORDER | SWP_NOACTIVATE | (repaint ? 0 : SWP_NOREDRAW));
  return TRUE;
}

extern "C" BOOL WINAPI SetWindowPos(HWND hwnd, HWND after, int x, int y, int cx, int cy, UINT flags) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (after == HWND_TOPMOST) w->exStyle |= WS_EX_TOPMOST;
  if (!(flags & SWP_NOMOVE) || !(flags & SWP_NOSIZE)) {
    // The half that the flags exclude is filled from the record: with SWP_NOMOVE and a size of 300
    // by 200, the window is resized where it stands.
    int nx = (flags & SWP_NOMOVE) ? w->rect.left : x;
    int ny = (flags & SWP_NOMOVE) ? w->rect.top : y;
    int nw = (flags & SWP_NOSIZE) ? w->rect.right - w->rect.left : cx;
    int nh = (flags & SWP_NOSIZE) ? w->rect.bottom - w->rect.top : cy;
    MoveWindow(hwnd, nx, ny, nw, nh, TRUE);
  }
  w = FindWindowRecord(hwnd);
  // HWND_TOP is the null handle, so passing nullptr as after raises the window too. Other values
  // leave the stacking order alone.
  if (w && !w->nativeGone && (after == HWND_TOP || after == HWND_TOPMOST) && EnsureDisplay())
    BACKEND(RaiseNativeWindow)(hwnd);
  if (w && !(flags & SWP_NOACTIVATE) && IsTopLevel(*w) && w->visible) Activate(hwnd);
  return TRUE;
}

extern "C" HWND WINAPI FindWindowA(LPCSTR className, LPCSTR title) {
  // Ours first (no round trip), then every top-level window of the display.
  for (HWND h : AllWindows()) {
    Window* w = FindWindowRecord(h);
    // Null for className or title matches everything. Class names are compared without regard to
    // case, titles exactly.
    if (!w || w->parent || w->destroying) continue;
    if (className && Lower(w->cls->name) != Lower(className)) continue;
    if (title && w->text != title) continue;
    return h;
  }
  if (!EnsureDisplay()) return nullptr;
  return BACKEND(FindNativeWindow)(className, title);
}

extern "C" HWND WINAPI GetForegroundWindow(void) {
  if (!EnsureDisplay()) return nullptr;
  return BACKEND(ForegroundNativeWindow)();
}

extern "C" BOOL WINAPI SetForegroundWindow(HWND hwnd) {
  if (!hwnd || !EnsureDisplay()) return FALSE;
  if (IsOurs(hwnd)) {
    HWND top = TopLevelOf(hwnd);
    Window* w = FindWindowRecord(top);
    if (w->nativeGone) return FALSE;
    BACKEND(SetForegroundNativeWindow)(top);
    // Our own activation messages are sent at once, without waiting for the backend to report the
    // change.
    Activate(top);
    return TRUE;
  }
  if (!BACKEND(IsNativeWindow)(hwnd)) return FALSE;
  BACKEND(SetForegroundNativeWindow)(hwnd);
  return TRUE;
}

extern "C" HWND WINAPI SetFocus(HWND hwnd) {
  State& s = St();
  HWND old = s.focus;
  if (hwnd && !IsOurs(hwnd)) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  // Setting the focus where it already is sends nothing.
  if (hwnd == old) return old;
  if (hwnd) {
    Window* w = FindWindowRecord(hwnd);
    if (!w->enabled) return nullptr;
    HWND top = TopLevelOf(hwnd);
    HWND oldTop = old ? TopLevelOf(old) : nullptr;
    // The backend is told only when the focus moves to another top-level window; between controls
    // of one window the change stays within the core.
    if (top != oldTop) {
      Window* t = FindWindowRecord(top);
      if (t && !t->nativeGone && EnsureDisplay()) BACKEND(FocusNativeWindow)(top);
    }
  }
  // Stored before the messages, so both procedures see the new focus through GetFocus.
  s.focus = hwnd;
  if (old && IsOurs(old)) SendMessageA(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  // The WM_KILLFOCUS handler may have destroyed hwnd or moved the focus elsewhere; in either case
  // WM_SETFOCUS would be false news.
  if (hwnd && IsOurs(hwnd) && s.focus == hwnd) SendMessageA(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

extern "C" HWND WINAPI GetFocus(void) { return St().focus; }

extern "C" BOOL WINAPI EnableWindow(HWND hwnd, BOOL enable) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  // The result tells whether the window was disabled before, not whether the call succeeded.
  BOOL wasDisabled = w->enabled ? FALSE : TRUE;
  bool want = enable != FALSE;
  if (w->enabled == want) return wasDisabled;
  w->enabled = want;
  if (want)
    w->style &= ~static_cast<DWORD>(WS_DISABLED);
  else
    w->style |= WS_DISABLED;
  // A disabled window must not keep the keyboard, and neither may its children, so focus is taken
  // away before WM_ENABLE is sent.
  if (!want && IsSelfOrDescendant(St().focus, hwnd)) SetFocus(nullptr);
  SendMessageA(hwnd, WM_ENABLE, want ? TRUE : FALSE, 0);
  return wasDisabled;
}

extern "C" BOOL WINAPI IsWindowEnabled(HWND hwnd) {
  Window* w = FindWindowRecord(hwnd);
  return w && w->enabled ? TRUE : FALSE;
}

extern "C" BOOL WINAPI SetWindowTextA(HWND hwnd, LPCSTR text) {
  if (!IsOurs(hwnd)) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  // The text travels as a message, so a procedure can intercept it; DefWindowProcA does the
  // storing. Null is passed on as an empty string.
  return SendMessageA(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE : FALSE;
}

extern "C" int WINAPI GetWindowTextA(HWND hwnd, LPSTR buffer, int max) {
  if (!buffer || max <= 0) return 0;
  // Terminated first, so the caller holds a valid empty string even if the call fails below.
  buffer[0] = '\0';
  if (!IsOurs(hwnd)) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(SendMessageA(hwnd, WM_GETTEXT, static_cast<WPARAM>(max), reinterpret_cast<LPARAM>(buffer)));
}

extern "C" LONG WINAPI GetWindowLongA(HWND hwnd, int index) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  switch (index) {
    case GWL_STYLE:
      return static_cast<LONG>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG>(w->exStyle);
    default:
      SetLastErrorCode(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

extern "C" LRESULT WINAPI CallWindowProcA(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return proc ? proc(hwnd, msg, wParam, lParam) : 0;
}

// ------------------------------------------------------------- DefWindowProcA

extern "C" LRESULT WINAPI DefWindowProcA(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  State& s = St();
  // Logged ahead of the record check, so messages for windows that aren't ours appear in the log
  // as well.
  if (s.logDefProc) s.defProcLog.emplace_back(hwnd, msg);
  Window* w = FindWindowRecord(hwnd);
  if (!w) return 0;
  switch (msg) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    // Bit 29 of lParam says that Alt was down; the backend is asked only when it is clear. The
    // command is posted, not sent, so the window isn't closed in the middle of its key message.
    case WM_SYSKEYDOWN:
      // Alt+F4 closes the top-level window, through its system command.
      if (wParam == VK_F4 && ((static_cast<DWORD>(lParam) & (1u << 29)) || (EnsureDisplay() && BACKEND(AltDown)())))
        PostMessageA(TopLevelOf(hwnd), WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved and masked off: 0xF063 still counts as
      // SC_CLOSE, 0xF060.
      if ((wParam & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_RBUTTONUP: {
      // WM_CONTEXTMENU carries screen coordinates: a click at 12,8 in a window at 100,200 is
      // reported as 112,208.
      POINT pt = ClientToScreenPoint(hwnd, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
      SendMessageA(hwnd, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(hwnd), MAKELPARAM(pt.x, pt.y));
      return 0;
    }
    case WM_KEYDOWN:
      // F1 asks for help; no HELPINFO is built, so lParam is 0.
      if (wParam == VK_F1) SendMessageA(hwnd, WM_HELP, 0, 0);
      return 0;
    case WM_HELP:
    case WM_CONTEXTMENU:
      // A child hands help and context-menu requests up to its parent.
      if ((w->style & WS_CHILD) && w->parent) return SendMessageA(w->parent, msg, wParam, lParam);
      return 0;
    case WM_WINDOWPOSCHANGED: {
      const WINDOWPOS* pos = reinterpret_cast<const WINDOWPOS*>(lParam);
      if (!pos) return 0;
      // Copied because the WM_MOVE handler may destroy the window; WM_SIZE is then skipped by the
      // IsOurs test.
      RECT rc = w->rect;
      if (!(pos->flags & SWP_NOMOVE)) SendMessageA(hwnd, WM_MOVE, 0, MAKELPARAM(rc.left, rc.top));
      if (!(pos->flags & SWP_NOSIZE) && IsOurs(hwnd))
        SendMessageA(hwnd, WM_SIZE, SIZE_RESTORED, MAKELPARAM(rc.right - rc.left, rc.bottom - rc.top));
      return 0;
    }
    // The empty paint cycle settles the pending update; without it the window would keep being
    // asked to paint.
    case WM_PAINT: {
      PAINTSTRUCT ps;
      BeginPaint(hwnd, &ps);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_ERASEBKGND: {
      COLORREF color;
      // Without a brush the answer is 0, meaning that the background was not erased.
      if (!BrushColor(w->cls->background, &color)) return 0;
      RECT rc;
      // During BeginPaint's own erase the fill is limited to the rectangle being repainted; a
      // WM_ERASEBKGND from elsewhere fills the whole client area.
      if (s.eraseWindow == hwnd)
        rc = s.eraseRect;
      else
        GetClientRect(hwnd, &rc);
      if (!w->nativeGone && EnsureDisplay() && rc.right > rc.left && rc.bottom > rc.top)
        BACKEND(FillNativeRect)(hwnd, rc, color);
      return 1;
    }
    case WM_SETCURSOR:
      // A child asks its parent first; a parent that answers TRUE decides.
      if ((w->style & WS_CHILD) && w->parentIsOurs && SendMessageA(w->parent, WM_SETCURSOR, wParam, lParam))
        return TRUE;
      // A class without a cursor leaves the current one in place, and so does a hit outside the
      // client area.
      if (w->cls->cursor && LOWORD(lParam) == HTCLIENT) SetCursor(w->cls->cursor);
      return FALSE;
    case WM_SETTEXT: {
      // The record keeps its own copy, so the caller's buffer may go away after the call.
      w->text = lParam ? reinterpret_cast<const char*>(lParam) : "";
      if (!w->nativeGone && EnsureDisplay()) BACKEND(SetNativeTitle)(hwnd, w->text.c_str());
      return TRUE;
    }
    case WM_GETTEXT: {
      if (!lParam || wParam == 0) return 0;
      char* out = reinterpret_cast<char*>(lParam);
      // wParam counts the terminator: with 5 and the text "Hello World", four characters are
      // copied and 4 is returned. The check for 0 above keeps the subtraction from wrapping.
      size_t n = std::min(w->text.size(), static_cast<size_t>(wParam) - 1);
      memcpy(out, w->text.data(), n);
      out[n] = '\0';
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w->text.size());
    default:
      return 0;
  }
}
