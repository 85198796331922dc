// backend.h - what the platform core needs from a window system.
//
// The core (platform/core) owns everything Windows-like: classes, window
// procedures, the message queue, timers, update regions, dialogs. A backend
// owns the native side: connection, native windows, input, the clock, and
// OpenGL presentation. Backends are peers, each in its own folder and
// namespace: platform/x11 (x11::), platform/wayland (wayland::) and
// platform/headless (headless::, unit tests only).
//
// The contract is one list, KERAUNEL_BACKEND_FUNCTIONS below. From it come
//   - each backend's declarations (KERAUNEL_DECLARE_BACKEND inside its
//     namespace), so a definition that drifts from the list fails to compile;
//   - backend::Table, one function pointer per entry; each backend exposes
//     its filled table (x11::kTable, wayland::kTable, headless::kTable);
//   - the backend::Foo(...) calls the core makes: inline forwarders through
//     backend::active, the table chosen once at start-up.
// Who sets backend::active: platform_headless points it at its own table;
// platform_x11 alone (tools and tests that speak X only) defaults to X11;
// platform/select (the shipped program, keraunel-msg) chooses between X11
// and Wayland on the first backend call, then never again.
//
// Window handles are native ids (the X window id on X11) and fit in 32 bits.
// Every function is called on the one thread of the process.
#pragma once

#include <stdint.h>

#include "win32.h"

namespace backend {

struct NativeWindowParams {
  HWND parent;         // null: a top-level window
  int x, y, width, height;
  DWORD style;         // WS_*; WS_VISIBLE is handled by the core
  DWORD exStyle;       // WS_EX_TOPMOST: override-redirect, raised, above all
  const char* className;  // becomes WM_CLASS
  const char* title;      // becomes WM_NAME
  bool glCapable;      // created with the visual ChoosePixelFormat will match
};

struct FontMetrics {
  int ascent;   // pixels above the baseline
  int descent;  // pixels below it
  int height;   // ascent + descent: the line height
};

}  // namespace backend

// F(return type, name, (parameters), (arguments)). Comments are /* */ because
// the list is one macro.
#define KERAUNEL_BACKEND_FUNCTIONS(F)                                                              \
  /* ---------------------------------------------------------- connection */                     \
  /* Opens the connection on first use. False when there is no window system                   \
     (no $DISPLAY, or the server refused); every later call then fails softly. */                 \
  F(bool, Open, (), ())                                                                            \
  /* Human-readable reason for the last failed Open(), for stderr. */                             \
  F(const char*, OpenError, (), ())                                                                \
                                                                                                   \
  /* ---------------------------------------------------------- clock */                          \
  /* Monotonic milliseconds. The headless backend's clock is driven by tests. */                  \
  F(uint64_t, NowMs, (), ())                                                                       \
  /* Blocks until the backend has something for the core (it then delivers it                  \
     through the core::On* calls of platform/core/events.h before returning) or                   \
     until the clock reaches deadlineMs. deadlineMs == UINT64_MAX: no deadline.                   \
     Returns false when the connection is gone for good (the server died). */                     \
  F(bool, WaitForEvents, (uint64_t deadlineMs), (deadlineMs))                                      \
  /* Delivers whatever is already pending, without blocking. */                                   \
  F(void, PollEvents, (), ())                                                                      \
                                                                                                   \
  /* ---------------------------------------------------------- windows */                        \
  F(HWND, CreateNativeWindow, (const NativeWindowParams& params), (params)) /* null on failure */  \
  F(void, DestroyNativeWindow, (HWND hwnd), (hwnd))                                                \
  F(void, ShowNativeWindow, (HWND hwnd, bool visible), (hwnd, visible))                            \
  F(void, SetNativeTitle, (HWND hwnd, const char* title), (hwnd, title))                           \
  F(void, MoveNativeWindow, (HWND hwnd, int x, int y, int width, int height), (hwnd, x, y, width, height)) \
  F(void, RaiseNativeWindow, (HWND hwnd), (hwnd))                                                  \
  /* These work on any window of the display, ours or another process's. */                       \
  F(bool, IsNativeWindow, (HWND hwnd), (hwnd))                                                     \
  F(HWND, NativeParent, (HWND hwnd), (hwnd))                /* null for top-level windows */       \
  F(bool, NativeClientRect, (HWND hwnd, RECT* rc), (hwnd, rc)) /* 0, 0, width, height */           \
  F(bool, NativeScreenRect, (HWND hwnd, RECT* rc), (hwnd, rc)) /* in root coordinates */           \
  F(HWND, FindNativeWindow, (const char* className, const char* title), (className, title)) /* either may be null */ \
  F(HWND, ForegroundNativeWindow, (), ())                   /* the focused top-level window */     \
  F(void, SetForegroundNativeWindow, (HWND hwnd), (hwnd))   /* raise and focus */                  \
  F(void, FocusNativeWindow, (HWND hwnd), (hwnd))                                                  \
  /* Posts a message to a window of another process (X: a client message). */                     \
  F(bool, PostForeignMessage, (HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam), (hwnd, msg, wParam, lParam)) \
  /* The same number for the same name in every process on the display, >= 0xC000. */             \
  F(UINT, RegisterMessageName, (const char* name), (name))                                         \
                                                                                                   \
  /* ---------------------------------------------------------- input and cursor */               \
  F(bool, CursorPos, (POINT* pt), (pt))                     /* root coordinates */                 \
  F(void, SetCursorHidden, (HWND hwnd, bool hidden), (hwnd, hidden))                               \
  /* Keyboard and pointer grab for a screen lock; false when it cannot be had. */                 \
  F(bool, GrabInput, (HWND hwnd), (hwnd))                                                          \
  F(void, ReleaseInput, (), ())                                                                    \
  /* Why no grab can lock the screen here at all (X11 under XWayland: X grabs                    \
     hold only X clients), in a few words for stderr and the prompt; null where                   \
     GrabInput is a lock whenever it succeeds. */                                                  \
  F(const char*, NoLockReason, (), ())                                                             \
  /* Modifier state as Windows reports it (for DefWindowProcA's Alt+F4 etc.). */                  \
  F(bool, AltDown, (), ())                                                                         \
                                                                                                   \
  /* ---------------------------------------------------------- input method */                   \
  /* The "IMM32.DLL" module's view of the native input method. A backend                       \
     without one answers false and nulls. */                                                       \
  F(bool, InputMethodOpen, (), ())                          /* the process opened one (X: XOpenIM) */ \
  F(void*, NativeInputContext, (HWND hwnd), (hwnd))         /* the window's context (X: its XIC), or null */ \
  /* Attaches ctx to the window (null: detaches) and returns the one attached before. */          \
  F(void*, SetNativeInputContext, (HWND hwnd, void* ctx), (hwnd, ctx))                             \
                                                                                                   \
  /* ---------------------------------------------------------- drawing */                        \
  F(RECT, ScreenRect, (), ())                               /* the whole screen */                 \
  F(int, ScreenBitsPerPixel, (), ())                        /* of the visual used for GL windows */ \
  F(void, FillNativeRect, (HWND hwnd, const RECT& rc, COLORREF color), (hwnd, rc, color))          \
  F(void, FlushNative, (), ())             /* hand queued drawing to the server, no round trip */  \
                                                                                                   \
  /* ---------------------------------------------------------- OpenGL */                         \
  /* 0 when the display has no usable GL. Indices are 1-based like Windows'. */                   \
  F(int, ChooseNativePixelFormat, (const PIXELFORMATDESCRIPTOR* pfd), (pfd))                       \
  F(bool, DescribeNativePixelFormat, (int format, PIXELFORMATDESCRIPTOR* pfd), (format, pfd))      \
  F(bool, SetNativePixelFormat, (HWND hwnd, int format), (hwnd, format))                           \
  F(void*, CreateNativeGLContext, (HWND hwnd), (hwnd))                /* null on failure */        \
  F(bool, MakeNativeGLCurrent, (HWND hwnd, void* ctx), (hwnd, ctx))   /* hwnd null, ctx null: release */ \
  F(void, DeleteNativeGLContext, (void* ctx), (ctx))                                               \
  /* Presents the back buffer. damage null: the whole frame, the back buffer's                   \
     pixels undefined afterwards (a plain swap). Otherwise only the pixels of                     \
     the `count` disjoint rectangles at damage (client coordinates, none                          \
     empty) differ from the frame on screen, and the present keeps the back                       \
     buffer's pixels where the window system can (X11: GLX_MESA_copy_sub_buffer                   \
     copies each rectangle; Wayland: the rectangles go to the compositor with                     \
     the buffer). */                                                                               \
  F(bool, SwapNativeBuffers, (HWND hwnd, const RECT* damage, int count), (hwnd, damage, count))      \
  /* How many presents ago the back buffer's pixels were presented: 1 for the                     \
     frame on screen, 0 when unknown (X11: 1 after a present that kept them;                      \
     Wayland: EGL_EXT_buffer_age). */                                                              \
  F(int, NativeBackBufferAge, (HWND hwnd), (hwnd))                                                 \
                                                                                                   \
  /* ---------------------------------------------------------- dialogs */                       \
  /* Text, images and window-manager hints for the dialog manager and message                    \
     boxes (platform/core/dialog*.cpp). X11: x11_text.cpp (Xft, fontconfig) and                  \
     x11_dialog.cpp; headless: headless_text.cpp (fixed metrics, a log). */                      \
  /* The display's resolution for dialogs in dots per inch, 96 being 100 %:                      \
     the core scales fonts, dialog units and icons with it. X11: the Xft.dpi                     \
     X resource (RESOURCE_MANAGER), rounded; 96 when it is not set or not a                      \
     number from 48 to 960. Headless: 96 unless a test sets another. */                          \
  F(int, DisplayDpi, (), ())                                                                     \
  /* OpenNativeFont opens a font for `face` (a Windows face name such as "MS Sans                \
     Serif"; a sans font found through fontconfig stands in) with an em of                       \
     pixelSize pixels (the core converts points, see core::dlg::PointsToPixels:                  \
     8 points are 11 pixels at 96 dpi). Null when there is no display (or, on                    \
     a backend without dialogs, always: the core then writes message boxes to                    \
     stderr). Fonts live until CloseNativeFont. */                                               \
  F(void*, OpenNativeFont, (const char* face, int pixelSize, bool bold), (face, pixelSize, bold))  \
  F(void, CloseNativeFont, (void* font), (font))                                                   \
  F(FontMetrics, NativeFontMetrics, (void* font), (font))                                          \
  /* Advance width in pixels of len bytes of UTF-8 text. */                                       \
  F(int, NativeTextWidth, (void* font, const char* utf8, int len), (font, utf8, len))              \
  /* Draws text with its baseline at y, left edge at x (client coordinates). */                   \
  F(void, DrawNativeText, (HWND hwnd, void* font, int x, int y, const char* utf8, int len, COLORREF color), \
    (hwnd, font, x, y, utf8, len, color))                                                          \
  /* Draws a width x height image of 0xAARRGGBB pixels (top row first); pixels                  \
     with alpha 0 are left as they are. */                                                         \
  F(void, DrawNativeImage, (HWND hwnd, int x, int y, int width, int height, const uint32_t* argb), \
    (hwnd, x, y, width, height, argb))                                                             \
  /* Marks a top-level window as a modal dialog before it is shown: title and                    \
     border only, no close box or system menu, not resizable (fixed at its                        \
     size), placed where it was created, transient for owner (may be null or a                    \
     foreign window). */                                                                           \
  F(void, SetNativeDialogFrame, (HWND hwnd, HWND owner), (hwnd, owner))

// Inside a backend's namespace: declares its definitions of every entry
// (with the contract's types in scope) and its table.
#define KERAUNEL_BACKEND_DECLARE_ONE(ret, name, params, args) ret name params;
#define KERAUNEL_DECLARE_BACKEND()                       \
  using backend::FontMetrics;                            \
  using backend::NativeWindowParams;                     \
  KERAUNEL_BACKEND_FUNCTIONS(KERAUNEL_BACKEND_DECLARE_ONE) \
  extern const backend::Table kTable

// Inside a backend's namespace, in one of its files: its table, filled with
// its definitions (a missing one fails to link).
#define KERAUNEL_BACKEND_TABLE_ENTRY(ret, name, params, args) &name,
#define KERAUNEL_DEFINE_BACKEND_TABLE(label) \
  const backend::Table kTable = {label, KERAUNEL_BACKEND_FUNCTIONS(KERAUNEL_BACKEND_TABLE_ENTRY)}

namespace backend {

struct Table {
  const char* name;  // "x11", "wayland", "headless"
#define KERAUNEL_BACKEND_POINTER(ret, fn, params, args) ret(*fn) params;
  KERAUNEL_BACKEND_FUNCTIONS(KERAUNEL_BACKEND_POINTER)
#undef KERAUNEL_BACKEND_POINTER
};

// The backend in use. Set before the first call (statically, or by the
// selector on the first call) and never changed after that.
extern const Table* active;

#define KERAUNEL_BACKEND_FORWARD(ret, fn, params, args) \
  inline ret fn params { return active->fn args; }
KERAUNEL_BACKEND_FUNCTIONS(KERAUNEL_BACKEND_FORWARD)
#undef KERAUNEL_BACKEND_FORWARD

}  // namespace backend
