// x11_internal.h - state shared by the files of the X11 backend.
//
// One connection per process, opened on first use by backend::Open(). Our
// own windows have a record here; foreign windows (a host's preview parent,
// another process's window) are only ever named by their X id.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdint.h>

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "backend.h"

namespace x11 {

KERAUNEL_DECLARE_BACKEND();

inline Window ToWindow(HWND hwnd) { return static_cast<Window>(reinterpret_cast<uintptr_t>(hwnd)); }
inline HWND ToHwnd(Window w) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(w)); }

struct Atoms {
  Atom wmProtocols, wmDeleteWindow, wmState, netWmName, utf8String, netWmPid, netActiveWindow,
      netSupportingWmCheck, netWmState, netWmStateAbove, keraunelMessage, keraunelMessageTable;
};

struct WindowRec {
  Window parent = 0;        // the X parent (root for top-levels)
  bool foreignParent = false;
  bool gone = false;        // destroyed by the server (foreign parent went away)
  Visual* visual = nullptr;
  int depth = 0;
  Colormap colormap = 0;    // created for GL visuals, freed with the window
  int width = 0, height = 0;
  // Serial of our latest size request: a ConfigureNotify older than it
  // reports a size that request has already replaced.
  unsigned long sizeRequest = 0;
  int pixelFormat = 0;      // SetNativePixelFormat's choice, 0 while unset
  XIC ownXic = nullptr;     // created with the window, destroyed with it
  XIC xic = nullptr;        // attached now (null when detached)
  bool cursorHidden = false;
  bool fullScreen = false;  // an override-redirect top-level placed by us, over the screen
  // The full-screen window holds the keyboard by a grab of its own (under
  // XWayland, where the focus is not its to take; see ShowNativeWindow). One
  // window at a time: the grab is the client's, the last one shown has it.
  bool holdsKeyboard = false;
};

struct State {
  Display* dpy = nullptr;
  int screen = 0;
  Window root = 0;
  bool lost = false;        // the connection broke; everything fails softly
  std::string openError;
  Atoms atoms{};
  XIM xim = nullptr;
  XIMStyle imStyle = 0;
  bool imTried = false;     // the input method is opened once, with the first top-level window
  std::unordered_map<Window, WindowRec> windows;           // ours
  std::unordered_map<Window, std::vector<Window>> watched; // foreign parent -> our children
  Cursor blankCursor = 0;
  GC fillGc[33] = {};       // by depth: a GC only draws on drawables of its own depth
  bool altDown = false;
  bool pointerSeen = false;  // a motion or button event of ours has told where the pointer is
  std::unordered_set<unsigned> keysDown;  // keycodes held, to mark repeats
  uint64_t delivered = 0;   // core::On* calls made, so WaitForEvents knows it has news
  int lastErrorCode = 0;    // of the last X error the handler saw
};

State& S();
bool Ready();  // open and not lost
WindowRec* Find(Window w);

// x11_wgl.cpp: the GLX visual windows with glCapable are created with (null
// when the display has no GLX).
XVisualInfo* GLVisual();

// x11_events.cpp: input contexts for new windows and their event masks.
void CreateInputContext(Window w, WindowRec& rec);
void DestroyInputContext(WindowRec& rec);
void OpenInputMethod();  // once; loads IMM32.DLL when one opens

// x11_cursor.cpp: while the input is grabbed for a screen lock, re-raises
// the lock over other clients' windows. True when the event was only there
// for that watch and needs no other handling.
bool HandleLockEvent(const XEvent& ev);
// The lock without a grab holder: grabs held by this process, with the
// retries of backend::GrabInput (for retryMs; 0: one try).
bool GrabInProcess(Window w, int retryMs = 1000);
// The keyboard alone grabbed for w, outside any lock (with the same retries);
// false, said once on stderr, when another client keeps it.
bool GrabKeyboardFor(Window w);

// x11_lock.cpp: the grab holder (keraunel-lock). HolderGrab starts it on
// first use and moves w (if not null) into its cover; -1 when there is no
// holder, else 1 when it holds both grabs, 0 when not. HolderRelease tells
// it the lock is over and waits for it; false when none runs.
int HolderGrab(Window w);
bool HolderRelease();
Window LockCover();       // the holder's cover, where top-levels are made; 0 without
int LockChannelFd();      // -1 without a holder
bool DrainLockChannel();  // forwarded input and grab news; true when the core heard something
// The holder's X client ended before its process did (another client's
// XKillClient): our lock window left the cover. Takes the lock over now,
// as on the end of the channel; true when it did.
bool HolderClientEnded();
Window PublishedLockCover();  // the cover a holder on this display names on the root, or 0

// x11_events.cpp: handles one event as if it had come from the server.
void DispatchEvent(XEvent& ev);

// x11_screen.cpp: RandR screen changes; our full-screen windows follow the
// screen's size, centred ones are centred again. True when the event was one.
void WatchScreen();  // once, when the connection opens
bool HandleScreenEvent(XEvent& ev);
// The server is XWayland: a Wayland compositor's X window manager decides
// the focus there (x11_screen.cpp).
bool UnderXWayland();

// x11_window.cpp: forgets a window the server has destroyed.
void ForgetWindow(Window w);

// x11_events.cpp: the host resized a foreign parent of our windows; our
// children follow it through the core.
void FollowForeignParent(XEvent& ev);
// The X window manager is the XWayland one of a wlroots compositor (sway,
// river, labwc, ...), which names itself "wlroots wm" (x11_window.cpp).
bool UnderWlrootsWindowManager();

}  // namespace x11
