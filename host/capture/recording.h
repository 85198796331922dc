// recording.h - what keraunel-capture keeps of a preview run: an animated GIF
// written frame by frame (giflib) and the best strike frame as a PNG (libpng).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace capture {

// An RGB frame, 3 bytes per pixel, rows top to bottom.
struct Frame {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// The ground is seen edge-on as the horizontal line through the middle of
// the view; a strike is what lies above it. Counts the pixels above that
// line (with a margin of two rows) that are white: every channel >= 192.
long WhiteAboveGround(const Frame& f);

// Streams frames into an animated, looping GIF. Each frame is stored as the
// rectangle that changed since the previous one, over a fixed palette (a
// 6x6x6 colour cube plus a grey ramp), so still stretches cost a few bytes.
class GifWriter {
 public:
  GifWriter() = default;
  ~GifWriter();
  GifWriter(const GifWriter&) = delete;
  GifWriter& operator=(const GifWriter&) = delete;

  // False with error() set when the file cannot be created.
  bool Open(const std::string& path, int width, int height);
  // Adds a frame shown for delayMs milliseconds.
  bool Add(const Frame& f, int delayMs);
  bool Close();
  int frames() const { return frames_; }
  const std::string& error() const { return error_; }

 private:
  bool Fail(const char* what, int code);
  void* gif_ = nullptr;  // GifFileType*
  int width_ = 0, height_ = 0, frames_ = 0;
  long pendingMs_ = 0;  // rounding carried to the next frame's delay
  std::vector<uint8_t> lut_;       // 15-bit RGB -> palette index
  std::vector<uint8_t> previous_;  // palette indices of the last frame
  std::vector<uint8_t> current_;
  std::string error_;
};

// Writes an RGB PNG; false with a message in *error on failure.
bool WritePng(const std::string& path, const Frame& f, std::string* error);

}  // namespace capture
