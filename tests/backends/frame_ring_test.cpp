// A dialog's buffers: a paint that finds every buffer with the compositor
// goes out when one comes back, with nothing else to wake it.
#include <gtest/gtest.h>

#include <vector>

#include "frame_ring.h"

namespace {

using wayland::FrameRing;

struct FakeBuffer {
  bool busy = false;
  int width = 0, height = 0;
  int shows = -1;  // the canvas generation last copied into it
};

// What a dialog does with its ring: paints bump the canvas generation,
// Send copies it into a buffer, and the compositor holds buffers until it
// releases them.
struct Dialog {
  FrameRing<FakeBuffer> ring{4};
  int generation = 0;
  int made = 0;
  std::vector<int> committed;  // the generations that reached the compositor

  bool Send(bool force = false) {
    return ring.Send(
        100, 50, force,
        [this](FakeBuffer& b, int w, int h) {
          ++made;
          b.width = w;
          b.height = h;
          return true;
        },
        [this](FakeBuffer& b) {
          b.shows = generation;
          committed.push_back(generation);
        });
  }
  void Paint() {
    ++generation;
    ring.MarkDirty();
    Send();
  }
  void Release(size_t i) {
    if (ring.Released(*ring.buffers()[i])) Send();
  }
};

TEST(FrameRing, GrowsWhileEveryBufferIsBusyUpToTheBound) {
  Dialog d;
  for (int i = 0; i < 4; ++i) d.Paint();
  EXPECT_EQ(d.made, 4);
  EXPECT_EQ(d.committed, (std::vector<int>{1, 2, 3, 4}));
  d.Paint();  // all four with the compositor: no fifth buffer
  EXPECT_EQ(d.made, 4);
  EXPECT_EQ(d.committed.size(), 4u);
  EXPECT_TRUE(d.ring.dirty());
}

TEST(FrameRing, ABufferReleasedWhileAPaintWaitsTakesTheLatestCanvas) {
  Dialog d;
  for (int i = 0; i < 4; ++i) d.Paint();
  d.Paint();
  d.Paint();  // two paints held back: only the last one matters
  d.Release(2);
  EXPECT_EQ(d.committed, (std::vector<int>{1, 2, 3, 4, 6}));
  EXPECT_EQ(d.ring.buffers()[2]->shows, 6);
  EXPECT_TRUE(d.ring.buffers()[2]->busy);
  EXPECT_FALSE(d.ring.dirty());
}

TEST(FrameRing, AReleaseWithNothingNewSendsNothing) {
  Dialog d;
  d.Paint();
  d.Release(0);
  EXPECT_EQ(d.committed.size(), 1u);
  EXPECT_FALSE(d.ring.buffers()[0]->busy);
  d.Paint();  // the released buffer is used again, none made
  EXPECT_EQ(d.made, 1);
  EXPECT_EQ(d.committed, (std::vector<int>{1, 2}));
}

TEST(FrameRing, AConfigureResendsTheCanvasAsIs) {
  Dialog d;
  d.Paint();
  EXPECT_FALSE(d.Send());  // nothing changed
  EXPECT_TRUE(d.Send(true));
  EXPECT_EQ(d.committed, (std::vector<int>{1, 1}));
}

}  // namespace
