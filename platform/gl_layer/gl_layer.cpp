// gl_layer.cpp - the graphics layer between the scene and libGL: records each
// frame's calls and skips replaying and presenting a frame that would repeat
// the picture the window already shows. With skipping off it passes calls
// on, drawing primitives whose vertices each carry a colour from client
// arrays, those of one mode that follow each other in one call.
//
// Implements: the gl*/glu* functions the scene calls (OpenGL 1.1 immediate
// mode, gluPerspective) and the hooks of gl_layer_hooks.h.
// Lacks: every other GL function. A program that calls one directly reaches
// libGL past the layer, and the layer's picture of the GL state is then
// wrong: whatever the program calls must be defined here. A program that
// uses client vertex arrays itself would find them switched off after each
// of the layer's array draws.
// Needs: libOpenGL (or libGL) and libGLU at run time, opened by name; the
// platform's WGL calling the hooks.
//
// A recorded call is one opcode word followed by its arguments, each float as
// its 32-bit pattern and each double as two words, so equal words mean equal
// calls bit for bit. A frame's words go into one of two blocks of fixed size,
// allocated once (the shown frame's and the one being recorded, which swap):
// a steady run allocates nothing. Each record is compared with the shown
// frame's words at the same place as it is recorded, and kept only from the
// first difference on, so a frame that repeats the one on screen costs a
// read of the shown frame and no writes.
#include "gl_layer.h"

#include <GL/gl.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "damage.h"
#include "gl_layer_hooks.h"
#include "records.h"
#include "view.h"

namespace gl_layer {
namespace {

// ------------------------------------------------------------- the real GL
struct Real {
  void (*Viewport)(GLint, GLint, GLsizei, GLsizei);
  void (*MatrixMode)(GLenum);
  void (*LoadIdentity)();
  void (*Translatef)(GLfloat, GLfloat, GLfloat);
  void (*Rotated)(GLdouble, GLdouble, GLdouble, GLdouble);
  void (*Perspective)(GLdouble, GLdouble, GLdouble, GLdouble);
  void (*Enable)(GLenum);
  void (*Disable)(GLenum);
  void (*DepthFunc)(GLenum);
  void (*Lightfv)(GLenum, GLenum, const GLfloat*);
  void (*LightModelfv)(GLenum, const GLfloat*);
  void (*Materialfv)(GLenum, GLenum, const GLfloat*);
  void (*ColorMaterial)(GLenum, GLenum);
  void (*ClearColor)(GLfloat, GLfloat, GLfloat, GLfloat);
  void (*Clear)(GLbitfield);
  void (*DrawBuffer)(GLenum);
  void (*Flush)();
  void (*Begin)(GLenum);
  void (*End)();
  void (*Vertex3f)(GLfloat, GLfloat, GLfloat);
  void (*Color3f)(GLfloat, GLfloat, GLfloat);
  // Used only by the layer, to limit a replay to what changed.
  void (*Scissor)(GLint, GLint, GLsizei, GLsizei);
  // Used only by the layer, to draw collected primitives in one call.
  void (*EnableClientState)(GLenum);
  void (*DisableClientState)(GLenum);
  void (*VertexPointer)(GLint, GLenum, GLsizei, const void*);
  void (*ColorPointer)(GLint, GLenum, GLsizei, const void*);
  void (*DrawArrays)(GLenum, GLint, GLsizei);
  void (*MultiDrawArrays)(GLenum, const GLint*, const GLsizei*, GLsizei);  // GL 1.4; may be missing
};

// The linker drops libOpenGL and libGLU from the program (every function it
// calls from them is defined here), so they are opened by name; a program
// that keeps them linked finds them first through RTLD_NEXT.
void* Library(const char* const* names) {
  for (; *names; ++names)
    if (void* h = dlopen(*names, RTLD_LAZY | RTLD_GLOBAL)) return h;
  return nullptr;
}

template <typename Fn>
void Resolve(Fn& fn, const char* name) {
  static void* const gl = [] {
    static const char* const names[] = {"libOpenGL.so.0", "libGL.so.1", nullptr};
    return Library(names);
  }();
  static void* const glu = [] {
    static const char* const names[] = {"libGLU.so.1", nullptr};
    return Library(names);
  }();
  void* sym = dlsym(RTLD_NEXT, name);
  if (!sym) sym = dlsym(name[2] == 'u' ? glu : gl, name);
  memcpy(&fn, &sym, sizeof fn);
}

Real ResolveAll() {
  Real r{};
  Resolve(r.Viewport, "glViewport");
  Resolve(r.MatrixMode, "glMatrixMode");
  Resolve(r.LoadIdentity, "glLoadIdentity");
  Resolve(r.Translatef, "glTranslatef");
  Resolve(r.Rotated, "glRotated");
  Resolve(r.Perspective, "gluPerspective");
  Resolve(r.Enable, "glEnable");
  Resolve(r.Disable, "glDisable");
  Resolve(r.DepthFunc, "glDepthFunc");
  Resolve(r.Lightfv, "glLightfv");
  Resolve(r.LightModelfv, "glLightModelfv");
  Resolve(r.Materialfv, "glMaterialfv");
  Resolve(r.ColorMaterial, "glColorMaterial");
  Resolve(r.ClearColor, "glClearColor");
  Resolve(r.Clear, "glClear");
  Resolve(r.DrawBuffer, "glDrawBuffer");
  Resolve(r.Flush, "glFlush");
  Resolve(r.Begin, "glBegin");
  Resolve(r.End, "glEnd");
  Resolve(r.Vertex3f, "glVertex3f");
  Resolve(r.Color3f, "glColor3f");
  Resolve(r.Scissor, "glScissor");
  Resolve(r.EnableClientState, "glEnableClientState");
  Resolve(r.DisableClientState, "glDisableClientState");
  Resolve(r.VertexPointer, "glVertexPointer");
  Resolve(r.ColorPointer, "glColorPointer");
  Resolve(r.DrawArrays, "glDrawArrays");
  Resolve(r.MultiDrawArrays, "glMultiDrawArrays");
  return r;
}

// The real entry points, resolved on first use. Plain globals rather than
// function-local statics: with skipping off each of the ground's thousands of
// calls a frame goes through here, and a flag test is all it should cost.
Real real;
bool realResolved = false;

// Out of line, so that the recorded calls, which reach R() only on rare
// paths, do not carry its frame of some thirty pointers.
__attribute__((noinline, cold)) void ResolveReal() {
  real = ResolveAll();
  realResolved = true;
}

const Real& R() {
  if (__builtin_expect(!realResolved, 0)) ResolveReal();
  return real;
}

// ------------------------------------------------------------- the GL state the calls set
// Everything the defined calls can change, kept so that two frames can be
// compared together with the state they start from. A matrix is kept as the
// calls made on it since its last glLoadIdentity; one that is never reset
// grows past kMaxMatrixWords and the state then counts as unknown, which
// never compares equal.
constexpr size_t kMaxMatrixWords = 256;

struct Model {
  bool unknown = false;
  bool insideBegin = false;
  uint32_t matrixMode = GL_MODELVIEW;
  std::vector<uint32_t> matrices[3];  // modelview, projection, texture
  std::vector<uint32_t> enabled;      // capabilities switched on, in first-on order
  std::vector<uint32_t> params;       // latest light, light-model, material, colour-material settings
  uint32_t viewport[4] = {0, 0, 0, 0};
  uint32_t depthFunc = GL_LESS;
  uint32_t clearColor[4] = {0, 0, 0, 0};
  uint32_t drawBuffer = GL_BACK;
  uint32_t color[3] = {W(1.0f), W(1.0f), W(1.0f)};
  // Not GL state: whether the context has presented (see BeforeTimerWait).
  bool presented = false;
  // Whether GL_COLOR_MATERIAL is in `enabled`: asked at every glColor3f.
  bool colorMaterial = false;

  std::vector<uint32_t>* Matrix() {
    switch (matrixMode) {
      case GL_MODELVIEW: return &matrices[0];
      case GL_PROJECTION: return &matrices[1];
      case GL_TEXTURE: return &matrices[2];
      default: return nullptr;
    }
  }

  bool Enabled(uint32_t cap) const {
    for (uint32_t c : enabled)
      if (c == cap) return true;
    return false;
  }

  // Records a setting, dropping an earlier one with the same key words (the
  // first keyLen of rec). The list stays in order of the latest write, so
  // settings that overlap (GL_FRONT and GL_FRONT_AND_BACK) still tell which
  // one was made last.
  void SetParam(const uint32_t* rec, size_t keyLen, size_t len) {
    size_t i = 0;
    while (i < params.size()) {
      size_t n = params[i];
      if (n >= keyLen && memcmp(&params[i + 1], rec, keyLen * sizeof(uint32_t)) == 0) {
        params.erase(params.begin() + static_cast<long>(i), params.begin() + static_cast<long>(i + 1 + n));
        break;
      }
      i += 1 + n;
    }
    params.push_back(static_cast<uint32_t>(len));
    params.insert(params.end(), rec, rec + len);
  }

  // With colour tracking on, the current colour is also a material setting.
  void TrackColor() {
    if (!colorMaterial) return;
    const uint32_t rec[4] = {kTrackedColor, color[0], color[1], color[2]};
    SetParam(rec, 1, 4);
  }

  // Applies one recorded call (op at rec[0]).
  void Apply(const uint32_t* rec) {
    switch (rec[0]) {
      case kViewport: memcpy(viewport, rec + 1, sizeof viewport); break;
      case kMatrixMode: matrixMode = rec[1]; break;
      case kLoadIdentity:
        if (auto* m = Matrix()) m->clear();
        break;
      case kTranslatef:
      case kRotated:
      case kPerspective:
        if (auto* m = Matrix()) {
          if (m->size() > kMaxMatrixWords) unknown = true;
          else m->insert(m->end(), rec, rec + 1 + (rec[0] == kTranslatef ? 3 : 8));
        } else {
          unknown = true;
        }
        break;
      case kEnable:
        if (!Enabled(rec[1])) enabled.push_back(rec[1]);
        if (rec[1] == GL_COLOR_MATERIAL) {
          colorMaterial = true;
          TrackColor();
        }
        break;
      case kDisable:
        for (size_t i = 0; i < enabled.size(); ++i)
          if (enabled[i] == rec[1]) {
            enabled.erase(enabled.begin() + static_cast<long>(i));
            break;
          }
        if (rec[1] == GL_COLOR_MATERIAL) colorMaterial = false;
        break;
      case kDepthFunc: depthFunc = rec[1]; break;
      case kLightfv: SetParam(rec, 3, 3 + static_cast<size_t>(LightCount(rec[2]))); break;
      case kLightModelfv: SetParam(rec, 2, 2 + static_cast<size_t>(LightModelCount(rec[1]))); break;
      case kMaterialfv: SetParam(rec, 3, 3 + static_cast<size_t>(MaterialCount(rec[2]))); break;
      case kColorMaterial: SetParam(rec, 1, 3); TrackColor(); break;
      case kClearColor: memcpy(clearColor, rec + 1, sizeof clearColor); break;
      case kDrawBuffer: drawBuffer = rec[1]; break;
      case kBegin: insideBegin = true; break;
      case kEnd: insideBegin = false; break;
      case kColor3f: SetColor(rec[1], rec[2], rec[3]); break;
      default: break;
    }
  }

  void SetColor(uint32_t r, uint32_t g, uint32_t b) {
    color[0] = r;
    color[1] = g;
    color[2] = b;
    TrackColor();
  }

  // The whole state as words, for comparing.
  void Snapshot(std::vector<uint32_t>& out) const {
    out.clear();
    out.push_back(unknown);
    out.push_back(insideBegin);
    out.push_back(matrixMode);
    for (const auto& m : matrices) {
      out.push_back(static_cast<uint32_t>(m.size()));
      out.insert(out.end(), m.begin(), m.end());
    }
    out.push_back(static_cast<uint32_t>(enabled.size()));
    out.insert(out.end(), enabled.begin(), enabled.end());
    out.push_back(static_cast<uint32_t>(params.size()));
    out.insert(out.end(), params.begin(), params.end());
    out.insert(out.end(), viewport, viewport + 4);
    out.push_back(depthFunc);
    out.insert(out.end(), clearColor, clearColor + 4);
    out.push_back(drawBuffer);
    out.insert(out.end(), color, color + 3);
  }
};

// A frame's calls grow without a present when a program draws and never
// swaps, or draws a frame at every size of a window being resized again and
// again; past this the calls are carried out and the frame is not skipped.
// A frame of the storm is some 33,000 words (36,000 with the strike of
// seed 19): this holds seven, and keeps what the vectors hold for good
// (pending and shown swap) to a megabyte each.
constexpr size_t kMaxPendingWords = size_t{1} << 18;

// A frame's recorded words: one block of fixed capacity, allocated once and
// never reallocated (a record never crosses kMaxPendingWords, see Append).
struct Words {
  std::unique_ptr<uint32_t[]> data;
  size_t size = 0;
};
constexpr size_t kLongestRecord = 16;

// Whether a frame paints every pixel before anything depends on what the
// back buffer held: decided by its first clear of colour and depth without
// the scissor (kCleared) or its first primitive (kDrawn), whichever comes
// first.
enum class FirstPaint : uint8_t { kUndecided, kCleared, kDrawn };

struct Layer {
  bool checked = false;
  bool skipping = true;
  Model model;
  // The calls since the last present or replay. While `matching`, they are
  // word for word the first pending.size words of `shown` and are not
  // copied: a frame that repeats the one on screen is compared as it is
  // recorded and written nowhere.
  Words pending;
  bool matching = true;
  FirstPaint first = FirstPaint::kUndecided;
  std::vector<uint32_t> pendingStart;   // the state they started from
  bool pendingComplete = true;          // nothing was carried out early
  // The frame the window shows: its calls and the state they started from.
  HWND shownWindow = nullptr;
  Words shown;
  std::vector<uint32_t> shownStart;
  std::vector<uint32_t> scratch;
  // Each frame's last full clear: where its record starts and the state it
  // found (see damage.h).
  size_t pendingClearAt = kNoClear, shownClearAt = kNoClear;
  std::vector<uint32_t> pendingClearState, shownClearState;
  // Limiting frames to what changed: the setting, and what the last
  // presents on shownWindow changed, the latest first (for a back buffer
  // presented some frames ago).
  bool damage = true;
  static constexpr int kHistory = 4;
  Region history[kHistory];
  bool historyWhole[kHistory] = {};
  int historyCount = 0;
  DamageScratch damageScratch;
  Region changed;        // what the present changes
  Region presentRegion;  // the rectangles it is presented as
  bool lastLimited = false;
  Region lastDraw;    // where the last limited replay drew the frame's differing primitives
  Region lastRedraw;  // and where it drew the calls before them (the same unless split)
  HGLRC current = nullptr;  // whose state model is the live one
  std::vector<std::pair<HGLRC, Model>> models;  // the other contexts'
  Counters counters{};
};

const uint32_t* PendingWords(const Layer& l) { return l.matching ? l.shown.data.get() : l.pending.data.get(); }

// Whether calls are recorded: unset until first use, then read once from
// KERAUNEL_FRAME_SKIP. Kept outside Layer so that the direct path tests one
// global byte and never reaches the Layer's construction guard.
enum class Mode : uint8_t { kUnset, kDirect, kRecord };
Mode mode = Mode::kUnset;

Mode ReadMode() {
  const char* v = getenv("KERAUNEL_FRAME_SKIP");
  mode = (v && strcmp(v, "0") == 0) ? Mode::kDirect : Mode::kRecord;
  return mode;
}

inline Mode CurrentMode() { return __builtin_expect(mode == Mode::kUnset, 0) ? ReadMode() : mode; }

// A plain global, constant-initialised, so that each recorded call tests one
// flag rather than a function-local static's guard.
Layer layer;

__attribute__((noinline)) void SetUpLayer() {
  {
    layer.checked = true;
    layer.skipping = CurrentMode() == Mode::kRecord;
    if (layer.skipping) {
      // Uninitialised: only the pages a frame writes are ever touched.
      layer.pending.data.reset(new uint32_t[kMaxPendingWords + kLongestRecord]);
      layer.shown.data.reset(new uint32_t[kMaxPendingWords + kLongestRecord]);
      for (auto* v : {&layer.pendingStart, &layer.shownStart, &layer.scratch, &layer.pendingClearState,
                      &layer.shownClearState})
        v->reserve(1024);
      layer.damageScratch.shown.reserve(size_t{1} << 14);
      layer.damageScratch.next.reserve(size_t{1} << 14);
      layer.damageScratch.boxes.reserve(size_t{1} << 14);
      layer.damageScratch.work.reserve(size_t{1} << 14);
      const char* d = getenv("KERAUNEL_DAMAGE");
      layer.damage = !(d && strcmp(d, "0") == 0);
    }
    layer.model.Snapshot(layer.pendingStart);
  }
}

inline Layer& L() {
  if (__builtin_expect(!layer.checked, 0)) SetUpLayer();
  return layer;
}

// Carries out one recorded call on the real GL; returns the next record.
const uint32_t* ReplayOne(const Real& r, const uint32_t* p, const uint32_t* end) {
  const uint32_t* a = p + 1;
  switch (p[0]) {
    case kViewport: r.Viewport(static_cast<GLint>(a[0]), static_cast<GLint>(a[1]), static_cast<GLsizei>(a[2]),
                               static_cast<GLsizei>(a[3])); p += 5; break;
    case kMatrixMode: r.MatrixMode(a[0]); p += 2; break;
    case kLoadIdentity: r.LoadIdentity(); p += 1; break;
    case kTranslatef: r.Translatef(F(a[0]), F(a[1]), F(a[2])); p += 4; break;
    case kRotated: r.Rotated(D(a), D(a + 2), D(a + 4), D(a + 6)); p += 9; break;
    case kPerspective: r.Perspective(D(a), D(a + 2), D(a + 4), D(a + 6)); p += 9; break;
    case kEnable: r.Enable(a[0]); p += 2; break;
    case kDisable: r.Disable(a[0]); p += 2; break;
    case kDepthFunc: r.DepthFunc(a[0]); p += 2; break;
    case kLightfv: {
      GLfloat v[4];
      int c = LightCount(a[1]);
      for (int i = 0; i < c; ++i) v[i] = F(a[2 + i]);
      r.Lightfv(a[0], a[1], v);
      p += 3 + c;
      break;
    }
    case kLightModelfv: {
      GLfloat v[4];
      int c = LightModelCount(a[0]);
      for (int i = 0; i < c; ++i) v[i] = F(a[1 + i]);
      r.LightModelfv(a[0], v);
      p += 2 + c;
      break;
    }
    case kMaterialfv: {
      GLfloat v[4];
      int c = MaterialCount(a[1]);
      for (int i = 0; i < c; ++i) v[i] = F(a[2 + i]);
      r.Materialfv(a[0], a[1], v);
      p += 3 + c;
      break;
    }
    case kColorMaterial: r.ColorMaterial(a[0], a[1]); p += 3; break;
    case kClearColor: r.ClearColor(F(a[0]), F(a[1]), F(a[2]), F(a[3])); p += 5; break;
    case kClear: r.Clear(a[0]); p += 2; break;
    case kDrawBuffer: r.DrawBuffer(a[0]); p += 2; break;
    case kFlush: r.Flush(); p += 1; break;
    case kBegin: r.Begin(a[0]); p += 2; break;
    case kEnd: r.End(); p += 1; break;
    case kVertex3f: r.Vertex3f(F(a[0]), F(a[1]), F(a[2])); p += 4; break;
    case kColor3f: r.Color3f(F(a[0]), F(a[1]), F(a[2])); p += 4; break;
    default: p = end; break;  // cannot happen: only Record writes here
  }
  return p;
}

// The padded window box of a primitive (its records from glBegin to before
// glEnd) under the view; false when a vertex cannot be placed, so that the
// primitive may reach any pixel.
bool PrimitiveBox(const uint32_t* begin, const uint32_t* end, const View& view, Rect* out) {
  double box[4] = {1e300, 1e300, -1e300, -1e300};
  if (!AddVertices(begin, end, view, box)) return false;
  *out = Rect{};
  if (box[0] > box[2]) return true;  // no vertices
  const int pad = DamagePad();
  *out = Rect{static_cast<int>(floor(box[0])) - pad, static_cast<int>(floor(box[1])) - pad,
              static_cast<int>(ceil(box[2])) + 1 + pad, static_cast<int>(ceil(box[3])) + 1 + pad};
  return true;
}

// Where a limited replay draws: the calls before `splitAt` (an offset into
// them) under the rectangles of `before`, the others under those of
// `after`; each region's rectangles are disjoint. The same region for both
// sends every pixel of it the fragments of the whole frame. Split, a back
// buffer that holds the frame on screen is redrawn from its clear only
// where that frame's differing primitives drew (`before`), and the new
// frame's differing primitives, from splitAt on, are drawn over it
// wherever they reach (`after`): everywhere else the back buffer already
// holds what the calls before them make.
struct Limits {
  const Region* before = nullptr;
  const Region* after = nullptr;
  size_t splitAt = 0;
};

// Carries out recorded calls on the real GL. Some primitives show nowhere,
// and of those only what they set (colours, materials) is carried out, not
// their vertices: those that start before `hiddenBefore` (an offset into
// the calls), under a later clear of every buffer (at a present after
// ticks that drew without presenting, the start or the end of a strike,
// that is all but the last frame's ground), and, when the replay is limited
// and `start` (the state the calls start from) has a view the layer can
// follow, those whose vertices all land outside the rectangles they are
// limited to. Limited, the scissor test is on and each clear and each
// primitive is carried out under the scissor of every rectangle of its
// region it reaches (all of them when that cannot be told): the
// rectangles are disjoint, so each pixel gets each call's fragments once,
// in order.
void Replay(const uint32_t* p, size_t size, size_t hiddenBefore = 0, const Limits* limits = nullptr,
            const std::vector<uint32_t>* start = nullptr) {
  const Real& r = R();
  const uint32_t* const begin = p;
  const uint32_t* end = p + size;
  View view;
  bool tracking = limits && start && ViewOf(*start, &view);
  const Rect* scissor = nullptr;  // the rectangle the scissor is set to
  auto Scissor = [&](const Rect& c) {
    if (scissor && scissor->x0 == c.x0 && scissor->y0 == c.y0 && scissor->x1 == c.x1 && scissor->y1 == c.y1) return;
    r.Scissor(c.x0, c.y0, std::max(0, c.x1 - c.x0), std::max(0, c.y1 - c.y0));
    scissor = &c;
  };
  auto RegionAt = [&](const uint32_t* q) -> const Region* {
    if (!limits) return nullptr;
    return static_cast<size_t>(q - begin) < limits->splitAt ? limits->before : limits->after;
  };
  bool inside = false;
  uint64_t n = 0;
  while (p < end) {
    ++n;
    const Region* clip = RegionAt(p);
    if (p[0] == kBegin && !inside) {
      const uint32_t* close = p;
      while (close < end && close[0] != kEnd) close += RecordLength(close);
      const bool hidden = static_cast<size_t>(p - begin) < hiddenBefore;
      Rect box;
      const bool placed = !hidden && tracking && PrimitiveBox(p, close, view, &box);
      int reached = 0;
      if (clip && !hidden) {
        for (int i = 0; i < clip->count; ++i) reached += !placed || Overlap(box, clip->rects[i]);
      }
      if (hidden || (clip && reached == 0)) {
        if (!hidden) ++L().counters.culled;
        // Inside glBegin/glEnd only these of the layer's calls take effect,
        // and of colours that follow each other only the last: each sets
        // what the one before it set (the ground sets one per vertex).
        const uint32_t* colour = nullptr;
        for (p += 2; p < close; p += RecordLength(p)) {
          if (p[0] == kColor3f) {
            colour = p;
          } else if (p[0] == kMaterialfv) {
            if (colour) ReplayOne(r, colour, end);
            colour = nullptr;
            ReplayOne(r, p, end);
          }
        }
        if (colour) ReplayOne(r, colour, end);
        if (p < end) ++p;  // glEnd
        continue;
      }
      if (clip && close < end) {
        // The whole primitive, with its glEnd, under each rectangle it
        // reaches, starting with the scissor already set: each change of
        // the scissor makes the GL draw what it has collected so far. The
        // rectangles are disjoint, so their order does not matter.
        auto under = [&](int i) {
          Scissor(clip->rects[i]);
          for (const uint32_t* q = p; q <= close;) q = ReplayOne(r, q, end);
        };
        int first = -1;
        for (int i = 0; i < clip->count && first < 0; ++i)
          if (scissor == &clip->rects[i] && (!placed || Overlap(box, clip->rects[i]))) first = i;
        if (first >= 0) under(first);
        for (int i = 0; i < clip->count; ++i)
          if (i != first && (!placed || Overlap(box, clip->rects[i]))) under(i);
        n += static_cast<uint64_t>(reached);
        p = close + 1;
        continue;
      }
      if (clip && clip->count > 0 && !scissor) Scissor(clip->rects[0]);
      inside = true;
    } else if (p[0] == kEnd) {
      inside = false;
    } else if (clip && p[0] == kClear && !inside) {
      for (int i = 0; i < clip->count; ++i) {
        Scissor(clip->rects[i]);
        r.Clear(p[1]);
      }
      p += 2;
      continue;
    } else if (tracking && !inside) {
      view.Apply(p);
      tracking = view.known;
    }
    p = ReplayOne(r, p, end);
  }
  L().counters.replayedCalls += n;
}

// Where the pending calls' last clear of every buffer (colour, depth and
// stencil, no scissor) starts: nothing drawn before it shows.
size_t HiddenBefore(const Layer& l) {
  if (l.pendingClearAt == kNoClear) return 0;
  const uint32_t all = GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;
  return (PendingWords(l)[l.pendingClearAt + 1] & all) == all ? l.pendingClearAt : 0;
}

// Starts a new frame's recording (the state model is left as it is).
void RestartPending(Layer& l) {
  l.pending.size = 0;
  l.pendingClearAt = kNoClear;
  l.matching = true;
  l.first = FirstPaint::kUndecided;
}

// Carries out what is pending and starts a new frame from the current state.
__attribute__((noinline)) void FlushPending(Layer& l) {
  if (l.pending.size) Replay(PendingWords(l), l.pending.size, HiddenBefore(l));
  RestartPending(l);
  l.model.Snapshot(l.pendingStart);
  l.pendingComplete = true;
}

// The first difference from the shown frame: from here on the frame keeps
// its own words, starting with the shown frame's that it repeated so far.
__attribute__((noinline)) void StopMatching(Layer& l) {
  memcpy(l.pending.data.get(), l.shown.data.get(), l.pending.size * 4);
  l.matching = false;
}

// Appends one record of n words (op at rec[0]), comparing it on the way with
// the shown frame's words at the same place. For the calls with arrays of
// parameters; the others go through Record below.
void Append(const uint32_t* rec, size_t n) {
  Layer& l = L();
  if (l.pending.size + n > kMaxPendingWords) {
    FlushPending(l);
    l.pendingComplete = false;
  }
  if (l.matching) {
    if (l.pending.size + n <= l.shown.size && memcmp(l.shown.data.get() + l.pending.size, rec, n * 4) == 0) {
      l.pending.size += n;
    } else {
      StopMatching(l);
    }
  }
  if (!l.matching) {
    memcpy(l.pending.data.get() + l.pending.size, rec, n * 4);
    l.pending.size += n;
  }
  l.model.Apply(rec);
}

// What decides whether the frame paints every pixel first: noted before the
// clear's or the primitive's record.
void NoteClear(GLbitfield mask) {
  Layer& l = L();
  if ((mask & (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT)) != (GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT) ||
      l.model.Enabled(GL_SCISSOR_TEST) || l.model.insideBegin)
    return;
  if (l.first == FirstPaint::kUndecided) l.first = FirstPaint::kCleared;
  l.pendingClearAt = l.pending.size;  // the clear's record comes next
  l.model.Snapshot(l.pendingClearState);
}
void NoteBegin() {
  Layer& l = L();
  if (l.first == FirstPaint::kUndecided) l.first = FirstPaint::kDrawn;
}

// Records one call given as its words (or, with skipping off, is never
// reached). The words are compared with the shown frame's as they are,
// from registers: built into an array first, a record would be stored as
// single words and read back as a vector, which the processor cannot
// forward from its store buffer, and the ground's 8,192 calls a frame
// would each wait for it.
template <size_t... I, typename... T>
__attribute__((always_inline)) inline uint32_t Diff(const uint32_t* at, std::index_sequence<I...>, T... w) {
  return ((at[I] ^ w) | ...);
}

template <typename... T>
__attribute__((always_inline)) inline void Record(uint32_t op, T... args) {
  constexpr size_t n = 1 + sizeof...(T);
  static_assert(n <= kLongestRecord, "a record longer than the buffers' margin");
  Layer& l = L();
  if (__builtin_expect(l.pending.size + n > kMaxPendingWords, 0)) {
    FlushPending(l);
    l.pendingComplete = false;
  }
  if (l.matching) {
    if (l.pending.size + n <= l.shown.size &&
        Diff(l.shown.data.get() + l.pending.size, std::make_index_sequence<n>(), op, static_cast<uint32_t>(args)...) ==
            0) {
      l.pending.size += n;
    } else {
      StopMatching(l);
    }
  }
  if (!l.matching) {
    uint32_t* out = l.pending.data.get() + l.pending.size;
    size_t i = 0;
    out[i++] = op;
    ((out[i++] = static_cast<uint32_t>(args)), ...);
    l.pending.size += n;
  }
  if (op == kVertex3f) return;  // changes nothing the model keeps
  if constexpr (n == 4) {
    // The ground's other call of every vertex, straight from registers.
    if (op == kColor3f) return l.model.SetColor(static_cast<uint32_t>(args)...);
  }
  const uint32_t rec[n] = {op, static_cast<uint32_t>(args)...};
  l.model.Apply(rec);
}

// A glColor3f that gives the colour already current, with no material
// tracking it, changes nothing in the GL: a vertex after it takes the same
// colour either way. It is left out of the record, so that it costs neither
// a comparison with the shown frame nor a replayed call; the ground gives
// the same colour before each of its vertices, and all but the first are
// such calls. With tracking on, even the same colour moves the tracked
// setting after a glMaterialfv made since, so the call is kept.
__attribute__((always_inline)) inline bool ChangesNothing(const Model& m, uint32_t r, uint32_t g, uint32_t b) {
  return !m.colorMaterial && ((m.color[0] ^ r) | (m.color[1] ^ g) | (m.color[2] ^ b)) == 0;
}
void RecordColor(uint32_t r, uint32_t g, uint32_t b) {
  if (ChangesNothing(L().model, r, g, b)) return;
  Record(kColor3f, r, g, b);
}

// The two calls the ground makes thousands of times a frame, on the path of
// a frame that repeats the one on screen: a test of the mode and the layer's
// set-up, and the comparison. Everything else (set-up, a difference, skipping
// off) is out of line, so that this path saves no registers and sets up no
// stack.
__attribute__((always_inline)) inline bool RepeatsColor(uint32_t r, uint32_t g, uint32_t b) {
  return mode == Mode::kRecord && layer.checked && ChangesNothing(layer.model, r, g, b);
}
__attribute__((always_inline)) inline bool RepeatsVertex(uint32_t x, uint32_t y, uint32_t z) {
  Layer& l = layer;
  if (mode != Mode::kRecord || !l.checked || !l.matching) return false;
  const size_t at = l.pending.size;
  if (at + 4 > l.shown.size || Diff(l.shown.data.get() + at, std::make_index_sequence<4>(), kVertex3f, x, y, z) != 0)
    return false;
  l.pending.size = at + 4;
  return true;
}

// ------------------------------------------------------------- direct primitives
// With skipping off a primitive whose first call after glBegin is glColor3f
// (every vertex then carries the colour set last before it, as the ground's
// strips do) is collected into client arrays instead of thousands of
// immediate-mode calls a frame. Collected primitives of one mode that follow
// each other (the ground's 32 strips) are held and drawn together, with one
// glMultiDrawArrays, when the next call of any other kind comes: by GL's
// definition that is the same as one glDrawArrays per primitive in order, so
// the GL draws the same vertices with the same colours in the same order and
// the pixels are the same (tests/perf compares them with the immediate-mode
// replay of the skipping path). Afterwards the current colour is set to the
// last one given, as immediate mode leaves it, and the client arrays are off
// again. Any other call inside a primitive (glMaterialfv is allowed there)
// first draws what is held, turns the open primitive back into
// immediate-mode calls, and the rest of it goes straight through.
enum class Prim : uint8_t { kNone, kBegun, kCollecting };

struct Batch {
  Prim state = Prim::kNone;  // of the primitive opened last
  GLenum mode = 0;
  GLfloat color[3] = {0, 0, 0};
  // x y z r g b per vertex; grows by doubling, keeps its capacity.
  std::vector<GLfloat> data;
  size_t used = 0;   // floats in use
  size_t start = 0;  // where the open primitive's vertices begin
  // The finished primitives held for one draw: first vertex and count each.
  std::vector<GLint> firsts;
  std::vector<GLsizei> counts;
};
Batch batch;

// Draws the held primitives.
void DrawHeld() {
  if (batch.firsts.empty()) return;
  const Real& r = R();
  r.EnableClientState(GL_VERTEX_ARRAY);
  r.EnableClientState(GL_COLOR_ARRAY);
  const GLsizei stride = 6 * sizeof(GLfloat);
  r.VertexPointer(3, GL_FLOAT, stride, batch.data.data());
  r.ColorPointer(3, GL_FLOAT, stride, batch.data.data() + 3);
  const GLsizei n = static_cast<GLsizei>(batch.firsts.size());
  if (r.MultiDrawArrays) {
    r.MultiDrawArrays(batch.mode, batch.firsts.data(), batch.counts.data(), n);
  } else {
    for (GLsizei i = 0; i < n; ++i) r.DrawArrays(batch.mode, batch.firsts[i], batch.counts[i]);
  }
  r.DisableClientState(GL_COLOR_ARRAY);
  r.DisableClientState(GL_VERTEX_ARRAY);
  // The current colour is undefined after drawing from a colour array.
  r.Color3f(batch.color[0], batch.color[1], batch.color[2]);
  batch.firsts.clear();
  batch.counts.clear();
  batch.used = batch.start = 0;
}

// Draws what is held, then carries out what was held back of the open
// primitive since its glBegin as immediate-mode calls.
void BatchToImmediate() {
  const Prim open = batch.state;
  const size_t start = batch.start, used = batch.used;
  const GLfloat color[3] = {batch.color[0], batch.color[1], batch.color[2]};
  DrawHeld();
  const Real& r = R();
  r.Begin(batch.mode);
  if (open == Prim::kCollecting) {
    for (size_t i = start; i < used; i += 6) {
      const GLfloat* v = &batch.data[i];
      r.Color3f(v[3], v[4], v[5]);
      r.Vertex3f(v[0], v[1], v[2]);
    }
    r.Color3f(color[0], color[1], color[2]);
  }
  batch.state = Prim::kNone;
  batch.used = batch.start = 0;
}

// The real GL for a call that is not part of a collected primitive.
inline const Real& Pass() {
  if (__builtin_expect(batch.state != Prim::kNone, 0)) {
    BatchToImmediate();
  } else if (!batch.firsts.empty()) {
    DrawHeld();
  }
  return R();
}

void DirectBegin(GLenum mode) {
  if (batch.state != Prim::kNone) BatchToImmediate();  // glBegin inside glBegin: the GL's error
  if (!batch.firsts.empty() && mode != batch.mode) DrawHeld();
  batch.state = Prim::kBegun;
  batch.mode = mode;
  batch.start = batch.used;
}

void DirectColor(GLfloat r, GLfloat g, GLfloat b) {
  if (batch.state == Prim::kNone) return Pass().Color3f(r, g, b);
  batch.state = Prim::kCollecting;
  batch.color[0] = r;
  batch.color[1] = g;
  batch.color[2] = b;
}

void DirectVertex(GLfloat x, GLfloat y, GLfloat z) {
  if (batch.state == Prim::kBegun) BatchToImmediate();  // no colour of its own: immediate mode
  if (batch.state == Prim::kNone) return Pass().Vertex3f(x, y, z);
  if (__builtin_expect(batch.used + 6 > batch.data.size(), 0))
    batch.data.resize(batch.data.empty() ? 6 * 256 : 2 * batch.data.size());
  GLfloat* v = &batch.data[batch.used];
  v[0] = x;
  v[1] = y;
  v[2] = z;
  v[3] = batch.color[0];
  v[4] = batch.color[1];
  v[5] = batch.color[2];
  batch.used += 6;
}

void DirectEnd() {
  if (batch.state != Prim::kCollecting || batch.used == batch.start) {
    return Pass().End();  // glEnd without glBegin, or a primitive without vertices
  }
  // Held for a draw together with the primitives of its mode that follow.
  batch.firsts.push_back(static_cast<GLint>(batch.start / 6));
  batch.counts.push_back(static_cast<GLsizei>((batch.used - batch.start) / 6));
  batch.state = Prim::kNone;
}

}  // namespace

// ------------------------------------------------------------- hooks
namespace {

// Remembers what a present on the shown window changed.
void NoteDamage(Layer& l, bool whole, const Region& r) {
  for (int i = Layer::kHistory - 1; i > 0; --i) {
    l.history[i] = l.history[i - 1];
    l.historyWhole[i] = l.historyWhole[i - 1];
  }
  l.history[0] = r;
  l.historyWhole[0] = whole;
  if (l.historyCount < Layer::kHistory) ++l.historyCount;
}

// Where the frame being presented must be drawn, when that is less than the
// whole window: what it changes against the frame on screen, and what the
// presents since the back buffer's pixels were shown changed.
bool LimitedDraw(Layer& l, HWND hwnd, int (*backBufferAge)(HWND), Region* changed, Region* draw, Region* redraw,
                 size_t* splitAt) {
  if (!l.damage || !l.pendingComplete || hwnd != l.shownWindow || !backBufferAge || l.model.insideBegin)
    return false;
  const int age = backBufferAge(hwnd);
  if (age < 1 || age - 1 > l.historyCount) return false;
  const Frame shown{l.shown.data.get(), l.shown.size, l.shownClearAt, &l.shownClearState};
  const Frame next{PendingWords(l), l.pending.size, l.pendingClearAt, &l.pendingClearState};
  DamageScratch& s = l.damageScratch;
  if (!FrameDamage(shown, next, s)) return false;
  Cover(s.boxes, s.work, changed);
  *draw = *changed;
  *splitAt = 0;  // the whole frame under `draw`
  if (age == 1 && s.tailDrawsNothing) {
    // The back buffer holds the frame on screen: its calls before the new
    // frame's differing ones are redrawn only where the frame on screen's
    // own differing primitives drew (none at the start of a strike).
    Cover(s.shownBoxes, s.work, redraw);
    *splitAt = s.nextDiffersAt;
  } else if (age > 1) {
    s.boxes.clear();
    for (int k = 0; k < changed->count; ++k) s.boxes.push_back(changed->rects[k]);
    for (int i = 0; i < age - 1; ++i) {
      if (l.historyWhole[i]) return false;
      for (int k = 0; k < l.history[i].count; ++k) s.boxes.push_back(l.history[i].rects[k]);
    }
    Cover(s.boxes, s.work, draw);
    ++l.counters.aged;
  }
  // The replay tells which rectangles a primitive reaches from the view at
  // the frame's start; where it cannot follow that, one rectangle around
  // them all is drawn (every primitive under every rectangle would be dearer).
  View view;
  if (!ViewOf(l.pendingStart, &view)) {
    for (Region* r : {draw, redraw}) {
      if (r->count > 1) {
        r->rects[0] = r->Bounds();
        r->count = 1;
      }
    }
  }
  if (*splitAt == 0) *redraw = *draw;
  return true;
}

}  // namespace

static_assert(kMaxPresentRects <= kMaxRegionRects, "a present's rectangles are a region's");

bool BeforePresentDamaged(HWND hwnd, int (*backBufferAge)(HWND), Present* present) {
  Layer& l = L();
  present->tracked = l.skipping && l.damage;
  present->whole = true;
  present->count = 0;
  l.model.presented = true;
  if (!l.skipping) {
    Pass();  // a present inside glBegin: the calls go out as they came
    ++l.counters.presented;
    return true;
  }
  l.model.Snapshot(l.scratch);  // the state the frame leaves behind
  const bool same = l.pendingComplete && hwnd == l.shownWindow && l.matching && l.pending.size == l.shown.size &&
                    l.pendingStart == l.shownStart && l.scratch == l.pendingStart && l.first == FirstPaint::kCleared;
  if (same) {
    // The window already shows this picture, and the state is where the
    // calls would leave it: drop them.
    RestartPending(l);
    ++l.counters.skipped;
    return false;
  }
  Region& changed = l.changed;
  Region& draw = l.lastDraw;
  Region& redraw = l.lastRedraw;
  changed.count = draw.count = redraw.count = 0;
  size_t splitAt = 0;
  const bool limited = LimitedDraw(l, hwnd, backBufferAge, &changed, &draw, &redraw, &splitAt);
  l.lastLimited = limited;
  if (limited) {
    // Everything outside `draw` is already what the frame would draw there.
    const Real& r = R();
    r.Enable(GL_SCISSOR_TEST);
    const Limits limits{&redraw, &draw, splitAt};
    Replay(PendingWords(l), l.pending.size, HiddenBefore(l), &limits, &l.pendingStart);
    r.Disable(GL_SCISSOR_TEST);
    present->whole = false;
    // Presented as fewer, larger rectangles around the changed ones: each
    // is a copy of its own to the window (on X11 a round trip, and a wait
    // of the main thread). Outside the changed pixels they hold the frame
    // on screen, which the back buffer holds there too.
    Region& shown = l.presentRegion;
    DamageScratch& s = l.damageScratch;
    s.boxes.assign(changed.rects, changed.rects + changed.count);
    Cover(s.boxes, s.work, &shown, kPresentRectCost, kMaxPresentRects);
    present->count = shown.count;
    for (int i = 0; i < shown.count; ++i) {
      const Rect& c = shown.rects[i];
      present->rects[i] = PresentRect{c.x0, c.y0, c.x1 - c.x0, c.y1 - c.y0};
    }
    ++l.counters.limited;
  } else {
    Replay(PendingWords(l), l.pending.size, HiddenBefore(l));
  }
  if (hwnd != l.shownWindow) l.historyCount = 0;
  NoteDamage(l, !limited, changed);
  // The frame becomes the shown one; one that matched so far is the shown
  // frame's beginning, already in place.
  if (!l.matching) std::swap(l.shown.data, l.pending.data);
  l.shown.size = l.pending.size;
  l.shownStart.swap(l.pendingStart);
  l.shownClearAt = l.pendingClearAt;
  l.shownClearState.swap(l.pendingClearState);
  l.shownWindow = l.pendingComplete ? hwnd : nullptr;
  RestartPending(l);
  l.pendingStart.swap(l.scratch);  // the next frame starts where this one ended
  l.pendingComplete = true;
  ++l.counters.presented;
  return true;
}

bool BeforePresent(HWND hwnd) {
  Present ignored;
  return BeforePresentDamaged(hwnd, nullptr, &ignored);
}

void BeforeMakeCurrent(HGLRC next) {
  Layer& l = L();
  if (!l.skipping) {
    Pass();  // what was collected belongs to the old context
    return;
  }
  FlushPending(l);
  l.shownWindow = nullptr;
  // Each context keeps its own state: park the old one's model, take up the
  // next one's (a context never seen starts from GL's defaults).
  if (next == l.current) return;
  l.models.push_back({l.current, std::move(l.model)});
  l.model = Model();
  for (size_t i = 0; i < l.models.size(); ++i) {
    if (l.models[i].first == next) {
      l.model = std::move(l.models[i].second);
      l.models.erase(l.models.begin() + static_cast<long>(i));
      break;
    }
  }
  l.current = next;
  l.model.Snapshot(l.pendingStart);
}

void BeforeDeleteContext(HGLRC context) {
  Layer& l = L();
  if (!l.skipping) {
    Pass();
    return;
  }
  if (context == l.current) BeforeMakeCurrent(nullptr);
  for (size_t i = 0; i < l.models.size(); ++i) {
    if (l.models[i].first == context) {
      l.models.erase(l.models.begin() + static_cast<long>(i));
      break;
    }
  }
}

void BeforeTimerWait() {
  // A program that has drawn nothing yet never sets the layer up here.
  if (!layer.checked) return;
  Layer& l = layer;
  // After the first present, frames are kept whole until theirs: the one
  // that repeats the picture on screen is dropped there.
  if (!l.skipping || l.model.presented || !l.current || !l.pending.size) return;
  FlushPending(l);
}

void ForgetShownFrame(HWND hwnd) {
  Layer& l = L();
  if (hwnd == l.shownWindow) l.shownWindow = nullptr;
}

Counters GetCounters() { return L().counters; }
bool SkippingEnabled() { return L().skipping; }
bool DamageEnabled() { return L().skipping && L().damage; }
namespace {
int CopyRegion(const Region& region, int (*rects)[4], int max) {
  const int n = std::min(max, region.count);
  for (int i = 0; i < n; ++i) {
    const Rect& r = region.rects[i];
    rects[i][0] = r.x0;
    rects[i][1] = r.y0;
    rects[i][2] = r.x1 - r.x0;
    rects[i][3] = r.y1 - r.y0;
  }
  return region.count;
}
}  // namespace

int LastDrawLimit(int (*rects)[4], int max, int* presented) {
  const Layer& l = L();
  if (!l.lastLimited) return -1;
  if (presented) *presented = l.presentRegion.count;
  return CopyRegion(l.lastDraw, rects, max);
}
int LastRedrawLimit(int (*rects)[4], int max) {
  const Layer& l = L();
  return l.lastLimited ? CopyRegion(l.lastRedraw, rects, max) : -1;
}
void SetDamagePadForTesting(int pixels) { SetDamagePad(pixels); }

}  // namespace gl_layer

// ------------------------------------------------------------- the GL entry points
using gl_layer::L;
using gl_layer::R;
using gl_layer::W;

namespace {
inline bool Direct() { return gl_layer::CurrentMode() == gl_layer::Mode::kDirect; }
inline uint32_t U(GLint v) { return static_cast<uint32_t>(v); }

// glVertex3f and glColor3f past their path for a repeated frame.
__attribute__((noinline)) void VertexOtherwise(GLfloat x, GLfloat y, GLfloat z) {
  if (Direct()) return gl_layer::DirectVertex(x, y, z);
  gl_layer::Record(gl_layer::kVertex3f, W(x), W(y), W(z));
}
__attribute__((noinline)) void ColorOtherwise(GLfloat r, GLfloat g, GLfloat b) {
  if (Direct()) return gl_layer::DirectColor(r, g, b);
  gl_layer::RecordColor(W(r), W(g), W(b));
}
}  // namespace

extern "C" {

void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
  if (Direct()) return gl_layer::Pass().Viewport(x, y, w, h);
  gl_layer::Record(gl_layer::kViewport, U(x), U(y), U(w), U(h));
}
void glMatrixMode(GLenum mode) {
  if (Direct()) return gl_layer::Pass().MatrixMode(mode);
  gl_layer::Record(gl_layer::kMatrixMode, mode);
}
void glLoadIdentity(void) {
  if (Direct()) return gl_layer::Pass().LoadIdentity();
  gl_layer::Record(gl_layer::kLoadIdentity);
}
void glTranslatef(GLfloat x, GLfloat y, GLfloat z) {
  if (Direct()) return gl_layer::Pass().Translatef(x, y, z);
  gl_layer::Record(gl_layer::kTranslatef, W(x), W(y), W(z));
}
}  // extern "C"

namespace {
// Four doubles as a record of nine words.
void RecordD4(uint32_t op, double a, double b, double c, double d) {
  uint32_t rec[9];
  rec[0] = op;
  memcpy(rec + 1, &a, 8);
  memcpy(rec + 3, &b, 8);
  memcpy(rec + 5, &c, 8);
  memcpy(rec + 7, &d, 8);
  gl_layer::Append(rec, 9);
}
template <size_t N>
void RecordParams(const uint32_t* head, size_t headLen, const GLfloat* v, int count) {
  uint32_t rec[N] = {};
  memcpy(rec, head, headLen * sizeof(uint32_t));
  for (int i = 0; i < count; ++i) rec[headLen + static_cast<size_t>(i)] = W(v[i]);
  // Records of fewer values than N are padded; the record length is what
  // the parameter name says, so copy just that much.
  static_assert(N <= gl_layer::kLongestRecord, "a record longer than the buffers' margin");
  gl_layer::Append(rec, headLen + static_cast<size_t>(count));
}
}  // namespace

extern "C" {

void glRotated(GLdouble angle, GLdouble x, GLdouble y, GLdouble z) {
  if (Direct()) return gl_layer::Pass().Rotated(angle, x, y, z);
  RecordD4(gl_layer::kRotated, angle, x, y, z);
}
void gluPerspective(GLdouble fovy, GLdouble aspect, GLdouble zNear, GLdouble zFar) {
  if (Direct()) return gl_layer::Pass().Perspective(fovy, aspect, zNear, zFar);
  RecordD4(gl_layer::kPerspective, fovy, aspect, zNear, zFar);
}
void glEnable(GLenum cap) {
  if (Direct()) return gl_layer::Pass().Enable(cap);
  gl_layer::Record(gl_layer::kEnable, cap);
}
void glDisable(GLenum cap) {
  if (Direct()) return gl_layer::Pass().Disable(cap);
  gl_layer::Record(gl_layer::kDisable, cap);
}
void glDepthFunc(GLenum func) {
  if (Direct()) return gl_layer::Pass().DepthFunc(func);
  gl_layer::Record(gl_layer::kDepthFunc, func);
}
void glLightfv(GLenum light, GLenum pname, const GLfloat* params) {
  if (Direct()) return gl_layer::Pass().Lightfv(light, pname, params);
  const uint32_t head[3] = {gl_layer::kLightfv, light, pname};
  RecordParams<7>(head, 3, params, gl_layer::LightCount(pname));
}
void glLightModelfv(GLenum pname, const GLfloat* params) {
  if (Direct()) return gl_layer::Pass().LightModelfv(pname, params);
  const uint32_t head[2] = {gl_layer::kLightModelfv, pname};
  RecordParams<6>(head, 2, params, gl_layer::LightModelCount(pname));
}
void glMaterialfv(GLenum face, GLenum pname, const GLfloat* params) {
  if (Direct()) return gl_layer::Pass().Materialfv(face, pname, params);
  const uint32_t head[3] = {gl_layer::kMaterialfv, face, pname};
  RecordParams<7>(head, 3, params, gl_layer::MaterialCount(pname));
}
void glColorMaterial(GLenum face, GLenum mode) {
  if (Direct()) return gl_layer::Pass().ColorMaterial(face, mode);
  gl_layer::Record(gl_layer::kColorMaterial, face, mode);
}
void glClearColor(GLfloat r, GLfloat g, GLfloat b, GLfloat a) {
  if (Direct()) return gl_layer::Pass().ClearColor(r, g, b, a);
  gl_layer::Record(gl_layer::kClearColor, W(r), W(g), W(b), W(a));
}
void glClear(GLbitfield mask) {
  if (Direct()) return gl_layer::Pass().Clear(mask);
  gl_layer::NoteClear(mask);
  gl_layer::Record(gl_layer::kClear, mask);
}
void glDrawBuffer(GLenum mode) {
  if (Direct()) return gl_layer::Pass().DrawBuffer(mode);
  gl_layer::Record(gl_layer::kDrawBuffer, mode);
}
void glFlush(void) {
  if (Direct()) return gl_layer::Pass().Flush();
  gl_layer::Record(gl_layer::kFlush);
}
void glBegin(GLenum mode) {
  if (Direct()) return gl_layer::DirectBegin(mode);
  gl_layer::NoteBegin();
  gl_layer::Record(gl_layer::kBegin, mode);
}
void glEnd(void) {
  if (Direct()) return gl_layer::DirectEnd();
  gl_layer::Record(gl_layer::kEnd);
}
void glVertex3f(GLfloat x, GLfloat y, GLfloat z) {
  if (__builtin_expect(gl_layer::RepeatsVertex(W(x), W(y), W(z)), 1)) return;
  VertexOtherwise(x, y, z);
}
void glColor3f(GLfloat r, GLfloat g, GLfloat b) {
  if (__builtin_expect(gl_layer::RepeatsColor(W(r), W(g), W(b)), 1)) return;
  ColorOtherwise(r, g, b);
}

}  // extern "C"
