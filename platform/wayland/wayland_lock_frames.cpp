// wayland_lock_frames.cpp - the saver's frames for the lock holder under
// the compositor's session lock.
//
// Under the session lock the compositor shows only the holder's lock
// surfaces, none of ours: the frame drawn as always (wayland_egl.cpp) is
// read back at each present, one output's part at a time, the dialogs over
// the saver (the password prompt) are drawn onto it, and the image is
// compared with the one the holder has. Only an output whose image changed
// is sent: a new memfd with its pixels, passed with SCM_RIGHTS as kFrame,
// with the rows that changed. Between strikes the frame does not change and
// nothing is sent.
//
// Implements: wayland::SendLockFrames, RefreshLockFrames. Needs: the holder
// (wayland_holder.cpp), GL read-back through eglGetProcAddress (so the
// graphics layer never sees it; the pack alignment is restored).
#include <EGL/egl.h>
#include <GL/gl.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <vector>

#include "holder_start.h"
#include "output_union.h"
#include "wayland_dialog.h"
#include "wayland_internal.h"

namespace wayland {
namespace {

using ReadPixelsFn = void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*);
using PixelStoreiFn = void (*)(GLenum, GLint);
using GetIntegervFn = void (*)(GLenum, GLint*);

struct OutputImage {
  int width = 0, height = 0;
  std::vector<uint32_t> scene;  // the output's part of the last frame
  std::vector<uint32_t> sent;   // what the holder shows (scene and dialogs)
};

std::map<const Output*, OutputImage> g_images;
std::vector<uint32_t> g_rows;

// Sends the output's image if it differs from what the holder has.
void SendIfChanged(const Output& o, OutputImage& img) {
  if (img.scene.empty()) return;
  std::vector<uint32_t> image = img.scene;
  DrawDialogsOnto(o, image.data(), img.width, img.height);
  const size_t row = static_cast<size_t>(img.width);
  int top = 0, bottom = img.height;
  if (img.sent.size() == image.size()) {
    while (top < img.height && memcmp(&image[top * row], &img.sent[top * row], row * 4) == 0) ++top;
    if (top == img.height) return;  // nothing changed
    while (bottom > top && memcmp(&image[(bottom - 1) * row], &img.sent[(bottom - 1) * row], row * 4) == 0) --bottom;
  }
  size_t bytes = image.size() * 4;
  int fd = memfd_create("keraunel-frame", MFD_CLOEXEC);
  if (fd < 0) return;
  bool written = ftruncate(fd, static_cast<off_t>(bytes)) == 0 &&
                 pwrite(fd, image.data(), bytes, 0) == static_cast<ssize_t>(bytes);
  lockchannel::Message m{};
  m.kind = lockchannel::kFrame;
  m.detail = static_cast<uint32_t>(img.width);
  m.state = static_cast<uint32_t>(img.height);
  m.xRoot = o.rect.left;
  m.yRoot = o.rect.top;
  m.press = static_cast<uint32_t>(top);
  m.time = static_cast<uint32_t>(bottom);
  if (written && lockchannel::SendWithFd(LockHolderFd(), m, fd)) img.sent.swap(image);
  close(fd);
}

}  // namespace

void SendLockFrames(Window& w, int frameWidth, int frameHeight) {
  static auto readPixels = reinterpret_cast<ReadPixelsFn>(eglGetProcAddress("glReadPixels"));
  static auto pixelStorei = reinterpret_cast<PixelStoreiFn>(eglGetProcAddress("glPixelStorei"));
  static auto getIntegerv = reinterpret_cast<GetIntegervFn>(eglGetProcAddress("glGetIntegerv"));
  if (!readPixels || !pixelStorei || !getIntegerv || LockHolderFd() < 0) return;
  GLint packAlignment = 4;
  getIntegerv(GL_PACK_ALIGNMENT, &packAlignment);
  pixelStorei(GL_PACK_ALIGNMENT, 4);
  RECT frame{w.rect.left, w.rect.top, w.rect.left + frameWidth, w.rect.top + frameHeight};
  for (auto& op : S().outputs) {
    Output& o = *op;
    if (!o.ready()) continue;
    int width = o.rect.right - o.rect.left, height = o.rect.bottom - o.rect.top;
    OutputImage& img = g_images[&o];
    if (img.width != width || img.height != height) {
      img = OutputImage{};
      img.width = width;
      img.height = height;
    }
    img.scene.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    RECT part = PartWithin(frame, o.rect);  // frame coordinates
    int pw = part.right - part.left, ph = part.bottom - part.top;
    if (pw > 0 && ph > 0) {
      g_rows.resize(static_cast<size_t>(pw) * static_cast<size_t>(ph));
      readPixels(part.left, frameHeight - part.bottom, pw, ph, GL_BGRA, GL_UNSIGNED_BYTE, g_rows.data());
      // Rows come bottom-up from GL and go top-down to the image.
      int ox = static_cast<int>(frame.left + part.left - o.rect.left);
      int oy = static_cast<int>(frame.top + part.top - o.rect.top);
      int cw = std::min(pw, width - ox), ch = std::min(ph, height - oy);
      for (int row = 0; row < ch && cw > 0; ++row)
        memcpy(&img.scene[static_cast<size_t>(oy + row) * static_cast<size_t>(width) + ox],
               &g_rows[static_cast<size_t>(ph - 1 - row) * static_cast<size_t>(pw)], static_cast<size_t>(cw) * 4);
    }
    SendIfChanged(o, img);
  }
  pixelStorei(GL_PACK_ALIGNMENT, packAlignment);
}

void RefreshLockFrames() {
  if (LockHolderFd() < 0) return;
  for (auto& op : S().outputs) {
    auto it = g_images.find(op.get());
    if (it != g_images.end()) SendIfChanged(*op, it->second);
  }
}

void ForgetLockFrames(const Output& o) { g_images.erase(&o); }

}  // namespace wayland
