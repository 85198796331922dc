// paint.cpp - update regions, painting, device contexts, GDI, WGL, cursor.
//
// An update region is kept as one bounding rectangle per window, which is
// all the program needs: it repaints whole windows.
#include <string.h>

#include <algorithm>

#include "state.h"
// Frame skipping in the graphics layer, when the program links one.
#include "gl_layer/gl_layer_hooks.h"

namespace core {

namespace {

// Keeps track of what each window has to repaint, hands out device contexts and passes drawing,
// OpenGL and cursor work on to the backend. Invalidation gathers in the window record's update
// rectangle and flags, until BeginPaint or ValidateRect takes it out. A device context is a handle
// that leads to a window through a table in the shared state; the screen's is this fixed handle,
// compared directly. OpenGL calls build on each other: a window needs a pixel format before a
// context can be created for it. EnsureDisplay has to succeed before the backend is used.
const HDC kScreenDC = reinterpret_cast<HDC>(static_cast<uintptr_t>(0xD0));

// Stock brushes are fixed handles; system-colour brushes are COLOR_x + 1.
constexpr uintptr_t kStockBase = 0x5700;
// BrushColor undoes this sum to get the index back, so both must use the same base.
HBRUSH StockBrush(int i) { return reinterpret_cast<HBRUSH>(kStockBase + static_cast<uintptr_t>(i)); }

// Right and bottom are exclusive. Inverted rectangles count as empty too, which Intersect relies
// on.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

RECT Intersect(const RECT& a, const RECT& b) {
  // Rectangles that don't meet come out inverted: x ranges 0..10 and 20..30 give left 20, right
  // 10. They are turned into all zeros below.
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  if (Empty(r)) r = {0, 0, 0, 0};
  return r;
}

RECT Union(const RECT& a, const RECT& b) {
  // An empty side must be left out, or its zeros would pull the result to the origin: {0,0,0,0}
  // with {50,50,60,60} would become {0,0,60,60}.
  if (Empty(a)) return b;
  if (Empty(b)) return a;
  return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right), std::max(a.bottom, b.bottom)};
}

// The whole window rectangle moved to the origin; no frame or caption is taken off.
RECT ClientOf(const Window& w) { return {0, 0, w.rect.right - w.rect.left, w.rect.bottom - w.rect.top}; }

// The bounding rectangle of (a minus b): b only shrinks a when it covers a
// whole edge strip of it.
RECT Subtract(const RECT& a, const RECT& b) {
  // The result may be larger than what is really left, never smaller, so no area that still needs
  // painting is lost.
  RECT r = a;
  if (Empty(Intersect(a, b))) return r;
  // b spans the full width, so it can cut the top or bottom: {0,0,100,100} minus {0,0,100,30}
  // leaves {0,30,100,100}. A band through the middle, rows 40 to 60, changes nothing, since the
  // parts above and below still have a as their bounds.
  if (b.left <= a.left && b.right >= a.right) {
    if (b.top <= a.top && b.bottom >= a.bottom) return {0, 0, 0, 0};
    if (b.top <= a.top) r.top = b.bottom;
    else if (b.bottom >= a.bottom) r.bottom = b.top;
  } else if (b.top <= a.top && b.bottom >= a.bottom) {
    // The same for a b that spans the full height: columns 70 to 100 taken from 0 to 100 leave 0
    // to 70.
    if (b.left <= a.left) r.left = b.right;
    else if (b.right >= a.right) r.right = b.left;
  }
  return r;
}

// The pointer leads into the table itself, so don't use it after ReleaseDC has erased the entry.
DeviceContext* FindDC(HDC hdc) {
  auto& m = St().dcs;
  auto it = m.find(hdc);
  return it == m.end() ? nullptr : &it->second;
}

// The window a DC draws on; null for the screen DC and unknown DCs.
HWND DCWindow(HDC hdc) {
  DeviceContext* dc = FindDC(hdc);
  return dc ? dc->hwnd : nullptr;
}

}  // namespace

void Invalidate(Window& w, const RECT* rc, bool erase) {
  // A caller's rectangle is clipped to the client area, so one wholly outside leaves the window
  // untouched.
  RECT area = rc ? Intersect(*rc, ClientOf(w)) : ClientOf(w);
  if (Empty(area)) return;  // as on Windows: a 0 x 0 window is never painted
  gl_layer::HookForgetShownFrame(w.hwnd);  // exposed, erased or resized
  w.update = Union(w.update, area);
  w.updatePending = true;
  // Only ever switched on here: a later call without erase does not cancel an erase already asked
  // for.
  if (erase) w.erasePending = true;
}

// False means there is nothing to paint with (no brush, NULL_BRUSH or an unknown handle), and
// *color is then left unwritten.
bool BrushColor(HBRUSH brush, COLORREF* color) {
  uintptr_t v = reinterpret_cast<uintptr_t>(brush);
  if (!brush) return false;
  if (v >= kStockBase && v <= kStockBase + NULL_BRUSH) {
    static const COLORREF kStock[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(128, 128, 128), RGB(64, 64, 64),
                                      RGB(0, 0, 0)};
    int i = static_cast<int>(v - kStockBase);
    // Must come before the lookup: NULL_BRUSH is index 5 and the table ends at index 4.
    if (i == NULL_BRUSH) return false;
    *color = kStock[i];
    return true;
  }
  // The offset of one keeps colour 0 apart from a null brush: COLOR_BTNFACE, 15, arrives as 16.
  if (v >= 1 && v <= 31) {  // COLOR_x + 1
    switch (v - 1) {
      case COLOR_WINDOW: *color = RGB(255, 255, 255); break;
      case COLOR_BTNFACE: *color = RGB(212, 208, 200); break;
      default: *color = RGB(192, 192, 192); break;
    }
    return true;
  }
  return false;
}

void ApplyCursorTo(Window& w) {
  State& s = St();
  // The window record holds the state last applied and the shared state the wanted one; equal
  // means no backend call.
  if (w.cursorHidden == s.cursorHidden || w.nativeGone || w.destroying) return;
  w.cursorHidden = s.cursorHidden;
  if (EnsureDisplay()) BACKEND(SetCursorHidden)(w.hwnd, s.cursorHidden);
}

}  // namespace core

using namespace core;

// ------------------------------------------------------------- update regions

extern "C" BOOL WINAPI InvalidateRect(HWND hwnd, const RECT* rc, BOOL erase) {
  // A null window means all of them, each in full: the rectangle is ignored.
  if (!hwnd) {
    for (HWND h : AllWindows())
      if (Window* w = FindWindowRecord(h)) Invalidate(*w, nullptr, erase != FALSE);
    return TRUE;
  }
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  Invalidate(*w, rc, erase != FALSE);
  return TRUE;
}

extern "C" BOOL WINAPI ValidateRect(HWND hwnd, const RECT* rc) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (!w->updatePending) return TRUE;
  // No rectangle validates everything.
  RECT left = rc ? Subtract(w->update, *rc) : RECT{0, 0, 0, 0};
  // Both flags drop only when nothing is left; after a partial validation a pending erase stays
  // pending.
  if (Empty(left)) {
    w->updatePending = w->erasePending = false;
    w->update = {0, 0, 0, 0};
  } else {
    w->update = left;
  }
  return TRUE;
}

// Reports the region without validating it, so the window still counts as needing paint
// afterwards.
extern "C" BOOL WINAPI GetUpdateRect(HWND hwnd, LPRECT rc, BOOL erase) {
  Window* w = FindWindowRecord(hwnd);
  if (!w) return FALSE;
  if (!w->updatePending) {
    if (rc) *rc = {0, 0, 0, 0};
    return FALSE;
  }
  if (rc) *rc = w->update;
  if (erase && w->erasePending) {
    HDC dc = GetDC(hwnd);
    // A zero answer means the background was not erased, so the request stays for BeginPaint.
    w->erasePending = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0) == 0;
    ReleaseDC(hwnd, dc);
  }
  return TRUE;
}

extern "C" HDC WINAPI BeginPaint(HWND hwnd, LPPAINTSTRUCT ps) {
  Window* w = FindWindowRecord(hwnd);
  if (!w || !ps) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  memset(ps, 0, sizeof(*ps));
  HDC dc = GetDC(hwnd);
  ps->hdc = dc;
  ps->rcPaint = w->updatePending ? w->update : RECT{0, 0, 0, 0};
  // Read before the flags are cleared below, as it decides whether WM_ERASEBKGND is sent.
  bool erase = w->erasePending;
  // The region is validated before the erase, so that what the erase or the
  // painting invalidates again makes a new WM_PAINT.
  w->updatePending = w->erasePending = false;
  w->update = {0, 0, 0, 0};
  if (erase) {
    State& s = St();
    // The shared state names the window and area being erased while the message is handled. The
    // old values are put back afterwards, so a BeginPaint nested inside another one's erase
    // doesn't lose the outer area.
    HWND prevWindow = s.eraseWindow;
    RECT prevRect = s.eraseRect;
    s.eraseWindow = hwnd;
    s.eraseRect = ps->rcPaint;
    LRESULT erased = SendMessageA(hwnd, WM_ERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    s.eraseWindow = prevWindow;
    s.eraseRect = prevRect;
    // Tells the caller that the background is still its own job, because the handler returned
    // zero.
    ps->fErase = erased == 0 ? TRUE : FALSE;
  }
  return dc;
}

// Only gives back the DC; BeginPaint has already validated the region.
extern "C" BOOL WINAPI EndPaint(HWND hwnd, const PAINTSTRUCT* ps) {
  if (!ps) return FALSE;
  ReleaseDC(hwnd, ps->hdc);
  return TRUE;
}

// ------------------------------------------------------------- device contexts

extern "C" HDC WINAPI GetDC(HWND hwnd) {
  State& s = St();
  if (!hwnd) return EnsureDisplay() ? kScreenDC : nullptr;
  Window* w = FindWindowRecord(hwnd);
  // A window with its own DC gets the same handle each time, with no new table entry.
  if (w && w->ownDC) return w->ownDC;
  if (!w && !IsWindow(hwnd)) {
    SetLastErrorCode(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  HDC dc = reinterpret_cast<HDC>(s.nextDC++);
  // The false marks it as not the window's own, so ReleaseDC will remove it.
  s.dcs[dc] = {hwnd, false};
  return dc;
}

extern "C" int WINAPI ReleaseDC(HWND, HDC hdc) {
  if (hdc == kScreenDC) return 1;
  DeviceContext* dc = FindDC(hdc);
  if (!dc) return 0;
  // An own DC stays in the table and remains usable after release.
  if (!dc->own) St().dcs.erase(hdc);
  return 1;
}

extern "C" HWND WINAPI WindowFromDC(HDC hdc) { return DCWindow(hdc); }

// No clip region is kept per DC, so the box is the whole client area, or the whole screen for the
// screen DC.
extern "C" int WINAPI GetClipBox(HDC hdc, LPRECT rc) {
  if (!rc) return ERROR;
  if (hdc == kScreenDC) {
    if (!EnsureDisplay()) return ERROR;
    *rc = BACKEND(ScreenRect)();
    return Empty(*rc) ? NULLREGION : SIMPLEREGION;
  }
  HWND hwnd = DCWindow(hdc);
  if (!hwnd || !GetClientRect(hwnd, rc)) return ERROR;
  return Empty(*rc) ? NULLREGION : SIMPLEREGION;
}

extern "C" int WINAPI GetDeviceCaps(HDC hdc, int index) {
  // A window's DC gives the same answers as the screen's; the DC is only checked for existence.
  if (hdc != kScreenDC && !FindDC(hdc)) return 0;
  if (!EnsureDisplay()) return 0;
  switch (index) {
    case BITSPIXEL:
      return BACKEND(ScreenBitsPerPixel)();
    case HORZRES: {
      RECT r = BACKEND(ScreenRect)();
      return r.right - r.left;
    }
    case VERTRES: {
      RECT r = BACKEND(ScreenRect)();
      return r.bottom - r.top;
    }
    case LOGPIXELSY:
      return 96;
    default:
      return 0;
  }
}

extern "C" HGDIOBJ WINAPI GetStockObject(int i) {
  // Only the stock brushes exist here; fonts, pens and other stock objects give null.
  if (i < WHITE_BRUSH || i > NULL_BRUSH) return nullptr;
  return StockBrush(i);
}

extern "C" int WINAPI FillRect(HDC hdc, const RECT* rc, HBRUSH brush) {
  HWND hwnd = DCWindow(hdc);
  COLORREF color;
  // The screen DC has no window, so it can't be filled.
  if (!rc || !hwnd || !BrushColor(brush, &color)) return 0;
  Window* w = FindWindowRecord(hwnd);
  if ((w && w->nativeGone) || !EnsureDisplay()) return 0;
  // An empty rectangle succeeds without drawing.
  if (!Empty(*rc)) {
    // The fill covers the picture the graphics layer remembers as shown; without this, SwapBuffers
    // could skip an identical frame and leave the fill visible.
    gl_layer::HookForgetShownFrame(hwnd);
    BACKEND(FillNativeRect)(hwnd, *rc, color);
  }
  return 1;
}

// ------------------------------------------------------------- pixel formats and WGL

extern "C" int WINAPI ChoosePixelFormat(HDC hdc, const PIXELFORMATDESCRIPTOR* pfd) {
  if (!pfd || (hdc != kScreenDC && !FindDC(hdc))) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (!EnsureDisplay()) return 0;
  return BACKEND(ChooseNativePixelFormat)(pfd);
}

extern "C" BOOL WINAPI SetPixelFormat(HDC hdc, int format, const PIXELFORMATDESCRIPTOR*) {
  HWND hwnd = DCWindow(hdc);
  Window* w = FindWindowRecord(hwnd);
  // Formats count from 1, which leaves 0 in the window record to mean "none set yet".
  if (!w || format <= 0) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // A window's pixel format is set once for its life.
  if (w->pixelFormat) return w->pixelFormat == format ? TRUE : FALSE;
  if (w->nativeGone || !EnsureDisplay() || !BACKEND(SetNativePixelFormat)(hwnd, format)) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stored only once the backend has accepted it, so a failed call can be tried again.
  w->pixelFormat = format;
  return TRUE;
}

extern "C" int WINAPI DescribePixelFormat(HDC hdc, int format, UINT bytes, LPPIXELFORMATDESCRIPTOR pfd) {
  if (hdc != kScreenDC && !FindDC(hdc)) return 0;
  if (!EnsureDisplay()) return 0;
  State& s = St();
  // A negative count means not counted yet. Formats are probed from 1 until the backend refuses
  // one, at most 1024, and the total is kept for later calls.
  if (s.pixelFormatCount < 0) {
    PIXELFORMATDESCRIPTOR probe;
    int n = 0;
    while (n < 1024 && BACKEND(DescribeNativePixelFormat)(n + 1, &probe)) ++n;
    s.pixelFormatCount = n;
  }
  if (pfd) {
    PIXELFORMATDESCRIPTOR out{};
    if (format < 1 || format > s.pixelFormatCount || !BACKEND(DescribeNativePixelFormat)(format, &out)) return 0;
    // Copies no more than the caller's size, so a shorter structure gets just the leading fields.
    memcpy(pfd, &out, std::min<size_t>(bytes, sizeof(out)));
  }
  return s.pixelFormatCount;
}

extern "C" HGLRC WINAPI wglCreateContext(HDC hdc) {
  HWND hwnd = DCWindow(hdc);
  Window* w = FindWindowRecord(hwnd);
  if (!w || !w->pixelFormat || w->nativeGone || !EnsureDisplay()) {
    SetLastErrorCode(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  void* native = BACKEND(CreateNativeGLContext)(hwnd);
  if (!native) return nullptr;
  HGLRC rc = static_cast<HGLRC>(native);
  // The handle is the native pointer itself; this entry is what later calls check it against and
  // ties it to its window.
  St().contexts[rc] = {native, hwnd};
  return rc;
}

extern "C" BOOL WINAPI wglMakeCurrent(HDC hdc, HGLRC hglrc) {
  State& s = St();
  // Runs before the arguments are checked, so the graphics layer hears of attempts that then fail
  // as well.
  gl_layer::HookBeforeMakeCurrent(hglrc);
  if (!hglrc) {
    if (s.currentContext && EnsureDisplay()) BACKEND(MakeNativeGLCurrent)(nullptr, nullptr);
    s.currentContext = nullptr;
    s.currentDC = nullptr;
    return TRUE;
  }
  auto it = s.contexts.find(hglrc);
  HWND hwnd = DCWindow(hdc);
  Window* w = FindWindowRecord(hwnd);
  if (it == s.contexts.end() || !w || w->nativeGone || !EnsureDisplay()) {
    SetLastErrorCode(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // On failure the recorded context and DC stay as they were.
  if (!BACKEND(MakeNativeGLCurrent)(hwnd, it->second.native)) return FALSE;
  s.currentContext = hglrc;
  s.currentDC = hdc;
  return TRUE;
}

extern "C" BOOL WINAPI wglDeleteContext(HGLRC hglrc) {
  State& s = St();
  auto it = s.contexts.find(hglrc);
  if (it == s.contexts.end()) {
    SetLastErrorCode(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The graphics layer is told first, while the native context still exists.
  gl_layer::HookBeforeDeleteContext(hglrc);
  bool display = EnsureDisplay();
  if (s.currentContext == hglrc) {  // deleting the current context releases it
    if (display) BACKEND(MakeNativeGLCurrent)(nullptr, nullptr);
    s.currentContext = nullptr;
    s.currentDC = nullptr;
  }
  if (display) BACKEND(DeleteNativeGLContext)(it->second.native);
  // Erased last, because the native pointer is read through the iterator above.
  s.contexts.erase(it);
  return TRUE;
}

extern "C" HGLRC WINAPI wglGetCurrentContext(void) { return St().currentContext; }

namespace {
// Handed to HookBeforePresent as a callback, so the graphics layer can ask for the age itself.
int BackBufferAge(HWND hwnd) { return BACKEND(NativeBackBufferAge)(hwnd); }
}  // namespace

extern "C" BOOL WINAPI SwapBuffers(HDC hdc) {
  HWND hwnd = DCWindow(hdc);
  Window* w = FindWindowRecord(hwnd);
  if (!hwnd || (w && w->nativeGone) || !EnsureDisplay()) return FALSE;
  // The graphics layer answers false when the window already shows this
  // very picture: nothing to present. Otherwise it may have drawn only where
  // the frame changes, and says where that is.
  gl_layer::Present present;
  if (!gl_layer::HookBeforePresent(hwnd, BackBufferAge, &present)) return TRUE;
  // Without tracking there is no known damage, so the backend gets no rectangles.
  if (!present.tracked || !w) return BACKEND(SwapNativeBuffers)(hwnd, nullptr, 0) ? TRUE : FALSE;
  const RECT client = ClientOf(*w);
  if (present.whole) return BACKEND(SwapNativeBuffers)(hwnd, &client, 1) ? TRUE : FALSE;
  RECT damage[gl_layer::kMaxPresentRects];
  int count = 0;
  for (int i = 0; i < present.count; ++i) {
    // GL counts rows from the bottom.
    const gl_layer::PresentRect& r = present.rects[i];
    // In a client area 600 high, a rectangle with y 100 and height 50 becomes rows 450 to 500 from
    // the top.
    const RECT changed{r.x, client.bottom - (r.y + r.height), r.x + r.width, client.bottom - r.y};
    // Written before it is tested; if it is empty, count stays and the next rectangle overwrites
    // the slot.
    damage[count] = Intersect(changed, client);
    if (!Empty(damage[count])) ++count;
  }
  if (count == 0) return TRUE;  // the window already shows every pixel of the frame
  return BACKEND(SwapNativeBuffers)(hwnd, damage, count) ? TRUE : FALSE;
}

// ------------------------------------------------------------- cursor

// The pointer is hidden or shown over all our windows at once (the saver
// has one); the backend hears only about changes, so the repeated
// SetCursor(NULL) of every WM_SETCURSOR costs nothing.
extern "C" HCURSOR WINAPI SetCursor(HCURSOR cursor) {
  State& s = St();
  HCURSOR old = s.cursor;
  s.cursor = cursor;
  // Only null or not matters to the backend; the cursor's shape is not passed on.
  s.cursorHidden = cursor == nullptr;
  for (HWND h : AllWindows())
    if (Window* w = FindWindowRecord(h)) ApplyCursorTo(*w);
  return old;
}

extern "C" BOOL WINAPI GetCursorPos(LPPOINT pt) {
  State& s = St();
  // Counted before the checks, so failed calls are included.
  ++s.cursorPosCalls;
  if (!pt || !EnsureDisplay()) return FALSE;
  return BACKEND(CursorPos)(pt) ? TRUE : FALSE;
}
