// x11_shm_present.cpp - presenting the changed rectangles of a software
// renderer's frame through a shared-memory image, without a round trip.
//
// Implements: x11::PrepareSharedMemoryPresent, PresentRectsThroughSharedMemory,
// AskAheadForSharedMemoryProof, ForgetSharedMemoryContext.
// Lacks: hardware drivers (their copy is the GPU's, and a read-back would
// cost more than it saves), indirect contexts, windows whose pixels are not
// 32-bit 0x00RRGGBB in the client's byte order, servers without MIT-SHM or
// whose segments this process cannot share (another host). Each of these
// answers false, and the caller presents through GLX.
// Needs: a current direct GLX context drawing the window; MIT-SHM (libXext).
//
// Mesa's software GLX presents every rectangle of glXCopySubBufferMESA as an
// image put from its own shared-memory back buffer followed by XSync, a
// round trip that puts the main thread to sleep until the server answers:
// up to 4 wake-ups a present, the most of what a strike costs the saver's
// loop besides the timer. Here the rectangles the layer drew in (up to 8,
// tighter than the present's 4, which are joined for copies that each cost
// a round trip) are read back into one shared segment and put to the
// window one request each, with no wait. The read-back is a copy Mesa's
// own present does not make (a straight copy where the window's format
// has the padding's alpha, see FlipRows); frames drawn whole are left to
// Mesa's copy for that reason. The segment may be written again only once
// the server has carried out the puts that read it; the proof is the reply
// to a request sent after them. Any answer that reaches the socket while
// the thread sleeps wakes it, so the proof is asked for when the next
// limited present begins (the graphics layer's question for the back
// buffer's age, before it draws the frame) and read before the read-back,
// by which time the server has answered: the reply is read, not waited
// for, in all but a slow server's case.
#include <GL/glx.h>
#include <X11/Xlib-xcb.h>
#include <X11/extensions/XShm.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <vector>

#include "gl_layer/gl_layer_hooks.h"
#include "x11_internal.h"
#include "x11_shm_present.h"

#ifndef GL_PACK_INVERT_MESA
#define GL_PACK_INVERT_MESA 0x8758
#endif
#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef GL_UNSIGNED_INT_8_8_8_8_REV
#define GL_UNSIGNED_INT_8_8_8_8_REV 0x8367
#endif
#ifndef GL_READ_FRAMEBUFFER_BINDING
#define GL_READ_FRAMEBUFFER_BINDING 0x8CAA
#endif
#ifndef GL_PIXEL_PACK_BUFFER_BINDING
#define GL_PIXEL_PACK_BUFFER_BINDING 0x88ED
#endif

namespace x11 {
namespace {

// libGL's own entry points, taken from GLX: the program's gl* names are the
// graphics layer's, which would record these calls into the frame.
struct GL {
  bool resolved = false;
  const GLubyte* (*GetString)(GLenum) = nullptr;
  void (*GetIntegerv)(GLenum, GLint*) = nullptr;
  void (*GetFloatv)(GLenum, GLfloat*) = nullptr;
  void (*PixelStorei)(GLenum, GLint) = nullptr;
  void (*ReadPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
  void (*Flush)() = nullptr;
};

template <typename Fn>
void Take(Fn& fn, const char* name) {
  void (*p)() = glXGetProcAddressARB(reinterpret_cast<const GLubyte*>(name));
  fn = reinterpret_cast<Fn>(p);
}

const GL* Gl() {
  static GL gl;
  if (!gl.resolved) {
    gl.resolved = true;
    Take(gl.GetString, "glGetString");
    Take(gl.GetIntegerv, "glGetIntegerv");
    Take(gl.GetFloatv, "glGetFloatv");
    Take(gl.PixelStorei, "glPixelStorei");
    Take(gl.ReadPixels, "glReadPixels");
    Take(gl.Flush, "glFlush");
  }
  return gl.GetString && gl.GetIntegerv && gl.GetFloatv && gl.PixelStorei && gl.ReadPixels && gl.Flush ? &gl
                                                                                                         : nullptr;
}

bool HasWord(const char* list, const char* word) {
  const size_t n = strlen(word);
  for (const char* p = list ? strstr(list, word) : nullptr; p; p = strstr(p + 1, word))
    if ((p == list || p[-1] == ' ') && (p[n] == ' ' || p[n] == '\0')) return true;
  return false;
}

// What a context was found to be, read once (glGetString is not free).
struct ContextKind {
  GLXContext context;
  // Direct, Mesa's llvmpipe or softpipe, with GL_MESA_pack_invert (whose
  // state is read to be sure that the rows come in GL's order).
  bool software;
};

struct Shared {
  bool probed = false, available = false;  // MIT-SHM with shared pixmaps or not, attachable
  XShmSegmentInfo info{};                  // shmid -1: no segment
  size_t size = 0;
  bool unproven = false;  // puts from the segment the server may not have carried out yet
  bool asked = false;     // the proof has been asked for: `proof` is to be read
  xcb_get_input_focus_cookie_t proof{};
  XImage* image = nullptr;  // describes one rectangle at a time; its data points into the segment
  Visual* imageVisual = nullptr;
  int imageDepth = 0;
  GC gc = nullptr;
  int gcDepth = 0;
  std::vector<ContextKind> contexts;
};

Shared& Sh() {
  static Shared s = [] {
    Shared v;
    v.info.shmid = -1;
    return v;
  }();
  return s;
}

bool SoftwareContext(GLXContext ctx, const GL& gl) {
  Shared& sh = Sh();
  for (const ContextKind& k : sh.contexts)
    if (k.context == ctx) return k.software;
  const char* renderer = reinterpret_cast<const char*>(gl.GetString(GL_RENDERER));
  const char* extensions = reinterpret_cast<const char*>(gl.GetString(GL_EXTENSIONS));
  const bool software = glXIsDirect(S().dpy, ctx) && renderer &&
                        (strstr(renderer, "llvmpipe") || strstr(renderer, "softpipe")) &&
                        HasWord(extensions, "GL_MESA_pack_invert");
  sh.contexts.push_back({ctx, software});
  return software;
}

xcb_connection_t* Xcb() { return XGetXCBConnection(S().dpy); }

void DropSegment() {
  Shared& sh = Sh();
  if (sh.asked) {
    if (Ready()) xcb_discard_reply(Xcb(), sh.proof.sequence);
    sh.asked = false;
  }
  if (sh.image) {
    XDestroyImage(sh.image);  // the structure only: its data is the segment's
    sh.image = nullptr;
  }
  if (sh.info.shmid < 0) return;
  // The server keeps its own attachment until it carries out the detach,
  // after every put already sent from the segment: nothing to wait for.
  if (Ready()) XShmDetach(S().dpy, &sh.info);
  shmdt(sh.info.shmaddr);
  sh.info = XShmSegmentInfo{};
  sh.info.shmid = -1;
  sh.size = 0;
  sh.unproven = false;
}

// A segment of at least `bytes`, attached on both sides. The rectangles of
// a present are disjoint and inside the window, so one of the window's size
// holds any (pages never written are never allocated). Made at the swap
// that takes a new size, not in a strike's present: the attach is checked
// with a round trip.
bool EnsureSegment(size_t bytes) {
  Shared& sh = Sh();
  if (sh.info.shmid >= 0 && sh.size >= bytes) return true;
  DropSegment();
  Display* dpy = S().dpy;
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return false;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  sh.info.shmid = id;
  sh.info.shmaddr = static_cast<char*>(addr);
  sh.info.readOnly = True;  // the server only reads it
  XSync(dpy, False);
  S().lastErrorCode = 0;
  const bool attached = XShmAttach(dpy, &sh.info);
  XSync(dpy, False);
  // Both sides are attached (or the server failed to): marked for removal
  // now, so that the segment goes with the last detach, a crash included.
  shmctl(id, IPC_RMID, nullptr);
  if (!attached || S().lastErrorCode != 0) {
    shmdt(addr);
    sh.info = XShmSegmentInfo{};
    sh.info.shmid = -1;
    sh.available = false;  // another host's server, or one that refuses: not again
    return false;
  }
  sh.size = bytes;
  return true;
}

bool Probe() {
  Shared& sh = Sh();
  if (!sh.probed) {
    sh.probed = true;
    int major = 0, minor = 0;
    Bool pixmaps = False;
    const char* setting = getenv("KERAUNEL_X11_SHM");  // "0": Mesa's own copies, for comparison
    sh.available = XShmQueryVersion(S().dpy, &major, &minor, &pixmaps) && !(setting && strcmp(setting, "0") == 0);
  }
  return sh.available;
}

// The shared image for the window's visual: 32 bits a pixel, 0x00RRGGBB in
// the client's byte order, as glReadPixels writes GL_BGRA with
// GL_UNSIGNED_INT_8_8_8_8_REV. Null for any other layout.
XImage* ImageFor(const WindowRec& rec) {
  Shared& sh = Sh();
  if (sh.image && sh.imageVisual == rec.visual && sh.imageDepth == rec.depth) return sh.image;
  if (sh.image) {
    XDestroyImage(sh.image);
    sh.image = nullptr;
  }
  if (!rec.visual || rec.depth != 24 || rec.visual->red_mask != 0xFF0000 || rec.visual->green_mask != 0xFF00 ||
      rec.visual->blue_mask != 0xFF)
    return nullptr;
  XImage* img = XShmCreateImage(S().dpy, rec.visual, static_cast<unsigned>(rec.depth), ZPixmap, nullptr, &sh.info,
                                1, 1);
  if (!img) return nullptr;
  const int one = 1;
  const int clientOrder = *reinterpret_cast<const char*>(&one) == 1 ? LSBFirst : MSBFirst;
  if (img->bits_per_pixel != 32 || img->byte_order != clientOrder) {
    XDestroyImage(img);
    return nullptr;
  }
  sh.image = img;
  sh.imageVisual = rec.visual;
  sh.imageDepth = rec.depth;
  return img;
}

GC GcFor(Window win, int depth) {
  Shared& sh = Sh();
  if (sh.gc && sh.gcDepth == depth) return sh.gc;
  if (sh.gc) XFreeGC(S().dpy, sh.gc);
  XGCValues v{};
  v.graphics_exposures = False;
  sh.gc = XCreateGC(S().dpy, win, GCGraphicsExposures, &v);
  sh.gcDepth = depth;
  return sh.gc;
}

// glReadPixels reads what the program's pixel-store and transfer state say;
// the layer's programs never set it. Anything but the defaults (or a bound
// framebuffer or pack buffer) is left to GLX.
bool DefaultReadState(const GL& gl) {
  GLint v = 0;
  gl.GetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &v);
  if (v != 0) return false;
  gl.GetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &v);
  if (v != 0) return false;
  gl.GetIntegerv(GL_READ_BUFFER, &v);
  if (v != GL_BACK && v != GL_BACK_LEFT) return false;
  const GLenum zero[] = {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_SWAP_BYTES,
                         GL_PACK_LSB_FIRST,  GL_MAP_COLOR,      GL_PACK_INVERT_MESA};
  for (GLenum e : zero) {
    gl.GetIntegerv(e, &v);
    if (v != 0) return false;
  }
  GLfloat f[8];
  const GLenum transfer[8] = {GL_RED_SCALE, GL_GREEN_SCALE, GL_BLUE_SCALE, GL_ALPHA_SCALE,
                              GL_RED_BIAS,  GL_GREEN_BIAS,  GL_BLUE_BIAS,  GL_ALPHA_BIAS};
  for (int i = 0; i < 8; ++i) gl.GetFloatv(transfer[i], &f[i]);
  return f[0] == 1 && f[1] == 1 && f[2] == 1 && f[3] == 1 && f[4] == 0 && f[5] == 0 && f[6] == 0 && f[7] == 0;
}

// The server has carried out every request sent before a request that it
// has answered: the puts are proven once the answer to one sent after them
// is read.
void AskForProof() {
  Shared& sh = Sh();
  if (!sh.unproven || sh.asked) return;
  sh.proof = xcb_get_input_focus(Xcb());
  xcb_flush(Xcb());
  sh.asked = true;
}

bool ReadProof() {
  Shared& sh = Sh();
  sh.asked = false;
  xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(Xcb(), sh.proof, nullptr);
  if (!reply) return false;  // the connection broke
  free(reply);
  sh.unproven = false;
  return true;
}

// What a present needs, with ctx current on win: false where the way does
// not apply.
const GL* Usable(Window win, const WindowRec& rec, GLXContext ctx) {
  if (!ctx || !Ready() || !Probe()) return nullptr;
  const GL* gl = Gl();
  if (!gl || glXGetCurrentDrawable() != win || glXGetCurrentContext() != ctx || !SoftwareContext(ctx, *gl))
    return nullptr;
  return ImageFor(rec) ? gl : nullptr;
}

size_t WindowBytes(const WindowRec& rec) {
  return static_cast<size_t>(rec.width) * static_cast<size_t>(rec.height) * 4;
}

constexpr int kMaxDrawnRects = 8;  // the layer's regions have at most 8

size_t BytesOf(const WindowRec& rec, const RECT* rects, int count) {
  size_t bytes = 0;
  for (int i = 0; i < count; ++i) {
    const RECT& d = rects[i];
    const long w = std::min<long>(rec.width, d.right) - std::max<long>(0, d.left);
    const long h = std::min<long>(rec.height, d.bottom) - std::max<long>(0, d.top);
    if (w > 0 && h > 0) bytes += static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  }
  return bytes;
}

// The graphics layer's drawn rectangles, in window coordinates (top left
// origin), when it has them and they are fewer pixels than `bytes`: the
// present's own rectangles are joined for copies that each cost a round
// trip (some 30 % of the window at 1920 x 1080, against the 10 to 18 % the
// bolts change), and here a rectangle more is one request more.
// -1: the frame was drawn whole.
int DrawnRects(const WindowRec& rec, size_t bytes, RECT* out) {
  int rects[kMaxDrawnRects][4];
  const int n = gl_layer::HookLastDrawLimit(rects, kMaxDrawnRects);
  if (n < 0) return -1;
  if (n < 1 || n > kMaxDrawnRects) return 0;
  for (int i = 0; i < n; ++i)
    out[i] = RECT{rects[i][0], rec.height - (rects[i][1] + rects[i][3]), rects[i][0] + rects[i][2],
                  rec.height - rects[i][1]};
  return BytesOf(rec, out, n) < bytes ? n : 0;
}

}  // namespace

void PrepareSharedMemoryPresent(Window win, const WindowRec& rec, GLXContext ctx) {
  if (rec.width > 0 && rec.height > 0 && Usable(win, rec, ctx)) EnsureSegment(WindowBytes(rec));
}

// Turns a read-back rectangle of w x h pixels upside down in place. Mesa
// copies a read of the back buffer straight when its format is the one
// asked for and the rows keep GL's order; asked to invert them
// (GL_MESA_pack_invert) it converts pixel by pixel, some three times
// slower than this read and swap together.
static void FlipRows(char* px, size_t rowBytes, int h) {
  char row[4096];  // rows are swapped a piece at a time, each piece copied whole
  for (int top = 0, bottom = h - 1; top < bottom; ++top, --bottom) {
    char* a = px + rowBytes * static_cast<size_t>(top);
    char* b = px + rowBytes * static_cast<size_t>(bottom);
    for (size_t at = 0; at < rowBytes; at += sizeof row) {
      const size_t n = std::min(sizeof row, rowBytes - at);
      memcpy(row, a + at, n);
      memcpy(a + at, b + at, n);
      memcpy(b + at, row, n);
    }
  }
}

bool PresentRectsThroughSharedMemory(Window win, const WindowRec& rec, GLXContext ctx, const RECT* damage,
                                     int count) {
  const GL* gl = Usable(win, rec, ctx);
  if (!gl || !DefaultReadState(*gl)) return false;
  Display* dpy = S().dpy;
  size_t bytes = BytesOf(rec, damage, count);
  RECT drawn[kMaxDrawnRects];
  const int n = DrawnRects(rec, bytes, drawn);
  // A frame drawn whole (after an exposure, or the one after a swap) is
  // copied by the driver, which puts its own buffer: a read-back of the
  // whole window would cost more, and make the whole segment resident.
  if (n < 0) return false;
  if (n > 0) {
    damage = drawn;
    count = n;
    bytes = BytesOf(rec, drawn, n);
  }
  if (bytes == 0) return true;
  Shared& sh = Sh();
  // Made at the swap that took the window's size (PrepareSharedMemoryPresent);
  // here only if that could not be done then.
  if ((sh.info.shmid < 0 || sh.size < bytes) && !EnsureSegment(std::max(bytes, WindowBytes(rec)))) return false;
  XImage* img = ImageFor(rec);  // made anew with a new segment, which it names
  if (!img) return false;
  if (sh.unproven) {
    // Asked for before the frame was drawn (AskAheadForSharedMemoryProof)
    // or, failing that, now, before the driver rasterizes what it has
    // collected: the server answers while the driver works.
    if (!sh.asked) {
      AskForProof();
      gl->Flush();
    }
    if (!ReadProof()) return false;
  }
  GLint alignment = 4;
  gl->GetIntegerv(GL_PACK_ALIGNMENT, &alignment);
  gl->PixelStorei(GL_PACK_ALIGNMENT, 4);
  GC gc = GcFor(win, rec.depth);
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    const RECT& d = damage[i];
    const int x = std::max(0, static_cast<int>(d.left)), right = std::min(rec.width, static_cast<int>(d.right));
    const int top = std::max(0, static_cast<int>(d.top)), bottom = std::min(rec.height, static_cast<int>(d.bottom));
    if (right <= x || bottom <= top) continue;
    const int w = right - x, h = bottom - top;
    char* data = sh.info.shmaddr + at;
    // GL's rows count from the bottom of the window, X's from the top.
    gl->ReadPixels(x, rec.height - bottom, w, h, GL_BGRA, GL_UNSIGNED_INT_8_8_8_8_REV, data);
    FlipRows(data, static_cast<size_t>(w) * 4, h);
    img->data = data;
    img->width = w;
    img->height = h;
    img->bytes_per_line = w * 4;
    XShmPutImage(dpy, win, gc, img, 0, 0, x, top, static_cast<unsigned>(w), static_cast<unsigned>(h), False);
    at += static_cast<size_t>(w) * static_cast<size_t>(h) * 4;
  }
  img->data = nullptr;
  gl->PixelStorei(GL_PACK_ALIGNMENT, alignment);
  XFlush(dpy);
  sh.unproven = true;
  return true;
}

void AskAheadForSharedMemoryProof() {
  if (Ready() && Sh().info.shmid >= 0) AskForProof();
}

void ForgetSharedMemoryContext(GLXContext ctx) {
  std::vector<ContextKind>& v = Sh().contexts;
  v.erase(std::remove_if(v.begin(), v.end(), [ctx](const ContextKind& k) { return k.context == ctx; }), v.end());
}

}  // namespace x11
