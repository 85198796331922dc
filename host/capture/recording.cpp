// recording.cpp - GIF and PNG output of keraunel-capture (giflib, libpng).
#include "recording.h"

#include <gif_lib.h>
#include <png.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace capture {

// Counts pixels with all three channels at 192 or more in the upper half of the frame, less two
// rows: a 480-row frame is scanned from row 0 to 237. main keeps the frame with the highest count
// for strike.png.
long WhiteAboveGround(const Frame& f) {
  int limit = f.height / 2 - 2;
  long count = 0;
  for (int y = 0; y < limit; ++y) {
    const uint8_t* row = f.rgb.data() + static_cast<size_t>(y) * f.width * 3;
    for (int x = 0; x < f.width; ++x) {
      const uint8_t* p = row + x * 3;
      if (p[0] >= 192 && p[1] >= 192 && p[2] >= 192) ++count;
    }
  }
  return count;
}

namespace {

// 216 colours of a 6-level cube, then 40 greys between the cube's greys.
void BuildPalette(GifColorType* colors) {
  int n = 0;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        colors[n++] = {static_cast<GifByteType>(r * 51), static_cast<GifByteType>(g * 51),
                       static_cast<GifByteType>(b * 51)};
  // The loop ends on n, not i, so exactly 40 greys follow the 216 cube colours, from 6 up to 248
  // in steps of about 6.
  for (int i = 0; n < 256; ++i) {
    int v = 6 + i * 255 / 41;
    if (v % 51 == 0) ++v;
    colors[n++] = {static_cast<GifByteType>(v), static_cast<GifByteType>(v),
                   static_cast<GifByteType>(v)};
  }
}

}  // namespace

// Covers a writer dropped without Close(). Close() clears gif_, so the file is not closed twice;
// an error here goes unreported.
GifWriter::~GifWriter() {
  if (gif_) {
    int err = 0;
    EGifCloseFile(static_cast<GifFileType*>(gif_), &err);
  }
}

// Stores the message for error() and returns false, so callers can fail in a single return
// statement.
bool GifWriter::Fail(const char* what, int code) {
  error_ = std::string(what) + ": " + (GifErrorString(code) ? GifErrorString(code) : "unknown error");
  return false;
}

bool GifWriter::Open(const std::string& path, int width, int height) {
  // giflib would create the file 0600; an image to look at is 0644 (umask applies).
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error_ = "cannot create " + path + ": " + strerror(errno);
    return false;
  }
  int err = 0;
  GifFileType* gif = EGifOpenFileHandle(fd, &err);
  if (!gif) {
    close(fd);
    return Fail(("cannot create " + path).c_str(), err);
  }
  // Stored before anything is written, so that after a later failure Close() or the destructor
  // still releases the handle.
  gif_ = gif;
  width_ = width;
  height_ = height;
  EGifSetGifVersion(gif, true);

  GifColorType colors[256];
  BuildPalette(colors);
  ColorMapObject* map = GifMakeMapObject(256, colors);
  int rc = EGifPutScreenDesc(gif, width, height, 8, 0, map);
  GifFreeMapObject(map);
  if (rc == GIF_ERROR) return Fail("cannot write the GIF header", gif->Error);

  // Loop forever (the application extension every viewer understands).
  unsigned char loop[3] = {1, 0, 0};
  // The payload is a sub-block id of 1, then a 16-bit little-endian loop count, where 0 means
  // endless.
  if (EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0") == GIF_ERROR ||
      EGifPutExtensionBlock(gif, 3, loop) == GIF_ERROR || EGifPutExtensionTrailer(gif) == GIF_ERROR)
    return Fail("cannot write the GIF loop extension", gif->Error);

  // One entry per 15-bit colour, so the 256-way palette search runs once here and Add() needs just
  // a lookup per pixel. For example, RGB 128,128,128 gives level 16 in each channel, which stands
  // for 131; the nearest entry is grey 130, index 236.
  lut_.resize(32768);
  for (int i = 0; i < 32768; ++i) {
    // Each 5-bit level stands for 0..255 end to end, so black stays black
    // and white stays white.
    int r = ((i >> 10) & 31) * 255 / 31, g = ((i >> 5) & 31) * 255 / 31, b = (i & 31) * 255 / 31;
    int best = 0;
    long bestD = -1;
    for (int c = 0; c < 256; ++c) {
      long dr = r - colors[c].Red, dg = g - colors[c].Green, db = b - colors[c].Blue;
      long d = dr * dr + dg * dg + db * db;
      // The strict comparison keeps the lowest index on a tie.
      if (bestD < 0 || d < bestD) bestD = d, best = c;
    }
    lut_[i] = static_cast<uint8_t>(best);
  }
  current_.resize(static_cast<size_t>(width) * height);
  return true;
}

// Frames must have the size given to Open(). They are compared as palette indices, so a change too
// small to alter an index does not enlarge the stored rectangle.
bool GifWriter::Add(const Frame& f, int delayMs) {
  GifFileType* gif = static_cast<GifFileType*>(gif_);
  if (!gif || f.width != width_ || f.height != height_) {
    error_ = "frame does not match the GIF";
    return false;
  }
  for (size_t i = 0; i < current_.size(); ++i) {
    const uint8_t* p = f.rgb.data() + i * 3;
    current_[i] = lut_[((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3)];
  }
  // The rectangle that changed; a still frame is stored as one pixel.
  int x0 = 0, y0 = 0, x1 = width_ - 1, y1 = height_ - 1;
  if (!previous_.empty()) {
    // Starts with an inverted rectangle; y1 still at -1 after the scan means that no row differed.
    x0 = width_, y0 = height_, x1 = -1, y1 = -1;
    for (int y = 0; y < height_; ++y) {
      const uint8_t* a = current_.data() + static_cast<size_t>(y) * width_;
      const uint8_t* b = previous_.data() + static_cast<size_t>(y) * width_;
      if (memcmp(a, b, width_) == 0) continue;
      if (y < y0) y0 = y;
      y1 = y;
      for (int x = 0; x < width_; ++x)
        if (a[x] != b[x]) {
          if (x < x0) x0 = x;
          if (x > x1) x1 = x;
        }
    }
    if (y1 < 0) x0 = y0 = x1 = y1 = 0;
  }

  // GIF delays are centiseconds; carry the remainder so the timeline holds.
  pendingMs_ += delayMs;
  int cs = static_cast<int>(pendingMs_ / 10);
  if (cs < 2) cs = 2;  // viewers treat shorter delays as "as fast as possible"
  // Goes negative when the delay was raised to the minimum, and later frames pay it back: 8 ms is
  // written as 2 cs and leaves -12, so a following 50 ms makes 38, written as 3 cs with 8 left
  // over.
  pendingMs_ -= cs * 10L;

  GraphicsControlBlock gcb = {};
  // The previous picture must stay on screen, because the next frame repaints only its changed
  // rectangle.
  gcb.DisposalMode = DISPOSE_DO_NOT;
  gcb.UserInputFlag = false;
  gcb.DelayTime = cs;
  gcb.TransparentColor = NO_TRANSPARENT_COLOR;
  GifByteType ext[4];
  EGifGCBToExtension(&gcb, ext);
  if (EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext) == GIF_ERROR)
    return Fail("cannot write a GIF frame", gif->Error);
  int w = x1 - x0 + 1, h = y1 - y0 + 1;
  if (EGifPutImageDesc(gif, x0, y0, w, h, false, nullptr) == GIF_ERROR)
    return Fail("cannot write a GIF frame", gif->Error);
  for (int y = y0; y <= y1; ++y)
    if (EGifPutLine(gif, current_.data() + static_cast<size_t>(y) * width_ + x0, w) == GIF_ERROR)
      return Fail("cannot write a GIF frame", gif->Error);
  // The frame just written becomes the baseline for the next. After the first swap current_ is
  // empty and must be resized, since the conversion loop runs over its size.
  previous_.swap(current_);
  if (current_.empty()) current_.resize(previous_.size());
  ++frames_;
  return true;
}

bool GifWriter::Close() {
  GifFileType* gif = static_cast<GifFileType*>(gif_);
  // Cleared before closing, so the handle is not used again even if closing fails. A repeated
  // Close() returns true, and a later Add() is refused.
  gif_ = nullptr;
  int err = 0;
  if (gif && EGifCloseFile(gif, &err) == GIF_ERROR) return Fail("cannot finish the GIF", err);
  return true;
}

// Sets *error only when libpng fails; main relies on this to report errno when it was a rename
// that failed instead.
bool WritePng(const std::string& path, const Frame& f, std::string* error) {
  png_image image;
  memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(f.width);
  image.height = static_cast<png_uint_32>(f.height);
  image.format = PNG_FORMAT_RGB;
  if (!png_image_write_to_file(&image, path.c_str(), 0, f.rgb.data(), f.width * 3, nullptr)) {
    *error = "cannot write " + path + ": " + image.message;
    return false;
  }
  return true;
}

}  // namespace capture
