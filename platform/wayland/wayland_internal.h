// wayland_internal.h - state shared by the files of the Wayland backend.
//
// One connection per process, opened by Open(). The windows here are
// full-screen savers: one HWND whose rectangle is the union of the
// outputs' logical rectangles, shown as one overlay layer surface per
// output, or one full-screen xdg_toplevel per output on a compositor
// without the layer shell (dialogs are wayland_dialog.h's). Windows of
// other processes are known only through the session directory
// (session_dir.h), or its abstract-socket fallback.
#pragma once

#include <EGL/egl.h>
#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "backend.h"
#include "session_dir.h"

struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;
struct xdg_surface;
struct xdg_toplevel;
struct xdg_wm_base;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct wp_viewporter;
struct wp_viewport;
struct wl_egl_window;

namespace wayland {

KERAUNEL_DECLARE_BACKEND();

// A wl_shm buffer the size of one output, for outputs other than the one
// the frame is drawn on (and for every output before the first frame).
struct ShmBuffer {
  wl_buffer* buffer = nullptr;
  uint32_t* pixels = nullptr;
  size_t bytes = 0;
  int width = 0, height = 0;
  bool busy = false;  // attached and not yet released by the compositor
  // Called on the release instead of clearing busy, when set.
  void (*onRelease)(ShmBuffer& b, void* data) = nullptr;
  void* releaseData = nullptr;
};

struct Output {
  uint32_t globalName = 0;
  wl_output* output = nullptr;
  zxdg_output_v1* xdg = nullptr;
  std::string name;  // HEADLESS-1, DP-2, ...
  RECT rect{};       // logical rectangle in the union's (compositor) space
  bool xdgDone = false, outputDone = false;
  bool ready() const { return outputDone && rect.right > rect.left && rect.bottom > rect.top; }

  // The saver's surface on this output.
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layer = nullptr;
  xdg_surface* xdgSurface = nullptr;  // without the layer shell: a full-screen toplevel
  xdg_toplevel* toplevel = nullptr;
  uint32_t pendingWidth = 0, pendingHeight = 0;  // the toplevel's last configure
  wp_viewport* viewport = nullptr;
  bool configured = false;
  int width = 0, height = 0;  // as configured
  ShmBuffer shm[2];
  bool drawnOn = false;       // carries the EGL surface (the frame is drawn here)
};

struct Window {
  HWND hwnd = nullptr;
  std::string className, title;
  RECT rect{};           // union coordinates, fixed at creation
  bool visible = false;
  bool cursorHidden = false;
  bool cursorShownOnce = false;  // the core asked for a visible cursor at some point
  bool exposePending = false;  // a surface got its first configure: the core repaints
  int pixelFormat = 0;
  int fallbackFd = -1;  // marks the window where the session directory cannot (session_dir.h)
  wl_egl_window* eglWindow = nullptr;
  EGLSurface eglSurface = EGL_NO_SURFACE;
  Output* eglOutput = nullptr;  // the output whose surface the EGL window is
};

struct State {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  uint32_t layerShellVersion = 0;
  zxdg_output_manager_v1* xdgOutputs = nullptr;
  wp_viewporter* viewporter = nullptr;
  std::vector<std::unique_ptr<Output>> outputs;
  std::map<HWND, Window> windows;
  bool opened = false, lost = false;
  std::string openError;
  uint64_t delivered = 0;  // core::On* calls made, so WaitForEvents knows it has news
  // WaitForEvents has just reached its deadline with nothing new, having
  // read and handled what the compositor sent: the core's look at the
  // queue that follows at once (PollEvents) has nothing to read.
  bool lookedAtDeadline = false;
  uint32_t nextSerial = 1;

  // Input.
  wl_keyboard* keyboard = nullptr;
  wl_pointer* pointer = nullptr;
  xkb_context* xkb = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* xkbState = nullptr;
  int repeatRate = 25, repeatDelay = 600;  // keys a second, ms before the first
  uint32_t repeatKey = 0;                  // evdev code repeating, 0: none
  uint64_t repeatNextMs = 0;
  std::vector<uint32_t> keysDown;          // evdev codes
  bool altDown = false;
  HWND keyboardFocus = nullptr;
  HWND lastFocus = nullptr;                // had the keyboard before the last leave
  bool focusCheckPending = false;          // a leave to look at once the batch is handled
  Output* pointerOutput = nullptr;
  bool havePointerPos = false;
  POINT pointerPos{};                      // union coordinates
  uint32_t buttons = 0;                    // MK_* of buttons held

  // The session directory and our message socket.
  int sessionFd = -1;
  int messageFd = -1;
  // The message socket may hold datagrams: set where a poll saw it readable
  // (and at first), cleared once DrainMessages has read it empty, so a tick
  // with nothing new makes no read on it.
  bool messagesWaiting = true;
  std::string sessionError;
};

State& S();
bool Ready();  // open and not lost
Window* Find(HWND hwnd);
Window* SaverWindow();  // the visible full-screen window, or null
void Deliver();         // counts a core::On* call
// Handles what the compositor sent; false when the connection is gone.
bool Roundtrip();
void MarkLost(const char* why);

// wayland_output.cpp: the union of the ready outputs (empty when none).
RECT OutputUnion();
Output* OutputAt(int x, int y);
void ShowOnOutput(Window& w, Output& o);     // creates the output's layer surface
void HideFromOutput(Window& w, Output& o);   // destroys it
void OutputGone(Output& o);
void ChooseDrawnOutput(Window& w);           // puts the EGL window on an output
// Black on every configured output that has nothing yet (before the first frame).
void CoverWithBlack(Output& o);
bool AttachShm(Output& o, ShmBuffer** out);  // a free buffer of the output's size
bool MakeShm(ShmBuffer& b, int width, int height);  // XRGB8888 in a memfd; busy until released
void FreeShm(ShmBuffer& b);

// wayland_input.cpp
void BindSeat(wl_registry* registry, uint32_t name, uint32_t version);
void ReleaseSeat();
void DeliverRepeats();        // key repeats that are due
uint64_t NextRepeatMs();      // UINT64_MAX when no key repeats
void CheckFocus();            // after a batch: a leave not followed by an enter of ours
void ForgetWindowInput(HWND hwnd);

// Input the lock holder forwards (its surfaces have the seat while it holds
// the lock), handled as our own keyboard's and pointer's: an evdev key
// code, the xkb modifier state, the keymap (a descriptor, closed here), a
// point of the layout, an evdev button, a wheel step.
void ForwardedKey(uint32_t key, bool down);
void ForwardedModifiers(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group);
void ForwardedKeymap(int fd, uint32_t size);
void ForwardedMotion(int x, int y);
void ForwardedButton(uint32_t button, bool down);
void ForwardedWheel(bool away);

// wayland_holder.cpp: the lock holder (keraunel-lock --wayland). Started on
// the lock's first GrabInput; false when it cannot lock this compositor.
bool StartLockHolder();
void ReleaseLockHolder();      // the right password: it lets go and ends
bool LockHolderActive();
int LockHolderFd();            // -1 without a holder
bool DrainLockHolder();        // forwarded input; the holder's end
// While a holder runs our surfaces take no input (it reaches the holder's
// surfaces beneath, and is forwarded); without one, all of it.
void ApplyLockInput(Output& o);
// One of our surfaces has its first buffer: the holder puts its own black
// surfaces under ours (the compositor stacks a layer's newest surface
// lowest, so the holder's, made first, are above ours until then).
void LockSurfaceShown();
bool LockHolderSession();      // the holder has the compositor's session lock

// wayland_lock_frames.cpp: under the session lock, each output's new image
// (the frame's part and the dialogs over it) goes to the holder.
void SendLockFrames(Window& w, int frameWidth, int frameHeight);  // at each present
void RefreshLockFrames();      // a dialog over the saver may have changed
void ForgetLockFrames(const Output& o);

// wayland_dialog.cpp: the dialogs over the saver on output o, drawn onto an
// image of it.
void DrawDialogsOnto(const Output& o, uint32_t* pixels, int width, int height);
void ApplyDialogLockInput(const Output& o);  // the dialogs over o take input only without a lock holder

// wayland_egl.cpp
void EnsureEglSurface(Window& w);  // (re)creates it on w.eglOutput
void DestroyEglSurface(Window& w);
void TerminateEgl();

// wayland_session.cpp
void OpenSession();           // the session directory and our socket, once
void DrainMessages();         // posted messages waiting on our socket
void RecordWindow(Window& w);
void ForgetWindowRecord(HWND hwnd);
HWND FindFallbackWindow(const char* className, const char* title);  // another process's, by its mark
bool IsFallbackWindow(HWND hwnd);  // one it found, still marked
void RaiseForeign(HWND hwnd);  // asks the window's process to raise it

// A pointer button (linux/input-event-codes.h) as the Windows message and
// MK_ flag of its press or release; false for buttons Windows has no
// message for here.
bool ButtonMessage(uint32_t button, bool down, UINT* msg, uint32_t* flag);

}  // namespace wayland
