// frame_ring.h - the shared-memory buffers of one surface whose pixels
// come from a canvas (a dialog): which buffer takes the next frame, and
// when a frame that found every buffer busy goes out.
//
// A buffer is busy from its commit until the compositor releases it, for
// as long as it shows or reads it. While every buffer is busy another is
// made, up to a bound; past the bound a changed canvas waits, and the first
// buffer given back takes it at once: nothing else (no input, no timer)
// may be needed for the last paint to reach the screen.
//
// Pure logic over a buffer type with `busy`, `width` and `height`; the
// Wayland calls are the caller's (make, present), so the ring is tested
// without a compositor.
#pragma once

#include <stddef.h>

#include <memory>
#include <vector>

namespace wayland {

template <class Buffer>
class FrameRing {
 public:
  explicit FrameRing(size_t maxBuffers) : max_(maxBuffers) {}

  // The canvas changed since the last frame went out.
  void MarkDirty() { dirty_ = true; }
  bool dirty() const { return dirty_; }

  // Sends the canvas (width x height) when it changed, or always with
  // force, through a free buffer: make(Buffer&, w, h) makes a new one
  // (false: it could not), present(Buffer&) copies and commits. False when
  // nothing went out; a changed canvas then stays dirty and goes out with
  // the next release.
  template <class Make, class PresentFn>
  bool Send(int width, int height, bool force, Make make, PresentFn present) {
    if (!dirty_ && !force) return false;
    Buffer* spare = nullptr;
    for (auto& b : buffers_)
      if (!b->busy && b->width == width && b->height == height) spare = b.get();
    if (!spare && buffers_.size() < max_) {
      auto b = std::make_unique<Buffer>();
      if (!make(*b, width, height)) return false;
      buffers_.push_back(std::move(b));
      spare = buffers_.back().get();
    }
    if (!spare) {
      dirty_ = true;
      return false;
    }
    present(*spare);
    spare->busy = true;
    dirty_ = false;
    return true;
  }

  // The compositor gave b back. True when a frame waits: the caller sends
  // it now (Send), since nothing else may come to wake it.
  bool Released(Buffer& b) {
    b.busy = false;
    return dirty_;
  }

  std::vector<std::unique_ptr<Buffer>>& buffers() { return buffers_; }
  void Clear() {
    buffers_.clear();
    dirty_ = false;
  }

 private:
  size_t max_;
  bool dirty_ = false;
  std::vector<std::unique_ptr<Buffer>> buffers_;
};

}  // namespace wayland
